// Character cell widths and the Unicode range tables behind them.
//
// The tables are generated from the Unicode Character Database by
// scripts/gen_unicode_tables.py (terminal/unicode_tables.cpp) and searched by
// bisection.
#pragma once
#include <cstdint>

// -1 not printable (C0, DEL, C1), 0 combining or zero-width, 1 or 2 cells.
int cell_width(uint32_t c);
// As cell_width, but East Asian ambiguous characters are 2 cells wide (the
// CJKAmbigWide setting).
int cell_width_cjk(uint32_t c);

// A sorted range table entry.
struct UnicodeRange {
  uint32_t first, last;
};
// True when c lies in one of the n sorted, disjoint ranges.
bool unicode_in_ranges(const UnicodeRange* ranges, int n, uint32_t c);
