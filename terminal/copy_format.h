// Clipboard formats of copied terminal text: ANSI text and Rich Text Format
// with the font, colours, bold and underline. The window's clipboard writer
// calls these with the UTF-16 text and per-unit attribute words that the
// selection code produces (selection.h); the Win32 clipboard calls are its own.
#pragma once
#include <cstdint>
#include <string>

#include "terminal/drawing.h"

struct RtfColour {
  uint8_t r = 0, g = 0, b = 0;
};

// Colour-table size: 256 palette entries, then default foreground (256),
// default bold foreground (257), default background (258), default bold
// background (259), cursor text (260), cursor colour (261).
constexpr int kRtfColours = 262;

struct RtfOptions {
  const char* font_face = "";          // Font.name
  int font_height = 10;                // Font.height in points
  bool bold_as_colour = true;          // BoldAsColour
  const RtfColour* palette = nullptr;  // kRtfColours entries (null: no colour table)
  int ansi_codepage = 0;               // 0: the system's ANSI code page
};

// The text in the ANSI code page (no NUL added); unmappable characters
// become the system's default character.
std::string clipboard_ansi_text(const uint16_t* text, int len, int codepage);

// RTF of `len` units; attrs (one per unit) may be null for plain text.
// rgbs (one per unit, may be null) holds the direct colours of units whose
// attribute has them; each distinct one gets its own colour-table entry
// after the palette's.
std::string clipboard_rtf(const uint16_t* text, const uint32_t* attrs, int len, const RtfOptions& opt,
                          const TermRgb* rgbs = nullptr);
