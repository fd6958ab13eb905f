// The parser alone, through a recording dispatch: each row's input gives a
// log of dispatch calls, fed whole and one byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/vt_parser.h"

namespace {

// Turns parser callbacks into one line of text and compares that line with the one a table row
// expects. For each row, run() builds a fresh Recorder and VtParser, sets the modes before any
// byte is fed, and returns the log, so no state passes from one row to the next. Callbacks append
// entries separated by " | ", while neighbouring characters share a single print entry. That
// merging lets the same expected string serve for both ways of feeding.
struct Recorder : VtDispatch {
  std::string log;
  void add(const std::string& s) { log += (log.empty() ? "" : " | ") + s; }
  static std::string hex(uint32_t c) {
    char b[16];
    snprintf(b, sizeof b, "%X", c);
    return b;
  }
  // The base supplies the high bits: base D800 with byte 61 is recorded as D861.
  void print_run(uint32_t base, const uint8_t* bytes, int n) override {
    // Runs may be split by the feeding; record characters one by one.
    for (int i = 0; i < n; i++) print(base | bytes[i]);
  }
  void print(uint32_t c) override {
    // A character joins the last entry only if that entry is a print with no separator after it.
    // The entry must also be under 40 characters before the append, so with four-digit codes it
    // holds seven and the eighth starts a new "print". Longer inputs need that split in their
    // expected log.
    if (!log.empty() && log.rfind("print ") != std::string::npos && log.size() - log.rfind("print ") < 40 &&
        log.find(" | ", log.rfind("print ")) == std::string::npos) {
      log += " " + hex(c);
      return;
    }
    add("print " + hex(c));
  }
  void execute(uint8_t c) override { add("ctrl " + std::to_string(c)); }
  void del() override { add("del"); }
  void esc_dispatch(uint32_t id) override {
    std::string s = "esc ";
    // The high part of the id is the intermediate or private marker and the low byte is the final
    // character: 0x2830 logs as "(0". FF in the high part stands for more than one intermediate
    // and shows as "!".
    if (id >> 8) s += char(id >> 8 == 0xFF ? '!' : id >> 8);
    s += char(id & 0xFF);
    add(s);
  }
  void csi_dispatch(uint32_t id, const VtParams& p) override {
    std::string s = "csi ";
    if (id >> 8) s += char(id >> 8 == 0xFF ? '!' : id >> 8);
    s += char(id & 0xFF);
    // An omitted argument is logged as "_" to keep it distinct from an explicit zero, so ESC [ ;0;
    // H gives "_,0,_".
    for (int i = 0; i < p.count; i++) s += (i ? "," : " ") + (p.omitted(i) ? std::string("_") : std::to_string(p.value[i]));
    add(s);
  }
  void osc_string(uint32_t n, bool w, const char* t, int len) override {
    // The text is taken by its length, so no terminating null is relied on.
    add(std::string(w ? "oscw " : "osc ") + std::to_string(n) + " '" + std::string(t, size_t(len)) + "'");
  }
  void osc_palette(int e, int r, int g, int b) override {
    add("palette " + std::to_string(e) + " " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b));
  }
  void osc_palette_reset() override { add("palette reset"); }
  void vt52_dispatch(uint8_t c) override { add(std::string("vt52 ") + char(c)); }
  void vt52_cursor_row(int r) override { add("vt52 row " + std::to_string(r)); }
  void vt52_cursor_col(int c) override { add("vt52 col " + std::to_string(c)); }
  void vt52_colour(bool bg, int c) override { add(std::string(bg ? "vt52 bg " : "vt52 fg ") + std::to_string(c)); }
  void esc_s_switch() override { add("esc S B"); }
};

struct Row {
  const char* name;
  std::string input;
  std::string log;
  bool utf8 = false, vt52 = false, c1 = true;
  // The ESC S switch lasts only while one delivery of input is processed.
  bool whole_only = false;
};

// Literals such as "\x9a" "a" are split because a hex escape swallows all the hex digits that
// follow it. The trailing flags are positional: utf8, vt52, c1, whole_only. In the row with 40
// semicolons, 41 arguments are sent and 32 logged, so the final 5 must not appear.
std::vector<Row> rows() {
  return {
      {"text", "ab", "print D861 D862"},
      {"controls inside CSI run first", "\033[1\r;2H", "ctrl 13 | csi H 1,2"},
      {"omitted apart from zero", "\033[;0;H", "csi H _,0,_"},
      {"no arguments", "\033[m", "csi m _"},
      {"private marker", "\033[?25h", "csi ?h 25"},
      {"intermediate after arguments", "\033[61\"p", "csi \"p 61"},
      {"two intermediates match nothing", "\033[?>1c", "csi !c 1"},
      {"arguments beyond 32 are dropped", "\033[" + std::string(40, ';') + "5m",
       "csi m _,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_,_"},
      {"saturation", "\033[123456789012C", "csi C 99999"},
      {"escape with intermediate", "\033(0\033#8", "esc (0 | esc #8"},
      {"escape with two intermediates", "\033( 0", "esc !0"},
      {"C1 CSI", "\x9b" "5n", "csi n 5"},
      {"C1 off: bytes are characters", "\x9b", "print 9B", false, false, false},
      {"0x9A ignored", "\x9a" "a", "print D861"},
      {"DEL", "\x7f", "del"},
      {"OSC BEL", "\033]0;hi\007", "osc 0 'hi'"},
      {"OSC ST", "\033]2;x y\033\\", "osc 2 'x y'"},
      {"OSC C1 ST", "\033]2;z\x9c", "osc 2 'z'"},
      {"OSC abandoned by CR", "\033]2;ab\rc", "print D863"},
      {"OSC ESC other", "\033]2;ab\033M", "esc M"},
      {"OSC 2L becomes 1", "\033]2L;t\007", "osc 1 't'"},
      {"word classes", "\033]W3;ab\007", "oscw 3 'ab'"},
      {"palette", "\033]PAff8000", "palette 10 255,128,0"},
      {"palette bad digit", "\033]Pzff8000", "print D866 D866 D838 D830 D830 D830"},
      {"palette reset", "\033]R", "palette reset"},
      {"ESC S B", "\033SB", "esc S B", false, false, true, true},
      {"UTF-8", "\xc3\xa9\xe4\xb8\xad", "print E9 4E2D", true},
      {"UTF-8 cut short", "\xe4\xb8" "a", "print D961 D861", true},
      {"UTF-8 cut by ESC", "\xe4\033[m", "print D961 | csi m _", true},
      {"UTF-8 overlong", "\xe0\x80\xaf", "print D961", true},
      {"UTF-8 above 10FFFF", "\xf4\x90\x80\x80", "print D961", true},
      {"UTF-8 tag dropped", "\xf3\xa0\x80\x81z", "print D87A", true},
      {"UTF-8 C1 code point", "\xc2\x85", "print FFFD", true},
      {"UTF-8 lone continuation", "\x80", "print D961", true},
      {"UTF-8 smallest of each length", "\xc2\xa0\xe0\xa0\x80", "print A0 800", true},
      {"UTF-8 two-byte overlong", "\xc1\x81", "print D961", true},
      {"UTF-8 surrogate", "\xed\xa0\x80", "print D961", true},
      {"UTF-8 noncharacter", "\xef\xbf\xbe", "print D961", true},
      {"UTF-8 byte-order mark dropped", "\xef\xbb\xbf\xef\xbf\xbd", "print FFFD", true},
      {"UTF-8 CSI parameters around text", "\xe4\xb8\xad\033[1;38;5;200m\xc3\xa9", "print 4E2D | csi m 1,38,5,200 | print E9", true},
      {"VT52", "\033A\033Y%&\033bz\033c1", "vt52 A | vt52 row 5 | vt52 col 6 | vt52 fg 10 | vt52 bg 1", false, true},
  };
}

std::string run(const Row& r, bool bytewise) {
  Recorder rec;
  VtParser p(&rec);
  p.mode.utf8 = r.utf8;
  p.mode.vt52 = r.vt52;
  p.mode.c1 = r.c1;
  const uint8_t* d = reinterpret_cast<const uint8_t*>(r.input.data());
  // One byte per call forces the parser to keep a half-read sequence or UTF-8 character between
  // calls.
  if (bytewise)
    for (size_t i = 0; i < r.input.size(); i++) p.feed(d + i, 1);
  else
    p.feed(d, int(r.input.size()));
  return rec.log;
}

}  // namespace

TEST(VtParser, Rows) {
  for (const Row& r : rows()) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rest; the name tells which
    // row it was.
    EXPECT_EQ(run(r, false), r.log) << r.name;
    if (!r.whole_only) {
      EXPECT_EQ(run(r, true), r.log) << r.name << " (byte by byte)";
    }
  }
}
