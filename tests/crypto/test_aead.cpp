// ChaCha20, Poly1305 and their AEAD (RFC 8439), AES-GCM (the test cases of
// McGrew and Viega's GCM specification), and the AEAD SshCipher descriptors:
// one harness over chacha20-poly1305@openssh.com and aes*-gcm@openssh.com,
// on both code paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/aead.h"
#include "crypto/cipher.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

const char kSunscreen[] =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

// The parameter is the portable switch itself: true forces the portable code, false leaves the
// choice to the library. The switch outlives a test, so TearDown clears it for whatever runs next.
class BothPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { crypto_force_portable(GetParam()); }
  void TearDown() override { crypto_force_portable(false); }
};

// RFC 8439 section 2.4.2.
TEST_P(BothPaths, ChaCha20Rfc8439) {
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  auto nonce = unhex("000000000000004a00000000");
  auto buf = bytes(kSunscreen);
  // The block counter starts at 1, as in the RFC's example. The text is 114 bytes, so the call
  // covers one full 64-byte block and a tail of 50.
  chacha20_xor(key, 1, nonce.data(), buf.data(), buf.size());
  EXPECT_EQ(hex(buf),
            "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd"
            "62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf80681"
            "8ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
}

// Every length from 0 to 1100 in one call equals block-by-block reference
// output: the 8- and 4-block paths and the partial tail agree.
TEST_P(BothPaths, ChaCha20AllLengths) {
  Prng rng(7);
  auto key = rng.fill(32), nonce = rng.fill(12);
  // Encrypting zeros yields the bare keystream, since 0 XOR k is k. One long run can then predict
  // the result for every shorter length.
  std::vector<uint8_t> stream(1100 + 64, 0);
  crypto_force_portable(true);
  chacha20_xor(key.data(), 5, nonce.data(), stream.data(), stream.size());
  // Back to the path under test: only the reference stream is made with the portable code forced.
  crypto_force_portable(GetParam());
  // Lengths go up by 1 as far as 600 and by 37 from there: 637, 674 and so on, ending at 1081.
  for (size_t n = 0; n <= 1100; n += (n < 600 ? 1 : 37)) {
    auto data = rng.fill(n), expect = data;
    // Each call below restarts at counter 5 with the same key and nonce, so a message of n bytes
    // must meet exactly the first n bytes of stream.
    for (size_t i = 0; i < n; ++i) expect[i] ^= stream[i];
    chacha20_xor(key.data(), 5, nonce.data(), data.data(), n);
    ASSERT_EQ(hex(data), hex(expect)) << n;
  }
}

// RFC 8439 section 2.5.2.
TEST(Poly1305, Rfc8439) {
  // The first 16 bytes are the multiplier r, which Poly1305 clamps, and the last 16 are s, which
  // is added at the end.
  auto key = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  auto msg = bytes("Cryptographic Forum Research Group");
  uint8_t tag[16];
  poly1305(key.data(), msg.data(), msg.size(), tag);
  EXPECT_EQ(hex(tag, 16), "a8061dc1305136c6c22b8baf0c0127a9");
}

// The four-lane Poly1305 against the one-block code, on lengths around its
// thresholds and with the limbs pushed to their limits (all-ones data, the
// largest clamped r).
TEST(Poly1305, CodePathsAgree) {
  Prng rng(13);
  // Starts with the empty message, tries every length up to 300 and then steps by 29.
  for (size_t n = 0; n < 1200; n += (n < 300 ? 1 : 29)) {
    for (int extreme = 0; extreme < 2; ++extreme) {
      auto key = rng.fill(32), msg = rng.fill(n);
      if (extreme) {
        std::fill(key.begin(), key.end(), 0xff);
        std::fill(msg.begin(), msg.end(), 0xff);
      }
      uint8_t a[16], b[16];
      poly1305(key.data(), msg.data(), n, a);
      crypto_force_portable(true);
      poly1305(key.data(), msg.data(), n, b);
      // The switch is cleared before the assertion, because a failing ASSERT_EQ leaves the test at
      // once and would keep the portable code forced for later tests.
      crypto_force_portable(false);
      ASSERT_EQ(hex(a, 16), hex(b, 16)) << n << " " << extreme;
    }
  }
}

// RFC 8439 section 2.8: the AEAD built from the two primitives.
TEST_P(BothPaths, ChaCha20Poly1305AeadRfc8439) {
  std::vector<uint8_t> key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x80 + i);
  auto nonce = unhex("070000004041424344454647"), aad = unhex("50515253c0c1c2c3c4c5c6c7");
  auto ct = bytes(kSunscreen);
  uint8_t block0[64] = {};
  // Encrypting 64 zero bytes at counter 0 exposes that keystream block; its first 32 bytes become
  // the one-time Poly1305 key. The message therefore has to start at counter 1, or it would reuse
  // the key bytes as keystream.
  chacha20_xor(key.data(), 0, nonce.data(), block0, 64);
  chacha20_xor(key.data(), 1, nonce.data(), ct.data(), ct.size());
  std::vector<uint8_t> mac = aad;
  // Zero padding brings the 12 bytes of additional data to a full 16-byte block, so the ciphertext
  // starts on a block boundary.
  mac.resize(16, 0);
  mac.insert(mac.end(), ct.begin(), ct.end());
  // Rounds up to a multiple of 16: 16 + 114 = 130 bytes become 144.
  mac.resize((mac.size() + 15) / 16 * 16, 0);
  // Both true lengths follow, without padding, as 64-bit little-endian numbers: 12 gives 0c and
  // seven zeros, 114 gives 72 and seven zeros. The MAC input ends up 160 bytes long.
  for (uint64_t n : {uint64_t(aad.size()), uint64_t(ct.size())})
    for (int i = 0; i < 8; ++i) mac.push_back(static_cast<uint8_t>(n >> (8 * i)));
  uint8_t tag[16];
  poly1305(block0, mac.data(), mac.size(), tag);
  EXPECT_EQ(hex(ct),
            "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
            "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad6759455"
            "85808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116");
  EXPECT_EQ(hex(tag, 16), "1ae10b594f09e26a7e902ecbd0600691");
}

// One case, with every field in hex. The plaintext and ciphertext have equal lengths, as GCM adds
// no padding, and the tag is kept apart from the ciphertext.
struct GcmVector {
  const char *key, *iv, *plain, *aad, *cipher, *tag;
};
#define GCM_P                                                                                  \
  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b5" \
  "25b16aedf5aa0de657ba637b391aafd255"
// The same text as GCM_P without its last four bytes: 60 instead of 64, so the fourth block holds
// only 12 bytes.
#define GCM_P60                                                                                \
  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b5" \
  "25b16aedf5aa0de657ba637b39"
// Test cases 1-4 (AES-128) and 13-16 (AES-256) of the GCM specification.
const GcmVector kGcm[] = {
    {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", GCM_P, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84a"
     "a051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", GCM_P60,
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84a"
     "a051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     GCM_P, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     GCM_P60, "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST_P(BothPaths, AesGcmSpecificationVectors) {
  for (const auto& v : kGcm) {
    auto key = unhex(v.key), iv = unhex(v.iv), buf = unhex(v.plain), aad = unhex(v.aad);
    uint8_t tag[16];
    // Works in place: buf goes in as plaintext and comes out as ciphertext, and the open call
    // below turns the same buffer back.
    aes_gcm_seal(key.data(), key.size(), iv.data(), aad.data(), aad.size(), buf.data(), buf.size(), tag);
    EXPECT_EQ(hex(buf), v.cipher);
    EXPECT_EQ(hex(tag, 16), v.tag);
    ASSERT_TRUE(aes_gcm_open(key.data(), key.size(), iv.data(), aad.data(), aad.size(), buf.data(),
                             buf.size(), tag));
    EXPECT_EQ(hex(buf), v.plain);
    tag[15] ^= 0x80;
    // The snapshot shows whether a refused open has left the caller's buffer as it was.
    auto before = buf;
    EXPECT_FALSE(aes_gcm_open(key.data(), key.size(), iv.data(), aad.data(), aad.size(), buf.data(),
                              buf.size(), tag));
    EXPECT_EQ(buf, before);
  }
}

// GHASH over many blocks (the four-block path) against the portable code.
TEST(AesGcm, CodePathsAgreeOnLongMessages) {
  Prng rng(11);
  // The lengths sit on and beside the 16-byte block and the 64-byte group of four. The additional
  // data varies with n % 37: 16 bytes for n = 16, 26 for n = 100 and 1 for n = 1000.
  for (size_t n : {0u, 15u, 16u, 63u, 64u, 65u, 100u, 1000u, 16384u}) {
    auto key = rng.fill(32), iv = rng.fill(12), aad = rng.fill(n % 37), data = rng.fill(n);
    auto a = data, b = data;
    uint8_t ta[16], tb[16];
    aes_gcm_seal(key.data(), 32, iv.data(), aad.data(), aad.size(), a.data(), n, ta);
    crypto_force_portable(true);
    aes_gcm_seal(key.data(), 32, iv.data(), aad.data(), aad.size(), b.data(), n, tb);
    crypto_force_portable(false);
    EXPECT_EQ(hex(a), hex(b)) << n;
    EXPECT_EQ(hex(ta, 16), hex(tb, 16)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, BothPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Accelerated"; });

// Each vector width against the portable code over many lengths: ChaCha20
// (16-, 8- and 4-block code and the tail), Poly1305 (8- and 4-lane code,
// the single-block rest), and the AEAD descriptors (GCM's CTR and GHASH in
// one pass, the groups' rest and the partial block).
TEST(AeadWidths, EveryWidthAgreesWithPortable) {
  struct Mode {
    const char* name;
    bool no_avx512;
  };
  // The second mode holds AVX-512 back, so a machine that has it also runs the narrower code.
  const Mode kModes[] = {{"all extensions", false}, {"no AVX-512", true}};
  const SshCipher* const ciphers[] = {&ssh_chacha20_poly1305, &ssh_aes128_gcm, &ssh_aes256_gcm};
  Prng rng(23);
  // set_key receives no length, so the buffer must suit the longest key, the 64 bytes of
  // ChaCha20-Poly1305. The AES ciphers read a shorter key from its start.
  auto key = rng.fill(64), nonce = rng.fill(12);
  for (size_t n = 0; n <= 2600; n += (n < 300 ? 1 : 13)) {
    auto data = rng.fill(n);
    // The reference: portable code.
    crypto_force_portable(true);
    auto want_stream = data;
    chacha20_xor(key.data(), 3, nonce.data(), want_stream.data(), n);
    uint8_t want_mac[16];
    poly1305(key.data(), data.data(), n, want_mac);
    // Filled in the order of ciphers; the comparison further down relies on that by using the same
    // index i for both.
    std::vector<std::vector<uint8_t>> want_sealed;
    for (const SshCipher* c : ciphers) {
      CipherHandle h(c);
      c->set_key(h.get(), key.data());
      // An iv_len of zero means that the cipher takes no IV: ChaCha20-Poly1305 forms its nonce
      // from the sequence number passed with each packet.
      if (c->iv_len) c->set_iv(h.get(), nonce.data());
      auto pkt = data;
      // The 4 extra bytes leave room for a length field even when n is 0, and the tag follows
      // them. The data starts at offset 0, so its first four bytes stand where the length belongs.
      pkt.resize(n + 4 + c->tag_len);
      c->aead_encrypt(h.get(), pkt.data(), n + 4, 7);
      want_sealed.push_back(pkt);
    }
    crypto_force_portable(false);
    for (const Mode& m : kModes) {
      crypto_force_no_avx512(m.no_avx512);
      auto stream = data;
      chacha20_xor(key.data(), 3, nonce.data(), stream.data(), n);
      EXPECT_EQ(hex(stream), hex(want_stream)) << m.name << " " << n;
      uint8_t mac[16];
      poly1305(key.data(), data.data(), n, mac);
      EXPECT_EQ(hex(mac, 16), hex(want_mac, 16)) << m.name << " " << n;
      for (size_t i = 0; i < std::size(ciphers); ++i) {
        const SshCipher* c = ciphers[i];
        // Each direction has its own handle, because GCM's invocation counter moves on with every
        // packet. Both must begin from the same key and IV to stay in step.
        CipherHandle enc(c), dec(c);
        for (CipherHandle* h : {&enc, &dec}) {
          c->set_key(h->get(), key.data());
          if (c->iv_len) c->set_iv(h->get(), nonce.data());
        }
        auto pkt = data;
        pkt.resize(n + 4 + c->tag_len);
        c->aead_encrypt(enc.get(), pkt.data(), n + 4, 7);
        EXPECT_EQ(hex(pkt), hex(want_sealed[i])) << c->ssh_name << " " << m.name << " " << n;
        EXPECT_TRUE(c->aead_decrypt(dec.get(), pkt.data(), n + 4, 7)) << c->ssh_name << " " << m.name << " " << n;
        // Cuts off the tag and the 4 added bytes, leaving what should be the original data.
        pkt.resize(n);
        EXPECT_EQ(hex(pkt), hex(data))
            << c->ssh_name << " " << m.name << " " << n;
      }
    }
    // The checks inside the loop are EXPECTs, which carry on after a mismatch, so this reset is
    // still reached.
    crypto_force_no_avx512(false);
  }
}

// ---- the AEAD descriptors ---------------------------------------------------

const SshCipher* const kAead[] = {&ssh_chacha20_poly1305, &ssh_aes256_gcm, &ssh_aes128_gcm};

// Pairs a descriptor with the portable switch, so each test body below runs for every cipher on
// both settings.
class AeadCipherTest : public ::testing::TestWithParam<std::tuple<const SshCipher*, bool>> {
 protected:
  void SetUp() override { crypto_force_portable(std::get<1>(GetParam())); }
  void TearDown() override { crypto_force_portable(false); }
  const SshCipher* c() const { return std::get<0>(GetParam()); }
};

// A packet as the packet layer builds it: 4-byte length, then len - 4 bytes.
std::vector<uint8_t> packet(Prng& rng, size_t body) {
  // Random bytes fill the whole packet first; the length then overwrites the first four, high byte
  // first. It counts the body alone: 252 is written as 00 00 00 fc in a packet of 256 bytes.
  std::vector<uint8_t> p = rng.fill(4 + body);
  p[0] = static_cast<uint8_t>(body >> 24);
  p[1] = static_cast<uint8_t>(body >> 16);
  p[2] = static_cast<uint8_t>(body >> 8);
  p[3] = static_cast<uint8_t>(body);
  return p;
}

TEST_P(AeadCipherTest, Shape) {
  EXPECT_TRUE(c()->flags & SSH_CIPHER_IS_AEAD);
  EXPECT_FALSE(c()->flags & SSH_CIPHER_IS_CBC);
  EXPECT_EQ(c()->tag_len, 16u);
  EXPECT_NE(c()->decrypt_length, nullptr);
  EXPECT_NE(c()->aead_encrypt, nullptr);
  EXPECT_NE(c()->aead_decrypt, nullptr);
  EXPECT_EQ(ssh_cipher_find(c()->ssh_name), c());
  // No cipher in this list may carry AEAD parts, so the flag, a nonzero tag_len or a non-null
  // aead_encrypt each tells the two kinds apart.
  for (const SshCipher* legacy : ssh_ciphers()) {
    EXPECT_FALSE(legacy->flags & SSH_CIPHER_IS_AEAD);
    EXPECT_EQ(legacy->aead_encrypt, nullptr);
    EXPECT_EQ(legacy->tag_len, 0u);
  }
  // No key is set on this handle: the plain operations have to refuse whatever its state.
  CipherHandle h(c());
  uint8_t buf[16] = {};
  EXPECT_FALSE(c()->encrypt(h.get(), buf, 16));  // only the AEAD operations
  EXPECT_FALSE(c()->decrypt(h.get(), buf, 16));
}

// Both directions, a run of packets: the decrypting side learns each length
// from the first four bytes, verifies and decrypts; a flipped bit anywhere
// (length, body, tag) is refused and changes nothing, after which the
// genuine packet still opens.
TEST_P(AeadCipherTest, RoundTripAndTamper) {
  Prng rng(3);
  auto key = rng.fill(c()->key_len), iv = rng.fill(c()->iv_len);
  CipherHandle enc(c()), dec(c());
  for (CipherHandle* h : {&enc, &dec}) {
    c()->set_key(h->get(), key.data());
    if (c()->iv_len) c()->set_iv(h->get(), iv.data());
  }
  // The seven packets use fffffffd, fffffffe, ffffffff, 0, 1, 2 and 3, so the fourth is the first
  // one past the wrap.
  uint32_t seq = 0xfffffffd;  // crosses the 32-bit wrap
  // Each body is 4 short of a multiple of 16, which makes the whole packets 16, 32, 48, 256, 1024,
  // 16384 and 32768 bytes long.
  for (size_t body : {12u, 28u, 44u, 252u, 1020u, 16380u, 32764u}) {
    auto plain = packet(rng, body);
    auto wire = plain;
    wire.resize(plain.size() + c()->tag_len);
    c()->aead_encrypt(enc.get(), wire.data(), plain.size(), seq);
    EXPECT_NE(hex(wire.data() + 4, body), hex(plain.data() + 4, body));
    uint8_t len[4];
    // The length goes to a separate buffer, since the tag covers the wire bytes and aead_decrypt
    // still needs them unaltered.
    c()->decrypt_length(dec.get(), wire.data(), len, seq);
    EXPECT_EQ(hex(len, 4), hex(plain.data(), 4));
    if (c() == &ssh_chacha20_poly1305) {
      EXPECT_NE(hex(wire.data(), 4), hex(plain.data(), 4));
    } else {
      EXPECT_EQ(hex(wire.data(), 4), hex(plain.data(), 4));  // GCM: length in the clear
    }
    // For the 12-byte body the packet is 16 bytes and the wire form 32. Bits 0 and 31 then lie in
    // the length, 40 and 127 in the body, 133 in the first tag byte and 255 at the very end of the
    // tag.
    for (size_t bit : {size_t(0), size_t(31), size_t(40), 8 * plain.size() - 1, 8 * plain.size() + 5,
                       8 * wire.size() - 1}) {
      auto bad = wire;
      bad[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
      auto keep = bad;
      // The forgeries go through the same handle before the genuine packet. If a refusal moved
      // GCM's counter, the genuine packet would no longer open below.
      EXPECT_FALSE(c()->aead_decrypt(dec.get(), bad.data(), plain.size(), seq)) << bit;
      EXPECT_EQ(bad, keep);
    }
    // ChaCha20-Poly1305 binds the sequence number (GCM keeps its own counter).
    if (c() == &ssh_chacha20_poly1305) {
      EXPECT_FALSE(c()->aead_decrypt(dec.get(), wire.data(), plain.size(), seq + 1));
    }
    ASSERT_TRUE(c()->aead_decrypt(dec.get(), wire.data(), plain.size(), seq));
    EXPECT_EQ(hex(wire.data(), plain.size()), hex(plain));
    ++seq;
  }
}

// Encrypting the same packet twice gives different bytes (the nonce moves
// on: the sequence number, or GCM's invocation counter).
TEST_P(AeadCipherTest, NonceAdvances) {
  Prng rng(5);
  auto key = rng.fill(c()->key_len), iv = rng.fill(c()->iv_len);
  CipherHandle enc(c());
  c()->set_key(enc.get(), key.data());
  if (c()->iv_len) c()->set_iv(enc.get(), iv.data());
  auto p = packet(rng, 28), a = p, b = p;
  a.resize(p.size() + 16);
  b.resize(p.size() + 16);
  // The numbers 1 and 2 change the nonce for ChaCha20-Poly1305. For GCM the change comes from the
  // shared handle, whose counter advances between the calls.
  c()->aead_encrypt(enc.get(), a.data(), p.size(), 1);
  c()->aead_encrypt(enc.get(), b.data(), p.size(), 2);
  EXPECT_NE(hex(a), hex(b));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, AeadCipherTest,
                         ::testing::Combine(::testing::ValuesIn(kAead), ::testing::Bool()),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param)->ssh_name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n + (std::get<1>(info.param) ? "_Portable" : "_Accelerated");
                         });

TEST(AeadCatalogue, Families) {
  // The size checks are ASSERTs because the indexing after them would read past the end of a
  // shorter list. The order within a family is checked too: AES-256 comes before AES-128.
  ASSERT_EQ(ssh_chacha20_family.ciphers().size(), 1u);
  EXPECT_EQ(ssh_chacha20_family.ciphers()[0], &ssh_chacha20_poly1305);
  ASSERT_EQ(ssh_aesgcm_family.ciphers().size(), 2u);
  EXPECT_EQ(ssh_aesgcm_family.ciphers()[0], &ssh_aes256_gcm);
  EXPECT_EQ(ssh_aesgcm_family.ciphers()[1], &ssh_aes128_gcm);
  // The 64 bytes are two 32-byte ChaCha20 keys, one for the packet body and one for the length
  // field.
  EXPECT_EQ(ssh_chacha20_poly1305.key_len, 64u);
  EXPECT_EQ(ssh_chacha20_poly1305.iv_len, 0u);
  EXPECT_EQ(ssh_aes128_gcm.key_len, 16u);
  EXPECT_EQ(ssh_aes256_gcm.iv_len, 12u);
  EXPECT_EQ(ssh_aes256_gcm.block_size, 16u);
  EXPECT_EQ(ssh_chacha20_poly1305.block_size, 8u);
}

}  // namespace
