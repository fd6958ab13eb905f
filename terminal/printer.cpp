// Remote-controlled printing (MC, ECMA-48 8.3.82): between CSI 5 i and
// CSI 4 i received bytes go to a print job on the configured printer, in
// print-only mode instead of the screen, else as well as to it.
#include "terminal/term_internal.h"

void term_start_print(Terminal* term, bool only) {
  bytequeue_clear(&term->printer_buf);
  term->print_state = 0;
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
    if (len > bytequeue_size(&term->printer_buf) - keep) len = bytequeue_size(&term->printer_buf) - keep;
    if (term->printer_open) term->win->printer_write(reinterpret_cast<const char*>(data), size_t(len));
    bytequeue_consume(&term->printer_buf, len);
  }
}

void term_flush_print(Terminal* term) {
  if (term->printing) print_bytes(term, 5);
}

void term_end_print(Terminal* term) {
  if (!term->printing) return;
  print_bytes(term, 5);
  while (bytequeue_size(&term->printer_buf) > 0) {
    uint8_t c;
    bytequeue_peek(&term->printer_buf, &c, 1);
    if (c == 27 || c == 0x9B) break;
    if (term->printer_open) term->win->printer_write(reinterpret_cast<const char*>(&c), 1);
    bytequeue_consume(&term->printer_buf, 1);
  }
  bytequeue_clear(&term->printer_buf);
  if (term->printer_open) term->win->printer_finish();
  term->printer_open = false;
  term->printing = term->only_printing = false;
}

int term_print_input(Terminal* term, const uint8_t* data, int len) {
  int i = 0;
  for (; i < len && term->printing; i++) {
    uint8_t b = data[i];
    bytequeue_append(&term->printer_buf, &b, 1);
    if (!term->only_printing) {
      term->parser.feed(&b, 1);
      continue;
    }
    // Print-only: the byte is consumed here; only the end sequence
    // (ESC [ 4 i, or CSI 4 i with the C1 byte) is looked for.
    int& s = term->print_state;
    if (b == 27) s = 1;
    else if (b == '[' && s == 1) s = 2;
    else if (b == 0x9B) s = 2;
    else if (b == '4' && s == 2) s = 3;
    else if (b == 'i' && s == 3) {
      term_end_print(term);
      s = 0;
    } else s = 0;
  }
  return i;
}
