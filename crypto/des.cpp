// DES (FIPS 46-3) and the modes built on it: SSH-2 triple DES (outer CBC
// and SDCTR, RFC 4253 / RFC 4344) and single-DES CBC, the SSH-1 inner-CBC
// triple DES and single DES, the SSH-1 key-file decryptor and the
// XDM-AUTHORIZATION-1 decryptor.
//
// The round function uses the usual combined S-box-and-P tables, all made
// at compile time from the standard's tables. The initial and final
// permutations are done with one 256-entry table each, thanks to their
// regular structure (each input byte spreads over one column of the output).
// Key parity bits are ignored, as the standard allows.
#include <array>
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/cipher_internal.h"

using namespace cipherimpl;

namespace {

// ---- The standard's tables (bit numbers count from 1 at the most
//      significant end) --------------------------------------------------

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Entry i names the input bit that becomes output bit i + 1: the leading 16 sends input bit 16 to
// the most significant output bit.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The first 28 entries pick C and the last 28 pick D. No multiple of 8 appears among them, which
// is how the parity bits drop out of the key.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The positions count through the 56 bits of C and D joined. The first 24 entries are all at most
// 28 and so draw on C; the last 24 draw on D. The first four S-boxes are therefore keyed from C
// and the last four from D.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so C and D have gone full circle by round 16.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 values, stored flat and read as 16 * row + column.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5, 3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6, 4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0, 13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3, 8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Each row of an S-box must hold the values 0 to 15 once. A mistyped entry that repeats a value
// leaves some other bit of the mask clear, and the build stops at the assertion below. Two swapped
// entries within a row would still pass.
constexpr bool sboxes_are_permutations() {
  for (const auto& s : kS)
    for (int row = 0; row < 4; ++row) {
      unsigned seen = 0;
      for (int col = 0; col < 16; ++col) seen |= 1u << s[16 * row + col];
      if (seen != 0xffff) return false;
    }
  return true;
}
static_assert(sboxes_are_permutations());

// ---- Tables derived at compile time ---------------------------------------

constexpr uint64_t ip_reference(uint64_t x) {
  uint64_t y = 0;
  // Bit n, counted from 1 at the top, sits at shift 64 - n. For i = 0 the table says 58, so the
  // bit at shift 6 moves to shift 63.
  for (int i = 0; i < 64; ++i) y |= ((x >> (64 - kIP[i])) & 1) << (63 - i);
  return y;
}
// The same walk over kIP with the two shifts exchanged, which makes it the exact inverse and saves
// a second table.
constexpr uint64_t fp_reference(uint64_t y) {
  uint64_t x = 0;
  for (int i = 0; i < 64; ++i) x |= ((y >> (63 - i)) & 1) << (64 - kIP[i]);
  return x;
}

struct Tables {
  // S-box outputs already moved to their nibble and sent through P, indexed by the raw 6-bit
  // window. Different boxes fill different output bits, so a round merely XORs eight entries.
  uint32_t sp[8][64];
  uint64_t ip[256];  // the initial permutation of a block whose top byte is the index
  uint64_t fp[256];  // the final permutation of a block whose fourth byte is the index
};

constexpr uint32_t permute_p(uint32_t x) {
  uint32_t y = 0;
  for (int i = 0; i < 32; ++i) y |= ((x >> (32 - kP[i])) & 1) << (31 - i);
  return y;
}

constexpr Tables make_tables() {
  Tables t{};
  for (int i = 0; i < 8; ++i)
    for (int x = 0; x < 64; ++x) {
      // The outer two of the six bits choose the row, the inner four the column. For x = 27
      // (binary 011011) the row is 1 and the column 13, which in the first box gives 5.
      int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
      // Box 0 fills the top nibble and box 7 the lowest. The 5 from the example becomes
      // 0x50000000, and P spreads it to 0x00008002.
      t.sp[i][x] = permute_p(uint32_t(kS[i][16 * row + col]) << (28 - 4 * i));
    }
  for (int v = 0; v < 256; ++v) {
    t.ip[v] = ip_reference(uint64_t(v) << 56);
    // The fourth byte serves as the reference because its bits land in the lowest bit of each
    // output byte. The other bytes are then reached by left shifts of 1 to 7, with nothing
    // crossing into a neighbouring byte.
    t.fp[v] = fp_reference(uint64_t(v) << 32);
  }
  return t;
}

constexpr Tables T = make_tables();

// Input byte j (from the top) of IP lands in the same bits as byte 0, one
// column further: IP(x) = OR of ip[byte j] << j.
constexpr uint64_t ip_fast(uint64_t x) {
  uint64_t y = 0;
  for (int j = 0; j < 8; ++j) y |= T.ip[(x >> (56 - 8 * j)) & 255] << j;
  return y;
}
// Byte r of the preoutput fills one bit of every output byte; which bit
// depends on r as below (byte 3 fills the lowest).
constexpr int kFpShift[8] = {6, 4, 2, 0, 7, 5, 3, 1};
// Each byte of the preoutput is looked up as if it were the fourth, then shifted to the column it
// really fills.
constexpr uint64_t fp_fast(uint64_t y) {
  uint64_t x = 0;
  for (int r = 0; r < 8; ++r) x |= T.fp[(y >> (56 - 8 * r)) & 255] << kFpShift[r];
  return x;
}
// The table versions are held against the bit-by-bit versions during compilation, so an error in
// the column shifts cannot reach a running program.
static_assert(ip_fast(0x0123456789abcdefULL) == ip_reference(0x0123456789abcdefULL));
static_assert(ip_fast(0xf0e1d2c3b4a59687ULL) == ip_reference(0xf0e1d2c3b4a59687ULL));
static_assert(fp_fast(0x0123456789abcdefULL) == fp_reference(0x0123456789abcdefULL));
static_assert(fp_fast(0xf0e1d2c3b4a59687ULL) == fp_reference(0xf0e1d2c3b4a59687ULL));
// Confirms on one sample that the final permutation undoes the initial one, which the chaining of
// triple-DES stages relies on.
static_assert(fp_reference(ip_reference(0x133457799bbcdff1ULL)) == 0x133457799bbcdff1ULL);

// n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value; the round
// function uses 5 and 9.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// l is the half that comes first in the block, so it forms the upper 32 bits. Both halves are
// replaced in place.
inline void ip(uint32_t& l, uint32_t& r) {
  uint64_t x = ip_fast(uint64_t(l) << 32 | r);
  l = uint32_t(x >> 32);
  r = uint32_t(x);
}
inline void fp(uint32_t& l, uint32_t& r) {
  uint64_t x = fp_fast(uint64_t(l) << 32 | r);
  l = uint32_t(x >> 32);
  r = uint32_t(x);
}

// The expansion E takes eight overlapping 6-bit windows of R: window i is
// rotl(R, 5 + 4i) & 63. Windows 0, 2, 4, 6 sit at bits 0, 24, 16, 8 of
// rotl(R, 5) and windows 1, 3, 5, 7 likewise in rotl(R, 9); the round keys
// are stored in the same layout (see des_key_setup).
inline uint32_t f(uint32_t r, const uint32_t* k) {
  // Two XORs apply the round key to all eight windows at once. This works only while the key words
  // keep the window layout built in des_key_setup.
  uint32_t u = rotl(r, 5) ^ k[0], v = rotl(r, 9) ^ k[1];
  // The mask 63 drops the two bits of R that lie between neighbouring windows. Even-numbered boxes
  // read u and odd-numbered ones read v.
  return T.sp[0][u & 63] ^ T.sp[2][(u >> 24) & 63] ^ T.sp[4][(u >> 16) & 63] ^
         T.sp[6][(u >> 8) & 63] ^ T.sp[1][v & 63] ^ T.sp[3][(v >> 24) & 63] ^
         T.sp[5][(v >> 16) & 63] ^ T.sp[7][(v >> 8) & 63];
}

// Sixteen rounds between the permutations; (l, r) in, the preoutput (the
// halves swapped back) out, so stages of triple DES chain directly.
inline void rounds_enc(const DesKey* k, uint32_t& l, uint32_t& r) {
  // Two rounds per pass let l and r trade roles, so the halves need no swap after each round.
  for (int i = 0; i < 16; i += 2) {
    l ^= f(r, k->k[i]);
    r ^= f(l, k->k[i + 1]);
  }
  uint32_t t = l;
  l = r;
  r = t;
}
inline void rounds_dec(const DesKey* k, uint32_t& l, uint32_t& r) {
  // The same rounds with the keys taken from 15 down to 0. The last pass has i = 1 and uses keys 1
  // and 0. Given the output of rounds_enc, this returns the original pair, final swap included.
  for (int i = 15; i > 0; i -= 2) {
    l ^= f(r, k->k[i]);
    r ^= f(l, k->k[i - 1]);
  }
  uint32_t t = l;
  l = r;
  r = t;
}

}  // namespace

namespace cipherimpl {

// Picks C and D from the key, then for each round rotates both and selects 48 bits. The result
// serves both directions, because decryption walks the same keys backwards.
void des_key_setup(DesKey* k, const uint8_t key[8]) {
  uint64_t kv = load_be64(key);
  uint64_t cd = 0;  // 56 bits: C in the top 28, D in the low 28
  for (int i = 0; i < 56; ++i) cd |= ((kv >> (64 - kPC1[i])) & 1) << (55 - i);
  uint32_t c = uint32_t(cd >> 28) & 0x0fffffff, d = uint32_t(cd) & 0x0fffffff;
  for (int n = 0; n < 16; ++n) {
    // The rotations accumulate: c and d carry over from one round to the next, so the rounds must
    // be computed in order.
    for (int s = 0; s < kShifts[n]; ++s) {
      // A rotation within 28 bits: the bit leaving at the top comes back at the bottom, and the
      // mask clears its copy in bit 28.
      c = ((c << 1) | (c >> 27)) & 0x0fffffff;
      d = ((d << 1) | (d >> 27)) & 0x0fffffff;
    }
    uint64_t both = uint64_t(c) << 28 | d;
    uint64_t sub = 0;  // 48 bits
    for (int i = 0; i < 48; ++i) sub |= ((both >> (56 - kPC2[i])) & 1) << (47 - i);
    uint32_t win[8];
    // Window 0 is the top six bits of the 48 (shift 42) and window 7 the lowest six (shift 0).
    for (int i = 0; i < 8; ++i) win[i] = uint32_t(sub >> (42 - 6 * i)) & 63;
    // This order mirrors the lookups in f: even windows at bits 0, 24, 16 and 8 of the first word,
    // odd ones likewise in the second. Changing one side alone breaks the cipher.
    k->k[n][0] = win[0] | win[2] << 24 | win[4] << 16 | win[6] << 8;
    k->k[n][1] = win[1] | win[3] << 24 | win[5] << 16 | win[7] << 8;
  }
  secure_wipe(&kv, sizeof kv);
  secure_wipe(&cd, sizeof cd);
}

// Runs one block in place, with *l as the first four bytes of the block read big-endian and *r as
// the last four. No chaining is applied.
void des_encrypt_halves(const DesKey* k, uint32_t* l, uint32_t* r) {
  ip(*l, *r);
  rounds_enc(k, *l, *r);
  fp(*l, *r);
}
void des_decrypt_halves(const DesKey* k, uint32_t* l, uint32_t* r) {
  ip(*l, *r);
  rounds_dec(k, *l, *r);
  fp(*l, *r);
}

}  // namespace cipherimpl

namespace {

// ---- Block operations on N keys (1: DES, 3: EDE triple DES) ---------------

template <int N>
inline void block_enc(const DesKey* k, uint32_t& l, uint32_t& r) {
  // The permutations are done once for all stages, since the final permutation of one stage and
  // the initial one of the next would cancel. With three equal keys the first two stages undo each
  // other and the result is single DES.
  ip(l, r);
  rounds_enc(&k[0], l, r);
  if constexpr (N == 3) {
    rounds_dec(&k[1], l, r);
    rounds_enc(&k[2], l, r);
  }
  fp(l, r);
}
template <int N>
inline void block_dec(const DesKey* k, uint32_t& l, uint32_t& r) {
  ip(l, r);
  // Undoes the stages last to first, each with its opposite. With one key only the call after this
  // block remains.
  if constexpr (N == 3) {
    rounds_dec(&k[2], l, r);
    rounds_enc(&k[1], l, r);
  }
  rounds_dec(&k[0], l, r);
  fp(l, r);
}

// One CBC layer; iv is two big-endian words.
template <int N>
void cbc_enc(const DesKey* k, uint32_t iv[2], uint8_t* buf, size_t len) {
  // l and r hold the previous ciphertext block throughout, starting with the iv. len must be a
  // multiple of 8, or the last pass would run past the buffer; the callers check this.
  uint32_t l = iv[0], r = iv[1];
  for (size_t i = 0; i < len; i += 8) {
    l ^= load_be32(buf + i);
    r ^= load_be32(buf + i + 4);
    block_enc<N>(k, l, r);
    store_be32(buf + i, l);
    store_be32(buf + i + 4, r);
  }
  // The last ciphertext block is kept, so a message may be split over several calls. With len 0
  // the iv stays as it was.
  iv[0] = l;
  iv[1] = r;
}
template <int N>
void cbc_dec(const DesKey* k, uint32_t iv[2], uint8_t* buf, size_t len) {
  uint32_t cl = iv[0], cr = iv[1];
  for (size_t i = 0; i < len; i += 8) {
    // The ciphertext is saved before the plaintext overwrites it in place, because the next block
    // needs it for its XOR.
    uint32_t xl = load_be32(buf + i), xr = load_be32(buf + i + 4);
    uint32_t l = xl, r = xr;
    block_dec<N>(k, l, r);
    store_be32(buf + i, l ^ cl);
    store_be32(buf + i + 4, r ^ cr);
    cl = xl;
    cr = xr;
  }
  iv[0] = cl;
  iv[1] = cr;
}
// SDCTR with a 64-bit big-endian counter.
template <int N>
void ctr(const DesKey* k, uint32_t iv[2], uint8_t* buf, size_t len) {
  // Joining the words lets the increment carry from the low one into the high one: {0, 0xffffffff}
  // is followed by {1, 0}. After all ones the counter wraps to zero.
  uint64_t c = uint64_t(iv[0]) << 32 | iv[1];
  for (size_t i = 0; i < len; i += 8) {
    uint32_t l = uint32_t(c >> 32), r = uint32_t(c);
    // Only the counter is encrypted, so the block cipher runs forwards for decryption as well.
    block_enc<N>(k, l, r);
    store_be32(buf + i, load_be32(buf + i) ^ l);
    store_be32(buf + i + 4, load_be32(buf + i + 4) ^ r);
    ++c;
  }
  iv[0] = uint32_t(c >> 32);
  iv[1] = uint32_t(c);
}

// ---- SSH-2 descriptors --------------------------------------------------------

template <int N>
struct DesContext {
  DesKey k[N];
  uint32_t iv[2];  // chaining value or counter
};

// The handle carries no record of N. Each descriptor must therefore use functions of a single N
// throughout, or the cast would read the wrong layout.
template <int N>
DesContext<N>* ctx(CipherContext* c) {
  return reinterpret_cast<DesContext<N>*>(c);
}

template <int N>
CipherContext* des_make() {
  auto* c = context_new<DesContext<N>>();
  uint8_t zero[8] = {};
  // Expanding an all-zero key gives the schedules defined contents before des_set_key is called.
  for (int i = 0; i < N; ++i) des_key_setup(&c->k[i], zero);
  return reinterpret_cast<CipherContext*>(c);
}
template <int N>
void des_free(CipherContext* c) {
  context_free(ctx<N>(c));
}
template <int N>
void des_set_iv(CipherContext* c, const uint8_t* iv) {
  ctx<N>(c)->iv[0] = load_be32(iv);
  ctx<N>(c)->iv[1] = load_be32(iv + 4);
}
// Reads 8 * N bytes, one 8-byte DES key after another, and leaves the iv alone.
template <int N>
void des_set_key(CipherContext* c, const uint8_t* key) {
  for (int i = 0; i < N; ++i) des_key_setup(&ctx<N>(c)->k[i], key + 8 * i);
}
// A length that whole_blocks refuses returns false before buf or the iv is touched.
template <int N>
bool des_cbc_encrypt(CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  cbc_enc<N>(ctx<N>(c)->k, ctx<N>(c)->iv, buf, len);
  return true;
}
template <int N>
bool des_cbc_decrypt(CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  cbc_dec<N>(ctx<N>(c)->k, ctx<N>(c)->iv, buf, len);
  return true;
}
template <int N>
bool des_ctr_crypt(CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  ctr<N>(ctx<N>(c)->k, ctx<N>(c)->iv, buf, len);
  return true;
}

// The bit strength counts 56 bits per key without parity (3 * 56 = 168), while the key length
// counts the bytes supplied, parity included (3 * 8 = 24).
template <int N>
constexpr SshCipher des_cbc_cipher(const char* name, const char* display) {
  return {des_make<N>, des_free<N>, des_set_iv<N>, des_set_key<N>, des_cbc_encrypt<N>,
          des_cbc_decrypt<N>, name, 8, N == 3 ? 168u : 56u, SSH_CIPHER_IS_CBC, display, 8 * N};
}

}  // namespace

// The same function fills the encrypt and decrypt slots, since XOR with the keystream undoes
// itself.
constexpr SshCipher ssh_3des_ctr = {des_make<3>,      des_free<3>,     des_set_iv<3>,
                                    des_set_key<3>,   des_ctr_crypt<3>, des_ctr_crypt<3>,
                                    "3des-ctr",       8,               168,
                                    0,                "triple-DES SDCTR", 24};
constexpr SshCipher ssh_3des_cbc = des_cbc_cipher<3>("3des-cbc", "triple-DES CBC");
constexpr SshCipher ssh_des_cbc = des_cbc_cipher<1>("des-cbc", "single-DES CBC");
// The name single-DES CBC had before RFC 4253.
constexpr SshCipher ssh_des_cbc_sshcom = des_cbc_cipher<1>("des-cbc@ssh.com", "single-DES CBC");

// ---- SSH-1 ---------------------------------------------------------------------

namespace {

// Inner-CBC triple DES: three CBC layers, each with its own chaining value,
// for each direction.
struct Ssh1DesDirection {
  DesKey k[3];
  // Indexed by layer, then by word; layer i belongs to key i.
  uint32_t iv[3][2];
};
// Both directions hold the same keys but advance their chaining values separately, so sending does
// not disturb receiving.
struct Ssh13DesContext {
  Ssh1DesDirection enc, dec;
};

// Each layer runs over the whole buffer before the next one starts. That equals working block by
// block, because a layer's output depends only on the current and earlier blocks of its input.
void inner_cbc_encrypt(Ssh1DesDirection* d, uint8_t* buf, size_t len) {
  cbc_enc<1>(&d->k[0], d->iv[0], buf, len);
  cbc_dec<1>(&d->k[1], d->iv[1], buf, len);
  cbc_enc<1>(&d->k[2], d->iv[2], buf, len);
}
// Peels the layers off in reverse, each with its inverse. The chaining values stay in step: iv[1]
// is the last input of the middle layer when encrypting and its last output here, which is the
// same block.
void inner_cbc_decrypt(Ssh1DesDirection* d, uint8_t* buf, size_t len) {
  cbc_dec<1>(&d->k[2], d->iv[2], buf, len);
  cbc_enc<1>(&d->k[1], d->iv[1], buf, len);
  cbc_dec<1>(&d->k[0], d->iv[0], buf, len);
}

Ssh13DesContext* ctx3(Ssh1CipherContext* c) { return reinterpret_cast<Ssh13DesContext*>(c); }

Ssh1CipherContext* ssh1_3des_make() {
  auto* c = context_new<Ssh13DesContext>();
  uint8_t zero[24] = {};
  for (int i = 0; i < 3; ++i) {
    des_key_setup(&c->enc.k[i], zero);
    c->dec.k[i] = c->enc.k[i];
  }
  return reinterpret_cast<Ssh1CipherContext*>(c);
}
void ssh1_3des_free(Ssh1CipherContext* c) { context_free(ctx3(c)); }
// Takes 24 bytes of key. Both chaining values return to zero, so setting a key also starts both
// streams afresh.
void ssh1_3des_set_key(Ssh1CipherContext* c, const uint8_t* key) {
  Ssh13DesContext* x = ctx3(c);
  for (int i = 0; i < 3; ++i) {
    des_key_setup(&x->enc.k[i], key + 8 * i);
    x->dec.k[i] = x->enc.k[i];
  }
  std::memset(x->enc.iv, 0, sizeof x->enc.iv);
  std::memset(x->dec.iv, 0, sizeof x->dec.iv);
}
bool ssh1_3des_encrypt(Ssh1CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  inner_cbc_encrypt(&ctx3(c)->enc, buf, len);
  return true;
}
bool ssh1_3des_decrypt(Ssh1CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  inner_cbc_decrypt(&ctx3(c)->dec, buf, len);
  return true;
}

// One key schedule serves both directions; only the chaining values are kept apart.
struct Ssh1DesContext {
  DesKey k;
  uint32_t enc_iv[2], dec_iv[2];
};
Ssh1DesContext* ctx1(Ssh1CipherContext* c) { return reinterpret_cast<Ssh1DesContext*>(c); }

Ssh1CipherContext* ssh1_des_make() {
  auto* c = context_new<Ssh1DesContext>();
  uint8_t zero[8] = {};
  des_key_setup(&c->k, zero);
  return reinterpret_cast<Ssh1CipherContext*>(c);
}
void ssh1_des_free(Ssh1CipherContext* c) { context_free(ctx1(c)); }
void ssh1_des_set_key(Ssh1CipherContext* c, const uint8_t* key) {
  des_key_setup(&ctx1(c)->k, key);
  std::memset(ctx1(c)->enc_iv, 0, sizeof ctx1(c)->enc_iv);
  std::memset(ctx1(c)->dec_iv, 0, sizeof ctx1(c)->dec_iv);
}
bool ssh1_des_encrypt(Ssh1CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  cbc_enc<1>(&ctx1(c)->k, ctx1(c)->enc_iv, buf, len);
  return true;
}
bool ssh1_des_decrypt(Ssh1CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  cbc_dec<1>(&ctx1(c)->k, ctx1(c)->dec_iv, buf, len);
  return true;
}

}  // namespace

constexpr Ssh1Cipher ssh1_3des = {ssh1_3des_make,    ssh1_3des_free,    ssh1_3des_set_key,
                                  ssh1_3des_encrypt, ssh1_3des_decrypt, 8,
                                  "triple-DES inner-CBC"};
constexpr Ssh1Cipher ssh1_des = {ssh1_des_make,    ssh1_des_free,    ssh1_des_set_key,
                                 ssh1_des_encrypt, ssh1_des_decrypt, 8,
                                 "single-DES CBC"};

// ---- Fixed-purpose decryptors --------------------------------------------------

bool des3_ssh1_decrypt_blob(const uint8_t key[16], uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  auto* d = context_new<Ssh1DesDirection>();
  des_key_setup(&d->k[0], key);
  des_key_setup(&d->k[1], key + 8);
  // The 16-byte key holds just two DES keys, and the outer layers share the first.
  d->k[2] = d->k[0];
  inner_cbc_decrypt(d, buf, len);
  context_free(d);
  return true;
}

void des_xdm_decrypt(const uint8_t key[7], uint8_t buf[24]) {
  // 56 bits, most significant first, seven to each key byte.
  uint64_t bits = 0;
  for (int i = 0; i < 7; ++i) bits = bits << 8 | key[i];
  uint8_t k8[8];
  // Takes seven bits at a time from the top and leaves the parity bit zero. If key[0] is 0xff and
  // the rest are zero, k8 starts with 0xfe, 0x80.
  for (int i = 0; i < 8; ++i) k8[i] = static_cast<uint8_t>(((bits >> (49 - 7 * i)) & 0x7f) << 1);
  auto* c = context_new<DesContext<1>>();
  des_key_setup(&c->k[0], k8);
  // The length is fixed at three blocks, decrypted in place.
  cbc_dec<1>(c->k, c->iv, buf, 24);
  context_free(c);
  secure_wipe(k8, sizeof k8);
  secure_wipe(&bits, sizeof bits);
}
