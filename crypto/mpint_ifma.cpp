// Montgomery exponentiation with AVX-512 IFMA on x86-64: the modulus and
// operands as 52-bit digits, eight to a 512-bit register, multiplied with
// the 52-bit multiply-add instructions (vpmadd52luq/huq). The product is
// "almost Montgomery": results stay below 2m between steps, as R = 2^(52 D)
// exceeds 4m, and only the final conversion reduces fully. Used for moduli
// of 512 to 4096 bits when the processor has the instructions; the i686
// product never reaches it.
#include "crypto/mpint_internal.h"

#if MPN_HAVE_IFMA
// GCC 12's own intrinsics headers trip this warning (their "undefined"
// vectors are self-initialised on purpose).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <cstring>

namespace {

constexpr uint64_t kMask52 = (uint64_t{1} << 52) - 1;
constexpr int kMaxRegs = 10;  // 80 digits: 4096 bits and the two guard bits

// The digits of x (any length), 52 bits each, into out[0..count).
void to_digits(uint64_t* out, size_t count, const MpInt& x) {
  for (size_t j = 0; j < count; ++j) {
    size_t bit = 52 * j, limb = bit / 64, sh = bit % 64;
    uint64_t lo = limb < x.len ? x.d[limb] : 0;
    uint64_t hi = limb + 1 < x.len ? x.d[limb + 1] : 0;
    uint64_t v = lo >> sh;
    if (sh > 12) v |= hi << (64 - sh);
    out[j] = v & kMask52;
  }
}

MpPtr from_digits(const uint64_t* d, size_t count, size_t limbs) {
  MpPtr r = mp_alloc_raw(static_cast<uint32_t>(limbs));
  for (size_t j = 0; j < count; ++j) {
    size_t bit = 52 * j, limb = bit / 64, sh = bit % 64;
    if (limb < limbs) r->d[limb] |= d[j] << sh;
    if (sh > 12 && limb + 1 < limbs) r->d[limb + 1] |= d[j] >> (64 - sh);
  }
  return r;
}

struct Ctx {
  size_t digits;            // D
  uint64_t k0;              // -m^-1 mod 2^52
  alignas(64) uint64_t n[8 * kMaxRegs];
};

// out = a * b * 2^(-52 D) mod m, almost: out < 2m when a, b < 2m. All of
// out, a and b are 8K normalised digits; out may alias a or b.
template <int K>
__attribute__((target("avx512f,avx512ifma"))) void amm(uint64_t* out, const uint64_t* a,
                                                        const uint64_t* b, const Ctx& c) {
  __m512i A[K], N[K], R[K];
  for (int k = 0; k < K; ++k) {
    A[k] = _mm512_loadu_si512(a + 8 * k);
    N[k] = _mm512_loadu_si512(c.n + 8 * k);
    R[k] = _mm512_setzero_si512();
  }
  const __m512i zero = _mm512_setzero_si512();
  const uint64_t n0 = c.n[0], k0 = c.k0;
  for (size_t i = 0; i < c.digits; ++i) {
    __m512i bi = _mm512_set1_epi64(static_cast<long long>(b[i]));
    for (int k = 0; k < K; ++k) R[k] = _mm512_madd52lo_epu64(R[k], A[k], bi);
    uint64_t r0 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(R[0])));
    uint64_t m = (r0 * k0) & kMask52;
    __m512i mv = _mm512_set1_epi64(static_cast<long long>(m));
    for (int k = 0; k < K; ++k) R[k] = _mm512_madd52lo_epu64(R[k], N[k], mv);
    // Digit 0 is now a multiple of 2^52: drop it, keeping its carry.
    uint64_t carry = (r0 + ((m * n0) & kMask52)) >> 52;
    for (int k = 0; k + 1 < K; ++k) R[k] = _mm512_alignr_epi64(R[k + 1], R[k], 1);
    R[K - 1] = _mm512_alignr_epi64(zero, R[K - 1], 1);
    R[0] = _mm512_add_epi64(R[0], _mm512_maskz_set1_epi64(1, static_cast<long long>(carry)));
    // The high halves of this round's products belong one digit up, which
    // after the shift is the same lane.
    for (int k = 0; k < K; ++k) R[k] = _mm512_madd52hi_epu64(R[k], A[k], bi);
    for (int k = 0; k < K; ++k) R[k] = _mm512_madd52hi_epu64(R[k], N[k], mv);
  }
  alignas(64) uint64_t t[8 * K];
  for (int k = 0; k < K; ++k) _mm512_store_si512(t + 8 * k, R[k]);
  uint64_t carry = 0;
  for (int j = 0; j < 8 * K; ++j) {
    uint64_t v = t[j] + carry;
    out[j] = v & kMask52;
    carry = v >> 52;
  }
  secure_wipe(t, sizeof t);
}

void select_entry(uint64_t* out, const uint64_t* table, size_t entries, size_t width, size_t index) {
  std::memset(out, 0, width * sizeof(uint64_t));
  for (size_t k = 0; k < entries; ++k) {
    uint64_t diff = k ^ index;
    uint64_t mask = ((diff | (0 - diff)) >> 63) - 1;
    const uint64_t* row = table + k * width;
    for (size_t j = 0; j < width; ++j) out[j] |= row[j] & mask;
  }
}

template <int K>
MpPtr modpow(const MpInt& m, size_t limbs, const MpInt& base, const MpInt& e, bool secret) {
  constexpr size_t W = 8 * K;
  Ctx c;
  uint32_t bits = mp_bitcount(m);
  c.digits = (bits + 2 + 51) / 52;
  to_digits(c.n, W, m);
  c.k0 = mpn::neg_inverse(m.d[0]) & kMask52;
  // R^2 mod m with R = 2^(52 D), for the conversion into the domain.
  MpPtr rr = mp_mod(*mp_power_of_2(static_cast<uint32_t>(104 * c.digits)), m);
  MpPtr b = mp_mod(base, m);
  mpn::Scratch rrd(W), one(W), acc(W), pick(W), x(W);
  to_digits(rrd.data(), W, *rr);
  to_digits(x.data(), W, *b);
  amm<K>(x.data(), x.data(), rrd.data(), c);  // base in the domain
  one[0] = 1;
  amm<K>(acc.data(), one.data(), rrd.data(), c);  // 1 in the domain
  uint32_t ebits = mp_bitcount(e);
  if (!secret && ebits <= 64) {
    // Short public exponents (RSA's 65537): square and multiply.
    for (uint32_t i = ebits; i-- > 0;) {
      amm<K>(acc.data(), acc.data(), acc.data(), c);
      if (mp_bit(e, i)) amm<K>(acc.data(), acc.data(), x.data(), c);
    }
  } else {
    unsigned wb = ebits > 240 ? 5 : 4;
    size_t entries = size_t{1} << wb;
    mpn::Scratch table(entries * W);
    std::memcpy(table.data(), acc.data(), W * sizeof(uint64_t));
    std::memcpy(table.data() + W, x.data(), W * sizeof(uint64_t));
    for (size_t i = 2; i < entries; ++i)
      amm<K>(table.data() + i * W, table.data() + (i - 1) * W, x.data(), c);
    uint32_t chunks = (ebits + wb - 1) / wb;
    for (uint32_t ch = chunks; ch-- > 0;) {
      size_t val = 0;
      for (unsigned j = wb; j-- > 0;) val = val << 1 | mp_bit(e, ch * wb + j);
      for (unsigned j = 0; j < wb; ++j) amm<K>(acc.data(), acc.data(), acc.data(), c);
      select_entry(pick.data(), table.data(), entries, W, val);
      amm<K>(acc.data(), acc.data(), pick.data(), c);
    }
  }
  // Out of the domain: a result in [0, m], reduced by a masked subtraction.
  std::memset(one.data(), 0, W * sizeof(uint64_t));
  one[0] = 1;
  amm<K>(acc.data(), acc.data(), one.data(), c);
  MpPtr r = from_digits(acc.data(), W, limbs + 1);
  mpn::Scratch sub(limbs + 1);
  mpn::Scratch mm(limbs + 1);
  for (size_t i = 0; i < limbs; ++i) mm[i] = m.d[i];
  mp_limb borrow = mpn::sub_n(sub.data(), r->d, mm.data(), limbs + 1);
  mp_limb keep = borrow - 1;  // all ones when r >= m
  for (size_t i = 0; i <= limbs; ++i) r->d[i] = (sub[i] & keep) | (r->d[i] & ~keep);
  mp_trim(*r, 1);
  return r;
}


// Two independent products in one loop (the CRT's halves mod p and mod q):
// each round's chain from digit 0 to the next m is long, and interleaving
// a second product fills the gaps.
template <int K>
__attribute__((target("avx512f,avx512ifma"))) void amm_x2(uint64_t* out1, const uint64_t* a1,
                                                           const uint64_t* b1, const Ctx& c1,
                                                           uint64_t* out2, const uint64_t* a2,
                                                           const uint64_t* b2, const Ctx& c2) {
  __m512i A1[K], N1[K], R1[K], A2[K], N2[K], R2[K];
  for (int k = 0; k < K; ++k) {
    A1[k] = _mm512_loadu_si512(a1 + 8 * k);
    N1[k] = _mm512_loadu_si512(c1.n + 8 * k);
    R1[k] = _mm512_setzero_si512();
    A2[k] = _mm512_loadu_si512(a2 + 8 * k);
    N2[k] = _mm512_loadu_si512(c2.n + 8 * k);
    R2[k] = _mm512_setzero_si512();
  }
  const __m512i zero = _mm512_setzero_si512();
  const uint64_t n10 = c1.n[0], k10 = c1.k0, n20 = c2.n[0], k20 = c2.k0;
  for (size_t i = 0; i < c1.digits; ++i) {
    __m512i bi1 = _mm512_set1_epi64(static_cast<long long>(b1[i]));
    __m512i bi2 = _mm512_set1_epi64(static_cast<long long>(b2[i]));
    for (int k = 0; k < K; ++k) {
      R1[k] = _mm512_madd52lo_epu64(R1[k], A1[k], bi1);
      R2[k] = _mm512_madd52lo_epu64(R2[k], A2[k], bi2);
    }
    uint64_t r10 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(R1[0])));
    uint64_t r20 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm512_castsi512_si128(R2[0])));
    uint64_t m1 = (r10 * k10) & kMask52, m2 = (r20 * k20) & kMask52;
    __m512i mv1 = _mm512_set1_epi64(static_cast<long long>(m1));
    __m512i mv2 = _mm512_set1_epi64(static_cast<long long>(m2));
    for (int k = 0; k < K; ++k) {
      R1[k] = _mm512_madd52lo_epu64(R1[k], N1[k], mv1);
      R2[k] = _mm512_madd52lo_epu64(R2[k], N2[k], mv2);
    }
    uint64_t carry1 = (r10 + ((m1 * n10) & kMask52)) >> 52;
    uint64_t carry2 = (r20 + ((m2 * n20) & kMask52)) >> 52;
    for (int k = 0; k + 1 < K; ++k) {
      R1[k] = _mm512_alignr_epi64(R1[k + 1], R1[k], 1);
      R2[k] = _mm512_alignr_epi64(R2[k + 1], R2[k], 1);
    }
    R1[K - 1] = _mm512_alignr_epi64(zero, R1[K - 1], 1);
    R2[K - 1] = _mm512_alignr_epi64(zero, R2[K - 1], 1);
    R1[0] = _mm512_add_epi64(R1[0], _mm512_maskz_set1_epi64(1, static_cast<long long>(carry1)));
    R2[0] = _mm512_add_epi64(R2[0], _mm512_maskz_set1_epi64(1, static_cast<long long>(carry2)));
    for (int k = 0; k < K; ++k) {
      R1[k] = _mm512_madd52hi_epu64(R1[k], A1[k], bi1);
      R2[k] = _mm512_madd52hi_epu64(R2[k], A2[k], bi2);
    }
    for (int k = 0; k < K; ++k) {
      R1[k] = _mm512_madd52hi_epu64(R1[k], N1[k], mv1);
      R2[k] = _mm512_madd52hi_epu64(R2[k], N2[k], mv2);
    }
  }
  alignas(64) uint64_t t[16 * K];
  for (int k = 0; k < K; ++k) {
    _mm512_store_si512(t + 8 * k, R1[k]);
    _mm512_store_si512(t + 8 * K + 8 * k, R2[k]);
  }
  uint64_t carry1 = 0, carry2 = 0;
  for (int j = 0; j < 8 * K; ++j) {
    uint64_t v1 = t[j] + carry1, v2 = t[8 * K + j] + carry2;
    out1[j] = v1 & kMask52;
    out2[j] = v2 & kMask52;
    carry1 = v1 >> 52;
    carry2 = v2 >> 52;
  }
  secure_wipe(t, sizeof t);
}

// One side of a paired exponentiation: its modulus, the values in the
// domain, and its window table.
template <int K>
struct Side {
  static constexpr size_t W = 8 * K;
  Ctx c;
  size_t limbs = 0;
  const MpInt* m = nullptr;
  const MpInt* e = nullptr;
  mpn::Scratch x{mpn::Scratch(W)}, acc{mpn::Scratch(W)}, pick{mpn::Scratch(W)};
  mpn::Scratch table;

  void setup(const MpInt& mod, const MpInt& base, const MpInt& exp, size_t entries) {
    m = &mod;
    e = &exp;
    limbs = mpn::normalized(mod.d, mod.len);
    uint32_t bits = mp_bitcount(mod);
    c.digits = (bits + 2 + 51) / 52;
    to_digits(c.n, W, mod);
    c.k0 = mpn::neg_inverse(mod.d[0]) & kMask52;
    MpPtr rr = mp_mod(*mp_power_of_2(static_cast<uint32_t>(104 * c.digits)), mod);
    MpPtr b = mp_mod(base, mod);
    mpn::Scratch rrd(W), one(W);
    to_digits(rrd.data(), W, *rr);
    to_digits(x.data(), W, *b);
    amm<K>(x.data(), x.data(), rrd.data(), c);
    one[0] = 1;
    amm<K>(acc.data(), one.data(), rrd.data(), c);
    table.assign(entries * W, 0);
    std::memcpy(table.data(), acc.data(), W * sizeof(uint64_t));
    std::memcpy(table.data() + W, x.data(), W * sizeof(uint64_t));
    for (size_t i = 2; i < entries; ++i)
      amm<K>(table.data() + i * W, table.data() + (i - 1) * W, x.data(), c);
  }

  MpPtr finish() {
    mpn::Scratch one(W);
    one[0] = 1;
    amm<K>(acc.data(), acc.data(), one.data(), c);
    MpPtr r = from_digits(acc.data(), W, limbs + 1);
    mpn::Scratch sub(limbs + 1), mm(limbs + 1);
    for (size_t i = 0; i < limbs; ++i) mm[i] = m->d[i];
    mp_limb borrow = mpn::sub_n(sub.data(), r->d, mm.data(), limbs + 1);
    mp_limb keep = borrow - 1;
    for (size_t i = 0; i <= limbs; ++i) r->d[i] = (sub[i] & keep) | (r->d[i] & ~keep);
    mp_trim(*r, 1);
    return r;
  }
};

template <int K>
void modpow_pair(const MpInt& m1, const MpInt& b1, const MpInt& e1, const MpInt& m2,
                 const MpInt& b2, const MpInt& e2, MpPtr* r1, MpPtr* r2) {
  uint32_t ebits = mp_bitcount(e1) > mp_bitcount(e2) ? mp_bitcount(e1) : mp_bitcount(e2);
  unsigned wb = ebits > 240 ? 5 : 4;
  size_t entries = size_t{1} << wb;
  Side<K> s1, s2;
  s1.setup(m1, b1, e1, entries);
  s2.setup(m2, b2, e2, entries);
  constexpr size_t W = Side<K>::W;
  uint32_t chunks = (ebits + wb - 1) / wb;
  for (uint32_t ch = chunks; ch-- > 0;) {
    size_t v1 = 0, v2 = 0;
    for (unsigned j = wb; j-- > 0;) {
      v1 = v1 << 1 | mp_bit(e1, ch * wb + j);
      v2 = v2 << 1 | mp_bit(e2, ch * wb + j);
    }
    for (unsigned j = 0; j < wb; ++j)
      amm_x2<K>(s1.acc.data(), s1.acc.data(), s1.acc.data(), s1.c, s2.acc.data(), s2.acc.data(),
                s2.acc.data(), s2.c);
    select_entry(s1.pick.data(), s1.table.data(), entries, W, v1);
    select_entry(s2.pick.data(), s2.table.data(), entries, W, v2);
    amm_x2<K>(s1.acc.data(), s1.acc.data(), s1.pick.data(), s1.c, s2.acc.data(), s2.acc.data(),
              s2.pick.data(), s2.c);
  }
  *r1 = s1.finish();
  *r2 = s2.finish();
}

}  // namespace

MpPtr mpn::ifma_modpow(const MpInt& m, const MpInt& base, const MpInt& e, bool secret) {
  size_t limbs = mpn::normalized(m.d, m.len);
  uint32_t bits = mp_bitcount(m);
  if (bits < 512 || bits > 4096 || !(m.d[0] & 1)) return nullptr;
  size_t regs = ((bits + 2 + 51) / 52 + 7) / 8;
  switch (regs) {
    case 2: return modpow<2>(m, limbs, base, e, secret);
    case 3: return modpow<3>(m, limbs, base, e, secret);
    case 4: return modpow<4>(m, limbs, base, e, secret);
    case 5: return modpow<5>(m, limbs, base, e, secret);
    case 6: return modpow<6>(m, limbs, base, e, secret);
    case 7: return modpow<7>(m, limbs, base, e, secret);
    case 8: return modpow<8>(m, limbs, base, e, secret);
    case 9: return modpow<9>(m, limbs, base, e, secret);
    case 10: return modpow<10>(m, limbs, base, e, secret);
    default: return nullptr;
  }
}

bool mpn::ifma_modpow_pair(const MpInt& m1, const MpInt& b1, const MpInt& e1, const MpInt& m2,
                           const MpInt& b2, const MpInt& e2, MpPtr* r1, MpPtr* r2) {
  uint32_t bits1 = mp_bitcount(m1), bits2 = mp_bitcount(m2);
  if (bits1 < 512 || bits1 > 4096 || !(m1.d[0] & 1) || !(m2.d[0] & 1)) return false;
  // Both sides run the same rounds: the moduli must have as many digits.
  size_t d1 = (bits1 + 2 + 51) / 52, d2 = (bits2 + 2 + 51) / 52;
  if (d1 != d2) return false;
  switch ((d1 + 7) / 8) {
    case 2: modpow_pair<2>(m1, b1, e1, m2, b2, e2, r1, r2); return true;
    case 3: modpow_pair<3>(m1, b1, e1, m2, b2, e2, r1, r2); return true;
    case 4: modpow_pair<4>(m1, b1, e1, m2, b2, e2, r1, r2); return true;
    case 5: modpow_pair<5>(m1, b1, e1, m2, b2, e2, r1, r2); return true;
    default: return false;
  }
}
#endif
