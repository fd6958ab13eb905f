// The input pump: received bytes are queued while the interpreter is busy or
// the user drags a selection, and fed to the parser (or, while printing, the
// printer) in slices; afterwards the printer and the session log are flushed.
#include <algorithm>

#include "terminal/term_internal.h"

static void term_out(Terminal* term, const uint8_t* data, int len) {
  if (term->hooks.log_raw && term->cfg.LogType == 2) term->hooks.log_raw(term->hooks.ctx, data, len);
  while (len > 0) {
    // The parser stops where printing starts; the printer stops where it ends.
    int n = term->printing ? term_print_input(term, data, len) : term->parser.feed(data, len);
    data += n;
    len -= n;
  }
}

int terminal_input(Terminal* term, bool is_stderr, const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (term->in_term_out || term->selection_dragging || bytequeue_size(&term->inbuf) > 0) {
    bytequeue_append(&term->inbuf, p, len);
    // The back end throttles on what is left waiting (a drag may hold it).
    if (term->in_term_out || term->selection_dragging) return bytequeue_size(&term->inbuf);
  }
  term->in_term_out = true;
  term->seen_disp_event = true;
  term_reset_cblink(term);
  if (bytequeue_size(&term->inbuf) == 0) {
    // Nothing queued: interpret straight from the caller's buffer.
    while (len > 0) {
      int n = len > (1u << 30) ? (1 << 30) : int(len);
      term_out(term, p, n);
      p += n;
      len -= size_t(n);
    }
  }
  while (bytequeue_size(&term->inbuf) > 0) {
    uint8_t local[256];
    int n = std::min(bytequeue_size(&term->inbuf), 256);
    bytequeue_peek(&term->inbuf, local, n);
    bytequeue_consume(&term->inbuf, n);
    term_out(term, local, n);
  }
  term_flush_print(term);
  if (term->cfg.LogFlush && term->hooks.log_flush) term->hooks.log_flush(term->hooks.ctx);
  term->in_term_out = false;
  return 0;
}

void term_set_dragging(Terminal* term, bool dragging) {
  term->selection_dragging = dragging;
  if (!dragging && bytequeue_size(&term->inbuf) > 0) terminal_input(term, false, nullptr, 0);
}

int term_backlog(const Terminal* term) { return bytequeue_size(&term->inbuf); }

int deliver_untrusted_output(Terminal* term, const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint8_t buf[256];
  int n = 0;
  for (size_t i = 0; i < len; i++) {
    uint8_t b = p[i];
    if (b < 0x20 && b != '\r' && b != '\n' && b != '\t') continue;
    if (b == 0x7F || (b >= 0x80 && b < 0xA0 && !(term->utf || term->line_cp_utf8))) continue;
    buf[n++] = b;
    if (n == int(sizeof buf)) {
      terminal_input(term, false, buf, size_t(n));
      n = 0;
    }
  }
  if (n) terminal_input(term, false, buf, size_t(n));
  return 0;
}
