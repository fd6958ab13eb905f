// The size tip: a small top-most window above the main window that shows
// the columns and rows a drag would give, while the user drags the frame.
#include <cstdio>

#include "frontend/window_win32.h"

namespace {
constexpr const char* kTipClass = "SizeTipClass";
constexpr int kTipPad = 3;
// Smallest screen x and y at which the tip is first placed.
constexpr int kTipMinPos = 16;

// State of the one tip, shared by its window procedure and the MainWindow methods. Disabling the
// tip destroys only the window; class, font and colours are kept for the next drag.
struct SizeTip {
  bool enabled = false;
  bool registered = false;
  HWND hwnd = nullptr;
  HFONT font = nullptr;
  COLORREF background = 0, text = 0;
};
SizeTip g_tip;

// Width and height of the text in the tip's font, plus the padding.
SIZE tip_extent(HWND hwnd, const char* text, int len) {
  SIZE sz = {0, 0};
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = g_tip.font ? SelectObject(dc, g_tip.font) : nullptr;
  GetTextExtentPoint32A(dc, text, len, &sz);
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  // Padding counts on both sides: a text of 40 by 13 gives a tip of 46 by 19.
  sz.cx += 2 * kTipPad;
  sz.cy += 2 * kTipPad;
  return sz;
}

LRESULT CALLBACK tip_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // Claims the erase as done, since WM_PAINT fills the whole client area itself; this avoids
    // flicker.
    case WM_ERASEBKGND: return 1;
    // Lets the mouse through to the main window beneath, which belongs to the same thread.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      char text[32];
      int len = GetWindowTextA(hwnd, text, sizeof text);
      RECT cr;
      GetClientRect(hwnd, &cr);
      HBRUSH brush = CreateSolidBrush(g_tip.background);
      HGDIOBJ old_brush = SelectObject(dc, brush);
      HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
      Rectangle(dc, cr.left, cr.top, cr.right, cr.bottom);
      // The brush has to be out of the DC before it is deleted; the pen is a stock object and is
      // not deleted.
      SelectObject(dc, old_pen);
      SelectObject(dc, old_brush);
      DeleteObject(brush);
      HGDIOBJ old_font = g_tip.font ? SelectObject(dc, g_tip.font) : nullptr;
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, g_tip.text);
      TextOutA(dc, kTipPad, kTipPad, text, len);
      if (old_font) SelectObject(dc, old_font);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETTEXT: {
      // The default handler stores the text first, because WM_PAINT reads it back with
      // GetWindowTextA.
      LRESULT r = DefWindowProcA(hwnd, msg, wp, lp);
      const char* text = reinterpret_cast<const char*>(lp);
      int len = 0;
      while (text && text[len]) len++;
      SIZE sz = tip_extent(hwnd, text ? text : "", len);
      SetWindowPos(hwnd, nullptr, 0, 0, sz.cx, sz.cy,
                   SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
      // A change from 80x24 to 81x24 may leave the size as it was, and then the resize alone would
      // repaint nothing.
      InvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
    default: break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

bool tip_prepare(HINSTANCE instance) {
  if (g_tip.registered) return true;
  WNDCLASSA wc = {};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = tip_proc;
  wc.hInstance = instance;
  wc.hCursor = nullptr;
  wc.hbrBackground = nullptr;
  wc.lpszClassName = kTipClass;
  // A class that is already registered under this name counts as success.
  if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  g_tip.registered = true;
  g_tip.background = GetSysColor(COLOR_INFOBK);
  g_tip.text = GetSysColor(COLOR_INFOTEXT);
  NONCLIENTMETRICSA ncm = {};
  ncm.cbSize = sizeof ncm;
  bool have = SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0) != 0;
  if (!have) {
    // Systems before Vista know the record without its last member.
    ncm.cbSize = sizeof ncm - sizeof ncm.iPaddedBorderWidth;
    have = SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0) != 0;
  }
  // If both queries fail the font stays null, and measuring and painting both use the DC's default
  // font.
  if (have) g_tip.font = CreateFontIndirectA(&ncm.lfStatusFont);
  return true;
}
}  // namespace

void MainWindow::size_tip_enable(bool flag) {
  // Enabling creates no window; the next size_tip_update does.
  if (!flag && g_tip.hwnd) {
    DestroyWindow(g_tip.hwnd);
    g_tip.hwnd = nullptr;
  }
  g_tip.enabled = flag;
}

void MainWindow::size_tip_update(int cols, int rows) {
  if (!g_tip.enabled) return;
  if (!tip_prepare(instance_)) return;
  char text[32];
  snprintf(text, sizeof text, "%dx%d", cols, rows);
  if (g_tip.hwnd) {
    // Sends WM_SETTEXT, where tip_proc resizes and repaints the tip; its position stays the one
    // chosen at creation.
    SetWindowTextA(g_tip.hwnd, text);
    return;
  }
  // Created hidden at 1 by 1, because tip_extent needs a window to measure with. The initial text
  // does not arrive as WM_SETTEXT, so the size is set explicitly below.
  g_tip.hwnd = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kTipClass, text, WS_POPUP, 0, 0,
                               1, 1, nullptr, nullptr, instance_, nullptr);
  if (!g_tip.hwnd) return;
  int len = 0;
  while (text[len]) len++;
  SIZE sz = tip_extent(g_tip.hwnd, text, len);
  RECT wr;
  GetWindowRect(hwnd_, &wr);
  int x = wr.left < kTipMinPos ? kTipMinPos : int(wr.left);
  // The tip sits directly on the window's top edge: with the top at 300 and a height of 19, y is
  // 281. With the top at 20, y would be 1 and is raised to 16, overlapping the window.
  int y = int(wr.top) - sz.cy;
  if (y < kTipMinPos) y = kTipMinPos;
  SetWindowPos(g_tip.hwnd, HWND_TOPMOST, x, y, sz.cx, sz.cy, SWP_NOACTIVATE);
  // Shown without activation, so the window being dragged keeps the focus.
  ShowWindow(g_tip.hwnd, SW_SHOWNOACTIVATE);
}
