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

// The kernel of addmul_1, for loops that pick their variant once: plain C,
// and on x86-64 a mulx/adcx/adox version (see cpu_mulx_adx_available).
#if defined(__x86_64__) && defined(__GNUC__)
#define MPN_HAVE_ADX 1
#else
#define MPN_HAVE_ADX 0
#endif
inline mp_limb addmul_1_c(mp_limb* r, const mp_limb* a, size_t n, mp_limb b) {
  mp_limb c = 0;
  for (size_t i = 0; i < n; ++i) {
    mp_dlimb t = static_cast<mp_dlimb>(a[i]) * b + r[i] + c;
    r[i] = static_cast<mp_limb>(t);
    c = static_cast<mp_limb>(t >> MP_LIMB_BITS);
  }
  return c;
}

#if MPN_HAVE_ADX
// Four limbs per round with mulx, and two carry chains: adox adds each
// product's low half to the previous product's high half, adcx adds that to
// r. Neither lea nor jrcxz touches the flags, so both chains survive the
// loop. n must be a nonzero multiple of four; cin is added at r[0].
inline mp_limb addmul_4k_adx(mp_limb* r, const mp_limb* a, size_t n, mp_limb b, mp_limb cin) {
  size_t rounds = n / 4;
  mp_limb hi = cin;
  __asm__ volatile(
      "xorl %%r9d, %%r9d\n\t"  // clears CF and OF
      "1:\n\t"
      "mulx 0(%[a]), %%r9, %%r10\n\t"
      "adox %[hi], %%r9\n\t"
      "adcx 0(%[r]), %%r9\n\t"
      "movq %%r9, 0(%[r])\n\t"
      "mulx 8(%[a]), %%r9, %[hi]\n\t"
      "adox %%r10, %%r9\n\t"
      "adcx 8(%[r]), %%r9\n\t"
      "movq %%r9, 8(%[r])\n\t"
      "mulx 16(%[a]), %%r9, %%r10\n\t"
      "adox %[hi], %%r9\n\t"
      "adcx 16(%[r]), %%r9\n\t"
      "movq %%r9, 16(%[r])\n\t"
      "mulx 24(%[a]), %%r9, %[hi]\n\t"
      "adox %%r10, %%r9\n\t"
      "adcx 24(%[r]), %%r9\n\t"
      "movq %%r9, 24(%[r])\n\t"
      "leaq 32(%[a]), %[a]\n\t"
      "leaq 32(%[r]), %[r]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "movl $0, %%r9d\n\t"
      "adox %%r9, %[hi]\n\t"
      "adcx %%r9, %[hi]\n\t"
      : [r] "+r"(r), [a] "+r"(a), [hi] "+r"(hi), "+c"(rounds)
      : "d"(b)
      : "r9", "r10", "cc", "memory");
  return hi;
}
#endif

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

// Exponentiation with AVX-512 IFMA (mpint_ifma.cpp) for odd moduli of 512
// to 4096 bits on x86-64; null when the modulus is outside that range. The
// caller checks cpu_avx512ifma_available().
#if defined(__x86_64__) && defined(__GNUC__)
#define MPN_HAVE_IFMA 1
namespace mpn {
MpPtr ifma_modpow(const MpInt& m, const MpInt& base, const MpInt& e, bool secret);
// b1^e1 mod m1 and b2^e2 mod m2 (secret exponents) interleaved; false when
// the moduli do not suit (the caller then does them one by one).
bool ifma_modpow_pair(const MpInt& m1, const MpInt& b1, const MpInt& e1, const MpInt& m2,
                      const MpInt& b2, const MpInt& e2, MpPtr* r1, MpPtr* r2);
}
#else
#define MPN_HAVE_IFMA 0
#endif

// Allocates an MpInt of `limbs` limbs, all zero, with len = limbs.
MpPtr mp_alloc_raw(uint32_t limbs);
// Drops leading zero limbs, keeping at least `keep`.
void mp_trim(MpInt& x, uint32_t keep);
