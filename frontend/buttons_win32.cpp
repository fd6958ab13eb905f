// The feature-key button row: a strip along the bottom of the client area
// with eight push buttons that act as F1 to F8, labelled with the function
// keys of the telephone switches the AT&T 513 and Sun Xterm modes serve.
#include "frontend/window_win32.h"

namespace {
constexpr int kSunXtermMode = 8;
// A static control's style value for the strip.
constexpr DWORD kStripStyle = 0x0F;

const char* const kSwitchLabels[] = {"F1 Cancel", "F2 Refresh", "F3 Enter", "F4 Clear",
                                     "F5 Help",   "F6 Edit",    "F7 Next",  "F8 Prev"};
const char* const kPlainLabels[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8"};
}  // namespace

void MainWindow::create_buttons() {
  RECT wr;
  GetWindowRect(hwnd_, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  button_strip_ = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_CLIPSIBLINGS | kStripStyle, 0, h - kButtonStrip, w,
                                  kButtonStrip, hwnd_, nullptr, instance_, nullptr);
  const char* const* labels = cfg_->LinuxFunctionKeys == kSunXtermMode ? kPlainLabels
                                                                       : kSwitchLabels;
  for (int i = 0; i < kButtonCount; i++) {
    buttons_[i] = CreateWindowExA(
        0, "BUTTON", labels[i], WS_CHILD, i * (w / 10), h - kButtonStrip, w / 10, kButtonStrip,
        hwnd_, reinterpret_cast<HMENU>(UINT_PTR(kButtonIdFirst + UINT(i))), instance_, nullptr);
  }
}

void MainWindow::layout_buttons(bool show) {
  if (!button_strip_ || !term_) return;
  RECT cr;
  GetClientRect(hwnd_, &cr);
  int client_w = cr.right - cr.left, client_h = cr.bottom - cr.top;
  int y = client_h - kButtonStrip;
  SetWindowPos(button_strip_, nullptr, 0, y, client_w, kButtonStrip,
               SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(button_strip_, show ? SW_SHOWNA : SW_HIDE);

  int margin = offset_left_;
  int total = term_->cols * font_width_ + 2 * margin;
  bool sun = cfg_->LinuxFunctionKeys == kSunXtermMode;
  int b = sun ? 8 * font_width_ : (total - 2 * margin) / 8;
  int g = sun ? font_width_ : 0;
  int x[kButtonCount];
  for (int k = 0; k < 4; k++) x[k] = margin + k * (b + g);
  x[7] = total - b - g - margin;
  for (int k = 6; k >= 4; k--) x[k] = x[k + 1] - (b + g);

  const char* const* labels = sun ? kPlainLabels : kSwitchLabels;
  for (int i = 0; i < kButtonCount; i++) {
    HWND button = buttons_[i];
    if (!button) continue;
    ShowWindow(button, SW_HIDE);
    SetWindowTextA(button, labels[i]);
    // Just above the strip, so the strip never covers a button.
    HWND above = GetWindow(button_strip_, GW_HWNDPREV);
    UINT flags = SWP_NOACTIVATE;
    if (above == button) flags |= SWP_NOZORDER;
    SetWindowPos(button, above ? above : HWND_TOP, x[i], y, b, kButtonStrip, flags);
    if (show) ShowWindow(button, SW_SHOWNA);
  }
}

bool MainWindow::button_click(UINT msg, WPARAM wp, LPARAM lp) {
  if (cfg_->DisableBottomButtons || msg != WM_COMMAND || HIWORD(wp) != 0) return false;
  UINT id = LOWORD(wp);
  if (id < kButtonIdFirst || id >= kButtonIdFirst + kButtonCount) return false;
  int i = int(id - kButtonIdFirst);
  if (lp && reinterpret_cast<HWND>(lp) != buttons_[i]) return false;
  // Empty key data: the keyboard translator takes it as a press, with the
  // Shift and Ctrl state of the moment.
  SendMessageA(hwnd_, WM_KEYUP, WPARAM(VK_F1 + i), 0);
  // The click moved the keyboard focus to the button; typing goes on to
  // the terminal.
  if (GetFocus() == buttons_[i]) SetFocus(hwnd_);
  return true;
}
