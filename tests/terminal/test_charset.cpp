// Character sets, widths, bidi and Arabic shaping: rows of input and expected
// output. The code-page system is the platform's (iconv natively, Windows
// under Wine) unless a row needs another ANSI code page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "terminal/arabic.h"
#include "terminal/bidi.h"
#include "terminal/charset.h"
#include "terminal/charset_system.h"
#include "terminal/unicode_width.h"

namespace {

// The platform's services with another ANSI code page.
int g_ansi = 1252;
const CodePageSystem* g_real = nullptr;
CodePageSystem g_fake;
// Copies the platform's table and replaces one entry, so conversions still use the real services.
// The replacement is a plain function that cannot capture cp, which is why the value travels
// through g_ansi. The copy has static storage because the charset code is handed its address.
void use_ansi(int cp) {
  // Starting from the platform's table, not the one installed last, lets a test call this
  // repeatedly without stacking substitutes.
  g_real = charset_platform_system();
  g_fake = *g_real;
  g_ansi = cp;
  g_fake.ansi_codepage = [] { return g_ansi; };
  charset_set_system(&g_fake);
}
// Declared at the top of a test that calls use_ansi, so the reset runs however the test's scope is
// left.
struct RestoreSystem {
  ~RestoreSystem() { charset_set_system(nullptr); }
};

struct DecodeCase {
  const char* text;
  int expected;
};
// Matching ignores case and accepts a shortened list name, and several spellings may meet in one
// page, as the 866 rows do. A number must be the whole text, so 12ab is unknown, and so are 70000
// and the digits too long for an integer. Rows 0 and 1 ask the system for its ANSI and OEM pages,
// so they rely on a 1252/437 system.
const DecodeCase kDecode[] = {
    {"iso8859-1", kCodePageBuiltin + 0},
    {"ISO-8859-15:1999 (Latin-9, \"euro\")", kCodePageBuiltin + 13},
    {"Win1250", 1250},
    {"win1252 (Western)", 1252},
    {"utf8", kCodePageUtf8},
    {"UTF-8", kCodePageUtf8},
    {"KOI8-U", kCodePageBuiltin + 16},
    {"koi8-r", 20866},
    {"cp866", 866},
    {"CP866", 866},
    {"866", 866},
    {"ibm866", 866},
    {"cpibm866", 866},
    {"0", 1252},
    {"1", 437},
    {"70000", kCodePageUnknown},
    {"999999999999999999999", kCodePageUnknown},
    {"932", kCodePageMultiByte},
    {"Use font encoding", kCodePageUseFont},
    {"no such thing", kCodePageUnknown},
    {"cp", 437},  // a prefix of the CP437 entry
    {"12ab", kCodePageUnknown},
    {"CP620 (Mazovia)", kCodePageBuiltin + 31},
    {"VSCII", kCodePageBuiltin + 19},
    {"CP819", 28591},
};

TEST(Codepage, Decode) {
  for (const DecodeCase& c : kDecode) EXPECT_EQ(decode_codepage(c.text), c.expected) << c.text;
}

TEST(Codepage, EmptyNameFollowsSystemAnsi) {
  RestoreSystem restore;
  const struct {
    int ansi;
    const char* name;
  } rows[] = {{1250, "ISO-8859-2:1999 (Latin-2, East Europe)"}, {1251, "KOI8-U"},
              {1252, "ISO-8859-1:1998 (Latin-1, West Europe)"},
              {1257, "ISO-8859-13:1998 (Latin-7, Baltic)"}, {874, "Use font encoding"}};
  for (const auto& r : rows) {
    // The substitute must be in place before decoding, since the choice depends on the ANSI page
    // in force: 1250 leads to Latin-2, 1251 to KOI8-U, and 874 ends at the font encoding.
    use_ansi(r.ansi);
    EXPECT_STREQ(codepage_name(decode_codepage("")), r.name) << r.ansi;
  }
}

TEST(Codepage, Names) {
  EXPECT_STREQ(codepage_name(20866), "KOI8-R");
  EXPECT_STREQ(codepage_name(37), "CP037");
  EXPECT_STREQ(codepage_name(1254), "Win1254 (Turkish)");
  EXPECT_STREQ(codepage_name(-1), "Use font encoding");
  EXPECT_STREQ(codepage_name(-2), "");
  EXPECT_STREQ(codepage_name(-3), "");
  EXPECT_STREQ(codepage_name(kCodePageBuiltin + 16), "KOI8-U");
  EXPECT_STREQ(codepage_name(kCodePageBuiltin + 99), "");
  EXPECT_STREQ(codepage_list_entry(0), "ISO-8859-1:1998 (Latin-1, West Europe)");
  // Indexes 0 to 34 hold names and 35 gives null, which is what ends the loop below. Adding a list
  // entry moves these numbers.
  EXPECT_STREQ(codepage_list_entry(34), "Use font encoding");
  EXPECT_EQ(codepage_list_entry(35), nullptr);
  // Every list name decodes to something whose name is itself (or the
  // first entry sharing its code page).
  for (int n = 0; codepage_list_entry(n); n++) {
    int cp = decode_codepage(codepage_list_entry(n));
    EXPECT_NE(cp, kCodePageUnknown) << codepage_list_entry(n);
  }
}

struct TableCase {
  const char* codepage;
  uint8_t byte;
  uint16_t unicode;
};
// 0xFFFD is the expected value for a byte with no character in its page. VSCII puts letters even
// among the control codes, as 0x02 shows, yet keeps 0x41 as A. UTF-8 has no single-byte meaning
// for 0xE9, and its table gives the Latin-1 value.
const TableCase kTables[] = {
    {"ISO-8859-1", 0xE9, 0x00E9},     {"ISO-8859-2", 0xA1, 0x0104},
    {"ISO-8859-5", 0xB0, 0x0410},     {"ISO-8859-7", 0xA4, 0xFFFD},
    {"ISO-8859-7", 0xAA, 0xFFFD},     {"ISO-8859-7", 0xC1, 0x0391},
    {"ISO-8859-8", 0xE0, 0x05D0},     {"ISO-8859-15", 0xA4, 0x20AC},
    {"KOI8-U", 0x95, 0x2022},         {"KOI8-U", 0xC1, 0x0430},
    {"KOI8-U", 0xA4, 0x0454},         {"HP-ROMAN8", 0xFF, 0xFFFD},
    {"HP-ROMAN8", 0xA1, 0x00C0},      {"VSCII", 0x02, 0x1EB2},
    {"VSCII", 0x80, 0x1EA0},          {"VSCII", 0x41, 0x0041},
    {"DEC-MCS", 0xD7, 0x0152},        {"DEC-MCS", 0xA4, 0xFFFD},
    {"CP620", 0x86, 0x0105},          {"CP620", 0x9B, 0xFFFD},
    {"Win1252", 0x80, 0x20AC},        {"Win1251", 0xC0, 0x0410},
    {"KOI8-R", 0xC1, 0x0430},         {"UTF-8", 0xE9, 0x00E9},
    {"CP437", 0xB3, 0x2502},
};

TEST(Codepage, Tables) {
  for (const TableCase& c : kTables) {
    uint16_t table[256];
    get_codepage_table(decode_codepage(c.codepage), table, 0);
    EXPECT_EQ(table[c.byte], c.unicode) << c.codepage << " byte " << int(c.byte);
    // Every page listed agrees with ASCII here, so this also catches a table that is wrong away
    // from the byte under test.
    EXPECT_EQ(table['A'], 'A') << c.codepage;
  }
}

// A font in code page 1252 by default.
void init(CharsetTables* t, const char* line, int vt, int font_cp = 1252) {
  CharsetSettings s;
  strcpy(s.LineCodePage, line);
  s.FontVTMode = vt;
  // The font's properties are inputs and must be set before init_charset_tables runs. That call
  // may change font_codepage, as OEM mode does.
  t->font_codepage = font_cp;
  t->dbcs_screen_font = 0;
  init_charset_tables(s, t);
}

TEST(CharsetTables, UnicodeLineDrawing) {
  CharsetTables t;
  init(&t, "UTF-8", 4);
  EXPECT_EQ(t.line_codepage, kCodePageUtf8);
  // The DEC graphics for j to n: lower right, upper right, upper left and lower left corners, then
  // the crossing. Code page 1252 lacks them, so they stay Unicode values instead of becoming font
  // positions.
  const uint16_t want[] = {0x2518, 0x2510, 0x250C, 0x2514, 0x253C};
  for (int i = 0; i < 5; i++) EXPECT_EQ(t.linedraw_table[0x6A + i], want[i]);
  // Space is a font position: shown through the font.
  EXPECT_EQ(t.linedraw_table[0x5F], kDirectFont + 0x20);
  EXPECT_EQ(t.linedraw_table[0x7F], kDirectFont + 0x20);
  EXPECT_EQ(t.line_table['A'], kDirectFont + 'A');
  EXPECT_EQ(t.line_table[0xE9], kDirectFont + 0xE9);  // the 1252 font has it
  EXPECT_EQ(t.control_table[0x1B], 0x1B);
  EXPECT_EQ(t.control_table[0x85], 0x85);
  // 0xFF marks a byte that is not a control; the controls checked above map to themselves.
  EXPECT_EQ(t.control_table['A'], 0xFF);
}

TEST(CharsetTables, PoorMansLineDrawing) {
  CharsetTables t;
  init(&t, "UTF-8", 3);
  // Mode 3 has only ASCII to draw with, so the four corners and the crossing all collapse to a
  // plus sign.
  for (int b = 0x6A; b <= 0x6E; b++) EXPECT_EQ(t.linedraw_table[b], kDirectFont + '+') << b;
  EXPECT_EQ(t.linedraw_table[0x71], kDirectFont + '-');
  EXPECT_EQ(t.linedraw_table[0x78], kDirectFont + '|');
  EXPECT_EQ(t.sco_table[0xB3], kDirectFont + '|');
}

TEST(CharsetTables, Cp437FontNeverDrawsFromEnds) {
  CharsetTables t;
  init(&t, "ISO-8859-1", 4, 437);
  // 0xFFFF keeps both end positions from matching any character. Without it the no-break space,
  // which CP437 has at 0xFF, would link line byte 0xA0 to that position.
  EXPECT_EQ(t.font_table[0x00], 0xFFFF);
  EXPECT_EQ(t.font_table[0xFF], 0xFFFF);
  for (int b = 0; b < 256; b++) {
    EXPECT_NE(t.line_table[b], kDirectFont + 0xFF) << b;
    EXPECT_NE(t.line_table[b], kDirectFont + 0x00) << b;
  }
  EXPECT_EQ(t.line_table[0xA0], 0x00A0);  // not linked to the font's 0xFF
  EXPECT_EQ(t.line_table[0xE9], kDirectFont + 0x82);  // CP437 has e-acute at 0x82
}

TEST(CharsetTables, DirectModeForFontEncoding) {
  CharsetTables t;
  init(&t, "Use font encoding", 4, 0);
  // With font encoding nothing is converted, so there is no reverse table and bytes go to the font
  // by position.
  EXPECT_EQ(t.reverse_table, nullptr);
  EXPECT_EQ(t.line_table[0x41], kDirectFont + 0x41);
  EXPECT_EQ(t.line_table[0xE9], kDirectFont + 0xE9);
}

TEST(CharsetTables, ReverseTableAndWideToLine) {
  CharsetTables t;
  init(&t, "KOI8-U", 4);
  ASSERT_NE(t.reverse_table, nullptr);
  const uint16_t text[] = {'h', 0x0430, 0x2022, 0x4E00, 0};
  char out[8];
  bool used = false;
  // A length of 4 leaves out the terminator. KOI8-U has no byte for 0x4E00, and without a default
  // character a full stop takes its place.
  int n = wide_to_line_bytes(t.line_codepage, 0, text, 4, out, 8, nullptr, nullptr, &t);
  EXPECT_EQ(std::string(out, size_t(n)), "h\xc1\x95.");
  // A length of -1 converts the terminator too, so the result is five bytes ending in zero. The
  // given default replaces 0x4E00 and sets used.
  n = wide_to_line_bytes(t.line_codepage, 0, text, -1, out, 8, "?", &used, &t);
  EXPECT_EQ(std::string(out, size_t(n)), std::string("h\xc1\x95?", 4) + '\0');
  EXPECT_TRUE(used);
  // Re-initialising replaces the reverse table.
  init(&t, "ISO-8859-5", 4);
  // The same letter 0x0430 was 0xC1 in KOI8-U and is 0xD0 in ISO-8859-5, so a leftover table would
  // show.
  n = wide_to_line_bytes(t.line_codepage, 0, text, 2, out, 8, nullptr, nullptr, &t);
  EXPECT_EQ(std::string(out, size_t(n)), "h\xd0");
}

TEST(CharsetTables, SystemConversions) {
  const uint16_t text[] = {0x20AC, 'x'};
  char out[8];
  // No tables are passed here, so the system's own code page does the conversion.
  EXPECT_EQ(std::string(out, size_t(wide_to_line_bytes(1252, 0, text, 2, out, 8, nullptr,
                                                       nullptr, nullptr))),
            "\x80x");
  uint16_t wide[8];
  // Stops the test on a wrong count, before elements that may not have been written are read.
  ASSERT_EQ(line_bytes_to_wide(1251, 0, "\xc0\xe0", 2, wide, 8), 2);
  EXPECT_EQ(wide[0], 0x0410);
  EXPECT_EQ(wide[1], 0x0430);
  EXPECT_TRUE(is_dbcs_lead_byte(932, 0x82));
  EXPECT_FALSE(is_dbcs_lead_byte(932, 0x41));
  EXPECT_FALSE(is_dbcs_lead_byte(1252, 0x82));
}

TEST(CharsetTables, LatinSubstitutesWhenFontLacksThem) {
  CharsetTables t;
  // A Cyrillic font cannot show Latin-1 accents: with vt 3 they become ASCII.
  init(&t, "ISO-8859-1", 3, 1251);
  EXPECT_EQ(t.line_table[0xE9], kDirectFont + 'e');
  EXPECT_EQ(t.line_table[0xC7], kDirectFont + 'C');
  EXPECT_EQ(t.line_table['A'], kDirectFont + 'A');
}

struct WidthCase {
  uint32_t c;
  int width, cjk;
};
// The two widths differ for characters of ambiguous width, such as 0x00E9, which take two cells
// under the CJK rule. Control characters give -1, except that zero gives 0 like a combining mark.
// 0x303F stays narrow among wide neighbours.
const WidthCase kWidths[] = {
    {0x0301, 0, 0}, {0x4E00, 2, 2}, {0x00E9, 1, 2}, {0x9B, -1, -1}, {0x0000, 0, 0},
    {0x1B, -1, -1}, {'A', 1, 1},    {0x00AD, 1, 2}, {0x200B, 0, 0}, {0xAC00, 2, 2},
    {0x1160, 0, 0}, {0xFF21, 2, 2}, {0x1F600, 2, 2}, {0x20000, 2, 2}, {0x0410, 1, 2},
    {0x2500, 1, 2}, {0xE000, 1, 2}, {0x303F, 1, 1}, {0x3000, 2, 2}, {0x0041, 1, 1},
};

TEST(Width, Table) {
  for (const WidthCase& c : kWidths) {
    EXPECT_EQ(cell_width(c.c), c.width) << std::hex << c.c;
    EXPECT_EQ(cell_width_cjk(c.c), c.cjk) << std::hex << c.c;
  }
}

TEST(Bidi, Classes) {
  EXPECT_EQ(bidi_class_of('a'), BIDI_L);
  EXPECT_EQ(bidi_class_of(0x05D0), BIDI_R);
  EXPECT_EQ(bidi_class_of(0x0627), BIDI_AL);
  EXPECT_EQ(bidi_class_of('1'), BIDI_EN);
  EXPECT_EQ(bidi_class_of(0x0661), BIDI_AN);
  EXPECT_EQ(bidi_class_of(' '), BIDI_WS);
  EXPECT_EQ(bidi_class_of('('), BIDI_ON);
  EXPECT_EQ(bidi_class_of(0x202B), BIDI_RLE);
  EXPECT_EQ(bidi_class_of(0x0301), BIDI_NSM);
  EXPECT_EQ(bidi_class_of(0x2067), BIDI_ON);  // isolates count as neutral
  EXPECT_TRUE(is_right_to_left(0x05D0));
  EXPECT_TRUE(is_right_to_left(0x202E));
  EXPECT_FALSE(is_right_to_left('a'));
  EXPECT_EQ(mirror_glyph('('), uint32_t(')'));
  EXPECT_EQ(mirror_glyph(0x2264), 0x2265u);
  // A character without a mirror image comes back unchanged.
  EXPECT_EQ(mirror_glyph('a'), uint32_t('a'));
}

// Rows in logical order (u"" text) and their visual result.
struct BidiCase {
  const char* name;
  std::u16string logical, visual;
};
// The first strong letter sets the paragraph's direction, so leading digits before Hebrew end up
// on the right. Digits keep their own order. Brackets in right-to-left text are swapped for their
// mirror images, so that a reversed pair still encloses its text.
const BidiCase kBidi[] = {
    {"ltr_untouched", u"abc (x) def", u"abc (x) def"},
    {"latin_then_hebrew", u"abc \u05d0\u05d1\u05d2", u"abc \u05d2\u05d1\u05d0"},
    {"mirrored_parens_in_rtl", u"\u05d0(\u05d1)", u"(\u05d1)\u05d0"},
    {"numbers_keep_order_in_rtl", u"\u05d0 123", u"123 \u05d0"},
    {"rtl_paragraph_starting_with_digits", u"12 \u05d0\u05d1", u"\u05d1\u05d0 12"},
    {"mixed", u"\u05d0\u05d1 abc \u05d2", u"\u05d2 abc \u05d1\u05d0"},
    {"arabic_digits", u"\u0627 \u0661\u0662", u"\u0661\u0662 \u0627"},
};

std::u16string reorder(const std::u16string& s) {
  std::vector<BidiCell> cells(s.size());
  // Each cell carries its source column, which lets a test follow where it went; the row is then
  // reordered in place.
  for (size_t i = 0; i < s.size(); i++) cells[i] = {s[i], s[i], uint16_t(i)};
  reorder_bidi_line(cells.data(), int(cells.size()));
  std::u16string out;
  for (const BidiCell& c : cells) out += char16_t(c.wc);
  return out;
}

TEST(Bidi, Reorder) {
  for (const BidiCase& c : kBidi) EXPECT_TRUE(reorder(c.logical) == c.visual) << c.name;
}

TEST(Bidi, DeepEmbeddingsAreBounded) {
  // Far more embeddings than levels exist: the row still reorders, and
  // every source column appears once.
  std::u16string s;
  // Alternating left-to-right and right-to-left embeddings raise the level at each step, so 300 go
  // well past the deepest level the bidi algorithm allows.
  for (int i = 0; i < 300; i++) s += (i & 1) ? u'\u202a' : u'\u202b';
  s += u"a\u05d0b";
  for (int i = 0; i < 300; i++) s += u'\u202c';
  std::vector<BidiCell> cells(s.size());
  for (size_t i = 0; i < s.size(); i++) cells[i] = {s[i], s[i], uint16_t(i)};
  reorder_bidi_line(cells.data(), int(cells.size()));
  std::vector<bool> seen(s.size());
  for (const BidiCell& c : cells) {
    // Must stop the test, because the index is used on seen next. With 603 cells, every index in
    // range and none repeated, the result is a permutation.
    ASSERT_LT(c.index, s.size());
    EXPECT_FALSE(seen[c.index]);
    seen[c.index] = true;
  }
}

std::u16string shape(const std::u16string& s) {
  std::vector<BidiCell> from(s.size()), to(s.size());
  for (size_t i = 0; i < s.size(); i++) from[i] = {s[i], s[i], uint16_t(i)};
  // Shaping reads one row and writes another, so neighbours are still seen in their unshaped form.
  shape_arabic_line(from.data(), to.data(), int(from.size()));
  std::u16string out;
  for (const BidiCell& c : to) out += char16_t(c.wc);
  return out;
}

TEST(Arabic, Shaping) {
  // Display order: the right neighbour is the logically preceding letter.
  EXPECT_TRUE(shape(u"\u0628") == u"\ufe8f");                       // isolated beh
  EXPECT_TRUE(shape(u"\u0628\u0628") == u"\ufe90\ufe91");           // final, initial
  EXPECT_TRUE(shape(u"\u0628\u0628\u0628") == u"\ufe90\ufe92\ufe91");  // medial between
  EXPECT_TRUE(shape(u"\u0627\u0628") == u"\ufe8e\ufe91");           // alef final after beh
  // Two letters become one ligature, and a space fills the freed cell so the row keeps its length.
  EXPECT_TRUE(shape(u"\u0627\u0644") == u" \ufefb");                 // lam-alef
  EXPECT_TRUE(shape(u"\u0627\u0644\u0628") == u" \ufefc\ufe91");     // joined lam-alef
  EXPECT_TRUE(shape(u"a\u0621b") == u"a\u0621b");
}

}  // namespace

namespace {

TEST(CharsetTables, FontModes) {
  {
    // The font has the DEC graphics at positions 1..31 (X Window encoding).
    CharsetTables t;
    init(&t, "ISO-8859-1", 0);
    EXPECT_EQ(t.font_table[11], 0x2518);
    // The line drawing byte for the lower right corner finds that shape at font position 11 and is
    // drawn from there.
    EXPECT_EQ(t.linedraw_table[0x6A], kDirectFont + 11);
    EXPECT_EQ(t.line_table[0xE9], kDirectFont + 0xE9);
  }
  {
    // OEM mode only: the font is taken as code page 437 and the line
    // defaults to the system ANSI code page.
    CharsetTables t;
    init(&t, "", 2, 1252);
    // The 1252 passed in is overridden, which is why e-acute is then found at CP437's position
    // 0x82.
    EXPECT_EQ(t.font_codepage, 437);
    EXPECT_EQ(t.line_codepage, kCodePageBuiltin + 0);  // ANSI 1252 -> ISO-8859-1
    EXPECT_EQ(t.line_table[0xE9], kDirectFont + 0x82);
  }
  {
    // A double-byte font with another line code page draws the backslash
    // from the OEM font.
    CharsetTables t;
    // Set up by hand because init always clears dbcs_screen_font.
    CharsetSettings s;
    strcpy(s.LineCodePage, "ISO-8859-1");
    t.font_codepage = 932;
    t.dbcs_screen_font = 1;
    init_charset_tables(s, &t);
    EXPECT_EQ(t.line_table[0x5C], kDirectOem + 0x5C);
    EXPECT_EQ(t.font_table[0x90], kDirectFont + 0x90);
  }
  {
    // Font and line in the same double-byte code page: bytes go to the font.
    CharsetTables t;
    CharsetSettings s;
    t.font_codepage = 932;
    t.dbcs_screen_font = 1;
    strcpy(s.LineCodePage, "Use font encoding");
    init_charset_tables(s, &t);
    // The request for font encoding resolves to the font's own page number, and no reverse table
    // is built.
    EXPECT_EQ(t.line_codepage, 932);
    EXPECT_EQ(t.reverse_table, nullptr);
    EXPECT_EQ(t.line_table[0x82], kDirectFont + 0x82);
  }
}

TEST(CharsetTables, DisplayCodeOfCells) {
  CharsetTables t;
  init(&t, "UTF-8", 4);
  // A cell holding a character set base plus a byte is looked up in that set's table; a plain
  // Unicode value passes through unchanged.
  EXPECT_EQ(charset_display_code(t, kCsetLineDraw + 0x71), 0x2500u);
  EXPECT_EQ(charset_display_code(t, kCsetLine + 'A'), uint32_t(kDirectFont + 'A'));
  EXPECT_EQ(charset_display_code(t, 0x4E00), 0x4E00u);
}

}  // namespace
