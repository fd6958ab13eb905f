// AES (FIPS-197): the key schedule, the portable table code, the CBC and
// SDCTR modes (RFC 4253, RFC 4344) and their SSH-2 descriptors, and the
// key-file blob decryptor. Each call picks the AES instructions (aes_ni.cpp)
// when the processor has them.
//
// The portable code is the classic four-table form: one round is sixteen
// table lookups, which keeps it fast on processors without AES-NI; like
// every table implementation it is not constant-time against a local cache
// observer.
#include <array>
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/cipher_internal.h"
#include "crypto/cpu.h"

using namespace cipherimpl;

namespace {

// ---- Tables, computed at compile time -------------------------------------

constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }
// Multiplies in AES's byte field by shift and add: each set bit of b adds (XORs) the matching
// doubling of a. For b = 3 that is a ^ xtime(a). The loop ends when b runs out of bits, so b = 0
// gives 0.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// te merges SubBytes, ShiftRows' byte selection and MixColumns into one lookup per state byte, and
// td does the same for the inverse round. Index k is the byte's row, counted from the top byte of
// the word; table k is table 0 rotated right by 8k bits.
struct Tables {
  uint8_t sbox[256], inv_sbox[256];
  uint32_t te[4][256], td[4][256];
};

constexpr uint32_t ror8(uint32_t x) { return (x >> 8) | (x << 24); }

constexpr Tables make_tables() {
  Tables t{};
  // Multiplicative inverses through powers of the generator 3.
  uint8_t exp[256]{}, log[256]{};
  // The powers of 3 run through all 255 nonzero bytes before repeating, so exp[0..254] and log are
  // filled completely, except log[0], which has no meaning and is never read because zero is
  // handled apart below.
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = gmul(x, 3);
  }
  for (int i = 0; i < 256; ++i) {
    // The inverse of 3^n is 3^(255-n). The % 255 matters for i = 1, whose log is 0: it must read
    // exp[0] = 1, since exp[255] is never filled. Zero has no inverse, and AES maps it to itself
    // here.
    uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
    uint8_t s = inv;
    uint8_t b = inv;
    // XORs the inverse with its left rotations by 1, 2, 3 and 4 bits; b carries the rotated copy
    // from step to step. For i = 0 all of these are zero, so the entry is just the constant 0x63.
    for (int r = 0; r < 4; ++r) {  // the affine transform
      b = static_cast<uint8_t>((b << 1) | (b >> 7));
      s ^= b;
    }
    s ^= 0x63;
    t.sbox[i] = s;
    t.inv_sbox[s] = static_cast<uint8_t>(i);
  }
  // A separate pass, because the loop above fills inv_sbox in the order of S-box outputs and the
  // whole of it is known only when that loop has ended.
  for (int i = 0; i < 256; ++i) {
    uint8_t s = t.sbox[i];
    // One MixColumns column, times 2, 1, 1 and 3 from the top byte down. For i = 0, s is 0x63, so
    // te[0][0] is 0xc66363a5 and te[1][0], rotated by a byte, is 0xa5c66363.
    uint32_t e = uint32_t(gmul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | gmul(s, 3);
    uint8_t v = t.inv_sbox[i];
    // The matching InvMixColumns column, times 14, 9, 13 and 11, of the inverse S-box value.
    uint32_t d = uint32_t(gmul(v, 14)) << 24 | uint32_t(gmul(v, 9)) << 16 |
                 uint32_t(gmul(v, 13)) << 8 | gmul(v, 11);
    for (int k = 0; k < 4; ++k) {
      t.te[k][i] = e;
      t.td[k][i] = d;
      e = ror8(e);
      d = ror8(d);
    }
  }
  return t;
}

constexpr Tables T = make_tables();
// Fails the build if the generated tables go wrong: the zero entry checks the affine constant,
// 0x53 checks the inverse and rotations as well, and the last term checks the inverse direction.
static_assert(T.sbox[0] == 0x63 && T.sbox[0x53] == 0xed && T.inv_sbox[0x63] == 0);

// Puts the four bytes of a word through the S-box, each staying in its place; only the key
// schedule needs this without MixColumns.
constexpr uint32_t sub_word(uint32_t w) {
  return uint32_t(T.sbox[w >> 24]) << 24 | uint32_t(T.sbox[(w >> 16) & 255]) << 16 |
         uint32_t(T.sbox[(w >> 8) & 255]) << 8 | T.sbox[w & 255];
}

// InvMixColumns of one column word, through the tables: td[k][sbox[b]]
// is InvMixColumns of b in column position k.
inline uint32_t inv_mix_word(uint32_t w) {
  return T.td[0][T.sbox[w >> 24]] ^ T.td[1][T.sbox[(w >> 16) & 255]] ^
         T.td[2][T.sbox[(w >> 8) & 255]] ^ T.td[3][T.sbox[w & 255]];
}

// ---- Block functions --------------------------------------------------------

#define TE(k, x) T.te[k][(x) & 255]
#define TD(k, x) T.td[k][(x) & 255]

// One block on its four big-endian state words.
template <uint32_t NR>
__attribute__((always_inline)) inline void encrypt_words(const uint32_t* rk, uint32_t& w0, uint32_t& w1,
                                                         uint32_t& w2, uint32_t& w3) {
  // Round key 0 is XORed in before the first round; rk then moves on four words per round. NR is a
  // template argument so that the round loop has a fixed count and can be unrolled completely.
  uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
  uint32_t t0, t1, t2, t3;
#pragma GCC unroll 14
  for (uint32_t r = 1; r < NR; ++r) {
    rk += 4;
    // Each new column takes its bytes from four different old columns, which is ShiftRows. All
    // four old words are therefore needed until the last new one is made, hence the separate t0 to
    // t3.
    t0 = TE(0, s0 >> 24) ^ TE(1, s1 >> 16) ^ TE(2, s2 >> 8) ^ TE(3, s3) ^ rk[0];
    t1 = TE(0, s1 >> 24) ^ TE(1, s2 >> 16) ^ TE(2, s3 >> 8) ^ TE(3, s0) ^ rk[1];
    t2 = TE(0, s2 >> 24) ^ TE(1, s3 >> 16) ^ TE(2, s0 >> 8) ^ TE(3, s1) ^ rk[2];
    t3 = TE(0, s3 >> 24) ^ TE(1, s0 >> 16) ^ TE(2, s1 >> 8) ^ TE(3, s2) ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The last AES round has no MixColumns, so it uses the plain S-box instead of te, with the same
  // choice of columns and the final round key.
  const uint8_t* sb = T.sbox;
  w0 = (uint32_t(sb[s0 >> 24]) << 24 | uint32_t(sb[(s1 >> 16) & 255]) << 16 |
        uint32_t(sb[(s2 >> 8) & 255]) << 8 | sb[s3 & 255]) ^ rk[0];
  w1 = (uint32_t(sb[s1 >> 24]) << 24 | uint32_t(sb[(s2 >> 16) & 255]) << 16 |
        uint32_t(sb[(s3 >> 8) & 255]) << 8 | sb[s0 & 255]) ^ rk[1];
  w2 = (uint32_t(sb[s2 >> 24]) << 24 | uint32_t(sb[(s3 >> 16) & 255]) << 16 |
        uint32_t(sb[(s0 >> 8) & 255]) << 8 | sb[s1 & 255]) ^ rk[2];
  w3 = (uint32_t(sb[s3 >> 24]) << 24 | uint32_t(sb[(s0 >> 16) & 255]) << 16 |
        uint32_t(sb[(s1 >> 8) & 255]) << 8 | sb[s2 & 255]) ^ rk[3];
}

// Mirrors encrypt_words but expects the dkw schedule, not ekw. The inverse row shift goes the
// other way: column 0 takes its bytes from columns 0, 3, 2 and 1, where encryption takes 0, 1, 2
// and 3.
template <uint32_t NR>
__attribute__((always_inline)) inline void decrypt_words(const uint32_t* rk, uint32_t& w0, uint32_t& w1,
                                                         uint32_t& w2, uint32_t& w3) {
  uint32_t s0 = w0 ^ rk[0], s1 = w1 ^ rk[1], s2 = w2 ^ rk[2], s3 = w3 ^ rk[3];
  uint32_t t0, t1, t2, t3;
#pragma GCC unroll 14
  for (uint32_t r = 1; r < NR; ++r) {
    rk += 4;
    t0 = TD(0, s0 >> 24) ^ TD(1, s3 >> 16) ^ TD(2, s2 >> 8) ^ TD(3, s1) ^ rk[0];
    t1 = TD(0, s1 >> 24) ^ TD(1, s0 >> 16) ^ TD(2, s3 >> 8) ^ TD(3, s2) ^ rk[1];
    t2 = TD(0, s2 >> 24) ^ TD(1, s1 >> 16) ^ TD(2, s0 >> 8) ^ TD(3, s3) ^ rk[2];
    t3 = TD(0, s3 >> 24) ^ TD(1, s2 >> 16) ^ TD(2, s1 >> 8) ^ TD(3, s0) ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const uint8_t* ib = T.inv_sbox;
  w0 = (uint32_t(ib[s0 >> 24]) << 24 | uint32_t(ib[(s3 >> 16) & 255]) << 16 |
        uint32_t(ib[(s2 >> 8) & 255]) << 8 | ib[s1 & 255]) ^ rk[0];
  w1 = (uint32_t(ib[s1 >> 24]) << 24 | uint32_t(ib[(s0 >> 16) & 255]) << 16 |
        uint32_t(ib[(s3 >> 8) & 255]) << 8 | ib[s2 & 255]) ^ rk[1];
  w2 = (uint32_t(ib[s2 >> 24]) << 24 | uint32_t(ib[(s1 >> 16) & 255]) << 16 |
        uint32_t(ib[(s0 >> 8) & 255]) << 8 | ib[s3 & 255]) ^ rk[2];
  w3 = (uint32_t(ib[s3 >> 24]) << 24 | uint32_t(ib[(s2 >> 16) & 255]) << 16 |
        uint32_t(ib[(s1 >> 8) & 255]) << 8 | ib[s0 & 255]) ^ rk[3];
}

// Two independent blocks at once: the rounds of one block are a chain of
// dependent loads, and a second chain fills the gaps (counter mode and CBC
// decryption have independent blocks to offer).
template <uint32_t NR, bool Decrypt>
__attribute__((always_inline)) inline void crypt_words2(const uint32_t* rk, uint32_t* a, uint32_t* b) {
  // Works on local copies and writes a and b back only at the end. Both blocks share one schedule,
  // which must be dkw when Decrypt is set and ekw otherwise.
  uint32_t a0 = a[0] ^ rk[0], a1 = a[1] ^ rk[1], a2 = a[2] ^ rk[2], a3 = a[3] ^ rk[3];
  uint32_t b0 = b[0] ^ rk[0], b1 = b[1] ^ rk[1], b2 = b[2] ^ rk[2], b3 = b[3] ^ rk[3];
#define ROUND_E(s0, s1, s2, s3, t0, t1, t2, t3)                                  \
  t0 = TE(0, s0 >> 24) ^ TE(1, s1 >> 16) ^ TE(2, s2 >> 8) ^ TE(3, s3) ^ rk[0]; \
  t1 = TE(0, s1 >> 24) ^ TE(1, s2 >> 16) ^ TE(2, s3 >> 8) ^ TE(3, s0) ^ rk[1]; \
  t2 = TE(0, s2 >> 24) ^ TE(1, s3 >> 16) ^ TE(2, s0 >> 8) ^ TE(3, s1) ^ rk[2]; \
  t3 = TE(0, s3 >> 24) ^ TE(1, s0 >> 16) ^ TE(2, s1 >> 8) ^ TE(3, s2) ^ rk[3];
#define ROUND_D(s0, s1, s2, s3, t0, t1, t2, t3)                                  \
  t0 = TD(0, s0 >> 24) ^ TD(1, s3 >> 16) ^ TD(2, s2 >> 8) ^ TD(3, s1) ^ rk[0]; \
  t1 = TD(0, s1 >> 24) ^ TD(1, s0 >> 16) ^ TD(2, s3 >> 8) ^ TD(3, s2) ^ rk[1]; \
  t2 = TD(0, s2 >> 24) ^ TD(1, s1 >> 16) ^ TD(2, s0 >> 8) ^ TD(3, s3) ^ rk[2]; \
  t3 = TD(0, s3 >> 24) ^ TD(1, s2 >> 16) ^ TD(2, s1 >> 8) ^ TD(3, s0) ^ rk[3];
#pragma GCC unroll 14
  for (uint32_t r = 1; r < NR; ++r) {
    rk += 4;
    uint32_t x0, x1, x2, x3, y0, y1, y2, y3;
    if constexpr (Decrypt) {
      ROUND_D(a0, a1, a2, a3, x0, x1, x2, x3)
      ROUND_D(b0, b1, b2, b3, y0, y1, y2, y3)
    } else {
      ROUND_E(a0, a1, a2, a3, x0, x1, x2, x3)
      ROUND_E(b0, b1, b2, b3, y0, y1, y2, y3)
    }
    a0 = x0, a1 = x1, a2 = x2, a3 = x3;
    b0 = y0, b1 = y1, b2 = y2, b3 = y3;
  }
#undef ROUND_E
#undef ROUND_D
  rk += 4;
  const uint8_t* sb = Decrypt ? T.inv_sbox : T.sbox;
#define LAST(s0, s1, s2, s3, i) \
  ((uint32_t(sb[s0 >> 24]) << 24 | uint32_t(sb[(s1 >> 16) & 255]) << 16 | uint32_t(sb[(s2 >> 8) & 255]) << 8 | sb[s3 & 255]) ^ rk[i])
  // LAST always reads its arguments from top byte to bottom byte, so the direction lies in their
  // order alone: descending columns for decryption, ascending for encryption. It reads the locals,
  // so storing a[0] first does not disturb a[1].
  if constexpr (Decrypt) {
    a[0] = LAST(a0, a3, a2, a1, 0), a[1] = LAST(a1, a0, a3, a2, 1), a[2] = LAST(a2, a1, a0, a3, 2), a[3] = LAST(a3, a2, a1, a0, 3);
    b[0] = LAST(b0, b3, b2, b1, 0), b[1] = LAST(b1, b0, b3, b2, 1), b[2] = LAST(b2, b1, b0, b3, 2), b[3] = LAST(b3, b2, b1, b0, 3);
  } else {
    a[0] = LAST(a0, a1, a2, a3, 0), a[1] = LAST(a1, a2, a3, a0, 1), a[2] = LAST(a2, a3, a0, a1, 2), a[3] = LAST(a3, a0, a1, a2, 3);
    b[0] = LAST(b0, b1, b2, b3, 0), b[1] = LAST(b1, b2, b3, b0, 1), b[2] = LAST(b2, b3, b0, b1, 2), b[3] = LAST(b3, b0, b1, b2, 3);
  }
#undef LAST
}

#undef TE
#undef TD

}  // namespace

namespace cipherimpl {

// Expands the key into both directions at once, as words for the table code and as bytes for the
// AES instructions. key_len must be 16, 24 or 32: nk is then 4, 6 or 8 words, the rounds 10, 12 or
// 14, and the schedule 44, 52 or 60 words.
void aes_key_setup(AesKey* k, const uint8_t* key, size_t key_len) {
  const uint32_t nk = static_cast<uint32_t>(key_len / 4);
  const uint32_t nr = nk + 6;
  const uint32_t total = 4 * (nr + 1);
  uint32_t* w = k->ekw;
  for (uint32_t i = 0; i < nk; ++i) w[i] = load_be32(key + 4 * i);
  uint32_t rcon = 1;
  for (uint32_t i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      // The first word of every nk-word group is rotated by a byte, substituted and given the
      // round constant.
      t = sub_word((t << 8) | (t >> 24)) ^ (rcon << 24);
      // The constant doubles in the AES field, not as an integer: after 0x80 comes 0x1b, then
      // 0x36. AES-128 gets that far, as it uses ten constants.
      rcon = xtime(static_cast<uint8_t>(rcon));
    } else if (nk > 6 && i % nk == 4) {
      // Only 256-bit keys have this extra substitution, halfway through each group of eight words.
      t = sub_word(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  k->rounds = nr;
  // Equivalent inverse cipher: the round keys reversed, the middle ones
  // through InvMixColumns.
  for (uint32_t r = 0; r <= nr; ++r)
    for (uint32_t j = 0; j < 4; ++j) {
      uint32_t v = w[4 * (nr - r) + j];
      // td applies InvMixColumns to the state before the round key is XORed in, so the key must
      // have gone through it too. The first and last keys are used outside the td rounds and stay
      // as they are.
      k->dkw[4 * r + j] = (r == 0 || r == nr) ? v : inv_mix_word(v);
    }
  // aes_ni.cpp loads ek and dk as byte vectors. Filling both forms every time lets a call take
  // either path with the same key.
  for (uint32_t i = 0; i < total; ++i) {
    store_be32(k->ek + 4 * i, k->ekw[i]);
    store_be32(k->dk + 4 * i, k->dkw[i]);
  }
}

}  // namespace cipherimpl

namespace {

// The round keys are copied next to the loop's own stack data. Read from
// the heap, they slowed some runs badly, depending on where the stack was
// placed (heap keys that agree with stack spills in their low 12 address
// bits look to the processor like stores they must wait for).
template <uint32_t NR, bool Decrypt>
struct LocalKeys {
  // NR must equal the key's round count, since it fixes how many words are copied; AES_DISPATCH
  // sees to that.
  uint32_t w[4 * (NR + 1)];
  explicit LocalKeys(const AesKey* k) { std::memcpy(w, Decrypt ? k->dkw : k->ekw, sizeof w); }
  ~LocalKeys() { secure_wipe(w, sizeof w); }
  LocalKeys(const LocalKeys&) = delete;
  LocalKeys& operator=(const LocalKeys&) = delete;
};

// Encrypts successive counter values and XORs them onto buf, so the same call encrypts and
// decrypts. The counter is written back pointing at the next unused block, which lets a later call
// continue the key stream.
template <uint32_t NR>
void ctr_nr(const AesKey* k, uint8_t ctr[16], uint8_t* buf, size_t blocks) {
  LocalKeys<NR, false> keys(k);
  const uint32_t* rk = keys.w;
  // The counter stays in memory as words: registers are what the rounds need.
  uint32_t c[4] = {load_be32(ctr), load_be32(ctr + 4), load_be32(ctr + 8), load_be32(ctr + 12)};
  auto step = [&c] {
    // Adds one to the 128-bit big-endian counter. A word is touched only when the one below it
    // wrapped to zero: {0, 0, 0, 0xffffffff} becomes {0, 0, 1, 0}. All ones wraps to all zeros.
    if (++c[3] == 0 && ++c[2] == 0 && ++c[1] == 0) ++c[0];
  };
  for (; blocks >= 2; blocks -= 2, buf += 32) {
    uint32_t a[4] = {c[0], c[1], c[2], c[3]};
    step();
    uint32_t b[4] = {c[0], c[1], c[2], c[3]};
    step();
    crypt_words2<NR, false>(rk, a, b);
    for (int i = 0; i < 4; ++i) {
      store_be32(buf + 4 * i, load_be32(buf + 4 * i) ^ a[i]);
      store_be32(buf + 16 + 4 * i, load_be32(buf + 16 + 4 * i) ^ b[i]);
    }
  }
  // At most one block is left here.
  for (; blocks; --blocks, buf += 16) {
    uint32_t w0 = c[0], w1 = c[1], w2 = c[2], w3 = c[3];
    encrypt_words<NR>(rk, w0, w1, w2, w3);
    store_be32(buf, load_be32(buf) ^ w0);
    store_be32(buf + 4, load_be32(buf + 4) ^ w1);
    store_be32(buf + 8, load_be32(buf + 8) ^ w2);
    store_be32(buf + 12, load_be32(buf + 12) ^ w3);
    if (++c[3] == 0 && ++c[2] == 0 && ++c[1] == 0) ++c[0];
  }
  for (int i = 0; i < 4; ++i) store_be32(ctr + 4 * i, c[i]);
}

// c0 to c3 are the chaining value and the ciphertext just made. Each block needs the one before
// it, so there is no pair path. The last ciphertext block goes back into iv, so that a message can
// be split over calls.
template <uint32_t NR>
void cbc_encrypt_nr(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) {
  LocalKeys<NR, false> keys(k);
  const uint32_t* rk = keys.w;
  uint32_t c0 = load_be32(iv), c1 = load_be32(iv + 4), c2 = load_be32(iv + 8), c3 = load_be32(iv + 12);
  for (; blocks; --blocks, buf += 16) {
    c0 ^= load_be32(buf);
    c1 ^= load_be32(buf + 4);
    c2 ^= load_be32(buf + 8);
    c3 ^= load_be32(buf + 12);
    encrypt_words<NR>(rk, c0, c1, c2, c3);
    store_be32(buf, c0);
    store_be32(buf + 4, c1);
    store_be32(buf + 8, c2);
    store_be32(buf + 12, c3);
  }
  store_be32(iv, c0);
  store_be32(iv + 4, c1);
  store_be32(iv + 8, c2);
  store_be32(iv + 12, c3);
}

template <uint32_t NR>
void cbc_decrypt_nr(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) {
  LocalKeys<NR, true> keys(k);
  const uint32_t* rk = keys.w;
  uint32_t c0 = load_be32(iv), c1 = load_be32(iv + 4), c2 = load_be32(iv + 8), c3 = load_be32(iv + 12);
  for (; blocks >= 2; blocks -= 2, buf += 32) {
    uint32_t a[4], b[4];
    for (int i = 0; i < 4; ++i) {
      a[i] = load_be32(buf + 4 * i);
      b[i] = load_be32(buf + 16 + 4 * i);
    }
    // crypt_words2 overwrites a and b, and the stores below overwrite buf, so both ciphertext
    // blocks are kept first: the first (m) unchains the second block, and the second (n) is the
    // chaining value for the next pair.
    uint32_t n0 = b[0], n1 = b[1], n2 = b[2], n3 = b[3];
    uint32_t m0 = a[0], m1 = a[1], m2 = a[2], m3 = a[3];
    crypt_words2<NR, true>(rk, a, b);
    store_be32(buf, a[0] ^ c0);
    store_be32(buf + 4, a[1] ^ c1);
    store_be32(buf + 8, a[2] ^ c2);
    store_be32(buf + 12, a[3] ^ c3);
    store_be32(buf + 16, b[0] ^ m0);
    store_be32(buf + 20, b[1] ^ m1);
    store_be32(buf + 24, b[2] ^ m2);
    store_be32(buf + 28, b[3] ^ m3);
    c0 = n0, c1 = n1, c2 = n2, c3 = n3;
  }
  for (; blocks; --blocks, buf += 16) {
    uint32_t x0 = load_be32(buf), x1 = load_be32(buf + 4), x2 = load_be32(buf + 8),
             x3 = load_be32(buf + 12);
    // Decrypts a copy, because the ciphertext in x0 to x3 becomes the next chaining value.
    uint32_t p0 = x0, p1 = x1, p2 = x2, p3 = x3;
    decrypt_words<NR>(rk, p0, p1, p2, p3);
    store_be32(buf, p0 ^ c0);
    store_be32(buf + 4, p1 ^ c1);
    store_be32(buf + 8, p2 ^ c2);
    store_be32(buf + 12, p3 ^ c3);
    c0 = x0, c1 = x1, c2 = x2, c3 = x3;
  }
  store_be32(iv, c0);
  store_be32(iv + 4, c1);
  store_be32(iv + 8, c2);
  store_be32(iv + 12, c3);
}


// Turns the run-time round count into the template argument. It expects k, iv, buf and blocks to
// be in scope under these names; anything other than 10 or 12 rounds runs as 14.
#define AES_DISPATCH(fn)                 \
  switch (k->rounds) {                   \
    case 10: return fn<10>(k, iv, buf, blocks); \
    case 12: return fn<12>(k, iv, buf, blocks); \
    default: return fn<14>(k, iv, buf, blocks); \
  }

}  // namespace

namespace cipherimpl {

// The portable entry points never look at the processor; that choice is made in the wrappers
// below.
void aes_ctr_portable(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) { AES_DISPATCH(ctr_nr) }
void aes_cbc_encrypt_portable(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) {
  AES_DISPATCH(cbc_encrypt_nr)
}
void aes_cbc_decrypt_portable(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) {
  AES_DISPATCH(cbc_decrypt_nr)
}

#undef AES_DISPATCH

}  // namespace cipherimpl

namespace {

// Both paths take the same key and leave the same updated counter, so which one runs can differ
// between calls without breaking the stream. Without MORVA_AES_NI only the portable code is built
// in.
void aes_ctr(const AesKey* k, uint8_t ctr[16], uint8_t* buf, size_t blocks) {
#ifdef MORVA_AES_NI
  if (cpu_aes_available()) return aes_ctr_ni(k, ctr, buf, blocks);
#endif
  aes_ctr_portable(k, ctr, buf, blocks);
}
void aes_cbc_encrypt(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) {
#ifdef MORVA_AES_NI
  if (cpu_aes_available()) return aes_cbc_encrypt_ni(k, iv, buf, blocks);
#endif
  aes_cbc_encrypt_portable(k, iv, buf, blocks);
}
void aes_cbc_decrypt(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks) {
#ifdef MORVA_AES_NI
  if (cpu_aes_available()) return aes_cbc_decrypt_ni(k, iv, buf, blocks);
#endif
  aes_cbc_decrypt_portable(k, iv, buf, blocks);
}

// ---- SSH-2 descriptors ------------------------------------------------------

struct AesContext {
  // Holds the schedules for both directions, so setting the key once serves encryption and
  // decryption.
  AesKey key;
  alignas(16) uint8_t iv[16];  // chaining value or counter
};

// CipherContext is only a handle here; the cast is valid just for contexts that aes_make created.
AesContext* ctx(CipherContext* c) { return reinterpret_cast<AesContext*>(c); }

CipherContext* aes_make() {
  auto* c = context_new<AesContext>();
  // Unkeyed still means a defined key (all zeros), never stale memory.
  uint8_t zero[16] = {};
  // The setup also fills in the round count, which AES_DISPATCH reads.
  aes_key_setup(&c->key, zero, 16);
  return reinterpret_cast<CipherContext*>(c);
}
void aes_free(CipherContext* c) { context_free(ctx(c)); }
// Replaces the running counter or chaining value with 16 new bytes. Key and IV are stored apart,
// so they may be set in either order.
void aes_set_iv(CipherContext* c, const uint8_t* iv) { std::memcpy(ctx(c)->iv, iv, 16); }
template <size_t KeyLen>
void aes_set_key(CipherContext* c, const uint8_t* key) {
  aes_key_setup(&ctx(c)->key, key, KeyLen);
}

// A length that whole_blocks rejects returns false before buf or the counter has changed. The same
// holds for the two CBC functions.
bool aes_ctr_crypt(CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 16)) return false;
  aes_ctr(&ctx(c)->key, ctx(c)->iv, buf, len / 16);
  return true;
}
bool aes_cbc_enc(CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 16)) return false;
  aes_cbc_encrypt(&ctx(c)->key, ctx(c)->iv, buf, len / 16);
  return true;
}
bool aes_cbc_dec(CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 16)) return false;
  aes_cbc_decrypt(&ctx(c)->key, ctx(c)->iv, buf, len / 16);
  return true;
}

// Counter mode is its own inverse, so the encrypt and decrypt slots hold the same function. KeyLen
// gives both the key setup and the sizes in the descriptor, so they cannot disagree.
template <size_t KeyLen>
constexpr SshCipher aes_ctr_cipher(const char* name, const char* display) {
  return {aes_make, aes_free, aes_set_iv, aes_set_key<KeyLen>, aes_ctr_crypt, aes_ctr_crypt,
          name,     16,       KeyLen * 8, 0,                   display,       KeyLen};
}
// CBC needs a different function for each direction and carries the flag that marks it as CBC.
template <size_t KeyLen>
constexpr SshCipher aes_cbc_cipher(const char* name, const char* display) {
  return {aes_make, aes_free, aes_set_iv, aes_set_key<KeyLen>, aes_cbc_enc, aes_cbc_dec,
          name,     16,       KeyLen * 8, SSH_CIPHER_IS_CBC,   display,     KeyLen};
}

}  // namespace

constexpr SshCipher ssh_aes256_ctr = aes_ctr_cipher<32>("aes256-ctr", "AES-256 SDCTR");
constexpr SshCipher ssh_aes256_cbc = aes_cbc_cipher<32>("aes256-cbc", "AES-256 CBC");
// The name AES-256 CBC had before RFC 4253 fixed "aes256-cbc".
constexpr SshCipher ssh_aes256_cbc_lysator =
    aes_cbc_cipher<32>("rijndael-cbc@lysator.liu.se", "AES-256 CBC");
constexpr SshCipher ssh_aes192_ctr = aes_ctr_cipher<24>("aes192-ctr", "AES-192 SDCTR");
constexpr SshCipher ssh_aes192_cbc = aes_cbc_cipher<24>("aes192-cbc", "AES-192 CBC");
constexpr SshCipher ssh_aes128_ctr = aes_ctr_cipher<16>("aes128-ctr", "AES-128 SDCTR");
constexpr SshCipher ssh_aes128_cbc = aes_cbc_cipher<16>("aes128-cbc", "AES-128 CBC");

// Decrypts in place through a temporary context that is released before returning. True means only
// that the length was accepted: nothing here notices a wrong key, so the caller must check the
// result by other means.
bool aes256_cbc_decrypt_blob(const uint8_t key[32], uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 16)) return false;
  AesContext* c = context_new<AesContext>();
  aes_key_setup(&c->key, key, 32);
  aes_cbc_decrypt(&c->key, c->iv, buf, len / 16);
  context_free(c);
  return true;
}
