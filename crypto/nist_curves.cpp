// Field and group arithmetic of P-256, P-384 and P-521 (FIPS 186-4 D.1.2,
// SEC 2 2.4), shared by one template per operation.
//
// Field elements and scalars are N fixed limbs in Montgomery form (x * R
// mod m, R = 2^(N * limb bits)), always fully reduced; multiplication is a
// full product (squares with the cross products once) followed by
// limb-by-limb Montgomery reduction and a masked final subtraction, so no
// operation branches on or indexes by a value. The moduli of P-256 and
// P-521 have -m^-1 = 1 and sparse limbs, so their reduction needs no
// multiplication by m; on x86-64 with BMI2 and ADX the P-256 product and
// reduction are inline assembly. The Montgomery constants are worked out
// by the compiler from the moduli. The inverse is Fermat's (a fixed
// sequence of operations), except for the public s of a signature being
// verified, which takes the binary extended Euclidean algorithm.
//
// Points are Jacobian (X, Y, Z) with Z = 0 for the point at infinity; the
// curves have a = -3, which the doubling formula uses. The addition formulas
// are not complete: a sum of two equal points comes out wrong. The
// constant-time routines therefore flag that case (and it cannot happen
// there for a scalar in [1, n-1] except for a handful of special values)
// and recompute with the plain ladder, which handles every case; infinity
// on either side is handled by masked selects.
//
//   base_mult    signed 4-bit comb over a table of j * 16^i * G (affine),
//                one scan of eight entries and one mixed addition per digit
//   shared_x     signed 5-bit fixed window over sixteen multiples of P
//   verify       wNAF: width 7 over a table of odd multiples of G, width 5
//                for Q, interleaved, the final comparison without inversion
#include <x86intrin.h>

// Selects and carries stay in scalar registers: vectorised, the selects
// read back as 16-byte loads what was just stored as 8-byte words, which
// stalls on store forwarding.
#pragma GCC optimize("no-tree-vectorize")

#include <cstring>
#include <type_traits>

#include "crypto/cpu.h"
#include "crypto/nist_ecc.h"
#include "util/memory.h"
#include "util/secure.h"

namespace {

#if defined(__SIZEOF_INT128__)
using Limb = uint64_t;
using DLimb = unsigned __int128;
constexpr int kW = 64;
#else
using Limb = uint32_t;
using DLimb = uint64_t;
constexpr int kW = 32;
#endif

constexpr int limbs_for(int bits) { return (bits + kW - 1) / kW; }

#define NIST_INLINE inline __attribute__((always_inline))

// a + b + carry and a - b - borrow, with the carry out; the processor's
// carry flag at run time (both builds are x86), plain arithmetic when the
// compiler evaluates constants.
constexpr NIST_INLINE Limb adc(Limb a, Limb b, unsigned char c, unsigned char* out) {
  if (!std::is_constant_evaluated()) {
#if defined(__SIZEOF_INT128__)
    unsigned long long r;
    *out = _addcarry_u64(c, a, b, &r);
#else
    unsigned int r;
    *out = _addcarry_u32(c, a, b, &r);
#endif
    return static_cast<Limb>(r);
  }
  DLimb s = static_cast<DLimb>(a) + b + c;
  *out = static_cast<unsigned char>(s >> kW);
  return static_cast<Limb>(s);
}
constexpr NIST_INLINE Limb sbb(Limb a, Limb b, unsigned char c, unsigned char* out) {
  if (!std::is_constant_evaluated()) {
#if defined(__SIZEOF_INT128__)
    unsigned long long r;
    *out = _subborrow_u64(c, a, b, &r);
#else
    unsigned int r;
    *out = _subborrow_u32(c, a, b, &r);
#endif
    return static_cast<Limb>(r);
  }
  DLimb d = static_cast<DLimb>(a) - b - c;
  *out = static_cast<unsigned char>((d >> kW) & 1);
  return static_cast<Limb>(d);
}

constexpr int hexval(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Limbs of a big-endian hex text.
template <int N>
struct Num {
  Limb v[N] = {};
};
template <int N>
constexpr Num<N> from_hex(const char* s) {
  Num<N> r;
  int len = 0;
  while (s[len]) ++len;
  for (int i = 0; i < len; ++i) {
    int bit = 4 * (len - 1 - i);
    r.v[bit / kW] |= static_cast<Limb>(hexval(s[i])) << (bit % kW);
  }
  return r;
}

// A modulus m (odd, m < R) and its Montgomery constants.
template <int N>
struct Modulus {
  Limb m[N] = {};
  Limb n0 = 0;       // -m^-1 mod 2^kW
  Limb one[N] = {};  // R mod m
  Limb rr[N] = {};   // R^2 mod m
  Limb m_minus_2[N] = {};
  bool p256 = false;  // m is the P-256 prime: reduction without multiplications by m
  bool p521 = false;  // m is 2^521 - 1: likewise
};

template <int N>
constexpr bool geq(const Limb* a, const Limb* b) {
  for (int i = N - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

template <int N>
constexpr Modulus<N> make_modulus(const char* hex, int special = 0) {
  Modulus<N> r;
  r.p256 = special == 256;
  r.p521 = special == 521;
  Num<N> m = from_hex<N>(hex);
  for (int i = 0; i < N; ++i) r.m[i] = m.v[i];
  Limb inv = 1;  // Newton's iteration for m[0]^-1 mod 2^kW
  for (int i = 0; i < 7; ++i) inv *= 2 - r.m[0] * inv;
  r.n0 = static_cast<Limb>(0 - inv);
  // 2^k mod m by doubling from 1: k = N*kW gives R, 2*N*kW gives R^2.
  Limb x[N] = {1};
  for (int step = 1; step <= 2 * N * kW; ++step) {
    Limb carry = 0;
    for (int i = 0; i < N; ++i) {
      Limb top = x[i] >> (kW - 1);
      x[i] = (x[i] << 1) | carry;
      carry = top;
    }
    if (carry || geq<N>(x, r.m)) {
      Limb borrow = 0;
      for (int i = 0; i < N; ++i) {
        DLimb d = static_cast<DLimb>(x[i]) - r.m[i] - borrow;
        x[i] = static_cast<Limb>(d);
        borrow = static_cast<Limb>(d >> kW) & 1;
      }
    }
    if (step == N * kW)
      for (int i = 0; i < N; ++i) r.one[i] = x[i];
  }
  for (int i = 0; i < N; ++i) r.rr[i] = x[i];
  Limb borrow = 2;
  for (int i = 0; i < N; ++i) {
    DLimb d = static_cast<DLimb>(r.m[i]) - borrow;
    r.m_minus_2[i] = static_cast<Limb>(d);
    borrow = static_cast<Limb>(d >> kW) & 1;
  }
  return r;
}

// ---- arithmetic modulo M (a Modulus<N> constant) ---------------------------------

// t[0..2N) = a * b.
template <int N>
constexpr NIST_INLINE void mul_wide(Limb* t, const Limb* a, const Limb* b) {
  for (int k = 0; k < 2 * N; ++k) t[k] = 0;
  for (int i = 0; i < N; ++i) {
    Limb carry = 0;
    for (int j = 0; j < N; ++j) {
      DLimb c = static_cast<DLimb>(a[j]) * b[i] + t[i + j] + carry;
      t[i + j] = static_cast<Limb>(c);
      carry = static_cast<Limb>(c >> kW);
    }
    t[i + N] = carry;
  }
}
// t[0..2N) = a^2: the cross products once, doubled, plus the squares.
template <int N>
constexpr NIST_INLINE void sqr_wide(Limb* t, const Limb* a) {
  for (int k = 0; k < 2 * N; ++k) t[k] = 0;
  for (int i = 0; i < N; ++i) {
    Limb carry = 0;
    for (int j = i + 1; j < N; ++j) {
      DLimb c = static_cast<DLimb>(a[i]) * a[j] + t[i + j] + carry;
      t[i + j] = static_cast<Limb>(c);
      carry = static_cast<Limb>(c >> kW);
    }
    t[i + N] = carry;
  }
  Limb top = 0;
  for (int k = 0; k < 2 * N; ++k) {
    Limb next = t[k] >> (kW - 1);
    t[k] = (t[k] << 1) | top;
    top = next;
  }
  unsigned char c = 0;
  for (int i = 0; i < N; ++i) {
    DLimb sq = static_cast<DLimb>(a[i]) * a[i];
    t[2 * i] = adc(t[2 * i], static_cast<Limb>(sq), c, &c);
    t[2 * i + 1] = adc(t[2 * i + 1], static_cast<Limb>(sq >> kW), c, &c);
  }
}
#if defined(__x86_64__)
// The top limb of the P-256 prime.
constexpr uint64_t kP256Top = 0xffffffff00000001ULL;
// r = a * b * 2^-256 mod p for the P-256 prime and a, b < p: the product
// with mulx and the two carry chains of adcx/adox, the reduction steps of
// redc_p256 and the final subtraction by cmov (only called when the
// processor has BMI2 and ADX).
inline void mul4_p256_adx(Limb* r, const Limb* a, const Limb* b) {
  Limb t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, zero;
  __asm__(
      "movq 0(%[b]), %%rdx\n\t"
      "mulxq 0(%[a]), %[t0], %[t1]\n\t"
      "mulxq 8(%[a]), %[lo], %[t2]\n\t"
      "addq %[lo], %[t1]\n\t"
      "mulxq 16(%[a]), %[lo], %[t3]\n\t"
      "adcq %[lo], %[t2]\n\t"
      "mulxq 24(%[a]), %[lo], %[t4]\n\t"
      "adcq %[lo], %[t3]\n\t"
      "adcq $0, %[t4]\n\t"
      // row 1
      "movq 8(%[b]), %%rdx\n\t"
      "xorl %k[zero], %k[zero]\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t1]\n\t"
      "adoxq %[hi], %[t2]\n\t"
      "mulxq 8(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t2]\n\t"
      "adoxq %[hi], %[t3]\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t3]\n\t"
      "adoxq %[hi], %[t4]\n\t"
      "mulxq 24(%[a]), %[lo], %[t5]\n\t"
      "adcxq %[lo], %[t4]\n\t"
      "adcxq %[zero], %[t5]\n\t"
      "adoxq %[zero], %[t5]\n\t"
      // row 2
      "movq 16(%[b]), %%rdx\n\t"
      "xorl %k[zero], %k[zero]\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t2]\n\t"
      "adoxq %[hi], %[t3]\n\t"
      "mulxq 8(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t3]\n\t"
      "adoxq %[hi], %[t4]\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t4]\n\t"
      "adoxq %[hi], %[t5]\n\t"
      "mulxq 24(%[a]), %[lo], %[t6]\n\t"
      "adcxq %[lo], %[t5]\n\t"
      "adcxq %[zero], %[t6]\n\t"
      "adoxq %[zero], %[t6]\n\t"
      // row 3
      "movq 24(%[b]), %%rdx\n\t"
      "xorl %k[zero], %k[zero]\n\t"
      "mulxq 0(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t3]\n\t"
      "adoxq %[hi], %[t4]\n\t"
      "mulxq 8(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t4]\n\t"
      "adoxq %[hi], %[t5]\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "adcxq %[lo], %[t5]\n\t"
      "adoxq %[hi], %[t6]\n\t"
      "mulxq 24(%[a]), %[lo], %[t7]\n\t"
      "adcxq %[lo], %[t6]\n\t"
      "adcxq %[zero], %[t7]\n\t"
      "adoxq %[zero], %[t7]\n\t"
      // Montgomery reduction modulo P-256 (see redc_p256), t8 in zero
      "movq %[t0], %%rdx\n\t"
      "movq %[t0], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "shrq $32, %[t0]\n\t"
      "addq %[lo], %[t1]\n\t"
      "adcq %[t0], %[t2]\n\t"
      "mulxq %[p3], %[lo], %[hi]\n\t"
      "adcq %[lo], %[t3]\n\t"
      "adcq %[hi], %[t4]\n\t"
      "adcq $0, %[t5]\n\t"
      "adcq $0, %[t6]\n\t"
      "adcq $0, %[t7]\n\t"
      "adcq $0, %[zero]\n\t"
      "movq %[t1], %%rdx\n\t"
      "movq %[t1], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "shrq $32, %[t1]\n\t"
      "addq %[lo], %[t2]\n\t"
      "adcq %[t1], %[t3]\n\t"
      "mulxq %[p3], %[lo], %[hi]\n\t"
      "adcq %[lo], %[t4]\n\t"
      "adcq %[hi], %[t5]\n\t"
      "adcq $0, %[t6]\n\t"
      "adcq $0, %[t7]\n\t"
      "adcq $0, %[zero]\n\t"
      "movq %[t2], %%rdx\n\t"
      "movq %[t2], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "shrq $32, %[t2]\n\t"
      "addq %[lo], %[t3]\n\t"
      "adcq %[t2], %[t4]\n\t"
      "mulxq %[p3], %[lo], %[hi]\n\t"
      "adcq %[lo], %[t5]\n\t"
      "adcq %[hi], %[t6]\n\t"
      "adcq $0, %[t7]\n\t"
      "adcq $0, %[zero]\n\t"
      "movq %[t3], %%rdx\n\t"
      "movq %[t3], %[lo]\n\t"
      "shlq $32, %[lo]\n\t"
      "shrq $32, %[t3]\n\t"
      "addq %[lo], %[t4]\n\t"
      "adcq %[t3], %[t5]\n\t"
      "mulxq %[p3], %[lo], %[hi]\n\t"
      "adcq %[lo], %[t6]\n\t"
      "adcq %[hi], %[t7]\n\t"
      "adcq $0, %[zero]\n\t"
      // Subtract p once unless that borrows (t < 2p): cmov, no branch.
      "movq %[t4], %[t0]\n\t"
      "movq %[t5], %[t1]\n\t"
      "movq %[t6], %[t2]\n\t"
      "movq %[t7], %[t3]\n\t"
      "movl $0xffffffff, %k[lo]\n\t"
      "subq $-1, %[t0]\n\t"
      "sbbq %[lo], %[t1]\n\t"
      "sbbq $0, %[t2]\n\t"
      "sbbq %[p3], %[t3]\n\t"
      "sbbq $0, %[zero]\n\t"
      "cmovcq %[t4], %[t0]\n\t"
      "cmovcq %[t5], %[t1]\n\t"
      "cmovcq %[t6], %[t2]\n\t"
      "cmovcq %[t7], %[t3]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),
        [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi),
        [zero] "=&r"(zero)
      : [a] "r"(a), [b] "r"(b), [p3] "m"(kP256Top)
      : "rdx", "cc", "memory");
  r[0] = t0;
  r[1] = t1;
  r[2] = t2;
  r[3] = t3;
}
#endif

template <int N, const Modulus<N>& M, bool kAdx = false>
struct Mont {
  using E = Limb[N];

  static constexpr void mul(Limb* r, const Limb* a, const Limb* b) {
    Limb t[2 * N];
#if defined(__x86_64__)
    if constexpr (kAdx && M.p256) {
      if (!std::is_constant_evaluated()) {
        mul4_p256_adx(r, a, b);
        return;
      }
    }
#endif
    mul_wide<N>(t, a, b);
    redc(r, t);
  }
  static constexpr void sqr(Limb* r, const Limb* a) {
    if constexpr (kAdx) {
      mul(r, a, a);
    } else {
      Limb t[2 * N];
      sqr_wide<N>(t, a);
      redc(r, t);
    }
  }
  // r = t R^-1 mod m for t < m R (t is overwritten): Montgomery reduction a
  // limb at a time; `extra` carries into the limb above each step's sum.
  static constexpr NIST_INLINE void redc(Limb* r, Limb* t) {
    if constexpr (M.p256) {
      redc_p256(r, t);
    } else if constexpr (M.p521) {
      redc_p521(r, t);
    } else {
      Limb extra = 0;
      for (int i = 0; i < N; ++i) {
        Limb q = t[i] * M.n0, carry = 0;
        for (int j = 0; j < N; ++j) {
          DLimb c = static_cast<DLimb>(q) * M.m[j] + t[i + j] + carry;
          t[i + j] = static_cast<Limb>(c);
          carry = static_cast<Limb>(c >> kW);
        }
        DLimb s = static_cast<DLimb>(t[i + N]) + carry + extra;
        t[i + N] = static_cast<Limb>(s);
        extra = static_cast<Limb>(s >> kW);
      }
      final_sub(r, t + N, extra);
    }
  }
  // The same modulo p = 2^256 - 2^224 + 2^192 + 2^96 - 1, where -p^-1 = 1
  // mod 2^32 and 2^64: q p for q the lowest limb is q 2^96 - q +
  // q 2^192 + q (2^32 - 1) 2^224, a few shifted additions (the -q cancels
  // the lowest limb), and no multiplication by p's limbs.
  static constexpr NIST_INLINE void redc_p256(Limb* r, Limb* t) {
    Limb extra = 0;
    for (int i = 0; i < N; ++i) {
      Limb q = t[i];
      unsigned char c = 0, c2 = 0;
#if defined(__SIZEOF_INT128__)
      DLimb v = static_cast<DLimb>(q) * 0xffffffff00000001ULL;  // q (2^64 - 2^32 + 1) 2^192
      t[i + 1] = adc(t[i + 1], q << 32, 0, &c);                 // q 2^96
      t[i + 2] = adc(t[i + 2], q >> 32, c, &c);
      t[i + 3] = adc(t[i + 3], static_cast<Limb>(v), c, &c);
      t[i + 4] = adc(t[i + 4], static_cast<Limb>(v >> 64), c, &c);
#else
      uint64_t v = static_cast<uint64_t>(q) * 0xffffffffu;  // q (2^32 - 1) 2^224
      t[i + 3] = adc(t[i + 3], q, 0, &c);                   // q 2^96
      t[i + 4] = adc(t[i + 4], 0, c, &c);
      t[i + 5] = adc(t[i + 5], 0, c, &c);
      t[i + 6] = adc(t[i + 6], q, c, &c);  // q 2^192
      t[i + 7] = adc(t[i + 7], static_cast<Limb>(v), c, &c);
      t[i + 8] = adc(t[i + 8], static_cast<Limb>(v >> 32), c, &c);
#endif
      t[i + N] = adc(t[i + N], extra, 0, &c2);
      extra = static_cast<Limb>(c + c2);
    }
    final_sub(r, t + N, extra);
  }
  // The same modulo 2^521 - 1: q m = q 2^521 - q, one shifted addition.
  static constexpr NIST_INLINE void redc_p521(Limb* r, Limb* t) {
    constexpr int shift = 521 - (N - 1) * kW;  // 9 for both limb sizes
    Limb extra = 0;
    for (int i = 0; i < N; ++i) {
      Limb q = t[i];
      unsigned char c = 0, c2 = 0;
      t[i + N - 1] = adc(t[i + N - 1], q << shift, 0, &c);
      t[i + N] = adc(t[i + N], q >> (kW - shift), c, &c);
      t[i + N] = adc(t[i + N], extra, 0, &c2);
      extra = static_cast<Limb>(c + c2);
    }
    final_sub(r, t + N, extra);
  }
  // r = t - m if (carry:t) >= m, else t; for (carry:t) < 2m.
  static constexpr NIST_INLINE void final_sub(Limb* r, const Limb* t, Limb carry) {
    Limb u[N];
    unsigned char borrow = 0;
    for (int j = 0; j < N; ++j) u[j] = sbb(t[j], M.m[j], borrow, &borrow);
    Limb keep = static_cast<Limb>(0 - static_cast<Limb>(borrow & (carry ^ 1)));
    for (int j = 0; j < N; ++j) r[j] = (t[j] & keep) | (u[j] & ~keep);
  }
  static constexpr NIST_INLINE void add(Limb* r, const Limb* a, const Limb* b) {
    Limb t[N];
    unsigned char carry = 0;
    for (int j = 0; j < N; ++j) t[j] = adc(a[j], b[j], carry, &carry);
    final_sub(r, t, carry);
  }
  static constexpr NIST_INLINE void sub(Limb* r, const Limb* a, const Limb* b) {
    Limb t[N];
    unsigned char borrow = 0;
    for (int j = 0; j < N; ++j) t[j] = sbb(a[j], b[j], borrow, &borrow);
    Limb mask = static_cast<Limb>(0 - static_cast<Limb>(borrow));
    unsigned char carry = 0;
    for (int j = 0; j < N; ++j) r[j] = adc(t[j], M.m[j] & mask, carry, &carry);
  }
  static constexpr void neg(Limb* r, const Limb* a) {
    Limb z[N] = {};
    sub(r, z, a);
  }
  static constexpr void to_mont(Limb* r, const Limb* a) { mul(r, a, M.rr); }
  static constexpr void from_mont(Limb* r, const Limb* a) {
    Limb one[N] = {1};
    mul(r, a, one);
  }
  // All ones when a is zero, else 0.
  static constexpr Limb zero_mask(const Limb* a) {
    Limb acc = 0;
    for (int j = 0; j < N; ++j) acc |= a[j];
    // acc == 0 -> (acc | -acc) has its top bit clear
    return static_cast<Limb>(((acc | (0 - acc)) >> (kW - 1)) - 1);
  }
  static constexpr bool equal(const Limb* a, const Limb* b) {
    Limb acc = 0;
    for (int j = 0; j < N; ++j) acc |= a[j] ^ b[j];
    return acc == 0;
  }
  static constexpr void select(Limb* r, const Limb* a, const Limb* b, Limb mask_a) {
    for (int j = 0; j < N; ++j) r[j] = (a[j] & mask_a) | (b[j] & ~mask_a);
  }
  // r = a^-1 mod m for a plain (not Montgomery) 0 < a < m, m prime, by the
  // binary extended Euclidean algorithm: for public values only, its time
  // depends on a.
  static void inv_vartime(Limb* r, const Limb* a) {
    Limb u[N], v[N], x1[N] = {1}, x2[N] = {};
    for (int j = 0; j < N; ++j) {
      u[j] = a[j];
      v[j] = M.m[j];
    }
    auto is_one = [](const Limb* x) {
      Limb acc = x[0] ^ 1;
      for (int j = 1; j < N; ++j) acc |= x[j];
      return acc == 0;
    };
    auto shr1 = [](Limb* x, Limb top) {
      for (int j = 0; j < N; ++j)
        x[j] = (x[j] >> 1) | ((j + 1 < N ? x[j + 1] : top) << (kW - 1));
    };
    auto half = [&](Limb* x) {  // x / 2 mod m
      unsigned char c = 0;
      if (x[0] & 1)
        for (int j = 0; j < N; ++j) x[j] = adc(x[j], M.m[j], c, &c);
      shr1(x, c);
    };
    auto minus = [](Limb* x, const Limb* y) {
      unsigned char b = 0;
      for (int j = 0; j < N; ++j) x[j] = sbb(x[j], y[j], b, &b);
    };
    while (!is_one(u) && !is_one(v)) {
      while (!(u[0] & 1)) {
        shr1(u, 0);
        half(x1);
      }
      while (!(v[0] & 1)) {
        shr1(v, 0);
        half(x2);
      }
      if (geq<N>(u, v)) {
        minus(u, v);
        sub(x1, x1, x2);
      } else {
        minus(v, u);
        sub(x2, x2, x1);
      }
    }
    const Limb* x = is_one(u) ? x1 : x2;
    for (int j = 0; j < N; ++j) r[j] = x[j];
  }
  // a^(m-2) = a^-1 (m prime; 0 for 0). The exponent is public: a 4-bit
  // fixed window, the same multiplications whatever a is.
  static void inv(Limb* r, const Limb* a) {
    Limb tab[16][N];
    for (int j = 0; j < N; ++j) tab[0][j] = M.one[j];
    for (int j = 0; j < N; ++j) tab[1][j] = a[j];
    for (int i = 2; i < 16; ++i) mul(tab[i], tab[i - 1], a);
    Limb acc[N];
    for (int j = 0; j < N; ++j) acc[j] = M.one[j];
    for (int nib = N * kW / 4 - 1; nib >= 0; --nib) {
      for (int k = 0; k < 4; ++k) sqr(acc, acc);
      unsigned w = static_cast<unsigned>(M.m_minus_2[nib * 4 / kW] >> ((nib * 4) % kW)) & 15;
      if (w) mul(acc, acc, tab[w]);
    }
    for (int j = 0; j < N; ++j) r[j] = acc[j];
    secure_wipe(tab, sizeof tab);
    secure_wipe(acc, sizeof acc);
  }
};

// Big-endian bytes <-> limbs (plain integers).
template <int N>
void limbs_from_bytes(Limb* r, const uint8_t* in, size_t len) {
  for (int j = 0; j < N; ++j) r[j] = 0;
  for (size_t i = 0; i < len; ++i) {
    size_t bit = 8 * (len - 1 - i);
    r[bit / kW] |= static_cast<Limb>(in[i]) << (bit % kW);
  }
}
template <int N>
void limbs_to_bytes(uint8_t* out, const Limb* a, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    size_t bit = 8 * (len - 1 - i);
    out[i] = static_cast<uint8_t>(a[bit / kW] >> (bit % kW));
  }
}
// a < b, in constant time.
template <int N>
bool less_ct(const Limb* a, const Limb* b) {
  Limb borrow = 0;
  for (int j = 0; j < N; ++j) {
    DLimb d = static_cast<DLimb>(a[j]) - b[j] - borrow;
    borrow = static_cast<Limb>(d >> kW) & 1;
  }
  return borrow != 0;
}

// ---- the curves -------------------------------------------------------------

struct P256Def {
  static constexpr int kBits = 256;
  static constexpr const char* kP =
      "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
  static constexpr const char* kN =
      "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
  static constexpr const char* kB =
      "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b";
  static constexpr const char* kGx =
      "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296";
  static constexpr const char* kGy =
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
};
struct P384Def {
  static constexpr int kBits = 384;
  static constexpr const char* kP =
      "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffff"
      "ffff";
  static constexpr const char* kN =
      "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc5"
      "2973";
  static constexpr const char* kB =
      "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec"
      "2aef";
  static constexpr const char* kGx =
      "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e387276"
      "0ab7";
  static constexpr const char* kGy =
      "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea"
      "0e5f";
};
struct P521Def {
  static constexpr int kBits = 521;
  static constexpr const char* kP =
      "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
      "fffff"
      "ffffffffffffffffffffffffffffffffff";
  static constexpr const char* kN =
      "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f"
      "709a5"
      "d03bb5c9b8899c47aebb6fb71e91386409";
  static constexpr const char* kB =
      "051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3"
      "bb1bf"
      "073573df883d2c34f1ef451fd46b503f00";
  static constexpr const char* kGx =
      "0c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a"
      "2ffa8"
      "de3348b3c1856a429bf97e7e31c2e5bd66";
  static constexpr const char* kGy =
      "11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013"
      "fad07"
      "61353c7086a272c24088be94769fd16650";
};

template <class Def>
struct Consts {
  static constexpr int N = limbs_for(Def::kBits);
  static constexpr Modulus<N> P =
      make_modulus<N>(Def::kP, Def::kBits == 256 || Def::kBits == 521 ? Def::kBits : 0);
  static constexpr Modulus<N> Q = make_modulus<N>(Def::kN);
};

template <class Def, bool kAdx = false>
struct Curve {
  static constexpr int N = Consts<Def>::N;
  static constexpr int kBits = Def::kBits;
  static constexpr int kBytes = (kBits + 7) / 8;
  using F = Mont<N, Consts<Def>::P, kAdx>;  // coordinates
  using S = Mont<N, Consts<Def>::Q, kAdx>;  // scalars
  static constexpr const Modulus<N>& P = Consts<Def>::P;
  static constexpr const Modulus<N>& Q = Consts<Def>::Q;

  struct Elt {
    Limb v[N];
  };
  static constexpr Elt mont_of(const char* hex) {
    Num<N> x = from_hex<N>(hex);
    Elt r{};
    F::to_mont(r.v, x.v);
    return r;
  }
  static constexpr Elt kB = mont_of(Def::kB);
  static constexpr Elt kGx = mont_of(Def::kGx);
  static constexpr Elt kGy = mont_of(Def::kGy);

  struct Jac {
    Limb x[N], y[N], z[N];
  };
  struct Aff {
    Limb x[N], y[N];
  };

  // Doubling for a = -3 (dbl-2001-b of the Explicit-Formulas Database:
  // 3M + 5S). Infinity (Z = 0) stays infinity; no point of a prime-order
  // curve has Y = 0.
  static void dbl(Jac* r, const Jac* p) {
    Limb delta[N], gamma[N], beta[N], alpha[N], t[N], u[N];
    F::sqr(delta, p->z);
    F::sqr(gamma, p->y);
    F::mul(beta, p->x, gamma);
    F::sub(t, p->x, delta);
    F::add(u, p->x, delta);
    F::mul(alpha, t, u);
    F::add(t, alpha, alpha);
    F::add(alpha, alpha, t);  // 3 (X - delta)(X + delta)
    F::add(t, p->y, p->z);
    F::sqr(t, t);
    F::sub(t, t, gamma);
    F::sub(r->z, t, delta);  // (Y + Z)^2 - gamma - delta
    F::add(beta, beta, beta);
    F::add(beta, beta, beta);  // 4 beta
    F::sqr(t, alpha);
    F::add(u, beta, beta);
    F::sub(r->x, t, u);  // alpha^2 - 8 beta
    F::sub(t, beta, r->x);
    F::mul(t, alpha, t);
    F::sqr(gamma, gamma);
    F::add(gamma, gamma, gamma);
    F::add(gamma, gamma, gamma);
    F::add(gamma, gamma, gamma);  // 8 gamma^2
    F::sub(r->y, t, gamma);
  }

  // The sum of two points that are not infinity and differ in x or are
  // opposite... of any two finite points: *same is set to all ones when
  // they are equal (the result is then wrong). add-2007-bl: 11M + 5S.
  static void add_raw(Jac* r, const Jac* p, const Jac* q, Limb* same) {
    Limb z1z1[N], z2z2[N], u1[N], u2[N], s1[N], s2[N], h[N], i[N], j[N], rr[N], v[N], t[N];
    F::sqr(z1z1, p->z);
    F::sqr(z2z2, q->z);
    F::mul(u1, p->x, z2z2);
    F::mul(u2, q->x, z1z1);
    F::mul(s1, p->y, q->z);
    F::mul(s1, s1, z2z2);
    F::mul(s2, q->y, p->z);
    F::mul(s2, s2, z1z1);
    F::sub(h, u2, u1);
    F::sub(rr, s2, s1);
    *same = F::zero_mask(h) & F::zero_mask(rr);
    F::add(i, h, h);
    F::sqr(i, i);
    F::mul(j, h, i);
    F::add(rr, rr, rr);
    F::mul(v, u1, i);
    F::add(t, p->z, q->z);
    F::sqr(t, t);
    F::sub(t, t, z1z1);
    F::sub(t, t, z2z2);
    F::mul(r->z, t, h);
    F::sqr(t, rr);
    F::sub(t, t, j);
    F::sub(t, t, v);
    F::sub(r->x, t, v);
    F::sub(t, v, r->x);
    F::mul(t, rr, t);
    F::mul(s1, s1, j);
    F::add(s1, s1, s1);
    F::sub(r->y, t, s1);
  }

  // p + q for a finite affine q (madd-2007-bl: 7M + 4S); *same as above.
  static void madd_raw(Jac* r, const Jac* p, const Aff* q, Limb* same) {
    Limb z1z1[N], u2[N], s2[N], h[N], hh[N], i[N], j[N], rr[N], v[N], t[N];
    F::sqr(z1z1, p->z);
    F::mul(u2, q->x, z1z1);
    F::mul(s2, q->y, p->z);
    F::mul(s2, s2, z1z1);
    F::sub(h, u2, p->x);
    F::sub(rr, s2, p->y);
    *same = F::zero_mask(h) & F::zero_mask(rr);
    F::sqr(hh, h);
    F::add(i, hh, hh);
    F::add(i, i, i);
    F::mul(j, h, i);
    F::add(rr, rr, rr);
    F::mul(v, p->x, i);
    F::add(t, p->z, h);
    F::sqr(t, t);
    F::sub(t, t, z1z1);
    F::sub(r->z, t, hh);
    F::sqr(t, rr);
    F::sub(t, t, j);
    F::sub(t, t, v);
    F::sub(r->x, t, v);
    F::sub(t, v, r->x);
    F::mul(t, rr, t);
    F::mul(s2, p->y, j);
    F::add(s2, s2, s2);
    F::sub(r->y, t, s2);
  }

  static void select_jac(Jac* r, const Jac* a, const Jac* b, Limb mask_a) {
    F::select(r->x, a->x, b->x, mask_a);
    F::select(r->y, a->y, b->y, mask_a);
    F::select(r->z, a->z, b->z, mask_a);
  }

  // Constant-time p + q, infinity allowed on either side; *same is all
  // ones when both are finite and equal (the result is then not the sum).
  static void add_ct(Jac* r, const Jac* p, const Jac* q, Limb* same) {
    Jac s;
    Limb inf_p = F::zero_mask(p->z), inf_q = F::zero_mask(q->z);
    add_raw(&s, p, q, same);
    *same &= ~inf_p & ~inf_q;
    select_jac(&s, p, &s, inf_q);
    select_jac(r, q, &s, inf_p);
  }
  // p + (q, or nothing when skip is all ones), q finite affine.
  static void madd_ct(Jac* r, const Jac* p, const Aff* q, Limb skip, Limb* same) {
    Jac s, qj;
    Limb inf_p = F::zero_mask(p->z);
    madd_raw(&s, p, q, same);
    *same &= ~inf_p & ~skip;
    std::memcpy(qj.x, q->x, sizeof qj.x);
    std::memcpy(qj.y, q->y, sizeof qj.y);
    std::memcpy(qj.z, P.one, sizeof qj.z);
    select_jac(&s, &qj, &s, inf_p);
    select_jac(r, p, &s, skip);
  }

  // Variable time, any inputs.
  static void add_vt(Jac* r, const Jac* p, const Jac* q) {
    if (F::zero_mask(p->z)) {
      *r = *q;
      return;
    }
    if (F::zero_mask(q->z)) {
      *r = *p;
      return;
    }
    Limb same;
    Jac s;
    add_raw(&s, p, q, &same);
    if (same)
      dbl(r, p);
    else
      *r = s;
  }
  static void madd_vt(Jac* r, const Jac* p, const Aff* q) {
    if (F::zero_mask(p->z)) {
      std::memcpy(r->x, q->x, sizeof r->x);
      std::memcpy(r->y, q->y, sizeof r->y);
      std::memcpy(r->z, P.one, sizeof r->z);
      return;
    }
    Limb same;
    Jac s;
    madd_raw(&s, p, q, &same);
    if (same)
      dbl(r, p);
    else
      *r = s;
  }

  static void set_infinity(Jac* r) { std::memset(r, 0, sizeof *r); }
  static void from_aff(Jac* r, const Aff* a) {
    std::memcpy(r->x, a->x, sizeof r->x);
    std::memcpy(r->y, a->y, sizeof r->y);
    std::memcpy(r->z, P.one, sizeof r->z);
  }
  // Affine coordinates (Montgomery form) of a finite point.
  static void to_aff(Aff* r, const Jac* p) {
    Limb zi[N], zi2[N];
    F::inv(zi, p->z);
    F::sqr(zi2, zi);
    F::mul(r->x, p->x, zi2);
    F::mul(zi2, zi2, zi);
    F::mul(r->y, p->y, zi2);
    secure_wipe(zi, sizeof zi);
    secure_wipe(zi2, sizeof zi2);
  }

  // The plain scalar as 32-bit words, least significant first, with room
  // for the windows to read past the top.
  static constexpr int kWords = (kBits + 31) / 32 + 2;
  static void scalar_words(uint32_t* w, const uint8_t* k) {
    for (int i = 0; i < kWords; ++i) w[i] = 0;
    for (int i = 0; i < kBytes; ++i) {
      int bit = 8 * (kBytes - 1 - i);
      w[bit / 32] |= static_cast<uint32_t>(k[i]) << (bit % 32);
    }
  }
  // `count` bits of w from bit position pos (which may be -1: a zero bit).
  static uint32_t bits_at(const uint32_t* w, int pos, int count) {
    uint32_t v;
    if (pos < 0) {
      v = w[0] << 1;
    } else {
      int word = pos / 32, off = pos % 32;
      v = w[word] >> off;
      if (off) v |= w[word + 1] << (32 - off);
    }
    return v & ((1u << count) - 1);
  }

  // The plain ladder (double and add, most significant bit first): correct
  // for every input, and the fallback of the constant-time routines.
  static void mult_vt(Jac* r, const uint32_t* w, const Jac* p) {
    Jac acc;
    set_infinity(&acc);
    for (int i = kBits - 1; i >= 0; --i) {
      dbl(&acc, &acc);
      if ((w[i / 32] >> (i % 32)) & 1) add_vt(&acc, &acc, p);
    }
    *r = acc;
    secure_wipe(&acc, sizeof acc);
  }

  // ---- k * G ----

  static constexpr int kCombWindows = (kBits + 1 + 3) / 4;
  struct CombTable {
    Aff t[kCombWindows][8];  // t[i][j] = (j + 1) * 16^i * G
  };
  static void batch_to_aff(Aff* out, const Jac* in, int count) {
    // Montgomery's trick: one inversion for all.
    auto* prefix = static_cast<Elt*>(mem_alloc(count, sizeof(Elt)));
    std::memcpy(prefix[0].v, in[0].z, sizeof prefix[0].v);
    for (int i = 1; i < count; ++i) F::mul(prefix[i].v, prefix[i - 1].v, in[i].z);
    Limb inv[N], zi[N], zi2[N];
    F::inv(inv, prefix[count - 1].v);
    for (int i = count - 1; i >= 0; --i) {
      if (i > 0) {
        F::mul(zi, inv, prefix[i - 1].v);
        F::mul(inv, inv, in[i].z);
      } else {
        std::memcpy(zi, inv, sizeof zi);
      }
      F::sqr(zi2, zi);
      F::mul(out[i].x, in[i].x, zi2);
      F::mul(zi2, zi2, zi);
      F::mul(out[i].y, in[i].y, zi2);
    }
    mem_free(prefix);
  }
  static const CombTable* build_comb() {
    auto* tab = static_cast<CombTable*>(mem_alloc(1, sizeof(CombTable)));
    auto* jac = static_cast<Jac*>(mem_alloc(kCombWindows * 8, sizeof(Jac)));
    Jac base;
    std::memcpy(base.x, kGx.v, sizeof base.x);
    std::memcpy(base.y, kGy.v, sizeof base.y);
    std::memcpy(base.z, P.one, sizeof base.z);
    for (int i = 0; i < kCombWindows; ++i) {
      Jac* row = jac + 8 * i;
      row[0] = base;
      dbl(&row[1], &base);
      for (int j = 2; j < 8; ++j) add_vt(&row[j], &row[j - 1], &base);
      dbl(&base, &row[7]);  // 16 * 16^i * G
    }
    batch_to_aff(&tab->t[0][0], jac, kCombWindows * 8);
    mem_free(jac);
    return tab;
  }
  static const CombTable& comb() {
    static const CombTable* table = build_comb();
    return *table;
  }

  // Constant-time scan of eight affine entries: entry mag - 1, negated when
  // neg is set; garbage (and skip set) when mag is 0.
  static void lookup_aff(Aff* r, const Aff* row, uint32_t mag, uint32_t neg) {
    std::memset(r, 0, sizeof *r);
    for (uint32_t j = 0; j < 8; ++j) {
      Limb m = static_cast<Limb>(0) - static_cast<Limb>(((j + 1) ^ mag) == 0);
      for (int l = 0; l < N; ++l) {
        r->x[l] |= row[j].x[l] & m;
        r->y[l] |= row[j].y[l] & m;
      }
    }
    Limb ny[N];
    F::neg(ny, r->y);
    F::select(r->y, ny, r->y, static_cast<Limb>(0) - static_cast<Limb>(neg));
    secure_wipe(ny, sizeof ny);
  }

  // Signed digit of a window: value of `width` bits plus the bit below,
  // minus 2^width times the top bit; as (magnitude, sign) without branches.
  static void signed_digit(uint32_t v, int width, uint32_t* mag, uint32_t* neg) {
    int32_t d = static_cast<int32_t>((v & 1) + ((v >> 1) & ((1u << (width - 1)) - 1))) -
                static_cast<int32_t>(((v >> width) & 1) << (width - 1));
    uint32_t s = static_cast<uint32_t>(d >> 31);  // all ones when negative
    *mag = (static_cast<uint32_t>(d) ^ s) - s;
    *neg = s & 1;
  }

  static void base_mult_jac(Jac* r, const uint8_t* k) {
    const CombTable& tab = comb();
    uint32_t w[kWords];
    scalar_words(w, k);
    Jac acc;
    set_infinity(&acc);
    Aff a;
    Limb same_any = 0;
    for (int i = 0; i < kCombWindows; ++i) {
      uint32_t mag, neg;
      signed_digit(bits_at(w, 4 * i - 1, 5), 4, &mag, &neg);
      lookup_aff(&a, tab.t[i], mag, neg);
      Limb same;
      madd_ct(&acc, &acc, &a, static_cast<Limb>(0) - static_cast<Limb>(mag == 0), &same);
      same_any |= same;
    }
    if (same_any) {  // only for a few special scalars: see the top of the file
      Jac g;
      std::memcpy(g.x, kGx.v, sizeof g.x);
      std::memcpy(g.y, kGy.v, sizeof g.y);
      std::memcpy(g.z, P.one, sizeof g.z);
      mult_vt(&acc, w, &g);
    }
    *r = acc;
    secure_wipe(w, sizeof w);
    secure_wipe(&acc, sizeof acc);
    secure_wipe(&a, sizeof a);
  }

  // ---- k * P ----

  static constexpr int kFixedWindows = (kBits + 1 + 4) / 5;
  static void mult_ct(Jac* r, const uint8_t* k, const Jac* p) {
    Jac tab[16];  // (j + 1) * P
    tab[0] = *p;
    dbl(&tab[1], p);
    for (int j = 2; j < 16; ++j) add_vt(&tab[j], &tab[j - 1], p);  // public values
    uint32_t w[kWords];
    scalar_words(w, k);
    Jac acc, e;
    Limb same_any = 0;
    for (int i = kFixedWindows - 1; i >= 0; --i) {
      if (i != kFixedWindows - 1)
        for (int d = 0; d < 5; ++d) dbl(&acc, &acc);
      uint32_t mag, neg;
      signed_digit(bits_at(w, 5 * i - 1, 6), 5, &mag, &neg);
      set_infinity(&e);  // stays infinity when mag is 0
      for (uint32_t j = 0; j < 16; ++j) {
        Limb m = static_cast<Limb>(0) - static_cast<Limb>(((j + 1) ^ mag) == 0);
        for (int l = 0; l < N; ++l) {
          e.x[l] |= tab[j].x[l] & m;
          e.y[l] |= tab[j].y[l] & m;
          e.z[l] |= tab[j].z[l] & m;
        }
      }
      Limb ny[N];
      F::neg(ny, e.y);
      F::select(e.y, ny, e.y, static_cast<Limb>(0) - static_cast<Limb>(neg));
      secure_wipe(ny, sizeof ny);
      if (i == kFixedWindows - 1) {
        acc = e;
      } else {
        Limb same;
        add_ct(&acc, &acc, &e, &same);
        same_any |= same;
      }
    }
    if (same_any) mult_vt(&acc, w, p);
    *r = acc;
    secure_wipe(w, sizeof w);
    secure_wipe(&acc, sizeof acc);
    secure_wipe(&e, sizeof e);
  }

  // ---- u1 * G + u2 * Q, public ----

  static constexpr int kWnafG = 7, kWnafQ = 5;
  struct OddTable {
    Aff t[1 << (kWnafG - 2)];  // (2j + 1) * G
  };
  static const OddTable* build_odd() {
    auto* tab = static_cast<OddTable*>(mem_alloc(1, sizeof(OddTable)));
    constexpr int count = 1 << (kWnafG - 2);
    Jac jac[count], g, g2;
    from_aff_consts(&g);
    dbl(&g2, &g);
    jac[0] = g;
    for (int j = 1; j < count; ++j) add_vt(&jac[j], &jac[j - 1], &g2);
    batch_to_aff(tab->t, jac, count);
    return tab;
  }
  static void from_aff_consts(Jac* g) {
    std::memcpy(g->x, kGx.v, sizeof g->x);
    std::memcpy(g->y, kGy.v, sizeof g->y);
    std::memcpy(g->z, P.one, sizeof g->z);
  }
  static const OddTable& odd() {
    static const OddTable* table = build_odd();
    return *table;
  }
  // Width-w NAF of a plain scalar: digits[i] odd in (-2^(w-1), 2^(w-1)) or 0.
  static void wnaf(int8_t* digits, const uint32_t* words, int w) {
    uint32_t k[kWords];
    std::memcpy(k, words, sizeof k);
    for (int i = 0; i <= kBits; ++i) digits[i] = 0;
    int i = 0;
    auto is_zero = [&] {
      for (int j = 0; j < kWords; ++j)
        if (k[j]) return false;
      return true;
    };
    while (!is_zero() && i <= kBits) {
      if (k[0] & 1) {
        int d = static_cast<int>(k[0] & ((1u << w) - 1));
        if (d >= (1 << (w - 1))) d -= 1 << w;
        digits[i] = static_cast<int8_t>(d);
        // k -= d
        if (d > 0) {
          uint64_t borrow = static_cast<uint32_t>(d);
          for (int j = 0; j < kWords && borrow; ++j) {
            uint64_t t = static_cast<uint64_t>(k[j]) - borrow;
            k[j] = static_cast<uint32_t>(t);
            borrow = (t >> 63) & 1;
          }
        } else {
          uint64_t carry = static_cast<uint32_t>(-d);
          for (int j = 0; j < kWords && carry; ++j) {
            uint64_t t = static_cast<uint64_t>(k[j]) + carry;
            k[j] = static_cast<uint32_t>(t);
            carry = t >> 32;
          }
        }
      }
      for (int j = 0; j < kWords; ++j) k[j] = (k[j] >> 1) | (j + 1 < kWords ? k[j + 1] << 31 : 0);
      ++i;
    }
  }
  static void neg_aff(Aff* r, const Aff* a) {
    std::memcpy(r->x, a->x, sizeof r->x);
    F::neg(r->y, a->y);
  }
  static void double_mult_vt(Jac* r, const uint32_t* u1, const uint32_t* u2, const Jac* q) {
    const OddTable& gt = odd();
    Jac qt[1 << (kWnafQ - 2)], q2;
    qt[0] = *q;
    dbl(&q2, q);
    for (int j = 1; j < (1 << (kWnafQ - 2)); ++j) add_vt(&qt[j], &qt[j - 1], &q2);
    int8_t n1[kBits + 1], n2[kBits + 1];
    wnaf(n1, u1, kWnafG);
    wnaf(n2, u2, kWnafQ);
    Jac acc;
    set_infinity(&acc);
    bool started = false;
    for (int i = kBits; i >= 0; --i) {
      if (started) dbl(&acc, &acc);
      if (n1[i]) {
        Aff a;
        if (n1[i] > 0)
          a = gt.t[n1[i] >> 1];
        else
          neg_aff(&a, &gt.t[(-n1[i]) >> 1]);
        madd_vt(&acc, &acc, &a);
        started = true;
      }
      if (n2[i]) {
        Jac b;
        if (n2[i] > 0) {
          b = qt[n2[i] >> 1];
        } else {
          b = qt[(-n2[i]) >> 1];
          F::neg(b.y, b.y);
        }
        add_vt(&acc, &acc, &b);
        started = true;
      }
    }
    *r = acc;
  }

  // ---- the NistCurve operations ----

  // Plain limbs of a big-endian field value; false when not below p.
  static bool coord_from_bytes(Limb* r, const uint8_t* in) {
    limbs_from_bytes<N>(r, in, kBytes);
    return less_ct<N>(r, P.m);
  }
  static bool decode(Jac* r, const uint8_t* point, size_t len) {
    if (len != 1 + 2 * static_cast<size_t>(kBytes) || point[0] != 0x04) return false;
    Limb x[N], y[N];
    if (!coord_from_bytes(x, point + 1) || !coord_from_bytes(y, point + 1 + kBytes)) return false;
    F::to_mont(r->x, x);
    F::to_mont(r->y, y);
    std::memcpy(r->z, P.one, sizeof r->z);
    // y^2 = x^3 - 3x + b
    Limb lhs[N], rhs[N], t[N];
    F::sqr(lhs, r->y);
    F::sqr(rhs, r->x);
    F::mul(rhs, rhs, r->x);
    F::add(t, r->x, r->x);
    F::add(t, t, r->x);
    F::sub(rhs, rhs, t);
    F::add(rhs, rhs, kB.v);
    return F::equal(lhs, rhs);
  }
  static void encode(uint8_t* out, const Jac* p) {
    Aff a;
    to_aff(&a, p);
    Limb x[N], y[N];
    F::from_mont(x, a.x);
    F::from_mont(y, a.y);
    out[0] = 0x04;
    limbs_to_bytes<N>(out + 1, x, kBytes);
    limbs_to_bytes<N>(out + 1 + kBytes, y, kBytes);
    secure_wipe(&a, sizeof a);
    secure_wipe(x, sizeof x);
    secure_wipe(y, sizeof y);
  }

  static bool point_check(const uint8_t* point, size_t len) {
    Jac p;
    return decode(&p, point, len);
  }
  static bool scalar_check(const uint8_t* k) {
    Limb v[N];
    limbs_from_bytes<N>(v, k, kBytes);
    bool ok = less_ct<N>(v, Q.m) & (S::zero_mask(v) == 0);
    secure_wipe(v, sizeof v);
    return ok;
  }
  static void reduce(uint8_t* x) {
    Limb v[N];
    limbs_from_bytes<N>(v, x, kBytes);
    S::final_sub(v, v, 0);  // x < 2^bits < 2n
    limbs_to_bytes<N>(x, v, kBytes);
    secure_wipe(v, sizeof v);
  }
  static void base_mult(uint8_t* point, const uint8_t* k) {
    Jac r;
    base_mult_jac(&r, k);
    encode(point, &r);
    secure_wipe(&r, sizeof r);
  }
  static void shared_x(uint8_t* out, const uint8_t* k, const uint8_t* point) {
    Jac p, r;
    if (!decode(&p, point, 1 + 2 * kBytes)) {  // callers check first
      std::memset(out, 0, kBytes);
      return;
    }
    mult_ct(&r, k, &p);
    Aff a;
    to_aff(&a, &r);
    Limb x[N];
    F::from_mont(x, a.x);
    limbs_to_bytes<N>(out, x, kBytes);
    secure_wipe(&r, sizeof r);
    secure_wipe(&a, sizeof a);
    secure_wipe(x, sizeof x);
  }
  // Scalar bytes into Montgomery form modulo n.
  static void scalar_mont(Limb* r, const uint8_t* b) {
    Limb v[N];
    limbs_from_bytes<N>(v, b, kBytes);
    S::to_mont(r, v);
    secure_wipe(v, sizeof v);
  }
  static bool sign(uint8_t* r_out, uint8_t* s_out, const uint8_t* d, const uint8_t* k,
                   const uint8_t* e) {
    Jac kg;
    base_mult_jac(&kg, k);
    Aff a;
    to_aff(&a, &kg);
    Limb r[N], t[N], km[N], dm[N], em[N], rm[N];
    F::from_mont(r, a.x);
    S::final_sub(r, r, 0);  // x < p < 2n
    limbs_to_bytes<N>(r_out, r, kBytes);
    S::to_mont(rm, r);
    scalar_mont(km, k);
    scalar_mont(dm, d);
    scalar_mont(em, e);
    S::inv(km, km);
    S::mul(t, rm, dm);
    S::add(t, t, em);
    S::mul(t, t, km);
    S::from_mont(t, t);
    limbs_to_bytes<N>(s_out, t, kBytes);
    bool ok = (S::zero_mask(r) == 0) & (S::zero_mask(t) == 0);
    secure_wipe(&kg, sizeof kg);
    secure_wipe(&a, sizeof a);
    Limb* all[] = {r, t, km, dm, em, rm};
    for (Limb* x : all) secure_wipe(x, sizeof(Limb) * N);
    return ok;
  }
  static bool verify(const uint8_t* point, const uint8_t* r_in, const uint8_t* s_in,
                     const uint8_t* e) {
    Jac q;
    if (!decode(&q, point, 1 + 2 * kBytes)) return false;
    if (!scalar_check(r_in) || !scalar_check(s_in)) return false;
    Limb rm[N], sm[N], em[N], u[N], splain[N];
    scalar_mont(rm, r_in);
    scalar_mont(em, e);
    limbs_from_bytes<N>(splain, s_in, kBytes);
    S::inv_vartime(sm, splain);  // s is public
    S::to_mont(sm, sm);
    uint8_t ub[kBytes];
    uint32_t u1[kWords], u2[kWords];
    S::mul(u, em, sm);
    S::from_mont(u, u);
    limbs_to_bytes<N>(ub, u, kBytes);
    scalar_words(u1, ub);
    S::mul(u, rm, sm);
    S::from_mont(u, u);
    limbs_to_bytes<N>(ub, u, kBytes);
    scalar_words(u2, ub);
    Jac x;
    double_mult_vt(&x, u1, u2, &q);
    if (F::zero_mask(x.z)) return false;
    // x(R) mod n == r: X == r Z^2, or (r + n) Z^2 when r + n < p.
    Limb z2[N], cand[N], plain[N];
    F::sqr(z2, x.z);
    limbs_from_bytes<N>(plain, r_in, kBytes);
    F::to_mont(cand, plain);
    F::mul(cand, cand, z2);
    if (F::equal(cand, x.x)) return true;
    Limb carry = 0;
    for (int j = 0; j < N; ++j) {
      DLimb s = static_cast<DLimb>(plain[j]) + Q.m[j] + carry;
      plain[j] = static_cast<Limb>(s);
      carry = static_cast<Limb>(s >> kW);
    }
    if (carry || !less_ct<N>(plain, P.m)) return false;
    F::to_mont(cand, plain);
    F::mul(cand, cand, z2);
    return F::equal(cand, x.x);
  }
};

using C384 = Curve<P384Def>;
using C521 = Curve<P521Def>;

// P-256 takes the mulx/adx product where the processor has it.
#if defined(__x86_64__)
template <typename R, typename... A>
struct P256Dispatch {
  template <R (*Plain)(A...), R (*Adx)(A...)>
  static R call(A... args) {
    return cpu_mulx_adx_available() ? Adx(args...) : Plain(args...);
  }
};
using C256 = Curve<P256Def, false>;
using C256x = Curve<P256Def, true>;
#define NIST_P256(fn, R, ...) P256Dispatch<R, __VA_ARGS__>::call<C256::fn, C256x::fn>
#else
using C256 = Curve<P256Def, false>;
#define NIST_P256(fn, R, ...) C256::fn
#endif

}  // namespace

constexpr NistCurve nist_p256 = {
    "nistp256",
    256,
    32,
    65,
    NIST_P256(point_check, bool, const uint8_t*, size_t),
    NIST_P256(scalar_check, bool, const uint8_t*),
    NIST_P256(reduce, void, uint8_t*),
    NIST_P256(base_mult, void, uint8_t*, const uint8_t*),
    NIST_P256(shared_x, void, uint8_t*, const uint8_t*, const uint8_t*),
    NIST_P256(sign, bool, uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*),
    NIST_P256(verify, bool, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*)};
#undef NIST_P256
constexpr NistCurve nist_p384 = {"nistp384",
                                 384,
                                 48,
                                 97,
                                 C384::point_check,
                                 C384::scalar_check,
                                 C384::reduce,
                                 C384::base_mult,
                                 C384::shared_x,
                                 C384::sign,
                                 C384::verify};
constexpr NistCurve nist_p521 = {"nistp521",
                                 521,
                                 66,
                                 133,
                                 C521::point_check,
                                 C521::scalar_check,
                                 C521::reduce,
                                 C521::base_mult,
                                 C521::shared_x,
                                 C521::sign,
                                 C521::verify};
