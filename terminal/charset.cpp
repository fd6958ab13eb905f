// The code-page list, the LineCodePage parser and the per-window translation
// tables. Everything that depends on the system's code pages goes through
// charset_system(); the built-in tables come from charset_builtin.cpp.
#include "terminal/charset.h"

#include <cstdio>
#include <cstring>

#include "terminal/charset_builtin.h"
#include "terminal/charset_system.h"
#include "util/memory.h"

namespace {

// A built-in entry has codepage 0 and a table for its last `covered` bytes: 96 means 0xA0..0xFF,
// 128 means 0x80..0xFF and 256 means every byte. The other entries have no table and name a system
// code page, UTF-8 or the font's encoding.
struct CodePageEntry {
  const char* name;
  int codepage;          // 0: built-in table; -1: the font's encoding
  int covered;           // bytes at the top of the range the table covers
  const uint16_t* table;
};

// Order matters twice. A built-in page is known elsewhere as kCodePageBuiltin plus its index here,
// so inserting or moving an entry renumbers those behind it. Searches run from the top, so an
// earlier entry wins when a short name or a shared number fits several.
const CodePageEntry kCodePages[] = {
    {"ISO-8859-1:1998 (Latin-1, West Europe)", 0, 96, builtin_iso8859_1},
    {"ISO-8859-2:1999 (Latin-2, East Europe)", 0, 96, builtin_iso8859_2},
    {"ISO-8859-3:1999 (Latin-3, South Europe)", 0, 96, builtin_iso8859_3},
    {"ISO-8859-4:1998 (Latin-4, North Europe)", 0, 96, builtin_iso8859_4},
    {"ISO-8859-5:1999 (Latin/Cyrillic)", 0, 96, builtin_iso8859_5},
    {"ISO-8859-6:1999 (Latin/Arabic)", 0, 96, builtin_iso8859_6},
    {"ISO-8859-7:1987 (Latin/Greek)", 0, 96, builtin_iso8859_7},
    {"ISO-8859-8:1999 (Latin/Hebrew)", 0, 96, builtin_iso8859_8},
    {"ISO-8859-9:1999 (Latin-5, Turkish)", 0, 96, builtin_iso8859_9},
    {"ISO-8859-10:1998 (Latin-6, Nordic)", 0, 96, builtin_iso8859_10},
    {"ISO-8859-11:2001 (Latin/Thai)", 0, 96, builtin_iso8859_11},
    {"ISO-8859-13:1998 (Latin-7, Baltic)", 0, 96, builtin_iso8859_13},
    {"ISO-8859-14:1998 (Latin-8, Celtic)", 0, 96, builtin_iso8859_14},
    {"ISO-8859-15:1999 (Latin-9, \"euro\")", 0, 96, builtin_iso8859_15},
    {"ISO-8859-16:2001 (Latin-10, Balkan)", 0, 96, builtin_iso8859_16},
    {"UTF-8", kCodePageUtf8, 0, nullptr},
    {"KOI8-U", 0, 128, builtin_koi8_u},
    {"KOI8-R", 20866, 0, nullptr},
    {"HP-ROMAN8", 0, 96, builtin_hp_roman8},
    {"VSCII", 0, 256, builtin_vscii},
    {"DEC-MCS", 0, 96, builtin_dec_mcs},
    {"Win1250 (Central European)", 1250, 0, nullptr},
    {"Win1251 (Cyrillic)", 1251, 0, nullptr},
    {"Win1252 (Western)", 1252, 0, nullptr},
    {"Win1253 (Greek)", 1253, 0, nullptr},
    {"Win1254 (Turkish)", 1254, 0, nullptr},
    {"Win1255 (Hebrew)", 1255, 0, nullptr},
    {"Win1256 (Arabic)", 1256, 0, nullptr},
    {"Win1257 (Baltic)", 1257, 0, nullptr},
    {"Win1258 (Vietnamese)", 1258, 0, nullptr},
    {"CP437", 437, 0, nullptr},
    {"CP620 (Mazovia)", 0, 128, builtin_cp620},
    {"CP819", 28591, 0, nullptr},
    {"CP878", 20866, 0, nullptr},
    {"Use font encoding", kCodePageUseFont, 0, nullptr},
};
constexpr int kCodePageCount = sizeof(kCodePages) / sizeof(kCodePages[0]);

// The DEC special graphics set for bytes 0x60..0x7F.
const uint16_t kLineDrawGlyphs[32] = {
    0x2666, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,
    0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,
    0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,
    0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7, 0x0020,
};

// Plain-ASCII stand-ins for what the font cannot show.
const uint8_t kAsciiLatin1[96] = {
    0x20, 0x21, 0x63, 0x4C, 0x2E, 0x59, 0x7C, 0x53, 0x22, 0x43, 0x61, 0x3C, 0x2D, 0x2D, 0x52, 0x7E,
    0x6F, 0x2B, 0x32, 0x33, 0x27, 0x75, 0x7C, 0x2E, 0x2C, 0x31, 0x6F, 0x3E, 0x2F, 0x2F, 0x2F, 0x3F,
    0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x43, 0x45, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49,
    0x44, 0x4E, 0x4F, 0x4F, 0x4F, 0x4F, 0x4F, 0x78, 0x4F, 0x55, 0x55, 0x55, 0x55, 0x59, 0x50, 0x42,
    0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x63, 0x65, 0x65, 0x65, 0x65, 0x69, 0x69, 0x69, 0x69,
    0x6F, 0x6E, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x2F, 0x6F, 0x75, 0x75, 0x75, 0x75, 0x79, 0x70, 0x79,
};
const char kAsciiLineDraw[] = "*#****o~**+++++-----++++|****L.";  // 0x60..0x7E
// Indexed by byte minus 0x80, for the upper half of the SCO table only.
const uint8_t kAsciiSco[128] = {
    0x43, 0x75, 0x65, 0x61, 0x61, 0x61, 0x61, 0x63, 0x65, 0x65, 0x65, 0x69, 0x69, 0x69, 0x41, 0x41,
    0x45, 0x2A, 0x2A, 0x6F, 0x6F, 0x6F, 0x75, 0x75, 0x79, 0x4F, 0x55, 0x63, 0x24, 0x59, 0x50, 0x73,
    0x61, 0x69, 0x6F, 0x75, 0x6E, 0x4E, 0x61, 0x6F, 0x3F, 0x2B, 0x2B, 0x2A, 0x2A, 0x21, 0x3C, 0x3E,
    0x23, 0x23, 0x23, 0x7C, 0x7C, 0x7C, 0x7C, 0x2B, 0x2B, 0x7C, 0x7C, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B,
    0x2B, 0x2D, 0x2D, 0x7C, 0x2D, 0x2B, 0x7C, 0x7C, 0x2B, 0x2B, 0x2D, 0x2D, 0x7C, 0x2D, 0x2B, 0x2D,
    0x2D, 0x2D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B, 0x23, 0x23, 0x7C, 0x7C, 0x23,
    0x61, 0x42, 0x54, 0x50, 0x45, 0x73, 0x79, 0x74, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x2A, 0x45, 0x4E,
    0x3D, 0x2B, 0x3E, 0x3C, 0x2B, 0x2B, 0x2D, 0x3D, 0x2E, 0x2E, 0x2E, 0x20, 0x6E, 0x32, 0x2A, 0x20,
};

// The colon counts so that a part number cannot run into the year: without it "ISO-8859-11" would
// match "ISO-8859-1:1998", whose digits continue with 1.
bool name_char_counts(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':';
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// True when `name` is used up while walking both texts over their letters,
// digits and colons without regard to case.
bool name_matches(const char* name, const char* entry) {
  for (;;) {
    while (*name && !name_char_counts(*name)) name++;
    while (*entry && !name_char_counts(*entry)) entry++;
    // Only `name` has to be used up, so "iso8859-1" matches "ISO-8859-1:1998 (Latin-1, West
    // Europe)". If the entry ends first, its terminator differs from the next character of the
    // name and the match fails.
    if (!*name) return true;
    if (lower(*name) != lower(*entry)) return false;
    name++;
    entry++;
  }
}

// Moves *p past the prefix only when all of it matches, otherwise leaves it alone. Only the text
// is lowered, so `prefix` must be given in lower case.
bool prefix_skip(const char** p, const char* prefix) {
  const char* s = *p;
  for (; *prefix; prefix++, s++)
    if (lower(*s) != *prefix) return false;
  *p = s;
  return true;
}

// Clearing the pointer lets both init_charset_tables and the destructor call this at any time
// without freeing the pages twice.
void free_reverse_table(CharsetTables* t) {
  if (!t->reverse_table) return;
  for (int i = 0; i < 256; i++) mem_free(t->reverse_table[i]);
  mem_free(t->reverse_table);
  t->reverse_table = nullptr;
}

// Each entry that is not already a direct font code and whose value the
// font shows somewhere becomes base + that position; printable positions
// (32..255) are preferred to control positions (0..31).
void link_font_codes(uint16_t* table, const uint16_t* font, uint16_t base) {
  for (int i = 0; i < 256; i++) {
    // Skipping linked entries lets calls be chained: the first font that shows a character keeps
    // it, and later calls only fill what is left.
    if (is_direct_font_code(table[i])) continue;
    for (int j = 0; j < 256; j++) {
      // Starts the search at 32 and wraps: j = 0 gives 32, j = 223 gives 255 and j = 224 gives 0.
      int k = (j + 32) & 0xFF;
      if (font[k] == table[i]) {
        table[i] = uint16_t(base + k);
        break;
      }
    }
  }
}

// Returns null for system code pages, for numbers past the list and for list entries that have no
// table.
const CodePageEntry* builtin_entry(int codepage) {
  if (codepage < kCodePageBuiltin) return nullptr;
  int n = codepage - kCodePageBuiltin;
  if (n >= kCodePageCount || !kCodePages[n].table) return nullptr;
  return &kCodePages[n];
}

}  // namespace

CharsetTables::~CharsetTables() { free_reverse_table(this); }

// Tries the list first and then a plain number. The result is a system code page, kCodePageBuiltin
// plus a list index, or one of the special kCodePage values; a system page is returned only if the
// system reports it as single-byte.
int decode_codepage(const char* cp_name) {
  const CodePageSystem* sys = charset_system();
  if (!cp_name || !*cp_name) {
    // With no name given, the ANSI code page picks a related list entry, for example 1252 gives
    // ISO-8859-1. The chosen name then goes through the same search as one that was typed in.
    switch (sys->ansi_codepage()) {
      case 1250: cp_name = "ISO-8859-2"; break;
      case 1251: cp_name = "KOI8-U"; break;
      case 1252: cp_name = "ISO-8859-1"; break;
      case 1253: cp_name = "ISO-8859-7"; break;
      case 1254: cp_name = "ISO-8859-9"; break;
      case 1255: cp_name = "ISO-8859-8"; break;
      case 1256: cp_name = "ISO-8859-6"; break;
      case 1257: cp_name = "ISO-8859-13"; break;
      default: return kCodePageUseFont;
    }
  }
  int found = 0;  // a Windows code page the list gave or the digits named
  bool confirmed = false;
  for (int i = 0; i < kCodePageCount && !confirmed; i++) {
    if (!name_matches(cp_name, kCodePages[i].name)) continue;
    int cp = kCodePages[i].codepage;
    if (cp == kCodePageUtf8 || cp == kCodePageUseFont) return cp;
    if (cp == 0) return kCodePageBuiltin + i;
    int max_size = 0;
    found = cp;  // remembered even when the system lacks it
    // Only a page the system has ends the search. Otherwise later entries and the number parser
    // below may still replace `found`.
    if (sys->codepage_info(cp, &max_size)) confirmed = true;
  }
  if (!confirmed) {
    const char* s = cp_name;
    // Both prefixes are optional, so "850", "CP850" and "IBM850" all leave the digits 850.
    prefix_skip(&s, "cp");
    prefix_skip(&s, "ibm");
    if (*s >= '0' && *s <= '9') {
      long value = 0;
      const char* d = s;
      while (*d >= '0' && *d <= '9') {
        value = value * 10 + (*d - '0');
        if (value > 65535) value = 65536;  // stays out of range, never overflows
        d++;
      }
      // Digits count only if they run to the end of the text; "850x" leaves `found` as it was.
      if (!*d) {
        // The numbers 0 and 1 stand for the system's current ANSI and OEM pages, as they do in
        // get_codepage_table.
        if (value == 0) value = sys->ansi_codepage();
        else if (value == 1) value = sys->oem_codepage();
        if (value > 65535) return kCodePageUnknown;
        found = int(value);
      }
    }
  }
  if (!found) return kCodePageUnknown;
  if (found == kCodePageUtf8) return found;
  int max_size = 0;
  // This check also covers numbers that came from the digits, which have not been put to the
  // system yet.
  if (!sys->codepage_info(found, &max_size)) return kCodePageUnknown;
  // The translation tables have one entry per byte, so a page with longer characters cannot be
  // used for the line.
  if (max_size != 1) return kCodePageMultiByte;
  return found;
}

// A name built from the number lives in a static buffer, so the next such call overwrites it.
// Where two entries share a number the first one names it: 20866 gives "KOI8-R", not "CP878".
const char* codepage_name(int codepage) {
  static char buf[32];
  if (codepage == kCodePageUseFont) return "Use font encoding";
  if (codepage >= 1 && codepage <= 65535) {
    for (const CodePageEntry& e : kCodePages)
      if (e.codepage == codepage) return e.name;
    snprintf(buf, sizeof buf, "CP%03d", codepage);
    return buf;
  }
  if (codepage >= kCodePageBuiltin) {
    int n = codepage - kCodePageBuiltin;
    if (n >= kCodePageCount) return "";
    for (const CodePageEntry& e : kCodePages)
      if (e.table == kCodePages[n].table) return e.name;
  }
  return "";
}

// Returns null past the end, so a caller can list the names by counting up from 0 until it gets
// null.
const char* codepage_list_entry(int n) {
  if (n < 0 || n >= kCodePageCount) return nullptr;
  return kCodePages[n].name;
}

// Mode 2 fills only entries 0..127 and leaves the rest to the caller. Any nonzero mode asks a
// system page for glyphs instead of control characters in the control positions; mode 0 keeps the
// controls.
void get_codepage_table(int codepage, uint16_t* table, int mode) {
  const int n = mode == 2 ? 128 : 256;
  const CodePageSystem* sys = charset_system();
  if (codepage == kCodePageUtf8) {
    for (int b = 0; b < n; b++) table[b] = uint16_t(b);
    return;
  }
  if (codepage == 0) codepage = sys->ansi_codepage();
  else if (codepage == 1) codepage = sys->oem_codepage();
  if (codepage > 0 && codepage < kCodePageBuiltin) {
    const int flags = kMbErrInvalidChars | (mode ? kMbUseGlyphChars : 0);
    for (int b = 0; b < n; b++) {
      char byte = char(b);
      uint16_t out[4];
      int got = sys->multibyte_to_wide(codepage, flags, &byte, 1, out, 4);
      // A byte that does not convert to exactly one unit by itself, such as an undefined one,
      // becomes U+FFFD.
      table[b] = got == 1 ? out[0] : 0xFFFD;
    }
    return;
  }
  for (int b = 0; b < n; b++) table[b] = uint16_t(b);
  if (const CodePageEntry* e = builtin_entry(codepage)) {
    // The table is laid over the top of the identity mapping: with 96 covered bytes, byte 0xA0
    // takes table[0]. In mode 2 such a table changes nothing, because its range starts above 127.
    for (int b = 256 - e->covered; b < n; b++) table[b] = e->table[b - (256 - e->covered)];
  }
}

// The caller sets font_codepage and dbcs_screen_font first, and reverse_table must be null or a
// table from an earlier call. The order of steps matters: all tables start out holding Unicode
// values, the reverse and control tables are derived from these, and only then does linking
// replace values by direct font codes.
void init_charset_tables(const CharsetSettings& s, CharsetTables* t) {
  const CodePageSystem* sys = charset_system();
  const int vt = s.FontVTMode;
  t->line_codepage = decode_codepage(s.LineCodePage);
  if (t->font_codepage <= 0) {
    t->font_codepage = 0;
    t->dbcs_screen_font = 0;
  }
  if (vt == 2) {
    t->font_codepage = 437;
    t->dbcs_screen_font = 0;
    // A line code page that is unknown, multi-byte or left to the font falls back to the ANSI page
    // here, and to the font's own page in the other modes.
    if (t->line_codepage <= 0) t->line_codepage = sys->ansi_codepage();
  } else if (t->line_codepage <= 0) {
    t->line_codepage = t->font_codepage;
  }

  // What each font byte shows.
  if (!t->dbcs_screen_font && t->font_codepage != 0) {
    get_codepage_table(t->font_codepage, t->font_table, 1);
    // Keeps link_font_codes from choosing positions 0 and 255 for ordinary characters.
    if (t->font_codepage == 437) t->font_table[0] = t->font_table[255] = 0xFFFF;
  } else {
    get_codepage_table(t->font_codepage, t->font_table, 2);
    // Direct codes never equal a value still to be linked, so the upper half of such a font is not
    // picked by the search.
    for (int b = 0x80; b < 256; b++) t->font_table[b] = uint16_t(kDirectFont + b);
  }
  // The 32 glyphs land on positions 1..32. The last one is U+0020, so position 32 remains the
  // space.
  if (vt == 0) memcpy(t->font_table + 1, kLineDrawGlyphs, sizeof kLineDrawGlyphs);

  get_codepage_table(1, t->oem_table, 1);
  if (vt == 0 || vt == 1) memcpy(t->sco_table, t->oem_table, sizeof t->sco_table);
  else get_codepage_table(437, t->sco_table, 1);

  const bool direct = t->line_codepage == t->font_codepage &&
                      (t->dbcs_screen_font || vt == 3 || t->font_codepage == 0);
  // Line and font share one encoding, so bytes from 32 up go straight to the font. Controls and
  // 0x7F keep their plain values so that the control table below still recognises them.
  if (direct) {
    for (int b = 0; b < 32; b++) t->line_table[b] = uint16_t(b);
    for (int b = 32; b < 256; b++) t->line_table[b] = uint16_t(kDirectFont + b);
    t->line_table[0x7F] = 0x7F;
  } else {
    get_codepage_table(t->line_codepage, t->line_table, 0);
  }

  // Copied before linking, so the line-drawing table gets its own Unicode values for 0x60..0x7F
  // and is linked separately.
  memcpy(t->linedraw_table, t->line_table, sizeof t->linedraw_table);
  memcpy(t->linedraw_table + 0x60, kLineDrawGlyphs, sizeof kLineDrawGlyphs);
  t->linedraw_table[0x5F] = 0x0020;

  // The old pages go in either case. In the direct case the pointer stays null, which tells
  // wide_to_line_bytes not to use these tables.
  free_reverse_table(t);
  if (!direct) {
    t->reverse_table = mem_new_array<uint8_t*>(256);
    for (int i = 0; i < 256; i++) t->reverse_table[i] = nullptr;
    for (int b = 0; b < 256; b++) {
      uint16_t u = t->line_table[b];
      if ((u >= 0xD800 && u <= 0xDBFF) || is_direct_font_code(u)) continue;
      uint8_t*& page = t->reverse_table[u >> 8];
      if (!page) {
        page = mem_new_array<uint8_t>(256);
        memset(page, 0, 256);
      }
      // When several bytes show the same character, the highest byte wins. A stored 0 reads as "no
      // byte"; U+0000 still converts, through the ASCII branch of wide_to_line_bytes.
      page[u & 0xFF] = uint8_t(b);
    }
  }

  for (int b = 0; b < 256; b++) {
    uint16_t u = t->line_table[b];
    // Judged by the character, not the byte: in KOI8-R byte 0x80 is a box-drawing character, so it
    // gets 0xFF and is not treated as a control.
    t->control_table[b] = (u < 0x20 || (u >= 0x7F && u < 0xA0)) ? uint8_t(b) : 0xFF;
  }

  // The SCO table prefers the OEM font and falls back to the normal one; the line and line-drawing
  // tables do the reverse.
  if (vt == 0 || vt == 1) link_font_codes(t->sco_table, t->oem_table, kDirectOem);
  link_font_codes(t->line_table, t->font_table, kDirectFont);
  link_font_codes(t->sco_table, t->font_table, kDirectFont);
  link_font_codes(t->linedraw_table, t->font_table, kDirectFont);
  if (vt == 0 || vt == 1) {
    link_font_codes(t->line_table, t->oem_table, kDirectOem);
    link_font_codes(t->linedraw_table, t->oem_table, kDirectOem);
  }

  if (t->dbcs_screen_font && t->font_codepage != t->line_codepage)
    t->line_table[0x5C] = uint16_t(kDirectOem + 0x5C);

  // Characters that neither font shows become ASCII look-alikes. For U+00E9 the index is 0x49,
  // which holds 0x65, the letter e. In mode 4 the Unicode values stay in the tables.
  if (vt != 4) {
    for (int b = 0xA0; b < 256; b++) {
      uint16_t u = t->line_table[b];
      if (!is_direct_font_code(u) && u >= 0xA0 && u <= 0xFF)
        t->line_table[b] = uint16_t(kDirectFont + kAsciiLatin1[u - 0xA0]);
    }
    // Stops before 0x7F because kAsciiLineDraw has 31 characters, for 0x60..0x7E.
    for (int b = 0x60; b < 0x7F; b++) {
      if (!is_direct_font_code(t->linedraw_table[b]))
        t->linedraw_table[b] = uint16_t(kDirectFont + uint8_t(kAsciiLineDraw[b - 0x60]));
    }
    for (int b = 0x80; b < 256; b++) {
      if (!is_direct_font_code(t->sco_table[b]))
        t->sco_table[b] = uint16_t(kDirectFont + kAsciiSco[b - 0x80]);
    }
  }
}

// Returns the number of bytes written and stops quietly when `out` is full. A negative `len` means
// terminated text, and then the terminator is converted as well; otherwise none is added.
int wide_to_line_bytes(int codepage, int flags, const uint16_t* text, int len, char* out,
                       int out_size, const char* default_text, bool* used_default,
                       const CharsetTables* tables) {
  if (len < 0) {
    len = 0;
    while (text[len]) len++;
    len++;  // the terminator is converted too
  }
  const CodePageEntry* builtin = builtin_entry(codepage);
  // The reverse table is valid only for the code page it was built from. For another page the
  // built-in table is searched, and failing that the system converts.
  const bool by_table = tables && tables->line_codepage == codepage && tables->reverse_table;
  if (!by_table && !builtin)
    return charset_system()->wide_to_multibyte(codepage, flags, text, len, out, out_size,
                                               default_text, used_default);
  int n = 0;
  for (int i = 0; i < len && n < out_size; i++) {
    uint16_t c = text[i];
    int byte = 0;
    // A lookup costs two index steps here, against a scan of the built-in table below. There,
    // Latin-1 U+00E9 is found at k = 73, giving byte 256 - 96 + 73 = 233.
    if (by_table) {
      const uint8_t* page = tables->reverse_table[c >> 8];
      if (page) byte = page[c & 0xFF];
    } else if (c > 127) {
      // A built-in code page without its tables at hand: search the table.
      for (int k = 0; k < builtin->covered && !byte; k++)
        if (builtin->table[k] == c) byte = 256 - builtin->covered + k;
    }
    if (byte) {
      out[n++] = char(byte);
    } else if (c <= 127) {
      out[n++] = char(c);
    } else if (default_text) {
      // The replacement text may be cut short by the end of `out`. On this path used_default is
      // only ever set to true, so the caller must clear it beforehand.
      for (const char* d = default_text; *d && n < out_size; d++) out[n++] = *d;
      if (used_default) *used_default = true;
    } else {
      out[n++] = '.';
    }
  }
  return n;
}

int line_bytes_to_wide(int codepage, int flags, const char* bytes, int len, uint16_t* out,
                       int out_size) {
  return charset_system()->multibyte_to_wide(codepage, flags, bytes, len, out, out_size);
}

bool is_dbcs_lead_byte(int codepage, uint8_t byte) {
  return charset_system()->is_dbcs_lead_byte(codepage, byte);
}

// The system table in use (tests may install their own).
namespace {
const CodePageSystem* g_system = nullptr;
}
const CodePageSystem* charset_system() { return g_system ? g_system : charset_platform_system(); }
// The pointer is kept, not copied, so the table must outlive its use; null returns to the
// platform's own. Tables that are already filled do not change until init_charset_tables runs
// again.
void charset_set_system(const CodePageSystem* sys) { g_system = sys; }
