// Arabic presentation forms for a row in display order.
#include "terminal/arabic.h"

namespace {

// Joining types: 0 left-joining (none in this range), 1 right-joining,
// 2 dual-joining, 3 non-joining, 4 join-causing.
struct ArabicLetter {
  uint8_t type;
  uint16_t isolated;  // final, initial and medial forms follow it
};

// U+0621..U+064A.
const ArabicLetter kLetters[] = {
    {3, 0xFE80}, {1, 0xFE81}, {1, 0xFE83}, {1, 0xFE85}, {1, 0xFE87}, {2, 0xFE89},  // 0621
    {1, 0xFE8D}, {2, 0xFE8F}, {1, 0xFE93}, {2, 0xFE95}, {2, 0xFE99}, {2, 0xFE9D},  // 0627
    {2, 0xFEA1}, {2, 0xFEA5}, {1, 0xFEA9}, {1, 0xFEAB}, {1, 0xFEAD}, {1, 0xFEAF},  // 062D
    {2, 0xFEB1}, {2, 0xFEB5}, {2, 0xFEB9}, {2, 0xFEBD}, {2, 0xFEC1}, {2, 0xFEC5},  // 0633
    {2, 0xFEC9}, {2, 0xFECD}, {3, 0}, {3, 0}, {3, 0}, {3, 0},                      // 0639
    {3, 0}, {4, 0}, {2, 0xFED1}, {2, 0xFED5}, {2, 0xFED9}, {2, 0xFEDD},           // 063F
    {2, 0xFEE1}, {2, 0xFEE5}, {2, 0xFEE9}, {1, 0xFEED}, {1, 0xFEEF}, {2, 0xFEF1},  // 0645
};
constexpr uint16_t kFirst = 0x0621, kLast = 0x064A, kLam = 0x0644;
static_assert(sizeof kLetters / sizeof kLetters[0] == kLast - kFirst + 1);

// Positions outside the row count as non-joining (3), so the first and last cells need no bounds
// check in the caller.
int joining_type(const BidiCell* row, int count, int i) {
  if (i < 0 || i >= count) return 3;
  uint16_t c = row[i].wc;
  return (c >= kFirst && c <= kLast) ? kLetters[c - kFirst].type : 3;
}
// Asked of the cell on the right, which comes earlier in reading order: can it connect towards its
// left?
bool joins(int type) { return type == 0 || type == 2 || type == 4; }
// The mirror question, asked of the cell on the left. Right-joining letters count here but not in
// joins().
bool joins_left(int type) { return type == 1 || type == 2 || type == 4; }

}  // namespace

// Neighbours are read from `from`, never from `to`: a letter already replaced by its presentation
// form lies outside U+0621..U+064A and would look non-joining. The two arrays must therefore not
// overlap.
void shape_arabic_line(const BidiCell* from, BidiCell* to, int count) {
  for (int i = 0; i < count; i++) to[i] = from[i];
  for (int i = 0; i < count; i++) {
    const uint16_t c = from[i].wc;
    if (c < kFirst || c > kLast) continue;
    const ArabicLetter& letter = kLetters[c - kFirst];
    const int right = joining_type(from, count, i + 1);
    const int left = joining_type(from, count, i - 1);
    if (letter.type == 1) {
      to[i].wc = uint16_t(letter.isolated + (joins(right) ? 1 : 0));
    } else if (letter.type == 2) {
      if (c == kLam && i > 0) {
        uint16_t ligature = 0;
        switch (from[i - 1].wc) {
          case 0x0622: ligature = 0xFEF5; break;
          case 0x0623: ligature = 0xFEF7; break;
          case 0x0625: ligature = 0xFEF9; break;
          case 0x0627: ligature = 0xFEFB; break;
        }
        if (ligature) {
          to[i].wc = uint16_t(ligature + (joins(right) ? 1 : 0));
          // The ALEF's own form was written one step earlier, so the ascending loop lets this
          // blank replace it and the row keeps its width.
          to[i - 1].wc = 0x20;
          continue;
        }
      }
      // Offsets are 1 final, 2 initial, 3 medial. U+0628 (isolated 0xFE8F) between two
      // dual-joining letters becomes 0xFE92.
      if (joins(right)) to[i].wc = uint16_t(letter.isolated + (joins_left(left) ? 3 : 1));
      else to[i].wc = uint16_t(letter.isolated + (joins_left(left) ? 2 : 0));
    }
  }
}
