// Starting morva.exe from a Wine test and waiting for what it shows.
#pragma once
#include <windows.h>

#include <string>

// The morva.exe of this build tree: $MORVA_BINARY_DIR (a Unix path, seen
// through Wine's Z: drive) or two folders above the test program.
std::string morva_exe_path();

class MorvaProcess {
 public:
  MorvaProcess() = default;
  MorvaProcess(const MorvaProcess&) = delete;
  MorvaProcess& operator=(const MorvaProcess&) = delete;
  // Ends the process if it still runs.
  ~MorvaProcess();

  // Starts "morva.exe ARGS" (ARGS exactly as the command-line tail).
  bool start(const std::string& args, bool inherit_handles = false);
  // Waits for the first visible top-level window; null when the process
  // ends first or the time runs out.
  HWND wait_for_window(int timeout_ms = 20000);
  // Waits for the end; the exit code, or -1 on timeout.
  long wait_exit(int timeout_ms = 20000);
  DWORD pid() const { return pi_.dwProcessId; }

 private:
  PROCESS_INFORMATION pi_{};
};
