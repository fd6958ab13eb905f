// Arithmetic modulo p = 2^255 - 19 for X25519 and Ed25519: five 51-bit
// limbs in 64-bit words. Products need 64x64->128-bit multiplication; where
// the compiler has no 128-bit type (the i686 build) a small struct stands in.
//
// Limbs stay below 2^52 after every operation here, which keeps the sums of
// products in fe_mul below 2^117.
#pragma once
#include <cstdint>
#include <cstring>

#include "util/secure.h"

namespace ecimpl {

#ifdef __SIZEOF_INT128__
using u128 = unsigned __int128;
// The cast must come before the multiplication; otherwise the upper 64 bits of the product are
// lost.
inline u128 mul64(uint64_t a, uint64_t b) { return static_cast<u128>(a) * b; }
inline uint64_t lo64(u128 x) { return static_cast<uint64_t>(x); }
inline u128 shr(u128 x, int s) { return x >> s; }
inline u128 widen(uint64_t a) { return a; }
#else
struct u128 {
  uint64_t lo, hi;
};
// Schoolbook product of 32-bit halves. mid adds three values below 2^32, so it cannot overflow,
// and its upper half is the carry into hi.
inline u128 mul64(uint64_t a, uint64_t b) {
  uint64_t a0 = static_cast<uint32_t>(a), a1 = a >> 32, b0 = static_cast<uint32_t>(b), b1 = b >> 32;
  uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  uint64_t mid = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
  return {(mid << 32) | static_cast<uint32_t>(p00), p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32)};
}
// Unsigned wrap-around shows the carry: 2^64 - 1 plus 1 gives l = 0, which is less than a.lo, so
// hi gains 1.
inline u128 operator+(u128 a, u128 b) {
  uint64_t l = a.lo + b.lo;
  return {l, a.hi + b.hi + (l < a.lo)};
}
inline u128& operator+=(u128& a, u128 b) { return a = a + b; }
inline uint64_t lo64(u128 x) { return x.lo; }
// Needs 0 < s < 64, as a shift of hi by 64 would be undefined; the callers here pass 51.
inline u128 shr(u128 x, int s) { return {(x.lo >> s) | (x.hi << (64 - s)), x.hi >> s}; }
inline u128 widen(uint64_t a) { return {a, 0}; }
#endif

constexpr uint64_t MASK51 = (uint64_t(1) << 51) - 1;

// The value is the sum of v[i] * 2^(51 i). One residue can have several limb forms, so compare
// elements through fe_equal and not limb by limb.
struct Fe {
  uint64_t v[5];
};

inline void fe_copy(Fe* r, const Fe* a) { *r = *a; }
inline void fe_zero(Fe* r) { *r = Fe{{0, 0, 0, 0, 0}}; }
inline void fe_one(Fe* r) { *r = Fe{{1, 0, 0, 0, 0}}; }

// One carry pass: limbs back below 2^51 (+ a little in limb 0).
inline void fe_carry(Fe* r) {
  uint64_t c;
  c = r->v[0] >> 51; r->v[0] &= MASK51; r->v[1] += c;
  c = r->v[1] >> 51; r->v[1] &= MASK51; r->v[2] += c;
  c = r->v[2] >> 51; r->v[2] &= MASK51; r->v[3] += c;
  c = r->v[3] >> 51; r->v[3] &= MASK51; r->v[4] += c;
  // A carry out of limb 4 has weight 2^255, which is 19 modulo p, so it re-enters at limb 0
  // multiplied by 19.
  c = r->v[4] >> 51; r->v[4] &= MASK51; r->v[0] += c * 19;
}

inline void fe_add(Fe* r, const Fe* a, const Fe* b) {
  for (int i = 0; i < 5; ++i) r->v[i] = a->v[i] + b->v[i];
  fe_carry(r);
}

// a - b + 4p, so nothing goes negative for inputs below 2^53.
inline void fe_sub(Fe* r, const Fe* a, const Fe* b) {
  // 4p is spread over the limbs as 2^53 - 76 here and 2^53 - 4 in the others. Being a multiple of
  // p, it leaves the residue unchanged.
  r->v[0] = a->v[0] + 0x1FFFFFFFFFFFB4 - b->v[0];
  for (int i = 1; i < 5; ++i) r->v[i] = a->v[i] + 0x1FFFFFFFFFFFFC - b->v[i];
  fe_carry(r);
}

// Negating zero gives the limbs of p, not five zeros; fe_tobytes turns that back into 0.
inline void fe_neg(Fe* r, const Fe* a) {
  Fe z;
  fe_zero(&z);
  fe_sub(r, &z, a);
}

// Carries each column's bits above 51 into the next. With limbs below 2^52, the t4 of a product
// has no terms multiplied by 19, so c stays below 2^56 and c * 19 fits in 64 bits. The last carry
// stops at r1, which may end slightly above 2^51.
inline void fe_reduce_wide(Fe* r, u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  uint64_t r0, r1, r2, r3, r4, c;
  r0 = lo64(t0) & MASK51; t1 += shr(t0, 51);
  r1 = lo64(t1) & MASK51; t2 += shr(t1, 51);
  r2 = lo64(t2) & MASK51; t3 += shr(t2, 51);
  r3 = lo64(t3) & MASK51; t4 += shr(t3, 51);
  r4 = lo64(t4) & MASK51; c = lo64(shr(t4, 51));
  r0 += c * 19;
  c = r0 >> 51; r0 &= MASK51; r1 += c;
  r->v[0] = r0; r->v[1] = r1; r->v[2] = r2; r->v[3] = r3; r->v[4] = r4;
}

// r is written only after all products are formed, so it may be the same element as a or b.
inline void fe_mul(Fe* r, const Fe* a, const Fe* b) {
  const uint64_t a0 = a->v[0], a1 = a->v[1], a2 = a->v[2], a3 = a->v[3], a4 = a->v[4];
  const uint64_t b0 = b->v[0], b1 = b->v[1], b2 = b->v[2], b3 = b->v[3], b4 = b->v[4];
  // Products whose limb indices add up to 5 or more wrap past 2^255. For example, a1 * b4 has
  // weight 2^255 and so enters t0 as 19 * a1 * b4.
  const uint64_t b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
  u128 t0 = mul64(a0, b0) + mul64(a1, b4_19) + mul64(a2, b3_19) + mul64(a3, b2_19) + mul64(a4, b1_19);
  u128 t1 = mul64(a0, b1) + mul64(a1, b0) + mul64(a2, b4_19) + mul64(a3, b3_19) + mul64(a4, b2_19);
  u128 t2 = mul64(a0, b2) + mul64(a1, b1) + mul64(a2, b0) + mul64(a3, b4_19) + mul64(a4, b3_19);
  u128 t3 = mul64(a0, b3) + mul64(a1, b2) + mul64(a2, b1) + mul64(a3, b0) + mul64(a4, b4_19);
  u128 t4 = mul64(a0, b4) + mul64(a1, b3) + mul64(a2, b2) + mul64(a3, b1) + mul64(a4, b0);
  fe_reduce_wide(r, t0, t1, t2, t3, t4);
}

// The same columns as fe_mul(a, a), with equal cross products merged by doubling: a0 * a1 + a1 *
// a0 becomes d0 * a1.
inline void fe_sq(Fe* r, const Fe* a) {
  const uint64_t a0 = a->v[0], a1 = a->v[1], a2 = a->v[2], a3 = a->v[3], a4 = a->v[4];
  const uint64_t d0 = a0 * 2, d1 = a1 * 2, d2 = a2 * 2, a3_19 = a3 * 19, a4_19 = a4 * 19;
  u128 t0 = mul64(a0, a0) + mul64(d1, a4_19) + mul64(d2, a3_19);
  u128 t1 = mul64(d0, a1) + mul64(d2, a4_19) + mul64(a3, a3_19);
  u128 t2 = mul64(d0, a2) + mul64(a1, a1) + mul64(a3 * 2, a4_19);
  u128 t3 = mul64(d0, a3) + mul64(d1, a2) + mul64(a4, a4_19);
  u128 t4 = mul64(d0, a4) + mul64(d1, a3) + mul64(a2, a2);
  fe_reduce_wide(r, t0, t1, t2, t3, t4);
}

// Computes a^(2^n). The first squaring is unconditional, so n must be at least 1.
inline void fe_sqn(Fe* r, const Fe* a, int n) {
  fe_sq(r, a);
  while (--n > 0) fe_sq(r, r);
}

inline void fe_mul_small(Fe* r, const Fe* a, uint32_t k) {
  fe_reduce_wide(r, mul64(a->v[0], k), mul64(a->v[1], k), mul64(a->v[2], k), mul64(a->v[3], k),
                 mul64(a->v[4], k));
}

// Swaps a and b when swap is 1, leaves them when 0, in constant time.
inline void fe_cswap(Fe* a, Fe* b, uint64_t swap) {
  // Turns 1 into all ones and 0 into zero. Any other value would make a partial mask and mix the
  // bits of both elements.
  uint64_t m = 0 - swap;
  for (int i = 0; i < 5; ++i) {
    uint64_t t = m & (a->v[i] ^ b->v[i]);
    a->v[i] ^= t;
    b->v[i] ^= t;
  }
}
inline void fe_cmov(Fe* r, const Fe* a, uint64_t move) {
  uint64_t m = 0 - move;
  for (int i = 0; i < 5; ++i) r->v[i] ^= m & (r->v[i] ^ a->v[i]);
}

// Little-endian bytes; the top bit is ignored (RFC 7748 section 5).
inline void fe_frombytes(Fe* r, const uint8_t s[32]) {
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) {
    uint64_t x = 0;
    for (int j = 7; j >= 0; --j) x = (x << 8) | s[8 * i + j];
    w[i] = x;
  }
  // Limb i starts at bit 51 i, so limb 1 takes 13 bits from w[0] and 38 from w[1]. Values from p
  // to 2^255 - 1 are accepted and stay unreduced until fe_tobytes.
  r->v[0] = w[0] & MASK51;
  r->v[1] = ((w[0] >> 51) | (w[1] << 13)) & MASK51;
  r->v[2] = ((w[1] >> 38) | (w[2] << 26)) & MASK51;
  r->v[3] = ((w[2] >> 25) | (w[3] << 39)) & MASK51;
  r->v[4] = (w[3] >> 12) & MASK51;
}

// The canonical little-endian bytes (fully reduced below p).
inline void fe_tobytes(uint8_t s[32], const Fe* a) {
  Fe t = *a;
  fe_carry(&t);
  fe_carry(&t);
  // Now t < 2^255 + small; subtract p once if t >= p: add 19 and look at bit 255.
  uint64_t q = (t.v[0] + 19) >> 51;
  // Follows only the carry of t + 19 through the limbs; it leaves bit 255 exactly when t >= p.
  q = (t.v[1] + q) >> 51;
  q = (t.v[2] + q) >> 51;
  q = (t.v[3] + q) >> 51;
  q = (t.v[4] + q) >> 51;  // 1 when t >= p
  t.v[0] += 19 * q;
  uint64_t c;
  c = t.v[0] >> 51; t.v[0] &= MASK51; t.v[1] += c;
  c = t.v[1] >> 51; t.v[1] &= MASK51; t.v[2] += c;
  c = t.v[2] >> 51; t.v[2] &= MASK51; t.v[3] += c;
  c = t.v[3] >> 51; t.v[3] &= MASK51; t.v[4] += c;
  // Dropping bit 255 completes the subtraction, since t + 19 - 2^255 = t - p. For t = p, q is 1,
  // the sum is 2^255 and the result is 0.
  t.v[4] &= MASK51;
  uint64_t w[4] = {t.v[0] | (t.v[1] << 51), (t.v[1] >> 13) | (t.v[2] << 38),
                   (t.v[2] >> 26) | (t.v[3] << 25), (t.v[3] >> 39) | (t.v[4] << 12)};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) s[8 * i + j] = static_cast<uint8_t>(w[i] >> (8 * j));
  secure_wipe(&t, sizeof t);
}

// z^(2^250 - 1) and z^11, the common part of inversion and the square root.
inline void fe_pow_core(Fe* z2_250_0, Fe* z11, const Fe* z) {
  Fe z2, z9, t0, t1, t2;
  fe_sq(&z2, z);
  // Builds small exponents first: 2 * 4 = 8, plus 1 is 9, plus 2 is 11, then 22 + 9 = 31 = 2^5 -
  // 1.
  fe_sqn(&t0, &z2, 2);
  fe_mul(&z9, &t0, z);
  fe_mul(z11, &z9, &z2);
  fe_sq(&t0, z11);
  fe_mul(&t0, &t0, &z9);         // 2^5 - 1
  // Squaring k times and multiplying joins runs of one bits: (2^5 - 1) * 2^5 + (2^5 - 1) = 2^10 -
  // 1. The later steps do the same with longer runs.
  fe_sqn(&t1, &t0, 5);
  fe_mul(&t1, &t1, &t0);         // 2^10 - 1
  fe_sqn(&t2, &t1, 10);
  fe_mul(&t2, &t2, &t1);         // 2^20 - 1
  Fe t3;
  fe_sqn(&t3, &t2, 20);
  fe_mul(&t3, &t3, &t2);         // 2^40 - 1
  fe_sqn(&t3, &t3, 10);
  fe_mul(&t3, &t3, &t1);         // 2^50 - 1
  fe_sqn(&t2, &t3, 50);
  fe_mul(&t2, &t2, &t3);         // 2^100 - 1
  Fe t4;
  fe_sqn(&t4, &t2, 100);
  fe_mul(&t4, &t4, &t2);         // 2^200 - 1
  fe_sqn(&t4, &t4, 50);
  fe_mul(z2_250_0, &t4, &t3);    // 2^250 - 1
  secure_wipe(&z2, sizeof z2); secure_wipe(&z9, sizeof z9);
  secure_wipe(&t0, sizeof t0); secure_wipe(&t1, sizeof t1); secure_wipe(&t2, sizeof t2);
  secure_wipe(&t3, sizeof t3); secure_wipe(&t4, sizeof t4);
}

// 1/z = z^(p-2) = z^(2^255 - 21); 0 for 0.
inline void fe_invert(Fe* r, const Fe* z) {
  Fe a, z11;
  fe_pow_core(&a, &z11, z);
  // (2^250 - 1) * 32 + 11 = 2^255 - 21.
  fe_sqn(&a, &a, 5);
  fe_mul(r, &a, &z11);
  secure_wipe(&a, sizeof a);
  secure_wipe(&z11, sizeof z11);
}

// z^((p-5)/8) = z^(2^252 - 3).
inline void fe_pow2523(Fe* r, const Fe* z) {
  Fe a, z11;
  fe_pow_core(&a, &z11, z);
  // (2^250 - 1) * 4 + 1 = 2^252 - 3. z is read again after this, so r may be z but is written
  // last.
  fe_sqn(&a, &a, 2);
  fe_mul(r, &a, z);
  secure_wipe(&z11, sizeof z11);
}

// Tests the canonical bytes because the limbs of zero may also hold p. All 32 bytes are ORed
// together with no early exit.
inline bool fe_iszero(const Fe* a) {
  uint8_t s[32];
  fe_tobytes(s, a);
  uint8_t d = 0;
  for (uint8_t b : s) d |= b;
  return d == 0;
}
// Parity is that of the value reduced below p; as p is odd, the low bit of unreduced limbs could
// differ.
inline bool fe_isodd(const Fe* a) {
  uint8_t s[32];
  fe_tobytes(s, a);
  return s[0] & 1;
}
inline bool fe_equal(const Fe* a, const Fe* b) {
  Fe d;
  fe_sub(&d, a, b);
  return fe_iszero(&d);
}

}  // namespace ecimpl
