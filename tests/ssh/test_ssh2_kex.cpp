// The SSH-2 key exchange core through a recording host: negotiation as
// tables, our KEXINIT bytes, whole exchanges whose exchange hash and derived
// keys are reckoned independently by Python's hashlib (kex_oracle.py),
// out-of-order messages, the user's questions, the group-exchange bounds and
// every re-exchange trigger with the timer queue on a test clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "crypto/cipher.h"
#include "crypto/ecc.h"
#include "crypto/mac.h"
#include "crypto/mlkem.h"
#include "crypto/sntrup761.h"
#include "crypto/zlib.h"
#include "ssh/ident.h"
#include "ssh/packet.h"
#include "ssh/ssh2_kex_core.h"
#include "tests/crypto/pubkey_test_util.h"
#include "util/timer.h"

using namespace cryptotest;

namespace {

// The test clock in milliseconds. It stands still unless a test moves it, and it is not put back
// between tests, so a test whose result depends on time sets it first, as the re-exchange tests do
// with 5000 and 100000.
uint32_t g_tick = 1000;
uint32_t test_tick() { return g_tick; }

// What one direction was keyed with. The key, IV and MAC key are copied into vectors of its own,
// so that a test can compare them after the host call has returned, whatever the core then does
// with its buffers.
struct Captured {
  const SshCipher* cipher = nullptr;
  const SshMac* mac = nullptr;
  const SshCompressor* comp = nullptr;
  std::vector<uint8_t> key, iv, mac_key;
  bool reset_sequence = false;
};

// The host the core talks to in these tests. Calls from the core are recorded here, and the
// questions are answered at once from preset values. Tests change cfg, bugs and the answers before
// the step that reads them, then inspect sent, events and the flags afterwards.
struct FakeHost : Ssh2KexHost {
  SessionConfig cfg{};
  std::vector<std::vector<uint8_t>> sent;  // payloads from the type byte
  std::vector<std::string> events;         // log lines and host calls in order
  // queueing goes up with set_queueing(true) and comes down either with set_queueing(false) or
  // with dequeue(). The host only notes these flags: it holds nothing back while frozen, so a test
  // may push a packet in at that moment on purpose.
  bool queueing = false, frozen = false, is_closed = false;
  // 1 accepts and 0 refuses. -1 means that no answer is ready: the core then goes into a waiting
  // state and expects the verdict later through Ssh2Kex::answer().
  int hostkey_answer = 1, weak_answer = 1;
  std::vector<std::string> questions;
  std::string fatal_text, disconnect_reason;
  bool clean = false;
  Captured out, in;
  // Returned by remote_bugs(), and read by ScriptedServer::reply() too, which leaves K out of the
  // key derivation when bug_derive_key is set. Both sides therefore agree as long as the value is
  // set before the exchange starts.
  unsigned bugs = 0;
  unsigned naming = 0;
  // Both version strings go into the exchange hash as they stand here, without a line ending. The
  // scripted servers hash these same members, so a test may change them before an exchange without
  // breaking the comparison.
  std::string vc = "SSH-2.0-Morva_Release_0.1.0", vs = "SSH-2.0-OpenSSH_9.2p1 Debian-2";
  std::string hostname = "example.org";
  int portno = 2222;

  FakeHost() { settings_defaults(cfg); }

  void send_now(SshPacket&& p) override {
    // The record header is cut off, so element 0 of an entry is the message type. That is the form
    // in which a KEXINIT enters the exchange hash, which lets the tests hash an entry of sent
    // unchanged.
    sent.emplace_back(p.bytes().begin() + SshPacket::kHeader, p.bytes().end());
    events.push_back("send " + std::to_string(p.type()));
  }
  void set_queueing(bool on) override {
    queueing = on;
    events.push_back(on ? "queue on" : "queue off");
  }
  // Clears queueing as well, so a false flag after NEWKEYS shows that the held packets were let
  // go. The event keeps its place in the order relative to "send 21" and "keys out".
  void dequeue() override {
    queueing = false;
    events.push_back("dequeue");
  }
  void freeze() override { frozen = true; }
  void unfreeze() override { frozen = false; }
  void log_event(const char* text) override { events.push_back(std::string("log ") + text); }
  int verify_host_key(const char* host, int port, const char* type, const char* text,
                      const char* fp) override {
    // An entry reads "hostkey example.org:2222 rsa2 " followed by the fingerprint. Tests count
    // these entries to prove that the user was asked once, twice or not at all.
    questions.push_back(std::string("hostkey ") + host + ":" + std::to_string(port) + " " + type +
                        " " + fp);
    (void)text;
    return hostkey_answer;
  }
  int confirm_weak_algorithm(const char* kind, const char* name) override {
    questions.push_back(std::string(kind) + " " + name);
    return weak_answer;
  }
  static void capture(Captured& c, const Ssh2DirectionKeys& k) {
    c.cipher = k.cipher;
    c.mac = k.mac;
    c.comp = k.compressor;
    c.key.assign(k.key.begin(), k.key.end());
    c.iv.assign(k.iv.begin(), k.iv.end());
    c.mac_key.assign(k.mac_key.begin(), k.mac_key.end());
    c.reset_sequence = k.reset_sequence;
  }
  void set_outgoing_keys(const Ssh2DirectionKeys& k) override {
    capture(out, k);
    events.push_back("keys out");
  }
  void set_incoming_keys(const Ssh2DirectionKeys& k) override {
    capture(in, k);
    events.push_back("keys in");
  }
  void disconnect(const char* client_reason, const char* wire_reason, uint32_t, bool c) override {
    disconnect_reason = client_reason ? client_reason : "";
    // A disconnect requested by the core in these tests carries no reason for the wire. One that
    // did would fail the running test from here.
    EXPECT_EQ(wire_reason, nullptr);
    clean = c;
    is_closed = true;
  }
  void fatal(const char* text) override {
    fatal_text = text;
    // From here on closed() answers true, as it does after disconnect(), so the core can see that
    // the session has ended. A later fatal error would overwrite the text of an earlier one.
    is_closed = true;
  }
  void set_busy_status(int) override {}
  void set_kex_naming(unsigned bits) override { naming = bits; }
  void random(uint8_t* o, size_t len) override { test_random(o, len); }
  const char* host_name() const override { return hostname.c_str(); }
  int port() const override { return portno; }
  const std::string& our_version() const override { return vc; }
  const std::string& server_version() const override { return vs; }
  unsigned remote_bugs() const override { return bugs; }
  const SessionConfig& config() const override { return cfg; }
  bool closed() const override { return is_closed; }

  // Compares whole lines and searches the full history since the host was made. A line from an
  // earlier exchange on the same host therefore still counts, which is why the timeout test counts
  // its matches instead of relying on this alone.
  bool logged(const std::string& line) const {
    for (const std::string& e : events)
      if (e == "log " + line) return true;
    return false;
  }
};

// An incoming packet over a payload (type byte first).
SshPacket incoming(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> rec(SshPacket::kHeader, 0);
  rec.insert(rec.end(), payload.begin(), payload.end());
  // The fixed sequence number 3 suits packets whose position doesn't matter. It would be wrong for
  // the first KEXINIT of a strict exchange, which has to be packet 0: those tests use
  // incoming_at().
  return SshPacket(std::span<const uint8_t>(rec), 3);
}
// The same as the packet of sequence number `seq`.
SshPacket incoming_at(const std::vector<uint8_t>& payload, uint32_t seq) {
  std::vector<uint8_t> rec(SshPacket::kHeader, 0);
  rec.insert(rec.end(), payload.begin(), payload.end());
  return SshPacket(std::span<const uint8_t>(rec), seq);
}

// Builds the payload in wire order: type byte, 16 cookie bytes, ten name lists, the flag saying
// that a guessed packet follows, and a zero uint32. The lists are key exchange, host key, then
// cipher, MAC, compression and language, each client-to-server before server-to-client. Lists not
// given are sent as empty strings, so the payload stays well formed.
std::vector<uint8_t> server_kexinit(const std::vector<std::string>& lists, bool follows = false) {
  Blob b;
  b.b.push_back(SSH2_MSG_KEXINIT);
  // The cookie is fixed at A0 to AF, which makes the payload reproducible. It is part of what both
  // sides hash, so a test must hash the same bytes it handed to the client.
  for (int i = 0; i < 16; i++) b.b.push_back(uint8_t(0xA0 + i));
  for (int i = 0; i < 10; i++) b.str(i < int(lists.size()) ? lists[i] : "");
  b.b.push_back(follows ? 1 : 0);
  b.u32(0);
  return b.b;
}

// The server's order differs from ours on purpose. With the older cipher list, which has no
// ChaCha20, the first common name in our order is aes256-ctr although the server puts aes128-ctr
// before it. The umac name is not among ours, so hmac-sha2-256 is what remains.
const std::vector<std::string> kStockLists = {
    "curve25519-sha256,diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha1",
    "rsa-sha2-512,rsa-sha2-256,ssh-ed25519",
    "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr",
    "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr",
    "umac-64-etm@openssh.com,hmac-sha2-256,hmac-sha1",
    "umac-64-etm@openssh.com,hmac-sha2-256,hmac-sha1",
    "none,zlib@openssh.com",
    "none,zlib@openssh.com",
    "",
    ""};

// A preference list of just these ids: the slots after them hold warning
// markers, which add nothing to what is offered.
void fill_ids(int* dst, int n, const std::vector<int>& ids) {
  // Writes exactly n entries: a short list is filled up with 0 and a longer one is cut, so dst
  // needs room for n and no more. Old entries from the defaults do not survive behind the new
  // ones.
  for (int i = 0; i < n; i++) dst[i] = i < int(ids.size()) ? ids[size_t(i)] : 0;
}
void set_kex(SessionConfig& c, std::initializer_list<int> ids) { fill_ids(c.KEX, KEX_MAX, ids); }
void set_ciphers(SessionConfig& c, std::initializer_list<int> ids) {
  fill_ids(c.Cipher, CIPHER_MAX, ids);
}

// ---- Negotiation as a table ---------------------------------------------------

struct NegRow {
  const char* name;
  // Our own preference lists as ids. One id can stand for several wire names, which is why the
  // expected results are given as names.
  std::vector<int> kex, cipher;
  int des, compression;
  unsigned bugs;
  // Left empty, it stands for a payload that ends after the type byte, not for ten empty lists.
  std::vector<std::string> server;
  bool follows;
  // expected
  const char* kex_name;
  const char* hostkey;
  const char* cs;
  const char* sc;
  // A "-" here means that no MAC is chosen for that direction, because its cipher authenticates
  // the data itself. The two directions may differ, as with aes128-gcm one way and aes256-ctr the
  // other.
  const char* mac_cs;
  const char* mac_sc;
  const char* comp;  // "none" or "zlib"
  // A warning is expected when the chosen algorithm stands below the warning marker in our list.
  // guess and ignore are both false when the server announced no guessed packet. When it did, a
  // right guess sets the first and a wrong one the second.
  bool warn_kex, warn_cs, warn_sc, guess, ignore;
  // If this is not null, the text is the only thing compared, and the expected names in the row
  // stay null and unread.
  const char* error;
};

// For servers with the same MAC and compression lists both ways. Ciphers are given per direction,
// so that a row can make just one of them fail.
std::vector<std::string> lists(const char* kex, const char* hk, const char* cs, const char* sc,
                               const char* mac = "hmac-sha1", const char* comp = "none") {
  return {kex, hk, cs, sc, mac, mac, comp, comp, "", ""};
}

// The marker is last here, so none of these methods asks the user. In the cipher list after it,
// arcfour and DES come below the marker and do.
const std::vector<int> kKexDefault = {KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN};
const std::vector<int> kCipherDefault = {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN,
                                         CIPHER_ARCFOUR, CIPHER_DES};

// The lists a fresh installation has.
const std::vector<int> kKexNew = {KEX_MLKEM768,  KEX_SNTRUP761, KEX_CURVE25519, KEX_ECDH,
                                  KEX_DHGEX,     KEX_DHGROUP16, KEX_DHGROUP18,  KEX_DHGROUP14,
                                  KEX_DHGROUP1,  KEX_WARN};
const std::vector<int> kCipherNew = {CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_AES,     CIPHER_BLOWFISH,
                                     CIPHER_3DES,     CIPHER_WARN,   CIPHER_ARCFOUR, CIPHER_DES};

// One row is one server met with one configuration. Our order decides: for the MAC list
// hmac-md5,hmac-sha1-96,hmac-sha1 the result is hmac-sha1, the last name of the server's. A guess
// has to fit both the method and the host key: with ssh-rsa first in the server's list but
// rsa-sha2-512 agreed, the guess is wrong although the method matches. The failing rows each spoil
// one list and expect the message to quote the server's names.
const NegRow kNegRows[] = {
    {"stock_openssh_new_defaults", kKexNew, kCipherNew, 0, 0, 0, kStockLists, false,
     "curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com",
     "chacha20-poly1305@openssh.com", "-", "-", "none", false, false, false, false, false,
     nullptr},
    {"openssh_92_prefers_sntrup761", kKexNew, kCipherNew, 0, 0, 0,
     {"sntrup761x25519-sha512@openssh.com,curve25519-sha256,diffie-hellman-group14-sha256",
      "ssh-ed25519", "chacha20-poly1305@openssh.com", "chacha20-poly1305@openssh.com",
      "hmac-sha2-256", "hmac-sha2-256", "none", "none", "", ""},
     false, "sntrup761x25519-sha512@openssh.com", "ssh-ed25519", "chacha20-poly1305@openssh.com",
     "chacha20-poly1305@openssh.com", "-", "-", "none", false, false, false, false, false,
     nullptr},
    {"aead_ignores_the_mac_lists", kKexNew, kCipherNew, 0, 1, 0,
     lists("diffie-hellman-group18-sha512", "ssh-ed25519", "aes128-gcm@openssh.com",
           "aes256-ctr", "umac-64@openssh.com,hmac-sha2-512", "zlib@openssh.com,none"),
     false, "diffie-hellman-group18-sha512", "ssh-ed25519", "aes128-gcm@openssh.com",
     "aes256-ctr", "-", "hmac-sha2-512", "zlib@openssh.com", false, false, false, false, false,
     nullptr},
    {"etm_before_plain", kKexNew, kCipherNew, 0, 0, 0,
     lists("diffie-hellman-group16-sha512,diffie-hellman-group14-sha256", "rsa-sha2-256",
           "aes128-ctr", "aes128-ctr", "hmac-sha1,hmac-sha2-512,hmac-sha2-512-etm@openssh.com"),
     false, "diffie-hellman-group16-sha512", "rsa-sha2-256", "aes128-ctr", "aes128-ctr",
     "hmac-sha2-512-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "none", false, false,
     false, false, false, nullptr},
    {"group14_sha256_before_sha1", kKexNew, kCipherNew, 0, 0, 0,
     lists("diffie-hellman-group14-sha1,diffie-hellman-group14-sha256", "ssh-rsa", "aes128-ctr",
           "aes128-ctr"),
     false, "diffie-hellman-group14-sha256", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
     "hmac-sha1", "none", false, false, false, false, false, nullptr},
    {"stock_openssh", kKexDefault, kCipherDefault, 0, 0, 0, kStockLists, false,
     "diffie-hellman-group-exchange-sha256", "ssh-ed25519", "aes256-ctr", "aes256-ctr",
     "hmac-sha2-256", "hmac-sha2-256", "none", false, false, false, false, false, nullptr},
    {"group1_below_warn",
     {KEX_DHGEX, KEX_DHGROUP14, KEX_WARN, KEX_DHGROUP1}, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group1-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr"), false,
     "diffie-hellman-group1-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
     "hmac-sha1", "none", true, false, false, false, false, nullptr},
    {"group1_warn_last", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group1-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr"), false,
     "diffie-hellman-group1-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
     "hmac-sha1", "none", false, false, false, false, false, nullptr},
    {"arcfour_below_warn_both", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group14-sha1", "ssh-dss", "arcfour128", "arcfour128"), false,
     "diffie-hellman-group14-sha1", "ssh-dss", "arcfour128", "arcfour128", "hmac-sha1",
     "hmac-sha1", "none", false, true, true, false, false, nullptr},
    {"mac_our_order_wins", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-cbc", "3des-cbc",
           "hmac-md5,hmac-sha1-96,hmac-sha1"),
     false, "diffie-hellman-group14-sha1", "ssh-rsa", "aes128-cbc", "3des-cbc", "hmac-sha1",
     "hmac-sha1", "none", false, false, false, false, false, nullptr},
    {"compression_on_server_none", kKexDefault, kCipherDefault, 0, 1, 0,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr"), false,
     "diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
     "hmac-sha1", "none", false, false, false, false, false, nullptr},
    {"compression_on_zlib", kKexDefault, kCipherDefault, 0, 1, 0,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
           "none,zlib"),
     false, "diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
     "hmac-sha1", "zlib", false, false, false, false, false, nullptr},
    {"des_only_when_enabled", kKexDefault, kCipherDefault, 1, 0, 0,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "des-cbc", "des-cbc"), false,
     "diffie-hellman-group14-sha1", "ssh-rsa", "des-cbc", "des-cbc", "hmac-sha1", "hmac-sha1",
     "none", false, true, true, false, false, nullptr},
    {"des_disabled", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "des-cbc", "des-cbc"), false, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false, false, false,
     "Couldn't agree a client-to-server cipher (available: des-cbc)"},
    {"no_kex", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("curve25519-sha256", "ssh-rsa", "aes128-ctr", "aes128-ctr"), false, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false, false, false,
     "Couldn't agree a key exchange algorithm (available: curve25519-sha256)"},
    {"no_sc_cipher", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "chacha20-poly1305@openssh.com"),
     false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false,
     false, false,
     "Couldn't agree a server-to-client cipher (available: chacha20-poly1305@openssh.com)"},
    {"no_hostkey", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group14-sha1", "x509v3-sign-rsa", "aes128-ctr", "aes128-ctr"), false,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false, false,
     false, "Couldn't agree a host key algorithm (available: x509v3-sign-rsa)"},
    {"no_mac", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr",
           "umac-64@openssh.com"),
     false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false,
     false, false,
     "Couldn't agree a client-to-server MAC algorithm (available: umac-64@openssh.com)"},
    {"no_compression", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
           "lz4@example.com"),
     false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false, false, false,
     false, false,
     "Couldn't agree a client-to-server compression method (available: lz4@example.com)"},
    {"missing_lists", kKexDefault, kCipherDefault, 0, 0, 0, {}, false, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, false, false, false, false, false,
     "Couldn't agree a key exchange algorithm (available: (null))"},
    {"guess_right", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group-exchange-sha256", "ssh-ed25519,rsa-sha2-512", "aes128-ctr",
           "aes128-ctr"),
     true, "diffie-hellman-group-exchange-sha256", "ssh-ed25519", "aes128-ctr", "aes128-ctr",
     "hmac-sha1", "hmac-sha1", "none", false, false, false, true, false, nullptr},
    {"guess_wrong_hostkey", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group-exchange-sha256", "ssh-rsa,rsa-sha2-512", "aes128-ctr",
           "aes128-ctr"),
     true, "diffie-hellman-group-exchange-sha256", "rsa-sha2-512", "aes128-ctr", "aes128-ctr",
     "hmac-sha1", "hmac-sha1", "none", false, false, false, false, true, nullptr},
    {"guess_wrong_kex", kKexDefault, kCipherDefault, 0, 0, 0,
     lists("diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha256", "rsa-sha2-512",
           "aes128-ctr", "aes128-ctr"),
     true, "diffie-hellman-group-exchange-sha256", "rsa-sha2-512", "aes128-ctr", "aes128-ctr",
     "hmac-sha1", "hmac-sha1", "none", false, false, false, false, true, nullptr},
    {"hmac_bug_variant", kKexDefault, kCipherDefault, 0, 0, bug_hmac,
     lists("diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1-96"),
     false, "diffie-hellman-group14-sha1", "ssh-rsa", "aes128-ctr", "aes128-ctr",
     "hmac-sha1-96", "hmac-sha1-96", "none", false, false, false, false, false, nullptr},
};

class Negotiation : public ::testing::TestWithParam<NegRow> {};

// Goes the same way as the core does: configuration to offer, offer plus server payload to choice.
// No exchange object or host is involved, so a failure here lies in building the offer or in
// negotiating.
TEST_P(Negotiation, Row) {
  const NegRow& r = GetParam();
  SessionConfig cfg{};
  settings_defaults(cfg);
  fill_ids(cfg.KEX, KEX_MAX, r.kex);
  fill_ids(cfg.Cipher, CIPHER_MAX, r.cipher);
  cfg.SSH2DES = r.des;
  cfg.Compression = r.compression;
  Ssh2Offer o = ssh2_build_offer(cfg, r.bugs);
  // A bare type byte makes even the first list unreadable. The message then says "(null)" for the
  // names, where a list that is present but unsuitable would be quoted.
  std::vector<uint8_t> k = r.server.empty() ? std::vector<uint8_t>{SSH2_MSG_KEXINIT}
                                            : server_kexinit(r.server, r.follows);
  SshPacket p = incoming(k);
  Ssh2Choice c;
  std::string err = ssh2_negotiate(o, p.body(), &c);
  // After an error the choice is not looked at, since its pointers need not be set.
  if (r.error) {
    EXPECT_EQ(err, r.error);
    return;
  }
  ASSERT_EQ(err, "");
  EXPECT_STREQ(c.kex->ssh_name, r.kex_name);
  EXPECT_STREQ(c.hostkey->ssh_name, r.hostkey);
  EXPECT_STREQ(c.cipher_cs->ssh_name, r.cs);
  EXPECT_STREQ(c.cipher_sc->ssh_name, r.sc);
  // No MAC with an AEAD cipher ("-" in the row).
  EXPECT_STREQ(c.mac_cs ? c.mac_cs->ssh_name : "-", r.mac_cs);
  EXPECT_STREQ(c.mac_sc ? c.mac_sc->ssh_name : "-", r.mac_sc);
  // A null compressor means no compression, so it is compared under the name "none".
  EXPECT_STREQ(c.comp_cs ? c.comp_cs->ssh_name : "none", r.comp);
  EXPECT_STREQ(c.comp_sc ? c.comp_sc->ssh_name : "none", r.comp);
  EXPECT_EQ(c.warn_kex, r.warn_kex);
  EXPECT_EQ(c.warn_cscipher, r.warn_cs);
  EXPECT_EQ(c.warn_sccipher, r.warn_sc);
  EXPECT_EQ(c.guess_correct, r.guess);
  EXPECT_EQ(c.ignore_next_packet, r.ignore);
  if (r.bugs & bug_hmac) {
    // The variant for servers with the HMAC bug is expected under the same wire name as the
    // correct one. Comparing names cannot tell them apart, so the address is compared.
    EXPECT_EQ(c.mac_cs, &ssh_hmac_sha1_96_buggy);
  }
}

// The row's name becomes part of the test's name. GoogleTest needs these to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Negotiation, ::testing::ValuesIn(kNegRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Pins our KEXINIT byte for byte, because the server hashes it exactly as sent. A change in the
// order or spelling of a name shows here first.
TEST(Kexinit, BytesFromTheDefaultLists) {
  SessionConfig cfg{};
  settings_defaults(cfg);
  set_kex(cfg, {KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN});
  set_ciphers(cfg, {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR,
                    CIPHER_DES});
  cfg.SSH2DES = 0;
  cfg.Compression = 1;
  Ssh2Offer o = ssh2_build_offer(cfg, 0);
  uint8_t cookie[16];
  for (int i = 0; i < 16; i++) cookie[i] = uint8_t(i);
  std::vector<uint8_t> got = ssh2_kexinit_payload(o, cookie);
  // Each id expands to its wire names in the order of the list: group exchange gives two, SHA-256
  // before SHA-1. The marker gives none. ext-info-c is no method but a signal to the server, and
  // it comes after the real ones.
  const std::string kex =
      "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,"
      "diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,diffie-hellman-group1-sha1,"
      "ext-info-c";
  const std::string hk =
      "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
      "rsa-sha2-256,ssh-rsa,ssh-dss";
  // AES alone yields seven names, from 256 bits down and counter mode before CBC. Arcfour is
  // offered although it is below the marker, as the marker only leads to a question. DES is absent
  // because SSH2DES is 0, even though its id is in the list.
  const std::string ci =
      "aes256-ctr,aes256-cbc,rijndael-cbc@lysator.liu.se,aes192-ctr,aes192-cbc,aes128-ctr,"
      "aes128-cbc,blowfish-ctr,blowfish-cbc,3des-ctr,3des-cbc,arcfour256,arcfour128";
  const std::string mac =
      "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512,"
      "hmac-sha1-etm@openssh.com,hmac-sha1,hmac-sha1-96,hmac-md5";
  const std::string comp = "zlib@openssh.com,zlib,none";
  Blob want;
  // The type is written as a number here, so the constant the code uses is checked along with the
  // layout.
  want.b.push_back(20);
  want.b.insert(want.b.end(), cookie, cookie + 16);
  want.str(kex).str(hk).str(ci).str(ci).str(mac).str(mac).str(comp).str(comp).str("").str("");
  want.b.push_back(0);
  want.u32(0);
  EXPECT_EQ(hex(got), hex(want.b));

  // Turning compression off only reverses the preference. The zlib names are still offered, so a
  // server that has nothing else can be agreed with.
  cfg.Compression = 0;
  EXPECT_EQ(ssh2_compression_names(ssh2_build_offer(cfg, 0)), "none,zlib,zlib@openssh.com");
  // With DES enabled its names appear at the end, where CIPHER_DES stands in the configured list.
  cfg.SSH2DES = 1;
  EXPECT_EQ(ssh2_cipher_names(ssh2_build_offer(cfg, 0)), ci + ",des-cbc,des-cbc@ssh.com");
}

TEST(Kexinit, StrictMarkerOnlyInTheFirstAndSeenInTheServers) {
  SessionConfig cfg{};
  settings_defaults(cfg);
  Ssh2Offer o = ssh2_build_offer(cfg, 0);
  uint8_t cookie[16] = {};
  // The first list starts behind the type byte and the 16 cookie bytes: its big-endian length is
  // in bytes 17 to 20 and its text begins at byte 21.
  auto kex_list = [&](const Ssh2Offer& off) {
    std::vector<uint8_t> v = ssh2_kexinit_payload(off, cookie);
    uint32_t n = uint32_t(v[17]) << 24 | uint32_t(v[18]) << 16 | uint32_t(v[19]) << 8 | v[20];
    return std::string(v.begin() + 21, v.begin() + 21 + n);
  };
  EXPECT_EQ(kex_list(o).find("kex-strict"), std::string::npos);
  o.offer_strict = true;
  std::string first = kex_list(o);
  // The three names with their commas take 22, 35 and 18 characters, 75 in all. The marker must
  // not displace a real method from the front.
  EXPECT_EQ(first.substr(0, 75),
            "mlkem768x25519-sha256,sntrup761x25519-sha512@openssh.com,curve25519-sha256,");
  EXPECT_NE(first.find(",ext-info-c,kex-strict-c-v00@openssh.com"), std::string::npos) << first;
  // The client's own marker in a server's list means nothing.
  for (auto [list, strict] : {std::pair{"curve25519-sha256,kex-strict-s-v00@openssh.com", true},
                              std::pair{"curve25519-sha256,kex-strict-c-v00@openssh.com", false},
                              std::pair{"curve25519-sha256", false}}) {
    SshPacket p = incoming(server_kexinit(lists(list, "ssh-ed25519", "aes128-ctr", "aes128-ctr")));
    Ssh2Choice c;
    ASSERT_EQ(ssh2_negotiate(o, p.body(), &c), "") << list;
    EXPECT_EQ(c.server_strict, strict) << list;
  }
}

TEST(KeyDerivation, LongerKeysChainFurtherBlocks) {
  // RFC 4253 7.2: K1 = HASH(K || H || X || session_id), Kn = HASH(K || H ||
  // K1 || ... || Kn-1). 64 bytes (ChaCha20-Poly1305's keys) from SHA-1 need
  // four blocks.
  const uint8_t k[] = {0, 0, 0, 2, 0x12, 0x34};
  uint8_t h[20], sid[20];
  // The two values differ in every byte, so swapping the hash and the session id in the derivation
  // would change the result.
  for (int i = 0; i < 20; i++) h[i] = uint8_t(i), sid[i] = uint8_t(100 + i);
  uint8_t got[64];
  ssh2_derive_key(&ssh_sha1, k, h, 'C', sid, false, got, sizeof got);
  std::vector<uint8_t> want;
  // Appends HASH(K || H || tail) to want. The tail may be want itself: it is copied into the input
  // before want grows. From 20-byte digests the loop stops at 80 bytes, of which the first 64 are
  // compared.
  auto block = [&](const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> in(k, k + sizeof k);
    in.insert(in.end(), h, h + 20);
    in.insert(in.end(), tail.begin(), tail.end());
    uint8_t d[20];
    sha1_simple(in.data(), in.size(), d);
    want.insert(want.end(), d, d + 20);
  };
  std::vector<uint8_t> first{uint8_t('C')};
  first.insert(first.end(), sid, sid + 20);
  block(first);
  while (want.size() < 64) block(want);
  EXPECT_EQ(hex(got, 64), hex(want.data(), 64));
  // The two-block form is the start of the same chain; shorter asks stop early.
  uint8_t two[40], seven[7];
  // Without a length the function writes two digests, 40 bytes for SHA-1, so the buffer has to be
  // twice the digest size.
  ssh2_derive_key(&ssh_sha1, k, h, 'C', sid, false, two);
  ssh2_derive_key(&ssh_sha1, k, h, 'C', sid, false, seven, sizeof seven);
  EXPECT_EQ(hex(two, 40), hex(want.data(), 40));
  EXPECT_EQ(hex(seven, 7), hex(want.data(), 7));
}

TEST(HostKeyFingerprint, Sha256InOpenSshForm) {
  // Reckoned with Python: base64(sha256(bytes(range(51)))) without "=".
  std::vector<uint8_t> blob;
  // A SHA-256 digest is 32 bytes and becomes 44 base64 characters, the last one a "=". OpenSSH's
  // form leaves that one off, so 43 follow the prefix.
  for (int i = 0; i < 51; i++) blob.push_back(uint8_t(i));
  EXPECT_EQ(ssh2_sha256_fingerprint(blob), "SHA256:MwmEfO5FS0+Z3P6P3FURp7oWjOC25WhO9z+QMNAJuLU");
}

TEST(Kexinit, WarnMarkersInTheExpandedLists) {
  SessionConfig cfg{};
  settings_defaults(cfg);
  // With the marker in front, everything after it is below it and would be asked about. Dropping
  // this marker would silence those questions, while one at the end has nothing below it and can
  // go.
  set_kex(cfg, {KEX_WARN, KEX_DHGROUP1, KEX_DHGROUP14, KEX_DHGEX, KEX_CURVE25519, KEX_DHGROUP16,
                KEX_DHGROUP18});
  set_ciphers(cfg, {CIPHER_DES, CIPHER_ARCFOUR, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES,
                    CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_WARN});
  cfg.SSH2DES = 0;
  Ssh2Offer o = ssh2_build_offer(cfg, 0);
  ASSERT_FALSE(o.kex.empty());
  EXPECT_EQ(o.kex[0].alg, nullptr);  // a marker in front stays
  EXPECT_EQ(o.kex[1].alg, &ssh_dh_group1_sha1);
  EXPECT_NE(o.ciphers.back().alg, nullptr);  // a marker at the end goes
  EXPECT_EQ(o.ciphers[0].alg, &ssh_arcfour256);  // des skipped
}

// ---- Whole exchanges, checked by the Python oracle ------------------------------


// The same reckoning in the test's own words (the digests of crypto/hash.h),
// for the Win32 build under Wine, which cannot start the Python oracle.
// Natively it is checked against the oracle below, so it stays honest.
std::map<std::string, std::string> reckon_here(const std::string& input) {
  // The input is one "name value" pair per line, with byte strings and big numbers in hex. The
  // result holds H and, under the letters A to F, two digests of key material each. Both the
  // parsing and the result must match the Python script, since the two maps are compared whole.
  std::map<std::string, std::string> v;
  size_t pos = 0;
  while (pos < input.size()) {
    size_t nl = input.find('\n', pos);
    std::string line = input.substr(pos, nl - pos);
    // A last line without a newline is taken up to the end of the input, and pos then moves there
    // to end the loop.
    pos = nl == std::string::npos ? input.size() : nl + 1;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) v[line] = "";
    else v[line.substr(0, sp)] = line.substr(sp + 1);
  }
  bool sha1 = v["hash"] == "sha1";
  // Every hash name other than "sha1" is treated as SHA-256. Methods with SHA-512 are therefore
  // not reckoned here: their tests do the sums themselves.
  size_t hl = sha1 ? 20 : 32;
  auto digest = [&](const std::vector<uint8_t>& d) {
    std::vector<uint8_t> o(hl);
    if (sha1) sha1_simple(d.data(), d.size(), o.data());
    else sha256_simple(d.data(), d.size(), o.data());
    return o;
  };
  // Appends b as an SSH string, its length in four bytes before the content.
  auto str = [](std::vector<uint8_t>& d, const std::vector<uint8_t>& b) {
    Blob x;
    x.raw(b);
    d.insert(d.end(), x.b.begin(), x.b.end());
  };
  // Appends a number in mpint form. An empty value is read as zero, so a missing field gives a
  // well-formed input and a wrong hash, not a crash in the conversion.
  auto mp = [](std::vector<uint8_t>& d, const std::string& h) {
    MpPtr m = mp_hex(h.empty() ? "0" : h.c_str());
    SecureVector<uint8_t> b = ssh2_mpint_bytes(*m);
    d.insert(d.end(), b.begin(), b.end());
  };
  std::vector<uint8_t> data;
  // The order is fixed by the protocol: the client's version, the server's version, the client's
  // KEXINIT, the server's KEXINIT, the host key. Next come the group-exchange fields, if there are
  // any, then e, f and K.
  for (const char* k : {"vc", "vs", "ic", "is", "ks"}) str(data, unhex(v[k].c_str()));
  // A prime in the input is what marks a group exchange. Reading the map with [] adds missing
  // names, so presence is tested only for p and sid, which nothing has read by then.
  if (v.count("p")) {
    Blob x;
    x.u32(uint32_t(std::stoul(v["min"]))).u32(uint32_t(std::stoul(v["n"]))).u32(
        uint32_t(std::stoul(v["max"])));
    data.insert(data.end(), x.b.begin(), x.b.end());
    mp(data, v["p"]);
    mp(data, v["g"]);
  }
  for (const char* k : {"e", "f", "k"}) mp(data, v[k]);
  std::vector<uint8_t> h = digest(data);
  std::map<std::string, std::string> out;
  out["H"] = hex(h);
  std::vector<uint8_t> kk;
  // The workaround drops K from the key derivation only. It is still hashed into H above.
  if (v["omitk"] != "1") mp(kk, v["k"]);
  // A and B are the IVs, C and D the cipher keys, E and F the MAC keys, each pair with the
  // client-to-server one first.
  for (char x = 'A'; x <= 'F'; x++) {
    std::vector<uint8_t> d1 = kk;
    d1.insert(d1.end(), h.begin(), h.end());
    d1.push_back(uint8_t(x));
    // In a first exchange the session id is H itself. ScriptedServer::reply() writes no sid line,
    // so the letters it gets back fit a first exchange only. After a re-exchange the tests compare
    // the session id and not the keys.
    std::vector<uint8_t> sid = v.count("sid") ? unhex(v["sid"].c_str()) : h;
    d1.insert(d1.end(), sid.begin(), sid.end());
    std::vector<uint8_t> b1 = digest(d1);
    std::vector<uint8_t> d2 = kk;
    d2.insert(d2.end(), h.begin(), h.end());
    d2.insert(d2.end(), b1.begin(), b1.end());
    // The second block hashes the first in place of letter and session id. Two blocks are needed
    // as soon as a key is longer than the digest: a 32-byte AES key from SHA-1 takes 20 bytes of
    // the first and 12 of the second.
    std::vector<uint8_t> b2 = digest(d2);
    b1.insert(b1.end(), b2.begin(), b2.end());
    out[std::string(1, x)] = hex(b1);
  }
  return out;
}

#ifndef _WIN32
std::string oracle_path() {
  // The script is found beside this source under the path the compiler was given. If that path is
  // relative, the test has to be started from the matching directory.
  std::string f = __FILE__;
  return f.substr(0, f.rfind('/')) + "/kex_oracle.py";
}

std::map<std::string, std::string> run_python(const std::string& input) {
  // popen() gives a pipe in one direction only, so the input goes through a temporary file and the
  // output comes back through the pipe. The file is closed before the command starts, so that all
  // of it has been written.
  char tmpl[] = "/tmp/kexoracleXXXXXX";
  int fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  fputs(input.c_str(), f);
  fclose(f);
  std::string cmd = "/usr/bin/python3 " + oracle_path() + " < " + tmpl;
  FILE* p = popen(cmd.c_str(), "r");
  std::map<std::string, std::string> out;
  char line[1024];
  while (p && fgets(line, sizeof line, p)) {
    char k[8], v[800];
    // The widths leave room for the terminating zero in k and v. The longest value expected is two
    // SHA-256 blocks, 128 hex digits. Lines that do not hold two words are skipped, so error
    // output in another form gives missing entries.
    if (sscanf(line, "%7s %799s", k, v) == 2) out[k] = v;
  }
  if (p) pclose(p);
  remove(tmpl);
  return out;
}
#endif

std::map<std::string, std::string> run_oracle(const std::string& input) {
#ifdef _WIN32
  return reckon_here(input);
#else
  // The maps must agree in their names as well as their values, so the script may not print
  // anything more than H and the six letters. Where both exist, Python's answer is the one handed
  // on.
  std::map<std::string, std::string> py = run_python(input);
  EXPECT_EQ(py, reckon_here(input)) << "the in-test reckoning disagrees with Python's";
  return py;
#endif
}

std::string mphex(const MpInt& x) { return mp_to_hex(x); }
// Hex turns text with a blank in it, such as the server's version string, into a single word of
// the line format.
std::string shex(const std::string& s) {
  return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

MpPtr bytes_to_mp(std::span<const uint8_t> m) { return mp_from_bytes(m.data(), m.size()); }

// A server built from the test's side of the arithmetic: it chooses y, sends
// f = g^y and signs the H the oracle computes.
struct ScriptedServer {
  const RsaFixture* rsa = nullptr;  // else DSA
  // Has to be the algorithm negotiated for the host key. One RSA key serves ssh-rsa and both
  // rsa-sha2 names, and only the signature differs, so a wrong entry here shows up as a signature
  // that doesn't match.
  const SshSignKey* sig_alg = &ssh_rsa;
  // p and g have to be set before reply() is called. It fills in the other four: e from the
  // client's packet, then y, f and k.
  MpPtr p, g, y, f, k, e;
  // Must be the very payload that was given to the client, since it goes into H as the server's
  // KEXINIT.
  std::vector<uint8_t> kexinit;
  std::map<std::string, std::string> oracle;

  std::vector<uint8_t> host_blob() const {
    // The same blob is hashed into H and sent in the reply, so the client reckons over the same
    // host key.
    return rsa ? rsa_public_blob(*rsa).b : dsa_public_blob(kDsaFixture).b;
  }

  // The reply to the client's init packet (its payload in `init`).
  std::vector<uint8_t> reply(FakeHost& h, const Ssh2Kex& kx, const std::vector<uint8_t>& init,
                             const std::vector<uint8_t>& our_kexinit, bool gex, uint32_t mn,
                             uint32_t n, uint32_t mx) {
    // Takes e from the client's packet and reckons K as e^y mod p, the value the client gets as
    // f^x. The client's private x is never needed. A fixed y keeps the server's half the same in
    // each run.
    SshPacket ip = incoming(init);
    e = bytes_to_mp(ip.get_mpint());
    y = mp_hex("1f2e3d4c5b6a79880123456789abcdef0fedcba98765432100112233445566778899aabbccddeeff");
    f = mp_modpow(*g, *y, *p);
    k = mp_modpow(*e, *y, *p);
    // Asks the exchange object which hash was agreed, so the client must have handled the server's
    // KEXINIT before reply() is called.
    const SshHash* hh = kx.choice().kex->hash;
    std::string in = std::string("hash ") + (hh == &ssh_sha1 ? "sha1" : "sha256") + "\n";
    in += "vc " + shex(h.vc) + "\nvs " + shex(h.vs) + "\n";
    in += "ic " + hex(our_kexinit) + "\nis " + hex(kexinit) + "\n";
    in += "ks " + hex(host_blob()) + "\n";
    // In a group exchange the three sizes the client asked for and the group it was given are
    // hashed too. They must be the numbers from the client's own request packet.
    if (gex) {
      in += "min " + std::to_string(mn) + "\nn " + std::to_string(n) + "\nmax " +
            std::to_string(mx) + "\n";
      in += "p " + mphex(*p) + "\ng " + mphex(*g) + "\n";
    }
    in += "e " + mphex(*e) + "\nf " + mphex(*f) + "\nk " + mphex(*k) + "\n";
    if (h.bugs & bug_derive_key) in += "omitk 1\n";
    oracle = run_oracle(in);
    std::vector<uint8_t> hbytes = unhex(oracle["H"].c_str());
    SignKeyPtr key = rsa ? rsa_key(*rsa, sig_alg) : dsa_key(kDsaFixture);
    // The signature is made over the digest H, not over the data that was hashed. The signature
    // algorithm applies its own hash to that again.
    Bytes sig = sig_alg->sign(key.get(), hbytes);
    Blob b;
    // Both replies have the same three fields, host key, f and signature, and differ only in the
    // message type.
    b.b.push_back(gex ? SSH2_MSG_KEX_DH_GEX_REPLY : SSH2_MSG_KEXDH_REPLY);
    b.raw(host_blob()).mp(*f).raw(sig);
    return b.b;
  }
};

std::vector<uint8_t> expected_key(const std::map<std::string, std::string>& o, char letter,
                                  size_t n) {
  // Cuts the key material to what the algorithm reads, 16 bytes for an AES-128 key. n may not
  // exceed two digests, for beyond that resize() would fill up with zeros. A letter missing from
  // the map throws.
  std::vector<uint8_t> v = unhex(o.at(std::string(1, letter)).c_str());
  v.resize(n);
  return v;
}

// The server offers a single algorithm of each kind, so the row and not the preference order
// decides what is used. Cipher and MAC apply to both directions.
struct ExchangeRow {
  const char* name;
  const char* kex;     // the server's only method
  const char* hostkey; // the server's host-key list
  bool dsa;
  const char* cipher;
  const char* mac;
  unsigned bugs;
};

// The rows cover fixed groups and group exchange, SHA-1 and SHA-256, RSA and DSA keys and ciphers
// of different key and block sizes. The last one repeats an ordinary exchange with the
// key-derivation workaround switched on.
const ExchangeRow kExchangeRows[] = {
    {"group14_rsa_sha512", "diffie-hellman-group14-sha1", "rsa-sha2-512", false, "aes128-ctr",
     "hmac-sha1", 0},
    {"group1_ssh_rsa", "diffie-hellman-group1-sha1", "ssh-rsa", false, "3des-cbc", "hmac-md5", 0},
    {"group14_dss", "diffie-hellman-group14-sha1", "ssh-dss", true, "aes256-cbc", "hmac-sha1-96",
     0},
    {"gex_sha256_rsa_sha256", "diffie-hellman-group-exchange-sha256", "rsa-sha2-256", false,
     "aes256-ctr", "hmac-sha1", 0},
    {"gex_sha1_rsa", "diffie-hellman-group-exchange-sha1", "ssh-rsa", false, "blowfish-cbc",
     "hmac-sha1", 0},
    {"derive_key_bug", "diffie-hellman-group14-sha1", "ssh-rsa", false, "aes128-cbc", "hmac-sha1",
     bug_derive_key},
};

// Puts random numbers and time under the test's control. The timer queue is global and may still
// hold entries of an earlier exchange object, so it is emptied both before and after each test.
class Exchange : public ::testing::TestWithParam<ExchangeRow> {
 protected:
  void SetUp() override {
    pubkey_set_random(test_random);
    timer_set_tick_source(test_tick);
    timer_reset_for_tests();
  }
  void TearDown() override {
    timer_reset_for_tests();
    timer_set_tick_source(nullptr);
  }
};

// Runs one whole exchange; returns false (with test failures) if it did not
// reach Idle.
bool run_exchange(FakeHost& h, Ssh2Kex& kx, ScriptedServer& srv, const ExchangeRow& r,
                  bool first = true) {
  if (first) kx.start();  // otherwise a re-exchange has sent its KEXINIT already
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitServerKexinit);
  EXPECT_TRUE(h.queueing);
  // Without a KEXINIT of ours there is nothing to hash, and the lines below would read from an
  // empty vector.
  if (h.sent.empty()) return false;
  // Copied now, because the last entry of sent changes with the next packet and the hash needs
  // this one.
  std::vector<uint8_t> our_kexinit = h.sent.back();
  EXPECT_EQ(our_kexinit[0], SSH2_MSG_KEXINIT);
  srv.kexinit = server_kexinit({r.kex, r.hostkey, r.cipher, r.cipher, r.mac, r.mac, "none",
                                "none", "", ""});
  SshPacket ki = incoming(srv.kexinit);
  EXPECT_FALSE(kx.handle_packet(ki));
  // "group-exchange" has the word in its name and the fixed groups do not. This decides which
  // messages are expected from here on.
  bool gex = std::string(r.kex).find("exchange") != std::string::npos;
  uint32_t mn = 0, n = 0, mx = 0;
  srv.rsa = r.dsa ? nullptr : &kRsaFixtures[1];
  srv.sig_alg = r.dsa ? &ssh_dss : ssh_sign_key_find(r.hostkey);
  if (gex) {
    EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitGroup);
    // The request is the last packet sent and asks for a minimum, a preferred and a maximum size
    // in that order. The three are kept for reply(), as they are hashed.
    SshPacket req = incoming(h.sent.back());
    EXPECT_EQ(req.type(), SSH2_MSG_KEX_DH_GEX_REQUEST);
    mn = req.get_u32();
    n = req.get_u32();
    mx = req.get_u32();
    EXPECT_EQ(mn, 2048u);
    EXPECT_GE(n, 2048u);
    EXPECT_EQ(mx, 8192u);
    EXPECT_EQ(h.naming, unsigned(kNameDhGex));
    // The group: RFC 3526's 2048-bit prime, generator 2.
    srv.p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
    srv.g = mp_from_u32(2);
    Blob grp;
    grp.b.push_back(SSH2_MSG_KEX_DH_GEX_GROUP);
    grp.mp(*srv.p).mp(*srv.g);
    SshPacket gp = incoming(grp.b);
    EXPECT_FALSE(kx.handle_packet(gp));
  } else {
    // The prime comes from the same table the client uses. The exchange therefore tests the
    // arithmetic and the messages, not the value of the prime.
    const SshKex* k = ssh_kex_find(r.kex);
    srv.p = bytes_to_mp({k->prime, k->prime_len});
    srv.g = bytes_to_mp({k->generator, k->generator_len});
    EXPECT_EQ(h.naming, unsigned(kNameDhGroup));
  }
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitReply);
  std::vector<uint8_t> init = h.sent.back();
  EXPECT_EQ(init[0], gex ? SSH2_MSG_KEX_DH_GEX_INIT : SSH2_MSG_KEXDH_INIT);
  std::vector<uint8_t> rep = srv.reply(h, kx, init, our_kexinit, gex, mn, n, mx);
  if (srv.oracle.count("H") == 0) {
    ADD_FAILURE() << "oracle gave nothing";
    return false;
  }
  SshPacket rp = incoming(rep);
  // handle_packet() returns true for the packet that completes an exchange. The reply does not:
  // the new keys for incoming data wait for the server's NEWKEYS.
  EXPECT_FALSE(kx.handle_packet(rp));
  EXPECT_EQ(h.fatal_text, "");
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitNewkeys);
  EXPECT_FALSE(h.queueing);
  EXPECT_EQ(h.sent.back(), std::vector<uint8_t>{SSH2_MSG_NEWKEYS});
  SshPacket nk = incoming({SSH2_MSG_NEWKEYS});
  bool done = kx.handle_packet(nk);
  EXPECT_TRUE(done);
  EXPECT_EQ(kx.state(), Ssh2Kex::State::Idle);
  return done;
}

TEST_P(Exchange, HashAndKeysAgreeWithTheOracle) {
  const ExchangeRow& r = GetParam();
  FakeHost h;
  h.bugs = r.bugs;
  h.cfg.Compression = 0;
  set_ciphers(h.cfg, {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR,
                      CIPHER_DES});
  Ssh2Kex kx(h);
  ScriptedServer srv;
  ASSERT_TRUE(run_exchange(h, kx, srv, r));
  EXPECT_EQ(hex(kx.session_id().data(), kx.session_id().size()), srv.oracle["H"]);

  const SshCipher* c = ssh_cipher_find(r.cipher);
  const SshMac* m = kx.choice().mac_cs;
  EXPECT_STREQ(m->ssh_name, r.mac);
  EXPECT_EQ(h.out.cipher, c);
  EXPECT_EQ(h.in.cipher, c);
  // The letters are seen from the client: A, C and E key what it sends, B, D and F what it
  // receives. The IV of these ciphers is one block long. For aes256-cbc over SHA-1 the 32 bytes of
  // C reach into the second digest, so both blocks are checked.
  EXPECT_EQ(h.out.key, expected_key(srv.oracle, 'C', c->key_len));
  EXPECT_EQ(h.out.iv, expected_key(srv.oracle, 'A', c->block_size));
  EXPECT_EQ(h.out.mac_key, expected_key(srv.oracle, 'E', m->key_len));
  EXPECT_EQ(h.in.key, expected_key(srv.oracle, 'D', c->key_len));
  EXPECT_EQ(h.in.iv, expected_key(srv.oracle, 'B', c->block_size));
  EXPECT_EQ(h.in.mac_key, expected_key(srv.oracle, 'F', m->key_len));
  EXPECT_EQ(h.out.comp, nullptr);

  // The host key went to the user with the cache's type name.
  ASSERT_EQ(h.questions.size(), 1u);
  std::string want_type = r.dsa ? "dss" : "rsa2";
  // Tests for a prefix. The fingerprint that follows in the entry is not compared here.
  EXPECT_EQ(h.questions[0].rfind("hostkey example.org:2222 " + want_type + " ", 0), 0u)
      << h.questions[0];
  EXPECT_TRUE(h.logged("Host key fingerprint is:"));
  EXPECT_TRUE(h.logged(std::string("Initialised ") + c->display_name +
                       " client->server encryption"));
  EXPECT_TRUE(h.logged(std::string("Initialised ") + m->display_name +
                       " server->client MAC algorithm"));
  EXPECT_TRUE(h.logged(std::string("Doing Diffie-Hellman key exchange with hash ") +
                       kx.choice().kex->hash->display_name));

  // Order: NEWKEYS out, outgoing keys, then the held packets.
  std::vector<std::string> tail;
  for (const std::string& e : h.events)
    if (e == "send 21" || e == "keys out" || e == "dequeue" || e == "keys in") tail.push_back(e);
  // Whatever follows our NEWKEYS is sent under the new keys, so they are installed directly after
  // it and before the held packets go. The incoming side changes only when the server's own
  // NEWKEYS arrives, since until then it may still send under the old keys.
  EXPECT_EQ(tail, (std::vector<std::string>{"send 21", "keys out", "dequeue", "keys in"}));

  // A re-exchange keeps the session id and asks about the key again.
  kx.request_rekey("at user request");
  EXPECT_TRUE(h.logged("Initiating key re-exchange (at user request)"));
  ScriptedServer srv2;
  ASSERT_TRUE(run_exchange(h, kx, srv2, r, false));
  // The second exchange has a hash of its own, but the session id stays the H of the first. The
  // comparison is therefore with srv and not srv2.
  EXPECT_EQ(hex(kx.session_id().data(), kx.session_id().size()), srv.oracle["H"]);
  EXPECT_EQ(h.questions.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, Exchange, ::testing::ValuesIn(kExchangeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Curve25519 (RFC 8731) end to end with a server made of the test's own
// arithmetic: x25519 for Q_S and K, H reckoned here, signed with an Ed25519
// host key; then the keys each cipher reads, ChaCha20-Poly1305's 64 bytes
// (two SHA-256 blocks) and AES-GCM's 12-byte IV among them, and no MAC
// beside an AEAD cipher. sshd and the scripted strict-mode peer check the
// same reckoning from outside.
TEST_F(Exchange, Curve25519WithEd25519AndEachCipherKind) {
  struct Row {
    const char* cipher;
    const char* mac;  // the server's list
  } rows[] = {{"chacha20-poly1305@openssh.com", "hmac-sha2-256"},
              {"aes256-gcm@openssh.com", "hmac-sha2-256"},
              {"aes128-ctr", "hmac-sha2-512-etm@openssh.com"}};
  // Each cipher gets a host and an exchange of its own, so the hash, the session id and the strict
  // state start afresh in every pass.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cipher);
    FakeHost h;
    h.cfg.Compression = 0;
    Ssh2Kex kx(h);
    kx.start();
    std::vector<uint8_t> ic = h.sent.back();
    std::vector<uint8_t> is = server_kexinit({"curve25519-sha256,kex-strict-s-v00@openssh.com",
                                              "ssh-ed25519", r.cipher, r.cipher, r.mac, r.mac,
                                              "none", "none", "", ""});
    {
      // Strict mode: a KEXINIT that was not the server's first packet ends it.
      FakeHost late;
      // A second client with its own host meets the same server lists, but as packet 2. Only the
      // sequence number can make the difference from the accepted case below.
      Ssh2Kex kl(late);
      kl.start();
      SshPacket third = incoming_at(is, 2);
      kl.handle_packet(third);
      EXPECT_EQ(kl.state(), Ssh2Kex::State::Failed);
      EXPECT_EQ(late.fatal_text,
                "Strict key exchange: the server sent other packets before its KEXINIT");
    }
    // Packet number 0: with the strict marker in the list, any other number would fail the
    // exchange.
    SshPacket ki = incoming_at(is, 0);
    kx.handle_packet(ki);
    ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitReply) << h.fatal_text;
    EXPECT_TRUE(kx.strict());
    EXPECT_TRUE(kx.strict_initial());
    EXPECT_EQ(h.naming, unsigned(kNameEcdh));
    SshPacket init = incoming(h.sent.back());
    ASSERT_EQ(init.type(), SSH2_MSG_KEX_ECDH_INIT);
    std::span<const uint8_t> qc_span = init.get_string();
    ASSERT_EQ(qc_span.size(), 32u);
    std::vector<uint8_t> qc(qc_span.begin(), qc_span.end());

    uint8_t y[32], qs[32], k[32], seed[32], pub[32];
    for (int i = 0; i < 32; i++) y[i] = uint8_t(7 * i + 1), seed[i] = uint8_t(200 - i);
    x25519_base(qs, y);
    ASSERT_TRUE(x25519(k, y, qc.data()));
    ed25519_public_key(pub, seed);
    // An Ed25519 host key blob is the string "ssh-ed25519" followed by the 32-byte key as a
    // string.
    std::vector<uint8_t> ks = Blob().str("ssh-ed25519").raw({pub, pub + 32}).b;
    // The 32 bytes from X25519 are read as a big-endian number and written as an mpint. Leading
    // zero bytes vanish and a zero byte is added if the top bit is set, so the length varies with
    // the secret. The derivation below uses the same bytes.
    SecureVector<uint8_t> kmp = ssh2_mpint_bytes(*mp_from_bytes(k, 32));
    std::vector<uint8_t> data;
    for (const std::vector<uint8_t>& part :
         {std::vector<uint8_t>(h.vc.begin(), h.vc.end()), std::vector<uint8_t>(h.vs.begin(), h.vs.end()),
          ic, is, ks, qc, std::vector<uint8_t>(qs, qs + 32)}) {
      // The seven parts are strings, each with its length in front. K comes last and is added
      // outside the loop, because its mpint form already carries a length.
      std::vector<uint8_t> st = Blob().raw(part).b;
      data.insert(data.end(), st.begin(), st.end());
    }
    data.insert(data.end(), kmp.begin(), kmp.end());
    uint8_t hh[32];
    sha256_simple(data.data(), data.size(), hh);
    uint8_t sig[64];
    ed25519_sign(sig, seed, pub, {hh, 32});
    Blob rep;
    rep.b.push_back(SSH2_MSG_KEX_ECDH_REPLY);
    // The signature field is a string that itself holds two strings, the algorithm's name and the
    // 64 bytes.
    rep.raw(ks).raw({qs, qs + 32}).raw(Blob().str("ssh-ed25519").raw({sig, sig + 64}).b);
    SshPacket rp = incoming(rep.b);
    kx.handle_packet(rp);
    ASSERT_EQ(h.fatal_text, "");
    ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitNewkeys);
    EXPECT_EQ(hex(kx.session_id().data(), kx.session_id().size()), hex(hh, 32));
    SshPacket nk = incoming({SSH2_MSG_NEWKEYS});
    EXPECT_TRUE(kx.handle_packet(nk));
    // strict_initial() covers the first exchange alone, while the reset of the sequence numbers
    // was asked for in both directions along with the new keys.
    EXPECT_FALSE(kx.strict_initial());
    EXPECT_TRUE(h.out.reset_sequence);
    EXPECT_TRUE(h.in.reset_sequence);

    // K1 || K2 for each letter, in the test's own words.
    auto derive = [&](char x, size_t n) {
      // hh goes in twice, once as H and once as the session id, because they are equal in a first
      // exchange. The result is two blocks, 64 bytes, which is just what the ChaCha20-Poly1305 key
      // takes.
      std::vector<uint8_t> in(kmp.begin(), kmp.end());
      in.insert(in.end(), hh, hh + 32);
      in.push_back(uint8_t(x));
      in.insert(in.end(), hh, hh + 32);
      uint8_t b1[32], b2[32];
      sha256_simple(in.data(), in.size(), b1);
      std::vector<uint8_t> in2(kmp.begin(), kmp.end());
      in2.insert(in2.end(), hh, hh + 32);
      in2.insert(in2.end(), b1, b1 + 32);
      sha256_simple(in2.data(), in2.size(), b2);
      std::vector<uint8_t> v(b1, b1 + 32);
      v.insert(v.end(), b2, b2 + 32);
      v.resize(n);
      return v;
    };
    const SshCipher* c = ssh_cipher_find(r.cipher);
    bool aead = c->flags & SSH_CIPHER_IS_AEAD;
    // An AEAD cipher states its own IV length, which for AES-GCM is 12 and not the block size of
    // 16. The others take one block.
    size_t iv_len = aead ? c->iv_len : c->block_size;
    EXPECT_EQ(h.out.cipher, c);
    EXPECT_EQ(h.out.key, derive('C', c->key_len));
    EXPECT_EQ(h.in.key, derive('D', c->key_len));
    EXPECT_EQ(h.out.iv, derive('A', iv_len));
    EXPECT_EQ(h.in.iv, derive('B', iv_len));
    if (aead) {
      EXPECT_EQ(kx.choice().mac_cs, nullptr);
      EXPECT_TRUE(h.out.mac_key.empty());
    } else {
      ASSERT_NE(kx.choice().mac_cs, nullptr);
      EXPECT_EQ(h.out.mac_key, derive('E', kx.choice().mac_cs->key_len));
      EXPECT_EQ(h.in.mac_key, derive('F', kx.choice().mac_sc->key_len));
    }
  }
}

// mlkem768x25519-sha256 through the same messages: Q_C is ek || X25519
// (1216 bytes), the reply carries ct || X25519 (1120 bytes), and K =
// SHA-256(ML-KEM secret || X25519 secret) goes into H and the key
// derivation as a string, not an mpint. The server's half is the test's own
// (ML-KEM encapsulation is checked against an independent implementation in
// tests/crypto). A reply of another length is refused before any arithmetic.
TEST_F(Exchange, MlKem768X25519HybridWithEd25519) {
  // The first pass is the good exchange. The other two send a value one byte too long and one byte
  // too short.
  for (int wrong_length : {0, 1, -1}) {
    SCOPED_TRACE(wrong_length);
    FakeHost h;
    h.cfg.Compression = 0;
    Ssh2Kex kx(h);
    kx.start();
    std::vector<uint8_t> ic = h.sent.back();
    std::vector<uint8_t> is = server_kexinit({"mlkem768x25519-sha256,curve25519-sha256",
                                              "ssh-ed25519", "aes128-ctr", "aes128-ctr",
                                              "hmac-sha2-256", "hmac-sha2-256", "none", "none",
                                              "", ""});
    SshPacket ki = incoming(is);
    kx.handle_packet(ki);
    ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitReply) << h.fatal_text;
    EXPECT_EQ(kx.choice().kex, &ssh_kex_mlkem768x25519_sha256);
    SshPacket init = incoming(h.sent.back());
    ASSERT_EQ(init.type(), SSH2_MSG_KEX_ECDH_INIT);
    std::span<const uint8_t> qc_span = init.get_string();
    ASSERT_EQ(qc_span.size(), MLKEM768_EK_LEN + 32);
    std::vector<uint8_t> qc(qc_span.begin(), qc_span.end());

    uint8_t m[32], y[32], seed[32], pub[32], secrets[64], k[32];
    for (int i = 0; i < 32; i++) m[i] = uint8_t(3 * i + 5), y[i] = uint8_t(7 * i + 1), seed[i] = uint8_t(200 - i);
    std::vector<uint8_t> qs(MLKEM768_CT_LEN + 32);
    // The buffer secrets holds the two parts side by side: the ML-KEM secret in bytes 0 to 31, the
    // X25519 secret in 32 to 63. The order matters, since K is the hash over both together.
    ASSERT_EQ(mlkem768_encaps(ByteSpan(qc.data(), MLKEM768_EK_LEN), m, qs.data(), secrets), nullptr);
    x25519_base(qs.data() + MLKEM768_CT_LEN, y);
    ASSERT_TRUE(x25519(secrets + 32, y, qc.data() + MLKEM768_EK_LEN));
    sha256_simple(secrets, 64, k);
    // The size is changed before H is formed, so the signature covers the value that is really
    // sent. With everything else consistent, the length is what the client has to object to.
    // Adding -1 to the unsigned size wraps round to one less, as intended.
    if (wrong_length) qs.resize(qs.size() + wrong_length);
    ed25519_public_key(pub, seed);
    std::vector<uint8_t> ks = Blob().str("ssh-ed25519").raw({pub, pub + 32}).b;
    std::vector<uint8_t> kstr = Blob().raw({k, k + 32}).b;  // string K
    std::vector<uint8_t> data;
    for (const std::vector<uint8_t>& part :
         {std::vector<uint8_t>(h.vc.begin(), h.vc.end()), std::vector<uint8_t>(h.vs.begin(), h.vs.end()),
          ic, is, ks, qc, qs}) {
      std::vector<uint8_t> st = Blob().raw(part).b;
      data.insert(data.end(), st.begin(), st.end());
    }
    // K is added as a string of 32 bytes. As an mpint it would differ whenever the hash starts
    // with a zero byte or a set top bit.
    data.insert(data.end(), kstr.begin(), kstr.end());
    uint8_t hh[32];
    sha256_simple(data.data(), data.size(), hh);
    uint8_t sig[64];
    ed25519_sign(sig, seed, pub, {hh, 32});
    Blob rep;
    rep.b.push_back(SSH2_MSG_KEX_ECDH_REPLY);
    rep.raw(ks).raw(qs).raw(Blob().str("ssh-ed25519").raw({sig, sig + 64}).b);
    SshPacket rp = incoming(rep.b);
    kx.handle_packet(rp);
    if (wrong_length) {
      EXPECT_EQ(kx.state(), Ssh2Kex::State::Failed);
      EXPECT_EQ(h.fatal_text, "Server's key exchange value has the wrong length");
      continue;
    }
    ASSERT_EQ(h.fatal_text, "");
    ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitNewkeys);
    EXPECT_EQ(hex(kx.session_id().data(), kx.session_id().size()), hex(hh, 32));
    SshPacket nk = incoming({SSH2_MSG_NEWKEYS});
    EXPECT_TRUE(kx.handle_packet(nk));
    // The client-to-server key: SHA-256(string K || H || 'C' || session id).
    std::vector<uint8_t> in(kstr.begin(), kstr.end());
    in.insert(in.end(), hh, hh + 32);
    in.push_back('C');
    in.insert(in.end(), hh, hh + 32);
    uint8_t key[32];
    sha256_simple(in.data(), in.size(), key);
    // AES-128 takes 16 bytes, so one SHA-256 block is more than enough and the chain need not be
    // built.
    EXPECT_EQ(h.out.key, std::vector<uint8_t>(key, key + 16));
  }
}

// sntrup761x25519-sha512@openssh.com from the server's side: encapsulate
// to the KEM half of Q_C, X25519 with its last 32 bytes, K = SHA-512 of the
// two secrets hashed in and derived from as a string, H with SHA-512. A
// reply of the wrong length is refused before anything is computed, and an
// altered ciphertext gives a different K (implicit rejection), which the
// host-key signature then exposes.
TEST_F(Exchange, Sntrup761x25519WithEd25519) {
  enum Variant { kGood, kShort, kLong, kTampered };
  // All variants go through the same reckoning and part only where the reply is put together, so
  // each refusal comes from that one change.
  for (Variant v : {kGood, kShort, kLong, kTampered}) {
    SCOPED_TRACE(int(v));
    FakeHost h;
    h.cfg.Compression = 0;
    Ssh2Kex kx(h);
    kx.start();
    std::vector<uint8_t> ic = h.sent.back();
    std::vector<uint8_t> is = server_kexinit({"sntrup761x25519-sha512@openssh.com", "ssh-ed25519",
                                              "aes128-ctr", "aes128-ctr", "hmac-sha2-256",
                                              "hmac-sha2-256", "none", "none", "", ""});
    SshPacket ki = incoming(is);
    kx.handle_packet(ki);
    ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitReply) << h.fatal_text;
    SshPacket init = incoming(h.sent.back());
    ASSERT_EQ(init.type(), SSH2_MSG_KEX_ECDH_INIT);
    std::span<const uint8_t> qc_span = init.get_string();
    ASSERT_EQ(qc_span.size(), SNTRUP761_PUBLIC_LEN + 32);
    std::vector<uint8_t> qc(qc_span.begin(), qc_span.end());

    std::vector<uint8_t> qs(SNTRUP761_CIPHERTEXT_LEN + 32);
    uint8_t kem_k[32], y[32], xk[32], seed[32], pub[32];
    // Writes the ciphertext to the front of qs and reads only the front of qc, the KEM half. The
    // X25519 values lie behind them in both buffers.
    sntrup761_encaps(qs.data(), kem_k, qc.data());
    for (int i = 0; i < 32; i++) y[i] = uint8_t(5 * i + 3), seed[i] = uint8_t(100 + i);
    x25519_base(qs.data() + SNTRUP761_CIPHERTEXT_LEN, y);
    ASSERT_TRUE(x25519(xk, y, qc.data() + SNTRUP761_PUBLIC_LEN));
    uint8_t kk[64];
    std::vector<uint8_t> both(kem_k, kem_k + 32);
    both.insert(both.end(), xk, xk + 32);
    sha512_simple(both.data(), both.size(), kk);
    std::vector<uint8_t> kstr = Blob().raw({kk, kk + 64}).b;  // K as a string

    ed25519_public_key(pub, seed);
    std::vector<uint8_t> ks = Blob().str("ssh-ed25519").raw({pub, pub + 32}).b;
    std::vector<uint8_t> data;
    for (const std::vector<uint8_t>& part :
         {std::vector<uint8_t>(h.vc.begin(), h.vc.end()), std::vector<uint8_t>(h.vs.begin(), h.vs.end()),
          ic, is, ks, qc, qs}) {
      std::vector<uint8_t> st = Blob().raw(part).b;
      data.insert(data.end(), st.begin(), st.end());
    }
    data.insert(data.end(), kstr.begin(), kstr.end());
    // This method hashes with SHA-512, so H and the session id are 64 bytes, and all 64 are
    // signed.
    uint8_t hh[64];
    sha512_simple(data.data(), data.size(), hh);
    uint8_t sig[64];
    ed25519_sign(sig, seed, pub, {hh, 64});

    // The reply is altered in a copy, after H was formed and signed over the intact value. In the
    // tampered case the length is right, so the client goes on to reckon its own K and H. Both
    // differ from the server's, and the signature check fails.
    std::vector<uint8_t> sent = qs;
    if (v == kShort) sent.pop_back();
    if (v == kLong) sent.push_back(0);
    if (v == kTampered) sent[17] ^= 4;
    Blob rep;
    rep.b.push_back(SSH2_MSG_KEX_ECDH_REPLY);
    rep.raw(ks).raw(sent).raw(Blob().str("ssh-ed25519").raw({sig, sig + 64}).b);
    SshPacket rp = incoming(rep.b);
    kx.handle_packet(rp);
    if (v == kShort || v == kLong) {
      EXPECT_EQ(kx.state(), Ssh2Kex::State::Failed);
      EXPECT_EQ(h.fatal_text, "Server's key exchange value has the wrong length");
      continue;
    }
    if (v == kTampered) {
      EXPECT_EQ(kx.state(), Ssh2Kex::State::Failed);
      EXPECT_EQ(h.fatal_text, "Server's host key did not match the signature supplied");
      continue;
    }
    ASSERT_EQ(h.fatal_text, "");
    ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitNewkeys);
    EXPECT_EQ(hex(kx.session_id().data(), kx.session_id().size()), hex(hh, 64));
    SshPacket nk = incoming({SSH2_MSG_NEWKEYS});
    EXPECT_TRUE(kx.handle_packet(nk));
    // HASH(K || H || "C" || session_id), cut to the key length.
    std::vector<uint8_t> in(kstr);
    in.insert(in.end(), hh, hh + 64);
    in.push_back('C');
    in.insert(in.end(), hh, hh + 64);
    uint8_t b1[64];
    sha512_simple(in.data(), in.size(), b1);
    const SshCipher* c = ssh_cipher_find("aes128-ctr");
    // The 16 bytes an AES-128 key needs all come from the first 64-byte block.
    EXPECT_EQ(h.out.key, std::vector<uint8_t>(b1, b1 + c->key_len));
  }
}

// ---- Faults and questions -----------------------------------------------------------

class KexFaults : public Exchange {};

// The usual exchange for tests that are about something else: fixed group, one RSA host key, one
// cipher, no bugs.
const ExchangeRow kG14 = {"g14", "diffie-hellman-group14-sha1", "ssh-rsa", false, "aes128-ctr",
                          "hmac-sha1", 0};

// Starts an exchange and answers with the server's KEXINIT for kG14-style lists.
void to_await_reply(FakeHost& h, Ssh2Kex& kx, const char* kex = kG14.kex) {
  // Despite the name, a group-exchange method leaves the client waiting for the group, since it
  // has to ask for one before it can send its own value.
  kx.start();
  SshPacket ki = incoming(
      server_kexinit({kex, "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1", "hmac-sha1",
                      "none", "none", "", ""}));
  kx.handle_packet(ki);
}

// Brings the client to a given stage and hands it one packet that does not belong there or has no
// content. The message types 30 to 49 are reused between methods: KEXDH_REPLY and GEX_GROUP are
// both 31, so only the stage separates the rows "empty_reply" and "empty_group".
TEST_F(KexFaults, OutOfOrderMessages) {
  struct Row {
    const char* name;
    int stage;  // 0 before server KEXINIT, 1 awaiting reply, 2 awaiting group
    std::vector<uint8_t> packet;
    const char* error;
  } rows[] = {
      {"newkeys_first", 0, {SSH2_MSG_NEWKEYS}, "expected key exchange packet from server"},
      {"reply_first", 0, {SSH2_MSG_KEXDH_REPLY}, "expected key exchange packet from server"},
      {"second_kexinit", 1, server_kexinit(kStockLists),
       "expected key exchange reply packet from server"},
      {"newkeys_before_reply", 1, {SSH2_MSG_NEWKEYS},
       "expected key exchange reply packet from server"},
      {"gex_reply_for_group14", 1, {SSH2_MSG_KEX_DH_GEX_REPLY},
       "expected key exchange reply packet from server"},
      {"reply_before_group", 2, {SSH2_MSG_KEX_DH_GEX_REPLY},
       "expected key exchange group packet from server"},
      {"empty_group", 2, {SSH2_MSG_KEX_DH_GEX_GROUP},
       "unable to read mp-ints from incoming group packet"},
      {"empty_reply", 1, {SSH2_MSG_KEXDH_REPLY}, "unable to parse key exchange reply packet"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeHost h;
    Ssh2Kex kx(h);
    if (r.stage == 0) kx.start();
    // The default method is group14, so the client has sent its value and waits for the reply.
    if (r.stage == 1) to_await_reply(h, kx);
    if (r.stage == 2) to_await_reply(h, kx, "diffie-hellman-group-exchange-sha256");
    SshPacket p = incoming(r.packet);
    EXPECT_FALSE(kx.handle_packet(p));
    EXPECT_EQ(h.fatal_text, r.error);
    EXPECT_EQ(kx.state(), Ssh2Kex::State::Failed);
    SshPacket again = incoming({SSH2_MSG_NEWKEYS});
    EXPECT_FALSE(kx.handle_packet(again));  // failed for good
  }
}

// The sizes lie just outside the limits the client asked for, 2048 and 8192, and well outside
// them. That a group of exactly 2048 bits is taken is shown by the whole exchanges above.
TEST_F(KexFaults, GroupExchangeBounds) {
  struct Row {
    const char* name;
    uint32_t pbits;
    const char* error;
  } rows[] = {
      {"1024_refused", 1024, "Diffie-Hellman group from server is smaller than 2048 bits"},
      {"2047_refused", 2047, "Diffie-Hellman group from server is smaller than 2048 bits"},
      {"8193_refused", 8193, "Diffie-Hellman group from server is larger than 8192 bits"},
      {"16384_refused", 16384, "Diffie-Hellman group from server is larger than 8192 bits"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeHost h;
    Ssh2Kex kx(h);
    to_await_reply(h, kx, "diffie-hellman-group-exchange-sha256");
    ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitGroup);
    // 2^(pbits-1) has pbits bits, and adding 1 makes it odd without adding one. For 2047 that is
    // 2^2046 + 1, one bit below the limit. The number need not be prime, as its size alone is
    // enough to refuse it.
    MpPtr p = mp_power_of_2(r.pbits - 1);
    MpPtr one = mp_from_u32(1);
    p = mp_add(*p, *one);  // odd, of exactly pbits bits
    Blob b;
    b.b.push_back(SSH2_MSG_KEX_DH_GEX_GROUP);
    b.mp(*p).mp("02");
    SshPacket gp = incoming(b.b);
    kx.handle_packet(gp);
    EXPECT_EQ(h.fatal_text, r.error);
  }
}

// A server that answers the RFC 4419 request with UNIMPLEMENTED gets the old
// single-number request, once; a second refusal ends the session. (The hash
// of the old form is checked against AsyncSSH in tests/ssh/peers.)
TEST_F(KexFaults, GroupRequestRefusedFallsBackToTheOldForm) {
  FakeHost h;
  Ssh2Kex kx(h);
  to_await_reply(h, kx, "diffie-hellman-group-exchange-sha256");
  ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitGroup);
  SshPacket req = incoming(h.sent.back());
  ASSERT_EQ(req.type(), SSH2_MSG_KEX_DH_GEX_REQUEST);
  (void)req.get_u32();
  // The minimum comes first in the request and is skipped. This second number, the preferred size,
  // is what the old form must repeat.
  uint32_t n = req.get_u32();
  Blob u;
  u.b.push_back(SSH2_MSG_UNIMPLEMENTED);
  // The sequence number of the packet the server did not understand, as a four-byte value.
  u.b.insert(u.b.end(), {0, 0, 0, 1});
  SshPacket un = incoming(u.b);
  EXPECT_FALSE(kx.handle_packet(un));
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitGroup);
  EXPECT_TRUE(h.fatal_text.empty());
  SshPacket old = incoming(h.sent.back());
  EXPECT_EQ(old.type(), SSH2_MSG_KEX_DH_GEX_REQUEST_OLD);
  EXPECT_EQ(old.get_u32(), n);
  // The old request ends after its one number, without a minimum or maximum.
  EXPECT_TRUE(old.at_end());
  // The very same refusal as before. Now there is no older form left to try, so it counts as a
  // packet out of place.
  SshPacket again = incoming(u.b);
  kx.handle_packet(again);
  EXPECT_EQ(h.fatal_text, "expected key exchange group packet from server");
}

TEST_F(KexFaults, ServerValueOutOfRange) {
  MpPtr p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
  // The usable values lie between 1 and p-1, both excluded. At the ends K would be 0, 1 or p-1
  // whatever the client's secret is, so the shared value would be no secret.
  MpPtr pm1 = mp_sub(*p, *mp_from_u32(1));
  struct Row {
    const char* name;
    MpPtr f;
    bool any_error;
  };
  std::vector<Row> rows;
  rows.push_back({"zero", mp_from_u32(0), true});
  rows.push_back({"one", mp_from_u32(1), true});
  rows.push_back({"p_minus_1", mp_copy(*pm1), true});
  rows.push_back({"p", mp_copy(*p), true});
  // Far longer than the 2048-bit prime, to try the handling of an oversized number.
  rows.push_back({"9000_bits", mp_power_of_2(9000), true});
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeHost h;
    Ssh2Kex kx(h);
    to_await_reply(h, kx);
    Blob b;
    b.b.push_back(SSH2_MSG_KEXDH_REPLY);
    // The host key is a real one, so the reply can be parsed. The signature is a dummy, and the
    // test asks only that the exchange fails before the user sees a question.
    b.raw(rsa_public_blob(kRsaFixtures[1]).b).mp(*r.f).str("sig");
    SshPacket rp = incoming(b.b);
    kx.handle_packet(rp);
    EXPECT_NE(h.fatal_text, "");
    EXPECT_TRUE(h.questions.empty());  // never reached the user
  }
}

TEST_F(KexFaults, BadSignatureNeverReachesTheUser) {
  FakeHost h;
  Ssh2Kex kx(h);
  to_await_reply(h, kx);
  SshPacket ip = incoming(h.sent.back());
  MpPtr e = bytes_to_mp(ip.get_mpint());
  MpPtr p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
  // A proper value, 2^12345 mod p, so the range check passes and the signature is what decides.
  MpPtr f = mp_modpow(*mp_from_u32(2), *mp_from_u32(12345), *p);
  SignKeyPtr key = rsa_key(kRsaFixtures[1]);
  // Made by the right key, but over other data than H. The client has to find out before it shows
  // the key, or the user might accept a key whose owner never took part.
  Bytes sig = ssh_rsa.sign(key.get(), message_span());  // over the wrong data
  Blob b;
  b.b.push_back(SSH2_MSG_KEXDH_REPLY);
  b.raw(rsa_public_blob(kRsaFixtures[1]).b).mp(*f).raw(sig);
  SshPacket rp = incoming(b.b);
  kx.handle_packet(rp);
  EXPECT_EQ(h.fatal_text, "Server's host key did not match the signature supplied");
  EXPECT_TRUE(h.questions.empty());
}

TEST_F(KexFaults, HostKeyRefusedDeferredAndInterrupted) {
  const ExchangeRow r = kG14;
  // Refused at once.
  {
    FakeHost h;
    h.hostkey_answer = 0;
    Ssh2Kex kx(h);
    kx.start();
    // Our KEXINIT is the first packet sent. It is kept for the hash, as later packets follow it.
    std::vector<uint8_t> ours = h.sent[0];
    ScriptedServer srv;
    srv.kexinit = server_kexinit({r.kex, r.hostkey, r.cipher, r.cipher, r.mac, r.mac, "none",
                                  "none", "", ""});
    SshPacket ki = incoming(srv.kexinit);
    kx.handle_packet(ki);
    srv.rsa = &kRsaFixtures[1];
    srv.p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
    srv.g = mp_from_u32(2);
    // The server's signature algorithm is left at its default, ssh-rsa, which is the host key type
    // of this row.
    SshPacket rp = incoming(srv.reply(h, kx, h.sent.back(), ours, false, 0, 0, 0));
    kx.handle_packet(rp);
    EXPECT_EQ(h.questions.size(), 1u);
    EXPECT_EQ(h.disconnect_reason, "User aborted at host key verification");
    EXPECT_TRUE(h.clean);
    EXPECT_EQ(kx.state(), Ssh2Kex::State::Failed);
    // A refused key must not lead to NEWKEYS, or the client would have taken the keys into use all
    // the same.
    for (const std::string& e : h.events) EXPECT_NE(e, "send 21");
  }
  // Deferred, then accepted: the session stays frozen meanwhile.
  {
    FakeHost h;
    // No answer yet, so the call returns and the exchange waits in a state of its own.
    h.hostkey_answer = -1;
    Ssh2Kex kx(h);
    kx.start();
    ScriptedServer srv;
    srv.kexinit = server_kexinit({r.kex, r.hostkey, r.cipher, r.cipher, r.mac, r.mac, "none",
                                  "none", "", ""});
    std::vector<uint8_t> ours = h.sent[0];
    SshPacket ki = incoming(srv.kexinit);
    kx.handle_packet(ki);
    srv.rsa = &kRsaFixtures[1];
    srv.p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
    srv.g = mp_from_u32(2);
    SshPacket rp = incoming(srv.reply(h, kx, h.sent.back(), ours, false, 0, 0, 0));
    kx.handle_packet(rp);
    EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitHostKeyAnswer);
    EXPECT_TRUE(h.frozen);
    // Other packets stay held while the question is open, since the new keys are not in use yet.
    EXPECT_TRUE(h.queueing);
    // Takes the exchange up where it stopped. The reply is not handed in again: what is needed
    // from it was kept.
    kx.answer(1);
    EXPECT_FALSE(h.frozen);
    EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitNewkeys);
    EXPECT_EQ(h.sent.back(), std::vector<uint8_t>{SSH2_MSG_NEWKEYS});
  }
  // Deferred, and the server talks meanwhile.
  {
    FakeHost h;
    h.hostkey_answer = -1;
    Ssh2Kex kx(h);
    kx.start();
    std::vector<uint8_t> ours = h.sent[0];
    ScriptedServer srv;
    srv.kexinit = server_kexinit({r.kex, r.hostkey, r.cipher, r.cipher, r.mac, r.mac, "none",
                                  "none", "", ""});
    SshPacket ki = incoming(srv.kexinit);
    kx.handle_packet(ki);
    srv.rsa = &kRsaFixtures[1];
    srv.p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
    srv.g = mp_from_u32(2);
    SshPacket rp = incoming(srv.reply(h, kx, h.sent.back(), ours, false, 0, 0, 0));
    kx.handle_packet(rp);
    SshPacket nk = incoming({SSH2_MSG_NEWKEYS});
    // A frozen session should not deliver packets at all. This host does so deliberately, and the
    // core takes it as an error even though NEWKEYS is the packet due next.
    kx.handle_packet(nk);
    EXPECT_EQ(h.fatal_text, "Unexpected data from server while waiting for user host key response");
  }
}

TEST_F(KexFaults, WeakAlgorithmQuestions) {
  struct Row {
    const char* name;
    std::vector<int> kex;
    const char* server_kex;
    const char* server_cipher;
    int answer;
    // The exact list of questions in order. In the row "cipher_refused" it has one entry: the
    // first refusal ends the session, so the other direction is not asked about.
    std::vector<std::string> questions;
    // An empty text means that the session goes on, which is then checked by its state.
    const char* disconnect;
  } rows[] = {
      {"kex_asked_yes", {KEX_DHGEX, KEX_DHGROUP14, KEX_WARN, KEX_DHGROUP1},
       "diffie-hellman-group1-sha1", "aes128-ctr", 1,
       {"key-exchange algorithm diffie-hellman-group1-sha1"}, ""},
      {"kex_asked_no", {KEX_DHGEX, KEX_DHGROUP14, KEX_WARN, KEX_DHGROUP1},
       "diffie-hellman-group1-sha1", "aes128-ctr", 0,
       {"key-exchange algorithm diffie-hellman-group1-sha1"}, "User aborted at kex warning"},
      {"ciphers_both_asked", {KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN},
       "diffie-hellman-group14-sha1", "arcfour128", 1,
       {"client-to-server cipher arcfour128", "server-to-client cipher arcfour128"}, ""},
      {"cipher_refused", {KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN},
       "diffie-hellman-group14-sha1", "arcfour128", 0, {"client-to-server cipher arcfour128"},
       "User aborted at cipher warning"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeHost h;
    h.weak_answer = r.answer;
    fill_ids(h.cfg.KEX, KEX_MAX, r.kex);
    set_ciphers(h.cfg, {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR,
                        CIPHER_DES});
    Ssh2Kex kx(h);
    kx.start();
    SshPacket ki = incoming(server_kexinit({r.server_kex, "ssh-rsa", r.server_cipher,
                                            r.server_cipher, "hmac-sha1", "hmac-sha1", "none",
                                            "none", "", ""}));
    kx.handle_packet(ki);
    EXPECT_EQ(h.questions, r.questions);
    EXPECT_EQ(h.disconnect_reason, r.disconnect);
    if (!*r.disconnect) {
      EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitReply);
      // The answers came at once here, so nothing may be left frozen after them.
      EXPECT_FALSE(h.frozen);
    }
  }
  // Deferred answers walk the questions one at a time.
  FakeHost h;
  h.weak_answer = -1;
  set_ciphers(h.cfg, {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR,
                      CIPHER_DES});
  Ssh2Kex kx(h);
  kx.start();
  SshPacket ki = incoming(server_kexinit({"diffie-hellman-group14-sha1", "ssh-rsa", "arcfour128",
                                          "arcfour128", "hmac-sha1", "hmac-sha1", "none", "none",
                                          "", ""}));
  kx.handle_packet(ki);
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitCsCipherWarningAnswer);
  EXPECT_TRUE(h.frozen);
  // One answer settles one question. Accepting the client-to-server cipher leads to the question
  // about the other direction, and the session stays frozen in between.
  kx.answer(1);
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitScCipherWarningAnswer);
  EXPECT_TRUE(h.frozen);
  // Even a message that is normally without effect is an error while a question is open.
  SshPacket stray = incoming({SSH2_MSG_IGNORE});
  kx.handle_packet(stray);
  EXPECT_EQ(h.fatal_text, "Unexpected data from server while waiting for user response");
}

TEST_F(KexFaults, WronglyGuessedPacketIsDropped) {
  FakeHost h;
  Ssh2Kex kx(h);
  kx.start();
  // The server puts group14 first and announces a guess, while the client prefers group exchange.
  // The guess is therefore wrong, and the packet that follows has to be thrown away unread.
  SshPacket ki = incoming(server_kexinit({"diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha256",
                                          "ssh-rsa", "aes128-ctr", "aes128-ctr", "hmac-sha1",
                                          "hmac-sha1", "none", "none", "", ""},
                                         true));
  size_t before = h.sent.size();
  kx.handle_packet(ki);
  EXPECT_EQ(kx.state(), Ssh2Kex::State::DropGuessedPacket);
  // Our own request is not sent yet. The exchange goes on only when the guessed packet has been
  // taken off the stream.
  EXPECT_EQ(h.sent.size(), before);
  // The content is not a valid value, which does not matter because nothing of it is parsed.
  SshPacket guess = incoming({SSH2_MSG_KEXDH_INIT, 1, 2, 3});
  kx.handle_packet(guess);
  EXPECT_EQ(h.fatal_text, "");
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitGroup);  // our own choice proceeds
}

// ---- Re-exchange triggers -----------------------------------------------------------

TEST_F(KexFaults, RekeyTriggers) {
  const ExchangeRow r = kG14;
  FakeHost h;
  // The time is in minutes and the data limit is text with a unit, "1G" being 2^30 bytes.
  h.cfg.RekeyTime = 60;
  snprintf(h.cfg.RekeyBytes, sizeof h.cfg.RekeyBytes, "1G");
  Ssh2Kex kx(h);
  ScriptedServer srv;
  // Set before the exchange, because the timer for the next one counts from the moment this one
  // completes.
  g_tick = 5000;
  ASSERT_TRUE(run_exchange(h, kx, srv, r));
  EXPECT_EQ(kx.data_limit(), 1u << 30);

  // Data: more than 2^30 bytes out starts one.
  kx.count_outgoing(1u << 30);
  // Reaching the limit exactly is not enough. The next byte goes over it and starts the exchange.
  EXPECT_EQ(kx.state(), Ssh2Kex::State::Idle);
  kx.count_outgoing(1);
  EXPECT_TRUE(h.logged("Initiating key re-exchange (too much data sent)"));
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitServerKexinit);
  // Counting during an exchange starts nothing more.
  kx.count_incoming(0x7fffffff);
  ScriptedServer s2;
  ASSERT_TRUE(run_exchange(h, kx, s2, r, false));
  // Both counts start again at zero with the new keys, including what was counted while the
  // exchange was running.
  EXPECT_EQ(kx.incoming_count(), 0u);
  EXPECT_EQ(kx.outgoing_count(), 0u);
  kx.count_incoming((1u << 30) + 1);
  EXPECT_TRUE(h.logged("Initiating key re-exchange (too much data received)"));
  ScriptedServer s3;
  ASSERT_TRUE(run_exchange(h, kx, s3, r, false));

  // Time: the timer fires 60 minutes after the last completion; the older
  // ones are stale.
  g_tick += 60 * 60000 - 1;
  timer_run_due(int(g_tick), nullptr);
  EXPECT_FALSE(h.logged("Initiating key re-exchange (timeout)"));
  g_tick += 1;
  timer_run_due(int(g_tick), nullptr);
  EXPECT_TRUE(h.logged("Initiating key re-exchange (timeout)"));
  int timeouts = 0;
  for (const std::string& e : h.events)
    if (e == "log Initiating key re-exchange (timeout)") timeouts++;
  // Three timers come due at the same tick, one per completed exchange. Only the newest may act,
  // so exactly one re-exchange is logged.
  EXPECT_EQ(timeouts, 1);

  // A cipher change in mid-exchange waits for its end, then re-exchanges.
  SessionConfig old_cfg = h.cfg;
  // A different cipher at the front of the list is enough to count as a change of the cipher
  // settings.
  h.cfg.Cipher[0] = CIPHER_3DES;
  h.cfg.Cipher[2] = CIPHER_AES;
  kx.apply_settings(old_cfg, h.cfg);
  // The timeout has already started an exchange, whose KEXINIT went out with the old list. The
  // change cannot enter it any more, so the reason is kept until it ends.
  EXPECT_STREQ(kx.deferred_reason(), "cipher settings changed");
  ScriptedServer s4;
  size_t sent_before = h.sent.size();
  SshPacket ki = incoming(server_kexinit({r.kex, r.hostkey, "aes128-ctr", "aes128-ctr", r.mac,
                                          r.mac, "none", "none", "", ""}));
  (void)sent_before;
  (void)ki;
  // Complete the running exchange by hand.
  {
    std::vector<uint8_t> ours = h.sent.back();
    s4.kexinit = server_kexinit({r.kex, r.hostkey, r.cipher, r.cipher, r.mac, r.mac, "none",
                                 "none", "", ""});
    SshPacket k4 = incoming(s4.kexinit);
    kx.handle_packet(k4);
    s4.rsa = &kRsaFixtures[1];
    s4.p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
    s4.g = mp_from_u32(2);
    SshPacket rp = incoming(s4.reply(h, kx, h.sent.back(), ours, false, 0, 0, 0));
    kx.handle_packet(rp);
    SshPacket nk = incoming({SSH2_MSG_NEWKEYS});
    // False, although the exchange finished: the deferred one begins within this same call, so the
    // client is not idle when it returns.
    EXPECT_FALSE(kx.handle_packet(nk));
  }
  EXPECT_TRUE(h.logged("cipher settings changed"));
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitServerKexinit);
  EXPECT_EQ(kx.deferred_reason(), nullptr);
  EXPECT_EQ(h.sent.back()[0], SSH2_MSG_KEXINIT);
}

// Strict mode belongs to the first exchange alone: a re-exchange deferred
// during it starts at once after its NEWKEYS, without the marker, and the
// server's next KEXINIT (not its first packet now) is no violation.
TEST_F(Exchange, StrictModeEndsWithTheFirstNewkeys) {
  // Only group14 is configured and offered, so the one thing that can change between the two
  // KEXINITs' method lists is the strict marker.
  FakeHost h;
  h.cfg.Compression = 0;
  set_ciphers(h.cfg, {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN});
  set_kex(h.cfg, {KEX_DHGROUP14});
  Ssh2Kex kx(h);
  kx.start();
  std::vector<uint8_t> ours = h.sent.back();
  auto kex_list = [](const std::vector<uint8_t>& v) {
    uint32_t n = uint32_t(v[17]) << 24 | uint32_t(v[18]) << 16 | uint32_t(v[19]) << 8 | v[20];
    return std::string(v.begin() + 21, v.begin() + 21 + n);
  };
  EXPECT_NE(kex_list(ours).find(",kex-strict-c-v00@openssh.com"), std::string::npos);
  ScriptedServer srv;
  srv.kexinit = server_kexinit({"diffie-hellman-group14-sha256,kex-strict-s-v00@openssh.com",
                                "rsa-sha2-512", "aes128-ctr", "aes128-ctr", "hmac-sha1",
                                "hmac-sha1", "none", "none", "", ""});
  SshPacket ki = incoming_at(srv.kexinit, 0);
  kx.handle_packet(ki);
  ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitReply) << h.fatal_text;
  EXPECT_TRUE(kx.strict_initial());
  SessionConfig old_cfg = h.cfg;
  h.cfg.Cipher[0] = CIPHER_3DES;
  h.cfg.Cipher[2] = CIPHER_AES;
  // Comes in the middle of the first exchange and so is put off until its end, as in the test
  // above.
  kx.apply_settings(old_cfg, h.cfg);
  srv.rsa = &kRsaFixtures[1];
  // Has to fit the server's host key list, which names rsa-sha2-512.
  srv.sig_alg = &ssh_rsa_sha512;
  srv.p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
  srv.g = mp_from_u32(2);
  SshPacket rp = incoming(srv.reply(h, kx, h.sent.back(), ours, false, 0, 0, 0));
  kx.handle_packet(rp);
  ASSERT_EQ(h.fatal_text, "");
  SshPacket nk = incoming({SSH2_MSG_NEWKEYS});
  kx.handle_packet(nk);
  EXPECT_FALSE(kx.strict_initial());
  // The session remains a strict one. What ended is the stage in which stray packets are refused
  // and the marker is offered.
  EXPECT_TRUE(kx.strict());
  ASSERT_EQ(kx.state(), Ssh2Kex::State::AwaitServerKexinit);
  EXPECT_EQ(kex_list(h.sent.back()).find("kex-strict"), std::string::npos);
  // Packet 4 carries the same lists, marker included. In the first exchange this number would have
  // been fatal.
  SshPacket again = incoming_at(srv.kexinit, 4);
  kx.handle_packet(again);
  EXPECT_EQ(h.fatal_text, "");
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitReply);
}

TEST_F(KexFaults, ApplySettingsReasons) {
  struct Row {
    const char* name;
    // Plain function pointers are enough, as the lambdas capture nothing.
    void (*change)(SessionConfig&);
    const char* reason;  // null: no re-exchange
  } rows[] = {
      {"nothing", [](SessionConfig&) {}, nullptr},
      {"compression", [](SessionConfig& c) { c.Compression = !c.Compression; },
       "compression setting changed"},
      {"des", [](SessionConfig& c) { c.SSH2DES = !c.SSH2DES; }, "cipher settings changed"},
      {"limit_lowered", [](SessionConfig& c) { snprintf(c.RekeyBytes, 16, "1k"); },
       "data limit lowered"},
      {"limit_raised", [](SessionConfig& c) { snprintf(c.RekeyBytes, 16, "2G"); }, nullptr},
      {"timeout_shortened", [](SessionConfig& c) { c.RekeyTime = 1; }, "timeout shortened"},
      {"timeout_lengthened", [](SessionConfig& c) { c.RekeyTime = 600; }, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture clears the timers once per test, but the rows share one test. Without this,
    // timers of an earlier row's exchange object, which is gone by now, would still be queued.
    timer_reset_for_tests();
    FakeHost h;
    h.cfg.RekeyTime = 60;
    snprintf(h.cfg.RekeyBytes, 16, "1G");
    Ssh2Kex kx(h);
    ScriptedServer srv;
    g_tick = 100000;
    ASSERT_TRUE(run_exchange(h, kx, srv, kG14));
    // Together with the two minutes below, this makes lowered limits already exceeded. 4096 bytes
    // are more than "1k", and two minutes more than RekeyTime 1, so those rows start at once. "2G"
    // and 600 minutes are not reached, so raising a limit leaves the client idle.
    kx.count_outgoing(4096);
    g_tick += 2 * 60000;  // two minutes after the exchange
    SessionConfig old_cfg = h.cfg;
    row.change(h.cfg);
    kx.apply_settings(old_cfg, h.cfg);
    if (row.reason) {
      EXPECT_TRUE(h.logged(std::string("Initiating key re-exchange (") + row.reason + ")"));
      EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitServerKexinit);
    } else {
      EXPECT_EQ(kx.state(), Ssh2Kex::State::Idle);
    }
  }
}

TEST_F(KexFaults, RekeyBugOnlyLogs) {
  FakeHost h;
  h.bugs = bug_rekey;
  h.cfg.RekeyTime = 60;
  Ssh2Kex kx(h);
  ScriptedServer srv;
  ASSERT_TRUE(run_exchange(h, kx, srv, kG14));
  size_t sent = h.sent.size();
  // Something has to be counted first, so that the zero below shows the request resetting it. The
  // count starts over although no exchange took place, so a passed limit does not ask again with
  // each packet.
  kx.count_outgoing(100);
  kx.request_rekey("at user request");
  EXPECT_TRUE(h.logged("Server bug prevents key re-exchange (at user request)"));
  EXPECT_EQ(h.sent.size(), sent);
  EXPECT_EQ(kx.outgoing_count(), 0u);
  EXPECT_EQ(kx.state(), Ssh2Kex::State::Idle);
}

TEST_F(KexFaults, ServerInitiatedReexchange) {
  FakeHost h;
  Ssh2Kex kx(h);
  ScriptedServer srv;
  ASSERT_TRUE(run_exchange(h, kx, srv, kG14));
  SshPacket other = incoming({SSH2_MSG_KEXDH_REPLY});
  EXPECT_TRUE(kx.handle_packet(other));  // ignored while idle
  SshPacket ki = incoming(server_kexinit({kG14.kex, kG14.hostkey, kG14.cipher, kG14.cipher,
                                          kG14.mac, kG14.mac, "none", "none", "", ""}));
  EXPECT_FALSE(kx.handle_packet(ki));
  EXPECT_TRUE(h.logged("Server initiated key re-exchange"));
  // Two packets went out in answer to the server's: our KEXINIT and, last, our Diffie-Hellman
  // value. The client must send its own lists even though the server began.
  EXPECT_EQ(h.sent[h.sent.size() - 2][0], SSH2_MSG_KEXINIT);
  EXPECT_EQ(kx.state(), Ssh2Kex::State::AwaitReply);
}

}  // namespace

namespace {

// A host whose unfreeze hands over at once what arrived while frozen, as
// the session's pipeline does: the exchange must be settled by then.
struct ReentrantHost : FakeHost {
  // Set after construction, because the exchange object needs the host first. It has to be set
  // before the first unfreeze that finds held packets.
  Ssh2Kex* kx = nullptr;
  std::vector<std::vector<uint8_t>> held;
  std::vector<bool> results;
  void unfreeze() override {
    FakeHost::unfreeze();
    // Takes the packets out before handling them. Handling one can lead to another unfreeze, which
    // must find the list empty and not deliver the same packets twice.
    auto pkts = std::move(held);
    held.clear();
    for (const auto& p : pkts) {
      SshPacket in = incoming(p);
      // Runs inside the core's own call for the previous packet. The core must therefore have its
      // state, keys and flags in order before it unfreezes.
      results.push_back(kx->handle_packet(in));
    }
  }
};

TEST_F(KexFaults, UnfreezeMayProcessHeldPacketsAtOnce) {
  ReentrantHost h;
  Ssh2Kex kx(h);
  h.kx = &kx;
  kx.start();
  std::vector<uint8_t> ours = h.sent[0];
  ScriptedServer srv;
  srv.kexinit = server_kexinit({kG14.kex, kG14.hostkey, kG14.cipher, kG14.cipher, kG14.mac,
                                kG14.mac, "none", "none", "", ""});
  SshPacket ki = incoming(srv.kexinit);
  kx.handle_packet(ki);
  srv.rsa = &kRsaFixtures[1];
  srv.p = bytes_to_mp({ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len});
  srv.g = mp_from_u32(2);
  SshPacket rp = incoming(srv.reply(h, kx, h.sent.back(), ours, false, 0, 0, 0));
  // The server's NEWKEYS arrived while the host-key question was up.
  h.held.push_back({SSH2_MSG_NEWKEYS});
  // The outer call returns false although the exchange is complete by then. The nested call has
  // already reported it, and a second report would make the caller act twice on one completion.
  EXPECT_FALSE(kx.handle_packet(rp));
  EXPECT_EQ(h.fatal_text, "");
  ASSERT_EQ(h.results.size(), 1u);
  EXPECT_TRUE(h.results[0]);  // completion reported by the nested call
  EXPECT_EQ(kx.state(), Ssh2Kex::State::Idle);
  EXPECT_TRUE(kx.first_done());
}

}  // namespace
