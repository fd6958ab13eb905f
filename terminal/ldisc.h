// The line discipline: between the keyboard (and pastes and terminal
// answers) and the back end.
//
// It decides per character whether typed input is echoed locally into the
// terminal and whether it is collected into a locally edited line sent only
// at Enter, and it turns a few control keys into the back end's special
// commands. Echo and editing come from LocalEcho and LocalEdit: 0 forced on,
// 1 forced off, 2 automatic (the back end and the terminal are asked).
#pragma once
#include <cstdint>

#include "backends/backend.h"

struct CharsetTables;

// What the line discipline needs of the terminal. The terminal implements it
// (or an adapter does); tests supply their own.
class LdiscTerminal {
 public:
  virtual ~LdiscTerminal() = default;
  // Local echo: the bytes go in as if received from the remote side.
  virtual void ldisc_echo(const char* data, int len) = 0;
  // The terminal is in UTF-8 mode.
  virtual bool ldisc_utf8() = 0;
  // The remote side asked for local echo (mode 12 reset) / editing (?10).
  virtual bool ldisc_wants_echo() = 0;
  virtual bool ldisc_wants_edit() = 0;
  // The terminal's reference to its line discipline (set on creation).
  virtual void ldisc_attach(struct Ldisc* ldisc) = 0;
  // Translation tables for Unicode sent to the line, or null.
  virtual const CharsetTables* ldisc_charsets() = 0;
};

// The settings the line discipline reads, named as their store keys.
struct LdiscSettings {
  int LocalEcho = 2;
  int LocalEdit = 2;
  int TelnetKey = 0;
  int TelnetRet = 1;
  int Protocol = PROT_SSH;
};
template <typename Cfg>
LdiscSettings ldisc_settings_from(const Cfg& cfg) {
  LdiscSettings s;
  s.LocalEcho = cfg.LocalEcho;
  s.LocalEdit = cfg.LocalEdit;
  s.TelnetKey = cfg.TelnetKey;
  s.TelnetRet = cfg.TelnetRet;
  s.Protocol = cfg.Protocol;
  return s;
}

// Keyboard specials arrive as byte + 0x100.
constexpr int kLdiscKeySpecial = 0x100;
// The locally edited line never holds more than this: a line that reaches it
// is sent on as it stands (nothing is lost, nothing grows without bound).
constexpr int kLdiscMaxLine = 64 * 1024;

struct Ldisc {
  LdiscTerminal* term = nullptr;
  Backend* backend = nullptr;
  LdiscSettings cfg;
  Frontend* frontend = nullptr;
  char* buf = nullptr;  // the line being edited
  int buflen = 0;
  int bufsize = 0;  // grown in steps of 256
  bool quotenext = false;
};

// Creates the line discipline, links the terminal to it and hands it to the
// back end (attach_ldisc). The terminal and back end may be null in tests.
Ldisc* ldisc_create(const LdiscSettings& cfg, LdiscTerminal* term, Backend* backend,
                    Frontend* frontend);
void ldisc_free(Ldisc* ld);
// New settings (mid-session reconfiguration).
void ldisc_configure(Ldisc* ld, const LdiscSettings& cfg);

// The main entry. len 0: re-evaluate echo and editing only. len < 0: `buf` is
// one NUL-terminated keyboard special (each byte counts as byte + 0x100).
// interactive: typed input (false for pastes and terminal answers).
void ldisc_send(Ldisc* ld, const char* buf, int len, bool interactive);
// Echo and editing changed (settings, terminal modes, a Telnet server's
// options): the shape backend_set_ldisc_requery takes. Both are evaluated
// afresh for every byte anyway, so nothing is pending here.
void ldisc_requery(Ldisc* ld);
// codepage < 0: the bytes as they are; otherwise they are converted to UTF-16
// first and sent as Unicode.
void ldisc_send_codepage(Ldisc* ld, int codepage, const char* buf, int len, bool interactive);
// UTF-16 units, converted to the line's encoding (UTF-8 when the terminal is
// in UTF-8 mode or the line code page is UTF-8; a surrogate becomes ".").
void ldisc_send_unicode(Ldisc* ld, const uint16_t* units, int count, bool interactive);

// Whether echo / local editing is on now.
bool ldisc_echo_on(const Ldisc* ld);
bool ldisc_edit_on(const Ldisc* ld);
