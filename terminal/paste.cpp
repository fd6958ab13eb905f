// Pasting clipboard text to the remote side, long texts a line at a time so
// that the message loop keeps running between lines. While the application
// has asked for bracketed paste (xterm's mode 2004), the text goes out
// between ESC [ 200 ~ and ESC [ 201 ~, and can never contain the end itself.
#include "terminal/selection.h"

#include "terminal/terminal.h"

namespace {

// Below this many units a paste goes out at once.
constexpr int kPasteAtOnce = 256;

const uint16_t kBracketStart[] = {0x1B, '[', '2', '0', '0', '~'};
const uint16_t kBracketEnd[] = {0x1B, '[', '2', '0', '1', '~'};

void send(TermSelection* sel, const uint16_t* units, size_t n) {
  if (sel->out.send_unicode && n > 0) sel->out.send_unicode(sel->out.send_ctx, units, int(n));
}

void paste_reset(TermSelection* sel) {
  sel->paste_buf.clear();
  sel->paste_buf.shrink_to_fit();
  sel->paste_pos = 0;
  sel->paste_active = false;
  sel->paste_bracketed = false;
}

// Whether buf ends with the bracket end, as ESC [ 201 ~ or as the C1 CSI
// (U+009B) 201 ~ that 8-bit readers take for it.
bool ends_with_bracket_end(const std::vector<uint16_t>& buf) {
  size_t n = buf.size();
  if (n < 5 || buf[n - 1] != '~' || buf[n - 2] != '1' || buf[n - 3] != '0' || buf[n - 4] != '2') return false;
  if (buf[n - 5] == 0x9B) return true;
  return n >= 6 && buf[n - 5] == '[' && buf[n - 6] == 0x1B;
}

}  // namespace

void paste_append_unit(std::vector<uint16_t>& buf, uint16_t u, bool strip) {
  buf.push_back(u);
  // Removing one end as soon as it is complete also removes those that a
  // removal would bring together (ESC [ 20 ESC [ 201 ~ 1 ~), in one pass.
  if (strip && u == '~' && ends_with_bracket_end(buf)) buf.resize(buf.size() - (buf[buf.size() - 5] == 0x9B ? 5 : 6));
}

void term_selection_paste(TermSelection* sel, const uint16_t* text, int len) {
  if (!text || len <= 0) return;
  term_key_seen(sel->term);  // pasted data counts as typing
  term_paste_cancel(sel);
  bool bracket = sel->term && sel->term->bracketed_paste;
  std::vector<uint16_t>& buf = sel->paste_buf;
  buf.reserve(size_t(len));
  for (int i = 0; i < len; i++) {
    if (text[i] == '\r' && i + 1 < len && text[i + 1] == '\n') {
      paste_append_unit(buf, '\r', bracket);
      i++;
    } else {
      paste_append_unit(buf, text[i], bracket);
    }
  }
  if (buf.empty()) {
    paste_reset(sel);
    return;
  }
  if (bracket) send(sel, kBracketStart, 6);
  if (buf.size() < size_t(kPasteAtOnce)) {
    send(sel, buf.data(), buf.size());
    if (bracket) send(sel, kBracketEnd, 6);
    paste_reset(sel);
    return;
  }
  sel->paste_pos = 0;
  sel->paste_active = true;
  sel->paste_bracketed = bracket;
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
    bool bracketed = sel->paste_bracketed;
    paste_reset(sel);
    send(sel, rest.data() + from, n);
    if (bracketed) send(sel, kBracketEnd, 6);
    return true;
  }
  std::vector<uint16_t> line(buf.begin() + long(from), buf.begin() + long(from + n));
  send(sel, line.data(), line.size());
  return true;
}

bool term_paste_pending(const TermSelection* sel) { return sel->paste_active; }

void term_paste_cancel(TermSelection* sel) {
  // A bracket that was opened is closed, or the application would take
  // what is typed next for pasted text.
  bool close = sel->paste_active && sel->paste_bracketed;
  paste_reset(sel);
  if (close) send(sel, kBracketEnd, 6);
}
