// The operating system's code-page services, behind one small table.
//
// The win32 build calls MultiByteToWideChar and friends; the native build has
// an equivalent over iconv so that the translation tables can be tested on
// the host. Tests may install their own table (a system whose ANSI code page
// is 1251, say) with charset_set_system.
#pragma once
#include <cstdint>

// Flags with the values of the Win32 conversion flags.
constexpr int kMbUseGlyphChars = 0x4;     // MB_USEGLYPHCHARS
constexpr int kMbErrInvalidChars = 0x8;   // MB_ERR_INVALID_CHARS

struct CodePageSystem {
  int (*ansi_codepage)();
  int (*oem_codepage)();
  // GetCPInfo: false when the system lacks the code page; otherwise sets the
  // longest byte sequence of one character.
  bool (*codepage_info)(int codepage, int* max_char_size);
  // MultiByteToWideChar: returns the units written, 0 on failure.
  int (*multibyte_to_wide)(int codepage, int flags, const char* bytes, int len, uint16_t* out,
                           int out_size);
  // WideCharToMultiByte: returns the bytes written, 0 on failure. len -1:
  // NUL-terminated input, terminator included.
  int (*wide_to_multibyte)(int codepage, int flags, const uint16_t* text, int len, char* out,
                           int out_size, const char* default_char, bool* used_default);
  bool (*is_dbcs_lead_byte)(int codepage, uint8_t byte);
};

// The platform's table (charset_system_win32.cpp / charset_system_posix.cpp).
const CodePageSystem* charset_platform_system();
// The table in use: the platform's unless a test installed another.
const CodePageSystem* charset_system();
// Installs `sys` (null restores the platform's).
void charset_set_system(const CodePageSystem* sys);
