// Bidirectional text: character classes, mirroring and the reordering of a
// display row from logical into visual order.
#pragma once
#include <cstdint>

enum BidiClass : uint8_t {
  BIDI_L = 0, BIDI_LRE = 1, BIDI_LRO = 2, BIDI_R = 3, BIDI_AL = 4, BIDI_RLE = 5,
  BIDI_RLO = 6, BIDI_PDF = 7, BIDI_EN = 8, BIDI_ES = 9, BIDI_ET = 10, BIDI_AN = 11,
  BIDI_CS = 12, BIDI_NSM = 13, BIDI_BN = 14, BIDI_B = 15, BIDI_S = 16, BIDI_WS = 17,
  BIDI_ON = 18,
};

// One cell of a row handed to the reordering and the shaping.
struct BidiCell {
  uint16_t origwc;  // the cell's character
  uint16_t wc;      // current character: changed by mirroring and shaping
  uint16_t index;   // source column
};

// The class of a code point; unlisted and unassigned ones are ON.
BidiClass bidi_class_of(uint32_t c);
// True for R, AL, RLE and RLO: where the drawing code splits text runs.
bool is_right_to_left(uint32_t c);
// The mirror partner of c, or c itself.
uint32_t mirror_glyph(uint32_t c);

// Resolves levels, mirrors and reorders the row in place. A row without any
// R or AL character is left untouched. Explicit embeddings deeper than the
// Unicode limit of 125 levels are ignored, as the bidi algorithm prescribes.
void reorder_bidi_line(BidiCell* cells, int count);
