// MpInt: allocation, comparison, shifts, products, long division, modular
// inverse and the SSH wire forms. Exponentiation and Montgomery arithmetic
// are in mpint_modpow.cpp.
#include "crypto/mpint.h"

#include <cstring>

#include "crypto/cpu.h"
#include "crypto/mpint_internal.h"
#include "util/fatal.h"
#include "util/memory.h"

namespace {
mp_limb zero_limb[1] = {0};
mp_limb one_limb[1] = {1};

[[noreturn]] void internal_error(const char* what) { platform_fatal_exit(what, 1); }

inline mp_limb limb_at(const MpInt& x, size_t i) { return i < x.len ? x.d[i] : 0; }
}  // namespace

const MpInt mp_zero = {0, 0, zero_limb};
const MpInt mp_one = {1, 1, one_limb};

// ---- limb kernels ---------------------------------------------------------

namespace mpn {

// Returns the carry, 0 or 1. The two tests cannot both fire: if a[i] + c wraps, s is 0 and adding
// b[i] cannot wrap again. r may be the same array as a or b.
mp_limb add_n(mp_limb* r, const mp_limb* a, const mp_limb* b, size_t n) {
  mp_limb c = 0;
  for (size_t i = 0; i < n; ++i) {
    mp_limb s = a[i] + c;
    c = s < c;
    mp_limb t = s + b[i];
    c += t < s;
    r[i] = t;
  }
  return c;
}

mp_limb sub_n(mp_limb* r, const mp_limb* a, const mp_limb* b, size_t n) {
  mp_limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    mp_limb ai = a[i], bi = b[i];
    mp_limb t = ai - bi;
    mp_limb b1 = ai < bi;
    mp_limb t2 = t - borrow;
    borrow = b1 | (t < borrow);
    r[i] = t2;
  }
  return borrow;
}

// The inner loop of every product and reduction.
mp_limb addmul_1(mp_limb* r, const mp_limb* a, size_t n, mp_limb b) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (n >= 4 && cpu_mulx_adx_available()) {
    // The ADX kernel is given limbs in multiples of four, so the n % 4 lowest go through the plain
    // loop first and their carry is passed on: 10 limbs split into 2 and 8.
    size_t head = n % 4;
    mp_limb c = head ? addmul_1_c(r, a, head, b) : 0;
    return addmul_4k_adx(r + head, a + head, n - head, b, c);
  }
#endif
  return addmul_1_c(r, a, n, b);
}

// Subtracts a * b from r and returns the limb still owed above r[n - 1]. Adding 1 to borrow cannot
// wrap: the high half of p reaches its maximum only when lo is 0, and then ri < lo is false.
mp_limb submul_1(mp_limb* r, const mp_limb* a, size_t n, mp_limb b) {
  mp_limb borrow = 0;
  for (size_t i = 0; i < n; ++i) {
    mp_dlimb p = static_cast<mp_dlimb>(a[i]) * b + borrow;
    mp_limb lo = static_cast<mp_limb>(p);
    borrow = static_cast<mp_limb>(p >> MP_LIMB_BITS);
    mp_limb ri = r[i];
    r[i] = ri - lo;
    borrow += ri < lo;
  }
  return borrow;
}

mp_limb mul_1(mp_limb* r, const mp_limb* a, size_t n, mp_limb b) {
  mp_limb c = 0;
  for (size_t i = 0; i < n; ++i) {
    mp_dlimb t = static_cast<mp_dlimb>(a[i]) * b + c;
    r[i] = static_cast<mp_limb>(t);
    c = static_cast<mp_limb>(t >> MP_LIMB_BITS);
  }
  return c;
}

// r needs an + bn limbs and must not overlap either input, since it is cleared first. Row j
// touches r[j] to r[j + an - 1], so r[an + j] is still unused and its carry can be stored rather
// than added.
void mul(mp_limb* r, const mp_limb* a, size_t an, const mp_limb* b, size_t bn) {
  std::memset(r, 0, (an + bn) * sizeof(mp_limb));
  for (size_t j = 0; j < bn; ++j) r[an + j] = addmul_1(r + j, a, an, b[j]);
}

// For two limbs this is 2 * a0 * a1 * B + a0^2 + a1^2 * B^2, with B the limb base. Twice the cross
// products is no more than the full square, so the doubling pass shifts no bit out of the top.
void sqr(mp_limb* r, const mp_limb* a, size_t n) {
  std::memset(r, 0, 2 * n * sizeof(mp_limb));
  // The products a[i]*a[j] for i < j once, then doubled, then the squares.
  for (size_t i = 0; i + 1 < n; ++i)
    r[n + i] = addmul_1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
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

int cmp(const mp_limb* a, const mp_limb* b, size_t n) {
  while (n--) {
    if (a[n] != b[n]) return a[n] < b[n] ? -1 : 1;
  }
  return 0;
}

size_t normalized(const mp_limb* a, size_t n) {
  while (n && a[n - 1] == 0) --n;
  return n;
}

namespace {
// (hi:lo) / d for hi < d.
inline mp_limb div_2by1(mp_limb hi, mp_limb lo, mp_limb d, mp_limb* rem) {
#if defined(__x86_64__) && defined(__GNUC__)
  mp_limb q, r;
  // divq traps when the quotient does not fit a limb, which hi < d rules out; each caller has to
  // guarantee that.
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d));
  *rem = r;
  return q;
#else
  mp_dlimb n = (static_cast<mp_dlimb>(hi) << MP_LIMB_BITS) | lo;
  *rem = static_cast<mp_limb>(n % d);
  return static_cast<mp_limb>(n / d);
#endif
}
}  // namespace

// Knuth's algorithm D (TAOCP 4.3.1) with a normalisation shift.
void divrem(mp_limb* q, mp_limb* r, const mp_limb* a, size_t an, const mp_limb* m, size_t mn) {
  // Needs an >= mn and a nonzero top limb in m; mp_divmod sees to both. q, when wanted, takes an -
  // mn + 1 limbs and r takes mn. Either may be null.
  if (mn == 1) {
    mp_limb rem = 0, d = m[0];
    for (size_t i = an; i-- > 0;) {
      mp_limb qi = div_2by1(rem, a[i], d, &rem);
      if (q) q[i] = qi;
    }
    if (r) r[0] = rem;
    return;
  }
  // The shift sets the top bit of the divisor, which keeps the first estimate qhat at most 2 too
  // large. Both numbers are shifted alike, so the quotient is unchanged and the remainder is
  // shifted back at the end. s = 0 has its own path because a shift by the full limb width is
  // undefined.
  unsigned s = clz(m[mn - 1]);
  Scratch v(mn), u(an + 1);
  if (s) {
    for (size_t i = mn - 1; i > 0; --i) v[i] = (m[i] << s) | (m[i - 1] >> (MP_LIMB_BITS - s));
    v[0] = m[0] << s;
    u[an] = a[an - 1] >> (MP_LIMB_BITS - s);
    for (size_t i = an - 1; i > 0; --i) u[i] = (a[i] << s) | (a[i - 1] >> (MP_LIMB_BITS - s));
    u[0] = a[0] << s;
  } else {
    std::memcpy(v.data(), m, mn * sizeof(mp_limb));
    std::memcpy(u.data(), a, an * sizeof(mp_limb));
    u[an] = 0;
  }
  const mp_limb v1 = v[mn - 1], v2 = v[mn - 2];
  for (size_t j = an - mn + 1; j-- > 0;) {
    mp_limb u0 = u[j + mn], u1 = u[j + mn - 1], u2 = u[j + mn - 2];
    mp_limb qhat, rhat;
    bool rhat_overflow = false;
    if (u0 >= v1) {
      // Only u0 == v1 is possible; the true digit is B-1 or B-2.
      qhat = ~static_cast<mp_limb>(0);
      rhat = u1 + v1;
      // Once rhat needs more than one limb, rhat * B + u2 exceeds any qhat * v2, so the
      // second-limb test could not lower qhat further and is skipped.
      rhat_overflow = rhat < u1;
    } else {
      qhat = div_2by1(u0, u1, v1, &rhat);
    }
    while (!rhat_overflow) {
      mp_dlimb lhs = static_cast<mp_dlimb>(qhat) * v2;
      mp_dlimb rhs = (static_cast<mp_dlimb>(rhat) << MP_LIMB_BITS) | u2;
      if (lhs <= rhs) break;
      --qhat;
      mp_limb old = rhat;
      rhat += v1;
      rhat_overflow = rhat < old;
    }
    mp_limb borrow = submul_1(u.data() + j, v.data(), mn, qhat);
    mp_limb top = u[j + mn];
    u[j + mn] = top - borrow;
    if (top < borrow) {
      // qhat was one too large: add the divisor back.
      --qhat;
      mp_limb c = add_n(u.data() + j, u.data() + j, v.data(), mn);
      u[j + mn] += c;
    }
    if (q) q[j] = qhat;
  }
  if (r) {
    if (s) {
      for (size_t i = 0; i + 1 < mn; ++i) r[i] = (u[i] >> s) | (u[i + 1] << (MP_LIMB_BITS - s));
      r[mn - 1] = u[mn - 1] >> s;
    } else {
      std::memcpy(r, u.data(), mn * sizeof(mp_limb));
    }
  }
}

mp_limb neg_inverse(mp_limb m0) {
  // Newton's iteration doubles the correct low bits each step: x = m0 is
  // right to 3 bits for odd m0 (m0*m0 = 1 mod 8).
  mp_limb x = m0;
  // Correct bits grow 3, 6, 12, 24, 48, 96, so a 64-bit limb is exact after five steps and a sixth
  // changes nothing. m0 must be odd. For m0 = 3 the result is 0x5555555555555555, as three times
  // that is -1 modulo 2^64.
  for (int i = 0; i < 6; ++i) x *= 2 - m0 * x;
  return static_cast<mp_limb>(0) - x;
}

}  // namespace mpn

// ---- values ---------------------------------------------------------------

MpPtr mp_alloc_raw(uint32_t limbs) {
  // Header and limbs in one block; the limbs start on a limb boundary.
  constexpr size_t head = (sizeof(MpInt) + sizeof(mp_limb) - 1) / sizeof(mp_limb) * sizeof(mp_limb);
  // Zero limbs still get one allocated limb, so d points at real storage while len stays 0. The
  // limbs come back zeroed, and callers such as mp_from_bytes, which only sets bits, depend on it.
  size_t count = limbs ? limbs : 1;
  auto* block = static_cast<uint8_t*>(mem_alloc(1, head + count * sizeof(mp_limb)));
  auto* x = reinterpret_cast<MpInt*>(block);
  x->len = limbs;
  x->alloc = static_cast<uint32_t>(count);
  x->d = reinterpret_cast<mp_limb*>(block + head);
  std::memset(x->d, 0, count * sizeof(mp_limb));
  return MpPtr(x);
}

// The two constants are static and must not reach mem_free. Wiping covers alloc limbs, not len,
// since trimming shortens len only. Limbs go before the header, which holds the pointer to them.
void mp_free(MpInt* x) {
  if (!x || x == &mp_zero || x == &mp_one) return;
  secure_wipe(x->d, x->alloc * sizeof(mp_limb));
  secure_wipe(x, sizeof *x);
  mem_free(x);
}

void mp_trim(MpInt& x, uint32_t keep) {
  while (x.len > keep && x.d[x.len - 1] == 0) --x.len;
}

MpPtr mp_new(uint32_t limbs) {
  if (limbs > mp_limbs_for_bits(4 * MP_MAX_BITS)) internal_error("mp_new: value too large");
  return mp_alloc_raw(limbs);
}

MpPtr mp_copy(const MpInt& x) {
  MpPtr r = mp_alloc_raw(x.len);
  if (x.len) std::memcpy(r->d, x.d, x.len * sizeof(mp_limb));
  return r;
}

MpPtr mp_from_u32(uint32_t v) {
  MpPtr r = mp_alloc_raw(1);
  r->d[0] = v;
  return r;
}

MpPtr mp_power_of_2(uint32_t n) {
  if (n >= 4 * MP_MAX_BITS) internal_error("mp_power_of_2: value too large");
  MpPtr r = mp_alloc_raw(n / MP_LIMB_BITS + 1);
  r->d[n / MP_LIMB_BITS] = static_cast<mp_limb>(1) << (n % MP_LIMB_BITS);
  return r;
}

// Input is big-endian. For 10 bytes and 8-byte limbs, the first byte has significance 9 and lands
// in limb 1 at shift 8. No bytes give a value of length 0; otherwise at least one limb remains.
MpPtr mp_from_bytes(const uint8_t* bytes, size_t count) {
  if (count > MP_MAX_BYTES) internal_error("mp_from_bytes: integer too long");
  uint32_t limbs = static_cast<uint32_t>((count + MP_LIMB_BYTES - 1) / MP_LIMB_BYTES);
  MpPtr r = mp_alloc_raw(limbs);
  for (size_t i = 0; i < count; ++i) {
    size_t pos = count - 1 - i;  // byte significance
    r->d[pos / MP_LIMB_BYTES] |= static_cast<mp_limb>(bytes[i]) << (8 * (pos % MP_LIMB_BYTES));
  }
  mp_trim(*r, 1);
  return r;
}

void mp_to_bytes(const MpInt& x, uint8_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i) out[count - 1 - i] = mp_byte(x, i);
}

uint8_t mp_byte(const MpInt& x, size_t i) {
  size_t limb = i / MP_LIMB_BYTES;
  if (limb >= x.len) return 0;
  return static_cast<uint8_t>(x.d[limb] >> (8 * (i % MP_LIMB_BYTES)));
}

unsigned mp_bit(const MpInt& x, uint32_t i) {
  size_t limb = i / MP_LIMB_BITS;
  if (limb >= x.len) return 0;
  return static_cast<unsigned>(x.d[limb] >> (i % MP_LIMB_BITS)) & 1;
}

uint32_t mp_bitcount(const MpInt& x) {
  size_t n = mpn::normalized(x.d, x.len);
  if (!n) return 0;
  return static_cast<uint32_t>((n - 1) * MP_LIMB_BITS + (MP_LIMB_BITS - mpn::clz(x.d[n - 1])));
}

bool mp_is_zero(const MpInt& x) { return mpn::normalized(x.d, x.len) == 0; }

void mp_set_bit(MpInt& x, uint32_t i, int value) {
  if (i / MP_LIMB_BITS >= x.len) internal_error("mp_set_bit: bit beyond the value");
  mp_limb bit = static_cast<mp_limb>(1) << (i % MP_LIMB_BITS);
  if (value)
    x.d[i / MP_LIMB_BITS] |= bit;
  else
    x.d[i / MP_LIMB_BITS] &= ~bit;
}

int mp_cmp(const MpInt& a, const MpInt& b) {
  size_t n = a.len > b.len ? a.len : b.len;
  for (size_t i = n; i-- > 0;) {
    mp_limb x = limb_at(a, i), y = limb_at(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Lengths may differ, and the loop count depends on them alone. A nonzero diff or its negation has
// the top bit set: 4 gives 1 ^ 1 = 0, while 0 gives 0 ^ 1 = 1.
int mp_eq_ct(const MpInt& a, const MpInt& b) {
  size_t n = a.len > b.len ? a.len : b.len;
  mp_limb diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= limb_at(a, i) ^ limb_at(b, i);
  // 1 when diff is zero, without a branch on it.
  return static_cast<int>((1 & ((diff | (static_cast<mp_limb>(0) - diff)) >> (MP_LIMB_BITS - 1))) ^ 1);
}

MpPtr mp_shift_right(const MpInt& x, uint32_t n) {
  uint32_t bits = mp_bitcount(x);
  if (n >= bits) return mp_alloc_raw(0);
  uint32_t limbs = mp_limbs_for_bits(bits - n);
  MpPtr r = mp_alloc_raw(limbs);
  uint32_t ws = n / MP_LIMB_BITS, bs = n % MP_LIMB_BITS;
  for (uint32_t i = 0; i < limbs; ++i) {
    mp_limb lo = limb_at(x, i + ws);
    mp_limb hi = limb_at(x, i + ws + 1);
    // Shifting hi by a whole limb would be undefined, so bs = 0 takes lo as it is.
    r->d[i] = bs ? (lo >> bs) | (hi << (MP_LIMB_BITS - bs)) : lo;
  }
  return r;
}

// Computes into a fresh value, so operands may coincide. Equal limb pointers select the squaring
// kernel, and a null c means a plain product. A zero result has length 0, unlike mp_add and
// mp_sub, which keep one limb.
MpPtr mp_mul_add(const MpInt& a, const MpInt& b, const MpInt* c) {
  size_t an = mpn::normalized(a.d, a.len), bn = mpn::normalized(b.d, b.len);
  size_t cn = c ? mpn::normalized(c->d, c->len) : 0;
  size_t n = an + bn;
  if (cn + 1 > n) n = cn + 1;
  MpPtr r = mp_alloc_raw(static_cast<uint32_t>(n));
  if (an && bn) {
    if (a.d == b.d && an == bn)
      mpn::sqr(r->d, a.d, an);
    else
      mpn::mul(r->d, a.d, an, b.d, bn);
  }
  if (cn) {
    mp_limb carry = mpn::add_n(r->d, r->d, c->d, cn);
    for (size_t i = cn; carry && i < n; ++i) {
      r->d[i] += carry;
      carry = r->d[i] == 0;
    }
  }
  mp_trim(*r, 0);
  return r;
}

MpPtr mp_mul(const MpInt& a, const MpInt& b) { return mp_mul_add(a, b, nullptr); }

MpPtr mp_add(const MpInt& a, const MpInt& b) {
  size_t n = (a.len > b.len ? a.len : b.len) + 1;
  MpPtr r = mp_alloc_raw(static_cast<uint32_t>(n));
  mp_limb c = 0;
  for (size_t i = 0; i < n; ++i) {
    mp_limb x = limb_at(a, i), y = limb_at(b, i);
    mp_limb s = x + c;
    c = s < c;
    s += y;
    c += s < y;
    r->d[i] = s;
  }
  mp_trim(*r, 1);
  return r;
}

// Null means a < b, as values carry no sign. A b with more limbs than a is fine, because the
// comparison has shown those extra limbs to be zero.
MpPtr mp_sub(const MpInt& a, const MpInt& b) {
  if (mp_cmp(a, b) < 0) return nullptr;
  MpPtr r = mp_alloc_raw(a.len ? a.len : 1);
  mp_limb borrow = 0;
  for (size_t i = 0; i < r->len; ++i) {
    mp_limb x = limb_at(a, i), y = limb_at(b, i);
    mp_limb t = x - y;
    mp_limb b1 = x < y;
    r->d[i] = t - borrow;
    borrow = b1 | (t < borrow);
  }
  mp_trim(*r, 1);
  return r;
}

// A null return is success. r and q are cleared before a is read, so neither may share storage
// with a or m. The quotient needs a.len limbs even if a has leading zeros. A dividend with fewer
// limbs than m is itself the remainder, which also spares divrem a case it cannot handle.
ErrorText mp_divmod(const MpInt& a, const MpInt& m, MpInt* r, MpInt* q) {
  size_t mn = mpn::normalized(m.d, m.len);
  if (!mn) return "division by zero";
  size_t an = mpn::normalized(a.d, a.len);
  if (r && r->len < mn) return "remainder has too few limbs";
  if (q && q->len < a.len) return "quotient has too few limbs";
  if (r) std::memset(r->d, 0, r->len * sizeof(mp_limb));
  if (q) std::memset(q->d, 0, q->len * sizeof(mp_limb));
  if (an < mn) {
    if (r && an) std::memcpy(r->d, a.d, an * sizeof(mp_limb));
    return nullptr;
  }
  mpn::divrem(q ? q->d : nullptr, r ? r->d : nullptr, a.d, an, m.d, mn);
  return nullptr;
}

MpPtr mp_mod(const MpInt& a, const MpInt& m) {
  size_t mn = mpn::normalized(m.d, m.len);
  if (!mn) return nullptr;
  MpPtr r = mp_alloc_raw(m.len);
  if (mp_divmod(a, m, r.get(), nullptr)) return nullptr;
  return r;
}

MpPtr mp_modmul(const MpInt& a, const MpInt& b, const MpInt& m) {
  if (mp_is_zero(m)) return nullptr;
  MpPtr p = mp_mul(a, b);
  MpPtr r = mp_mod(*p, m);
  mp_trim(*r, 1);
  return r;
}

// Borrows through zero limbs and stops at the first nonzero one: limbs (0, 1) become (all ones,
// 0). len is not trimmed. Zero would wrap, so it is fatal.
void mp_decrement(MpInt& x) {
  if (mp_is_zero(x)) internal_error("mp_decrement: value is zero");
  for (size_t i = 0; i < x.len; ++i)
    if (x.d[i]-- != 0) break;
}

MpPtr mp_bitmask(const MpInt& x) {
  uint32_t bits = mp_bitcount(x);
  MpPtr r = mp_alloc_raw(x.len);
  for (uint32_t i = 0; i < bits / MP_LIMB_BITS; ++i) r->d[i] = ~static_cast<mp_limb>(0);
  if (bits % MP_LIMB_BITS)
    r->d[bits / MP_LIMB_BITS] = (static_cast<mp_limb>(1) << (bits % MP_LIMB_BITS)) - 1;
  return r;
}

// ---- inverse --------------------------------------------------------------

namespace {

// The classic extended Euclid with cofactor magnitudes and the sign
// alternating each step; used for even moduli, which no key operation has.
MpPtr modinv_euclid(const MpInt& x, const MpInt& m) {
  // For x = 3, m = 8 the remainders 8, 3, 2, 1, 0 come with cofactors 0, 1, 2, 3, 8. The gcd 1 has
  // cofactor 3 with a positive sign, and 3 * 3 = 9 is 1 modulo 8. A gcd above 1 returns null, as
  // no inverse exists.
  MpPtr r0 = mp_copy(m), r1 = mp_mod(x, m);
  MpPtr s0 = mp_from_u32(0), s1 = mp_from_u32(1);
  bool s1_positive = true;
  if (mp_is_zero(*r1)) return nullptr;
  while (!mp_is_zero(*r1)) {
    MpPtr q = mp_new(r0->len), rem = mp_new(r1->len);
    if (mp_divmod(*r0, *r1, rem.get(), q.get())) return nullptr;
    MpPtr s2 = mp_mul_add(*q, *s1, s0.get());
    r0 = std::move(r1);
    r1 = std::move(rem);
    s0 = std::move(s1);
    s1 = std::move(s2);
    s1_positive = !s1_positive;
  }
  // r0 is the gcd, s0 its cofactor of x, positive when s1 is not.
  if (mp_cmp(*r0, mp_one) != 0) return nullptr;
  MpPtr c = mp_mod(*s0, m);
  if (s1_positive && !mp_is_zero(*c)) c = mp_sub(m, *c);
  mp_trim(*c, 1);
  return c;
}

}  // namespace

// ---- inverse by batched binary steps --------------------------------------
//
// The binary extended Euclid (subtract the smaller of a, b from the larger,
// halve, keep the cofactors of x), 31 steps at a time (T. Pornin, "Optimized
// Binary GCD for Modular Inversion", 2020): each batch decides its steps on
// 64-bit approximations of a and b (their low 31 bits and top 33 bits),
// collects them in a 2x2 matrix of small signed factors, and applies that
// matrix to the full values once. a, b are held in two's complement over L
// limbs; u, v (a = u*x, b = v*x mod m) stay in [0, m).

namespace {

// 31 low and 33 high bits fill one 64-bit word. The steps of a batch depend on exact low bits, one
// used up per step, and their factors grow to at most 2^31.
constexpr unsigned kBatch = 31;

// Bits [pos, pos + count) of x (L limbs), count <= 64.
uint64_t bits_at(const mp_limb* x, size_t L, size_t pos, unsigned count) {
  uint64_t r = 0;
  for (unsigned i = 0; i < count;) {
    size_t p = pos + i, limb = p / MP_LIMB_BITS;
    unsigned sh = p % MP_LIMB_BITS;
    if (limb >= L) break;
    unsigned take = MP_LIMB_BITS - sh;
    if (take > count - i) take = count - i;
    uint64_t part = static_cast<uint64_t>(x[limb] >> sh);
    if (take < 64) part &= (uint64_t{1} << take) - 1;
    r |= part << i;
    i += take;
  }
  return r;
}

size_t bit_length(const mp_limb* x, size_t L) {
  size_t n = mpn::normalized(x, L);
  if (!n) return 0;
  return (n - 1) * MP_LIMB_BITS + (MP_LIMB_BITS - mpn::clz(x[n - 1]));
}

// out += x * f over L limbs (two's complement), f signed, |f| <= 2^31.
void add_scaled(mp_limb* out, const mp_limb* x, size_t L, int64_t f) {
  mp_limb mag = static_cast<mp_limb>(f < 0 ? -f : f);
  if (!mag) return;
  if (f > 0) {
    mp_limb c = mpn::addmul_1(out, x, L - 1, mag);
    // Arithmetic is modulo B^L, B being the limb base, so the top limb needs just its low product
    // half and any carry out of it is dropped; that is what makes this right for negative values.
    out[L - 1] += c + x[L - 1] * mag;
  } else {
    mp_limb b = mpn::submul_1(out, x, L - 1, mag);
    out[L - 1] -= b + x[L - 1] * mag;
  }
}

bool negative(const mp_limb* x, size_t L) { return x[L - 1] >> (MP_LIMB_BITS - 1); }

void negate(mp_limb* x, size_t L) {
  mp_limb c = 1;
  for (size_t i = 0; i < L; ++i) {
    mp_limb v = ~x[i] + c;
    c = c && v == 0;
    x[i] = v;
  }
}

// Arithmetic shift right by k < MP_LIMB_BITS.
void shift_right_signed(mp_limb* x, size_t L, unsigned k) {
  mp_limb fill = negative(x, L) ? ~static_cast<mp_limb>(0) : 0;
  for (size_t i = 0; i + 1 < L; ++i) x[i] = (x[i] >> k) | (x[i + 1] << (MP_LIMB_BITS - k));
  x[L - 1] = (x[L - 1] >> k) | (fill << (MP_LIMB_BITS - k));
}

// out = (u*f + v*g) * 2^-kBatch mod m, for u, v in [0, m) (n limbs) and
// signed |f|, |g| <= 2^31; w is scratch of n + 2 limbs.
void combine_mod(mp_limb* out, const mp_limb* u, int64_t f, const mp_limb* v, int64_t g,
                 const mp_limb* m, size_t n, mp_limb minv, mp_limb* w, mp_limb* t) {
  std::memset(w, 0, (n + 2) * sizeof(mp_limb));
  for (int side = 0; side < 2; ++side) {
    const mp_limb* x = side ? v : u;
    int64_t s = side ? g : f;
    if (!s) continue;
    const mp_limb* src = x;
    if (s < 0) {
      // -x = m - x (mod m), keeping the terms nonnegative.
      mpn::sub_n(t, m, x, n);
      src = t;
    }
    mp_limb c = mpn::addmul_1(w, src, n, static_cast<mp_limb>(s < 0 ? -s : s));
    mp_limb old = w[n];
    w[n] += c;
    w[n + 1] += w[n] < old;
  }
  // Divide by 2^kBatch modulo m: add the multiple of m that clears the low
  // bits, then shift. The result is below 3m.
  mp_limb q = (w[0] * minv) & ((static_cast<mp_limb>(1) << kBatch) - 1);
  // This q makes w + m * q divisible by 2^31, as minv is -1/m. With m = 3 and w = 1, q is
  // 0x55555555, the sum is 2^32 and the shift leaves 2; indeed 2 * 2^31 is 1 modulo 3.
  mp_limb c = mpn::addmul_1(w, m, n, q);
  mp_limb old = w[n];
  w[n] += c;
  w[n + 1] += w[n] < old;
  for (size_t i = 0; i + 1 < n + 2; ++i) w[i] = (w[i] >> kBatch) | (w[i + 1] << (MP_LIMB_BITS - kBatch));
  w[n + 1] >>= kBatch;
  // At most two subtractions bring w into [0, m), the range that the next round and the m - x step
  // expect.
  for (int k = 0; k < 2; ++k) {
    bool ge = w[n] || w[n + 1] || mpn::cmp(w, m, n) >= 0;
    if (!ge) break;
    mp_limb borrow = mpn::sub_n(w, w, m, n);
    mp_limb o = w[n];
    w[n] -= borrow;
    w[n + 1] -= o < borrow;
  }
  std::memcpy(out, w, n * sizeof(mp_limb));
}

// a starts as x mod m and b as m, with cofactors 1 and 0. For x = 3, m = 7 single steps take (a,
// b) through (2, 3), (1, 3), (1, 1), (0, 1), with v ending at 5, and 3 * 5 = 15 is 1 modulo 7.
// Null means the gcd is not 1.
MpPtr modinv_batched(const MpInt& x, const MpInt& m, size_t n) {
  MpPtr xr = mp_mod(x, m);
  const size_t L = n + 2;
  mpn::Scratch a(L), b(L), na(L), nb(L), u(n), v(n), nu(n), nv(n), w(n + 2), t(n);
  std::memcpy(a.data(), xr->d, xr->len * sizeof(mp_limb));
  std::memcpy(b.data(), m.d, n * sizeof(mp_limb));
  u[0] = 1;
  mp_limb minv = mpn::neg_inverse(m.d[0]);
  size_t mbits = bit_length(m.d, n);
  // Each step shortens a and b together by at least one bit, so 2 * mbits - 1 steps suffice,
  // rounded up to whole batches: 256 bits need 511 steps, 17 batches. Surplus steps change
  // nothing: with a = 0 the matrix only scales b by 2^31, which the shift undoes.
  size_t rounds = (2 * mbits - 1 + kBatch - 1) / kBatch;
  for (size_t round = 0; round < rounds; ++round) {
    size_t len = bit_length(a.data(), L), lb = bit_length(b.data(), L);
    if (lb > len) len = lb;
    // With both values in 64 bits or less, the low 31 and next 33 bits are the whole number, so
    // the last decisions are exact.
    if (len < 64) len = 64;
    uint64_t ah = (bits_at(a.data(), L, 0, kBatch)) | (bits_at(a.data(), L, len - 33, 33) << kBatch);
    uint64_t bh = (bits_at(b.data(), L, 0, kBatch)) | (bits_at(b.data(), L, len - 33, 33) << kBatch);
    int64_t f0 = 1, g0 = 0, f1 = 0, g1 = 1;
    for (unsigned j = 0; j < kBatch; ++j) {
      // b stays odd: it begins as odd m and is replaced only by an odd a. Subtracting therefore
      // leaves ah even, ready to be halved.
      if (ah & 1) {
        if (ah < bh) {
          std::swap(ah, bh);
          std::swap(f0, f1);
          std::swap(g0, g1);
        }
        ah -= bh;
        f0 -= f1;
        g0 -= g1;
      }
      ah >>= 1;
      // Doubling the other row instead of halving this one keeps the factors whole; the common
      // 2^31 is removed by the shifts below.
      f1 *= 2;
      g1 *= 2;
    }
    std::memset(na.data(), 0, L * sizeof(mp_limb));
    std::memset(nb.data(), 0, L * sizeof(mp_limb));
    add_scaled(na.data(), a.data(), L, f0);
    add_scaled(na.data(), b.data(), L, g0);
    add_scaled(nb.data(), a.data(), L, f1);
    add_scaled(nb.data(), b.data(), L, g1);
    shift_right_signed(na.data(), L, kBatch);
    shift_right_signed(nb.data(), L, kBatch);
    // The approximations can order close values wrongly, which makes a result negative. Flipping
    // its sign and that of its matrix row together keeps a = u*x (mod m).
    if (negative(na.data(), L)) {
      negate(na.data(), L);
      f0 = -f0;
      g0 = -g0;
    }
    if (negative(nb.data(), L)) {
      negate(nb.data(), L);
      f1 = -f1;
      g1 = -g1;
    }
    combine_mod(nu.data(), u.data(), f0, v.data(), g0, m.d, n, minv, w.data(), t.data());
    combine_mod(nv.data(), u.data(), f1, v.data(), g1, m.d, n, minv, w.data(), t.data());
    std::swap(a, na);
    std::swap(b, nb);
    std::swap(u, nu);
    std::swap(v, nv);
  }
  // Now a = 0 and b = gcd(x, m), with b = v*x (mod m).
  if (mpn::normalized(b.data(), L) != 1 || b[0] != 1) return nullptr;
  MpPtr r = mp_alloc_raw(static_cast<uint32_t>(n));
  std::memcpy(r->d, v.data(), n * sizeof(mp_limb));
  mp_trim(*r, 1);
  return r;
}

}  // namespace

// A modulus of 0 or 1 returns null. Odd moduli take the batched path, since neg_inverse needs an
// odd limb; even ones use Euclid.
MpPtr mp_modinv(const MpInt& x, const MpInt& m) {
  size_t n = mpn::normalized(m.d, m.len);
  if (!n || (n == 1 && m.d[0] == 1)) return nullptr;
  if (m.d[0] & 1) return modinv_batched(x, m, n);
  return modinv_euclid(x, m);
}

// ---- wire forms -----------------------------------------------------------

int mp_ssh1_read(const uint8_t* data, size_t length, MpPtr* out) {
  if (length < 2) return -1;
  // The prefix counts bits, not bytes: 17 bits are followed by 3 bytes. Returns the bytes
  // consumed, or -1 when data is short; a null out merely measures.
  size_t bits = static_cast<size_t>(data[0]) << 8 | data[1];
  size_t bytes = (bits + 7) / 8;
  if (bytes > length - 2) return -1;
  if (out) *out = mp_from_bytes(data + 2, bytes);
  return static_cast<int>(bytes + 2);
}

size_t mp_ssh1_length(const MpInt& x) { return 2 + (mp_bitcount(x) + 7) / 8; }

size_t mp_ssh1_write(uint8_t* buffer, const MpInt& x) {
  uint32_t bits = mp_bitcount(x);
  if (bits > 0xFFFF) internal_error("mp_ssh1_write: integer too long");
  size_t n = (bits + 7) / 8;
  buffer[0] = static_cast<uint8_t>(bits >> 8);
  buffer[1] = static_cast<uint8_t>(bits);
  mp_to_bytes(x, buffer + 2, n);
  return n + 2;
}

// Adding 8 before the division leaves room for a sign bit, so a value whose top byte has its high
// bit set gets a leading zero byte: 0x80 takes 2 bytes, 0x7F takes 1. mp_ssh2_write must use the
// same formula.
size_t mp_ssh2_length(const MpInt& x) { return 4 + (mp_bitcount(x) + 8) / 8; }

size_t mp_ssh2_write(uint8_t* buffer, const MpInt& x) {
  size_t n = (mp_bitcount(x) + 8) / 8;
  buffer[0] = static_cast<uint8_t>(n >> 24);
  buffer[1] = static_cast<uint8_t>(n >> 16);
  buffer[2] = static_cast<uint8_t>(n >> 8);
  buffer[3] = static_cast<uint8_t>(n);
  mp_to_bytes(x, buffer + 4, n);
  return n + 4;
}
