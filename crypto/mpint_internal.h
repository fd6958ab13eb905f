// Limb-array kernels shared by the MpInt routines: the loops that all the
// arithmetic reduces to, on plain arrays (least significant limb first) with
// lengths given by the caller. Nothing here allocates.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/mpint.h"
#include "util/secure.h"

namespace mpn {

using Scratch = SecureVector<mp_limb>;

// r = a + b over n limbs; returns the carry. r may alias a or b.
mp_limb add_n(mp_limb* r, const mp_limb* a, const mp_limb* b, size_t n);
// r = a - b over n limbs; returns the borrow. r may alias a or b.
mp_limb sub_n(mp_limb* r, const mp_limb* a, const mp_limb* b, size_t n);
// r[0..n) += a[0..n) * b; returns the carry limb.
mp_limb addmul_1(mp_limb* r, const mp_limb* a, size_t n, mp_limb b);
// r[0..n) -= a[0..n) * b; returns the borrow limb.
mp_limb submul_1(mp_limb* r, const mp_limb* a, size_t n, mp_limb b);
// r[0..n) = a[0..n) * b; returns the carry limb.
mp_limb mul_1(mp_limb* r, const mp_limb* a, size_t n, mp_limb b);
// r[0..an+bn) = a * b; r must not overlap a or b.
void mul(mp_limb* r, const mp_limb* a, size_t an, const mp_limb* b, size_t bn);
// r[0..2n) = a^2; r must not overlap a.
void sqr(mp_limb* r, const mp_limb* a, size_t n);
// -1, 0, 1 comparing a and b of n limbs each.
int cmp(const mp_limb* a, const mp_limb* b, size_t n);
// Limbs of a[0..n) without leading zeros.
size_t normalized(const mp_limb* a, size_t n);
// q[0..an-mn+1) = a / m and r[0..mn) = a mod m, for an >= mn >= 1 and
// m[mn-1] != 0. Either output may be null.
void divrem(mp_limb* q, mp_limb* r, const mp_limb* a, size_t an, const mp_limb* m, size_t mn);
// -m^-1 mod 2^MP_LIMB_BITS for odd m0.
mp_limb neg_inverse(mp_limb m0);

inline unsigned clz(mp_limb x) {
  if constexpr (MP_LIMB_BITS == 64)
    return static_cast<unsigned>(__builtin_clzll(x));
  else
    return static_cast<unsigned>(__builtin_clz(x));
}
inline unsigned ctz(mp_limb x) {
  if constexpr (MP_LIMB_BITS == 64)
    return static_cast<unsigned>(__builtin_ctzll(x));
  else
    return static_cast<unsigned>(__builtin_ctz(x));
}

}  // namespace mpn

// Allocates an MpInt of `limbs` limbs, all zero, with len = limbs.
MpPtr mp_alloc_raw(uint32_t limbs);
// Drops leading zero limbs, keeping at least `keep`.
void mp_trim(MpInt& x, uint32_t keep);
