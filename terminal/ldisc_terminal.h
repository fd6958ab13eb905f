// Wiring between the Terminal and the pieces around it: the line
// discipline's echo and mode questions, the terminal's answers to the remote
// side, the session log and the login script.
//
// The front end creates one TermSession per window after it has the
// Terminal, the LogContext, the back end and the line discipline, and calls
// term_session_connect; everything here is then driven by the terminal.
#pragma once
#include "terminal/charset.h"
#include "terminal/ldisc.h"
#include "terminal/logging.h"
#include "terminal/loginscript.h"
#include "terminal/terminal.h"

// The line discipline's view of a Terminal: echo goes in as received data.
class TerminalLdisc final : public LdiscTerminal {
 public:
  TerminalLdisc(Terminal* term, const CharsetTables* tables) : term_(term), tables_(tables) {}
  void ldisc_echo(const char* data, int len) override;
  bool ldisc_utf8() override;
  bool ldisc_wants_echo() override { return term_->echo_requested; }
  bool ldisc_wants_edit() override { return term_->edit_requested; }
  void ldisc_attach(Ldisc* ldisc) override { ldisc_ = ldisc; }
  const CharsetTables* ldisc_charsets() override { return tables_; }
  Ldisc* ldisc() const { return ldisc_; }

 private:
  Terminal* term_;
  const CharsetTables* tables_;
  Ldisc* ldisc_ = nullptr;
};

struct TermSession {
  Terminal* term = nullptr;
  LogContext* log = nullptr;      // may be null
  LoginScript* script = nullptr;  // may be null
  Backend* backend = nullptr;     // where login-script replies go
  Ldisc* ldisc = nullptr;         // where terminal answers go
  // The hooks share one context: other hook owners (selection) find their
  // own record here.
  void* user = nullptr;
};

// Points the terminal's hooks and answer function at `s` (which must outlive
// the terminal or be disconnected first).
void term_session_connect(TermSession* s);
void term_session_disconnect(TermSession* s);
