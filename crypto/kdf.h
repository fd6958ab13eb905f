// Passphrase-based key derivation for private key files: bcrypt_pbkdf (the
// KDF of OpenSSH's "openssh-key-v1" files), PBKDF2 (RFC 8018 section 5.2)
// over HMAC-SHA1 and HMAC-SHA256 for PKCS #8 PBES2, and OpenSSL's
// EVP_BytesToKey with MD5 and one iteration for the legacy encrypted PEM
// headers.
//
// Work factors come from files, so callers bound them before calling (see
// KDF_MAX_BCRYPT_ROUNDS and KDF_MAX_PBKDF2_ITERATIONS). Every intermediate
// value is wiped before return.
#pragma once
#include <cstddef>
#include <cstdint>

// The largest bcrypt round count and PBKDF2 iteration count a key file may
// ask for. ssh-keygen uses 16 rounds unless told otherwise (about 0.13 s
// here, bench/bench_kdf.cpp) and OpenSSL 2048 iterations; these allow far
// more deliberate settings (1024 rounds take seconds, and the derivation
// runs on the window's thread) while stopping a hostile file from keeping
// the program busy for hours.
constexpr uint32_t KDF_MAX_BCRYPT_ROUNDS = 1024;
constexpr uint32_t KDF_MAX_PBKDF2_ITERATIONS = 10000000;

// bcrypt_pbkdf as OpenBSD defines it: key[0..key_len) from the passphrase
// and salt; key_len at most 1024, rounds at least 1, pass_len and salt_len
// nonzero (salt_len at most 1 MiB). False, key untouched, when any of those
// does not hold.
[[nodiscard]] bool bcrypt_pbkdf(const void* pass, size_t pass_len, const uint8_t* salt,
                                size_t salt_len, uint32_t rounds, uint8_t* key, size_t key_len);

// PBKDF2 (RFC 8018 5.2) with HMAC-SHA1 or HMAC-SHA256 as the PRF; iterations
// at least 1, key_len at most 1024. False, key untouched, otherwise.
[[nodiscard]] bool pbkdf2_hmac_sha1(const void* pass, size_t pass_len, const uint8_t* salt,
                                    size_t salt_len, uint32_t iterations, uint8_t* key,
                                    size_t key_len);
[[nodiscard]] bool pbkdf2_hmac_sha256(const void* pass, size_t pass_len, const uint8_t* salt,
                                      size_t salt_len, uint32_t iterations, uint8_t* key,
                                      size_t key_len);

// OpenSSL's EVP_BytesToKey(MD5, count 1): D_1 = MD5(pass || salt[0..8)),
// D_i = MD5(D_(i-1) || pass || salt), concatenated to key_len bytes (at most
// 64). The legacy "DEK-Info" PEM encryption takes the salt from the IV.
void openssl_bytes_to_key_md5(const void* pass, size_t pass_len, const uint8_t salt[8],
                              uint8_t* key, size_t key_len);
