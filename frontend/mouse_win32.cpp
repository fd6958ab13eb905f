// Mouse messages of the main window: presses, drags and releases become
// selection or mouse reports in the terminal's selection code, the wheel
// scrolls or is reported, and the right button may open the context menu.
#include <windows.h>
#include <windowsx.h>

#include "crypto/random.h"
#include "frontend/window_win32.h"

namespace {

bool alt_down() { return GetKeyState(VK_MENU) < 0; }

}  // namespace

bool MainWindow::mouse_cell(int px, int py, int* col, int* row) const {
  if (font_width_ <= 0 || font_height_ <= 0) return false;
  // Plain division: the margin and the first cell width beyond it count as
  // column 0 (row 0); only a pointer farther out is off the cells.
  *col = (px - offset_left_) / font_width_;
  *row = (py - offset_top_) / font_height_;
  return true;
}

void MainWindow::context_menu(int px, int py) {
  POINT pt = {px, py};
  ClientToScreen(hwnd_, &pt);
  show_pointer();
  // The chosen command arrives as WM_COMMAND like any menu item.
  TrackPopupMenu(menus_[1], TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, pt.x, pt.y, 0, hwnd_,
                 nullptr);
}

LRESULT MainWindow::on_mouse_button(UINT msg, WPARAM wp, LPARAM lp) {
  noise_event(uint32_t(lp));
  show_pointer();
  int button = 0;
  bool press = false;
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: press = true; [[fallthrough]];
    case WM_LBUTTONUP: button = kMouseLeft; break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK: press = true; [[fallthrough]];
    case WM_MBUTTONUP: button = kMouseMiddle; break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: press = true; [[fallthrough]];
    case WM_RBUTTONUP: button = kMouseRight; break;
    default: return 0;
  }
  int px = GET_X_LPARAM(lp), py = GET_Y_LPARAM(lp);
  bool shift = (wp & MK_SHIFT) != 0, ctrl = (wp & MK_CONTROL) != 0, alt = alt_down();

  if (press) {
    if (button == kMouseRight && (ctrl || cfg_->MouseIsXterm == 2)) {
      if (menus_[1]) context_menu(px, py);
      return 0;
    }
    if (button == kMouseLeft && is_full_screen()) {
      // Without a caption, the monitor's very corner stands in for the
      // system menu button.
      POINT pt = {px, py};
      ClientToScreen(hwnd_, &pt);
      MONITORINFO mi = {};
      mi.cbSize = sizeof mi;
      if (GetMonitorInfoA(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi) &&
          pt.x == mi.rcMonitor.left && pt.y == mi.rcMonitor.top) {
        SendMessageA(hwnd_, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, MAKELPARAM(pt.x, pt.y));
        return 0;
      }
    }
    if (!sel_attached_) return 0;
    int count = mouse_click_count(&clicks_, button, uint32_t(GetMessageTime()), dblclick_time_);
    if (term_mouse_reporting(&sel_, shift)) count = 1;
    int col, row;
    if (!mouse_cell(px, py, &col, &row)) return 0;
    mouse_held_ |= 1 << button;
    SetCapture(hwnd_);
    term_mouse(&sel_, button, mouse_button_role(button, cfg_->MouseIsXterm), count, col, row,
               shift, ctrl, alt);
    return 0;
  }

  // Release.
  // Only releases of our own presses: a press elsewhere (a double click
  // on the caption that maximises, say) must not end up as a release here.
  if (!(mouse_held_ & (1 << button))) return 0;
  mouse_held_ &= ~(1 << button);
  if (!mouse_held_ && GetCapture() == hwnd_) ReleaseCapture();
  if (!sel_attached_) return 0;
  int col, row;
  if (!mouse_cell(px, py, &col, &row)) return 0;
  term_mouse(&sel_, button, mouse_button_role(button, cfg_->MouseIsXterm), kMouseRelease, col, row,
             shift, ctrl, alt);
  return 0;
}

LRESULT MainWindow::on_mouse_move(WPARAM wp, LPARAM lp) {
  noise_event(uint32_t(lp));
  int px = GET_X_LPARAM(lp), py = GET_Y_LPARAM(lp);
  // Windows repeats the last position now and then; only a real move shows
  // a pointer hidden by typing.
  if (px != last_mouse_x_ || py != last_mouse_y_) {
    last_mouse_x_ = px, last_mouse_y_ = py;
    show_pointer();
  }
  if (!mouse_held_ || !sel_attached_) return 0;
  int button;
  if (wp & MK_LBUTTON)
    button = kMouseLeft;
  else if (wp & MK_MBUTTON)
    button = kMouseMiddle;
  else if (wp & MK_RBUTTON)
    button = kMouseRight;
  else
    return 0;
  int col, row;
  if (!mouse_cell(px, py, &col, &row)) return 0;
  term_mouse(&sel_, button, mouse_button_role(button, cfg_->MouseIsXterm), kMouseDrag, col, row,
             (wp & MK_SHIFT) != 0, (wp & MK_CONTROL) != 0, alt_down());
  return 0;
}

LRESULT MainWindow::on_mouse_wheel(UINT msg, WPARAM wp, LPARAM lp) {
  if (!sel_attached_) return 0;
  int delta;
  bool shift, ctrl;
  if (msg == WM_MOUSEWHEEL) {
    delta = GET_WHEEL_DELTA_WPARAM(wp);
    shift = (GET_KEYSTATE_WPARAM(wp) & MK_SHIFT) != 0;
    ctrl = (GET_KEYSTATE_WPARAM(wp) & MK_CONTROL) != 0;
  } else {
    // The registered message carries the delta alone.
    delta = int(short(LOWORD(wp)));
    shift = GetKeyState(VK_SHIFT) < 0;
    ctrl = GetKeyState(VK_CONTROL) < 0;
  }
  // The position is in screen coordinates.
  POINT pt = {GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  ScreenToClient(hwnd_, &pt);
  int col, row;
  if (!mouse_cell(pt.x, pt.y, &col, &row)) return 0;
  term_mouse_wheel(&sel_, delta, col, row, shift, ctrl, alt_down());
  return 0;
}

LRESULT MainWindow::on_capture_changed(HWND gainer) {
  // Capture taken away mid-drag (a menu, another program): end the drag
  // where the pointer was last seen so that held-back output flows again.
  if (gainer == hwnd_ || !mouse_held_) return 0;
  int held = mouse_held_;
  mouse_held_ = 0;
  int col, row;
  if (!sel_attached_ || !mouse_cell(last_mouse_x_, last_mouse_y_, &col, &row)) return 0;
  for (int button : {kMouseLeft, kMouseMiddle, kMouseRight})
    if (held & (1 << button))
      term_mouse(&sel_, button, mouse_button_role(button, cfg_->MouseIsXterm), kMouseRelease, col,
                 row, false, false, false);
  return 0;
}
