// morva.exe speaking SSH-1 under Wine to the test SSH-1 server
// (scripts/peers/peer-ssh1.sh, tests/ssh1/ssh1_server.py): `-1` on the
// command line with a new host key (the question's text, Yes, and the
// "rsa" cache entry read back with Wine's reg.exe), a -pw password, a pty
// that follows the window's size, compression and the packet log that
// shows the exit status but never the password; then saved sessions with
// SSH protocol 1, each cipher and TIS, against the cached key (no
// question), a paste in 512-byte pieces, and agent login and forwarding.
// The remote exit status is the program's exit code; the server's event
// log says what arrived.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/frontend/session_harness.h"
#include "tests/win32/morva_process.h"
#include "tests/win32/uiprobe.h"

namespace {

constexpr const char* kUser = "morvatest";
constexpr const char* kPassword = "morva-test-pw";
constexpr const char* kCachePath = "Software\\Oxtenbridge\\Halde\\SshHostKeys";
constexpr int kWaitMs = 30000;

TestSession& saved() {
  static TestSession s("test ssh1 e2e");
  return s;
}

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}
int port() { return atoi(env("MORVA_PEER_SSH1").c_str()); }
std::string server_log() { return file_text(env("MORVA_PEER_SSH1_DIR") + "/ssh1.log"); }
std::string cache_value_name() { return "rsa@" + std::to_string(port()) + ":127.0.0.1"; }

void set_cached_key(const char* text) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, kCachePath, &k), ERROR_SUCCESS);
  if (text)
    RegSetValueExA(k, cache_value_name().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   DWORD(strlen(text) + 1));
  else
    RegDeleteValueA(k, cache_value_name().c_str());
  RegCloseKey(k);
}

// The cached text for this server as reg.exe prints it; "" when absent.
std::string reg_query_cached_key() {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return "";
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  PROCESS_INFORMATION pi = {};
  std::string cl = "reg.exe query \"HKEY_CURRENT_USER\\" + std::string(kCachePath) + "\" /v " +
                   cache_value_name();
  std::string out;
  DWORD code = 1;
  if (CreateProcessA(nullptr, cl.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(wr);
    char buf[4096];
    DWORD n;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    WaitForSingleObject(pi.hProcess, 30000);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    CloseHandle(wr);
  }
  CloseHandle(rd);
  if (code != 0) return "";
  size_t at = out.find("REG_SZ");
  if (at == std::string::npos) return "";
  at = out.find_first_not_of(" \t", at + 6);
  size_t end = out.find_first_of("\r\n", at);
  return at == std::string::npos ? "" : out.substr(at, end - at);
}

class ForgetTheServersKey : public ::testing::Environment {
 public:
  void TearDown() override {
    if (port()) set_cached_key(nullptr);
  }
};
const auto* const forget_the_servers_key =
    ::testing::AddGlobalTestEnvironment(new ForgetTheServersKey);

std::string temp_file(const char* tag) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string p = std::string(dir) + "morva-ssh1-e2e-" + std::to_string(GetCurrentProcessId()) +
                  "-" + tag + ".log";
  DeleteFileA(p.c_str());
  return p;
}

// Waits until the server's log holds `text` after `from`; false on timeout.
bool wait_server_log(const std::string& text, size_t from, int timeout_ms = kWaitMs) {
  DWORD start = GetTickCount();
  while (int(GetTickCount() - start) < timeout_ms) {
    std::string s = server_log();
    if (s.size() > from && s.find(text, from) != std::string::npos) return true;
    Sleep(50);
  }
  return false;
}

HWND session_window(MorvaProcess& p) {
  DWORD start = GetTickCount();
  while (int(GetTickCount() - start) < kWaitMs) {
    for (const uiprobe::Window& w : uiprobe::list_top_level(p.pid()))
      if (w.class_name == "Morva" && w.visible) return w.hwnd;
    if (WaitForSingleObject(p.handle(), 50) == WAIT_OBJECT_0) break;
  }
  return nullptr;
}

bool have_peer() { return port() > 0 && !env("MORVA_PEER_SSH1_KEY").empty(); }

TEST(Ssh1EndToEnd, CommandLineNewKeyPtyResizeCompressionAndPacketLog) {
  if (!have_peer()) GTEST_FAIL() << "run through scripts/peers/run-with-peers.sh ssh1";
  set_cached_key(nullptr);
  std::string plog = temp_file("packets");
  set_window_defaults(saved(), 2);
  saved().set("LogType", 3);
  saved().set("LogFileName", plog.c_str());
  saved().set("LogFileClash", 1);
  saved().set("Compression", 1);
  saved().set("RemoteCommand", "sleep 3; exit 5");
  size_t from = server_log().size();
  MorvaProcess morva;
  ASSERT_TRUE(morva.start_offscreen("-load \"" + saved().name() + "\" -ssh -1 -l " + kUser +
                                    " -pw " + kPassword + " 127.0.0.1 -P " +
                                    std::to_string(port())));

  HWND box = uiprobe::wait_for_window(morva.pid(), "Morva Security Alert", kWaitMs, morva.handle());
  ASSERT_NE(box, nullptr);
  uiprobe::MessageBoxContent m;
  ASSERT_TRUE(uiprobe::read_message_box(box, &m));
  EXPECT_NE(m.text.find("The server's host key is not cached in the registry."), std::string::npos);
  EXPECT_NE(
      m.text.find("The server's rsa key fingerprint is:\n" + env("MORVA_PEER_SSH1_FP") + "\n"),
      std::string::npos)
      << m.text;
  ASSERT_TRUE(uiprobe::press_button(box, "Yes"));

  HWND win = session_window(morva);
  ASSERT_NE(win, nullptr);
  ASSERT_TRUE(wait_server_log("exec sleep 3; exit 5", from));
  // A drag of the bottom-right corner by whole cells, as the system runs it.
  RECT c, proposed;
  GetClientRect(win, &c);
  GetWindowRect(win, &proposed);
  SendMessageA(win, WM_ENTERSIZEMOVE, 0, 0);
  proposed.right += 10 * ((c.right - 2) / 80);
  proposed.bottom += 6 * ((c.bottom - 2) / 24);
  SendMessageA(win, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
  SetWindowPos(win, nullptr, proposed.left, proposed.top, proposed.right - proposed.left,
               proposed.bottom - proposed.top, SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageA(win, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_TRUE(wait_server_log("window-size 30 90 0 0", from));
  EXPECT_EQ(morva.wait_exit(kWaitMs), 5);  // the remote exit status

  EXPECT_EQ(reg_query_cached_key(), env("MORVA_PEER_SSH1_KEY"));
  std::string log = server_log().substr(from);
  EXPECT_NE(log.find("compression 6"), std::string::npos);
  EXPECT_NE(log.find("auth password ok"), std::string::npos);
  EXPECT_NE(log.find("child exited 5"), std::string::npos);
  EXPECT_NE(log.find("exit-confirmation"), std::string::npos);
  EXPECT_NE(log.find("pty xterm "), std::string::npos);
  std::string packets = file_text(plog);
  EXPECT_NE(packets.find("SSH1_CMSG_AUTH_PASSWORD"), std::string::npos);
  EXPECT_NE(packets.find("SSH1_SMSG_EXIT_STATUS"), std::string::npos);
  EXPECT_NE(packets.find("00 00 00 05"), std::string::npos);
  EXPECT_EQ(packets.find(kPassword), std::string::npos);
  DeleteFileA(plog.c_str());
}

// A pasted line of 2000 characters leaves in pieces of at most 512 bytes
// (the server logs each STDIN_DATA it receives).
TEST(Ssh1EndToEnd, PastedTextLeavesIn512BytePieces) {
  if (!have_peer()) GTEST_FAIL() << "run through scripts/peers/run-with-peers.sh ssh1";
  set_cached_key(env("MORVA_PEER_SSH1_KEY").c_str());
  set_window_defaults(saved(), 2);
  saved().set("RemoteCommand", "stty raw -echo; head -c 2000 >/dev/null; exit 6");
  size_t from = server_log().size();
  MorvaProcess morva;
  ASSERT_TRUE(morva.start_offscreen("-load \"" + saved().name() + "\" -ssh -1 -l " + kUser +
                                    " -pw " + kPassword + " 127.0.0.1 -P " +
                                    std::to_string(port())));
  HWND win = session_window(morva);
  ASSERT_NE(win, nullptr);
  ASSERT_TRUE(wait_server_log("exec stty raw", from));
  Sleep(500);
  std::wstring text(2000, L'x');
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  memcpy(GlobalLock(g), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(g);
  SetClipboardData(CF_UNICODETEXT, g);
  CloseClipboard();
  PostMessageA(win, WM_COMMAND, 400, 0);  // the context menu's Paste
  EXPECT_TRUE(wait_server_log("child exited 6", from));
  EXPECT_EQ(morva.wait_exit(kWaitMs), 6);  // the remote exit status
  std::string log = server_log().substr(from);
  std::string pieces;
  for (size_t at = log.find(" stdin "); at != std::string::npos; at = log.find(" stdin ", at + 1))
    pieces += log.substr(at + 1, log.find('\n', at) - at - 1) + ";";
  EXPECT_EQ(pieces, "stdin 512;stdin 512;stdin 512;stdin 464;");
}

// Saved sessions with SSH protocol 1: each cipher first in the list, and
// TIS answered from -pw; the key is known, so nothing is asked.
TEST(Ssh1EndToEnd, SavedSessionsEachCipherAndTis) {
  if (!have_peer()) GTEST_FAIL() << "run through scripts/peers/run-with-peers.sh ssh1";
  struct Row {
    const char* ciphers;
    int number;
    bool tis;
  } rows[] = {{"3des,WARN,aes,blowfish,arcfour,des", 3, false},
              {"blowfish,WARN,aes,3des,arcfour,des", 6, true},
              {"des,WARN,aes,blowfish,3des,arcfour", 2, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ciphers);
    set_cached_key(env("MORVA_PEER_SSH1_KEY").c_str());
    set_window_defaults(saved(), 2);
    saved().set("Protocol", "ssh");
    saved().set("HostName", "127.0.0.1");
    saved().set("PortNumber", DWORD(port()));
    saved().set("SshProt", DWORD(0));
    saved().set("UserName", kUser);
    saved().set("Cipher", row.ciphers);
    saved().set("AuthTIS", row.tis ? 1 : 0);
    saved().set("RemoteCommand", "exit 4");
    size_t from = server_log().size();
    MorvaProcess morva;
    ASSERT_TRUE(morva.start_offscreen("-load \"" + saved().name() + "\" -pw " +
                                      (row.tis ? "tis-answer" : kPassword)));
    EXPECT_EQ(morva.wait_exit(kWaitMs), 4);  // the remote exit status
    EXPECT_EQ(uiprobe::wait_for_window(morva.pid(), "Morva Security Alert", 0), nullptr);
    std::string log = server_log().substr(from);
    EXPECT_NE(log.find("cipher " + std::to_string(row.number) + " client-flags 1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(row.tis ? "auth tis ok" : "auth password ok"), std::string::npos) << log;
    EXPECT_NE(log.find("child exited 4"), std::string::npos) << log;
  }
}

// test_agent.exe holds the SSH-1 key the server accepts: the login needs
// no password; with agent forwarding, ssh-add on the server lists its SSH-2
// key through the channel. (Alone in its test entry: every SSH session
// sees an agent.)
TEST(Ssh1EndToEndAgent, LogsInWithTheAgentsRsaKey) {
  if (!have_peer()) GTEST_FAIL() << "run through scripts/peers/run-with-peers.sh ssh1";
  std::string agent = env("MORVA_BINARY_DIR") + "/test_agent.exe";
  std::string keys = env("MORVA_SOURCE_DIR") + "/tests/data/keys/";
  std::string cmd = "\"" + agent + "\" \"" + keys + "rsa1.key\" \"" + keys + "rsa-v2.hpk\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(
      CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  HWND agent_window = nullptr;
  for (int i = 0; i < 200 && !agent_window; i++) {
    agent_window = FindWindowA("Ambrile", "Ambrile");
    if (!agent_window) Sleep(50);
  }
  ASSERT_NE(agent_window, nullptr);

  set_cached_key(env("MORVA_PEER_SSH1_KEY").c_str());
  set_window_defaults(saved(), 2);
  saved().set("AgentFwd", 1);
  saved().set("RemoteCommand",
              "ssh-add -l | grep -q 'rsa-key fixture (RSA)'; r=$?; sleep 1; exit $r");
  size_t from = server_log().size();
  MorvaProcess morva;
  ASSERT_TRUE(morva.start_offscreen("-load \"" + saved().name() + "\" -ssh -1 -l " + kUser +
                                    " 127.0.0.1 -P " + std::to_string(port())));
  EXPECT_EQ(morva.wait_exit(kWaitMs), 0);  // the remote exit status
  std::string log = server_log().substr(from);
  EXPECT_NE(log.find("auth rsa ok"), std::string::npos) << log;
  EXPECT_EQ(log.find("auth password"), std::string::npos) << log;
  EXPECT_NE(log.find("agent forwarding"), std::string::npos) << log;
  EXPECT_NE(log.find("open agent"), std::string::npos) << log;
  EXPECT_NE(log.find("child exited 0"), std::string::npos) << log;

  PostMessageA(agent_window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
}

}  // namespace
