#include "tests/win32/morva_process.h"

#include <cstdlib>
#include <vector>

#include "tests/win32/uiprobe.h"

std::string morva_exe_path() {
  if (const char* dir = getenv("MORVA_BINARY_DIR")) {
    std::string p = dir;
    for (char& c : p)
      if (c == '/') c = '\\';
    if (!p.empty() && p[0] == '\\') p = "Z:" + p;
    return p + "\\morva.exe";
  }
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string p(self, n);
  for (int up = 0; up < 3; up++) p = p.substr(0, p.find_last_of('\\'));
  return p + "\\morva.exe";
}

MorvaProcess::~MorvaProcess() {
  if (pi_.hProcess) {
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 5000);
    }
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
}

bool MorvaProcess::start(const std::string& args, bool inherit_handles) {
  std::string exe = morva_exe_path();
  std::string line = "\"" + exe + "\" " + args;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  return CreateProcessA(exe.c_str(), buf.data(), nullptr, nullptr, inherit_handles, 0, nullptr,
                        nullptr, &si, &pi_) != 0;
}

HWND MorvaProcess::wait_for_window(int timeout_ms) {
  return uiprobe::wait_for_window(pi_.dwProcessId, nullptr, timeout_ms, pi_.hProcess);
}

long MorvaProcess::wait_exit(int timeout_ms) {
  if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<long>(code);
}
