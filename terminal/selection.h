// Mouse selection, copying, pasting and mouse reporting for one Terminal.
//
// The window turns its mouse messages into calls here; everything that is
// not a Win32 call lives in this module so that it can be tested natively.
//
// clang-format off
//   window message            -> call
//   button press              -> mouse_click_count() for the count, then
//                                term_mouse(sel, button, mouse_button_role(),
//                                           count (1..3), col, row, mods)
//   move with a button held   -> term_mouse(..., kMouseDrag, ...)
//   button release            -> term_mouse(..., kMouseRelease, ...)
//   wheel                     -> term_mouse_wheel(sel, delta, col, row, mods)
//   "Copy All to Clipboard"   -> term_copy_all(sel)
//   paste (menu or role 6)    -> term_selection_paste(sel, clipboard text)
//   after every message       -> term_paste_step(sel)
//   key press                 -> term_paste_cancel(sel)
//   clipboard taken by others -> term_deselect(sel) (unless keeping it)
// clang-format on
//
// What comes out goes through TermSelectionOutput: bytes for the back end
// (mouse reports), UTF-16 for the line discipline (pastes), and the copied
// text with one attribute word per UTF-16 unit for the clipboard writer,
// which turns it into Unicode text, ANSI text and RTF (copy_format.h).
//
// Rows are counted like fetch_line: 0 is the top screen row, negative rows
// are in the scrollback. Columns and rows given to term_mouse are relative to
// the window (0 = top row shown), i.e. before adding the view offset.
#pragma once
#include <cstdint>
#include <vector>

#include "terminal/charset.h"
#include "terminal/terminal.h"

struct TermSession;
struct Ldisc;

// Buttons (as the window reports them) and their roles.
enum : int {
  kMouseLeft = 1,
  kMouseMiddle = 2,
  kMouseRight = 3,
  kMouseSelect = 4,
  kMouseExtend = 5,
  kMousePaste = 6,
  kMouseWheelUp = 7,
  kMouseWheelDown = 8,
};
// Actions.
enum : int {
  kMouseClick = 1,
  kMouseDoubleClick = 2,
  kMouseTripleClick = 3,
  kMouseDrag = 4,
  kMouseRelease = 5,
};

// Selection states and units.
enum : int { kSelNone = 0, kSelAboutTo = 1, kSelDragging = 2, kSelSelected = 3 };
enum : int { kSelChar = 0, kSelWord = 1, kSelLine = 2 };

struct TermPos {
  int y = 0, x = 0;
};

struct TermSelectionOutput {
  void* send_ctx = nullptr;  // for send_bytes and send_unicode
  void* ctx = nullptr;       // for write_clipboard and request_paste
  // Bytes for the back end (mouse reports), sent through the line discipline
  // as non-interactive data. Null: mouse reports are dropped.
  void (*send_bytes)(void* ctx, const char* data, int len) = nullptr;
  // Pasted UTF-16 units (non-interactive).
  void (*send_unicode)(void* ctx, const uint16_t* units, int count) = nullptr;
  // The copied text: `len` UTF-16 units (text[len] is 0), `attrs` one
  // attribute word per unit. deselect: the clipboard update may drop the
  // selection (Copy All); otherwise the window keeps it.
  // rgbs: one per unit, the direct colours of units whose attribute has them.
  void (*write_clipboard)(void* ctx, const uint16_t* text, const uint32_t* attrs, const TermRgb* rgbs, int len,
                          bool deselect) = nullptr;
  // The context menu for "Windows" mode right clicks is the window's; the
  // terminal asks for a paste through this (role 6).
  void (*request_paste)(void* ctx) = nullptr;
};

struct TermSelection {
  Terminal* term = nullptr;
  const CharsetTables* tables = nullptr;  // null: cells shown as term_cell_unicode does
  TermSelectionOutput out;

  int state = kSelNone;
  bool rect = false;
  int unit = kSelChar;
  // end is exclusive (rectangular: its row inclusive, its column exclusive)
  TermPos start, end, anchor;

  int mouse_down = 0;   // button held, for reporting
  int wheel_accum = 0;  // wheel delta not yet a full notch

  // Pending paste.
  std::vector<uint16_t> paste_buf;
  size_t paste_pos = 0;
  bool paste_active = false;
  bool paste_bracketed = false;  // sent after ESC [ 200 ~; ESC [ 201 ~ follows the last line
};

// ---- set-up
// Starts with no selection for `term`; tables may be null.
void term_selection_init(TermSelection* sel, Terminal* term, const CharsetTables* tables,
                         const TermSelectionOutput& out);
// Routes the terminal's selection hooks (drop on overwrite, display
// highlighting) to `sel` through the session's shared hook context. Call after
// term_session_connect; `s` must outlive the attachment.
void term_selection_attach(TermSelection* sel, TermSession* s);
void term_selection_detach(TermSelection* sel, TermSession* s);
// `out` with mouse reports and pastes going to a line discipline as
// non-interactive data (send_ctx = ld); the clipboard writer and paste
// request stay as they are.
TermSelectionOutput term_selection_ldisc_output(Ldisc* ld, TermSelectionOutput out);

// ---- front-end helpers (portable halves of the window's mouse handling)
// Role of a button under MouseIsXterm (0 compromise, 1 xterm, 2 Windows);
// wheel buttons keep their own number; 0 for a right button in Windows mode
// (the window opens its context menu instead).
int mouse_button_role(int button, int mouse_is_xterm);
// Click counting: same button within the double-click time advances
// 1 -> 2 -> 3 -> 1; another button or a late press gives 1.
struct MouseClickState {
  int last_button = 0;
  uint32_t last_time = 0;
  int count = 0;
};
int mouse_click_count(MouseClickState* st, int button, uint32_t time_ms, uint32_t dblclick_ms);

// Whether the application receives mouse events now (mode ?1000/?1002,
// NoMouseReporting off, not overridden by Shift with MouseOverride).
bool term_mouse_reporting(const TermSelection* sel, bool shift);

// ---- mouse events
void term_mouse(TermSelection* sel, int button, int role, int action, int x, int y, bool shift, bool ctrl,
                bool alt);
// A wheel message: delta in WHEEL_DELTA units (120 a notch, positive away
// from the user); x, y the cell under the pointer. Scrolls the view half a
// screen per notch or reports buttons 7/8.
void term_mouse_wheel(TermSelection* sel, int delta, int x, int y, bool shift, bool ctrl, bool alt);

// ---- selection
void term_deselect(TermSelection* sel);
bool term_selection_covers(const TermSelection* sel, int x, int y);
// The terminal scrolled rows top..bot by `lines` (negative: down), saving to
// the scrollback when `sb`: the selection follows its text.
void term_selection_scrolled(TermSelection* sel, int top, int bot, int lines, bool sb);

// ---- copying
struct CopiedText {
  std::vector<uint16_t> text;   // UTF-16 with a final NUL
  std::vector<uint32_t> attrs;  // one per unit (the NUL's is 0)
  std::vector<TermRgb> rgbs;    // one per unit: direct colours where attrs has them
  int length() const { return text.empty() ? 0 : int(text.size()) - 1; }
};
// Builds the text of start..end (exclusive; rectangular: rows inclusive).
void term_copy_text(TermSelection* sel, TermPos start, TermPos end, bool rect, CopiedText* out);
// Copies start..end to the clipboard writer.
void term_copy(TermSelection* sel, TermPos start, TermPos end, bool rect, bool deselect);
// The scrollback and the screen down to its last non-blank line.
void term_copy_all(TermSelection* sel);

// Word class of a cell character (for double-click selection).
int term_word_class(const TermSelection* sel, uint32_t chr);

// ---- pasting
// The clipboard text (UTF-16, `len` units, no NUL needed): CR LF becomes CR;
// short texts are sent at once, long ones a line per term_paste_step.
void term_selection_paste(TermSelection* sel, const uint16_t* text, int len);
// Sends the next line of a pending paste; false when nothing is pending.
bool term_paste_step(TermSelection* sel);
bool term_paste_pending(const TermSelection* sel);
// Drops the rest of a pending paste; a bracketed one gets its end.
void term_paste_cancel(TermSelection* sel);
// Appends a pasted unit; with strip, a bracket end (ESC [ 201 ~ or
// CSI 201 ~) that the unit completes is removed with it.
void paste_append_unit(std::vector<uint16_t>& buf, uint16_t u, bool strip);
