// SshSession against an in-memory server: the identification exchange, the
// dispatch of transport messages, the send paths, freezing, and the
// session start-up and channels after authentication. Each test drives the
// session with bytes and checks what it wrote and reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fstream>
#include <sstream>
#include <unistd.h>

#include "crypto/cipher.h"
#include "crypto/mac.h"
#include "ssh/ssh.h"
#include "ssh_peer.h"
#include "terminal/logging.h"

namespace {

using sshtest::Peer;


// ---- Identification

TEST(SshIdentification, BannerLinesThenTheVersionLine) {
  // The second banner line shares its first two letters with the identification prefix and then
  // departs from it, so a scanner that commits too early would take it for the version line. All
  // three lines go in as one string, and the session has to pass over two of them.
  const std::string input =
      "Welcome to the server\r\nSSX-not this\r\nSSH-2.0-OpenSSH_9.2p1 Debian\r\n";
  // The same input arrives whole, one byte at a time and in blocks of five. The scanner must
  // therefore keep its place between reads, because line ends and the "SSH-" prefix fall across
  // block borders.
  for (size_t step : {input.size(), size_t(1), size_t(5)}) {
    Peer p;
    SshSession& s = p.start();
    for (size_t i = 0; i < input.size(); i += step)
      p.feed(std::string_view(input).substr(i, step));
    EXPECT_EQ(s.state, SshState::BeforeSize) << step;
    EXPECT_EQ(s.version, 2);
    EXPECT_TRUE(p.fe.logged("Server version: SSH-2.0-OpenSSH_9.2p1 Debian"));
    EXPECT_TRUE(p.fe.logged("We claim version: SSH-2.0-Morva_Release_0.1.0"));
    EXPECT_TRUE(p.fe.logged("Using SSH protocol version 2"));
    // Our line, then the key exchange's KEXINIT.
    EXPECT_EQ(p.sock.written.substr(0, 29), "SSH-2.0-Morva_Release_0.1.0\r\n");
    // The offsets follow from the layout: our line takes 29 bytes with its CR LF, then come four
    // bytes of packet length (29 to 32) and one of padding length (33), so the message type is
    // byte 34. The size is asserted first because the next line indexes that byte.
    ASSERT_GT(p.sock.written.size(), 34u);
    EXPECT_EQ(uint8_t(p.sock.written[34]), SSH2_MSG_KEXINIT);
    // Both strings are kept without their CR LF. The SSH-2 exchange hash covers them in that form,
    // so a stray line ending here would make the two sides compute different hashes.
    EXPECT_EQ(s.v_s, "SSH-2.0-OpenSSH_9.2p1 Debian");
    EXPECT_EQ(s.v_c, "SSH-2.0-Morva_Release_0.1.0");
    EXPECT_EQ(s.config_tag(), 2);
    EXPECT_TRUE(p.fe.fatal.empty());
  }
}

// The rows pair a server line with the user's setting. Settings 0 and 3 insist on SSH-1 and SSH-2
// and end the session when the server can't comply. Setting 2 takes SSH-2 from a 1.99 server but
// falls back to SSH-1 for a 1.5 one, and setting 1 takes SSH-1 from the 1.99 server.
TEST(SshIdentification, ProtocolChoice) {
  struct Row {
    const char* line;
    int ssh_prot;
    const char* fatal;  // null: `version` is spoken
    int version;
    const char* ours;   // our line (SSH-1: claiming no more than 1.5)
  } rows[] = {
      {"SSH-1.99-OpenSSH_3.9\r\n", 2, nullptr, 2, "SSH-2.0-Morva_Release_0.1.0\r\n"},
      {"SSH-1.99-OpenSSH_3.9\r\n", 3, nullptr, 2, "SSH-2.0-Morva_Release_0.1.0\r\n"},
      {"SSH-1.99-OpenSSH_3.9\r\n", 1, nullptr, 1, "SSH-1.5-Morva_Release_0.1.0\n"},
      {"SSH-1.99-OpenSSH_3.9\r\n", 0, nullptr, 1, "SSH-1.5-Morva_Release_0.1.0\n"},
      {"SSH-2.0-x\r\n", 0, "SSH protocol version 1 required by user but not provided by server", 0,
       nullptr},
      {"SSH-1.5-x\r\n", 3, "SSH protocol version 2 required by user but not provided by server", 0,
       nullptr},
      {"SSH-1.5-x\r\n", 2, nullptr, 1, "SSH-1.5-Morva_Release_0.1.0\n"},
      {"SSH-1.3-x\r\n", 1, nullptr, 1, "SSH-1.3-Morva_Release_0.1.0\n"},
  };
  for (const Row& r : rows) {
    Peer p;
    // The setting has to be in place before the server's line is fed, since the choice is made
    // when that line is complete.
    p.cfg->SshProt = r.ssh_prot;
    SshSession& s = p.start();
    p.feed(r.line);
    if (r.fatal) {
      ASSERT_EQ(p.fe.fatal.size(), 1u) << r.line << r.ssh_prot;
      EXPECT_EQ(p.fe.fatal[0], r.fatal);
      EXPECT_TRUE(p.fe.logged(r.fatal));
      EXPECT_EQ(s.state, SshState::Closed);
      EXPECT_TRUE(p.sock.closed);
      EXPECT_EQ(p.fe.exits, 1);
      // Nothing at all has been written: the choice comes before our own line goes out, so a
      // refused server never sees our identification.
      EXPECT_EQ(p.sock.written, "");
      EXPECT_FALSE(s.is_connected());
      // This is the largest 32-bit signed integer, the exit code the session reports when it ended
      // in an error; a clean end gives 0 or the command's own status.
      EXPECT_EQ(s.exit_code(), 2147483647);
    } else {
      EXPECT_TRUE(p.fe.fatal.empty()) << r.line << r.ssh_prot;
      EXPECT_EQ(s.version, r.version);
      EXPECT_EQ(s.state, SshState::BeforeSize);
      std::string ours = r.ours;
      EXPECT_EQ(p.sock.written.substr(0, ours.size()), ours);
      if (r.version == 2) {  // our line, then the key exchange's KEXINIT
        ASSERT_GT(p.sock.written.size(), 34u);
        EXPECT_EQ(uint8_t(p.sock.written[34]), SSH2_MSG_KEXINIT);
      } else {  // SSH-1: the server speaks first
        // Here the whole output is compared, not just its start, so any packet sent too early
        // would fail the test. The SSH-1 lines in the table also end in a bare LF where the SSH-2
        // ones end in CR LF.
        EXPECT_EQ(p.sock.written, ours);
        EXPECT_TRUE(p.fe.logged("Using SSH protocol version 1"));
      }
    }
  }
}

TEST(SshIdentification, OverlongLineIsRefused) {
  Peer p;
  SshSession& s = p.start();
  // The line comes to 308 characters before its CR LF. It begins with a valid prefix, so it is the
  // length alone that gets it refused.
  p.feed("SSH-2.0-" + std::string(300, 'x') + "\r\n");
  EXPECT_EQ(s.state, SshState::Closed);
  ASSERT_EQ(p.fe.fatal.size(), 1u);
  EXPECT_EQ(p.fe.fatal[0], SshVersionScanner::kTooLong);
}

TEST(SshIdentification, ControlCharactersInTheLogAreMasked) {
  Peer p;
  p.start();
  p.feed("SSH-2.0-Evil\033[2J\r\n");
  // The escape byte becomes a question mark while the printable "[2J" after it stays. A server's
  // line thus can't drive a terminal on which the log is later shown.
  EXPECT_TRUE(p.fe.logged("Server version: SSH-2.0-Evil?[2J"));
}

TEST(SshIdentification, BugFlagsAreLogged) {
  Peer p;
  SshSession& s = p.start();
  p.feed("SSH-2.0-OpenSSH_2.5.2p2\r\n");
  // The comparison is with the exact set of flags, so a version pattern that begins to match this
  // server by mistake fails here as well as one that stops matching.
  EXPECT_EQ(s.remote_bugs, unsigned(bug_rsa_padding | bug_rekey));
  EXPECT_TRUE(p.fe.logged("We believe remote version has SSH-2 RSA padding bug"));
}

// ---- Dispatch of transport messages

TEST(SshDispatch, UnknownTypeAnsweredWithItsSequenceNumber) {
  Peer p;
  SshSession& s = p.start();
  // The first packets arrive in the same block as the line.
  SshPacket ign(SSH2_MSG_IGNORE);
  ign.add_string(std::string_view("x"));
  SecureVector<uint8_t> a = sshtest::frame(p.to_client, ign);
  SshPacket unknown(200);
  SecureVector<uint8_t> b = sshtest::frame(p.to_client, unknown);
  std::string block = "SSH-2.0-x\r\n";
  block.append(a.begin(), a.end());
  block.append(b.begin(), b.end());
  // The client's KEXINIT is not among the packets read below, so the UNIMPLEMENTED answer is
  // expected to stand alone.
  p.identify(block);
  auto got = p.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH2_MSG_UNIMPLEMENTED);
  EXPECT_EQ(got[0]->get_u32(), 1u);  // IGNORE was 0
  EXPECT_EQ(s.state, SshState::BeforeSize);

  // Types answered by table.
  for (int t : {22, 40, 49, 101, 255}) {
    // Each of these must draw exactly one answer and leave the state as it was: a message type the
    // client doesn't know is no reason to end the session.
    p.send(SshPacket(uint8_t(t)));
    auto r = p.received();
    ASSERT_EQ(r.size(), 1u) << t;
    EXPECT_EQ(r[0]->type(), SSH2_MSG_UNIMPLEMENTED);
  }
  EXPECT_EQ(s.state, SshState::BeforeSize);
}

TEST(SshDispatch, ExtInfoReachesTheRoutines) {
  // EXT_INFO has no handler of its own, so that authentication reads it;
  // before the server's KEXINIT the key exchange takes it as an error.
  Peer p;
  SshSession& s = p.start();
  p.identify();
  p.send(SshPacket(SSH2_MSG_EXT_INFO));
  // On its own this loop would also pass if nothing had been sent. The closed state and the fatal
  // text below are what show that the message got through to the key exchange.
  for (auto& r : p.received()) EXPECT_NE(r->type(), SSH2_MSG_UNIMPLEMENTED);
  EXPECT_EQ(s.state, SshState::Closed);
  ASSERT_EQ(p.fe.fatal.size(), 1u);
  EXPECT_EQ(p.fe.fatal[0], "expected key exchange packet from server");
}

TEST(SshDispatch, DebugIsLogged) {
  Peer p;
  p.start();
  p.identify();
  SshPacket d(SSH2_MSG_DEBUG);
  // A DEBUG message holds a display flag, the text and a language tag, in that order. The newline
  // inside the text is logged as a question mark, so one message can't pass for two log lines.
  d.add_bool(true);
  d.add_string(std::string_view("hello\nthere"));
  d.add_string(std::string_view("en"));
  p.send(std::move(d));
  EXPECT_TRUE(p.fe.logged("Remote debug message: hello?there"));
}

TEST(SshDispatch, DisconnectTexts) {
  struct Row {
    // Codes 0 and 16 lie just outside the reasons 1 to 15 that the SSH transport protocol assigns.
    // They check that the lookup of the name is bounded at both ends.
    uint32_t code;
    const char* first_log;
    const char* name;
  } rows[] = {
      {2, "Received disconnect message (protocol error)", "protocol error"},
      {11, "Received disconnect message (by application)", "by application"},
      {0, "Received disconnect message (unknown type 0)", "unknown"},
      {16, "Received disconnect message (unknown type 16)", "unknown"},
  };
  for (const Row& r : rows) {
    Peer p;
    SshSession& s = p.start();
    p.identify();
    SshPacket d(SSH2_MSG_DISCONNECT);
    d.add_u32(r.code);
    d.add_string(std::string_view("Too many\033 users"));
    d.add_string(std::string_view("en"));
    p.send(std::move(d));
    EXPECT_TRUE(p.fe.logged(r.first_log)) << r.code;
    EXPECT_TRUE(p.fe.logged("Disconnection message text: Too many? users"));
    ASSERT_EQ(p.fe.fatal.size(), 1u);
    // The fatal text always gives the number and puts the name in brackets, so an unassigned code
    // reads "type 16 (unknown)". The log line words the same case differently, as "unknown type
    // 16", which is why the table has two columns.
    EXPECT_EQ(p.fe.fatal[0], "Server sent disconnect message\ntype " + std::to_string(r.code) +
                                 " (" + r.name + "):\n\"Too many? users\"");
    EXPECT_EQ(s.state, SshState::Closed);
    EXPECT_EQ(p.fe.exits, 1);
    // Nothing more is processed once closed.
    p.send(SshPacket(200));
    // Before the close a packet of type 200 would have drawn an UNIMPLEMENTED answer, so the empty
    // result shows that input is dropped and not merely left without effect.
    EXPECT_TRUE(p.received().empty());
  }
}

TEST(SshDispatch, GarbledLengthsCloseTheSession) {
  // Lengths 0 and 4 are too small: the padding count and the minimum of four padding bytes already
  // need five. 35008 is over the upper limit. The last two are huge values that sums in 32 bits
  // can wrap; 0xFFFFFFFF plus the four bytes of the length field gives 3.
  for (uint32_t length : {0u, 4u, 35008u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    Peer p;
    SshSession& s = p.start();
    p.identify();
    // Eight bytes are one block when no cipher is active, enough to read the length. The session
    // must close on these alone; if it waited for the rest of the claimed packet, it would sit
    // there with up to 4 GiB outstanding.
    uint8_t rec[8] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                      uint8_t(length), 4, 0, 0, 0};
    p.feed(std::string_view(reinterpret_cast<const char*>(rec), 8));
    EXPECT_EQ(s.state, SshState::Closed) << length;
    ASSERT_EQ(p.fe.fatal.size(), 1u);
    EXPECT_EQ(p.fe.fatal[0], "Incoming packet was garbled on decryption");
  }
}

// ---- Send paths

TEST(SshSend, QueuedDuringKeyExchangeReleasedInOneWrite) {
  Peer p;
  SshSession& s = p.start();
  p.identify();
  // Writes are counted from here, after the identification line and KEXINIT have gone, so the
  // checks below see only what this test causes.
  int writes = p.sock.writes;
  uint32_t counted = s.outgoing_data_size;  // the KEXINIT
  // The flag is set by hand to stand for a key exchange in progress. While it is set,
  // ssh2_pkt_send puts packets on pending_queue instead of writing them.
  s.queueing = true;
  SshPacket a(SSH2_MSG_SERVICE_REQUEST);
  a.add_string(std::string_view("first"));
  ssh2_pkt_send(s, std::move(a));
  SshPacket b(SSH2_MSG_SERVICE_REQUEST);
  b.add_string(std::string_view("second"));
  ssh2_pkt_send(s, std::move(b));
  EXPECT_EQ(p.sock.writes, writes);
  EXPECT_EQ(s.pending_queue.size(), 2u);
  // Transport messages go out at once meanwhile.
  SshPacket now(SSH2_MSG_IGNORE);
  now.add_string(std::string_view());
  ssh2_pkt_send_now(s, std::move(now));
  EXPECT_EQ(p.sock.writes, writes + 1);
  // Dequeueing sends both waiting packets in a single write and clears the flag, so later packets
  // take the direct path again.
  ssh2_pkt_dequeue(s);
  EXPECT_EQ(p.sock.writes, writes + 2);
  EXPECT_FALSE(s.queueing);
  // The IGNORE was sent last but comes first, because it bypassed the queue. The two queued
  // packets keep their order between themselves.
  auto got = p.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->type(), SSH2_MSG_IGNORE);
  EXPECT_EQ(got[1]->get_text(), "first");
  EXPECT_EQ(got[2]->get_text(), "second");
  // The counter grows by the full length on the wire, framing included, and by the same rule for
  // packets sent at once and packets held back. A queued packet must be counted once, not again on
  // release.
  EXPECT_EQ(s.outgoing_data_size, counted + got[0]->wire_length + got[1]->wire_length +
                                      got[2]->wire_length);
}

TEST(SshSend, DeferredPacketsLeaveInOneWrite) {
  Peer p;
  SshSession& s = p.start();
  p.identify();
  int writes = p.sock.writes;
  // Deferring only appends the framed bytes to s.deferred. The next call adds its own packet
  // behind them and sends the whole buffer, hence two packets but one write.
  ssh2_pkt_defer(s, SshPacket(SSH2_MSG_IGNORE));
  ssh2_pkt_send_with_padding(s, SshPacket(SSH2_MSG_IGNORE));
  EXPECT_EQ(p.sock.writes, writes + 1);
  EXPECT_EQ(p.received().size(), 2u);  // no cipher: no padding message
  EXPECT_TRUE(s.deferred.empty());
}

TEST(SshSend, BacklogThrottlesEverything) {
  Peer p;
  SshSession& s = p.start();
  p.identify();
  // The in-memory socket now reports 40000 unsent bytes for whatever is written. Sending the small
  // NOP packet is enough for the session to learn of it and throttle all of its input.
  p.sock.backlog = 40000;
  s.send_special(TS_NOP);
  EXPECT_TRUE(s.throttled_all);
  EXPECT_EQ(s.overall_bufsize, 40000);
  s.sent(100);
  EXPECT_FALSE(s.throttled_all);
}

TEST(SshSend, DisconnectSendsItsReason) {
  Peer p;
  SshSession& s = p.start();
  p.identify();
  // The last argument marks the end as clean. That is why the exit code is 0 and no error is
  // shown, although the server still receives the reason code, the text and the language tag.
  ssh2_disconnect(s, nullptr, "Bye now", 11, true);
  auto got = p.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH2_MSG_DISCONNECT);
  EXPECT_EQ(got[0]->get_u32(), 11u);
  EXPECT_EQ(got[0]->get_text(), "Bye now");
  EXPECT_EQ(got[0]->get_text(), "en");
  EXPECT_TRUE(p.fe.logged("Disconnected: Bye now"));
  EXPECT_TRUE(p.fe.fatal.empty());  // expected and clean
  EXPECT_EQ(s.exit_code(), 0);
}

// ---- Send paths under a cipher

// Installs the same CBC keys on the client's outgoing side and on the
// peer's reader.
void cbc_keys(Peer& p, const SshCipher* cipher) {
  // The buffers are longer than the ciphers and the MAC need: AES-128 takes a 16-byte key and
  // HMAC-SHA1 normally a 20-byte one. The function serves the counter-mode tests too, whatever its
  // name says, since the cipher is a parameter.
  static const std::vector<uint8_t> key(64, 0x11), iv(32, 0x22), mac_key(64, 0x33);
  Ssh2NewKeys k{cipher, &ssh_hmac_sha1, nullptr, key, iv, mac_key};
  // Both ends switch at the same point in the stream. Anything the client sent earlier must
  // already have been read in the clear, so call this after identify() and before the next packet
  // is sent.
  p.s->bpp.set_outgoing(k);
  p.from_client.set_incoming(k);
}

TEST(SshSendCiphered, CbcPacketsGoOutBehindAnIgnoreInOneWrite) {
  Peer p;
  SshSession& s = p.start();
  p.identify();
  cbc_keys(p, &ssh_aes128_cbc);
  int writes = p.sock.writes;
  s.send_special(TS_NOP);  // an IGNORE of its own, sent at once
  SshPacket d(SSH2_MSG_SERVICE_REQUEST);
  d.add_string(std::string_view("ssh-userauth"));
  ssh2_pkt_send(s, std::move(d));
  // One write holds the NOP's IGNORE behind its prefix, the other the service request behind its
  // own, which makes four packets in two writes. In CBC mode the last ciphertext block on the wire
  // is the next IV; the IGNORE puts a fresh block between it and the payload.
  EXPECT_EQ(p.sock.writes, writes + 2);
  auto got = p.received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]->type(), SSH2_MSG_IGNORE);
  EXPECT_EQ(got[1]->type(), SSH2_MSG_IGNORE);
  EXPECT_EQ(got[2]->type(), SSH2_MSG_IGNORE);
  EXPECT_EQ(got[3]->type(), SSH2_MSG_SERVICE_REQUEST);
}

TEST(SshSendCiphered, CounterModeNeedsNoPrefix) {
  Peer p;
  SshSession& s = p.start();
  p.identify();
  cbc_keys(p, &ssh_aes128_ctr);
  ssh2_pkt_send(s, SshPacket(SSH2_MSG_SERVICE_REQUEST));
  auto got = p.received();
  // Counter mode doesn't chain from the previous ciphertext block, so the packet goes out alone
  // and no bytes are spent on a prefix.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH2_MSG_SERVICE_REQUEST);
}

TEST(SshSendCiphered, SecretsOfDifferentLengthsMakeWritesOfOneLength) {
  // A password of 1 to 200 characters alone leaves in a write whose length
  // does not tell which. Behind other deferred bytes (the padding count
  // must not go negative when there are many) the write ends at the same
  // place within its 256-byte step.
  for (size_t already : {size_t(0), size_t(100), size_t(500), size_t(2000)}) {
    std::vector<size_t> sizes;
    for (size_t secret : {size_t(1), size_t(8), size_t(60), size_t(150), size_t(200)}) {
      Peer p;
      SshSession& s = p.start();
      p.identify();
      cbc_keys(p, &ssh_aes128_ctr);
      // Only the growth of the output is measured, as the identification line and KEXINIT are
      // already in the buffer.
      size_t before = p.sock.written.size();
      if (already) {
        SshPacket big(SSH2_MSG_IGNORE);
        big.add_string(std::string(already, 'i'));
        ssh2_pkt_defer(s, std::move(big));
      }
      SshPacket pw(SSH2_MSG_USERAUTH_REQUEST);
      pw.set_blank_mode(BlankMode::Blank, true, false);
      pw.add_string(std::string(secret, 'p'));
      ssh2_pkt_send_with_padding(s, std::move(pw));
      sizes.push_back(p.sock.written.size() - before);
      auto got = p.received();
      // The password packet is followed by an IGNORE that carries the padding, which makes two;
      // the deferred packet, when there is one, makes three. The padding has to come last, since
      // its size is worked out from everything before it.
      ASSERT_EQ(got.size(), already ? 3u : 2u);
      EXPECT_EQ(got.back()->type(), SSH2_MSG_IGNORE);
    }
    for (size_t n : sizes) {
      if (already == 0) {
        EXPECT_EQ(n, sizes[0]);
      } else {
        // The lengths may differ by whole steps of 256. The subtraction is unsigned and may wrap,
        // which does no harm: 300 - 556 gives 2^64 - 256, and its remainder is still 0 because 256
        // divides 2^64.
        EXPECT_EQ((n - sizes[0]) % 256, 0u) << "after " << already;
      }
    }
  }
}

// ---- Freezing

TEST(SshFreeze, BytesWaitAndAreProcessedInOrder) {
  Peer p;
  SshSession& s = p.start();
  p.identify();
  ssh_freeze(s);
  EXPECT_TRUE(p.sock.frozen);
  // Bytes can still come in after the socket is told to freeze, and the in-memory server delivers
  // them. The session must store them, neither answering nor dropping them.
  p.send(SshPacket(200));
  p.send(SshPacket(201));
  EXPECT_TRUE(p.received().empty());
  EXPECT_GT(bytequeue_size(&s.queued_incoming), 0);
  ssh_unfreeze(s);
  EXPECT_FALSE(p.sock.frozen);
  auto got = p.received();
  ASSERT_EQ(got.size(), 2u);
  // The answers quote sequence numbers 0 and 1, which shows that the stored bytes were parsed once
  // and in the order they arrived.
  EXPECT_EQ(got[0]->get_u32(), 0u);
  EXPECT_EQ(got[1]->get_u32(), 1u);
  EXPECT_EQ(bytequeue_size(&s.queued_incoming), 0);
}

// ---- The connection after authentication

// Drives a session to the point after "shell": identification, the key
// exchange taken as done, the service request with SshNoAuth, the main
// channel with the given window and maximum packet, pty, shell.
struct Connected : Peer {
  // The server's number for the main channel. The client numbers the same channel 256, so packets
  // to the client carry 256 and packets from it carry 7; with different values a mix-up of the two
  // shows.
  uint32_t server_id = 7;
  std::vector<std::unique_ptr<SshPacket>> requests;  // pty-req, env..., shell/exec

  // Carries the session up to the confirmed channel, without answering any channel request. The
  // ASSERT macros return from this helper alone, so after a failure here the calling test still
  // goes on. Set any options in cfg before the call.
  void until_open(uint32_t window = 1 << 20, uint32_t max_packet = 32768) {
    cfg->SshNoAuth = 1;
    start();
    identify();
    // No key exchange is run; the flag makes the session believe one has finished. Traffic
    // therefore stays unencrypted, and some tests rely on that to search the written bytes for
    // plain text.
    s->first_kex_done = true;
    // The call without a packet starts the routine, which then sends its first request and waits.
    // With SshNoAuth that request names "ssh-connection" directly, so no user authentication comes
    // in between.
    ssh2_auth_conn(*s, nullptr, 0, nullptr);
    auto r = received();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0]->type(), SSH2_MSG_SERVICE_REQUEST);
    EXPECT_EQ(r[0]->get_text(), "ssh-connection");
    send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
    // Without a shell the client opens no main channel, so there is no CHANNEL_OPEN to read and
    // nothing to confirm; `open` stays null.
    if (cfg->SshNoShell) return;
    r = received();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN);
    open = std::move(r[0]);
    confirm(window, max_packet);
  }
  // The first number names the client's channel and the second gives the server's own. Window and
  // maximum packet then limit what the client may send, not what it receives.
  void confirm(uint32_t window, uint32_t max_packet) {
    SshPacket c(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    c.add_u32(256);
    c.add_u32(server_id);
    c.add_u32(window);
    c.add_u32(max_packet);
    send(std::move(c));
  }
  // A reply names only the channel, not the request it answers. The client matches replies to
  // requests by order, so tests must answer in the order the requests were sent.
  void reply(bool ok) {
    SshPacket r(ok ? SSH2_MSG_CHANNEL_SUCCESS : SSH2_MSG_CHANNEL_FAILURE);
    r.add_u32(256);
    send(std::move(r));
  }
  // Answers every request with success until the session runs.
  void until_running(uint32_t window = 1 << 20, uint32_t max_packet = 32768) {
    until_open(window, max_packet);
    // A success can trigger the next request, which is picked up in the following round. The limit
    // of 20 rounds and the check for an empty read keep a stalled start-up from looping for ever.
    for (int i = 0; i < 20 && s->state != SshState::Session && s->state != SshState::Closed; i++) {
      auto r = received();
      ASSERT_FALSE(r.empty());
      for (auto& q : r) {
        requests.push_back(std::move(q));
        reply(true);
      }
    }
    ASSERT_EQ(s->state, SshState::Session);
  }
  void data(std::string_view bytes, uint32_t channel = 256) {
    SshPacket d(SSH2_MSG_CHANNEL_DATA);
    d.add_u32(channel);
    d.add_string(bytes);
    send(std::move(d));
  }
  // Writes the part that all channel requests share: channel, name and whether an answer is
  // wanted. The callback then appends the fields that belong to the particular request, which may
  // be none.
  void channel_request(std::string_view name, bool want, auto&& fields) {
    SshPacket r(SSH2_MSG_CHANNEL_REQUEST);
    r.add_u32(256);
    r.add_string(name);
    r.add_bool(want);
    fields(r);
    send(std::move(r));
  }
  // The client's CHANNEL_OPEN, kept with its fields unread. The get functions move forward through
  // the packet, so a test reads the type first and then the numbers in wire order.
  std::unique_ptr<SshPacket> open;
};

// Skips the channel number and returns the name, leaving the packet at the want-reply flag. Since
// this moves the read position, call it once per packet; a test that wants the later fields has to
// read the flag first.
std::string request_name(SshPacket& p) {
  p.get_u32();
  return std::string(p.get_text());
}

TEST(SshConnection, SessionStartUp) {
  Connected c;
  // The setting gives the output speed first and the input speed second, as the log line checked
  // below shows. Using two different values would expose a swap.
  std::strcpy(c.cfg->TerminalSpeed, "9600,19200");
  c.until_running();
  SshSession& s = *c.s;
  EXPECT_EQ(c.open->get_text(), "session");
  EXPECT_EQ(c.open->get_u32(), 256u);
  EXPECT_EQ(c.open->get_u32(), 2u * 1024 * 1024);  // window
  EXPECT_EQ(c.open->get_u32(), 32768u);            // maximum packet
  ASSERT_EQ(c.requests.size(), 2u);
  EXPECT_EQ(request_name(*c.requests[0]), "pty-req");
  EXPECT_TRUE(c.requests[0]->get_bool());
  EXPECT_EQ(c.requests[0]->get_text(), "xterm");
  EXPECT_EQ(request_name(*c.requests[1]), "shell");
  EXPECT_TRUE(c.fe.logged("Opened channel for session"));
  EXPECT_TRUE(c.fe.logged("Allocated pty (ospeed 9600bps, ispeed 19200bps)"));
  EXPECT_TRUE(c.fe.logged("Started a shell/command"));
  EXPECT_TRUE(s.can_send());
  // With a pty the server's side echoes and edits the line, so both local functions are off. The
  // tests that end up without a pty expect the opposite.
  EXPECT_FALSE(s.echo_edit_query(0));
  EXPECT_FALSE(s.echo_edit_query(1));

  // Keystrokes become channel data; the server's data reaches the terminal.
  s.send("ls\r", 3);
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_DATA);
  EXPECT_EQ(r[0]->get_u32(), 7u);
  EXPECT_EQ(r[0]->get_text(), "ls\r");
  c.data("file\r\n");
  EXPECT_EQ(c.fe.out, "file\r\n");
}

TEST(SshConnection, CommandEnvironmentAndRefusals) {
  Connected c;
  std::strcpy(c.cfg->RemoteCommand, "uname -a");
  // Entries end in a NUL and have a tab between name and value; an empty entry ends the list. The
  // NUL the compiler adds after the last written one supplies that empty entry, so sizeof must be
  // copied in full. "C" has no tab and is sent with an empty value.
  static const char env[] = "A\t1\0B\t2\0C\0";
  std::memcpy(c.cfg->Environment, env, sizeof env);
  c.until_open();
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(request_name(*r[0]), "pty-req");
  // A refused pty is reported to the user but doesn't stop the start-up, unlike a refused shell or
  // command.
  c.reply(false);  // no pty
  EXPECT_EQ(c.fe.err, "Server refused to allocate pty\r\n");
  r = c.received();
  // All three variables go out together, before any of them is answered. The client then only has
  // to count replies: success, failure, success leaves one refused out of three.
  ASSERT_EQ(r.size(), 3u);
  for (auto& q : r) EXPECT_EQ(request_name(*q), "env");
  r[2]->get_bool();
  EXPECT_EQ(r[2]->get_text(), "C");
  EXPECT_EQ(r[2]->get_text(), "");
  EXPECT_TRUE(c.fe.logged("Sent 3 environment variables"));
  c.reply(true);
  c.reply(false);
  EXPECT_TRUE(c.received().empty());  // the command waits for the last answer
  c.reply(true);
  EXPECT_TRUE(c.fe.logged("1 environment variables refused"));
  EXPECT_NE(c.fe.err.find("Server refused to set all environment variables\r\n"), std::string::npos);
  r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(request_name(*r[0]), "exec");
  r[0]->get_bool();
  EXPECT_EQ(r[0]->get_text(), "uname -a");
  c.reply(true);
  EXPECT_EQ(c.s->state, SshState::Session);
  // No pty was granted, so nobody at the far end echoes or edits, and the client has to do both
  // itself.
  EXPECT_TRUE(c.s->echo_edit_query(0));
  EXPECT_TRUE(c.s->echo_edit_query(1));
}

TEST(SshConnection, CommandRefusedIsFatal) {
  Connected c;
  // Without a pty request the shell request is the first one sent, so the single refusal below
  // lands on it.
  c.cfg->NoPTY = 1;
  c.until_open();
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(request_name(*r[0]), "shell");
  c.reply(false);
  ASSERT_EQ(c.fe.fatal.size(), 1u);
  EXPECT_EQ(c.fe.fatal[0], "Server refused to start a shell/command");
}

TEST(SshConnection, SizeChangeDuringPtyGoesOutAfterTheShell) {
  Connected c;
  c.until_open();
  EXPECT_EQ(c.s->state, SshState::Intermediate);
  // The pty request has already left with the old size, and the session isn't running yet. The new
  // size has to be remembered and sent once the shell is accepted, or the server would keep the
  // old one.
  c.s->resize(100, 40);
  EXPECT_EQ(c.received().size(), 1u);  // only pty-req so far
  c.reply(true);
  EXPECT_EQ(c.received().size(), 1u);  // shell
  c.reply(true);
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(request_name(*r[0]), "window-change");
  // No answer is requested for a size change. A reply to it would otherwise have to be matched
  // among those of the other requests.
  EXPECT_FALSE(r[0]->get_bool());
  EXPECT_EQ(r[0]->get_u32(), 100u);
  EXPECT_EQ(r[0]->get_u32(), 40u);
}

TEST(SshConnection, NoShellHasNoMainChannel) {
  Connected c;
  c.cfg->SshNoShell = 1;
  c.until_open();
  EXPECT_EQ(c.s->state, SshState::Session);
  EXPECT_EQ(c.s->mainchan, nullptr);
  EXPECT_TRUE(c.s->echo_edit_query(0));
  EXPECT_FALSE(c.s->can_send());
  // There is no channel to carry the keystroke, so it has to vanish quietly instead of reaching
  // for the null mainchan.
  c.s->send("x", 1);
  EXPECT_TRUE(c.received().empty());
  // The channel handlers are there all the same: a server's open is refused.
  SshPacket o(SSH2_MSG_CHANNEL_OPEN);
  o.add_string(std::string_view("x11"));
  o.add_u32(5);
  o.add_u32(1000);
  o.add_u32(1000);
  o.add_string(std::string_view("127.0.0.1"));
  o.add_u32(1);
  c.send(std::move(o));
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_FAILURE);
  EXPECT_EQ(c.s->state, SshState::Session);
}

TEST(SshConnection, DirectTcpipInPlaceOfSession) {
  Connected c;
  std::strcpy(c.cfg->DirectHost, "db.internal");
  c.cfg->DirectPort = 5432;
  c.until_open();
  EXPECT_EQ(c.open->get_text(), "direct-tcpip");
  // The three skipped numbers are the channel, window and maximum packet. What follows is
  // particular to direct-tcpip: the target host and port, then an originator, which the client
  // fills with a neutral address and port 0.
  c.open->get_u32();
  c.open->get_u32();
  c.open->get_u32();
  EXPECT_EQ(c.open->get_text(), "db.internal");
  EXPECT_EQ(c.open->get_u32(), 5432u);
  EXPECT_EQ(c.open->get_text(), "0.0.0.0");
  EXPECT_EQ(c.open->get_u32(), 0u);
  EXPECT_TRUE(c.fe.logged("Opening direct-tcpip channel to db.internal:5432 in place of session"));
  EXPECT_EQ(c.s->state, SshState::Session);  // no pty, no shell
  EXPECT_TRUE(c.received().empty());
}

TEST(SshConnection, OpenRefusedIsFatal) {
  Connected c;
  // The steps of until_open() are repeated by hand because that helper goes on to confirm the
  // channel, and this test needs a refusal in its place.
  c.cfg->SshNoAuth = 1;
  c.start();
  c.identify();
  c.s->first_kex_done = true;
  ssh2_auth_conn(*c.s, nullptr, 0, nullptr);
  c.send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
  SshPacket f(SSH2_MSG_CHANNEL_OPEN_FAILURE);
  // The packet stops after the channel number, with no reason code or text. The refusal must still
  // be understood and reported.
  f.add_u32(256);
  c.send(std::move(f));
  ASSERT_EQ(c.fe.fatal.size(), 1u);
  EXPECT_EQ(c.fe.fatal[0], "Server refused to open a session");
}

// ---- Windows and their faults

TEST(SshChannels, DataWaitsForWindowAndIsCutToMaximumPacket) {
  Connected c;
  // With a window of 10 and packets of at most 4, the 12 bytes leave as 4 + 4 + 2, and 2 stay
  // buffered. The pty and shell requests before it took nothing from the window, which counts
  // channel data only.
  c.until_running(10, 4);
  c.s->send("hello world!", 12);
  auto r = c.received();
  ASSERT_EQ(r.size(), 3u);
  std::vector<std::string> pieces;
  for (auto& q : r) {
    q->get_u32();
    pieces.push_back(std::string(q->get_text()));
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"hell", "o wo", "rl"}));
  EXPECT_EQ(c.s->buffered_amount(), 2);
  SshPacket adj(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
  adj.add_u32(256);
  adj.add_u32(100);
  c.send(std::move(adj));
  r = c.received();
  ASSERT_EQ(r.size(), 1u);
  r[0]->get_u32();
  EXPECT_EQ(r[0]->get_text(), "d!");
  EXPECT_EQ(c.s->buffered_amount(), 0);
}

TEST(SshChannels, WireFaultsDisconnectCleanly) {
  struct Row {
    const char* name;
    // What the server grants on confirming the channel; each row picks the values its fault needs.
    // The action then runs on a started session, except where the confirmation alone already ends
    // it.
    uint32_t window, max_packet;
    void (*act)(Connected& c);
    const char* reason;
  } rows[] = {
      {"max packet 0", 1000, 0, [](Connected&) {},
       "Server's channel maximum packet size is zero"},
      {"window wraps", 0xFFFFFF00u, 32768,
       [](Connected& c) {
         SshPacket adj(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
         adj.add_u32(256);
         // 0xFFFFFF00 + 0x100 is exactly 2^32, the smallest sum that no longer fits in 32 bits.
         // Unchecked it would wrap to a window of 0.
         adj.add_u32(0x100);
         c.send(std::move(adj));
       },
       "Server's window adjustment took the channel window past 2^32-1"},
      {"data beyond window", 1000, 32768,
       [](Connected& c) {
         // The terminal is so far behind that no window is added.
         c.fe.held = int(kSsh2MainWindow);
         // The loop uses up the granted window to the last byte: at 2 MiB that is 64 packets of 32
         // KiB, none of which is a fault. The single byte after it is the first one too many.
         for (uint32_t sent = 0; sent < kSsh2MainWindow; sent += 32768)
           c.data(std::string(32768, 'x'));
         c.data("x");
       },
       "Server sent more data than the channel window allowed"},
  };
  for (const Row& row : rows) {
    Connected c;
    c.until_open(row.window, row.max_packet);
    c.received();
    // In the first row the session has closed on the confirmation itself, so there are no requests
    // left to answer and no action to run.
    if (c.s->state != SshState::Closed) {
      // Past the pty request: the channel is in the tree.
      c.reply(true);
      c.reply(true);
      c.received();
      row.act(c);
    }
    EXPECT_EQ(c.s->state, SshState::Closed) << row.name;
    ASSERT_EQ(c.fe.fatal.size(), 1u) << row.name;
    EXPECT_EQ(c.fe.fatal[0], std::string("Disconnected: ") + row.reason);
    // The server was told why.
    std::string sent = c.sock.written;
    // The search works on the raw bytes because no cipher is in use here, so the text of the
    // DISCONNECT message stands in them as it is.
    EXPECT_NE(sent.find(row.reason), std::string::npos) << row.name;
  }
}

TEST(SshChannels, ExactWindowIsAccepted) {
  Connected c;
  c.until_running();
  c.data(std::string(16384, 'y'));
  EXPECT_EQ(c.s->state, SshState::Session);
  EXPECT_EQ(c.fe.out.size(), 16384u);
}

TEST(SshChannels, TerminalBacklogHoldsTheWindow) {
  Connected c;
  c.until_running();
  // The window granted is the full one less what the terminal holds: with
  // the terminal far behind it is not topped up.
  c.fe.held = int(kSsh2MainWindow) - 200000;
  // These 48 packets take 1572864 bytes and leave 524288 of the 2 MiB window. The terminal's
  // backlog would justify a window of only 200000, which is less than what is left, so there is
  // nothing to add.
  for (int i = 0; i < 48; i++) c.data(std::string(32768, 'a'));
  EXPECT_TRUE(c.received().empty());  // no WINDOW_ADJUST while the terminal is behind
  c.s->unthrottle(0);
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_WINDOW_ADJUST);
  EXPECT_EQ(r[0]->get_u32(), 7u);
  // Once the terminal reports itself empty, the client gives back exactly what was used, in one
  // step, and the window is full again.
  EXPECT_EQ(r[0]->get_u32(), 48u * 32768);
  // Under half used: no adjustment.
  c.fe.held = 0;
  c.data(std::string(100, 'b'));
  EXPECT_TRUE(c.received().empty());
}

TEST(SshChannels, IdsFillTheFirstGap) {
  Peer p;
  SshSession& s = p.start();
  // The ids are inserted straight into the session's channel collection with 258 left out. No
  // connection is needed, as allocation looks only at the ids in use.
  for (uint32_t id : {256u, 257u, 259u}) {
    auto* ch = new Channel;
    ch->local_id = id;
    ssh2_channel_insert(s, ch);
  }
  // Allocation takes the lowest free number from 256 up. It returns the number without reserving
  // it: the id counts as used only when a channel carrying it is inserted, which the next lines
  // do.
  EXPECT_EQ(ssh2_channel_alloc_id(s), 258u);
  auto* ch = new Channel;
  ch->local_id = 258;
  ssh2_channel_insert(s, ch);
  EXPECT_EQ(ssh2_channel_alloc_id(s), 260u);
}

TEST(SshChannels, ExitStatusBecomesTheExitCode) {
  Connected c;
  c.until_running();
  c.channel_request("exit-status", false, [](SshPacket& r) { r.add_u32(3); });
  EXPECT_TRUE(c.fe.logged("Server sent command exit status 3"));
  // The status is stored when the request arrives, but the exit code stays -1 until the connection
  // has ended, so a caller can tell a running session from a finished one.
  EXPECT_EQ(c.s->exit_code(), -1);  // still connected
  SshPacket close(SSH2_MSG_CHANNEL_CLOSE);
  close.add_u32(256);
  // The server's CLOSE is answered with one of our own. As this was the last channel, the session
  // then ends itself, cleanly, and the stored status becomes the exit code.
  c.send(std::move(close));
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_CLOSE);
  EXPECT_TRUE(c.fe.logged("Disconnected: All channels closed"));
  EXPECT_TRUE(c.fe.fatal.empty());
  EXPECT_EQ(c.s->exit_code(), 3);
  EXPECT_EQ(c.fe.exits, 1);
}

TEST(SshChannels, ExitSignalLayouts) {
  struct Row {
    const char* name;
    void (*fields)(SshPacket& r);
    // The code is 128 plus the signal's number: SEGV is 11 and gives 139, numeric 9 gives 137.
    // ABRT gives 150, that is 128 + 22, and not the 134 that Linux's number 6 would give. A
    // request that can't be parsed leaves plain 128.
    int code;
    const char* log;
  } rows[] = {
      {"SEGV",
       [](SshPacket& r) {
         r.add_string(std::string_view("SEGV"));
         r.add_bool(true);
         r.add_string(std::string_view("boom"));
         r.add_string(std::string_view(""));
       },
       139, "Server exited on signal \"SEGV\" (core dumped) (\"boom\")"},
      {"ABRT",
       [](SshPacket& r) {
         r.add_string(std::string_view("ABRT"));
         r.add_bool(false);
         r.add_string(std::string_view(""));
         r.add_string(std::string_view(""));
       },
       150, "Server exited on signal \"ABRT\""},
      {"numeric 9",
       [](SshPacket& r) {
         // Some servers send the signal as a number where the protocol has a string with its name.
         // The client has to tell the two layouts apart from the contents alone, so the fields
         // after the number are complete here; the next row leaves them out.
         r.add_u32(9);
         r.add_bool(false);
         r.add_string(std::string_view(""));
         r.add_string(std::string_view(""));
       },
       137, "Server exited on signal 9"},
      {"fits neither",
       [](SshPacket& r) { r.add_u32(9); },
       128, "Server exited on signal"},
  };
  for (const Row& row : rows) {
    Connected c;
    c.until_running();
    c.channel_request("exit-signal", true, row.fields);
    EXPECT_TRUE(c.fe.logged(row.log)) << row.name;
    // The stored status is read directly, because exit_code() would still say -1: the channel is
    // open and the session connected.
    EXPECT_EQ(c.s->exit_status, row.code) << row.name;
    auto r = c.received();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_SUCCESS);
  }
}

TEST(SshChannels, OtherRequestsAreRefusedWhenAnswerWanted) {
  Connected c;
  c.until_running();
  // Only the first of the two requests wants an answer, so a single failure must come back.
  // Answering the second as well would put the server's count of replies out of step.
  c.channel_request("keepalive@openssh.com", true, [](SshPacket&) {});
  c.channel_request("xon-xoff", false, [](SshPacket& r) { r.add_bool(true); });
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_FAILURE);
  EXPECT_EQ(r[0]->get_u32(), 7u);

  SshPacket g(SSH2_MSG_GLOBAL_REQUEST);
  g.add_string(std::string_view("hostkeys-00@openssh.com"));
  g.add_bool(false);
  c.send(std::move(g));
  EXPECT_TRUE(c.received().empty());
  SshPacket g2(SSH2_MSG_GLOBAL_REQUEST);
  g2.add_string(std::string_view("keepalive@openssh.com"));
  // Global requests follow the same rule: the one above with a false flag stays unanswered, this
  // one gets a failure. That reply carries no channel number, as the request belongs to the
  // connection as a whole.
  g2.add_bool(true);
  c.send(std::move(g2));
  r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_REQUEST_FAILURE);
}

TEST(SshChannels, GlobalRequestRepliesReachTheirCallbacksInOrder) {
  Connected c;
  c.until_running();
  std::vector<std::string> seen;
  // The lambda captures nothing, so that it can be passed as a plain function pointer; the vector
  // it fills comes in through the context argument.
  auto cb = [](SshSession&, SshPacket& p, void* ctx) {
    static_cast<std::vector<std::string>*>(ctx)->push_back(
        p.type() == SSH2_MSG_REQUEST_SUCCESS ? "success" : "failure");
  };
  ssh2_queue_reply_handler(*c.s, SSH2_MSG_REQUEST_SUCCESS, SSH2_MSG_REQUEST_FAILURE, cb, &seen);
  ssh2_queue_reply_handler(*c.s, SSH2_MSG_REQUEST_SUCCESS, SSH2_MSG_REQUEST_FAILURE, cb, &seen);
  // Replies to global requests carry no identifier, so order is all that links them to their
  // handlers. Answering failure first and success second shows that each handler is called once
  // and with its own reply.
  c.send(SshPacket(SSH2_MSG_REQUEST_FAILURE));
  c.send(SshPacket(SSH2_MSG_REQUEST_SUCCESS));
  EXPECT_EQ(seen, (std::vector<std::string>{"failure", "success"}));
  // When the last waiting handler has run, the dispatch entry is cleared. The next such message
  // then falls through to the session's main routine, which treats it as unexpected.
  EXPECT_EQ(c.s->dispatch[SSH2_MSG_REQUEST_SUCCESS], nullptr);
  // A reply nobody waits for is a protocol error of the running session.
  c.send(SshPacket(SSH2_MSG_REQUEST_SUCCESS));
  ASSERT_EQ(c.fe.fatal.size(), 1u);
  EXPECT_EQ(c.fe.fatal[0], "Strange packet received: type 81");
}

// An unknown channel in a request ends the session through the ordinary disconnect path, hence the
// "Disconnected:" prefix. The CHANNEL_CLOSE case in the next test is reported without that prefix.
TEST(SshChannels, RequestForUnknownChannelDisconnects) {
  Connected c;
  c.until_running();
  SshPacket r(SSH2_MSG_CHANNEL_REQUEST);
  r.add_u32(999);
  r.add_string(std::string_view("exit-status"));
  r.add_bool(false);
  r.add_u32(0);
  c.send(std::move(r));
  ASSERT_EQ(c.fe.fatal.size(), 1u);
  EXPECT_EQ(c.fe.fatal[0], "Disconnected: Received channel request for nonexistent channel 999");
}

TEST(SshChannels, CloseForUnknownChannelIsFatal) {
  Connected c;
  c.until_running();
  SshPacket close(SSH2_MSG_CHANNEL_CLOSE);
  close.add_u32(300);
  c.send(std::move(close));
  ASSERT_EQ(c.fe.fatal.size(), 1u);
  EXPECT_EQ(c.fe.fatal[0], "Received CHANNEL_CLOSE for nonexistent channel 300\n");
}

TEST(SshChannels, ServerOpensAreRefused) {
  struct Row {
    const char* type;
    void (*fields)(SshPacket& r);
    const char* refusal;
    const char* log;  // or null
  } rows[] = {
      {"x11",
       [](SshPacket& r) {
         r.add_string(std::string_view("10.0.0.1"));
         r.add_u32(6010);
       },
       "X11 forwarding is not enabled", "Received X11 connect request from 10.0.0.1:6010"},
      {"forwarded-tcpip",
       [](SshPacket& r) {
         r.add_string(std::string_view("0.0.0.0"));
         r.add_u32(8080);
         r.add_string(std::string_view("10.0.0.2"));
         r.add_u32(5555);
       },
       "Remote port is not recognised", "Received remote port 8080 open request from 10.0.0.2:5555"},
      {"auth-agent@openssh.com", [](SshPacket&) {}, "Agent forwarding is not enabled", nullptr},
      {"session", [](SshPacket&) {}, "Unsupported channel type requested", nullptr},
  };
  for (const Row& row : rows) {
    Connected c;
    c.until_running();
    SshPacket o(SSH2_MSG_CHANNEL_OPEN);
    o.add_string(std::string_view(row.type));
    // This is the server's number for the channel it wants to open. The failure must quote it
    // back, since no client number was ever assigned.
    o.add_u32(42);
    o.add_u32(65536);
    o.add_u32(32768);
    row.fields(o);
    c.send(std::move(o));
    auto r = c.received();
    ASSERT_EQ(r.size(), 1u) << row.type;
    EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_FAILURE);
    EXPECT_EQ(r[0]->get_u32(), 42u);
    // Reason code 2 is "connect failed" in the SSH connection protocol. The client uses it for all
    // four refusals, also for the unsupported type; only the text tells them apart.
    EXPECT_EQ(r[0]->get_u32(), 2u);
    EXPECT_EQ(r[0]->get_text(), row.refusal);
    EXPECT_EQ(r[0]->get_text(), "en");
    EXPECT_TRUE(c.fe.logged(std::string("Rejected channel open: ") + row.refusal));
    if (row.log) {
      EXPECT_TRUE(c.fe.logged(row.log)) << row.type;
    }
    EXPECT_EQ(c.s->state, SshState::Session);
  }
}

// ---- Special commands

TEST(SshSpecials, MenuAndSignals) {
  Connected c;
  c.until_running();
  const SpecialCommand* list = c.s->special_commands();
  // The two TS_EXITMENU entries at the end differ in what they close: the first ends the submenu
  // opened by TS_SUBMENU, the second the whole list. Code that walks the list must track the
  // nesting, or it stops too early.
  std::vector<int> expect = {TS_NOP,     TS_REKEY,   TS_SEP,     TS_BRK,     TS_SIGINT,
                             TS_SIGTERM, TS_SIGKILL, TS_SIGQUIT, TS_SIGHUP,  TS_SUBMENU,
                             TS_SIGABRT, TS_SIGALRM, TS_SIGFPE,  TS_SIGILL,  TS_SIGPIPE,
                             TS_SIGSEGV, TS_SIGUSR1, TS_SIGUSR2, TS_EXITMENU, TS_EXITMENU};
  // The list ends after the submenu's end with an end marker of its own.
  std::vector<int> codes;
  for (size_t i = 0; i < expect.size(); i++) codes.push_back(list[i].code);
  EXPECT_EQ(codes, expect);
  EXPECT_STREQ(list[4].name, "SIGINT (Interrupt)");

  // The wire name drops the "SIG" prefix that the menu and the log line show: "INT" is sent,
  // "SIGINT" is logged.
  c.s->send_special(TS_SIGINT);
  c.s->send_special(TS_BRK);
  c.s->send_special(TS_NOP);
  c.s->send_special(TS_EOF);
  auto r = c.received();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(request_name(*r[0]), "signal");
  r[0]->get_bool();
  EXPECT_EQ(r[0]->get_text(), "INT");
  EXPECT_TRUE(c.fe.logged("Sent signal SIGINT"));
  EXPECT_EQ(request_name(*r[1]), "break");
  EXPECT_EQ(r[2]->type(), SSH2_MSG_IGNORE);
  EXPECT_EQ(r[3]->type(), SSH2_MSG_CHANNEL_EOF);
  EXPECT_TRUE(c.fe.logged("Sent EOF message"));
  // After EOF the client has promised to send no more data on the channel, so input is no longer
  // accepted, although the channel is still open for the server's output.
  EXPECT_FALSE(c.s->can_send());
}

TEST(SshSpecials, NothingBeforeTheConnectionIsUp) {
  Peer p;
  SshSession& s = p.start();
  // The server's line hasn't come yet, so no protocol version is agreed and a packet would have no
  // valid form. The command must be dropped, not queued.
  s.send_special(TS_NOP);
  EXPECT_EQ(p.sock.written, "");
  EXPECT_EQ(s.special_commands(), nullptr);
}

// ---- Terminal modes

TEST(SshTerminalModes, EncodedFromTheSetting) {
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  static const char modes[] =
      "ERASE\tA\0INTR\tA\0NOSUCH\tV1\0QUIT\tV^\\\0SUSP\tV\0KILL\tV^<0x15>\0EOF\tVx\0"
      "ECHO\tVyes\0ICRNL\tVoff\0IXON\tV7\0OPOST\tV0\0";
  // The field is cleared first so that nothing of the default list remains behind the shorter one
  // copied over it.
  std::memset(cfg->TerminalModes, 0, sizeof cfg->TerminalModes);
  std::memcpy(cfg->TerminalModes, modes, sizeof modes);
  cfg->BackspaceIsDelete = 1;
  // The result is a run of five-byte records, an opcode and a big-endian value, closed by a zero
  // byte. Records follow the order of the setting, and the two speeds come last, input before
  // output: 19200 is 0x4B00 and 9600 is 0x2580.
  std::vector<uint8_t> got = ssh2_terminal_modes(*cfg, 19200, 9600);
  std::vector<uint8_t> expect = {
      3,   0, 0, 0, 127,   // ERASE automatic: the terminal's ^?
      2,   0, 0, 0, 28,    // QUIT ^\ (INTR automatic sends nothing; NOSUCH skipped)
      10,  0, 0, 0, 255,   // SUSP empty: disabled
      4,   0, 0, 0, 0x15,  // KILL ^<0x15>
      5,   0, 0, 0, 'x',   // EOF: first character
      53,  0, 0, 0, 1,     // ECHO yes
      36,  0, 0, 0, 0,     // ICRNL off
      38,  0, 0, 0, 1,     // IXON 7
      70,  0, 0, 0, 0,     // OPOST 0
      128, 0, 0, 0x4B, 0x00,  // input speed 19200
      129, 0, 0, 0x25, 0x80,  // output speed 9600
      0,
  };
  EXPECT_EQ(got, expect);
  cfg->BackspaceIsDelete = 0;
  // Index 4 is the low byte of the first record's value. ERASE is the first entry of the setting,
  // so this is the code the backspace key now sends.
  EXPECT_EQ(ssh2_terminal_modes(*cfg, 1, 1)[4], 8);  // ^H
}

TEST(SshTerminalModes, PtyRequestCarriesThem) {
  Connected c;
  static const char modes[] = "ERASE\tA\0\0";
  std::memset(c.cfg->TerminalModes, 0, sizeof c.cfg->TerminalModes);
  std::memcpy(c.cfg->TerminalModes, modes, sizeof modes);
  c.cfg->BackspaceIsDelete = 1;
  // Width and height differ from each other and are read back in that order, columns before rows.
  // The two zeros after them are the size in pixels, which the client leaves unstated.
  c.cfg->TermWidth = 132;
  c.cfg->TermHeight = 50;
  c.until_open();
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);
  SshPacket& pty = *r[0];
  EXPECT_EQ(request_name(pty), "pty-req");
  EXPECT_TRUE(pty.get_bool());
  EXPECT_EQ(pty.get_text(), "xterm");
  EXPECT_EQ(pty.get_u32(), 132u);
  EXPECT_EQ(pty.get_u32(), 50u);
  EXPECT_EQ(pty.get_u32(), 0u);
  EXPECT_EQ(pty.get_u32(), 0u);
  // ERASE is the only mode listed, so just the two speeds and the closing zero follow it. Their
  // bytes 0, 0, 0x96, 0 make 0x9600, or 38400, for both directions.
  std::vector<uint8_t> expect = {3, 0, 0, 0, 127, 128, 0, 0, 0x96, 0, 129, 0, 0, 0x96, 0, 0};
  auto m = pty.get_string();
  EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.end()), expect);
  EXPECT_TRUE(pty.at_end());
}

TEST(SshClosing, TextsOfTheSocketClosing) {
  struct Row {
    const char* error;
    // Both flags are needed for a quiet end. An expected close that isn't clean still shows an
    // error, though its text drops the word "unexpectedly". In the row with a socket error that
    // error's own text is shown.
    bool expected, clean;
    const char* text;
    bool fatal;
    int exit_code;
  } rows[] = {
      {nullptr, false, false, "Server unexpectedly closed network connection", true, 2147483647},
      {nullptr, true, false, "Server closed network connection", true, 2147483647},
      {nullptr, true, true, "Server closed network connection", false, 0},
      {"Network error: Connection reset by peer", false, false,
       "Network error: Connection reset by peer", true, 2147483647},
  };
  for (const Row& r : rows) {
    Peer p;
    SshSession& s = p.start();
    p.identify();
    s.close_expected = r.expected;
    s.clean_exit = r.clean;
    // A null error means that the server closed the connection in the ordinary way. In every row
    // the session must end up closed and notify the front end exactly once.
    EXPECT_EQ(s.closing(r.error, 0, 0), 0);
    EXPECT_TRUE(p.fe.logged(r.text)) << r.text;
    EXPECT_EQ(p.fe.fatal.size(), r.fatal ? 1u : 0u) << r.text;
    if (r.fatal) {
      EXPECT_EQ(p.fe.fatal[0], r.text);
    }
    EXPECT_EQ(p.fe.exits, 1);
    EXPECT_EQ(s.exit_code(), r.exit_code);
    EXPECT_EQ(s.state, SshState::Closed);
    EXPECT_TRUE(p.sock.closed);
  }
}

// ---- Packet logging

std::string read_file(const std::string& path) {
  // A file that can't be opened gives an empty string, so a missing log shows up as failed
  // searches in the caller, not as an error here.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(SshPacketLog, OmitDataLeavesOnlyTheChannelNumber) {
  for (int omit : {0, 1}) {
    // The process id keeps test processes running side by side in one directory from writing the
    // same file. Both rounds of the loop share the name, so the file is removed at the end of each
    // and opened in overwrite mode.
    std::string path = "morva-sshlog-" + std::to_string(getpid()) + ".log";
    LogSettings ls;
    std::snprintf(ls.LogFileName, sizeof ls.LogFileName, "%s", path.c_str());
    ls.LogType = LGTYP_PACKETS;
    ls.LogFileClash = LGXF_OVR;
    ls.SSHLogOmitData = omit;
    Connected c;
    // The option is set in the session's configuration as well as in the log's settings, so that
    // both agree on it in each round.
    c.cfg->SSHLogOmitData = omit;
    LogContext* log = log_create(&c.fe, nullptr, ls);
    // The session is started before the log is attached, so the start-up exchange stays out of the
    // file and the searches below see the data packets.
    c.until_running();
    c.s->attach_log(log);
    c.data("QQQQ");          // incoming: 'Q' is 51 in the dump
    c.s->send("ZZZZ", 4);   // outgoing: 'Z' is 5a
    // The log is freed before the file is read, so that text still in a buffer isn't missed.
    log_free(log);
    std::string text = read_file(path);
    unlink(path.c_str());
    EXPECT_NE(text.find("Incoming packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)"), std::string::npos);
    EXPECT_NE(text.find("Outgoing packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)"), std::string::npos);
    EXPECT_NE(text.find("00 00 01 00"), std::string::npos);  // our channel number stays
    // One line covers both rounds: the bytes must be found when omit is 0 and must be absent when
    // it is 1. Incoming and outgoing data are checked separately, as each could leak without the
    // other.
    EXPECT_EQ(text.find("51 51 51 51") != std::string::npos, !omit) << text;
    EXPECT_EQ(text.find("5a 5a 5a 5a") != std::string::npos, !omit) << text;
  }
}

}  // namespace
