// ML-KEM-768 as FIPS 203 specifies it (k = 3, eta1 = eta2 = 2, du = 10,
// dv = 4), and the mlkem768x25519-sha256 key exchange on top of it.
//
// Coefficients are kept fully reduced in [0, q). Reductions use Barrett's
// method with a fixed multiplier and a masked final subtraction, never the
// division instruction, so their time does not depend on the values; the
// only data-dependent loop is the rejection sampling of the public matrix.
#include "crypto/mlkem.h"

#include <array>
#include <cstring>

#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "util/memory.h"
#include "util/secure.h"

namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr uint32_t kQ = 3329;
constexpr uint32_t kBarrett = 1290167;  // floor(2^32 / q)
constexpr size_t kPolyBytes = 384;       // ByteEncode_12 of one polynomial
constexpr size_t kPkeEkLen = kK * kPolyBytes + 32;
constexpr size_t kDu = 10, kDv = 4;
// A polynomial packed at d bits takes 256 * d / 8 = 32 * d bytes, so each of the three in u needs
// 320 and v needs 128, 1088 bytes together.
constexpr size_t kC1Len = kK * 32 * kDu;  // 960
constexpr size_t kC2Len = 32 * kDv;       // 128

static_assert(kPkeEkLen == MLKEM768_EK_LEN);
static_assert(kC1Len + kC2Len == MLKEM768_CT_LEN);
static_assert(kK * kPolyBytes + MLKEM768_EK_LEN + 64 == MLKEM768_DK_LEN);

struct Poly {
  uint16_t c[kN];
};
using PolyVec = Poly[kK];

// x - q when x >= q, for x < 2q, by a mask.
inline uint32_t csubq(uint32_t x) {
  // When x < q the subtraction wraps and sets bit 31, so the mask becomes all ones and q is added
  // back: 5 returns to 5, while 3330 gives 1. At 2q or more the result would still be unreduced.
  uint32_t t = x - kQ;
  return t + (kQ & (0u - (t >> 31)));
}
// x mod q for any 32-bit x: the Barrett quotient is at most one short.
inline uint32_t reduce(uint32_t x) {
  uint32_t t = uint32_t((uint64_t(x) * kBarrett) >> 32);
  return csubq(x - t * kQ);
}
// floor(x / q) for any 32-bit x, likewise.
inline uint32_t div_q(uint32_t x) {
  uint32_t t = uint32_t((uint64_t(x) * kBarrett) >> 32);
  uint32_t r = x - t * kQ;
  return t + (((r - kQ) >> 31) ^ 1);
}
// Inputs must already lie in [0, q). Products then reach at most 3328 * 3328 = 11075584, well
// within 32 bits, and a + q - b at most 6657, just below the 2q that csubq accepts.
inline uint16_t fq_mul(uint32_t a, uint32_t b) { return uint16_t(reduce(a * b)); }
inline uint16_t fq_add(uint32_t a, uint32_t b) { return uint16_t(csubq(a + b)); }
inline uint16_t fq_sub(uint32_t a, uint32_t b) { return uint16_t(csubq(a + kQ - b)); }

constexpr uint32_t pow17(uint32_t e) {
  uint32_t r = 1;
  for (uint32_t i = 0; i < e; ++i) r = r * 17 % kQ;
  return r;
}
constexpr uint32_t bitrev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}
// zeta^BitRev7(i) for the NTT, zeta^(2 BitRev7(i) + 1) for the base-case
// products (FIPS 203 appendix A), zeta = 17.
constexpr std::array<uint16_t, 128> make_zetas(bool gamma) {
  std::array<uint16_t, 128> z{};
  for (uint32_t i = 0; i < 128; ++i) z[i] = uint16_t(pow17(gamma ? 2 * bitrev7(i) + 1 : bitrev7(i)));
  return z;
}
constexpr std::array<uint16_t, 128> kZetas = make_zetas(false);
constexpr std::array<uint16_t, 128> kGammas = make_zetas(true);

// Algorithm 9.
void ntt(Poly& f) {
  // Works in place through seven layers, with len falling from 128 to 2, and stops at 128 residues
  // of degree one, hence the pairs in ntt_mul_acc. Table entry 0 is skipped: the layers consume 1
  // + 2 + ... + 64 = 127 factors, entries 1 to 127 in order.
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint32_t zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        uint16_t t = fq_mul(zeta, f.c[j + len]);
        f.c[j + len] = fq_sub(f.c[j], t);
        f.c[j] = fq_add(f.c[j], t);
      }
    }
  }
}

// Algorithm 10.
void ntt_inverse(Poly& f) {
  // Undoes ntt by running the layers from len 2 up to 128 and reading the same table backwards.
  // Each layer leaves values doubled, so seven layers leave a factor of 128, which the last loop
  // removes: 128 * 3303 = 127 * 3329 + 1.
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      uint32_t zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        uint16_t t = f.c[j];
        f.c[j] = fq_add(t, f.c[j + len]);
        f.c[j + len] = fq_mul(zeta, fq_sub(f.c[j + len], t));
      }
    }
  }
  for (uint16_t& c : f.c) c = fq_mul(c, 3303);  // 128^-1 mod q
}

// acc += f * g in the NTT domain (algorithms 11 and 12).
void ntt_mul_acc(Poly& acc, const Poly& f, const Poly& g) {
  // Each pair is a product of two linear polynomials modulo X^2 - gamma. Reducing a1 * b1 first
  // keeps the sum for c0 at no more than 2 * 3328^2 = 22151168, so one reduce suffices. acc must
  // hold reduced values beforehand, zeros or an earlier polynomial.
  for (int i = 0; i < 128; ++i) {
    uint32_t a0 = f.c[2 * i], a1 = f.c[2 * i + 1], b0 = g.c[2 * i], b1 = g.c[2 * i + 1];
    uint32_t c0 = reduce(a0 * b0 + uint32_t(fq_mul(a1, b1)) * kGammas[i]);
    uint32_t c1 = reduce(a0 * b1 + a1 * b0);
    acc.c[2 * i] = fq_add(acc.c[2 * i], c0);
    acc.c[2 * i + 1] = fq_add(acc.c[2 * i + 1], c1);
  }
}

void poly_add(Poly& f, const Poly& g) {
  for (int i = 0; i < kN; ++i) f.c[i] = fq_add(f.c[i], g.c[i]);
}

// Algorithms 5 and 6 for d bits per coefficient (d <= 12), little-endian.
void byte_encode(const Poly& f, unsigned d, uint8_t* out) {
  // Every coefficient must fit in d bits, or it would spill into its neighbours. At most 7
  // leftover bits meet 12 new ones, so acc never overflows, and 256 * d is a multiple of 8, so
  // nothing remains at the end.
  uint32_t acc = 0;
  unsigned bits = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= uint32_t(f.c[i]) << bits;
    bits += d;
    while (bits >= 8) {
      *out++ = uint8_t(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}
void byte_decode(Poly& f, unsigned d, const uint8_t* in) {
  uint32_t acc = 0;
  unsigned bits = 0;
  for (int i = 0; i < kN; ++i) {
    while (bits < d) {
      acc |= uint32_t(*in++) << bits;
      bits += 8;
    }
    f.c[i] = uint16_t(acc & ((1u << d) - 1));
    acc >>= d;
    bits -= d;
  }
}

// Compress_d and Decompress_d (section 4.2.1): rounding with ties up.
void compress(Poly& f, unsigned d) {
  // Adding (q - 1) / 2 before the division rounds to nearest. The mask wraps the top of the range:
  // 3328 at d = 10 rounds to 1024, which becomes 0. At d = 1 the values 833 to 2496 give 1 and the
  // rest give 0.
  for (uint16_t& c : f.c) c = uint16_t(div_q((uint32_t(c) << d) + (kQ - 1) / 2) & ((1u << d) - 1));
}
void decompress(Poly& f, unsigned d) {
  for (uint16_t& c : f.c) c = uint16_t((uint32_t(c) * kQ + (1u << (d - 1))) >> d);
}

// Algorithm 7 on SHAKE128(rho || j || i): rejection sampling of public data.
void sample_ntt(Poly& f, const uint8_t rho[32], uint8_t j, uint8_t i) {
  // Three bytes yield two 12-bit candidates, and those of q or more are dropped, so the number of
  // squeezed blocks varies. A block is 168 bytes, a multiple of 3, so no candidate straddles two
  // blocks. The result counts as already transformed; no ntt follows.
  KeccakState x(SHAKE128_RATE, 0x1F);
  x.absorb(rho, 32);
  uint8_t idx[2] = {j, i};
  x.absorb(idx, 2);
  uint8_t block[SHAKE128_RATE];
  int n = 0;
  while (n < kN) {
    x.squeeze(block, sizeof block);
    for (size_t p = 0; p + 3 <= sizeof block && n < kN; p += 3) {
      uint32_t d1 = block[p] | (uint32_t(block[p + 1] & 15) << 8);
      uint32_t d2 = (block[p + 1] >> 4) | (uint32_t(block[p + 2]) << 4);
      if (d1 < kQ) f.c[n++] = uint16_t(d1);
      // The first candidate may have just filled the last slot, so n is tested again to keep the
      // second from writing past the array.
      if (d2 < kQ && n < kN) f.c[n++] = uint16_t(d2);
    }
  }
}

// A-hat[i][j] = SampleNTT(rho || j || i).
void expand_matrix(Poly a[kK][kK], const uint8_t rho[32]) {
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j) sample_ntt(a[i][j], rho, uint8_t(j), uint8_t(i));
}

// Algorithm 8 with eta = 2 on PRF(s, n) = SHAKE256(s || n, 128).
void sample_cbd(Poly& f, const uint8_t s[32], uint8_t n) {
  // Each nibble gives one coefficient, low nibble first: the sum of its two low bits minus that of
  // its two high bits, from -2 to 2 modulo q. Nibble 1100 gives 0 - 2, stored as 3327.
  uint8_t in[33];
  std::memcpy(in, s, 32);
  in[32] = n;
  uint8_t b[128];
  shake256(in, sizeof in, b, sizeof b);
  for (int i = 0; i < kN / 2; ++i) {
    uint32_t v = b[i];
    for (int h = 0; h < 2; ++h, v >>= 4) {
      uint32_t x = (v & 1) + ((v >> 1) & 1);
      uint32_t y = ((v >> 2) & 1) + ((v >> 3) & 1);
      f.c[2 * i + h] = fq_sub(x, y);
    }
  }
  secure_wipe(in, sizeof in);
  secure_wipe(b, sizeof b);
}

// Everything secret the three routines hold, wiped as a whole.
struct Work {
  Poly a[kK][kK];
  PolyVec s, e, t, u;
  Poly v, w;
  uint8_t seeds[64];
  uint8_t m[32];
  ~Work() { secure_wipe(this, sizeof *this); }
};

// Algorithm 13 (K-PKE.KeyGen): ek = ByteEncode_12(t-hat) || rho,
// dk = ByteEncode_12(s-hat).
void pke_keygen(Work& w, const uint8_t d[32], uint8_t* ek, uint8_t* dk) {
  uint8_t in[33];
  std::memcpy(in, d, 32);
  in[32] = kK;
  sha3_512(in, sizeof in, w.seeds);
  secure_wipe(in, sizeof in);
  const uint8_t* rho = w.seeds;
  const uint8_t* sigma = w.seeds + 32;
  expand_matrix(w.a, rho);
  // The counter runs on across both loops, 0 to 2 for s and 3 to 5 for e, since a repeated value
  // under one sigma would give identical polynomials.
  uint8_t n = 0;
  for (Poly& p : w.s) sample_cbd(p, sigma, n++);
  for (Poly& p : w.e) sample_cbd(p, sigma, n++);
  for (Poly& p : w.s) ntt(p);
  for (Poly& p : w.e) ntt(p);
  for (int i = 0; i < kK; ++i) {
    w.t[i] = w.e[i];
    for (int j = 0; j < kK; ++j) ntt_mul_acc(w.t[i], w.a[i][j], w.s[j]);
    byte_encode(w.t[i], 12, ek + i * kPolyBytes);
    byte_encode(w.s[i], 12, dk + i * kPolyBytes);
  }
  std::memcpy(ek + kK * kPolyBytes, rho, 32);
}

// Algorithm 14 (K-PKE.Encrypt) of m under ek with randomness r.
void pke_encrypt(Work& w, const uint8_t* ek, const uint8_t m[32], const uint8_t r[32], uint8_t* ct) {
  for (int i = 0; i < kK; ++i) byte_decode(w.t[i], 12, ek + i * kPolyBytes);
  expand_matrix(w.a, ek + kK * kPolyBytes);
  uint8_t n = 0;
  for (Poly& p : w.s) sample_cbd(p, r, n++);  // y
  for (Poly& p : w.e) sample_cbd(p, r, n++);  // e1
  sample_cbd(w.w, r, n++);                    // e2
  for (Poly& p : w.s) ntt(p);
  for (int i = 0; i < kK; ++i) {
    std::memset(&w.u[i], 0, sizeof(Poly));
    // Indices are swapped against key generation because encryption multiplies by the transposed
    // matrix; otherwise the large terms would not cancel in pke_decrypt.
    for (int j = 0; j < kK; ++j) ntt_mul_acc(w.u[i], w.a[j][i], w.s[j]);
    ntt_inverse(w.u[i]);
    poly_add(w.u[i], w.e[i]);
  }
  std::memset(&w.v, 0, sizeof(Poly));
  for (int i = 0; i < kK; ++i) ntt_mul_acc(w.v, w.t[i], w.s[i]);
  ntt_inverse(w.v);
  poly_add(w.v, w.w);
  // w.w is reused for the message, so e2 must already have been added to v.
  byte_decode(w.w, 1, m);
  decompress(w.w, 1);
  poly_add(w.v, w.w);
  for (int i = 0; i < kK; ++i) {
    compress(w.u[i], kDu);
    byte_encode(w.u[i], kDu, ct + i * 32 * kDu);
  }
  compress(w.v, kDv);
  byte_encode(w.v, kDv, ct + kC1Len);
}

// Algorithm 15 (K-PKE.Decrypt) into w.m.
void pke_decrypt(Work& w, const uint8_t* dk, const uint8_t* ct) {
  std::memset(&w.w, 0, sizeof(Poly));
  for (int i = 0; i < kK; ++i) {
    byte_decode(w.u[i], kDu, ct + i * 32 * kDu);
    decompress(w.u[i], kDu);
    ntt(w.u[i]);
    byte_decode(w.s[i], 12, dk + i * kPolyBytes);
    ntt_mul_acc(w.w, w.s[i], w.u[i]);
  }
  ntt_inverse(w.w);
  byte_decode(w.v, kDv, ct + kC1Len);
  decompress(w.v, kDv);
  // The difference leaves the encoded bit plus small noise: near 1665 for 1, near 0 or q for 0,
  // which compressing to one bit tells apart.
  for (int i = 0; i < kN; ++i) w.v.c[i] = fq_sub(w.v.c[i], w.w.c[i]);
  compress(w.v, 1);
  byte_encode(w.v, 1, w.m);
}

}  // namespace

// dk is laid out as s-hat (1152 bytes), ek (1184), SHA3-256 of ek (32) and z (32). Decapsulation
// and hybrid_public find their parts by these offsets.
void mlkem768_keygen(const uint8_t d[32], const uint8_t z[32], uint8_t ek[MLKEM768_EK_LEN],
                     uint8_t dk[MLKEM768_DK_LEN]) {
  Work w;
  pke_keygen(w, d, ek, dk);
  uint8_t* p = dk + kK * kPolyBytes;
  std::memcpy(p, ek, MLKEM768_EK_LEN);
  sha3_256(ek, MLKEM768_EK_LEN, p + MLKEM768_EK_LEN);
  std::memcpy(p + MLKEM768_EK_LEN + 32, z, 32);
}

ErrorText mlkem768_encaps(ByteSpan ek, const uint8_t m[32], uint8_t ct[MLKEM768_CT_LEN],
                          uint8_t ss[MLKEM768_SS_LEN]) {
  if (ek.size() != MLKEM768_EK_LEN) return "ML-KEM encapsulation key has the wrong length";
  // Section 7.2's modulus check: every 12-bit value of t-hat below q.
  for (size_t i = 0; i + 3 <= kK * kPolyBytes; i += 3) {
    uint32_t a = ek[i] | (uint32_t(ek[i + 1] & 15) << 8);
    uint32_t b = (ek[i + 1] >> 4) | (uint32_t(ek[i + 2]) << 4);
    if (a >= kQ || b >= kQ) return "ML-KEM encapsulation key is not reduced";
  }
  Work w;
  uint8_t in[64];
  std::memcpy(in, m, 32);
  sha3_256(ek.data(), ek.size(), in + 32);
  sha3_512(in, sizeof in, w.seeds);  // K || r
  secure_wipe(in, sizeof in);
  pke_encrypt(w, ek.data(), m, w.seeds + 32, ct);
  std::memcpy(ss, w.seeds, 32);
  return nullptr;
}

ErrorText mlkem768_decaps(const uint8_t dk[MLKEM768_DK_LEN], ByteSpan ct, uint8_t ss[MLKEM768_SS_LEN]) {
  if (ct.size() != MLKEM768_CT_LEN) {
    std::memset(ss, 0, MLKEM768_SS_LEN);
    return "ML-KEM ciphertext has the wrong length";
  }
  const uint8_t* ek = dk + kK * kPolyBytes;
  const uint8_t* h = ek + MLKEM768_EK_LEN;
  const uint8_t* z = h + 32;
  Work w;
  pke_decrypt(w, dk, ct.data());
  uint8_t in[64];
  std::memcpy(in, w.m, 32);
  std::memcpy(in + 32, h, 32);
  sha3_512(in, sizeof in, w.seeds);  // K' || r'
  secure_wipe(in, sizeof in);

  uint8_t reject[32];
  {
    KeccakState j(SHAKE256_RATE, 0x1F);
    j.absorb(z, 32);
    j.absorb(ct.data(), ct.size());
    j.squeeze(reject, sizeof reject);
  }
  SecureBuffer again(MLKEM768_CT_LEN);
  uint8_t m[32];
  std::memcpy(m, w.m, 32);
  pke_encrypt(w, ek, m, w.seeds + 32, again.data());
  secure_wipe(m, sizeof m);

  // Implicit rejection: K' when the re-encryption matches, else J(z || c),
  // chosen by a mask.
  uint32_t diff = 0;
  for (size_t i = 0; i < MLKEM768_CT_LEN; ++i) diff |= uint32_t(ct[i] ^ again.data()[i]);
  // diff is at most 255. Zero wraps to 0xFFFFFFFF and leaves 0xFF after the shift; 1 to 255 become
  // 0 to 254, which shift to 0.
  uint8_t keep = uint8_t((diff - 1) >> 8);  // 0xFF when equal, else 0
  for (int i = 0; i < 32; ++i) ss[i] = uint8_t((w.seeds[i] & keep) | (reject[i] & ~keep));
  secure_wipe(reject, sizeof reject);
  return nullptr;
}

// ---- mlkem768x25519-sha256 ------------------------------------------------------

namespace {

constexpr size_t kHybridPublic = MLKEM768_EK_LEN + X25519_LEN;  // 1216
constexpr size_t kHybridReply = MLKEM768_CT_LEN + X25519_LEN;   // 1120

// Lives behind the opaque EcdhContext pointer from hybrid_make until hybrid_free. ek has no field
// of its own because dk contains it.
struct HybridContext {
  uint8_t dk[MLKEM768_DK_LEN];
  uint8_t x_priv[32];
  uint8_t x_pub[32];
};

HybridContext* from(const EcdhContext* c) {
  return reinterpret_cast<HybridContext*>(const_cast<EcdhContext*>(c));
}

EcdhContext* hybrid_make() {
  auto* c = static_cast<HybridContext*>(mem_alloc(1, sizeof(HybridContext)));
  uint8_t seeds[64];
  pubkey_random(seeds, sizeof seeds);
  uint8_t ek[MLKEM768_EK_LEN];
  mlkem768_keygen(seeds, seeds + 32, ek, c->dk);
  secure_wipe(seeds, sizeof seeds);
  pubkey_random(c->x_priv, 32);
  x25519_base(c->x_pub, c->x_priv);
  return reinterpret_cast<EcdhContext*>(c);
}

void hybrid_free(EcdhContext* c) {
  if (!c) return;
  secure_wipe(c, sizeof(HybridContext));
  mem_free(c);
}

// ek (kept inside dk) || the X25519 public value.
void hybrid_public(const EcdhContext* c, uint8_t* out) {
  const HybridContext* h = from(c);
  std::memcpy(out, h->dk + kK * kPolyBytes, MLKEM768_EK_LEN);
  std::memcpy(out + MLKEM768_EK_LEN, h->x_pub, 32);
}

// out is zeroed first, so a failed exchange leaves no key there. An altered ciphertext of the
// right length is no error here: it just yields a different secret. The hash takes ML-KEM's 32
// bytes first, then X25519's, and both sides must keep that order.
ErrorText hybrid_secret(const EcdhContext* c, ByteSpan peer, uint8_t* out) {
  std::memset(out, 0, 32);
  if (peer.size() != kHybridReply) return "ML-KEM/X25519 reply has the wrong length";
  const HybridContext* h = from(c);
  uint8_t secrets[64];
  WipeOnExit wipe(secrets, sizeof secrets);
  if (ErrorText e = mlkem768_decaps(h->dk, peer.first(MLKEM768_CT_LEN), secrets)) return e;
  if (!x25519(secrets + 32, h->x_priv, peer.data() + MLKEM768_CT_LEN))
    return "Curve25519 shared secret is zero";
  sha256_simple(secrets, sizeof secrets, out);
  return nullptr;
}

}  // namespace

// The header's extern declaration gives this object external linkage, which a constexpr variable
// would otherwise lack.
constexpr SshEcdh ssh_ecdh_mlkem768x25519 = {
    hybrid_make, hybrid_free, hybrid_public, hybrid_secret, uint32_t(kHybridPublic), 32,
    "ML-KEM-768/Curve25519 hybrid", true, uint32_t(kHybridReply)};

constexpr SshKex ssh_kex_mlkem768x25519_sha256 = {
    "mlkem768x25519-sha256", nullptr, nullptr, 0, nullptr, 0, &ssh_sha256, SSH_KEX_ECDH,
    &ssh_ecdh_mlkem768x25519};

namespace {
constexpr const SshKex* mlkem_list[] = {&ssh_kex_mlkem768x25519_sha256};
}

std::span<const SshKex* const> ssh_kex_mlkem768x25519() { return mlkem_list; }
