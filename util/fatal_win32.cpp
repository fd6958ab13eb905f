/*
 * Waits for the message box to be dismissed, then ends the process.
 */
#include "util/fatal.h"

#include <windows.h>

void platform_fatal_exit(const char* text, int exit_code) {
  MessageBoxA(nullptr, text, "Morva Fatal Error", MB_SYSTEMMODAL | MB_ICONERROR | MB_OK);
  ExitProcess(static_cast<UINT>(exit_code));
}
