// ChaCha20 and Poly1305 (RFC 8439), and chacha20-poly1305@openssh.com as
// an AEAD SshCipher.
//
// The OpenSSH construction: the 64-byte key is two ChaCha20 keys, K_2 (the
// first 32 bytes) for the packet and K_1 (the last 32) for the 4-byte length
// alone. Both run with the original 64-bit nonce, here the packet sequence
// number as a big-endian 64-bit value, and a 64-bit block counter. Block 0 of
// K_2 gives the Poly1305 key, blocks 1 on encrypt the packet; K_1's block 0
// encrypts the length. The tag covers the encrypted length and the
// encrypted packet.
//
// The key stream is made 16 blocks at a time with AVX-512, 8 with AVX2 or 4
// with SSSE3 when the processor has them; Poly1305 uses 44-bit limbs, and
// long messages go through 26-bit limbs in eight (AVX-512) or four (AVX2)
// vector lanes, each lane one residue class of blocks.
#include <cstring>

#include "crypto/aead.h"
#include "crypto/cipher.h"
#include "crypto/cipher_internal.h"
#include "crypto/cpu.h"
#include "crypto/fe25519.h"
#include "util/secure.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
// Compiles in the vector paths on x86. Which of them runs is decided at run time by the cpu_*
// checks in chacha_xor_state and poly_blocks_bulk; elsewhere only chacha_portable and poly_blocks
// do the work.
#define MORVA_CHACHA_SIMD 1
#endif

using namespace cipherimpl;

namespace {

// n must be 1 to 31, because n = 0 would shift a 32-bit value by 32, which is undefined. The
// callers use 16, 12, 8 and 7.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Expands to several statements and evaluates its arguments repeatedly, so it needs a braced body
// around it and arguments without side effects.
#define QR(a, b, c, d)          \
  a += b; d = rotl(d ^ a, 16);  \
  c += d; b = rotl(b ^ c, 12);  \
  a += b; d = rotl(d ^ a, 8);   \
  c += d; b = rotl(b ^ c, 7)

// Produces one block of key stream without advancing the counter; callers step in[12] themselves.
// out must not overlap in, which is still being read while out is written.
void chacha_block(const uint32_t in[16], uint8_t out[64]) {
  uint32_t x[16];
  std::memcpy(x, in, sizeof x);
  for (int i = 0; i < 10; ++i) {
    // The first four quarter rounds work on the columns of the 4x4 word matrix and the next four
    // on its diagonals. Ten such pairs make the 20 rounds.
    QR(x[0], x[4], x[8], x[12]);
    QR(x[1], x[5], x[9], x[13]);
    QR(x[2], x[6], x[10], x[14]);
    QR(x[3], x[7], x[11], x[15]);
    QR(x[0], x[5], x[10], x[15]);
    QR(x[1], x[6], x[11], x[12]);
    QR(x[2], x[7], x[8], x[13]);
    QR(x[3], x[4], x[9], x[14]);
  }
  // Adding the input back is what keeps the block from being run backwards to the key, since the
  // rounds alone are invertible.
  for (int i = 0; i < 16; ++i) store_le32(out + 4 * i, x[i] + in[i]);
  secure_wipe(x, sizeof x);
}

// XORs blocks of key stream into buf, state[12] counting blocks; returns
// the bytes done (whole blocks only).
size_t chacha_portable(uint32_t state[16], uint8_t* buf, size_t len) {
  uint8_t ks[64];
  size_t done = 0;
  // Written as len - done so that nothing overflows; done never passes len. A tail under 64 bytes
  // is left to chacha_xor_state.
  for (; len - done >= 64; done += 64) {
    chacha_block(state, ks);
    // Only word 12 counts, wrapping modulo 2^32 with no carry into word 13, which for RFC 8439
    // belongs to the nonce. The vector versions count the same way.
    ++state[12];
    for (int i = 0; i < 64; ++i) buf[done + i] ^= ks[i];
  }
  secure_wipe(ks, sizeof ks);
  return done;
}

#ifdef MORVA_CHACHA_SIMD
#if defined(__i386__)
// On 32-bit x86 a caller may leave the stack aligned to only 4 bytes, while spilled vector
// registers need more, so these functions realign it on entry.
#define SSSE3_FN __attribute__((target("ssse3"), force_align_arg_pointer))
#define AVX2_FN __attribute__((target("avx2"), force_align_arg_pointer))
#define AVX512VL_FN __attribute__((target("avx2,avx512f,avx512vl"), force_align_arg_pointer))
#else
#define SSSE3_FN __attribute__((target("ssse3")))
#define AVX2_FN __attribute__((target("avx2")))
#define AVX512VL_FN __attribute__((target("avx2,avx512f,avx512vl")))
#endif

// Four blocks at once, one 32-bit word of each block per lane.
SSSE3_FN size_t chacha_ssse3(uint32_t state[16], uint8_t* buf, size_t len) {
  // Rotations by 16 and 8 move whole bytes, so one shuffle replaces two shifts and an OR. For
  // rot16, result bytes 0 to 3 come from bytes 2, 3, 0 and 1 of the same word.
  const __m128i rot16 = _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
  const __m128i rot8 = _mm_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
  size_t done = 0;
  for (; len - done >= 256; done += 256) {
    __m128i s[16], x[16];
    for (int i = 0; i < 16; ++i) s[i] = _mm_set1_epi32(static_cast<int>(state[i]));
    // Lane k works on block state[12] + k, and the other 15 words are equal in all lanes. s keeps
    // this input for the final addition.
    s[12] = _mm_add_epi32(s[12], _mm_set_epi32(3, 2, 1, 0));
    for (int i = 0; i < 16; ++i) x[i] = s[i];
#define VQR(a, b, c, d)                                                                         \
  x[a] = _mm_add_epi32(x[a], x[b]); x[d] = _mm_shuffle_epi8(_mm_xor_si128(x[d], x[a]), rot16); \
  x[c] = _mm_add_epi32(x[c], x[d]); x[b] = _mm_xor_si128(x[b], x[c]);                          \
  x[b] = _mm_or_si128(_mm_slli_epi32(x[b], 12), _mm_srli_epi32(x[b], 20));                     \
  x[a] = _mm_add_epi32(x[a], x[b]); x[d] = _mm_shuffle_epi8(_mm_xor_si128(x[d], x[a]), rot8);  \
  x[c] = _mm_add_epi32(x[c], x[d]); x[b] = _mm_xor_si128(x[b], x[c]);                          \
  x[b] = _mm_or_si128(_mm_slli_epi32(x[b], 7), _mm_srli_epi32(x[b], 25))
    for (int r = 0; r < 10; ++r) {
      VQR(0, 4, 8, 12); VQR(1, 5, 9, 13); VQR(2, 6, 10, 14); VQR(3, 7, 11, 15);
      VQR(0, 5, 10, 15); VQR(1, 6, 11, 12); VQR(2, 7, 8, 13); VQR(3, 4, 9, 14);
    }
#undef VQR
    for (int i = 0; i < 16; ++i) x[i] = _mm_add_epi32(x[i], s[i]);
    // x[i] holds word i of four blocks, but the output needs consecutive words of one block. Each
    // 4x4 transpose turns words 4g to 4g+3 into b[k], the 16 bytes of block k at offset 64k + 16g;
    // block 1's words 8 to 11 go to byte 96.
    for (int g = 0; g < 4; ++g) {
      __m128i a0 = x[4 * g], a1 = x[4 * g + 1], a2 = x[4 * g + 2], a3 = x[4 * g + 3];
      __m128i t0 = _mm_unpacklo_epi32(a0, a1), t1 = _mm_unpacklo_epi32(a2, a3);
      __m128i t2 = _mm_unpackhi_epi32(a0, a1), t3 = _mm_unpackhi_epi32(a2, a3);
      __m128i b[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1),
                      _mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3)};
      for (int k = 0; k < 4; ++k) {
        __m128i* p = reinterpret_cast<__m128i*>(buf + done + 64 * k + 16 * g);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b[k]));
      }
    }
    state[12] += 4;
  }
  return done;
}

// The end of an eight-block round: adds the input words back, turns the
// eight interleaved states into eight blocks of keystream and XORs them
// into out[0..512).
__attribute__((always_inline)) AVX2_FN inline void chacha8_xor_keystream(
    __m256i x[16], __m256i ctr, const uint32_t state[16], uint8_t* out) {
  // Word 12 needs the per-lane counters the rounds began with, so ctr comes in separately;
  // broadcasting state[12] would give each block but the first a wrong sum.
  for (int i = 0; i < 16; ++i)
    x[i] = _mm256_add_epi32(x[i], i == 12 ? ctr : _mm256_set1_epi32(static_cast<int>(state[i])));
  // Transpose: after the 4x4 step, lane half 0 holds blocks 0-3 and half 1
  // blocks 4-7 of each group of four words.
  __m256i g[4][4];
  for (int q = 0; q < 4; ++q) {
    __m256i a0 = x[4 * q], a1 = x[4 * q + 1], a2 = x[4 * q + 2], a3 = x[4 * q + 3];
    __m256i t0 = _mm256_unpacklo_epi32(a0, a1), t1 = _mm256_unpacklo_epi32(a2, a3);
    __m256i t2 = _mm256_unpackhi_epi32(a0, a1), t3 = _mm256_unpackhi_epi32(a2, a3);
    g[q][0] = _mm256_unpacklo_epi64(t0, t1);
    g[q][1] = _mm256_unpackhi_epi64(t0, t1);
    g[q][2] = _mm256_unpacklo_epi64(t2, t3);
    g[q][3] = _mm256_unpackhi_epi64(t2, t3);
  }
  for (int k = 0; k < 4; ++k) {
    for (int h = 0; h < 2; ++h) {  // h = 0: words 0-7, h = 1: words 8-15
      // Selector 0x20 joins the low halves of two registers and 0x31 the high halves, so lo is 32
      // bytes of block k and hi the same 32 bytes of block k + 4. With k = 1 and h = 1 they go to
      // bytes 96 and 352.
      __m256i lo = _mm256_permute2x128_si256(g[2 * h][k], g[2 * h + 1][k], 0x20);
      __m256i hi = _mm256_permute2x128_si256(g[2 * h][k], g[2 * h + 1][k], 0x31);
      __m256i* p0 = reinterpret_cast<__m256i*>(out + 64 * k + 32 * h);
      __m256i* p1 = reinterpret_cast<__m256i*>(out + 64 * (k + 4) + 32 * h);
      _mm256_storeu_si256(p0, _mm256_xor_si256(_mm256_loadu_si256(p0), lo));
      _mm256_storeu_si256(p1, _mm256_xor_si256(_mm256_loadu_si256(p1), hi));
    }
  }
}

// Eight blocks at once.
AVX2_FN size_t chacha_avx2(uint32_t state[16], uint8_t* buf, size_t len) {
  const __m256i rot16 = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2,
                                        13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
  const __m256i rot8 = _mm256_set_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3,
                                       14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
  size_t done = 0;
  // Takes only full runs of 512 bytes and returns what it did, so the caller can pass the
  // remainder to a narrower version.
  for (; len - done >= 512; done += 512) {
    __m256i x[16];
    for (int i = 0; i < 16; ++i) x[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
    // Kept apart from x[12], which the rounds overwrite, because chacha8_xor_keystream adds it
    // back at the end.
    const __m256i ctr = _mm256_add_epi32(x[12], _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    x[12] = ctr;
#define VQR(a, b, c, d)                                                                               \
  x[a] = _mm256_add_epi32(x[a], x[b]); x[d] = _mm256_shuffle_epi8(_mm256_xor_si256(x[d], x[a]), rot16); \
  x[c] = _mm256_add_epi32(x[c], x[d]); x[b] = _mm256_xor_si256(x[b], x[c]);                              \
  x[b] = _mm256_or_si256(_mm256_slli_epi32(x[b], 12), _mm256_srli_epi32(x[b], 20));                      \
  x[a] = _mm256_add_epi32(x[a], x[b]); x[d] = _mm256_shuffle_epi8(_mm256_xor_si256(x[d], x[a]), rot8);  \
  x[c] = _mm256_add_epi32(x[c], x[d]); x[b] = _mm256_xor_si256(x[b], x[c]);                              \
  x[b] = _mm256_or_si256(_mm256_slli_epi32(x[b], 7), _mm256_srli_epi32(x[b], 25))
    for (int r = 0; r < 10; ++r) {
      VQR(0, 4, 8, 12); VQR(1, 5, 9, 13); VQR(2, 6, 10, 14); VQR(3, 7, 11, 15);
      VQR(0, 5, 10, 15); VQR(1, 6, 11, 12); VQR(2, 7, 8, 13); VQR(3, 4, 9, 14);
    }
#undef VQR
    chacha8_xor_keystream(x, ctr, state, buf + done);
    state[12] += 8;
  }
  // Clears the upper register halves so that SSE code running next, such as chacha_ssse3, does not
  // pay a transition penalty.
  _mm256_zeroupper();
  return done;
}
// The same with AVX-512VL: rotations in one instruction, and 32 vector
// registers so that the state stays in registers.
AVX512VL_FN size_t chacha_avx512vl(uint32_t state[16], uint8_t* buf, size_t len) {
  size_t done = 0;
  for (; len - done >= 512; done += 512) {
    __m256i x[16];
    for (int i = 0; i < 16; ++i) x[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
    const __m256i ctr = _mm256_add_epi32(x[12], _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    x[12] = ctr;
#define VQR(a, b, c, d)                                                                               \
  x[a] = _mm256_add_epi32(x[a], x[b]); x[d] = _mm256_rol_epi32(_mm256_xor_si256(x[d], x[a]), 16); \
  x[c] = _mm256_add_epi32(x[c], x[d]); x[b] = _mm256_xor_si256(x[b], x[c]);                              \
  x[b] = _mm256_rol_epi32(x[b], 12);                      \
  x[a] = _mm256_add_epi32(x[a], x[b]); x[d] = _mm256_rol_epi32(_mm256_xor_si256(x[d], x[a]), 8);  \
  x[c] = _mm256_add_epi32(x[c], x[d]); x[b] = _mm256_xor_si256(x[b], x[c]);                              \
  x[b] = _mm256_rol_epi32(x[b], 7)
    for (int r = 0; r < 10; ++r) {
      VQR(0, 4, 8, 12); VQR(1, 5, 9, 13); VQR(2, 6, 10, 14); VQR(3, 7, 11, 15);
      VQR(0, 5, 10, 15); VQR(1, 6, 11, 12); VQR(2, 7, 8, 13); VQR(3, 4, 9, 14);
    }
#undef VQR
    chacha8_xor_keystream(x, ctr, state, buf + done);
    state[12] += 8;
  }
  _mm256_zeroupper();
  return done;
}
// Sixteen blocks at once in 512-bit registers (AVX-512F): the state of
// sixteen blocks and the temporaries fit in the 32 registers, and each
// block's keystream comes out of a 4x4 transpose of 128-bit lanes.
// GCC 12 warns about the undefined upper parts its own AVX-512 intrinsics
// start from.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
AVX512VL_FN size_t chacha_avx512(uint32_t state[16], uint8_t* buf, size_t len) {
  size_t done = 0;
  // Needs at least 1024 bytes; chacha_xor_state gives what is left to the 8-block version, which
  // runs on the same processors.
  for (; len - done >= 1024; done += 1024) {
    __m512i x[16];
    for (int i = 0; i < 16; ++i) x[i] = _mm512_set1_epi32(static_cast<int>(state[i]));
    const __m512i ctr =
        _mm512_add_epi32(x[12], _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    x[12] = ctr;
#define VQR(a, b, c, d)                                                                           \
  x[a] = _mm512_add_epi32(x[a], x[b]); x[d] = _mm512_rol_epi32(_mm512_xor_si512(x[d], x[a]), 16); \
  x[c] = _mm512_add_epi32(x[c], x[d]); x[b] = _mm512_rol_epi32(_mm512_xor_si512(x[b], x[c]), 12); \
  x[a] = _mm512_add_epi32(x[a], x[b]); x[d] = _mm512_rol_epi32(_mm512_xor_si512(x[d], x[a]), 8);  \
  x[c] = _mm512_add_epi32(x[c], x[d]); x[b] = _mm512_rol_epi32(_mm512_xor_si512(x[b], x[c]), 7)
    for (int r = 0; r < 10; ++r) {
      VQR(0, 4, 8, 12); VQR(1, 5, 9, 13); VQR(2, 6, 10, 14); VQR(3, 7, 11, 15);
      VQR(0, 5, 10, 15); VQR(1, 6, 11, 12); VQR(2, 7, 8, 13); VQR(3, 4, 9, 14);
    }
#undef VQR
    for (int i = 0; i < 16; ++i)
      x[i] = _mm512_add_epi32(x[i], i == 12 ? ctr : _mm512_set1_epi32(static_cast<int>(state[i])));
    // 4x4 transposes of words within each 128-bit lane: g[q][k], lane L,
    // holds words 4q..4q+3 of block 4L+k.
    __m512i g[4][4];
    for (int q = 0; q < 4; ++q) {
      __m512i a0 = x[4 * q], a1 = x[4 * q + 1], a2 = x[4 * q + 2], a3 = x[4 * q + 3];
      __m512i t0 = _mm512_unpacklo_epi32(a0, a1), t1 = _mm512_unpacklo_epi32(a2, a3);
      __m512i t2 = _mm512_unpackhi_epi32(a0, a1), t3 = _mm512_unpackhi_epi32(a2, a3);
      g[q][0] = _mm512_unpacklo_epi64(t0, t1);
      g[q][1] = _mm512_unpackhi_epi64(t0, t1);
      g[q][2] = _mm512_unpacklo_epi64(t2, t3);
      g[q][3] = _mm512_unpackhi_epi64(t2, t3);
    }
    // Then the lanes: block 4L+k is lane L of g[0..3][k].
    for (int k = 0; k < 4; ++k) {
      // Selector 0x44 takes lanes 0 and 1 of each operand and 0xee lanes 2 and 3. Then 0x88 picks
      // the even lanes and 0xdd the odd ones, so o[l] gathers lane l of g[0], g[1], g[2] and g[3],
      // all 64 bytes of one block.
      __m512i t0 = _mm512_shuffle_i32x4(g[0][k], g[1][k], 0x44), t1 = _mm512_shuffle_i32x4(g[0][k], g[1][k], 0xee);
      __m512i t2 = _mm512_shuffle_i32x4(g[2][k], g[3][k], 0x44), t3 = _mm512_shuffle_i32x4(g[2][k], g[3][k], 0xee);
      __m512i o[4] = {_mm512_shuffle_i32x4(t0, t2, 0x88), _mm512_shuffle_i32x4(t0, t2, 0xdd),
                      _mm512_shuffle_i32x4(t1, t3, 0x88), _mm512_shuffle_i32x4(t1, t3, 0xdd)};
      for (int l = 0; l < 4; ++l) {
        // Block 4l + k goes to its place in counter order; l = 2 and k = 1 is block 9, at byte
        // 576.
        uint8_t* p = buf + done + 64 * (4 * l + k);
        _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), o[l]));
      }
    }
    state[12] += 16;
  }
  _mm256_zeroupper();
  return done;
}
#pragma GCC diagnostic pop
#endif

// XORs len bytes of key stream from state (state[12] the next block) into
// buf; a partial last block uses the front of one more block.
void chacha_xor_state(uint32_t state[16], uint8_t* buf, size_t len) {
  size_t done = 0;
#ifdef MORVA_CHACHA_SIMD
  if (cpu_avx512vl_available()) {
    done += chacha_avx512(state, buf, len);
    done += chacha_avx512vl(state, buf + done, len - done);
  } else if (cpu_avx2_available()) done += chacha_avx2(state, buf, len);
  // Not an else branch: it also picks up runs of 256 bytes that the wider versions left over.
  if (cpu_ssse3_available()) done += chacha_ssse3(state, buf + done, len - done);
#endif
  done += chacha_portable(state, buf + done, len - done);
  if (done < len) {
    uint8_t ks[64];
    chacha_block(state, ks);
    ++state[12];
    for (size_t i = 0; done + i < len; ++i) buf[done + i] ^= ks[i];
    secure_wipe(ks, sizeof ks);
  }
}

// state words 13-15 from tail[0..12).
void chacha_setup(uint32_t st[16], const uint8_t key[32], uint32_t counter, const uint8_t tail[12]) {
  st[0] = 0x61707865;
  st[1] = 0x3320646e;
  st[2] = 0x79622d32;
  st[3] = 0x6b206574;
  for (int i = 0; i < 8; ++i) st[4 + i] = load_le32(key + 4 * i);
  st[12] = counter;
  for (int i = 0; i < 3; ++i) st[13 + i] = load_le32(tail + 4 * i);
}

// ---- Poly1305 with 44-bit limbs -------------------------------------------------

using ecimpl::lo64;
using ecimpl::mul64;
using ecimpl::shr;
using ecimpl::u128;

// Three limbs of 44, 44 and 42 bits make up the 130 bits of the field.
constexpr uint64_t M44 = (uint64_t(1) << 44) - 1, M42 = (uint64_t(1) << 42) - 1;

// State of one message under one key: r is the multiplier, h the running hash, pad is added at the
// very end, and buf holds used bytes of an unfinished block. Between calls used stays below 16,
// and h1 may be slightly over 44 bits.
struct Poly {
  uint64_t r0, r1, r2, s1, s2;  // s = 20 r
  uint64_t h0, h1, h2;
  uint64_t pad0, pad1;
  uint8_t buf[16];
  size_t used;
};

// memcpy permits an unaligned p. The bytes keep host order, so the limb splitting depends on a
// little-endian machine.
inline uint64_t le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

void poly_init(Poly* p, const uint8_t key[32]) {
  // The masks are Poly1305's clamping of r. They hold r below 2^124, which also leaves room in the
  // 128-bit product sums.
  uint64_t t0 = le64(key) & 0x0ffffffc0fffffffULL, t1 = le64(key + 8) & 0x0ffffffc0ffffffcULL;
  p->r0 = t0 & M44;
  // The limbs cover bits 0-43, 44-87 and 88 upwards, so r1 joins the top 20 bits of t0 to the low
  // 24 bits of t1.
  p->r1 = ((t0 >> 44) | (t1 << 20)) & M44;
  p->r2 = (t1 >> 24) & M42;
  // A product such as h1 * r2 has weight 2^(44+88) = 2^132, which is 4 * 2^130 and so 4 * 5 = 20
  // modulo 2^130 - 5. Storing 20 r folds those products back as they are formed.
  p->s1 = p->r1 * 20;
  p->s2 = p->r2 * 20;
  p->h0 = p->h1 = p->h2 = 0;
  p->pad0 = le64(key + 16);
  p->pad1 = le64(key + 24);
  p->used = 0;
}

// Computes h = (h + block) * r for each block. hibit is the bit just above the 16 bytes: 1 for a
// full block, 0 for the padded last one, whose marker bit is already in the buffer.
void poly_blocks(Poly* p, const uint8_t* m, size_t blocks, uint64_t hibit) {
  const uint64_t r0 = p->r0, r1 = p->r1, r2 = p->r2, s1 = p->s1, s2 = p->s2;
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  while (blocks--) {
    uint64_t t0 = le64(m), t1 = le64(m + 8);
    h0 += t0 & M44;
    h1 += ((t0 >> 44) | (t1 << 20)) & M44;
    // The third limb starts at bit 88, so shifting hibit by 40 puts it at bit 128.
    h2 += ((t1 >> 24) & M42) | (hibit << 40);
    u128 d0 = mul64(h0, r0) + mul64(h1, s2) + mul64(h2, s1);
    u128 d1 = mul64(h0, r1) + mul64(h1, r0) + mul64(h2, s2);
    u128 d2 = mul64(h0, r2) + mul64(h1, r1) + mul64(h2, r0);
    h0 = lo64(d0) & M44;
    d1 += shr(d0, 44);
    h1 = lo64(d1) & M44;
    d2 += shr(d1, 44);
    h2 = lo64(d2) & M42;
    // What overflows bit 130 re-enters at the bottom times 5. The carry out of h0 goes into h1,
    // which is not masked again; the next multiplication has room for it, and poly_final and
    // limbs44_to_26 carry it on.
    uint64_t c = lo64(shr(d2, 42));
    h0 += c * 5;
    c = h0 >> 44;
    h0 &= M44;
    h1 += c;
    m += 16;
  }
  p->h0 = h0;
  p->h1 = h1;
  p->h2 = h2;
}

// (a * b) mod 2^130 - 5, partly reduced, in 44-bit limbs.
void poly_mul44(uint64_t out[3], const uint64_t a[3], const uint64_t b[3]) {
  const uint64_t s1 = b[1] * 20, s2 = b[2] * 20;
  u128 d0 = mul64(a[0], b[0]) + mul64(a[1], s2) + mul64(a[2], s1);
  u128 d1 = mul64(a[0], b[1]) + mul64(a[1], b[0]) + mul64(a[2], s2);
  u128 d2 = mul64(a[0], b[2]) + mul64(a[1], b[1]) + mul64(a[2], b[0]);
  uint64_t h0 = lo64(d0) & M44;
  d1 += shr(d0, 44);
  uint64_t h1 = lo64(d1) & M44;
  d2 += shr(d1, 44);
  uint64_t h2 = lo64(d2) & M42;
  uint64_t c = lo64(shr(d2, 42));
  h0 += c * 5;
  c = h0 >> 44;
  h0 &= M44;
  h1 += c;
  out[0] = h0;
  out[1] = h1;
  out[2] = h2;
}

// 44-bit limbs (carried) to five 26-bit limbs.
void limbs44_to_26(uint32_t out[5], const uint64_t in[3]) {
  uint64_t h0 = in[0], h1 = in[1], h2 = in[2], c;
  // poly_blocks and poly_mul44 can leave h1 a little over 44 bits, and ORing the limbs together
  // needs them not to overlap.
  c = h0 >> 44; h0 &= M44; h1 += c;
  c = h1 >> 44; h1 &= M44; h2 += c;
  uint64_t w0 = h0 | (h1 << 44), w1 = (h1 >> 20) | (h2 << 24), w2 = h2 >> 40;
  const uint64_t m26 = (1u << 26) - 1;
  out[0] = static_cast<uint32_t>(w0 & m26);
  out[1] = static_cast<uint32_t>((w0 >> 26) & m26);
  out[2] = static_cast<uint32_t>(((w0 >> 52) | (w1 << 12)) & m26);
  out[3] = static_cast<uint32_t>((w1 >> 14) & m26);
  // Left unmasked so that a carry beyond bit 130 stays in the top limb and is not lost.
  out[4] = static_cast<uint32_t>((w1 >> 40) | (w2 << 24));
}

// The lanes' sum in 26-bit limbs back to p->h in 44-bit limbs.
void poly_sum26_to_44(Poly* p, uint64_t sum[5]) {
  // Carry the 26-bit sum, then regroup.
  uint64_t c;
  c = sum[0] >> 26; sum[0] &= (1 << 26) - 1; sum[1] += c;
  c = sum[1] >> 26; sum[1] &= (1 << 26) - 1; sum[2] += c;
  c = sum[2] >> 26; sum[2] &= (1 << 26) - 1; sum[3] += c;
  c = sum[3] >> 26; sum[3] &= (1 << 26) - 1; sum[4] += c;
  // The top limb starts at bit 104, so its overflow has weight 2^130 and returns to limb 0 as 5
  // times itself. One more carry then shortens limb 0 again.
  c = sum[4] >> 26; sum[4] &= (1 << 26) - 1; sum[0] += c * 5;
  c = sum[0] >> 26; sum[0] &= (1 << 26) - 1; sum[1] += c;
  uint64_t w0 = sum[0] | (sum[1] << 26) | (sum[2] << 52);
  uint64_t w1 = (sum[2] >> 12) | (sum[3] << 14) | (sum[4] << 40);
  uint64_t w2 = sum[4] >> 24;
  p->h0 = w0 & M44;
  p->h1 = ((w0 >> 44) | (w1 << 20)) & M44;
  p->h2 = (w1 >> 24) | (w2 << 40);
}

#ifdef MORVA_CHACHA_SIMD
#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Multiplies each lane of H by the same lane of r, with s = 5r. Five 26-bit limbs span exactly 130
// bits, so a product whose limb numbers add to 5 or more wraps with factor 5: H[1] * r[4] goes
// into d0 through s[4]. s[0] is never needed.
AVX2_INLINE void poly_vmul(__m256i* H, const __m256i* r, const __m256i* s) {
  const __m256i m26 = _mm256_set1_epi64x((1 << 26) - 1), five = _mm256_set1_epi64x(5);
    // _mm256_mul_epu32 multiplies only the low 32 bits of each 64-bit lane. Limbs of about 26
    // bits, even with a message block added or multiplied by 5, stay below that.
    __m256i d0 = _mm256_mul_epu32(H[0], r[0]), d1 = _mm256_mul_epu32(H[0], r[1]),
            d2 = _mm256_mul_epu32(H[0], r[2]), d3 = _mm256_mul_epu32(H[0], r[3]),
            d4 = _mm256_mul_epu32(H[0], r[4]);
    d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(H[1], s[4]));
    d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(H[1], r[0]));
    d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(H[1], r[1]));
    d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(H[1], r[2]));
    d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(H[1], r[3]));
    d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(H[2], s[3]));
    d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(H[2], s[4]));
    d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(H[2], r[0]));
    d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(H[2], r[1]));
    d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(H[2], r[2]));
    d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(H[3], s[2]));
    d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(H[3], s[3]));
    d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(H[3], s[4]));
    d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(H[3], r[0]));
    d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(H[3], r[1]));
    d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(H[4], s[1]));
    d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(H[4], s[2]));
    d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(H[4], s[3]));
    d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(H[4], s[4]));
    d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(H[4], r[0]));
    __m256i c;
    c = _mm256_srli_epi64(d0, 26); d0 = _mm256_and_si256(d0, m26); d1 = _mm256_add_epi64(d1, c);
    c = _mm256_srli_epi64(d1, 26); d1 = _mm256_and_si256(d1, m26); d2 = _mm256_add_epi64(d2, c);
    c = _mm256_srli_epi64(d2, 26); d2 = _mm256_and_si256(d2, m26); d3 = _mm256_add_epi64(d3, c);
    c = _mm256_srli_epi64(d3, 26); d3 = _mm256_and_si256(d3, m26); d4 = _mm256_add_epi64(d4, c);
    c = _mm256_srli_epi64(d4, 26); d4 = _mm256_and_si256(d4, m26);
    // The multiply sees only 32 bits of c, which is enough: d4 has no s terms, so its five
    // products of roughly 2^27 by 2^26 leave a carry of about 30 bits.
    d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(c, five));
    c = _mm256_srli_epi64(d0, 26); d0 = _mm256_and_si256(d0, m26); d1 = _mm256_add_epi64(d1, c);
    H[0] = d0; H[1] = d1; H[2] = d2; H[3] = d3; H[4] = d4;
}
AVX2_INLINE void poly_vadd(__m256i* H, const uint8_t* q) {
  // Limb 4 starts at bit 104, so 1 << 24 sets bit 128, the marker of a full block. This function
  // therefore must not be given a padded last block.
  const __m256i m26 = _mm256_set1_epi64x((1 << 26) - 1), hibit = _mm256_set1_epi64x(1 << 24);
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32));
    // The unpack works within 128-bit halves and yields blocks in the order 0, 2, 1, 3.
    // Permutation 0xD8 swaps the middle two, so lane j holds block j, as the per-lane powers in F
    // require.
    __m256i t0 = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
    __m256i t1 = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
    H[0] = _mm256_add_epi64(H[0], _mm256_and_si256(t0, m26));
    H[1] = _mm256_add_epi64(H[1], _mm256_and_si256(_mm256_srli_epi64(t0, 26), m26));
    H[2] = _mm256_add_epi64(
        H[2], _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(t0, 52), _mm256_slli_epi64(t1, 12)), m26));
    H[3] = _mm256_add_epi64(H[3], _mm256_and_si256(_mm256_srli_epi64(t1, 14), m26));
    H[4] = _mm256_add_epi64(H[4], _mm256_or_si256(_mm256_srli_epi64(t1, 40), hibit));
}

// Four blocks per step in the four 64-bit lanes of AVX2 registers, 26-bit
// limbs: lane j accumulates blocks j, j+4, ..., each step multiplying by
// r^4; the last step multiplies the lanes by r^4, r^3, r^2 and r and adds
// them up. blocks is a multiple of 4. Updates p->h.
AVX2_FN void poly_blocks_avx2(Poly* p, const uint8_t* m, size_t blocks) {
  uint64_t r1[3] = {p->r0, p->r1, p->r2}, r2[3], r3[3], r4[3];
  poly_mul44(r2, r1, r1);
  poly_mul44(r3, r2, r1);
  poly_mul44(r4, r3, r1);
  uint32_t l1[5], l2[5], l3[5], l4[5], hl[5];
  limbs44_to_26(l1, r1);
  limbs44_to_26(l2, r2);
  limbs44_to_26(l3, r3);
  limbs44_to_26(l4, r4);
  uint64_t h44[3] = {p->h0, p->h1, p->h2};
  limbs44_to_26(hl, h44);
  const __m256i five = _mm256_set1_epi64x(5);
  __m256i R[5], S[5], F[5], G[5];  // r^4 everywhere; the final powers per lane
  for (int i = 0; i < 5; ++i) {
    R[i] = _mm256_set1_epi64x(l4[i]);
    S[i] = _mm256_mul_epu32(R[i], five);
    // _mm256_set_epi64x lists the highest lane first, so lane 0 gets r^4 and lane 3 gets r.
    F[i] = _mm256_set_epi64x(l1[i], l2[i], l3[i], l4[i]);
    G[i] = _mm256_mul_epu32(F[i], five);
  }
  __m256i H[5];
  // The hash so far belongs with the first block, so it enters lane 0 alone and gets that block's
  // powers of r.
  for (int i = 0; i < 5; ++i) H[i] = _mm256_set_epi64x(0, 0, 0, hl[i]);
  for (; blocks > 4; blocks -= 4, m += 64) {
    poly_vadd(H, m);
    poly_vmul(H, R, S);
  }
  // The last four blocks stay out of the loop because each lane now needs a different power before
  // the lanes can be added.
  poly_vadd(H, m);
  poly_vmul(H, F, G);
  uint64_t sum[5];
  for (int i = 0; i < 5; ++i) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), H[i]);
    sum[i] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  _mm256_zeroupper();
  poly_sum26_to_44(p, sum);
  secure_wipe(l1, sizeof l1); secure_wipe(l2, sizeof l2); secure_wipe(l3, sizeof l3);
  secure_wipe(l4, sizeof l4); secure_wipe(r2, sizeof r2); secure_wipe(r3, sizeof r3);
  secure_wipe(r4, sizeof r4);
  secure_wipe(hl, sizeof hl);
  secure_wipe(h44, sizeof h44);
  secure_wipe(sum, sizeof sum);
}
#define AVX512_INLINE __attribute__((target("avx2,avx512f,avx512vl"), always_inline)) inline
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// poly_vmul with eight lanes; the limb layout, the factor 5 in s and the carry order are the same,
// so a change to one belongs in the other.
AVX512_INLINE void poly_vmul8(__m512i* H, const __m512i* r, const __m512i* s) {
  const __m512i m26 = _mm512_set1_epi64((1 << 26) - 1), five = _mm512_set1_epi64(5);
    __m512i d0 = _mm512_mul_epu32(H[0], r[0]), d1 = _mm512_mul_epu32(H[0], r[1]),
            d2 = _mm512_mul_epu32(H[0], r[2]), d3 = _mm512_mul_epu32(H[0], r[3]),
            d4 = _mm512_mul_epu32(H[0], r[4]);
    d0 = _mm512_add_epi64(d0, _mm512_mul_epu32(H[1], s[4]));
    d1 = _mm512_add_epi64(d1, _mm512_mul_epu32(H[1], r[0]));
    d2 = _mm512_add_epi64(d2, _mm512_mul_epu32(H[1], r[1]));
    d3 = _mm512_add_epi64(d3, _mm512_mul_epu32(H[1], r[2]));
    d4 = _mm512_add_epi64(d4, _mm512_mul_epu32(H[1], r[3]));
    d0 = _mm512_add_epi64(d0, _mm512_mul_epu32(H[2], s[3]));
    d1 = _mm512_add_epi64(d1, _mm512_mul_epu32(H[2], s[4]));
    d2 = _mm512_add_epi64(d2, _mm512_mul_epu32(H[2], r[0]));
    d3 = _mm512_add_epi64(d3, _mm512_mul_epu32(H[2], r[1]));
    d4 = _mm512_add_epi64(d4, _mm512_mul_epu32(H[2], r[2]));
    d0 = _mm512_add_epi64(d0, _mm512_mul_epu32(H[3], s[2]));
    d1 = _mm512_add_epi64(d1, _mm512_mul_epu32(H[3], s[3]));
    d2 = _mm512_add_epi64(d2, _mm512_mul_epu32(H[3], s[4]));
    d3 = _mm512_add_epi64(d3, _mm512_mul_epu32(H[3], r[0]));
    d4 = _mm512_add_epi64(d4, _mm512_mul_epu32(H[3], r[1]));
    d0 = _mm512_add_epi64(d0, _mm512_mul_epu32(H[4], s[1]));
    d1 = _mm512_add_epi64(d1, _mm512_mul_epu32(H[4], s[2]));
    d2 = _mm512_add_epi64(d2, _mm512_mul_epu32(H[4], s[3]));
    d3 = _mm512_add_epi64(d3, _mm512_mul_epu32(H[4], s[4]));
    d4 = _mm512_add_epi64(d4, _mm512_mul_epu32(H[4], r[0]));
    __m512i c;
    c = _mm512_srli_epi64(d0, 26); d0 = _mm512_and_si512(d0, m26); d1 = _mm512_add_epi64(d1, c);
    c = _mm512_srli_epi64(d1, 26); d1 = _mm512_and_si512(d1, m26); d2 = _mm512_add_epi64(d2, c);
    c = _mm512_srli_epi64(d2, 26); d2 = _mm512_and_si512(d2, m26); d3 = _mm512_add_epi64(d3, c);
    c = _mm512_srli_epi64(d3, 26); d3 = _mm512_and_si512(d3, m26); d4 = _mm512_add_epi64(d4, c);
    c = _mm512_srli_epi64(d4, 26); d4 = _mm512_and_si512(d4, m26);
    d0 = _mm512_add_epi64(d0, _mm512_mul_epu32(c, five));
    c = _mm512_srli_epi64(d0, 26); d0 = _mm512_and_si512(d0, m26); d1 = _mm512_add_epi64(d1, c);
    H[0] = d0; H[1] = d1; H[2] = d2; H[3] = d3; H[4] = d4;
}
AVX512_INLINE void poly_vadd8(__m512i* H, const uint8_t* q) {
  const __m512i m26 = _mm512_set1_epi64((1 << 26) - 1), hibit = _mm512_set1_epi64(1 << 24);
    // Lane 2L holds block L, lane 2L+1 block L+4.
    __m512i a = _mm512_loadu_si512(q), b = _mm512_loadu_si512(q + 64);
    // Unpacking inside 128-bit lanes pairs block L with block L + 4. The order is left
    // interleaved, which saves the permutation poly_vadd needs, and F in poly_blocks_avx512 is
    // arranged to match.
    __m512i t0 = _mm512_unpacklo_epi64(a, b), t1 = _mm512_unpackhi_epi64(a, b);
    H[0] = _mm512_add_epi64(H[0], _mm512_and_si512(t0, m26));
    H[1] = _mm512_add_epi64(H[1], _mm512_and_si512(_mm512_srli_epi64(t0, 26), m26));
    H[2] = _mm512_add_epi64(
        H[2], _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(t0, 52), _mm512_slli_epi64(t1, 12)), m26));
    H[3] = _mm512_add_epi64(H[3], _mm512_and_si512(_mm512_srli_epi64(t1, 14), m26));
    H[4] = _mm512_add_epi64(H[4], _mm512_or_si512(_mm512_srli_epi64(t1, 40), hibit));
}


// Eight blocks per step in 512-bit registers (AVX-512F), as above with r^8;
// the lanes hold the blocks in the order poly_vadd8 loads them, so the last
// step's powers follow that order. blocks is a multiple of 8.
AVX512VL_FN void poly_blocks_avx512(Poly* p, const uint8_t* m, size_t blocks) {
  // pw[i] and l[i] hold r^(i+1), so index 7 is the r^8 used in the main loop.
  uint64_t pw[8][3] = {{p->r0, p->r1, p->r2}};
  for (int i = 1; i < 8; ++i) poly_mul44(pw[i], pw[i - 1], pw[0]);
  uint32_t l[8][5], hl[5];
  for (int i = 0; i < 8; ++i) limbs44_to_26(l[i], pw[i]);
  uint64_t h44[3] = {p->h0, p->h1, p->h2};
  limbs44_to_26(hl, h44);
  const __m512i five = _mm512_set1_epi64(5);
  __m512i R[5], S[5], F[5], G[5];
  for (int i = 0; i < 5; ++i) {
    R[i] = _mm512_set1_epi64(l[7][i]);
    S[i] = _mm512_mul_epu32(R[i], five);
    // lane 2L: block L wants r^(8-L); lane 2L+1: block L+4 wants r^(4-L)
    F[i] = _mm512_set_epi64(l[0][i], l[4][i], l[1][i], l[5][i], l[2][i], l[6][i], l[3][i], l[7][i]);
    G[i] = _mm512_mul_epu32(F[i], five);
  }
  __m512i H[5];
  for (int i = 0; i < 5; ++i) H[i] = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, hl[i]);
  // Stops with eight blocks left for the final step, so fewer than eight must never be passed in.
  for (; blocks > 8; blocks -= 8, m += 128) {
    poly_vadd8(H, m);
    poly_vmul8(H, R, S);
  }
  poly_vadd8(H, m);
  poly_vmul8(H, F, G);
  uint64_t sum[5];
  for (int i = 0; i < 5; ++i) sum[i] = static_cast<uint64_t>(_mm512_reduce_add_epi64(H[i]));
  _mm256_zeroupper();
  poly_sum26_to_44(p, sum);
  secure_wipe(pw, sizeof pw);
  secure_wipe(l, sizeof l);
  secure_wipe(hl, sizeof hl);
  secure_wipe(h44, sizeof h44);
  secure_wipe(sum, sizeof sum);
}
#pragma GCC diagnostic pop

#endif

// Whole blocks with the top bit set: the vector code for long runs.
void poly_blocks_bulk(Poly* p, const uint8_t* m, size_t blocks) {
#ifdef MORVA_CHACHA_SIMD
  // Every vector call first computes powers of r and converts limbs, a fixed cost that short
  // messages would not win back. Of 39 blocks, AVX-512 takes 32 and the scalar code 7; with AVX2
  // alone the split is 36 and 3.
  if (blocks >= 32 && cpu_avx512vl_available()) {
    size_t n = blocks & ~size_t(7);
    poly_blocks_avx512(p, m, n);
    m += 16 * n;
    blocks -= n;
  }
  if (blocks >= 16 && cpu_avx2_available()) {
    size_t n = blocks & ~size_t(3);
    poly_blocks_avx2(p, m, n);
    m += 16 * n;
    blocks -= n;
  }
#endif
  poly_blocks(p, m, blocks, 1);
}

// Accepts input in pieces of any size. Only full blocks are hashed; with 10 bytes waiting, 20 new
// ones complete a block with 6 and leave 14 in buf.
void poly_update(Poly* p, const uint8_t* m, size_t len) {
  if (p->used) {
    size_t take = 16 - p->used < len ? 16 - p->used : len;
    std::memcpy(p->buf + p->used, m, take);
    p->used += take;
    m += take;
    len -= take;
    // The piece was too short to complete the block, so all of it is in buf.
    if (p->used < 16) return;
    poly_blocks(p, p->buf, 1, 1);
    p->used = 0;
  }
  poly_blocks_bulk(p, m, len / 16);
  m += len & ~size_t(15);
  len &= 15;
  if (len) {
    std::memcpy(p->buf, m, len);
    p->used = len;
  }
}

// Finishes the hash, writes the tag and wipes the state, so p needs a new poly_init before it is
// used again.
void poly_final(Poly* p, uint8_t tag[16]) {
  if (p->used) {
    // A short last block gets its marker directly after the data, then zeros: with 5 bytes left,
    // byte 5 becomes 1. This keeps messages that differ only in trailing zeros apart, and hibit is
    // 0 because the marker is already there.
    p->buf[p->used] = 1;
    std::memset(p->buf + p->used + 1, 0, 16 - p->used - 1);
    poly_blocks(p, p->buf, 1, 0);
  }
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2, c;
  // Folding bit 130 back can itself cause new carries, so the chain is run twice to bring the
  // limbs to their proper widths.
  c = h1 >> 44; h1 &= M44; h2 += c;
  c = h2 >> 42; h2 &= M42; h0 += c * 5;
  c = h0 >> 44; h0 &= M44; h1 += c;
  c = h1 >> 44; h1 &= M44; h2 += c;
  c = h2 >> 42; h2 &= M42; h0 += c * 5;
  c = h0 >> 44; h0 &= M44; h1 += c;
  // g = h + 5 - 2^130; take it when it does not go negative.
  uint64_t g0 = h0 + 5; c = g0 >> 44; g0 &= M44;
  uint64_t g1 = h1 + c; c = g1 >> 44; g1 &= M44;
  uint64_t g2 = h2 + c - (uint64_t(1) << 42);
  // For h = 2^130 - 5 the additions carry all the way, g comes out as 0 and the mask selects it.
  // For a smaller h, g2 is negative, its top bit is 1 and the mask is 0. Selecting by mask avoids
  // a branch on secret data.
  uint64_t mask = (g2 >> 63) - 1;  // all ones when g2 >= 0
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  // h + pad mod 2^128
  uint64_t lo = h0 | (h1 << 44), hi = (h1 >> 20) | (h2 << 24);
  uint64_t out0 = lo + p->pad0;
  // out0 < lo is true exactly when the low addition wrapped, which gives the carry into the high
  // half. The carry out of the high half is dropped.
  uint64_t out1 = hi + p->pad1 + (out0 < lo);
  std::memcpy(tag, &out0, 8);
  std::memcpy(tag + 8, &out1, 8);
  secure_wipe(p, sizeof *p);
}

// Returns 1 when the 16 bytes match and 0 otherwise, looking at all of them so that the time does
// not show where they differ. If d is 0, d - 1 wraps and bit 8 is set; for d from 1 to 255 it is
// clear.
int equal16_ct(const uint8_t* a, const uint8_t* b) {
  uint8_t d = 0;
  for (int i = 0; i < 16; ++i) d |= a[i] ^ b[i];
  return static_cast<int>(1 & ((static_cast<uint32_t>(d) - 1) >> 8));
}

// ---- chacha20-poly1305@openssh.com --------------------------------------------------

struct ChachaPolyContext {
  uint8_t main_key[32];    // K_2: the packet and the Poly1305 key
  uint8_t header_key[32];  // K_1: the length
};

ChachaPolyContext* cp(CipherContext* c) { return reinterpret_cast<ChachaPolyContext*>(c); }

CipherContext* cp_make() { return reinterpret_cast<CipherContext*>(context_new<ChachaPolyContext>()); }
void cp_free(CipherContext* c) { context_free(cp(c)); }
// Ignored, since the nonce comes from the sequence number given with each packet.
void cp_set_iv(CipherContext*, const uint8_t*) {}
// Reads 64 bytes from key.
void cp_set_key(CipherContext* c, const uint8_t* key) {
  std::memcpy(cp(c)->main_key, key, 32);
  std::memcpy(cp(c)->header_key, key + 32, 32);
}
// Not stream ciphers: every packet goes through the AEAD operations.
bool cp_refuse(CipherContext*, uint8_t*, size_t) { return false; }

// The 64-bit nonce is the sequence number, big-endian; as RFC 8439's state
// that is word 13 = 0 (the counter's high half) then the 8 nonce bytes.
void seq_tail(uint8_t tail[12], uint32_t seq) {
  std::memset(tail, 0, 8);
  store_be32(tail + 8, seq);
}

// Works on the four length bytes alone and checks no tag, so the result is not authenticated until
// cp_decrypt has accepted the whole packet.
void cp_decrypt_length(CipherContext* c, const uint8_t* in, uint8_t* out, uint32_t seq) {
  uint8_t tail[12];
  seq_tail(tail, seq);
  uint32_t st[16];
  chacha_setup(st, cp(c)->header_key, 0, tail);
  std::memcpy(out, in, 4);
  chacha_xor_state(st, out, 4);
  secure_wipe(st, sizeof st);
}

// Sets polykey for this packet and leaves st ready to encrypt its body. The other 32 bytes of
// block 0 are discarded.
void cp_poly_key(ChachaPolyContext* c, uint32_t seq, uint8_t polykey[32], uint32_t st[16]) {
  uint8_t tail[12];
  seq_tail(tail, seq);
  chacha_setup(st, c->main_key, 0, tail);
  uint8_t block[64];
  chacha_block(st, block);
  std::memcpy(polykey, block, 32);
  secure_wipe(block, sizeof block);
  // chacha_block does not advance the counter, so it is set here; otherwise the body would be
  // XORed with the block that supplied the Poly1305 key.
  st[12] = 1;
}

// len covers the length field and the body, so it must be at least 4, and buf needs 16 more bytes
// for the tag. A 4-byte length with a 16-byte body has len = 20 and its tag in bytes 20 to 35.
void cp_encrypt(CipherContext* cc, uint8_t* buf, size_t len, uint32_t seq) {
  ChachaPolyContext* c = cp(cc);
  uint32_t st[16];
  uint8_t polykey[32];
  cp_decrypt_length(cc, buf, buf, seq);  // the same XOR encrypts the length
  cp_poly_key(c, seq, polykey, st);
  chacha_xor_state(st, buf + 4, len - 4);
  // Runs after both encryptions because the receiver checks the tag over ciphertext, before
  // decrypting anything.
  poly1305(polykey, buf, len, buf + len);
  secure_wipe(st, sizeof st);
  secure_wipe(polykey, sizeof polykey);
}

bool cp_decrypt(CipherContext* cc, uint8_t* buf, size_t len, uint32_t seq) {
  ChachaPolyContext* c = cp(cc);
  // Without this test len - 4 would wrap to a huge size.
  if (len < 4) return false;
  uint32_t st[16];
  uint8_t polykey[32], tag[16];
  cp_poly_key(c, seq, polykey, st);
  poly1305(polykey, buf, len, tag);
  bool ok = equal16_ct(tag, buf + len);
  // Decryption happens only after the tag matches, so on failure buf still holds the ciphertext as
  // received. The length field is decrypted here as well, making the whole buffer plain text on
  // success.
  if (ok) {
    chacha_xor_state(st, buf + 4, len - 4);
    cp_decrypt_length(cc, buf, buf, seq);
  }
  secure_wipe(st, sizeof st);
  secure_wipe(polykey, sizeof polykey);
  secure_wipe(tag, sizeof tag);
  return ok;
}

}  // namespace

// Encrypts or decrypts in place, starting at block counter. Each call starts from its own
// arguments, so continuing a stream means passing a counter advanced by the blocks already used.
void chacha20_xor(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t* buf,
                  size_t len) {
  uint32_t st[16];
  chacha_setup(st, key, counter, nonce);
  chacha_xor_state(st, buf, len);
  secure_wipe(st, sizeof st);
}

// The key is for one message only: two tags made under the same key can give r away.
void poly1305(const uint8_t key[32], const uint8_t* msg, size_t len, uint8_t tag[16]) {
  Poly p;
  poly_init(&p, key);
  poly_update(&p, msg, len);
  poly_final(&p, tag);
}

// The 64 is the key length cp_set_key reads, two 256-bit keys, and the 16 the size of the tag
// cp_encrypt appends. Both stream slots hold cp_refuse, so only the three AEAD functions at the
// end process data.
constexpr SshCipher ssh_chacha20_poly1305 = {
    cp_make, cp_free, cp_set_iv, cp_set_key, cp_refuse, cp_refuse, "chacha20-poly1305@openssh.com",
    8, 256, SSH_CIPHER_IS_AEAD, "ChaCha20-Poly1305", 64, 0, 16, cp_decrypt_length, cp_encrypt,
    cp_decrypt};
