// ANSI and RTF forms of copied text.
#include "terminal/copy_format.h"

#include <cstdio>
#include <unordered_map>
#include <vector>

#include "terminal/charset_system.h"
#include "terminal/terminal.h"

namespace {

// Turns copied UTF-16 text into code-page bytes, either plain or wrapped in RTF. The RTF path
// walks the attributes twice: the first pass collects the colours in use and writes a compact
// colour table, the second writes the text with a control word wherever the formatting changes.
// Both passes take their colours from char_colours, so a colour looked up in the second already
// has its number from the first.
int resolve_cp(int cp) { return cp ? cp : charset_system()->ansi_codepage(); }

// One unit in the code page: bytes written (0 when nothing converts).
int unit_to_ansi(int cp, uint16_t u, char* out, int size) {
  bool used = false;
  return charset_system()->wide_to_multibyte(cp, 0, &u, 1, out, size, nullptr, &used);
}

void add_fmt(std::string* s, const char* fmt, int v) {
  char buf[32];
  snprintf(buf, sizeof buf, fmt, v);
  *s += buf;
}

// Escapes bytes for the RTF body. after_cr carries over between calls, so a CR and LF from
// separate units still give one break, while CR CR LF gives two.
struct ByteWriter {
  std::string* out;
  bool after_cr = false;
  void put(uint8_t b) {
    if (b == '\n' && after_cr) {  // CR LF is one paragraph break
      after_cr = false;
      return;
    }
    after_cr = b == '\r';
    if (b == '\r' || b == '\n') {
      *out += "\\par\r\n";
    } else if (b == '\\' || b == '{' || b == '}') {
      *out += '\\';
      *out += char(b);
    } else if (b >= 0x20 && b < 0x7F) {
      *out += char(b);
    } else {
      add_fmt(out, "\\'%02x", b);
    }
  }
};

// A direct colour in the RTF's colour numbering: after the palette entries.
constexpr int kRtfDirectBase = 0x1000000;

// Colours of one character as the RTF shows them (palette indices, or
// kRtfDirectBase + 0xRRGGBB for direct colours).
void char_colours(uint32_t attr, TermRgb rgb, bool bold_colour, int* fg, int* bg) {
  int f = int(attr & kAttrFgMask), b = int((attr & kAttrBgMask) >> kAttrBgShift);
  if (f == int(kColourDirect)) f = kRtfDirectBase + int(rgb.fg & 0xFFFFFF);
  if (b == int(kColourDirect)) b = kRtfDirectBase + int(rgb.bg & 0xFFFFFF);
  // The swap comes before brightening, so bold acts on the colour shown as foreground: foreground
  // 1 on background 4, reversed and bold, gives 12 on 1.
  if (attr & kAttrReverse) std::swap(f, b);
  // Bold and blink brighten palette colours only.
  if (bold_colour && (attr & kAttrBold)) {
    // Entries 0..7 move to 8..15 and 8..255 stay as they are; setting the low bit turns default
    // 256 into its bold partner 257, or a swapped-in 258 into 259.
    if (f < 8)
      f += 8;
    else if (f > 255 && f < kRtfDirectBase)
      f |= 1;
  }
  if (bold_colour && (attr & kAttrBlink)) {
    if (b < 8)
      b += 8;
    else if (b > 255 && b < kRtfDirectBase)
      b |= 1;
  }
  // Stored colours never exceed 258 (+1); keep indices inside the table anyway.
  if (f >= kRtfColours && f < kRtfDirectBase) f = 256;
  if (b >= kRtfColours && b < kRtfDirectBase) b = 258;
  *fg = f;
  *bg = b;
}

}  // namespace

std::string clipboard_ansi_text(const uint16_t* text, int len, int codepage) {
  std::string out;
  if (len <= 0) return out;
  int cp = resolve_cp(codepage);
  // Worst case a few bytes per unit; convert in slices to keep sizes small.
  char buf[8];
  for (int i = 0; i < len; i++) {
    int n;
    // Both halves of a surrogate pair must be converted in one call, since neither is a character
    // alone; the extra i++ then skips the low half.
    if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < len && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      bool used = false;
      n = charset_system()->wide_to_multibyte(cp, 0, text + i, 2, buf, int(sizeof buf), nullptr, &used);
      i++;
    } else {
      n = unit_to_ansi(cp, text[i], buf, int(sizeof buf));
    }
    if (n <= 0) {
      buf[0] = '?';
      n = 1;
    }
    out.append(buf, size_t(n));
  }
  return out;
}

std::string clipboard_rtf(const uint16_t* text, const uint32_t* attrs, int len, const RtfOptions& opt,
                          const TermRgb* rgbs) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern ";
  rtf += opt.font_face ? opt.font_face : "";
  rtf += ";}\\f0";
  {
    // Half points; the height comes from stored settings and may be anything.
    char fs[32];
    // Doubling in long long keeps a huge height from overflowing int; 10 points gives 20.
    snprintf(fs, sizeof fs, "\\fs%lld", 2LL * opt.font_height);
    rtf += fs;
  }
  if (len < 0) len = 0;
  // Without a palette bold and underline go too, as all formatting below depends on attrs.
  if (!opt.palette) attrs = nullptr;

  // Holds a used mark during the first pass, then the entry's position in the colour table.
  std::vector<int> number(kRtfColours, 0);
  // Direct colours in the order first seen, numbered after the palette's.
  std::unordered_map<int, int> direct_number;
  std::vector<int> direct_order;
  auto rgb_at = [&](int i) { return rgbs ? rgbs[i] : TermRgb{}; };
  auto colour_number = [&](int c) { return c >= kRtfDirectBase ? direct_number[c] : number[size_t(c)]; };
  if (attrs) {
    for (int i = 0; i < len; i++) {
      int fg, bg;
      char_colours(attrs[i], rgb_at(i), opt.bold_as_colour, &fg, &bg);
      for (int c : {fg, bg}) {
        if (c < kRtfDirectBase) number[size_t(c)] = 1;
        else if (direct_number.emplace(c, 0).second) direct_order.push_back(c);
      }
    }
    int n = 0;
    // The lone semicolon is entry 0, the reader's automatic colour, so real entries count from 1.
    rtf += "{\\colortbl ;";
    // Only used colours are written: if 1, 7 and 256 occur they become 1, 2 and 3, and the first
    // direct colour becomes 4.
    for (int i = 0; i < kRtfColours; i++) {
      if (!number[size_t(i)]) continue;
      number[size_t(i)] = ++n;
      const RtfColour& c = opt.palette[i];
      char buf[64];
      snprintf(buf, sizeof buf, "\\red%d\\green%d\\blue%d;", c.r, c.g, c.b);
      rtf += buf;
    }
    for (int c : direct_order) {
      direct_number[c] = ++n;
      char buf[64];
      snprintf(buf, sizeof buf, "\\red%d\\green%d\\blue%d;", c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
      rtf += buf;
    }
    rtf += "}";
  }

  int cp = resolve_cp(opt.ansi_codepage);
  ByteWriter w{&rtf};
  // -1 means the automatic colour, so text that starts in the defaults needs no colour word.
  int last_fg = -1, last_bg = -1;
  bool last_bold = false, last_under = false;
  for (int i = 0; i < len; i++) {
    if (attrs) {
      uint32_t a = attrs[i];
      int fg, bg;
      char_colours(a, rgb_at(i), opt.bold_as_colour, &fg, &bg);
      bool bold = !opt.bold_as_colour && (a & kAttrBold);
      bool under = (a & kAttrUnder) != 0;
      // Unreversed default colours are left to the reader's own; reversed ones must be spelled out
      // or the swap would be lost.
      if (!(a & kAttrReverse)) {
        if (bg > 255 && bg < kRtfDirectBase) bg = -1;
        if (fg > 255 && fg < kRtfDirectBase) {
          // An odd index here is the default bold foreground. Its colour is about to be dropped,
          // so real bold replaces it, provided the background is also default; hence bg is settled
          // first.
          if (opt.bold_as_colour && (fg & 1) && bg == -1) bold = true;
          fg = -1;
        }
      }
      if (fg != last_fg) {
        last_fg = fg;
        add_fmt(&rtf, "\\cf%d ", fg >= 0 ? colour_number(fg) : 0);
      }
      if (bg != last_bg) {
        last_bg = bg;
        add_fmt(&rtf, "\\highlight%d ", bg >= 0 ? colour_number(bg) : 0);
      }
      if (bold != last_bold) {
        last_bold = bold;
        rtf += bold ? "\\b " : "\\b0 ";
      }
      if (under != last_under) {
        last_under = under;
        rtf += under ? "\\ul " : "\\ulnone ";
      }
    }
    uint16_t u = text[i];
    char mb[8];
    int n = unit_to_ansi(cp, u, mb, int(sizeof mb));
    bool same = false;
    // A single byte counts as exact only if it converts back to the same unit. If U+2192 becomes
    // '?', that returns as U+003F, so the unit takes the Unicode escape below.
    if (n == 1) {
      uint16_t back[2];
      same = charset_system()->multibyte_to_wide(cp, 0, mb, 1, back, 2) == 1 && back[0] == u;
    }
    if (same) {
      w.put(uint8_t(mb[0]));
      continue;
    }
    if (n <= 0) {
      mb[0] = '?';
      n = 1;
    }
    // RTF takes \u as a signed 16-bit number.
    int code = u >= 0x8000 ? int(u) - 0x10000 : int(u);
    // Cleared so that put cannot swallow a fallback byte as the LF of an earlier CR; the reader
    // counts on finding that byte after the escape.
    w.after_cr = false;
    if (n == 1) {
      add_fmt(&rtf, "\\u%d", code);
      w.put(uint8_t(mb[0]));
    } else {
      char buf[48];
      // The uc word tells a Unicode-aware reader how many fallback bytes to skip, and the braces
      // confine it to this character. The single-byte branch relies on RTF's default count of 1.
      snprintf(buf, sizeof buf, "{\\uc%d\\u%d", n, code);
      rtf += buf;
      for (int k = 0; k < n; k++) w.put(uint8_t(mb[k]));
      rtf += "}";
    }
  }
  rtf += "}";
  return rtf;
}
