// The control-sequence interpreter: what each character, control character,
// escape and control sequence, operating-system command and VT52 sequence
// does to the terminal. A function the compatibility level does not admit
// (the kCompat bits) is ignored.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "terminal/term_internal.h"
#include "terminal/charset.h"
#include "terminal/unicode_width.h"
#include "util/timer.h"

namespace {

// Cell widths, cached per 256-character page as they are first needed.
// Most pages (the ideographs and syllables among them) have one width for
// every character: those share one table per width, which stays in the
// processor's cache, and only mixed pages have tables of their own. A
// width is then two loads, whatever the page (text mixes scripts at random,
// where a choice between kinds of page would be a branch mispredicted).
// The pages of the set markers (0xD800 to 0xDBFF, surrogates in Unicode,
// which never reach the screen as such) hold width 1: a marked character
// is one cell.
const int8_t* width_pages[2][0x1100];
int8_t width_same[4][256];  // widths -1 to 2

[[gnu::noinline]] const int8_t* cached_width_fill(uint32_t page, bool cjk) {
  const int8_t*& slot = width_pages[cjk][page];
  int8_t w[256];
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = page << 8 | i;
    w[i] = page >= 0xD8 && page < 0xDC ? 1 : int8_t(cjk ? cell_width_cjk(c) : cell_width(c));
  }
  bool same = w[0] >= -1 && w[0] <= 2;
  for (uint32_t i = 1; i < 256 && same; i++) same = w[i] == w[0];
  if (same) {
    int8_t* shared = width_same[w[0] + 1];
    memset(shared, w[0], 256);
    slot = shared;
  } else {
    int8_t* own = new int8_t[256];
    memcpy(own, w, 256);
    slot = own;
  }
  return slot;
}

inline int cached_width(uint32_t c, bool cjk) {
  uint32_t page = c >> 8;
  if (page >= 0x1100) return -1;
  const int8_t* pg = width_pages[cjk][page];
  if (!pg) pg = cached_width_fill(page, cjk);
  return pg[c & 0xFF];
}

void send(Terminal* term, const char* data, int len) {
  if (term->answer && len > 0) term->answer(term->answer_ctx, data, len);
}
void send(Terminal* term, const char* text) { send(term, text, int(strlen(text))); }

// A cell takes an attribute, and its direct colours when it has any.
inline void set_attr(TermLine* line, int x, uint32_t attr, TermRgb rgb) {
  line->chars[x].attr = attr;
  if (attr_direct(attr)) line_set_rgb(line, x, rgb);
}

// Cursor movement with the margin rules: marg_clip 1 stops at a margin the
// cursor is inside of, 2 always keeps within the margins.
void move(Terminal* term, int x, int y, int marg_clip) {
  if (x < 0) x = 0;
  if (x >= term->cols) x = term->cols - 1;
  if (marg_clip) {
    if ((term->curs_y >= term->marg_t || marg_clip == 2) && y < term->marg_t) y = term->marg_t;
    if ((term->curs_y <= term->marg_b || marg_clip == 2) && y > term->marg_b) y = term->marg_b;
  }
  if (y < 0) y = 0;
  if (y >= term->rows) y = term->rows - 1;
  term->curs_x = x;
  term->curs_y = y;
  term->wrapnext = false;
}

void index_down(Terminal* term) {
  if (term->curs_y == term->marg_b) scroll_region(term, term->marg_t, term->marg_b, 1, true);
  else if (term->curs_y < term->rows - 1) term->curs_y++;
}

void reverse_index(Terminal* term) {
  if (term->curs_y == term->marg_t) scroll_region(term, term->marg_t, term->marg_b, -1, false);
  else if (term->curs_y > 0) term->curs_y--;
}

void save_cursor(Terminal* term, bool save) {
  TermCursorState& s = term->saved;
  if (save) {
    s.x = term->curs_x, s.y = term->curs_y;
    s.attr = term->curr_attr;
    s.rgb = term->curr_rgb;
    s.cset_index = term->cset_index;
    s.cset_attr[0] = term->cset_attr[0], s.cset_attr[1] = term->cset_attr[1];
    s.utf = term->utf;
    s.wrapnext = term->wrapnext;
    s.sco_acs = term->sco_acs;
  } else {
    term->curs_x = std::min(s.x, term->cols - 1);
    term->curs_y = std::min(s.y, term->rows - 1);
    term->curr_attr = s.attr;
    term->curr_rgb = s.rgb;
    term->cset_index = s.cset_index;
    term->cset_attr[0] = s.cset_attr[0], term->cset_attr[1] = s.cset_attr[1];
    term->utf = s.utf;
    term->wrapnext = s.wrapnext && term->curs_x == term->cols - 1;
    term->sco_acs = s.sco_acs;
    term_set_erase_char(term);
  }
}

// Caret notation of the answerback (^a, ^[, ^~, ^<n>).
int translate_answerback(const char* in, char* out, int outsize) {
  int n = 0;
  for (const char* p = in; *p && n < outsize;) {
    if (*p == '^' && p[1]) {
      char c = p[1];
      if (c >= 'a' && c <= 'z') {
        out[n++] = char(c - 'a' + 1), p += 2;
        continue;
      }
      if (c >= '?' && c <= '_') {
        out[n++] = char(c ^ 0x40), p += 2;
        continue;
      }
      if (c == '~') {
        out[n++] = '^', p += 2;
        continue;
      }
      if (c == '<') {
        char* end;
        long v = strtol(p + 2, &end, 0);
        if (end != p + 2 && *end == '>') {
          out[n++] = char(v);
          p = end + 1;
          continue;
        }
      }
    }
    out[n++] = *p++;
  }
  return n;
}

int clamp_dim(uint32_t v, int lo, int hi) { return int(std::clamp<uint32_t>(v, uint32_t(lo), uint32_t(hi))); }

void request_resize(Terminal* term, int cols, int rows) {
  if (term->cfg.NoRemoteResize || !term->win) return;
  term->win->request_resize(std::clamp(cols, 1, kMaxCols), std::clamp(rows, 1, kMaxRows));
}

// One mode of SM/RM (query false) or DECSET/DECRST (query true); the DEC
// private modes are those of the VT100 and VT220 manuals and xterm's ctlseqs.
void toggle_mode(Terminal* term, uint32_t mode, bool query, bool state) {
  if (query) {
    switch (mode) {
      case 1:  // DECCKM, application cursor keys
        term->app_cursor_keys = state;
        break;
      case 2:  // DECANM: reset enters VT52 mode
        if (state) {
          term->vt52_mode = false;
          term->blink_is_real = term->cfg.BlinkText;
        } else {
          term->vt52_mode = true;
          term->blink_is_real = false;
          term->vt52_bold = false;
        }
        break;
      case 3:  // DECCOLM, 132 / 80 columns
        deselect(term);
        request_resize(term, state ? 132 : 80, term->rows);
        term->reset_132 = state;
        term->marg_t = 0, term->marg_b = term->rows - 1;
        term->other.marg_t = 0, term->other.marg_b = term->rows - 1;
        move(term, 0, 0, 0);
        erase_lots(term, false, true, true);
        break;
      case 5:  // DECSCNM, reverse video
        if (state && !term->rvideo) term->rvbell_start = int(timer_tick_count());
        if (!state && term->rvideo) term_start_vbell(term, term->rvbell_start);
        term->rvideo = state;
        term_invalidate(term);
        break;
      case 6:  // DECOM, origin mode
        term->dec_om = state;
        break;
      case 7:  // DECAWM, auto-wrap
        term->wrap = state;
        break;
      case 8:  // DECARM, auto-repeat
        term->repeat_off = !state;
        break;
      case 10:  // the remote side asks for local line editing
        term->edit_requested = state;
        term_echo_edit_changed(term);
        break;
      case 25:  // DECTCEM, cursor visible
        if (has_level(term, kCompatXterm | kCompatVT220)) term->cursor_on = state;
        break;
      case 47:  // xterm: alternate screen
        if (!has_level(term, kCompatXterm)) break;
        deselect(term);
        switch_screen(term, term->cfg.NoAltScreen ? 0 : state, false, false);
        term->disptop = 0;
        break;
      case 1000:  // xterm: X11 mouse reporting, press and release
        term->mouse_mode = state ? 1 : 0;
        if (term->win) term->win->set_raw_mouse_mode(state);
        break;
      case 1002:  // xterm: button-event mouse reporting, with drags
        term->mouse_mode = state ? 2 : 0;
        if (term->win) term->win->set_raw_mouse_mode(state);
        break;
      case 1004:  // xterm: focus in / out reports
        term->focus_reports = state && !term->cfg.NoFocusReporting;
        break;
      case 2004:  // xterm: bracketed paste
        term->bracketed_paste = state && !term->cfg.NoBracketedPaste;
        break;
      case 2026:  // synchronised output (the terminal-wg's contour proposal)
        if (state && !term->cfg.NoSyncOutput) {
          if (!term->sync_output) term->sync_since = int(timer_tick_count());
          term->sync_output = true;
        } else {
          term_end_sync_output(term);
        }
        break;
      case 1047:  // xterm: alternate screen, cleared on entry
        if (!has_level(term, kCompatXterm) || term->cfg.NoAltScreen) break;
        deselect(term);
        switch_screen(term, state, true, true);
        term->disptop = 0;
        break;
      case 1048:  // xterm: save / restore cursor (as DECSC / DECRC)
        if (!term->cfg.NoAltScreen) save_cursor(term, state);
        break;
      case 1049:  // xterm: save cursor and cleared alternate screen
        if (!has_level(term, kCompatXterm)) break;
        if (state && !term->cfg.NoAltScreen) save_cursor(term, true);
        if (!term->cfg.NoAltScreen) switch_screen(term, state, true, false);
        if (!state && !term->cfg.NoAltScreen) save_cursor(term, false);
        deselect(term);
        term->disptop = 0;
        break;
      default:
        break;
    }
  } else {
    switch (mode) {
      case 4:  // IRM, insert / replace (ECMA-48)
        if (has_level(term, kCompatVT102)) term->insert = state;
        break;
      case 12:  // SRM, send/receive: reset asks for local echo (ECMA-48)
        term->echo_requested = !state;
        term_echo_edit_changed(term);
        break;
      case 20:  // LNM, Enter sends CR LF (DEC)
        term->cr_lf_return = state;
        break;
      case 34:  // very visible cursor off / on (screen's cvvis)
        if (has_level(term, kCompatXterm | kCompatVT220)) term->big_cursor = !state;
        break;
      default:
        break;
    }
  }
}

// DECRQM (DEC STD 070): the state of a mode as DECRPM reports it, 1 set,
// 2 reset, 0 a mode this terminal does not have.
int mode_state(const Terminal* term, uint32_t mode, bool dec) {
  auto on = [](bool b) { return b ? 1 : 2; };
  if (!dec) {
    switch (mode) {
      case 4: return on(term->insert);
      case 12: return on(!term->echo_requested);
      case 20: return on(term->cr_lf_return);
      case 34: return on(!term->big_cursor);
      default: return 0;
    }
  }
  switch (mode) {
    case 1: return on(term->app_cursor_keys);
    case 2: return on(!term->vt52_mode);
    case 3: return on(term->reset_132);
    case 5: return on(term->rvideo);
    case 6: return on(term->dec_om);
    case 7: return on(term->wrap);
    case 8: return on(!term->repeat_off);
    case 10: return on(term->edit_requested);
    case 25: return on(term->cursor_on);
    case 47: case 1047: case 1049: return on(term->alt_which != 0);
    case 1000: return on(term->mouse_mode == 1);
    case 1002: return on(term->mouse_mode == 2);
    // The modes a setting turns off are reported as permanently reset (4).
    case 1004: return term->cfg.NoFocusReporting ? 4 : on(term->focus_reports);
    case 2004: return term->cfg.NoBracketedPaste ? 4 : on(term->bracketed_paste);
    case 2026: return term->cfg.NoSyncOutput ? 4 : on(term->sync_output);
    default: return 0;
  }
}

// The colour of SGR 38 or 48 (and 58, which takes the same forms and is
// dropped) whose group starts at argument i: the semicolon forms 38;5;n and
// 38;2;r;g;b (xterm), or one colon group 38:5:n, 38:2:r:g:b or
// 38:2:id:r:g:b (ITU T.416). *next receives the argument after the form.
// False when the form is malformed: a component above 255, one missing or
// omitted, or a group too long; the whole form is then ignored.
bool sgr_colour(const VtParams& p, int i, int* next, bool* direct, uint32_t* value) {
  int end = p.group_end(i);
  uint32_t comp[3];
  auto take = [&](int k, int from) {
    for (int c = 0; c < k; c++) {
      if (from + c >= p.count || p.omitted(from + c) || p.value[from + c] > 255) return false;
      comp[c] = p.value[from + c];
    }
    return true;
  };
  if (end > i + 1) {  // colon group
    *next = end;
    int n = end - i;
    if (p.raw(i + 1) == 5) {
      if (n != 3 || !take(1, i + 2)) return false;
      *direct = false, *value = comp[0];
      return true;
    }
    if (p.raw(i + 1) != 2 || n < 5 || n > 9) return false;
    if (!take(3, n == 5 ? i + 2 : i + 3)) return false;
  } else if (p.raw(i + 1) == 5) {
    *next = std::min(i + 3, p.count);
    if (!take(1, i + 2)) return false;
    *direct = false, *value = comp[0];
    return true;
  } else if (p.raw(i + 1) == 2) {
    *next = std::min(i + 5, p.count);
    if (!take(3, i + 2)) return false;
  } else {
    *next = std::min(i + 2, p.count);  // an unknown colour space: skip its selector only
    return false;
  }
  *direct = true;
  *value = comp[0] << 16 | comp[1] << 8 | comp[2];
  return true;
}

// SGR parameters in turn; 38 and 48 take their sub-parameters as xterm does.
void do_sgr(Terminal* term, const VtParams& p) {
  const bool any_sub = p.sub != 0;
  for (int i = 0; i < p.count; i++) {
    uint32_t a = p.raw(i);
    if (any_sub && p.is_sub(i + 1) && a != 38 && a != 48 && a != 58) {
      // A colon group: 4:n picks an underline style (all shown as one
      // underline, 4:0 none); any other group is ignored whole.
      int end = p.group_end(i);
      if (a == 4 && end == i + 2 && has_level(term, kCompatVT100AVO)) {
        uint32_t style = p.raw(i + 1);
        if (style == 0) term->curr_attr &= ~kAttrUnder;
        else if (style <= 5) term->curr_attr |= kAttrUnder;
      }
      i = end - 1;
      continue;
    }
    switch (a) {
      case 0:  // default rendition
        term->curr_attr = term->default_attr;
        break;
      case 1:  // bold
        if (has_level(term, kCompatVT100AVO)) term->curr_attr |= kAttrBold;
        break;
      case 21:  // doubly underlined (ECMA-48), shown as underlined
        if (has_level(term, kCompatXterm) && has_level(term, kCompatVT100AVO)) term->curr_attr |= kAttrUnder;
        break;
      case 4:  // underlined
        if (has_level(term, kCompatVT100AVO)) term->curr_attr |= kAttrUnder;
        break;
      case 5:  // slowly blinking
        if (has_level(term, kCompatVT100AVO)) term->curr_attr |= kAttrBlink;
        break;
      case 6:  // rapidly blinking; SCO: bright background
        if (has_level(term, kCompatSCOANSI)) {
          term->blink_is_real = false;
          term->curr_attr |= kAttrBlink;
        }
        break;
      case 7:  // negative image
        term->curr_attr |= kAttrReverse;
        break;
      case 10:  // primary font; SCO: alternate set off
      case 11:  // first alternative font; SCO: alternate set
      case 12:  // second alternative font; SCO: alternate set, high half
        if (has_level(term, kCompatSCOANSI) && !term->cfg.NoRemoteCharset) term->sco_acs = int(a - 10);
        break;
      case 22:  // normal intensity
        if (has_level(term, kCompatXterm | kCompatVT220)) term->curr_attr &= ~kAttrBold;
        break;
      case 24:  // not underlined
        if (has_level(term, kCompatXterm | kCompatVT220)) term->curr_attr &= ~kAttrUnder;
        break;
      case 25:  // steady
        if (has_level(term, kCompatXterm | kCompatVT220)) term->curr_attr &= ~kAttrBlink;
        break;
      case 27:  // positive image
        if (has_level(term, kCompatXterm | kCompatVT220)) term->curr_attr &= ~kAttrReverse;
        break;
      case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37:  // foreground
        term->curr_attr = (term->curr_attr & ~kAttrFgMask) | (a - 30);
        break;
      case 90: case 91: case 92: case 93: case 94: case 95: case 96: case 97:  // bright foreground
        term->curr_attr = (term->curr_attr & ~kAttrFgMask) | (a - 90 + 8);
        break;
      case 39:  // default foreground
        term->curr_attr = (term->curr_attr & ~kAttrFgMask) | (term->default_attr & kAttrFgMask);
        break;
      case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47:  // background
        term->curr_attr = (term->curr_attr & ~kAttrBgMask) | ((a - 40) << kAttrBgShift);
        break;
      case 100: case 101: case 102: case 103: case 104: case 105: case 106: case 107:  // bright background
        term->curr_attr = (term->curr_attr & ~kAttrBgMask) | ((a - 100 + 8) << kAttrBgShift);
        break;
      case 49:  // default background
        term->curr_attr = (term->curr_attr & ~kAttrBgMask) | (term->default_attr & kAttrBgMask);
        break;
      case 38:  // foreground: 38;5;n (ISO 8613-6 indexed) or 38;2;r;g;b (direct)
      case 48:  // background: 48;5;n or 48;2;r;g;b
      case 58: {  // underline colour (kitty, VTE): taken apart and dropped
        // A malformed form is skipped whole so that its numbers are never
        // taken as attributes.
        if (!any_sub && p.raw(i + 1) == 2 && a != 58 && i + 4 < p.count && (p.given >> (i + 2) & 7) == 7 &&
            p.value[i + 2] <= 255 && p.value[i + 3] <= 255 && p.value[i + 4] <= 255) {
          // 38;2;r;g;b, what true-colour programs write most, likewise.
          uint32_t v = p.value[i + 2] << 16 | p.value[i + 3] << 8 | p.value[i + 4];
          if (a == 38) {
            term->curr_attr = (term->curr_attr & ~kAttrFgMask) | kColourDirect;
            term->curr_rgb.fg = v;
          } else {
            term->curr_attr = (term->curr_attr & ~kAttrBgMask) | (kColourDirect << kAttrBgShift);
            term->curr_rgb.bg = v;
          }
          i += 4;
          break;
        }
        if (!any_sub && p.raw(i + 1) == 5 && a != 58) {
          // 38;5;n, the common form, without the general parsing below.
          if (i + 2 < p.count && !p.omitted(i + 2) && p.value[i + 2] <= 255) {
            uint32_t n = p.value[i + 2];
            if (a == 38) term->curr_attr = (term->curr_attr & ~kAttrFgMask) | n;
            else term->curr_attr = (term->curr_attr & ~kAttrBgMask) | (n << kAttrBgShift);
          }
          i = std::min(i + 2, p.count - 1);
          break;
        }
        int next;
        bool direct;
        uint32_t v;
        bool ok = sgr_colour(p, i, &next, &direct, &v);
        i = next - 1;
        if (!ok || a == 58) break;
        uint32_t field = direct ? kColourDirect : v;
        if (a == 38) {
          term->curr_attr = (term->curr_attr & ~kAttrFgMask) | field;
          if (direct) term->curr_rgb.fg = v;
        } else {
          term->curr_attr = (term->curr_attr & ~kAttrBgMask) | (field << kAttrBgShift);
          if (direct) term->curr_rgb.bg = v;
        }
        break;
      }
      default:
        break;
    }
  }
  term_set_erase_char(term);
}

// CSI t: xterm's window operations (XTWINOPS in xterm's ctlseqs), and with
// one argument of 24 or more DECSLPP, lines per page.
void window_op(Terminal* term, const VtParams& p) {
  uint32_t n = p.raw(0);
  if (p.count <= 1 && (n < 1 || n > 23)) {
    if (has_level(term, kCompatVT340)) {
      request_resize(term, term->cols, n ? clamp_dim(n, 1, kMaxRows) : 24);
      deselect(term);
    }
    return;
  }
  if (n < 1 || n > 23 || !has_level(term, kCompatXterm)) return;
  TermWindowOps* w = term->win;
  char buf[96];
  switch (n) {
    case 1:  // de-iconify
      if (w) w->set_minimised(false);
      break;
    case 2:  // iconify
      if (w) w->set_minimised(true);
      break;
    case 3:  // move to x, y
      if (p.count >= 3 && w && !term->cfg.NoRemoteResize)
        w->move_window(int(std::min<uint32_t>(p.raw(1), 32767)), int(std::min<uint32_t>(p.raw(2), 32767)));
      break;
    case 5:  // raise
      if (w) w->set_window_on_top(true);
      break;
    case 6:  // lower
      if (w) w->set_window_on_top(false);
      break;
    case 7:  // refresh
      if (w) w->refresh_window();
      break;
    case 8:  // resize the text area to rows, columns
      if (p.count >= 3) {
        int rows = p.raw(1) ? clamp_dim(p.raw(1), 1, kMaxRows) : term->cfg.TermHeight;
        int cols = p.raw(2) ? clamp_dim(p.raw(2), 1, kMaxCols) : term->cfg.TermWidth;
        request_resize(term, cols, rows);
      }
      break;
    case 9:  // maximise / restore
      if (p.count >= 2 && w) w->set_maximised(p.raw(1) != 0);
      break;
    case 11:  // report iconified or not
      send(term, w && w->is_minimised() ? "\033[1t" : "\033[2t");
      break;
    case 13: {  // report position
      int x = 0, y = 0;
      if (w) w->get_window_position(&x, &y);
      snprintf(buf, sizeof buf, "\033[3;%d;%dt", x, y);
      send(term, buf);
      break;
    }
    case 14: {  // report size in pixels
      int x = 0, y = 0;
      if (w) w->get_window_pixels(&x, &y);
      snprintf(buf, sizeof buf, "\033[4;%d;%dt", x, y);
      send(term, buf);
      break;
    }
    case 18:  // report the text area size in characters
      snprintf(buf, sizeof buf, "\033[8;%d;%dt", term->rows, term->cols);
      send(term, buf);
      break;
    case 20:  // report the icon label
    case 21: {  // report the window title
      int action = term->cfg.RemoteQTitleAction;
      if (action == 0) break;
      send(term, n == 20 ? "\033]L" : "\033]l");
      if (action == 2 && w) {
        const char* t = w->get_window_title(n == 20);
        if (t) send(term, t);
      }
      send(term, "\033\\");
      break;
    }
    default:
      break;
  }
}

void decscl(Terminal* term, const VtParams& p) {
  uint32_t n = p.raw(0);
  if (n == 50) {
    int len = snprintf(term->id_string, sizeof term->id_string, "\033[?");
    for (int i = 1; i < p.count; i++) {
      int room = int(sizeof term->id_string) - len - 2;
      if (room < 8) break;
      len += snprintf(term->id_string + len, size_t(room), i > 1 ? ";%u" : "%u", p.raw(i));
    }
    term->id_string[len++] = 'c';
    term->id_string[len] = 0;
    return;
  }
  uint16_t& l = term->compat_level;
  if (n == 0 || n == 41) l = kCompatAll;
  else if (n == 40) l &= kCompatDecLevels;
  else if (n == 42) l = kCompatLevelSCO;
  else if (n == 61) l = uint16_t((l & ~kCompatDecLevels) | kCompatLevelVT100);
  else if (n == 62) l = uint16_t((l & ~kCompatDecLevels) | kCompatLevelVT220);
  else if (n >= 63 && n <= 69) l |= kCompatDecLevels;
}

uint32_t sco_colour(uint32_t n) {
  static const uint8_t map[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return map[n & 7] | (n & 8);
}

}  // namespace

void term_sync_parser_mode(Terminal* term) {
  VtDecodeMode& m = term->parser.mode;
  m.utf8 = term->utf || term->line_cp_utf8;
  m.sco_mode = term->sco_acs;
  m.cset = term->cset_attr[term->cset_index];
  uint16_t l = term->compat_level;
  m.c1 = l & kCompatVT220;
  m.esc = l & kCompatAnsiMin;
  m.del = l & kCompatXterm;
  m.osc = l & kCompatXterm;
  m.vt52 = term->vt52_mode;
  m.control_table = term->charsets ? term->charsets->control_table : nullptr;
}

void term_set_erase_char(Terminal* term) {
  term->erase_char = term->basic_erase;
  term->erase_rgb = TermRgb{};
  if (term->use_bce) {
    term->erase_char.attr = term->curr_attr & (kAttrFgMask | kAttrBgMask);
    term->erase_rgb = rgb_used(term->erase_char.attr, term->curr_rgb);
  }
}

void term_echo_edit_changed(Terminal* term) {
  if (term->hooks.echo_edit_changed) term->hooks.echo_edit_changed(term->hooks.ctx);
}

void term_seen_disp_event(Terminal* term) {
  term->seen_disp_event = true;
  term_schedule_update(term);
}

void deselect(Terminal* term) {
  if (term->hooks.selection_drop) term->hooks.selection_drop(term->hooks.ctx);
}

void check_selection(Terminal* term, int sx, int sy, int ex, int ey) {
  // The selection code decides whether the region meets the selection.
  if (term->hooks.selection_drop && term->hooks.selection_covers) {
    for (int y = sy; y <= ey && y < term->rows; y++) {
      int x0 = y == sy ? sx : 0, x1 = y == ey ? ex : term->cols;
      for (int x = x0; x < x1; x++)
        if (term->hooks.selection_covers(term->hooks.ctx, x, y)) {
          deselect(term);
          return;
        }
    }
  }
}

// ---------------------------------------------------------------- characters

void Terminal::print_run(uint32_t base, const uint8_t* bytes, int n) {
  bool watched = (hooks.log_char || hooks.login_script_char) &&
                 (!hooks.chars_watched || hooks.chars_watched(hooks.ctx));
  if (insert || vt52_mode || watched ||
      (hooks.selection_active && hooks.selection_active(hooks.ctx))) {
    for (int i = 0; i < n; i++) print(base | bytes[i]);
    return;
  }
  const uint32_t attr = curr_attr;
  const bool direct = attr_direct(attr);
  last_chr = base | bytes[n - 1];
  last_attr = attr;
  if (direct) last_rgb = curr_rgb;  // only read when last_attr holds a direct colour
  last_valid = true;
  while (n > 0) {
    if (wrapnext && wrap) {
      screen[size_t(curs_y)]->lattr |= kLattrWrapped;
      index_down(this);
      curs_x = 0;
      wrapnext = false;
    }
    TermLine* line = screen[size_t(curs_y)];
    int x = curs_x;
    int k = std::min(n, cols - x);
    check_boundary(this, x, curs_y);
    check_boundary(this, x + k, curs_y);
    TermChar* c = line->chars + x;
    if (direct) {
      // One loop for the cells and their colours (runs are short: each
      // loop's end is a mispredicted branch).
      line_set_rgb(line, x, curr_rgb);  // makes the line's table if it has none
      const TermRgb rgb = curr_rgb;
      TermRgb* r = line->rgb + x;
      for (int i = 0; i < k; i++) {
        if (c[i].cc_next) clear_cc(line, x + i);
        c[i].chr = base | bytes[i];
        c[i].attr = attr;
        r[i] = rgb;
      }
    } else {
      for (int i = 0; i < k; i++) {
        if (c[i].cc_next) clear_cc(line, x + i);
        c[i].chr = base | bytes[i];
        c[i].attr = attr;
      }
    }
    bytes += k;
    n -= k;
    x += k;
    if (x >= cols) {
      curs_x = cols - 1;
      wrapnext = true;
    } else {
      curs_x = x;
    }
  }
  term_seen_disp_event(this);
}

void Terminal::print(uint32_t c) {
  int width;
  if (c >= 0xD800 && c < 0xDC00) width = 1;
  else width = cached_width(c, cfg.CJKAmbigWide != 0);
  if (width < 0) return;
  if (c == 0x2028 || c == 0x2029) c = 0xFFFD;  // separators are not shown as themselves
  if (width == 2 && cols < 2) return;  // cannot be shown at all
  if (wrapnext && wrap && width > 0) {
    screen[size_t(curs_y)]->lattr |= kLattrWrapped;
    index_down(this);
    curs_x = 0;
    wrapnext = false;
  }
  if (insert && width > 0) insch(this, width);
  if (hooks.selection_covers && hooks.selection_covers(hooks.ctx, curs_x, curs_y)) deselect(this);
  if (hooks.log_char && (c < 256 || (c >= 0xD800 && c < 0xD900))) hooks.log_char(hooks.ctx, c);
  if (hooks.login_script_char) hooks.login_script_char(hooks.ctx, c);
  TermLine* line = screen[size_t(curs_y)];
  // Read once: the stores into the cells below could otherwise be taken
  // to change them.
  const uint32_t attr = curr_attr;
  const bool direct = attr_direct(attr);
  switch (width) {
    case 1: {
      check_boundary(this, curs_x, curs_y);
      check_boundary(this, curs_x + 1, curs_y);
      if (line->chars[curs_x].cc_next) clear_cc(line, curs_x);
      TermChar& cell = line->chars[curs_x];
      cell.chr = c;
      cell.attr = attr;
      if (direct) line_set_rgb(line, curs_x, curr_rgb);
      break;
    }
    case 2:
      check_boundary(this, curs_x, curs_y);
      check_boundary(this, curs_x + 2, curs_y);
      if (curs_x == cols - 1) {
        if (line->chars[curs_x].cc_next) clear_cc(line, curs_x);
        line->chars[curs_x].chr = erase_char.chr;
        set_attr(line, curs_x, erase_char.attr, erase_rgb);
        line->lattr |= kLattrWrapped | kLattrWrapped2;
        index_down(this);
        curs_x = 0;
        line = screen[size_t(curs_y)];
        check_boundary(this, curs_x, curs_y);
        check_boundary(this, curs_x + 2, curs_y);
      }
      if (line->chars[curs_x].cc_next) clear_cc(line, curs_x);
      line->chars[curs_x].chr = c;
      line->chars[curs_x].attr = attr;
      if (direct) line_set_rgb(line, curs_x, curr_rgb);
      curs_x++;
      if (line->chars[curs_x].cc_next) clear_cc(line, curs_x);
      line->chars[curs_x].chr = kCharRightHalf;
      line->chars[curs_x].attr = attr;
      if (direct) line_set_rgb(line, curs_x, curr_rgb);
      break;
    case 0:
      if (curs_x > 0) {
        int x = curs_x - 1;
        if (wrapnext) x++;
        if (x > 0 && line->chars[x].chr == kCharRightHalf) x--;
        add_cc(line, x, c);
        term_seen_disp_event(this);
      }
      return;
  }
  last_chr = c;
  last_attr = attr;
  if (direct) last_rgb = curr_rgb;  // only read when last_attr holds a direct colour
  last_valid = true;
  curs_x++;
  if (curs_x >= cols) {
    curs_x = cols - 1;
    wrapnext = true;
    if (wrap && vt52_mode) {
      line->lattr |= kLattrWrapped;
      index_down(this);
      curs_x = 0;
      wrapnext = false;
    }
  }
  term_seen_disp_event(this);
}

// What print() does with each character, with the checks that cannot
// change within a run (insert mode, VT52, the hooks) made once and the
// display told once. Characters of width 1 and 2 away from the line's end
// are stored here; the rest take print() itself.
void Terminal::print_chars(const uint32_t* chars, int n) {
  bool watched = (hooks.log_char || hooks.login_script_char) &&
                 (!hooks.chars_watched || hooks.chars_watched(hooks.ctx));
  bool selection = hooks.selection_covers && (!hooks.selection_active || hooks.selection_active(hooks.ctx));
  if (insert || vt52_mode || watched || selection) {
    for (int i = 0; i < n; i++) print(chars[i]);
    return;
  }
  const bool cjk = cfg.CJKAmbigWide != 0;
  bool shown = false;
  TermChar scratch{0, 0, 0};
  for (int i = 0; i < n; i++) {
    uint32_t c = chars[i];
    int width = cached_width(c, cjk);  // 1 for the set markers
    if (width == 0) {
      // A combining character joins the cell before the cursor.
      if (curs_x > 0) {
        TermLine* line = screen[size_t(curs_y)];
        int x = curs_x - 1;
        if (wrapnext) x++;
        if (x > 0 && line->chars[x].chr == kCharRightHalf) x--;
        add_cc(line, x, c);
        shown = true;
      }
      continue;
    }
    // (A wide character in the last column wraps first.)
    if ((width < 0) | (c == 0x2028) | (c == 0x2029) | (cols < 2) | (curs_x + width > cols)) {
      if (shown) term_seen_disp_event(this);
      shown = false;
      print(c);
      continue;
    }
    if (wrapnext && wrap) {
      screen[size_t(curs_y)]->lattr |= kLattrWrapped;
      index_down(this);
      curs_x = 0;
      wrapnext = false;
    }
    TermLine* line = screen[size_t(curs_y)];
    const uint32_t attr = curr_attr;
    const bool direct = attr_direct(attr);
    // check_boundary() at both ends of the character, on the line at hand.
    TermChar* cell = line->chars + curs_x;
    if (curs_x > 0 && cell[0].chr == kCharRightHalf) check_boundary_split(this, curs_x, curs_y);
    int end = curs_x + width;
    if (end == cols || cell[width].chr == kCharRightHalf) check_boundary_split(this, end, curs_y);
    if (cell[0].cc_next) clear_cc(line, curs_x);
    cell[0].chr = c;
    cell[0].attr = attr;
    if (direct) line_set_rgb(line, curs_x, curr_rgb);
    // The right half of a wide character; a narrow one writes it to a
    // scratch cell instead (text mixes both at random, so this is chosen
    // without a branch).
    TermChar* const halves[2] = {&scratch, cell + 1};
    TermChar* half = halves[width - 1];
    if (half->cc_next) clear_cc(line, curs_x + 1);
    half->chr = kCharRightHalf;
    half->attr = attr;
    if (direct && width == 2) line_set_rgb(line, curs_x + 1, curr_rgb);
    last_chr = c;
    last_attr = attr;
    if (direct) last_rgb = curr_rgb;
    last_valid = true;
    curs_x += width;
    if (curs_x >= cols) {
      curs_x = cols - 1;
      wrapnext = true;
    }
    shown = true;
  }
  if (shown) term_seen_disp_event(this);
}

// ---------------------------------------------------------------- controls

// C0 control characters (ECMA-48 section 8.3).
void Terminal::execute(uint8_t c) {
  switch (c) {
    case 5:  // ENQ (ECMA-48 8.3.44): the answerback
      if (has_level(this, kCompatAnsiMin)) {
        char buf[512];
        int n = translate_answerback(cfg.Answerback, buf, int(sizeof buf));
        send(this, buf, n);
      }
      break;
    case 7:  // BEL (ECMA-48 8.3.3)
      term_bell(this);
      break;
    case 8:  // BS (ECMA-48 8.3.5)
      if (curs_x == 0 && (curs_y == 0 || !wrap)) {
      } else if (curs_x == 0 && curs_y > 0) {
        curs_x = cols - 1, curs_y--;
      } else if (wrapnext) {
        wrapnext = false;
      } else {
        curs_x--;
      }
      term_seen_disp_event(this);
      break;
    case 9: {  // HT (ECMA-48 8.3.60)
      TermLine* line = screen[size_t(curs_y)];
      do {
        curs_x++;
      } while (curs_x < cols - 1 && !tabs[size_t(curs_x)]);
      if ((line->lattr & kLattrMode) != kLattrNorm) {
        if (curs_x >= cols / 2) curs_x = cols / 2 - 1;
      } else if (curs_x >= cols) {
        curs_x = cols - 1;
      }
      if (curs_x < 0) curs_x = 0;
      term_seen_disp_event(this);
      break;
    }
    case 11:  // VT (ECMA-48 8.3.161): as LF
    case 12:  // FF (ECMA-48 8.3.51): as LF; SCO: clears the screen
      if (c == 12 && has_level(this, kCompatSCOANSI)) {
        move(this, 0, 0, 0);
        erase_lots(this, false, false, true);
        disptop = 0;
        wrapnext = false;
        term_seen_disp_event(this);
        break;
      }
      if (!has_level(this, kCompatVT100)) break;
      [[fallthrough]];
    case 10:  // LF (ECMA-48 8.3.74)
      index_down(this);
      if (cfg.LFImpliesCR) curs_x = 0;
      wrapnext = false;
      if (hooks.log_line_end) hooks.log_line_end(hooks.ctx, '\n');
      term_seen_disp_event(this);
      break;
    case 13:  // CR (ECMA-48 8.3.15)
      curs_x = 0;
      wrapnext = false;
      if (hooks.log_line_end) hooks.log_line_end(hooks.ctx, '\r');
      term_seen_disp_event(this);
      break;
    case 14:  // SO (ECMA-48 8.3.126): G1 in use
      if (has_level(this, kCompatVT100)) cset_index = 1;
      break;
    case 15:  // SI (ECMA-48 8.3.119): G0 in use
      if (has_level(this, kCompatVT100)) cset_index = 0;
      break;
    default:
      break;
  }
  term_sync_parser_mode(this);
}

void Terminal::del() {
  if (curs_x && !wrapnext) curs_x--;
  wrapnext = false;
  if (!cfg.NoDBackspace) {
    check_boundary(this, curs_x, curs_y);
    check_boundary(this, curs_x + 1, curs_y);
    TermLine* line = screen[size_t(curs_y)];
    clear_cc(line, curs_x);
    line->chars[curs_x].chr = erase_char.chr;
    set_attr(line, curs_x, erase_char.attr, erase_rgb);
  }
  term_seen_disp_event(this);
}

// ESC S B: the ANSI level, without the DEC editing functions and C1 controls.
void Terminal::esc_s_switch() {
  compat_level = kCompatLevelAnsi;
  term_sync_parser_mode(this);
}

// Escape sequences: the VT100's, ECMA-48's Fe forms (with C1 bytes they come
// here as ESC and the byte less 0x40) and the ISO 2022 designations.
void Terminal::esc_dispatch(uint32_t id) {
  bool vt100 = has_level(this, kCompatVT100);
  switch (id) {
    case vt_id('7'):  // DECSC, save cursor
      if (vt100) save_cursor(this, true);
      break;
    case vt_id('8'):  // DECRC, restore cursor
      if (vt100) {
        save_cursor(this, false);
        term_seen_disp_event(this);
      }
      break;
    case vt_id('='):  // DECKPAM, application keypad
      if (vt100) app_keypad_keys = true;
      break;
    case vt_id('>'):  // DECKPNM, numeric keypad
      if (vt100) app_keypad_keys = false;
      break;
    case vt_id('D'):  // IND, index (DEC; dropped from ECMA-48 in its 5th edition)
      if (vt100) {
        index_down(this);
        wrapnext = false;
        term_seen_disp_event(this);
      }
      break;
    case vt_id('E'):  // NEL, next line (ECMA-48 8.3.86)
      if (vt100) {
        curs_x = 0;
        index_down(this);
        wrapnext = false;
        term_seen_disp_event(this);
      }
      break;
    case vt_id('H'):  // HTS, tab set (ECMA-48 8.3.62)
      if (vt100) tabs[size_t(curs_x)] = 1;
      break;
    case vt_id('M'):  // RI, reverse index (ECMA-48 8.3.104)
      if (vt100) {
        reverse_index(this);
        wrapnext = false;
        term_seen_disp_event(this);
      }
      break;
    case vt_id('Z'):  // DECID, identify (as DA)
      if (vt100) send(this, id_string);
      break;
    case vt_id('c'):  // RIS, reset to initial state (ECMA-48 8.3.105)
      if (vt100) {
        power_on_reset(this, true);
        term_echo_edit_changed(this);
        if (reset_132) {
          request_resize(this, 80, rows);
          reset_132 = false;
        }
        disptop = 0;
        term_seen_disp_event(this);
      }
      break;
    case vt_id('3', '#'):  // DECDHL, double-height line, top half
    case vt_id('4', '#'):  // DECDHL, bottom half
    case vt_id('5', '#'):  // DECSWL, single-width line
    case vt_id('6', '#'):  // DECDWL, double-width line
      if (vt100) {
        static const uint16_t la[4] = {kLattrTop, kLattrBot, kLattrNorm, kLattrWide};
        screen[size_t(curs_y)]->lattr = la[(id & 0xFF) - '3'];
        term_invalidate(this);
      }
      break;
    case vt_id('8', '#'):  // DECALN, screen alignment pattern
      if (vt100) {
        for (int y = 0; y < rows; y++) {
          TermLine* line = screen[size_t(y)];
          blank_line(this, line, TermChar{'E', basic_erase.attr, 0});
        }
        disptop = 0;
        deselect(this);
        term_seen_disp_event(this);
      }
      break;
    case vt_id('8', '%'):  // DOCS: UTF-8 (ISO 2022 / ECMA-35)
    case vt_id('G', '%'):  // DOCS: UTF-8
      if (has_level(this, kCompatXterm) && !cfg.NoRemoteCharset) utf = true;
      break;
    case vt_id('@', '%'):  // DOCS: back to ISO 2022
      if (has_level(this, kCompatXterm) && !cfg.NoRemoteCharset) utf = false;
      break;
    case vt_id('0', '('):  // SCS (ISO 2022): G0 DEC special graphics
    case vt_id('A', '('):  // SCS: G0 UK
    case vt_id('B', '('):  // SCS: G0 ASCII
    case vt_id('0', ')'):  // SCS: G1 DEC special graphics
    case vt_id('A', ')'):  // SCS: G1 UK
    case vt_id('B', ')'):  // SCS: G1 ASCII
      if (vt100 && !cfg.NoRemoteCharset) {
        uint32_t set = (id & 0xFF) == '0' ? 0xD900 : (id & 0xFF) == 'A' ? 0xDB00 : 0xD800;
        cset_attr[(id >> 8) == '(' ? 0 : 1] = set;
      }
      break;
    case vt_id('U', '('):  // G0 the SCO alternate set (Linux console: null mapping)
    case vt_id('U', ')'):  // G1 the SCO alternate set
      if (has_level(this, kCompatXterm) && !cfg.NoRemoteCharset) cset_attr[(id >> 8) == '(' ? 0 : 1] = 0xDA00;
      break;
    default:
      break;
  }
  term_sync_parser_mode(this);
}

// Control sequences, by final byte and private marker or intermediate.
void Terminal::csi_dispatch(uint32_t id, const VtParams& p) {
  uint32_t n = p.raw(0);
  int n1 = int(p.at_least_1(0));
  // Counts larger than any screen dimension have the same effect as the
  // dimension itself; clamping keeps loops short.
  int n1c = std::min(n1, kMaxRows + kMaxCols);
  if (id == vt_id('m')) {  // the commonest by far: SGR, below
    int sco = sco_acs;
    do_sgr(this, p);
    term_seen_disp_event(this);
    if (sco_acs != sco) term_sync_parser_mode(this);  // the one decoding state SGR changes
    return;
  }
  switch (id) {
    case vt_id('@'):  // ICH, insert character (ECMA-48 8.3.64)
      if (has_level(this, kCompatVT102)) insch(this, std::min(n1c, cols));
      break;
    case vt_id('A'):  // CUU, cursor up (ECMA-48 8.3.22)
      move(this, curs_x, curs_y - n1c, 1);
      break;
    case vt_id('e'):  // VPR, line position forward (ECMA-48 8.3.160)
      if (!has_level(this, kCompatAnsi)) break;
      [[fallthrough]];
    case vt_id('B'):  // CUD, cursor down (ECMA-48 8.3.19)
      move(this, curs_x, curs_y + n1c, 1);
      break;
    case vt_id('a'):  // HPR, character position forward (ECMA-48 8.3.59)
      if (!has_level(this, kCompatAnsi)) break;
      [[fallthrough]];
    case vt_id('C'):  // CUF, cursor right (ECMA-48 8.3.20)
      move(this, curs_x + n1c, curs_y, 1);
      break;
    case vt_id('D'):  // CUB, cursor left (ECMA-48 8.3.18)
      move(this, curs_x - n1c, curs_y, 1);
      break;
    case vt_id('E'):  // CNL, cursor next line (ECMA-48 8.3.12)
      if (has_level(this, kCompatAnsi)) move(this, 0, curs_y + n1c, 1);
      break;
    case vt_id('F'):  // CPL, cursor preceding line (ECMA-48 8.3.13)
      if (has_level(this, kCompatAnsi)) move(this, 0, curs_y - n1c, 1);
      break;
    case vt_id('G'):  // CHA, cursor character absolute (ECMA-48 8.3.9)
    case vt_id('`'):  // HPA, character position absolute (ECMA-48 8.3.57)
      if (has_level(this, kCompatAnsi)) move(this, n1c - 1, curs_y, 0);
      break;
    case vt_id('d'):  // VPA, line position absolute (ECMA-48 8.3.158)
      if (has_level(this, kCompatAnsi)) move(this, curs_x, (dec_om ? marg_t : 0) + n1c - 1, dec_om ? 2 : 0);
      break;
    case vt_id('H'):  // CUP, cursor position (ECMA-48 8.3.21)
    case vt_id('f'): {  // HVP, character and line position (ECMA-48 8.3.63)
      int row = n1c - 1;
      int col = int(std::min<uint32_t>(p.count > 1 ? p.at_least_1(1) : 1, uint32_t(kMaxCols))) - 1;
      move(this, col, (dec_om ? marg_t : 0) + row, dec_om ? 2 : 0);
      break;
    }
    case vt_id('J'):  // ED, erase in page (ECMA-48 8.3.39); 3: xterm's erase saved lines
      if (n == 3) {
        term_clear_scrollback(this);
      } else if (n <= 2) {
        erase_lots(this, false, n != 0, n != 1);
      } else {
        erase_lots(this, false, false, false);
      }
      disptop = 0;
      break;
    case vt_id('K'):  // EL, erase in line (ECMA-48 8.3.41)
      if (n <= 2) erase_lots(this, true, n != 0, n != 1);
      else erase_lots(this, true, false, false);
      break;
    case vt_id('L'):  // IL, insert line (ECMA-48 8.3.67)
      if (has_level(this, kCompatVT102) && curs_y >= marg_t && curs_y <= marg_b)
        scroll_region(this, curs_y, marg_b, -std::min(n1c, rows), false);
      break;
    case vt_id('M'):  // DL, delete line (ECMA-48 8.3.32)
      if (has_level(this, kCompatVT102) && curs_y >= marg_t && curs_y <= marg_b)
        scroll_region(this, curs_y, marg_b, std::min(n1c, rows), true);
      break;
    case vt_id('P'):  // DCH, delete character (ECMA-48 8.3.26)
      if (has_level(this, kCompatVT102)) insch(this, -std::min(n1c, cols));
      break;
    case vt_id('S'):  // SU, scroll up (ECMA-48 8.3.147)
      if (has_level(this, kCompatSCOANSI)) {
        scroll_region(this, marg_t, marg_b, std::min(n1c, rows), true);
        wrapnext = false;
      }
      break;
    case vt_id('T'):  // SD, scroll down (ECMA-48 8.3.113)
      if (has_level(this, kCompatSCOANSI)) {
        scroll_region(this, marg_t, marg_b, -std::min(n1c, rows), true);
        wrapnext = false;
      }
      break;
    case vt_id('X'):  // ECH, erase character (ECMA-48 8.3.38)
      if (has_level(this, kCompatAnsiMin)) {
        int k = std::min(n1c, cols - curs_x);
        check_boundary(this, curs_x, curs_y);
        check_boundary(this, curs_x + k, curs_y);
        check_selection(this, curs_x, curs_y, curs_x + k, curs_y);
        TermLine* line = screen[size_t(curs_y)];
        for (int i = 0; i < k; i++) {
          clear_cc(line, curs_x + i);
          line->chars[curs_x + i].chr = erase_char.chr;
          set_attr(line, curs_x + i, erase_char.attr, erase_rgb);
        }
      }
      break;
    case vt_id('Z'):  // CBT, cursor backward tabulation (ECMA-48 8.3.7)
      if (has_level(this, kCompatXterm)) {
        for (int i = n1c; i > 0 && curs_x > 0; i--) {
          do {
            curs_x--;
          } while (curs_x > 0 && !tabs[size_t(curs_x)]);
        }
      }
      break;
    case vt_id('b'):  // REP, repeat (ECMA-48 8.3.103)
      if (has_level(this, kCompatAnsiExtra) && last_valid) {
        // At most one screenful: more only overwrites the same cells again.
        int count = int(std::min<uint32_t>(n, uint32_t(rows * cols)));
        uint32_t save = curr_attr;
        TermRgb save_rgb = curr_rgb;
        curr_attr = last_attr;
        curr_rgb = last_rgb;
        for (int i = 0; i < count; i++) print(last_chr);
        curr_attr = save;
        curr_rgb = save_rgb;
      }
      break;
    case vt_id('c'):  // DA, primary device attributes (ECMA-48 8.3.24)
      if (has_level(this, kCompatVT100)) send(this, id_string);
      break;
    case vt_id('c', '>'):  // secondary DA (DEC; xterm ctlseqs)
      if (has_level(this, kCompatXterm)) send(this, "\033[>0;136;0c");
      break;
    case vt_id('g'):  // TBC, tabulation clear (ECMA-48 8.3.154)
      if (has_level(this, kCompatVT100) && p.count == 1) {
        if (n == 0) tabs[size_t(curs_x)] = 0;
        else if (n == 3) std::fill(tabs.begin(), tabs.end(), 0);
      }
      break;
    case vt_id('h'):  // SM, set mode (ECMA-48 8.3.125)
    case vt_id('l'):  // RM, reset mode (ECMA-48 8.3.106)
    case vt_id('h', '?'):  // DECSET, DEC private modes
    case vt_id('l', '?'):  // DECRST
      for (int i = 0; i < p.count; i++) toggle_mode(this, p.raw(i), (id >> 8) == '?', (id & 0xFF) == 'h');
      break;
    case vt_id('i'):  // MC, media copy (ECMA-48 8.3.82)
    case vt_id('i', '?'):  // DEC private MC: print and show
      if (has_level(this, kCompatVT100) && p.count == 1) {
        if (n == 5 && cfg.Printer[0]) term_start_print(this, (id >> 8) != '?');
        else if (n == 4 && printing) term_end_print(this);
      }
      break;
    case vt_id('m'):  // SGR, select graphic rendition (ECMA-48 8.3.117)
      do_sgr(this, p);
      break;
    case vt_id('n'):  // DSR, device status report (ECMA-48 8.3.35); 6 answers with CPR
      if (n == 6) {
        char buf[40];
        snprintf(buf, sizeof buf, "\033[%d;%dR", curs_y + 1, curs_x + 1);
        send(this, buf);
      } else if (n == 5) {
        send(this, "\033[0n");
      }
      break;
    case vt_id('r'):  // DECSTBM, set top and bottom margins
      if (has_level(this, kCompatVT100) && p.count <= 2) {
        int top = int(std::min<uint32_t>(p.at_least_1(0), uint32_t(kMaxRows + 1))) - 1;
        uint32_t m = p.raw(1);
        int bot = (m == 0 || m > uint32_t(rows)) ? rows - 1 : int(m) - 1;
        if (bot > top) {
          marg_t = top, marg_b = bot;
          curs_x = 0;
          curs_y = dec_om ? marg_t : 0;
          wrapnext = false;
        }
      }
      break;
    case vt_id('s'):  // SCOSC, save cursor (SCO console)
      save_cursor(this, true);
      break;
    case vt_id('u'):  // SCORC, restore cursor
      save_cursor(this, false);
      break;
    case vt_id('t'):  // xterm window operations (XTWINOPS); DECSLPP
      window_op(this, p);
      break;
    case vt_id('x'):  // DECREQTPARM, request terminal parameters
      if (has_level(this, kCompatVT100) && n <= 1) {
        char buf[40];
        snprintf(buf, sizeof buf, "\033[%u;1;1;112;112;1;0x", 2 + n);
        send(this, buf);
      }
      break;
    case vt_id('|'):  // accepted, does nothing
      break;
    case vt_id('|', '$'):  // DECSCPP, columns per page
      if (has_level(this, kCompatVT340) && p.count <= 1) {
        request_resize(this, n ? clamp_dim(n, 1, kMaxCols) : cfg.TermWidth, rows);
        deselect(this);
      }
      break;
    case vt_id('|', '*'):  // DECSNLS, lines per screen
      if (has_level(this, kCompatVT420) && p.count == 1 && n > 0) {
        request_resize(this, cols, clamp_dim(n, 1, kMaxRows));
        deselect(this);
      }
      break;
    case vt_id('p', '"'):  // DECSCL, conformance level
      decscl(this, p);
      break;
    case vt_id('p', '$'):  // DECRQM, request ANSI mode
    case vt_id('p', '?', '$'): {  // DECRQM, request DEC private mode
      if (!has_level(this, kCompatXterm)) break;
      bool dec = (id >> 8 & 0xFF) == '?';
      char buf[48];
      snprintf(buf, sizeof buf, "\033[%s%u;%d$y", dec ? "?" : "", n, mode_state(this, n, dec));
      send(this, buf);
      break;
    }
    case vt_id('q', ' '):  // DECSCUSR, cursor style (VT520; xterm)
      if (has_level(this, kCompatXterm) && !cfg.NoRemoteCursorShape && n <= 6) {
        // 0 and 1 blinking block (0: here the configured cursor), 2 steady
        // block, 3 / 4 underline, 5 / 6 bar; odd numbers blink.
        static const uint32_t shape[7] = {kCursorShapeConfigured, kCursorShapeBlock, kCursorShapeBlock,
                                          kCursorShapeUnderline,  kCursorShapeUnderline, kCursorShapeBar,
                                          kCursorShapeBar};
        cursor_shape = shape[n];
        cursor_blink = n == 0 ? -1 : int(n & 1);
        term_reset_cblink(this);
      }
      break;
    case vt_id('C', '='):  // SCO: cursor shape from scan lines (hidden when end < start)
      if (has_level(this, kCompatSCOANSI) && p.count >= 2) cursor_on = !(p.raw(1) < n);
      break;
    case vt_id('D', '='):  // SCO: bright background on / off (the blink bit, steady)
      if (has_level(this, kCompatSCOANSI)) {
        blink_is_real = false;
        if (n >= 1) curr_attr |= kAttrBlink;
        else curr_attr &= ~kAttrBlink;
      }
      break;
    case vt_id('E', '='):  // SCO: the blink bit blinks, or brightens the background
      if (has_level(this, kCompatSCOANSI)) {
        blink_is_real = n >= 1;
        term_schedule_tblink(this);
      }
      break;
    case vt_id('F', '='):  // SCO: normal foreground colour
    case vt_id('G', '='):  // SCO: normal background colour
      if (has_level(this, kCompatSCOANSI) && n <= 15) {
        uint32_t colour = sco_colour(n);
        if ((id & 0xFF) == 'F') {
          default_attr = (default_attr & ~kAttrFgMask) | colour;
          curr_attr = (curr_attr & ~kAttrFgMask) | colour;
        } else {
          default_attr = (default_attr & ~kAttrBgMask) | (colour << kAttrBgShift);
          curr_attr = (curr_attr & ~kAttrBgMask) | (colour << kAttrBgShift);
        }
        term_set_erase_char(this);
      }
      break;
    case vt_id('L', '='):  // SCO: background-colour erase
      if (has_level(this, kCompatSCOANSI)) {
        use_bce = n < 1;
        term_set_erase_char(this);
      }
      break;
    case vt_id('c', '='):  // SCO: cursor hidden, normal or big
      if (has_level(this, kCompatSCOANSI)) {
        if (n == 0) cursor_on = false;
        else if (n == 1) cursor_on = true, big_cursor = false;
        else if (n == 2) cursor_on = true, big_cursor = true;
      }
      break;
    default:
      break;
  }
  term_seen_disp_event(this);
  term_sync_parser_mode(this);
}

// ---------------------------------------------------------------- VT52

// ESC and a letter in VT52 mode (the VT52's own set, with E, L, M, b, c, d,
// e, f, l, o, p, q, v and w as the Atari ST added them).
void Terminal::vt52_dispatch(uint8_t c) {
  switch (c) {
    case '<':  // enter ANSI mode
      vt52_mode = false;
      blink_is_real = cfg.BlinkText;
      break;
    case '=':  // alternate keypad
      app_keypad_keys = true;
      break;
    case '>':  // numeric keypad
      app_keypad_keys = false;
      break;
    case 'A':  // cursor up
      move(this, curs_x, curs_y - 1, 1);
      break;
    case 'B':  // cursor down
      move(this, curs_x, curs_y + 1, 1);
      break;
    case 'C':  // cursor right
      move(this, curs_x + 1, curs_y, 1);
      break;
    case 'D':  // cursor left
      move(this, curs_x - 1, curs_y, 1);
      break;
    case 'E':  // clear screen
      move(this, 0, 0, 0);
      erase_lots(this, false, false, true);
      disptop = 0;
      break;
    case 'F':  // graphics mode
      cset_attr[cset_index = 0] = 0xD900;
      break;
    case 'G':  // exit graphics mode
      cset_attr[cset_index = 0] = 0xD800;
      break;
    case 'H':  // cursor home
      move(this, 0, 0, 0);
      break;
    case 'I':  // reverse line feed
      if (curs_y == 0) scroll_region(this, 0, rows - 1, -1, false);
      else if (curs_y > 0) curs_y--;
      wrapnext = false;
      break;
    case 'J':  // erase to end of screen
      erase_lots(this, false, false, true);
      disptop = 0;
      break;
    case 'K':  // erase to end of line
      erase_lots(this, true, false, true);
      break;
    case 'L':  // insert line
      if (curs_y >= marg_t && curs_y <= marg_b) scroll_region(this, curs_y, marg_b, -1, false);
      break;
    case 'M':  // delete line
      if (curs_y >= marg_t && curs_y <= marg_b) scroll_region(this, curs_y, marg_b, 1, true);
      break;
    case 'R':  // default rendition
      curr_attr = kAttrDefault;
      term_set_erase_char(this);
      break;
    case 'S':  // underline on
      curr_attr |= kAttrUnder;
      term_set_erase_char(this);
      break;
    case 'W':  // underline off
      curr_attr &= ~kAttrUnder;
      term_set_erase_char(this);
      break;
    case 'T':  // bold off
      vt52_bold = false;
      curr_attr &= ~kAttrBold;
      term_set_erase_char(this);
      break;
    case 'U':  // bold on
      vt52_bold = true;
      curr_attr |= kAttrBold;
      term_set_erase_char(this);
      break;
    case 'Z':  // identify
      send(this, "\033/Z");
      break;
    case 'd':  // erase from start of screen
      erase_lots(this, false, true, false);
      disptop = 0;
      break;
    case 'e':  // cursor on
      cursor_on = true;
      break;
    case 'f':  // cursor off
      cursor_on = false;
      break;
    case 'l':  // erase line
      erase_lots(this, true, true, true);
      curs_x = 0;
      wrapnext = false;
      break;
    case 'o':  // erase from start of line
      erase_lots(this, true, true, false);
      break;
    case 'p':  // reverse on
      curr_attr |= kAttrReverse;
      term_set_erase_char(this);
      break;
    case 'q':  // reverse off
      curr_attr &= ~kAttrReverse;
      term_set_erase_char(this);
      break;
    case 'v':  // wrap on
      wrap = true;
      break;
    case 'w':  // wrap off
      wrap = false;
      break;
    default:
      break;
  }
  term_seen_disp_event(this);
  term_sync_parser_mode(this);
}

void Terminal::vt52_cursor_row(int row) {
  move(this, curs_x, row, 0);
  term_seen_disp_event(this);
}
void Terminal::vt52_cursor_col(int col) {
  move(this, col, curs_y, 0);
  term_seen_disp_event(this);
}
void Terminal::vt52_colour(bool background, int colour) {
  if (background) {
    curr_attr = (curr_attr & ~(kAttrBgMask | kAttrBlink)) | (uint32_t(colour) << kAttrBgShift);
  } else {
    curr_attr = (curr_attr & ~(kAttrFgMask | kAttrBold)) | uint32_t(colour);
  }
  term_set_erase_char(this);
  term_seen_disp_event(this);
}

// ---------------------------------------------------------------- OSC

// OSC (ECMA-48 8.3.89) strings, numbered as xterm numbers them; with "W" the
// string's characters get the number as their word class for selection.
void Terminal::osc_string(uint32_t number, bool word_class, const char* text, int len) {
  if (word_class) {
    for (int i = 0; i < len; i++) wordness[uint8_t(text[i])] = int(number);
    return;
  }
  if (cfg.NoRemoteWinTitle || !win) return;
  char buf[2049];
  memcpy(buf, text, size_t(len));
  buf[len] = 0;
  switch (number) {
    case 0:  // icon and window title
      win->set_icon_title(buf);
      win->set_window_title(buf);
      break;
    case 1:  // icon title
      win->set_icon_title(buf);
      break;
    case 2:  // window title
    case 21:  // window title
      win->set_window_title(buf);
      break;
    default:
      break;
  }
}

void Terminal::osc_palette(int entry, int r, int g, int b) {
  if (!win) return;
  win->palette_set(entry < 16 ? entry : entry - 16 + 256, r, g, b);
  term_invalidate(this);
}

void Terminal::osc_palette_reset() {
  if (win) win->palette_reset();
  term_invalidate(this);
}
