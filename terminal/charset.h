// Character sets: between line bytes, Unicode and what the screen font draws.
//
// The code-page list behind the LineCodePage setting, the per-window
// translation tables (CharsetTables) that the interpreter, the display update,
// selection, the line discipline and the drawing code consult, and the
// conversion of typed Unicode back into line bytes. The system's own code-page
// conversions sit behind charset_system.h.
//
// Display codes (16-bit table entries):
//   a UTF-16 unit                  drawn as Unicode text;
//   0xF000 + b                     byte b of the OEM variant of the font;
//   0xF100 + b                     byte b of the font in its own code page;
//   U+FFFD                         a byte the code page leaves undefined;
//   0xFFFF (font table only)       a font position never to be chosen.
// Cells hold 0xD800 + b (line set), 0xD900 + b (line drawing), 0xDA00 + b
// (SCO) until display time; the tables turn those into display codes.
//
// Code page numbers: 1..65535 a Windows code page, 65001 UTF-8, 0x10000 + n
// the built-in table of list entry n, -1 the font's encoding, -2 an unknown
// name, -3 a multi-byte code page (not usable for the line).
#pragma once
#include <cstdint>

constexpr uint32_t kCsetLine = 0xD800;      // cell code of a line-set byte
constexpr uint32_t kCsetLineDraw = 0xD900;  // DEC special graphics byte
constexpr uint32_t kCsetSco = 0xDA00;       // SCO (code page 437) byte
constexpr uint16_t kDirectOem = 0xF000;     // + byte: OEM font position
constexpr uint16_t kDirectFont = 0xF100;    // + byte: font position
constexpr int kCodePageUtf8 = 65001;
constexpr int kCodePageBuiltin = 0x10000;   // + list entry
constexpr int kCodePageUseFont = -1;
constexpr int kCodePageUnknown = -2;
constexpr int kCodePageMultiByte = -3;

// A direct font code: 0xF000..0xF1FF.
inline bool is_direct_font_code(uint32_t c) { return (c & 0xFE00) == 0xF000; }

struct CharsetTables {
  // Unicode -> line byte: 256 optional pages of 256 bytes (0 = no entry).
  uint8_t** reverse_table = nullptr;
  int dbcs_screen_font = 0;  // set by the font code before init
  int font_codepage = 0;     // set by the font code before init; 0 = ANSI
  int line_codepage = 0;     // decoded LineCodePage, never negative after init
  uint16_t sco_table[256] = {};
  uint16_t line_table[256] = {};
  uint16_t font_table[256] = {};
  uint16_t linedraw_table[256] = {};
  uint16_t oem_table[256] = {};
  // b when the line table maps b to U+0000..U+001F or U+007F..U+009F, else 0xFF.
  uint8_t control_table[256] = {};

  CharsetTables() = default;
  CharsetTables(const CharsetTables&) = delete;
  CharsetTables& operator=(const CharsetTables&) = delete;
  ~CharsetTables();
};

// The settings init_charset_tables reads, named as their store keys.
struct CharsetSettings {
  char LineCodePage[128] = "";
  int FontVTMode = 4;
};
// Copies the members above from any settings record that has them (the
// session's SessionConfig).
template <typename Cfg>
CharsetSettings charset_settings_from(const Cfg& cfg) {
  CharsetSettings s;
  int i = 0;
  for (; i < 127 && cfg.LineCodePage[i]; i++) s.LineCodePage[i] = cfg.LineCodePage[i];
  s.LineCodePage[i] = 0;
  s.FontVTMode = cfg.FontVTMode;
  return s;
}

// The LineCodePage text as a code page number (see the numbering above).
int decode_codepage(const char* name);
// The canonical name of a code page number: "Use font encoding" for -1, the
// list name or "CP%03d", the empty text for -2, -3 or an unknown built-in.
// The text lives in a static buffer overwritten by the next call.
const char* codepage_name(int codepage);
// Name of list entry n (0..34), null past the end: fills the drop-down list.
const char* codepage_list_entry(int n);

// Fills table with UTF-16 values for the bytes of a code page. mode 0: the
// line, 256 entries; mode 1: a font, 256 entries with glyphs for control
// bytes; mode 2: a font, entries 0..127 only.
void get_codepage_table(int codepage, uint16_t* table, int mode);

// Rebuilds every table of `t`; the caller has just set t->font_codepage and
// t->dbcs_screen_font. Frees the previous reverse table.
void init_charset_tables(const CharsetSettings& s, CharsetTables* t);

// Unicode text -> bytes of a code page; returns the bytes written (at most
// out_size). With `tables` for the same code page and a reverse table, the
// reverse table decides: unmappable units above 127 become `default_text`
// (setting *used_default) or ".". Otherwise the system conversion runs.
// len -1: text is NUL-terminated (the terminator is converted too).
int wide_to_line_bytes(int codepage, int flags, const uint16_t* text, int len, char* out,
                       int out_size, const char* default_text, bool* used_default,
                       const CharsetTables* tables);
// Bytes of a code page -> UTF-16 units; returns the units written.
int line_bytes_to_wide(int codepage, int flags, const char* bytes, int len, uint16_t* out,
                       int out_size);
bool is_dbcs_lead_byte(int codepage, uint8_t byte);

// The display code of a cell character (0xD800/0xD900/0xDA00 + byte, or
// Unicode), looked up in the tables.
inline uint32_t charset_display_code(const CharsetTables& t, uint32_t c) {
  switch (c & 0xFFFFFF00u) {
    case kCsetLine: return t.line_table[c & 0xFF];
    case kCsetLineDraw: return t.linedraw_table[c & 0xFF];
    case kCsetSco: return t.sco_table[c & 0xFF];
    default: return c;
  }
}
