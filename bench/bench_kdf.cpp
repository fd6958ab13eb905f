// Passphrase key derivation of the key-file readers: PBKDF2 over HMAC-SHA1
// and HMAC-SHA256 against OpenSSL's PKCS5_PBKDF2_HMAC in the same run, and
// bcrypt_pbkdf (which OpenSSL lacks) on its own, with what the work-factor
// limits that key files may ask for cost on this machine.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

#include "bench/harness.h"
#include "crypto/kdf.h"

int main() {
  const char pass[] = "correct horse battery staple";
  const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t key[48];
  const uint32_t iterations = 2048;  // OpenSSL's default for PKCS #8

  for (bool sha256 : {false, true}) {
    double ours = 0, anchor = 0;
    for (int round = 0; round < 3; ++round) {
      double a = bench::rate(
          [&] {
            bool ok = sha256 ? pbkdf2_hmac_sha256(pass, sizeof pass - 1, salt, sizeof salt, iterations, key, 32)
                             : pbkdf2_hmac_sha1(pass, sizeof pass - 1, salt, sizeof salt, iterations, key, 20);
            (void)ok;
          },
          0.3);
      double b = bench::rate(
          [&] {
            PKCS5_PBKDF2_HMAC(pass, sizeof pass - 1, salt, sizeof salt, iterations,
                              sha256 ? EVP_sha256() : EVP_sha1(), sha256 ? 32 : 20, key);
          },
          0.3);
      if (a > ours) ours = a;
      if (b > anchor) anchor = b;
    }
    bench::print_figure(sha256 ? "pbkdf2_hmac_sha256 iterations" : "pbkdf2_hmac_sha1 iterations",
                        ours * iterations / 1e3, "k/s", "OpenSSL", anchor * iterations / 1e3);
    bench::print_figure(sha256 ? "pbkdf2_hmac_sha256 at the iteration limit"
                               : "pbkdf2_hmac_sha1 at the iteration limit",
                        KDF_MAX_PBKDF2_ITERATIONS / (ours * iterations), "s");
  }

  // ssh-keygen's default: 16 rounds for aes256-ctr's 48 bytes of key and IV.
  const uint32_t rounds = 16;
  double per_s = 0;
  for (int round = 0; round < 3; ++round) {
    double r = bench::rate(
        [&] {
          bool ok = bcrypt_pbkdf(pass, sizeof pass - 1, salt, sizeof salt, rounds, key, sizeof key);
          (void)ok;
        },
        0.5);
    if (r > per_s) per_s = r;
  }
  bench::print_figure("bcrypt_pbkdf, 16 rounds, 48 bytes", 1e3 / per_s, "ms");
  bench::print_figure("bcrypt_pbkdf at the round limit, 48 bytes",
                      KDF_MAX_BCRYPT_ROUNDS / (per_s * rounds), "s");
  return 0;
}
