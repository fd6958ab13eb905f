// morva.exe started with its window beyond the right edge of the display,
// without taking the focus. Tests that run beside others on the one test
// display use it: a window that appears on top covers whatever another test
// is capturing at that moment. on_screen() brings it back for a picture.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win32/morva_process.h"

class OffscreenMorva {
 public:
  OffscreenMorva() = default;
  OffscreenMorva(const OffscreenMorva&) = delete;
  OffscreenMorva& operator=(const OffscreenMorva&) = delete;
  ~OffscreenMorva() {
    if (!pi_.hProcess) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 5000);
    }
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }

  // Starts "morva.exe ARGS".
  bool start(const std::string& args) {
    std::string exe = morva_exe_path();
    std::string line = "\"" + exe + "\" " + args;
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    // The first window's default position and show state come from here.
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USEPOSITION;
    si.wShowWindow = SW_SHOWNOACTIVATE;
    si.dwX = DWORD(offscreen_x());
    si.dwY = 0;
    return CreateProcessA(exe.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi_) != 0;
  }
  DWORD pid() const { return pi_.dwProcessId; }
  HANDLE handle() const { return pi_.hProcess; }
  // The exit code, or -1 when it did not end in time.
  long wait_exit(int timeout_ms = 20000) {
    if (WaitForSingleObject(pi_.hProcess, DWORD(timeout_ms)) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return long(code);
  }

  static int offscreen_x() { return GetSystemMetrics(SM_CXSCREEN) + 100; }
  // Shows the window on the display above the others, or puts it back.
  static void on_screen(HWND window, bool shown) {
    SetWindowPos(window, shown ? HWND_TOPMOST : HWND_NOTOPMOST, shown ? 0 : offscreen_x(), 0, 0,
                 0, SWP_NOSIZE | SWP_NOACTIVATE);
  }

 private:
  PROCESS_INFORMATION pi_{};
};
