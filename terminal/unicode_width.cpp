// Cell widths from the generated Unicode tables.
#include "terminal/unicode_width.h"

#include "terminal/unicode_tables.h"

bool unicode_in_ranges(const UnicodeRange* ranges, int n, uint32_t c) {
  // The count is tested first, so an empty table is never indexed.
  if (n <= 0 || c < ranges[0].first || c > ranges[n - 1].last) return false;
  int lo = 0, hi = n - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (c > ranges[mid].last) lo = mid + 1;
    else if (c < ranges[mid].first) hi = mid - 1;
    else return true;
  }
  return false;
}

int cell_width(uint32_t c) {
  if (c == 0) return 0;
  if (c < 32 || (c >= 0x7F && c < 0xA0)) return -1;
  // Zero width wins for a code point that is also in the wide table.
  if (unicode_in_ranges(unicode_zero_width, unicode_zero_width_count, c)) return 0;
  // A wide-table entry below 0x1100 would have no effect.
  if (c < 0x1100) return 1;
  return unicode_in_ranges(unicode_wide, unicode_wide_count, c) ? 2 : 1;
}

int cell_width_cjk(uint32_t c) {
  // Looked up first, so an ambiguous entry gives 2 even where cell_width would return 0 or -1.
  if (unicode_in_ranges(unicode_ambiguous, unicode_ambiguous_count, c)) return 2;
  return cell_width(c);
}
