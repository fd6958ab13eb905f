// ML-KEM-768 (FIPS 203) and the hybrid key exchange mlkem768x25519-sha256
// that OpenSSH 9.9 introduced: the client sends an ML-KEM-768 encapsulation
// key and an X25519 value, the server answers with a ciphertext and its own
// X25519 value, and K = SHA-256(ML-KEM secret || X25519 secret) goes into
// the exchange hash and the key derivation as a string.
//
// Everything that touches the decapsulation key, the message or the shared
// secret runs in time independent of them (no secret-dependent branches or
// table indices; reductions by multiplication). Secret intermediates are
// wiped before returning.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ecc.h"
#include "crypto/pubkey.h"

constexpr size_t MLKEM768_EK_LEN = 1184;  // encapsulation key
constexpr size_t MLKEM768_DK_LEN = 2400;  // decapsulation key
constexpr size_t MLKEM768_CT_LEN = 1088;  // ciphertext
constexpr size_t MLKEM768_SS_LEN = 32;    // shared secret

// ML-KEM.KeyGen_internal (FIPS 203 algorithm 16) from the seeds d and z.
void mlkem768_keygen(const uint8_t d[32], const uint8_t z[32], uint8_t ek[MLKEM768_EK_LEN],
                     uint8_t dk[MLKEM768_DK_LEN]);
// ML-KEM.Encaps_internal (algorithm 17) with the message m, after the
// encapsulation-key checks of section 7.2 (exact length; every coefficient
// below q). Returns an error text and writes nothing when ek is refused.
[[nodiscard]] ErrorText mlkem768_encaps(ByteSpan ek, const uint8_t m[32], uint8_t ct[MLKEM768_CT_LEN],
                                        uint8_t ss[MLKEM768_SS_LEN]);
// ML-KEM.Decaps_internal (algorithm 18): a ciphertext of the wrong length
// is an error (ss zeroed); a well-formed but wrong one gives the implicit
// rejection value J(z || c), as the standard requires.
[[nodiscard]] ErrorText mlkem768_decaps(const uint8_t dk[MLKEM768_DK_LEN], ByteSpan ct,
                                        uint8_t ss[MLKEM768_SS_LEN]);

// The hybrid's SshEcdh: public value ek || X25519 (1216 bytes), server reply
// ct || X25519 (1120 bytes), K 32 bytes sent as a string.
extern const SshEcdh ssh_ecdh_mlkem768x25519;
extern const SshKex ssh_kex_mlkem768x25519_sha256;  // "mlkem768x25519-sha256"
// The family of the key-exchange preference list.
std::span<const SshKex* const> ssh_kex_mlkem768x25519();
