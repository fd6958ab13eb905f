// Operations shared by the files of the terminal core (screen, interpreter,
// input pump, life cycle, printer, bell, display); not for other modules.
#pragma once
#include "terminal/terminal.h"

// Scroll rows top..bot by `lines` (negative: down); saving to scrollback only
// from the top of the main screen.
void scroll_region(Terminal* term, int top, int bot, int lines, bool sb);
void erase_lots(Terminal* term, bool line_only, bool from_begin, bool to_end);
void switch_screen(Terminal* term, int which, bool reset, bool keep_cursor);
// Before cells from x on are written: a wide character split at x loses both
// halves, and writing the last column ends a wrap forced by a wide one.
void check_boundary_split(Terminal* term, int x, int y);
inline void check_boundary(Terminal* term, int x, int y) {
  if (x == 0 || x > term->cols) return;
  if (x == term->cols || term->screen[size_t(y)]->chars[x].chr == kCharRightHalf) check_boundary_split(term, x, y);
}
// Insert (n > 0) or delete (n < 0) cells at the cursor.
void insch(Terminal* term, int n);
void blank_line(Terminal* term, TermLine* line, const TermChar& fill, TermRgb fill_rgb = {});
int find_last_nonempty_line(Terminal* term, const std::vector<TermLine*>& scr);
void sb_clear(Terminal* term);
void sb_push_line(Terminal* term, const TermLine* line);
// Moves a screen line into the scrollback as a pending line; returns the
// line that takes its place on the screen (to be blanked by the caller).
TermLine* sb_push_screen_line(Terminal* term, TermLine* line);
void update_sbar(Terminal* term);
void deselect(Terminal* term);
void check_selection(Terminal* term, int sx, int sy, int ex, int ey);
void term_seen_disp_event(Terminal* term);

inline TermLine* scrline(Terminal* term, int y) { return term->screen[y]; }
// Whether the compatibility level admits any of the kCompat bits given.
inline bool has_level(const Terminal* term, unsigned bits) {
  return (term->compat_level & bits) != 0;
}

// Interpreter state that the life-cycle code sets as well (interp.cpp): the
// parser's decoding mode from the character sets and the level word, the
// erase cell from the attributes, and the line discipline's cue to re-query
// echo and editing.
void term_sync_parser_mode(Terminal* term);
void term_set_erase_char(Terminal* term);
void term_echo_edit_changed(Terminal* term);
// Synchronised output ends (reset, time limit or the application): what
// waited is drawn (display.cpp).
void term_end_sync_output(Terminal* term);

// The bell (bell.cpp).
void term_bell(Terminal* term);

// Remote-controlled printing (printer.cpp).
void term_start_print(Terminal* term, bool only);
void term_end_print(Terminal* term);
void term_flush_print(Terminal* term);
// Received bytes while printing: each goes to the printer queue, and to the
// parser unless printing only. Returns how many were taken: all, or those up
// to the end of printing.
int term_print_input(Terminal* term, const uint8_t* data, int len);

// The shown screen scrolled (display.cpp uses it to move pixels).
void term_display_scrolled(Terminal* term, int top, int bot, int lines);
