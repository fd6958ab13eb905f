// Public-key algorithms as the SSH layers use them: RSA (PKCS #1 v1.5,
// RFC 3447) and DSA (FIPS 186) keys behind the SshSignKey descriptor, the
// SSH-1 RSA operations, and Diffie-Hellman (RFC 4253, RFC 4419) behind the
// SshKex descriptor.
//
// Keys from outside are checked before any arithmetic: an RSA modulus or a
// DSA p that is zero, even, shorter than 512 bits or longer than 16384 bits,
// an RSA exponent below 3, or DSA parameters out of their ranges give no key.
// Every length in a blob is bounded by what remains before it is used.
//
// Signatures: RSA signs deterministically with a blinding value derived
// from the private exponent and the input, through the CRT with the result
// checked against the public key; DSA derives its nonce from the private key
// and the message hash. Neither needs random bytes. SSH-1 RSA encryption and
// the Diffie-Hellman exponent do: they draw from the source installed with
// pubkey_set_random (the random pool, once it is up).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/hash.h"
#include "crypto/mpint.h"
#include "util/memory.h"
#include "util/secure.h"
#include "util/shared_types.h"

// ---- random bytes ---------------------------------------------------------

// Fills out[0..len) with unpredictable bytes.
using PubkeyRandomFn = void (*)(uint8_t* out, size_t len);
// Installs the source SSH-1 RSA encryption and dh_create_e draw from. Using
// either before a source is installed is a fatal internal error, never a
// weak fallback.
void pubkey_set_random(PubkeyRandomFn fn);
// Draws from the installed source.
void pubkey_random(uint8_t* out, size_t len);

// ---- signature keys -------------------------------------------------------

struct SshSignKey;

// What every key record starts with: the descriptor that made it, whose
// free_key releases it.
struct SignKey {
  const SshSignKey* alg;
};
struct SignKeyDeleter {
  void operator()(SignKey* k) const;
};
using SignKeyPtr = std::unique_ptr<SignKey, SignKeyDeleter>;

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

struct SshSignKey {
  // A key from an SSH-2 public-key blob, or null.
  SignKey* (*new_public)(ByteSpan blob);
  // Wipes and frees; null is allowed.
  void (*free_key)(SignKey* key);
  // The host-key cache text (mem_alloc; the caller frees it).
  char* (*format_key)(const SignKey* key);
  Bytes (*public_blob)(const SignKey* key);
  // Empty when the key has no private part.
  SecureVector<uint8_t> (*private_blob)(const SignKey* key);
  // A key from its public and private blobs, or null when either is
  // malformed or they do not belong together.
  SignKey* (*create_key)(ByteSpan public_blob, ByteSpan private_blob);
  // A key from the agent protocol's sequence of integers, or null.
  SignKey* (*openssh_create_key)(ByteSpan data);
  // Writes that sequence into buffer[0..size) when it fits; returns the
  // bytes it needs either way.
  size_t (*openssh_format_key)(const SignKey* key, uint8_t* buffer, size_t size);
  // The key size in bits from a public blob; 0 when the blob is malformed.
  uint32_t (*public_bits)(ByteSpan blob);
  // "<type> <bits> <16 MD5 bytes as xx:xx:...>" (mem_alloc; caller frees).
  char* (*fingerprint)(const SignKey* key);
  // 1 when sig is a valid signature of data under key, else 0.
  int (*verify_signature)(const SignKey* key, ByteSpan sig, ByteSpan data);
  // The signature blob; empty when the key has no private part.
  Bytes (*sign)(const SignKey* key, ByteSpan data);
  // The name negotiated and written in signatures.
  const char* ssh_name;
  // The word that starts host-key cache entry names.
  const char* cache_type;
  // The type name inside public-key blobs ("ssh-rsa" also for the SHA-2
  // signature names of RFC 8332).
  const char* key_type;
};

extern const SshSignKey ssh_rsa;           // "ssh-rsa", SHA-1
extern const SshSignKey ssh_rsa_sha256;    // "rsa-sha2-256" (RFC 8332)
extern const SshSignKey ssh_rsa_sha512;    // "rsa-sha2-512" (RFC 8332)
extern const SshSignKey ssh_dss;           // "ssh-dss"

// The two host-key and user-key types, in preference order.
std::span<const SshSignKey* const> ssh_sign_keys();
// Any of the descriptors above by ssh_name, or null.
const SshSignKey* ssh_sign_key_find(std::string_view ssh_name);

// ---- RSA ------------------------------------------------------------------

struct RsaKey : SignKey {
  RsaKey();
  ~RsaKey();
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  uint32_t bits = 0;   // as SSH-1 data states it
  uint32_t bytes = 0;  // modulus length in bytes
  MpPtr modulus, exponent, private_exponent, p, q, iqmp;
  UniqueText comment;

  // Derived once the private part is complete (rsa_prepare): d mod (p-1),
  // d mod (q-1), and Montgomery contexts for n, p and q.
  struct Cache;
  mutable std::unique_ptr<Cache> cache;
};

// Checks a public key before use: the modulus must be odd, of 512 to 16384
// bits, and the exponent at least 3. Returns the reason when it is not.
[[nodiscard]] ErrorText rsa_check_public(const RsaKey& key);

// SSH-1 public key: a 32-bit bit count and two SSH-1 integers, exponent
// then modulus (order 0, the wire) or modulus then exponent (order 1, key
// files). Sets key->bytes and, when modulus_bytes is given, points it at the
// modulus bytes inside data. Returns the bytes consumed, or -1 when data is
// short, an integer is truncated, or the key fails rsa_check_public.
int rsa_read_public_ssh1(const uint8_t* data, size_t length, RsaKey* key,
                         const uint8_t** modulus_bytes, int order);
// One SSH-1 integer, the private exponent. Returns bytes consumed or -1.
int rsa_read_private_ssh1(const uint8_t* data, size_t length, RsaKey* key);
// PKCS #1 type-2 padding of buffer[0..length) to the modulus length k with
// nonzero random bytes, then m^e mod n written back as k bytes into buffer,
// which must hold at least k bytes (capacity). Returns 0, changing nothing,
// when length + 11 > k or capacity < k or the key is unusable.
int rsa_encrypt_ssh1(uint8_t* buffer, size_t length, size_t capacity, const RsaKey& key);
// input^d mod n, blinded; null when the key lacks its private part or input
// is not below n.
MpPtr rsa_private_op(const MpInt& input, const RsaKey& key);
// "0x<e>,0x<n>" (mem_alloc; the caller frees).
char* rsa_key_text(const RsaKey& key);
// "<bits> xx:xx:...:xx[ comment]", cut to buffer[0..size) and terminated.
void rsa_fingerprint_ssh1(char* buffer, size_t size, const RsaKey& key);
// 1 when p*q = n, e*d = 1 mod (p-1) and mod (q-1), p > q and iqmp*q = 1
// mod p (and the public part passes rsa_check_public).
int rsa_check_private(const RsaKey& key);
// Precomputes what the CRT needs; done by create_key and the key readers
// after rsa_check_private.
void rsa_prepare(const RsaKey& key);
// 32-bit bit count, SSH-1 integer exponent, SSH-1 integer modulus.
Bytes rsa_public_blob_ssh1(const RsaKey& key);
// A fresh record whose descriptor is ssh_rsa.
RsaKey* rsa_new();
void rsa_free(RsaKey* key);

// ---- DSA ------------------------------------------------------------------

struct DssKey : SignKey {
  DssKey();
  ~DssKey();
  DssKey(const DssKey&) = delete;
  DssKey& operator=(const DssKey&) = delete;
  MpPtr p, q, g, y, x;
};

// ---- Diffie-Hellman -------------------------------------------------------

// SshKex::method: how the shared secret is agreed. SSH_KEX_DH uses prime
// and generator (or the group exchange) through DhContext; SSH_KEX_ECDH
// (RFC 5656 section 4, RFC 8731) goes through the SshEcdh operations in
// ecdh, with the public values sent as strings instead of mpints.
constexpr uint32_t SSH_KEX_DH = 0;
constexpr uint32_t SSH_KEX_ECDH = 1;
struct SshEcdh;

struct SshKex {
  const char* ssh_name;
  const char* group_name;  // null for group exchange
  const uint8_t* prime;    // big-endian; null for group exchange
  uint32_t prime_len;
  const uint8_t* generator;
  uint32_t generator_len;
  const SshHash* hash;
  uint32_t method = SSH_KEX_DH;
  const SshEcdh* ecdh = nullptr;  // the ECDH operations when method is SSH_KEX_ECDH
};

extern const SshKex ssh_dh_group1_sha1;     // "diffie-hellman-group1-sha1"
extern const SshKex ssh_dh_group14_sha1;    // "diffie-hellman-group14-sha1"
extern const SshKex ssh_dh_group14_sha256;  // "diffie-hellman-group14-sha256" (RFC 8268)
extern const SshKex ssh_dh_group16_sha512;  // "diffie-hellman-group16-sha512" (RFC 8268)
extern const SshKex ssh_dh_group18_sha512;  // "diffie-hellman-group18-sha512" (RFC 8268)
extern const SshKex ssh_dh_gex_sha256;      // "diffie-hellman-group-exchange-sha256"
extern const SshKex ssh_dh_gex_sha1;        // "diffie-hellman-group-exchange-sha1"

// The prime-field families of the key-exchange preference list.
std::span<const SshKex* const> ssh_kex_group1();
std::span<const SshKex* const> ssh_kex_group14();  // SHA-256 first
std::span<const SshKex* const> ssh_kex_gex();      // SHA-256 first
std::span<const SshKex* const> ssh_kex_group16();
std::span<const SshKex* const> ssh_kex_group18();
const SshKex* ssh_kex_find(std::string_view ssh_name);

// The largest group a server may send in a group exchange.
constexpr uint32_t DH_GEX_MAX_BITS = 8192;
// The smallest group accepted at all.
constexpr uint32_t DH_MIN_BITS = 512;

struct DhContext {
  MpPtr p, g, q, qmask, x, e;
  MpMontPtr mont;
};
struct DhDeleter {
  void operator()(DhContext* c) const;
};
using DhPtr = std::unique_ptr<DhContext, DhDeleter>;

// A context for a fixed group (kex->prime set).
DhPtr dh_setup_group(const SshKex* kex);
// A context for a group from the server: p must be odd, of DH_MIN_BITS to
// DH_GEX_MAX_BITS bits, and 1 < g < p-1.
[[nodiscard]] ErrorText dh_setup_gex(const MpInt& p, const MpInt& g, DhPtr* out);
// Chooses the private exponent x (nbits random bits above a top bit when
// nbits is nonzero and the group is large enough, else a random value below
// q) and returns e = g^x mod p.
MpPtr dh_create_e(DhContext* ctx, uint32_t nbits);
// K = f^x mod p, after checking 1 < f < p-1.
[[nodiscard]] ErrorText dh_find_k(DhContext* ctx, const MpInt& f, MpPtr* k);
void dh_free(DhContext* ctx);
