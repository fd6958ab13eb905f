// The drawing operations the display update calls. The Windows front end
// draws with GDI; tests record the calls.
#pragma once
#include <cstdint>

// Display attribute bits on top of the stored cell attribute.
constexpr uint32_t kAttrWide = 0x400000;
constexpr uint32_t kAttrNarrow = 0x800000;
constexpr uint32_t kAttrSelected = 0x2000000;
constexpr uint32_t kAttrWrapPendingCursor = 0x10000000;
constexpr uint32_t kAttrPassiveCursor = 0x20000000;
constexpr uint32_t kAttrActiveCursor = 0x40000000;
constexpr uint32_t kAttrCombining = 0x80000000u;
constexpr uint32_t kAttrCursorBits = kAttrPassiveCursor | kAttrActiveCursor;
// On the cursor's run: the shape the application asked for (DECSCUSR), or 0
// for the configured one.
constexpr uint32_t kAttrCursorShapeShift = 26;
constexpr uint32_t kAttrCursorShapeMask = 3u << kAttrCursorShapeShift;
enum : uint32_t { kCursorShapeConfigured = 0, kCursorShapeBlock = 1, kCursorShapeUnderline = 2, kCursorShapeBar = 3 };

// A colour field (foreground bits 0-8, background bits 9-17) holding this
// value is a direct colour whose red, green and blue come with the cell.
constexpr uint32_t kColourDirect = 0x1FE;
// Direct colours as 0xRRGGBB; each is meaningful only where its field
// holds kColourDirect.
struct TermRgb {
  uint32_t fg = 0, bg = 0;
  bool operator==(const TermRgb&) const = default;
};

class TermDrawing {
 public:
  virtual ~TermDrawing() = default;
  // A drawing context, or null when the window cannot be drawn on now.
  virtual void* get_context() = 0;
  virtual void release_context(void* ctx) = 0;
  // A run of cells with one attribute; text is UTF-16, one cell per unit
  // except that combining characters follow the character they belong to
  // (attr then carries kAttrCombining). rgb holds the run's direct colours
  // (kColourDirect in a colour field of attr).
  virtual void draw_text(void* ctx, int col, int row, const uint16_t* text, int len, uint32_t attr,
                         int lattr, TermRgb rgb) = 0;
  virtual void draw_cursor(void* ctx, int col, int row, const uint16_t* text, int len,
                           uint32_t attr, int lattr) = 0;
  // Moves the drawn rows top..bottom by `lines` (positive: up), as the text
  // scrolled; the rows moved in are redrawn afterwards. Returns false when
  // the window cannot do it (everything is then redrawn from the cells).
  virtual bool scroll_rows(void* ctx, int top, int bottom, int lines) { return false; }
  // Width in cells the font gives c (1 or 2).
  virtual int char_width(void* ctx, uint32_t c) { return 1; }
  // The font is a double-byte screen font (runs are drawn whole).
  virtual bool dbcs_screen_font() { return false; }
  // Caret blink period in ms.
  virtual int caret_blink_time() { return 530; }
};
