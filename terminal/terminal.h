// The terminal: screen, alternate screen and compressed scrollback, the
// control-sequence interpreter that turns received bytes into them, and the
// display update that has the changed cells drawn.
//
// Pieces: input.cpp pumps received bytes into vt_parser.h (syntax only),
// which hands items to the Terminal's dispatch (interp.cpp); screen.cpp holds
// cells, lines and scrollback; display.cpp compares the screen with what was
// drawn and calls TermDrawing; lifecycle.cpp creates, resets, reconfigures
// and frees the Terminal; printer.cpp and bell.cpp serve the interpreter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "config/settings.h"
#include "terminal/drawing.h"
#include "terminal/vt_parser.h"
#include "terminal/winops.h"
#include "util/bytequeue.h"

// One cell.
struct TermChar {
  uint32_t chr;     // character code (Unicode, or set marker 0xD800/0xD900/0xDA00 + byte)
  uint32_t attr;    // attribute word
  int32_t cc_next;  // offset to the next combining character in this line's array; 0 ends
};

constexpr uint32_t kCharBlank = 0xD820;       // erase blank: ASCII space of the line set
constexpr uint32_t kCharRightHalf = 0xDFFF;   // right half of a double-width character
constexpr uint32_t kCharCheckerboard = 0xD961;

constexpr uint32_t kAttrFgMask = 0x1FF;
constexpr uint32_t kAttrBgMask = 0x1FF << 9;
constexpr uint32_t kAttrBgShift = 9;
constexpr uint32_t kAttrColourMask = 0x3FFFF;
constexpr uint32_t kAttrBold = 0x40000;
constexpr uint32_t kAttrUnder = 0x80000;
constexpr uint32_t kAttrReverse = 0x100000;
constexpr uint32_t kAttrBlink = 0x200000;
constexpr uint32_t kAttrStored = 0x3FFFFF;  // bits a screen cell may carry
constexpr uint32_t kAttrDefault = 0x20500;  // default foreground 256, background 258
constexpr uint32_t kAttrStale = 0x3FFFF;    // display copy: unknown, repaint
constexpr uint32_t kAttrFgDirect = kColourDirect;
constexpr uint32_t kAttrBgDirect = kColourDirect << kAttrBgShift;
// Whether either colour of an attribute is a direct colour.
inline bool attr_direct(uint32_t a) {
  return (a & kAttrFgMask) == kAttrFgDirect || (a & kAttrBgMask) == kAttrBgDirect;
}
// The direct colours that matter for attribute a (the others zero), so that
// cells compare equal when they look the same.
inline TermRgb rgb_used(uint32_t a, TermRgb c) {
  return TermRgb{(a & kAttrFgMask) == kAttrFgDirect ? c.fg : 0u,
                 (a & kAttrBgMask) == kAttrBgDirect ? c.bg : 0u};
}

// Line attribute.
constexpr uint16_t kLattrNorm = 0, kLattrWide = 1, kLattrTop = 2, kLattrBot = 3;
constexpr uint16_t kLattrMode = 3;
constexpr uint16_t kLattrWrapped = 0x10;
constexpr uint16_t kLattrWrapped2 = 0x20;

// Combining characters kept per cell; further ones are dropped.
constexpr int kMaxCombining = 16;
// Scrollback limit bounds (ScrollbackLines outside become these).
constexpr int kMaxScrollback = 1000000;
// Bounds for the screen size, also for remote resize requests.
constexpr int kMaxRows = 1000, kMaxCols = 1000;

struct TermLine {
  uint16_t lattr = 0;
  int cols = 0;
  int size = 0;
  bool temporary = false;
  int cc_free = 0;
  TermChar* chars = nullptr;
  // Direct colours, one entry per cell (cols of them), made when the first
  // cell of the line takes one; null until then. An entry counts only where
  // the cell's attribute holds kColourDirect, so lines of palette colours
  // cost nothing and cells that drop a direct colour need no clearing.
  TermRgb* rgb = nullptr;
};

// Direct colours of cell x (zero when the line has none).
inline TermRgb line_rgb(const TermLine* line, int x) { return line->rgb ? line->rgb[x] : TermRgb{}; }
// Stores cell x's direct colours, making the line's table when needed.
void line_set_rgb(TermLine* line, int x, TermRgb c);

// Per-screen copies of the cursor state kept while the other screen is shown,
// and the saved-cursor record (ESC 7).
struct TermCursorState {
  int x = 0, y = 0;
  uint32_t attr = kAttrDefault;
  TermRgb rgb;
  int cset_index = 0;  // active set (G0 / G1)
  uint32_t cset_attr[2] = {0xD800, 0xD800};
  bool utf = false;
  bool wrapnext = false;
  int sco_acs = 0;
};

struct TermScreenState {
  int marg_t = 0, marg_b = 0;
  bool dec_om = false, wrap = true, wrapnext = false, insert = false;
  int cset_index = 0;
  bool utf = false;
  int sco_acs = 0;
  uint32_t cset_attr[2] = {0xD800, 0xD800};
  int x = 0, y = 0;
  TermCursorState saved;
};

// Where answers to the remote side go (the line discipline's send as
// non-interactive data). Null: answers are dropped.
using TermAnswerFn = void (*)(void* ctx, const char* data, int len);
// Hooks for the session log (raw bytes and printed characters) and the login
// script; each may be null.
struct TermHooks {
  void* ctx = nullptr;
  void (*log_raw)(void* ctx, const uint8_t* data, int len) = nullptr;     // LogType 2
  void (*log_char)(void* ctx, uint32_t c) = nullptr;                      // printed byte-range character
  void (*log_line_end)(void* ctx, int c) = nullptr;  // CR or LF, as received
  void (*log_flush)(void* ctx) = nullptr;
  void (*login_script_char)(void* ctx, uint32_t c) = nullptr;
  // Whether log_char or login_script_char would act on printed characters
  // now (cheap). When it says no, runs of text are printed whole instead of
  // one character at a time through both; unset, they always would.
  bool (*chars_watched)(void* ctx) = nullptr;
  void (*echo_edit_changed)(void* ctx) = nullptr;  // the line discipline should re-query
  void (*selection_drop)(void* ctx) = nullptr;
  // Whether a selection covers cell (x, y) / overlaps [from, to) in line order.
  bool (*selection_covers)(void* ctx, int x, int y) = nullptr;
  // Whether any selection exists (cheap; printing takes its fast path when not).
  bool (*selection_active)(void* ctx) = nullptr;
  // Rows top..bot scrolled by lines (negative: down), saving to scrollback when sb.
  void (*selection_scrolled)(void* ctx, int top, int bot, int lines, bool sb) = nullptr;
};

// Bits of the compatibility level word (Terminal::compat_level): a control
// function whose bit is clear is ignored. Each bit admits what the terminal
// it is named after added to those before it; DECSCL chooses among the DEC
// levels (the low nine bits).
constexpr uint16_t kCompatAnsiMin = 0x0001;   // ESC at all, ENQ, ECH
constexpr uint16_t kCompatVT100 = 0x0002;     // the VT100's escapes and controls, DA, TBC, MC, DECSTBM
constexpr uint16_t kCompatVT100AVO = 0x0004;  // SGR 1, 4, 5 (the Advanced Video Option), 21
constexpr uint16_t kCompatVT102 = 0x0008;     // ICH, IL, DL, DCH, insert mode
constexpr uint16_t kCompatVT220 = 0x0010;     // C1 controls, SGR 22-27, DECTCEM, mode 34
constexpr uint16_t kCompatVT420 = 0x0040;     // DECSNLS
constexpr uint16_t kCompatVT340 = 0x0100;     // DECSLPP, DECSCPP
constexpr uint16_t kCompatSCOANSI = 0x1000;   // the SCO console: FF clears, SU, SD, CSI = ..., SGR 6, 10-12
constexpr uint16_t kCompatAnsi = 0x2000;      // ECMA-48 positioning: CNL, CPL, CHA, HPA, HPR, VPA, VPR
constexpr uint16_t kCompatAnsiExtra = 0x4000; // REP, CSI |, erasing to the end stops at the bottom margin
constexpr uint16_t kCompatXterm = 0x8000;     // DEL, CBT, OSC, ESC %, G0/G1 SCO set, window ops, DA2, alt screens
// Whole levels.
constexpr uint16_t kCompatAll = 0xFFFF;
constexpr uint16_t kCompatDecLevels = 0x01FF;  // the bits DECSCL's DEC levels choose among
constexpr uint16_t kCompatLevelVT100 = kCompatAnsiMin | kCompatVT100 | kCompatVT100AVO | kCompatVT102;
constexpr uint16_t kCompatLevelVT220 = kCompatLevelVT100 | kCompatVT220;
constexpr uint16_t kCompatLevelSCO = kCompatSCOANSI | kCompatAnsiMin;
// ESC S B.
constexpr uint16_t kCompatLevelAnsi = kCompatAnsiExtra | kCompatAnsi | kCompatVT100AVO | kCompatVT100 | kCompatAnsiMin;

struct CharsetTables;

class Terminal final : public VtDispatch {
 public:
  // ---- settings and collaborators
  SessionConfig cfg{};
  TermWindowOps* win = nullptr;
  TermDrawing* draw = nullptr;
  TermAnswerFn answer = nullptr;
  void* answer_ctx = nullptr;
  TermHooks hooks;
  // Cell codes are shown through these tables (set by the window with its
  // font; null: the built-in meaning), whose control table also decides which
  // received bytes are control characters.
  const CharsetTables* charsets = nullptr;

  // ---- screen, scrollback and line storage
  int rows = -1, cols = -1, savelines = 0;
  std::vector<TermLine*> screen;      // active screen, row order
  std::vector<TermLine*> alt_screen;  // the other screen
  int alt_which = 0;                  // 0 main active, 1 alternate active
  // Scrollback: ring of compressed lines, oldest at sb_head, followed by
  // the newest scrolled-off lines still uncompressed (sb_pend, a ring of
  // sb_pend_count lines from sb_pend_head). A flood of output pushes most
  // lines out of the scrollback again before the display update settles
  // the pending ones, so those are never compressed at all. sb_count counts
  // both kinds.
  std::vector<uint8_t*> sb;
  int sb_head = 0, sb_count = 0;
  std::vector<TermLine*> sb_pend;
  int sb_pend_head = 0, sb_pend_count = 0;
  std::vector<TermLine*> sb_spare;  // dropped pending lines, reused by scrolling
  int tempsblines = 0;
  int alt_sblines = 0;
  int disptop = 0;
  size_t sb_bytes = 0;  // bytes held by compressed lines (for figures)

  // ---- cursor and modes
  int curs_x = 0, curs_y = 0;
  bool wrapnext = false;
  int marg_t = 0, marg_b = 0;
  bool dec_om = false, wrap = true, insert = false;
  TermCursorState saved;
  TermScreenState other;  // the inactive screen's copy
  uint32_t curr_attr = kAttrDefault, default_attr = kAttrDefault;
  TermRgb curr_rgb;  // direct colours of curr_attr (SGR 38;2 / 48;2)
  TermChar basic_erase{kCharBlank, kAttrDefault, 0}, erase_char{kCharBlank, kAttrDefault, 0};
  TermRgb erase_rgb;  // of erase_char (background-colour erase)
  std::vector<uint8_t> tabs;
  int cset_index = 0;
  uint32_t cset_attr[2] = {0xD800, 0xD800};
  bool utf = false;
  int sco_acs = 0;
  bool app_cursor_keys = false, app_keypad_keys = false, vt52_mode = false, repeat_off = false;
  bool cr_lf_return = false, rvideo = false, cursor_on = true, big_cursor = false;
  bool reset_132 = false, use_bce = false, blink_is_real = false;
  bool vt52_bold = false;
  int mouse_mode = 0;  // 0 off, 1 press/release (?1000), 2 with drag (?1002)
  bool echo_requested = false, edit_requested = false;
  // xterm's modes for today's programs: bracketed paste (?2004), focus
  // reports (?1004), synchronised output (?2026, with the tick it began).
  bool bracketed_paste = false, focus_reports = false, sync_output = false;
  int sync_since = 0;
  // DECSCUSR: the shape asked for (kCursorShape*, 0 the configured one) and
  // blinking (-1 as configured, 0 steady, 1 blinking).
  uint32_t cursor_shape = kCursorShapeConfigured;
  int cursor_blink = -1;
  bool seen_disp_event = false;
  uint16_t compat_level = kCompatAll;
  char id_string[160] = "\033[?6c";
  // Last printed character for REP.
  uint32_t last_chr = 0, last_attr = 0;
  TermRgb last_rgb;
  bool last_valid = false;
  int wordness[256] = {};
  // Printing.
  bool printing = false, only_printing = false;
  int print_state = 0;
  ByteQueue printer_buf;
  bool printer_open = false;
  // Bell.
  std::vector<int> bell_times;
  bool bell_overloaded = false;
  int last_bell = 0;
  bool in_vbell = false;
  int vbell_due = 0;
  int rvbell_start = 0;
  // Input.
  ByteQueue inbuf;
  bool in_term_out = false;
  bool selection_dragging = false;
  bool esc_s_armed = false;
  // Display update state (display.cpp).
  struct Display* disp = nullptr;
  bool has_focus = true;
  // The interpreter's parser.
  VtParser parser{this};
  bool line_cp_utf8 = false;

  Terminal() = default;
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // ---- VtDispatch
  void print_run(uint32_t base, const uint8_t* bytes, int n) override;
  void print(uint32_t c) override;
  void print_chars(const uint32_t* chars, int n) override;
  void execute(uint8_t c) override;
  void del() override;
  void esc_dispatch(uint32_t id) override;
  void csi_dispatch(uint32_t id, const VtParams& p) override;
  void osc_string(uint32_t number, bool word_class, const char* text, int len) override;
  void osc_palette(int entry, int r, int g, int b) override;
  void osc_palette_reset() override;
  void vt52_dispatch(uint8_t c) override;
  void vt52_cursor_row(int row) override;
  void vt52_cursor_col(int col) override;
  void vt52_colour(bool background, int colour) override;
  void esc_s_switch() override;
};

// The character-set tables changed (font or LineCodePage).
void term_set_charsets(Terminal* term, const CharsetTables* tables);

// ---- life cycle
Terminal* term_create(const SessionConfig& cfg, TermWindowOps* win, TermDrawing* draw);
void term_free(Terminal* term);
void term_set_answer(Terminal* term, TermAnswerFn fn, void* ctx);
// Resize to rows x cols with the given scrollback limit.
void term_size(Terminal* term, int rows, int cols, int savelines);
// Take new settings in mid-session.
void term_reconfig(Terminal* term, const SessionConfig& cfg);
// Power-on reset (clear: also clear the main screen).
void power_on_reset(Terminal* term, bool clear);
// "Reset Terminal" from the window menu.
void term_reset_from_window(Terminal* term);

// ---- input
// Received bytes (also local echo). Returns the bytes still waiting to be
// interpreted (while the user drags a selection they wait; the back end
// throttles on the figure).
int terminal_input(Terminal* term, bool is_stderr, const void* data, size_t len);
int term_backlog(const Terminal* term);
// A selection drag starts / ends; input received meanwhile is interpreted
// when it ends.
void term_set_dragging(Terminal* term, bool dragging);
// Server text before login: shown as text only; control characters other
// than CR, LF and TAB are dropped.
int deliver_untrusted_output(Terminal* term, const void* data, size_t len);
// A key was pressed (bell overload ends; ScrollOnKey).
void term_key_seen(Terminal* term);

// ---- screen access
// Line y (>= 0 screen row, < 0 scrollback counted back from the top of the
// screen). Release with release_line.
TermLine* fetch_line(Terminal* term, int y);
void release_line(TermLine* line);
// Number of scrollback lines (counting main-screen lines shown above the
// alternate screen).
int term_sblines(const Terminal* term);
void term_clear_scrollback(Terminal* term);
// Compresses the pending scrollback lines (the display update does this;
// memory figures need it first).
void term_settle_scrollback(Terminal* term);
// mode 0: move the view by lines; 1: to the top + lines; -1: to lines from the bottom.
void term_scroll_view(Terminal* term, int mode, int lines);

// Text of line y as UTF-8 (one code point per cell; the right half of a wide
// character and trailing blanks are left out; combining characters follow
// their base). For tests and tools.
std::vector<char> term_line_text(Terminal* term, int y, bool keep_trailing = false);

// ---- compressed scrollback format
// Encodes a line (at most cols cells) into a newly allocated byte string;
// *len receives its length.
uint8_t* compress_line(const TermLine* line, size_t* len);
// Decodes a byte string into a new temporary line; null if it is malformed.
TermLine* decompress_line(const uint8_t* data, size_t len);

// ---- line operations (also used by the display update)
TermLine* newline_cells(int cols, const TermChar& fill, TermRgb fill_rgb = {});
void freeline(TermLine* line);
void resizeline(Terminal* term, TermLine* line, int cols);
void add_cc(TermLine* line, int col, uint32_t chr);
void clear_cc(TermLine* line, int col);
void copy_termchar(TermLine* dest, int x, const TermLine* src, int src_x);
bool termchars_equal_including_cc(const TermLine* a, int ax, const TermLine* b, int bx);

// ---- display update (display.cpp)
void term_schedule_update(Terminal* term);
void term_update(Terminal* term);
void term_paint(Terminal* term, int left, int top, int right, int bottom, bool immediately);
void term_invalidate(Terminal* term);
void term_set_focus(Terminal* term, bool has_focus);
// Restart blink timers (after reset or settings change).
void term_schedule_tblink(Terminal* term);
void term_schedule_cblink(Terminal* term);
void term_reset_cblink(Terminal* term);
// Whether the cursor blinks: as the application asked (DECSCUSR), else BlinkCur.
bool term_cursor_blinks(const Terminal* term);
void term_display_resized(Terminal* term);
void term_display_free(Terminal* term);
void term_start_vbell(Terminal* term, int start_tick);
// The column of line `y` (counted like fetch_line) whose cell is shown at
// column `x` when the row is reordered for right-to-left text; `x` itself
// when the row is shown as it stands.
int term_display_source_column(Terminal* term, int y, int x);
