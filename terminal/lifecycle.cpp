// The terminal's life cycle: creation, the power-on reset (also the full
// reset of ESC c and of the window menu), new settings in mid-session, the
// collaborators it is given, and destruction.
#include <cstdio>
#include <cstring>

#include "terminal/term_internal.h"
#include "terminal/charset.h"
#include "util/timer.h"

// Modes are set first, then both screens are visited, then the per-screen modes are set again.
// With clear false the text stays and the cursor goes below it.
void power_on_reset(Terminal* term, bool clear) {
  term->alt_sblines = 0;
  // With no rows yet the bottom margin is 0 rather than -1; 24 rows give margins 0 to 23.
  term->marg_t = 0, term->marg_b = term->rows > 0 ? term->rows - 1 : 0;
  term->other = TermScreenState{};
  term->other.marg_b = term->marg_b;
  term->saved = TermCursorState{};
  if (term->cols > 0) {
    term->tabs.assign(size_t(term->cols), 0);
    // Stops fall on columns 0, 8, 16 and so on; at 80 columns the last is 72.
    for (int i = 0; i < term->cols; i++) term->tabs[size_t(i)] = (i % 8 == 0);
  }
  term->dec_om = term->other.dec_om = term->cfg.DECOriginMode;
  term->wrap = term->other.wrap = term->cfg.AutoWrapMode;
  term->insert = term->wrapnext = term->vt52_mode = false;
  term->curr_attr = term->default_attr = kAttrDefault;
  term->curr_rgb = TermRgb{};
  term->cset_index = 0;
  term->cset_attr[0] = term->cset_attr[1] = 0xD800;
  term->utf = false;
  term->sco_acs = 0;
  term->parser.reset();
  term->app_cursor_keys = term->cfg.ApplicationCursorKeys;
  term->app_keypad_keys = term->cfg.ApplicationKeypad;
  term->use_bce = term->cfg.BCE;
  term->blink_is_real = term->cfg.BlinkText;
  term->basic_erase = TermChar{kCharBlank, kAttrDefault, 0};
  term_set_erase_char(term);
  term->rvideo = false;
  term->in_vbell = false;
  term->cursor_on = true;
  term->big_cursor = false;
  term->echo_requested = term->edit_requested = false;
  term->last_valid = false;
  term->mouse_mode = 0;
  term->bracketed_paste = term->focus_reports = false;
  term_end_sync_output(term);
  term->cursor_shape = kCursorShapeConfigured;
  term->cursor_blink = -1;
  term->repeat_off = false;
  term->cr_lf_return = false;
  term->vt52_bold = false;
  if (term->printing) term_end_print(term);
  for (int i = 0; i < 256; i++) term->wordness[i] = term->cfg.Wordness[i];
  // The screen work needs a line for each row. If the counts differ, only the cursor is sent home.
  if (term->rows > 0 && int(term->screen.size()) == term->rows) {
    // Visiting screen 1 and then 0 leaves the main screen showing, whichever was active before.
    switch_screen(term, 1, true, false);
    switch_screen(term, 0, false, false);
    if (clear) {
      term->curs_x = term->curs_y = 0;
      erase_lots(term, false, true, true);
    }
    // If row 5 of 24 is the last with text, the cursor goes to row 6. If it is row 23, the result
    // 24 is off the screen, so everything scrolls up one line and the cursor takes row 23.
    int last = find_last_nonempty_line(term, term->screen);
    term->curs_y = last + 1;
    if (term->curs_y >= term->rows) {
      scroll_region(term, 0, term->rows - 1, 1, true);
      term->curs_y = term->rows - 1;
    }
    term->curs_x = 0;
    term->alt_sblines = 0;
  } else {
    term->curs_x = term->curs_y = 0;
  }
  // The reset above may have swapped the per-screen copies around; both
  // screens start from the configured modes.
  term->other = TermScreenState{};
  // The fresh record has lost the bottom margin and the configured modes, so they are filled in
  // again.
  term->other.marg_b = term->marg_b;
  term->other.dec_om = term->cfg.DECOriginMode;
  term->other.wrap = term->cfg.AutoWrapMode;
  term->marg_t = 0;
  term->dec_om = term->cfg.DECOriginMode;
  term->wrap = term->cfg.AutoWrapMode;
  term->saved = TermCursorState{};
  term_sync_parser_mode(term);
  term_schedule_tblink(term);
  term_schedule_cblink(term);
  term_invalidate(term);
}

// Both creation and reconfiguration store settings through here, so the limits below hold for
// term->cfg whichever way it came.
static void take_config(Terminal* term, const SessionConfig& cfg) {
  term->cfg = cfg;
  if (term->cfg.ScrollbackLines < 0) term->cfg.ScrollbackLines = 0;
  if (term->cfg.ScrollbackLines > kMaxScrollback) term->cfg.ScrollbackLines = kMaxScrollback;
  // The fixed arrays are copied as they are, so a terminator is forced into the last byte before
  // anything reads them as strings.
  term->cfg.Answerback[sizeof term->cfg.Answerback - 1] = 0;
  term->cfg.Printer[sizeof term->cfg.Printer - 1] = 0;
  // Once tables are set they decide, and a new LineCodePage alone does not change this flag.
  term->line_cp_utf8 = term->charsets ? term->charsets->line_codepage == kCodePageUtf8
                                       : decode_codepage(term->cfg.LineCodePage) == kCodePageUtf8;
}

Terminal* term_create(const SessionConfig& cfg, TermWindowOps* win, TermDrawing* draw) {
  Terminal* term = new Terminal;
  // The settings must be in place before power_on_reset, which takes its initial modes from
  // term->cfg.
  take_config(term, cfg);
  term->win = win;
  term->draw = draw;
  snprintf(term->id_string, sizeof term->id_string, "\033[?6c");
  power_on_reset(term, true);
  return term;
}

Terminal::~Terminal() {
  // Timers go first, so that none is left holding a pointer to the destroyed terminal.
  timer_forget_context(this);
  term_display_free(this);
  for (TermLine* l : screen) freeline(l);
  for (TermLine* l : alt_screen) freeline(l);
  sb_clear(this);
  // An open print job is finished through the window, so win must still be alive when the terminal
  // is destroyed.
  if (printer_open && win) win->printer_finish();
}

void term_free(Terminal* term) { delete term; }

void term_set_charsets(Terminal* term, const CharsetTables* tables) {
  // The pointer is kept, not copied, so the tables must stay alive while they are set. Null
  // returns to the configured code page.
  term->charsets = tables;
  term->line_cp_utf8 = tables ? tables->line_codepage == kCodePageUtf8
                              : decode_codepage(term->cfg.LineCodePage) == kCodePageUtf8;
  term_sync_parser_mode(term);
  term_invalidate(term);
}

void term_set_answer(Terminal* term, TermAnswerFn fn, void* ctx) {
  term->answer = fn;
  term->answer_ctx = ctx;
}

void term_reconfig(Terminal* term, const SessionConfig& ncfg) {
  // Differences are taken before take_config overwrites the old values. Only a changed setting
  // resets its live mode: if the remote side turned wrapping off and AutoWrapMode is the same as
  // before, wrapping stays off.
  bool wrap_changed = ncfg.AutoWrapMode != term->cfg.AutoWrapMode;
  bool om_changed = ncfg.DECOriginMode != term->cfg.DECOriginMode;
  bool bce_changed = ncfg.BCE != term->cfg.BCE;
  bool blink_changed = ncfg.BlinkText != term->cfg.BlinkText;
  bool words_changed = memcmp(ncfg.Wordness, term->cfg.Wordness, sizeof ncfg.Wordness) != 0;
  if (ncfg.DisableArabicShaping != term->cfg.DisableArabicShaping || ncfg.DisableBidi != term->cfg.DisableBidi ||
      ncfg.TrueColour != term->cfg.TrueColour)
    term_invalidate(term);
  take_config(term, ncfg);
  if (wrap_changed) term->wrap = term->other.wrap = term->cfg.AutoWrapMode;
  if (om_changed) term->dec_om = term->other.dec_om = term->cfg.DECOriginMode;
  if (bce_changed) {
    term->use_bce = term->cfg.BCE;
    term_set_erase_char(term);
  }
  if (blink_changed) term->blink_is_real = term->cfg.BlinkText;
  if (words_changed)
    for (int i = 0; i < 256; i++) term->wordness[i] = term->cfg.Wordness[i];
  // From here the restrictions apply whether or not they changed, because the remote side may
  // already have turned on what they forbid.
  if (term->cfg.NoAltScreen) switch_screen(term, 0, false, false);
  if (term->cfg.NoMouseReporting && term->mouse_mode) {
    // The pointer showed that the remote side had the mouse.
    term->mouse_mode = 0;
    if (term->win) term->win->set_raw_mouse_mode(false);
  }
  if (term->cfg.NoRemoteCharset) {
    // Both screens lose the remote's UTF-8 mode, but line_cp_utf8 is untouched, so a UTF-8 line
    // code page still counts.
    term->utf = term->other.utf = false;
    term->cset_attr[0] = term->cset_attr[1] = 0xD800;
    term->other.cset_attr[0] = term->other.cset_attr[1] = 0xD800;
    term->sco_acs = term->other.sco_acs = 0;
  }
  // Clearing the printer name in mid-session ends a print in progress.
  if (!term->cfg.Printer[0] && term->printing) term_end_print(term);
  if (term->cfg.NoRemoteCursorShape) term->cursor_shape = kCursorShapeConfigured, term->cursor_blink = -1;
  if (term->cfg.NoBracketedPaste) term->bracketed_paste = false;
  if (term->cfg.NoFocusReporting) term->focus_reports = false;
  if (term->cfg.NoSyncOutput) term_end_sync_output(term);
  // This follows the restrictions because they may have just cleared utf.
  term_sync_parser_mode(term);
  term_schedule_tblink(term);
  term_schedule_cblink(term);
}

void term_reset_from_window(Terminal* term) {
  power_on_reset(term, true);
  // The reset cleared the remote's echo and editing requests, so the line discipline is told.
  term_echo_edit_changed(term);
  // A view scrolled back into history returns to the live screen, and the selection is dropped
  // because its text may have been erased.
  term->disptop = 0;
  deselect(term);
  term_schedule_update(term);
}
