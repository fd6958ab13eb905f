// X25519 (RFC 7748) and the curve25519-sha256 key exchange (RFC 8731)
// behind the SshKex and SshEcdh descriptors.
#include <cstring>

#include "crypto/ecc.h"
#include "crypto/fe25519.h"
#include "util/memory.h"
#include "util/secure.h"

using namespace ecimpl;

namespace {

// The Montgomery ladder of RFC 7748 section 5, with the conditional swaps
// done by masks so that its time does not depend on the scalar.
void ladder(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  uint8_t k[32];
  std::memcpy(k, scalar, 32);
  // Clamps the copy, so the caller's scalar stays as it was. Clearing the low three bits makes the
  // scalar a multiple of 8, which sends points of small order to zero; bit 255 is cleared and bit
  // 254 set, so the loop can start at 254 for every key.
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  Fe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
  fe_frombytes(&x1, point);
  fe_one(&x2);
  fe_zero(&z2);
  x3 = x1;
  fe_one(&z3);
  uint64_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    uint64_t bit = (k[pos >> 3] >> (pos & 7)) & 1;
    // Swaps only when this bit differs from the previous one: for bits 1, 1, 0 the masks are 1, 0,
    // 1. The pairs stay exchanged between rounds, and the swap after the loop settles what is
    // still owed.
    swap ^= bit;
    fe_cswap(&x2, &x3, swap);
    fe_cswap(&z2, &z3, swap);
    swap = bit;
    fe_add(&a, &x2, &z2);
    fe_sq(&aa, &a);
    fe_sub(&b, &x2, &z2);
    fe_sq(&bb, &b);
    fe_sub(&e, &aa, &bb);
    fe_add(&c, &x3, &z3);
    fe_sub(&d, &x3, &z3);
    fe_mul(&da, &d, &a);
    fe_mul(&cb, &c, &b);
    fe_add(&t, &da, &cb);
    fe_sq(&x3, &t);
    fe_sub(&t, &da, &cb);
    fe_sq(&t, &t);
    fe_mul(&z3, &x1, &t);
    fe_mul(&x2, &aa, &bb);
    // 121665 is (486662 - 2) / 4, from the curve coefficient A = 486662.
    fe_mul_small(&t, &e, 121665);
    fe_add(&t, &aa, &t);
    fe_mul(&z2, &e, &t);
  }
  fe_cswap(&x2, &x3, swap);
  fe_cswap(&z2, &z3, swap);
  fe_invert(&z2, &z2);
  fe_mul(&x2, &x2, &z2);
  fe_tobytes(out, &x2);
  secure_wipe(k, sizeof k);
  // A new field temporary in the ladder must be added to this list, or its value stays on the
  // stack.
  Fe* all[] = {&x1, &x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb, &t};
  for (Fe* f : all) secure_wipe(f, sizeof *f);
}

}  // namespace

// Returns false when the result is all zero, with out still written. The bytes are ORed together
// without an early exit, so the time does not show where a nonzero byte lies.
bool x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  ladder(out, scalar, point);
  uint8_t acc = 0;
  for (int i = 0; i < 32; ++i) acc |= out[i];
  return acc != 0;
}

void x25519_base(uint8_t out[32], const uint8_t scalar[32]) {
  static constexpr uint8_t nine[32] = {9};
  ladder(out, scalar, nine);
}

// ---- SshEcdh -------------------------------------------------------------------

struct EcdhContext {
  uint8_t priv[32];
  uint8_t pub[32];
};

namespace {

// priv keeps the raw random bytes; the ladder clamps its own copy on each use, so both the public
// value and the secret come from the same effective scalar.
EcdhContext* x25519_make() {
  auto* c = static_cast<EcdhContext*>(mem_alloc(1, sizeof(EcdhContext)));
  pubkey_random(c->priv, 32);
  x25519_base(c->pub, c->priv);
  return c;
}
void x25519_free(EcdhContext* c) {
  if (!c) return;
  secure_wipe(c, sizeof *c);
  mem_free(c);
}
void x25519_public(const EcdhContext* c, uint8_t* out) { std::memcpy(out, c->pub, 32); }
ErrorText x25519_secret(const EcdhContext* c, ByteSpan peer, uint8_t* out) {
  // The ladder reads 32 bytes from a bare pointer, so the length has to be checked first.
  if (peer.size() != 32) {
    std::memset(out, 0, 32);
    return "Curve25519 public value has the wrong length";
  }
  if (!x25519(out, c->priv, peer.data())) return "Curve25519 shared secret is zero";
  return nullptr;
}

}  // namespace

constexpr SshEcdh ssh_ecdh_x25519 = {x25519_make, x25519_free, x25519_public, x25519_secret,
                                     32,          32,          "Curve25519"};

constexpr SshKex ssh_kex_curve25519_sha256 = {
    "curve25519-sha256", nullptr, nullptr, 0, nullptr, 0, &ssh_sha256, SSH_KEX_ECDH,
    &ssh_ecdh_x25519};
constexpr SshKex ssh_kex_curve25519_sha256_libssh = {
    "curve25519-sha256@libssh.org", nullptr, nullptr, 0, nullptr, 0, &ssh_sha256, SSH_KEX_ECDH,
    &ssh_ecdh_x25519};

namespace {
constexpr const SshKex* curve25519_list[] = {&ssh_kex_curve25519_sha256,
                                             &ssh_kex_curve25519_sha256_libssh};
}

std::span<const SshKex* const> ssh_kex_curve25519() { return curve25519_list; }
