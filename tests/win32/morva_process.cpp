/*
 * Runs morva.exe in child processes for the Windows tests, and sets up and reads what surrounds
 * it: its windows, exit codes, registry values and command line. Both start methods go through
 * create, which fills pi_; the wait methods and the destructor work on the handles kept there, so
 * a start has to succeed before any wait. run_many combines these steps for several processes at
 * once, and run_morva is the same for a single one.
 */
#include "tests/win32/morva_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/win32/uiprobe.h"

std::string morva_exe_path() {
  if (const char* dir = getenv("MORVA_BINARY_DIR")) {
    std::string p = dir;
    for (char& c : p)
      if (c == '/') c = '\\';
    // A Unix path under Wine is reached through drive Z:, so /home/b becomes Z:\home\b.
    if (!p.empty() && p[0] == '\\') p = "Z:" + p;
    return p + "\\morva.exe";
  }
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string p(self, n);
  // The first pass drops the program's own name and the next two drop a directory each:
  // C:\b\tests\win32\t.exe gives C:\b.
  for (int up = 0; up < 3; up++) p = p.substr(0, p.find_last_of('\\'));
  return p + "\\morva.exe";
}

MorvaProcess::~MorvaProcess() {
  if (pi_.hProcess) {
    // A wait of 0 ms only asks whether the process still runs. One that does is ended, then given
    // up to 5 seconds to be gone before the handles are closed.
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 5000);
    }
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
}

bool MorvaProcess::create(const std::string& args, bool inherit_handles, STARTUPINFOA* si) {
  std::string exe = exe_.empty() ? morva_exe_path() : exe_;
  // The quotes keep a path with spaces together as the first argument.
  std::string line = "\"" + exe + "\" " + args;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  return CreateProcessA(exe.c_str(), buf.data(), nullptr, nullptr, inherit_handles, 0, nullptr,
                        nullptr, si, &pi_) != 0;
}

bool MorvaProcess::start(const std::string& args, bool inherit_handles) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  return create(args, inherit_handles, &si);
}

bool MorvaProcess::start_offscreen(const std::string& args) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  // The first window's default position and show state come from here.
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USEPOSITION;
  // Shows the window without activating it, so a test does not take the focus.
  si.wShowWindow = SW_SHOWNOACTIVATE;
  si.dwX = DWORD(offscreen_x());
  si.dwY = 0;
  return create(args, false, &si);
}

// Just beyond the right edge of the primary screen: a width of 1920 gives 2020.
int offscreen_x() { return GetSystemMetrics(SM_CXSCREEN) + 100; }

// Moves the window to the top left corner above the others, or back off the screen. Its size and
// the active window stay as they are.
void show_on_screen(HWND window, bool shown) {
  SetWindowPos(window, shown ? HWND_TOPMOST : HWND_NOTOPMOST, shown ? 0 : offscreen_x(), 0, 0, 0,
               SWP_NOSIZE | SWP_NOACTIVATE);
}

HWND MorvaProcess::wait_for_window(int timeout_ms) {
  return uiprobe::wait_for_window(pi_.dwProcessId, nullptr, timeout_ms, pi_.hProcess);
}

// Gives -1 when the process has not ended in time, otherwise its exit code.
long MorvaProcess::wait_exit(int timeout_ms) {
  if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<long>(code);
}


// Runs morva.exe once for each command-line tail, all at the same time;
// when one shows a window, reads it as a message box and presses `press`
// (when not null). Returns what each showed and its exit code.
std::vector<BoxSeen> run_many(const std::vector<std::string>& tails, const char* press,
                              bool inherit_handles) {
  // Held by pointer so that each process object stays in place while the vector grows. Leaving the
  // function destroys them, which also ends any that still run.
  std::vector<std::unique_ptr<MorvaProcess>> procs;
  for (const std::string& t : tails) {
    procs.push_back(std::make_unique<MorvaProcess>());
    EXPECT_TRUE(procs.back()->start(t, inherit_handles)) << morva_exe_path();
  }
  std::vector<BoxSeen> seen(tails.size());
  for (size_t i = 0; i < procs.size(); i++) {
    if (HWND w = procs[i]->wait_for_window()) {
      seen[i].shown = true;
      EXPECT_TRUE(uiprobe::read_message_box(w, &seen[i].box));
      if (press) {
        EXPECT_TRUE(uiprobe::press_button(w, press)) << "no button " << press;
      }
    }
  }
  // Exit codes are collected only after the loop over the boxes, since a process waiting on its
  // box cannot end before a button is pressed.
  for (size_t i = 0; i < procs.size(); i++) seen[i].exit_code = procs[i]->wait_exit();
  return seen;
}

BoxSeen run_morva(const std::string& args, const char* press, bool inherit_handles) {
  return run_many({args}, press, inherit_handles)[0];
}


bool key_exists(const char* path) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

bool put_text(const char* key, const char* name, const char* value) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return false;
  LONG r = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(strlen(value)));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

// Creates the key if it does not exist yet, so a test need not prepare it.
bool put_int(const char* key, const char* name, DWORD value) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS)
    return false;
  LONG r = RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

void delete_tree(const char* path) { RegDeleteTreeA(HKEY_CURRENT_USER, path); }

// Returns an empty string when any step fails. The addresses found on the way belong to the other
// process, so they are read with ReadProcessMemory and not dereferenced here.
std::wstring process_command_line(HANDLE process) {
  struct BasicInformation {
    LONG exit_status;
    void* peb;
    ULONG_PTR affinity;
    LONG priority;
    ULONG_PTR pid;
    ULONG_PTR parent;
  };
  using QueryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
  BasicInformation bi{};
  if (!query || query(process, 0, &bi, sizeof bi, nullptr) != 0) return L"";
  // 32-bit layouts: the parameters pointer at 0x10 of the block, the command
  // line (length in bytes, maximum, buffer) at 0x40 of the parameters.
  ULONG_PTR params = 0;
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, static_cast<char*>(bi.peb) + 0x10, &params, sizeof params, &got))
    return L"";
  struct {
    USHORT length;
    USHORT maximum;
    ULONG_PTR buffer;
  } cmd{};
  if (!ReadProcessMemory(process, reinterpret_cast<char*>(params) + 0x40, &cmd, sizeof cmd, &got))
    return L"";
  // The length is in bytes and a wide character takes two, so 20 bytes give 10 characters.
  std::wstring text(cmd.length / 2, L'\0');
  if (!text.empty() &&
      !ReadProcessMemory(process, reinterpret_cast<void*>(cmd.buffer), &text[0], cmd.length, &got))
    return L"";
  return text;
}
