// Character cell widths.
#pragma once
#include <cstdint>

// -1 not printable (C0, DEL, C1), 0 combining or zero-width, 1 or 2 cells.
int cell_width(uint32_t c);
// As cell_width, but East Asian ambiguous characters are 2 cells wide (the
// CJKAmbigWide setting).
int cell_width_cjk(uint32_t c);
