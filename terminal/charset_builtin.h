// The built-in code-page tables (terminal/charset_builtin.cpp, written by
// scripts/gen_charset_tables.py). Each covers the top bytes of its code page:
// 96 entries for 0xA0..0xFF, 128 for 0x80..0xFF, 256 for every byte.
#pragma once
#include <cstdint>

extern const uint16_t builtin_iso8859_1[96], builtin_iso8859_2[96], builtin_iso8859_3[96],
    builtin_iso8859_4[96], builtin_iso8859_5[96], builtin_iso8859_6[96], builtin_iso8859_7[96],
    builtin_iso8859_8[96], builtin_iso8859_9[96], builtin_iso8859_10[96],
    builtin_iso8859_11[96], builtin_iso8859_13[96], builtin_iso8859_14[96],
    builtin_iso8859_15[96], builtin_iso8859_16[96];
extern const uint16_t builtin_koi8_u[128];
extern const uint16_t builtin_hp_roman8[96];
extern const uint16_t builtin_vscii[256];
extern const uint16_t builtin_dec_mcs[96];
extern const uint16_t builtin_cp620[128];
