// SHA-1 (FIPS 180-2): the portable compression function and one using the
// x86 SHA extensions, chosen per call from cpu_sha_available().
#include <cstring>
#include <utility>

#include "crypto/cpu.h"
#include "crypto/hash.h"
#include "crypto/hash_internal.h"
#include "util/memory.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
// Computes SHA-1 digests over input that may arrive in pieces. sha1_update passes bytes to
// buffered_update with sha1_blocks as its block callback, and each 64-byte block is folded into
// five state words. Both block routines leave those words in the same layout. The order is init,
// updates, then final, which wipes the state, so reuse needs a new init. The table at the end
// offers the same sequence on a heap-allocated state.
#define MORVA_SHA_NI 1
#endif

using namespace hashimpl;

namespace {

// The 80 rounds over a 16-word window of the message schedule.
#define SHA1_W(i) (w[(i) & 15] = rol32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define SHA1_R0(a, b, c, d, e, i) e += ((b & (c ^ d)) ^ d) + w[i] + 0x5a827999 + rol32(a, 5); b = rol32(b, 30);
// The new schedule word replaces W[i-16] in the window, so each index must be expanded exactly
// once and in rising order: round 16 makes slot 0 from slots 13, 8, 2 and 0.
#define SHA1_R1(a, b, c, d, e, i) e += ((b & (c ^ d)) ^ d) + SHA1_W(i) + 0x5a827999 + rol32(a, 5); b = rol32(b, 30);
#define SHA1_R2(a, b, c, d, e, i) e += (b ^ c ^ d) + SHA1_W(i) + 0x6ed9eba1 + rol32(a, 5); b = rol32(b, 30);
#define SHA1_R3(a, b, c, d, e, i) e += (((b | c) & d) | (b & c)) + SHA1_W(i) + 0x8f1bbcdc + rol32(a, 5); b = rol32(b, 30);
#define SHA1_R4(a, b, c, d, e, i) e += (b ^ c ^ d) + SHA1_W(i) + 0xca62c1d6 + rol32(a, 5); b = rol32(b, 30);
// Renaming the arguments replaces moving five values: each round's result lands in the variable
// the next round calls a, and after five rounds the names line up again.
#define SHA1_FIVE(R, i) \
  R(a, b, c, d, e, (i)) R(e, a, b, c, d, (i) + 1) R(d, e, a, b, c, (i) + 2) R(c, d, e, a, b, (i) + 3) R(b, c, d, e, a, (i) + 4)

// Overwrites w with later schedule words, so callers pass a scratch copy.
inline void sha1_compress(uint32_t* h, uint32_t* w) {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  SHA1_FIVE(SHA1_R0, 0) SHA1_FIVE(SHA1_R0, 5) SHA1_FIVE(SHA1_R0, 10)
  SHA1_R0(a, b, c, d, e, 15) SHA1_R1(e, a, b, c, d, 16) SHA1_R1(d, e, a, b, c, 17)
  SHA1_R1(c, d, e, a, b, 18) SHA1_R1(b, c, d, e, a, 19)
  SHA1_FIVE(SHA1_R2, 20) SHA1_FIVE(SHA1_R2, 25) SHA1_FIVE(SHA1_R2, 30) SHA1_FIVE(SHA1_R2, 35)
  SHA1_FIVE(SHA1_R3, 40) SHA1_FIVE(SHA1_R3, 45) SHA1_FIVE(SHA1_R3, 50) SHA1_FIVE(SHA1_R3, 55)
  SHA1_FIVE(SHA1_R4, 60) SHA1_FIVE(SHA1_R4, 65) SHA1_FIVE(SHA1_R4, 70) SHA1_FIVE(SHA1_R4, 75)
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void sha1_blocks_portable(uint32_t* h, const uint8_t* p, size_t n) {
  for (; n; --n, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    sha1_compress(h, w);
  }
}

#ifdef MORVA_SHA_NI
// Windows on i686 only keeps the stack 4-byte aligned; realign it so that
// spilled vector registers may use aligned moves.
#if defined(__i386__)
#define SHA_NI_FN __attribute__((target("sha,sse4.1"), force_align_arg_pointer))
#else
#define SHA_NI_FN __attribute__((target("sha,sse4.1")))
#endif
#define SHA_NI_INLINE __attribute__((target("sha,sse4.1"), always_inline)) inline

// One group of four rounds, G = 0..19. Message words M(G) sit in slot G % 4;
// the schedule for later groups is built in the slots whose words are spent:
// at group G, slot G-1 takes msg1(M(G-1), M(G)), slot G-2 is XORed with M(G)
// and slot G+1 becomes M(G+1) = msg2(slot, M(G)).
template <int G>
SHA_NI_INLINE void sha1_group(__m128i& abcd, __m128i& e, __m128i* m) {
  __m128i& cur = m[G & 3];
  __m128i t;
  if constexpr (G == 0)
    t = _mm_add_epi32(e, cur);
  else
    t = _mm_sha1nexte_epu32(e, cur);
  // The next group derives its e from this: a from four rounds back, rotated left by 30.
  e = abcd;
  if constexpr (G >= 3 && G <= 18) m[(G + 1) & 3] = _mm_sha1msg2_epu32(m[(G + 1) & 3], cur);
  // G / 5 picks the function and constant for each run of 20 rounds: G = 7 covers rounds 28 to 31
  // and gives 1.
  abcd = _mm_sha1rnds4_epu32(abcd, t, G / 5);
  if constexpr (G >= 1 && G <= 16) m[(G + 3) & 3] = _mm_sha1msg1_epu32(m[(G + 3) & 3], cur);
  if constexpr (G >= 2 && G <= 17) m[(G + 2) & 3] = _mm_xor_si128(m[(G + 2) & 3], cur);
}

template <int... G>
SHA_NI_INLINE void sha1_groups(__m128i& abcd, __m128i& e, __m128i* m,
                               std::integer_sequence<int, G...>) {
  (sha1_group<G>(abcd, e, m), ...);
}

SHA_NI_FN void sha1_blocks_ni(uint32_t* h, const uint8_t* p, size_t n) {
  // Reverses all 16 bytes, which fixes the byte order and also puts the first word in the top
  // lane, where the SHA-1 instructions expect it.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1b);
  // The zeros below e matter: group 0 adds this whole vector to M(0).
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; n; --n, p += 64) {
    __m128i abcd_save = abcd, e_save = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), reverse);
    __m128i e = e0;
    sha1_groups(abcd, e, m, std::make_integer_sequence<int, 20>());
    // e holds abcd from before the last group; its top lane rotated by 30 is the final e, and the
    // block's starting e is added in the same step.
    e0 = _mm_sha1nexte_epu32(e, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1b));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

void sha1_blocks(uint32_t* h, const uint8_t* p, size_t n) {
#ifdef MORVA_SHA_NI
  if (cpu_sha_available()) return sha1_blocks_ni(h, p, n);
#endif
  sha1_blocks_portable(h, p, n);
}

}  // namespace

void sha1_transform(uint32_t state[5], const uint32_t block[16]) {
  uint32_t w[16];
  std::memcpy(w, block, sizeof w);
  sha1_compress(state, w);
  secure_wipe(w, sizeof w);
}

void sha1_init(Sha1State* s) {
  s->h[0] = 0x67452301;
  s->h[1] = 0xefcdab89;
  s->h[2] = 0x98badcfe;
  s->h[3] = 0x10325476;
  s->h[4] = 0xc3d2e1f0;
  s->used = 0;
  s->total = 0;
}

void sha1_update(Sha1State* s, const void* data, size_t len) {
  // Also keeps a null pointer with zero length away from the buffering code.
  if (!len) return;
  s->total += len;
  buffered_update<64>(s, static_cast<const uint8_t*>(data), len, sha1_blocks);
}

void sha1_final(Sha1State* s, uint8_t out[20]) {
  // Taken before the padding goes through sha1_update, which adds to total.
  uint64_t bits = s->total << 3;
  uint8_t pad[72] = {0x80};
  // Pads to 56 mod 64, leaving 8 bytes for the length: used = 55 gives 1 and used = 56 gives 64,
  // so pad needs at most 72 bytes.
  size_t padlen = (s->used < 56 ? 56 : 120) - s->used;
  store_be64(pad + padlen, bits);
  sha1_update(s, pad, padlen + 8);
  for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, s->h[i]);
  secure_wipe(s, sizeof *s);
}

void sha1_simple(const void* data, size_t len, uint8_t out[20]) {
  Sha1State s;
  sha1_init(&s);
  sha1_update(&s, data, len);
  sha1_final(&s, out);
}

namespace {
SshHashState* sha1_hash_init() {
  auto* s = static_cast<Sha1State*>(mem_alloc(1, sizeof(Sha1State)));
  sha1_init(s);
  return reinterpret_cast<SshHashState*>(s);
}
void sha1_hash_update(SshHashState* s, const void* data, size_t len) {
  sha1_update(reinterpret_cast<Sha1State*>(s), data, len);
}
// Ends the handle's life: the state is wiped, then freed.
void sha1_hash_final(SshHashState* s, uint8_t* out) {
  sha1_final(reinterpret_cast<Sha1State*>(s), out);
  mem_free(s);
}
}  // namespace

constexpr SshHash ssh_sha1 = {sha1_hash_init, sha1_hash_update, sha1_hash_final, 20, "SHA-1"};
