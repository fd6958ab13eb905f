// morva.exe end to end under Wine, against real servers: it logs in to
// telnetd and rlogind (started by with-login-servers.sh around this test) by
// keystrokes sent to its window, runs a command, and ends with the shell's
// exit; a raw session talks to a peer of the test. What the window shows is
// read from the session log the program itself writes (all session output),
// and the window's pixels are captured at the end: set MORVA_SCREENSHOT_DIR
// to keep them as BMP files.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

constexpr const char* kUser = "morvatest";
constexpr const char* kPassword = "morva-test-pw";
constexpr int kWaitMs = 20000;

TestSession& saved() {
  static TestSession s("test e2e");
  return s;
}

int env_port(const char* name) {
  const char* v = getenv(name);
  return v ? atoi(v) : 0;
}

// A log file of this test in the temporary folder, removed when done.
class LogFile {
 public:
  explicit LogFile(const char* tag) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    path_ = std::string(dir) + "morva-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + tag +
            ".log";
    DeleteFileA(path_.c_str());
  }
  ~LogFile() { DeleteFileA(path_.c_str()); }
  const std::string& path() const { return path_; }

  std::string contents() const { return file_text(path_); }
  // Waits until `text` appears at or after offset `from`; its end offset,
  // or npos when it did not come (or the process ended first).
  size_t wait_for(const std::string& text, size_t from, HANDLE process = nullptr,
                  int timeout_ms = kWaitMs) const {
    DWORD start = GetTickCount();
    for (;;) {
      std::string s = contents();
      size_t at = s.size() > from ? s.find(text, from) : std::string::npos;
      if (at != std::string::npos) return at + text.size();
      if (int(GetTickCount() - start) > timeout_ms) return std::string::npos;
      if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
        s = contents();
        at = s.size() > from ? s.find(text, from) : std::string::npos;
        return at == std::string::npos ? at : at + text.size();
      }
      Sleep(50);
    }
  }

 private:
  std::string path_;
};

// The settings of every session here: the window tests' defaults, and the
// session log of all output written to `log`, overwritten without asking.
void set_session(const LogFile& log, DWORD close_on_exit = 1) {
  set_window_defaults(saved(), close_on_exit);
  saved().set("LogType", 2);
  saved().set("LogFileName", log.path().c_str());
  saved().set("LogFileClash", 1);
}

// Types a line the way a person does: its characters, then Enter.
void type_line(HWND window, const std::string& text) {
  uiprobe::send_chars(window, text.c_str());
  uiprobe::send_key(window, VK_RETURN);
}

// Keeps a picture of the window in MORVA_SCREENSHOT_DIR (a Unix path is
// seen through the Z: drive), and checks that text is drawn: the default
// foreground colour is somewhere in the client area.
void screenshot(HWND window, const char* name) {
  // The window runs off the display (see MorvaProcess::start_offscreen) and comes on top
  // of the others only for the picture.
  show_on_screen(window, true);
  // The display update runs on a short timer; a busy machine may take a
  // while to paint.
  size_t fg = 0;
  for (DWORD start = GetTickCount(); fg <= 100 && GetTickCount() - start < 10000;) {
    Sleep(100);
    int w = 0, h = 0;
    std::vector<unsigned> px;
    ASSERT_TRUE(uiprobe::capture_client_pixels(window, &w, &h, &px));
    fg = 0;
    for (unsigned p : px) fg += p == 0xBBBBBB;
  }
  EXPECT_GT(fg, 100u) << "no text drawn";
  if (const char* dir = getenv("MORVA_SCREENSHOT_DIR")) {
    std::string path = dir;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    path += "/";
    path += name;
    path += ".bmp";
    EXPECT_TRUE(uiprobe::capture_client(window, path.c_str())) << path;
  }
  show_on_screen(window, false);
}

// Runs a command through the shell and waits for its answer in the log.
// $((6*7)) is echoed as typed, so only the shell's answer matches.
size_t run_command(HWND window, const LogFile& log, size_t from, HANDLE process) {
  type_line(window, "echo morva-$((6*7))");
  return log.wait_for("morva-42", from, process);
}

const std::string kLogHeader = "=~=~=~=~=~=~=~=~=~=~=~= Halde log ";

// Answers the password prompt, waits for the shell and runs a command. The
// log starts with its header line and the password, sent unechoed, is not
// in it. Returns how far the log was read, npos when something never came.
size_t log_in_and_run(HWND window, const LogFile& log, size_t at, HANDLE proc) {
  at = log.wait_for("assword:", at, proc);
  if (at == std::string::npos) return at;
  type_line(window, kPassword);
  // Input typed before the shell runs may be flushed by login: wait for
  // the prompt first.
  at = log.wait_for("$ ", at, proc);
  if (at == std::string::npos) return at;
  at = run_command(window, log, at, proc);
  if (at == std::string::npos) return at;
  std::string text = log.contents();
  EXPECT_EQ(text.compare(0, kLogHeader.size(), kLogHeader), 0) << text.substr(0, 80);
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  return at;
}

TEST(EndToEnd, TelnetLogsInByKeystrokesAndExits) {
  int port = env_port("MORVA_TELNET_PORT");
  ASSERT_NE(port, 0) << "run through tests/backends/with-login-servers.sh";
  LogFile log("telnet");
  set_session(log);
  MorvaProcess morva;
  ASSERT_TRUE(morva.start_offscreen("-load \"" + saved().name() + "\" -telnet 127.0.0.1 -P " +
                          std::to_string(port)));
  HWND window = uiprobe::wait_for_window(morva.pid(), "127.0.0.1 - Morva", kWaitMs, morva.handle());
  ASSERT_NE(window, nullptr);
  HANDLE proc = morva.handle();

  size_t at = log.wait_for("login: ", 0, proc);
  ASSERT_NE(at, std::string::npos) << log.contents();
  type_line(window, kUser);
  at = log_in_and_run(window, log, at, proc);
  ASSERT_NE(at, std::string::npos) << log.contents();
  screenshot(window, "telnet-session");

  // Closing a live session asks first; Cancel keeps it.
  uiprobe::close_window(window);
  HWND box = wait_for_box(morva.pid(), 10000);
  ASSERT_NE(box, nullptr);
  uiprobe::MessageBoxContent c;
  ASSERT_TRUE(uiprobe::read_message_box(box, &c));
  EXPECT_EQ(c.caption, "Morva Exit Confirmation");
  EXPECT_EQ(c.text, "Are you sure you want to close this session?");
  ASSERT_TRUE(uiprobe::press_button(box, "Cancel"));
  at = run_command(window, log, at, proc);
  ASSERT_NE(at, std::string::npos) << "the session did not go on after Cancel";

  // The shell's exit ends the session cleanly: CloseOnExit 1 closes the
  // window without a question, with exit code 0.
  type_line(window, "exit");
  EXPECT_EQ(morva.wait_exit(kWaitMs), 0);
}

// The control after the dialog label `label` (its field).
HWND dialog_field(HWND dlg, const char* label) {
  for (const auto& c : uiprobe::controls_of(dlg))
    if (uiprobe::strip_accelerator(c.text) == label) return GetDlgItem(dlg, c.id + 1);
  return nullptr;
}
HWND dialog_control(HWND dlg, const char* label) {
  for (const auto& c : uiprobe::controls_of(dlg))
    if (uiprobe::strip_accelerator(c.text) == label) return c.hwnd;
  return nullptr;
}

// A new user's start: no arguments, the settings dialog; the session log
// is asked for on the Logging panel, then a host typed, Telnet chosen and
// Open pressed.
TEST(EndToEnd, TelnetSessionOpenedFromTheSettingsDialog) {
  int port = env_port("MORVA_TELNET_PORT");
  ASSERT_NE(port, 0) << "run through tests/backends/with-login-servers.sh";
  LogFile log("dialog");
  MorvaProcess morva;
  ASSERT_TRUE(morva.start_offscreen(""));
  HWND dlg = uiprobe::wait_for_window(morva.pid(), "Morva Configuration", kWaitMs, morva.handle());
  ASSERT_NE(dlg, nullptr);
  HWND tree = GetDlgItem(dlg, 1008);
  auto settle = [&] {
    Sleep(100);
    DWORD_PTR r;
    SendMessageTimeoutA(dlg, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &r);
  };
  ASSERT_TRUE(uiprobe::select_tree_item(tree, "Session/Logging"));
  ASSERT_TRUE(uiprobe::click(dialog_control(dlg, "All session output")));
  ASSERT_TRUE(uiprobe::set_text(dialog_field(dlg, "Log file name:"), log.path().c_str()));
  ASSERT_TRUE(uiprobe::click(dialog_control(dlg, "Always overwrite it")));
  settle();
  ASSERT_TRUE(uiprobe::select_tree_item(tree, "Session"));
  ASSERT_TRUE(uiprobe::set_text(dialog_field(dlg, "Host Name (or IP address)"), "127.0.0.1"));
  ASSERT_TRUE(uiprobe::click(dialog_control(dlg, "Telnet")));
  settle();
  ASSERT_TRUE(uiprobe::set_text(dialog_field(dlg, "Port"), std::to_string(port).c_str()));
  settle();
  ASSERT_TRUE(uiprobe::press_button(dlg, "Open"));
  HWND window = uiprobe::wait_for_window(morva.pid(), "127.0.0.1 - Morva", kWaitMs, morva.handle());
  ASSERT_NE(window, nullptr);
  HANDLE proc = morva.handle();
  size_t at = log.wait_for("login: ", 0, proc);
  ASSERT_NE(at, std::string::npos) << log.contents();
  type_line(window, kUser);
  at = log_in_and_run(window, log, at, proc);
  ASSERT_NE(at, std::string::npos) << log.contents();
  type_line(window, "exit");
  // The default CloseOnExit closes the window after a clean exit.
  EXPECT_EQ(morva.wait_exit(kWaitMs), 0);
}

TEST(EndToEnd, RloginLogsInByKeystrokesAndExits) {
  int port = env_port("MORVA_RLOGIN_PORT");
  ASSERT_NE(port, 0) << "run through tests/backends/with-login-servers.sh";
  LogFile log("rlogin");
  set_session(log);
  saved().set("LocalUserName", kUser);
  MorvaProcess morva;
  ASSERT_TRUE(morva.start_offscreen("-load \"" + saved().name() + "\" -rlogin -l " + kUser +
                          " 127.0.0.1 -P " + std::to_string(port)));
  HWND window = uiprobe::wait_for_window(morva.pid(), "127.0.0.1 - Morva", kWaitMs, morva.handle());
  ASSERT_NE(window, nullptr);
  HANDLE proc = morva.handle();

  // The user name went in the handshake; without .rhosts rlogind hands
  // over to login, which asks for the password only.
  ASSERT_NE(log_in_and_run(window, log, 0, proc), std::string::npos) << log.contents();
  screenshot(window, "rlogin-session");

  type_line(window, "exit");
  EXPECT_EQ(morva.wait_exit(kWaitMs), 0);
}

TEST(EndToEnd, RawSessionCarriesBothWaysAndLogs) {
  LogFile log("raw");
  set_session(log);
  Session s(saved());
  s.offscreen = true;
  ASSERT_TRUE(s.start());
  HANDLE proc = s.morva.handle();
  s.server.send_text("\033[1mmorva raw peer\033[0m ready\r\n");
  ASSERT_NE(log.wait_for("morva raw peer\033[0m ready\r\n", 0, proc), std::string::npos)
      << log.contents();
  type_line(s.window, "hello, peer");
  EXPECT_EQ(s.server.take(12), "hello, peer\r");
  // Raw output is logged as it came, escape sequences included; the header
  // line first.
  std::string text = log.contents();
  EXPECT_EQ(text.compare(0, kLogHeader.size(), kLogHeader), 0) << text.substr(0, 80);
  EXPECT_NE(text.find("\033[1mmorva raw peer"), std::string::npos);
  screenshot(s.window, "raw-session");
  // The peer closing is a clean end: the window goes without a question.
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

}  // namespace

namespace {

// relay.exe of the test tree as a ProxyTelnetCommand template: the
// template's backslashes are escapes, so the path's are doubled.
std::string relay_template(const char* args) {
  const char* dir = getenv("MORVA_BINARY_DIR");
  std::string t = "Z:";
  for (const char* p = dir ? dir : ""; *p; p++) t += *p == '/' ? std::string("\\\\") : std::string(1, *p);
  return t + "\\\\relay.exe " + args;
}

void set_local_proxy(const std::string& tmpl) {
  saved().set("ProxyMethod", 5);
  saved().set("ProxyLocalhost", 1);  // the destination is on loopback
  saved().set("ProxyTelnetCommand", tmpl.c_str());
}

void clear_local_proxy() {
  saved().set("ProxyMethod", DWORD(0));
  saved().set("ProxyTelnetCommand", "connect %host %port\\n");
}

}  // namespace

// The connection is relay.exe, started as the local proxy command, whose
// standard input and output are the stream to telnetd. The shell's exit
// ends telnetd, then the relay, and the session ends cleanly.
TEST(EndToEnd, TelnetThroughLocalProxyCommand) {
  int port = env_port("MORVA_TELNET_PORT");
  ASSERT_NE(port, 0) << "run through tests/backends/with-login-servers.sh";
  LogFile log("localproxy");
  set_session(log);
  set_local_proxy(relay_template("%host %port"));
  MorvaProcess morva;
  ASSERT_TRUE(morva.start_offscreen("-load \"" + saved().name() + "\" -telnet 127.0.0.1 -P " +
                                    std::to_string(port)));
  HWND window = uiprobe::wait_for_window(morva.pid(), "127.0.0.1 - Morva", kWaitMs, morva.handle());
  ASSERT_NE(window, nullptr);
  HANDLE proc = morva.handle();
  size_t at = log.wait_for("login: ", 0, proc);
  ASSERT_NE(at, std::string::npos) << log.contents();
  type_line(window, kUser);
  at = log_in_and_run(window, log, at, proc);
  ASSERT_NE(at, std::string::npos) << log.contents();
  type_line(window, "exit");
  EXPECT_EQ(morva.wait_exit(kWaitMs), 0);
  clear_local_proxy();
}

// A command that cannot start gives end of file at once: the session ends
// (cleanly, CloseOnExit 1 closes the window) instead of waiting forever.
TEST(EndToEnd, LocalProxyCommandThatCannotStartEndsTheSession) {
  LogFile log("noproxy");
  set_session(log);
  set_local_proxy("Z:\\\\no\\\\such\\\\relay-4711.exe %host %port");
  MorvaProcess morva;
  ASSERT_TRUE(morva.start_offscreen("-load \"" + saved().name() + "\" -telnet 127.0.0.1 -P 23"));
  EXPECT_EQ(morva.wait_exit(kWaitMs), 0);
  clear_local_proxy();
}
