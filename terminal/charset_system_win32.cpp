// The code-page services of the Windows build: thin calls of the system.
#include <windows.h>

#include "terminal/charset_system.h"

namespace {

// Fills the CodePageSystem table with adapters over the Win32 code-page calls, so callers reach
// the system only through the pointer charset_platform_system returns. Units pass straight through
// as wchar_t, which is 16 bits wide on Windows, and results and failures come back as the system
// reports them.
int win_ansi() { return int(GetACP()); }
int win_oem() { return int(GetOEMCP()); }

bool win_info(int codepage, int* max_char_size) {
  CPINFO info;
  // Zero must be refused here, because GetCPInfo would take it as CP_ACP and describe the ANSI
  // code page.
  if (codepage <= 0 || !GetCPInfo(UINT(codepage), &info)) return false;
  *max_char_size = int(info.MaxCharSize);
  return true;
}

int win_mb_to_wide(int codepage, int flags, const char* bytes, int len, uint16_t* out,
                   int out_size) {
  if (codepage == CP_UTF8) flags &= MB_ERR_INVALID_CHARS;  // the only flag UTF-8 takes
  return MultiByteToWideChar(UINT(codepage), DWORD(flags), bytes, len,
                             reinterpret_cast<wchar_t*>(out), out_size);
}

int win_wide_to_mb(int codepage, int flags, const uint16_t* text, int len, char* out,
                   int out_size, const char* default_char, bool* used_default) {
  BOOL used = FALSE;
  const bool utf8 = codepage == CP_UTF8;  // takes neither flags nor a default
  int n = WideCharToMultiByte(UINT(codepage), utf8 ? 0 : DWORD(flags),
                              reinterpret_cast<const wchar_t*>(text), len, out, out_size,
                              utf8 ? nullptr : default_char, utf8 ? nullptr : &used);
  // The flag is raised but never cleared, so the caller sets it to false first; for UTF-8 it stays
  // untouched.
  if (used_default && used) *used_default = true;
  return n;
}

bool win_lead_byte(int codepage, uint8_t byte) {
  return IsDBCSLeadByteEx(UINT(codepage), byte) != 0;
}

const CodePageSystem kWin32System = {
    win_ansi, win_oem, win_info, win_mb_to_wide, win_wide_to_mb, win_lead_byte,
};

}  // namespace

const CodePageSystem* charset_platform_system() { return &kWin32System; }
