// The entry point of morva.exe: from the command line to a complete
// SessionConfig. The main window and the settings dialog come later; until
// they exist a session that is ready to start, or one that would need the
// dialog, ends the program with exit code 0.
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <cstring>

#include "backends/backend.h"
#include "backends/serial.h"
#include "config/cmdline.h"
#include "config/settings.h"
#include "crypto/random.h"
#include "frontend/startup.h"
#include "frontend/window_win32.h"
#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/memory.h"
#include "util/secure.h"
#include "util/texts.h"

namespace {

HINSTANCE g_instance = nullptr;
HICON g_program_icon = nullptr;
UINT g_wheel_message = 0;
FARPROC g_flash_window_ex = nullptr;

// The record of this process's session (large: never on the stack).
SessionConfig g_config;

constexpr const char* kPgpText =
    "These are the fingerprints of the PGP keys that sign %s releases.\n"
    "\n"
    "No release-signing key has been published for this build yet:\n"
    "it is not a signed release, and no fingerprint can vouch for it.";

// The command line after the program name, as GetCommandLineA holds it.
char* command_line_tail() {
  char* p = GetCommandLineA();
  if (*p == '"') {
    p++;
    while (*p && *p != '"') p++;
    if (*p) p++;
  } else {
    while (*p && *p != ' ' && *p != '\t') p++;
  }
  return p;
}

// The -pw password has been overwritten in our working copy. Do the same in
// the process's own copies of the command line (the ANSI and wide texts the
// system keeps, and the runtime's argument array), which other tools can
// read: every byte that changed in the copy changes there too.
void scrub_process_command_line(char* tail, const char* before, const char* after) {
  size_t len = strlen(before);
  size_t tail_len = strlen(tail);
  char* full = GetCommandLineA();
  size_t tail_offset = static_cast<size_t>(tail - full);
  wchar_t* wide = GetCommandLineW();
  size_t wide_len = wide ? wcslen(wide) : 0;
  for (size_t i = 0; i < len && i < tail_len; i++) {
    if (before[i] == after[i]) continue;
    size_t j = i;
    while (j < len && before[j] != after[j]) j++;
    memset(tail + i, ' ', j - i);
    if (wide) {
      // Characters before the range and up to its end, counted in UTF-16.
      int wa = MultiByteToWideChar(CP_ACP, 0, full, static_cast<int>(tail_offset + i), nullptr, 0);
      int wb = MultiByteToWideChar(CP_ACP, 0, full, static_cast<int>(tail_offset + j), nullptr, 0);
      for (int k = wa; k < wb && static_cast<size_t>(k) < wide_len; k++) wide[k] = L' ';
    }
    i = j;
  }
  for (int a = 1; a + 1 < __argc; a++)
    if (__argv[a] && __argv[a + 1] && strcmp(__argv[a], "-pw") == 0)
      secure_wipe(__argv[a + 1], strlen(__argv[a + 1]));
}

// Step 1 and 2 of the start-up.
void init_system() {
  net_init();  // a failure shows its own fatal-error box and ends the program
  // The SSH back end lives above the protocol table's library.
  protocol_set_backend(PROT_SSH, &ssh_backend);
  InitCommonControls();
  g_program_icon = LoadIconA(g_instance, MAKEINTRESOURCEA(200));

  OSVERSIONINFOA osv = {};
  osv.dwOSVersionInfoSize = sizeof osv;
  if (!GetVersionExA(&osv)) {
    char caption[100];
    wsprintfA(caption, "%s Fatal Error", kAppName);
    MessageBoxA(nullptr, "Windows refuses to report a version", caption, MB_OK | MB_ICONERROR);
    std::exit(1);
  }
  if (osv.dwMajorVersion < 4 ||
      (osv.dwMajorVersion == 4 && osv.dwPlatformId != VER_PLATFORM_WIN32_NT))
    g_wheel_message = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
  help_init();
  if (HMODULE user = GetModuleHandleA("USER32.DLL"))
    g_flash_window_ex = GetProcAddress(user, "FlashWindowEx");
}

// The settings dialog does not exist yet: it behaves as if cancelled.
bool run_settings_dialog(SessionConfig&) { return false; }

}  // namespace

void leave_program(int code) {
  serial_close_at_exit();
  help_close();
  net_cleanup();
  // Only SSH sessions use the random pool; seed_save does nothing unless
  // it is in use.
  if (g_config.Protocol == PROT_SSH) seed_save();
  std::exit(code);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  install_out_of_memory_handler();
  g_instance = instance;
  init_system();

  // Step 3: the session root first, then the defaults and "Default Settings".
  char* tail = command_line_tail();
  char* line = text_dup(tail);
  char root_error[128];
  session_root_parse(line, &g_config.root, root_error, sizeof root_error);
  settings_set_default_protocol(PROT_SSH);
  settings_set_default_port(kSshDefaultPort);
  settings_load(nullptr, g_config);

  // Step 4: the command line proper.
  char* before = text_dup(line);
  StartResult r = cmdline_interpret(line, g_config);
  scrub_process_command_line(tail, before, line);
  secure_wipe(before, strlen(before));
  mem_free(before);
  secure_wipe(line, strlen(line));
  mem_free(line);

  switch (r.action) {
    case StartAction::Error:
      command_line_error("%s", cmdline_error_text());
    case StartAction::Cleanup:
    case StartAction::CleanupUninstall:
      run_cleanup(r.action == StartAction::CleanupUninstall);
      leave_program(0);
    case StartAction::Pgpfp: {
      char* text = text_format(kPgpText, kAppName);
      message_box_with_help(text, "PGP fingerprints", MB_ICONINFORMATION | MB_OK, 5);
      mem_free(text);
      leave_program(1);
    }
    case StartAction::Proceed:
      break;
  }

  if (r.need_dialog && !run_settings_dialog(g_config)) leave_program(0);

  host_normalise(g_config);
  if (g_config.PortNumber == 0) {
    char caption[100];
    wsprintfA(caption, "%s Internal Error", kAppName);
    MessageBoxA(nullptr, "Invalid Port Number", caption, MB_OK | MB_ICONWARNING);
    leave_program(1);
  }

  run_session_window(g_instance, &g_config);
}
