// AES with the x86 AES instructions: SDCTR and CBC decryption run several
// independent blocks through each round together, so that the AES unit's
// pipeline stays full; CBC encryption is one chain and goes block by block.
// Chosen per call by aes.cpp when cpu_aes_available().
#include "crypto/cipher_internal.h"

#ifdef MORVA_AES_NI
#include <immintrin.h>

#include <climits>

namespace cipherimpl {

namespace {

#if defined(__i386__)
// Windows keeps the 32-bit stack only 4-byte aligned; spilled vectors need 16.
#define AESNI_FN __attribute__((target("aes,sse4.1"), force_align_arg_pointer))
// Eight XMM registers: six blocks in flight leave room for a key and data.
constexpr int kWide = 6;
#else
#define AESNI_FN __attribute__((target("aes,sse4.1")))
constexpr int kWide = 8;
#endif
#define AESNI_INLINE __attribute__((target("aes,sse4.1"), always_inline)) inline

AESNI_INLINE __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
AESNI_INLINE void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

AESNI_INLINE __m128i byte_reverse() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

template <int W>
AESNI_INLINE void encrypt_n(const __m128i* rk, uint32_t nr, __m128i* b) {
  for (int i = 0; i < W; ++i) b[i] = _mm_xor_si128(b[i], rk[0]);
  for (uint32_t r = 1; r < nr; ++r) {
    __m128i k = rk[r];
    for (int i = 0; i < W; ++i) b[i] = _mm_aesenc_si128(b[i], k);
  }
  __m128i k = rk[nr];
  for (int i = 0; i < W; ++i) b[i] = _mm_aesenclast_si128(b[i], k);
}

template <int W>
AESNI_INLINE void decrypt_n(const __m128i* rk, uint32_t nr, __m128i* b) {
  for (int i = 0; i < W; ++i) b[i] = _mm_xor_si128(b[i], rk[0]);
  for (uint32_t r = 1; r < nr; ++r) {
    __m128i k = rk[r];
    for (int i = 0; i < W; ++i) b[i] = _mm_aesdec_si128(b[i], k);
  }
  __m128i k = rk[nr];
  for (int i = 0; i < W; ++i) b[i] = _mm_aesdeclast_si128(b[i], k);
}

// The 128-bit counter is kept as a little-endian vector (low half in lane
// 0) and byte-reversed into each block; lo mirrors its low half so that a
// carry into the high half is seen before it happens. Groups whose W blocks
// and successor need no carry (all but one in 2^64 / W) take the vector
// path; the rare group that carries is built block by block.
struct Counter {
  __m128i le;
  uint64_t hi, lo;
};

AESNI_INLINE __m128i counter_vector(uint64_t hi, uint64_t lo) {
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

template <int W>
AESNI_INLINE void counter_blocks(Counter& c, __m128i* b) {
  const __m128i rev = byte_reverse();
  if (c.lo <= UINT64_MAX - W) {
    for (int i = 0; i < W; ++i) b[i] = _mm_shuffle_epi8(_mm_add_epi64(c.le, _mm_set_epi32(0, 0, 0, i)), rev);
    c.le = _mm_add_epi64(c.le, _mm_set_epi32(0, 0, 0, W));
    c.lo += W;
  } else {
    for (int i = 0; i < W; ++i) {
      b[i] = _mm_shuffle_epi8(counter_vector(c.hi, c.lo), rev);
      if (++c.lo == 0) ++c.hi;
    }
    c.le = counter_vector(c.hi, c.lo);
  }
}

template <int W>
AESNI_INLINE void ctr_group(const __m128i* rk, uint32_t nr, Counter& c, uint8_t* p) {
  __m128i b[W];
  counter_blocks<W>(c, b);
  encrypt_n<W>(rk, nr, b);
  for (int i = 0; i < W; ++i) store(p + 16 * i, _mm_xor_si128(b[i], load(p + 16 * i)));
}

template <int W>
AESNI_INLINE void cbc_dec_group(const __m128i* rk, uint32_t nr, __m128i& iv, uint8_t* p) {
  __m128i b[W];
  for (int i = 0; i < W; ++i) b[i] = load(p + 16 * i);
  __m128i next_iv = b[W - 1];
  decrypt_n<W>(rk, nr, b);
  // Last block first: each needs the ciphertext before it, still in place.
  for (int i = W - 1; i > 0; --i) store(p + 16 * i, _mm_xor_si128(b[i], load(p + 16 * (i - 1))));
  store(p, _mm_xor_si128(b[0], iv));
  iv = next_iv;
}

}  // namespace

AESNI_FN void aes_ctr_ni(const AesKey* k, uint8_t ctr[16], uint8_t* buf, size_t blocks) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(k->ek);
  const uint32_t nr = k->rounds;
  Counter c;
  c.hi = load_be64(ctr);
  c.lo = load_be64(ctr + 8);
  c.le = counter_vector(c.hi, c.lo);
  for (; blocks >= static_cast<size_t>(kWide); blocks -= kWide, buf += 16 * kWide)
    ctr_group<kWide>(rk, nr, c, buf);
  if (blocks >= 4) {
    ctr_group<4>(rk, nr, c, buf);
    blocks -= 4;
    buf += 64;
  }
  for (; blocks; --blocks, buf += 16) ctr_group<1>(rk, nr, c, buf);
  store(ctr, _mm_shuffle_epi8(c.le, byte_reverse()));
}

AESNI_FN void aes_cbc_encrypt_ni(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(k->ek);
  const uint32_t nr = k->rounds;
  __m128i c = load(iv);
  for (; blocks; --blocks, buf += 16) {
    c = _mm_xor_si128(c, load(buf));
    encrypt_n<1>(rk, nr, &c);
    store(buf, c);
  }
  store(iv, c);
}

AESNI_FN void aes_cbc_decrypt_ni(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(k->dk);
  const uint32_t nr = k->rounds;
  __m128i c = load(iv);
  for (; blocks >= static_cast<size_t>(kWide); blocks -= kWide, buf += 16 * kWide)
    cbc_dec_group<kWide>(rk, nr, c, buf);
  if (blocks >= 4) {
    cbc_dec_group<4>(rk, nr, c, buf);
    blocks -= 4;
    buf += 64;
  }
  for (; blocks; --blocks, buf += 16) cbc_dec_group<1>(rk, nr, c, buf);
  store(iv, c);
}

}  // namespace cipherimpl

#endif  // MORVA_AES_NI
