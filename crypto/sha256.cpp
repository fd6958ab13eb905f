// SHA-256 (FIPS 180-2): portable compression and one using the x86 SHA
// extensions, chosen per call from cpu_sha_available().
#include <cstring>
#include <utility>

#include "crypto/cpu.h"
#include "crypto/hash.h"
#include "crypto/hash_internal.h"
#include "util/memory.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
// Computes SHA-256 digests incrementally. sha256_update counts the bytes and lets buffered_update
// feed 64-byte blocks to sha256_blocks, which selects a block routine on each call; both read and
// write the eight state words in plain a to h order, so the choice does not affect the stored
// state. sha256_final pads through the same update path, writes the digest big-endian and wipes
// the state. The hash table at the end wraps these steps around an allocated state.
#define MORVA_SHA_NI 1
#endif

using namespace hashimpl;

namespace {

// One constant per round; the aligned load in sha256_group relies on the 16-byte alignment.
alignas(16) constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

#define S256_BSIG0(x) (ror32(x, 2) ^ ror32(x, 13) ^ ror32(x, 22))
#define S256_BSIG1(x) (ror32(x, 6) ^ ror32(x, 11) ^ ror32(x, 25))
#define S256_SSIG0(x) (ror32(x, 7) ^ ror32(x, 18) ^ ((x) >> 3))
#define S256_SSIG1(x) (ror32(x, 17) ^ ror32(x, 19) ^ ((x) >> 10))
// Only d and h change, so the caller rotates names instead of values. wi is expanded just once,
// which matters because S256_W modifies the window.
#define S256_ROUND(a, b, c, d, e, f, g, h, i, wi)                        \
  {                                                                       \
    uint32_t t1 = h + S256_BSIG1(e) + (g ^ (e & (f ^ g))) + K256[i] + (wi); \
    uint32_t t2 = S256_BSIG0(a) + ((a & b) | (c & (a | b)));              \
    d += t1;                                                              \
    h = t1 + t2;                                                          \
  }
// Slot i & 15 still holds W[i-16], so += adds the other three terms to it: for i = 16, slot 0
// gains terms from slots 14, 9 and 1. Indices must rise without repeats.
#define S256_W(i) \
  (w[(i) & 15] += S256_SSIG1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + S256_SSIG0(w[((i) + 1) & 15]))
// W names the macro that supplies each message word. After eight rounds the variable names are
// back in their starting places, so groups can be chained.
#define S256_EIGHT(i, W)                          \
  S256_ROUND(a, b, c, d, e, f, g, h, (i), W((i)))     \
  S256_ROUND(h, a, b, c, d, e, f, g, (i) + 1, W((i) + 1)) \
  S256_ROUND(g, h, a, b, c, d, e, f, (i) + 2, W((i) + 2)) \
  S256_ROUND(f, g, h, a, b, c, d, e, (i) + 3, W((i) + 3)) \
  S256_ROUND(e, f, g, h, a, b, c, d, (i) + 4, W((i) + 4)) \
  S256_ROUND(d, e, f, g, h, a, b, c, (i) + 5, W((i) + 5)) \
  S256_ROUND(c, d, e, f, g, h, a, b, (i) + 6, W((i) + 6)) \
  S256_ROUND(b, c, d, e, f, g, h, a, (i) + 7, W((i) + 7))
#define S256_WIN(i) w[(i) & 15]

void sha256_blocks_portable(uint32_t* hs, const uint8_t* p, size_t n) {
  for (; n; --n, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = hs[0], b = hs[1], c = hs[2], d = hs[3], e = hs[4], f = hs[5], g = hs[6], h = hs[7];
    // Rounds 0 to 15 use the loaded words unchanged; the other 48 advance the window.
    S256_EIGHT(0, S256_WIN) S256_EIGHT(8, S256_WIN)
    S256_EIGHT(16, S256_W) S256_EIGHT(24, S256_W) S256_EIGHT(32, S256_W)
    S256_EIGHT(40, S256_W) S256_EIGHT(48, S256_W) S256_EIGHT(56, S256_W)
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

#ifdef MORVA_SHA_NI
#if defined(__i386__)
#define SHA_NI_FN __attribute__((target("sha,sse4.1"), force_align_arg_pointer))
#else
#define SHA_NI_FN __attribute__((target("sha,sse4.1")))
#endif
#define SHA_NI_INLINE __attribute__((target("sha,sse4.1"), always_inline)) inline

// Four rounds, G = 0..15, with message words M(G) in slot G % 4. Slot G-1
// takes msg1(M(G-1), M(G)) and slot G+1 is finished into M(G+1) while the
// rounds run.
template <int G>
SHA_NI_INLINE void sha256_group(__m128i& abef, __m128i& cdgh, __m128i* m) {
  __m128i& cur = m[G & 3];
  __m128i k = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + 4 * G)));
  // Does two rounds with the low two words of k. The result is the new abef and the old abef
  // serves as the new cdgh, so the variables swap roles until the second call swaps them back.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
  if constexpr (G >= 3 && G <= 14) {
    __m128i& next = m[(G + 1) & 3];
    // Adds the W[t-7] terms, the last three words of M(G-1) and the first of M(G). Slot G-1 must
    // still hold message words here, so its msg1 step comes later.
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, m[(G + 3) & 3], 4));
    next = _mm_sha256msg2_epu32(next, cur);
  }
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0e));
  if constexpr (G >= 1 && G <= 12) m[(G + 3) & 3] = _mm_sha256msg1_epu32(m[(G + 3) & 3], cur);
}

template <int... G>
SHA_NI_INLINE void sha256_groups(__m128i& abef, __m128i& cdgh, __m128i* m,
                                 std::integer_sequence<int, G...>) {
  (sha256_group<G>(abef, cdgh, m), ...);
}

SHA_NI_FN void sha256_blocks_ni(uint32_t* hs, const uint8_t* p, size_t n) {
  // Swaps bytes within each 32-bit word but keeps the word order, so that lanes match K256.
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hs)), 0xb1);
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hs + 4)), 0x1b);
  // From the lowest lane up, t is b, a, d, c and cdgh is still h, g, f, e, giving f, e, b, a. This
  // must precede the blend, which replaces cdgh.
  __m128i abef = _mm_alignr_epi8(t, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, t, 0xf0);
  for (; n; --n, p += 64) {
    __m128i abef_save = abef, cdgh_save = cdgh;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
    sha256_groups(abef, cdgh, m, std::make_integer_sequence<int, 16>());
    abef = _mm_add_epi32(abef, abef_save);
    cdgh = _mm_add_epi32(cdgh, cdgh_save);
  }
  // Undoes the entry shuffles: t becomes a, b, e, f and cdgh becomes g, h, c, d, from which the
  // two stores assemble a to d and e to h.
  t = _mm_shuffle_epi32(abef, 0x1b);
  cdgh = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hs), _mm_blend_epi16(t, cdgh, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hs + 4), _mm_alignr_epi8(cdgh, t, 8));
}
#endif

void sha256_blocks(uint32_t* h, const uint8_t* p, size_t n) {
#ifdef MORVA_SHA_NI
  if (cpu_sha_available()) return sha256_blocks_ni(h, p, n);
#endif
  sha256_blocks_portable(h, p, n);
}

}  // namespace

void sha256_init(Sha256State* s) {
  static constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(s->h, iv, sizeof iv);
  s->used = 0;
  s->total = 0;
}

void sha256_update(Sha256State* s, const void* data, size_t len) {
  if (!len) return;
  s->total += len;
  buffered_update<64>(s, static_cast<const uint8_t*>(data), len, sha256_blocks);
}

void sha256_final(Sha256State* s, uint8_t out[32]) {
  // Read first, because the padding passes through sha256_update and raises total.
  uint64_t bits = s->total << 3;
  uint8_t pad[72] = {0x80};
  // The padded message must end on a block boundary: used = 3 gives 53, and 3 + 53 + 8 = 64; used
  // = 60 gives 60, and 60 + 60 + 8 = 128.
  size_t padlen = (s->used < 56 ? 56 : 120) - s->used;
  store_be64(pad + padlen, bits);
  sha256_update(s, pad, padlen + 8);
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, s->h[i]);
  secure_wipe(s, sizeof *s);
}

void sha256_simple(const void* data, size_t len, uint8_t out[32]) {
  Sha256State s;
  sha256_init(&s);
  sha256_update(&s, data, len);
  sha256_final(&s, out);
}

namespace {
SshHashState* sha256_hash_init() {
  auto* s = static_cast<Sha256State*>(mem_alloc(1, sizeof(Sha256State)));
  sha256_init(s);
  return reinterpret_cast<SshHashState*>(s);
}
void sha256_hash_update(SshHashState* s, const void* data, size_t len) {
  sha256_update(reinterpret_cast<Sha256State*>(s), data, len);
}
// Must be the last call on s, which is freed here; out needs room for 32 bytes.
void sha256_hash_final(SshHashState* s, uint8_t* out) {
  sha256_final(reinterpret_cast<Sha256State*>(s), out);
  mem_free(s);
}
}  // namespace

constexpr SshHash ssh_sha256 = {sha256_hash_init, sha256_hash_update, sha256_hash_final, 32,
                                "SHA-256"};
