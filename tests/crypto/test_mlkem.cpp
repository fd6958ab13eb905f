// ML-KEM-768 against known answers from an independent implementation
// (mlkem768_vectors.h, made with npm's @noble/post-quantum), the FIPS 202
// functions under it, the input checks of FIPS 203 section 7, implicit
// rejection, and the mlkem768x25519-sha256 descriptor end to end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/ecc.h"
#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/mlkem.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/crypto/mlkem768_vectors.h"

using cryptotest::hex;
using cryptotest::Prng;
using cryptotest::unhex;

namespace {

// Digests from Python's hashlib (OpenSSL's SHA-3); the last three inputs
// cross the SHAKE rates (168 and 136 bytes) in absorbing or squeezing.
struct KeccakCase {
  const char* name;
  std::vector<uint8_t> in;
  size_t out_len;
  const char* want;  // the last 32 bytes of the output, or all of it when shorter
};

std::vector<uint8_t> counting(size_t n, size_t repeat = 1) {
  std::vector<uint8_t> v;
  for (size_t r = 0; r < repeat; ++r)
    for (size_t i = 0; i < n; ++i) v.push_back(uint8_t(i));
  return v;
}

std::vector<uint8_t> run_keccak(const char* name, const std::vector<uint8_t>& in, size_t n) {
  std::vector<uint8_t> out(n < 64 ? 64 : n);  // the fixed-length ones write their whole digest
  std::string s = name;
  if (s == "sha3-256") sha3_256(in.data(), in.size(), out.data());
  if (s == "sha3-512") sha3_512(in.data(), in.size(), out.data());
  if (s == "shake128") shake128(in.data(), in.size(), out.data(), n);
  if (s == "shake256") shake256(in.data(), in.size(), out.data(), n);
  out.resize(n);
  return out;
}

TEST(Keccak, Vectors) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  const KeccakCase cases[] = {
      {"sha3-256", {}, 32, "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"sha3-256", abc, 32, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"sha3-256", counting(200), 32, "5f728f63bf5ee48c77f453c0490398fa645b8d4c4e56be9a41cfec344d6ca899"},
      {"sha3-512", abc, 64, "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
      {"sha3-512", counting(200), 64, "a64191bb9b137de00feef6474cfd47abf7880efbc51614a5715df12cfe0caee3"},
      {"shake128", {}, 32, "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
      {"shake128", abc, 400, "35d6dbb75651b284076f5fde47b4a0586ee173e30bd4d08f2bc59c6114bdd745"},
      {"shake256", counting(200), 32, "4ee1ca03272b05d3bfb1e1c79a967f823b9fc5e4bb3987b1ba9e9cb5afb07a5e"},
      {"shake256", counting(200, 3), 300, "c2993e6cf6afb36b650c96f1fa8cddefbbf09973e2880531b89a57b924a5290a"},
  };
  for (const KeccakCase& c : cases) {
    std::vector<uint8_t> out = run_keccak(c.name, c.in, c.out_len);
    size_t tail = c.out_len < 32 ? c.out_len : 32;
    EXPECT_EQ(hex(out.data() + (c.out_len - tail), tail), c.want) << c.name << " " << c.in.size();
  }
}

// Absorbing and squeezing in pieces gives the bytes of one call.
TEST(Keccak, PiecewiseEqualsWhole) {
  std::vector<uint8_t> in = counting(251, 3);
  std::vector<uint8_t> whole(500);
  shake128(in.data(), in.size(), whole.data(), whole.size());
  for (size_t cut : {1u, 7u, 167u, 168u, 169u}) {
    KeccakState s(SHAKE128_RATE, 0x1F);
    for (size_t i = 0; i < in.size(); i += cut) s.absorb(in.data() + i, std::min(cut, in.size() - i));
    std::vector<uint8_t> out(500);
    for (size_t i = 0; i < out.size(); i += cut) s.squeeze(out.data() + i, std::min(cut, out.size() - i));
    EXPECT_EQ(hex(out), hex(whole)) << cut;
  }
}

// A long value in full, or its SHA3-256 digest when the vector holds one.
std::string shown(const std::vector<uint8_t>& v, const char* want) {
  if (std::strlen(want) == 64 && v.size() != 32) {
    uint8_t d[32];
    sha3_256(v.data(), v.size(), d);
    return hex(d, 32);
  }
  return hex(v);
}

TEST(MlKem768, KnownAnswers) {
  for (const MlkemVector& v : kMlkemVectors) {
    auto d = unhex(v.d), z = unhex(v.z), m = unhex(v.m);
    std::vector<uint8_t> ek(MLKEM768_EK_LEN), dk(MLKEM768_DK_LEN), ct(MLKEM768_CT_LEN);
    mlkem768_keygen(d.data(), z.data(), ek.data(), dk.data());
    EXPECT_EQ(shown(ek, v.ek), v.ek) << v.d;
    EXPECT_EQ(shown(dk, v.dk), v.dk) << v.d;
    uint8_t ss[32], back[32];
    ASSERT_EQ(mlkem768_encaps(ek, m.data(), ct.data(), ss), nullptr);
    EXPECT_EQ(shown(ct, v.ct), v.ct) << v.d;
    EXPECT_EQ(hex(ss, 32), v.ss) << v.d;
    ASSERT_EQ(mlkem768_decaps(dk.data(), ct, back), nullptr);
    EXPECT_EQ(hex(back, 32), v.ss) << v.d;
    // A changed ciphertext decapsulates without error to J(z || c').
    ct[v.tamper_at] ^= uint8_t(v.tamper_bit);
    ASSERT_EQ(mlkem768_decaps(dk.data(), ct, back), nullptr);
    EXPECT_EQ(hex(back, 32), v.rej) << v.d;
  }
}

// Keys from the full rows decapsulate ciphertexts the vectors give, so the
// decapsulation side is checked on the oracle's bytes, not only on ours.
TEST(MlKem768, DecapsulatesOracleCiphertexts) {
  int full = 0;
  for (const MlkemVector& v : kMlkemVectors) {
    if (std::strlen(v.ct) != 2 * MLKEM768_CT_LEN) continue;
    ++full;
    auto dk = unhex(v.dk), ct = unhex(v.ct);
    ASSERT_EQ(dk.size(), MLKEM768_DK_LEN);
    uint8_t ss[32];
    ASSERT_EQ(mlkem768_decaps(dk.data(), ct, ss), nullptr);
    EXPECT_EQ(hex(ss, 32), v.ss);
  }
  EXPECT_GT(full, 0);
}

TEST(MlKem768, RefusesMalformedInput) {
  Prng rng(7);
  auto d = rng.fill(32), z = rng.fill(32), m = rng.fill(32);
  std::vector<uint8_t> ek(MLKEM768_EK_LEN), dk(MLKEM768_DK_LEN), ct(MLKEM768_CT_LEN);
  mlkem768_keygen(d.data(), z.data(), ek.data(), dk.data());
  uint8_t ss[32];
  for (size_t len : {size_t(0), MLKEM768_EK_LEN - 1, MLKEM768_EK_LEN + 1}) {
    std::vector<uint8_t> e(ek.begin(), ek.end());
    e.resize(len);
    EXPECT_NE(mlkem768_encaps(e, m.data(), ct.data(), ss), nullptr) << len;
  }
  // A 12-bit value of q or more anywhere in t-hat (section 7.2); rho, the
  // last 32 bytes, is free.
  for (size_t at : {size_t(0), size_t(1), size_t(1150)}) {
    std::vector<uint8_t> e = ek;
    e[at] = 0xFF;
    e[at + 1] |= at % 3 == 0 ? 0x0F : 0xF0;
    if (at % 3 == 1) e[at - 1] = 0xFF;
    EXPECT_STREQ(mlkem768_encaps(e, m.data(), ct.data(), ss), "ML-KEM encapsulation key is not reduced")
        << at;
  }
  std::vector<uint8_t> e = ek;
  e[MLKEM768_EK_LEN - 1] ^= 0xFF;
  EXPECT_EQ(mlkem768_encaps(e, m.data(), ct.data(), ss), nullptr);

  ASSERT_EQ(mlkem768_encaps(ek, m.data(), ct.data(), ss), nullptr);
  for (size_t len : {size_t(0), MLKEM768_CT_LEN - 1, MLKEM768_CT_LEN + 1}) {
    std::vector<uint8_t> c = ct;
    c.resize(len);
    uint8_t out[32];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_STREQ(mlkem768_decaps(dk.data(), c, out), "ML-KEM ciphertext has the wrong length");
    for (uint8_t b : out) EXPECT_EQ(b, 0);
  }
}

uint64_t g_seed = 1;
void test_random(uint8_t* out, size_t len) {
  Prng p(g_seed++);
  auto v = p.fill(len);
  std::memcpy(out, v.data(), len);
}

// The server's half of mlkem768x25519-sha256 as OpenSSH writes it: encapsulate
// to the client's key, reply ct || X25519 public, K = SHA-256(ss || x25519).
struct Server {
  std::vector<uint8_t> reply;
  uint8_t k[32];
  ErrorText run(const std::vector<uint8_t>& client, uint64_t seed) {
    Prng rng(seed);
    auto m = rng.fill(32), priv = rng.fill(32);
    reply.assign(MLKEM768_CT_LEN + 32, 0);
    uint8_t secrets[64];
    if (ErrorText e = mlkem768_encaps(ByteSpan(client.data(), MLKEM768_EK_LEN), m.data(),
                                      reply.data(), secrets))
      return e;
    x25519_base(reply.data() + MLKEM768_CT_LEN, priv.data());
    if (!x25519(secrets + 32, priv.data(), client.data() + MLKEM768_EK_LEN)) return "zero";
    sha256_simple(secrets, 64, k);
    return nullptr;
  }
};

TEST(MlKem768X25519, Descriptor) {
  pubkey_set_random(test_random);
  const SshKex* k = ssh_kex_find("mlkem768x25519-sha256");
  ASSERT_EQ(k, &ssh_kex_mlkem768x25519_sha256);
  ASSERT_EQ(ssh_kex_mlkem768x25519().size(), 1u);
  EXPECT_EQ(ssh_kex_mlkem768x25519()[0], k);
  EXPECT_EQ(k->method, SSH_KEX_ECDH);
  EXPECT_EQ(k->hash, &ssh_sha256);
  const SshEcdh* e = k->ecdh;
  ASSERT_EQ(e, &ssh_ecdh_mlkem768x25519);
  EXPECT_EQ(e->public_len, 1216u);
  EXPECT_EQ(e->peer_len, 1120u);
  EXPECT_EQ(e->secret_len, 32u);
  EXPECT_TRUE(e->secret_as_string);

  for (uint64_t round = 0; round < 3; ++round) {
    EcdhContext* c = e->make_context();
    std::vector<uint8_t> pub(e->public_len);
    e->public_key(c, pub.data());
    Server s;
    ASSERT_EQ(s.run(pub, 100 + round), nullptr);
    uint8_t out[32];
    ASSERT_EQ(e->shared_secret(c, s.reply, out), nullptr);
    EXPECT_EQ(hex(out, 32), hex(s.k, 32));

    // Implicit rejection: a changed ciphertext gives another K, no error.
    std::vector<uint8_t> bad = s.reply;
    bad[round * 100] ^= 1;
    ASSERT_EQ(e->shared_secret(c, bad, out), nullptr);
    EXPECT_NE(hex(out, 32), hex(s.k, 32));

    // Wrong lengths (the client's length, one short, one long) and a zero
    // X25519 value are refused, with K zero.
    for (size_t len : {size_t(1216), size_t(1119), size_t(1121), size_t(0), size_t(32)}) {
      std::vector<uint8_t> r = s.reply;
      r.resize(len);
      std::memset(out, 0xAA, sizeof out);
      EXPECT_NE(e->shared_secret(c, r, out), nullptr) << len;
      for (uint8_t b : out) EXPECT_EQ(b, 0);
    }
    std::vector<uint8_t> zero = s.reply;
    std::memset(zero.data() + MLKEM768_CT_LEN, 0, 32);
    EXPECT_STREQ(e->shared_secret(c, zero, out), "Curve25519 shared secret is zero");
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    e->free_context(c);
  }
  e->free_context(nullptr);
}

}  // namespace
