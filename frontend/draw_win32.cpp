// Text drawing: the colour table and palette, the font set created on
// demand, runs of cells with one attribute, and the cursor shapes.
#include <cstring>

#include "terminal/bidi.h"

#include "frontend/window_win32.h"
#include "util/memory.h"

namespace {
// Where the settings colours 6..21 go among the ANSI colours.
constexpr int kAnsiOrder[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

int quality_of(int setting) {
  switch (setting) {
    case 1: return ANTIALIASED_QUALITY;
    case 2: return NONANTIALIASED_QUALITY;
    case 3: return 5;  // CLEARTYPE_QUALITY
    default: return DEFAULT_QUALITY;
  }
}
}  // namespace

// ---- colours --------------------------------------------------------------------

void MainWindow::build_colour_table() {
  for (int i = 0; i < 6; i++)
    colours_[256 + i] = RGB(cfg_->Colour[i][0], cfg_->Colour[i][1], cfg_->Colour[i][2]);
  for (int i = 0; i < 16; i++)
    colours_[kAnsiOrder[i]] =
        RGB(cfg_->Colour[6 + i][0], cfg_->Colour[6 + i][1], cfg_->Colour[6 + i][2]);
  for (int i = 0; i < 12; i++)
    colours_[262 + i] =
        RGB(cfg_->Colour[22 + i][0], cfg_->Colour[22 + i][1], cfg_->Colour[22 + i][2]);
  for (int i = 0; i < 216; i++) {
    int r = i / 36, g = i / 6 % 6, b = i % 6;
    auto level = [](int v) { return v ? v * 40 + 55 : 0; };
    colours_[16 + i] = RGB(level(r), level(g), level(b));
  }
  for (int i = 0; i < 24; i++) {
    int v = i * 10 + 8;
    colours_[232 + i] = RGB(v, v, v);
  }
  if (cfg_->UseSystemColours) {
    colours_[256] = colours_[257] = GetSysColor(COLOR_WINDOWTEXT);
    colours_[258] = colours_[259] = GetSysColor(COLOR_WINDOW);
    colours_[260] = GetSysColor(COLOR_HIGHLIGHTTEXT);
    colours_[261] = GetSysColor(COLOR_HIGHLIGHT);
  }
}

void MainWindow::create_palette() {
  palette_.reset();
  mem_free(logpal_);
  logpal_ = nullptr;
  if (!cfg_->TryPalette) return;
  WindowDc dc(hwnd_);
  if (!(GetDeviceCaps(dc.get(), RASTERCAPS) & RC_PALETTE)) return;
  size_t size = sizeof(LOGPALETTE) + (kNumColours - 1) * sizeof(PALETTEENTRY);
  logpal_ = static_cast<LOGPALETTE*>(mem_alloc(1, size));
  logpal_->palVersion = 0x300;
  logpal_->palNumEntries = kNumColours;
  for (int i = 0; i < kNumColours; i++) {
    logpal_->palPalEntry[i].peRed = GetRValue(colours_[i]);
    logpal_->palPalEntry[i].peGreen = GetGValue(colours_[i]);
    logpal_->palPalEntry[i].peBlue = GetBValue(colours_[i]);
    logpal_->palPalEntry[i].peFlags = PC_NOCOLLAPSE;
  }
  palette_.reset(CreatePalette(logpal_));
}

void MainWindow::realise_palette(HDC dc) {
  if (!palette_) create_palette();
  if (!palette_) return;
  HPALETTE old = SelectPalette(dc, palette_.get(), FALSE);
  if (RealizePalette(dc) > 0) UpdateColors(dc);
  SelectPalette(dc, old, TRUE);
}

// A direct colour: exact on a true-colour display; with a logical palette
// the system picks its nearest entry.
COLORREF MainWindow::direct_colour(uint32_t rgb) const {
  BYTE r = BYTE(rgb >> 16), g = BYTE(rgb >> 8), b = BYTE(rgb);
  return palette_ ? PALETTERGB(r, g, b) : RGB(r, g, b);
}

COLORREF MainWindow::colour(int index) const {
  if (index < 0 || index >= kNumColours) index = kColDefFg;
  if (palette_) return PALETTEINDEX(index);
  return colours_[index];
}

void MainWindow::palette_set(int index, int r, int g, int b) {
  if (index > 15 && index < 22) index += 240;
  if (index < 0 || index >= kNumColours) return;
  colours_[index] = RGB(r, g, b);
  if (palette_ && logpal_) {
    PALETTEENTRY e = {BYTE(r), BYTE(g), BYTE(b), PC_NOCOLLAPSE};
    logpal_->palPalEntry[index] = e;
    // The entries are not PC_RESERVED, so AnimatePalette would ignore them.
    SetPaletteEntries(palette_.get(), UINT(index), 1, &e);
    WindowDc dc(hwnd_);
    realise_palette(dc.get());
    InvalidateRect(hwnd_, nullptr, TRUE);
  } else if (index == kColDefBg) {
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

void MainWindow::palette_reset() {
  build_colour_table();
  if (palette_ && logpal_) {
    for (int i = 0; i < kNumColours; i++) {
      logpal_->palPalEntry[i].peRed = GetRValue(colours_[i]);
      logpal_->palPalEntry[i].peGreen = GetGValue(colours_[i]);
      logpal_->palPalEntry[i].peBlue = GetBValue(colours_[i]);
      logpal_->palPalEntry[i].peFlags = PC_NOCOLLAPSE;
    }
    SetPaletteEntries(palette_.get(), 0, kNumColours, logpal_->palPalEntry);
    WindowDc dc(hwnd_);
    realise_palette(dc.get());
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT MainWindow::on_query_new_palette() {
  if (!palette_) return FALSE;
  WindowDc dc(hwnd_);
  realise_palette(dc.get());
  InvalidateRect(hwnd_, nullptr, TRUE);
  return TRUE;
}

LRESULT MainWindow::on_palette_changed(HWND changer) {
  if (changer != hwnd_ && palette_) {
    WindowDc dc(hwnd_);
    realise_palette(dc.get());
  }
  return 0;
}

// ---- fonts ----------------------------------------------------------------------

namespace {
// Cells larger than this come only from broken settings; fonts and the
// caret bitmap are sized from them.
constexpr int kMaxCellPixels = 4096;

int clamp_pixels(int v) {
  if (v > kMaxCellPixels) return kMaxCellPixels;
  if (v < -kMaxCellPixels) return -kMaxCellPixels;
  return v;
}

// The code page of a font's character set, -1 when there is none.
int codepage_of_charset(int charset) {
  if (charset == OEM_CHARSET) return int(GetOEMCP());
  CHARSETINFO info;
  if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t(unsigned(charset))), &info,
                           TCI_SRCCHARSET))
    return int(info.ciACP);
  return -1;
}

// The character set the system actually gave a font.
int charset_of_font(HFONT font) {
  HDC dc = GetDC(nullptr);
  if (!dc) return -1;
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm = {};
  int charset = old && GetTextMetricsA(dc, &tm) ? int(tm.tmCharSet) : -1;
  if (old) SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return charset;
}

// A font that selects into a screen context and reports a usable size.
bool font_usable(HFONT font) {
  if (!font) return false;
  HDC dc = GetDC(nullptr);
  if (!dc) return true;
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm = {};
  bool ok = old && GetTextMetricsA(dc, &tm) && tm.tmHeight > 0 && tm.tmAveCharWidth > 0;
  if (old) SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return ok;
}
}  // namespace

HFONT MainWindow::create_font_by_spec(const char* face, int height, int width, int weight,
                                      bool underline, int charset) {
  height = clamp_pixels(height);
  width = clamp_pixels(width);
  // The configured face first; then faces every system has; then the stock
  // fixed font, copied so that it can be deleted like the others. A font
  // that cannot be drawn with is never kept while another one can.
  // The last face is left to the font mapper: any fixed-pitch font.
  const char* faces[] = {face, "Courier New", "Courier", ""};
  for (int i = 0; i < 4; i++) {
    const char* f = faces[i];
    if (!f || (!*f && i < 3)) continue;
    HFONT h = CreateFontA(height, width, 0, 0, weight, FALSE, underline, FALSE, DWORD(charset),
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                          DWORD(quality_of(cfg_->FontQuality)), FIXED_PITCH | FF_MODERN, f);
    if (font_usable(h)) return h;
    if (h) DeleteObject(h);
  }
  LOGFONTA lf;
  if (GetObjectA(GetStockObject(ANSI_FIXED_FONT), sizeof lf, &lf)) {
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    lf.lfUnderline = underline;
    HFONT h = CreateFontIndirectA(&lf);
    if (font_usable(h)) return h;
    if (h) DeleteObject(h);
    lf.lfHeight = lf.lfWidth = 0;
    return CreateFontIndirectA(&lf);
  }
  return nullptr;
}

void MainWindow::deinit_fonts() {
  for (int i = 0; i < kFontSlots; i++) {
    fonts_[i].reset();
    font_tried_[i] = false;
  }
  free_draw_scratch();
}

void MainWindow::init_fonts(int width, int height) {
  deinit_fonts();
  WindowDc dc(hwnd_);
  bool given = width != 0 || height != 0;
  if (height == 0) height = -MulDiv(cfg_->Font.height, GetDeviceCaps(dc.get(), LOGPIXELSY), 72);
  height = clamp_pixels(height);
  width = clamp_pixels(width);
  if (cfg_->Font.isbold) {
    font_weight_ = FW_BOLD, bold_weight_ = FW_HEAVY;
  } else {
    font_weight_ = FW_DONTCARE, bold_weight_ = FW_BOLD;
  }
  snprintf(font_face_, sizeof font_face_, "%s", cfg_->Font.name);
  font_charset_ = cfg_->Font.charset;
  bold_mode_ = cfg_->BoldAsColour ? 0 : 2;
  underline_by_line_ = false;

  fonts_[0].reset(create_font_by_spec(font_face_, height, width, font_weight_, false, font_charset_));
  font_tried_[0] = true;
  TEXTMETRICA tm = {};
  {
    SelectedObject sel(dc.get(), fonts_[0].get());
    GetTextMetricsA(dc.get(), &tm);
  }
  if (!given || width == 0 || height == 0) {
    font_width_ = tm.tmAveCharWidth;
    font_height_ = tm.tmHeight;
  } else {
    font_width_ = width < 0 ? -width : width;
    font_height_ = height < 0 ? -height : height;
  }
  if (font_width_ < 1) font_width_ = 1;
  if (font_height_ < 1) font_height_ = 1;
  if (font_width_ > kMaxCellPixels) font_width_ = kMaxCellPixels;
  if (font_height_ > kMaxCellPixels) font_height_ = kMaxCellPixels;
  font_dual_width_ = tm.tmAveCharWidth != tm.tmMaxCharWidth;
  descent_ = tm.tmAscent + 1;
  if (descent_ >= font_height_) descent_ = font_height_ - 1;

  {
    font_codepage_ = codepage_of_charset(tm.tmCharSet);
    font_cps_[0] = font_codepage_;
    CPINFO cp;
    dbcs_font_ = font_codepage_ > 0 && GetCPInfo(UINT(font_codepage_), &cp) && cp.MaxCharSize > 1;
  }

  // Underline: does the underlined font draw anything below a space?
  create_font_variant(kFontUnder);
  if (fonts_[kFontUnder]) {
    UniqueMemoryDc mdc(CreateCompatibleDC(dc.get()));
    UniqueBitmap bm(CreateBitmap(font_width_, font_height_, 1, 1, nullptr));
    bool seen = false;
    if (mdc && bm) {
      SelectedObject sb(mdc.get(), bm.get());
      SelectedObject sf(mdc.get(), fonts_[kFontUnder].get());
      SetTextColor(mdc.get(), RGB(255, 255, 255));
      SetBkColor(mdc.get(), RGB(0, 0, 0));
      SetBkMode(mdc.get(), OPAQUE);
      RECT r = {0, 0, font_width_, font_height_};
      ExtTextOutA(mdc.get(), 0, 0, ETO_OPAQUE, &r, " ", 1, nullptr);
      for (int y = 0; y < font_height_ && !seen; y++)
        if (GetPixel(mdc.get(), font_width_ / 2, y) & 0xFFFFFF) seen = true;
    }
    TEXTMETRICA utm = {};
    {
      SelectedObject sel(dc.get(), fonts_[kFontUnder].get());
      GetTextMetricsA(dc.get(), &utm);
    }
    if (!seen || utm.tmHeight != tm.tmHeight || utm.tmAveCharWidth != tm.tmAveCharWidth) {
      fonts_[kFontUnder].reset();
      underline_by_line_ = true;
    }
  } else {
    underline_by_line_ = true;
  }

  if (bold_mode_ == 2) {
    create_font_variant(kFontBold);
    TEXTMETRICA btm = {};
    if (fonts_[kFontBold]) {
      SelectedObject sel(dc.get(), fonts_[kFontBold].get());
      GetTextMetricsA(dc.get(), &btm);
    }
    if (!fonts_[kFontBold] || btm.tmHeight != tm.tmHeight ||
        btm.tmAveCharWidth != tm.tmAveCharWidth) {
      fonts_[kFontBold].reset();
      bold_mode_ = 1;
    }
  }

  charsets_.font_codepage = font_codepage_ < 0 ? 0 : font_codepage_;
  charsets_.dbcs_screen_font = dbcs_font_;
  init_charset_tables(charset_settings_from(*cfg_), &charsets_);
  // The terminal shows its cells through these tables from now on.
  if (term_) term_set_charsets(term_, &charsets_);
}

void MainWindow::create_font_variant(int flags) {
  if (flags <= 0 || flags >= kFontSlots || font_tried_[flags]) return;
  font_tried_[flags] = true;
  int w = font_width_, h = font_height_;
  if (flags & kFontWide) w *= 2;
  if (flags & kFontNarrow) w = (w + 1) / 2;
  if (flags & kFontHigh) h *= 2;
  int weight = (flags & kFontBold) ? bold_weight_ : font_weight_;
  int charset = (flags & kFontOem) ? OEM_CHARSET : font_charset_;
  // The normal font was asked for by height alone; its variants by the
  // exact cell it turned out to have.
  fonts_[flags].reset(create_font_by_spec(font_face_, h, w, weight, (flags & kFontUnder) != 0,
                                          charset));
  font_cps_[flags] = fonts_[flags] ? codepage_of_charset(charset_of_font(fonts_[flags].get())) : -1;
}

HFONT MainWindow::font_for(int flags) {
  create_font_variant(flags);
  return fonts_[flags] ? fonts_[flags].get() : nullptr;
}

int MainWindow::caret_blink_time() { return int(GetCaretBlinkTime()); }

// ---- drawing context --------------------------------------------------------------

void* MainWindow::get_context() {
  if (!hwnd_) return nullptr;
  if (paint_dc_) return paint_dc_;
  HDC dc = GetDC(hwnd_);
  if (dc && palette_) {
    SelectPalette(dc, palette_.get(), FALSE);
    RealizePalette(dc);
  }
  return dc;
}

void MainWindow::release_context(void* ctx) {
  HDC dc = static_cast<HDC>(ctx);
  if (!dc || dc == paint_dc_) return;
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  SelectObject(dc, GetStockObject(WHITE_PEN));
  ReleaseDC(hwnd_, dc);
}

// ---- text ---------------------------------------------------------------------------

void MainWindow::reserve_draw_scratch(int len) {
  size_t n = size_t(len);
  if (n <= draw_cap_) return;
  draw_dx_ = static_cast<int*>(mem_realloc(draw_dx_, n, sizeof(int)));
  draw_units_ = static_cast<uint16_t*>(mem_realloc(draw_units_, n, sizeof(uint16_t)));
  draw_bytes_ = static_cast<char*>(mem_realloc(draw_bytes_, n, 1));
  draw_glyphs_ = static_cast<WORD*>(mem_realloc(draw_glyphs_, n, sizeof(WORD)));
  draw_cap_ = n;
}

void MainWindow::free_draw_scratch() {
  mem_free(draw_dx_);
  mem_free(draw_units_);
  mem_free(draw_bytes_);
  mem_free(draw_glyphs_);
  draw_dx_ = nullptr, draw_units_ = nullptr, draw_bytes_ = nullptr, draw_glyphs_ = nullptr;
  draw_cap_ = 0;
}

// Right-to-left text goes out as glyphs, so that the system does not put
// into visual order again what the terminal has already reordered.
void MainWindow::text_out_rtl(HDC dc, int x, int y, UINT opts, const RECT* clip,
                              const uint16_t* text, int len, const int* dx) {
  GCP_RESULTSW gcp = {};
  gcp.lStructSize = sizeof gcp;
  gcp.lpGlyphs = reinterpret_cast<LPWSTR>(draw_glyphs_);
  gcp.nGlyphs = UINT(len);
  for (int i = 0; i < len; i++) draw_glyphs_[i] = 0;
  if (GetCharacterPlacementW(dc, reinterpret_cast<LPCWSTR>(text), len, 0, &gcp, 0) &&
      int(gcp.nGlyphs) == len) {
    ExtTextOutW(dc, x, y, opts | ETO_GLYPH_INDEX, clip,
                reinterpret_cast<LPCWSTR>(draw_glyphs_), UINT(len), dx);
  } else {
    ExtTextOutW(dc, x, y, opts | ETO_IGNORELANGUAGE, clip, reinterpret_cast<LPCWSTR>(text),
                UINT(len), dx);
  }
}

// One piece of a run at x: every unit advances `advance` pixels (a
// double-byte character in the font's code page two cells' worth).
void MainWindow::text_out(HDC dc, int x, int y, UINT opts, const RECT* clip, const uint16_t* text,
                          int len, int advance, int font_cp) {
  if (len <= 0) return;
  reserve_draw_scratch(len);
  int* dx = draw_dx_;
  uint16_t block = text[0] & 0xFF00;
  if (block == 0xF000 || (block == 0xF100 && !dbcs_font_)) {
    // Bytes of the OEM code page, or of the code page the tables were made
    // for. A font in that code page takes them as they are; when the system
    // had no such font, they go through the code page to UTF-16 instead.
    int want = block == 0xF000 ? int(GetOEMCP()) : charsets_.font_codepage;
    for (int i = 0; i < len; i++) {
      draw_bytes_[i] = char(text[i] & 0xFF);
      dx[i] = advance;
    }
    if (want <= 0 || want == font_cp ||
        MultiByteToWideChar(UINT(want), MB_USEGLYPHCHARS, draw_bytes_, len,
                            reinterpret_cast<LPWSTR>(draw_units_), len) != len) {
      ExtTextOutA(dc, x, y, opts, clip, draw_bytes_, UINT(len), dx);
    } else {
      ExtTextOutW(dc, x, y, opts, clip, reinterpret_cast<LPCWSTR>(draw_units_), UINT(len), dx);
    }
    return;
  }
  if (block == 0xF100) {
    // A double-byte screen font: lead and trail bytes make one character
    // that covers both their cells.
    for (int i = 0; i < len; i++) draw_bytes_[i] = char(text[i] & 0xFF);
    int n = 0;
    UINT cp = UINT(charsets_.font_codepage > 0 ? charsets_.font_codepage : font_codepage_);
    for (int i = 0; i < len;) {
      int bytes = (i + 1 < len && IsDBCSLeadByteEx(cp, BYTE(draw_bytes_[i]))) ? 2 : 1;
      WCHAR wc = 0;
      if (MultiByteToWideChar(cp, 0, draw_bytes_ + i, bytes, &wc, 1) != 1) wc = 0xFFFD;
      draw_units_[n] = wc;
      dx[n] = advance * bytes;
      n++;
      i += bytes;
    }
    ExtTextOutW(dc, x, y, opts, clip, reinterpret_cast<LPCWSTR>(draw_units_), UINT(n), dx);
    return;
  }
  bool any_rtl = false;
  for (int i = 0; i < len; i++) {
    uint16_t c = text[i];
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;  // a lone surrogate: nothing to pair it with
    draw_units_[i] = c;
    dx[i] = advance;
    // Nothing before the Hebrew block is right-to-left: most text is drawn
    // without a look into the class table for each character.
    if (c >= 0x0590 && is_right_to_left(c)) any_rtl = true;
  }
  if (!any_rtl) {
    ExtTextOutW(dc, x, y, opts, clip, reinterpret_cast<LPCWSTR>(draw_units_), UINT(len), dx);
    return;
  }
  // Mixed directions: the background once, then each piece over it.
  if (opts & ETO_OPAQUE) {
    ExtTextOutW(dc, x, y, ETO_OPAQUE | (opts & ETO_CLIPPED), clip, L"", 0, nullptr);
    opts &= ~UINT(ETO_OPAQUE);
  }
  int old_mode = SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < len;) {
    bool rtl = is_right_to_left(draw_units_[i]);
    int j = i + 1;
    while (j < len && is_right_to_left(draw_units_[j]) == rtl) j++;
    int px = x + i * advance;
    if (rtl)
      text_out_rtl(dc, px, y, opts, clip, draw_units_ + i, j - i, dx + i);
    else
      ExtTextOutW(dc, px, y, opts, clip, reinterpret_cast<LPCWSTR>(draw_units_ + i), UINT(j - i),
                  dx + i);
    i = j;
  }
  SetBkMode(dc, old_mode);
}

// The cursor type for a run's attribute: the shape the application asked
// for, else CurType (0 block, 1 underline, 2 vertical line).
static int cursor_type(uint32_t attr, int configured) {
  uint32_t shape = (attr & kAttrCursorShapeMask) >> kAttrCursorShapeShift;
  return shape != kCursorShapeConfigured ? int(shape) - 1 : configured;
}

void MainWindow::draw_text(void* ctx, int col, int row, const uint16_t* text, int len,
                           uint32_t attr, int lattr, TermRgb rgb) {
  HDC dc = static_cast<HDC>(ctx);
  if (!dc || len <= 0 || !text || !term_) return;
  lattr &= kLattrMode;
  if (cfg_->FontVTMode == 3 && (lattr == kLattrTop || lattr == kLattrBot)) lattr = kLattrWide;
  bool double_line = lattr != kLattrNorm;
  // A double-width line shows half the columns; the rest is off the window.
  if (double_line && col * 2 >= term_->cols) return;
  int advance = font_width_ * (double_line ? 2 : 1);
  int char_advance = advance * ((attr & kAttrWide) ? 2 : 1);
  bool combining = (attr & kAttrCombining) != 0;

  // A scan-line character is moved up or down on its own; what follows it
  // in the run is drawn as usual.
  bool scan_line = text[0] >= 0x23BA && text[0] <= 0x23BD;
  if (scan_line && len > 1 && !combining) {
    draw_text(ctx, col, row, text, 1, attr, lattr, rgb);
    int rest = 1;
    while (rest < len && text[rest] >= 0x23BA && text[rest] <= 0x23BD) {
      draw_text(ctx, col + rest * (char_advance / advance), row, text + rest, 1, attr, lattr, rgb);
      rest++;
    }
    if (rest < len)
      draw_text(ctx, col + rest * (char_advance / advance), row, text + rest, len - rest, attr,
                lattr, rgb);
    return;
  }

  int x = col * advance + offset_left_;
  int y = row * font_height_ + offset_top_;

  // Cursor as a block, then the selection.
  if ((attr & kAttrActiveCursor) && (cursor_type(attr, cfg_->CurType) == 0 || term_->big_cursor)) {
    uint32_t keep = cfg_->BoldAsColour ? (attr & (kAttrBold | kAttrUnder)) : 0;
    attr = (attr & ~(kAttrColourMask | kAttrBold | kAttrUnder | kAttrReverse)) | keep |
           uint32_t(kColCursorText) | (uint32_t(kColCursor) << kAttrBgShift);
  }
  if (attr & kAttrSelected) {
    if (cfg_->SelectedAsColour)
      attr = (attr & ~(kAttrColourMask | kAttrReverse)) | uint32_t(kColSelFg) |
             (uint32_t(kColSelBg) << kAttrBgShift);
    else
      attr ^= kAttrReverse;
  }
  bool underline = (attr & kAttrUnder) && !scan_line;

  // Font.
  int flags = 0;
  if (lattr == kLattrWide) flags |= kFontWide;
  if (lattr == kLattrTop || lattr == kLattrBot) flags |= kFontWide | kFontHigh;
  if (attr & kAttrNarrow) flags |= kFontNarrow;
  if ((text[0] & 0xFF00) == 0xF000) flags |= kFontOem;
  if ((attr & kAttrBold) && bold_mode_ == 2) flags |= kFontBold;
  if (underline && !underline_by_line_) flags |= kFontUnder;
  bool force_line = false;
  HFONT font = font_for(flags);
  int font_cp = font_cps_[flags];
  if (!font) {
    if (flags & kFontUnder) force_line = true;
    font = fonts_[0].get();
    font_cp = font_cps_[0];
  }

  int y_shift = 0;
  if (scan_line) {
    static const int fifths[4] = {-2, -1, 1, 2};
    y_shift = fifths[text[0] - 0x23BA] * font_height_ / 5;
    if (lattr == kLattrTop || lattr == kLattrBot) y_shift *= 2;
  }

  // Colours.
  int fg = int(attr & kAttrFgMask);
  int bg = int((attr & kAttrBgMask) >> kAttrBgShift);
  uint32_t fg_rgb = rgb.fg, bg_rgb = rgb.bg;
  if (attr & kAttrReverse) std::swap(fg, bg), std::swap(fg_rgb, bg_rgb);
  if (bold_mode_ == 0 && (attr & kAttrBold)) {
    if (fg < 16) fg |= 8;
    else if (fg == kColDefFg) fg = kColDefBoldFg;
  }
  if (bold_mode_ == 0 && (attr & kAttrBlink)) {
    if (bg < 16) bg |= 8;
    else if (bg == kColDefBg) bg = kColDefBoldBg;
  }
  if (cfg_->UnderlinedAsColour && (attr & kAttrUnder)) {
    auto move = [](int c) {
      if (c < 16) return kColUnderAnsi + (c & 7);
      if (c == kColDefFg || c == kColDefBoldFg) return int(kColUnderFg);
      if (c == kColDefBg || c == kColDefBoldBg) return int(kColUnderBg);
      return c;
    };
    fg = move(fg), bg = move(bg);
  }
  COLORREF fgc = fg == int(kColourDirect) ? direct_colour(fg_rgb) : colour(fg);
  COLORREF bgc = bg == int(kColourDirect) ? direct_colour(bg_rgb) : colour(bg);

  SelectedObject sel(dc, font);
  SetTextColor(dc, fgc);
  SetBkColor(dc, bgc);
  SetBkMode(dc, OPAQUE);
  SetTextAlign(dc, TA_TOP | TA_LEFT | TA_NOUPDATECP);

  // Combining characters share the cell of their base.
  int cells = combining ? 1 : len;
  RECT clip = {x, y, x + char_advance * cells, y + font_height_};
  int max_x = offset_left_ + term_->cols * font_width_;
  if (clip.right > max_x) clip.right = max_x;
  int text_y = y + y_shift;
  if (lattr == kLattrBot) text_y -= font_height_;

  uint16_t scan_unit = 0x2500;
  const uint16_t* units = scan_line ? &scan_unit : text;
  int units_len = scan_line ? 1 : len;
  auto output = [&](int ox, UINT opts) {
    if (combining) {
      text_out(dc, ox, text_y, opts, &clip, units, 1, char_advance, font_cp);
      int old_mode = SetBkMode(dc, TRANSPARENT);
      for (int i = 1; i < units_len; i++)
        text_out(dc, ox, text_y, opts & ~UINT(ETO_OPAQUE), &clip, units + i, 1, char_advance,
                 font_cp);
      SetBkMode(dc, old_mode);
    } else {
      text_out(dc, ox, text_y, opts, &clip, units, units_len, char_advance, font_cp);
    }
  };
  output(x, ETO_CLIPPED | ETO_OPAQUE);
  if (bold_mode_ == 1 && (attr & kAttrBold)) {
    SetBkMode(dc, TRANSPARENT);
    output(x - 1, ETO_CLIPPED);
  }

  // Underline drawn as a line.
  if (underline && lattr != kLattrTop && (underline_by_line_ || force_line)) {
    int dec = descent_;
    if (lattr == kLattrBot) dec = 2 * descent_ - font_height_;
    if (dec >= 0 && dec < font_height_) {
      HPEN pen = CreatePen(PS_SOLID, 0, fgc);
      HGDIOBJ old = SelectObject(dc, pen);
      MoveToEx(dc, clip.left, y + dec, nullptr);
      LineTo(dc, clip.right, y + dec);
      SelectObject(dc, old);
      DeleteObject(pen);
    }
  }
}

void MainWindow::draw_cursor(void* ctx, int col, int row, const uint16_t* text, int len,
                             uint32_t attr, int lattr) {
  HDC dc = static_cast<HDC>(ctx);
  if (!dc || !term_) return;
  (void)text, (void)len;
  lattr &= kLattrMode;
  if (cfg_->FontVTMode == 3 && (lattr == kLattrTop || lattr == kLattrBot)) lattr = kLattrWide;
  bool double_line = lattr != kLattrNorm;
  if (double_line && col * 2 >= term_->cols) return;
  bool active = (attr & kAttrActiveCursor) != 0;
  if ((attr & kAttrPassiveCursor) == 0 && !active) return;
  int type = term_->big_cursor ? 0 : cursor_type(attr, cfg_->CurType);
  if (active && type == 0) return;  // drawn as a block with the text

  int advance = font_width_ * (double_line ? 2 : 1);
  int char_width = advance * ((attr & kAttrWide) ? 2 : 1);
  int x = col * advance + offset_left_;
  int y = row * font_height_ + offset_top_;
  int right = x + char_width;
  int max_x = offset_left_ + term_->cols * font_width_;
  if (right > max_x) right = max_x;
  COLORREF c = colour(kColCursor);
  if (type == 0) {
    // Passive block: a hollow rectangle.
    HPEN pen = CreatePen(PS_SOLID, 0, c);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, x, y, right, y + font_height_);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(pen);
    return;
  }
  if (type == 1) {
    int yy = y + descent_;
    if (yy >= y + font_height_) yy = y + font_height_ - 1;
    for (int xx = x; xx < right; xx++)
      if (active || !((xx - x) & 1)) SetPixel(dc, xx, yy, c);
  } else {
    int xx = (attr & kAttrWrapPendingCursor) ? right - 1 : x;
    for (int i = 0; i < font_height_; i++)
      if (active || !(i & 1)) SetPixel(dc, xx, y + i, c);
  }
}

int MainWindow::char_width(void* ctx, uint32_t c) {
  if (!font_dual_width_) return 1;
  HDC dc = static_cast<HDC>(ctx);
  if (!dc) return 1;
  switch (c & 0xFFFFFF00u) {
    case 0xD800: c = charsets_.line_table[c & 0xFF]; break;
    case 0xD900: c = charsets_.linedraw_table[c & 0xFF]; break;
    case 0xDA00: c = charsets_.sco_table[c & 0xFF]; break;
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return 1;
  int w = 0;
  uint32_t block = c & 0xFFFFFF00u;
  // So are the printable ASCII bytes of the OEM and the font's code page
  // (every code page has them): a screenful of new text would otherwise
  // select a font and measure once per cell.
  if ((block == 0xF000 || block == 0xF100) && (c & 0xFF) >= 0x20 && (c & 0xFF) < 0x7F) return 1;
  // OEM bytes in the OEM font, bytes of the font's own code page in the
  // normal font, everything else as UTF-16.
  HFONT font = block == 0xF000 ? font_for(kFontOem) : fonts_[0].get();
  if (!font) font = fonts_[0].get();
  SelectedObject sel(dc, font);
  BOOL ok = (block == 0xF000 || block == 0xF100) ? GetCharWidth32A(dc, c & 0xFF, c & 0xFF, &w)
                                                   : GetCharWidth32W(dc, c, c, &w);
  if (!ok) return 0;
  return (font_width_ / 2 + w - 1) / font_width_;
}
