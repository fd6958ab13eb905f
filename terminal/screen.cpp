// Cells, lines, the compressed scrollback and the screen-level operations.
#include <algorithm>
#include <cstring>

#include "terminal/term_internal.h"
#include "util/fatal.h"
#include "util/memory.h"
#include "util/texts.h"

// ---------------------------------------------------------------- lines

TermLine* newline_cells(int cols, const TermChar& fill, TermRgb fill_rgb) {
  TermLine* line = new TermLine;
  line->cols = line->size = cols;
  line->chars = mem_new_array<TermChar>(size_t(cols > 0 ? cols : 1));
  TermChar c = fill;
  c.cc_next = 0;
  for (int i = 0; i < cols; i++) line->chars[i] = c;
  if (attr_direct(fill.attr))
    for (int i = 0; i < cols; i++) line_set_rgb(line, i, fill_rgb);
  return line;
}

void freeline(TermLine* line) {
  if (!line) return;
  mem_free(line->chars);
  mem_free(line->rgb);
  delete line;
}

void line_set_rgb(TermLine* line, int x, TermRgb c) {
  if (!line->rgb) {
    line->rgb = mem_new_array<TermRgb>(size_t(line->cols > 0 ? line->cols : 1));
    for (int i = 0; i < line->cols; i++) line->rgb[i] = TermRgb{};
  }
  line->rgb[x] = c;
}

// The table follows a change of the line's width; new cells have none.
static void resize_rgb(TermLine* line, int old_cols, int cols) {
  if (!line->rgb) return;
  line->rgb = static_cast<TermRgb*>(mem_realloc(line->rgb, size_t(cols > 0 ? cols : 1), sizeof(TermRgb)));
  for (int i = old_cols; i < cols; i++) line->rgb[i] = TermRgb{};
}

void release_line(TermLine* line) {
  if (line && line->temporary) freeline(line);
}

void clear_cc(TermLine* line, int col) {
  int origcol = col;
  if (!line->chars[col].cc_next) return;
  while (line->chars[col].cc_next) {
    int next = col + line->chars[col].cc_next;
    if (col != origcol) {
      line->chars[col].cc_next = line->cc_free ? line->cc_free - col : 0;
      line->cc_free = col;
    }
    col = next;
  }
  // The last slot of the chain joins the free list too.
  if (col != origcol) {
    line->chars[col].cc_next = line->cc_free ? line->cc_free - col : 0;
    line->cc_free = col;
  }
  line->chars[origcol].cc_next = 0;
}

void add_cc(TermLine* line, int col, uint32_t chr) {
  // Find the end of the chain, refusing chains that are already long.
  int end = col, depth = 0;
  while (line->chars[end].cc_next) {
    end += line->chars[end].cc_next;
    if (++depth >= kMaxCombining) return;
  }
  if (!line->cc_free) {
    int n = (line->size - line->cols) / 2 + 16;
    int old = line->size;
    line->size += n;
    line->chars = static_cast<TermChar*>(mem_realloc(line->chars, size_t(line->size), sizeof(TermChar)));
    for (int i = old; i < line->size; i++) {
      line->chars[i].chr = 0;
      line->chars[i].attr = 0;
      line->chars[i].cc_next = i + 1 < line->size ? 1 : 0;
    }
    line->cc_free = old;
  }
  int slot = line->cc_free;
  line->cc_free = line->chars[slot].cc_next ? slot + line->chars[slot].cc_next : 0;
  line->chars[slot].chr = chr;
  line->chars[slot].attr = 0;
  line->chars[slot].cc_next = 0;
  line->chars[end].cc_next = slot - end;
}

// Copies cell src_x of another line (with its chain and colours) into dest[x].
void copy_termchar(TermLine* dest, int x, const TermLine* src_line, int src_x) {
  const TermChar* src = src_line->chars;
  clear_cc(dest, x);
  dest->chars[x].chr = src[src_x].chr;
  dest->chars[x].attr = src[src_x].attr;
  dest->chars[x].cc_next = 0;
  if (attr_direct(src[src_x].attr)) line_set_rgb(dest, x, line_rgb(src_line, src_x));
  int s = src_x;
  while (src[s].cc_next) {
    s += src[s].cc_next;
    add_cc(dest, x, src[s].chr);
  }
}

static inline void set_cell(TermLine* line, int x, const TermChar& c, TermRgb rgb) {
  if (line->chars[x].cc_next) clear_cc(line, x);
  line->chars[x].chr = c.chr;
  line->chars[x].attr = c.attr;
  if (attr_direct(c.attr)) line_set_rgb(line, x, rgb);
}

// n copies of c from p: four cells at a time (48 bytes, whole vector stores)
// and then the rest.
static inline void fill_cells(TermChar* p, int n, TermChar c) {
  TermChar four[4] = {c, c, c, c};
  int i = 0;
  for (; i + 4 <= n; i += 4) memcpy(p + i, four, sizeof four);
  for (; i < n; i++) p[i] = c;
}

void blank_line(Terminal* term, TermLine* line, const TermChar& fill, TermRgb fill_rgb) {
  if (line->cols != term->cols || line->size > line->cols + 256) {
    int old_cols = line->cols;
    line->size = line->cols = term->cols;
    line->chars = static_cast<TermChar*>(mem_realloc(line->chars, size_t(line->cols), sizeof(TermChar)));
    resize_rgb(line, old_cols, line->cols);
  }
  // A combining area is kept (all free) so that lines reused by scrolling
  // do not reallocate.
  line->cc_free = line->size > line->cols ? line->cols : 0;
  for (int i = line->cols; i < line->size; i++) line->chars[i].cc_next = i + 1 < line->size ? 1 : 0;
  fill_cells(line->chars, line->cols, TermChar{fill.chr, fill.attr, 0});
  if (attr_direct(fill.attr))
    for (int i = 0, n = line->cols; i < n; i++) line_set_rgb(line, i, fill_rgb);
  line->lattr = 0;
}

void resizeline(Terminal* term, TermLine* line, int cols) {
  if (line->cols == cols) return;
  if (line->size == line->cols) {
    // No combining characters: a plain reallocation.
    int old = line->cols;
    line->chars = static_cast<TermChar*>(mem_realloc(line->chars, size_t(cols > 0 ? cols : 1), sizeof(TermChar)));
    for (int i = old; i < cols; i++) line->chars[i] = TermChar{kCharBlank, kAttrDefault, 0};
    resize_rgb(line, old, cols);
    line->cols = line->size = cols;
    return;
  }
  // Rebuild with the kept cells and their chains.
  TermLine fresh;
  fresh.cols = fresh.size = cols;
  fresh.chars = mem_new_array<TermChar>(size_t(cols > 0 ? cols : 1));
  int keep = std::min(cols, line->cols);
  for (int i = 0; i < cols; i++) fresh.chars[i] = TermChar{kCharBlank, kAttrDefault, 0};
  for (int i = 0; i < keep; i++) copy_termchar(&fresh, i, line, i);
  mem_free(line->chars);
  mem_free(line->rgb);
  line->chars = fresh.chars;
  line->rgb = fresh.rgb;
  line->cols = cols;
  line->size = fresh.size;
  line->cc_free = fresh.cc_free;
}

bool termchars_equal_including_cc(const TermLine* a, int ax, const TermLine* b, int bx) {
  const TermChar* ca = a->chars;
  const TermChar* cb = b->chars;
  for (;;) {
    if (ca[ax].chr != cb[bx].chr || ca[ax].attr != cb[bx].attr) return false;
    if (attr_direct(ca[ax].attr) &&
        !(rgb_used(ca[ax].attr, line_rgb(a, ax)) == rgb_used(cb[bx].attr, line_rgb(b, bx))))
      return false;
    bool ea = ca[ax].cc_next == 0, eb = cb[bx].cc_next == 0;
    if (ea || eb) return ea && eb;
    ax += ca[ax].cc_next;
    bx += cb[bx].cc_next;
  }
}

// ---------------------------------------------------------------- compression

namespace {

struct Buf {
  uint8_t* data = nullptr;
  size_t len = 0, cap = 0;
  ~Buf() { mem_free(data); }
  void need(size_t n) {
    if (len + n > cap) {
      cap = std::max(cap * 2, len + n + 64);
      data = static_cast<uint8_t*>(mem_realloc(data, cap, 1));
    }
  }
  void add(uint8_t b) {
    need(1);
    data[len++] = b;
  }
};

void add_varint(Buf& b, uint32_t v) {
  while (v >= 0x80) {
    b.add(uint8_t(v | 0x80));
    v >>= 7;
  }
  b.add(uint8_t(v));
}

// The length of a character item after page p (what encode_chr returns).
inline int chr_len(uint32_t chr, uint32_t p) {
  if ((chr & ~0x7Fu) == p) return 1;
  return chr <= 0x3FFF ? 2 : chr <= 0x1FFFFF ? 3 : chr <= 0xFFFFFFF ? 4 : 5;
}

// Encodes one character item into out (at most 5 bytes); returns its length.
inline int encode_chr(uint32_t chr, uint32_t& p, uint8_t* out) {
  int n;
  if ((chr & ~0x7Fu) == p) {
    out[0] = uint8_t(chr & 0x7F);
    n = 1;
  } else if (chr <= 0x3FFF) {
    out[0] = uint8_t(0x80 | (chr >> 8)), out[1] = uint8_t(chr);
    n = 2;
  } else if (chr <= 0x1FFFFF) {
    out[0] = uint8_t(0xC0 | (chr >> 16)), out[1] = uint8_t(chr >> 8), out[2] = uint8_t(chr);
    n = 3;
  } else if (chr <= 0xFFFFFFF) {
    out[0] = uint8_t(0xE0 | (chr >> 24)), out[1] = uint8_t(chr >> 16), out[2] = uint8_t(chr >> 8);
    out[3] = uint8_t(chr);
    n = 4;
  } else {
    out[0] = 0xF0, out[1] = uint8_t(chr >> 24), out[2] = uint8_t(chr >> 16);
    out[3] = uint8_t(chr >> 8), out[4] = uint8_t(chr);
    n = 5;
  }
  p = chr & ~0xFFu;
  return n;
}

inline uint32_t pack_attr(uint32_t a) {
  return (a & 0xF) | ((a >> 8) & 0x1F) << 4 | ((a >> 17) & 0x3FFF) << 9 | ((a >> 4) & 0xF) << 23 |
         ((a >> 13) & 0xF) << 27;
}
inline uint32_t unpack_attr(uint32_t v) {
  return (v & 0xF) | ((v >> 4) & 0x1F) << 8 | ((v >> 9) & 0x3FFF) << 17 | ((v >> 23) & 0xF) << 4 |
         ((v >> 27) & 0xF) << 13;
}
inline int attr_len(uint32_t attr) { return pack_attr(attr) <= 0x7FFF ? 2 : 4; }
inline int encode_attr(uint32_t attr, uint8_t* out) {
  uint32_t v = pack_attr(attr);
  if (v <= 0x7FFF) {
    out[0] = uint8_t(v >> 8), out[1] = uint8_t(v);
    return 2;
  }
  out[0] = uint8_t((v >> 24) | 0x80), out[1] = uint8_t(v >> 16), out[2] = uint8_t(v >> 8);
  out[3] = uint8_t(v);
  return 4;
}

// Run-length layer: the caller walks the items, finds how many equal ones
// follow, and either writes a repeat run or adds the item to the open
// literal run (at most 128 items each).
struct RunOut {
  Buf& b;
  size_t lit_hdr = 0;
  int lit_count = -1;  // -1: no literal run open
  explicit RunOut(Buf& buf) : b(buf) {}
  void close_literal() {
    if (lit_count > 0) b.data[lit_hdr] = uint8_t(lit_count - 1);
    else if (lit_count == 0) b.len = lit_hdr;
    lit_count = -1;
  }
  // Room for one more literal item; the caller then appends its bytes.
  // Callers reserve room first (reserve()); these write without checks.
  void literal() {
    if (lit_count == 128) close_literal();
    if (lit_count < 0) {
      lit_hdr = b.len;
      b.data[b.len++] = 0;
      lit_count = 0;
    }
    lit_count++;
  }
  void repeat(int count) {
    close_literal();
    b.data[b.len++] = uint8_t(count + 126);
  }
  // Items of up to eight bytes are copied as eight (their source holds at
  // least eight); the bytes past the item lie within what reserve() made
  // room for (each stream reserves eight bytes beyond its largest size) and
  // are overwritten by what follows.
  void put(const uint8_t* e, int n) {
    if (n <= 8) {
      memcpy(b.data + b.len, e, 8);
      b.len += size_t(n);
      return;
    }
    memcpy(b.data + b.len, e, size_t(n));
    b.len += size_t(n);
  }
  void reserve(size_t n) { b.need(n); }
};

// A repeat is worth it for two equal items longer than a byte, or three.
inline bool worth_repeat(int count, int enc_len) { return count >= 3 || (count == 2 && enc_len > 1); }

// The flags byte after cols and lattr: which streams are present.
constexpr uint8_t kLineAttrUniform = 1;   // one attribute item for every cell, no runs
constexpr uint8_t kLineAttrDefault = 2;   // (with kLineAttrUniform) and it is kAttrDefault: no item
constexpr uint8_t kLineNoCombining = 4;   // no cell has combining characters: no stream
constexpr uint8_t kLinePrefix = 8;        // the first cells' characters, of one 128-code page, packed
constexpr uint8_t kLineBlankRest = 16;    // every cell after the packed prefix is kCharBlank: no stream
constexpr uint8_t kLinePrefixLineSet = 32;  // (with kLinePrefix) the page is 0xD800 (ASCII of the line set)
constexpr uint8_t kLineFlagsKnown = 63;

// A packed prefix: the count of cells, the page unless kLinePrefixLineSet,
// then the low seven bits of each cell's character, as ASCII, in six bits
// each: space, letters and digits take one code; code 63 is followed by the
// seven bits. Trailing blanks are left to kLineBlankRest or the stream.
constexpr uint8_t kAsciiEscape = 63;
struct AsciiCodes {
  uint8_t code[128];
  uint8_t chr[63];
  constexpr AsciiCodes() : code(), chr() {
    for (int i = 0; i < 128; i++) code[i] = kAsciiEscape;
    int k = 0;
    auto add = [&](int ch) { code[ch] = uint8_t(k), chr[k] = uint8_t(ch), k++; };
    add(' ');
    for (int ch = 'a'; ch <= 'z'; ch++) add(ch);
    for (int ch = 'A'; ch <= 'Z'; ch++) add(ch);
    for (int ch = '0'; ch <= '9'; ch++) add(ch);
  }
};
constexpr AsciiCodes kAscii;

void compress_into(Buf& b, const TermLine* line) {
  int cols = line->cols;
  add_varint(b, uint32_t(cols));
  add_varint(b, line->lattr);
  const TermChar* c = line->chars;
  uint8_t e[kMaxCombining * 5 + 8];
  // Which streams the line needs.
  // One pass: the end of the leading run of the first cell's page, the
  // end of the last non-blank cell, and whether attributes and combining
  // characters vary.
  uint32_t page = cols ? (c[0].chr & ~0x7Fu) : 0;
  uint32_t a0 = cols ? (c[0].attr & kAttrStored) : kAttrDefault;
  int tail = cols, ascii = 0;
  while (tail > 0 && c[tail - 1].chr == kCharBlank) tail--;
  while (ascii < cols && (c[ascii].chr & ~0x7Fu) == page) ascii++;
  uint32_t attr_diff = 0;
  int32_t cc_any = 0;
  for (int i = 0; i < cols; i++) {
    attr_diff |= c[i].attr ^ a0;
    cc_any |= c[i].cc_next;
  }
  if (ascii > tail) ascii = tail;  // trailing blanks stay out of the prefix
  bool any_cc = cc_any != 0, uniform = (attr_diff & kAttrStored) == 0;
  // Every cell after the prefix is blank when the prefix reaches the last non-blank one.
  int rest = ascii == tail ? cols : ascii;
  uint8_t flags = 0;
  if (uniform) flags |= kLineAttrUniform | (a0 == kAttrDefault ? kLineAttrDefault : 0);
  if (!any_cc) flags |= kLineNoCombining;
  if (ascii) flags |= kLinePrefix | (page == 0xD800 ? kLinePrefixLineSet : 0);
  if (rest == cols) flags |= kLineBlankRest;
  b.add(flags);
  if (ascii) {
    add_varint(b, uint32_t(ascii));
    if (page != 0xD800) add_varint(b, page >> 7);
    b.need(size_t(ascii) * 2 + 8);
    // Bits gather in a 64-bit word and leave it four bytes at a time.
    uint64_t acc = 0;
    int bits = 0;
    for (int i = 0; i < ascii; i++) {
      uint32_t ch = c[i].chr & 0x7F;
      uint32_t k = kAscii.code[ch];
      if (k == kAsciiEscape) acc = acc << 13 | k << 7 | ch, bits += 13;
      else acc = acc << 6 | k, bits += 6;
      if (bits >= 32) {
        bits -= 32;
        uint32_t w = uint32_t(acc >> bits);
        uint8_t* o = b.data + b.len;
        o[0] = uint8_t(w >> 24), o[1] = uint8_t(w >> 16), o[2] = uint8_t(w >> 8), o[3] = uint8_t(w);
        b.len += 4;
      }
    }
    while (bits >= 8) b.data[b.len++] = uint8_t(acc >> (bits -= 8));
    if (bits) b.data[b.len++] = uint8_t(acc << (8 - bits));
  }
  // Characters after the ASCII prefix. An item's encoding depends on the
  // previous character's page, so equal characters have equal encodings
  // from the second one on.
  if (rest < cols) {
    RunOut w(b);
    w.reserve(size_t(cols - ascii) * 7 + 8);
    uint32_t p = 0;
    int i = ascii;
    while (i < cols) {
      uint32_t chr = c[i].chr;
      // Most cells of text: a one-byte item of the current page that does
      // not start a repeat goes straight into the literal run (what the
      // general steps below would write, without their search and switch).
      if ((chr & ~0x7Fu) == p && !(i + 2 < cols && c[i + 1].chr == chr && c[i + 2].chr == chr)) {
        w.literal();
        b.data[b.len++] = uint8_t(chr & 0x7F);
        i++;
        continue;
      }
      int j = i + 1;
      if ((chr & ~0xFFu) == p || (chr & 0x80)) {
        // This item encodes like its followers.
        while (j < cols && c[j].chr == chr && j - i < 129) j++;
      }
      int r = j - i;
      // The item goes straight into the output, after its run header.
      if (worth_repeat(r, chr_len(chr, p))) {
        w.repeat(r);
        i = j;
      } else {
        w.literal();
        i++;
      }
      b.len += size_t(encode_chr(chr, p, b.data + b.len));
    }
    w.close_literal();
  }
  // Attributes.
  if (uniform) {
    if (a0 != kAttrDefault) {
      b.need(4);
      b.len += size_t(encode_attr(a0, b.data + b.len));
    }
  } else {
    RunOut w(b);
    w.reserve(size_t(cols) * 6 + 8);
    int i = 0;
    while (i < cols) {
      uint32_t a = c[i].attr & kAttrStored;
      int j = i + 1;
      while (j < cols && (c[j].attr & kAttrStored) == a && j - i < 129) j++;
      int r = j - i;
      if (worth_repeat(r, attr_len(a))) {
        w.repeat(r);
        i = j;
      } else {
        w.literal();
        i++;
      }
      b.len += size_t(encode_attr(a, b.data + b.len));
    }
    w.close_literal();
  }
  // Combining characters: cells without any are runs of the byte 0.
  if (any_cc) {
    RunOut w(b);
    w.reserve(size_t(cols) * 2 + 8);
    int i = 0;
    while (i < cols) {
      if (!c[i].cc_next) {
        int j = i + 1;
        while (j < cols && !c[j].cc_next && j - i < 129) j++;
        int r = j - i;
        e[0] = 0;
        if (worth_repeat(r, 1)) {
          w.repeat(r);
          i = j;
        } else {
          w.literal();
          i++;
        }
        w.put(e, 1);
        continue;
      }
      int n = 0, x = i, depth = 0;
      while (c[x].cc_next && depth++ < kMaxCombining) {
        x += c[x].cc_next;
        uint32_t p = 0;
        n += encode_chr(c[x].chr, p, e + n);
      }
      e[n++] = 0;
      w.reserve(size_t(n) + 10 + size_t(cols - i) * 2);
      w.literal();
      w.put(e, n);
      i++;
    }
    w.close_literal();
  }
  // Direct colours, only on lines that have any: one item per cell whose
  // attribute holds a direct colour, the foreground's red, green and blue
  // and then the background's, for the fields that are direct. Lines
  // without them end after the third stream, as they always did.
  if (!line->rgb) return;
  int first = 0;
  while (first < cols && !attr_direct(c[first].attr)) first++;
  if (first == cols) return;
  RunOut w(b);
  w.reserve(size_t(cols) * 8 + 8);
  auto encode = [&](int x, uint8_t* out) {
    int n = 0;
    uint32_t a = c[x].attr;
    TermRgb v = line->rgb[x];
    if ((a & kAttrFgMask) == kAttrFgDirect)
      out[n++] = uint8_t(v.fg >> 16), out[n++] = uint8_t(v.fg >> 8), out[n++] = uint8_t(v.fg);
    if ((a & kAttrBgMask) == kAttrBgDirect)
      out[n++] = uint8_t(v.bg >> 16), out[n++] = uint8_t(v.bg >> 8), out[n++] = uint8_t(v.bg);
    return n;
  };
  auto same = [&](int x, int y) {
    uint32_t dx = c[x].attr & (kAttrFgMask | kAttrBgMask), dy = c[y].attr & (kAttrFgMask | kAttrBgMask);
    return ((dx ^ dy) & (kAttrFgMask | kAttrBgMask)) == 0 &&
           rgb_used(c[x].attr, line->rgb[x]) == rgb_used(c[y].attr, line->rgb[y]);
  };
  int i = first;
  while (i < cols) {
    // Items are the direct cells only; the decoder finds them by their attributes.
    int j = i + 1, r = 1, last = i;
    while (j < cols && r < 129) {
      if (attr_direct(c[j].attr)) {
        if (!same(i, j)) break;
        r++;
        last = j;
      }
      j++;
    }
    int n = encode(i, e);
    if (r >= 2) {
      w.repeat(r);
      i = last + 1;
    } else {
      w.literal();
      i++;
    }
    w.put(e, n);
    while (i < cols && !attr_direct(c[i].attr)) i++;
  }
  w.close_literal();
}

Buf& scratch_buf() {
  static Buf b;
  b.len = 0;
  return b;
}

}  // namespace

uint8_t* compress_line(const TermLine* line, size_t* out_len) {
  Buf& b = scratch_buf();
  compress_into(b, line);
  uint8_t* out = static_cast<uint8_t*>(mem_alloc(b.len, 1));
  memcpy(out, b.data, b.len);
  *out_len = b.len;
  return out;
}

namespace {

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool bad = false;
  uint8_t get() {
    if (p >= end) {
      bad = true;
      return 0;
    }
    return *p++;
  }
  uint32_t varint() {
    uint32_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      uint8_t b = get();
      v |= uint32_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    bad = true;
    return 0;
  }
  uint32_t chr(uint32_t& prev) {
    uint8_t b0 = get();
    uint32_t c;
    if (b0 < 0x80) c = b0 | prev;
    else if (b0 < 0xC0) c = uint32_t(b0 & 0x3F) << 8 | get();
    else if (b0 < 0xE0) {
      c = uint32_t(b0 & 0x1F) << 16;
      c |= uint32_t(get()) << 8;
      c |= get();
    } else if (b0 < 0xF0) {
      c = uint32_t(b0 & 0x0F) << 24;
      c |= uint32_t(get()) << 16;
      c |= uint32_t(get()) << 8;
      c |= get();
    } else {
      c = uint32_t(get()) << 24;
      c |= uint32_t(get()) << 16;
      c |= uint32_t(get()) << 8;
      c |= get();
    }
    prev = c & ~0xFFu;
    return c;
  }
  uint32_t rgb() {
    uint32_t v = uint32_t(get()) << 16;
    v |= uint32_t(get()) << 8;
    return v | get();
  }
  uint32_t attr() {
    uint8_t b0 = get();
    uint32_t v;
    if (b0 < 0x80) v = uint32_t(b0) << 8 | get();
    else {
      v = uint32_t(b0 & 0x7F) << 24;
      v |= uint32_t(get()) << 16;
      v |= uint32_t(get()) << 8;
      v |= get();
    }
    return unpack_attr(v);
  }
};

// Reads a run-length stream of `cols` items; item(x) decodes one item for
// cell x, copy(x, from) repeats cell `from`'s value into x.
template <typename Item, typename Copy>
void read_runs(Reader& r, int cols, Item item, Copy copy) {
  int x = 0;
  while (x < cols && !r.bad) {
    uint8_t h = r.get();
    if (h < 128) {
      int n = h + 1;
      for (int i = 0; i < n && x < cols && !r.bad; i++) item(x++);
    } else {
      int n = h - 126;
      int first = x;
      item(x++);
      for (int i = 1; i < n && x < cols; i++) copy(x++, first);
    }
  }
}

}  // namespace

TermLine* decompress_line(const uint8_t* data, size_t len) {
  Reader r{data, data + len};
  uint32_t cols = r.varint();
  uint32_t lattr = r.varint();
  if (r.bad || cols > uint32_t(kMaxCols) * 4) return nullptr;
  TermLine* line = newline_cells(int(cols), TermChar{kCharBlank, kAttrDefault, 0});
  line->lattr = uint16_t(lattr);
  line->temporary = true;
  int n = int(cols);
  TermChar* c = line->chars;
  uint8_t flags = r.get();
  if ((flags & ~kLineFlagsKnown) || ((flags & kLineAttrDefault) && !(flags & kLineAttrUniform))) r.bad = true;
  int ascii = 0;
  if ((flags & kLinePrefixLineSet) && !(flags & kLinePrefix)) r.bad = true;
  if (flags & kLinePrefix) {
    uint32_t count = r.varint();
    if (count == 0 || count > cols) r.bad = true;
    else ascii = int(count);
    uint32_t page = 0xD800;
    if (!(flags & kLinePrefixLineSet)) {
      uint32_t v = r.varint();
      if (v >= (1u << 25)) r.bad = true;
      page = v << 7;
    }
    uint32_t acc = 0;
    int bits = 0;
    auto take = [&](int want) {
      while (bits < want) acc = acc << 8 | r.get(), bits += 8;
      bits -= want;
      return (acc >> bits) & ((1u << want) - 1);
    };
    for (int x = 0; x < ascii && !r.bad; x++) {
      uint32_t k = take(6);
      c[x].chr = page | (k == kAsciiEscape ? take(7) : kAscii.chr[k]);
    }
  }
  if (!(flags & kLineBlankRest)) {
    uint32_t prev = 0;
    read_runs(r, n - ascii, [&](int x) { c[ascii + x].chr = r.chr(prev); },
              [&](int x, int f) { c[ascii + x].chr = c[ascii + f].chr; });
  }
  if (flags & kLineAttrUniform) {
    uint32_t a = (flags & kLineAttrDefault) ? kAttrDefault : r.attr();
    for (int x = 0; x < n; x++) c[x].attr = a;
  } else {
    read_runs(r, n, [&](int x) { c[x].attr = r.attr(); }, [&](int x, int f) { c[x].attr = c[f].attr; });
  }
  // Combining lists: a repeat copies the first cell's list.
  if (!(flags & kLineNoCombining)) read_runs(
      r, n,
      [&](int x) {
        for (int k = 0; k <= kMaxCombining && !r.bad; k++) {
          uint32_t p = 0;
          uint32_t cc = r.chr(p);
          if (!cc) break;
          add_cc(line, x, cc);
        }
      },
      [&](int x, int f) {
        int s = f;
        while (line->chars[s].cc_next) {
          s += line->chars[s].cc_next;
          add_cc(line, x, line->chars[s].chr);
        }
      });
  // Direct colours: items for the cells whose attributes hold one; a line
  // with such cells always has them, one without never.
  c = line->chars;  // the combining characters may have moved the cells
  std::vector<int> direct;
  for (int x = 0; x < n && !r.bad; x++)
    if (attr_direct(c[x].attr)) direct.push_back(x);
  if (!r.bad && (r.p < r.end) != !direct.empty()) r.bad = true;
  if (!r.bad && !direct.empty()) {
    for (int x : direct) line_set_rgb(line, x, TermRgb{});
    read_runs(
        r, int(direct.size()),
        [&](int k) {
          int x = direct[size_t(k)];
          TermRgb v;
          if ((c[x].attr & kAttrFgMask) == kAttrFgDirect) v.fg = r.rgb();
          if ((c[x].attr & kAttrBgMask) == kAttrBgDirect) v.bg = r.rgb();
          line->rgb[x] = v;
        },
        [&](int k, int f) { line->rgb[direct[size_t(k)]] = line->rgb[direct[size_t(f)]]; });
  }
  if (r.bad) {
    freeline(line);
    return nullptr;
  }
  return line;
}

// ---------------------------------------------------------------- scrollback ring

// Pending lines are long out of the processor's caches when they are
// settled: the cells of the ones next in turn are fetched ahead while one
// is compressed.
static void prefetch_line(const TermLine* line) {
  const char* p = reinterpret_cast<const char*>(line->chars);
  size_t n = size_t(line->size) * sizeof(TermChar);
  for (size_t i = 0; i < n; i += 64) __builtin_prefetch(p + i);
  if (line->rgb) {
    p = reinterpret_cast<const char*>(line->rgb);
    n = size_t(line->cols) * sizeof(TermRgb);
    for (size_t i = 0; i < n; i += 64) __builtin_prefetch(p + i);
  }
}

namespace {

// A scrollback record: the compressed line's length as a varint, then the line.
inline uint8_t* sb_make(const TermLine* line, size_t* total) {
  Buf& b = scratch_buf();
  compress_into(b, line);
  uint8_t hdr[5];
  int h = 0;
  for (uint32_t v = uint32_t(b.len);; v >>= 7) {
    hdr[h++] = uint8_t(v >= 0x80 ? (v & 0x7F) | 0x80 : v);
    if (v < 0x80) break;
  }
  uint8_t* rec = static_cast<uint8_t*>(mem_alloc(b.len + size_t(h), 1));
  memcpy(rec, hdr, size_t(h));
  memcpy(rec + h, b.data, b.len);
  *total = b.len + size_t(h);
  return rec;
}

// The compressed line's length; *hdr: the bytes before it.
inline size_t sb_rec_len(const uint8_t* rec, size_t* hdr = nullptr) {
  uint32_t v = 0;
  size_t h = 0;
  for (int shift = 0;; shift += 7) {
    uint8_t b = rec[h++];
    v |= uint32_t(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  if (hdr) *hdr = h;
  return v;
}
inline size_t sb_rec_total(const uint8_t* rec) {
  size_t h;
  size_t len = sb_rec_len(rec, &h);
  return len + h;
}
inline TermLine* sb_rec_decompress(const uint8_t* rec) {
  size_t h;
  size_t len = sb_rec_len(rec, &h);
  return decompress_line(rec + h, len);
}

// Compressed lines held in the ring (the rest of sb_count are pending).
inline int sb_ring_count(const Terminal* term) { return term->sb_count - term->sb_pend_count; }

inline uint8_t*& sb_slot(Terminal* term, int i) {  // i: 0 oldest
  int cap = int(term->sb.size());
  int k = term->sb_head + i;
  if (k >= cap) k -= cap;
  return term->sb[size_t(k)];
}

// Pending lines at most: enough to hold the whole scrollback of a usual
// size uncompressed, bounded in cells so that a large scrollback on a wide
// screen does not hold megabytes of cells.
constexpr int kPendingCells = 1 << 19;
inline int sb_pend_limit(const Terminal* term) {
  return std::max(1, std::min(term->savelines, kPendingCells / std::max(term->cols, 1)));
}

TermLine* sb_pend_pop_oldest(Terminal* term) {
  TermLine* line = term->sb_pend[size_t(term->sb_pend_head)];
  term->sb_pend[size_t(term->sb_pend_head)] = nullptr;
  if (++term->sb_pend_head == int(term->sb_pend.size())) term->sb_pend_head = 0;
  term->sb_pend_count--;
  return line;
}

// Spare lines kept for scrolling to reuse: enough that a flood's lines
// compressed by one display update are mostly taken again by the next
// instead of being freed and allocated anew, bounded in cells.
constexpr int kSpareCells = 1 << 16;
void sb_recycle(Terminal* term, TermLine* line) {
  if (int(term->sb_spare.size()) < std::max(8, kSpareCells / std::max(term->cols, 1))) term->sb_spare.push_back(line);
  else freeline(line);
}

void sb_append(Terminal* term, uint8_t* rec, size_t total);

// The oldest pending line, compressed into the ring.
void sb_settle_oldest(Terminal* term) {
  TermLine* line = sb_pend_pop_oldest(term);
  size_t total;
  uint8_t* rec = sb_make(line, &total);
  term->sb_count--;  // sb_append counts it again
  sb_append(term, rec, total);
  sb_recycle(term, line);
}

void sb_drop_oldest(Terminal* term) {
  if (sb_ring_count(term) == 0) {
    sb_recycle(term, sb_pend_pop_oldest(term));
    term->sb_count--;
    return;
  }
  uint8_t*& s = sb_slot(term, 0);
  term->sb_bytes -= sb_rec_total(s);
  mem_free(s);
  s = nullptr;
  term->sb_head++;
  if (term->sb_head == int(term->sb.size())) term->sb_head = 0;
  term->sb_count--;
}

uint8_t* sb_take_newest(Terminal* term) {
  term_settle_scrollback(term);
  uint8_t*& s = sb_slot(term, term->sb_count - 1);
  uint8_t* rec = s;
  s = nullptr;
  term->sb_count--;
  term->sb_bytes -= sb_rec_total(rec);
  return rec;
}

void sb_append(Terminal* term, uint8_t* rec, size_t total) {
  int ring = sb_ring_count(term);
  if (ring == int(term->sb.size())) {
    // Grow the ring, unwrapping it.
    size_t ncap = std::max<size_t>(64, term->sb.size() * 2);
    ncap = std::min<size_t>(ncap, size_t(std::max(term->savelines, 1)));
    if (ncap <= term->sb.size()) ncap = term->sb.size() + 1;
    std::vector<uint8_t*> n(ncap, nullptr);
    for (int i = 0; i < ring; i++) n[size_t(i)] = sb_slot(term, i);
    term->sb.swap(n);
    term->sb_head = 0;
  }
  sb_slot(term, ring) = rec;
  term->sb_count++;
  term->sb_bytes += total;
}

}  // namespace

void sb_clear(Terminal* term) {
  while (term->sb_count) sb_drop_oldest(term);
  term->sb.clear();
  term->sb.shrink_to_fit();
  term->sb_head = 0;
  term->sb_pend.clear();
  term->sb_pend.shrink_to_fit();
  term->sb_pend_head = 0;
  for (TermLine* l : term->sb_spare) freeline(l);
  term->sb_spare.clear();
}

void term_settle_scrollback(Terminal* term) {
  constexpr int kAhead = 2;
  int cap = int(term->sb_pend.size());
  for (int k = 0; k < kAhead && k < term->sb_pend_count; k++)
    prefetch_line(term->sb_pend[size_t((term->sb_pend_head + k) % cap)]);
  while (term->sb_pend_count) {
    if (term->sb_pend_count > kAhead)
      prefetch_line(term->sb_pend[size_t((term->sb_pend_head + kAhead) % cap)]);
    sb_settle_oldest(term);
  }
}

void sb_push_line(Terminal* term, const TermLine* line) {
  term_settle_scrollback(term);
  size_t total;
  uint8_t* rec = sb_make(line, &total);
  sb_append(term, rec, total);
}

TermLine* sb_push_screen_line(Terminal* term, TermLine* line) {
  int limit = sb_pend_limit(term);
  while (term->sb_pend_count >= limit) sb_settle_oldest(term);
  if (term->sb_pend_count == int(term->sb_pend.size())) {
    // Grow the ring, unwrapping it.
    std::vector<TermLine*> n(size_t(std::min(limit, std::max(16, int(term->sb_pend.size()) * 2))), nullptr);
    for (int i = 0; i < term->sb_pend_count; i++) {
      int k = (term->sb_pend_head + i) % int(term->sb_pend.size());
      n[size_t(i)] = term->sb_pend[size_t(k)];
    }
    term->sb_pend.swap(n);
    term->sb_pend_head = 0;
  }
  int k = (term->sb_pend_head + term->sb_pend_count) % int(term->sb_pend.size());
  term->sb_pend[size_t(k)] = line;
  term->sb_pend_count++;
  term->sb_count++;
  if (!term->sb_spare.empty()) {
    TermLine* spare = term->sb_spare.back();
    term->sb_spare.pop_back();
    return spare;
  }
  // The caller blanks the line it gets: its cells need no filling here.
  TermLine* fresh = new TermLine;
  fresh->cols = fresh->size = term->cols;
  fresh->chars = mem_new_array<TermChar>(size_t(term->cols > 0 ? term->cols : 1));
  return fresh;
}

int term_sblines(const Terminal* term) {
  int n = term->sb_count;
  if (term->alt_which && term->cfg.EraseToScrollback) n += term->alt_sblines;
  return n;
}

void update_sbar(Terminal* term) {
  int nscroll = term_sblines(term);
  if (term->win) term->win->set_scrollbar(nscroll + term->rows, nscroll + term->disptop, term->rows);
}

// ---------------------------------------------------------------- fetching

[[noreturn]] static void line_fault(Terminal* term, int y, int treeindex, const void* tree) {
  char* msg = text_format(
      "line==NULL in terminal\nlineno=%d y=%d w=%d h=%d\ncount(scrollback=%p)=%d\n"
      "count(screen=%p)=%d\ncount(alt=%p)=%d alt_sblines=%d\nwhichtree=%p treeindex=%d\n\n"
      "This is a program fault. Please report the details above.",
      0, y, term->cols, term->rows, (void*)&term->sb, term->sb_count, (void*)&term->screen,
      int(term->screen.size()), (void*)&term->alt_screen, int(term->alt_screen.size()),
      term->alt_sblines, tree, treeindex);
  platform_fatal_exit(msg, 1);
}

TermLine* fetch_line(Terminal* term, int y) {
  if (y >= 0) {
    if (y >= term->rows) line_fault(term, y, y, &term->screen);
    TermLine* line = term->screen[size_t(y)];
    if (line->cols != term->cols) resizeline(term, line, term->cols);
    return line;
  }
  if (term->alt_which && term->cfg.EraseToScrollback && term->alt_sblines > 0) {
    if (y >= -term->alt_sblines) {
      int idx = term->alt_sblines + y;
      if (idx < 0 || idx >= int(term->alt_screen.size())) line_fault(term, y, idx, &term->alt_screen);
      TermLine* line = term->alt_screen[size_t(idx)];
      if (line->cols != term->cols) resizeline(term, line, term->cols);
      return line;
    }
    y += term->alt_sblines;
  }
  term_settle_scrollback(term);
  int idx = term->sb_count + y;
  if (idx < 0) line_fault(term, y, idx, &term->sb);
  const uint8_t* rec = sb_slot(term, idx);
  TermLine* line = sb_rec_decompress(rec);
  if (!line) line_fault(term, y, idx, &term->sb);
  if (line->cols != term->cols) resizeline(term, line, term->cols);
  return line;
}

// ---------------------------------------------------------------- screen operations

void check_boundary_split(Terminal* term, int x, int y) {
  TermLine* line = term->screen[size_t(y)];
  if (x == term->cols) {
    line->lattr &= ~kLattrWrapped2;
  } else if (line->chars[x].chr == kCharRightHalf) {
    clear_cc(line, x - 1);
    clear_cc(line, x);
    line->chars[x - 1].chr = kCharBlank;
    line->chars[x] = line->chars[x - 1];
    if (attr_direct(line->chars[x].attr)) line->rgb[x] = line->rgb[x - 1];
  }
}

int find_last_nonempty_line(Terminal* term, const std::vector<TermLine*>& scr) {
  for (int i = int(scr.size()) - 1; i >= 0; i--) {
    const TermLine* line = scr[size_t(i)];
    int n = std::min(line->cols, term->cols);
    for (int j = 0; j < n; j++) {
      const TermChar& c = line->chars[j];
      if (c.chr != term->erase_char.chr || c.attr != term->erase_char.attr || c.cc_next) return i;
      if (attr_direct(c.attr) && !(rgb_used(c.attr, line_rgb(line, j)) == rgb_used(c.attr, term->erase_rgb)))
        return i;
    }
  }
  return -1;
}

void scroll_region(Terminal* term, int topline, int botline, int lines, bool sb) {
  if (topline < 0) topline = 0;
  if (botline >= term->rows) botline = term->rows - 1;
  if (topline > botline || lines == 0) return;
  int height = botline - topline + 1;
  if (topline != 0 || term->alt_which != 0) sb = false;
  lines = std::clamp(lines, -height, height);
  term_display_scrolled(term, topline, botline, lines);
  // The selection follows the text it was made on.
  if (term->hooks.selection_scrolled)
    term->hooks.selection_scrolled(term->hooks.ctx, topline, botline, lines,
                                   sb && term->savelines > 0);
  TermLine** scr = term->screen.data();
  if (lines < 0) {
    int n = std::min(-lines, height);
    TermLine* moved[kMaxRows];
    for (int i = 0; i < n; i++) moved[i] = scr[botline - n + 1 + i];
    memmove(scr + topline + n, scr + topline, sizeof(TermLine*) * size_t(height - n));
    for (int i = 0; i < n; i++) {
      blank_line(term, moved[i], term->erase_char, term->erase_rgb);
      scr[topline + i] = moved[i];
    }
  } else {
    int n = std::min(lines, height);
    TermLine* moved[kMaxRows];
    for (int i = 0; i < n; i++) {
      TermLine* line = scr[topline + i];
      moved[i] = line;
      if (sb && term->savelines > 0) {
        if (term->sb_count >= term->savelines) sb_drop_oldest(term);
        else term->tempsblines++;
        moved[i] = sb_push_screen_line(term, line);
        if (term->disptop > -term->savelines && term->disptop < 0) term->disptop--;
      }
    }
    // A count beyond the region only adds blank lines to the scrollback;
    // clamping it bounds the work one sequence can cause.
    memmove(scr + topline, scr + topline + n, sizeof(TermLine*) * size_t(height - n));
    for (int i = 0; i < n; i++) {
      blank_line(term, moved[i], term->erase_char, term->erase_rgb);
      scr[botline - n + 1 + i] = moved[i];
    }
    if (sb && term->savelines > 0) update_sbar(term);
  }
}

void erase_lots(Terminal* term, bool line_only, bool from_begin, bool to_end) {
  int sx, sy, ex, ey;
  bool erase_lattr;
  if (line_only) {
    sx = 0, sy = term->curs_y, ex = 0, ey = term->curs_y + 1;
    erase_lattr = false;
  } else {
    sx = 0, sy = 0, ex = 0, ey = term->rows;
    erase_lattr = true;
    if (!from_begin && has_level(term, kCompatAnsiExtra) && term->marg_b + 1 < term->rows &&
        term->curs_y <= term->marg_b)
      ey = term->marg_b + 1;
  }
  if (!from_begin) sx = term->curs_x, sy = term->curs_y;
  if (!to_end) {
    ex = term->curs_x + 1, ey = term->curs_y;
    if (ex > term->cols) ex = 0, ey++;
  }
  if (!from_begin || !to_end) check_boundary(term, term->curs_x, term->curs_y);
  check_boundary(term, sx, sy);
  if (ey < term->rows) check_boundary(term, ex, ey);
  check_selection(term, sx, sy, ex, ey);
  if (sx == 0 && sy == 0 && ey == term->rows && ex == 0) term_invalidate(term);
  bool from_top = sx == 0 && sy == 0 && ex == 0 && erase_lattr;
  if (term->cfg.EraseToScrollback && from_top) {
    int scrolllines = ey;
    if (ey == term->rows) scrolllines = find_last_nonempty_line(term, term->screen) + 1;
    if (scrolllines > 0) scroll_region(term, 0, scrolllines - 1, scrolllines, true);
  } else {
    for (int y = sy; y <= ey && y < term->rows; y++) {
      int x0 = y == sy ? sx : 0;
      int x1 = y == ey ? ex : term->cols + 1;  // position cols is the line-attribute slot
      if (y == ey && ex == 0) break;
      TermLine* line = term->screen[size_t(y)];
      int fill_end = std::min(x1, term->cols);
      // Local copies: the stores into the cells cannot change them, so the
      // loop keeps them in registers.
      const TermChar e = term->erase_char;
      if (attr_direct(e.attr)) {
        for (int x = x0; x < fill_end; x++) set_cell(line, x, e, term->erase_rgb);
      } else {
        TermChar* c = line->chars;
        for (int x = x0; x < fill_end; x++) {
          if (c[x].cc_next) clear_cc(line, x);
          c[x].chr = e.chr;
          c[x].attr = e.attr;
        }
      }
      if (x1 > term->cols) {
        if (erase_lattr) line->lattr = kLattrNorm;
        else line->lattr &= ~(kLattrWrapped | kLattrWrapped2);
      }
    }
  }
  if (from_top && !term->alt_which) term->tempsblines = 0;
}

void insch(Terminal* term, int n) {
  int dir = n < 0 ? -1 : 1;
  int m = n < 0 ? -n : n;
  int x = term->curs_x, cols = term->cols;
  if (m > cols - x) m = cols - x;
  if (m <= 0) return;
  check_selection(term, x, term->curs_y, x + m, term->curs_y);
  check_boundary(term, x, term->curs_y);
  if (dir < 0) check_boundary(term, x + m, term->curs_y);
  TermLine* line = term->screen[size_t(term->curs_y)];
  bool any_cc = false;
  for (int j = x; j < cols && !any_cc; j++) any_cc = line->chars[j].cc_next != 0;
  if (!any_cc) {
    TermChar* c = line->chars;
    TermRgb* rgb = line->rgb;
    int e0 = dir < 0 ? cols - m : x;
    if (dir < 0) {
      memmove(c + x, c + x + m, sizeof(TermChar) * size_t(cols - x - m));
      if (rgb) memmove(rgb + x, rgb + x + m, sizeof(TermRgb) * size_t(cols - x - m));
    } else {
      memmove(c + x + m, c + x, sizeof(TermChar) * size_t(cols - x - m));
      if (rgb) memmove(rgb + x + m, rgb + x, sizeof(TermRgb) * size_t(cols - x - m));
    }
    for (int j = e0; j < e0 + m; j++) set_cell(line, j, term->erase_char, term->erase_rgb);
    return;
  }
  // Cells with combining chains: copy from a snapshot so the chains follow.
  TermLine* old = newline_cells(cols, term->erase_char, term->erase_rgb);
  for (int j = 0; j < cols; j++) copy_termchar(old, j, line, j);
  for (int j = x; j < cols; j++) {
    int from = dir < 0 ? j + m : j - m;
    if (from >= x && from < cols) copy_termchar(line, j, old, from);
    else set_cell(line, j, term->erase_char, term->erase_rgb);
  }
  freeline(old);
}

void switch_screen(Terminal* term, int which, bool reset, bool keep_cursor) {
  if (which != term->alt_which) {
    // The alternate is entered with reset: margins, modes and cursor carry over.
    bool carry_modes = which == 1 && reset;
    bool carry_cursor = carry_modes || keep_cursor;
    TermScreenState cur;
    cur.marg_t = term->marg_t, cur.marg_b = term->marg_b;
    cur.dec_om = term->dec_om, cur.wrap = term->wrap, cur.wrapnext = term->wrapnext;
    cur.insert = term->insert, cur.cset_index = term->cset_index, cur.utf = term->utf;
    cur.sco_acs = term->sco_acs;
    cur.cset_attr[0] = term->cset_attr[0], cur.cset_attr[1] = term->cset_attr[1];
    cur.x = term->curs_x, cur.y = term->curs_y;
    cur.saved = term->saved;
    TermScreenState in = term->other;
    term->other = cur;
    term->screen.swap(term->alt_screen);
    term->alt_which = which;
    term->alt_sblines = find_last_nonempty_line(term, term->alt_screen) + 1;
    if (!carry_modes) {
      term->marg_t = in.marg_t, term->marg_b = in.marg_b;
      term->dec_om = in.dec_om, term->wrap = in.wrap, term->wrapnext = in.wrapnext;
      term->insert = in.insert, term->cset_index = in.cset_index, term->utf = in.utf;
      term->sco_acs = in.sco_acs;
      term->cset_attr[0] = in.cset_attr[0], term->cset_attr[1] = in.cset_attr[1];
    }
    if (!carry_cursor) {
      term->curs_x = in.x, term->curs_y = in.y;
      term->saved = in.saved;
    }
    term->curs_x = std::min(term->curs_x, term->cols - 1);
    term->curs_y = std::min(term->curs_y, term->rows - 1);
  }
  if (reset && which == 1 && term->screen.size() == size_t(term->rows)) {
    int oldx = term->curs_x, oldy = term->curs_y;
    bool oldwrap = term->wrapnext;
    // Clear the whole of the now active screen.
    for (int y = 0; y < term->rows; y++)
      blank_line(term, term->screen[size_t(y)], term->erase_char, term->erase_rgb);
    term->curs_x = oldx, term->curs_y = oldy, term->wrapnext = oldwrap;
    term_invalidate(term);
  }
}

void term_clear_scrollback(Terminal* term) {
  term->disptop = 0;
  sb_clear(term);
  term->tempsblines = 0;
  term->alt_sblines = 0;
  update_sbar(term);
}

void term_scroll_view(Terminal* term, int mode, int lines) {
  int sbtop = -term_sblines(term);
  if (mode == 0) term->disptop += lines;
  else if (mode == 1) term->disptop = sbtop + lines;
  else term->disptop = lines;
  if (term->disptop < sbtop) term->disptop = sbtop;
  if (term->disptop > 0) term->disptop = 0;
  update_sbar(term);
  term_schedule_update(term);
}

// ---------------------------------------------------------------- sizing

void term_size(Terminal* term, int newrows, int newcols, int newsavelines) {
  if (newsavelines < 0) newsavelines = 0;
  if (newsavelines > kMaxScrollback) newsavelines = kMaxScrollback;
  newrows = std::clamp(newrows, 1, kMaxRows);
  newcols = std::clamp(newcols, 1, kMaxCols);
  if (newrows == term->rows && newcols == term->cols && newsavelines == term->savelines) return;
  deselect(term);
  int save_which = term->alt_which;
  switch_screen(term, 0, false, false);
  term->marg_t = 0, term->marg_b = newrows - 1;
  term->other.marg_t = 0, term->other.marg_b = newrows - 1;
  if (term->rows == -1) {
    term->rows = 0;
    term->tempsblines = 0;
    sb_clear(term);
  }
  int oldcols = term->cols < 0 ? 0 : term->cols;
  term->cols = newcols;
  for (TermLine* l : term->screen) resizeline(term, l, newcols);
  // Growing: pull back lines that were pushed into the scrollback by shrinking.
  while (term->rows < newrows) {
    if (term->tempsblines > 0 && term->sb_count > 0) {
      uint8_t* rec = sb_take_newest(term);
      TermLine* line = sb_rec_decompress(rec);
      mem_free(rec);
      if (!line) line = newline_cells(newcols, term->basic_erase);
      line->temporary = false;
      resizeline(term, line, newcols);
      term->screen.insert(term->screen.begin(), line);
      term->tempsblines--;
      term->curs_y++;
      term->saved.y++;
    } else {
      term->screen.push_back(newline_cells(newcols, term->basic_erase));
    }
    term->rows++;
  }
  while (term->rows > newrows) {
    if (term->curs_y < term->rows - 1) {
      freeline(term->screen.back());
      term->screen.pop_back();
    } else {
      TermLine* line = term->screen.front();
      if (term->savelines > 0 || newsavelines > 0) {
        sb_push_line(term, line);
        term->tempsblines++;
      }
      freeline(line);
      term->screen.erase(term->screen.begin());
      term->curs_y--;
      term->saved.y--;
    }
    term->rows--;
  }
  term_settle_scrollback(term);
  term->savelines = newsavelines;
  while (term->sb_count > newsavelines) sb_drop_oldest(term);
  if (term->sb_count > 0 && term->sb.size() > size_t(std::max(newsavelines, 1))) {
    // Re-pack the ring to the new limit.
    std::vector<uint8_t*> n(size_t(std::max(newsavelines, 1)), nullptr);
    for (int i = 0; i < term->sb_count; i++) n[size_t(i)] = sb_slot(term, i);
    term->sb.swap(n);
    term->sb_head = 0;
  } else if (term->sb_count == 0) {
    term->sb.clear();
    term->sb_head = 0;
  }
  if (term->tempsblines > term->sb_count) term->tempsblines = term->sb_count;
  term->disptop = 0;

  term_display_resized(term);

  for (TermLine* l : term->alt_screen) freeline(l);
  term->alt_screen.clear();
  for (int i = 0; i < newrows; i++)
    term->alt_screen.push_back(newline_cells(newcols, term->erase_char, term->erase_rgb));
  term->alt_sblines = 0;

  term->tabs.resize(size_t(newcols));
  for (int i = oldcols; i < newcols; i++) term->tabs[size_t(i)] = (i % 8 == 0);

  term->saved.y = std::clamp(term->saved.y, 0, newrows - 1);
  term->saved.x = std::clamp(term->saved.x, 0, newcols - 1);
  term->curs_y = std::clamp(term->curs_y, 0, newrows - 1);
  term->curs_x = std::clamp(term->curs_x, 0, newcols - 1);
  term->other.saved.x = term->other.saved.y = 0;
  term->other.x = std::min(term->other.x, newcols - 1);
  term->other.y = std::min(term->other.y, newrows - 1);
  term->wrapnext = false;
  term->other.wrapnext = false;
  term->saved.wrapnext = false;

  switch_screen(term, save_which, false, false);
  update_sbar(term);
  term_schedule_update(term);
}

// ---------------------------------------------------------------- text for tests and tools

static void put_utf8(std::vector<char>& out, uint32_t c) {
  if (c < 0x80) out.push_back(char(c));
  else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

// Line-drawing bytes as the Unicode characters they show.
static uint32_t linedraw_unicode(uint8_t b) {
  static const uint16_t t[32] = {0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,
                                 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,
                                 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,
                                 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7, 0x0020};
  if (b >= 0x60 && b < 0x80) return t[b - 0x60];
  return b;
}

uint32_t term_cell_unicode(uint32_t c) {
  switch (c & 0xFFFFFF00u) {
    case 0xD800:
    case 0xDA00:
    case 0xDB00:
      return c & 0xFF;
    case 0xD900:
      return linedraw_unicode(uint8_t(c & 0xFF));
    default:
      return c;
  }
}

std::vector<char> term_line_text(Terminal* term, int y, bool keep_trailing) {
  TermLine* line = fetch_line(term, y);
  std::vector<char> out;
  size_t keep = 0;
  for (int x = 0; x < line->cols; x++) {
    const TermChar& c = line->chars[x];
    if (c.chr == kCharRightHalf) continue;
    put_utf8(out, term_cell_unicode(c.chr));
    int k = x;
    while (line->chars[k].cc_next) {
      k += line->chars[k].cc_next;
      put_utf8(out, line->chars[k].chr);
    }
    if (c.chr != kCharBlank) keep = out.size();
  }
  if (!keep_trailing) out.resize(keep);
  release_line(line);
  return out;
}
