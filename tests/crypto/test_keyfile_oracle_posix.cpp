// OpenSSL as the oracle for keys read from key files: each fixture's key
// signs a message and OpenSSL verifies the signature with the same key read
// from its PEM form; the private numbers we read equal OpenSSL's. Host
// build only.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdio>
#include <memory>
#include <string>

#include "crypto/keyfile.h"
#include "tests/crypto/keyfile_test_util.h"
#include "tests/crypto/pubkey_test_util.h"

using namespace cryptotest;

namespace {

EVP_PKEY* read_pem(const char* name) {
  std::FILE* f = std::fopen(key_fixture(name).c_str(), "r");
  if (!f) return nullptr;
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return k;
}

std::string bn_hex(const BIGNUM* b) {
  char* h = BN_bn2hex(b);
  std::string s(h);
  OPENSSL_free(h);
  for (char& c : s) c = static_cast<char>(tolower(c));
  size_t z = s.find_first_not_of('0');
  return z == std::string::npos ? "0" : s.substr(z);
}

const uint8_t kMsg[] = "signed with a key from a key file";

void expect_rsa_verifies(const RsaKey& key, EVP_PKEY* pem) {
  RSA* rsa = const_cast<RSA*>(EVP_PKEY_get0_RSA(pem));
  ASSERT_TRUE(rsa);
  const BIGNUM *n, *e, *d, *p, *q;
  RSA_get0_key(rsa, &n, &e, &d);
  RSA_get0_factors(rsa, &p, &q);
  EXPECT_EQ(bn_hex(n), mp_to_hex(*key.modulus));
  EXPECT_EQ(bn_hex(e), mp_to_hex(*key.exponent));
  EXPECT_EQ(bn_hex(d), mp_to_hex(*key.private_exponent));
  // Ours has p > q whichever way OpenSSL holds them.
  std::string ph = mp_to_hex(*key.p), qh = mp_to_hex(*key.q);
  EXPECT_TRUE((ph == bn_hex(p) && qh == bn_hex(q)) || (ph == bn_hex(q) && qh == bn_hex(p)));

  Bytes sig = ssh_rsa.sign(&key, ByteSpan(kMsg, sizeof kMsg));
  ASSERT_GT(sig.size(), 15u);
  Bytes s(sig.begin() + 15, sig.end());  // after "ssh-rsa" and the length of s
  s.insert(s.begin(), static_cast<size_t>(RSA_size(rsa)) - s.size(), 0);
  uint8_t digest[20];
  SHA1(kMsg, sizeof kMsg, digest);
  EXPECT_EQ(1, RSA_verify(NID_sha1, digest, 20, s.data(), static_cast<unsigned>(s.size()), rsa));
}

void expect_dsa_verifies(const SignKey* key, EVP_PKEY* pem) {
  DSA* dsa = const_cast<DSA*>(EVP_PKEY_get0_DSA(pem));
  ASSERT_TRUE(dsa);
  const BIGNUM *y, *x;
  DSA_get0_key(dsa, &y, &x);
  const auto* k = static_cast<const DssKey*>(key);
  EXPECT_EQ(bn_hex(x), mp_to_hex(*k->x));
  EXPECT_EQ(bn_hex(y), mp_to_hex(*k->y));

  Bytes sig = ssh_dss.sign(key, ByteSpan(kMsg, sizeof kMsg));
  ASSERT_EQ(55u, sig.size());
  DSA_SIG* s = DSA_SIG_new();
  DSA_SIG_set0(s, BN_bin2bn(sig.data() + 15, 20, nullptr), BN_bin2bn(sig.data() + 35, 20, nullptr));
  uint8_t digest[20];
  SHA1(kMsg, sizeof kMsg, digest);
  EXPECT_EQ(1, DSA_do_verify(digest, 20, s, dsa));
  DSA_SIG_free(s);
}

struct PemDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

TEST(KeyFileOracle, NativeKeysSignForOpenSsl) {
  struct Row {
    const char* file;
    const char* pem;
    bool encrypted;
  } rows[] = {{"rsa-v2.hpk", "rsa.pem", false},      {"rsa-v2-aes.hpk", "rsa.pem", true},
              {"rsa-v1-hash.hpk", "rsa.pem", false}, {"rsa-v1-aes.hpk", "rsa.pem", true},
              {"dsa-v2.hpk", "dsa.pem", false},      {"dsa-v2-aes.hpk", "dsa.pem", true},
              {"dsa-v1-aes-hash.hpk", "dsa.pem", true}};
  for (const Row& r : rows) {
    std::unique_ptr<EVP_PKEY, PemDeleter> pem(read_pem(r.pem));
    ASSERT_TRUE(pem) << r.pem;
    ErrorText err = nullptr;
    Ssh2KeyResult k = ssh2_key_load(key_fixture(r.file).c_str(), r.encrypted ? kFixturePassphrase : nullptr, &err);
    ASSERT_TRUE(k.loaded()) << r.file << ": " << (err ? err : "");
    if (k.key->alg == &ssh_rsa)
      expect_rsa_verifies(*static_cast<const RsaKey*>(k.key->key.get()), pem.get());
    else
      expect_dsa_verifies(k.key->key.get(), pem.get());
  }
}

TEST(KeyFileOracle, Ssh1KeysSignForOpenSsl) {
  std::unique_ptr<EVP_PKEY, PemDeleter> pem(read_pem("rsa.pem"));
  ASSERT_TRUE(pem);
  for (const char* file : {"rsa1.key", "rsa1-3des.key"}) {
    std::unique_ptr<RsaKey, void (*)(RsaKey*)> key(rsa_new(), rsa_free);
    ErrorText err = nullptr;
    ASSERT_EQ(1, ssh1_key_load(key_fixture(file).c_str(), key.get(), kFixturePassphrase, &err)) << err;
    expect_rsa_verifies(*key, pem.get());
  }
}

}  // namespace
