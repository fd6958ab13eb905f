// The NIST prime curves P-256, P-384 and P-521 (FIPS 186-4, SEC 2) behind
// the SSH algorithms of RFC 5656: ECDSA host and user keys
// ("ecdsa-sha2-nistp256" etc.) and ECDH key exchange
// ("ecdh-sha2-nistp256" etc.).
//
// Arithmetic is in Montgomery form with fixed-size limbs (64-bit limbs where
// the compiler has a 128-bit product, 32-bit ones in the i686 build), the
// points in Jacobian coordinates. Work on secrets (key generation, ECDH,
// signing) uses fixed windows, table scans and masked selects only; the one
// exception, a sum that turns out to be a doubling, cannot happen for a
// random scalar and sends the computation to a plain, correct ladder.
// Verification handles public data and uses wNAF with a precomputed table
// of the generator.
//
// Every byte string here is big-endian and of the curve's fixed lengths:
// scalars and coordinates `bytes` long, points 0x04 || X || Y (SEC 1 2.3.3,
// uncompressed; the only form RFC 5656 requires).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/ecc.h"
#include "crypto/hash.h"
#include "crypto/pubkey.h"

struct NistCurve {
  const char* name;    // the RFC 5656 curve identifier, "nistp256"
  uint32_t bits;       // of p and of the order n
  uint32_t bytes;      // of a coordinate or a scalar
  uint32_t point_len;  // 1 + 2 * bytes
  // True when point[0..len) is 0x04 || X || Y with X, Y < p on the curve
  // (which excludes the point at infinity; every such point has order n).
  bool (*point_check)(const uint8_t* point, size_t len);
  // True when 0 < k < n, in time independent of k.
  bool (*scalar_check)(const uint8_t* k);
  // x = x mod n for x < 2^bits, in constant time.
  void (*reduce)(uint8_t* x);
  // point = k * G for 0 < k < n, in constant time.
  void (*base_mult)(uint8_t* point, const uint8_t* k);
  // x = the x coordinate of k * point (point checked by point_check,
  // 0 < k < n), in time independent of k.
  void (*shared_x)(uint8_t* x, const uint8_t* k, const uint8_t* point);
  // The ECDSA signature (r, s) of the reduced digest e (e < n) with private
  // key d and nonce k (both in [1, n-1]), in constant time; false when r or
  // s is zero and another nonce is needed.
  bool (*sign)(uint8_t* r, uint8_t* s, const uint8_t* d, const uint8_t* k, const uint8_t* e);
  // True when (r, s) is a valid signature of the reduced digest e under the
  // checked public point: r and s in [1, n-1], and x(u1 G + u2 Q) = r mod n.
  bool (*verify)(const uint8_t* point, const uint8_t* r, const uint8_t* s, const uint8_t* e);
};

extern const NistCurve nist_p256;
extern const NistCurve nist_p384;
extern const NistCurve nist_p521;

// The largest curve's lengths, for buffers.
constexpr size_t NIST_MAX_BYTES = 66;
constexpr size_t NIST_MAX_POINT = 1 + 2 * NIST_MAX_BYTES;

// e = bits2int(digest) mod n (RFC 6979 2.3.2 and 2.3.4, as FIPS 186-4 6.4
// takes the digest): the leftmost `bits` bits of the digest, reduced.
void nist_digest_to_scalar(const NistCurve& c, uint8_t* e, const uint8_t* digest, size_t len);

// The deterministic nonce of RFC 6979 3.2 for private key d and the digest
// of the message, with HMAC over `hash` (SHA-256, SHA-384 or SHA-512; the
// same hash as the signature). `attempt` selects the candidate: 0 is the
// first valid one, 1 the next (for the rare r = 0 or s = 0).
void nist_rfc6979_nonce(const NistCurve& c, const SshHash* hash, uint8_t* k, const uint8_t* d,
                        const uint8_t* digest, size_t len, unsigned attempt);

// ---- ECDSA keys -------------------------------------------------------------------

// Public blob: string "ecdsa-sha2-nistp256", string "nistp256", string Q
// (RFC 5656 3.1). Signature: string name, string (mpint r, mpint s) (RFC
// 5656 3.1.2), over SHA-256, SHA-384 or SHA-512 by curve (RFC 5656 6.2.1).
// Private blob: mpint d. Agent and OpenSSH key-file order: string curve id,
// string Q, mpint d. The host-key cache text is "nistp256,0x<x>,0x<y>".
struct EcdsaKey : SignKey {
  explicit EcdsaKey(const SshSignKey* alg);
  ~EcdsaKey();
  EcdsaKey(const EcdsaKey&) = delete;
  EcdsaKey& operator=(const EcdsaKey&) = delete;
  uint8_t point[NIST_MAX_POINT];
  uint8_t d[NIST_MAX_BYTES];
  bool has_private = false;
};

extern const SshSignKey ssh_ecdsa_nistp256;  // "ecdsa-sha2-nistp256"
extern const SshSignKey ssh_ecdsa_nistp384;  // "ecdsa-sha2-nistp384"
extern const SshSignKey ssh_ecdsa_nistp521;  // "ecdsa-sha2-nistp521"
// The three, P-256 first (the order OpenSSH prefers them in).
std::span<const SshSignKey* const> ssh_ecdsa_keys();
// The curve of one of the three descriptors, or null for any other.
const NistCurve* ssh_ecdsa_curve(const SshSignKey* alg);

// ---- ECDH key exchange (RFC 5656 section 4) -------------------------------------

// Q_C and Q_S are uncompressed points; K is the x coordinate of the shared
// point (secret_len = bytes, big-endian, sent as an mpint). The server's
// point must pass point_check.
extern const SshEcdh ssh_ecdh_nistp256;
extern const SshEcdh ssh_ecdh_nistp384;
extern const SshEcdh ssh_ecdh_nistp521;

extern const SshKex ssh_kex_ecdh_nistp256;  // "ecdh-sha2-nistp256", SHA-256
extern const SshKex ssh_kex_ecdh_nistp384;  // "ecdh-sha2-nistp384", SHA-384
extern const SshKex ssh_kex_ecdh_nistp521;  // "ecdh-sha2-nistp521", SHA-512
// The NIST ECDH family of the key-exchange preference list, P-256 first.
std::span<const SshKex* const> ssh_kex_ecdh_nist();
