// morva.exe -ssh end to end under Wine against OpenSSH's sshd as it ships
// (scripts/peers/peer-sshstock.sh: only port, address, an RSA host key and
// the test keys set), driven through its window with the UI probe: the
// host-key questions with their exact texts and what each answer leaves in
// the registry (read back with Wine's reg.exe), the password typed into the
// window, a wrong one refused, output in the session log, a window resize
// reaching the remote pty, and the remote exit status or signal as the
// program's exit code. Agent login runs test_agent.exe beside it.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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
  static TestSession s("test ssh e2e");
  return s;
}

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}
int port() { return atoi(env("MORVA_PEER_SSHSTOCK").c_str()); }
// A Unix path as Wine's Z: drive shows it.
std::string wine_path(const std::string& unix_path) {
  std::string p = "Z:";
  for (char c : unix_path) p += c == '/' ? '\\' : c;
  return p;
}
std::string peer_file(const char* name) {
  return wine_path(env("MORVA_PEER_SSHSTOCK_DIR") + "/" + name);
}
std::string cache_value_name() { return "rsa2@" + std::to_string(port()) + ":127.0.0.1"; }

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

// The cache entry this program's server left goes when the program ends.
class ForgetTheServersKey : public ::testing::Environment {
 public:
  void TearDown() override {
    if (port()) set_cached_key(nullptr);
  }
};
const auto* const forget_the_servers_key =
    ::testing::AddGlobalTestEnvironment(new ForgetTheServersKey);

// Runs a Win32 program of the Wine installation and collects its output.
std::string run_capture(const std::string& command_line, DWORD* exit_code) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return "";
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::string cl = command_line, out;
  if (CreateProcessA(nullptr, cl.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(wr);
    char buf[4096];
    DWORD n;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
    WaitForSingleObject(pi.hProcess, 30000);
    GetExitCodeProcess(pi.hProcess, exit_code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  } else {
    CloseHandle(wr);
  }
  CloseHandle(rd);
  return out;
}

// The cached text for this server as `reg query` prints it; "" when absent.
std::string reg_query_cached_key() {
  DWORD code = 1;
  std::string out = run_capture("reg.exe query \"HKEY_CURRENT_USER\\" + std::string(kCachePath) +
                                    "\" /v " + cache_value_name(),
                                &code);
  if (code != 0) return "";
  size_t at = out.find("REG_SZ");
  if (at == std::string::npos) return "";
  at = out.find_first_not_of(" \t", at + 6);
  size_t end = out.find_first_of("\r\n", at);
  return at == std::string::npos ? "" : out.substr(at, end - at);
}

// The session log of one run, removed when done.
class LogFile {
 public:
  explicit LogFile(const char* tag) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    path_ = std::string(dir) + "morva-ssh-e2e-" + std::to_string(GetCurrentProcessId()) + "-" +
            tag + ".log";
    DeleteFileA(path_.c_str());
  }
  ~LogFile() { DeleteFileA(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string contents() const { return file_text(path_); }
  // Waits until `text` appears at or after `from`; its end, or npos when it
  // did not come before the time ran out or the process ended.
  size_t wait_for(const std::string& text, size_t from, HANDLE process,
                  int timeout_ms = kWaitMs) const {
    DWORD start = GetTickCount();
    for (;;) {
      bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
      std::string s = contents();
      size_t at = s.size() > from ? s.find(text, from) : std::string::npos;
      if (at != std::string::npos) return at + text.size();
      if (ended || int(GetTickCount() - start) > timeout_ms) return std::string::npos;
      Sleep(50);
    }
  }

 private:
  std::string path_;
};

void type_line(HWND window, const std::string& text) {
  uiprobe::send_chars(window, text.c_str());
  uiprobe::send_key(window, VK_RETURN);
}

// The session window (class "Morva": the shell retitles it).
HWND session_window(MorvaProcess& p) {
  DWORD start = GetTickCount();
  while (int(GetTickCount() - start) < kWaitMs) {
    for (const uiprobe::Window& w : uiprobe::list_top_level(p.pid()))
      if (w.class_name == "Morva" && w.visible) return w.hwnd;
    if (WaitForSingleObject(p.handle(), 50) == WAIT_OBJECT_0) break;
  }
  return nullptr;
}

// One run of morva.exe -ssh against the stock sshd, logging all session
// output to its own file.
struct SshRun {
  // `remote_command` runs in place of the shell when not empty.
  // LogType 2 logs all session output, 3 the SSH packets.
  explicit SshRun(const char* tag, const char* remote_command = "", DWORD log_type = 2,
                  const std::string& extra = "")
      : log(tag) {
    set_window_defaults(saved(), 1);
    saved().set("LogType", log_type);
    saved().set("LogFileName", log.path().c_str());
    saved().set("LogFileClash", 1);
    saved().set("RemoteCommand", remote_command);
    started = morva.start_offscreen("-load \"" + saved().name() + "\" -ssh -l " + kUser + " " +
                                    extra + " 127.0.0.1 -P " + std::to_string(port()));
  }
  HANDLE proc() { return morva.handle(); }
  LogFile log;
  MorvaProcess morva;
  bool started = false;
};

std::string new_key_text(const std::string& fp) {
  return "The server's host key is not cached in the registry. You\n"
         "have no guarantee that the server is the computer you\n"
         "think it is.\n"
         "The server's rsa2 key fingerprint is:\n" +
         fp +
         "\n"
         "If you trust this host, hit Yes to add the key to\n"
         "Morva's cache and carry on connecting.\n"
         "If you want to carry on connecting just once, without\n"
         "adding the key to the cache, hit No.\n"
         "If you do not trust this host, hit Cancel to abandon the\n"
         "connection.\n";
}

std::string changed_key_text(const std::string& fp) {
  return "WARNING - POTENTIAL SECURITY BREACH!\n"
         "\n"
         "The server's host key does not match the one Morva has\n"
         "cached in the registry. This means that either the\n"
         "server administrator has changed the host key, or you\n"
         "have actually connected to another computer pretending\n"
         "to be the server.\n"
         "The new rsa2 key fingerprint is:\n" +
         fp +
         "\n"
         "If you were expecting this change and trust the new key,\n"
         "hit Yes to update Morva's cache and continue connecting.\n"
         "If you want to carry on connecting but without updating\n"
         "the cache, hit No.\n"
         "If you want to abandon the connection completely, hit\n"
         "Cancel. Hitting Cancel is the ONLY guaranteed safe\n"
         "choice.\n";
}

// Waits for the host-key box, checks its caption, text and buttons, and
// presses `answer`.
void answer_host_key_box(MorvaProcess& p, const std::string& text, const char* answer) {
  HWND box = uiprobe::wait_for_window(p.pid(), "Morva Security Alert", kWaitMs, p.handle());
  ASSERT_NE(box, nullptr) << "no host-key box";
  uiprobe::MessageBoxContent m;
  ASSERT_TRUE(uiprobe::read_message_box(box, &m));
  EXPECT_EQ(m.caption, "Morva Security Alert");
  EXPECT_EQ(m.text, text);
  EXPECT_EQ(m.buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
  ASSERT_TRUE(uiprobe::press_button(box, answer));
}

const std::string kPasswordPrompt = std::string(kUser) + "@127.0.0.1's password: ";

// Types the password at the prompt and waits for the shell's prompt.
size_t log_in(SshRun& r, HWND window, size_t at, const char* password = kPassword) {
  at = r.log.wait_for(kPasswordPrompt, at, r.proc());
  if (at == std::string::npos) return at;
  type_line(window, password);
  return r.log.wait_for("$ ", at, r.proc());
}

// `stty size` at the shell: "ROWS COLS", read from the log after `*at`.
std::string remote_size(SshRun& r, HWND window, size_t* at) {
  type_line(window, "stty size; echo size-done");
  size_t end = r.log.wait_for("\nsize-done", *at, r.proc());
  if (end == std::string::npos) return "";
  std::string s = r.log.contents().substr(*at, end - *at);
  *at = end;
  // The line before the marker holds the answer (after whatever the shell
  // sent before it on that line, such as the end of bracketed paste).
  size_t line_end = s.rfind("\r\nsize-done");
  if (line_end == std::string::npos || line_end == 0) return "";
  size_t line_start = s.find_last_of("\r\n", line_end - 1) + 1;
  return s.substr(line_start, line_end - line_start);
}

RECT window_rect(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  return r;
}

// A drag of the bottom-right corner by whole cells, as the system runs it.
void drag_bigger(HWND w, int cols, int rows) {
  RECT c;
  GetClientRect(w, &c);
  int cw = (c.right - 2) / 80, ch = (c.bottom - 2) / 24;  // one-pixel border
  RECT proposed = window_rect(w);
  SendMessageA(w, WM_ENTERSIZEMOVE, 0, 0);
  proposed.right += cols * cw;
  proposed.bottom += rows * ch;
  SendMessageA(w, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
  SetWindowPos(w, nullptr, proposed.left, proposed.top, proposed.right - proposed.left,
               proposed.bottom - proposed.top, SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageA(w, WM_EXITSIZEMOVE, 0, 0);
}

bool have_peer() { return port() != 0 && !env("MORVA_PEER_SSHSTOCK_FP").empty(); }
#define NEED_PEER() \
  if (!have_peer()) GTEST_FAIL() << "run through scripts/peers/run-with-peers.sh sshstock"

// A first connection: the new-key question, answered Yes, stores the key
// as the numbers sshd's key file holds; the typed password logs in; the
// output and a resize reach the log; `exit 3` is the program's exit code.
TEST(SshEndToEnd, NewKeyPasswordResizeAndExitStatus) {
  NEED_PEER();
  set_cached_key(nullptr);
  SshRun r("first");
  ASSERT_TRUE(r.started);
  answer_host_key_box(r.morva, new_key_text(env("MORVA_PEER_SSHSTOCK_FP")), "Yes");
  HWND window = session_window(r.morva);
  ASSERT_NE(window, nullptr);
  size_t at = log_in(r, window, 0);
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  EXPECT_EQ(reg_query_cached_key(), env("MORVA_PEER_SSHSTOCK_KEY"));

  type_line(window, "echo morva-$((6*7))");
  at = r.log.wait_for("morva-42", at, r.proc());
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  std::string text = r.log.contents();
  EXPECT_EQ(text.rfind("=~=~=~=~=~=~=~=~=~=~=~= Halde log ", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password reached the log";

  EXPECT_EQ(remote_size(r, window, &at), "24 80");
  drag_bigger(window, 10, 3);
  EXPECT_EQ(remote_size(r, window, &at), "27 90");

  type_line(window, "exit 3");
  EXPECT_EQ(r.morva.wait_exit(kWaitMs), 3);
}

// A known key connects without a question. A wrong password is refused
// with "Access denied" and asked again; a signal ending the shell gives the
// signal's exit code (SIGSEGV: 139).
TEST(SshEndToEnd, KnownKeyWrongPasswordAndSignal) {
  NEED_PEER();
  set_cached_key(env("MORVA_PEER_SSHSTOCK_KEY").c_str());
  SshRun r("known");
  ASSERT_TRUE(r.started);
  HWND window = session_window(r.morva);
  ASSERT_NE(window, nullptr);
  size_t at = r.log.wait_for(kPasswordPrompt, 0, r.proc());
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  EXPECT_EQ(uiprobe::wait_for_window(r.morva.pid(), "Morva Security Alert", 0), nullptr);
  type_line(window, "not-the-password");
  at = r.log.wait_for("Access denied\r\n", at, r.proc());
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  at = log_in(r, window, at);
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  type_line(window, "kill -SEGV $$");
  EXPECT_EQ(r.morva.wait_exit(kWaitMs), 139);
}

// The SSH packet log: the command's output in the channel data as it
// came, the password (given with -pw) blanked in its request (SSHLogOmitPasswords is
// on by default), the event log lines beside the packets.
TEST(SshEndToEnd, PacketLogShowsOutputButNotThePassword) {
  NEED_PEER();
  set_cached_key(env("MORVA_PEER_SSHSTOCK_KEY").c_str());
  SshRun r("packets", "echo pkt-$((6*7)); exit 4", 3, std::string("-pw ") + kPassword);
  ASSERT_TRUE(r.started);
  // -pw is wiped from the command line the system keeps for the process
  // (by the time the window is up).
  ASSERT_NE(session_window(r.morva), nullptr);
  std::wstring cl = process_command_line(r.proc());
  EXPECT_NE(cl.find(L"-pw"), std::wstring::npos);
  EXPECT_EQ(cl.find(L"morva-test-pw"), std::wstring::npos);
  EXPECT_EQ(r.morva.wait_exit(kWaitMs), 4);
  std::string text = r.log.contents();
  EXPECT_NE(text.find("Event Log: Sent password"), std::string::npos) << text;
  size_t request = text.find("Outgoing packet type 50 / 0x32 (SSH2_MSG_USERAUTH_REQUEST)");
  ASSERT_NE(request, std::string::npos) << text;
  EXPECT_NE(text.find(" XX XX XX XX", request), std::string::npos) << text;
  EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  size_t data = text.find("Incoming packet type 94 / 0x5e (SSH2_MSG_CHANNEL_DATA)");
  ASSERT_NE(data, std::string::npos) << text;
  EXPECT_NE(text.find("pkt-42", data), std::string::npos) << text;
}

// An encrypted key file given with -i: its passphrase typed into the
// window, a wrong one answered "Wrong passphrase" and asked again.
TEST(SshEndToEnd, KeyFilePassphraseTypedInTheWindow) {
  NEED_PEER();
  set_cached_key(env("MORVA_PEER_SSHSTOCK_KEY").c_str());
  SshRun r("keyfile", "echo key-$((6*7)); exit 6", 2,
           "-i \"" + wine_path(env("MORVA_SOURCE_DIR") + "/tests/data/keys/rsa-v2-aes.hpk") + "\"");
  ASSERT_TRUE(r.started);
  HWND window = session_window(r.morva);
  ASSERT_NE(window, nullptr);
  const std::string prompt = "Passphrase for key \"rsa-key fixture\": ";
  size_t at = r.log.wait_for(prompt, 0, r.proc());
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  type_line(window, "not the passphrase");
  at = r.log.wait_for("Wrong passphrase\r\n", at, r.proc());
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  at = r.log.wait_for(prompt, at, r.proc());
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  type_line(window, "correct horse battery staple");
  EXPECT_NE(r.log.wait_for("key-42", at, r.proc()), std::string::npos) << r.log.contents();
  EXPECT_EQ(r.morva.wait_exit(kWaitMs), 6);
  std::string text = r.log.contents();
  EXPECT_EQ(text.find("battery"), std::string::npos) << "the passphrase reached the log";
  EXPECT_EQ(text.find("password"), std::string::npos) << text;
}

// Renames the waiting host key over sshd's own (and back when done): sshd
// reads it for each new connection.
class SwappedHostKey {
 public:
  SwappedHostKey() {
    ok_ = MoveFileExA(peer_file("host_rsa").c_str(), peer_file("host_rsa.a").c_str(), 0) &&
          MoveFileExA(peer_file("host_rsa.b").c_str(), peer_file("host_rsa").c_str(), 0);
  }
  ~SwappedHostKey() {
    MoveFileExA(peer_file("host_rsa").c_str(), peer_file("host_rsa.b").c_str(), 0);
    MoveFileExA(peer_file("host_rsa.a").c_str(), peer_file("host_rsa").c_str(), 0);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// A swapped host key: the changed-key warning. Cancel abandons the
// connection and leaves the cache as it was; No connects once without
// storing the new key; Yes stores it.
TEST(SshEndToEnd, ChangedKeyWarning) {
  NEED_PEER();
  const std::string cached = env("MORVA_PEER_SSHSTOCK_KEY");
  set_cached_key(cached.c_str());
  SwappedHostKey swap;
  ASSERT_TRUE(swap.ok());
  const std::string warning = changed_key_text(env("MORVA_PEER_SSHSTOCK_FP_B"));
  {
    SshRun r("cancel");
    ASSERT_TRUE(r.started);
    answer_host_key_box(r.morva, warning, "Cancel");
    EXPECT_EQ(r.morva.wait_exit(kWaitMs), 0);  // a clean end the user chose
    EXPECT_EQ(reg_query_cached_key(), cached);
  }
  {
    SshRun r("once");
    ASSERT_TRUE(r.started);
    answer_host_key_box(r.morva, warning, "No");
    HWND window = session_window(r.morva);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(log_in(r, window, 0), std::string::npos) << r.log.contents();
    type_line(window, "exit");
    EXPECT_EQ(r.morva.wait_exit(kWaitMs), 0);
    EXPECT_EQ(reg_query_cached_key(), cached);
  }
  {
    SshRun r("update");
    ASSERT_TRUE(r.started);
    answer_host_key_box(r.morva, warning, "Yes");
    HWND window = session_window(r.morva);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(log_in(r, window, 0), std::string::npos) << r.log.contents();
    EXPECT_EQ(reg_query_cached_key(), env("MORVA_PEER_SSHSTOCK_KEY_B"));
    type_line(window, "exit");
    EXPECT_EQ(r.morva.wait_exit(kWaitMs), 0);
  }
}

// Our own agent holding a fixture key (test_agent.exe), until the end of
// the test.
class Agent {
 public:
  explicit Agent(const char* key_file) {
    std::string cmd = "\"" + env("MORVA_BINARY_DIR") + "/test_agent.exe\" \"" +
                      env("MORVA_SOURCE_DIR") + "/tests/data/keys/" + key_file + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi_))
      return;
    started_ = true;
    DWORD start = GetTickCount();
    while (!FindWindowA("Ambrile", "Ambrile") && int(GetTickCount() - start) < kWaitMs)
      if (WaitForSingleObject(pi_.hProcess, 50) == WAIT_OBJECT_0) return;
    running_ = FindWindowA("Ambrile", "Ambrile") != nullptr;
  }
  ~Agent() {
    if (!started_) return;
    if (HWND w = FindWindowA("Ambrile", "Ambrile")) PostMessageA(w, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 1);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  bool running() const { return running_; }

 private:
  PROCESS_INFORMATION pi_ = {};
  bool started_ = false, running_ = false;
};

// Agent login: the agent's RSA key (in sshd's authorized keys) logs in
// with no password asked, and the command's status is the exit code. Its
// own ctest entry runs it alone: no other test may meet the agent.
TEST(SshEndToEndAgent, LogsInWithTheAgentsRsaKey) {
  NEED_PEER();
  ASSERT_EQ(FindWindowA("Ambrile", "Ambrile"), nullptr) << "an agent is running already";
  Agent agent("rsa-v2.hpk");
  ASSERT_TRUE(agent.running());
  set_cached_key(env("MORVA_PEER_SSHSTOCK_KEY").c_str());
  SshRun r("agent", "echo agent-$((6*7)); exit 5");
  ASSERT_TRUE(r.started);
  size_t at = r.log.wait_for(
      "Authenticating with public key \"rsa-key fixture\" from agent\r\n", 0, r.proc());
  ASSERT_NE(at, std::string::npos) << r.log.contents();
  EXPECT_NE(r.log.wait_for("agent-42", at, r.proc()), std::string::npos) << r.log.contents();
  EXPECT_EQ(r.morva.wait_exit(kWaitMs), 5);
  EXPECT_EQ(r.log.contents().find("password"), std::string::npos) << r.log.contents();
}

}  // namespace
