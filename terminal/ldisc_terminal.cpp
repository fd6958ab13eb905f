// Wiring between the Terminal, the line discipline, the log and the login
// script.
#include "terminal/ldisc_terminal.h"

namespace {

TermSession* session(void* ctx) { return static_cast<TermSession*>(ctx); }

void answer(void* ctx, const char* data, int len) {
  // Terminal answers (device attributes, answerback, reports) are not typed.
  if (Ldisc* ld = session(ctx)->ldisc) ldisc_send(ld, data, len, false);
}

// Each byte goes to the log as its own record of type LGTYP_DEBUG, whereas the two hooks below use
// LGTYP_ASCII; with no log it does nothing.
void log_raw(void* ctx, const uint8_t* data, int len) {
  if (LogContext* log = session(ctx)->log)
    for (int i = 0; i < len; i++) log_traffic(log, data[i], LGTYP_DEBUG);
}

void log_char(void* ctx, uint32_t c) {
  // The mask keeps the low eight bits, so 0x263A is logged as 0x3A.
  if (LogContext* log = session(ctx)->log) log_traffic(log, int(c & 0xFF), LGTYP_ASCII);
}

void log_line_end(void* ctx, int c) {
  if (LogContext* log = session(ctx)->log) log_traffic(log, c, LGTYP_ASCII);
}

void log_flush_hook(void* ctx) {
  if (LogContext* log = session(ctx)->log) log_flush(log);
}

void script_char(void* ctx, uint32_t c) {
  TermSession* s = session(ctx);
  // SecondaryLogin is read from the terminal's settings for each character, so term_reconfig can
  // switch a waiting script on or off in mid-session.
  if (s->script) login_script_char(s->script, s->term->cfg.SecondaryLogin != 0, c, s->backend);
}

// The session's hooks are always set; they only act while an ASCII log is
// kept or a login script waits for its words.
bool chars_watched(void* ctx) {
  TermSession* s = session(ctx);
  if (s->log && s->log->cfg.LogType == LGTYP_ASCII) return true;
  return s->script && s->script->active && s->term->cfg.SecondaryLogin != 0;
}

void echo_edit_changed(void* ctx) {
  if (Ldisc* ld = session(ctx)->ldisc) ldisc_requery(ld);
}

}  // namespace

void TerminalLdisc::ldisc_echo(const char* data, int len) {
  // The test must precede the cast: a negative len would become a huge size_t.
  if (len > 0) terminal_input(term_, false, data, size_t(len));
}

bool TerminalLdisc::ldisc_utf8() {
  // tables_ is this adapter's own pointer, separate from the terminal's charsets, so either source
  // can make the line UTF-8.
  return term_->utf || term_->line_cp_utf8 ||
         (tables_ && tables_->line_codepage == kCodePageUtf8);
}

void term_session_connect(TermSession* s) {
  Terminal* term = s->term;
  // The hooks cast ctx back to TermSession, so it must be the session itself.
  term->hooks.ctx = s;
  term->hooks.log_raw = log_raw;
  term->hooks.log_char = log_char;
  term->hooks.log_line_end = log_line_end;
  term->hooks.log_flush = log_flush_hook;
  term->hooks.login_script_char = script_char;
  term->hooks.chars_watched = chars_watched;
  term->hooks.echo_edit_changed = echo_edit_changed;
  term_set_answer(term, answer, s);
}

void term_session_disconnect(TermSession* s) {
  Terminal* term = s->term;
  // If another session has connected since, the hooks are its own and stay. A repeated disconnect
  // also ends here, because ctx is null by then.
  if (term->hooks.ctx != s) return;
  term->hooks.log_raw = nullptr;
  term->hooks.log_char = nullptr;
  term->hooks.log_line_end = nullptr;
  term->hooks.log_flush = nullptr;
  term->hooks.login_script_char = nullptr;
  term->hooks.chars_watched = nullptr;
  term->hooks.echo_edit_changed = nullptr;
  term->hooks.ctx = nullptr;
  term_set_answer(term, nullptr, nullptr);
}
