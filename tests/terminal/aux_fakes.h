// Recording doubles of the back end and the terminal for the line
// discipline, login script and prompting tests.
#pragma once
#include <string>

#include "backends/backend.h"
#include "terminal/ldisc.h"

// Records what is sent: data as it is, specials as "<special N>".
class RecordingBackend : public Backend {
 public:
  std::string sent;
  // Tests set these directly; echo_edit_query reads them at each call, so a change takes effect at
  // the next query.
  bool want_echo = false, want_edit = false;
  Ldisc* ldisc = nullptr;
  void apply_settings(const SessionConfig&) override {}
  int send(const char* data, int len) override {
    // Appended by length, so NUL bytes inside the data are kept.
    sent.append(data, size_t(len));
    // Runs after the append, so an override already finds the new bytes in sent.
    on_send();
    return 0;
  }
  virtual void on_send() {}
  int buffered_amount() override { return 0; }
  void resize(int, int) override {}
  // Shares one string with the data, which keeps their relative order: "a", then code 3, gives
  // "a<special 3>". on_send is not called here.
  void send_special(int code) override { sent += "<special " + std::to_string(code) + ">"; }
  const SpecialCommand* special_commands() override { return nullptr; }
  bool is_connected() override { return true; }
  int exit_code() override { return -1; }
  bool can_send() override { return true; }
  // 1 asks about echo; every other value gets the edit answer.
  bool echo_edit_query(int which) override { return which == 1 ? want_echo : want_edit; }
  void attach_ldisc(Ldisc* l) override { ldisc = l; }
  void attach_log(LogContext*) override {}
  void unthrottle(int) override {}
  int config_tag() override { return 0; }
};

// Keeps echoed text apart from what the back end was sent, and answers mode queries from fields
// the test sets.
class RecordingTerminal : public LdiscTerminal {
 public:
  std::string echoed;
  bool utf8 = false, wants_echo = false, wants_edit = false;
  Ldisc* ldisc = nullptr;
  // Not owned; stays null unless a test supplies tables.
  const CharsetTables* tables = nullptr;
  void ldisc_echo(const char* data, int len) override { echoed.append(data, size_t(len)); }
  bool ldisc_utf8() override { return utf8; }
  bool ldisc_wants_echo() override { return wants_echo; }
  bool ldisc_wants_edit() override { return wants_edit; }
  void ldisc_attach(Ldisc* l) override { ldisc = l; }
  const CharsetTables* ldisc_charsets() override { return tables; }
};
