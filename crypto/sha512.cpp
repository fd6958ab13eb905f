// SHA-512 (FIPS 180-2): portable, and on x86-64 processors with AVX2 a
// version that schedules two blocks at once.
#include <cstring>

#include "crypto/cpu.h"
#include "crypto/hash.h"
#include "crypto/hash_internal.h"
#include "util/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define MORVA_SHA512_AVX2 1
#endif

using namespace hashimpl;

namespace {

alignas(16) constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

#define S512_BSIG0(x) (ror64(x, 28) ^ ror64(x, 34) ^ ror64(x, 39))
#define S512_BSIG1(x) (ror64(x, 14) ^ ror64(x, 18) ^ ror64(x, 41))
#define S512_SSIG0(x) (ror64(x, 1) ^ ror64(x, 8) ^ ((x) >> 7))
#define S512_SSIG1(x) (ror64(x, 19) ^ ror64(x, 61) ^ ((x) >> 6))
#define S512_ROUND(a, b, c, d, e, f, g, h, i, wi)                         \
  {                                                                        \
    uint64_t t1 = h + S512_BSIG1(e) + (g ^ (e & (f ^ g))) + K512[i] + (wi); \
    uint64_t t2 = S512_BSIG0(a) + ((a & b) | (c & (a | b)));               \
    d += t1;                                                               \
    h = t1 + t2;                                                           \
  }
#define S512_W(i) \
  (w[(i) & 15] += S512_SSIG1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + S512_SSIG0(w[((i) + 1) & 15]))
#define S512_WIN(i) w[(i) & 15]
#define S512_EIGHT(i, W)                                   \
  S512_ROUND(a, b, c, d, e, f, g, h, (i), W((i)))         \
  S512_ROUND(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1)) \
  S512_ROUND(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2)) \
  S512_ROUND(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3)) \
  S512_ROUND(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4)) \
  S512_ROUND(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5)) \
  S512_ROUND(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6)) \
  S512_ROUND(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7))

void sha512_blocks_portable(uint64_t* hs, const uint8_t* p, size_t n) {
  for (; n; --n, p += 128) {
    uint64_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be64(p + 8 * i);
    uint64_t a = hs[0], b = hs[1], c = hs[2], d = hs[3], e = hs[4], f = hs[5], g = hs[6], h = hs[7];
    S512_EIGHT(0, S512_WIN) S512_EIGHT(8, S512_WIN)
    S512_EIGHT(16, S512_W) S512_EIGHT(24, S512_W) S512_EIGHT(32, S512_W) S512_EIGHT(40, S512_W)
    S512_EIGHT(48, S512_W) S512_EIGHT(56, S512_W) S512_EIGHT(64, S512_W) S512_EIGHT(72, S512_W)
    hs[0] += a;
    hs[1] += b;
    hs[2] += c;
    hs[3] += d;
    hs[4] += e;
    hs[5] += f;
    hs[6] += g;
    hs[7] += h;
  }
}

#ifdef MORVA_SHA512_AVX2
// With AVX2 the message schedule of two blocks is computed at once, each
// 128-bit lane holding two words of one block; the rounds then run over
// W[t] + K[t] from memory with BMI2 rotations. Half the schedule work per
// block, and no register copies for the rotations.
#define SHA512_AVX2_FN __attribute__((target("avx2,bmi,bmi2")))

#define X512_BSIG0(x) (ror64(x, 28) ^ ror64(x, 34) ^ ror64(x, 39))
#define X512_BSIG1(x) (ror64(x, 14) ^ ror64(x, 18) ^ ror64(x, 41))
// Ch and Maj in forms whose parts do not overlap or that share a term, so
// that the compiler needs fewer register copies (Ch's two halves are
// disjoint, so they can be added; BMI's andn gives ~e & g in one step).
#define X512_ROUND(a, b, c, d, e, f, g, h, t)                   \
  {                                                             \
    uint64_t hk = h + wk[(t) / 2 * 4 + (t) % 2];                \
    uint64_t s = X512_BSIG1(e) + ((e & f) + (~e & g));          \
    d += hk;                                                    \
    d += s;                                                     \
    h = hk + s + (X512_BSIG0(a) + ((a & b) ^ (c & (a ^ b))));   \
  }

SHA512_AVX2_FN inline __m256i ror64x4(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

// The schedule of a pair of blocks: x[j] holds W[2j], W[2j+1] of the first
// block in its low lane and of the second in its high lane.
struct Sha512PairSchedule {
  __m256i x[40];
};

SHA512_AVX2_FN inline void sha512_pair_load(Sha512PairSchedule* s, const uint8_t* p) {
  const __m256i bswap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  for (int i = 0; i < 8; ++i) {
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 128 + 16 * i));
    s->x[i] = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), bswap);
  }
}

// x[j + 8] from x[j] .. x[j + 7], j = 0..31.
SHA512_AVX2_FN inline void sha512_pair_step(Sha512PairSchedule* s, int j) {
  const __m256i ror8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2,
                                        3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
  __m256i* x = s->x + j;
  __m256i s15 = _mm256_alignr_epi8(x[1], x[0], 8);  // W[t-15], W[t-14]
  __m256i s7 = _mm256_alignr_epi8(x[5], x[4], 8);   // W[t-7], W[t-6]
  __m256i s2 = x[7];
  __m256i sig0 = _mm256_xor_si256(_mm256_xor_si256(ror64x4(s15, 1), _mm256_shuffle_epi8(s15, ror8)),
                                  _mm256_srli_epi64(s15, 7));
  __m256i sig1 = _mm256_xor_si256(_mm256_xor_si256(ror64x4(s2, 19), ror64x4(s2, 61)),
                                  _mm256_srli_epi64(s2, 6));
  x[8] = _mm256_add_epi64(_mm256_add_epi64(x[0], sig0), _mm256_add_epi64(s7, sig1));
}

// W + K for words 2j and 2j + 1 of both blocks, j = 0..39, stored as the
// schedule holds them: wk[4j], wk[4j + 1] for the first block, wk[4j + 2],
// wk[4j + 3] for the second.
SHA512_AVX2_FN inline void sha512_pair_store(const Sha512PairSchedule* s, int j, uint64_t* wk) {
  __m256i k = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(K512 + 2 * j)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * j), _mm256_add_epi64(s->x[j], k));
}

alignas(32) constexpr uint8_t kZeroPair[256] = {};

#define X512_ADD_STATE \
  hs[0] += a;    \
  hs[1] += b;    \
  hs[2] += c;    \
  hs[3] += d;    \
  hs[4] += e;    \
  hs[5] += f;    \
  hs[6] += g;    \
  hs[7] += h;

#define X512_EIGHT_ROUNDS                                \
  X512_ROUND(a, b, c, d, e, f, g, h, 0)        \
  X512_ROUND(h, a, b, c, d, e, f, g, 1)        \
  X512_ROUND(g, h, a, b, c, d, e, f, 2)        \
  X512_ROUND(f, g, h, a, b, c, d, e, 3)        \
  X512_ROUND(e, f, g, h, a, b, c, d, 4)        \
  X512_ROUND(d, e, f, g, h, a, b, c, 5)        \
  X512_ROUND(c, d, e, f, g, h, a, b, 6)        \
  X512_ROUND(b, c, d, e, f, g, h, a, 7)

// Pairs of blocks are software-pipelined: while the scalar rounds of one
// pair run, the vector units build the schedule of the next. Each block's
// rounds are one plain loop with the schedule work at fixed places, and
// after the last pair a schedule of zeros is built and thrown away: with
// no tests or extra counters in the loops, the round state keeps the
// general registers to itself.
SHA512_AVX2_FN void sha512_blocks_avx2(uint64_t* hs, const uint8_t* p, size_t n) {
  alignas(32) uint64_t wk[2][160];  // two buffers of W + K for a pair
  Sha512PairSchedule sched;
  int cur = 0;
  sha512_pair_load(&sched, p);
  for (int j = 0; j < 32; ++j) sha512_pair_step(&sched, j);
  for (int j = 0; j < 40; ++j) sha512_pair_store(&sched, j, wk[cur]);
  for (; n >= 2; n -= 2, p += 256, cur ^= 1) {
    sha512_pair_load(&sched, n >= 4 ? p + 256 : kZeroPair);
    uint64_t* nw = wk[cur ^ 1];
    {
      const uint64_t* w = wk[cur];
      uint64_t a = hs[0], b = hs[1], c = hs[2], d = hs[3], e = hs[4], f = hs[5], g = hs[6], h = hs[7];
      for (int it = 0; it < 10; ++it, w += 16) {
#define wk w
        X512_EIGHT_ROUNDS
#undef wk
        sha512_pair_step(&sched, 2 * it);
        sha512_pair_step(&sched, 2 * it + 1);
        sha512_pair_store(&sched, 2 * it, nw);
        sha512_pair_store(&sched, 2 * it + 1, nw);
      }
      X512_ADD_STATE
    }
    {
      const uint64_t* w = wk[cur] + 2;
      uint64_t a = hs[0], b = hs[1], c = hs[2], d = hs[3], e = hs[4], f = hs[5], g = hs[6], h = hs[7];
      for (int it = 0; it < 10; ++it, w += 16) {
#define wk w
        X512_EIGHT_ROUNDS
#undef wk
        if (it < 6) {
          sha512_pair_step(&sched, 20 + 2 * it);
          sha512_pair_step(&sched, 21 + 2 * it);
        }
        sha512_pair_store(&sched, 20 + 2 * it, nw);
        sha512_pair_store(&sched, 21 + 2 * it, nw);
      }
      X512_ADD_STATE
    }
  }
  secure_wipe(wk, sizeof wk);
  secure_wipe(&sched, sizeof sched);
  if (n) sha512_blocks_portable(hs, p, n);
}
#endif

void sha512_blocks(uint64_t* hs, const uint8_t* p, size_t n) {
#ifdef MORVA_SHA512_AVX2
  if (n >= 2 && cpu_avx2_available()) return sha512_blocks_avx2(hs, p, n);
#endif
  sha512_blocks_portable(hs, p, n);
}

}  // namespace

void sha512_init(Sha512State* s) {
  static constexpr uint64_t iv[8] = {
      0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
      0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
  std::memcpy(s->h, iv, sizeof iv);
  s->used = 0;
  s->total_lo = s->total_hi = 0;
}

void sha512_update(Sha512State* s, const void* data, size_t len) {
  if (!len) return;
  uint64_t before = s->total_lo;
  s->total_lo += len;
  if (s->total_lo < before) ++s->total_hi;
  buffered_update<128>(s, static_cast<const uint8_t*>(data), len, sha512_blocks);
}

void sha512_final(Sha512State* s, uint8_t out[64]) {
  uint64_t bits_hi = (s->total_hi << 3) | (s->total_lo >> 61), bits_lo = s->total_lo << 3;
  uint8_t pad[144] = {0x80};
  size_t padlen = (s->used < 112 ? 112 : 240) - s->used;
  store_be64(pad + padlen, bits_hi);
  store_be64(pad + padlen + 8, bits_lo);
  sha512_update(s, pad, padlen + 16);
  for (int i = 0; i < 8; ++i) store_be64(out + 8 * i, s->h[i]);
  secure_wipe(s, sizeof *s);
}

void sha384_init(Sha512State* s) {
  static constexpr uint64_t iv[8] = {
      0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
      0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
  sha512_init(s);
  std::memcpy(s->h, iv, sizeof iv);
}

void sha384_simple(const void* data, size_t len, uint8_t out[48]) {
  Sha512State s;
  sha384_init(&s);
  sha512_update(&s, data, len);
  uint8_t full[64];
  sha512_final(&s, full);
  std::memcpy(out, full, 48);
  secure_wipe(full, sizeof full);
}

void sha512_simple(const void* data, size_t len, uint8_t out[64]) {
  Sha512State s;
  sha512_init(&s);
  sha512_update(&s, data, len);
  sha512_final(&s, out);
}

namespace {
SshHashState* sha512_hash_init() {
  auto* s = static_cast<Sha512State*>(mem_alloc(1, sizeof(Sha512State)));
  sha512_init(s);
  return reinterpret_cast<SshHashState*>(s);
}
void sha512_hash_update(SshHashState* s, const void* data, size_t len) {
  sha512_update(reinterpret_cast<Sha512State*>(s), data, len);
}
void sha512_hash_final(SshHashState* s, uint8_t* out) {
  sha512_final(reinterpret_cast<Sha512State*>(s), out);
  mem_free(s);
}
SshHashState* sha384_hash_init() {
  auto* s = static_cast<Sha512State*>(mem_alloc(1, sizeof(Sha512State)));
  sha384_init(s);
  return reinterpret_cast<SshHashState*>(s);
}
void sha384_hash_final(SshHashState* s, uint8_t* out) {
  uint8_t full[64];
  sha512_final(reinterpret_cast<Sha512State*>(s), full);
  std::memcpy(out, full, 48);
  secure_wipe(full, sizeof full);
  mem_free(s);
}
}  // namespace

// ecdh-sha2-nistp384 and ecdsa-sha2-nistp384 (RFC 5656).
constexpr SshHash ssh_sha384 = {sha384_hash_init, sha512_hash_update, sha384_hash_final, 48,
                                "SHA-384"};

// The exchange hash of diffie-hellman-group16/18-sha512 (RFC 8268).
constexpr SshHash ssh_sha512 = {sha512_hash_init, sha512_hash_update, sha512_hash_final, 64,
                                "SHA-512"};
