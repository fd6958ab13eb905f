// SHA-512 (FIPS 180-2), portable. Used for deterministic nonces and
// blinding, so never on the bulk data path.
#include <cstring>

#include "crypto/hash.h"
#include "crypto/hash_internal.h"

using namespace hashimpl;

namespace {

constexpr uint64_t K512[80] = {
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

void sha512_blocks(uint64_t* hs, const uint8_t* p, size_t n) {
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

void sha512_simple(const void* data, size_t len, uint8_t out[64]) {
  Sha512State s;
  sha512_init(&s);
  sha512_update(&s, data, len);
  sha512_final(&s, out);
}
