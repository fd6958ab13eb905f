// The generated Unicode range tables (terminal/unicode_tables.cpp, written by
// scripts/gen_unicode_tables.py from the Unicode Character Database).
#pragma once
#include <cstdint>

#include "terminal/unicode_width.h"

struct BidiRange {
  uint32_t first, last;
  uint8_t cls;  // a BidiClass
};
struct MirrorPair {
  uint32_t from, to;
};

extern const UnicodeRange unicode_zero_width[];
extern const int unicode_zero_width_count;
extern const UnicodeRange unicode_wide[];
extern const int unicode_wide_count;
extern const UnicodeRange unicode_ambiguous[];
extern const int unicode_ambiguous_count;
// Every class but ON (the default for code points in no range).
extern const BidiRange unicode_bidi_ranges[];
extern const int unicode_bidi_ranges_count;
// Sorted by `from`.
extern const MirrorPair unicode_mirror_pairs[];
extern const int unicode_mirror_pairs_count;
