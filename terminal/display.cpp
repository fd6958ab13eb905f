// Display update: compares what should be shown with what was drawn and has
// only the changed runs redrawn; cursor and text blinking; the visual bell.
#include <algorithm>
#include <cstring>

#include "terminal/arabic.h"
#include "terminal/bidi.h"
#include "terminal/charset.h"
#include "terminal/term_internal.h"
#include "util/memory.h"
#include "util/timer.h"

uint32_t term_cell_unicode(uint32_t c);

// What a cell character looks like on the window: through the character-set
// tables when the window has set them, else the built-in Unicode meaning.
static inline uint32_t display_code(const Terminal* term, uint32_t c) {
  if (term->charsets) return charset_display_code(*term->charsets, c);
  return term_cell_unicode(c);
}

namespace {
constexpr uint32_t kRunStart = 0x80000000u;
constexpr uint32_t kDispMask = 0xF0000000u;  // run start and cursor bits
constexpr int kUpdateDelay = 20;
// When painting a frame is slow (a large window, a slow display), updates
// are spaced out to eight times the time a paint takes, up to this limit, so
// that a flood of output spends its time in the terminal rather than in
// frames nobody can read.
constexpr int kUpdateDelayMax = 100;
constexpr int kTextBlinkDelay = 450;
constexpr int kVbellDelay = 100;
// Synchronised output holds the display at most this long.
constexpr int kSyncOutputLimit = 150;

// The entry of the 256-colour palette nearest to a direct colour: the
// nearer of the closest colour-cube entry and the closest grey (the cube
// and the greys are fixed; the 16 ANSI colours are the user's).
uint32_t nearest_palette_entry(uint32_t rgb) {
  int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
  static const int level[6] = {0, 95, 135, 175, 215, 255};
  auto to6 = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  int qr = to6(r), qg = to6(g), qb = to6(b);
  int cr = level[qr], cg = level[qg], cb = level[qb];
  uint32_t cube = uint32_t(16 + 36 * qr + 6 * qg + qb);
  if (cr == r && cg == g && cb == b) return cube;
  int avg = (r + g + b) / 3;
  int gi = avg > 238 ? 23 : std::max(avg - 3, 0) / 10;
  int grey = 8 + 10 * gi;
  auto dist = [&](int x, int y, int z) { return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b); };
  return dist(grey, grey, grey) < dist(cr, cg, cb) ? uint32_t(232 + gi) : cube;
}
}  // namespace

struct Display {
  int rows = 0, cols = 0;
  std::vector<TermLine*> lines;
  int curs_x = -1, curs_y = -1;
  uint32_t curs_kind = 0;
  bool update_pending = false;
  int update_due = 0;
  // How long recent paints took, smoothed, in sixteenths of a millisecond
  // (in whole milliseconds the smoothing would round a paint of a few
  // milliseconds down to nothing, and the spacing would never adapt).
  int paint_cost = 0;
  bool tblink_pending = false, tblinker = false;
  int tblink_due = 0;
  bool cblink_pending = false, cblinker = false;
  int cblink_due = 0;
  // Scrolls of the shown screen since the last paint, applied to the window
  // by moving pixels instead of redrawing (oldest first).
  struct Scroll {
    int top, bot, lines;
  };
  Scroll scrolls[8];
  int nscrolls = 0;
  bool scrolls_overflowed = false;
  // Scratch for one row.
  std::vector<TermChar> wanted;
  std::vector<TermRgb> wanted_rgb;  // direct colours of the wanted cells
  std::vector<uint16_t> text;
  // Bidirectional reordering and shaping of one row.
  std::vector<BidiCell> bidi, shaped;
  std::vector<TermChar> reordered;
  std::vector<int> srcx;
};

namespace {

Display* disp_of(Terminal* term) {
  if (!term->disp) term->disp = new Display;
  return term->disp;
}

void term_timer(void* ctx, int now);

void mark_stale(TermChar& c) { c.attr = (c.attr & ~kAttrColourMask) | kAttrStale; }

void schedule(Terminal* term, int delay, int* due) {
  *due = timer_schedule(delay, term_timer, term);
}

void do_paint(Terminal* term, void* ctx, bool may_optimise);

void term_timer(void* ctx, int now) {
  Terminal* term = static_cast<Terminal*>(ctx);
  Display* d = disp_of(term);
  bool changed = false;
  if (d->tblink_pending && now - d->tblink_due >= 0) {
    d->tblink_pending = false;
    d->tblinker = !d->tblinker;
    term_schedule_tblink(term);
    changed = true;
  }
  if (d->cblink_pending && now - d->cblink_due >= 0) {
    d->cblink_pending = false;
    d->cblinker = !d->cblinker;
    term_schedule_cblink(term);
    changed = true;
  }
  if (term->in_vbell && now - term->vbell_due >= 0) {
    term->in_vbell = false;
    changed = true;
  }
  if (changed || (d->update_pending && now - d->update_due >= 0)) term_update(term);
}

inline uint32_t block_of(uint32_t c) {
  if ((c >= 0xD800 && c < 0xDC00) || (c >= 0xF000 && c < 0xF200)) return c & ~0xFFu;
  return 0;
}

void flush_run(Terminal* term, void* ctx, Display* d, int row, int start, uint32_t attr, int lattr,
               bool has_cc, TermRgb rgb) {
  if (d->text.empty()) return;
  uint32_t a = attr | (has_cc ? kAttrCombining : 0);
  term->draw->draw_text(ctx, start, row, d->text.data(), int(d->text.size()), a, lattr, rgb);
  if (a & kAttrCursorBits) term->draw->draw_cursor(ctx, start, row, d->text.data(), int(d->text.size()), a, lattr);
  d->text.clear();
}

inline uint16_t utf16_unit(uint32_t c) { return c > 0xFFFF ? 0xFFFD : uint16_t(c); }

// Moves the window's pixels and the display copy together for the scrolls
// recorded since the last paint; the rows scrolled in become stale.
void apply_scrolls(Terminal* term, void* ctx, Display* d) {
  if (d->scrolls_overflowed || !d->nscrolls) {
    d->nscrolls = 0;
    d->scrolls_overflowed = false;
    return;
  }
  // The drawn cursor moves with the pixels; redraw whatever is there.
  if (d->curs_y >= 0 && d->curs_y < d->rows && d->curs_x >= 0 && d->curs_x < d->cols)
    mark_stale(d->lines[size_t(d->curs_y)]->chars[d->curs_x]);
  for (int k = 0; k < d->nscrolls; k++) {
    const Display::Scroll& s = d->scrolls[k];
    int height = s.bot - s.top + 1;
    int n = s.lines < 0 ? -s.lines : s.lines;
    if (n >= height || !term->draw->scroll_rows(ctx, s.top, s.bot, s.lines)) continue;
    TermLine** L = d->lines.data();
    std::vector<TermLine*> moved(static_cast<size_t>(n));
    if (s.lines > 0) {
      for (int i = 0; i < n; i++) moved[size_t(i)] = L[s.top + i];
      memmove(L + s.top, L + s.top + n, sizeof(TermLine*) * size_t(height - n));
      for (int i = 0; i < n; i++) L[s.bot - n + 1 + i] = moved[size_t(i)];
    } else {
      for (int i = 0; i < n; i++) moved[size_t(i)] = L[s.bot - n + 1 + i];
      memmove(L + s.top + n, L + s.top, sizeof(TermLine*) * size_t(height - n));
      for (int i = 0; i < n; i++) L[s.top + i] = moved[size_t(i)];
    }
    for (TermLine* l : moved)
      for (int j = 0; j < l->cols; j++) mark_stale(l->chars[j]);
  }
  d->curs_y = -1;  // already marked for redrawing
  d->nscrolls = 0;
}

// Characters that may need the bidirectional algorithm or shaping; rows
// without any are shown as they stand.
inline bool maybe_rtl(uint32_t c) {
  return (c >= 0x0590 && c < 0x0900) || (c >= 0xFB1D && c <= 0xFEFC) || (c >= 0x200E && c <= 0x202E);
}

// Reorders and shapes the wanted cells of a row when it holds right-to-left
// text; srcx maps each shown column to its source column.
void transform_row(Terminal* term, Display* d, int cols) {
  TermChar* w = d->wanted.data();
  int* srcx = d->srcx.data();
  for (int j = 0; j < cols; j++) srcx[j] = j;
  if (term->cfg.DisableBidi && term->cfg.DisableArabicShaping) return;
  bool any = false;
  for (int j = 0; j < cols && !any; j++) any = maybe_rtl(w[j].chr);
  if (!any) return;
  d->bidi.resize(size_t(cols));
  d->shaped.resize(size_t(cols));
  d->reordered.assign(w, w + cols);
  for (int j = 0; j < cols; j++) {
    uint16_t c = w[j].chr > 0xFFFF ? 0xFFFD : uint16_t(w[j].chr);
    d->bidi[size_t(j)] = BidiCell{c, c, uint16_t(j)};
  }
  if (!term->cfg.DisableBidi) reorder_bidi_line(d->bidi.data(), cols);
  const BidiCell* out = d->bidi.data();
  if (!term->cfg.DisableArabicShaping) {
    shape_arabic_line(d->bidi.data(), d->shaped.data(), cols);
    out = d->shaped.data();
  }
  for (int k = 0; k < cols; k++) {
    int from = out[k].index < cols ? out[k].index : k;
    w[k] = d->reordered[size_t(from)];
    if (out[k].wc != out[k].origwc) w[k].chr = out[k].wc;
    srcx[k] = from;
  }
}

void do_paint(Terminal* term, void* ctx, bool may_optimise) {
  Display* d = disp_of(term);
  if (d->rows != term->rows || d->cols != term->cols) term_display_resized(term);
  const int cols = term->cols;
  if (may_optimise) apply_scrolls(term, ctx, d);
  else d->nscrolls = 0, d->scrolls_overflowed = false;
  // 1. Cursor kind.
  uint32_t kind = 0;
  if (term->cursor_on) {
    if (term->has_focus) {
      if (d->cblinker || !term_cursor_blinks(term)) kind = kAttrActiveCursor;
    } else {
      kind = kAttrPassiveCursor;
    }
    if (term->wrapnext) kind |= kAttrWrapPendingCursor;
    kind |= term->cursor_shape << kAttrCursorShapeShift;
  }
  // 2. Cursor position on the view.
  int our_y = term->curs_y - term->disptop;
  int our_x = term->curs_x;
  if (our_y >= 0 && our_y < term->rows) {
    TermLine* l = term->screen[size_t(term->curs_y)];
    if (our_x > 0 && l->chars[our_x].chr == kCharRightHalf) our_x--;
  }
  // 3. The old cursor cell is redrawn when the cursor moved or changed.
  if (d->curs_y >= 0 && d->curs_y < d->rows && (d->curs_y != our_y || d->curs_x != our_x || d->curs_kind != kind)) {
    TermLine* dl = d->lines[size_t(d->curs_y)];
    if (d->curs_x < cols) {
      mark_stale(dl->chars[d->curs_x]);
      if (d->curs_x + 1 < cols && dl->chars[d->curs_x + 1].chr == kCharRightHalf) mark_stale(dl->chars[d->curs_x + 1]);
      if (d->curs_x > 0 && dl->chars[d->curs_x].chr == kCharRightHalf) mark_stale(dl->chars[d->curs_x - 1]);
    }
  }
  d->curs_x = d->curs_y = -1;
  d->curs_kind = 0;
  bool rv = term->rvideo != term->in_vbell;
  bool real_blink = term->blink_is_real;
  bool dbcs = term->draw->dbcs_screen_font();
  d->wanted.resize(size_t(cols));
  d->wanted_rgb.resize(size_t(cols));
  d->srcx.resize(size_t(cols));
  const bool true_colour = term->cfg.TrueColour;
  for (int i = 0; i < term->rows; i++) {
    TermLine* line = fetch_line(term, i + term->disptop);
    TermLine* dl = d->lines[size_t(i)];
    TermChar* w = d->wanted.data();
    bool dirty_line = false;
    // 4. The wanted cells.
    for (int j = 0; j < cols; j++) {
      uint32_t tchar = line->chars[j].chr;
      uint32_t tattr = line->chars[j].attr & kAttrStored;
      if (!true_colour && attr_direct(tattr)) {
        // Direct colours shown as the nearest palette entries.
        TermRgb c = line_rgb(line, j);
        if ((tattr & kAttrFgMask) == kAttrFgDirect) tattr = (tattr & ~kAttrFgMask) | nearest_palette_entry(c.fg);
        if ((tattr & kAttrBgMask) == kAttrBgDirect)
          tattr = (tattr & ~kAttrBgMask) | nearest_palette_entry(c.bg) << kAttrBgShift;
      }
      if (!term->cfg.ANSIColour) tattr = (tattr & ~kAttrColourMask) | (kAttrDefault & kAttrColourMask);
      if (!term->cfg.Xterm256Colour) {
        uint32_t fg = tattr & kAttrFgMask, bg = (tattr & kAttrBgMask) >> kAttrBgShift;
        if (fg >= 16 && fg < 256) tattr = (tattr & ~kAttrFgMask) | 256;
        if (bg >= 16 && bg < 256) tattr = (tattr & ~kAttrBgMask) | (258u << kAttrBgShift);
      }
      if (tchar != kCharRightHalf) tchar = display_code(term, tchar);
      if (j + 1 < cols && line->chars[j + 1].chr == kCharRightHalf) tattr |= kAttrWide;
      if (term->hooks.selection_covers && term->hooks.selection_covers(term->hooks.ctx, j, i + term->disptop))
        tattr ^= kAttrSelected;
      if (rv) tattr ^= kAttrReverse;
      if (real_blink && (tattr & kAttrBlink)) {
        if (term->has_focus && d->tblinker) tchar = ' ';
        tattr &= ~kAttrBlink;
      }
      uint32_t dattr = dl->chars[j].attr;
      if (dl->chars[j].chr == tchar && ((dattr ^ tattr) & ~(kAttrNarrow | kDispMask)) == 0) {
        tattr |= dattr & kAttrNarrow;
      } else if (!(tattr & kAttrWide) && tchar >= 0x100 && tchar != kCharRightHalf &&
                 term->draw->char_width(ctx, tchar) == 2) {
        tattr |= kAttrNarrow;
      }
      if (i == our_y && j == our_x) {
        tattr |= kind;
        d->curs_x = j, d->curs_y = i, d->curs_kind = kind;
      }
      w[j].chr = tchar;
      w[j].attr = tattr;
      w[j].cc_next = line->chars[j].cc_next;
    }
    transform_row(term, d, cols);
    const int* srcx = d->srcx.data();
    TermRgb* wrgb = d->wanted_rgb.data();
    bool row_direct = line->rgb != nullptr;
    if (row_direct)
      for (int j = 0; j < cols; j++) wrgb[j] = rgb_used(w[j].attr, line->rgb[srcx[j]]);
    if (i == d->curs_y)
      for (int j = 0; j < cols; j++)
        if (w[j].attr & kAttrCursorBits) d->curs_x = j;
    // 6. A new line attribute or a change of width redraws the whole row.
    if (dl->lattr != (line->lattr & kLattrMode)) {
      dirty_line = true;
      dl->lattr = line->lattr & kLattrMode;
    }
    for (int j = 0; j < cols && !dirty_line; j++)
      if ((dl->chars[j].attr ^ w[j].attr) & kAttrWide) dirty_line = true;
    // 5. A change anywhere in a drawn run repaints that run whole.
    auto differs = [&](int j) {
      const TermChar& o = dl->chars[j];
      if (o.chr != w[j].chr || (o.attr & ~kDispMask) != w[j].attr) return true;
      if (row_direct && attr_direct(w[j].attr) && !(line_rgb(dl, j) == wrgb[j])) return true;
      // Combining chains.
      int a = j, b = srcx[j];
      for (;;) {
        bool ea = dl->chars[a].cc_next == 0, eb = line->chars[b].cc_next == 0;
        if (ea || eb) return ea != eb;
        a += dl->chars[a].cc_next;
        b += line->chars[b].cc_next;
        if (dl->chars[a].chr != line->chars[b].chr) return true;
      }
    };
    {
      int laststart = 0;
      bool dirty_run = false;
      for (int j = 0; j < cols; j++) {
        if (dl->chars[j].attr & kRunStart) {
          laststart = j;
          dirty_run = false;
        }
        if (!dirty_run && differs(j)) {
          dirty_run = true;
          for (int k = laststart; k < j; k++) mark_stale(dl->chars[k]);
        }
        if (dirty_run) mark_stale(dl->chars[j]);
      }
    }
    // 7-9. Runs.
    int lattr = dl->lattr;
    int start = 0;
    uint32_t attr = 0;
    TermRgb rgb{};
    bool run_dirty = false, has_cc = false;
    d->text.clear();
    for (int j = 0; j < cols; j++) {
      uint32_t tattr = w[j].attr;
      uint32_t tchar = w[j].chr;
      bool changed = dirty_line || differs(j);
      bool cell_cc = line->chars[srcx[j]].cc_next != 0;
      // The right half of a wide character goes with its left half: drawn
      // apart, it would paint a space over the glyph's right half.
      bool right_of_wide = tchar == kCharRightHalf && j > 0 && (w[j - 1].attr & kAttrWide);
      bool joins = right_of_wide && !d->text.empty() && attr == w[j - 1].attr;
      bool brk = j == 0 || (tattr != attr && !joins) || (row_direct && !joins && !(wrgb[j] == rgb)) ||
                 block_of(tchar) != block_of(w[start].chr) ||
                 (tchar >= 0x23BA && tchar <= 0x23BD) || cell_cc || has_cc;
      if (!dbcs && !dirty_line && !changed) brk = true;
      if (brk) {
        if (run_dirty) flush_run(term, ctx, d, i, start, attr, lattr, has_cc, rgb);
        d->text.clear();
        start = j;
        attr = tattr;
        rgb = row_direct ? wrgb[j] : TermRgb{};
        run_dirty = false;
        has_cc = false;
      }
      if (tchar == kCharRightHalf) {
        // Consumed with its left half; an orphan right half draws as a space.
        if (j == start && !right_of_wide) d->text.push_back(' ');
      } else {
        d->text.push_back(utf16_unit(tchar));
      }
      if (cell_cc) {
        int k = srcx[j];
        while (line->chars[k].cc_next) {
          k += line->chars[k].cc_next;
          d->text.push_back(utf16_unit(display_code(term, line->chars[k].chr)));
        }
        has_cc = true;
      }
      if (changed) {
        run_dirty = true;
        copy_termchar(dl, j, line, srcx[j]);
        dl->chars[j].chr = tchar;
        dl->chars[j].attr = (tattr & ~kDispMask) | (j == start ? kRunStart : 0);
        if (attr_direct(tattr)) line_set_rgb(dl, j, wrgb[j]);
      }
      if ((!changed && !dirty_line && !dbcs) || (right_of_wide && j == start)) {
        // An unchanged cell ends its run at once; so does the right half of
        // a wide character whose left half was not redrawn (nothing of it
        // is drawn on its own).
        d->text.clear();
        attr = ~0u;
      }
    }
    if (run_dirty) flush_run(term, ctx, d, i, start, attr, lattr, has_cc, rgb);
    d->text.clear();
    release_line(line);
  }
}

}  // namespace

void term_display_scrolled(Terminal* term, int top, int bot, int lines) {
  Display* d = disp_of(term);
  if (term->disptop != 0 || d->scrolls_overflowed) return;
  if (d->nscrolls > 0) {
    Display::Scroll& last = d->scrolls[d->nscrolls - 1];
    if (last.top == top && last.bot == bot && (last.lines > 0) == (lines > 0)) {
      last.lines += lines;
      return;
    }
  }
  if (d->nscrolls == 8) {
    d->scrolls_overflowed = true;
    return;
  }
  d->scrolls[d->nscrolls++] = Display::Scroll{top, bot, lines};
}

void term_display_resized(Terminal* term) {
  Display* d = disp_of(term);
  for (TermLine* l : d->lines) freeline(l);
  d->lines.clear();
  d->rows = std::max(term->rows, 0);
  d->cols = std::max(term->cols, 0);
  for (int i = 0; i < d->rows; i++) {
    TermLine* l = newline_cells(d->cols, TermChar{kCharBlank, kAttrStale, 0});
    l->lattr = kLattrNorm;
    d->lines.push_back(l);
  }
  d->curs_x = d->curs_y = -1;
  d->nscrolls = 0;
  d->scrolls_overflowed = false;
}

int term_display_source_column(Terminal* term, int y, int x) {
  const int cols = term->cols;
  if (x < 0 || x >= cols) return x;
  if (term->cfg.DisableBidi && term->cfg.DisableArabicShaping) return x;
  // The row as the display would transform it (only the characters matter
  // to the reordering).
  Display row;
  row.wanted.resize(size_t(cols));
  row.srcx.resize(size_t(cols));
  TermLine* line = fetch_line(term, y);
  for (int j = 0; j < cols; j++) {
    uint32_t c = j < line->cols ? line->chars[j].chr : kCharBlank;
    row.wanted[size_t(j)].chr = c == kCharRightHalf ? c : display_code(term, c);
  }
  release_line(line);
  transform_row(term, &row, cols);
  int from = row.srcx[size_t(x)];
  return from >= 0 && from < cols ? from : x;
}

void term_display_free(Terminal* term) {
  if (!term->disp) return;
  for (TermLine* l : term->disp->lines) freeline(l);
  delete term->disp;
  term->disp = nullptr;
}

void term_schedule_update(Terminal* term) {
  Display* d = disp_of(term);
  if (!d->update_pending) {
    d->update_pending = true;
    schedule(term, std::clamp(8 * d->paint_cost / 16, kUpdateDelay, kUpdateDelayMax), &d->update_due);
  }
}

// While synchronised output holds the display, an update waits for its end
// or its time limit, whichever comes first; at the limit the mode ends.
static bool sync_output_holds(Terminal* term) {
  if (!term->sync_output) return false;
  int left = term->sync_since + kSyncOutputLimit - int(timer_tick_count());
  if (left <= 0) {
    term->sync_output = false;
    return false;
  }
  Display* d = disp_of(term);
  if (!d->update_pending) {
    d->update_pending = true;
    schedule(term, left, &d->update_due);
  }
  return true;
}

void term_end_sync_output(Terminal* term) {
  if (!term->sync_output) return;
  term->sync_output = false;
  // The update that waited for the time limit comes now instead.
  disp_of(term)->update_pending = false;
  term_schedule_update(term);
}

bool term_cursor_blinks(const Terminal* term) {
  return term->cursor_blink >= 0 ? term->cursor_blink != 0 : term->cfg.BlinkCur != 0;
}

void term_update(Terminal* term) {
  Display* d = disp_of(term);
  d->update_pending = false;
  term_settle_scrollback(term);
  if (sync_output_holds(term)) return;
  if (!term->draw || term->rows <= 0) return;
  void* ctx = term->draw->get_context();
  if (!ctx) return;
  bool need_sbar = false;
  if (term->seen_disp_event && term->cfg.ScrollOnDisp) {
    term->disptop = 0;
    term->seen_disp_event = false;
    need_sbar = true;
  }
  if (need_sbar) update_sbar(term);
  int started = int(timer_tick_count());
  do_paint(term, ctx, true);
  if (term->win) term->win->set_caret_position(term->curs_x, term->curs_y - term->disptop);
  term->draw->release_context(ctx);
  int took = std::clamp(int(timer_tick_count()) - started, 0, 1000);
  d->paint_cost = (3 * d->paint_cost + 16 * took + 3) / 4;
}

void term_paint(Terminal* term, int left, int top, int right, int bottom, bool immediately) {
  Display* d = disp_of(term);
  if (d->rows != term->rows || d->cols != term->cols) term_display_resized(term);
  left = std::max(left, 0), top = std::max(top, 0);
  right = std::min(right, term->cols - 1), bottom = std::min(bottom, term->rows - 1);
  for (int i = top; i <= bottom; i++) {
    TermLine* dl = d->lines[size_t(i)];
    int l = left, r = right;
    if ((dl->lattr & kLattrMode) != kLattrNorm) l = left / 2, r = std::min(right / 2 + 1, term->cols - 1);
    for (int j = l; j <= r; j++) mark_stale(dl->chars[j]);
  }
  if (immediately && term->draw && !sync_output_holds(term)) {
    void* ctx = term->draw->get_context();
    if (ctx) {
      do_paint(term, ctx, false);
      term->draw->release_context(ctx);
    }
  } else {
    term_schedule_update(term);
  }
}

void term_invalidate(Terminal* term) {
  Display* d = disp_of(term);
  for (TermLine* l : d->lines)
    for (int j = 0; j < l->cols; j++) mark_stale(l->chars[j]);
  term_schedule_update(term);
}

void term_set_focus(Terminal* term, bool has_focus) {
  // The window reports the focus on every idle pass of its message loop:
  // only a change restarts the cursor blink, and it is not output, so the
  // view stays where the user scrolled it.
  if (term->has_focus == has_focus) return;
  term->has_focus = has_focus;
  // xterm's focus reports (mode 1004): CSI I on gaining the focus, CSI O on losing it.
  if (term->focus_reports && term->answer) term->answer(term->answer_ctx, has_focus ? "\033[I" : "\033[O", 3);
  Display* d = disp_of(term);
  d->cblinker = true;
  d->cblink_pending = false;
  term_schedule_cblink(term);
  term_schedule_update(term);
}

void term_schedule_tblink(Terminal* term) {
  Display* d = disp_of(term);
  if (term->blink_is_real) {
    if (!d->tblink_pending) {
      d->tblink_pending = true;
      schedule(term, kTextBlinkDelay, &d->tblink_due);
    }
  } else {
    d->tblinker = true;  // held on
  }
}

void term_schedule_cblink(Terminal* term) {
  Display* d = disp_of(term);
  if (term_cursor_blinks(term) && term->has_focus) {
    if (!d->cblink_pending) {
      d->cblink_pending = true;
      int t = term->draw ? term->draw->caret_blink_time() : 530;
      schedule(term, t > 0 ? t : 530, &d->cblink_due);
    }
  } else {
    d->cblinker = true;  // held visible
  }
}

void term_reset_cblink(Terminal* term) {
  Display* d = disp_of(term);
  term_seen_disp_event(term);
  d->cblinker = true;
  d->cblink_pending = false;
  term_schedule_cblink(term);
}

void term_start_vbell(Terminal* term, int start_tick) {
  int now = int(timer_tick_count());
  if (now - start_tick >= kVbellDelay) return;  // the flash would already be over
  if (!term->in_vbell) {
    term->in_vbell = true;
    term->vbell_due = timer_schedule(start_tick + kVbellDelay - now, term_timer, term);
  }
  term_invalidate(term);
}
