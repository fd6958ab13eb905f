// OpenSSL (EVP) as the oracle for X25519, Ed25519, ChaCha20-Poly1305 and
// AES-GCM on random inputs, and an independent Python re-implementation of
// the SSH packet layouts (tests/crypto/ssh_aead_oracle.py, from the
// cryptography package's ChaCha20, Poly1305 and AES-GCM) for
// chacha20-poly1305@openssh.com and aes*-gcm@openssh.com. Host build only.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "crypto/cipher.h"
#include "crypto/ecc.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

// Runs the project's primitives and OpenSSL side by side on pseudo-random inputs and compares the
// results, mostly as hex strings so that a mismatch prints readably. Each test seeds its own Prng
// with a constant and draws from it in a fixed order, so adding or moving a draw changes the
// inputs that follow. evp_x25519 and evp_aead form the OpenSSL side, and the AEAD tests run twice,
// with crypto_force_portable off and then on. The SSH packet test instead writes its inputs to a
// temporary file while encrypting, lets a Python script recompute the packets, and compares both
// lists by position.
std::vector<uint8_t> evp_x25519(const std::vector<uint8_t>& priv, const std::vector<uint8_t>& peer) {
  EVP_PKEY* a = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
  EVP_PKEY* b = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
  std::vector<uint8_t> out(32);
  size_t n = 32;
  // The chain stops at the first call that fails. Failure comes back as an empty vector, which
  // can't equal the 64 hex digits of a real result.
  bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_derive_set_peer(ctx, b) > 0 &&
            EVP_PKEY_derive(ctx, out.data(), &n) > 0;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
  if (!ok) out.clear();
  return out;
}

// Random bytes serve directly as the peer's u coordinate, since X25519 takes any 32-byte string.
// Both sides must therefore clamp the scalar and ignore the top bit of u in the same way to agree.
TEST(OracleX25519, RandomScalarsAndPoints) {
  Prng rng(101);
  for (int i = 0; i < 200; ++i) {
    auto k = rng.fill(32), u = rng.fill(32);
    uint8_t ours[32];
    bool ok = x25519(ours, k.data(), u.data());
    auto theirs = evp_x25519(k, u);
    ASSERT_TRUE(ok);
    ASSERT_EQ(hex(ours, 32), hex(theirs)) << i;
    // Public keys too.
    uint8_t pub[32];
    x25519_base(pub, k.data());
    EVP_PKEY* p = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), 32);
    uint8_t opub[32];
    size_t n = 32;
    ASSERT_GT(EVP_PKEY_get_raw_public_key(p, opub, &n), 0);
    EVP_PKEY_free(p);
    ASSERT_EQ(hex(pub, 32), hex(opub, 32));
  }
}

TEST(OracleEd25519, SignAndVerifyBothWays) {
  Prng rng(202);
  for (int i = 0; i < 100; ++i) {
    // The message length is drawn first and may be 0, so signing an empty message is covered too.
    auto seed = rng.fill(32), msg = rng.fill(rng.below(300));
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
    uint8_t opub[32];
    size_t n = 32;
    ASSERT_GT(EVP_PKEY_get_raw_public_key(key, opub, &n), 0);
    uint8_t pub[32], sig[64];
    ed25519_public_key(pub, seed.data());
    ASSERT_EQ(hex(pub, 32), hex(opub, 32));
    ed25519_sign(sig, seed.data(), pub, msg);
    uint8_t osig[64];
    size_t sn = 64;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The digest argument is null because Ed25519 does its own hashing. For the same reason the
    // message goes through the one-shot EVP_DigestSign and not through update calls.
    ASSERT_GT(EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key), 0);
    ASSERT_GT(EVP_DigestSign(md, osig, &sn, msg.data(), msg.size()), 0);
    EVP_MD_CTX_free(md);
    EXPECT_EQ(hex(sig, 64), hex(osig, 64));  // deterministic: identical
    EXPECT_TRUE(ed25519_verify(osig, pub, msg));
    // A corrupted signature: we and OpenSSL agree it fails.
    osig[rng.below(64)] ^= static_cast<uint8_t>(1 + rng.below(255));
    // The value XORed in above lies between 1 and 255, so the chosen byte really changes; a 0
    // would leave the signature valid.
    md = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
    int theirs = EVP_DigestVerify(md, osig, 64, msg.data(), msg.size());
    EVP_MD_CTX_free(md);
    // EVP_DigestVerify returns 1 for a good signature, and 0 or another value otherwise, hence the
    // test against 1 and not for nonzero.
    EXPECT_EQ(ed25519_verify(osig, pub, msg), theirs == 1) << i;
    EVP_PKEY_free(key);
  }
}

// EVP AEAD one-shot: returns ciphertext || tag.
std::vector<uint8_t> evp_aead(const EVP_CIPHER* c, const std::vector<uint8_t>& key,
                              const std::vector<uint8_t>& iv, const std::vector<uint8_t>& aad,
                              const std::vector<uint8_t>& pt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(pt.size() + 16);
  int n = 0;
  EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
  // A null output pointer makes OpenSSL take the bytes as associated data, which has to come
  // before the plaintext.
  if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
  if (!pt.empty()) EVP_EncryptUpdate(ctx, out.data(), &n, pt.data(), static_cast<int>(pt.size()));
  // Final adds no bytes in these modes, but the tag exists only after it has run. The tag then
  // goes right behind the ciphertext, which is as long as the plaintext.
  EVP_EncryptFinal_ex(ctx, out.data() + pt.size(), &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + pt.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

class OracleAeadPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { crypto_force_portable(GetParam()); }
  // The switch outlives a single test, so it is put back to false for whatever runs next.
  void TearDown() override { crypto_force_portable(false); }
};

TEST_P(OracleAeadPaths, AesGcmRandom) {
  Prng rng(303);
  for (int i = 0; i < 150; ++i) {
    // Odd rounds use a 32-byte key and even ones 16. The last ten rounds allow up to 19999 bytes
    // of plaintext, against 699 before.
    size_t klen = i % 2 ? 32 : 16;
    auto key = rng.fill(klen), iv = rng.fill(12), aad = rng.fill(rng.below(40)),
         pt = rng.fill(rng.below(i < 140 ? 700 : 20000));
    auto want = evp_aead(klen == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(), key, iv, aad, pt);
    auto buf = pt;
    uint8_t tag[16];
    aes_gcm_seal(key.data(), klen, iv.data(), aad.data(), aad.size(), buf.data(), buf.size(), tag);
    buf.insert(buf.end(), tag, tag + 16);
    ASSERT_EQ(hex(buf), hex(want)) << i;
  }
}

// The RFC 8439 AEAD from our ChaCha20 and Poly1305, against EVP's.
TEST_P(OracleAeadPaths, ChaCha20Poly1305Random) {
  Prng rng(404);
  for (int i = 0; i < 150; ++i) {
    auto key = rng.fill(32), nonce = rng.fill(12), aad = rng.fill(rng.below(40)),
         pt = rng.fill(rng.below(i < 140 ? 700 : 20000));
    auto want = evp_aead(EVP_chacha20_poly1305(), key, nonce, aad, pt);
    auto ct = pt;
    // XORing the keystream into zeros yields the keystream itself. The first 32 bytes of block 0
    // become the Poly1305 key, which is why the data starts at block 1.
    uint8_t block0[64] = {};
    chacha20_xor(key.data(), 0, nonce.data(), block0, 64);
    chacha20_xor(key.data(), 1, nonce.data(), ct.data(), ct.size());
    std::vector<uint8_t> mac = aad;
    // Rounds up to a multiple of 16 with zero bytes: 20 becomes 32, while 0 and 16 stay as they
    // are.
    mac.resize((mac.size() + 15) / 16 * 16, 0);
    mac.insert(mac.end(), ct.begin(), ct.end());
    mac.resize((mac.size() + 15) / 16 * 16, 0);
    // Both lengths are appended as 8 little-endian bytes, associated data first; 300 gives 2c 01
    // and six zeros.
    for (uint64_t n : {uint64_t(aad.size()), uint64_t(ct.size())})
      for (int b = 0; b < 8; ++b) mac.push_back(static_cast<uint8_t>(n >> (8 * b)));
    uint8_t tag[16];
    poly1305(block0, mac.data(), mac.size(), tag);
    ct.insert(ct.end(), tag, tag + 16);
    ASSERT_EQ(hex(ct), hex(want)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, OracleAeadPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Accelerated"; });

// Poly1305 on keys and messages that push the limbs to their limits.
TEST(OraclePoly1305, RandomAndExtremeInputs) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  if (!mac) GTEST_SKIP() << "no Poly1305 in this OpenSSL";
  Prng rng(505);
  for (int i = 0; i < 300; ++i) {
    auto key = rng.fill(32);
    auto msg = rng.fill(rng.below(300));
    // An all-ones key gives the largest multiplier left after clamping and a final addend of
    // 2^128-1. Rounds divisible by 15 combine it with an all-ones message.
    if (i % 3 == 0) std::fill(key.begin(), key.end(), 0xff);
    if (i % 5 == 0) std::fill(msg.begin(), msg.end(), 0xff);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    uint8_t want[16];
    size_t n = 0;
    EVP_MAC_init(ctx, key.data(), 32, nullptr);
    EVP_MAC_update(ctx, msg.data(), msg.size());
    EVP_MAC_final(ctx, want, &n, 16);
    EVP_MAC_CTX_free(ctx);
    uint8_t tag[16];
    poly1305(key.data(), msg.data(), msg.size(), tag);
    ASSERT_EQ(hex(tag, 16), hex(want, 16)) << i;
  }
  EVP_MAC_free(mac);
}

// The SSH packet layouts against the Python re-implementation.
TEST(OracleSshAead, PacketsMatchIndependentImplementation) {
  const char* src = std::getenv("MORVA_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "MORVA_SOURCE_DIR not set (run through ctest)";
  if (std::system("python3 -c 'import cryptography' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-cryptography not installed";
  std::string in_path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                        "/morva-aead-" + std::to_string(getpid()) + ".txt";
  Prng rng(606);
  std::vector<std::string> ours;
  FILE* f = std::fopen(in_path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const SshCipher* c : {&ssh_chacha20_poly1305, &ssh_aes128_gcm, &ssh_aes256_gcm}) {
    // A cipher with iv_len 0 gets no set_iv call; the 12 bytes drawn for it only fill the IV
    // column of the script's input.
    auto key = rng.fill(c->key_len), iv = rng.fill(c->iv_len ? c->iv_len : 12);
    CipherHandle h(c);
    c->set_key(h.get(), key.data());
    if (c->iv_len) c->set_iv(h.get(), iv.data());
    // The sum is unsigned and wraps modulo 2^32: a draw of 5 starts at 0xfffffff5 and reaches 0 at
    // the twelfth packet, while a draw of 100 starts at 84.
    uint32_t seq = rng.below(1000) + (c == &ssh_aes128_gcm ? 0xfffffff0u : 0);
    for (int i = 0; i < 20; ++i, ++seq) {
      size_t body = (1 + rng.below(i < 18 ? 80 : 2100)) * c->block_size;
      auto pkt = rng.fill(4 + body);
      pkt[0] = static_cast<uint8_t>(body >> 24);
      pkt[1] = static_cast<uint8_t>(body >> 16);
      pkt[2] = static_cast<uint8_t>(body >> 8);
      pkt[3] = static_cast<uint8_t>(body);
      std::fprintf(f, "%s %s %s %u %s\n", c->ssh_name, hex(key).c_str(), hex(iv).c_str(), seq,
                   hex(pkt).c_str());
      // Encryption works in place, so the plaintext packet is copied first and given room for the
      // tag. The length passed on leaves the tag out.
      auto wire = pkt;
      wire.resize(pkt.size() + c->tag_len);
      c->aead_encrypt(h.get(), wire.data(), pkt.size(), seq);
      ours.push_back(hex(wire));
      // GCM's IV moves on per packet: the oracle takes each packet's IV.
      if (c->iv_len) {
        // Bytes 4 to 11 form a big-endian counter: a byte that wraps from ff to 00 carries into
        // the one before it, and the first four bytes never change.
        for (int b = 11; b >= 4; --b)
          if (++iv[b]) break;
      }
    }
  }
  // Closing flushes the buffered lines, which must reach the file before the script reads it.
  std::fclose(f);
  std::string cmd = "python3 " + std::string(src) + "/tests/crypto/ssh_aead_oracle.py < " + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string line;
  std::vector<std::string> theirs;
  for (int ch; (ch = std::fgetc(p)) != EOF;) {
    if (ch == '\n') {
      theirs.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(ch);
    }
  }
  pclose(p);
  std::remove(in_path.c_str());
  // The sizes must match before the loop indexes both lists. A script that stops early also shows
  // up here, as missing lines.
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "packet " << i;
}

}  // namespace
