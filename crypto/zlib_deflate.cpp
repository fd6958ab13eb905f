// The compressing half of SSH zlib: DEFLATE (RFC 1951) with the fixed
// Huffman code only, one packet at a time, each flushed to a byte boundary.
//
// Matching: every position whose three bytes are known is linked into a
// hash chain, most recent first. A search walks the chain and takes up to 32
// earlier positions (at most 32768 back) that start with the same three
// bytes; the match is the longest of them, the most recent on a tie, and may
// run to the end of the packet (longer than 258 it goes out in pieces).
// Matching is lazy by one byte: a match is held while the next position is
// searched, and given up for a literal only when the next one is longer by
// more than one.
//
// The history is one linear buffer (the last 32 KiB or more of earlier
// packets followed by the current one), so that a match can be compared
// across packets without wrapping. The hash keys exact three-byte prefixes
// (collisions are skipped by comparing them), so the candidate list is what
// a chain of exactly-matching positions would give.
#include <cstring>

#include "crypto/zlib_internal.h"
#include "util/memory.h"
#include "util/secure.h"

using namespace zlibimpl;

namespace {

constexpr unsigned kHashBits = 15;
constexpr size_t kHashSize = size_t(1) << kHashBits;
constexpr size_t kMaxCandidates = 32;
// Slack after the data so that word-wide compares and hashing may read past
// the end (the results are clipped to the real length).
constexpr size_t kSlack = 16;
constexpr size_t kInitialHistory = 4 * kWindow;

// The fixed literal/length code (RFC 1951 3.2.6), reversed, for literals.
struct BitCode {
  uint32_t bits = 0;
  uint32_t len = 0;
};

constexpr BitCode fixed_symbol(unsigned sym) {
  if (sym < 144) return {reverse_bits(0x30 + sym, 8), 8};
  if (sym < 256) return {reverse_bits(0x190 + sym - 144, 9), 9};
  if (sym < 280) return {reverse_bits(sym - 256, 7), 7};
  return {reverse_bits(0xC0 + sym - 280, 8), 8};
}

struct Tables {
  BitCode literal[256];
  BitCode length[259];  // length code and its extra bits in one piece, for 3..258
  uint32_t distance[30];  // the five-bit distance codes, reversed
  constexpr Tables() : literal(), length(), distance() {
    for (unsigned i = 0; i < 30; ++i) distance[i] = reverse_bits(i, 5);
    for (unsigned i = 0; i < 256; ++i) literal[i] = fixed_symbol(i);
    for (unsigned code = 0; code < 29; ++code) {
      unsigned base = kLengthBase[code], extra = kLengthExtra[code];
      unsigned top = code == 28 ? 258 : kLengthBase[code + 1] - 1;
      if (code == 27) top = 257;  // 258 has a code of its own
      BitCode c = fixed_symbol(257 + code);
      for (unsigned l = base; l <= top; ++l)
        length[l] = {c.bits | ((l - base) << c.len), c.len + extra};
    }
  }
};
constexpr Tables kTables;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uintptr_t load_word(const uint8_t* p) {
  uintptr_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t hash3(uint32_t tri) { return (tri * 2654435761u) >> (32 - kHashBits); }

// How many bytes at a and b agree, at most max (both may be read up to a
// word past max).
inline size_t match_length(const uint8_t* a, const uint8_t* b, size_t max) {
  size_t n = 0;
  while (n < max) {
    uintptr_t x = load_word(a + n) ^ load_word(b + n);
    if (x) {
      n += size_t(__builtin_ctzll(x)) >> 3;
      return n < max ? n : max;
    }
    n += sizeof(uintptr_t);
  }
  return max;
}

struct BitWriter {
  uint8_t* p;
  uint64_t acc;
  unsigned n;
  // n < 32 before and k <= 32, so nothing falls off the accumulator.
  void put(uint32_t v, unsigned k) {
    acc |= uint64_t(v) << n;
    n += k;
    if (n >= 32) {
      uint32_t w = uint32_t(acc);
      std::memcpy(p, &w, 4);
      p += 4;
      acc >>= 32;
      n -= 32;
    }
  }
  void whole_bytes() {
    while (n >= 8) {
      *p++ = uint8_t(acc);
      acc >>= 8;
      n -= 8;
    }
  }
};

}  // namespace

struct SshCompressState {
  uint8_t* buf;     // history, then the packet being compressed
  size_t cap;       // usable bytes of buf (kSlack more are allocated)
  size_t len;       // bytes held
  size_t hashed;    // positions below this are linked into their chains
  uint32_t* head;   // chain heads: position + 1, 0 for none
  uint32_t* prev;   // per position (mod 32768): the next older position + 1
  uint64_t bits;    // bits not yet forming a whole output byte
  unsigned nbits;
  bool header_written;
  bool block_open;  // a fixed-Huffman block header is among the bits sent
  bool stored_next;
};

namespace {

void insert(SshCompressState* c, size_t pos) {
  uint32_t h = hash3(load32(c->buf + pos) & 0xFFFFFF);
  c->prev[pos & (kWindow - 1)] = c->head[h];
  c->head[h] = uint32_t(pos + 1);
}

// Makes room for `extra` more bytes: drops whole multiples of 32 KiB of
// old history (which keeps positions congruent mod 32768, so prev[] stays
// valid), then grows the buffer if that was not enough.
void make_room(SshCompressState* c, size_t extra) {
  if (extra <= c->cap - c->len) return;
  if (c->len > kWindow) {
    size_t drop = (c->len - kWindow) / kWindow * kWindow;
    if (drop) {
      std::memmove(c->buf, c->buf + drop, c->len - drop);
      secure_wipe(c->buf + c->len - drop, drop);
      c->len -= drop;
      c->hashed -= drop;
      uint32_t d = uint32_t(drop);
      for (size_t i = 0; i < kHashSize; ++i) c->head[i] = c->head[i] > d ? c->head[i] - d : 0;
      for (size_t i = 0; i < kWindow; ++i) c->prev[i] = c->prev[i] > d ? c->prev[i] - d : 0;
    }
  }
  if (extra <= c->cap - c->len) return;
  size_t cap = c->cap;
  while (extra > cap - c->len) cap *= 2;
  auto* nb = static_cast<uint8_t*>(mem_alloc(cap + kSlack, 1));
  std::memcpy(nb, c->buf, c->len);
  std::memset(nb + c->len, 0, cap + kSlack - c->len);
  secure_wipe(c->buf, c->cap + kSlack);
  mem_free(c->buf);
  c->buf = nb;
  c->cap = cap;
}

// One search: the walk down the chain for the position at `cur`, and the
// best match so far. Chain entries are positions + 1, so "v > limit" keeps
// exactly the positions at most 32768 back and stops at the empty entry 0.
struct Search {
  const uint8_t* cur;
  size_t max;       // bytes from cur to the end of the packet
  uint32_t tri;     // the three bytes every candidate must start with
  uint32_t limit;
  uint32_t v;       // the next chain entry to look at
  size_t best;      // starts at 2: every candidate then passes the check at byte `best`
  uint32_t best_v;  // 0 while nothing was found
  uint8_t at_best;  // cur[best]
  size_t left;      // candidates still allowed
  bool done;

  void start(const uint8_t* buf, size_t p, size_t end) {
    cur = buf + p;
    max = end - p;
    tri = load32(cur) & 0xFFFFFF;
    limit = uint32_t(p > kWindow ? p - kWindow : 0);
    best = 2;
    best_v = 0;
    at_best = cur[2];
    left = kMaxCandidates;
    done = false;
  }
  // Weighs the candidate at position v - 1.
  void consider(const uint8_t* buf, uint32_t cand) {
    const uint8_t* q = buf + (cand - 1);
    if ((load32(q) & 0xFFFFFF) != tri) return;  // another string in this bucket
    // Only a candidate that also agrees at byte `best` can be longer.
    if (q[best] == at_best) {
      size_t n = 3 + match_length(q + 3, cur + 3, max - 3);
      if (n > best) {
        best = n;
        best_v = cand;
        if (n == max) {  // older candidates could at most tie
          done = true;
          return;
        }
        at_best = cur[best];
      }
    }
    if (--left == 0) done = true;
  }
  void step(const uint8_t* buf, const uint32_t* prev) {
    if (v <= limit) {
      done = true;
      return;
    }
    uint32_t cand = v;
    v = prev[(cand - 1) & (kWindow - 1)];
    consider(buf, cand);
  }
  size_t length(size_t p, size_t* dist) const {
    *dist = p + 1 - best_v;
    return best_v ? best : 0;
  }
};

// The longest earlier matches for positions p and p + 1 (each with at
// least 3 bytes before end, p + 1 only when `both`), searched together:
// the two chain walks are independent, so the processor overlaps their
// memory loads. p + 1 is searched as it will be once p is linked: p itself
// is its newest candidate. This loop is where compression spends its time.
void find_matches(const SshCompressState* c, size_t p, size_t end, bool both, size_t* len0,
                  size_t* dist0, size_t* len1, size_t* dist1) {
  const uint8_t* buf = c->buf;
  const uint32_t* prev = c->prev;
  Search a, b;
  a.start(buf, p, end);
  a.v = c->head[hash3(a.tri)];
  if (both) {
    b.start(buf, p + 1, end);
    b.v = c->head[hash3(b.tri)];
    b.consider(buf, uint32_t(p + 1));
  } else {
    b.done = true;
  }
  while (!a.done && !b.done) {
    a.step(buf, prev);
    b.step(buf, prev);
  }
  while (!a.done) a.step(buf, prev);
  while (!b.done) b.step(buf, prev);
  *len0 = a.length(p, dist0);
  if (both) *len1 = b.length(p + 1, dist1);
}

void put_literal(BitWriter& w, uint8_t b) {
  const BitCode& k = kTables.literal[b];
  w.put(k.bits, k.len);
}

void put_piece(BitWriter& w, size_t len, uint32_t dbits, unsigned dlen) {
  const BitCode& k = kTables.length[len];
  w.put(k.bits, k.len);
  w.put(dbits, dlen);
}

void put_match(BitWriter& w, size_t len, size_t dist) {
  // Distance code and extra bits (RFC 1951 3.2.5).
  uint32_t x = uint32_t(dist - 1), code, extra = 0, extra_len = 0;
  if (x < 4) {
    code = x;
  } else {
    unsigned hb = 31 - unsigned(__builtin_clz(x));
    code = 2 * hb + ((x >> (hb - 1)) & 1);
    extra_len = hb - 1;
    extra = x - ((2 + (code & 1)) << (hb - 1));
  }
  uint32_t dbits = kTables.distance[code] | (extra << 5);
  unsigned dlen = 5 + extra_len;
  // Pieces of 258 while at least 261 remain, so that no piece is below 3.
  while (len >= 261) {
    put_piece(w, 258, dbits, dlen);
    len -= 258;
  }
  if (len == 259 || len == 260) {
    put_piece(w, len - 3, dbits, dlen);
    len = 3;
  }
  put_piece(w, len, dbits, dlen);
}

void compress_lz77(SshCompressState* c, BitWriter& w, size_t start, size_t end) {
  const uint8_t* buf = c->buf;
  bool held = false;
  size_t hlen = 0, hdist = 0;
  // The search for the next position comes with each one (it is needed
  // next unless a held match is sent), kept here until used.
  size_t ahead_pos = SIZE_MAX, ahead_len = 0, ahead_dist = 0;
  size_t p = start;
  while (p < end) {
    size_t mlen = 0, mdist = 0;
    if (end - p >= 3) {
      if (ahead_pos == p) {
        mlen = ahead_len;
        mdist = ahead_dist;
      } else {
        bool both = end - p >= 4;
        find_matches(c, p, end, both, &mlen, &mdist, &ahead_len, &ahead_dist);
        ahead_pos = both ? p + 1 : SIZE_MAX;
      }
      insert(c, p);
    }
    if (held) {
      // A held match gives way only to one longer by more than one byte.
      if (mlen > hlen + 1) {
        put_literal(w, buf[p - 1]);
        hlen = mlen;
        hdist = mdist;
        ++p;
        continue;
      }
      put_match(w, hlen, hdist);
      size_t stop = p - 1 + hlen;
      for (size_t q = p + 1; q < stop && q + 3 <= end; ++q) insert(c, q);
      p = stop;
      held = false;
      continue;
    }
    if (mlen >= 3) {
      held = true;
      hlen = mlen;
      hdist = mdist;
      ++p;
      continue;
    }
    put_literal(w, buf[p]);
    ++p;
  }
  if (held) put_match(w, hlen, hdist);
}

constexpr uint32_t kFixedBlockHeader = 2;  // BFINAL 0, BTYPE 01: three bits

}  // namespace

namespace zlibimpl {

SshCompressState* compress_init() {
  auto* c = static_cast<SshCompressState*>(mem_alloc(1, sizeof(SshCompressState)));
  std::memset(c, 0, sizeof *c);
  c->cap = kInitialHistory;
  c->buf = static_cast<uint8_t*>(mem_alloc(c->cap + kSlack, 1));
  std::memset(c->buf, 0, c->cap + kSlack);
  c->head = mem_new_array<uint32_t>(kHashSize);
  c->prev = mem_new_array<uint32_t>(kWindow);
  std::memset(c->head, 0, kHashSize * sizeof(uint32_t));
  std::memset(c->prev, 0, kWindow * sizeof(uint32_t));
  return c;
}

void compress_free(SshCompressState* c) {
  if (!c) return;
  secure_wipe(c->buf, c->cap + kSlack);
  mem_free(c->buf);
  // The chains say where repeats were: wipe them too.
  secure_wipe(c->head, kHashSize * sizeof(uint32_t));
  secure_wipe(c->prev, kWindow * sizeof(uint32_t));
  mem_free(c->head);
  mem_free(c->prev);
  secure_wipe(c, sizeof *c);
  mem_free(c);
}

int disable_compression(SshCompressState* c) {
  c->stored_next = true;
  // Header (2), stored-block header padded to a byte (1), LEN and NLEN (4).
  if (!c->header_written) return 7;
  // End of the open block and the stored-block header, padded to a byte,
  // then LEN and NLEN.
  return int((c->nbits + 10 + 7) / 8 + 4);
}

bool compress_block(SshCompressState* c, const uint8_t* data, size_t len, uint8_t** out,
                    size_t* out_len) {
  make_room(c, len);
  size_t start = c->len;
  if (len) std::memcpy(c->buf + start, data, len);
  c->len += len;
  const size_t end = c->len;

  // Fixed-Huffman output never exceeds 9 bits per byte; stored output adds
  // 5 bytes per 65535.
  uint64_t bound = c->stored_next ? uint64_t(len) + 5 * (uint64_t(len) / 65535 + 1)
                                  : (uint64_t(len) * 9 + 7) / 8;
  bound += 32;
  if (bound > SIZE_MAX / 2) out_of_memory();
  auto* obuf = static_cast<uint8_t*>(mem_alloc(size_t(bound), 1));
  BitWriter w{obuf, c->bits, c->nbits};

  if (!c->header_written) {
    // CMF 0x78 (deflate, 32 KiB window), FLG 0x9C (no dictionary).
    w.put(0x9C78, 16);
    c->header_written = true;
    if (!c->stored_next) {
      w.put(kFixedBlockHeader, 3);
      c->block_open = true;
    }
  }
  // Positions at the end of the previous packet waiting for a third byte.
  while (c->hashed < start && c->hashed + 3 <= end) insert(c, c->hashed++);

  if (c->stored_next) {
    if (c->block_open) w.put(0, 7);  // end of block
    size_t pos = start;
    do {
      size_t piece = end - pos > 65535 ? 65535 : end - pos;
      w.put(0, 3);  // BFINAL 0, BTYPE 00
      if (w.n % 8) w.put(0, 8 - w.n % 8);
      w.put(uint32_t(piece) | (uint32_t(~piece & 0xFFFF) << 16), 32);
      w.whole_bytes();
      std::memcpy(w.p, c->buf + pos, piece);
      w.p += piece;
      pos += piece;
    } while (pos < end);
    for (size_t q = start; q + 3 <= end; ++q) insert(c, q);
    w.put(kFixedBlockHeader, 3);
    c->block_open = true;
    c->stored_next = false;
  } else {
    compress_lz77(c, w, start, end);
    // End of block, an empty fixed block, and the next block's header: the
    // empty block pushes every bit of this packet's data into whole bytes.
    w.put((kFixedBlockHeader << 7) | (kFixedBlockHeader << 17), 20);
  }
  if (end >= 2 && c->hashed < end - 2) c->hashed = end - 2;
  w.whole_bytes();
  c->bits = w.acc;
  c->nbits = w.n;
  *out = obuf;
  *out_len = size_t(w.p - obuf);
  return true;
}

}  // namespace zlibimpl
