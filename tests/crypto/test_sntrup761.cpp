// sntrup761 and the sntrup761x25519-sha512@openssh.com descriptor: round
// trips through our own key generation, encapsulation and decapsulation,
// implicit rejection of altered ciphertexts (checked against the rejection
// secret recomputed here from its definition), exact lengths, and the
// building blocks whose failure would be silent (the reduction mod q over
// its whole input range, the sorting network).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/hash.h"
#include "crypto/pubkey.h"
#include "crypto/sntrup761.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/crypto/pubkey_test_util.h"

using namespace cryptotest;

namespace {

constexpr size_t kSmallBytes = 191;
constexpr size_t kRhoOffset = 2 * kSmallBytes + SNTRUP761_PUBLIC_LEN;

struct KeyPair {
  std::vector<uint8_t> pk = std::vector<uint8_t>(SNTRUP761_PUBLIC_LEN);
  std::vector<uint8_t> sk = std::vector<uint8_t>(SNTRUP761_SECRET_LEN);
  KeyPair() {
    pubkey_set_random(test_random);
    sntrup761_keypair(pk.data(), sk.data());
  }
};

// The secret a rejected ciphertext must give: H0(H3(rho) || ct), each H the
// first 32 bytes of SHA-512 over a prefix byte and its input.
std::vector<uint8_t> rejection_secret(const KeyPair& kp, const std::vector<uint8_t>& ct) {
  std::vector<uint8_t> x(1 + kSmallBytes);
  x[0] = 3;
  std::memcpy(x.data() + 1, kp.sk.data() + kRhoOffset, kSmallBytes);
  uint8_t h[64];
  sha512_simple(x.data(), x.size(), h);
  std::vector<uint8_t> y(1 + 32 + ct.size());
  y[0] = 0;
  std::memcpy(y.data() + 1, h, 32);
  std::memcpy(y.data() + 33, ct.data(), ct.size());
  sha512_simple(y.data(), y.size(), h);
  return std::vector<uint8_t>(h, h + 32);
}

}  // namespace

TEST(Sntrup761, FqFreezeWholeRange) {
  constexpr int32_t kLimit = 1 << 24;
  for (int32_t x = -kLimit; x <= kLimit; ++x) {
    int32_t r = sntrup761_fq_freeze(x);
    if (r < -2295 || r > 2295 || (x - r) % 4591 != 0) {
      ADD_FAILURE() << "x=" << x << " r=" << r;
      return;
    }
  }
}

TEST(Sntrup761, SortMatchesStdSort) {
  Prng rng(761);
  for (size_t n : {0u, 1u, 2u, 3u, 5u, 8u, 17u, 64u, 100u, 255u, 761u}) {
    for (int round = 0; round < 4; ++round) {
      std::vector<uint32_t> v(n);
      for (auto& e : v) e = round == 3 ? uint32_t(rng.below(4)) : uint32_t(rng.next() >> 32);
      if (round == 2 && n) v.back() = 0xffffffffu;
      std::vector<uint32_t> want = v;
      std::sort(want.begin(), want.end());
      sntrup761_sort_uint32(v.data(), v.size());
      EXPECT_EQ(v, want) << "n=" << n << " round=" << round;
    }
  }
}

TEST(Sntrup761, RoundTrip) {
  for (int i = 0; i < 3; ++i) {
    KeyPair kp;
    // The secret key carries the public key and its hash.
    EXPECT_EQ(0, std::memcmp(kp.sk.data() + 2 * kSmallBytes, kp.pk.data(), kp.pk.size()));
    std::vector<uint8_t> ct(SNTRUP761_CIPHERTEXT_LEN), k1(32), k2(32);
    sntrup761_encaps(ct.data(), k1.data(), kp.pk.data());
    sntrup761_decaps(k2.data(), ct.data(), kp.sk.data());
    EXPECT_EQ(hex(k1), hex(k2));
    EXPECT_NE(hex(k1), hex(rejection_secret(kp, ct)));
    // A second encapsulation is fresh.
    std::vector<uint8_t> ct2(SNTRUP761_CIPHERTEXT_LEN), k3(32);
    sntrup761_encaps(ct2.data(), k3.data(), kp.pk.data());
    EXPECT_NE(hex(ct), hex(ct2));
    EXPECT_NE(hex(k1), hex(k3));
  }
}

TEST(Sntrup761, TamperedCiphertextGivesRejectionSecret) {
  KeyPair kp;
  std::vector<uint8_t> ct(SNTRUP761_CIPHERTEXT_LEN), k(32), got(32);
  sntrup761_encaps(ct.data(), k.data(), kp.pk.data());
  // Positions in the rounded polynomial (first, middle, its last byte) and
  // in the confirmation hash.
  for (size_t pos : {size_t(0), size_t(500), size_t(1006), size_t(1007), size_t(1038)}) {
    for (uint8_t flip : {uint8_t(1), uint8_t(0x80)}) {
      std::vector<uint8_t> bad = ct;
      bad[pos] ^= flip;
      sntrup761_decaps(got.data(), bad.data(), kp.sk.data());
      EXPECT_NE(hex(got), hex(k)) << pos;
      EXPECT_EQ(hex(got), hex(rejection_secret(kp, bad))) << pos;
    }
  }
  // Another key pair's ciphertext is rejected too.
  KeyPair other;
  std::vector<uint8_t> ct_other(SNTRUP761_CIPHERTEXT_LEN), k_other(32);
  sntrup761_encaps(ct_other.data(), k_other.data(), other.pk.data());
  sntrup761_decaps(got.data(), ct_other.data(), kp.sk.data());
  EXPECT_EQ(hex(got), hex(rejection_secret(kp, ct_other)));
  // All-zero and all-ones garbage decapsulates without fault to rejection.
  for (uint8_t fill : {uint8_t(0), uint8_t(0xff)}) {
    std::vector<uint8_t> junk(SNTRUP761_CIPHERTEXT_LEN, fill);
    sntrup761_decaps(got.data(), junk.data(), kp.sk.data());
    EXPECT_EQ(hex(got), hex(rejection_secret(kp, junk)));
  }
}

TEST(Sntrup761, HybridDescriptor) {
  pubkey_set_random(test_random);
  const SshKex* kex = ssh_kex_find("sntrup761x25519-sha512@openssh.com");
  ASSERT_EQ(kex, &ssh_kex_sntrup761x25519_sha512);
  EXPECT_EQ(kex->method, uint32_t(SSH_KEX_ECDH));
  EXPECT_EQ(kex->hash, &ssh_sha512);
  const SshEcdh* e = kex->ecdh;
  ASSERT_EQ(e, &ssh_ecdh_sntrup761x25519);
  EXPECT_EQ(e->public_len, 1158u + 32);
  EXPECT_EQ(e->peer_len, 1039u + 32);
  EXPECT_EQ(e->secret_len, 64u);
  EXPECT_TRUE(e->secret_as_string);

  EcdhContext* c = e->make_context();
  std::vector<uint8_t> q(e->public_len);
  e->public_key(c, q.data());

  // The server's side: encapsulate to the KEM half, X25519 with the rest.
  std::vector<uint8_t> reply(e->peer_len), kem_k(32);
  sntrup761_encaps(reply.data(), kem_k.data(), q.data());
  uint8_t s_priv[32], x_shared[32];
  pubkey_random(s_priv, 32);
  x25519_base(reply.data() + SNTRUP761_CIPHERTEXT_LEN, s_priv);
  ASSERT_TRUE(x25519(x_shared, s_priv, q.data() + SNTRUP761_PUBLIC_LEN));
  std::vector<uint8_t> both(kem_k);
  both.insert(both.end(), x_shared, x_shared + 32);
  uint8_t want[64];
  sha512_simple(both.data(), both.size(), want);

  std::vector<uint8_t> got(64, 0xaa);
  ASSERT_EQ(nullptr, e->shared_secret(c, ByteSpan(reply.data(), reply.size()), got.data()));
  EXPECT_EQ(hex(want, 64), hex(got));

  // Wrong lengths: a clean error and no secret.
  for (size_t len : {size_t(0), size_t(32), size_t(1039), size_t(1070), size_t(1072), size_t(1190)}) {
    std::vector<uint8_t> r(len, 0x11);
    if (len <= reply.size()) std::copy(reply.begin(), reply.begin() + long(len), r.begin());
    std::fill(got.begin(), got.end(), 0xaa);
    EXPECT_NE(nullptr, e->shared_secret(c, ByteSpan(r.data(), r.size()), got.data())) << len;
    EXPECT_EQ(std::vector<uint8_t>(64, 0), got) << len;
  }
  // A small-order X25519 value is refused like curve25519-sha256 refuses it.
  std::vector<uint8_t> zero_x = reply;
  std::fill(zero_x.begin() + SNTRUP761_CIPHERTEXT_LEN, zero_x.end(), 0);
  EXPECT_NE(nullptr, e->shared_secret(c, ByteSpan(zero_x.data(), zero_x.size()), got.data()));
  EXPECT_EQ(std::vector<uint8_t>(64, 0), got);
  e->free_context(c);
  e->free_context(nullptr);
}
