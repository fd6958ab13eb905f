// SSH-1: the CRC, the CRC compensation attack detector, the packet reader's
// bounds and resumption, framing round trips under each cipher and
// compression, and the login and session routines against the in-memory
// SSH-1 peer (cipher choice, camouflage, the bug-compatible password
// sends, TIS texts, refusals, input pieces, exit status, channel closes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keyfile.h"
#include "ssh/agent.h"
#include "ssh1_peer.h"

namespace {

using sshtest::Ssh1Peer;

// The expected values fix the CRC as one whose register starts at 0 and is not inverted at the
// end, so the empty string gives 0. The common CRC-32 inverts at both ends and gives 0xcbf43926
// for "123456789", so the two must not be exchanged.
TEST(Ssh1Crc, KnownValues) {
  // Python: binascii.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF.
  struct Row {
    std::string data;
    uint32_t crc;
  } rows[] = {{"", 0}, {"a", 0x3ab551ce}, {"123456789", 0x2dfd2d88}};
  for (const Row& r : rows)
    EXPECT_EQ(ssh1_crc32(reinterpret_cast<const uint8_t*>(r.data.data()), r.data.size()), r.crc)
        << r.data;
  // Bytes 0 to 255 in order cover values with the top bit set, which the ASCII rows above lack; a
  // sign-extended byte would show here.
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; i++) all[size_t(i)] = uint8_t(i);
  EXPECT_EQ(ssh1_crc32(all.data(), all.size()), 0x2493092bu);
  // Resumable: two halves give the whole.
  EXPECT_EQ(ssh1_crc32(all.data() + 100, 156, ssh1_crc32(all.data(), 100)), 0x2493092bu);
}

// Blocks that all differ: each holds its index and a fixed tail.
std::vector<uint8_t> distinct_blocks(size_t blocks) {
  // The index goes big-endian into the first four bytes: block 258 is 00 00 01 02 5A 5A 5A 5A. No
  // two blocks are equal, so a repeat exists only where a test copies one in.
  std::vector<uint8_t> b(blocks * 8, 0x5A);
  for (size_t i = 0; i < blocks; i++) {
    b[i * 8] = uint8_t(i >> 24);
    b[i * 8 + 1] = uint8_t(i >> 16);
    b[i * 8 + 2] = uint8_t(i >> 8);
    b[i * 8 + 3] = uint8_t(i);
  }
  return b;
}

// A set of block positions whose marks cancel in the CRC: what an attacker
// who repeats one block at exactly those positions needs. The CRC from 0
// without inversion is linear, so this is a dependency among the marks'
// contributions, found by elimination over GF(2).
std::vector<size_t> cancelling_positions(size_t blocks) {
  // basis[b] is 0 or a CRC value whose highest set bit is b, and combo[b] records which block
  // positions were XORed together to make it. The two arrays must be updated together.
  uint32_t basis[32] = {};
  std::vector<bool> combo[32];
  for (size_t k = 0; k < blocks; k++) {
    // The buffer keeps its full length for each k, because a mark's share of the final CRC depends
    // on how many bytes follow it.
    std::vector<uint8_t> words(blocks * 8, 0);
    // A mark is a block of one byte 1 and seven zeros; here only block k carries it.
    words[k * 8] = 1;
    uint32_t v = ssh1_crc32(words.data(), words.size());
    std::vector<bool> c(blocks, false);
    c[k] = true;
    // One downward pass is enough: XOR with basis[bit] clears that bit and changes only lower
    // ones. The loop stops as soon as v reaches 0, which means that a dependency was found.
    for (int bit = 31; bit >= 0 && v; bit--) {
      if (!(v >> bit & 1) || !basis[bit]) continue;
      v ^= basis[bit];
      // For bools != is XOR, so a position that comes in twice drops out again and c stays the
      // exact set that sums to v.
      for (size_t i = 0; i < blocks; i++) c[i] = c[i] != combo[bit][i];
    }
    // v is 0, so the marks at the positions in c cancel. The set is not empty, since c holds at
    // least k: earlier combos know only positions below k.
    if (!v) {
      std::vector<size_t> out;
      for (size_t i = 0; i < blocks; i++)
        if (c[i]) out.push_back(i);
      return out;
    }
    // v is not 0 here, as __builtin_clz requires. For v = 0x100 it counts 23 leading zeros, so top
    // is 8. That slot is still empty, or the loop above would have cleared the bit.
    int top = 31 - __builtin_clz(v);
    basis[top] = v;
    combo[top] = c;
  }
  // Reached only if the CRC values are all independent. At most 32 values of 32 bits can be, so a
  // call with 33 or more blocks returns from inside the loop.
  return {};
}

// One detector serves all the calls, from one block to 32769 and back to small buffers, so
// anything left over from an earlier packet would show as a wrong answer in a later one.
TEST(Ssh1AttackDetector, RepeatsThatCancelTheCrcAreCaught) {
  Ssh1AttackDetector d;
  // Nothing repeated: never an attack, small or large, up to the largest
  // packet the reader passes (the 16-bit indices reach 32768).
  for (size_t blocks : {1u, 7u, 8u, 600u, 32769u}) {
    std::vector<uint8_t> b = distinct_blocks(blocks);
    EXPECT_FALSE(d.detect(b.data(), b.size())) << blocks;
  }
  // One block repeated once: the CRC cannot be compensated.
  std::vector<uint8_t> two = distinct_blocks(40);
  std::memcpy(two.data() + 30 * 8, two.data() + 3 * 8, 8);
  EXPECT_FALSE(d.detect(two.data(), two.size()));
  std::vector<uint8_t> small = distinct_blocks(6);
  std::memcpy(small.data() + 5 * 8, small.data(), 8);
  EXPECT_FALSE(d.detect(small.data(), small.size()));

  // The same block at positions whose marks cancel: detected.
  std::vector<size_t> pos = cancelling_positions(64);
  // The rest needs this set: with an empty one no block would be repeated, and pos[0] below would
  // not exist.
  ASSERT_GE(pos.size(), 3u);
  std::vector<uint8_t> attack = distinct_blocks(64);
  // The text is exactly eight characters, one block, so its terminating zero is not copied.
  for (size_t p : pos) std::memcpy(attack.data() + p * 8, "ATTACKER", 8);
  EXPECT_TRUE(d.detect(attack.data(), attack.size()));
  // One of them different: no longer.
  attack[pos[0] * 8] ^= 0x55;
  // The first byte went from 0x41 to 0x41 ^ 0x55 = 0x14, so this block equals no other and its
  // mark is missing from the sum that used to cancel.
  EXPECT_FALSE(d.detect(attack.data(), attack.size()));
  // Lengths the reader never passes are refused outright.
  EXPECT_TRUE(d.detect(attack.data(), 12));
}

// Frames p and returns the bytes for the wire. Cipher and compression state in b moves on with
// each call, so a reader must be given the results in the order they were made.
SecureVector<uint8_t> wire(Ssh1Bpp& b, const Ssh1Packet& p) {
  SecureVector<uint8_t> out;
  b.frame(p, out, Ssh1LogSettings{});
  return out;
}

// Lengths 0 and 4 are too short because the length counts the type byte and the 4-byte CRC, so 5
// is the least. The maximum itself passes and one more does not; the values with the top bit set
// would turn negative in a signed int.
TEST(Ssh1Bpp, LengthFieldBounds) {
  struct Row {
    uint32_t length;
    // Null means no error: the reader has accepted the length and is waiting for the rest of the
    // packet.
    const char* error;
  } rows[] = {{0, kSsh1TinyLength},
              {4, kSsh1TinyLength},
              {kSsh1MaxPacketLength + 1, kSsh1HugeLength},
              {0x80000000u, kSsh1HugeLength},
              {0xFFFFFFFFu, kSsh1HugeLength},
              {5, kSsh1BadCrc},
              {kSsh1MaxPacketLength, nullptr}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    Ssh1Bpp b(sshtest::counter_random);
    uint8_t len[4] = {uint8_t(r.length >> 24), uint8_t(r.length >> 16), uint8_t(r.length >> 8),
                      uint8_t(r.length)};
    // Length 5 takes 3 bytes of padding, so 8 of these 16 bytes complete that packet and its CRC
    // is then found wrong. For the maximum length 16 bytes are far too few, and the reader must
    // simply wait.
    std::vector<uint8_t> body(16, 0xAB);
    size_t used = 0;
    std::unique_ptr<Ssh1Packet> p;
    ErrorText e = b.read(len, 4, &used, &p, Ssh1LogSettings{});
    // The error may come from the length alone or only once body bytes arrive. The second read is
    // made only if the first one passed, so that e keeps the first error.
    if (!e) e = b.read(body.data(), body.size(), &used, &p, Ssh1LogSettings{});
    if (r.error)
      EXPECT_STREQ(e, r.error);
    else
      EXPECT_EQ(e, nullptr);
    EXPECT_FALSE(p);
    if (r.error) {  // failed for good
      // An error sticks: after it the place in the stream is lost, so later reads must fail too
      // and not take body bytes for a new length.
      EXPECT_NE(b.read(body.data(), body.size(), &used, &p, Ssh1LogSettings{}), nullptr);
    }
  }
}

TEST(Ssh1Bpp, RoundTripsUnderEachCipherAndCompression) {
  uint8_t key[32];
  // Key bytes 1, 8, 15 up to 218 all differ, so a cipher that took its key from the wrong offset
  // would not go unnoticed through equal bytes.
  for (int i = 0; i < 32; i++) key[i] = uint8_t(i * 7 + 1);
  // The cast is needed because the elements of a braced list in a range for must share one type; a
  // bare nullptr has a type of its own.
  for (const Ssh1Cipher* c :
       {static_cast<const Ssh1Cipher*>(nullptr), &ssh1_3des, &ssh1_blowfish, &ssh1_des})
    for (bool zlib : {false, true}) {
      SCOPED_TRACE(std::string(c ? c->display_name : "none") + (zlib ? " zlib" : ""));
      // Writer and reader are separate objects that share no state, so each start call has to be
      // made on both before the first packet.
      Ssh1Bpp tx(sshtest::counter_random), rx(sshtest::counter_random);
      if (c) {
        tx.start_cipher(c, key);
        rx.start_cipher(c, key);
      }
      if (zlib) {
        tx.start_compression(&ssh_zlib);
        rx.start_compression(&ssh_zlib);
      }
      // All packets are joined into one stream, which leaves the length fields as the only sign of
      // where one ends and the next begins.
      SecureVector<uint8_t> all;
      std::vector<std::string> sent;
      // Without compression, n = 0 gives a length of 1 type + 4 string length + 4 CRC = 9. With 7
      // bytes of padding and the 4-byte length field the packet is 20 bytes, and 20 % 8 = 4.
      for (size_t n : {0u, 1u, 3u, 4u, 11u, 12u, 100u, 5000u}) {
        std::string data(n, 'q');
        // A cycle of 23 letters does not line up with 8-byte blocks, so neighbouring blocks differ
        // and a lost or swapped one would change the text.
        for (size_t i = 0; i < n; i++) data[i] = char('a' + i % 23);
        Ssh1Packet p(SSH1_SMSG_STDOUT_DATA);
        p.add_string(std::string_view(data));
        SecureVector<uint8_t> w = wire(tx, p);
        if (!zlib) {
          EXPECT_EQ(w.size() % 8, 4u);  // length, then whole blocks
        }
        all.insert(all.end(), w.begin(), w.end());
        sent.push_back(data);
      }
      // One byte at a time: the reader keeps its place between calls.
      std::vector<std::string> got;
      for (size_t i = 0; i < all.size(); i++) {
        size_t used = 0;
        std::unique_ptr<Ssh1Packet> p;
        ASSERT_EQ(rx.read(all.data() + i, 1, &used, &p, Ssh1LogSettings{}), nullptr);
        // The byte must be taken even in the middle of a field; the reader stores what it has
        // instead of asking for it again.
        EXPECT_EQ(used, 1u);
        // A packet comes out only with the byte that completes it. Its text is copied into got,
        // since p is destroyed at the end of this round.
        if (p) {
          EXPECT_EQ(p->type(), SSH1_SMSG_STDOUT_DATA);
          got.emplace_back(p->get_text());
        }
      }
      EXPECT_EQ(got, sent);
    }
}

TEST(Ssh1Bpp, DamagedPacketsAreRefused) {
  uint8_t key[32] = {9};
  for (const Ssh1Cipher* c : {static_cast<const Ssh1Cipher*>(nullptr), &ssh1_3des}) {
    Ssh1Bpp tx(sshtest::counter_random), rx(sshtest::counter_random);
    if (c) {
      tx.start_cipher(c, key);
      rx.start_cipher(c, key);
    }
    Ssh1Packet p(SSH1_SMSG_STDOUT_DATA);
    p.add_string(std::string_view("some data for the damage test"));
    SecureVector<uint8_t> w = wire(tx, p);
    // The packet is 4 length + 2 padding + 1 type + 4 + 29 text + 4 CRC = 44 bytes, so byte 34
    // lies in the text. A change in the length field would test something else: the reader could
    // wait for more data.
    w[w.size() - 10] ^= 1;
    size_t used;
    std::unique_ptr<Ssh1Packet> out;
    ErrorText e = rx.read(w.data(), w.size(), &used, &out, Ssh1LogSettings{});
    ASSERT_NE(e, nullptr);
    // Either refusal will do; what counts is that the change is noticed and that no packet is
    // handed out.
    EXPECT_TRUE(!std::strcmp(e, kSsh1BadCrc) || !std::strcmp(e, kSsh1Attack)) << e;
    EXPECT_FALSE(out);
  }
}

// ---- Login against the in-memory peer

TEST(Ssh1Login, CipherChoice) {
  struct Row {
    // Preference order. A cipher listed after CIPHER_WARN may be used only after the user has been
    // asked, as the single-DES row shows.
    std::vector<int> prefs;
    // The ciphers the server offers, one bit for each SSH-1 cipher number: 2 is single DES, 3 is
    // 3DES, 6 is Blowfish. In the first row Blowfish is preferred but its bit is not set, so 3DES
    // is taken.
    uint32_t mask;
    const char* event;  // the "Using ..." line, or the fatal text
    bool fatal;
    // Cipher names the user must have been asked about. An empty list also checks that no question
    // was put.
    std::vector<std::string> warned;
  } rows[] = {
      {{CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR, CIPHER_DES},
       (1u << 2) | (1u << 3),
       "Using 3DES encryption",
       false,
       {}},
      {{CIPHER_3DES, CIPHER_WARN, CIPHER_DES},
       1u << 2 | 1u << 6,
       "Using single-DES encryption",
       false,
       {"single-DES"}},
      {{CIPHER_BLOWFISH, CIPHER_WARN}, 1u << 3, "No supported ciphers found", true, {}},
      {{CIPHER_3DES, CIPHER_WARN},
       1u << 6,
       "Server violates SSH-1 protocol by not supporting 3DES encryption",
       true,
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.event);
    Ssh1Peer p;
    // Slots past the row's list become -1, so a cipher left in the default settings cannot be
    // chosen and spoil the row.
    for (int i = 0; i < CIPHER_MAX; i++)
      p.cfg->Cipher[i] = i < int(r.prefs.size()) ? r.prefs[size_t(i)] : -1;
    p.start();
    p.identify();
    p.send(p.public_key(r.mask, 1u << 3));
    // A fatal error ends the login, so the checks on the chosen cipher below do not apply.
    if (r.fatal) {
      ASSERT_EQ(p.fe.fatal.size(), 1u);
      EXPECT_EQ(p.fe.fatal[0], r.event);
      continue;
    }
    EXPECT_TRUE(p.fe.fatal.empty());
    EXPECT_TRUE(p.fe.logged(r.event));
    EXPECT_EQ(p.fe.weak, r.warned);
    EXPECT_EQ(p.fe.key_types, std::vector<std::string>{"rsa"});
    if (r.prefs[0] == CIPHER_AES) {
      EXPECT_TRUE(p.fe.logged("AES not supported in SSH-1, skipping"));
    }
    EXPECT_TRUE(p.follow_into_encryption());
  }
}

TEST(Ssh1Login, FirstPacketMustBeThePublicKey) {
  struct Row {
    // The three bodies stop at different points: the first has the wrong type, the second ends
    // inside the 8-byte cookie, and the third has the whole cookie and the bit count 0x200 = 512
    // but no key numbers after it.
    std::vector<uint8_t> body;
    uint8_t type;
    const char* fatal;
  } rows[] = {
      {{}, SSH1_SMSG_SUCCESS, "Public key packet not received"},
      {{1, 2, 3}, SSH1_SMSG_PUBLIC_KEY, "SSH-1 public key packet stopped before random cookie"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 2, 0},
       SSH1_SMSG_PUBLIC_KEY,
       "Failed to read SSH-1 public keys from public key packet"},
  };
  for (const Row& r : rows) {
    Ssh1Peer p;
    p.start();
    p.identify();
    p.send(Ssh1Packet(r.type, r.body));
    ASSERT_EQ(p.fe.fatal.size(), 1u);
    EXPECT_EQ(p.fe.fatal[0], r.fatal);
    EXPECT_TRUE(p.sock.closed);
  }
}

// The lengths of the IGNOREs around the password, and the bug forms.
TEST(Ssh1Login, PasswordSends) {
  struct Row {
    std::string password;
    unsigned bugs;  // set through the settings
    // String lengths in the order received, with a gap where the password itself goes. For 10
    // characters they run from 0 to 15 without 10; for 20 they start at 16, 20 rounded down to a
    // multiple of 8, and end at 23. Packet lengths alone thus do not single out the password.
    std::vector<size_t> ignore_lengths;
    // Length of the string in the password packet. For a server that cannot take IGNORE the
    // password is filled up to 64 bytes instead; one of 70 is already longer and goes as it is.
    // With the plain password bug nothing is added.
    size_t password_string;
  } rows[] = {
      {"0123456789", 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15}, 10},
      {"01234567890123456789", 0, {16, 17, 18, 19, 21, 22, 23}, 20},
      {"0123456789", bug_ssh1_ignore, {}, 64},
      {std::string(70, 'p'), bug_ssh1_ignore, {}, 70},
      {"0123456789", bug_ssh1_plain_password, {}, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.password + " " + std::to_string(r.bugs));
    Ssh1Peer p;
    p.fe.password = r.password;
    if (r.bugs & bug_ssh1_ignore) p.cfg->BugIgnore1 = FORCE_ON;
    if (r.bugs & bug_ssh1_plain_password) p.cfg->BugPlainPW1 = FORCE_ON;
    ASSERT_TRUE(p.to_user());
    // Counted before the FAILURE below, because the password and all its IGNOREs are sent while
    // that packet is being handled.
    size_t writes = p.sock.writes;
    // In answer to the user name, FAILURE does not end the login: it says that authentication is
    // needed.
    p.send(Ssh1Packet(SSH1_SMSG_FAILURE));
    EXPECT_EQ(p.sock.writes, writes + 1);  // one write, whichever form
    std::vector<size_t> ignores;
    size_t pw = 0;
    for (auto& pkt : p.received()) {
      if (pkt->type() == SSH1_MSG_IGNORE) {
        auto s = pkt->get_string();
        EXPECT_EQ(std::find(s.begin(), s.end(), 0), s.end());  // random non-zero bytes
        ignores.push_back(s.size());
      } else if (pkt->type() == SSH1_CMSG_AUTH_PASSWORD) {
        std::string_view s = pkt->get_text();
        pw = s.size();
        EXPECT_EQ(s.substr(0, r.password.size()), r.password);
        // In the filled-up form a zero byte ends the password. What follows it is not checked, as
        // only the total length matters.
        if (s.size() > r.password.size()) {
          EXPECT_EQ(s[r.password.size()], '\0');
        }
      }
    }
    EXPECT_EQ(ignores, r.ignore_lengths);
    EXPECT_EQ(pw, r.password_string);
    EXPECT_EQ(p.fe.prompts, std::vector<std::string>{"tester@example.test's password: "});
    // This FAILURE answers the password, so unlike the one above it is a refusal: the user is told
    // and asked again.
    p.send(Ssh1Packet(SSH1_SMSG_FAILURE));
    EXPECT_NE(p.fe.err.find("Access denied\r\n"), std::string::npos);
    EXPECT_EQ(p.fe.prompts.size(), 2u);  // asked again
  }
}

// An agent that holds the SSH-1 fixture key: it lists it, and answers a
// challenge for it with a fixed response after checking what it was given.
struct FakeAgent {
  // AgentTransport takes plain function pointers, which carry no object, so the state lives in
  // static members. A test must set key before a key list is requested, as query() dereferences
  // it.
  static inline RsaKey* key = nullptr;
  static inline std::vector<uint8_t> last_request;
  static bool exists() { return true; }
  // A request is a 4-byte length, a type byte at index 4 and the body. It is recorded before it is
  // looked at, and for a type not handled here the function returns false without touching the
  // reply.
  static bool query(std::span<const uint8_t> req, std::vector<uint8_t>* reply) {
    last_request.assign(req.begin(), req.end());
    std::vector<uint8_t> body;
    auto u32 = [&](uint32_t v) {
      for (int sh = 24; sh >= 0; sh -= 8) body.push_back(uint8_t(v >> sh));
    };
    uint8_t type;
    // Type 1 asks for the SSH-1 keys; the answer, type 2, holds the count, then the public blob
    // and comment of each key.
    if (req.size() >= 5 && req[4] == 1) {
      type = 2;
      u32(1);
      Bytes blob = rsa_public_blob_ssh1(*key);
      body.insert(body.end(), blob.begin(), blob.end());
      // The comment is 12 bytes with its newline. The newline is there on purpose: the login
      // message must show it as a question mark.
      u32(12);
      const char c[] = "agent's key\n";
      body.insert(body.end(), c, c + 12);
    } else if (req.size() >= 5 && req[4] == 3) {
      type = 4;
      const char r[] = "RESPONSE-FROM-AG";
      body.assign(r, r + 16);
    } else {
      return false;
    }
    reply->clear();
    // The length counts the type byte but not itself: for the 16-byte response it is 17.
    uint32_t n = uint32_t(body.size() + 1);
    for (int sh = 24; sh >= 0; sh -= 8) reply->push_back(uint8_t(n >> sh));
    reply->push_back(type);
    reply->insert(reply->end(), body.begin(), body.end());
    return true;
  }
};

// The SSH-1 fixture key, loaded once for the tests that need it.
RsaKey* fixture_rsa1() {
  // The lambda runs once, at the first call, and the key stays loaded until the program ends, so
  // callers must not free it. A failed load is remembered as null, which is why the tests check
  // for it.
  static RsaKey* key = [] {
    // The test data is looked up under the source directory from the environment, or else under
    // the current directory.
    const char* src = std::getenv("MORVA_SOURCE_DIR");
    std::string file = std::string(src ? src : ".") + "/tests/data/keys/rsa1.key";
    RsaKey* k = rsa_new();
    ErrorText err = nullptr;
    if (ssh1_key_load(file.c_str(), k, nullptr, &err) != 1) {
      rsa_free(k);
      return static_cast<RsaKey*>(nullptr);
    }
    return k;
  }();
  return key;
}

TEST(Ssh1Login, AgentKey) {
  RsaKey* key = fixture_rsa1();
  ASSERT_NE(key, nullptr);
  FakeAgent::key = key;
  static const AgentTransport kFake = {FakeAgent::exists, FakeAgent::query};
  // The transport is a setting for the whole process, so the last line of the test takes it out
  // again and later tests do not find this agent.
  agent_set_transport(&kFake);
  for (bool accepted : {true, false}) {
    SCOPED_TRACE(accepted);
    Ssh1Peer p;
    // The second mask lists the authentication methods offered: bit 2 is RSA and bit 3 the
    // password, which is what remains when the agent's key is refused.
    ASSERT_TRUE(p.to_user(1u << 3, 1u << 2 | 1u << 3));
    p.send(Ssh1Packet(SSH1_SMSG_FAILURE));
    EXPECT_TRUE(p.fe.logged("Ambrile is running. Requesting keys."));
    EXPECT_TRUE(p.fe.logged("Ambrile has 1 SSH-1 keys"));
    EXPECT_TRUE(p.fe.logged("Trying Ambrile key #0"));
    auto got = p.received_real();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0]->type(), SSH1_CMSG_AUTH_RSA);
    // AUTH_RSA names the key by its modulus alone, with no exponent or comment.
    MpPtr n = got[0]->get_mp();
    ASSERT_TRUE(n);
    EXPECT_EQ(mp_cmp(*n, *key->modulus), 0);

    uint8_t challenge[256] = {};
    for (int i = 0; i < 32; i++) challenge[i] = uint8_t(i + 100);
    // Pads and encrypts the 32 bytes in place. The result fills the first key->bytes bytes, so the
    // buffer must be at least as long as the modulus; 256 bytes are enough for 2048 bits.
    ASSERT_TRUE(rsa_encrypt_ssh1(challenge, 32, sizeof challenge, *key));
    Ssh1Packet ch(SSH1_SMSG_AUTH_RSA_CHALLENGE);
    MpPtr c = mp_from_bytes(challenge, key->bytes);
    ch.add_mp(*c);
    p.send(ch);
    // The agent was asked with the challenge and the session id, response type 1.
    const std::vector<uint8_t>& q = FakeAgent::last_request;
    // At least 5 bytes of length and type plus a tail of 20, the 16-byte session id and the 4-byte
    // response type, so the iterators below stay inside the request.
    ASSERT_GE(q.size(), 5u + 20u);
    EXPECT_EQ(q[4], 3);
    EXPECT_EQ(std::vector<uint8_t>(q.end() - 20, q.end() - 4),
              std::vector<uint8_t>(p.s->ssh1->session_id, p.s->ssh1->session_id + 16));
    EXPECT_EQ(std::vector<uint8_t>(q.end() - 4, q.end()), (std::vector<uint8_t>{0, 0, 0, 1}));
    got = p.received_real();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0]->type(), SSH1_CMSG_AUTH_RSA_RESPONSE);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(got[0]->rest().data()), got[0]->rest().size()),
        "RESPONSE-FROM-AG");
    p.send(Ssh1Packet(accepted ? SSH1_SMSG_SUCCESS : SSH1_SMSG_FAILURE));
    if (accepted) {
      EXPECT_NE(p.fe.err.find("Authenticated using RSA key \"agent's key?\" from agent\r\n"),
                std::string::npos);
      EXPECT_EQ(p.s->ssh1->login, Ssh1LoginState::Done);
    } else {
      EXPECT_TRUE(p.fe.logged("Ambrile's response not accepted"));
      EXPECT_EQ(p.fe.prompts.size(), 1u);  // on to the password
    }
  }
  agent_set_transport(nullptr);
}

TEST(Ssh1Login, TisChallengeTexts) {
  struct Row {
    std::string challenge;
    // The instruction is a fixed line followed by the challenge without its control characters.
    // The prompt is "Response: ", but empty if the challenge itself ends in a newline.
    std::string instruction, prompt;
  } rows[] = {
      {"Enter code 42: ", "Using TIS authentication.\nEnter code 42: ", "Response: "},
      {"line one\nline two\n", "Using TIS authentication.\nline one\nline two\n", ""},
      {"", "Using TIS authentication.", "Response: "},
      {"bad\033[2Jtext", "Using TIS authentication.\nbad[2Jtext", "Response: "},
  };
  for (const Row& r : rows) {
    Ssh1Peer p;
    p.cfg->AuthTIS = 1;
    // Bit 5 offers TIS and bit 3 the password to fall back on.
    ASSERT_TRUE(p.to_user(1u << 3, 1u << 5 | 1u << 3));
    p.send(Ssh1Packet(SSH1_SMSG_FAILURE));
    auto got = p.received_real();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), SSH1_CMSG_AUTH_TIS);
    Ssh1Packet ch(SSH1_SMSG_AUTH_TIS_CHALLENGE);
    ch.add_string(std::string_view(r.challenge));
    // Stored before the challenge goes out, because the prompt is answered while that packet is
    // being handled.
    p.fe.answers[r.prompt] = "tis-answer";
    p.send(ch);
    ASSERT_EQ(p.fe.instructions.size(), 1u);
    EXPECT_EQ(p.fe.instructions[0], r.instruction);
    EXPECT_EQ(p.fe.prompts[0], r.prompt);
    EXPECT_EQ(p.fe.titles[0], "SSH TIS authentication");
    got = p.received_real();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), SSH1_CMSG_AUTH_TIS_RESPONSE);
    EXPECT_EQ(got[0]->get_text(), "tis-answer");
    // A declined TIS falls back to the password.
    p.send(Ssh1Packet(SSH1_SMSG_FAILURE));
    got = p.received_real();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), SSH1_CMSG_AUTH_TIS);
    // This FAILURE answers the request for TIS itself, so the method is declined and the password
    // is next. The one before refused only the response, and the client asked for TIS once more.
    p.send(Ssh1Packet(SSH1_SMSG_FAILURE));
    EXPECT_TRUE(p.fe.logged("TIS authentication declined"));
    EXPECT_NE(p.fe.err.find("TIS authentication refused.\r\n"), std::string::npos);
    EXPECT_EQ(p.fe.prompts.back(), "tester@example.test's password: ");
  }
}

TEST(Ssh1Login, CancelledAndRefused) {
  {  // host key refused
    Ssh1Peer p;
    p.fe.accept = 0;
    p.start();
    p.identify();
    p.send(p.public_key(1u << 3, 0));
    // Turning down the host key is the user's own choice, so it is logged as a disconnection and
    // raises no fatal error.
    EXPECT_TRUE(p.fe.logged("Disconnected: User aborted at host key verification"));
    EXPECT_TRUE(p.fe.fatal.empty());
  }
  {  // password prompt cancelled: a DISCONNECT with one string
    Ssh1Peer p;
    ASSERT_TRUE(p.to_user());
    // Set only now, since the password prompt appears in response to the FAILURE on the next line.
    p.fe.cancel_prompts = true;
    p.send(Ssh1Packet(SSH1_SMSG_FAILURE));
    auto got = p.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->type(), SSH1_MSG_DISCONNECT);
    EXPECT_EQ(got[0]->get_text(), "Unable to authenticate");
    // Nothing may follow the text: the SSH-1 DISCONNECT has no reason code or language tag, unlike
    // the one of SSH-2.
    EXPECT_EQ(got[0]->remaining(), 0u);
    EXPECT_TRUE(p.fe.fatal.empty());
    EXPECT_TRUE(p.sock.closed);
  }
  {  // the server's DISCONNECT is one string
    Ssh1Peer p;
    ASSERT_TRUE(p.to_user());
    Ssh1Packet d(SSH1_MSG_DISCONNECT);
    d.add_string(std::string_view("go away\r\n"));
    p.send(d);
    ASSERT_EQ(p.fe.fatal.size(), 1u);
    // The carriage return and the newline each become a question mark, so a server text cannot
    // start a line of its own in the message.
    EXPECT_EQ(p.fe.fatal[0], "Server sent disconnect message:\n\"go away??\"");
  }
}

// ---- The session

TEST(Ssh1Session, StartUpAndRunning) {
  Ssh1Peer p;
  p.cfg->Compression = 1;
  p.cfg->TermWidth = 90;
  p.cfg->TermHeight = 30;
  snprintf(p.cfg->RemoteCommand, sizeof p.cfg->RemoteCommand, "%s", "do-it");
  ASSERT_TRUE(p.to_session());
  auto got = p.received_real();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0]->type(), SSH1_CMSG_REQUEST_PTY);
  EXPECT_EQ(got[0]->get_text(), "xterm");
  // SSH-1 sends the rows first and the columns second, the reverse of the order resize() takes
  // them in.
  EXPECT_EQ(got[0]->get_u32(), 30u);
  EXPECT_EQ(got[0]->get_u32(), 90u);
  EXPECT_EQ(p.s->state, SshState::Intermediate);
  p.s->resize(100, 40);                   // noted until the session runs
  p.send(Ssh1Packet(SSH1_SMSG_FAILURE));  // no pty: local echo and editing
  EXPECT_TRUE(p.s->echo_edit_query(0));
  EXPECT_TRUE(p.s->echo_edit_query(1));
  EXPECT_NE(p.fe.err.find("Server refused to allocate pty\r\n"), std::string::npos);
  got = p.received_real();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0]->type(), SSH1_CMSG_REQUEST_COMPRESSION);
  EXPECT_EQ(got[0]->get_u32(), 6u);
  p.send(Ssh1Packet(SSH1_SMSG_SUCCESS));
  // The SUCCESS itself still goes out uncompressed, so the peer switches only after sending it. It
  // must switch before reading on, as the client's next packets are already compressed.
  p.to_client.start_compression(&ssh_zlib);
  p.from_client.start_compression(&ssh_zlib);
  got = p.received_real();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->type(), SSH1_CMSG_EXEC_CMD);
  EXPECT_EQ(got[0]->get_text(), "do-it");
  // The resize made during start-up is sent right after the command: resize(100, 40) appears as 40
  // rows and 100 columns.
  EXPECT_EQ(got[1]->type(), SSH1_CMSG_WINDOW_SIZE);
  EXPECT_EQ(got[1]->get_u32(), 40u);
  EXPECT_EQ(got[1]->get_u32(), 100u);
  EXPECT_EQ(p.s->state, SshState::Session);
  EXPECT_TRUE(p.s->can_send());

  std::string typed(2000, 'k');
  p.s->send(typed.data(), int(typed.size()));
  got = p.received_real();
  std::vector<size_t> pieces;
  for (auto& g : got) {
    EXPECT_EQ(g->type(), SSH1_CMSG_STDIN_DATA);
    pieces.push_back(g->get_string().size());
  }
  // Input is cut into pieces of at most 512 bytes: 3 * 512 = 1536, and 464 are left of the 2000.
  EXPECT_EQ(pieces, (std::vector<size_t>{512, 512, 512, 464}));

  Ssh1Packet out(SSH1_SMSG_STDOUT_DATA), err(SSH1_SMSG_STDERR_DATA);
  out.add_string(std::string_view("hello"));
  err.add_string(std::string_view("oops"));
  p.send(out);
  p.send(err);
  EXPECT_EQ(p.fe.out, "hello");
  EXPECT_NE(p.fe.err.find("oops"), std::string::npos);
  p.send(Ssh1Packet(SSH1_SMSG_SUCCESS));  // ignored while running

  // A backlog in the terminal freezes the connection until it drains.
  p.fe.held = 40000;
  p.send(out);
  EXPECT_TRUE(p.s->frozen);
  EXPECT_TRUE(p.sock.frozen);
  p.send(out);  // waits
  // The packet that met the backlog was still shown; only the one after it is held back, so the
  // text has grown by one "hello" and not two.
  EXPECT_EQ(p.fe.out, "hellohello");
  p.fe.held = 0;
  // The terminal reports that only 100 bytes are left. That lifts the freeze, and the waiting
  // packet is handled within this same call.
  p.s->unthrottle(100);
  EXPECT_FALSE(p.s->frozen);
  EXPECT_EQ(p.fe.out, "hellohellohello");

  const SpecialCommand* sc = p.s->special_commands();
  ASSERT_NE(sc, nullptr);
  EXPECT_STREQ(sc[0].name, "IGNORE message");
  EXPECT_EQ(sc[1].code, TS_EXITMENU);
  p.s->send_special(TS_BRK);
  EXPECT_TRUE(p.fe.logged("Unable to send BREAK signal in SSH-1"));
  p.s->send_special(TS_EOF);
  got = p.received();
  // Exactly one packet also shows that the BREAK above sent nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH1_CMSG_EOF);

  // The client confirms the exit status before it closes the socket, and keeps the 3 as its own
  // exit code.
  Ssh1Packet st(SSH1_SMSG_EXIT_STATUS);
  st.add_u32(3);
  p.send(st);
  got = p.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH1_CMSG_EXIT_CONFIRMATION);
  EXPECT_TRUE(p.sock.closed);
  p.s->sock = nullptr;
  EXPECT_EQ(p.s->exit_code(), 3);
  EXPECT_TRUE(p.fe.fatal.empty());
}

// Agent forwarding: the request at start-up, then an agent channel whose
// requests (in any pieces) go to the agent, with the failure message where
// it gives no answer or the request could not fit it, and the four-way close.
TEST(Ssh1Session, AgentForwardingChannel) {
  FakeAgent::key = fixture_rsa1();
  ASSERT_NE(FakeAgent::key, nullptr);
  static const AgentTransport kFake = {FakeAgent::exists, FakeAgent::query};
  agent_set_transport(&kFake);
  Ssh1Peer p;
  p.cfg->AgentFwd = 1;
  // Without a terminal request the agent request comes first, and the shell follows once it is
  // answered.
  p.cfg->NoPTY = 1;
  ASSERT_TRUE(p.to_session());
  auto got = p.received_real();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH1_CMSG_AGENT_REQUEST_FORWARDING);
  p.send(Ssh1Packet(SSH1_SMSG_SUCCESS));
  EXPECT_TRUE(p.fe.logged("Agent forwarding enabled"));
  got = p.received_real();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH1_CMSG_EXEC_SHELL);

  Ssh1Packet open(SSH1_SMSG_AGENT_OPEN);
  // 7 is the server's number for the channel. The client answers with 7 and a number of its own;
  // from then on each side addresses packets by the other side's number.
  open.add_u32(7);
  p.send(open);
  got = p.received_real();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0]->type(), SSH1_MSG_CHANNEL_OPEN_CONFIRMATION);
  EXPECT_EQ(got[0]->get_u32(), 7u);
  uint32_t ours = got[0]->get_u32();

  auto data = [&](std::vector<uint8_t> bytes) {
    Ssh1Packet d(SSH1_MSG_CHANNEL_DATA);
    d.add_u32(ours);
    d.add_string(std::span<const uint8_t>(bytes));
    p.send(d);
  };
  auto replies = [&] {
    std::vector<std::vector<uint8_t>> out;
    for (auto& g : p.received_real()) {
      EXPECT_EQ(g->type(), SSH1_MSG_CHANNEL_DATA);
      EXPECT_EQ(g->get_u32(), 7u);
      auto b = g->get_string();
      out.emplace_back(b.begin(), b.end());
    }
    return out;
  };
  // An agent message of length 1 whose only byte is type 5, the agent's failure code.
  const std::vector<uint8_t> failure = {0, 0, 0, 1, 5};
  // The SSH-1 key list in three pieces, then a request the agent ignores.
  data({0, 0});
  data({0});
  // Three bytes do not even complete the length field, so no request may have gone to the agent
  // yet.
  EXPECT_TRUE(replies().empty());
  // The first 1 ends the length 00 00 00 01 and the second is the request, type 1. The remaining
  // five bytes are a whole second request of type 11, which FakeAgent does not answer, so two
  // replies come back.
  data({1, 1, 0, 0, 0, 1, 11});
  auto r = replies();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][4], 2);  // the identities answer
  EXPECT_EQ(r[1], failure);
  // A request longer than the agent's block: skipped, failure answered.
  std::vector<uint8_t> big = {0, 0, 0x40, 0};
  big.resize(4 + 0x4000, 0xEE);
  for (size_t at = 0; at < big.size(); at += 1000)
    data(std::vector<uint8_t>(big.begin() + at, big.begin() + std::min(big.size(), at + 1000)));
  r = replies();
  // One failure for the whole request, not one for each piece, and the skipped bytes are not taken
  // for new requests.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], failure);

  Ssh1Packet close(SSH1_MSG_CHANNEL_CLOSE);
  close.add_u32(ours);
  // CLOSE is answered with CLOSE and the confirmation below with a confirmation. The client's
  // number for the channel is free only after both.
  p.send(close);
  got = p.received_real();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH1_MSG_CHANNEL_CLOSE);
  Ssh1Packet conf(SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION);
  conf.add_u32(ours);
  p.send(conf);
  got = p.received_real();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->type(), SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION);
  EXPECT_TRUE(p.fe.fatal.empty());
  p.send(close);  // the channel is gone
  ASSERT_EQ(p.fe.fatal.size(), 1u);
  EXPECT_EQ(p.fe.fatal[0],
            "Received CHANNEL_CLOSE for nonexistent channel " + std::to_string(ours) + "\n");
  agent_set_transport(nullptr);
}

TEST(Ssh1Session, StrayChannelMessages) {
  struct Row {
    uint8_t type;
    const char* fatal;  // null: the session goes on
    uint8_t reply;      // 0: none
  } rows[] = {
      {SSH1_MSG_CHANNEL_CLOSE, "Received CHANNEL_CLOSE for nonexistent channel 5\n", 0},
      {SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION,
       "Received CHANNEL_CLOSE_CONFIRMATION for nonexistent channel 5\n", 0},
      {SSH1_MSG_CHANNEL_DATA, nullptr, 0},
      {SSH1_MSG_CHANNEL_OPEN_CONFIRMATION, nullptr, 0},
      {SSH1_SMSG_X11_OPEN, nullptr, SSH1_MSG_CHANNEL_OPEN_FAILURE},
      {SSH1_SMSG_AGENT_OPEN, nullptr, SSH1_MSG_CHANNEL_OPEN_FAILURE},
      {SSH1_MSG_PORT_OPEN, nullptr, SSH1_MSG_CHANNEL_OPEN_FAILURE},
      {99, "Strange packet received: type 99", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.type));
    Ssh1Peer p;
    p.cfg->NoPTY = 1;
    ASSERT_TRUE(p.to_session());
    (void)p.received();
    Ssh1Packet m(r.type);
    // The same body serves all the types. Its first number, 5, is the channel in each of them: the
    // client's number in the CHANNEL messages, the server's in the requests to open one.
    m.add_u32(5);
    m.add_u32(6);
    m.add_string(std::string_view("localhost"));
    m.add_u32(80);
    p.send(m);
    if (r.fatal) {
      ASSERT_EQ(p.fe.fatal.size(), 1u);
      EXPECT_EQ(p.fe.fatal[0], r.fatal);
      continue;
    }
    EXPECT_TRUE(p.fe.fatal.empty());
    auto got = p.received();
    if (r.reply) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0]->type(), r.reply);
      // The refusal carries the server's own number back, so that the server knows which request
      // failed.
      EXPECT_EQ(got[0]->get_u32(), 5u);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

}  // namespace
