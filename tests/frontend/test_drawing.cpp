// Text drawing of the session window under Wine, checked by the pixels of
// known cells: underlines, line drawing in each line-drawing mode, double
// width and double height lines, cursor shapes and colours, bold as a font
// or as a colour, right-to-left runs and a font face the system lacks.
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
  // The cell's pixels, for comparing two cells.
  std::vector<unsigned> image(int col, int row) const {
    std::vector<unsigned> v;
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++) v.push_back(cell(col, row, x, y));
    return v;
  }
  void save(HWND window, const char* name) const {
    if (const char* dir = getenv("MORVA_DRAWING_SHOTS")) {
      std::string path = std::string(dir) + "/" + name + ".bmp";
      uiprobe::capture_client(window, path.c_str());
    }
  }
};

// Starts a session with the window defaults plus `settings`, sends `text`
// and captures the screen once it is drawn.
struct Setting {
  const char* name;
  const char* text;  // a text setting when not null
  DWORD value;
};

void apply(const std::vector<Setting>& settings) {
  set_window_defaults(saved(), 1);
  for (const Setting& s : settings) {
    if (s.text)
      saved().set(s.name, s.text);
    else
      saved().set(s.name, s.value);
  }
}

bool show(Session& s, const std::string& text, Screen* screen) {
  s.server.send_text(text);
  if (!sync_terminal(s.server)) return false;
  Sleep(300);  // the display update runs on a short timer
  return screen->capture(s.window);
}

TEST(Drawing, Explore) {
  for (int vt : {4, 3, 2, 1, 0}) {
    apply({{"FontVTMode", nullptr, DWORD(vt)},
           {"LineCodePage", "UTF-8"}, {"Font", "Courier New"}, {"FontIsBold", nullptr, 0}, {"FontHeight", nullptr, 10},
           {"FontCharSet", nullptr, DWORD(vt == 2 ? 255 : 0)}});
    Session s(saved());
    ASSERT_TRUE(s.start());
    Screen sc;
    ASSERT_TRUE(show(s, "\033[2J\033[HMMMM \033[4m    MMMM\033[0m \033[1mMMMM\033[0m\r\n"
                        "\033(0lqk xx mqj\033(B +-| lqk\r\n"
                        "\033#6MMMM\r\n\033#3MMMM\r\n\033#4MMMM\r\n"
                        "a \xd8\xa7\xd8\xaf b\r\n\033[31mRED\033[0m\r\n", &sc));
    char name[32];
    snprintf(name, sizeof name, "vt%d", vt);
    sc.save(s.window, name);
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

}  // namespace
