// Public-key speed against OpenSSL on the same machine and run: modular
// exponentiation with a 2048-bit modulus and exponent (the public-exponent
// routine and the one for secrets), RSA-2048 signing and verification
// ("ssh-rsa", SHA-1, e = 65537), DSA-1024 and a group-14 Diffie-Hellman
// exchange. Figures are operations per second.
//
// The same program builds for Win32 without OpenSSL; there it prints our
// figures alone, with "win32" in front of each name (bench/pubkey_win32.sh
// runs it under Wine after the native figures).
#if !defined(_WIN32)
#define BENCH_OPENSSL 1
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "crypto/mpint.h"
#include "crypto/pubkey.h"
#include "tests/crypto/pubkey_test_util.h"

using namespace cryptotest;

namespace {

volatile uint32_t sink;
constexpr size_t kOps = 1000000;  // so that the harness's "MB/s" reads as operations per second

#if defined(_WIN32)
const char* const kPrefix = "win32 ";
#else
const char* const kPrefix = "";
#endif

std::string name_of(const char* what) { return std::string(kPrefix) + what; }

template <typename F, typename G>
void figure(const char* what, F&& ours, G&& theirs) {
#if BENCH_OPENSSL
  double a, b;
  bench::compare(ours, theirs, kOps, &a, &b, 3);
  bench::print_figure(name_of(what).c_str(), a, "ops/s", "OpenSSL", b);
#else
  (void)theirs;
  double a = bench::measure(ours, kOps, 3);
  bench::print_figure(name_of(what).c_str(), a, "ops/s");
#endif
}

#if BENCH_OPENSSL
BIGNUM* bn_of(const char* h) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, h);
  return b;
}
BIGNUM* bn_of(const MpInt& x) { return bn_of(mp_to_hex(x).c_str()); }
#endif

}  // namespace

int main() {
  pubkey_set_random(test_random);
  const RsaFixture& f = kRsaFixtures[1];  // 2048 bits
  Prng rng(2048);

  // modpow: a random base and a random 2048-bit exponent mod the RSA modulus.
  MpPtr n = mp_hex(f.n);
  std::vector<uint8_t> bb = rng.fill(256), eb = rng.fill(256);
  eb[0] |= 0x80;
  MpPtr base = mp_from_bytes(bb.data(), bb.size()), e = mp_from_bytes(eb.data(), eb.size());
#if BENCH_OPENSSL
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *bn_n = bn_of(*n), *bn_base = bn_of(*base), *bn_e = bn_of(*e), *bn_r = BN_new();
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, bn_n, ctx);
#endif
  figure(
      "modpow 2048-bit modulus, 2048-bit exponent",
      [&] { sink = mp_modpow(*base, *e, *n)->d[0]; },
      [&] {
#if BENCH_OPENSSL
        BN_mod_exp_mont(bn_r, bn_base, bn_e, bn_n, ctx, nullptr);
        sink = BN_is_odd(bn_r);
#endif
      });
  figure(
      "modpow 2048-bit, secret exponent (constant time)",
      [&] { sink = mp_modpow_sec(*base, *e, *n)->d[0]; },
      [&] {
#if BENCH_OPENSSL
        BN_mod_exp_mont_consttime(bn_r, bn_base, bn_e, bn_n, ctx, mont);
        sink = BN_is_odd(bn_r);
#endif
      });

  // RSA-2048 with SHA-1, as "ssh-rsa".
  SignKeyPtr key = rsa_key(f);
  Bytes sig = ssh_rsa.sign(key.get(), message_span());
#if BENCH_OPENSSL
  RSA* rsa = RSA_new();
  RSA_set0_key(rsa, bn_of(f.n), bn_of(f.e), bn_of(f.d));
  RSA_set0_factors(rsa, bn_of(f.p), bn_of(f.q));
  {
    MpPtr p1 = mp_hex(f.p), q1 = mp_hex(f.q), d = mp_hex(f.d);
    mp_decrement(*p1);
    mp_decrement(*q1);
    RSA_set0_crt_params(rsa, bn_of(*mp_mod(*d, *p1)), bn_of(*mp_mod(*d, *q1)), bn_of(f.iqmp));
  }
  uint8_t digest[20];
  SHA1(reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage - 1, digest);
  std::vector<uint8_t> osig(256);
  unsigned osig_len = 0;
  RSA_sign(NID_sha1, digest, 20, osig.data(), &osig_len, rsa);
#endif
  figure(
      "RSA-2048 sign",
      [&] { sink = ssh_rsa.sign(key.get(), message_span()).back(); },
      [&] {
#if BENCH_OPENSSL
        uint8_t d[20];
        SHA1(reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage - 1, d);
        unsigned len;
        RSA_sign(NID_sha1, d, 20, osig.data(), &len, rsa);
        sink = osig[0];
#endif
      });
  SignKeyPtr pub(ssh_rsa.new_public(rsa_public_blob(f).b));
  figure(
      "RSA-2048 verify",
      [&] { sink = ssh_rsa.verify_signature(pub.get(), sig, message_span()); },
      [&] {
#if BENCH_OPENSSL
        uint8_t d[20];
        SHA1(reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage - 1, d);
        sink = RSA_verify(NID_sha1, d, 20, osig.data(), osig_len, rsa);
#endif
      });

  // DSA-1024 (160-bit q).
  const DsaFixture& df = kDsaFixture;
  SignKeyPtr dkey = dsa_key(df);
  Bytes dsig = ssh_dss.sign(dkey.get(), message_span());
#if BENCH_OPENSSL
  DSA* dsa = DSA_new();
  DSA_set0_pqg(dsa, bn_of(df.p), bn_of(df.q), bn_of(df.g));
  DSA_set0_key(dsa, bn_of(df.y), bn_of(df.x));
  std::vector<uint8_t> dder(DSA_size(dsa));
  unsigned dder_len = 0;
  DSA_sign(0, digest, 20, dder.data(), &dder_len, dsa);
#endif
  figure(
      "DSA-1024 sign",
      [&] { sink = ssh_dss.sign(dkey.get(), message_span()).back(); },
      [&] {
#if BENCH_OPENSSL
        uint8_t d[20];
        SHA1(reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage - 1, d);
        unsigned len;
        DSA_sign(0, d, 20, dder.data(), &len, dsa);
        sink = dder[0];
#endif
      });
  figure(
      "DSA-1024 verify",
      [&] { sink = ssh_dss.verify_signature(dkey.get(), dsig, message_span()); },
      [&] {
#if BENCH_OPENSSL
        uint8_t d[20];
        SHA1(reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage - 1, d);
        sink = DSA_verify(0, d, 20, dder.data(), dder_len, dsa);
#endif
      });

  // Group 14: our side of one exchange (e, then K from the peer's value)
  // with a 224-bit exponent, against OpenSSL generating a key (it knows the
  // group and picks an exponent of twice its 112-bit strength) and
  // computing the shared secret.
  DhPtr peer = dh_setup_group(&ssh_dh_group14_sha1);
  MpPtr f_val = dh_create_e(peer.get(), 0);
#if BENCH_OPENSSL
  DH* dh = DH_new();
  DH_set0_pqg(dh, BN_get_rfc3526_prime_2048(nullptr), nullptr, bn_of("02"));
  BIGNUM* bn_f = bn_of(*f_val);
  std::vector<uint8_t> shared(256);
#endif
  figure(
      "DH group14 exchange, 224-bit exponent",
      [&] {
        DhPtr c = dh_setup_group(&ssh_dh_group14_sha1);
        MpPtr ev = dh_create_e(c.get(), 224);
        MpPtr k;
        if (dh_find_k(c.get(), *f_val, &k)) std::abort();
        sink = k->d[0] ^ ev->d[0];
      },
      [&] {
#if BENCH_OPENSSL
        DH* d = DH_new();
        DH_set0_pqg(d, BN_get_rfc3526_prime_2048(nullptr), nullptr, bn_of("02"));
        DH_generate_key(d);
        sink = DH_compute_key(shared.data(), bn_f, d);
        DH_free(d);
#endif
      });
#if BENCH_OPENSSL
  DH_free(dh);
  BN_free(bn_f);
  DSA_free(dsa);
  RSA_free(rsa);
  BN_MONT_CTX_free(mont);
  BN_free(bn_n);
  BN_free(bn_base);
  BN_free(bn_e);
  BN_free(bn_r);
  BN_CTX_free(ctx);
#endif
  return 0;
}
