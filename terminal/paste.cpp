// Pasting clipboard text to the remote side, long texts a line at a time so
// that the message loop keeps running between lines.
#include "terminal/selection.h"

namespace {

// Below this many units a paste goes out at once.
constexpr int kPasteAtOnce = 256;

void send(TermSelection* sel, const uint16_t* units, size_t n) {
  if (sel->out.send_unicode && n > 0) sel->out.send_unicode(sel->out.send_ctx, units, int(n));
}

}  // namespace

void term_selection_paste(TermSelection* sel, const uint16_t* text, int len) {
  if (!text || len <= 0) return;
  term_key_seen(sel->term);  // pasted data counts as typing
  term_paste_cancel(sel);
  std::vector<uint16_t>& buf = sel->paste_buf;
  buf.reserve(size_t(len));
  for (int i = 0; i < len; i++) {
    if (text[i] == '\r' && i + 1 < len && text[i + 1] == '\n') {
      buf.push_back('\r');
      i++;
    } else {
      buf.push_back(text[i]);
    }
  }
  if (buf.size() < size_t(kPasteAtOnce)) {
    send(sel, buf.data(), buf.size());
    term_paste_cancel(sel);
    return;
  }
  sel->paste_pos = 0;
  sel->paste_active = true;
}

bool term_paste_step(TermSelection* sel) {
  if (!sel->paste_active) return false;
  const std::vector<uint16_t>& buf = sel->paste_buf;
  size_t n = 0;
  while (sel->paste_pos + n < buf.size())
    if (buf[sel->paste_pos + n++] == '\r') break;
  size_t from = sel->paste_pos;
  sel->paste_pos += n;
  // Sending may re-enter (local echo); leave the state consistent first.
  if (sel->paste_pos >= buf.size()) {
    // The last line: take the buffer over rather than copy what may be
    // most of a very long paste.
    std::vector<uint16_t> rest = std::move(sel->paste_buf);
    term_paste_cancel(sel);
    send(sel, rest.data() + from, n);
    return true;
  }
  std::vector<uint16_t> line(buf.begin() + long(from), buf.begin() + long(from + n));
  send(sel, line.data(), line.size());
  return true;
}

bool term_paste_pending(const TermSelection* sel) { return sel->paste_active; }

void term_paste_cancel(TermSelection* sel) {
  sel->paste_buf.clear();
  sel->paste_buf.shrink_to_fit();
  sel->paste_pos = 0;
  sel->paste_active = false;
}
