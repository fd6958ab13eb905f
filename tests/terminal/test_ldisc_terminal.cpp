// The line discipline, session log and login script wired to a real
// Terminal: received data drives the script and the ASCII log, typed data is
// echoed into the screen, terminal answers go out through the line
// discipline.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "aux_fakes.h"
#include "terminal/ldisc_terminal.h"
#include "tests/terminal/term_harness.h"

namespace {

void fixed_clock(struct tm* out) {
  memset(out, 0, sizeof *out);
  out->tm_year = 110;
  out->tm_mon = 2;
  out->tm_mday = 4;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Session {
  TestTerm t;
  RecordingBackend be;
  LoginScript script;
  LogContext* log = nullptr;
  TerminalLdisc term_side;
  Ldisc* ld = nullptr;
  TermSession s;

  Session(const SessionConfig& cfg, const LdiscSettings& ls, const LogSettings& logs)
      : t(24, 80, cfg), term_side(t.term, nullptr) {
    log = log_create(nullptr, nullptr, logs);
    ld = ldisc_create(ls, &term_side, &be, nullptr);
    s.term = t.term;
    s.log = log;
    s.script = &script;
    s.backend = &be;
    s.ldisc = ld;
    term_session_connect(&s);
  }
  ~Session() {
    term_session_disconnect(&s);
    ldisc_free(ld);
    log_free(log);
  }
};

TEST(TermSession, ScriptLogEchoAndAnswers) {
  log_set_clock(fixed_clock);
  const std::string file = "morva-term-session-" + std::to_string(rand()) + ".log";
  SessionConfig cfg = term_test_config();
  cfg.SecondaryLogin = 1;
  LdiscSettings ls;
  ls.LocalEcho = 0;
  ls.LocalEdit = 1;
  LogSettings logs;
  snprintf(logs.LogFileName, sizeof logs.LogFileName, "%s", file.c_str());
  logs.LogType = LGTYP_ASCII;
  logs.LogFileClash = LGXF_OVR;
  {
    Session x(cfg, ls, logs);
    char* words[] = {(char*)"login:", (char*)"morvatest"};
    login_script_arm(&x.script, true, words, 2);
    x.t.feed_bytewise("\033[1mmyhost lo\033[0mgin: ");
    EXPECT_EQ(x.be.sent, "morvatest\r\n");
    EXPECT_FALSE(x.script.active);
    x.be.sent.clear();
    x.t.feed("\r\nWelcome\r\n\r\n$ ");
    // Typed text is echoed into the screen and sent.
    ldisc_send(x.ld, "ls", 2, true);
    EXPECT_EQ(x.be.sent, "ls");
    EXPECT_EQ(x.t.line(3), "$ ls");
    // A device-attributes request is answered through the line discipline.
    x.be.sent.clear();
    x.t.feed("\033[c");
    EXPECT_EQ(x.be.sent, "\033[?6c");
    // Its local echo is interpreted, not shown.
    EXPECT_EQ(x.t.line(3), "$ ls");
    // Line ends are logged as they arrive: a lone LF and a lone CR too.
    x.t.feed("\r\nA\nB\rC");
  }
  log_set_clock(nullptr);
  const std::string logged = read_file(file);
  std::remove(file.c_str());
  const std::string header =
      "=~=~=~=~=~=~=~=~=~=~=~= Halde log 2010.03.04 00:00:00 =~=~=~=~=~=~=~=~=~=~=~=\r\n";
  // Printed characters and line ends only: no escape sequences.
  EXPECT_EQ(logged, header + "myhost login: \r\nWelcome\r\n\r\n$ ls\r\nA\nB\rC");
}

TEST(TermSession, ScriptIgnoredWhenDisabled) {
  SessionConfig cfg = term_test_config();
  cfg.SecondaryLogin = 0;
  LdiscSettings ls;
  LogSettings logs;  // no log
  Session x(cfg, ls, logs);
  char* words[] = {(char*)"login:", (char*)"morvatest"};
  login_script_arm(&x.script, true, words, 2);
  x.t.feed("login: ");
  EXPECT_EQ(x.be.sent, "");
}

}  // namespace
