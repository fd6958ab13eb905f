// Operating-system commands, remote-controlled printing and the bell.
#include <cstring>

#include "terminal/term_internal.h"
#include "util/timer.h"

// ---------------------------------------------------------------- OSC

void Terminal::osc_string(uint32_t number, bool word_class, const char* text, int len) {
  if (word_class) {
    // Gives each listed character the class `number`; the cast keeps bytes above 127 from becoming
    // negative indexes. This happens before the title check, so NoRemoteWinTitle doesn't affect
    // it.
    for (int i = 0; i < len; i++) wordness[uint8_t(text[i])] = int(number);
    return;
  }
  if (cfg.NoRemoteWinTitle || !win) return;
  char buf[2049];
  memcpy(buf, text, size_t(len));
  // The text comes with a length, while the window calls take a terminated string. The buffer
  // holds 2048 bytes and the terminator, so len must not exceed 2048.
  buf[len] = 0;
  switch (number) {
    case 0:
      win->set_icon_title(buf);
      win->set_window_title(buf);
      break;
    case 1:
      win->set_icon_title(buf);
      break;
    case 2:
    case 21:
      win->set_window_title(buf);
      break;
    default:
      break;
  }
}

void Terminal::osc_palette(int entry, int r, int g, int b) {
  if (!win) return;
  // Entries 0 to 15 keep their number; those from 16 up move to 256 and beyond, so 17 sets 257.
  win->palette_set(entry < 16 ? entry : entry - 16 + 256, r, g, b);
  term_invalidate(this);
}

void Terminal::osc_palette_reset() {
  if (win) win->palette_reset();
  term_invalidate(this);
}

// ---------------------------------------------------------------- printing

void term_start_print(Terminal* term, bool only) {
  bytequeue_clear(&term->printer_buf);
  term->print_state = 0;
  // Without a window or a started job, printing still becomes true: the bytes are then consumed
  // and dropped rather than written.
  term->printer_open = term->win && term->win->printer_start(term->cfg.Printer);
  term->printing = true;
  term->only_printing = only;
  term->parser.stop();  // the rest of the input goes through the printer first
}

static void print_bytes(Terminal* term, int keep) {
  // The last few bytes may be the start of the end sequence.
  while (bytequeue_size(&term->printer_buf) > keep) {
    const uint8_t* data;
    int len;
    bytequeue_front(&term->printer_buf, &data, &len);
    // With 12 bytes buffered and 5 to keep, at most 7 go out, however many the front block holds.
    if (len > bytequeue_size(&term->printer_buf) - keep) len = bytequeue_size(&term->printer_buf) - keep;
    if (term->printer_open) term->win->printer_write(reinterpret_cast<const char*>(data), size_t(len));
    bytequeue_consume(&term->printer_buf, len);
  }
}

void term_flush_print(Terminal* term) {
  // The longest end sequence, ESC [ 4 i, has four bytes, so holding back five keeps one that is
  // still arriving off the paper.
  if (term->printing) print_bytes(term, 5);
}

void term_end_print(Terminal* term) {
  if (!term->printing) return;
  print_bytes(term, 5);
  while (bytequeue_size(&term->printer_buf) > 0) {
    uint8_t c;
    bytequeue_peek(&term->printer_buf, &c, 1);
    // The held-back tail is printed up to the introducer of the end sequence: from A ESC [ 4 i
    // only A is written and the rest is cleared.
    if (c == 27 || c == 0x9B) break;
    if (term->printer_open) term->win->printer_write(reinterpret_cast<const char*>(&c), 1);
    bytequeue_consume(&term->printer_buf, 1);
  }
  bytequeue_clear(&term->printer_buf);
  if (term->printer_open) term->win->printer_finish();
  term->printer_open = false;
  term->printing = term->only_printing = false;
}

// ---------------------------------------------------------------- bell

void term_bell(Terminal* term) {
  int t = int(timer_tick_count());
  std::vector<int>& list = term->bell_times;
  // Silenced bells aren't recorded, but the older times still expire below.
  if (!term->bell_overloaded) list.push_back(t);
  size_t drop = 0;
  while (drop < list.size() && t - list[drop] > term->cfg.BellOverloadT) drop++;
  list.erase(list.begin(), list.begin() + long(drop));
  // The list never needs to hold more than the overload count.
  if (list.size() > size_t(term->cfg.BellOverloadN > 0 ? term->cfg.BellOverloadN : 1) + 1)
    list.erase(list.begin());
  if (term->cfg.BellOverload) {
    // Ends the overload only after BellOverloadS ticks without a bell, and the bell that finds
    // this sounds. With BellOverloadN 5, the sixth bell within BellOverloadT starts the overload
    // and is itself silent.
    if (term->bell_overloaded && t - term->last_bell >= term->cfg.BellOverloadS) {
      term->bell_overloaded = false;
    } else if (!term->bell_overloaded && int(list.size()) > term->cfg.BellOverloadN) {
      // BellOverloadN bells within the period still sound; the next one
      // starts the overload.
      term->bell_overloaded = true;
    }
  }
  // Updated for silenced bells too, so a steady stream keeps extending its own silence.
  term->last_bell = t;
  if (!term->cfg.BellOverload || !term->bell_overloaded) {
    if (term->win) term->win->ring_bell(term->cfg.Beep);
    if (term->cfg.Beep == 2) term_start_vbell(term, t);
  }
  term_seen_disp_event(term);
}
