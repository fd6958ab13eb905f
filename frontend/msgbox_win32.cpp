// Message boxes of the start-up and of fatal errors.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "frontend/startup.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

// The topics the Help button of a box opens, by context number.
const char* help_topic_for_context(DWORD context) {
  switch (context) {
    case 1: return "errors.hostkey.absent:errors-hostkey-absent";
    case 2: return "errors.hostkey.changed:errors-hostkey-wrong";
    case 4: return "options.cleanup:using-cleanup";
    case 5: return "pgpfingerprints:pgpkeys";
    // A context without a topic, such as 3, gives null, and message_box_help then opens nothing.
    default: return nullptr;
  }
}

void CALLBACK message_box_help(LPHELPINFO info) {
  if (const char* topic = help_topic_for_context(static_cast<DWORD>(info->dwContextId)))
    help_open_topic(topic);
}

// Returns once the box is dismissed, so the formatted text can be freed right after it. Leaving is
// up to the callers, which run va_end first because leave_program does not return.
void show_and_leave(const char* suffix, const char* format, va_list ap) {
  char* text = text_vformat(format, ap);
  char caption[100];
  // The name is cut at 70 characters: with the space, the longer suffix "Command Line Error" (18)
  // and the terminator that makes 90 bytes, within the 100.
  snprintf(caption, sizeof caption, "%.70s %s", kAppName, suffix);
  MessageBoxA(nullptr, text, caption, MB_ICONERROR | MB_OK);
  mem_free(text);
}

}  // namespace

// The main window, once it exists (the start-up boxes have no owner).
HWND g_main_window = nullptr;

int message_box_with_help(const char* text, const char* caption, unsigned style,
                          int help_context) {
  MSGBOXPARAMSA p = {};
  p.cbSize = sizeof p;
  p.hwndOwner = g_main_window;
  p.hInstance = GetModuleHandleA(nullptr);
  p.lpszText = text;
  p.lpszCaption = caption;
  p.dwStyle = style;
  if (help_context && help_available()) p.dwStyle |= MB_HELP;
  // Comes back to message_box_help as dwContextId: a box opened with 2 leads its Help button to
  // "errors.hostkey.changed:errors-hostkey-wrong".
  p.dwContextHelpId = static_cast<DWORD_PTR>(help_context);
  p.lpfnMsgBoxCallback = message_box_help;
  p.dwLanguageId = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  return MessageBoxIndirectA(&p);
}

void command_line_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  show_and_leave("Command Line Error", format, ap);
  va_end(ap);
  leave_program(1);
}

void fatal_error_box(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  show_and_leave("Fatal Error", format, ap);
  va_end(ap);
  leave_program(1);
}
