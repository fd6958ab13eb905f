// AES-GCM (NIST SP 800-38D) with 96-bit IVs, and aes128-gcm@openssh.com and
// aes256-gcm@openssh.com as AEAD SshCiphers (RFC 5647 as OpenSSH uses it:
// the 4-byte packet length is sent in the clear and authenticated as the
// additional data; the 12-byte IV is a 4-byte fixed field and a 64-bit
// invocation counter, incremented after every packet).
//
// The counter mode is the AES code's SDCTR (aes_ni.cpp or the tables): from
// J0 + 1 the 128-bit increment equals GCM's 32-bit one, as no packet comes
// near 2^32 blocks. With AES-NI and PCLMULQDQ the counter mode and GHASH run
// in one pass over groups of eight blocks, one reduction per
// group; GHASH alone multiplies four blocks at a time with PCLMULQDQ, or bit
// by bit under masks without it, slow but constant-time.
#include <cstring>

#include "crypto/aead.h"
#include "crypto/cipher.h"
#include "crypto/cipher_internal.h"
#include "crypto/cpu.h"
#include "util/secure.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define MORVA_GHASH_CLMUL 1
#endif

using namespace cipherimpl;

namespace {

struct GcmKey {
  AesKey aes;
  alignas(16) uint8_t h[16];        // E(K, 0)
  alignas(16) uint8_t hpow[8][16];  // H, H^2, ..., H^8 byte-reversed, for PCLMULQDQ
  alignas(16) uint8_t hkar[8][16];  // each power's two halves XORed (Karatsuba), in both halves
};

void aes_ctr_any(const AesKey* k, uint8_t ctr[16], uint8_t* buf, size_t blocks) {
#ifdef MORVA_AES_NI
  if (cpu_aes_available()) return aes_ctr_ni(k, ctr, buf, blocks);
#endif
  aes_ctr_portable(k, ctr, buf, blocks);
}

// ---- portable GHASH: Algorithm 1 of SP 800-38D, masks instead of branches --------

void gf_mul_portable(uint8_t x[16], const uint8_t h[16]) {
  uint64_t vh = load_be64(h), vl = load_be64(h + 8);
  uint64_t zh = 0, zl = 0;
  for (int i = 0; i < 128; ++i) {
    uint64_t bit = (x[i >> 3] >> (7 - (i & 7))) & 1;
    uint64_t m = 0 - bit;
    zh ^= vh & m;
    zl ^= vl & m;
    uint64_t lsb = 0 - (vl & 1);
    vl = (vl >> 1) | (vh << 63);
    vh = (vh >> 1) ^ (0xe100000000000000ULL & lsb);
  }
  store_be64(x, zh);
  store_be64(x + 8, zl);
}

void ghash_portable(const GcmKey* k, uint8_t y[16], const uint8_t* p, size_t blocks) {
  for (; blocks; --blocks, p += 16) {
    for (int i = 0; i < 16; ++i) y[i] ^= p[i];
    gf_mul_portable(y, k->h);
  }
}

#ifdef MORVA_GHASH_CLMUL
#if defined(__i386__)
#define CLMUL_FN __attribute__((target("pclmul,ssse3"), force_align_arg_pointer))
#else
#define CLMUL_FN __attribute__((target("pclmul,ssse3")))
#endif
#define CLMUL_INLINE __attribute__((target("pclmul,ssse3"), always_inline)) inline

CLMUL_INLINE __m128i bswap128(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// The 256-bit carry-less product of a and b, accumulated into lo and hi.
CLMUL_INLINE void clmul_acc(__m128i a, __m128i b, __m128i* lo, __m128i* mid, __m128i* hi) {
  *lo = _mm_xor_si128(*lo, _mm_clmulepi64_si128(a, b, 0x00));
  *hi = _mm_xor_si128(*hi, _mm_clmulepi64_si128(a, b, 0x11));
  *mid = _mm_xor_si128(*mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10),
                                           _mm_clmulepi64_si128(a, b, 0x01)));
}

// Reduces the product of byte-reversed operands modulo the GCM polynomial;
// the shift left by one accounts for the bit reflection (Gueron and
// Kounavis, "Intel Carry-Less Multiplication Instruction and its Usage for
// Computing the GCM Mode").
CLMUL_INLINE __m128i clmul_reduce(__m128i lo, __m128i mid, __m128i hi) {
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  __m128i c_lo = _mm_srli_epi32(lo, 31), c_hi = _mm_srli_epi32(hi, 31);
  lo = _mm_slli_epi32(lo, 1);
  hi = _mm_slli_epi32(hi, 1);
  hi = _mm_or_si128(hi, _mm_srli_si128(c_lo, 12));
  hi = _mm_or_si128(hi, _mm_slli_si128(c_hi, 4));
  lo = _mm_or_si128(lo, _mm_slli_si128(c_lo, 4));
  __m128i a = _mm_slli_epi32(lo, 31), b = _mm_slli_epi32(lo, 30), c = _mm_slli_epi32(lo, 25);
  a = _mm_xor_si128(_mm_xor_si128(a, b), c);
  __m128i carry = _mm_srli_si128(a, 4);
  lo = _mm_xor_si128(lo, _mm_slli_si128(a, 12));
  __m128i d = _mm_srli_epi32(lo, 1), e = _mm_srli_epi32(lo, 2), f = _mm_srli_epi32(lo, 7);
  d = _mm_xor_si128(_mm_xor_si128(d, e), _mm_xor_si128(f, carry));
  lo = _mm_xor_si128(lo, d);
  return _mm_xor_si128(hi, lo);
}

CLMUL_FN void ghash_clmul(const GcmKey* k, uint8_t y[16], const uint8_t* p, size_t blocks) {
  const __m128i* hp = reinterpret_cast<const __m128i*>(k->hpow);
  const __m128i h1 = _mm_load_si128(hp), h2 = _mm_load_si128(hp + 1), h3 = _mm_load_si128(hp + 2),
                h4 = _mm_load_si128(hp + 3);
  __m128i acc = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y)));
#define in(i) bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * (i))))
  for (; blocks >= 4; blocks -= 4, p += 64) {
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
    clmul_acc(_mm_xor_si128(acc, in(0)), h4, &lo, &mid, &hi);
    clmul_acc(in(1), h3, &lo, &mid, &hi);
    clmul_acc(in(2), h2, &lo, &mid, &hi);
    clmul_acc(in(3), h1, &lo, &mid, &hi);
    acc = clmul_reduce(lo, mid, hi);
  }
  for (; blocks; --blocks, p += 16) {
    __m128i lo = _mm_setzero_si128(), mid = lo, hi = lo;
    clmul_acc(_mm_xor_si128(acc, in(0)), h1, &lo, &mid, &hi);
    acc = clmul_reduce(lo, mid, hi);
  }
#undef in
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), bswap128(acc));
}

#ifdef MORVA_AES_NI
// CTR and GHASH in one pass (the "stitched" form): while the AES unit works
// through the rounds of W counter blocks, the carry-less multiplier hashes
// W blocks of ciphertext against H^W..H^1 (Karatsuba, three products a
// block) with one reduction per group. Sealing hashes the previous group's
// output; opening hashes the group it is about to decrypt, read before the
// keystream is XORed in. The 32-bit counter increments as GCM's inc32.
#if defined(__i386__)
#define STITCH_FN __attribute__((target("aes,pclmul,sse4.1"), force_align_arg_pointer))
#else
#define STITCH_FN __attribute__((target("aes,pclmul,sse4.1")))
#endif
// Eight blocks a group also on i686: its eight XMM registers cannot hold
// them, but the spills cost less there than twice the reductions (measured
// under Wine).
constexpr int kStitch = 8;
#define STITCH_INLINE __attribute__((target("aes,pclmul,sse4.1"), always_inline)) inline

struct GhashAcc {
  __m128i lo, mid, hi;
};

// Block j (of W) of the group at p into the accumulator; block 0 carries y.
template <int W>
STITCH_INLINE void ghash_step(const GcmKey* k, GhashAcc& a, __m128i y, const uint8_t* p, int j) {
  const __m128i* hp = reinterpret_cast<const __m128i*>(k->hpow);
  const __m128i* hk = reinterpret_cast<const __m128i*>(k->hkar);
  __m128i x = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j)));
  if (j == 0) x = _mm_xor_si128(x, y);
  const __m128i h = _mm_load_si128(hp + (W - 1 - j));
  __m128i lo = _mm_clmulepi64_si128(x, h, 0x00), hi = _mm_clmulepi64_si128(x, h, 0x11);
  __m128i mid = _mm_clmulepi64_si128(_mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4e)),
                                     _mm_load_si128(hk + (W - 1 - j)), 0x00);
  if (j == 0) {
    a.lo = lo;
    a.hi = hi;
    a.mid = mid;
  } else {
    a.lo = _mm_xor_si128(a.lo, lo);
    a.hi = _mm_xor_si128(a.hi, hi);
    a.mid = _mm_xor_si128(a.mid, mid);
  }
}

STITCH_INLINE __m128i ghash_finish(const GhashAcc& a) {
  return clmul_reduce(a.lo, _mm_xor_si128(a.mid, _mm_xor_si128(a.lo, a.hi)), a.hi);
}

// One group: W blocks of keystream from ctr XORed into out; when Hash, the
// W blocks at hp hashed into y meanwhile.
template <int W, bool Hash>
STITCH_INLINE void stitch_group(const GcmKey* k, __m128i& ctr, uint8_t* out, const uint8_t* hp,
                                __m128i& y) {
  const __m128i* rk = reinterpret_cast<const __m128i*>(k->aes.ek);
  const uint32_t nr = k->aes.rounds;
  const __m128i rev = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i b[W];
  const __m128i k0 = _mm_load_si128(rk);
  for (int i = 0; i < W; ++i)
    b[i] = _mm_xor_si128(_mm_shuffle_epi8(_mm_add_epi32(ctr, _mm_set_epi32(0, 0, 0, i)), rev), k0);
  ctr = _mm_add_epi32(ctr, _mm_set_epi32(0, 0, 0, W));
  GhashAcc a;
  for (int r = 1; r <= W; ++r) {  // nr >= 10 > W
    const __m128i kr = _mm_load_si128(rk + r);
    for (int i = 0; i < W; ++i) b[i] = _mm_aesenc_si128(b[i], kr);
    if (Hash) ghash_step<W>(k, a, y, hp, r - 1);
  }
  for (uint32_t r = W + 1; r < nr; ++r) {
    const __m128i kr = _mm_load_si128(rk + r);
    for (int i = 0; i < W; ++i) b[i] = _mm_aesenc_si128(b[i], kr);
  }
  const __m128i kl = _mm_load_si128(rk + nr);
  for (int i = 0; i < W; ++i) b[i] = _mm_aesenclast_si128(b[i], kl);
  if (Hash) y = ghash_finish(a);
  for (int i = 0; i < W; ++i) {
    __m128i* q = reinterpret_cast<__m128i*>(out + 16 * i);
    _mm_storeu_si128(q, _mm_xor_si128(b[i], _mm_loadu_si128(q)));
  }
}

// GHASH of one group of W blocks alone (the last one when sealing).
template <int W>
STITCH_INLINE __m128i ghash_group(const GcmKey* k, __m128i y, const uint8_t* p) {
  GhashAcc a;
  for (int j = 0; j < W; ++j) ghash_step<W>(k, a, y, p, j);
  return ghash_finish(a);
}

// Encrypts (seal) or decrypts whole groups of buf[0..16 blocks) from the
// counter block ctr, hashing the ciphertext into y; returns the blocks done
// (a multiple of kStitch) and leaves ctr at the next block.
STITCH_FN size_t gcm_stitched(const GcmKey* k, uint8_t ctr_bytes[16], uint8_t y_bytes[16],
                              uint8_t* buf, size_t blocks, bool seal) {
  constexpr int W = kStitch;
  size_t groups = blocks / W;
  if (!groups) return 0;
  __m128i ctr = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ctr_bytes)));
  __m128i y = bswap128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y_bytes)));
  if (seal) {
    stitch_group<W, false>(k, ctr, buf, nullptr, y);
    for (size_t g = 1; g < groups; ++g) stitch_group<W, true>(k, ctr, buf + 16 * W * g, buf + 16 * W * (g - 1), y);
    y = ghash_group<W>(k, y, buf + 16 * W * (groups - 1));
  } else {
    for (size_t g = 0; g < groups; ++g) stitch_group<W, true>(k, ctr, buf + 16 * W * g, buf + 16 * W * g, y);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ctr_bytes), bswap128(ctr));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y_bytes), bswap128(y));
  return groups * W;
}
#endif
#endif

void ghash_blocks(const GcmKey* k, uint8_t y[16], const uint8_t* p, size_t blocks) {
#ifdef MORVA_GHASH_CLMUL
  if (cpu_pclmul_available()) return ghash_clmul(k, y, p, blocks);
#endif
  ghash_portable(k, y, p, blocks);
}

// GHASH over p[0..len), the last partial block padded with zeros.
void ghash(const GcmKey* k, uint8_t y[16], const uint8_t* p, size_t len) {
  ghash_blocks(k, y, p, len / 16);
  if (len % 16) {
    uint8_t last[16] = {};
    std::memcpy(last, p + (len & ~size_t(15)), len % 16);
    ghash_blocks(k, y, last, 1);
  }
}

void gcm_key_setup(GcmKey* k, const uint8_t* key, size_t key_len) {
  aes_key_setup(&k->aes, key, key_len);
  uint8_t zero[16] = {};
  std::memset(k->h, 0, 16);
  aes_ctr_any(&k->aes, zero, k->h, 1);  // E(K, 0): the counter block 0 is 0
  // H^1..H^8 for the aggregated GHASH, byte-reversed as the PCLMULQDQ code
  // holds its operands; made whichever code runs now, since the code path
  // may change between calls.
  uint8_t p[16];
  std::memcpy(p, k->h, 16);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 16; ++j) k->hpow[i][j] = p[15 - j];
    for (int j = 0; j < 8; ++j) k->hkar[i][j] = k->hkar[i][j + 8] = p[15 - j] ^ p[7 - j];
    gf_mul_portable(p, k->h);
  }
  secure_wipe(p, sizeof p);
}

// CTR from J0 + 1 over buf[0..len) (encrypting when seal, else
// decrypting), with the ciphertext hashed into y on the way.
void gcm_crypt_hash(const GcmKey* k, const uint8_t iv[12], uint8_t y[16], uint8_t* buf, size_t len,
                    bool seal) {
  uint8_t ctr[16];
  std::memcpy(ctr, iv, 12);
  store_be32(ctr + 12, 2);
  size_t blocks = len / 16, done = 0;
#if defined(MORVA_GHASH_CLMUL) && defined(MORVA_AES_NI)
  if (cpu_aes_available() && cpu_pclmul_available()) done = gcm_stitched(k, ctr, y, buf, blocks, seal);
#endif
  uint8_t* p = buf + 16 * done;
  size_t rest = blocks - done;
  if (seal) {
    aes_ctr_any(&k->aes, ctr, p, rest);
    ghash_blocks(k, y, p, rest);
  } else {
    ghash_blocks(k, y, p, rest);
    aes_ctr_any(&k->aes, ctr, p, rest);
  }
  if (size_t tail = len % 16) {
    uint8_t last[16] = {};
    size_t at = len - tail;
    std::memcpy(last, buf + at, tail);
    if (!seal) ghash_blocks(k, y, last, 1);
    aes_ctr_any(&k->aes, ctr, last, 1);
    if (seal) {
      std::memset(last + tail, 0, 16 - tail);
      ghash_blocks(k, y, last, 1);
    }
    std::memcpy(buf + at, last, tail);
    secure_wipe(last, sizeof last);
  }
  secure_wipe(ctr, sizeof ctr);
}

// The tag from y = GHASH(A, C) so far: the length block, then XOR E(K, J0).
void gcm_tag(const GcmKey* k, const uint8_t iv[12], uint8_t y[16], size_t aad_len, size_t len,
             uint8_t tag[16]) {
  uint8_t lens[16];
  store_be64(lens, static_cast<uint64_t>(aad_len) * 8);
  store_be64(lens + 8, static_cast<uint64_t>(len) * 8);
  ghash_blocks(k, y, lens, 1);
  uint8_t j0[16];
  std::memcpy(j0, iv, 12);
  store_be32(j0 + 12, 1);
  aes_ctr_any(&k->aes, j0, y, 1);
  std::memcpy(tag, y, 16);
  secure_wipe(y, 16);
}

int equal16_ct(const uint8_t* a, const uint8_t* b) {
  uint8_t d = 0;
  for (int i = 0; i < 16; ++i) d |= a[i] ^ b[i];
  return static_cast<int>(1 & ((static_cast<uint32_t>(d) - 1) >> 8));
}

void seal(const GcmKey* k, const uint8_t iv[12], const uint8_t* aad, size_t aad_len, uint8_t* buf,
          size_t len, uint8_t tag[16]) {
  uint8_t y[16] = {};
  ghash(k, y, aad, aad_len);
  gcm_crypt_hash(k, iv, y, buf, len, true);
  gcm_tag(k, iv, y, aad_len, len, tag);
}

// Decrypts while hashing, in one pass; a wrong tag then encrypts the buffer
// back, so that the caller never sees unauthenticated plaintext and gets its
// ciphertext unchanged.
bool open(const GcmKey* k, const uint8_t iv[12], const uint8_t* aad, size_t aad_len, uint8_t* buf,
          size_t len, const uint8_t tag[16]) {
  uint8_t y[16] = {}, want[16];
  ghash(k, y, aad, aad_len);
  gcm_crypt_hash(k, iv, y, buf, len, false);
  gcm_tag(k, iv, y, aad_len, len, want);
  bool ok = equal16_ct(want, tag);
  secure_wipe(want, sizeof want);
  if (!ok) {
    uint8_t scratch[16] = {};
    gcm_crypt_hash(k, iv, scratch, buf, len, true);
    secure_wipe(scratch, sizeof scratch);
  }
  return ok;
}

// ---- aes*-gcm@openssh.com --------------------------------------------------------

struct GcmContext {
  GcmKey key;
  uint8_t iv[12];
};

GcmContext* gc(CipherContext* c) { return reinterpret_cast<GcmContext*>(c); }

CipherContext* gcm_make() {
  auto* c = context_new<GcmContext>();
  uint8_t zero[16] = {};
  gcm_key_setup(&c->key, zero, 16);
  return reinterpret_cast<CipherContext*>(c);
}
void gcm_free(CipherContext* c) { context_free(gc(c)); }
void gcm_set_iv(CipherContext* c, const uint8_t* iv) { std::memcpy(gc(c)->iv, iv, 12); }
template <size_t KeyLen>
void gcm_set_key(CipherContext* c, const uint8_t* key) {
  gcm_key_setup(&gc(c)->key, key, KeyLen);
}
bool gcm_refuse(CipherContext*, uint8_t*, size_t) { return false; }

void gcm_length(CipherContext*, const uint8_t* in, uint8_t* out, uint32_t) { std::memmove(out, in, 4); }

// RFC 5647 section 7.1: the invocation counter is the IV's last 8 bytes.
void next_iv(uint8_t iv[12]) { store_be64(iv + 4, load_be64(iv + 4) + 1); }

void gcm_encrypt(CipherContext* cc, uint8_t* buf, size_t len, uint32_t) {
  GcmContext* c = gc(cc);
  seal(&c->key, c->iv, buf, 4, buf + 4, len - 4, buf + len);
  next_iv(c->iv);
}

bool gcm_decrypt(CipherContext* cc, uint8_t* buf, size_t len, uint32_t) {
  GcmContext* c = gc(cc);
  if (len < 4) return false;
  if (!open(&c->key, c->iv, buf, 4, buf + 4, len - 4, buf + len)) return false;
  next_iv(c->iv);
  return true;
}

template <size_t KeyLen>
constexpr SshCipher gcm_cipher(const char* name, const char* display) {
  return {gcm_make, gcm_free,           gcm_set_iv, gcm_set_key<KeyLen>, gcm_refuse, gcm_refuse,
          name,     16,                 KeyLen * 8, SSH_CIPHER_IS_AEAD,  display,    KeyLen,
          12,       16,                 gcm_length, gcm_encrypt,         gcm_decrypt};
}

void gcm_oneshot_key(GcmKey* k, const uint8_t* key, size_t key_len) { gcm_key_setup(k, key, key_len); }

}  // namespace

constexpr SshCipher ssh_aes256_gcm = gcm_cipher<32>("aes256-gcm@openssh.com", "AES-256 GCM");
constexpr SshCipher ssh_aes128_gcm = gcm_cipher<16>("aes128-gcm@openssh.com", "AES-128 GCM");

void aes_gcm_seal(const uint8_t* key, size_t key_len, const uint8_t iv[12], const uint8_t* aad,
                  size_t aad_len, uint8_t* buf, size_t len, uint8_t tag[16]) {
  GcmKey* k = context_new<GcmKey>();
  gcm_oneshot_key(k, key, key_len);
  seal(k, iv, aad, aad_len, buf, len, tag);
  context_free(k);
}

bool aes_gcm_open(const uint8_t* key, size_t key_len, const uint8_t iv[12], const uint8_t* aad,
                  size_t aad_len, uint8_t* buf, size_t len, const uint8_t tag[16]) {
  GcmKey* k = context_new<GcmKey>();
  gcm_oneshot_key(k, key, key_len);
  bool ok = open(k, iv, aad, aad_len, buf, len, tag);
  context_free(k);
  return ok;
}
