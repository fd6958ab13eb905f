// Elliptic-curve primitives on Curve25519 and edwards25519: X25519 key
// agreement (RFC 7748) for curve25519-sha256 (RFC 8731), and Ed25519
// signatures (RFC 8032) behind the "ssh-ed25519" SshSignKey (RFC 8709).
//
// Secret scalars and intermediate field values are wiped before their
// memory is released; the X25519 ladder and Ed25519 signing run in time
// independent of the secret. Verification works on public data only and
// may take data-dependent time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/pubkey.h"

// ---- X25519 -----------------------------------------------------------------

constexpr size_t X25519_LEN = 32;

// out = X25519(scalar, point) as RFC 7748 section 5 defines it (the scalar
// is clamped here, the point's top bit ignored). Returns false, with out
// all zero, when the result is the all-zero value (the peer sent a point of
// small order), which key exchange must refuse (RFC 7748 section 6.1).
[[nodiscard]] bool x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]);
// out = X25519(scalar, 9): the public key of a private scalar.
void x25519_base(uint8_t out[32], const uint8_t scalar[32]);

// ---- Elliptic-curve Diffie-Hellman behind SshKex -------------------------------

// One side's ephemeral key pair; only its descriptor knows its layout.
struct EcdhContext;

// The operations a key exchange of method SSH_KEX_ECDH calls (RFC 5656
// section 4, RFC 8731): make a key pair, send its public value as the
// string Q_C, and derive the shared secret from the server's Q_S.
struct SshEcdh {
  // A fresh key pair from pubkey_random.
  EcdhContext* (*make_context)();
  // Wipes and frees; null is allowed.
  void (*free_context)(EcdhContext* c);
  // The public value, public_len bytes, as it goes on the wire.
  void (*public_key)(const EcdhContext* c, uint8_t* out);
  // Checks the peer's public value as its standard says and writes the
  // shared secret (secret_len bytes, big-endian: the key exchange encodes it
  // as the mpint K). Returns an error text (and writes zeros) when the value
  // is malformed or the secret is refused.
  ErrorText (*shared_secret)(const EcdhContext* c, ByteSpan peer, uint8_t* out);
  uint32_t public_len;
  uint32_t secret_len;
  const char* display_name;
  // The hybrid post-quantum exchanges (sntrup761x25519-sha512@openssh.com,
  // mlkem768x25519-sha256) hash their KEM and X25519 secrets into one value
  // that goes into the exchange hash and the key derivation as a string, not
  // as an mpint. Their server reply is then a KEM ciphertext followed by the
  // server's X25519 value, whose length may differ from public_len:
  // peer_len gives it (0 means public_len).
  bool secret_as_string = false;
  uint32_t peer_len = 0;
};

extern const SshEcdh ssh_ecdh_x25519;

extern const SshKex ssh_kex_curve25519_sha256;         // "curve25519-sha256" (RFC 8731)
extern const SshKex ssh_kex_curve25519_sha256_libssh;  // "curve25519-sha256@libssh.org"
// The Curve25519 family of the key-exchange preference list, the RFC name
// first.
std::span<const SshKex* const> ssh_kex_curve25519();

// ---- Ed25519 ------------------------------------------------------------------

constexpr size_t ED25519_SIG_LEN = 64;

// The public key of a 32-byte private key (the seed of RFC 8032 5.1.5).
void ed25519_public_key(uint8_t pub[32], const uint8_t seed[32]);
// Signs msg (RFC 8032 5.1.6); deterministic.
void ed25519_sign(uint8_t sig[64], const uint8_t seed[32], const uint8_t pub[32], ByteSpan msg);
// True when sig is a valid signature of msg under pub (RFC 8032 5.1.7):
// pub and R decode to points, S < L, and [S]B = R + [k]A.
bool ed25519_verify(const uint8_t sig[64], const uint8_t pub[32], ByteSpan msg);

struct Ed25519Key : SignKey {
  Ed25519Key();
  ~Ed25519Key();
  Ed25519Key(const Ed25519Key&) = delete;
  Ed25519Key& operator=(const Ed25519Key&) = delete;
  uint8_t pub[32];
  uint8_t seed[32];
  bool has_private = false;
};

extern const SshSignKey ssh_ed25519;  // "ssh-ed25519" (RFC 8709)
