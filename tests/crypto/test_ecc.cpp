// X25519 (RFC 7748) and Ed25519 (RFC 8032) against their published
// vectors, the curve25519-sha256 descriptors, and the "ssh-ed25519" key
// through the SshSignKey operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/ecc.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

// All values are hex of 32 bytes in little-endian order, so a point of 9 is written as 09 followed
// by zeros.
struct X25519Vector {
  const char *scalar, *point, *out;
};
// RFC 7748 section 5.2, and the key pairs and shared secret of section 6.1.
const X25519Vector kX25519[] = {
    {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
    {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
     "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "0900000000000000000000000000000000000000000000000000000000000000",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
    {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "0900000000000000000000000000000000000000000000000000000000000000",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
};

TEST(X25519, Rfc7748Vectors) {
  for (const auto& v : kX25519) {
    auto k = unhex(v.scalar), u = unhex(v.point);
    uint8_t out[32];
    ASSERT_TRUE(x25519(out, k.data(), u.data()));
    EXPECT_EQ(hex(out, 32), v.out);
  }
}

// Row 2 has the base point 9 as its input, so the fixed-base function must give the same output as
// the general one did for that row.
TEST(X25519, BaseMatchesPointNine) {
  auto k = unhex(kX25519[2].scalar);
  uint8_t out[32];
  x25519_base(out, k.data());
  EXPECT_EQ(hex(out, 32), kX25519[2].out);
}

// RFC 7748 section 5.2: k and u start as 9; each round k, u = X25519(k, u), k.
TEST(X25519, Rfc7748Iterated) {
  // The initialiser sets the first byte to 9 and the rest to zero, which is the number 9 in
  // little-endian order.
  uint8_t k[32] = {9}, u[32] = {9}, r[32];
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_TRUE(x25519(r, k, u));
    // The old k has to move to u before r overwrites it; swapping these two copies would make u
    // and k equal.
    std::memcpy(u, k, 32);
    std::memcpy(k, r, 32);
    // Checking the first round separately tells a wrong multiplication from a mistake that only
    // appears in later rounds.
    if (i == 1) {
      EXPECT_EQ(hex(k, 32), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(hex(k, 32), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

// The million-round figure of RFC 7748 takes about a minute; run it with
// MORVA_SLOW_TESTS=1.
TEST(X25519, Rfc7748IteratedMillion) {
  // Only the presence of the variable counts, so even an empty value or 0 turns the test on.
  if (!std::getenv("MORVA_SLOW_TESTS")) GTEST_SKIP() << "set MORVA_SLOW_TESTS=1";
  uint8_t k[32] = {9}, u[32] = {9}, r[32];
  for (int i = 1; i <= 1000000; ++i) {
    ASSERT_TRUE(x25519(r, k, u));
    std::memcpy(u, k, 32);
    std::memcpy(k, r, 32);
  }
  EXPECT_EQ(hex(k, 32), "7c3911e0ab2586fd864497297e575e6f3bc601c0883c30df5f4dd2d24f665424");
}

// Points of small order give the all-zero secret, which is refused; the top
// bit of u is ignored; u >= p is taken modulo p.
TEST(X25519, SmallOrderPointsRefused) {
  // With p = 2^255 - 19, the last three entries are p - 1, p and p + 1. The final two reduce to 0
  // and 1, the same points as the first two entries in a different encoding.
  const char* small[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"};
  auto k = unhex(kX25519[0].scalar);
  for (const char* p : small) {
    auto u = unhex(p);
    uint8_t out[32];
    EXPECT_FALSE(x25519(out, k.data(), u.data())) << p;
    // The output is checked as well as the result, so a refused call must leave 32 zero bytes and
    // not stale memory.
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    // Setting the unused top bit must not turn a refused point into an accepted one.
    u[31] |= 0x80;
    EXPECT_FALSE(x25519(out, k.data(), u.data())) << p;
  }
  // The same top bit on an ordinary point: both calls succeed and give the same secret.
  auto u = unhex(kX25519[0].point);
  uint8_t a[32], b[32];
  ASSERT_TRUE(x25519(a, k.data(), u.data()));
  u[31] |= 0x80;
  ASSERT_TRUE(x25519(b, k.data(), u.data()));
  EXPECT_EQ(hex(a, 32), hex(b, 32));
}

// Goes up with each call, so successive calls return different but repeatable bytes. With a fixed
// seed, two key pairs drawn from this source would be identical.
uint64_t g_rand_state = 1;
void test_random(uint8_t* out, size_t len) {
  Prng p(g_rand_state++);
  auto v = p.fill(len);
  std::memcpy(out, v.data(), len);
}

TEST(X25519, KexDescriptors) {
  // Installed before any context is made, and it stays in force when this test ends.
  pubkey_set_random(test_random);
  for (const SshKex* k : ssh_kex_curve25519()) {
    // A curve method carries an ecdh table and no prime. The two group methods checked after the
    // loop show the other side: the DH method value and a null ecdh.
    EXPECT_EQ(k->method, SSH_KEX_ECDH);
    ASSERT_NE(k->ecdh, nullptr);
    EXPECT_EQ(k->hash, &ssh_sha256);
    EXPECT_EQ(k->prime, nullptr);
    EXPECT_EQ(ssh_kex_find(k->ssh_name), k);
  }
  EXPECT_STREQ(ssh_kex_curve25519()[0]->ssh_name, "curve25519-sha256");
  EXPECT_STREQ(ssh_kex_curve25519()[1]->ssh_name, "curve25519-sha256@libssh.org");
  EXPECT_EQ(ssh_dh_group14_sha1.method, SSH_KEX_DH);
  EXPECT_EQ(ssh_dh_gex_sha256.ecdh, nullptr);
  const SshEcdh* e = &ssh_ecdh_x25519;
  EcdhContext* a = e->make_context();
  EcdhContext* b = e->make_context();
  uint8_t pa[32], pb[32], ka[32], kb[32];
  e->public_key(a, pa);
  e->public_key(b, pb);
  EXPECT_NE(hex(pa, 32), hex(pb, 32));
  // shared_secret returns null on success and something non-null on failure, the reverse of the
  // bool results elsewhere in these tests.
  ASSERT_EQ(e->shared_secret(a, ByteSpan(pb, 32), ka), nullptr);
  ASSERT_EQ(e->shared_secret(b, ByteSpan(pa, 32), kb), nullptr);
  EXPECT_EQ(hex(ka, 32), hex(kb, 32));
  uint8_t zero[32] = {};
  // Three peer values that must be refused: a point of small order with the right length, one byte
  // too few, and nothing at all.
  EXPECT_NE(e->shared_secret(a, ByteSpan(zero, 32), ka), nullptr);
  EXPECT_NE(e->shared_secret(a, ByteSpan(pb, 31), ka), nullptr);
  EXPECT_NE(e->shared_secret(a, ByteSpan(pb, 0), ka), nullptr);
  e->free_context(a);
  e->free_context(b);
  // Freeing a null context must be harmless.
  e->free_context(nullptr);
}

// ---- Ed25519 ---------------------------------------------------------------

struct EdVector {
  // Hex strings: seed and public key of 32 bytes, a message of any length, and a signature of 64
  // bytes, R followed by S.
  const char *seed, *pub, *msg, *sig;
};
// RFC 8032 section 7.1, tests 1 to 3 and the SHA(abc) one.
const EdVector kEd25519[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& v : kEd25519) {
    auto seed = unhex(v.seed), msg = unhex(v.msg);
    uint8_t pub[32], sig[64];
    ed25519_public_key(pub, seed.data());
    EXPECT_EQ(hex(pub, 32), v.pub);
    // Signs with the public key that was just derived from the seed, so the exact match below
    // covers both functions. Ed25519 signatures are deterministic, which is why a byte comparison
    // is possible.
    ed25519_sign(sig, seed.data(), pub, msg);
    EXPECT_EQ(hex(sig, 64), v.sig);
    EXPECT_TRUE(ed25519_verify(sig, pub, msg));
    // Any flipped bit of the signature, the key or the message fails.
    for (int bit = 0; bit < 512; bit += 7) {
      // The step of 7 shares no factor with 8, so the flips visit every bit position within a
      // byte: bit 7 is 80 in byte 0, bit 14 is 40 in byte 1. They run through both R and S.
      sig[bit / 8] ^= 1 << (bit % 8);
      EXPECT_FALSE(ed25519_verify(sig, pub, msg)) << bit;
      // A second XOR with the same mask restores the signature, so each round tests one changed
      // bit only.
      sig[bit / 8] ^= 1 << (bit % 8);
    }
    pub[5] ^= 4;
    EXPECT_FALSE(ed25519_verify(sig, pub, msg));
    // The key must be correct again here, otherwise the message check below would fail for the
    // wrong reason.
    pub[5] ^= 4;
    // Lengthening the message works for the first vector too, whose message is empty and has no
    // bit to flip.
    msg.push_back(0);
    EXPECT_FALSE(ed25519_verify(sig, pub, msg));
  }
}

// S >= L is refused even though S - L would verify (RFC 8032 5.1.7).
TEST(Ed25519, NonCanonicalSRefused) {
  // The message of this vector is empty, which is why verification gets an empty one below.
  const auto& v = kEd25519[0];
  auto sig = unhex(v.sig), pub = unhex(v.pub);
  // The order of the base point in little-endian bytes; the 10 in the last byte is the 2^252 term.
  const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds L to S, the second half of the signature, byte by byte. A sum is at most 255 + 255 + 1 =
  // 511, so the carry is 0 or 1. S is below L, so S + L stays under 2^254 and nothing is lost
  // after byte 31.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned t = sig[32 + i] + L[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(t);
    carry = t >> 8;
  }
  EXPECT_FALSE(ed25519_verify(sig.data(), pub.data(), {}));
}

// A y that is not below p, or an x that does not exist, is not a point.
TEST(Ed25519, BadPublicKeysRefused) {
  auto sig = unhex(kEd25519[0].sig);
  // This is y = p exactly, the smallest value out of range. A decoder that reduced it would read
  // it as y = 0.
  auto high = unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(ed25519_verify(sig.data(), high.data(), {}));
  auto nox = unhex("0200000000000000000000000000000000000000000000000000000000000000");
  EXPECT_FALSE(ed25519_verify(sig.data(), nox.data(), {}));
}

// Builds an SSH string: a four-byte big-endian length, then the data. Only the lowest length byte
// is filled in, so the data must be shorter than 256 bytes. For ssh-ed25519 the prefix is 00 00 00
// 0b.
std::vector<uint8_t> ssh_string(const std::string& s) {
  std::vector<uint8_t> v = {0, 0, 0, static_cast<uint8_t>(s.size())};
  v.insert(v.end(), s.begin(), s.end());
  return v;
}
std::vector<uint8_t> ssh_string(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> v = {0, 0, 0, static_cast<uint8_t>(s.size())};
  v.insert(v.end(), s.begin(), s.end());
  return v;
}
// The first argument is taken by value, so the caller's vector stays unchanged and calls can be
// nested.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Ed25519, SshSignKey) {
  const SshSignKey* alg = ssh_sign_key_find("ssh-ed25519");
  ASSERT_EQ(alg, &ssh_ed25519);
  EXPECT_STREQ(alg->cache_type, "ssh-ed25519");
  EXPECT_STREQ(alg->key_type, "ssh-ed25519");
  const auto& v = kEd25519[2];
  auto pub = unhex(v.pub), seed = unhex(v.seed), msg = unhex(v.msg);
  // 51 bytes in all: 4 + 11 for the type word and 4 + 32 for the key.
  auto blob = cat(ssh_string("ssh-ed25519"), ssh_string(pub));
  SignKeyPtr key(alg->new_public(blob));
  ASSERT_TRUE(key);
  EXPECT_EQ(alg->public_blob(key.get()), blob);
  // The size reported is that of the field, 255 bits, not the 256 bits that the encoding occupies.
  EXPECT_EQ(alg->public_bits(blob), 255u);
  auto sigblob = cat(ssh_string("ssh-ed25519"), ssh_string(unhex(v.sig)));
  EXPECT_EQ(alg->verify_signature(key.get(), sigblob, msg), 1);
  EXPECT_EQ(alg->verify_signature(key.get(), sigblob, {}), 0);
  EXPECT_TRUE(alg->sign(key.get(), msg).empty());  // no private part
  EXPECT_TRUE(alg->private_blob(key.get()).empty());
  // A wrong type word, a short key, trailing truncation: no key.
  EXPECT_EQ(alg->new_public(cat(ssh_string("ssh-ed448"), ssh_string(pub))), nullptr);
  auto shortpub = pub;
  shortpub.pop_back();
  EXPECT_EQ(alg->new_public(cat(ssh_string("ssh-ed25519"), ssh_string(shortpub))), nullptr);
  // Tries every proper prefix of the blob, from 0 to 50 bytes, so a cut inside either length field
  // or either string must be refused.
  for (size_t n = 0; n < blob.size(); ++n)
    EXPECT_EQ(alg->new_public(ByteSpan(blob.data(), n)), nullptr) << n;
  // Ten bytes end inside the type word, and the answer for a blob that cannot be parsed is 0.
  EXPECT_EQ(alg->public_bits(ByteSpan(blob.data(), 10)), 0u);
  // Signature blobs: wrong name, wrong length, truncated.
  EXPECT_EQ(alg->verify_signature(key.get(), cat(ssh_string("ssh-rsa"), ssh_string(unhex(v.sig))), msg), 0);
  // The same for the 83 bytes of the signature blob: verification must answer 0 for each cut, not
  // read past the end.
  for (size_t n = 0; n < sigblob.size(); ++n)
    EXPECT_EQ(alg->verify_signature(key.get(), ByteSpan(sigblob.data(), n), msg), 0) << n;

  // With the private part: signs as RFC 8032 does, round-trips its blobs.
  auto privblob = ssh_string(seed);
  // create_key takes the public blob and the private blob separately and has to check that they
  // belong together, as the mismatched seed further down shows.
  SignKeyPtr priv(alg->create_key(blob, privblob));
  ASSERT_TRUE(priv);
  // Signing is deterministic, so the blob must equal the published signature with its type word in
  // front.
  EXPECT_EQ(alg->sign(priv.get(), msg), sigblob);
  auto pb = alg->private_blob(priv.get());
  EXPECT_EQ(std::vector<uint8_t>(pb.begin(), pb.end()), privblob);
  auto otherseed = unhex(kEd25519[0].seed);
  EXPECT_EQ(alg->create_key(blob, ssh_string(otherseed)), nullptr);  // not this key's seed
  // Agent form: string pub, string seed || pub.
  auto agent = cat(ssh_string(pub), ssh_string(cat(seed, pub)));
  SignKeyPtr ak(alg->openssh_create_key(agent));
  ASSERT_TRUE(ak);
  // The first call, with no buffer, returns the size needed, which sets the length of out. The
  // second call then writes into it and must report the same size.
  std::vector<uint8_t> out(alg->openssh_format_key(ak.get(), nullptr, 0));
  EXPECT_EQ(alg->openssh_format_key(ak.get(), out.data(), out.size()), agent.size());
  EXPECT_EQ(out, agent);
  // The public key appears twice in this form, alone and after the seed. This changes the last
  // byte of the second copy, so the two disagree and the key must be refused.
  agent[agent.size() - 1] ^= 1;
  EXPECT_EQ(alg->openssh_create_key(agent), nullptr);

  // The text belongs to the caller and is released with mem_free, as is the one from format_key
  // below.
  char* fp = alg->fingerprint(key.get());
  EXPECT_EQ(std::string(fp).substr(0, 16), "ssh-ed25519 255 ");
  // The prefix checked above is 11 + 1 + 3 + 1 = 16 characters, and the digest text after it must
  // be exactly 47.
  EXPECT_EQ(std::strlen(fp), 16u + 47u);
  mem_free(fp);
  char* text = alg->format_key(key.get());
  EXPECT_EQ(std::string(text).substr(0, 2), "0x");
  EXPECT_NE(std::string(text).find(",0x"), std::string::npos);
  mem_free(text);
}

}  // namespace
