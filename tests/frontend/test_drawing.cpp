// Text drawing of the session window under Wine, checked by the pixels of
// known cells: the colour table, underlines, line drawing in each
// line-drawing mode, scan lines, double width and double height lines,
// cursor shapes and colours, bold as a font or as a colour, the underlined
// and selected colours, right-to-left runs, a font face the system lacks
// and the font quality. The fonts are the system's own (Wine maps the
// faces asked for onto what fontconfig has).
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

TestSession& saved() {
  static TestSession s("test drawing");
  return s;
}

// Default colours: foreground, bold foreground, background, cursor.
constexpr unsigned kFg = 0xBBBBBB, kBoldFg = 0xFFFFFF, kBg = 0x000000, kCursor = 0x00FF00;
constexpr int kBorder = 1, kCols = 80, kRows = 24;

// The client area of the window as captured, addressed by cells.
struct Screen {
  int w = 0, h = 0, cw = 0, ch = 0;
  std::vector<unsigned> px;

  bool capture(HWND window) {
    if (!uiprobe::capture_client_pixels(window, &w, &h, &px)) return false;
    cw = (w - 2 * kBorder) / kCols;
    ch = (h - 2 * kBorder) / kRows;
    return cw > 3 && ch > 5;
  }
  unsigned at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0xFF000000u;
    return px[size_t(y) * size_t(w) + size_t(x)];
  }
  // Pixel (x, y) of the cell at col, row.
  unsigned cell(int col, int row, int x, int y) const {
    return at(kBorder + col * cw + x, kBorder + row * ch + y);
  }
  int count(int col, int row, unsigned colour, int cells = 1) const {
    int n = 0;
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw * cells; x++)
        if (cell(col, row, x, y) == colour) n++;
    return n;
  }
  // A pixel row of the cell entirely in the colour.
  bool full_row(int col, int row, unsigned colour) const {
    for (int y = 0; y < ch; y++) {
      int x = 0;
      while (x < cw && cell(col, row, x, y) == colour) x++;
      if (x == cw) return true;
    }
    return false;
  }
  // The cell's pixels, compared as a whole: EXPECT_TRUE(same(a, b)).
  std::vector<unsigned> image(int col, int row) const {
    std::vector<unsigned> v;
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++) v.push_back(cell(col, row, x, y));
    return v;
  }
  // The box around the pixels of one colour in a block of cells; false
  // when there are none.
  bool bounds(int col, int row, int cols, int rows, unsigned colour, int* width,
              int* height) const {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    for (int y = 0; y < ch * rows; y++)
      for (int x = 0; x < cw * cols; x++)
        if (cell(col, row, x, y) == colour) {
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
          if (y < y0) y0 = y;
          if (y > y1) y1 = y;
        }
    if (x1 < 0) return false;
    *width = x1 - x0 + 1;
    *height = y1 - y0 + 1;
    return true;
  }
  // Which edges of a cell a line of the colour reaches, looking within one
  // pixel of the edge and in the middle half of it.
  struct Edges {
    bool left, right, top, bottom;
  };
  Edges edges(int col, int row, unsigned colour) const {
    Edges e = {false, false, false, false};
    for (int y = ch / 4; y < ch - ch / 4; y++)
      for (int d = 0; d < 2; d++) {
        if (cell(col, row, d, y) == colour) e.left = true;
        if (cell(col, row, cw - 1 - d, y) == colour) e.right = true;
      }
    for (int x = cw / 4; x < cw - cw / 4; x++)
      for (int d = 0; d < 2; d++) {
        if (cell(col, row, x, d) == colour) e.top = true;
        if (cell(col, row, x, ch - 1 - d) == colour) e.bottom = true;
      }
    return e;
  }
};

struct Setting {
  const char* name;
  const char* text;  // a text setting when not null, else `value`
  DWORD value;
};

// The window defaults plus `settings` in the saved session.
void apply(const std::vector<Setting>& settings) {
  set_window_defaults(saved(), 1);
  for (const Setting& s : settings) {
    if (s.text)
      saved().set(s.name, s.text);
    else
      saved().set(s.name, s.value);
  }
}

// A font of the given face: the four values must all be there.
std::vector<Setting> font(const char* face, DWORD charset = 0) {
  return {{"Font", face, 0}, {"FontIsBold", nullptr, 0}, {"FontHeight", nullptr, 10},
          {"FontCharSet", nullptr, charset}};
}

std::vector<Setting> operator+(std::vector<Setting> a, const std::vector<Setting>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void focus(HWND window) {
  SetForegroundWindow(window);
  SetActiveWindow(window);
}

// Sends `text` and captures the screen once `ready` holds (or after a
// while, for the checks to report what is wrong). The focus is shared with
// every other test's windows: `focused`, when given, is given it again
// while waiting.
template <typename Ready>
bool show(Session& s, const std::string& text, Screen* screen, Ready ready,
          HWND focused = nullptr) {
  if (!text.empty()) {
    s.server.send_text(text);
    if (!sync_terminal(s.server)) return false;
  }
  // Ready, and the same on two captures in a row: not caught in the middle
  // of drawing.
  std::vector<unsigned> last;
  for (int tries = 0; tries < 80; tries++) {
    if (focused && GetForegroundWindow() != focused) focus(focused);
    // Windows of other tests come and go over the screen; what is captured
    // is what the screen shows of this one.
    SetWindowPos(s.window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    Sleep(50);  // the display update runs on a short timer
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (!screen->capture(s.window)) return false;
    if (ready(*screen) && screen->px == last) return true;
    last = screen->px;
  }
  return true;
}

// Sends `text` and then a mark in the bottom right cell, a background in
// one of two nearly black colours in turn; the screen is captured once the
// mark is seen, so everything before it has been drawn.
bool show(Session& s, const std::string& text, Screen* screen) {
  static int turn = 0;
  turn ^= 1;
  const unsigned mark = turn ? 0x080808 : 0x121212;  // colours 232 and 233
  std::string marked = text + "\0337\033[24;80H\033[48;5;" + (turn ? "232" : "233") +
                       "m \033[0m\0338";
  return show(s, marked, screen, [&](const Screen& x) {
    return x.cell(kCols - 1, kRows - 1, x.cw / 2, x.ch / 2) == mark;
  }) && screen->cell(kCols - 1, kRows - 1, screen->cw / 2, screen->ch / 2) == mark;
}

void save_shot(HWND window, const char* name) {
  if (const char* dir = getenv("MORVA_DRAWING_SHOTS")) {
    std::string path = std::string(dir) + "/" + name + ".bmp";
    uiprobe::capture_client(window, path.c_str());
  }
}

// A window of the test's own to take the focus away from the session.
struct OtherWindow {
  HWND hwnd = CreateWindowExA(0, "STATIC", "drawing test", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20,
                              nullptr, nullptr, nullptr, nullptr);
  ~OtherWindow() {
    if (hwnd) DestroyWindow(hwnd);
  }
};

// Starts the session and moves its window to the bottom right corner of
// the screen, away from where new windows appear.
bool start(Session& s) {
  if (!s.start()) return false;
  RECT r;
  GetWindowRect(s.window, &r);
  int w = r.right - r.left, h = r.bottom - r.top;
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  SetWindowPos(s.window, HWND_TOP, sw > w ? sw - w : 0, sh > h ? sh - h - 60 : 0, 0, 0,
               SWP_NOSIZE | SWP_NOACTIVATE);
  return true;
}

void end(Session& s) {
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

const char kClear[] = "\033[2J\033[H";

// ---- attributes -------------------------------------------------------------

// Underlined cells carry a full pixel row of the foreground, others none;
// bold is the bold colour (red bold the bright red) with the same font.
TEST(Drawing, UnderlineAndBoldColour) {
  apply({});
  Session s(saved());
  ASSERT_TRUE(start(s));
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) +
                          "\033[4m    \033[0m    \033[4mMMMM\033[0mMMMM\r\n"
                          "MMMM\033[1mMMMM\033[0m\033[1;31mMMMM\033[0m\r\n",
                   &sc));
  for (int col = 0; col < 16; col++) {
    SCOPED_TRACE(col);
    bool underlined = col < 4 || (col >= 8 && col < 12);
    EXPECT_EQ(sc.full_row(col, 0, kFg), underlined);
    if (col >= 4 && col < 8) {
      EXPECT_EQ(sc.count(col, 0, kFg), 0);
    }
  }
  int normal = sc.count(0, 1, kFg);
  EXPECT_GT(normal, 0);
  for (int col = 4; col < 8; col++) {
    SCOPED_TRACE(col);
    EXPECT_EQ(sc.count(col, 1, kFg), 0);
    EXPECT_EQ(sc.count(col, 1, kBoldFg), normal);
    EXPECT_EQ(sc.count(col + 4, 1, 0xFF5555), normal);  // bold red: colour 9
  }
  end(s);
}

// Bold as a font (or drawn twice when the bold font does not fit the cell)
// puts more of the normal foreground in the cell; bold as colour the same
// amount in the bold colour.
TEST(Drawing, BoldAsFontOrColour) {
  for (DWORD as_colour : {DWORD(0), DWORD(1)}) {
    SCOPED_TRACE(as_colour);
    apply({{"BoldAsColour", nullptr, as_colour}});
    Session s(saved());
    ASSERT_TRUE(start(s));
    Screen sc;
    ASSERT_TRUE(show(s, std::string(kClear) + "MMMM\033[1mMMMM\033[0m\r\n", &sc));
    int normal = sc.count(0, 0, kFg);
    EXPECT_GT(normal, 0);
    for (int col = 4; col < 8; col++) {
      if (as_colour) {
        EXPECT_EQ(sc.count(col, 0, kBoldFg), normal);
        EXPECT_EQ(sc.count(col, 0, kFg), 0);
      } else {
        EXPECT_EQ(sc.count(col, 0, kBoldFg), 0);
        EXPECT_GT(sc.count(col, 0, kFg), normal);
      }
    }
    end(s);
  }
}

// With UnderlinedAsColour, underlined white and bright white use colour
// 271 and the underlined default foreground colour 262; with
// SelectedAsColour, selected text is 272 on 273, and without it reverse.
TEST(Drawing, UnderlinedAndSelectedColours) {
  for (DWORD as_colour : {DWORD(1), DWORD(0)}) {
    SCOPED_TRACE(as_colour);
    apply({{"UnderlinedAsColour", nullptr, as_colour},
           {"SelectedAsColour", nullptr, as_colour},
           {"Colour22", "10,20,30", 0},
           {"Colour31", "0,200,100", 0},
           {"Colour32", "200,0,50", 0},
           {"Colour33", "40,50,60", 0}});
    Session s(saved());
    ASSERT_TRUE(start(s));
    Screen sc;
    ASSERT_TRUE(show(s, std::string(kClear) +
                            "\033[4;37mMMMM\033[0m \033[4;97mMMMM\033[0m \033[4mMMMM\033[0m\r\n"
                            "MMMMMMMM\r\n",
                     &sc));
    for (int col : {0, 3, 5, 8}) {
      SCOPED_TRACE(col);
      EXPECT_EQ(sc.count(col, 0, 0x00C864) > 0, as_colour == 1);
    }
    EXPECT_EQ(sc.count(10, 0, 0x0A141E) > 0, as_colour == 1);
    // Select columns 0..3 of row 1 by dragging, once the window has the
    // focus (its cursor is the solid block). The button stays down; a
    // selection that ends is copied to the shared clipboard.
    ASSERT_TRUE(show(
        s, "", &sc, [](const Screen& x) { return x.count(0, 2, kCursor) > x.cw * x.ch / 2; },
        s.window));
    auto at = [&](int col, int row) {
      return MAKELPARAM(kBorder + col * sc.cw + sc.cw / 2, kBorder + row * sc.ch + sc.ch / 2);
    };
    PostMessageA(s.window, WM_LBUTTONDOWN, MK_LBUTTON, at(0, 1));
    PostMessageA(s.window, WM_MOUSEMOVE, MK_LBUTTON, at(2, 1));
    PostMessageA(s.window, WM_MOUSEMOVE, MK_LBUTTON, at(3, 1));
    unsigned sel_bg = as_colour ? 0x28323C : kFg;
    ASSERT_TRUE(show(
        s, "", &sc, [&](const Screen& x) { return x.cell(1, 1, 0, 0) == sel_bg; }, s.window));
    for (int col = 0; col < 4; col++) {
      SCOPED_TRACE(col);
      EXPECT_EQ(sc.cell(col, 1, 0, 0), sel_bg);
      EXPECT_GT(sc.count(col, 1, as_colour ? 0xC80032 : kBg), 0);
    }
    EXPECT_EQ(sc.cell(5, 1, 0, 0), kBg);
    EXPECT_GT(sc.count(5, 1, kFg), 0);
    end(s);
  }
}

// Outside the cells the window shows the default background: the system
// window colour with UseSystemColours (text in the window-text colour),
// then what an OSC palette command makes of entry 258 (OSC index 18, "I"),
// and the configured colour again after a palette reset; the cursor in the
// highlight colours. TryPalette asks for a logical palette, which a
// true-colour display does not use.
TEST(Drawing, DefaultBackgroundOutsideTheCells) {
  apply({{"UseSystemColours", nullptr, 1}, {"TryPalette", nullptr, 1}});
  Session s(saved());
  ASSERT_TRUE(start(s));
  auto rgb = [](COLORREF c) {
    return unsigned(GetRValue(c)) << 16 | unsigned(GetGValue(c)) << 8 | GetBValue(c);
  };
  const unsigned window = rgb(GetSysColor(COLOR_WINDOW)), text = rgb(GetSysColor(COLOR_WINDOWTEXT));
  ASSERT_NE(window, text);
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) + "MMMM\r\n", &sc));
  auto outside = [&](const Screen& x, unsigned colour) {
    return x.at(0, 0) == colour && x.at(x.w - 1, x.h - 1) == colour &&
           x.at(x.w / 2, 0) == colour && x.at(0, x.h / 2) == colour;
  };
  EXPECT_TRUE(outside(sc, window));
  EXPECT_EQ(sc.cell(0, 0, 0, 0), window);
  EXPECT_GT(sc.count(0, 0, text), 0);
  ASSERT_TRUE(show(s, "\033]PI102030", &sc,
                   [&](const Screen& x) { return outside(x, 0x102030); }));
  EXPECT_TRUE(outside(sc, 0x102030));
  EXPECT_EQ(sc.cell(10, 5, 0, 0), 0x102030u);
  ASSERT_TRUE(show(s, "\033]R", &sc, [&](const Screen& x) { return outside(x, window); }));
  EXPECT_TRUE(outside(sc, window));
  EXPECT_EQ(sc.cell(10, 5, 0, 0), window);
  // The cursor block in the highlight colour, its text in the highlight
  // text colour.
  const unsigned highlight = rgb(GetSysColor(COLOR_HIGHLIGHT)),
                 highlight_text = rgb(GetSysColor(COLOR_HIGHLIGHTTEXT));
  ASSERT_NE(highlight, highlight_text);
  ASSERT_TRUE(show(
      s, "\033[1;2H", &sc,
      [&](const Screen& x) { return x.count(1, 0, highlight) > x.cw * x.ch / 2; }, s.window));
  EXPECT_GT(sc.count(1, 0, highlight), sc.cw * sc.ch / 2);
  EXPECT_GT(sc.count(1, 0, highlight_text), 0);
  EXPECT_EQ(sc.count(1, 0, text), 0);
  end(s);
}

// Every settings colour its own value: red, green and blue of number i.
unsigned setting_rgb(int i) {
  return unsigned(3 + 7 * i) << 16 | unsigned(251 - 7 * i) << 8 | unsigned(90 + i);
}

// The colour table from the settings: colours 0 to 5 are the defaults and
// the cursor's, 6 to 21 the ANSI colours in pairs of normal and bright
// (black, bright black, red, bright red, ...); the rest of the 256 are the
// colour cube (levels 0, 95, 135, 175, 215, 255) and the grey ramp (8 to
// 238 in steps of 10). With bold as colour, blink brightens the background
// as bold brightens the foreground; with bold as a font, it does nothing.
TEST(Drawing, ColourTableFromTheSettings) {
  for (DWORD as_colour : {DWORD(1), DWORD(0)}) {
    SCOPED_TRACE(as_colour);
    std::vector<Setting> settings = {{"BoldAsColour", nullptr, as_colour}};
    std::vector<std::string> texts;
    for (int i = 0; i < 22; i++) {
      unsigned c = setting_rgb(i);
      texts.push_back(std::to_string(c >> 16) + "," + std::to_string(c >> 8 & 255) + "," +
                      std::to_string(c & 255));
    }
    std::vector<std::string> names;
    for (int i = 0; i < 22; i++) names.push_back("Colour" + std::to_string(i));
    for (int i = 0; i < 22; i++)
      settings.push_back({names[size_t(i)].c_str(), texts[size_t(i)].c_str(), 0});
    apply(settings);
    Session s(saved());
    ASSERT_TRUE(start(s));
    // Row 0: the sixteen ANSI backgrounds; row 1: sixteen more of the 256;
    // row 2: blinking spaces on the default and on red, text in the
    // default and the bold colour.
    const int more[16] = {16, 17, 21, 46, 52, 59, 102, 145, 196, 201, 226, 231, 232, 243, 250, 255};
    std::string text = kClear;
    for (int n = 0; n < 8; n++) text += "\033[" + std::to_string(40 + n) + "m ";
    for (int n = 0; n < 8; n++) text += "\033[" + std::to_string(100 + n) + "m ";
    text += "\033[0m\r\n";
    for (int n : more) text += "\033[48;5;" + std::to_string(n) + "m ";
    text += "\033[0m\r\n\033[5m \033[41m \033[0m \033[5;101m \033[0m M \033[1mM\033[0m\r\n";
    Screen sc;
    ASSERT_TRUE(show(s, text, &sc));
    for (int n = 0; n < 16; n++) {
      SCOPED_TRACE(n);
      // ANSI colour n (bright ones from 8) is settings colour 6 + 2n or 7 + 2(n - 8).
      int setting = n < 8 ? 6 + 2 * n : 7 + 2 * (n - 8);
      EXPECT_EQ(sc.cell(n, 0, sc.cw / 2, sc.ch / 2), setting_rgb(setting));
    }
    auto level = [](int v) { return v ? unsigned(40 * v + 55) : 0u; };
    for (int i = 0; i < 16; i++) {
      int n = more[i];
      SCOPED_TRACE(n);
      unsigned want;
      if (n < 232) {
        int c = n - 16;
        want = level(c / 36) << 16 | level(c / 6 % 6) << 8 | level(c % 6);
      } else {
        unsigned v = unsigned(8 + 10 * (n - 232));
        want = v << 16 | v << 8 | v;
      }
      EXPECT_EQ(sc.cell(i, 1, sc.cw / 2, sc.ch / 2), want);
    }
    // Blink: the default background (2) becomes the bold background (3),
    // red (8) bright red (9); bright red stays bright red.
    EXPECT_EQ(sc.cell(0, 2, sc.cw / 2, sc.ch / 2), setting_rgb(as_colour ? 3 : 2));
    EXPECT_EQ(sc.cell(1, 2, sc.cw / 2, sc.ch / 2), setting_rgb(as_colour ? 9 : 8));
    EXPECT_EQ(sc.cell(2, 2, sc.cw / 2, sc.ch / 2), setting_rgb(2));
    EXPECT_EQ(sc.cell(3, 2, sc.cw / 2, sc.ch / 2), setting_rgb(9));
    EXPECT_GT(sc.count(5, 2, setting_rgb(0)), 0);
    EXPECT_GT(sc.count(7, 2, setting_rgb(as_colour ? 1 : 0)), 0);
    if (as_colour) {
      EXPECT_EQ(sc.count(7, 2, setting_rgb(0)), 0);
    }
    // Outside the cells: the default background.
    EXPECT_EQ(sc.at(0, 0), setting_rgb(2));
    // The cursor, once the window has the focus: colour 5 with the text in 4.
    ASSERT_TRUE(show(
        s, "\033[3;6H", &sc,
        [](const Screen& x) { return x.count(5, 2, setting_rgb(5)) > x.cw * x.ch / 2; },
        s.window));
    EXPECT_GT(sc.count(5, 2, setting_rgb(5)), sc.cw * sc.ch / 2);
    EXPECT_GT(sc.count(5, 2, setting_rgb(4)), 0);
    EXPECT_EQ(sc.count(5, 2, setting_rgb(0)), 0);
    end(s);
  }
}

// Without ANSIColour every cell is in the default colours; without
// Xterm256Colour the colours beyond the sixteen ANSI ones become the
// defaults, and the sixteen stay.
TEST(Drawing, RemoteColoursSwitchedOff) {
  struct Case {
    DWORD ansi, xterm256;
  } cases[] = {{1, 1}, {0, 1}, {1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ANSIColour " << c.ansi << ", Xterm256Colour "
                                    << c.xterm256);
    apply({{"ANSIColour", nullptr, c.ansi}, {"Xterm256Colour", nullptr, c.xterm256}});
    Session s(saved());
    ASSERT_TRUE(start(s));
    // Red on blue, bright red on bright green; colour 208 on colour 21.
    const bool cube = c.ansi && c.xterm256;
    auto as_wanted = [&](const Screen& x) {
      auto has = [&](int col, unsigned colour) { return x.count(col, 0, colour) > 0; };
      return x.cell(0, 0, 0, 0) == (c.ansi ? 0x0000BBu : kBg) &&
             has(0, 0xBB0000) == (c.ansi == 1) && has(0, kFg) == (c.ansi == 0) &&
             x.cell(3, 0, 0, 0) == (c.ansi ? 0x55FF55u : kBg) &&
             has(3, 0xFF5555) == (c.ansi == 1) && x.cell(6, 0, 0, 0) == (cube ? 0x0000FFu : kBg) &&
             has(6, 0xFF8700) == cube && has(6, kFg) == !cube;
    };
    Screen sc;
    ASSERT_TRUE(show(s,
                     std::string(kClear) +
                         "\033[31;44mMM\033[0m \033[91;102mMM\033[0m "
                         "\033[38;5;208;48;5;21mMM\033[0m\r\n",
                     &sc, as_wanted));
    EXPECT_TRUE(as_wanted(sc));
    end(s);
  }
}

// A true-colour gradient (SGR 48;2 backgrounds across 64 cells, 38;2
// foregrounds on a direct background, and the same reversed): with
// TrueColour each cell shows exactly its colour; without it, a colour of
// the 256-colour palette (cube levels or greys) near it.
TEST(Drawing, TrueColourGradient) {
  auto bg_of = [](int col) { return unsigned(col * 4) << 16 | unsigned(255 - col * 4) << 8 | 0x80u; };
  const unsigned fg = 0xF0E010, under = 0x203040;
  auto in_palette = [](unsigned c) {
    auto level = [](unsigned v) { return v == 0 || v == 95 || v == 135 || v == 175 || v == 215 || v == 255; };
    unsigned r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    bool grey = r == g && g == b && r >= 8 && r <= 238 && (r - 8) % 10 == 0;
    return (level(r) && level(g) && level(b)) || grey;
  };
  auto close_to = [](unsigned a, unsigned b) {
    for (int shift : {16, 8, 0}) {
      int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
      if (d > 40 || d < -40) return false;
    }
    return true;
  };
  for (DWORD true_colour : {DWORD(1), DWORD(0)}) {
    SCOPED_TRACE(testing::Message() << "TrueColour " << true_colour);
    apply({{"TrueColour", nullptr, true_colour}});
    Session s(saved());
    ASSERT_TRUE(start(s));
    std::string text = kClear;
    char buf[64];
    for (int col = 0; col < 64; col++) {
      unsigned c = bg_of(col);
      snprintf(buf, sizeof buf, "\033[48;2;%u;%u;%um ", c >> 16, c >> 8 & 0xFF, c & 0xFF);
      text += buf;
    }
    text += "\033[m\r\n\033[38;2;240;224;16;48;2;32;48;64mMMMM\033[7mMMMM\033[m\r\n";
    Screen sc;
    ASSERT_TRUE(show(s, text, &sc));
    save_shot(s.window, true_colour ? "truecolour" : "truecolour-palette");
    for (int col = 0; col < 64; col += 7) {
      SCOPED_TRACE(col);
      unsigned got = sc.cell(col, 0, sc.cw / 2, sc.ch / 2);
      if (true_colour) {
        EXPECT_EQ(got, bg_of(col));
      } else {
        EXPECT_TRUE(in_palette(got)) << std::hex << got;
        EXPECT_TRUE(close_to(got, bg_of(col))) << std::hex << got << " for " << bg_of(col);
      }
    }
    if (true_colour) {
      // Text in its direct colour on its direct background; reversed, the other way round.
      EXPECT_EQ(sc.cell(0, 1, 0, 0), under);
      EXPECT_GT(sc.count(0, 1, fg), 0);
      EXPECT_EQ(sc.cell(4, 1, 0, 0), fg);
      EXPECT_GT(sc.count(4, 1, under), 0);
    }
    end(s);
  }
}

// DECSCUSR: the application's cursor shape over the configured block, back
// to the block with 0; NoRemoteCursorShape keeps the block.
TEST(Drawing, CursorShapeFromTheApplication) {
  for (DWORD ignore : {DWORD(0), DWORD(1)}) {
    SCOPED_TRACE(testing::Message() << "NoRemoteCursorShape " << ignore);
    apply({{"CurType", nullptr, 0}, {"NoRemoteCursorShape", nullptr, ignore}});
    Session s(saved());
    ASSERT_TRUE(start(s));
    ASSERT_TRUE(sync_terminal(s.server));
    focus(s.window);
    const int col = 3, row = 2;
    auto block = [&](const Screen& x) { return x.count(col, row, kCursor) > x.cw * x.ch / 2; };
    auto underline = [&](const Screen& x) { return !block(x) && x.full_row(col, row, kCursor); };
    auto bar = [&](const Screen& x) {
      if (block(x)) return false;
      for (int y = 0; y < x.ch; y++)
        if (x.cell(col, row, 0, y) != kCursor) return false;
      return true;
    };
    struct Step {
      const char* seq;
      int shape;  // 0 block, 1 underline, 2 bar
    };
    const Step steps[] = {{"\033[4 q", 1}, {"\033[6 q", 2}, {"\033[0 q", 0}};
    for (const Step& st : steps) {
      SCOPED_TRACE(st.seq);
      int want = ignore ? 0 : st.shape;
      auto ok = [&](const Screen& x) { return want == 0 ? block(x) : want == 1 ? underline(x) : bar(x); };
      Screen sc;
      ASSERT_TRUE(show(s, std::string(kClear) + st.seq + "\r\n\r\n   M\033[3;4H", &sc, ok, s.window));
      EXPECT_TRUE(ok(sc));
    }
    end(s);
  }
}

// ---- line drawing -------------------------------------------------------------

// ESC ( 0 then "lqk", "x x", "mqj": with Unicode line drawing, and with the
// OEM font in either OEM mode, real lines through the cell centres; in the
// "poor man's" mode the ASCII "+", "-" and "|"; with a font of X encoding
// the font's low positions (whatever this font has there), never the
// letters themselves.
TEST(Drawing, LineDrawingInEachMode) {
  struct Mode {
    DWORD vt;
    DWORD charset;  // of the configured font
    bool lines;     // drawn as lines reaching the cell edges
  } modes[] = {{4, 0, true}, {1, 0, true}, {2, 255, true}, {3, 0, false}, {0, 0, false}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.vt);
    apply(std::vector<Setting>{{"FontVTMode", nullptr, m.vt}} + font("Courier New", m.charset));
    Session s(saved());
    ASSERT_TRUE(start(s));
    Screen sc;
    ASSERT_TRUE(show(s, std::string(kClear) + "\033(0lqk\r\nx x\r\nmqj\033(B\r\n+-|\r\nlqkx\r\n",
                     &sc));
    char name[16];
    snprintf(name, sizeof name, "linedraw%lu", static_cast<unsigned long>(m.vt));
    save_shot(s.window, name);
    // Never the letters.
    EXPECT_TRUE(sc.image(0, 0) != sc.image(0, 4));
    EXPECT_TRUE(sc.image(1, 0) != sc.image(1, 4));
    EXPECT_TRUE(sc.image(0, 1) != sc.image(3, 4));
    if (m.lines) {  // each cell: which of its edges the lines reach
      struct Want {
        int col, row;
        bool left, right, top, bottom;
      } want[] = {{0, 0, false, true, false, true}, {1, 0, true, true, false, false},
                  {2, 0, true, false, false, true}, {0, 1, false, false, true, true},
                  {2, 1, false, false, true, true}, {0, 2, false, true, true, false},
                  {1, 2, true, true, false, false}, {2, 2, true, false, true, false}};
      for (const Want& w : want) {
        SCOPED_TRACE(testing::Message() << "cell " << w.col << "," << w.row);
        Screen::Edges e = sc.edges(w.col, w.row, kFg);
        EXPECT_EQ(e.left, w.left);
        EXPECT_EQ(e.right, w.right);
        EXPECT_EQ(e.top, w.top);
        EXPECT_EQ(e.bottom, w.bottom);
      }
    } else if (m.vt == 3) {
      auto plus = sc.image(0, 3), minus = sc.image(1, 3), bar = sc.image(2, 3);
      EXPECT_TRUE(sc.image(0, 0) == plus);
      EXPECT_TRUE(sc.image(1, 0) == minus);
      EXPECT_TRUE(sc.image(2, 0) == plus);
      EXPECT_TRUE(sc.image(0, 1) == bar);
      EXPECT_TRUE(sc.image(0, 2) == plus);
      EXPECT_TRUE(sc.image(2, 2) == plus);
    }
    end(s);
  }
}

// ---- line attributes ----------------------------------------------------------

// ESC # 6 doubles the width of the cells; ESC # 3 and ESC # 4 show the top
// and bottom halves of characters twice as high and wide; a double-width
// line ends at the window's right edge; an underline shows on the bottom
// half only. In the "poor man's" line-drawing mode double-height lines are
// drawn double-width only.
TEST(Drawing, DoubleWidthAndHeightLines) {
  for (DWORD vt : {DWORD(4), DWORD(3)}) {
    SCOPED_TRACE(vt);
    const bool high = vt != 3;
    apply({{"FontVTMode", nullptr, vt}});
    Session s(saved());
    ASSERT_TRUE(start(s));
    Screen sc;
    ASSERT_TRUE(show(s,
                     std::string(kClear) + "M\r\n\033#6M\r\n\033#3M\r\n\033#4M\r\n\033#6" +
                         std::string(40, 'M') +
                         "\r\n\033#3\033[4m  \033[0m\r\n\033#4\033[4m  \033[0m\r\n",
                     &sc));
    if (high) save_shot(s.window, "double");
    int nw = 0, nh = 0, w = 0, h = 0;
    ASSERT_TRUE(sc.bounds(0, 0, 1, 1, kFg, &nw, &nh));
    ASSERT_TRUE(sc.bounds(0, 1, 2, 1, kFg, &w, &h));
    EXPECT_GE(w, 2 * nw - 2);
    EXPECT_LE(w, 2 * nw + 2);
    EXPECT_EQ(h, nh);
    for (int row : {2, 3}) {
      SCOPED_TRACE(row);
      ASSERT_TRUE(sc.bounds(0, high ? 2 : row, 2, high ? 2 : 1, kFg, &w, &h));
      EXPECT_GE(w, 2 * nw - 2);
      EXPECT_LE(w, 2 * nw + 2);
      if (high) {
        EXPECT_GE(h, 2 * nh - 2);
        EXPECT_LE(h, 2 * nh + 2);
      } else {
        EXPECT_EQ(h, nh);
      }
    }
    if (high) {
      // The glyph runs on from the top half into the bottom half.
      bool top_last = false, bottom_first = false;
      for (int x = 0; x < 2 * sc.cw; x++) {
        if (sc.cell(0, 2, x, sc.ch - 1) == kFg) top_last = true;
        if (sc.cell(0, 3, x, 0) == kFg) bottom_first = true;
      }
      EXPECT_TRUE(top_last);
      EXPECT_TRUE(bottom_first);
    }
    // Forty double cells fill the row; the border beyond stays background.
    EXPECT_GT(sc.count(78, 4, kFg, 2), 0);
    for (int y = 0; y < sc.ch; y++) {
      EXPECT_EQ(sc.at(sc.w - 1, kBorder + 4 * sc.ch + y), kBg);
    }
    // Underlined spaces: nothing in the top half, the line in the bottom one
    // (and on both rows when they are only double-width).
    EXPECT_EQ(sc.full_row(0, 5, kFg), !high);
    if (high) {
      EXPECT_EQ(sc.count(0, 5, kFg, 4), 0);
    }
    EXPECT_TRUE(sc.full_row(0, 6, kFg));
    EXPECT_TRUE(sc.full_row(3, 6, kFg));
    end(s);
  }
}

// The scan-line characters "o", "p", "r" and "s" of the line-drawing set
// are the horizontal line ("q") moved up and down, never underlined.
TEST(Drawing, ScanLines) {
  apply({});
  Session s(saved());
  ASSERT_TRUE(start(s));
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) + "\033(0opqrs\r\n\033[4mopqrs\033[0m\033(B\r\n", &sc));
  for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    int last = -1;
    for (int col = 0; col < 5; col++) {
      SCOPED_TRACE(col);
      // Exactly one full row of the cell is drawn: the line.
      int line = -1, full = 0;
      for (int y = 0; y < sc.ch; y++) {
        int x = 0;
        while (x < sc.cw && sc.cell(col, row, x, y) == kFg) x++;
        if (x == sc.cw) line = y, full++;
      }
      if (col == 2 && row == 1) {
        EXPECT_EQ(full, 2);  // "q" is underlined like any character
      } else {
        EXPECT_GE(full, 1);
        EXPECT_LE(full, 2);  // a line may be two pixels thick
        EXPECT_GT(line, last);
        // Scan lines are a fifth of the cell apart.
        if (last >= 0) {
          EXPECT_GE(line - last, sc.ch / 5 - 1);
        }
        last = line;
      }
    }
  }
  end(s);
}

// The scan lines are the horizontal line moved by exactly 2/5 and 1/5 of
// the cell height up and down; on double-height lines (the glyph twice as
// high across the two rows) by twice as much.
TEST(Drawing, ScanLineOffsets) {
  apply({});
  Session s(saved());
  ASSERT_TRUE(start(s));
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) + "\033(0opqrs\r\n\033#3opqrs\r\n\033#4opqrs\033(B\r\n",
                   &sc));
  // The last pixel row entirely in the foreground across `width` pixels
  // from x, within rows y0 .. y1 of the client area; -1 when there is none.
  auto last_full = [&](int x, int width, int y0, int y1) {
    int found = -1;
    for (int y = y0; y < y1; y++) {
      int n = 0;
      while (n < width && sc.at(x + n, y) == kFg) n++;
      if (n == width) found = y;
    }
    return found;
  };
  const int fifths[5] = {-2, -1, 0, 1, 2};
  int q = last_full(kBorder + 2 * sc.cw, sc.cw, kBorder, kBorder + sc.ch);
  ASSERT_GE(q, 0);
  for (int col = 0; col < 5; col++) {
    SCOPED_TRACE(col);
    EXPECT_EQ(last_full(kBorder + col * sc.cw, sc.cw, kBorder, kBorder + sc.ch) - q,
              fifths[col] * sc.ch / 5);
  }
  // Rows 1 and 2 show the top and bottom halves of one glyph two cells wide.
  int top = kBorder + sc.ch, bottom = kBorder + 3 * sc.ch;
  int dq = last_full(kBorder + 4 * sc.cw, 2 * sc.cw, top, bottom);
  ASSERT_GE(dq, 0);
  for (int col = 0; col < 5; col++) {
    SCOPED_TRACE(col);
    EXPECT_EQ(last_full(kBorder + 2 * col * sc.cw, 2 * sc.cw, top, bottom) - dq,
              2 * (fifths[col] * sc.ch / 5));
  }
  end(s);
}

// A combining character is drawn over its base without erasing it.
TEST(Drawing, CombiningCharacters) {
  apply({{"LineCodePage", "UTF-8", 0}});
  Session s(saved());
  ASSERT_TRUE(start(s));
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) + "e e\xcc\x81\r\n", &sc));
  std::vector<unsigned> plain = sc.image(0, 0), accented = sc.image(2, 0);
  int extra = 0;
  for (size_t i = 0; i < plain.size(); i++) {
    if (plain[i] == kFg) {
      EXPECT_EQ(accented[i], kFg) << i;  // all of the base is still there
    } else if (accented[i] == kFg) {
      extra++;
    }
  }
  EXPECT_GT(extra, 0);  // and the accent
  end(s);
}

// ---- cursor ---------------------------------------------------------------------

// The cursor on an "M": a block in colour 261 with the text in 260 while
// focused, a hollow box without the focus; the underline and vertical-line
// shapes solid while focused and dotted without. An OSC palette change of
// entry 21 changes the cursor colour.
TEST(Drawing, CursorShapes) {
  for (DWORD type : {DWORD(0), DWORD(1), DWORD(2)}) {
    SCOPED_TRACE(type);
    apply({{"CurType", nullptr, type}});
    Session s(saved());
    ASSERT_TRUE(start(s));
    ASSERT_TRUE(sync_terminal(s.server));
    focus(s.window);
    Screen sc;
    const int col = 3, row = 2;
    auto solid = [&](const Screen& x, unsigned colour) {
      switch (type) {
        case 0: return x.count(col, row, colour) > x.cw * x.ch / 2;
        case 1: return x.full_row(col, row, colour);
        default: {
          for (int y = 0; y < x.ch; y++)
            if (x.cell(col, row, 0, y) != colour) return false;
          return true;
        }
      }
    };
    ASSERT_TRUE(show(
        s, std::string(kClear) + "\r\n\r\n   M\033[3;4H", &sc,
        [&](const Screen& x) { return solid(x, kCursor); }, s.window));
    EXPECT_TRUE(solid(sc, kCursor));
    if (type == 0) {
      EXPECT_GT(sc.count(col, row, 0x000000), 0);  // the text in colour 260
      EXPECT_EQ(sc.count(col, row, kFg), 0);
    } else {
      EXPECT_GT(sc.count(col, row, kFg), 0);  // the text as it is
    }
    EXPECT_EQ(sc.count(col + 1, row, kCursor), 0);

    // Without the focus.
    {
      OtherWindow other;
      focus(other.hwnd);
      ASSERT_TRUE(show(
          s, "", &sc, [&](const Screen& x) { return !solid(x, kCursor); }, other.hwnd));
      EXPECT_FALSE(solid(sc, kCursor));
      EXPECT_GT(sc.count(col, row, kFg), 0);
      if (type == 0) {
        // A hollow box: all four sides, nothing inside but the text.
        for (int y = 0; y < sc.ch; y++) {
          EXPECT_EQ(sc.cell(col, row, 0, y), kCursor);
          EXPECT_EQ(sc.cell(col, row, sc.cw - 1, y), kCursor);
        }
        for (int x = 0; x < sc.cw; x++) {
          EXPECT_EQ(sc.cell(col, row, x, 0), kCursor);
          EXPECT_EQ(sc.cell(col, row, x, sc.ch - 1), kCursor);
        }
        EXPECT_EQ(sc.count(col, row, kCursor), 2 * sc.cw + 2 * sc.ch - 4);
      } else {
        // Every other pixel of the line.
        int n = sc.count(col, row, kCursor);
        int len = type == 1 ? sc.cw : sc.ch;
        EXPECT_GE(n, len / 2);
        EXPECT_LE(n, (len + 1) / 2);
      }
      if (type == 0) save_shot(s.window, "cursor-unfocused");
    }
    focus(s.window);
    ASSERT_TRUE(show(
        s, "", &sc, [&](const Screen& x) { return solid(x, kCursor); }, s.window));
    if (type == 0) save_shot(s.window, "cursor-focused");
    ASSERT_TRUE(show(
        s, "\033]PLff00ff", &sc, [&](const Screen& x) { return solid(x, 0xFF00FF); }, s.window));
    EXPECT_TRUE(solid(sc, 0xFF00FF));
    end(s);
  }
}

// The cursor covers the character it is on: two cells of the window on a
// double-width line, and on a character two cells wide; the block while
// focused, the hollow box around both cells without the focus.
TEST(Drawing, CursorOnDoubleWidthCharactersAndLines) {
  apply({{"LineCodePage", "UTF-8", 0}});
  Session s(saved());
  ASSERT_TRUE(start(s));
  ASSERT_TRUE(sync_terminal(s.server));
  focus(s.window);
  struct Case {
    // Puts the cursor on a character drawn at cells col, col + 1 of row 1
    // (a blank line keeps its line attribute through the screen clear).
    const char* text;
    int col;
  } cases[] = {{"\033[2;1H\033#6\033[2;3H", 4},
               {"\033[2;1H\033#5\033[2;5H\xe4\xb8\xad\033[2;5H", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Screen sc;
    auto block = [&](const Screen& x) {
      return x.count(c.col, 1, kCursor, 2) > x.cw * x.ch;
    };
    ASSERT_TRUE(show(s, std::string(kClear) + c.text, &sc, block, s.window));
    EXPECT_TRUE(block(sc));
    EXPECT_EQ(sc.count(c.col - 1, 1, kCursor), 0);
    EXPECT_EQ(sc.count(c.col + 2, 1, kCursor), 0);
    OtherWindow other;
    focus(other.hwnd);
    auto box = [&](const Screen& x) {
      for (int y = 0; y < x.ch; y++)
        if (x.cell(c.col, 1, 0, y) != kCursor || x.cell(c.col + 1, 1, x.cw - 1, y) != kCursor)
          return false;
      for (int xx = 0; xx < 2 * x.cw; xx++)
        if (x.cell(c.col, 1, xx, 0) != kCursor || x.cell(c.col, 1, xx, x.ch - 1) != kCursor)
          return false;
      return true;
    };
    ASSERT_TRUE(show(s, "", &sc, box, other.hwnd));
    EXPECT_TRUE(box(sc));
    EXPECT_EQ(sc.count(c.col, 1, kCursor, 2), 4 * sc.cw + 2 * sc.ch - 4);
    EXPECT_EQ(sc.count(c.col + 2, 1, kCursor), 0);
    focus(s.window);
  }
  end(s);
}

// The big cursor the remote side asks for (CSI 34 l) is a block whatever
// the CurType: solid while focused, the hollow box without the focus;
// CSI 34 h brings back the configured shape. Either shows at once, where
// the cursor stands.
TEST(Drawing, BigCursorIsABlock) {
  apply({{"CurType", nullptr, 2}});
  Session s(saved());
  ASSERT_TRUE(start(s));
  ASSERT_TRUE(sync_terminal(s.server));
  focus(s.window);
  const int col = 3, row = 2;
  auto block = [&](const Screen& x) { return x.count(col, row, kCursor) > x.cw * x.ch / 2; };
  auto line = [&](const Screen& x) {
    for (int y = 0; y < x.ch; y++)
      if (x.cell(col, row, 0, y) != kCursor) return false;
    return x.count(col, row, kCursor) == x.ch;
  };
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) + "\r\n\r\n   M\033[3;4H", &sc, line, s.window));
  EXPECT_TRUE(line(sc));
  ASSERT_TRUE(show(s, "\033[34l", &sc, block, s.window));
  EXPECT_TRUE(block(sc));
  EXPECT_EQ(sc.count(col, row, kFg), 0);  // the text in colour 260
  {
    OtherWindow other;
    focus(other.hwnd);
    ASSERT_TRUE(show(
        s, "", &sc,
        [&](const Screen& x) { return x.count(col, row, kCursor) == 2 * x.cw + 2 * x.ch - 4; },
        other.hwnd));
    EXPECT_EQ(sc.count(col, row, kCursor), 2 * sc.cw + 2 * sc.ch - 4);
    EXPECT_EQ(sc.cell(col, row, 0, 0), kCursor);
    EXPECT_EQ(sc.cell(col, row, sc.cw - 1, sc.ch - 1), kCursor);
  }
  focus(s.window);
  ASSERT_TRUE(show(s, "", &sc, block, s.window));
  ASSERT_TRUE(show(s, "\033[34h", &sc, line, s.window));
  EXPECT_TRUE(line(sc));
  end(s);
}

// The vertical-line cursor in the wrap-pending position (after the last
// column) is drawn at the right edge of the last cell.
TEST(Drawing, VerticalCursorWhenWrapPending) {
  apply({{"CurType", nullptr, 2}});
  Session s(saved());
  ASSERT_TRUE(start(s));
  ASSERT_TRUE(sync_terminal(s.server));
  focus(s.window);
  Screen sc;
  auto right_edge = [&](const Screen& x) {
    for (int y = 0; y < x.ch; y++)
      if (x.cell(79, 0, x.cw - 1, y) != kCursor) return false;
    return true;
  };
  ASSERT_TRUE(show(s, std::string(kClear) + std::string(80, 'x'), &sc, right_edge, s.window));
  EXPECT_TRUE(right_edge(sc));
  EXPECT_NE(sc.cell(79, 0, 0, sc.ch / 2), kCursor);
  end(s);
}

// ---- fonts and text ---------------------------------------------------------------

// A face the system does not have still gives a fixed-pitch font that
// draws.
TEST(Drawing, MissingFontFaceStillDraws) {
  apply(font("No Such Face Morva"));
  Session s(saved());
  ASSERT_TRUE(start(s));
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) + "MMMM il\r\n", &sc));
  int n = sc.count(0, 0, kFg);
  EXPECT_GT(n, 4);
  EXPECT_TRUE(sc.image(0, 0) == sc.image(3, 0));
  EXPECT_GT(sc.count(5, 0, kFg), 0);
  EXPECT_GT(sc.count(6, 0, kFg), 0);
  end(s);
}

// The cell is the configured font's: its height in points at the screen's
// resolution asked for as a character height, the cell as wide as the
// font's average character and as high as the font; a bold font setting
// asks for a bold font.
TEST(Drawing, CellSizeFromTheFontSetting) {
  struct Case {
    const char* face;
    DWORD points, bold;
  } cases[] = {{"Courier New", 10, 0}, {"Courier New", 16, 0}, {"Courier New", 10, 1},
               {"Courier New", 14, 1}};
  int strokes[2] = {0, 0};  // foreground pixels of an "M" at 10 points, normal and bold
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.face << " " << c.points << (c.bold ? " bold" : ""));
    apply({{"Font", c.face, 0}, {"FontIsBold", nullptr, c.bold}, {"FontHeight", nullptr, c.points},
           {"FontCharSet", nullptr, 0}});
    // The same font asked for here.
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    int height = -MulDiv(int(c.points), GetDeviceCaps(screen, LOGPIXELSY), 72);
    HFONT font = CreateFontA(height, 0, 0, 0, c.bold ? FW_BOLD : FW_DONTCARE, FALSE, FALSE, FALSE,
                             ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             NONANTIALIASED_QUALITY, FIXED_PITCH | FF_MODERN, c.face);
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(screen, font);
    TEXTMETRICA tm = {};
    ASSERT_TRUE(GetTextMetricsA(screen, &tm));
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);

    Session s(saved());
    ASSERT_TRUE(start(s));
    ASSERT_TRUE(sync_terminal(s.server));
    RECT client;
    ASSERT_TRUE(GetClientRect(s.window, &client));
    EXPECT_EQ(client.right, kCols * tm.tmAveCharWidth + 2 * kBorder);
    EXPECT_EQ(client.bottom, kRows * tm.tmHeight + 2 * kBorder);
    if (c.points == 10) {
      Screen sc;
      ASSERT_TRUE(show(s, std::string(kClear) + "M\r\n", &sc));
      strokes[c.bold] = sc.count(0, 0, kFg);
    }
    end(s);
  }
  EXPECT_GT(strokes[0], 0);
  EXPECT_GT(strokes[1], strokes[0]);
}

// FontQuality: without antialiasing (2) a glyph is made of the foreground
// and background colours alone; antialiased (1) and ClearType (3) glyphs
// have edges in shades between them (this system renders ClearType as
// greyscale antialiasing, so the two look alike here).
TEST(Drawing, FontQuality) {
  for (DWORD quality : {DWORD(2), DWORD(1), DWORD(3)}) {
    SCOPED_TRACE(quality);
    apply({{"FontQuality", nullptr, quality}});
    Session s(saved());
    ASSERT_TRUE(start(s));
    Screen sc;
    ASSERT_TRUE(show(s, std::string(kClear) + "MMMMWWWWSSSS@@@@\r\n", &sc));
    int between = 0, fg = 0;
    for (int col = 0; col < 16; col++)
      for (int y = 0; y < sc.ch; y++)
        for (int x = 0; x < sc.cw; x++) {
          unsigned p = sc.cell(col, 0, x, y);
          if (p == kFg)
            fg++;
          else if (p != kBg)
            between++;
        }
    if (quality == 2) {
      EXPECT_GT(fg, 0);
      EXPECT_EQ(between, 0);
    } else {
      EXPECT_GT(between, 0);
    }
    end(s);
  }
}

// Right-to-left text arrives in visual order (the terminal reordered it);
// drawing keeps that order instead of reordering it again: of ALEF then
// DAL, DAL is shown first.
TEST(Drawing, RightToLeftKeepsVisualOrder) {
  apply({{"LineCodePage", "UTF-8", 0}});
  Session s(saved());
  ASSERT_TRUE(start(s));
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) +
                          "a \xd8\xa7\r\n"           // a ALEF
                          "a \xd8\xaf\r\n"           // a DAL
                          "a \xd8\xa7\xd8\xaf\r\n",  // a ALEF DAL
                   &sc));
  auto alef = sc.image(2, 0), dal = sc.image(2, 1);
  EXPECT_GT(sc.count(2, 0, kFg), 0);
  EXPECT_GT(sc.count(2, 1, kFg), 0);
  ASSERT_TRUE(alef != dal);
  EXPECT_TRUE(sc.image(2, 2) == dal);
  EXPECT_TRUE(sc.image(3, 2) == alef);
  EXPECT_GT(sc.count(0, 2, kFg), 0);  // the "a" before them
  end(s);
}

// A refresh asked for by the remote side (CSI 7 t) repaints the whole
// window: what was drawn over it from outside is gone, cells and border
// alike.
TEST(Drawing, RemoteRefreshRepaintsTheWholeWindow) {
  apply({});
  Session s(saved());
  ASSERT_TRUE(start(s));
  Screen sc;
  ASSERT_TRUE(show(s, std::string(kClear) + "MMMM\r\n", &sc));
  const unsigned paint = 0xFF00FF;
  HDC dc = GetDC(s.window);
  ASSERT_NE(dc, nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(255, 0, 255));
  RECT r;
  GetClientRect(s.window, &r);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
  ReleaseDC(s.window, dc);
  auto painted_over = [&](const Screen& x) {
    return x.at(0, 0) == paint && x.cell(0, 0, 0, 0) == paint && x.cell(40, 12, 0, 0) == paint;
  };
  // Nothing else draws meanwhile.
  ASSERT_TRUE(show(s, "", &sc, painted_over));
  EXPECT_TRUE(painted_over(sc));
  ASSERT_TRUE(show(s, "\033[7t", &sc, [&](const Screen& x) {
    return x.at(0, 0) == kBg && x.at(x.w - 1, x.h - 1) == kBg && x.count(0, 0, kFg) > 0;
  }));
  EXPECT_EQ(sc.at(0, 0), kBg);
  EXPECT_EQ(sc.at(sc.w - 1, sc.h - 1), kBg);
  EXPECT_EQ(sc.cell(40, 12, 0, 0), kBg);
  EXPECT_GT(sc.count(0, 0, kFg), 0);
  for (unsigned p : sc.px) {
    ASSERT_NE(p, paint);
  }
  end(s);
}

// ---- the representative screen -----------------------------------------------

// Colours, bold, underline and line drawing on one screen: written as a
// picture when MORVA_SCREENSHOT names a file, checked here at a few cells.
TEST(Drawing, RepresentativeScreen) {
  apply({});
  Session s(saved());
  ASSERT_TRUE(start(s));
  // A box of line drawing around lines of text with colours and attributes.
  const size_t inner = 40;
  const char* lines[] = {
      "\033[1mMorva\033[0m terminal: \033[4munderlined\033[0m, \033[1mbold\033[0m",
      "\033[31mred \033[32mgreen \033[33myellow \033[34mblue \033[35mmagenta\033[0m",
      "\033[41m red \033[42m green \033[44m blue \033[0m \033[7m reverse \033[0m",
      "\033[38;5;208m256 colours\033[0m \033[1;33mbold yellow\033[0m",
  };
  auto shown = [](const char* p) {  // characters outside CSI sequences
    size_t n = 0;
    while (*p) {
      if (*p == '\033') {
        p += 2;
        while (*p && !(*p >= 0x40 && *p <= 0x7e)) p++;
        if (*p) p++;
      } else {
        n++, p++;
      }
    }
    return n;
  };
  std::string text = std::string(kClear) + "\033(0l" + std::string(inner, 'q') + "k\033(B\r\n";
  for (const char* l : lines)
    text += "\033(0x\033(B " + std::string(l) + std::string(inner - 1 - shown(l), ' ') +
            "\033(0x\033(B\r\n";
  text += "\033(0m" + std::string(inner, 'q') + "j\033(B\r\n";
  text += "\033#6Double width\r\n\033#3Double height\r\n\033#4Double height\r\n$ ";
  Screen sc;
  ASSERT_TRUE(show(s, text, &sc));
  if (const char* shot = getenv("MORVA_SCREENSHOT")) uiprobe::capture_client(s.window, shot);
  save_shot(s.window, "screen");
  EXPECT_TRUE(sc.edges(0, 0, kFg).right);
  EXPECT_TRUE(sc.edges(0, 0, kFg).bottom);
  EXPECT_GT(sc.count(2, 2, 0xBB0000), 0);   // red
  EXPECT_GT(sc.count(2, 1, kBoldFg), 0);    // bold
  EXPECT_EQ(sc.cell(3, 3, 0, 0), 0xBB0000); // red background
  end(s);
}

}  // namespace
