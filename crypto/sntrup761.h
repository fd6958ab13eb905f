// Streamlined NTRU Prime sntrup761 (Bernstein, Chuengsatiansup, Lange, van
// Vredendaal, "NTRU Prime", round-3 submission; parameters p = 761,
// q = 4591, w = 286), and the hybrid key exchange
// sntrup761x25519-sha512@openssh.com built on it with X25519.
//
// Everything that touches secret data (key generation, decapsulation, the
// re-encryption that checks a ciphertext) runs in time independent of the
// secret: no secret-dependent branches or table indices, reductions by
// multiplication rather than division. A ciphertext that does not
// decapsulate cleanly yields the implicit-rejection secret, never an error.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/ecc.h"

constexpr size_t SNTRUP761_PUBLIC_LEN = 1158;
constexpr size_t SNTRUP761_SECRET_LEN = 1763;
constexpr size_t SNTRUP761_CIPHERTEXT_LEN = 1039;
constexpr size_t SNTRUP761_SHARED_LEN = 32;

// A fresh key pair from pubkey_random.
void sntrup761_keypair(uint8_t pk[SNTRUP761_PUBLIC_LEN], uint8_t sk[SNTRUP761_SECRET_LEN]);
// A fresh shared secret and its ciphertext for pk (the server's side; used
// by tests and benchmarks).
void sntrup761_encaps(uint8_t ct[SNTRUP761_CIPHERTEXT_LEN], uint8_t k[SNTRUP761_SHARED_LEN],
                      const uint8_t pk[SNTRUP761_PUBLIC_LEN]);
// The shared secret of ct under sk; a ciphertext that fails its
// re-encryption check gives the secret derived from sk's rejection value.
void sntrup761_decaps(uint8_t k[SNTRUP761_SHARED_LEN], const uint8_t ct[SNTRUP761_CIPHERTEXT_LEN],
                      const uint8_t sk[SNTRUP761_SECRET_LEN]);

// The hybrid's operations: Q_C = sntrup761 public key || X25519 value, the
// reply = sntrup761 ciphertext || X25519 value, K = SHA-512(KEM secret ||
// X25519 secret) as a string.
extern const SshEcdh ssh_ecdh_sntrup761x25519;
extern const SshKex ssh_kex_sntrup761x25519_sha512;  // "sntrup761x25519-sha512@openssh.com"
std::span<const SshKex* const> ssh_kex_sntrup761x25519();

// Exposed for tests: the constant-time sort behind the choice of the short
// polynomials, and the reduction to the centred range mod q (|x| < 2^24).
void sntrup761_sort_uint32(uint32_t* x, size_t n);
int16_t sntrup761_fq_freeze(int32_t x);
