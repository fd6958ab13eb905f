// The decompressing half of SSH zlib: a complete inflater (RFC 1950 header,
// RFC 1951 stored, fixed and dynamic blocks) that is fed one packet at a
// time and never sees the end of the stream.
//
// The decoder is a resumable routine. Whatever a packet ends in the middle
// of (a code, a header, a stored block) waits in the bit accumulator or in
// the state for the next packet; a symbol is decoded only once all of its
// bits (code, extra bits, distance) are at hand, so nothing is half done.
//
//   Header -> BlockHeader -+-> StoredLength -> StoredCopy ------+
//                ^         +-> DynamicCounts -> CodeLengthLengths |
//                |         |     -> CodeLengths -> Codes ---------+
//                |         +-> (fixed tables) -> Codes -----------+
//                +--------------------------------------------- end of block
//
// Anything invalid (a bad header, block type 3, a stored length whose
// complement disagrees, impossible code lengths, an unused code, a distance
// reaching before the start of the stream) or output beyond the caller's
// cap moves the routine to Failed, where it stays; the packet's output is
// discarded.
//
// Output goes straight into a linear history buffer (the last 32 KiB or
// more of earlier output, then this packet's), so matches copy without
// wrapping; the packet's part is then copied out for the caller.
#include <cstring>

#include "crypto/zlib_internal.h"
#include "util/memory.h"
#include "util/secure.h"

using namespace zlibimpl;

namespace {

// A decoding table entry. Root tables are indexed by the next kRoot bits,
// second-level tables by the bits after those.
struct Code {
  uint16_t val;  // literal, length or distance base, or the subtable's offset
  uint8_t bits;  // bits this entry consumes (for a subtable link: the root bits)
  uint8_t op;
};
constexpr uint8_t kLiteral = 0x00;
constexpr uint8_t kBase = 0x10;  // | extra bits: a length or distance
constexpr uint8_t kLink = 0x20;  // | subtable index bits
constexpr uint8_t kEnd = 0x40;
constexpr uint8_t kBad = 0x80;

constexpr unsigned kLitRoot = 9, kDistRoot = 8, kLenLenRoot = 7;
// Root plus every second-level table a valid code can need (a generous
// bound; the builder checks it).
constexpr size_t kLitTableSize = 2048, kDistTableSize = 1024;

constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Kind { LitLen, Dist, CodeLen };

Code entry_for(Kind kind, unsigned sym, unsigned bits) {
  switch (kind) {
    case Kind::CodeLen: return {uint16_t(sym), uint8_t(bits), kLiteral};
    case Kind::LitLen:
      if (sym < 256) return {uint16_t(sym), uint8_t(bits), kLiteral};
      if (sym == 256) return {0, uint8_t(bits), kEnd};
      if (sym < 286)
        return {kLengthBase[sym - 257], uint8_t(bits), uint8_t(kBase | kLengthExtra[sym - 257])};
      return {0, uint8_t(bits), kBad};  // 286 and 287 exist only in the fixed code
    case Kind::Dist:
      if (sym < 30) return {kDistBase[sym], uint8_t(bits), uint8_t(kBase | kDistExtra[sym])};
      return {0, uint8_t(bits), kBad};
  }
  return {0, uint8_t(bits), kBad};
}

// Builds the canonical Huffman decoding table for lens[0..n) (RFC 1951
// 3.2.2). Over-subscribed code lengths are refused, and so is an incomplete
// set, except a single code of length 1 (a block with one distance code, or
// only an end-of-block). A set with no codes at all gives a table where
// every entry is bad. Returns false when the lengths are invalid.
bool build_table(const uint8_t* lens, unsigned n, unsigned root, Kind kind, Code* table,
                 size_t table_size) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) count[lens[s]]++;
  count[0] = 0;
  unsigned max = 15;
  while (max > 0 && count[max] == 0) --max;
  const size_t root_size = size_t(1) << root;
  for (size_t i = 0; i < root_size; ++i) table[i] = {0, uint8_t(root), kBad};
  if (max == 0) return kind != Kind::CodeLen;
  int left = 1;
  for (unsigned l = 1; l <= 15; ++l) {
    left <<= 1;
    left -= int(count[l]);
    if (left < 0) return false;
  }
  if (left > 0 && (kind == Kind::CodeLen || max != 1)) return false;

  // Symbols in canonical order: by length, then by value.
  unsigned offs[16];
  offs[1] = 0;
  for (unsigned l = 1; l < 15; ++l) offs[l + 1] = offs[l] + count[l];
  uint16_t sorted[320];
  for (unsigned s = 0; s < n; ++s)
    if (lens[s]) sorted[offs[lens[s]]++] = uint16_t(s);
  unsigned total = 0;
  for (unsigned l = 1; l <= 15; ++l) total += count[l];

  unsigned remaining[16];
  std::memcpy(remaining, count, sizeof remaining);
  size_t next_free = root_size;
  size_t current_prefix = SIZE_MAX, sub_base = 0;
  unsigned sub_bits = 0;
  uint32_t code = 0;
  unsigned len = lens[sorted[0]];
  for (unsigned i = 0; i < total; ++i) {
    unsigned sym = sorted[i];
    unsigned l = lens[sym];
    if (l > len) {
      code <<= (l - len);
      len = l;
    }
    uint32_t rev = reverse_bits(code, l);
    if (l <= root) {
      Code e = entry_for(kind, sym, l);
      for (size_t j = rev; j < root_size; j += size_t(1) << l) table[j] = e;
    } else {
      size_t prefix = rev & (root_size - 1);
      if (prefix != current_prefix) {
        // A new second-level table, as wide as the codes that share this
        // prefix need (zlib's sizing rule: fill the prefix's code space).
        unsigned curr = l - root;
        int room = 1 << curr;
        while (curr + root < max) {
          room -= int(remaining[curr + root]);
          if (room <= 0) break;
          ++curr;
          room <<= 1;
        }
        sub_bits = curr;
        sub_base = next_free;
        next_free += size_t(1) << sub_bits;
        if (next_free > table_size) return false;
        for (size_t j = sub_base; j < next_free; ++j) table[j] = {0, uint8_t(sub_bits), kBad};
        table[prefix] = {uint16_t(sub_base), uint8_t(root), uint8_t(kLink | sub_bits)};
        current_prefix = prefix;
      }
      Code e = entry_for(kind, sym, l - root);
      for (size_t j = rev >> root; j < (size_t(1) << sub_bits); j += size_t(1) << (l - root))
        table[sub_base + j] = e;
    }
    remaining[l]--;
    ++code;
  }
  return true;
}

struct FixedTables {
  Code lit[kLitTableSize];
  Code dist[kDistTableSize];
  FixedTables() {
    uint8_t lens[288];
    for (unsigned i = 0; i < 288; ++i) lens[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    bool ok = build_table(lens, 288, kLitRoot, Kind::LitLen, lit, kLitTableSize);
    uint8_t dl[32];
    std::memset(dl, 5, sizeof dl);
    ok = build_table(dl, 32, kDistRoot, Kind::Dist, dist, kDistTableSize) && ok;
    (void)ok;
  }
};

const FixedTables& fixed_tables() {
  static const FixedTables t;
  return t;
}

constexpr size_t kSlack = 16;  // matches are copied a word at a time
constexpr size_t kInitialHistory = 4 * kWindow;

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

enum class InflateState : uint8_t {
  Header,             // waiting for the two-byte zlib header
  BlockHeader,        // waiting for BFINAL and BTYPE
  StoredLength,       // waiting for LEN and NLEN (after the byte alignment)
  StoredCopy,         // copying stored bytes, stored_left to go
  DynamicCounts,      // waiting for HLIT, HDIST and HCLEN
  CodeLengthLengths,  // reading the code-length code, index of ncode
  CodeLengths,        // reading literal/length and distance code lengths
  Codes,              // decoding symbols with lit/dist
  Failed,             // invalid data seen: every later call fails
};

struct SshDecompressState {
  InflateState state;
  uint64_t bitbuf;  // bits received and not consumed, lowest first
  unsigned bitcnt;
  uint8_t* hist;    // earlier output, then this packet's
  size_t cap;       // usable bytes of hist (kSlack more are allocated)
  size_t len;       // bytes held
  uint32_t stored_left;
  unsigned nlen, ndist, ncode, index;
  uint8_t lens[320];
  const Code* lit;  // the current block's tables: the fixed ones or dyn_*
  const Code* dist;
  Code dyn_lit[kLitTableSize];
  Code dyn_dist[kDistTableSize];
};

namespace {

struct Input {
  const uint8_t* p;
  const uint8_t* end;
};

// Tops the accumulator up a byte at a time (to at most 56 bits) and says
// whether n bits are now there.
inline bool need(SshDecompressState* d, Input& in, unsigned n) {
  while (d->bitcnt <= 56 - 8 && in.p < in.end) {
    d->bitbuf |= uint64_t(*in.p++) << d->bitcnt;
    d->bitcnt += 8;
  }
  return d->bitcnt >= n;
}
inline uint32_t peek(const SshDecompressState* d, unsigned n) {
  return uint32_t(d->bitbuf & ((uint64_t(1) << n) - 1));
}
inline void drop(SshDecompressState* d, unsigned n) {
  d->bitbuf >>= n;
  d->bitcnt -= n;
}

// Output room for at least `want` bytes (plus slack) after d->len. The
// buffer may move: callers hold offsets, not pointers, across this.
void reserve(SshDecompressState* d, size_t want) {
  if (want <= d->cap - d->len) return;
  size_t cap = d->cap;
  while (want > cap - d->len) cap *= 2;
  auto* nb = static_cast<uint8_t*>(mem_alloc(cap + kSlack, 1));
  std::memcpy(nb, d->hist, d->len);
  secure_wipe(d->hist, d->cap + kSlack);
  mem_free(d->hist);
  d->hist = nb;
  d->cap = cap;
}

// Copies a match of len bytes from dist back (dist <= what is held); may
// write up to 8 bytes past the end when the slack allows.
inline uint8_t* copy_match(uint8_t* out, size_t dist, size_t len) {
  const uint8_t* src = out - dist;
  uint8_t* stop = out + len;
  if (dist >= 8) {
    do {
      std::memcpy(out, src, 8);
      out += 8;
      src += 8;
    } while (out < stop);
  } else if (dist == 1) {
    std::memset(out, src[0], len);
  } else {
    while (out < stop) *out++ = *src++;
  }
  return stop;
}

enum class Step { Done, NeedInput, Bad };

// Decodes symbols into d->hist from d->len on, until the block ends (Done),
// the input runs out (NeedInput) or the data is bad; `limit` is the length
// of history the output may reach.
Step decode_codes(SshDecompressState* d, Input& in, size_t limit) {
  const Code* lit = d->lit;
  const Code* dt = d->dist;
  const uint32_t lmask = (1u << kLitRoot) - 1, dmask = (1u << kDistRoot) - 1;
  for (;;) {
    // Fast loop: at least 8 input bytes and 258 bytes of output room, so one
    // refill per symbol suffices and no check is needed inside.
    if (in.end - in.p >= 8) {
      size_t room_end = limit < d->cap ? limit : d->cap;
      if (room_end - d->len < 258 + 8 && limit > d->cap) {
        reserve(d, 64 * 1024 < limit - d->len ? 64 * 1024 : limit - d->len);
        room_end = limit < d->cap ? limit : d->cap;
      }
      if (room_end - d->len >= 258 + 8) {
        uint8_t* const hist = d->hist;
        uint8_t* out = hist + d->len;
        uint8_t* const out_fast_end = hist + room_end - 258;
        const uint8_t* ip = in.p;
        const uint8_t* const ip_fast_end = in.end - 8;
        uint64_t bb = d->bitbuf;
        unsigned bc = d->bitcnt;
        Step result = Step::NeedInput;
        bool stop = false;
        while (ip <= ip_fast_end && out <= out_fast_end) {
          // Branch-free refill to 56..63 bits; the bits above bc already
          // hold the next bytes, which the new word ORs in again.
          bb |= load64(ip) << bc;
          ip += (63 - bc) >> 3;
          bc |= 56;
          Code e = lit[bb & lmask];
          if (e.op & kLink) {
            bb >>= kLitRoot;
            bc -= kLitRoot;
            e = lit[e.val + (bb & ((1u << (e.op & 7)) - 1))];
          }
          bb >>= e.bits;
          bc -= e.bits;
          if (e.op == kLiteral) {
            *out++ = uint8_t(e.val);
            // A second literal often fits in what is left.
            if (bc >= 15) {
              Code f = lit[bb & lmask];
              if (f.op == kLiteral) {
                bb >>= f.bits;
                bc -= f.bits;
                *out++ = uint8_t(f.val);
              }
            }
            continue;
          }
          if (e.op & kBase) {
            unsigned extra = e.op & 15;
            size_t length = e.val + (bb & ((1u << extra) - 1));
            bb >>= extra;
            bc -= extra;
            Code g = dt[bb & dmask];
            if (g.op & kLink) {
              bb >>= kDistRoot;
              bc -= kDistRoot;
              g = dt[g.val + (bb & ((1u << (g.op & 7)) - 1))];
            }
            bb >>= g.bits;
            bc -= g.bits;
            if (!(g.op & kBase)) {
              result = Step::Bad;
              stop = true;
              break;
            }
            unsigned dextra = g.op & 15;
            size_t dist = g.val + (bb & ((1u << dextra) - 1));
            bb >>= dextra;
            bc -= dextra;
            if (dist > size_t(out - hist)) {
              result = Step::Bad;
              stop = true;
              break;
            }
            out = copy_match(out, dist, length);
            continue;
          }
          if (e.op == kEnd) {
            result = Step::Done;
          } else {
            result = Step::Bad;
          }
          stop = true;
          break;
        }
        // Bits above bc belong to bytes not yet counted as read: clear them.
        bb &= bc ? (~uint64_t(0) >> (64 - bc)) : 0;
        d->bitbuf = bb;
        d->bitcnt = bc;
        in.p = ip;
        d->len = size_t(out - hist);
        if (stop) return result;
        continue;  // room or input ran low: look again
      }
    }
    // Careful path: one symbol at a time, each only when all its bits are in
    // (at most 48; need() brings the accumulator to 49..56 bits, or to all
    // that is left).
    need(d, in, 64);
    unsigned avail = d->bitcnt;
    if (avail == 0) return Step::NeedInput;
    Code e = lit[d->bitbuf & lmask];
    unsigned used = 0;
    if (e.op & kLink) {
      if (avail < kLitRoot) return Step::NeedInput;
      used = kLitRoot;
      e = lit[e.val + ((d->bitbuf >> kLitRoot) & ((1u << (e.op & 7)) - 1))];
    }
    if (used + e.bits > avail) return Step::NeedInput;
    if (e.op == kBad) return Step::Bad;
    used += e.bits;
    if (e.op == kEnd) {
      drop(d, used);
      return Step::Done;
    }
    if (e.op == kLiteral) {
      if (d->len >= limit) return Step::Bad;
      reserve(d, 1);
      drop(d, used);
      d->hist[d->len++] = uint8_t(e.val);
      continue;
    }
    unsigned extra = e.op & 15;
    if (used + extra > avail) return Step::NeedInput;
    size_t length = e.val + ((d->bitbuf >> used) & ((1u << extra) - 1));
    used += extra;
    uint64_t rest = d->bitbuf >> used;
    Code g = dt[rest & dmask];
    unsigned dused = 0;
    if (g.op & kLink) {
      if (used + kDistRoot > avail) return Step::NeedInput;
      dused = kDistRoot;
      g = dt[g.val + ((rest >> kDistRoot) & ((1u << (g.op & 7)) - 1))];
    }
    if (used + dused + g.bits > avail) return Step::NeedInput;
    if (!(g.op & kBase)) return Step::Bad;
    dused += g.bits;
    unsigned dextra = g.op & 15;
    if (used + dused + dextra > avail) return Step::NeedInput;
    size_t dist = g.val + ((rest >> dused) & ((1u << dextra) - 1));
    if (dist > d->len) return Step::Bad;
    if (length > limit - d->len) return Step::Bad;
    reserve(d, length);
    drop(d, used + dused + dextra);
    d->len = size_t(copy_match(d->hist + d->len, dist, length) - d->hist);
  }
}

// Runs the routine over the input; false when the data is invalid or the
// output would pass `limit`.
bool run(SshDecompressState* d, Input& in, size_t limit) {
  for (;;) {
    switch (d->state) {
      case InflateState::Header: {
        if (!need(d, in, 16)) return true;
        uint32_t cmf = peek(d, 8), flg = (d->bitbuf >> 8) & 0xFF;
        // RFC 1950 2.2: method 8, window at most 32 KiB, no preset
        // dictionary, and CMF*256+FLG a multiple of 31.
        if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) || (cmf * 256 + flg) % 31 != 0)
          return false;
        drop(d, 16);
        d->state = InflateState::BlockHeader;
        break;
      }
      case InflateState::BlockHeader: {
        if (!need(d, in, 3)) return true;
        // The final-block bit is ignored: the stream lasts as long as the
        // keys, and a peer that ends it has nothing more to say anyway.
        uint32_t type = (peek(d, 3) >> 1) & 3;
        drop(d, 3);
        if (type == 0) {
          drop(d, d->bitcnt % 8);
          d->state = InflateState::StoredLength;
        } else if (type == 1) {
          d->lit = fixed_tables().lit;
          d->dist = fixed_tables().dist;
          d->state = InflateState::Codes;
        } else if (type == 2) {
          d->state = InflateState::DynamicCounts;
        } else {
          return false;  // reserved block type
        }
        break;
      }
      case InflateState::StoredLength: {
        if (!need(d, in, 32)) return true;
        uint32_t v = peek(d, 32);
        drop(d, 32);
        if ((v & 0xFFFF) != (~v >> 16)) return false;
        d->stored_left = v & 0xFFFF;
        d->state = InflateState::StoredCopy;
        break;
      }
      case InflateState::StoredCopy: {
        if (d->stored_left > limit - d->len) return false;
        reserve(d, d->stored_left);
        // Whole bytes still in the accumulator come first.
        while (d->stored_left && d->bitcnt >= 8) {
          d->hist[d->len++] = uint8_t(d->bitbuf);
          drop(d, 8);
          d->stored_left--;
        }
        size_t take = size_t(in.end - in.p);
        if (take > d->stored_left) take = d->stored_left;
        std::memcpy(d->hist + d->len, in.p, take);
        d->len += take;
        in.p += take;
        d->stored_left -= uint32_t(take);
        if (d->stored_left) return true;
        d->state = InflateState::BlockHeader;
        break;
      }
      case InflateState::DynamicCounts: {
        if (!need(d, in, 14)) return true;
        uint32_t v = peek(d, 14);
        drop(d, 14);
        d->nlen = 257 + (v & 31);
        d->ndist = 1 + ((v >> 5) & 31);
        d->ncode = 4 + (v >> 10);
        if (d->nlen > 286 || d->ndist > 30) return false;
        d->index = 0;
        std::memset(d->lens, 0, sizeof d->lens);
        d->state = InflateState::CodeLengthLengths;
        break;
      }
      case InflateState::CodeLengthLengths: {
        while (d->index < d->ncode) {
          if (!need(d, in, 3)) return true;
          d->lens[kCodeLengthOrder[d->index++]] = uint8_t(peek(d, 3));
          drop(d, 3);
        }
        // The code-length code lives in dyn_dist until the real distance
        // code replaces it.
        if (!build_table(d->lens, 19, kLenLenRoot, Kind::CodeLen, d->dyn_dist, kDistTableSize))
          return false;
        std::memset(d->lens, 0, 19);
        d->index = 0;
        d->state = InflateState::CodeLengths;
        break;
      }
      case InflateState::CodeLengths: {
        const unsigned total = d->nlen + d->ndist;
        while (d->index < total) {
          need(d, in, 14);
          Code e = d->dyn_dist[peek(d, kLenLenRoot)];
          if (e.bits > d->bitcnt) return true;
          if (e.op == kBad) return false;
          unsigned sym = e.val;
          if (sym < 16) {
            drop(d, e.bits);
            d->lens[d->index++] = uint8_t(sym);
            continue;
          }
          unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
          if (e.bits + extra > d->bitcnt) return true;
          unsigned rep = ((d->bitbuf >> e.bits) & ((1u << extra) - 1)) +
                         (sym == 16 ? 3 : sym == 17 ? 3 : 11);
          uint8_t value = 0;
          if (sym == 16) {
            if (d->index == 0) return false;  // nothing to repeat
            value = d->lens[d->index - 1];
          }
          if (rep > total - d->index) return false;
          drop(d, e.bits + extra);
          std::memset(d->lens + d->index, value, rep);
          d->index += rep;
        }
        if (d->lens[256] == 0) return false;  // no end-of-block code
        if (!build_table(d->lens, d->nlen, kLitRoot, Kind::LitLen, d->dyn_lit, kLitTableSize) ||
            !build_table(d->lens + d->nlen, d->ndist, kDistRoot, Kind::Dist, d->dyn_dist,
                         kDistTableSize))
          return false;
        d->lit = d->dyn_lit;
        d->dist = d->dyn_dist;
        d->state = InflateState::Codes;
        break;
      }
      case InflateState::Codes: {
        Step s = decode_codes(d, in, limit);
        if (s == Step::Bad) return false;
        if (s == Step::NeedInput) return true;
        d->state = InflateState::BlockHeader;
        break;
      }
      case InflateState::Failed: return false;
    }
  }
}

}  // namespace

namespace zlibimpl {

SshDecompressState* decompress_init() {
  auto* d = static_cast<SshDecompressState*>(mem_alloc(1, sizeof(SshDecompressState)));
  std::memset(d, 0, sizeof *d);
  d->state = InflateState::Header;
  d->cap = kInitialHistory;
  d->hist = static_cast<uint8_t*>(mem_alloc(d->cap + kSlack, 1));
  std::memset(d->hist, 0, d->cap + kSlack);
  return d;
}

void decompress_free(SshDecompressState* d) {
  if (!d) return;
  secure_wipe(d->hist, d->cap + kSlack);
  mem_free(d->hist);
  secure_wipe(d, sizeof *d);
  mem_free(d);
}

bool decompress_block(SshDecompressState* d, const uint8_t* data, size_t len, size_t max_out,
                      uint8_t** out, size_t* out_len) {
  *out = nullptr;
  *out_len = 0;
  if (d->state == InflateState::Failed) return false;
  // Keep the last 32 KiB of history at the front when the buffer is more
  // than half full, so that the buffer is reused rather than grown.
  if (d->len > kWindow && d->len > d->cap / 2) {
    size_t drop_n = d->len - kWindow;
    std::memmove(d->hist, d->hist + drop_n, kWindow);
    secure_wipe(d->hist + kWindow, d->len - kWindow);
    d->len = kWindow;
  }
  const size_t start = d->len;
  const size_t limit = max_out > SIZE_MAX / 2 - start ? SIZE_MAX / 2 : start + max_out;
  Input in{data, data + len};
  if (!run(d, in, limit) || d->len > limit) {
    d->state = InflateState::Failed;
    secure_wipe(d->hist, d->cap + kSlack);
    d->len = 0;
    return false;
  }
  size_t n = d->len - start;
  if (n) {
    *out = static_cast<uint8_t*>(mem_alloc(n, 1));
    std::memcpy(*out, d->hist + start, n);
    *out_len = n;
  }
  return true;
}

}  // namespace zlibimpl
