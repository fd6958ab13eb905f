// OpenSSL as an oracle: random messages of random lengths, fed in random
// pieces, on both code paths; HMACs with random keys. Host build only.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/mac.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

// Compares the project's digests and MACs with OpenSSL's results for the same generated input, as
// hex strings. evp_of maps a digest name to the OpenSSL algorithm, with SHA-512 as the fallback
// for a name it doesn't list, and openssl_digest and openssl_hmac produce the expected text. Each
// test runs once per Path value and seeds its generator with a constant.
const EVP_MD* evp_of(const std::string& name) {
  if (name == "MD5") return EVP_md5();
  if (name == "SHA-1") return EVP_sha1();
  if (name == "SHA-256") return EVP_sha256();
  return EVP_sha512();
}

// len is separate from the vector so that a test can hash just a prefix of one large buffer.
std::string openssl_digest(const EVP_MD* md, const std::vector<uint8_t>& msg, size_t len) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EXPECT_EQ(1, EVP_Digest(msg.data(), len, out, &n, md, nullptr));
  return hex(out, n);
}

std::string openssl_hmac(const EVP_MD* md, const uint8_t* key, size_t key_len, const uint8_t* p,
                         size_t n) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  HMAC(md, key, static_cast<int>(key_len), p, n, out, &len);
  return hex(out, len);
}

// The guard is a fixture member, so it is built before the test body and destroyed after it,
// covering the whole test.
class OracleDigest : public ::testing::TestWithParam<Path> {
  PathGuard guard_{GetParam()};
};

TEST_P(OracleDigest, RandomMessagesInRandomPieces) {
  Prng rng(1234);
  std::vector<uint8_t> msg = rng.fill(1 << 20);
  for (const Digest& d : digests()) {
    const EVP_MD* md = evp_of(d.name);
    for (int trial = 0; trial < 300; ++trial) {
      // Mostly short (where padding lives), sometimes long.
      size_t len = trial % 10 == 9 ? rng.below(1 << 20) : rng.below(3 * 128 + 1);
      // The cuts ignore len, so together they can exceed the message: four cuts of 200 make 800,
      // while a short message has at most 384 bytes.
      std::vector<size_t> cuts;
      for (int i = 0; i < 4; ++i) cuts.push_back(rng.below(300));
      uint8_t out[64];
      d.stream(msg.data(), len, cuts, out, nullptr);
      ASSERT_EQ(hex(out, d.len), openssl_digest(md, msg, len)) << d.name << " length " << len;
    }
  }
}

TEST_P(OracleDigest, HmacWithRandomKeysAndData) {
  Prng rng(99);
  for (int trial = 0; trial < 300; ++trial) {
    // Keys may be empty, shorter than the hash block or longer than it (64 bytes, 128 for
    // SHA-512); HMAC hashes a longer key first.
    std::vector<uint8_t> key = rng.fill(rng.below(300));
    std::vector<uint8_t> data = rng.fill(rng.below(2000));
    uint8_t out[64];
    hmac_sha1_simple(key.data(), key.size(), data.data(), data.size(), out);
    ASSERT_EQ(hex(out, 20), openssl_hmac(EVP_sha1(), key.data(), key.size(), data.data(), data.size()));
    hmac_sha256_simple(key.data(), key.size(), data.data(), data.size(), out);
    ASSERT_EQ(hex(out, 32), openssl_hmac(EVP_sha256(), key.data(), key.size(), data.data(), data.size()));
    hmac_sha512_simple(key.data(), key.size(), data.data(), data.size(), out);
    ASSERT_EQ(hex(out, 64), openssl_hmac(EVP_sha512(), key.data(), key.size(), data.data(), data.size()));
    HmacMd5Context c;
    hmac_md5_set_key(&c, key.data(), key.size());
    hmac_md5_compute(&c, data.data(), data.size(), out);
    ASSERT_EQ(hex(out, 16), openssl_hmac(EVP_md5(), key.data(), key.size(), data.data(), data.size()));
  }
}

TEST_P(OracleDigest, SshMacsOverSequenceAndPacket) {
  const SshMac* all[] = {&ssh_hmac_sha1, &ssh_hmac_sha1_96, &ssh_hmac_sha1_buggy,
                         &ssh_hmac_sha1_96_buggy, &ssh_hmac_md5};
  Prng rng(5150);
  for (const SshMac* m : all) {
    const EVP_MD* md = std::string(m->display_name).find("MD5") != std::string::npos ? EVP_md5() : EVP_sha1();
    // set_key takes no length, and the reference reads m->key_len bytes, so key_len must not
    // exceed 20.
    std::vector<uint8_t> key = rng.fill(20);
    // One keyed handle serves all 100 trials, so generate and verify must leave the key usable.
    MacHandle h(m);
    m->set_key(h.get(), key.data());
    for (int trial = 0; trial < 100; ++trial) {
      uint32_t seq = static_cast<uint32_t>(rng.next());
      std::vector<uint8_t> pkt = rng.fill(rng.below(36000));
      // The MAC covers the sequence number in big-endian order before the packet: 0x01020304
      // becomes 01 02 03 04.
      std::vector<uint8_t> msg = {static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
                                  static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
      msg.insert(msg.end(), pkt.begin(), pkt.end());
      std::string want = openssl_hmac(md, key.data(), m->key_len, msg.data(), msg.size());
      size_t len = pkt.size();
      // The tag goes straight after the packet, so the buffer needs room for it first; len keeps
      // the packet's own length.
      pkt.resize(len + m->mac_len);
      m->generate(h.get(), pkt.data(), len, seq);
      // A shortened MAC is a prefix of the full HMAC: 12 bytes are compared with the first 24 hex
      // digits.
      ASSERT_EQ(hex(pkt.data() + len, m->mac_len), want.substr(0, 2 * m->mac_len)) << m->display_name;
      ASSERT_EQ(1, m->verify(h.get(), pkt.data(), len, seq));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, OracleDigest,
                         ::testing::Values(Path::Accelerated, Path::Portable),
                         [](const auto& info) { return std::string(path_name(info.param)); });

}  // namespace
