// ECDSA and ECDH on the NIST curves against OpenSSL's EVP in the same run:
// P-256 signature verification and signing ("ecdsa-sha2-nistp256" through
// the SshSignKey operations: SHA-256 of a 200-byte message, the blob
// parsed), the P-256 ECDH shared secret (the peer's point checked), and
// the same three for P-384 and P-521, then P-256 on our portable code.
// Figures are operations per second.
//
// The same program builds for Win32 without OpenSSL; there it prints our
// figures alone, with "win32" in front of each name
// (bench/nist_ecc_win32.sh runs it under Wine).
#if !defined(_WIN32)
#define BENCH_OPENSSL 1
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "crypto/cpu.h"
#include "crypto/nist_ecc.h"

namespace {

volatile uint32_t sink;
// Each call is counted as 1,000,000 bytes, so 2,500 calls a second come out as 2,500 MB/s.
constexpr size_t kOps = 1000000;  // so that the harness's "MB/s" reads as operations per second

#if defined(_WIN32)
const char* const kPrefix = "win32 ";
#else
const char* const kPrefix = "";
#endif

// With OpenSSL both callables are timed and printed side by side. Without it theirs has an empty
// body, so only ours is measured.
template <typename F, typename G>
void figure(const std::string& what, F&& ours, G&& theirs) {
  std::string name = kPrefix + what;
#if BENCH_OPENSSL
  double a, b;
  bench::compare(ours, theirs, kOps, &a, &b, 3);
  bench::print_figure(name.c_str(), a, "ops/s", "OpenSSL", b);
#else
  (void)theirs;
  double a = bench::measure(ours, kOps, 3);
  bench::print_figure(name.c_str(), a, "ops/s");
#endif
}

// Repeatable filler from a 32-bit xorshift: the same seed gives the same bytes on every run. The +
// 1 keeps seed 0 from producing state 0, which xorshift could never leave.
std::vector<uint8_t> bytes_of(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// Appends an SSH string: a 4-byte big-endian length, then the bytes. The 19 characters of
// "ecdsa-sha2-nistp256" get the prefix 00 00 00 13.
void put_string(std::vector<uint8_t>& out, const void* p, size_t n) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}
// Appends a non-negative SSH mpint from big-endian bytes. Leading zeros go, and one zero byte
// returns if the top bit is set, since the number would otherwise read as negative: 00 00 80 01
// becomes 00 00 00 03 00 80 01. Zero becomes an empty string.
void put_mpint(std::vector<uint8_t>& out, const uint8_t* be, size_t n) {
  while (n && *be == 0) {
    ++be;
    --n;
  }
  std::vector<uint8_t> v;
  if (n && (be[0] & 0x80)) v.push_back(0);
  v.insert(v.end(), be, be + n);
  put_string(out, v.data(), v.size());
}

// A private scalar below n (the top byte kept small).
std::vector<uint8_t> scalar_of(const NistCurve& c, uint32_t seed) {
  std::vector<uint8_t> k = bytes_of(c.bytes, seed);
  // P-256 and P-384 fill whole bytes, so 0x7f clears the top bit and the value stays under n,
  // whose top byte is ff. For P-521, 521 % 8 is 1 and the mask is (1 << 1) - 1 = 1, which limits
  // the value to 521 bits.
  k[0] &= c.bits % 8 ? (1 << (c.bits % 8)) - 1 : 0x7f;
  // An odd scalar cannot be zero.
  k[c.bytes - 1] |= 1;
  return k;
}

#if BENCH_OPENSSL
// Imports a raw key into OpenSSL. An empty d gives a public key from the point alone, otherwise a
// key pair. The caller frees the result.
EVP_PKEY* evp_key(const char* group, const std::vector<uint8_t>& d, const uint8_t* point,
                  size_t point_len) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, point_len);
  BIGNUM* bn = nullptr;
  if (!d.empty()) {
    bn = BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, bn);
  }
  // The builder refers to the pushed values until this call copies them out, so bn and the point
  // must stay alive up to here. For a public key bn is still null, which BN_free accepts.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, d.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  // The import calls above are not checked one by one; if the import fails, key is still null
  // here.
  if (!key) {
    std::fprintf(stderr, "OpenSSL refused the %s key\n", group);
    std::exit(1);
  }
  return key;
}
#endif

// The index, 0 to 2, picks the curve from our signing keys, our key exchanges and the label tables
// alike, so all of them must keep the order P-256, P-384, P-521.
void curve_cases(int index, const char* suffix) {
  const NistCurve& c = *ssh_ecdsa_curve(ssh_ecdsa_keys()[index]);
  const SshSignKey* alg = ssh_ecdsa_keys()[index];
  const char* label[] = {"P-256", "P-384", "P-521"};
#if BENCH_OPENSSL
  const char* group[] = {"P-256", "P-384", "P-521"};
  const char* md[] = {"SHA256", "SHA384", "SHA512"};
#endif
  std::vector<uint8_t> d = scalar_of(c, 11 + index), msg = bytes_of(200, 12);
  std::vector<uint8_t> point(c.point_len);
  c.base_mult(point.data(), d.data());
  std::vector<uint8_t> blob, priv;
  // The public blob is three strings: algorithm name, curve name and public point. The private
  // blob is the scalar alone as an mpint.
  put_string(blob, alg->ssh_name, std::strlen(alg->ssh_name));
  put_string(blob, c.name, std::strlen(c.name));
  put_string(blob, point.data(), point.size());
  put_mpint(priv, d.data(), d.size());
  SignKeyPtr key(alg->create_key(blob, priv));
  if (!key) {
    std::fprintf(stderr, "%s key refused\n", label[index]);
    std::exit(1);
  }
  Bytes sig = alg->sign(key.get(), msg);
  // Checked once before timing, because the timed loops only store the result and would print a
  // figure for a failing verification too.
  if (alg->verify_signature(key.get(), sig, msg) != 1) {
    std::fprintf(stderr, "%s signature does not verify\n", label[index]);
    std::exit(1);
  }
  std::vector<uint8_t> peer_d = scalar_of(c, 21 + index), peer(c.point_len);
  c.base_mult(peer.data(), peer_d.data());
  const SshEcdh* ecdh = ssh_kex_ecdh_nist()[index]->ecdh;
  EcdhContext* ctx = ecdh->make_context();
  std::vector<uint8_t> secret(ecdh->secret_len);

#if BENCH_OPENSSL
  EVP_PKEY* ek = evp_key(group[index], d, point.data(), point.size());
  EVP_PKEY* epeer = evp_key(group[index], {}, peer.data(), peer.size());
  const EVP_MD* evp_md = EVP_get_digestbyname(md[index]);
  // OpenSSL's signatures are DER, not SSH blobs. The longest here, for P-521, is two integers of
  // up to 68 bytes and a 3-byte header, 139 in all, so 256 is enough.
  std::vector<uint8_t> der(256);
  size_t der_len = der.size();
  EVP_MD_CTX* mdc = EVP_MD_CTX_new();
  EVP_DigestSignInit(mdc, nullptr, evp_md, nullptr, ek);
  EVP_DigestSign(mdc, der.data(), &der_len, msg.data(), msg.size());
  EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(ek, nullptr);
  EVP_PKEY_derive_init(dctx);
  EVP_PKEY_derive_set_peer(dctx, epeer);
#endif

  figure(
      std::string("ecdsa ") + label[index] + " verify" + suffix,
      [&] { sink = static_cast<uint32_t>(alg->verify_signature(key.get(), sig, msg)); },
      [&] {
#if BENCH_OPENSSL
        EVP_DigestVerifyInit(mdc, nullptr, evp_md, nullptr, ek);
        sink = static_cast<uint32_t>(
            EVP_DigestVerify(mdc, der.data(), der_len, msg.data(), msg.size()));
#endif
      });
  // This has to follow the verify figure: OpenSSL's side writes new signatures into der, whose
  // lengths can differ from the der_len that verification uses.
  figure(
      std::string("ecdsa ") + label[index] + " sign" + suffix,
      [&] { sink = alg->sign(key.get(), msg)[20]; },
      [&] {
#if BENCH_OPENSSL
        size_t n = 256;
        EVP_DigestSignInit(mdc, nullptr, evp_md, nullptr, ek);
        EVP_DigestSign(mdc, der.data(), &n, msg.data(), msg.size());
        sink = der[5];
#endif
      });
  // Our shared_secret returns null on success, so the sink receives 1 when the peer's point was
  // accepted. Both sides reuse contexts made before the timing.
  figure(
      std::string("ecdh ") + label[index] + " shared secret" + suffix,
      [&] { sink = ecdh->shared_secret(ctx, peer, secret.data()) == nullptr; },
      [&] {
#if BENCH_OPENSSL
        size_t n = secret.size();
        EVP_PKEY_derive(dctx, secret.data(), &n);
        sink = secret[0];
#endif
      });
#if BENCH_OPENSSL
  EVP_PKEY_CTX_free(dctx);
  EVP_MD_CTX_free(mdc);
  EVP_PKEY_free(ek);
  EVP_PKEY_free(epeer);
#endif
  ecdh->free_context(ctx);
}

// The random source given to our library: the seed goes up by one per call, so successive requests
// differ while each run of the program repeats the same sequence.
void fixed_random(uint8_t* out, size_t len) {
  static uint32_t seed = 1;
  std::vector<uint8_t> v = bytes_of(len, seed++);
  std::memcpy(out, v.data(), len);
}

}  // namespace

int main() {
  // Installed before any curve runs, since the cases sign and create ECDH contexts.
  pubkey_set_random(fixed_random);
  for (int i = 0; i < 3; ++i) curve_cases(i, "");
#if BENCH_OPENSSL
  // P-256 without the mulx/adx multiplication, beside OpenSSL's best.
  crypto_force_portable(true);
  // Only index 0, P-256, is repeated here, and only in the build that has OpenSSL to compare with.
  curve_cases(0, ", our portable code");
  crypto_force_portable(false);
#endif
  return 0;
}
