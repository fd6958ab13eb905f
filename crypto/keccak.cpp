// FIPS 202: Keccak-f[1600] on 64-bit lanes, little-endian, and the sponge.
#include "crypto/keccak.h"

#include <cstring>

#include "util/secure.h"

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// rho offsets and pi destinations along the lane walk (x, y) -> (y, 2x + 3y).
constexpr int kRho[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                          27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
// Lane (x, y) is a[x + 5 * y]. The walk starts at lane 1, (1, 0), which moves to (0, 2), hence the
// first entry 10. Lane 0 stays put and is not listed.
constexpr int kPi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// n must be 1 to 63, since 0 would shift by 64, which is undefined.
inline uint64_t rol(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

void keccak_f1600(uint64_t a[25]) {
  uint64_t c[5];
  for (int round = 0; round < 24; ++round) {
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      uint64_t d = c[(x + 4) % 5] ^ rol(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // t carries the lane displaced by the previous step, so one pass rotates and moves 24 lanes in
    // place.
    uint64_t t = a[1];
    for (int i = 0; i < 24; ++i) {
      int j = kPi[i];
      uint64_t next = a[j];
      a[j] = rol(t, kRho[i]);
      t = next;
    }
    for (int y = 0; y < 25; y += 5) {
      // Copy the row first: each new lane needs the old values of its two neighbours.
      for (int x = 0; x < 5; ++x) c[x] = a[y + x];
      for (int x = 0; x < 5; ++x) a[y + x] = c[x] ^ (~c[(x + 1) % 5] & c[(x + 2) % 5]);
    }
    a[0] ^= kRoundConstants[round];
  }
  secure_wipe(c, sizeof c);
}

inline void xor_byte(uint64_t a[25], uint32_t i, uint8_t b) {
  // Lanes are little-endian: byte 9 is bits 8 to 15 of lane 1.
  a[i / 8] ^= uint64_t(b) << (8 * (i % 8));
}
inline uint8_t get_byte(const uint64_t a[25], uint32_t i) { return uint8_t(a[i / 8] >> (8 * (i % 8))); }

}  // namespace

KeccakState::KeccakState(uint32_t rate_bytes, uint8_t domain)
    : a{}, rate(rate_bytes), pos(0), suffix(domain), squeezing(false) {}

KeccakState::~KeccakState() { secure_wipe(a, sizeof a); }

void KeccakState::absorb(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len--) {
    xor_byte(a, pos++, *p++);
    // Permuting as soon as a block fills keeps pos below rate, so squeeze has room for the
    // padding. Do not absorb after squeezing has begun.
    if (pos == rate) {
      keccak_f1600(a);
      pos = 0;
    }
  }
}

void KeccakState::squeeze(uint8_t* out, size_t len) {
  if (!squeezing) {
    // XOR lets both padding bytes share a position: at pos == rate - 1, SHA-3 gets 0x06 ^ 0x80 =
    // 0x86.
    xor_byte(a, pos, suffix);
    xor_byte(a, rate - 1, 0x80);
    keccak_f1600(a);
    squeezing = true;
    pos = 0;
  }
  while (len--) {
    // Permutes only when another byte is wanted, so successive calls continue one stream.
    if (pos == rate) {
      keccak_f1600(a);
      pos = 0;
    }
    *out++ = get_byte(a, pos++);
  }
}

void sha3_256(const void* data, size_t len, uint8_t out[32]) {
  // The rate is 200 state bytes less twice the digest: 200 - 2 * 32 = 136.
  KeccakState s(136, 0x06);
  s.absorb(data, len);
  s.squeeze(out, 32);
}

void sha3_512(const void* data, size_t len, uint8_t out[64]) {
  KeccakState s(72, 0x06);
  s.absorb(data, len);
  s.squeeze(out, 64);
}

// out_len does not enter the hash, so a shorter output is a prefix of a longer one.
void shake128(const void* data, size_t len, uint8_t* out, size_t out_len) {
  KeccakState s(SHAKE128_RATE, 0x1F);
  s.absorb(data, len);
  s.squeeze(out, out_len);
}

void shake256(const void* data, size_t len, uint8_t* out, size_t out_len) {
  KeccakState s(SHAKE256_RATE, 0x1F);
  s.absorb(data, len);
  s.squeeze(out, out_len);
}
