// Modular exponentiation: Montgomery multiplication (REDC) for odd moduli,
// a sliding window for public exponents and a fixed window with a fully
// scanned table for secret ones; plain square-and-multiply with long
// division for the even moduli that no key operation uses.
#include <cstring>

#include "crypto/cpu.h"
#include "crypto/mpint.h"
#include "crypto/mpint_internal.h"
#include "util/memory.h"

struct MpMont {
  MpPtr m;              // the modulus, n limbs, top limb nonzero
  size_t n;
  mp_limb minv;         // -m^-1 mod 2^MP_LIMB_BITS
  mpn::Scratch rr;      // R^2 mod m, R = 2^(n * MP_LIMB_BITS)
};

namespace {

using mpn::Scratch;

// Work space for one exponentiation: the double-width product.
struct Work {
  explicit Work(size_t n) : t(2 * n + 1) {}
  Scratch t;
};

// addmul_1 with its variant fixed for a whole exponentiation (Adx needs n >= 4).
template <bool Adx>
inline mp_limb am1(mp_limb* r, const mp_limb* a, size_t n, mp_limb b) {
#if MPN_HAVE_ADX
  if constexpr (Adx) {
    size_t head = n % 4;
    mp_limb c = head ? mpn::addmul_1_c(r, a, head, b) : 0;
    if (n == head) return c;
    return mpn::addmul_4k_adx(r + head, a + head, n - head, b, c);
  }
#endif
  return mpn::addmul_1_c(r, a, n, b);
}

template <bool Adx>
void mul_n(mp_limb* t, const mp_limb* a, const mp_limb* b, size_t n) {
  std::memset(t, 0, 2 * n * sizeof(mp_limb));
  for (size_t j = 0; j < n; ++j) t[n + j] = am1<Adx>(t + j, a, n, b[j]);
}

template <bool Adx>
void sqr_n(mp_limb* r, const mp_limb* a, size_t n) {
  std::memset(r, 0, 2 * n * sizeof(mp_limb));
  for (size_t i = 0; i + 1 < n; ++i) r[n + i] = am1<Adx>(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  mp_limb top = 0;
  for (size_t i = 0; i < 2 * n; ++i) {
    mp_limb v = r[i];
    r[i] = (v << 1) | top;
    top = v >> (MP_LIMB_BITS - 1);
  }
  mp_limb c = 0;
  for (size_t i = 0; i < n; ++i) {
    mp_dlimb sq = static_cast<mp_dlimb>(a[i]) * a[i];
    mp_dlimb t = static_cast<mp_dlimb>(r[2 * i]) + static_cast<mp_limb>(sq) + c;
    r[2 * i] = static_cast<mp_limb>(t);
    t = static_cast<mp_dlimb>(r[2 * i + 1]) + static_cast<mp_limb>(sq >> MP_LIMB_BITS) +
        static_cast<mp_limb>(t >> MP_LIMB_BITS);
    r[2 * i + 1] = static_cast<mp_limb>(t);
    c = static_cast<mp_limb>(t >> MP_LIMB_BITS);
  }
}

// r = t * R^-1 mod m for t < m*R held in t[0..2n) (t is destroyed). r may
// not alias t. The final subtraction is done by mask, not by branch.
template <bool Adx>
void redc(mp_limb* r, mp_limb* t, const MpMont& M) {
  const size_t n = M.n;
  const mp_limb* m = M.m->d;
  mp_limb carry = 0;
  for (size_t i = 0; i < n; ++i) {
    mp_limb c = am1<Adx>(t + i, m, n, t[i] * M.minv);
    mp_limb s = t[i + n] + carry;
    mp_limb c1 = s < carry;
    s += c;
    c1 += s < c;
    t[i + n] = s;
    carry = c1;
  }
  // The result (carry : t[n..2n)) is below 2m; subtract m when it is not
  // below m, which is when the subtraction does not borrow or carry is set.
  mp_limb borrow = mpn::sub_n(r, t + n, m, n);
  mp_limb keep_sub = static_cast<mp_limb>(0) - (carry | (borrow ^ 1));
  for (size_t i = 0; i < n; ++i) r[i] = (r[i] & keep_sub) | (t[n + i] & ~keep_sub);
}

template <bool Adx>
void mont_mul(mp_limb* r, const mp_limb* a, const mp_limb* b, const MpMont& M, Work& w) {
  mul_n<Adx>(w.t.data(), a, b, M.n);
  redc<Adx>(r, w.t.data(), M);
}

template <bool Adx>
void mont_sqr(mp_limb* r, const mp_limb* a, const MpMont& M, Work& w) {
  sqr_n<Adx>(w.t.data(), a, M.n);
  redc<Adx>(r, w.t.data(), M);
}

// x (any length) reduced mod m and brought into Montgomery form, n limbs.
template <bool Adx>
void to_mont(mp_limb* r, const MpInt& x, const MpMont& M, Work& w) {
  const size_t n = M.n;
  Scratch xr(n);
  size_t xn = mpn::normalized(x.d, x.len);
  if (xn > n || (xn == n && mpn::cmp(x.d, M.m->d, n) >= 0)) {
    mpn::divrem(nullptr, xr.data(), x.d, xn, M.m->d, n);
  } else if (xn) {
    std::memcpy(xr.data(), x.d, xn * sizeof(mp_limb));
  }
  mont_mul<Adx>(r, xr.data(), M.rr.data(), M, w);
}

template <bool Adx>
MpPtr from_mont(const mp_limb* a, const MpMont& M, Work& w) {
  const size_t n = M.n;
  std::memcpy(w.t.data(), a, n * sizeof(mp_limb));
  std::memset(w.t.data() + n, 0, (n + 1) * sizeof(mp_limb));
  MpPtr r = mp_alloc_raw(static_cast<uint32_t>(n));
  Scratch tmp(2 * n + 1);
  std::memcpy(tmp.data(), w.t.data(), (2 * n + 1) * sizeof(mp_limb));
  redc<Adx>(r->d, tmp.data(), M);
  mp_trim(*r, 1);
  return r;
}

// 1 in Montgomery form: R mod m.
template <bool Adx>
void mont_one(mp_limb* r, const MpMont& M, Work& w) {
  Scratch one(M.n);
  one[0] = 1;
  mont_mul<Adx>(r, one.data(), M.rr.data(), M, w);
}

unsigned window_bits(uint32_t ebits) {
  if (ebits > 768) return 6;
  if (ebits > 240) return 5;
  if (ebits > 80) return 4;
  if (ebits > 24) return 3;
  return 1;
}

template <bool Adx>
MpPtr modpow_sliding(const MpMont& M, const MpInt& base, const MpInt& e) {
  const size_t n = M.n;
  Work w(n);
  uint32_t ebits = mp_bitcount(e);
  Scratch acc(n);
  if (!ebits) {
    mont_one<Adx>(acc.data(), M, w);
    return from_mont<Adx>(acc.data(), M, w);
  }
  unsigned wb = window_bits(ebits);
  size_t entries = size_t{1} << (wb - 1);
  // table[i] = base^(2i+1) in Montgomery form.
  Scratch table(entries * n), sq(n);
  to_mont<Adx>(table.data(), base, M, w);
  if (entries > 1) {
    mont_sqr<Adx>(sq.data(), table.data(), M, w);
    for (size_t i = 1; i < entries; ++i)
      mont_mul<Adx>(table.data() + i * n, table.data() + (i - 1) * n, sq.data(), M, w);
  }
  bool started = false;
  int32_t i = static_cast<int32_t>(ebits) - 1;
  while (i >= 0) {
    if (!mp_bit(e, static_cast<uint32_t>(i))) {
      mont_sqr<Adx>(acc.data(), acc.data(), M, w);
      --i;
      continue;
    }
    // The longest window of at most wb bits from bit i that ends in a 1.
    int32_t lo = i - static_cast<int32_t>(wb) + 1;
    if (lo < 0) lo = 0;
    while (!mp_bit(e, static_cast<uint32_t>(lo))) ++lo;
    uint32_t val = 0;
    for (int32_t j = i; j >= lo; --j) val = val << 1 | mp_bit(e, static_cast<uint32_t>(j));
    const mp_limb* entry = table.data() + (val >> 1) * n;
    if (!started) {
      std::memcpy(acc.data(), entry, n * sizeof(mp_limb));
      started = true;
    } else {
      for (int32_t j = i; j >= lo; --j) mont_sqr<Adx>(acc.data(), acc.data(), M, w);
      mont_mul<Adx>(acc.data(), acc.data(), entry, M, w);
    }
    i = lo - 1;
  }
  return from_mont<Adx>(acc.data(), M, w);
}

// Copies table entry `index` of `entries` into out, reading every entry.
void select_entry(mp_limb* out, const mp_limb* table, size_t entries, size_t n, size_t index) {
  std::memset(out, 0, n * sizeof(mp_limb));
  for (size_t k = 0; k < entries; ++k) {
    // All ones when k == index, else zero, without a comparison branch.
    mp_limb diff = static_cast<mp_limb>(k ^ index);
    mp_limb mask = ((diff | (static_cast<mp_limb>(0) - diff)) >> (MP_LIMB_BITS - 1)) - 1;
    const mp_limb* row = table + k * n;
    for (size_t j = 0; j < n; ++j) out[j] |= row[j] & mask;
  }
}

template <bool Adx>
MpPtr modpow_fixed(const MpMont& M, const MpInt& base, const MpInt& e) {
  const size_t n = M.n;
  Work w(n);
  uint32_t ebits = mp_bitcount(e);
  unsigned wb = ebits > 240 ? 5 : 4;
  size_t entries = size_t{1} << wb;
  // table[i] = base^i in Montgomery form.
  Scratch table(entries * n), acc(n), pick(n);
  mont_one<Adx>(table.data(), M, w);
  to_mont<Adx>(table.data() + n, base, M, w);
  for (size_t i = 2; i < entries; ++i)
    mont_mul<Adx>(table.data() + i * n, table.data() + (i - 1) * n, table.data() + n, M, w);
  uint32_t chunks = (ebits + wb - 1) / wb;
  std::memcpy(acc.data(), table.data(), n * sizeof(mp_limb));
  for (uint32_t c = chunks; c-- > 0;) {
    size_t val = 0;
    for (unsigned j = wb; j-- > 0;) val = val << 1 | mp_bit(e, c * wb + j);
    for (unsigned j = 0; j < wb; ++j) mont_sqr<Adx>(acc.data(), acc.data(), M, w);
    select_entry(pick.data(), table.data(), entries, n, val);
    mont_mul<Adx>(acc.data(), acc.data(), pick.data(), M, w);
  }
  return from_mont<Adx>(acc.data(), M, w);
}

MpPtr modpow_division(const MpInt& base, const MpInt& e, const MpInt& m) {
  MpPtr acc = mp_mod(mp_one, m);
  MpPtr b = mp_mod(base, m);
  for (uint32_t i = mp_bitcount(e); i-- > 0;) {
    acc = mp_modmul(*acc, *acc, m);
    if (mp_bit(e, i)) acc = mp_modmul(*acc, *b, m);
  }
  mp_trim(*acc, 1);
  return acc;
}

bool use_adx(const MpMont& M) {
#if MPN_HAVE_ADX
  return M.n >= 4 && cpu_mulx_adx_available();
#else
  (void)M;
  return false;
#endif
}

MpPtr ifma(const MpMont& M, const MpInt& base, const MpInt& e, bool secret) {
#if MPN_HAVE_IFMA
  if (cpu_avx512ifma_available()) return mpn::ifma_modpow(*M.m, base, e, secret);
#else
  (void)M, (void)base, (void)e, (void)secret;
#endif
  return nullptr;
}

MpPtr sliding(const MpMont& M, const MpInt& base, const MpInt& e) {
  if (MpPtr r = ifma(M, base, e, false)) return r;
  return use_adx(M) ? modpow_sliding<true>(M, base, e) : modpow_sliding<false>(M, base, e);
}
MpPtr fixed(const MpMont& M, const MpInt& base, const MpInt& e) {
  if (MpPtr r = ifma(M, base, e, true)) return r;
  return use_adx(M) ? modpow_fixed<true>(M, base, e) : modpow_fixed<false>(M, base, e);
}

template <bool Adx>
MpPtr modmul_t(const MpMont& mont, const MpInt& a, const MpInt& b) {
  const size_t n = mont.n;
  Work w(n);
  Scratch am(n), bm(n), r(n);
  to_mont<Adx>(am.data(), a, mont, w);
  // (aR)(b)R^-1 = ab: b need only be reduced.
  size_t bn = mpn::normalized(b.d, b.len);
  if (bn > n || (bn == n && mpn::cmp(b.d, mont.m->d, n) >= 0))
    mpn::divrem(nullptr, bm.data(), b.d, bn, mont.m->d, n);
  else if (bn)
    std::memcpy(bm.data(), b.d, bn * sizeof(mp_limb));
  mont_mul<Adx>(r.data(), am.data(), bm.data(), mont, w);
  MpPtr out = mp_alloc_raw(static_cast<uint32_t>(n));
  std::memcpy(out->d, r.data(), n * sizeof(mp_limb));
  mp_trim(*out, 1);
  return out;
}

}  // namespace

MpMontPtr mp_mont_new(const MpInt& m) {
  size_t n = mpn::normalized(m.d, m.len);
  if (!n || !(m.d[0] & 1) || (n == 1 && m.d[0] < 3)) return nullptr;
  auto* M = new MpMont;
  M->m = mp_alloc_raw(static_cast<uint32_t>(n));
  std::memcpy(M->m->d, m.d, n * sizeof(mp_limb));
  M->n = n;
  M->minv = mpn::neg_inverse(m.d[0]);
  M->rr.assign(n, 0);
  Scratch r2(2 * n + 1);
  r2[2 * n] = 1;
  mpn::divrem(nullptr, M->rr.data(), r2.data(), 2 * n + 1, M->m->d, n);
  return MpMontPtr(M);
}

void mp_mont_free(MpMont* m) { delete m; }

const MpInt& mp_mont_modulus(const MpMont& mont) { return *mont.m; }

MpPtr mp_mont_modpow(const MpMont& mont, const MpInt& base, const MpInt& e) {
  return sliding(mont, base, e);
}

MpPtr mp_mont_modpow_sec(const MpMont& mont, const MpInt& base, const MpInt& e) {
  return fixed(mont, base, e);
}

void mp_mont_modpow_sec_pair(const MpMont& m1, const MpInt& b1, const MpInt& e1,
                             const MpMont& m2, const MpInt& b2, const MpInt& e2, MpPtr* r1,
                             MpPtr* r2) {
#if MPN_HAVE_IFMA
  if (cpu_avx512ifma_available() && mpn::ifma_modpow_pair(*m1.m, b1, e1, *m2.m, b2, e2, r1, r2))
    return;
#endif
  *r1 = fixed(m1, b1, e1);
  *r2 = fixed(m2, b2, e2);
}

MpPtr mp_mont_modmul(const MpMont& mont, const MpInt& a, const MpInt& b) {
  return use_adx(mont) ? modmul_t<true>(mont, a, b) : modmul_t<false>(mont, a, b);
}

MpPtr mp_modpow(const MpInt& base, const MpInt& e, const MpInt& m) {
  if (mp_is_zero(m)) return nullptr;
  MpMontPtr M = mp_mont_new(m);
  if (!M) return modpow_division(base, e, m);
  return sliding(*M, base, e);
}

MpPtr mp_modpow_sec(const MpInt& base, const MpInt& e, const MpInt& m) {
  if (mp_is_zero(m)) return nullptr;
  MpMontPtr M = mp_mont_new(m);
  if (!M) return modpow_division(base, e, m);
  return fixed(*M, base, e);
}
