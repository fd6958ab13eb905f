// Arabic shaping of a display row: letters become their presentation forms
// by their neighbours in display order.
#pragma once
#include "terminal/bidi.h"

// Copies `count` cells from `from` to `to`, replacing Arabic letters
// (U+0621..U+064A) by their isolated, final, initial or medial forms and
// LAM + ALEF by the ligature. The row is in display order, left to right.
void shape_arabic_line(const BidiCell* from, BidiCell* to, int count);
