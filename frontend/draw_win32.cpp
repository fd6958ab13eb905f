// Text drawing: the colour table and palette, the font set created on
// demand, runs of cells with one attribute, and the cursor shapes.
#include <cstring>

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
    AnimatePalette(palette_.get(), UINT(index), 1, &e);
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

HFONT MainWindow::create_font_by_spec(const char* face, int height, int width, int weight,
                                      bool underline, int charset) {
  // The configured face first; then faces every system has; then the stock
  // fixed font, copied so that it can be deleted like the others.
  const char* faces[] = {face, "Courier New", "Courier"};
  for (const char* f : faces) {
    if (!f || !*f) continue;
    HFONT h = CreateFontA(height, width, 0, 0, weight, FALSE, underline, FALSE, DWORD(charset),
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DWORD(quality_of(cfg_->FontQuality)),
                          FIXED_PITCH | FF_DONTCARE, f);
    if (h) return h;
  }
  LOGFONTA lf;
  if (GetObjectA(GetStockObject(ANSI_FIXED_FONT), sizeof lf, &lf)) {
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    lf.lfUnderline = underline;
    if (HFONT h = CreateFontIndirectA(&lf)) return h;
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
}

void MainWindow::init_fonts(int width, int height) {
  deinit_fonts();
  WindowDc dc(hwnd_);
  if (height == 0) height = -MulDiv(cfg_->Font.height, GetDeviceCaps(dc.get(), LOGPIXELSY), 72);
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
  // The actual face and size, so the variants match the normal font.
  GetObjectA(fonts_[0].get(), 0, nullptr);
  if (width == 0 && height != 0 && tm.tmAveCharWidth > 0) {
    font_width_ = tm.tmAveCharWidth;
    font_height_ = tm.tmHeight;
  } else if (width > 0) {
    font_width_ = width;
    font_height_ = height < 0 ? -height : height;
  }
  if (font_width_ < 1) font_width_ = 1;
  if (font_height_ < 1) font_height_ = 1;
  font_dual_width_ = tm.tmAveCharWidth != tm.tmMaxCharWidth;
  descent_ = tm.tmAscent + 1;
  if (descent_ >= font_height_) descent_ = font_height_ - 1;

  {
    CHARSETINFO info;
    if (tm.tmCharSet == OEM_CHARSET)
      font_codepage_ = int(GetOEMCP());
    else if (TranslateCharsetInfo(reinterpret_cast<DWORD*>(uintptr_t(tm.tmCharSet)), &info,
                                  TCI_SRCCHARSET))
      font_codepage_ = int(info.ciACP);
    else
      font_codepage_ = -1;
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

void MainWindow::draw_text(void* ctx, int col, int row, const uint16_t* text, int len,
                           uint32_t attr, int lattr) {
  HDC dc = static_cast<HDC>(ctx);
  if (!dc || len <= 0 || !term_) return;
  lattr &= kLattrMode;
  if (lattr != kLattrNorm && cfg_->FontVTMode == 3 && lattr != kLattrWide) lattr = kLattrWide;
  int advance = font_width_ * (lattr != kLattrNorm ? 2 : 1);
  int char_advance = advance * ((attr & kAttrWide) ? 2 : 1);
  if (lattr != kLattrNorm && col >= term_->cols / 2) return;

  int x = col * advance + offset_left_;
  int y = row * font_height_ + offset_top_;

  // Cursor as a block, then the selection.
  if ((attr & kAttrActiveCursor) && (cfg_->CurType == 0 || term_->big_cursor)) {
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

  // Font.
  int flags = 0;
  if (lattr == kLattrWide) flags |= kFontWide;
  if (lattr == kLattrTop || lattr == kLattrBot) flags |= kFontWide | kFontHigh;
  if (attr & kAttrNarrow) flags |= kFontNarrow;
  bool direct = (text[0] & 0xFE00) == 0xF000;
  if (direct) flags |= kFontOem;
  if ((attr & kAttrBold) && bold_mode_ == 2) flags |= kFontBold;
  bool force_line = false;
  if ((attr & kAttrUnder) && !underline_by_line_) flags |= kFontUnder;
  HFONT font = font_for(flags);
  if (!font) {
    if ((flags & kFontUnder)) force_line = true;
    font = fonts_[0].get();
  }

  // Scan-line characters: the horizontal line, moved up or down.
  int y_shift = 0;
  bool scan_line = text[0] >= 0x23BA && text[0] <= 0x23BD;
  uint16_t scan_buf[1];
  if (scan_line) {
    static const int fifths[4] = {-2, -1, 1, 2};
    y_shift = fifths[text[0] - 0x23BA] * font_height_ / 5;
    if (lattr == kLattrTop || lattr == kLattrBot) y_shift *= 2;
  }

  // Colours.
  int fg = int(attr & kAttrFgMask);
  int bg = int((attr & kAttrBgMask) >> kAttrBgShift);
  if (attr & kAttrReverse) std::swap(fg, bg);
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
  COLORREF fgc = colour(fg), bgc = colour(bg);

  SelectedObject sel(dc, font);
  SetTextColor(dc, fgc);
  SetBkColor(dc, bgc);
  SetBkMode(dc, OPAQUE);
  SetTextAlign(dc, TA_TOP | TA_LEFT | TA_NOUPDATECP);

  // Cells covered: combining characters share the cell of their base.
  bool combining = (attr & kAttrCombining) != 0;
  int cells = combining ? 1 : len;
  RECT clip = {x, y, x + char_advance * cells, y + font_height_};
  int max_x = offset_left_ + term_->cols * font_width_;
  if (clip.right > max_x) clip.right = max_x;
  int text_y = y + y_shift;
  if (lattr == kLattrBot) text_y -= font_height_;

  int* dx = mem_new_array<int>(size_t(len));
  for (int i = 0; i < len; i++) dx[i] = char_advance;
  uint16_t* wide = mem_new_array<uint16_t>(size_t(len));
  for (int i = 0; i < len; i++) {
    uint16_t c = text[i];
    if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    wide[i] = c;
  }
  if (scan_line) {
    scan_buf[0] = 0x2500;
    (void)scan_buf;
    for (int i = 0; i < len; i++) wide[i] = 0x2500;
  }

  auto output = [&](int ox, UINT opts) {
    if (direct) {
      char* bytes = mem_new_array<char>(size_t(len));
      for (int i = 0; i < len; i++) bytes[i] = char(text[i] & 0xFF);
      ExtTextOutA(dc, ox, text_y, opts, &clip, bytes, UINT(len), dx);
      mem_free(bytes);
    } else {
      ExtTextOutW(dc, ox, text_y, opts, &clip, reinterpret_cast<LPCWSTR>(wide), UINT(len), dx);
    }
  };
  if (combining) {
    // The base opaque, then each combining character over it.
    ExtTextOutW(dc, x, text_y, ETO_CLIPPED | ETO_OPAQUE, &clip,
                reinterpret_cast<LPCWSTR>(wide), 1, dx);
    SetBkMode(dc, TRANSPARENT);
    for (int i = 1; i < len; i++)
      ExtTextOutW(dc, x, text_y, ETO_CLIPPED, &clip, reinterpret_cast<LPCWSTR>(wide + i), 1, dx);
  } else {
    output(x, ETO_CLIPPED | ETO_OPAQUE);
  }
  if (bold_mode_ == 1 && (attr & kAttrBold)) {
    SetBkMode(dc, TRANSPARENT);
    output(x - 1, ETO_CLIPPED);
  }
  mem_free(wide);
  mem_free(dx);

  // Underline drawn as a line.
  if ((attr & kAttrUnder) && !scan_line && lattr != kLattrTop &&
      (underline_by_line_ || force_line)) {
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
  lattr &= kLattrMode;
  int advance = font_width_ * (lattr != kLattrNorm ? 2 : 1);
  int char_width = advance * ((attr & kAttrWide) ? 2 : 1);
  int x = col * advance + offset_left_;
  int y = row * font_height_ + offset_top_;
  bool active = (attr & kAttrActiveCursor) != 0;
  int type = cfg_->CurType;
  if ((attr & kAttrPassiveCursor) == 0 && !active) return;
  (void)text, (void)len;
  if (active && (type == 0 || term_->big_cursor)) return;
  COLORREF c = colour(kColCursor);
  if (type == 0 || term_->big_cursor) {
    // Passive block: a hollow rectangle.
    HPEN pen = CreatePen(PS_SOLID, 0, c);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, x, y, x + char_width, y + font_height_);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(pen);
    return;
  }
  if (type == 1) {
    int yy = y + descent_;
    if (yy >= y + font_height_) yy = y + font_height_ - 1;
    for (int i = 0; i < char_width; i++)
      if (active || !(i & 1)) SetPixel(dc, x + i, yy, c);
  } else {
    int xx = (attr & kAttrWrapPendingCursor) ? x + char_width - 1 : x;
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
  bool direct = (c & 0xFE00) == 0xF000;
  HFONT font = direct ? font_for(kFontOem) : fonts_[0].get();
  if (!font) font = fonts_[0].get();
  SelectedObject sel(dc, font);
  BOOL ok = direct ? GetCharWidth32A(dc, c & 0xFF, c & 0xFF, &w)
                   : GetCharWidth32W(dc, c, c, &w);
  if (!ok) return 0;
  return (font_width_ / 2 + w - 1) / font_width_;
}
