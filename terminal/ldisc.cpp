// The line discipline: local echo, local line editing and the special keys.
#include "terminal/ldisc.h"

#include <cstring>

#include "terminal/charset.h"
#include "terminal/charset_system.h"
#include "util/memory.h"
#include "util/secure.h"

namespace {

bool in_utf8(const Ldisc* ld) { return ld->term && ld->term->ldisc_utf8(); }

void echo_write(Ldisc* ld, const char* data, int len) {
  if (ld->term && len > 0) ld->term->ldisc_echo(data, len);
}

void backend_send(Ldisc* ld, const char* data, int len) {
  if (ld->backend && len > 0) ld->backend->send(data, len);
}

void backend_special(Ldisc* ld, int code) {
  if (ld->backend) ld->backend->send_special(code);
}

// Cells the echo of byte c takes.
int echo_width(const Ldisc* ld, uint8_t c) {
  if (c >= 32 && c <= 126) return 1;
  if (c < 128) return 2;  // caret form
  if (in_utf8(ld)) return (c & 0xC0) == 0x80 ? 0 : 1;
  return c >= 0xA0 ? 1 : 4;  // "<9B>"
}

bool starts_character(const Ldisc* ld, uint8_t c) {
  return !in_utf8(ld) || (c & 0xC0) != 0x80;
}

// Echoes byte c in its printable form.
void echo_byte(Ldisc* ld, uint8_t c) {
  if ((c >= 32 && c <= 126) || (c >= 0x80 && in_utf8(ld)) || (c >= 0xA0 && !in_utf8(ld))) {
    char b = char(c);
    echo_write(ld, &b, 1);
  } else if (c < 128) {
    char caret[2] = {'^', char(c ^ 0x40)};
    echo_write(ld, caret, 2);
  } else {
    static const char hex[] = "0123456789ABCDEF";
    char text[4] = {'<', hex[c >> 4], hex[c & 15], '>'};
    echo_write(ld, text, 4);
  }
}

// Erases n cells of echo.
void erase_cells(Ldisc* ld, int n) {
  for (int i = 0; i < n; i++) echo_write(ld, "\b \b", 3);
}

bool is_space(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void send_line(Ldisc* ld) {
  backend_send(ld, ld->buf, ld->buflen);
  ld->buflen = 0;
}

void add_to_line(Ldisc* ld, uint8_t c) {
  if (ld->buflen >= kLdiscMaxLine) send_line(ld);  // a line this long goes as it is
  if (ld->buflen >= ld->bufsize) {
    // The line may be a password typed with local editing: the old block is
    // wiped rather than left behind by a reallocation.
    const int size = ld->buflen + 256;
    char* grown = static_cast<char*>(mem_alloc(size_t(size), 1));
    if (ld->buflen) memcpy(grown, ld->buf, size_t(ld->buflen));
    if (ld->buf) secure_wipe(ld->buf, size_t(ld->bufsize));
    mem_free(ld->buf);
    ld->buf = grown;
    ld->bufsize = size;
  }
  ld->buf[ld->buflen++] = char(c);
}

// Removes the last byte of the line, erasing its echo when echoing.
void drop_last(Ldisc* ld, bool echoing) {
  if (echoing) erase_cells(ld, echo_width(ld, uint8_t(ld->buf[ld->buflen - 1])));
  ld->buflen--;
}

void enter(Ldisc* ld, bool echoing) {
  if (ld->buflen > 0) send_line(ld);
  if (ld->cfg.Protocol == PROT_RAW) backend_send(ld, "\r\n", 2);
  else if (ld->cfg.Protocol == PROT_TELNET && ld->cfg.TelnetRet) backend_special(ld, TS_EOL);
  else backend_send(ld, "\r", 1);
  if (echoing) echo_write(ld, "\r\n", 2);
  ld->buflen = 0;
}

void edit_byte(Ldisc* ld, int c) {
  const bool echoing = ldisc_echo_on(ld);
  if (ld->quotenext) {
    ld->quotenext = false;
    add_to_line(ld, uint8_t(c));
    if (echoing) echo_byte(ld, uint8_t(c));
    return;
  }
  switch (c) {
    case kLdiscKeySpecial + 0x08:
    case kLdiscKeySpecial + 0x7F:  // Backspace: one character back
      while (ld->buflen > 0) {
        drop_last(ld, echoing);
        if (starts_character(ld, uint8_t(ld->buf[ld->buflen]))) break;
      }
      return;
    case 0x17:  // ^W: one word back
      while (ld->buflen > 0) {
        drop_last(ld, echoing);
        if (ld->buflen > 0 && is_space(uint8_t(ld->buf[ld->buflen - 1])) &&
            !is_space(uint8_t(ld->buf[ld->buflen])))
          break;
      }
      return;
    case 0x12:  // ^R: show the line again
      if (echoing) {
        echo_write(ld, "^R\r\n", 4);
        for (int i = 0; i < ld->buflen; i++) echo_byte(ld, uint8_t(ld->buf[i]));
      }
      return;
    case 0x16:  // ^V: the next byte is taken literally
      ld->quotenext = true;
      return;
    case 0x04:  // ^D: end of file on an empty line, else the line without an end
      if (ld->buflen == 0) backend_special(ld, TS_EOF);
      else send_line(ld);
      return;
    case 0x03: case 0x15: case 0x1A: case 0x1C:  // ^C ^U ^Z ^\: kill the line
      while (ld->buflen > 0) drop_last(ld, echoing);
      backend_special(ld, TS_EL);
      if (ld->cfg.TelnetKey) {
        if (c == 0x03) backend_special(ld, TS_IP);
        if (c == 0x1A) backend_special(ld, TS_SUSP);
        if (c == 0x1C) backend_special(ld, TS_ABORT);
        return;
      }
      break;  // the character itself starts the new line
    case 0x0A:
      if (ld->cfg.Protocol == PROT_RAW && ld->buflen > 0 && ld->buf[ld->buflen - 1] == '\r') {
        drop_last(ld, echoing);
        enter(ld, echoing);
        return;
      }
      break;
    case kLdiscKeySpecial + 0x0D:
      enter(ld, echoing);
      return;
  }
  add_to_line(ld, uint8_t(c));
  if (echoing) echo_byte(ld, uint8_t(c));
}

}  // namespace

Ldisc* ldisc_create(const LdiscSettings& cfg, LdiscTerminal* term, Backend* backend,
                    Frontend* frontend) {
  Ldisc* ld = new Ldisc;
  ld->term = term;
  ld->backend = backend;
  ld->cfg = cfg;
  ld->frontend = frontend;
  if (term) term->ldisc_attach(ld);
  if (backend) backend->attach_ldisc(ld);
  return ld;
}

void ldisc_free(Ldisc* ld) {
  if (!ld) return;
  if (ld->term) ld->term->ldisc_attach(nullptr);
  if (ld->backend) ld->backend->attach_ldisc(nullptr);
  if (ld->buf) secure_wipe(ld->buf, size_t(ld->bufsize));
  mem_free(ld->buf);
  delete ld;
}

void ldisc_configure(Ldisc* ld, const LdiscSettings& cfg) { ld->cfg = cfg; }

bool ldisc_echo_on(const Ldisc* ld) {
  if (ld->cfg.LocalEcho == 0) return true;
  if (ld->cfg.LocalEcho != 2) return false;
  return (ld->backend && ld->backend->echo_edit_query(1)) ||
         (ld->term && ld->term->ldisc_wants_echo());
}

bool ldisc_edit_on(const Ldisc* ld) {
  if (ld->cfg.LocalEdit == 0) return true;
  if (ld->cfg.LocalEdit != 2) return false;
  return (ld->backend && ld->backend->echo_edit_query(0)) ||
         (ld->term && ld->term->ldisc_wants_edit());
}

void ldisc_send(Ldisc* ld, const char* buf, int len, bool interactive) {
  if (len == 0) return;  // settings or modes changed: both are asked afresh anyway
  int keyflag = 0;
  if (len < 0) {
    len = int(strlen(buf));
    keyflag = kLdiscKeySpecial;
  }
  if (ldisc_edit_on(ld)) {
    for (int i = 0; i < len; i++) {
      int c = uint8_t(buf[i]) + keyflag;
      if (!interactive && c == '\r') c = kLdiscKeySpecial + '\r';
      edit_byte(ld, c);
    }
    return;
  }
  if (ld->buflen > 0) {
    // Editing was switched off while a line was being typed.
    backend_send(ld, ld->buf, ld->buflen);
    while (ld->buflen > 0) drop_last(ld, true);
  }
  if (ldisc_echo_on(ld)) echo_write(ld, buf, len);
  if (keyflag && ld->cfg.Protocol == PROT_TELNET && len == 1) {
    switch (buf[0]) {
      case 0x03:
        if (ld->cfg.TelnetKey) return backend_special(ld, TS_IP);
        break;
      case 0x08: case 0x7F:
        if (ld->cfg.TelnetKey) return backend_special(ld, TS_EC);
        break;
      case '\r':
        if (ld->cfg.TelnetRet) return backend_special(ld, TS_EOL);
        return backend_send(ld, "\r", 1);
      case 0x1A:
        if (ld->cfg.TelnetKey) return backend_special(ld, TS_SUSP);
        break;
    }
  }
  backend_send(ld, buf, len);
}

void ldisc_requery(Ldisc* ld) { ldisc_send(ld, nullptr, 0, false); }

void ldisc_send_codepage(Ldisc* ld, int codepage, const char* buf, int len, bool interactive) {
  if (codepage < 0) return ldisc_send(ld, buf, len, interactive);
  if (len < 0) len = int(strlen(buf));
  // In slices, so that the wide buffer stays small whatever the length.
  const int kSlice = 1024;
  uint16_t wide[kSlice];
  int i = 0;
  while (i < len) {
    int n = len - i < kSlice ? len - i : kSlice;
    // Do not cut a double-byte character in two.
    if (i + n < len && codepage == kCodePageUtf8) {
      int k = n;
      while (k > 1 && (uint8_t(buf[i + k]) & 0xC0) == 0x80) k--;
      n = k;
    } else if (i + n < len && n > 1) {
      int k = 0;
      while (k < n) k += is_dbcs_lead_byte(codepage, uint8_t(buf[i + k])) ? 2 : 1;
      if (k > n) n--;
    }
    int got = line_bytes_to_wide(codepage, 0, buf + i, n, wide, kSlice);
    ldisc_send_unicode(ld, wide, got, interactive);
    i += n;
  }
}

void ldisc_send_unicode(Ldisc* ld, const uint16_t* units, int count, bool interactive) {
  const CharsetTables* tables = ld->term ? ld->term->ldisc_charsets() : nullptr;
  const bool utf8 = in_utf8(ld) || (tables && tables->line_codepage == kCodePageUtf8);
  const int kSlice = 1024;
  char out[kSlice * 3];
  for (int i = 0; i < count;) {
    int n = count - i < kSlice ? count - i : kSlice;
    // Keep a surrogate pair within one slice.
    if (i + n < count && units[i + n - 1] >= 0xD800 && units[i + n - 1] <= 0xDBFF) n--;
    int len = 0;
    if (utf8) {
      for (int k = 0; k < n; k++) {
        const uint16_t u = units[i + k];
        const uint16_t next = k + 1 < n ? units[i + k + 1] : 0;
        if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
          // A character beyond the BMP: four bytes of UTF-8.
          const uint32_t cp = 0x10000 + ((uint32_t(u - 0xD800) << 10) | (next - 0xDC00));
          out[len++] = char(0xF0 | (cp >> 18));
          out[len++] = char(0x80 | ((cp >> 12) & 0x3F));
          out[len++] = char(0x80 | ((cp >> 6) & 0x3F));
          out[len++] = char(0x80 | (cp & 0x3F));
          k++;
        } else if (u < 0x80) {
          out[len++] = char(u);
        } else if (u < 0x800) {
          out[len++] = char(0xC0 | (u >> 6));
          out[len++] = char(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          out[len++] = '.';  // a lone surrogate
        } else {
          out[len++] = char(0xE0 | (u >> 12));
          out[len++] = char(0x80 | ((u >> 6) & 0x3F));
          out[len++] = char(0x80 | (u & 0x3F));
        }
      }
    } else {
      const int cp = tables ? tables->line_codepage : charset_system()->ansi_codepage();
      len = wide_to_line_bytes(cp, 0, units + i, n, out, n, nullptr, nullptr, tables);
    }
    ldisc_send(ld, out, len, interactive);
    i += n;
  }
}
