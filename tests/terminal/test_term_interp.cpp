// Interpreter and screen behaviour as data: each row is fed whole and then
// one byte at a time into a fresh terminal; both must give the same screen,
// cursor, attributes and answers.
#include <gtest/gtest.h>

#include "tests/terminal/term_harness.h"

namespace {

// Names one screen cell by zero-based column and row and gives the attributes it must have once
// the row's whole input has been fed. {1, 0, kAttrDefault} means the second cell of the top line.
struct AttrCheck {
  int x, y;
  // The whole word is compared, so a stray bold or underline bit fails the row just as a wrong
  // colour does. The foreground index sits in the low bits and the background index starts at bit
  // 9: SGR 31;42 gives 1 | (2 << 9), and bright 91;102 gives 9 | (10 << 9). A default foreground
  // is 256 in the same field.
  uint32_t attr;
  // Red is the high byte of each 24-bit value, so 38;2;1;2;3 is written 0x010203. Where only one
  // side is direct, the rows write 0 for the other.
  TermRgb rgb = {};  // compared where attr holds a direct colour
};

// The foreground field of the default is cleared before the direct marker goes in, because the
// default is itself a non-zero value (256) in that field and would otherwise mix with the marker.
// The background keeps its default, so a row expecting this value also proves that the background
// was left alone.
constexpr uint32_t kFgDirect = (kAttrDefault & ~kAttrFgMask) | kAttrFgDirect;
// The mirror case: only the background is direct and the foreground stays default. Rows with both
// sides direct use kAttrFgDirect | kAttrBgDirect instead, since neither default field may remain.
constexpr uint32_t kBgDirect = (kAttrDefault & ~kAttrBgMask) | kAttrBgDirect;

// The table fills this struct by position, so the order of the members is part of its format. A
// new member belongs at the end with a default value, or the existing rows would shift or stop
// compiling. A row that sets a late member has to spell out those before it, as the CBT row does
// with {}, nullptr, 5, 20.
struct Row {
  const char* name;
  // Built from C string literals, so a NUL byte written inside a literal would end the input
  // there. A hex escape swallows all hex digits after it, which is why text such as "\xe4\xb8\xad"
  // "a" is split into two literals.
  std::string input;
  std::string screen;  // lines joined by \n, trailing blanks and blank lines dropped
  // Zero-based, while the escape sequences count from 1: CUP 2;3 followed by X ends at 3, 1. Ten
  // characters on a ten-column line leave cx at 9, not 10, because the wrap waits for the next
  // character; an eleventh then ends at 1, 1.
  int cx, cy;
  // Everything the terminal sent back, joined in order, so two requests in one input give two
  // replies in one string. It is compared for each row, which makes an empty string a claim too:
  // the input must cause no reply.
  std::string answers;
  // Left empty, the row says nothing about attributes, and wrong colours would go unnoticed.
  std::vector<AttrCheck> attrs = {};
  // A plain function pointer, so a row can pass a lambda only if it captures nothing. Null keeps
  // the test configuration as it is.
  void (*setup)(SessionConfig&) = nullptr;
  // A small screen lets short inputs reach the margins. The expected values depend on this size,
  // for example the window report 8;5;10. CBT asks for 20 columns so that two tabs reach column 16
  // and one back tab returns to 8, where x leaves the cursor at 9.
  int rows = 5, cols = 10;
};

// A std::string rather than a literal, so that + joins it to the literals that follow.
const std::string E = "\033";

// Builds the table anew on each call and returns it by value, so both tests start from the same
// untouched data. The order of the rows carries no meaning, as none sees the state left by
// another.
std::vector<Row> rows() {
  return {
      {"plain text", "hello", "hello", 5, 0, ""},
      {"crlf", "ab\r\ncd", "ab\ncd", 2, 1, ""},
      {"lf keeps column", "ab\ncd", "ab\n  cd", 4, 1, ""},
      {"wrap pending at right margin", "0123456789", "0123456789", 9, 0, ""},
      {"wrap on next char", "0123456789X", "0123456789\nX", 1, 1, ""},
      {"no wrap overwrites last column", E + "[?7l0123456789XY", "012345678Y", 9, 0, ""},
      {"backspace clears wrap pending", "0123456789\bX", "012345678X", 9, 0, ""},
      {"backspace at column 0 goes up when wrapping", "ab\r\n\bX", "ab       X", 9, 0, ""},
      {"tab stops", "a\tb", "a       b", 9, 0, ""},
      {"tab stops at last column", "\t\t\tX", "         X", 9, 0, ""},
      {"scroll at bottom", "1\r\n2\r\n3\r\n4\r\n5\r\n6", "2\n3\n4\n5\n6", 1, 4, ""},
      {"CUP", E + "[2;3HX", "\n  X", 3, 1, ""},
      {"CUP clamps huge values", E + "[99999;99999HX", "\n\n\n\n         X", 9, 4, ""},
      {"CUU CUD CUF CUB", E + "[3;3H" + E + "[A" + E + "[2C" + E + "[B" + E + "[DX", "\n\n   X", 4, 2, ""},
      {"ED 0 from cursor", "aaaaa\r\nbbbbb\r\nccccc" + E + "[2;3H" + E + "[J", "aaaaa\nbb", 2, 1, ""},
      {"ED 0 stops at the bottom margin", "1\r\n2\r\n3\r\n4\r\n5" + E + "[1;3r" + E + "[2;1H" + E + "[J", "1\n\n\n4\n5", 0, 1, ""},
      {"ED 0 to the last row without REP level", "1\r\n2\r\n3\r\n4\r\n5" + E + "[40\"p" + E + "[1;3r" + E + "[2;1H" + E + "[J", "1", 0, 1,
       ""},
      {"ED 1 to cursor", "aaaaa\r\nbbbbb\r\nccccc" + E + "[2;3H" + E + "[1J", "\n   bb\nccccc", 2, 1, ""},
      {"ED 2 keeps cursor", "aaaaa\r\nbbbbb" + E + "[2J", "", 5, 1, ""},
      {"EL 0/1/2", "abcdef\r\nabcdef\r\nabcdef" + E + "[1;3H" + E + "[K" + E + "[2;3H" + E + "[1K" + E + "[3;3H" + E + "[2K",
       "ab\n   def", 2, 2, ""},
      {"ECH", "abcdef" + E + "[1;2H" + E + "[2X", "a  def", 1, 0, ""},
      {"ECH count clamped to line", "abcdef" + E + "[1;2H" + E + "[99999X", "a", 1, 0, ""},
      {"ICH", "abcdef" + E + "[1;2H" + E + "[2@", "a  bcdef", 1, 0, ""},
      {"DCH", "abcdef" + E + "[1;2H" + E + "[2P", "adef", 1, 0, ""},
      {"DCH huge", "abcdef" + E + "[1;2H" + E + "[99999P", "a", 1, 0, ""},
      {"IL", "1\r\n2\r\n3" + E + "[2;1H" + E + "[L", "1\n\n2\n3", 0, 1, ""},
      {"DL", "1\r\n2\r\n3" + E + "[1;1H" + E + "[M", "2\n3", 0, 0, ""},
      {"IL huge count", "1\r\n2\r\n3" + E + "[2;1H" + E + "[99999L", "1", 0, 1, ""},
      {"DECSTBM and scroll inside region", "1\r\n2\r\n3\r\n4\r\n5" + E + "[2;4r" + E + "[4;1H\nX", "1\n3\n4\nX\n5", 1, 3,
       ""},
      {"DECSTBM bottom not below top ignored", E + "[3;3H" + E + "[5;5rX", "\n\n  X", 3, 2, ""},
      {"DECSTBM homes cursor", E + "[3;3H" + E + "[2;4rX", "X", 1, 0, ""},
      {"origin mode", E + "[2;4r" + E + "[?6h" + E + "[1;1HX", "\nX", 1, 1, ""},
      {"reverse index at top scrolls down", "1\r\n2" + E + "[1;1H" + E + "M", "\n1\n2", 0, 0, ""},
      {"index and next line", "a" + E + "Db" + E + "Ec", "a\n b\nc", 1, 2, ""},
      {"save and restore cursor", E + "[2;2H" + E + "7" + E + "[5;5H" + E + "8X", "\n X", 2, 1, ""},
      {"CSI s / u", E + "[2;2H" + E + "[s" + E + "[5;5H" + E + "[uX", "\n X", 2, 1, ""},
      {"REP", "ab" + E + "[3b", "abbbb", 5, 0, ""},
      {"REP huge is bounded", "x" + E + "[99999b", "xxxxxxxxxx\nxxxxxxxxxx\nxxxxxxxxxx\nxxxxxxxxxx\nx", 1, 4, ""},
      {"REP zero writes nothing", "ab" + E + "[0b", "ab", 2, 0, ""},
      {"DA", E + "[c", "", 0, 0, E + "[?6c"},
      {"secondary DA", E + "[>c", "", 0, 0, E + "[>0;136;0c"},
      {"DECID", E + "Z", "", 0, 0, E + "[?6c"},
      {"DSR CPR", E + "[3;4H" + E + "[6n", "", 3, 2, E + "[3;4R"},
      {"DSR status", E + "[5n", "", 0, 0, E + "[0n"},
      {"DECREQTPARM", E + "[x" + E + "[1x", "", 0, 0, E + "[2;1;1;112;112;1;0x" + E + "[3;1;1;112;112;1;0x"},
      {"window report 18", E + "[18t", "", 0, 0, E + "[8;5;10t"},
      {"title report action 1 is empty", E + "[21t", "", 0, 0, E + "]l" + E + "\\"},
      {"title report action 0 says nothing", E + "[21t", "", 0, 0, "", {}, [](SessionConfig& c) { c.RemoteQTitleAction = 0; }},
      {"title report action 2", E + "[21t" + E + "[20t", "", 0, 0, E + "]lwin" + E + "\\" + E + "]Licon" + E + "\\", {},
       [](SessionConfig& c) { c.RemoteQTitleAction = 2; }},
      {"DECSCL 50 sets the identification", E + "[50;64;1\"p" + E + "[c", "", 0, 0, E + "[?64;1c"},
      {"ENQ answerback with carets", "\005", "", 0, 0, "\r\n", {}, [](SessionConfig& c) { strcpy(c.Answerback, "^M^J"); }},
      {"ENQ default answerback", "\005", "", 0, 0, "Halde"},
      {"DECSCL 42 ignores ESC 7 and SO", E + "[42\"p" + E + "[2;2H" + E + "7" + E + "[1;1H" + E + "8" + "\016" + E + ")0x",
       "x", 1, 0, ""},
      {"SGR colours", E + "[31;42mA" + E + "[0mB", "AB", 2, 0, "", {{0, 0, 1 | (2 << 9)}, {1, 0, kAttrDefault}}},
      {"SGR bold underline reverse blink", E + "[1;4;7;5mA" + E + "[22;24;27;25mB", "AB", 2, 0, "",
       {{0, 0, kAttrDefault | kAttrBold | kAttrUnder | kAttrReverse | kAttrBlink}, {1, 0, kAttrDefault}}},
      {"SGR 256 colours", E + "[38;5;200;48;5;17mA", "A", 1, 0, "", {{0, 0, 200 | (17 << 9)}}},
      {"SGR 38;5 above 255 ignored", E + "[38;5;300mA", "A", 1, 0, "", {{0, 0, kAttrDefault}}},
      {"SGR 38;2 direct colour, its numbers not taken as attributes", E + "[1m" + E + "[38;2;0;0;0mA", "A", 1, 0, "",
       {{0, 0, kFgDirect | kAttrBold, {0, 0}}}},
      {"SGR 38;2 and 48;2", E + "[38;2;1;2;3;48;2;255;128;0mA", "A", 1, 0, "",
       {{0, 0, kAttrFgDirect | kAttrBgDirect, {0x010203, 0xFF8000}}}},
      {"SGR 38:2::r:g:b colon form", E + "[38:2::10:20:30;4mA", "A", 1, 0, "", {{0, 0, kFgDirect | kAttrUnder, {0x0A141E, 0}}}},
      {"SGR 38:2:id:r:g:b with a colour space", E + "[48:2:0:10:20:30mA", "A", 1, 0, "", {{0, 0, kBgDirect, {0, 0x0A141E}}}},
      {"SGR 38:2:r:g:b without a colour space", E + "[38:2:10:20:30mA", "A", 1, 0, "", {{0, 0, kFgDirect, {0x0A141E, 0}}}},
      {"SGR 38:5:n colon form", E + "[38:5:200mA", "A", 1, 0, "", {{0, 0, (kAttrDefault & ~kAttrFgMask) | 200}}},
      {"SGR direct colour then palette colour", E + "[38;2;1;2;3mA" + E + "[31mB", "AB", 2, 0, "",
       {{0, 0, kFgDirect, {0x010203, 0}}, {1, 0, (kAttrDefault & ~kAttrFgMask) | 1}}},
      {"SGR 38;2 component above 255 ignored whole", E + "[38;2;300;0;0;4mA", "A", 1, 0, "", {{0, 0, kAttrDefault | kAttrUnder}}},
      {"SGR 38;2 missing components ignored", E + "[38;2;1;4mA", "A", 1, 0, "", {{0, 0, kAttrDefault}}},
      {"SGR 38;2 omitted component ignored", E + "[38;2;;5;5mA", "A", 1, 0, "", {{0, 0, kAttrDefault}}},
      {"SGR colon component above 255 ignored", E + "[38:2::256:0:0;1mA", "A", 1, 0, "", {{0, 0, kAttrDefault | kAttrBold}}},
      {"SGR colon group too long ignored", E + "[38:2:0:1:2:3:4:5:6:7;1mA", "A", 1, 0, "", {{0, 0, kAttrDefault | kAttrBold}}},
      {"SGR unknown colon group ignored whole", E + "[1:2mA", "A", 1, 0, "", {{0, 0, kAttrDefault}}},
      {"SGR 4:3 underline style and 4:0", E + "[4:3mA" + E + "[4:0mB", "AB", 2, 0, "", {{0, 0, kAttrDefault | kAttrUnder}, {1, 0, kAttrDefault}}},
      {"SGR 58;2 underline colour dropped", E + "[58;2;0;0;0;1mA", "A", 1, 0, "", {{0, 0, kAttrDefault | kAttrBold}}},
      {"SGR 38;2 cut off by the argument limit", E + "[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;38;2;5;5;5mA", "A", 1, 0, "", {{0, 0, kAttrDefault | kAttrBold}}},
      {"BCE erases with a direct background", E + "[48;2;1;2;3m" + E + "[2J", "", 0, 0, "", {{3, 3, 256 | kAttrBgDirect, {0, 0x010203}}}},
      {"ECH erases with a direct background", "abc" + E + "[48;2;4;5;6m" + E + "[1;1H" + E + "[2X", "  c", 0, 0, "",
       {{1, 0, 256 | kAttrBgDirect, {0, 0x040506}}, {2, 0, kAttrDefault}}},
      {"DECSC DECRC keep direct colours", E + "[38;2;1;2;3m" + E + "7" + E + "[0m" + E + "8A", "A", 1, 0, "", {{0, 0, kFgDirect, {0x010203, 0}}}},
      {"REP repeats direct colours", E + "[38;2;9;9;9mA" + E + "[0m" + E + "[2b", "AAA", 3, 0, "", {{2, 0, kFgDirect, {0x090909, 0}}}},
      {"ICH moves direct colours", E + "[38;2;1;1;1mA" + E + "[38;2;2;2;2mB" + E + "[0m" + E + "[1;1H" + E + "[@", " AB", 0, 0, "",
       {{0, 0, kAttrDefault}, {1, 0, kFgDirect, {0x010101, 0}}, {2, 0, kFgDirect, {0x020202, 0}}}},
      {"DCH moves direct colours", E + "[38;2;1;1;1mA" + E + "[38;2;2;2;2mB" + E + "[1;1H" + E + "[P", "B", 0, 0, "",
       {{0, 0, kFgDirect, {0x020202, 0}}}},
      {"wide character with a direct colour", E + "%G" + E + "[38;2;7;7;7m\xe4\xb8\x80", "\xe4\xb8\x80", 2, 0, "",
       {{0, 0, kFgDirect, {0x070707, 0}}, {1, 0, kFgDirect, {0x070707, 0}}}},
      {"DECRQM modes reset", E + "[?2004$p" + E + "[?1004$p" + E + "[?2026$p", "", 0, 0, "\033[?2004;2$y\033[?1004;2$y\033[?2026;2$y"},
      {"DECRQM modes set", E + "[?2004;1004;2026h" + E + "[?2004$p" + E + "[?1004$p" + E + "[?2026$p", "", 0, 0,
       "\033[?2004;1$y\033[?1004;1$y\033[?2026;1$y"},
      {"DECRQM modes a setting turns off", E + "[?2004;1004;2026h" + E + "[?2004$p" + E + "[?1004$p" + E + "[?2026$p", "", 0, 0,
       "\033[?2004;4$y\033[?1004;4$y\033[?2026;4$y", {},
       [](SessionConfig& c) { c.NoBracketedPaste = c.NoFocusReporting = c.NoSyncOutput = 1; }},
      {"DECRQM unknown and ANSI modes", E + "[?9999$p" + E + "[4h" + E + "[4$p" + E + "[?7$p", "", 0, 0,
       "\033[?9999;0$y\033[4;1$y\033[?7;1$y"},
      {"DECRQM after RIS", E + "[?2004h" + E + "c" + E + "[?2004$p", "", 0, 0, "\033[?2004;2$y"},
      {"SGR bright", E + "[91;102mA", "A", 1, 0, "", {{0, 0, 9 | (10 << 9)}}},
      {"SGR 39 49", E + "[31;42m" + E + "[39;49mA", "A", 1, 0, "", {{0, 0, kAttrDefault}}},
      {"BCE erases with background", E + "[44m" + E + "[2J", "", 0, 0, "", {{3, 3, 256 | (4 << 9)}}},
      {"no BCE erases with default", E + "[44m" + E + "[2J", "", 0, 0, "", {{3, 3, kAttrDefault}}, [](SessionConfig& c) { c.BCE = 0; }},
      {"line drawing", E + "(0qx" + E + "(Bq", "─│q", 3, 0, ""},
      {"SO SI with G1 line drawing", E + ")0a\016q\017q", "a─q", 3, 0, ""},
      {"UK pound", E + "(A#", "£", 1, 0, ""},
      {"NoRemoteCharset ignores designation", E + "(0q", "q", 1, 0, "", {}, [](SessionConfig& c) { c.NoRemoteCharset = 1; }},
      {"UTF-8 mode", E + "%G\xc3\xa9t\xc3\xa9", "été", 3, 0, ""},
      {"UTF-8 invalid C3 28", E + "%G\xc3\x28", "▒(", 2, 0, ""},
      {"UTF-8 line separator shows U+FFFD", E + "%G\xe2\x80\xa8", "\xef\xbf\xbd", 1, 0, ""},
      {"UTF-8 overlong", E + "%G\xc0\xafz", "▒z", 2, 0, ""},
      {"UTF-8 surrogate", E + "%G\xed\xa0\x80z", "▒z", 2, 0, ""},
      {"UTF-8 BOM dropped", E + "%G\xef\xbb\xbfz", "z", 1, 0, ""},
      {"UTF-8 C1 as text is U+FFFD", E + "%G\xc2\x9bz", "\xef\xbf\xbdz", 2, 0, ""},
      {"wide character", E + "%G\xe4\xb8\xad" "a", "中a", 3, 0, ""},
      {"wide character in last column wraps early", E + "%G123456789\xe4\xb8\xad", "123456789\n中", 2, 1, ""},
      {"overwriting right half blanks both", E + "%G\xe4\xb8\xad\bx", " x", 2, 0, ""},
      {"combining character", E + "%Ge\xcc\x81", "e\xcc\x81", 1, 0, ""},
      // Runs of UTF-8 text mixed with short ASCII, taken whole when fed whole.
      {"UTF-8 run with a wide character in the last column", E + "%G\xc3\xa9" "12345678\xe4\xb8\xad" "b", "\xc3\xa9" "12345678\n\xe4\xb8\xad" "b", 3, 1, ""},
      {"UTF-8 run with a combining character after a wide one", E + "%G\xe4\xb8\xad\xcc\x81x\xcc\x81", "\xe4\xb8\xad\xcc\x81x\xcc\x81", 3, 0, ""},
      {"UTF-8 run over the halves of wide characters", E + "%G\xe4\xb8\xad\xe4\xb8\xad" + E + "[1;2H\xe4\xb8\x80\xc3\xa9", " \xe4\xb8\x80\xc3\xa9", 4, 0, ""},
      {"UTF-8 run then a long ASCII run", E + "%G\xc3\xa9" "abcdefghijklmnopqrstu", "\xc3\xa9" "abcdefghi\njklmnopqrs\ntu", 2, 2, ""},
      {"UTF-8 run in a direct colour", E + "%G" + E + "[38;2;7;7;7m\xc3\xa9\xe4\xb8\x80", "\xc3\xa9\xe4\xb8\x80", 3, 0, "",
       {{0, 0, kFgDirect, {0x070707, 0}}, {2, 0, kFgDirect, {0x070707, 0}}}},
      {"UTF-8 run in insert mode", E + "%Gabc" + E + "[1;1H" + E + "[4h\xc3\xa9\xe4\xb8\x80", "\xc3\xa9\xe4\xb8\x80" "abc", 3, 0, ""},
      {"combining chain is capped", E + "%Ge" + [] {
         std::string s;
         // The count has to stay above kMaxCombining. If it were equal, the cap would not be
         // tested; if smaller, the expected text would hold more marks than were ever sent.
         for (int i = 0; i < 100; i++) s += "\xcc\x81";
         return s;
       }(), "e" + [] {
         std::string s;
         // Uses the constant itself, so the expectation follows a changed cap. All the marks are
         // alike, so the row proves how many are kept but not which ones.
         for (int i = 0; i < kMaxCombining; i++) s += "\xcc\x81";
         return s;
       }(), 1, 0, ""},
      {"C1 CSI in 8-bit mode", "\x9b" "2;2HX", "\n X", 2, 1, ""},
      {"DEL destructive backspace", "abc\x7f", "ab", 2, 0, ""},
      {"DEL with NoDBackspace moves only", "abc\x7f", "abc", 2, 0, "", {}, [](SessionConfig& c) { c.NoDBackspace = 1; }},
      {"unknown sequences dropped", E + "[?999z" + E + "[1;2;3qA" + E + "*x", "A", 1, 0, ""},
      {"too many arguments still parse", E + "[" + std::string(200, ';') + "1mA", "A", 1, 0, ""},
      {"huge argument saturates", E + "[99999999999999999999999CX", "         X", 9, 0, ""},
      {"DECALN", E + "#8", "EEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE", 0, 0, ""},
      {"alt screen 1049 keeps main", "main" + E + "[?1049halt" + E + "[?1049l", "main", 4, 0, ""},
      {"alt screen content", "main" + E + "[?1049h" + E + "[Halt", "alt", 3, 0, ""},
      {"NoAltScreen 1049", "main" + E + "[?1049h" + E + "[Halt", "altn", 3, 0, "", {}, [](SessionConfig& c) { c.NoAltScreen = 1; }},
      {"alt screen 47", "main" + E + "[?47h" + E + "[Halt" + E + "[?47l", "main", 4, 0, ""},
      {"alt screen 1047 clears and keeps cursor", "main" + E + "[?1047hX" + E + "[?1047l", "main", 5, 0, ""},
      {"full reset", "abc" + E + "[31m" + E + "cX", "X", 1, 0, "", {{0, 0, kAttrDefault}}},
      {"insert mode", "abc" + E + "[1;1H" + E + "[4hX", "Xabc", 1, 0, ""},
      {"insert mode off", "abc" + E + "[1;1H" + E + "[4h" + E + "[4lX", "Xbc", 1, 0, ""},
      {"VT52 mode", E + "[?2l" + E + "Y\"#X" + E + "A" + E + "HY" + E + "<" + E + "[3;1HZ", "Y\n\nZ  X", 1, 2, ""},
      {"VT52 identify", E + "[?2l" + E + "Z", "", 0, 0, E + "/Z"},
      {"VT52 wraps at once", E + "[?2l0123456789", "0123456789", 0, 1, ""},
      {"LF implies CR", "ab\ncd", "ab\ncd", 2, 1, "", {}, [](SessionConfig& c) { c.LFImpliesCR = 1; }},
      {"OSC does not print", E + "]0;title\007X", "X", 1, 0, ""},
      {"OSC cut by LF", E + "]0;ti\ntle\007X", "tleX", 4, 0, ""},
      {"SCO FF clears the screen", "abc\014X", "X", 1, 0, ""},
      {"CHA HPA VPA", E + "[5G" + "a" + E + "[2`" + "b" + E + "[3d" + "c", " b  a\n\n  c", 3, 2, ""},
      {"CNL CPL", E + "[3;5H" + E + "[Ea" + E + "[2Fb", "\nb\n\na", 1, 1, ""},
      {"CBT", "\t\t" + E + "[Zx", "        x", 9, 0, "", {}, nullptr, 5, 20},
      {"TBC 3 clears all tabs", E + "[3g\tx", "         x", 9, 0, ""},
      {"set tab", E + "[1;4H" + E + "H" + E + "[1;1H\tx", "   x", 4, 0, ""},
      {"SU SD", "1\r\n2\r\n3" + E + "[S", "2\n3", 1, 2, ""},
  };
}

// Runs one row in a terminal of its own. The checks are EXPECT and not ASSERT, so one run reports
// each mismatch of a row and still goes on to the rows after it. The message carries the row's
// name; whether it was fed whole or bytewise is told by the name of the test.
void check_row(const Row& r, bool bytewise) {
  // A separate copy for this row, so what a setup function changes cannot leak into the next one.
  SessionConfig cfg = term_test_config();
  // Has to come before the terminal is built, because the configuration is handed to its
  // constructor.
  if (r.setup) r.setup(cfg);
  // Rows first, then columns. A fresh terminal also means that margins, tab stops, character sets
  // and modes set by earlier rows cannot affect this one.
  TestTerm t(r.rows, r.cols, cfg);
  // Fed this way, escape sequences and multi-byte characters are cut at each possible place. The
  // three bytes of a wide character arrive in three separate steps, so the terminal has to
  // remember an unfinished one between them.
  if (bytewise) t.feed_bytewise(r.input);
  else t.feed(r.input);
  EXPECT_EQ(t.screen_text(), r.screen) << r.name;
  // The cursor is checked apart from the text because some faults leave the text intact:
  // "0123456789" looks the same whether the wrap is still pending (9, 0) or has already happened
  // (0, 1), as in VT52 mode.
  EXPECT_EQ(t.term->curs_x, r.cx) << r.name;
  EXPECT_EQ(t.term->curs_y, r.cy) << r.name;
  EXPECT_EQ(t.answers, r.answers) << r.name;
  for (const AttrCheck& a : r.attrs) {
    EXPECT_EQ(t.attr(a.x, a.y), a.attr) << r.name << " at " << a.x << "," << a.y;
    // Decided by the expected attribute, not the one found. If the cell is direct where it should
    // not be, or the reverse, the comparison above has already failed.
    if (attr_direct(a.attr)) {
      // The stored pair is filtered by the expected attribute, so that a side which is not direct
      // compares as the 0 the rows give for it. The y value indexes the live screen directly, so a
      // check may only name a line from 0 to rows - 1, never one in the scrollback.
      TermRgb got = rgb_used(a.attr, line_rgb(t.term->screen[size_t(a.y)], a.x));
      EXPECT_EQ(got.fg, a.rgb.fg) << r.name << " at " << a.x << "," << a.y;
      EXPECT_EQ(got.bg, a.rgb.bg) << r.name << " at " << a.x << "," << a.y;
    }
  }
}

}  // namespace

// Here a run of text reaches the terminal in one piece, so this test covers the handling of whole
// runs, including wide and combining characters in the middle of them.
TEST(TermInterp, RowsFedWhole) {
  for (const Row& r : rows()) check_row(r, false);
}

// Uses the same expectations as the test above, so a row failing in only one of the two points to
// a result that depends on how the input was divided.
TEST(TermInterp, RowsFedByteByByte) {
  for (const Row& r : rows()) check_row(r, true);
}
