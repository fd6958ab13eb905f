// Starting morva.exe from a Wine test and waiting for what it shows.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "tests/win32/uiprobe.h"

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

  // Runs this copy of the program instead of the build tree's (set before
  // starting).
  void use_exe(const std::string& path) { exe_ = path; }
  // Starts "morva.exe ARGS" (ARGS exactly as the command-line tail).
  bool start(const std::string& args, bool inherit_handles = false);
  // The same with the first window beyond the right edge of the display and
  // without taking the focus. Tests that run beside others on the one test
  // display use it: a window that appears on top covers whatever another
  // test is capturing at that moment.
  bool start_offscreen(const std::string& args);
  // Waits for the first visible top-level window; null when the process
  // ends first or the time runs out.
  HWND wait_for_window(int timeout_ms = 20000);
  // Waits for the end; the exit code, or -1 on timeout.
  long wait_exit(int timeout_ms = 20000);
  DWORD pid() const { return pi_.dwProcessId; }
  HANDLE handle() const { return pi_.hProcess; }

 private:
  bool create(const std::string& args, bool inherit_handles, STARTUPINFOA* si);
  PROCESS_INFORMATION pi_{};
  std::string exe_;
};

// The x position beyond the display's right edge, and a window brought on
// the display above the others (for a picture) or put back there.
int offscreen_x();
void show_on_screen(HWND window, bool shown);

// What one run showed: its first window read as a message box, and its
// exit code (-1 when it did not end).
struct BoxSeen {
  bool shown = false;
  uiprobe::MessageBoxContent box;
  long exit_code = -1;
};

// Runs morva.exe once for each command-line tail, all at the same time;
// when one shows a window, reads it as a message box and presses `press`
// (when not null).
std::vector<BoxSeen> run_many(const std::vector<std::string>& tails, const char* press = "OK",
                              bool inherit_handles = false);
BoxSeen run_morva(const std::string& args, const char* press = "OK",
                  bool inherit_handles = false);

// The current user's registry, for setting up and checking sessions.
bool key_exists(const char* path);
// Texts are written as the store writes them: without a terminator.
bool put_text(const char* key, const char* name, const char* value);
bool put_int(const char* key, const char* name, DWORD value);
void delete_tree(const char* path);

// The command line that the system keeps for a running process (in its
// process environment block), read from outside; empty on failure.
std::wstring process_command_line(HANDLE process);
