// sntrup761 as the NTRU Prime round-3 submission defines Streamlined NTRU
// Prime: R = Z[x]/(x^p - x - 1), small polynomials have coefficients in
// {-1, 0, 1}, short ones exactly w non-zero coefficients. The KEM wraps the
// deterministic encryption with a confirmation hash and implicit rejection;
// every hash is the first 32 bytes of SHA-512 over a one-byte domain prefix
// and its input.
//
// Inversions use the constant-time division steps of Bernstein and Yang
// ("Fast constant-time gcd computation and modular inversion", 2019): 2p-1
// steps whose control flow never depends on the polynomial.
#include "crypto/sntrup761.h"

#include <cstring>

#include "crypto/hash.h"
#include "util/memory.h"
#include "util/secure.h"

namespace {

constexpr int P = 761;
constexpr int Q = 4591;
constexpr int W = 286;
constexpr int Q12 = (Q - 1) / 2;  // 2295

constexpr size_t SMALL_BYTES = (P + 3) / 4;  // 191
constexpr size_t ROUNDED_BYTES = 1007;
constexpr size_t HASH_BYTES = 32;
constexpr size_t INPUTS_BYTES = SMALL_BYTES;
static_assert(SNTRUP761_CIPHERTEXT_LEN == ROUNDED_BYTES + HASH_BYTES);
static_assert(SNTRUP761_SECRET_LEN ==
              2 * SMALL_BYTES + SNTRUP761_PUBLIC_LEN + INPUTS_BYTES + HASH_BYTES);

using Small = int8_t;
using Fq = int16_t;

// ---- constant-time helpers ------------------------------------------------------

// -1 when x != 0, else 0.
inline int nonzero_mask(int16_t x) {
  uint32_t u = uint16_t(x);
  return -int((0u - u) >> 31);
}
// -1 when x < 0, else 0.
inline int negative_mask(int16_t x) { return -int(uint16_t(x) >> 15); }

// Centred residue mod 3 for |x| < 2^13: x - 3 round(x/3).
inline Small f3_freeze(int32_t x) { return Small(x - 3 * ((10923 * x + 16384) >> 15)); }

// Centred residue mod q for |x| < 2^24, by two multiply-and-shift quotient
// estimates (57/2^18 and 29235/2^27 approximate 1/q).
inline Fq fq_freeze(int32_t x) {
  x -= Q * ((57 * x) >> 18);
  x -= Q * ((29235 * x + (1 << 26)) >> 27);
  return Fq(x);
}

// 1/a mod q as a^(q-2); a is public or secret alike.
Fq fq_recip(Fq a) {
  Fq r = a;
  for (int i = 1; i < Q - 2; ++i) r = fq_freeze(int32_t(a) * r);
  return r;
}

// ---- the ring -------------------------------------------------------------------

// h = f g in R/q, f with coefficients mod q, g small.
void rq_mult_small(Fq* h, const Fq* f, const Small* g) {
  int32_t fg[2 * P - 1];
  for (int i = 0; i < 2 * P - 1; ++i) fg[i] = 0;
  for (int i = 0; i < P; ++i) {
    int32_t fi = f[i];
    int32_t* row = fg + i;
    for (int j = 0; j < P; ++j) row[j] += fi * g[j];
  }
  // x^p = x + 1
  for (int i = 2 * P - 2; i >= P; --i) {
    fg[i - P] += fg[i];
    fg[i - P + 1] += fg[i];
  }
  for (int i = 0; i < P; ++i) h[i] = fq_freeze(fg[i]);
  secure_wipe(fg, sizeof fg);
}

// h = f g in R/3.
void r3_mult(Small* h, const Small* f, const Small* g) {
  int16_t fg[2 * P - 1];
  for (int i = 0; i < 2 * P - 1; ++i) fg[i] = 0;
  for (int i = 0; i < P; ++i) {
    int16_t fi = f[i];
    int16_t* row = fg + i;
    for (int j = 0; j < P; ++j) row[j] = int16_t(row[j] + fi * g[j]);
  }
  for (int i = 2 * P - 2; i >= P; --i) {
    fg[i - P] = int16_t(fg[i - P] + fg[i]);
    fg[i - P + 1] = int16_t(fg[i - P + 1] + fg[i]);
  }
  for (int i = 0; i < P; ++i) h[i] = f3_freeze(fg[i]);
  secure_wipe(fg, sizeof fg);
}

// out = 1/in in R/3; returns 0 when in is invertible, else -1 (and out is
// then meaningless).
int r3_recip(Small* out, const Small* in) {
  Small f[P + 1], g[P + 1], v[P + 1], r[P + 1];
  std::memset(v, 0, sizeof v);
  std::memset(r, 0, sizeof r);
  r[0] = 1;
  std::memset(f, 0, sizeof f);
  f[0] = 1;
  f[P - 1] = f[P] = -1;  // x^p - x - 1, reversed
  for (int i = 0; i < P; ++i) g[P - 1 - i] = in[i];
  g[P] = 0;
  int delta = 1;
  for (int loop = 0; loop < 2 * P - 1; ++loop) {
    std::memmove(v + 1, v, P);
    v[0] = 0;
    int sign = -g[0] * f[0];
    int swap = negative_mask(int16_t(-delta)) & nonzero_mask(g[0]);
    delta ^= swap & (delta ^ -delta);
    delta += 1;
    for (int i = 0; i < P + 1; ++i) {
      Small t = Small(swap & (f[i] ^ g[i]));
      f[i] ^= t;
      g[i] ^= t;
      t = Small(swap & (v[i] ^ r[i]));
      v[i] ^= t;
      r[i] ^= t;
    }
    // g and r take the multiple of f and v that clears g's constant term;
    // g then loses that term (a division by x).
    for (int i = 0; i < P; ++i) g[i] = f3_freeze(g[i + 1] + sign * f[i + 1]);
    g[P] = 0;
    for (int i = 0; i < P + 1; ++i) r[i] = f3_freeze(r[i] + sign * v[i]);
  }
  int sign = f[0];
  for (int i = 0; i < P; ++i) out[i] = Small(sign * v[P - 1 - i]);
  int result = nonzero_mask(int16_t(delta));
  secure_wipe(f, sizeof f);
  secure_wipe(g, sizeof g);
  secure_wipe(v, sizeof v);
  secure_wipe(r, sizeof r);
  return result;
}

// out = 1/(3 in) in R/q; in is small and non-zero, for which the inverse
// always exists (x^p - x - 1 is irreducible mod q).
void rq_recip3(Fq* out, const Small* in) {
  Fq f[P + 1], g[P + 1], v[P + 1], r[P + 1];
  std::memset(v, 0, sizeof v);
  std::memset(r, 0, sizeof r);
  r[0] = fq_recip(3);
  std::memset(f, 0, sizeof f);
  f[0] = 1;
  f[P - 1] = f[P] = -1;
  for (int i = 0; i < P; ++i) g[P - 1 - i] = in[i];
  g[P] = 0;
  int delta = 1;
  for (int loop = 0; loop < 2 * P - 1; ++loop) {
    std::memmove(v + 1, v, P * sizeof(Fq));
    v[0] = 0;
    int swap = negative_mask(int16_t(-delta)) & nonzero_mask(g[0]);
    delta ^= swap & (delta ^ -delta);
    delta += 1;
    for (int i = 0; i < P + 1; ++i) {
      Fq t = Fq(swap & (f[i] ^ g[i]));
      f[i] ^= t;
      g[i] ^= t;
      t = Fq(swap & (v[i] ^ r[i]));
      v[i] ^= t;
      r[i] ^= t;
    }
    int32_t f0 = f[0], g0 = g[0];
    for (int i = 0; i < P; ++i) g[i] = fq_freeze(f0 * g[i + 1] - g0 * f[i + 1]);
    g[P] = 0;
    for (int i = 0; i < P + 1; ++i) r[i] = fq_freeze(f0 * r[i] - g0 * v[i]);
  }
  Fq scale = fq_recip(f[0]);
  for (int i = 0; i < P; ++i) out[i] = fq_freeze(int32_t(scale) * v[P - 1 - i]);
  secure_wipe(f, sizeof f);
  secure_wipe(g, sizeof g);
  secure_wipe(v, sizeof v);
  secure_wipe(r, sizeof r);
}

// ---- random polynomials ---------------------------------------------------------

uint32_t load32(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void small_random(Small* out) {
  uint8_t buf[4 * P];
  pubkey_random(buf, sizeof buf);
  for (int i = 0; i < P; ++i)
    out[i] = Small((((load32(buf + 4 * i) & 0x3fffffff) * 3) >> 30) - 1);
  secure_wipe(buf, sizeof buf);
}

// w coefficients of +-1 at random places: tag w random values with an even
// low part and the rest with 1, sort, and read the tags back.
void short_random(Small* out) {
  uint8_t buf[4 * P];
  uint32_t l[P];
  pubkey_random(buf, sizeof buf);
  for (int i = 0; i < P; ++i) l[i] = load32(buf + 4 * i);
  for (int i = 0; i < W; ++i) l[i] &= uint32_t(-2);
  for (int i = W; i < P; ++i) l[i] = (l[i] & uint32_t(-3)) | 1;
  sntrup761_sort_uint32(l, P);
  for (int i = 0; i < P; ++i) out[i] = Small((l[i] & 3) - 1);
  secure_wipe(buf, sizeof buf);
  secure_wipe(l, sizeof l);
}

// ---- encodings ------------------------------------------------------------------

void small_encode(uint8_t* s, const Small* f) {
  for (int i = 0; i < P / 4; ++i) {
    uint8_t x = uint8_t(f[4 * i] + 1);
    x = uint8_t(x + ((f[4 * i + 1] + 1) << 2));
    x = uint8_t(x + ((f[4 * i + 2] + 1) << 4));
    x = uint8_t(x + ((f[4 * i + 3] + 1) << 6));
    s[i] = x;
  }
  s[P / 4] = uint8_t(f[P - 1] + 1);
}

void small_decode(Small* f, const uint8_t* s) {
  for (int i = 0; i < P / 4; ++i) {
    uint8_t x = s[i];
    f[4 * i] = Small((x & 3) - 1);
    f[4 * i + 1] = Small(((x >> 2) & 3) - 1);
    f[4 * i + 2] = Small(((x >> 4) & 3) - 1);
    f[4 * i + 3] = Small(((x >> 6) & 3) - 1);
  }
  f[P - 1] = Small((s[P / 4] & 3) - 1);
}

// The mixed-radix encoding of the submission: neighbouring values (r0 < m0,
// r1 < m1) merge into r0 + m0 r1 below m0 m1, whose low bytes are emitted
// while the bound stays at or above 2^14; repeat on the halved list until
// one value is left, whose bytes all go out. Only public values (the public
// key and ciphertexts) are encoded this way.
void encode(uint8_t*& out, const uint16_t* r, const uint16_t* m, int len) {
  if (len == 1) {
    uint32_t rr = r[0], mm = m[0];
    while (mm > 1) {
      *out++ = uint8_t(rr);
      rr >>= 8;
      mm = (mm + 255) >> 8;
    }
    return;
  }
  int half = (len + 1) / 2;
  uint16_t r2[(P + 1) / 2], m2[(P + 1) / 2];
  int i = 0;
  for (; i < len - 1; i += 2) {
    uint32_t m0 = m[i];
    uint32_t rr = r[i] + r[i + 1] * m0;
    uint32_t mm = m[i + 1] * m0;
    while (mm >= 16384) {
      *out++ = uint8_t(rr);
      rr >>= 8;
      mm = (mm + 255) >> 8;
    }
    r2[i / 2] = uint16_t(rr);
    m2[i / 2] = uint16_t(mm);
  }
  if (i < len) {
    r2[i / 2] = r[i];
    m2[i / 2] = m[i];
  }
  encode(out, r2, m2, half);
}

// The inverse of encode; any byte string decodes to values below their
// bounds (reductions keep out-of-range input in range).
void decode(uint16_t* out, const uint8_t*& s, const uint16_t* m, int len) {
  if (len == 1) {
    if (m[0] == 1)
      out[0] = 0;
    else if (m[0] <= 256)
      out[0] = uint16_t(s[0] % m[0]);
    else
      out[0] = uint16_t((s[0] + (uint32_t(s[1]) << 8)) % m[0]);
    return;
  }
  int half = (len + 1) / 2;
  uint16_t r2[(P + 1) / 2] = {}, m2[(P + 1) / 2] = {}, bottomr[P / 2];
  uint32_t bottomt[P / 2];
  int i = 0;
  for (; i < len - 1; i += 2) {
    uint32_t mm = uint32_t(m[i]) * m[i + 1];
    if (mm > 256 * 16383) {
      bottomt[i / 2] = 256 * 256;
      bottomr[i / 2] = uint16_t(s[0] + 256 * s[1]);
      s += 2;
      m2[i / 2] = uint16_t((((mm + 255) >> 8) + 255) >> 8);
    } else if (mm >= 16384) {
      bottomt[i / 2] = 256;
      bottomr[i / 2] = s[0];
      s += 1;
      m2[i / 2] = uint16_t((mm + 255) >> 8);
    } else {
      bottomt[i / 2] = 1;
      bottomr[i / 2] = 0;
      m2[i / 2] = uint16_t(mm);
    }
  }
  if (i < len) m2[i / 2] = m[i];
  decode(r2, s, m2, half);
  for (i = 0; i < len - 1; i += 2) {
    uint32_t rr = bottomr[i / 2] + bottomt[i / 2] * r2[i / 2];
    *out++ = uint16_t(rr % m[i]);
    *out++ = uint16_t((rr / m[i]) % m[i + 1]);
  }
  if (i < len) *out++ = r2[i / 2];
}

void rq_encode(uint8_t* s, const Fq* h) {
  uint16_t r[P], m[P];
  for (int i = 0; i < P; ++i) {
    r[i] = uint16_t(h[i] + Q12);
    m[i] = Q;
  }
  uint8_t* out = s;
  encode(out, r, m, P);
}

void rq_decode(Fq* h, const uint8_t* s) {
  uint16_t r[P], m[P];
  for (int i = 0; i < P; ++i) m[i] = Q;
  const uint8_t* in = s;
  decode(r, in, m, P);
  for (int i = 0; i < P; ++i) h[i] = Fq(r[i] - Q12);
}

void rounded_encode(uint8_t* s, const Fq* c) {
  uint16_t r[P], m[P];
  for (int i = 0; i < P; ++i) {
    r[i] = uint16_t(((c[i] + Q12) * 10923) >> 15);
    m[i] = (Q + 2) / 3;
  }
  uint8_t* out = s;
  encode(out, r, m, P);
}

void rounded_decode(Fq* c, const uint8_t* s) {
  uint16_t r[P], m[P];
  for (int i = 0; i < P; ++i) m[i] = (Q + 2) / 3;
  const uint8_t* in = s;
  decode(r, in, m, P);
  for (int i = 0; i < P; ++i) c[i] = Fq(r[i] * 3 - Q12);
}

// ---- hashes ---------------------------------------------------------------------

// First 32 bytes of SHA-512(b || in...).
void hash_prefix(uint8_t out[HASH_BYTES], uint8_t b, const uint8_t* a, size_t alen,
                 const uint8_t* c = nullptr, size_t clen = 0) {
  Sha512State s;
  sha512_init(&s);
  sha512_update(&s, &b, 1);
  sha512_update(&s, a, alen);
  if (clen) sha512_update(&s, c, clen);
  uint8_t h[64];
  sha512_final(&s, h);
  std::memcpy(out, h, HASH_BYTES);
  secure_wipe(h, sizeof h);
  secure_wipe(&s, sizeof s);
}

// Confirm = H2(H3(r) || H4(pk)).
void hash_confirm(uint8_t out[HASH_BYTES], const uint8_t* r_enc, const uint8_t* cache) {
  uint8_t x[HASH_BYTES];
  hash_prefix(x, 3, r_enc, INPUTS_BYTES);
  hash_prefix(out, 2, x, HASH_BYTES, cache, HASH_BYTES);
  secure_wipe(x, sizeof x);
}

// Session key = Hb(H3(r) || ciphertext): b = 1 for a valid ciphertext, 0
// for a rejected one (r then being the secret key's rejection value).
void hash_session(uint8_t out[HASH_BYTES], uint8_t b, const uint8_t* r_enc, const uint8_t* ct) {
  uint8_t x[HASH_BYTES];
  hash_prefix(x, 3, r_enc, INPUTS_BYTES);
  hash_prefix(out, b, x, HASH_BYTES, ct, SNTRUP761_CIPHERTEXT_LEN);
  secure_wipe(x, sizeof x);
}

// ---- the KEM --------------------------------------------------------------------

// Ciphertext of r under the public key bytes pk, with its confirmation.
void hide(uint8_t* ct, uint8_t* r_enc, const Small* r, const uint8_t* pk, const uint8_t* cache) {
  Fq h[P], hr[P];
  small_encode(r_enc, r);
  rq_decode(h, pk);
  rq_mult_small(hr, h, r);
  // Round to the nearest multiple of 3.
  for (int i = 0; i < P; ++i) hr[i] = Fq(hr[i] - f3_freeze(hr[i]));
  rounded_encode(ct, hr);
  hash_confirm(ct + ROUNDED_BYTES, r_enc, cache);
  secure_wipe(hr, sizeof hr);
}

// The short polynomial that ct's rounded part carries under (f, 1/g), or
// the fixed weight-w polynomial when the result is not of weight w.
void zdecrypt(Small* r, const uint8_t* ct, const uint8_t* sk) {
  Small f[P], ginv[P], e[P], ev[P];
  Fq c[P], cf[P];
  small_decode(f, sk);
  small_decode(ginv, sk + SMALL_BYTES);
  rounded_decode(c, ct);
  rq_mult_small(cf, c, f);
  for (int i = 0; i < P; ++i) e[i] = f3_freeze(fq_freeze(3 * cf[i]));
  r3_mult(ev, e, ginv);
  int weight = 0;
  for (int i = 0; i < P; ++i) weight += ev[i] & 1;
  int mask = nonzero_mask(int16_t(weight - W));
  for (int i = 0; i < W; ++i) r[i] = Small(((ev[i] ^ 1) & ~mask) ^ 1);
  for (int i = W; i < P; ++i) r[i] = Small(ev[i] & ~mask);
  secure_wipe(f, sizeof f);
  secure_wipe(ginv, sizeof ginv);
  secure_wipe(e, sizeof e);
  secure_wipe(ev, sizeof ev);
  secure_wipe(cf, sizeof cf);
}

}  // namespace

int16_t sntrup761_fq_freeze(int32_t x) { return fq_freeze(x); }

// Batcher-style merging network (the shape of Bernstein's djbsort): the
// sequence of compare-exchanges depends only on n.
void sntrup761_sort_uint32(uint32_t* x, size_t n) {
  if (n < 2) return;
  auto minmax = [](uint32_t& a, uint32_t& b) {
    uint32_t ab = a ^ b;
    uint32_t c = uint32_t((uint64_t(b) - a) >> 32) & 1;  // 1 when a > b
    uint32_t m = (0u - c) & ab;
    a ^= m;
    b ^= m;
  };
  size_t top = 1;
  while (top < n - top) top += top;
  for (size_t p = top; p > 0; p >>= 1) {
    for (size_t i = 0; i < n - p; ++i)
      if (!(i & p)) minmax(x[i], x[i + p]);
    size_t i = 0;
    for (size_t q = top; q > p; q >>= 1) {
      for (; i < n - q; ++i) {
        if (!(i & p)) {
          uint32_t a = x[i + p];
          for (size_t r = q; r > p; r >>= 1) minmax(a, x[i + r]);
          x[i + p] = a;
        }
      }
    }
  }
}

void sntrup761_keypair(uint8_t pk[SNTRUP761_PUBLIC_LEN], uint8_t sk[SNTRUP761_SECRET_LEN]) {
  Small g[P], ginv[P], f[P];
  Fq finv[P], h[P];
  for (;;) {
    small_random(g);
    if (r3_recip(ginv, g) == 0) break;
  }
  short_random(f);
  rq_recip3(finv, f);
  rq_mult_small(h, finv, g);  // h = g / (3f)
  rq_encode(pk, h);
  uint8_t* s = sk;
  small_encode(s, f);
  s += SMALL_BYTES;
  small_encode(s, ginv);
  s += SMALL_BYTES;
  std::memcpy(s, pk, SNTRUP761_PUBLIC_LEN);
  s += SNTRUP761_PUBLIC_LEN;
  pubkey_random(s, INPUTS_BYTES);  // rho, the implicit-rejection value
  s += INPUTS_BYTES;
  hash_prefix(s, 4, pk, SNTRUP761_PUBLIC_LEN);
  secure_wipe(g, sizeof g);
  secure_wipe(ginv, sizeof ginv);
  secure_wipe(f, sizeof f);
  secure_wipe(finv, sizeof finv);
}

void sntrup761_encaps(uint8_t ct[SNTRUP761_CIPHERTEXT_LEN], uint8_t k[SNTRUP761_SHARED_LEN],
                      const uint8_t pk[SNTRUP761_PUBLIC_LEN]) {
  Small r[P];
  uint8_t r_enc[INPUTS_BYTES], cache[HASH_BYTES];
  short_random(r);
  hash_prefix(cache, 4, pk, SNTRUP761_PUBLIC_LEN);
  hide(ct, r_enc, r, pk, cache);
  hash_session(k, 1, r_enc, ct);
  secure_wipe(r, sizeof r);
  secure_wipe(r_enc, sizeof r_enc);
}

void sntrup761_decaps(uint8_t k[SNTRUP761_SHARED_LEN], const uint8_t ct[SNTRUP761_CIPHERTEXT_LEN],
                      const uint8_t sk[SNTRUP761_SECRET_LEN]) {
  const uint8_t* pk = sk + 2 * SMALL_BYTES;
  const uint8_t* rho = pk + SNTRUP761_PUBLIC_LEN;
  const uint8_t* cache = rho + INPUTS_BYTES;
  Small r[P];
  uint8_t r_enc[INPUTS_BYTES];
  uint8_t cnew[SNTRUP761_CIPHERTEXT_LEN];
  zdecrypt(r, ct, sk);
  hide(cnew, r_enc, r, pk, cache);
  uint32_t diff = 0;
  for (size_t i = 0; i < SNTRUP761_CIPHERTEXT_LEN; ++i) diff |= uint32_t(ct[i] ^ cnew[i]);
  // mask: 0 when the re-encryption matches, 0xff otherwise.
  uint8_t mask = uint8_t(0u - ((diff + 0xff) >> 8));
  for (size_t i = 0; i < INPUTS_BYTES; ++i) r_enc[i] = uint8_t(r_enc[i] ^ (mask & (r_enc[i] ^ rho[i])));
  hash_session(k, uint8_t(1 + int8_t(mask)), r_enc, ct);
  secure_wipe(r, sizeof r);
  secure_wipe(r_enc, sizeof r_enc);
  secure_wipe(cnew, sizeof cnew);
}

// ---- sntrup761x25519-sha512@openssh.com -------------------------------------------

struct EcdhContext {
  uint8_t sk[SNTRUP761_SECRET_LEN];
  uint8_t pk[SNTRUP761_PUBLIC_LEN];
  uint8_t x_priv[32];
  uint8_t x_pub[32];
};

namespace {

EcdhContext* hybrid_make() {
  auto* c = static_cast<EcdhContext*>(mem_alloc(1, sizeof(EcdhContext)));
  sntrup761_keypair(c->pk, c->sk);
  pubkey_random(c->x_priv, 32);
  x25519_base(c->x_pub, c->x_priv);
  return c;
}

void hybrid_free(EcdhContext* c) {
  if (!c) return;
  secure_wipe(c, sizeof *c);
  mem_free(c);
}

void hybrid_public(const EcdhContext* c, uint8_t* out) {
  std::memcpy(out, c->pk, SNTRUP761_PUBLIC_LEN);
  std::memcpy(out + SNTRUP761_PUBLIC_LEN, c->x_pub, 32);
}

ErrorText hybrid_secret(const EcdhContext* c, ByteSpan peer, uint8_t* out) {
  std::memset(out, 0, 64);
  if (peer.size() != SNTRUP761_CIPHERTEXT_LEN + 32)
    return "sntrup761x25519 reply has the wrong length";
  uint8_t both[SNTRUP761_SHARED_LEN + 32];
  sntrup761_decaps(both, peer.data(), c->sk);
  if (!x25519(both + SNTRUP761_SHARED_LEN, c->x_priv, peer.data() + SNTRUP761_CIPHERTEXT_LEN)) {
    secure_wipe(both, sizeof both);
    return "Curve25519 shared secret is zero";
  }
  sha512_simple(both, sizeof both, out);
  secure_wipe(both, sizeof both);
  return nullptr;
}

}  // namespace

constexpr SshEcdh ssh_ecdh_sntrup761x25519 = {
    hybrid_make,
    hybrid_free,
    hybrid_public,
    hybrid_secret,
    uint32_t(SNTRUP761_PUBLIC_LEN + 32),
    64,
    "sntrup761x25519",
    true,
    uint32_t(SNTRUP761_CIPHERTEXT_LEN + 32)};

constexpr SshKex ssh_kex_sntrup761x25519_sha512 = {
    "sntrup761x25519-sha512@openssh.com", nullptr, nullptr, 0, nullptr, 0, &ssh_sha512,
    SSH_KEX_ECDH, &ssh_ecdh_sntrup761x25519};

namespace {
constexpr const SshKex* sntrup_list[] = {&ssh_kex_sntrup761x25519_sha512};
}

std::span<const SshKex* const> ssh_kex_sntrup761x25519() { return sntrup_list; }
