// Mouse selection and reporting, and building the copied text.
#include "terminal/selection.h"

#include <algorithm>
#include <cstdio>

#include "terminal/charset_system.h"
#include "terminal/ldisc.h"
#include "terminal/ldisc_terminal.h"
#include "terminal/term_internal.h"

// Turns mouse events into either reports for the application or a local selection, and turns the
// selected cells into UTF-16 text with matching attributes and colours. An event is first mapped
// to a cell in the buffer, then reported or used to move an anchor and a start/end range that is
// widened to whole characters, words or lines. Releasing the button copies that range. The range
// is half-open: end lies one cell past the last selected one, though a rectangle's end row is
// included. While dragging, terminal output is held back, so each path that ends a drag must clear
// that flag and later let the output through.
uint32_t term_cell_unicode(uint32_t c);  // screen.cpp

namespace {

bool pos_lt(TermPos a, TermPos b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }
bool pos_eq(TermPos a, TermPos b) { return a.y == b.y && a.x == b.x; }

// One cell on: x may reach cols (just past the last column) before wrapping.
void incpos(const Terminal* term, TermPos* p) {
  if (p->x == term->cols) {
    p->x = 0;
    p->y++;
  } else {
    p->x++;
  }
}
// Mirror of incpos: from column 0 it lands on cols of the row above, which is not a cell, so
// callers that read a cell must pull x back first.
void decpos(const Terminal* term, TermPos* p) {
  if (p->x == 0) {
    p->x = term->cols;
    p->y--;
  } else {
    p->x--;
  }
}

bool is_space_chr(uint32_t c) { return c == 0x20 || c == kCharBlank; }

// Scrollback rows have negative numbers, so with 200 saved lines the oldest row is -200, and with
// none it is 0.
int top_row(Terminal* term) { return -term_sblines(term); }

// Fetched line, released at scope end.
struct Line {
  Terminal* term;
  TermLine* l;
  Line(Terminal* t, int y) : term(t), l(fetch_line(t, y)) {}
  ~Line() { release_line(l); }
  // A copy would release the same line twice.
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  // A right half counts as its left half.
  uint32_t ucs(int x) const {
    if (x < 0) x = 0;
    if (x >= l->cols) x = l->cols - 1;
    if (l->chars[x].chr == kCharRightHalf && x > 0) x--;
    return l->chars[x].chr;
  }
};

// Cell code -> what it shows: Unicode, or a direct-font code (0xF000/0xF100).
uint32_t cell_code(const TermSelection* sel, uint32_t c, bool raw_linedraw) {
  const CharsetTables* t = sel->tables;
  // Without tables just the raw line-drawing case is handled here; other codes go through the
  // generic conversion.
  if (!t) {
    if (raw_linedraw && (c & 0xFFFFFF00u) == kCsetLineDraw) return c & 0xFF;
    return term_cell_unicode(c);
  }
  // The lookup has two stages: this switch resolves the character set marker, and its result may
  // itself be a direct-font code, which the second switch then resolves.
  switch (c & 0xFFFFFF00u) {
    case kCsetLineDraw:
      if (!raw_linedraw) {
        c = t->linedraw_table[c & 0xFF];
        break;
      }
      // With raw line drawing the cell is read through the ordinary line table, giving the
      // character behind the graphic.
      [[fallthrough]];
    case kCsetLine:
      c = t->line_table[c & 0xFF];
      break;
    case kCsetSco:
      c = t->sco_table[c & 0xFF];
      break;
    default:
      // Other set markers (the UK set) are shown as the display shows them.
      if (c >= 0xD800 && c <= 0xDFFF) c = term_cell_unicode(c);
      break;
  }
  switch (c & 0xFFFFFF00u) {
    case kDirectOem:
      c = t->oem_table[c & 0xFF];
      break;
    case kDirectFont:
      c = t->font_table[c & 0xFF];
      break;
    default:
      break;
  }
  return c;
}

// Text, attributes and colours must stay the same length, so each UTF-16 unit gets its own entry
// in all three. U+1F600 becomes 0xF600 after the subtraction, then the pair D83D DE00, both halves
// with the same attribute. Codes above 0x10FFFF become U+FFFD.
void add_unit(CopiedText* out, uint32_t c, uint32_t attr, TermRgb rgb = {}) {
  if (c >= 0x10000 && c <= 0x10FFFF) {
    c -= 0x10000;
    out->text.push_back(uint16_t(0xD800 + (c >> 10)));
    out->attrs.push_back(attr);
    out->rgbs.push_back(rgb);
    out->text.push_back(uint16_t(0xDC00 + (c & 0x3FF)));
    out->attrs.push_back(attr);
    out->rgbs.push_back(rgb);
    return;
  }
  out->text.push_back(uint16_t(c > 0xFFFF ? 0xFFFD : c));
  out->attrs.push_back(attr);
  out->rgbs.push_back(rgb);
}

// Counts incpos steps from b to a. A row has cols + 1 positions because x may equal cols: with 80
// columns, row 1 column 0 is 81 - 79 = 2 steps after row 0 column 79.
int posdiff(const Terminal* term, TermPos a, TermPos b) {
  return (a.y - b.y) * (term->cols + 1) + (a.x - b.x);
}

// Moves one end outwards to the edge of its unit, backwards for dir < 0 and forwards otherwise.
// Both p and the result name an included cell, so an exclusive end must be stepped back before the
// call.
TermPos spread_half(TermSelection* sel, TermPos p, int dir) {
  Terminal* term = sel->term;
  int cols = term->cols;
  Line ld(term, p.y);
  switch (sel->unit) {
    case kSelChar:
      // Each cell is a unit, except the run of blanks that ends an unwrapped
      // line.
      if (!(ld.l->lattr & kLattrWrapped)) {
        // The trailing blanks act as one unit. With 80 columns and text in columns 0 and 1, q is
        // 2, so a position at column 40 becomes 2 going backwards and 79 going forwards. If the
        // last column is in use, q drops to 79 so that x == cols is still pulled back to a real
        // cell.
        int q = cols;
        while (q > 0 && is_space_chr(ld.l->chars[q - 1].chr)) q--;
        if (q == cols) q--;
        if (p.x >= q) p.x = dir < 0 ? q : cols - 1;
      }
      break;
    case kSelWord: {
      // decpos can leave x at cols, which is no cell.
      if (p.x >= cols) p.x = cols - 1;
      int cls = term_word_class(sel, ld.ucs(p.x));
      TermLine* cur = ld.l;
      TermLine* other = nullptr;  // a line we fetched while walking
      // Keeps at most one walked line fetched. The starting line belongs to ld, so it is never put
      // in other, which would release it twice.
      auto move_to = [&](TermLine* next) {
        if (other) release_line(other);
        other = next;
        cur = next;
      };
      if (dir > 0) {
        for (;;) {
          // With kLattrWrapped2 the last column holds no text of the line, so the word continues
          // from column cols - 2 straight to the next row.
          int maxcols = (cur->lattr & kLattrWrapped2) ? cols - 1 : cols;
          if (p.x < maxcols - 1) {
            uint32_t c = cur->chars[p.x + 1].chr;
            // A right half has no class of its own; its left half is the cell at p.x.
            if (c == kCharRightHalf) c = cur->chars[p.x].chr;
            if (term_word_class(sel, c) != cls) break;
            p.x++;
          } else if ((cur->lattr & kLattrWrapped) && p.y + 1 < term->rows) {
            TermLine* next = fetch_line(term, p.y + 1);
            // The line has not been handed to move_to yet, so leaving here must release it.
            if (term_word_class(sel, next->chars[0].chr) != cls) {
              release_line(next);
              break;
            }
            move_to(next);
            p.x = 0;
            p.y++;
          } else {
            break;
          }
        }
      } else {
        int top = top_row(term);
        for (;;) {
          if (p.x > 0) {
            uint32_t c = cur->chars[p.x - 1].chr;
            if (c == kCharRightHalf && p.x > 1) c = cur->chars[p.x - 2].chr;
            if (term_word_class(sel, c) != cls) break;
            p.x--;
          } else {
            if (p.y <= top) break;
            TermLine* prev = fetch_line(term, p.y - 1);
            // Whether two rows join is recorded on the upper one, so the flags of the previous row
            // decide both its last text column and whether the word may continue there.
            int maxcols = (prev->lattr & kLattrWrapped2) ? cols - 1 : cols;
            uint32_t c = maxcols > 0 ? prev->chars[maxcols - 1].chr : 0x20;
            if (c == kCharRightHalf && maxcols > 1) c = prev->chars[maxcols - 2].chr;
            if (!(prev->lattr & kLattrWrapped) || term_word_class(sel, c) != cls) {
              release_line(prev);
              break;
            }
            move_to(prev);
            p.x = maxcols - 1;
            p.y--;
          }
        }
      }
      if (other) release_line(other);
      break;
    }
    case kSelLine:
      // Works on one row; wrapped continuation rows are not followed.
      p.x = dir < 0 ? 0 : cols - 1;
      break;
  }
  return p;
}

// The end is exclusive, so it is stepped back to the last included cell, spread, and stepped
// forward again. For a word in columns 4 to 6 clicked at 5, start goes 5 to 4 and end goes 6, 5,
// 6, 7. Rectangles keep the exact cells the pointer covers.
void spread(TermSelection* sel) {
  if (sel->rect) return;
  sel->start = spread_half(sel, sel->start, -1);
  decpos(sel->term, &sel->end);
  sel->end = spread_half(sel, sel->end, +1);
  incpos(sel->term, &sel->end);
}

void set_state(TermSelection* sel, int state);

void drop_selection(TermSelection* sel) {
  // Read before the state is reset, so that a redraw is requested just when something may have
  // been highlighted or pending.
  bool had = sel->state != kSelNone;
  set_state(sel, kSelNone);
  sel->start = sel->end = TermPos{};
  if (had) term_schedule_update(sel->term);
}

// The scrollback can be cleared or shortened without the selection hearing
// of it: forget a selection that reaches rows which are gone.
void check_rows(TermSelection* sel) {
  Terminal* term = sel->term;
  int top = top_row(term);
  if (sel->state == kSelSelected || sel->state == kSelDragging) {
    // end.y may equal rows, since an exclusive end can sit at the start of the row below the
    // screen.
    if (sel->start.y < top || sel->end.y > term->rows || sel->start.y > sel->end.y) drop_selection(sel);
  }
  // The anchor is corrected in every state, because a later drag measures from it.
  if (sel->anchor.y < top) sel->anchor = TermPos{top, 0};
  if (sel->anchor.y >= term->rows) sel->anchor = TermPos{term->rows - 1, 0};
}

void set_state(TermSelection* sel, int state) {
  sel->state = state;
  // Output waits while the user drags, so the text does not move under the
  // pointer.
  sel->term->selection_dragging = state == kSelDragging;
}

// Lets output held back during a drag through, once the mouse event is done
// with the rows it computed.
void release_output(TermSelection* sel) {
  Terminal* term = sel->term;
  // Stays out while a drag is still on, while the terminal is already processing output, and when
  // nothing is waiting.
  if (term->selection_dragging || term->in_term_out || bytequeue_size(&term->inbuf) == 0) return;
  // Adds no bytes; the call is made for those already queued. They may scroll or clear rows, hence
  // the check after it.
  terminal_input(term, false, "", 0);
  check_rows(sel);
}

void send_report(TermSelection* sel, int code, int x, int y) {
  if (!sel->out.send_bytes) return;
  // The legacy encoding has one byte per coordinate: clamp instead of wrapping.
  int c = std::min(x + 33, 255), r = std::min(y + 33, 255);
  char buf[6] = {'\033', '[', 'M', char(code), char(c), char(r)};
  sel->out.send_bytes(sel->out.send_ctx, buf, 6);
}

// Hooks of the terminal (ctx is the shared TermSession).
TermSelection* hook_sel(void* ctx) {
  // The session's user pointer leads to the selection. After a detach it is null and the hooks do
  // nothing.
  return ctx ? static_cast<TermSelection*>(static_cast<TermSession*>(ctx)->user) : nullptr;
}
void hook_drop(void* ctx) {
  if (TermSelection* sel = hook_sel(ctx)) drop_selection(sel);
}
bool hook_covers(void* ctx, int x, int y) {
  TermSelection* sel = hook_sel(ctx);
  return sel && term_selection_covers(sel, x, y);
}
bool hook_active(void* ctx) {
  TermSelection* sel = hook_sel(ctx);
  // A press that has not moved yet (kSelAboutTo) does not count, as it has no range.
  return sel && (sel->state == kSelDragging || sel->state == kSelSelected);
}
void hook_scrolled(void* ctx, int top, int bot, int lines, bool sb) {
  if (TermSelection* sel = hook_sel(ctx)) term_selection_scrolled(sel, top, bot, lines, sb);
}

}  // namespace

// ---------------------------------------------------------------- set-up

void term_selection_init(TermSelection* sel, Terminal* term, const CharsetTables* tables,
                         const TermSelectionOutput& out) {
  // The terminal and tables are kept by pointer and must outlive the selection. This has to run
  // before term_selection_attach, which reads sel->term.
  sel->term = term;
  sel->tables = tables;
  sel->out = out;
  sel->state = kSelNone;
  sel->mouse_down = 0;
  sel->wheel_accum = 0;
  term_paste_cancel(sel);
}

void term_selection_attach(TermSelection* sel, TermSession* s) {
  s->user = sel;
  Terminal* term = sel->term;
  // An existing context is kept, but the hooks cast it to TermSession, so it must be one.
  if (!term->hooks.ctx) term->hooks.ctx = s;
  term->hooks.selection_drop = hook_drop;
  term->hooks.selection_covers = hook_covers;
  term->hooks.selection_active = hook_active;
  term->hooks.selection_scrolled = hook_scrolled;
}

void term_selection_detach(TermSelection* sel, TermSession* s) {
  // The session may have been given another selection since; that one is left in place.
  if (s->user == sel) s->user = nullptr;
  sel->term->hooks.selection_drop = nullptr;
  sel->term->hooks.selection_covers = nullptr;
  sel->term->hooks.selection_active = nullptr;
  sel->term->hooks.selection_scrolled = nullptr;
}

TermSelectionOutput term_selection_ldisc_output(Ldisc* ld, TermSelectionOutput out) {
  // Replaces just the sending half. The clipboard and paste callbacks go on using out.ctx, and ld
  // must live as long as the result is used.
  out.send_ctx = ld;
  out.send_bytes = [](void* ctx, const char* data, int len) {
    ldisc_send(static_cast<Ldisc*>(ctx), data, len, false);
  };
  out.send_unicode = [](void* ctx, const uint16_t* units, int count) {
    ldisc_send_unicode(static_cast<Ldisc*>(ctx), units, count, false);
  };
  return out;
}

// ---------------------------------------------------------------- front-end
// helpers

int mouse_button_role(int button, int mouse_is_xterm) {
  switch (button) {
    case kMouseLeft:
      return kMouseSelect;
    case kMouseMiddle:
      return mouse_is_xterm == 1 ? kMousePaste : kMouseExtend;
    case kMouseRight:
      if (mouse_is_xterm == 1) return kMouseExtend;
      if (mouse_is_xterm == 2) return 0;
      return kMousePaste;
    default:
      return button;
  }
}

int mouse_click_count(MouseClickState* st, int button, uint32_t time_ms, uint32_t dblclick_ms) {
  // Quick presses of one button count 1, 2, 3, then 1 again. The unsigned difference survives the
  // timer wrapping: from 0xFFFFFFF0 to 0x10 is 32 ms. A gap of exactly dblclick_ms starts over.
  if (button == st->last_button && st->count > 0 && time_ms - st->last_time < dblclick_ms)
    st->count = st->count % 3 + 1;
  else
    st->count = 1;
  st->last_button = button;
  st->last_time = time_ms;
  return st->count;
}

bool term_mouse_reporting(const TermSelection* sel, bool shift) {
  const Terminal* term = sel->term;
  return term->mouse_mode != 0 && !term->cfg.NoMouseReporting && !(term->cfg.MouseOverride && shift);
}

// ---------------------------------------------------------------- mouse events

namespace {

void mouse_event(TermSelection* sel, int button, int role, int action, int x, int y, bool shift, bool ctrl,
                 bool alt) {
  Terminal* term = sel->term;
  if (term->rows < 1 || term->cols < 1) return;
  check_rows(sel);
  // A local selection that has begun keeps the mouse until release, even if the application turns
  // reporting on or shift is let go midway.
  bool raw = term_mouse_reporting(sel, shift) && sel->state != kSelAboutTo && sel->state != kSelDragging;
  bool selecting = role == kMouseSelect || role == kMouseExtend;

  if (y < 0) {
    y = 0;
    // Dragging above the top edge scrolls the view back a line per event, so a selection can reach
    // into the scrollback.
    if (action == kMouseDrag && !raw && selecting) term_scroll_view(term, 0, -1);
  }
  if (y >= term->rows) {
    y = term->rows - 1;
    if (action == kMouseDrag && !raw && selecting) term_scroll_view(term, 0, +1);
  }
  if (x < 0) {
    // Left of a row means the end of the row above for a selection; a report is simply clamped to
    // column 0.
    if (y > 0 && !raw) {
      x = term->cols - 1;
      y--;
    } else {
      x = 0;
    }
  }
  if (x >= term->cols) x = term->cols - 1;

  // Converts a row of the view to a row of the buffer: scrolled back by 10 lines (disptop -10),
  // view row 3 is buffer row -7.
  TermPos point{std::max(y + term->disptop, top_row(term)), x};
  {
    Line ld(term, point.y);
    // Lines in a wide mode show each cell two columns wide, so screen column 40 is cell 20.
    if ((ld.l->lattr & kLattrMode) != kLattrNorm) point.x /= 2;
  }
  // Right-to-left text is shown reordered: the pointer is over the cell the
  // display moved there. Reports name that cell too, as the application
  // wrote it.
  point.x = term_display_source_column(term, point.y, point.x);

  if (raw) {
    if (!sel->out.send_bytes) return;  // no line discipline
    int code;
    switch (button) {
      case kMouseLeft:
        // Button codes already include the protocol's offset of 32; modifiers are added on top, so
        // a left drag with ctrl is 32 + 32 + 16 = 80.
        code = 32;
        break;
      case kMouseMiddle:
        code = 33;
        break;
      case kMouseRight:
        code = 34;
        break;
      case kMouseWheelUp:
        code = 96;
        break;
      case kMouseWheelDown:
        code = 97;
        break;
      default:
        code = 0;
        break;
    }
    switch (action) {
      case kMouseDrag:
        // Mode 1 reports presses and releases but no movement.
        if (term->mouse_mode == 1) return;
        code += 32;
        break;
      case kMouseRelease:
        // This encoding has one release code for all buttons, so the button's own code is dropped.
        code = 35;
        sel->mouse_down = 0;
        break;
      default:  // a press of any count
        // A button already held is not reported again until a release clears mouse_down.
        if (sel->mouse_down == button) return;
        sel->mouse_down = button;
        break;
    }
    if (shift) code += 4;
    if (ctrl) code += 16;
    // The row sent is the one in the view, not the buffer row in point.
    send_report(sel, code, point.x, y);
    return;
  }

  bool want_rect = (term->cfg.RectSelect != 0) != alt;
  // An existing selection keeps its shape when it is extended; alt inverts the configured one for
  // a new selection.
  if (sel->state == kSelNone) sel->rect = want_rect;

  if (role == kMouseSelect && action == kMouseClick) {
    drop_selection(sel);
    // A press just records the anchor. Nothing is selected until the pointer reaches another cell.
    set_state(sel, kSelAboutTo);
    sel->rect = want_rect;
    sel->anchor = point;
    sel->unit = kSelChar;
  } else if (role == kMouseSelect && (action == kMouseDoubleClick || action == kMouseTripleClick)) {
    drop_selection(sel);
    // The unit must be set before spread, which widens the single clicked cell to it.
    sel->unit = action == kMouseDoubleClick ? kSelWord : kSelLine;
    set_state(sel, kSelDragging);
    sel->start = sel->anchor = point;
    sel->end = point;
    incpos(term, &sel->end);
    spread(sel);
    term_schedule_update(term);
  } else if ((role == kMouseSelect && action == kMouseDrag) ||
             (role == kMouseExtend && action != kMouseRelease)) {
    // Movement inside the pressed cell is ignored, so a plain click selects nothing and copies
    // nothing on release.
    if (sel->state == kSelAboutTo && pos_eq(sel->anchor, point)) return;
    if (role == kMouseExtend && action != kMouseDrag && sel->state == kSelSelected) {
      // Extend from the end farther from the point.
      if (!sel->rect) {
        // With a selection from column 10 to 20 on one row, half the length is 5: a point at
        // column 12 is 2 from the start, so the end is held fixed; at column 17 it is 7, so the
        // start is.
        if (posdiff(term, point, sel->start) < posdiff(term, sel->end, sel->start) / 2) {
          sel->anchor = sel->end;
          // The anchor is an included cell while end is exclusive.
          decpos(term, &sel->anchor);
        } else {
          sel->anchor = sel->start;
        }
      } else {
        // Each axis picks its far side separately. The doubled point is compared with the sum of
        // the edges to avoid rounding. end.x is exclusive and needs the -1; end.y is not.
        sel->anchor.x = 2 * point.x < sel->start.x + sel->end.x ? sel->end.x - 1 : sel->start.x;
        sel->anchor.y = 2 * point.y < sel->start.y + sel->end.y ? sel->end.y : sel->start.y;
      }
      set_state(sel, kSelDragging);
    }
    // With no press or selection to continue from, the selection starts at this point.
    if (sel->state != kSelAboutTo && sel->state != kSelDragging) sel->anchor = point;
    set_state(sel, kSelDragging);
    // The range is rebuilt from the anchor and the point on each event and then spread again, so
    // it can shrink as well as grow.
    if (!sel->rect) {
      if (pos_lt(point, sel->anchor)) {
        sel->start = point;
        sel->end = sel->anchor;
      } else {
        sel->start = sel->anchor;
        sel->end = point;
      }
      incpos(term, &sel->end);
    } else {
      sel->start.x = std::min(sel->anchor.x, point.x);
      sel->end.x = 1 + std::max(sel->anchor.x, point.x);
      sel->start.y = std::min(sel->anchor.y, point.y);
      sel->end.y = std::max(sel->anchor.y, point.y);
    }
    spread(sel);
    term_schedule_update(term);
  } else if (selecting && action == kMouseRelease) {
    if (sel->state == kSelDragging) {
      // The selection stays while the clipboard is written.
      sel->state = kSelSelected;
      term_copy(sel, sel->start, sel->end, sel->rect, false);
      set_state(sel, sel->state);
    } else {
      set_state(sel, kSelNone);
    }
  } else if (role == kMousePaste && action >= kMouseClick && action <= kMouseTripleClick) {
    if (sel->out.request_paste) sel->out.request_paste(sel->out.ctx);
  }
}

}  // namespace

void term_mouse(TermSelection* sel, int button, int role, int action, int x, int y, bool shift, bool ctrl,
                bool alt) {
  mouse_event(sel, button, role, action, x, y, shift, ctrl, alt);
  // Must come after mouse_event has returned, as the released output can move the rows it worked
  // with.
  release_output(sel);
}

void term_mouse_wheel(TermSelection* sel, int delta, int x, int y, bool shift, bool ctrl, bool alt) {
  Terminal* term = sel->term;
  // Keep the sum bounded even if a caller sends nonsense deltas.
  long long sum = (long long)sel->wheel_accum + delta;
  sum = std::clamp(sum, -120LL * 1000, 120LL * 1000);
  sel->wheel_accum = int(sum);
  // One step per 120 units, the rest being carried over: three deltas of 50 give 150, one step,
  // and 30 left for next time.
  while (sel->wheel_accum >= 120 || sel->wheel_accum <= -120) {
    bool up = sel->wheel_accum > 0;
    sel->wheel_accum += up ? -120 : 120;
    if (term_mouse_reporting(sel, shift)) {
      int b = up ? kMouseWheelUp : kMouseWheelDown;
      term_mouse(sel, b, b, kMouseClick, x, y, shift, ctrl, alt);
      // Without the release, mouse_down would still hold this wheel button and the next step would
      // be swallowed as a repeat.
      term_mouse(sel, b, b, kMouseRelease, x, y, shift, ctrl, alt);
    } else {
      int half = std::max(term->rows / 2, 1);
      term_scroll_view(term, 0, up ? -half : half);
    }
  }
}

// ---------------------------------------------------------------- selection

void term_deselect(TermSelection* sel) {
  drop_selection(sel);
  release_output(sel);
}

bool term_selection_covers(const TermSelection* sel, int x, int y) {
  if (sel->state != kSelDragging && sel->state != kSelSelected) return false;
  // Rows are inclusive at both ends for a rectangle, but the right column is not.
  if (sel->rect) return y >= sel->start.y && y <= sel->end.y && x >= sel->start.x && x < sel->end.x;
  TermPos p{y, x};
  return !pos_lt(p, sel->start) && pos_lt(p, sel->end);
}

void term_selection_scrolled(TermSelection* sel, int top, int bot, int lines, bool sb) {
  Terminal* term = sel->term;
  if (lines < 0) {
    for (int i = 0; i < -lines; i++) {
      for (TermPos* p : {&sel->start, &sel->end}) {
        if (p->y >= top && p->y <= bot) {
          p->y++;
          // An end pushed out of the region rests at the start of the row below it and is not
          // moved by the remaining steps. With bot 23 that is row 24, column 0.
          if (p->y > bot) *p = TermPos{bot + 1, 0};
        }
      }
    }
  } else if (lines > 0) {
    // Lines that go to the scrollback can still be selected, so positions follow them into
    // negative rows; otherwise they stop at the top of the region.
    int limit = sb ? -term->savelines : top;
    for (int i = 0; i < lines; i++) {
      for (TermPos* p : {&sel->start, &sel->end, &sel->anchor}) {
        if (p->y >= limit && p->y <= bot) {
          p->y--;
          // The text at this position has gone, so it is pinned to the first cell that remains.
          if (p->y < limit) *p = TermPos{limit, 0};
        }
      }
    }
  }
  // A selection squeezed to nothing is gone.
  if ((sel->state == kSelSelected || sel->state == kSelDragging) && !sel->rect &&
      !pos_lt(sel->start, sel->end))
    drop_selection(sel);
}

// ---------------------------------------------------------------- copying

int term_word_class(const TermSelection* sel, uint32_t chr) {
  struct Range {
    uint32_t lo, hi;
    int cls;
  };
  static const Range ranges[] = {
      {0x80, 0xA0, 0},     {0xA1, 0xBF, 1},     {0xD7, 0xD7, 1},     {0xF7, 0xF7, 1},     {0x37E, 0x37E, 1},
      {0x387, 0x387, 1},   {0x55A, 0x55F, 1},   {0x589, 0x589, 1},   {0x700, 0x70D, 1},   {0x104A, 0x104F, 1},
      {0x10FB, 0x10FB, 1}, {0x1361, 0x1368, 1}, {0x166D, 0x166E, 1}, {0x17D4, 0x17DC, 1}, {0x1800, 0x180A, 1},
      {0x2000, 0x200A, 0}, {0x2070, 0x207F, 2}, {0x2080, 0x208F, 2}, {0x200B, 0x27FF, 1}, {0x3000, 0x3000, 0},
      {0x3001, 0x3020, 1}, {0x303F, 0x309F, 3}, {0x30A0, 0x30FF, 3}, {0x3300, 0x9FFF, 3}, {0xAC00, 0xD7A3, 3},
      {0xF900, 0xFAFF, 3}, {0xFE30, 0xFE6B, 1}, {0xFF00, 0xFF0F, 1}, {0xFF1A, 0xFF20, 1}, {0xFF3B, 0xFF40, 1},
      {0xFF5B, 0xFF64, 1}, {0xFFF0, 0xFFFF, 0},
  };
  // Classes are judged on what the cell shows, not its stored code. Callers compare them for
  // equality to find word edges.
  uint32_t uc = cell_code(sel, chr, false);
  const CharsetTables* t = sel->tables;
  // In this setup there are two classes, blank and everything else.
  if (t && t->dbcs_screen_font && t->font_codepage == t->line_codepage) return uc != ' ';
  if (uc < 0x80) return sel->term->wordness[uc];
  for (const Range& r : ranges)
    if (uc >= r.lo && uc <= r.hi) return r.cls;
  // Characters outside the table count as class 2, for example U+00E9.
  return 2;
}

void term_copy_text(TermSelection* sel, TermPos top, TermPos bottom, bool rect, CopiedText* out) {
  Terminal* term = sel->term;
  out->text.clear();
  out->attrs.clear();
  out->rgbs.clear();
  int cols = term->cols;
  int first = top_row(term);
  if (top.y < first) top = TermPos{first, 0};
  // An exclusive end on the row below the screen becomes the end of the last row, which covers the
  // same cells.
  if (bottom.y >= term->rows) bottom = TermPos{term->rows - 1, cols};
  if (top.x < 0) top.x = 0;
  int top_x = top.x;
  bool raw_cnp = term->cfg.RawCNP != 0;
  int font_cp = sel->tables ? sel->tables->font_codepage : 0;
  // Needed to turn direct-font bytes into Unicode when the font names no code page.
  if (font_cp == 0) font_cp = charset_system()->ansi_codepage();
  while (pos_lt(top, bottom)) {
    Line ld(term, top.y);
    const TermLine* l = ld.l;
    // A scrollback line keeps the width it was stored with; columns beyond
    // it are blank.
    const int lcols = std::min(cols, l->cols);
    bool nl = false;
    // Exclusive end of this row's text. Trailing blanks of an unwrapped row are cut below, except
    // those carrying combining characters, and never back past the start of the copy.
    TermPos nlpos{top.y, lcols};
    if (!(l->lattr & kLattrWrapped)) {
      while (nlpos.x && is_space_chr(l->chars[nlpos.x - 1].chr) && !l->chars[nlpos.x - 1].cc_next &&
             pos_lt(top, nlpos))
        decpos(term, &nlpos);
      // The line break is copied when the selection goes past the text: for text ending at column
      // 2, an end at column 40 adds one, an end at column 2 does not.
      if (pos_lt(nlpos, bottom)) nl = true;
    } else if (l->lattr & kLattrWrapped2) {
      decpos(term, &nlpos);
    }
    if (rect) {
      if (nlpos.x > bottom.x) nlpos.x = bottom.x;
      // Each row of a rectangle but the last gets a break, wrapped or not.
      nl = top.y < bottom.y;
    }
    while (pos_lt(top, bottom) && pos_lt(top, nlpos) && top.x < lcols) {
      int x = top.x;
      if (l->chars[x].chr == kCharRightHalf) {
        // The left half has already supplied the character.
        top.x++;
        continue;
      }
      uint32_t attr = l->chars[x].attr;
      TermRgb rgb = rgb_used(attr, line_rgb(l, x));
      int k = x;
      // Walks the cell and its combining characters; cc_next is an offset from the current entry,
      // and 0 ends the chain.
      for (;;) {
        uint32_t uc = cell_code(sel, l->chars[k].chr, raw_cnp);
        if (is_direct_font_code(uc)) {
          uint8_t b = uint8_t(uc & 0xFF);
          if (b >= ' ' && b != 0x7F) {
            char mb[2] = {char(b), 0};
            int n = 1;
            // A double-byte character spans two cells, so the trail byte comes from the next one
            // and top.x moves on twice in all. Combining entries (k != x) have no such neighbour.
            if (k == x && is_dbcs_lead_byte(font_cp, b) && x + 1 < lcols) {
              mb[1] = char(l->chars[x + 1].chr & 0xFF);
              n = 2;
              top.x++;
            }
            uint16_t w[4];
            int rv = line_bytes_to_wide(font_cp, 0, mb, n, w, 4);
            if (rv > 0) {
              for (int i = 0; i < rv; i++) add_unit(out, w[i], attr, rgb);
            } else {
              // If the bytes do not convert, the direct-font code itself is kept rather than
              // losing the cell.
              add_unit(out, uc, attr, rgb);
            }
          } else {
            add_unit(out, uc, attr, rgb);
          }
        } else {
          add_unit(out, uc, attr, rgb);
        }
        if (!l->chars[k].cc_next) break;
        k += l->chars[k].cc_next;
      }
      top.x++;
    }
    if (nl) {
      add_unit(out, '\r', 0);
      add_unit(out, '\n', 0);
    }
    top.y++;
    top.x = rect ? top_x : 0;
  }
  // Ends the text with a zero unit, with entries in the other two arrays to keep them in step.
  out->text.push_back(0);
  out->attrs.push_back(0);
  out->rgbs.push_back(TermRgb{});
}

void term_copy(TermSelection* sel, TermPos start, TermPos end, bool rect, bool deselect) {
  CopiedText t;
  term_copy_text(sel, start, end, rect, &t);
  if (sel->out.write_clipboard)
    sel->out.write_clipboard(sel->out.ctx, t.text.data(), t.attrs.data(), t.rgbs.data(), t.length(), deselect);
}

void term_copy_all(TermSelection* sel) {
  Terminal* term = sel->term;
  TermPos top{top_row(term), 0};
  // The end is exclusive, so column cols takes in the whole last row.
  TermPos bottom{find_last_nonempty_line(term, term->screen), term->cols};
  term_copy(sel, top, bottom, false, true);
}
