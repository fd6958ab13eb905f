// X11 forwarding and the agent relay: the display setting, the fake
// cookies, the X authority file, the set-up check (XDM authenticators made
// by Python's cryptography package, single DES in CBC mode) and the
// refusal and rewrite; then, over an in-memory server, the forwarding
// requests of the start-up and forwarded agent channels relayed to a
// scripted agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ssh/agent.h"
#include "ssh/agentfwd.h"
#include "ssh/ssh.h"
#include "ssh/x11fwd.h"
#include "ssh_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns each pair of hex digits into a byte, so "10" becomes 16. An odd last digit is ignored.
Bytes unhex(std::string_view h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return b;
}

// ---- The display setting

TEST(X11Display, SettingForms) {
  // An empty setting falls back to the environment's value, and to localhost display 0 if that is
  // null or empty too; a setting that is present wins over the environment. The port is 6000 plus
  // the display number, so "otherhost:3.1" gives 6003 and screen 1. The unix rows report a port as
  // well, though they connect by path.
  struct Row {
    const char* setting;
    const char* env;
    const char* host;  // null: a local socket
    const char* unix_path;
    int port, screen;
  } rows[] = {
      {"", nullptr, "localhost", "", 6000, 0},
      {"", "", "localhost", "", 6000, 0},
      {"", "otherhost:3.1", "otherhost", "", 6003, 1},
      {":1.2", "ignored:9", "localhost", "", 6001, 2},
      {"myhost:0", nullptr, "myhost", "", 6000, 0},
      {"10.1.2.3:12", nullptr, "10.1.2.3", "", 6012, 0},
      {"[::1]:4", nullptr, "::1", "", 6004, 0},
      {"[::ffff:10.1.2.3]:4.1", nullptr, "::ffff:10.1.2.3", "", 6004, 1},
      {"unix:3", nullptr, "", "/tmp/.X11-unix/X3", 6003, 0},
      {"unix:0.5", nullptr, "", "/tmp/.X11-unix/X0", 6000, 5},
  };
  for (const Row& r : rows) {
    X11Display d;
    ASSERT_EQ(x11_parse_display(r.setting, r.env, &d), nullptr) << r.setting;
    EXPECT_EQ(d.host, r.host) << r.setting;
    EXPECT_EQ(d.unix_path, r.unix_path) << r.setting;
    EXPECT_EQ(d.port(), r.port) << r.setting;
    EXPECT_EQ(d.screen, r.screen) << r.setting;
  }
  // 59536 is the first display number out of range, since 6000 + 59536 = 65536 no longer fits a
  // port. The eleven-digit number also exceeds 32 bits, so it must not wrap into a valid one.
  for (const char* bad : {"host:", "host", "host:x", "host:1x", "host:59536", "host:-1",
                          "host:99999999999"}) {
    X11Display d;
    EXPECT_NE(x11_parse_display(bad, nullptr, &d), nullptr) << bad;
  }
  X11Display d;
  // Pins the host name limit from both sides: 128 characters are refused and 127 accepted.
  EXPECT_NE(x11_parse_display((std::string(128, 'h') + ":0").c_str(), nullptr, &d), nullptr);
  EXPECT_EQ(x11_parse_display((std::string(127, 'h') + ":0").c_str(), nullptr, &d), nullptr);
  // The screen is read from the text alone. The dot in "a.b" comes before the colon and must not
  // be mistaken for the one before the screen; without a display part the screen is 0.
  EXPECT_EQ(x11_screen_number("host"), 0);
  EXPECT_EQ(x11_screen_number("a.b:1.7"), 7);
}

// ---- The fake data

TEST(X11FakeAuth, BothKinds) {
  X11FakeAuth f;
  x11_invent_fake_auth(&f, kX11AuthMit, sshtest::counter_random);
  EXPECT_STREQ(x11_auth_name(f.kind), "MIT-MAGIC-COOKIE-1");
  SecureVector<char> hex = x11_fake_auth_hex(f);
  // The cookie is 16 bytes, written as two lowercase hex digits each. The first pair is compared
  // with the first data byte to catch swapped digits.
  ASSERT_EQ(hex.size(), 32u);
  for (char ch : hex) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << ch;
  char first[3];
  std::snprintf(first, sizeof first, "%02x", f.data.data()[0]);
  EXPECT_EQ(std::string(hex.data(), 2), first);

  // Enough draws that a byte 8 of zero by chance could not pass for all.
  for (int i = 0; i < 8; i++) {
    x11_invent_fake_auth(&f, kX11AuthXdm, sshtest::counter_random);
    EXPECT_STREQ(x11_auth_name(f.kind), "XDM-AUTHORIZATION-1");
    EXPECT_EQ(f.data.data()[8], 0);
  }
}

// ---- The X authority file

void put_field(Bytes& f, std::string_view v) {
  // A field is a 16-bit big-endian length and then the bytes, with no terminator, so an address
  // may contain zero bytes.
  f.push_back(uint8_t(v.size() >> 8));
  f.push_back(uint8_t(v.size()));
  f.insert(f.end(), v.begin(), v.end());
}
// Writes one authority record: the family, then address, display number, protocol name and data as
// counted fields. The display number is text, so display 7 is the character "7".
void put_entry(Bytes& f, uint16_t family, std::string_view addr, std::string_view num,
               std::string_view name, std::string_view data) {
  f.push_back(uint8_t(family >> 8));
  f.push_back(uint8_t(family));
  put_field(f, addr);
  put_field(f, num);
  put_field(f, name);
  put_field(f, data);
}

// Family 256 holds a host name, 0 the four raw bytes of an IPv4 address, and 65535 matches any
// display. Display 2 has an entry of an unsupported kind before the usable one, so the lookup must
// pass over it and go on.
TEST(X11Authority, Lookup) {
  Bytes file;
  put_entry(file, 256, "thishost", "1", "MIT-MAGIC-COOKIE-1", "local-one-cookie");
  put_entry(file, 256, "thishost", "2", "SUN-DES-1", "unusable");
  put_entry(file, 256, "thishost", "2", "XDM-AUTHORIZATION-1", "xdm-two-cookie-!");
  put_entry(file, 0, std::string("\x0a\x01\x02\x03", 4), "7", "MIT-MAGIC-COOKIE-1", "inet-seven");
  put_entry(file, 256, "far", "4", "MIT-MAGIC-COOKIE-1", "far-four");
  put_entry(file, 65535, "", "", "MIT-MAGIC-COOKIE-1", "wild");
  struct Row {
    const char* display;
    const char* hostname;
    const char* name;  // null: the wild entry
    const char* data;
  } rows[] = {
      {":1", nullptr, "MIT-MAGIC-COOKIE-1", "local-one-cookie"},
      {"unix:1", "thishost", "MIT-MAGIC-COOKIE-1", "local-one-cookie"},
      {":1", "otherhost", "MIT-MAGIC-COOKIE-1", "wild"},
      {":2", nullptr, "XDM-AUTHORIZATION-1", "xdm-two-cookie-!"},
      {"10.1.2.3:7", nullptr, "MIT-MAGIC-COOKIE-1", "inet-seven"},
      {"far:4", nullptr, "MIT-MAGIC-COOKIE-1", "far-four"},
      {":4", "thishost", "MIT-MAGIC-COOKIE-1", "wild"},
      {"near:4", nullptr, "MIT-MAGIC-COOKIE-1", "wild"},
  };
  // With a null host name a local display matches the "thishost" entries. With "otherhost" it
  // doesn't and gets the wild entry, and so does ":4" on "thishost", because display 4 is listed
  // for "far" alone.
  for (const Row& r : rows) {
    X11Display d;
    ASSERT_EQ(x11_parse_display(r.display, nullptr, &d), nullptr);
    X11RealAuth real;
    ASSERT_TRUE(x11_authority_lookup(file, d, r.hostname, &real)) << r.display;
    EXPECT_EQ(real.name, r.name) << r.display;
    EXPECT_EQ(std::string(real.data.begin(), real.data.end()), r.data) << r.display;
  }
  // Without the wild entry a display nobody lists has none; a truncated
  // file stops where its damage begins.
  Bytes tame(file.begin(), file.end() - (2 + 2 + 2 + 2 + 18 + 2 + 4));
  // The 32 bytes dropped from the end are the whole wild entry: family, two empty fields, the
  // 18-character name and the four bytes of "wild", each field with its two-byte length.
  X11Display d;
  ASSERT_EQ(x11_parse_display("near:4", nullptr, &d), nullptr);
  X11RealAuth real;
  EXPECT_FALSE(x11_authority_lookup(tame, d, nullptr, &real));
  EXPECT_TRUE(real.name.empty());
  ASSERT_EQ(x11_parse_display(":1", nullptr, &d), nullptr);
  // Cuts the file at every length. The first entry takes 2 + 10 + 3 + 20 + 18 = 53 bytes, so with
  // 52 or fewer nothing may be found, and from 53 on the damage lies behind the entry that
  // matches.
  for (size_t cut = 0; cut < file.size(); cut++) {
    Bytes part(file.begin(), file.begin() + ptrdiff_t(cut));
    bool found = x11_authority_lookup(part, d, nullptr, &real);
    EXPECT_EQ(found, cut >= 2 + 10 + 3 + 20 + 18) << cut;
  }
}

// ---- The set-up check

// A client's set-up request in either byte order.
Bytes setup_request(bool big, std::string_view name, const Bytes& data) {
  // The fixed header is 12 bytes: the order mark, a filler byte, version 11.0, the two lengths and
  // two unused bytes. The lengths are those before padding.
  Bytes b = {uint8_t(big ? 'B' : 'l'), 0};
  auto put16 = [&](size_t v) {
    if (big) {
      b.push_back(uint8_t(v >> 8));
      b.push_back(uint8_t(v));
    } else {
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    }
  };
  put16(11);
  put16(0);
  put16(name.size());
  put16(data.size());
  put16(0);
  b.insert(b.end(), name.begin(), name.end());
  // Padding the whole buffer also aligns the field, because the 12-byte header is itself a
  // multiple of four. An 18-byte name ends at 30 and is filled up to 32; a 16-byte cookie then
  // brings the request to 48.
  b.resize(X11Setup::pad4(b.size()), 0);
  b.insert(b.end(), data.begin(), data.end());
  b.resize(X11Setup::pad4(b.size()), 0);
  return b;
}

// The first eight bytes are the rho of the plaintext described below. The DES key follows, with
// the zero byte at index 8 that the invented XDM data has too.
constexpr char kXdmFake[] = "1021324354657687009aabbccddeeff1";
// The time is passed to the check as an argument, so the authenticators with their fixed time
// stamps don't expire with the real clock.
constexpr uint32_t kT = 1700000000;
// Made with Python's cryptography package, single DES (TripleDES with one
// 8-byte key) in CBC mode from a zero IV, for the fake data above and the
// peer 127.0.0.1:4660: plaintext rho, address, port, time, six zeros.
constexpr char kXdmAtT[] = "2082dc3bc9f1751e651f33ff1a1f4e0588ec58d9f2a582a6";
// The stamps of T, T + 5 and T + 2000 differ in their low 16 bits alone. Those fall into the third
// cipher block, which is why the first 16 bytes of these values are the same.
constexpr char kXdmAtT5[] = "2082dc3bc9f1751e651f33ff1a1f4e05bb7df206ab439851";
constexpr char kXdmAtT2000[] = "2082dc3bc9f1751e651f33ff1a1f4e05e3b434099c290ec0";
constexpr char kXdmBadTail[] = "2082dc3bc9f1751e651f33ff1a1f4e052122763730172141";

// Delivers a request in pieces of at most `step` bytes, as a channel might. The set-up must become
// complete exactly with the last byte; if it did so earlier, bytes would be left over and the
// count after the loop would not match.
X11Setup fed(const Bytes& req, size_t step) {
  X11Setup s;
  size_t at = 0;
  while (at < req.size() && !s.complete()) {
    size_t n = s.feed(req.data() + at, std::min(step, req.size() - at));
    EXPECT_GT(n, 0u);
    at += n;
  }
  EXPECT_EQ(at, req.size());
  return s;
}

TEST(X11Check, MitCookie) {
  X11FakeAuth fake;
  x11_invent_fake_auth(&fake, kX11AuthMit, sshtest::counter_random);
  Bytes good(fake.data.data(), fake.data.data() + 16);
  Bytes wrong = good;
  // One flipped bit in the last byte makes sure that the comparison covers the whole cookie.
  wrong[15] ^= 1;
  struct Row {
    std::string name;
    Bytes data;
    const char* error;
  } rows[] = {
      {"MIT-MAGIC-COOKIE-1", good, nullptr},
      {"MIT-MAGIC-COOKIE-1", wrong, "MIT-MAGIC-COOKIE-1 data did not match"},
      {"MIT-MAGIC-COOKIE-1", Bytes(good.begin(), good.end() - 1),
       "MIT-MAGIC-COOKIE-1 data was wrong length"},
      {"MIT-MAGIC-COOKIE-1", Bytes(), "MIT-MAGIC-COOKIE-1 data was wrong length"},
      {"", Bytes(), "wrong authentication protocol attempted"},
      {"XDM-AUTHORIZATION-1", good, "wrong authentication protocol attempted"},
  };
  // Steps of 1 and 5 bytes split the header, name and data at odd places, while 1000 delivers
  // everything at once. The verdict must not depend on the split or the byte order. The default
  // peer will do, as these rows need no client address.
  for (const Row& r : rows)
    for (bool big : {false, true})
      for (size_t step : {size_t(1), size_t(5), size_t(1000)}) {
        X11Setup s = fed(setup_request(big, r.name, r.data), step);
        ASSERT_TRUE(s.complete());
        EXPECT_EQ(s.name(), r.name);
        ErrorText err = x11_check_auth(&fake, s, X11Peer{}, kT);
        if (r.error)
          EXPECT_STREQ(err, r.error) << r.name << " " << step;
        else
          EXPECT_EQ(err, nullptr) << step;
      }
}

TEST(X11Check, XdmAuthenticators) {
  X11FakeAuth fake;
  // The fake data is set by hand instead of invented, because the authenticators were encrypted
  // for exactly these 16 bytes.
  fake.kind = kX11AuthXdm;
  Bytes f = unhex(kXdmFake);
  std::memcpy(fake.data.data(), f.data(), 16);
  X11Peer peer = x11_peer("127.0.0.1", 0x1234);
  // 0x1234 is 4660, the port inside the authenticators.
  ASSERT_EQ(peer.port, 0x1234);
  X11Peer other_port = x11_peer("127.0.0.1", 0x1235);
  X11Peer unknown = x11_peer("localhost", 0x1234);
  // A name or a malformed address yields port -1, which marks a peer whose address isn't known and
  // for which XDM can't be checked.
  EXPECT_EQ(unknown.port, -1);
  EXPECT_EQ(x11_peer("1.2.3.256", 1).port, -1);
  EXPECT_EQ(x11_peer("1.2.3", 1).port, -1);

  // The steps share one X11FakeAuth, which remembers accepted authenticators, so their order
  // matters. The one for T is refused several times before it is accepted at T + 1200, which shows
  // that a refused attempt isn't recorded as seen. The window is 1200 seconds either way: 1201 is
  // refused on both sides.
  struct Step {
    const char* auth;
    X11Peer peer;
    uint32_t now;
    const char* error;
  } steps[] = {
      {kXdmAtT, unknown, kT, "cannot do XDM-AUTHORIZATION-1 without remote address data"},
      {kXdmAtT, other_port, kT, "XDM-AUTHORIZATION-1 data failed check"},
      {kXdmBadTail, peer, kT, "XDM-AUTHORIZATION-1 data failed check"},
      {kXdmAtT, peer, kT + 1201, "XDM-AUTHORIZATION-1 time stamp was too far out"},
      {kXdmAtT, peer, kT - 1201, "XDM-AUTHORIZATION-1 time stamp was too far out"},
      {kXdmAtT, peer, kT + 1200, nullptr},
      // The same authenticator again inside the window is a replay.
      {kXdmAtT, peer, kT + 1, "XDM-AUTHORIZATION-1 data replayed"},
      {kXdmAtT5, peer, kT + 5, nullptr},
      {kXdmAtT5, peer, kT + 6, "XDM-AUTHORIZATION-1 data replayed"},
      {kXdmAtT2000, peer, kT + 2000, nullptr},
  };
  for (const Step& st : steps) {
    X11Setup s = fed(setup_request(false, "XDM-AUTHORIZATION-1", unhex(st.auth)), 7);
    ErrorText err = x11_check_auth(&fake, s, st.peer, st.now);
    if (st.error)
      EXPECT_STREQ(err, st.error) << st.auth << " at " << st.now;
    else
      EXPECT_EQ(err, nullptr) << st.auth << " at " << st.now;
  }
  // T + 2000 is more than the window after T and T + 5: those are forgotten.
  EXPECT_EQ(fake.seen.size(), 1u);
  // An authenticator is 24 bytes, three DES blocks. Sixteen bytes are whole blocks too, but must
  // be refused for their length.
  X11Setup s = fed(setup_request(false, "XDM-AUTHORIZATION-1", Bytes(16)), 3);
  EXPECT_STREQ(x11_check_auth(&fake, s, peer, kT), "XDM-AUTHORIZATION-1 data was wrong length");
}

TEST(X11Check, RefusalAndRewrite) {
  for (bool big : {false, true}) {
    X11Setup s = fed(setup_request(big, "MIT-MAGIC-COOKIE-1", Bytes(15, 1)), 100);
    std::vector<uint8_t> r = x11_refusal(s, "MIT-MAGIC-COOKIE-1 data was wrong length");
    const std::string reason = "Halde X11 proxy: MIT-MAGIC-COOKIE-1 data was wrong length";
    // The refusal is an eight-byte header plus the reason padded to a multiple of four. This
    // reason has 57 characters, so it is padded to 60 and the reply takes 68 bytes.
    ASSERT_EQ(r.size(), 8 + X11Setup::pad4(reason.size()));
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], reason.size());
    // Protocol 11.0 as the client sent it, in its byte order.
    EXPECT_EQ(Bytes(r.begin() + 2, r.begin() + 6), Bytes(s.header() + 2, s.header() + 6));
    // The header counts what follows it in four-byte units, 15 for the 60 bytes here, in the
    // client's byte order.
    uint16_t units = big ? uint16_t(r[6] << 8 | r[7]) : uint16_t(r[7] << 8 | r[6]);
    EXPECT_EQ(units, X11Setup::pad4(reason.size()) / 4) << big;
    EXPECT_EQ(std::string(r.begin() + 8, r.begin() + 8 + ptrdiff_t(reason.size())), reason);
    for (size_t i = 8 + reason.size(); i < r.size(); i++) EXPECT_EQ(r[i], 0);

    // The client sent 15 bytes of data and the real cookie has 16, so the rewrite has to compute
    // the length field anew. Comparing with a request built from scratch covers lengths, padding
    // and byte order at once.
    X11RealAuth real;
    real.name = "MIT-MAGIC-COOKIE-1";
    real.data.assign(16, 0xAB);
    SecureVector<uint8_t> w = x11_rewrite_setup(s, real);
    Bytes expect = setup_request(big, real.name, Bytes(16, 0xAB));
    EXPECT_EQ(Bytes(w.begin(), w.end()), expect) << big;
    // With no real credentials both lengths become zero and the 12-byte header is all that is
    // left.
    X11RealAuth none;
    SecureVector<uint8_t> bare = x11_rewrite_setup(s, none);
    EXPECT_EQ(Bytes(bare.begin(), bare.end()), setup_request(big, "", Bytes())) << big;
  }
  // Bytes after the set-up are left for the caller.
  Bytes req = setup_request(false, "", Bytes());
  req.push_back(0x55);
  X11Setup s;
  // The request has 12 bytes and one extra, so feed reports 12 taken. Once complete it takes
  // nothing more, and the caller can hand the rest on as channel data.
  EXPECT_EQ(s.feed(req.data(), req.size()), req.size() - 1);
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(s.feed(req.data(), req.size()), 0u);
}

// ---- Over an in-memory server

// The session up to a running shell, with the forwarding requests
// answered as `x11_ok` / `agent_ok` say.
struct Forwarding : sshtest::Peer {
  // The server's own number for the session channel. The client's number for the same channel is
  // 256, and packets to the client carry that one.
  static constexpr uint32_t kServerMain = 7;
  std::vector<std::string> requests;  // names, in order
  // The kept packet has already been read up to and including the request name, so a test goes on
  // reading at the want-reply flag.
  std::unique_ptr<SshPacket> x11_req;

  void reply(bool ok) {
    SshPacket r(ok ? SSH2_MSG_CHANNEL_SUCCESS : SSH2_MSG_CHANNEL_FAILURE);
    r.add_u32(256);
    send(std::move(r));
  }
  // Plays the server's side of the start-up by hand. With authentication and the terminal request
  // turned off, what remains is the service, the channel open and the channel requests. No key
  // exchange is run, so its completion is set directly before the connection layer is started with
  // a null packet.
  void run(bool x11_ok, bool agent_ok) {
    cfg->SshNoAuth = 1;
    cfg->NoPTY = 1;
    start();
    identify();
    s->first_kex_done = true;
    ssh2_auth_conn(*s, nullptr, 0, nullptr);
    (void)received();
    send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
    (void)received();  // the session open
    SshPacket c(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    // The confirmation's fields in order: the client's channel number, the server's, the initial
    // window of 1 MiB and the largest packet.
    c.add_u32(256);
    c.add_u32(kServerMain);
    c.add_u32(1 << 20);
    c.add_u32(32768);
    send(std::move(c));
    // The client sends one request and waits for its answer before the next, so every round must
    // find exactly one packet. The limit of ten keeps a session that never gets to its shell from
    // looping here.
    for (int i = 0; i < 10 && s->state != SshState::Session && s->state != SshState::Closed; i++) {
      auto r = received();
      ASSERT_EQ(r.size(), 1u);
      // The channel number comes before the request name and has to be read past.
      r[0]->get_u32();
      std::string name(r[0]->get_text());
      requests.push_back(name);
      if (name == "x11-req") {
        x11_req = std::move(r[0]);
        reply(x11_ok);
      } else if (name == "auth-agent-req@openssh.com") {
        reply(agent_ok);
      } else {
        reply(true);
      }
    }
    ASSERT_EQ(s->state, SshState::Session);
  }
  // `fields` appends what the channel type adds after the four common fields, and runs before the
  // packet is sent. `sender` is the server's number for the channel, which the client's answers
  // will carry.
  void open(std::string_view type, uint32_t sender, auto&& fields) {
    SshPacket o(SSH2_MSG_CHANNEL_OPEN);
    o.add_string(type);
    o.add_u32(sender);
    o.add_u32(1 << 20);
    o.add_u32(32768);
    fields(o);
    send(std::move(o));
  }
  void data(uint32_t channel, const Bytes& bytes) {
    SshPacket d(SSH2_MSG_CHANNEL_DATA);
    d.add_u32(channel);
    d.add_string(std::span<const uint8_t>(bytes));
    send(std::move(d));
  }
};

// The last row has a display that doesn't parse: X11 is then not requested at all, the reason is
// logged and the start-up still gets to its shell.
TEST(ForwardingStartUp, RequestsInOrderAndTheirAnswers) {
  struct Row {
    bool x11, agent, x11_ok, agent_ok;
    // 1 selects MIT-MAGIC-COOKIE-1 and 2 XDM-AUTHORIZATION-1.
    int auth_type;
    const char* display;
    std::vector<std::string> requests;
    std::vector<std::string> logs;
  } rows[] = {
      {true, true, true, true, 1, ":1.2", {"x11-req", "auth-agent-req@openssh.com", "shell"},
       {"Requesting X11 forwarding", "X11 forwarding enabled",
        "Requesting OpenSSH-style agent forwarding", "Agent forwarding enabled"}},
      {true, true, false, false, 2, "", {"x11-req", "auth-agent-req@openssh.com", "shell"},
       {"X11 forwarding refused", "Agent forwarding refused"}},
      {false, true, false, true, 1, "", {"auth-agent-req@openssh.com", "shell"},
       {"Agent forwarding enabled"}},
      {true, false, true, false, 1, "host:bad", {"shell"},
       {"X11 forwarding not requested: X11 display number is not valid"}},
  };
  // The client asks for agent forwarding if an agent exists. This one exists but answers nothing,
  // which is enough because no agent channel is opened here.
  static const AgentTransport kAgent = {[] { return true; },
                                        [](std::span<const uint8_t>, std::vector<uint8_t>*) {
                                          return false;
                                        }};
  agent_set_transport(&kAgent);
  for (const Row& row : rows) {
    Forwarding f;
    f.cfg->X11Forward = row.x11;
    f.cfg->AgentFwd = row.agent;
    f.cfg->X11AuthType = row.auth_type;
    std::snprintf(f.cfg->X11Display, sizeof f.cfg->X11Display, "%s", row.display);
    f.run(row.x11_ok, row.agent_ok);
    EXPECT_EQ(f.requests, row.requests);
    for (const std::string& l : row.logs) EXPECT_TRUE(f.fe.logged(l)) << l;
    // The 'h' singles out the row with display "host:bad", where x11_ok is set but no request is
    // made that could be granted.
    EXPECT_EQ(f.s->x11_enabled, row.x11 && row.x11_ok && row.display[0] != 'h');
    EXPECT_EQ(f.s->agentfwd_enabled, row.agent && row.agent_ok);
    if (f.x11_req) {
      SshPacket& p = *f.x11_req;
      EXPECT_TRUE(p.get_bool());   // want reply
      EXPECT_FALSE(p.get_bool());  // not single-connection
      EXPECT_EQ(p.get_text(), row.auth_type == 2 ? "XDM-AUTHORIZATION-1" : "MIT-MAGIC-COOKIE-1");
      std::string_view hex = p.get_text();
      // The server must be given the invented cookie, which the session later expects from X
      // clients, in the same hex form as x11_fake_auth_hex.
      SecureVector<char> want = x11_fake_auth_hex(f.s->x11->fake);
      EXPECT_EQ(hex, std::string_view(want.data(), want.size()));
      // The screen comes from the display setting: ":1.2" gives 2 and the empty setting 0.
      EXPECT_EQ(p.get_u32(), row.display[0] == ':' ? 2u : 0u);
      EXPECT_TRUE(p.ok() && p.at_end());
    }
  }
  // No agent running: nothing is asked.
  static const AgentTransport kNoAgent = {[] { return false; },
                                          [](std::span<const uint8_t>, std::vector<uint8_t>*) {
                                            return false;
                                          }};
  agent_set_transport(&kNoAgent);
  Forwarding f;
  f.cfg->AgentFwd = 1;
  f.run(true, true);
  EXPECT_EQ(f.requests, std::vector<std::string>{"shell"});
  agent_set_transport(nullptr);
}

// The start-up is spelled out here because run() would answer the X11 request properly. After the
// open confirmation the client waits for that answer and gets another packet instead.
TEST(ForwardingStartUp, UnexpectedAnswerIsFatal) {
  Forwarding f;
  f.cfg->X11Forward = 1;
  f.cfg->SshNoAuth = 1;
  f.cfg->NoPTY = 1;
  f.start();
  f.identify();
  f.s->first_kex_done = true;
  ssh2_auth_conn(*f.s, nullptr, 0, nullptr);
  f.send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
  SshPacket c(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
  c.add_u32(256);
  c.add_u32(7);
  c.add_u32(1 << 20);
  c.add_u32(32768);
  f.send(std::move(c));
  // Window adjust is 93, so this is type 103, the number expected in the message.
  SshPacket odd(SSH2_MSG_CHANNEL_WINDOW_ADJUST + 10);  // CHANNEL_REQUEST's neighbour
  odd.add_u32(256);
  // Given straight to the connection layer, so that layer's check of the pending answer is what
  // gets tested.
  ssh2_auth_conn(*f.s, nullptr, 0, &odd);
  ASSERT_EQ(f.fe.fatal.size(), 1u);
  EXPECT_EQ(f.fe.fatal[0], "Unexpected response to X11 forwarding request: packet type 103");
}

TEST(ForwardingChannels, X11OpenWithNoLocalDisplayIsRefused) {
  Forwarding f;
  f.cfg->X11Forward = 1;
  // A socket path nobody listens on (and no local sockets at all on
  // Windows).
  std::snprintf(f.cfg->X11Display, sizeof f.cfg->X11Display, "unix:59000");
  // Display 59000 gives port 65000, still a valid number, so the setting passes and forwarding is
  // switched on. The failure then comes when the channel makes its connection.
  f.run(true, false);
  (void)f.received();
  // An X11 open adds the address and port of the X client on the server's side, which the log line
  // repeats.
  f.open("x11", 42, [](SshPacket& o) {
    o.add_string(std::string_view("127.0.0.1"));
    o.add_u32(40000);
  });
  auto r = f.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_FAILURE);
  // The refusal carries the server's channel number, then reason code 2, a failed connect, then
  // the text.
  EXPECT_EQ(r[0]->get_u32(), 42u);
  EXPECT_EQ(r[0]->get_u32(), 2u);
  EXPECT_EQ(r[0]->get_text(), "Unable to open an X11 connection");
  EXPECT_TRUE(f.fe.logged("Received X11 connect request from 127.0.0.1:40000"));
  EXPECT_TRUE(f.fe.logged("Rejected channel open: Unable to open an X11 connection"));
  EXPECT_EQ(f.s->state, SshState::Session);
}

// An agent that answers every request with a reply naming the request's
// length, and records what it got.
std::vector<Bytes> g_agent_requests;
// Set to false to have the agent fail after it has recorded the request.
bool g_agent_answers = true;
// The reply's length 5 is the type byte and a four-byte number, the size of the whole request with
// its prefix. A request of 5 bytes is thus answered with 0, 0, 0, 5 after the type, which lets a
// test match answers to requests.
bool scripted_query(std::span<const uint8_t> req, std::vector<uint8_t>* reply) {
  g_agent_requests.emplace_back(req.begin(), req.end());
  reply->clear();
  if (!g_agent_answers) return false;
  uint32_t n = uint32_t(req.size());
  *reply = {0, 0, 0, 5, SSH2_AGENT_SIGN_RESPONSE, uint8_t(n >> 24), uint8_t(n >> 16),
            uint8_t(n >> 8), uint8_t(n)};
  return true;
}
const AgentTransport kScripted = {[] { return true; }, scripted_query};

// The length field counts the type byte, so an empty body gives 1 and a message of five bytes. The
// body counts upwards so that lost or swapped bytes show in a comparison.
Bytes message(uint8_t type, size_t body) {
  uint32_t n = uint32_t(body + 1);
  Bytes m = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), type};
  for (size_t i = 0; i < body; i++) m.push_back(uint8_t(i));
  return m;
}

// A session with one open agent channel. The recorder is global and outlives a channel, so the
// constructor clears it, and the transport goes in before run() because the start-up asks whether
// an agent exists.
struct AgentChannel : Forwarding {
  AgentChannel() {
    g_agent_requests.clear();
    g_agent_answers = true;
    agent_set_transport(&kScripted);
    cfg->AgentFwd = 1;
    run(false, true);
    (void)received();
    // 42 is the server's number for this channel, and the client's answers are recognised by it.
    open("auth-agent@openssh.com", 42, [](SshPacket&) {});
    auto r = received();
    EXPECT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    EXPECT_EQ(r[0]->get_u32(), 42u);
    // The client's own number for the channel, needed in everything sent to it. The window and the
    // packet limit that follow are both 16384.
    local = r[0]->get_u32();
    EXPECT_EQ(r[0]->get_u32(), 16384u);
    EXPECT_EQ(r[0]->get_u32(), 16384u);
  }
  ~AgentChannel() { agent_set_transport(nullptr); }
  // The data the client sent back on the agent channel, and whether it
  // closed it.
  Bytes answers(bool* closed = nullptr) {
    Bytes out;
    // Cleared on every call, so the flag covers just the packets this call takes in.
    if (closed) *closed = false;
    for (auto& p : received()) {
      // Reading the channel number moves the packet's read position to the data, so it must be
      // read once and first. Other packets, such as window adjustments, are passed over.
      if (p->type() == SSH2_MSG_CHANNEL_DATA && p->get_u32() == 42) {
        auto d = p->get_string();
        out.insert(out.end(), d.begin(), d.end());
      } else if (p->type() == SSH2_MSG_CHANNEL_CLOSE && p->get_u32() == 42 && closed) {
        *closed = true;
      }
    }
    return out;
  }
  uint32_t local = 0;
};

// The reply scripted_query gives to a request of this total size, built separately for comparison.
Bytes answer_for(size_t request_size) {
  uint32_t n = uint32_t(request_size);
  return {0, 0, 0, 5, SSH2_AGENT_SIGN_RESPONSE, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),
          uint8_t(n)};
}
const Bytes kFailure = {0, 0, 0, 1, SSH_AGENT_FAILURE};

// The two messages are 5 and 305 bytes long. Steps of 1 to 3 split the length fields, a step of 7
// puts the end of the first message and the start of the second into one packet, and the last step
// delivers both at once.
TEST(AgentRelay, RequestsSplitAnywhereAreReassembled) {
  Bytes a = message(SSH2_AGENTC_REQUEST_IDENTITIES, 0);
  Bytes b = message(SSH2_AGENTC_SIGN_REQUEST, 300);
  Bytes both = a;
  both.insert(both.end(), b.begin(), b.end());
  for (size_t step : {size_t(1), size_t(2), size_t(3), size_t(7), both.size()}) {
    AgentChannel c;
    Bytes got;
    for (size_t i = 0; i < both.size(); i += step) {
      size_t n = std::min(step, both.size() - i);
      c.data(c.local, Bytes(both.begin() + ptrdiff_t(i), both.begin() + ptrdiff_t(i + n)));
      // Answers are taken after every packet and joined, so the comparison also checks that they
      // come back in the order of the requests.
      Bytes part = c.answers();
      got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(g_agent_requests.size(), 2u) << step;
    EXPECT_EQ(g_agent_requests[0], a);
    EXPECT_EQ(g_agent_requests[1], b);
    Bytes want = answer_for(a.size());
    Bytes wb = answer_for(b.size());
    want.insert(want.end(), wb.begin(), wb.end());
    EXPECT_EQ(got, want) << step;
    EXPECT_EQ(c.s->state, SshState::Session);
  }
}

TEST(AgentRelay, LengthsFromTheChannelAreBounded) {
  struct Row {
    uint32_t length;      // the request's length field
    size_t body_sent;     // bytes that follow it
    bool reaches_agent;
    bool closes;
  } rows[] = {
      {0, 0, true, false},                     // no type byte: the agent decides
      {8188, 8188, true, false},               // exactly fills the exchange area
      {8189, 8189, false, false},              // one byte too many: skipped
      {100000, 100000, false, false},
      {kAgentRelayMaxLength, kAgentRelayMaxLength, false, false},
      {kAgentRelayMaxLength + 1, 0, false, true},
      {0xFFFFFFFC, 0, false, true},            // length + 4 would wrap to 0
      {0xFFFFFFFF, 0, false, true},
  };
  // The length field goes alone first, so a length above the limit has to close the channel before
  // any body arrives. Shorter bodies are then sent and checked for the answer they produce.
  for (const Row& r : rows) {
    AgentChannel c;
    Bytes req = {uint8_t(r.length >> 24), uint8_t(r.length >> 16), uint8_t(r.length >> 8),
                 uint8_t(r.length)};
    c.data(c.local, req);
    bool closed = false;
    Bytes got = c.answers(&closed);
    // Pieces of 16000 bytes stay within the 16384-byte packet limit; a body of 100000 takes six of
    // them and one of 4000. Sending stops once the client has closed the channel.
    for (size_t sent = 0; sent < r.body_sent && !closed;) {
      size_t n = std::min<size_t>(16000, r.body_sent - sent);
      c.data(c.local, Bytes(n, 0x11));
      sent += n;
      Bytes part = c.answers(&closed);
      got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(g_agent_requests.size(), r.reaches_agent ? 1u : 0u) << r.length;
    // A request that isn't relayed gets one failure message, however many packets its body took.
    // The rows that close the channel expect that message too, ahead of the close. A relayed
    // request is answered with its length plus the four-byte prefix.
    EXPECT_EQ(got, r.reaches_agent ? answer_for(4 + r.length) : kFailure) << r.length;
    EXPECT_EQ(closed, r.closes) << r.length;
    EXPECT_EQ(c.s->state, SshState::Session) << r.length;
    // A skipped request must be consumed to its last byte. One byte too few or too many, and the
    // next message's length would be read from the wrong place.
    if (!r.closes) {
      // The stream is still in step: the next request is relayed.
      Bytes next = message(SSH2_AGENTC_REQUEST_IDENTITIES, 0);
      c.data(c.local, next);
      EXPECT_EQ(c.answers(), answer_for(next.size())) << r.length;
      ASSERT_FALSE(g_agent_requests.empty());
      EXPECT_EQ(g_agent_requests.back(), next);
    }
  }
}

// An agent that fails to answer must not leave the server waiting, so the relay makes up a failure
// reply itself.
TEST(AgentRelay, NoAnswerGetsTheFailureMessage) {
  AgentChannel c;
  g_agent_answers = false;
  c.data(c.local, message(SSH2_AGENTC_REQUEST_IDENTITIES, 0));
  EXPECT_EQ(c.answers(), kFailure);
  // The channel window is given back whole after each packet.
  Bytes big = message(SSH2_AGENTC_SIGN_REQUEST, 8000);
  // Each message is 8005 bytes, so the four add up to 32020, nearly twice the initial window of
  // 16384. Each must still be answered.
  for (int i = 0; i < 4; i++) c.data(c.local, big);
  Bytes got = c.answers();
  EXPECT_EQ(got.size(), 4 * kFailure.size());
  EXPECT_EQ(c.s->state, SshState::Session);
}

// The server's EOF makes the client close its side of the channel. When the server's own CLOSE
// arrives as well, the channel is gone from the session's lookup.
TEST(AgentRelay, EofAndCloseEndTheChannel) {
  AgentChannel c;
  SshPacket eof(SSH2_MSG_CHANNEL_EOF);
  eof.add_u32(c.local);
  c.send(std::move(eof));
  bool closed = false;
  c.answers(&closed);
  EXPECT_TRUE(closed);
  SshPacket close(SSH2_MSG_CHANNEL_CLOSE);
  close.add_u32(c.local);
  c.send(std::move(close));
  EXPECT_EQ(ssh2_channel_find(*c.s, c.local), nullptr);
  EXPECT_EQ(c.s->state, SshState::Session);  // the main channel remains
}

}  // namespace
