// Window geometry of the session window under Wine, seen from outside: the
// terminal's own size report ("\033[18t") after drags, maximising, full
// screen and remote requests under each resize policy, the size tip, and
// the feature-key buttons with the sequences their clicks send.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

// The Telnet case runs as a test of its own, beside the others: it keeps
// its settings apart.
TestSession& saved() {
  static TestSession s("test geometry");
  return s;
}
TestSession& saved_telnet() {
  static TestSession s("test geometry telnet");
  return s;
}

// Defaults of these tests: the window tests' own plus a border of one
// pixel and the given resize policy.
void set_defaults(DWORD lock_size, TestSession& session = saved()) {
  set_window_defaults(session, 1);
  session.set("WindowBorder", 1);
  session.set("LockSize", lock_size);
}

constexpr int kBorder = 1;

// What the terminal answers to a query ending in 't'.
std::string answer(RawServer& server, const char* query) {
  server.send_text(query);
  std::string got;
  for (int i = 0; i < 100 && (got.empty() || got.back() != 't'); i++) got += server.take(1, 100);
  return got;
}

struct Size {
  int rows = -1, cols = -1;
  bool operator==(const Size& o) const { return rows == o.rows && cols == o.cols; }
};
std::ostream& operator<<(std::ostream& os, const Size& s) {
  return os << s.rows << "x" << s.cols;
}

Size terminal_size(RawServer& server) {
  Size s;
  std::string a = answer(server, "\033[18t");
  if (sscanf(a.c_str(), "\033[8;%d;%dt", &s.rows, &s.cols) != 2) s = Size{};
  return s;
}

RECT window_rect(HWND w) {
  RECT r = {};
  GetWindowRect(w, &r);
  return r;
}
RECT client_rect(HWND w) {
  RECT r = {};
  GetClientRect(w, &r);
  return r;
}
int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

RECT monitor_of(HWND w) {
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  GetMonitorInfoA(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
  return mi.rcMonitor;
}

// The cell size, from a client area that holds exactly the grid plus the
// border (and the button strip).
struct Cells {
  int w = 0, h = 0;
};
Cells cells_of(HWND w, Size s, int strip = 0) {
  RECT c = client_rect(w);
  Cells cells{(width(c) - 2 * kBorder) / s.cols, (height(c) - 2 * kBorder - strip) / s.rows};
  EXPECT_EQ(width(c), s.cols * cells.w + 2 * kBorder);
  EXPECT_EQ(height(c), s.rows * cells.h + 2 * kBorder + strip);
  return cells;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  DWORD start = GetTickCount();
  while (!done()) {
    if (int(GetTickCount() - start) > timeout_ms) return false;
    Sleep(20);
  }
  return true;
}

DWORD style_of(HWND w) { return DWORD(GetWindowLongA(w, GWL_STYLE)); }

// The size tip of process pid, if one is shown.
HWND size_tip(DWORD pid) {
  for (const uiprobe::Window& w : uiprobe::list_top_level(pid))
    if (w.class_name == "SizeTipClass" && w.visible) return w.hwnd;
  return nullptr;
}

// One step of a drag as the system runs it: the proposed rectangle goes
// through WM_SIZING, the window takes the result.
RECT drag_to(HWND w, int edge, RECT proposed, LRESULT* changed = nullptr) {
  LRESULT r = SendMessageA(w, WM_SIZING, WPARAM(edge), reinterpret_cast<LPARAM>(&proposed));
  if (changed) *changed = r;
  SetWindowPos(w, nullptr, proposed.left, proposed.top, width(proposed), height(proposed),
               SWP_NOZORDER | SWP_NOACTIVATE);
  return proposed;
}

// Under "Change the number of rows and columns" a drag snaps the frame to
// whole cells, shows the size in the tip, and resizes the terminal once, at
// its end; dragging the left edge keeps the right edge.
TEST(Geometry, DragChangesRowsAndColumns) {
  // "Change font size only when maximised" drags as the first policy does.
  for (DWORD policy : {0u, 3u}) {
    SCOPED_TRACE(policy);
    set_defaults(policy);
    Session s(saved());
    ASSERT_TRUE(s.start());
    ASSERT_EQ(terminal_size(s.server), (Size{24, 80}));
    Cells c = cells_of(s.window, {24, 80});
    ASSERT_GT(c.w, 3);
    ASSERT_GT(c.h, 5);

    RECT before = window_rect(s.window);
    SendMessageA(s.window, WM_ENTERSIZEMOVE, 0, 0);
    RECT proposed = before;
    proposed.right += 10 * c.w + c.w / 3;
    proposed.bottom += 3 * c.h + c.h / 3;
    LRESULT changed = 0;
    RECT got = drag_to(s.window, WMSZ_BOTTOMRIGHT, proposed, &changed);
    EXPECT_EQ(changed, c.w / 3 || c.h / 3 ? 1 : 0);
    EXPECT_EQ(got.left, before.left);
    EXPECT_EQ(got.top, before.top);
    EXPECT_EQ(got.right, before.right + 10 * c.w);
    EXPECT_EQ(got.bottom, before.bottom + 3 * c.h);
    HWND tip = size_tip(s.morva.pid());
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(uiprobe::text_of(tip), "90x27");
    // Above the window's top-left corner, at least 16 pixels from the
    // screen's edges.
    RECT tr = window_rect(tip);
    EXPECT_EQ(tr.left, std::max(16L, long(before.left)));
    EXPECT_EQ(tr.top, std::max(16L, long(before.top) - height(tr)));
    // As large as its text in the status-bar font, 3 pixels around.
    {
      NONCLIENTMETRICSA ncm = {};
      ncm.cbSize = sizeof ncm;
      ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
      HFONT font = CreateFontIndirectA(&ncm.lfStatusFont);
      HDC dc = GetDC(nullptr);
      HGDIOBJ old = SelectObject(dc, font);
      SIZE extent = {};
      GetTextExtentPoint32A(dc, "90x27", 5, &extent);
      SelectObject(dc, old);
      ReleaseDC(nullptr, dc);
      DeleteObject(font);
      EXPECT_EQ(width(tr), extent.cx + 6);
      EXPECT_EQ(height(tr), extent.cy + 6);
    }
    // A top-most tool window that clicks pass through.
    EXPECT_NE(style_of(tip) & WS_POPUP, 0u);
    EXPECT_EQ(DWORD(GetWindowLongA(tip, GWL_EXSTYLE)) & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST),
              DWORD(WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
    EXPECT_EQ(SendMessageA(tip, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
    // Nothing changes for the terminal until the drag ends.
    EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
    SendMessageA(s.window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(size_tip(s.morva.pid()), nullptr);
    EXPECT_EQ(terminal_size(s.server), (Size{27, 90}));
    cells_of(s.window, {27, 90});

    // The left edge, rounded to the nearest column: five columns fewer.
    before = window_rect(s.window);
    SendMessageA(s.window, WM_ENTERSIZEMOVE, 0, 0);
    proposed = before;
    proposed.left += 5 * c.w - c.w / 3;
    got = drag_to(s.window, WMSZ_LEFT, proposed);
    EXPECT_EQ(got.left, before.left + 5 * c.w);
    EXPECT_EQ(got.right, before.right);
    EXPECT_EQ(uiprobe::text_of(size_tip(s.morva.pid())), "85x27");
    SendMessageA(s.window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(terminal_size(s.server), (Size{27, 85}));

    // The top edge up by two rows.
    before = window_rect(s.window);
    SendMessageA(s.window, WM_ENTERSIZEMOVE, 0, 0);
    proposed = before;
    proposed.top -= 2 * c.h;
    got = drag_to(s.window, WMSZ_TOP, proposed);
    EXPECT_EQ(got.top, before.top - 2 * c.h);
    EXPECT_EQ(got.bottom, before.bottom);
    SendMessageA(s.window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(terminal_size(s.server), (Size{29, 85}));

    // A size change outside a drag snaps back to the terminal's size.
    before = window_rect(s.window);
    SetWindowPos(s.window, nullptr, 0, 0, width(before) + 3 * c.w, height(before),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(width(window_rect(s.window)), width(before));
    EXPECT_EQ(terminal_size(s.server), (Size{29, 85}));
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

// The window's styles follow the settings: frame, scroll bar, system menu,
// minimise and maximise boxes, top-most and the sunken edge. Whatever the
// frame, the client area holds exactly the grid and the border.
TEST(Geometry, StylesFollowTheSettings) {
  struct Case {
    const char* name;
    DWORD value;
    DWORD style_on, style_off, ex_on, ex_off;
  } cases[] = {
      {nullptr, 0, WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_SYSMENU | WS_VSCROLL |
           WS_CAPTION, 0, 0, WS_EX_TOPMOST | WS_EX_CLIENTEDGE},
      {"ScrollBar", 0, WS_THICKFRAME, WS_VSCROLL, 0, 0},
      {"WindowHasSysMenu", 0, WS_CAPTION, WS_SYSMENU, 0, 0},
      {"WindowMinimizable", 0, WS_MAXIMIZEBOX, WS_MINIMIZEBOX, 0, 0},
      {"WindowMaximizable", 0, WS_THICKFRAME | WS_MINIMIZEBOX, WS_MAXIMIZEBOX, 0, 0},
      {"AlwaysOnTop", 1, 0, 0, WS_EX_TOPMOST, WS_EX_CLIENTEDGE},
      {"SunkenEdge", 1, 0, 0, WS_EX_CLIENTEDGE, WS_EX_TOPMOST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "defaults");
    set_defaults(0);
    if (c.name) saved().set(c.name, c.value);
    Session s(saved());
    ASSERT_TRUE(s.start());
    ASSERT_EQ(terminal_size(s.server), (Size{24, 80}));
    DWORD style = style_of(s.window);
    DWORD ex = DWORD(GetWindowLongA(s.window, GWL_EXSTYLE));
    EXPECT_EQ(style & c.style_on, c.style_on);
    EXPECT_EQ(style & c.style_off, 0u);
    EXPECT_EQ(ex & c.ex_on, c.ex_on);
    EXPECT_EQ(ex & c.ex_off, 0u);
    cells_of(s.window, {24, 80});
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

// What a Telnet client tells of its size: IAC SB NAWS width height IAC SE.
std::string naws(int cols, int rows) {
  std::string s = "\xff\xfa\x1f";
  for (int v : {cols, rows}) {
    s += char(v >> 8);
    s += char(v & 0xFF);
  }
  return s + "\xff\xf0";
}

// The back end hears of a drag once, when it ends, and not at all when the
// drag ends at the size it began with. The raw server speaks Telnet here
// and asks for the window size.
TEST(Geometry, DragTellsTheBackEndOnce) {
  set_defaults(0);
  Session s(saved());
  ASSERT_TRUE(s.start("-telnet"));
  s.server.take(1, 1000);  // the client's own offers
  s.server.take(1000, 300);
  s.server.send_text("\xff\xfd\x1f");  // DO NAWS
  EXPECT_EQ(hex(s.server.take(naws(80, 24).size())), hex(naws(80, 24)));
  Cells c = cells_of(s.window, {24, 80});
  RECT before = window_rect(s.window);

  // Out and back: the same cells at the end.
  SendMessageA(s.window, WM_ENTERSIZEMOVE, 0, 0);
  RECT proposed = before;
  proposed.right += 4 * c.w;
  drag_to(s.window, WMSZ_RIGHT, proposed);
  proposed.right = before.right + c.w / 3;
  RECT got = drag_to(s.window, WMSZ_RIGHT, proposed);
  EXPECT_EQ(got.right, before.right);
  SendMessageA(s.window, WM_EXITSIZEMOVE, 0, 0);
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(hex(s.server.take(1, 300)), "");

  // Two steps, one report at the end.
  SendMessageA(s.window, WM_ENTERSIZEMOVE, 0, 0);
  proposed = before;
  proposed.right += 5 * c.w;
  drag_to(s.window, WMSZ_RIGHT, proposed);
  proposed.right += 5 * c.w;
  proposed.bottom += 2 * c.h;
  drag_to(s.window, WMSZ_BOTTOMRIGHT, proposed);
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(hex(s.server.take(1, 300)), "");
  SendMessageA(s.window, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_EQ(hex(s.server.take(naws(90, 26).size())), hex(naws(90, 26)));
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(hex(s.server.take(1, 300)), "");
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// Remote size requests: at least 15 columns, nothing larger than 4 x 6
// pixel cells would allow, and no more than fits on the monitor at the
// current cell size; remote moves keep the window on its monitor.
TEST(Geometry, RemoteRequestsKeepToTheMonitor) {
  for (DWORD policy : {0u, 3u}) {
    SCOPED_TRACE(policy);
    set_defaults(policy);
    Session s(saved());
    ASSERT_TRUE(s.start());
    ASSERT_EQ(terminal_size(s.server), (Size{24, 80}));
    Cells c = cells_of(s.window, {24, 80});
    int extra_w = width(window_rect(s.window)) - 80 * c.w;
    int extra_h = height(window_rect(s.window)) - 24 * c.h;
    RECT mon = monitor_of(s.window);

    s.server.send_text("\033[8;24;10t");
    EXPECT_EQ(terminal_size(s.server), (Size{24, 15}));
    cells_of(s.window, {24, 15});
    s.server.send_text("\033[8;30;100t");
    EXPECT_EQ(terminal_size(s.server), (Size{30, 100}));
    cells_of(s.window, {30, 100});

    // Too many columns or rows even for 4 x 6 pixel cells: ignored.
    char text[64];
    snprintf(text, sizeof text, "\033[8;24;%dt", (width(mon) - extra_w) / 4 + 1);
    s.server.send_text(text);
    EXPECT_EQ(terminal_size(s.server), (Size{30, 100}));
    snprintf(text, sizeof text, "\033[8;%d;80t", (height(mon) - extra_h) / 6 + 1);
    s.server.send_text(text);
    EXPECT_EQ(terminal_size(s.server), (Size{30, 100}));

    // Allowed, but more than fits at this cell size: what fits, or under
    // the maximised-only font policy all of it in smaller cells.
    Size big = {(height(mon) - extra_h) / 6, (width(mon) - extra_w) / 4};
    snprintf(text, sizeof text, "\033[8;%d;%dt", big.rows, big.cols);
    s.server.send_text(text);
    Size fit = {(height(mon) - extra_h) / c.h, (width(mon) - extra_w) / c.w};
    EXPECT_EQ(terminal_size(s.server), policy == 0 ? fit : big);
    RECT w = window_rect(s.window);
    EXPECT_LE(width(w), width(mon));
    EXPECT_LE(height(w), height(mon));
    s.server.send_text("\033[8;24;80t");
    EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));

    // Moves.
    s.server.send_text("\033[3;100;50t");
    ASSERT_TRUE(sync_terminal(s.server));
    w = window_rect(s.window);
    EXPECT_EQ(w.left, 100);
    EXPECT_EQ(w.top, 50);
    s.server.send_text("\033[3;30000;30000t");
    ASSERT_TRUE(sync_terminal(s.server));
    w = window_rect(s.window);
    EXPECT_EQ(w.right, mon.right);
    EXPECT_EQ(w.bottom, mon.bottom);
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

// "Forbid resizing completely": no thick frame or maximise box, any size
// change snaps back, remote requests and full screen are refused.
TEST(Geometry, ForbiddenResizingSnapsBack) {
  set_defaults(1);
  saved().set("FullScreenOnAltEnter", 1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  DWORD style = style_of(s.window);
  EXPECT_EQ(style & WS_THICKFRAME, 0u);
  EXPECT_EQ(style & WS_MAXIMIZEBOX, 0u);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0u);
  RECT before = window_rect(s.window);
  SetWindowPos(s.window, nullptr, 0, 0, width(before) + 100, height(before) + 100,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT after = window_rect(s.window);
  EXPECT_EQ(width(after), width(before));
  EXPECT_EQ(height(after), height(before));
  s.server.send_text("\033[8;30;100t");
  EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
  // Alt+Enter is then an ordinary key for the remote side.
  PostMessageA(s.window, WM_SYSCOMMAND, 384, 0);
  PostMessageA(s.window, WM_SYSKEYDOWN, VK_RETURN, 1 | (0x1C << 16) | (1 << 29));
  EXPECT_EQ(hex(s.server.take(2)), hex("\033\r"));
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_FALSE(IsZoomed(s.window));
  EXPECT_NE(style_of(s.window) & WS_CAPTION, 0u);
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// Maximising resizes the terminal to what fits; restoring returns to the
// saved size. Full screen covers the monitor without a caption, from the
// menu command and from Alt+Enter.
TEST(Geometry, MaximiseAndFullScreen) {
  set_defaults(0);
  saved().set("FullScreenOnAltEnter", 1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_EQ(terminal_size(s.server), (Size{24, 80}));
  Cells c = cells_of(s.window, {24, 80});
  RECT normal = window_rect(s.window);

  auto fits = [&] {
    RECT cr = client_rect(s.window);
    return Size{height(cr) / c.h, width(cr) / c.w};
  };
  PostMessageA(s.window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  ASSERT_TRUE(wait_until([&] { return IsZoomed(s.window) != 0; }));
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(terminal_size(s.server), fits());
  EXPECT_NE(style_of(s.window) & WS_CAPTION, 0u);
  // Maximised, the remote side cannot change rows and columns.
  s.server.send_text("\033[8;30;100t");
  EXPECT_EQ(terminal_size(s.server), fits());
  PostMessageA(s.window, WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(wait_until([&] { return !IsZoomed(s.window); }));
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
  EXPECT_EQ(width(window_rect(s.window)), width(normal));
  EXPECT_EQ(height(window_rect(s.window)), height(normal));

  // Minimised and back: the terminal keeps its size.
  PostMessageA(s.window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(wait_until([&] { return IsIconic(s.window) != 0; }));
  EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
  PostMessageA(s.window, WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(wait_until([&] { return !IsIconic(s.window); }));
  EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
  EXPECT_EQ(width(window_rect(s.window)), width(normal));

  RECT mon = monitor_of(s.window);
  auto full_screen = [&] {
    RECT w = window_rect(s.window);
    return IsZoomed(s.window) && (style_of(s.window) & WS_CAPTION) == 0 &&
           EqualRect(&w, &mon);
  };
  struct Way {
    const char* name;
    std::function<void()> toggle;
  } ways[] = {
      {"menu", [&] { PostMessageA(s.window, WM_SYSCOMMAND, 384, 0); }},
      {"Alt+Enter",
       [&] {
         PostMessageA(s.window, WM_SYSKEYDOWN, VK_RETURN, 1 | (0x1C << 16) | (1 << 29));
         PostMessageA(s.window, WM_SYSKEYUP, VK_RETURN,
                      1 | (0x1C << 16) | (1 << 29) | (1u << 30) | (1u << 31));
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.toggle();
    ASSERT_TRUE(wait_until(full_screen));
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(terminal_size(s.server), fits());
    way.toggle();
    ASSERT_TRUE(wait_until([&] { return !IsZoomed(s.window); }));
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_NE(style_of(s.window) & WS_CAPTION, 0u);
    EXPECT_NE(style_of(s.window) & WS_THICKFRAME, 0u);
    EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
    EXPECT_EQ(width(window_rect(s.window)), width(normal));
  }
  // An auto-repeated Alt+Enter does nothing.
  PostMessageA(s.window, WM_SYSKEYDOWN, VK_RETURN, 1 | (0x1C << 16) | (1 << 29) | (1 << 30));
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_FALSE(IsZoomed(s.window));
  // From a maximised window the command goes straight to full screen.
  PostMessageA(s.window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  ASSERT_TRUE(wait_until([&] { return IsZoomed(s.window) != 0; }));
  PostMessageA(s.window, WM_SYSCOMMAND, 384, 0);
  ASSERT_TRUE(wait_until(full_screen));
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(terminal_size(s.server), fits());
  PostMessageA(s.window, WM_SYSCOMMAND, 384, 0);
  ASSERT_TRUE(wait_until([&] { return !IsZoomed(s.window); }));
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_NE(style_of(s.window) & WS_CAPTION, 0u);
  EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
  // Nothing of the key went to the remote side.
  EXPECT_EQ(hex(s.server.take(1, 200)), "");
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// "Change the size of the font" and "... only when maximised": maximising
// keeps rows and columns (the font grows), and the remote side may still
// change them. On restoring, the first keeps the window and fits the font
// to it; the second goes back to the configured font and sizes the window
// to the grid.
TEST(Geometry, MaximisingScalesTheFont) {
  for (DWORD policy : {2u, 3u}) {
    SCOPED_TRACE(policy);
    set_defaults(policy);
    Session s(saved());
    ASSERT_TRUE(s.start());
    ASSERT_EQ(terminal_size(s.server), (Size{24, 80}));
    Cells c = cells_of(s.window, {24, 80});
    RECT normal = window_rect(s.window);
    int extra_w = width(normal) - 80 * c.w, extra_h = height(normal) - 24 * c.h;

    PostMessageA(s.window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ASSERT_TRUE(wait_until([&] { return IsZoomed(s.window) != 0; }));
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
    s.server.send_text("\033[8;30;100t");
    EXPECT_EQ(terminal_size(s.server), (Size{30, 100}));
    EXPECT_TRUE(IsZoomed(s.window));

    PostMessageA(s.window, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(wait_until([&] { return !IsZoomed(s.window); }));
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(terminal_size(s.server), (Size{30, 100}));
    RECT now = window_rect(s.window);
    if (policy == 2) {
      EXPECT_EQ(width(now), width(normal));
      EXPECT_EQ(height(now), height(normal));
    } else {
      EXPECT_EQ(width(now), 100 * c.w + extra_w);
      EXPECT_EQ(height(now), 30 * c.h + extra_h);
      Cells back = cells_of(s.window, {30, 100});
      EXPECT_EQ(back.w, c.w);
      EXPECT_EQ(back.h, c.h);
    }
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

// Holds a key down in the key state of the window's thread (shared with
// this one while attached), as if the user held it.
class HeldKey {
 public:
  HeldKey(HWND window, int vk) : vk_(vk), thread_(GetWindowThreadProcessId(window, nullptr)) {
    attached_ = AttachThreadInput(GetCurrentThreadId(), thread_, TRUE) != 0;
    set(0x80);
  }
  ~HeldKey() {
    set(0);
    if (attached_) AttachThreadInput(GetCurrentThreadId(), thread_, FALSE);
  }
  bool attached() const { return attached_; }

 private:
  void set(BYTE v) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[vk_] = v;
    if (vk_ == VK_SHIFT) keys[VK_LSHIFT] = v;
    if (vk_ == VK_MENU) keys[VK_LMENU] = v;
    SetKeyboardState(keys);
  }
  int vk_;
  DWORD thread_;
  bool attached_ = false;
};

// "Change the size of the font", and Alt held during a drag under "Change
// the number of rows and columns": rows and columns stay, the cells grow
// and the window keeps the size it was given.
TEST(Geometry, FontScalingDrags) {
  for (bool alt : {false, true}) {
    SCOPED_TRACE(alt ? "policy 0 with Alt" : "policy 2");
    set_defaults(alt ? 0 : 2);
    Session s(saved());
    ASSERT_TRUE(s.start());
    ASSERT_EQ(terminal_size(s.server), (Size{24, 80}));
    Cells c = cells_of(s.window, {24, 80});
    RECT before = window_rect(s.window);
    RECT got;
    {
      std::unique_ptr<HeldKey> held;
      if (alt) {
        held = std::make_unique<HeldKey>(s.window, VK_MENU);
        ASSERT_TRUE(held->attached());
      }
      SendMessageA(s.window, WM_ENTERSIZEMOVE, 0, 0);
      RECT proposed = before;
      proposed.right += 80 * 2 + 1;
      proposed.bottom += 24 * 3 + 1;
      got = drag_to(s.window, WMSZ_BOTTOMRIGHT, proposed);
      SendMessageA(s.window, WM_EXITSIZEMOVE, 0, 0);
    }
    EXPECT_EQ(terminal_size(s.server), (Size{24, 80}));
    EXPECT_EQ(width(got), width(before) + 80 * 2);
    EXPECT_EQ(height(got), height(before) + 24 * 3);
    RECT now = window_rect(s.window);
    EXPECT_TRUE(EqualRect(&now, &got));
    Cells bigger = cells_of(s.window, {24, 80});
    EXPECT_EQ(bigger.w, c.w + 2);
    EXPECT_EQ(bigger.h, c.h + 3);
    if (!alt) {
      // A remote request changes rows and columns and keeps the window.
      s.server.send_text("\033[8;12;40t");
      EXPECT_EQ(terminal_size(s.server), (Size{12, 40}));
      now = window_rect(s.window);
      EXPECT_TRUE(EqualRect(&now, &got));
    }
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

std::vector<uiprobe::Control> buttons_of(HWND w) {
  std::vector<uiprobe::Control> out;
  for (const uiprobe::Control& c : uiprobe::controls_of(w))
    if (_stricmp(c.class_name.c_str(), "Button") == 0) out.push_back(c);
  return out;
}

// The button row is off by default: no strip, no reserve, no clicks.
TEST(Geometry, ButtonsOffByDefault) {
  set_defaults(0);
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_EQ(terminal_size(s.server), (Size{24, 80}));
  cells_of(s.window, {24, 80});
  for (const uiprobe::Control& c : uiprobe::controls_of(s.window)) EXPECT_FALSE(c.visible);
  std::vector<uiprobe::Control> buttons = buttons_of(s.window);
  ASSERT_EQ(buttons.size(), 8u);
  PostMessageA(s.window, WM_COMMAND, MAKEWPARAM(buttons[0].id, BN_CLICKED),
               reinterpret_cast<LPARAM>(buttons[0].hwnd));
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(hex(s.server.take(1, 200)), "");
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// The button row in the AT&T 513 and Sun Xterm modes: labels, the 30-pixel
// reserve, the layout, and the sequences a click sends.
TEST(Geometry, ButtonRow) {
  struct Mode {
    DWORD mode;
    std::vector<std::string> labels;
    std::vector<std::string> sends;  // by each button's click
  } modes[] = {
      {6,
       {"F1 Cancel", "F2 Refresh", "F3 Enter", "F4 Clear", "F5 Help", "F6 Edit", "F7 Next",
        "F8 Prev"},
       {"\033Ow", "\033Na", "\033SB", "\033[J", "\033Om", "\033f6", "\033[U", "\033[V"}},
      {8,
       {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"},
       {"\033OP", "\033OQ", "\033OR", "\033OS", "\033Ot", "\033Ou", "\033Ov", "\033Ol"}},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    set_defaults(0);
    saved().set("DisableBottomButtons", DWORD(0));
    saved().set("LinuxFunctionKeys", m.mode);
    saved().set("Font", "Courier New");
    saved().set("FontHeight", 10);
    Session s(saved());
    ASSERT_TRUE(s.start());
    ASSERT_EQ(terminal_size(s.server), (Size{24, 80}));
    Cells c = cells_of(s.window, {24, 80}, 30);
    RECT cr = client_rect(s.window);
    std::vector<uiprobe::Control> buttons = buttons_of(s.window);
    ASSERT_EQ(buttons.size(), 8u);
    int total = 80 * c.w + 2 * kBorder;
    int b = m.mode == 8 ? 8 * c.w : (total - 2 * kBorder) / 8;
    int g = m.mode == 8 ? c.w : 0;
    for (int i = 0; i < 8; i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(buttons[size_t(i)].text, m.labels[size_t(i)]);
      EXPECT_TRUE(buttons[size_t(i)].visible);
      RECT r = window_rect(buttons[size_t(i)].hwnd);
      MapWindowPoints(nullptr, s.window, reinterpret_cast<POINT*>(&r), 2);
      int x = i < 4 ? kBorder + i * (b + g) : total - b - g - kBorder - (7 - i) * (b + g);
      EXPECT_EQ(r.left, x);
      EXPECT_EQ(r.top, cr.bottom - 30);
      EXPECT_EQ(width(r), b);
      EXPECT_EQ(height(r), 30);
    }
    if (m.mode == 8) {
      EXPECT_EQ(c.w, 8);  // Courier New at 10 points
    }
    if (const char* shot = getenv("MORVA_SCREENSHOT_BUTTONS")) {
      Sleep(300);  // the display update runs on a short timer
      uiprobe::capture_client(s.window, (shot + std::to_string(m.mode) + ".bmp").c_str());
    }
    for (int i = 0; i < 8; i++) {
      SCOPED_TRACE(m.labels[size_t(i)]);
      ASSERT_TRUE(uiprobe::press_button(s.window, m.labels[size_t(i)].c_str()));
      EXPECT_EQ(hex(s.server.take(m.sends[size_t(i)].size())), hex(m.sends[size_t(i)]));
    }

    // A drag keeps the strip along the bottom.
    RECT before = window_rect(s.window);
    SendMessageA(s.window, WM_ENTERSIZEMOVE, 0, 0);
    RECT proposed = before;
    proposed.bottom += 2 * c.h;
    drag_to(s.window, WMSZ_BOTTOM, proposed);
    SendMessageA(s.window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(terminal_size(s.server), (Size{26, 80}));
    cr = client_rect(s.window);
    RECT r = window_rect(buttons[0].hwnd);
    MapWindowPoints(nullptr, s.window, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.top, cr.bottom - 30);
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

// A click reads the real Shift state: Shift with F1 in mode 0 is F11.
TEST(Geometry, ShiftClickSendsTheShiftedKey) {
  set_defaults(0);
  saved().set("DisableBottomButtons", DWORD(0));
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  {
    HeldKey shift(s.window, VK_SHIFT);
    ASSERT_TRUE(shift.attached());
    ASSERT_TRUE(uiprobe::press_button(s.window, "F1 Cancel"));
    EXPECT_EQ(hex(s.server.take(5)), hex("\033[23~"));
  }
  ASSERT_TRUE(uiprobe::press_button(s.window, "F1 Cancel"));
  EXPECT_EQ(hex(s.server.take(5)), hex("\033[11~"));
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// What the session log holds so far.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Waits until `text` appears in the log after offset `from`; the offset just
// past it, or npos.
size_t wait_in_log(const std::string& log, const std::string& text, size_t from,
                   int timeout_ms = 20000) {
  size_t at = std::string::npos;
  wait_until(
      [&] {
        std::string got = read_file(log);
        at = got.size() > from ? got.find(text, from) : std::string::npos;
        return at != std::string::npos;
      },
      timeout_ms);
  return at == std::string::npos ? at : at + text.size();
}

// A Telnet login to telnetd (run around this program by
// with-login-servers.sh): the size `stty` reports follows the window as the
// user drags it, and follows a remote size request.
TEST(GeometryTelnet, RemoteSttySizeFollowsTheWindow) {
  const char* port = getenv("MORVA_TELNET_PORT");
  if (!port) GTEST_SKIP() << "needs telnetd: runs as test_geometry_telnet";
  set_defaults(0, saved_telnet());
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string log = std::string(temp) + "morva-geometry-telnet.log";
  DeleteFileA(log.c_str());
  saved_telnet().set("Protocol", "telnet");
  saved_telnet().set("LogType", 1);
  saved_telnet().set("LogFileName", log.c_str());
  saved_telnet().set("LogFileClash", 1);
  MorvaProcess morva;
  ASSERT_TRUE(morva.start("-load \"" + saved_telnet().name() + "\" -telnet 127.0.0.1 -P " + port));
  HWND window = uiprobe::wait_for_window(morva.pid(), "127.0.0.1 - Morva", 20000);
  ASSERT_NE(window, nullptr);
  size_t at = wait_in_log(log, "login: ", 0);
  ASSERT_NE(at, std::string::npos) << read_file(log);
  uiprobe::send_chars(window, "morvatest");
  uiprobe::send_key(window, VK_RETURN);
  at = wait_in_log(log, "assword:", at);
  ASSERT_NE(at, std::string::npos) << read_file(log);
  uiprobe::send_chars(window, "morva-test-pw");
  uiprobe::send_key(window, VK_RETURN);
  at = wait_in_log(log, "$ ", at);
  ASSERT_NE(at, std::string::npos) << read_file(log);

  // The command line is echoed as typed, so only the shell's answer has
  // the size between the marks.
  auto stty_size = [&](const char* want) {
    uiprobe::send_chars(window, "echo SZ:$(stty size):ZS");
    uiprobe::send_key(window, VK_RETURN);
    size_t got = wait_in_log(log, std::string("SZ:") + want + ":ZS", at);
    if (got != std::string::npos) at = got;
    return got != std::string::npos;
  };
  EXPECT_TRUE(stty_size("24 80")) << read_file(log).substr(at);

  Cells c = cells_of(window, {24, 80});
  RECT before = window_rect(window);
  SendMessageA(window, WM_ENTERSIZEMOVE, 0, 0);
  RECT proposed = before;
  proposed.right += 10 * c.w;
  proposed.bottom += 3 * c.h;
  drag_to(window, WMSZ_BOTTOMRIGHT, proposed);
  SendMessageA(window, WM_EXITSIZEMOVE, 0, 0);
  EXPECT_TRUE(stty_size("27 90")) << read_file(log).substr(at);

  // The remote side asks for a size itself.
  uiprobe::send_chars(window, "printf '\\033[8;30;100t'");
  uiprobe::send_key(window, VK_RETURN);
  EXPECT_TRUE(wait_until([&] { return width(client_rect(window)) == 100 * c.w + 2 * kBorder; }));
  EXPECT_TRUE(stty_size("30 100")) << read_file(log).substr(at);

  uiprobe::send_chars(window, "exit");
  uiprobe::send_key(window, VK_RETURN);
  EXPECT_EQ(morva.wait_exit(), 0);
  DeleteFileA(log.c_str());
}

}  // namespace
