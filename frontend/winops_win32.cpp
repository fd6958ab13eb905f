// The window operations the terminal calls: titles, the scroll bar, window
// state and reports, the bell with caption flashing, the pointer shape and
// the caret.
#include "frontend/window_win32.h"

#include <mmsystem.h>

#include <cstdio>

#include "frontend/startup.h"
#include "util/memory.h"
#include "util/texts.h"
#include "util/timer.h"

namespace {
constexpr int kFlashInterval = 450;
constexpr DWORD kBeepGap = 50;

void replace_text(char** slot, const char* text) {
  mem_free(*slot);
  *slot = text_dup(text ? text : "");
}
bool sound_file_readable(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
}  // namespace

void MainWindow::set_window_title(const char* text) {
  replace_text(&window_title_, text);
  if (cfg_->WinNameAlways || !IsIconic(hwnd_)) SetWindowTextA(hwnd_, window_title_);
}

void MainWindow::set_icon_title(const char* text) {
  replace_text(&icon_title_, text);
  if (!cfg_->WinNameAlways && IsIconic(hwnd_)) SetWindowTextA(hwnd_, icon_title_);
}

const char* MainWindow::get_window_title(int which) {
  const char* t = which ? icon_title_ : window_title_;
  return t ? t : "";
}

void MainWindow::set_scrollbar(int total, int start, int page) {
  // Output scrolls line by line: the bar follows when the batch is done.
  // Nothing here may ask the system (every scrolled line comes through).
  sbar_total_ = total, sbar_start_ = start, sbar_page_ = page;
  sbar_pending_ = true;
  if (!net_processing_) apply_pending_scrollbar();
}

void MainWindow::apply_pending_scrollbar() {
  if (!sbar_pending_) return;
  sbar_pending_ = false;
  if (!hwnd_) return;
  // Only the bar the current mode shows: setting a hidden bar would bring
  // it back.
  if (!(is_full_screen() ? cfg_->ScrollBarFullScreen : cfg_->ScrollBar)) return;
  SCROLLINFO si = {};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
  si.nMin = 0;
  si.nMax = sbar_total_ - 1;
  si.nPage = UINT(sbar_page_);
  si.nPos = sbar_start_;
  // A full scrollback keeps the bar where it is: reading it costs nothing,
  // setting it redraws it.
  SCROLLINFO now = {};
  now.cbSize = sizeof now;
  now.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  if (GetScrollInfo(hwnd_, SB_VERT, &now) && now.nMin == si.nMin && now.nMax == si.nMax &&
      now.nPage == si.nPage && now.nPos == si.nPos)
    return;
  SetScrollInfo(hwnd_, SB_VERT, &si, TRUE);
}

void MainWindow::set_minimised(bool flag) {
  if (IsIconic(hwnd_)) {
    if (!flag) ShowWindow(hwnd_, SW_RESTORE);
  } else if (flag) {
    ShowWindow(hwnd_, SW_MINIMIZE);
  }
}

void MainWindow::set_maximised(bool flag) {
  if (IsZoomed(hwnd_)) {
    if (!flag) ShowWindow(hwnd_, SW_RESTORE);
  } else if (flag) {
    ShowWindow(hwnd_, SW_SHOWMAXIMIZED);
  }
}

void MainWindow::move_window(int x, int y) {
  if (cfg_->LockSize == 1 || cfg_->LockSize == 2 || IsZoomed(hwnd_)) return;
  clamp_to_monitor(&x, &y);
  SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void MainWindow::set_window_on_top(bool flag) {
  if (cfg_->AlwaysOnTop) return;
  // Only the z-order: activating would move the keyboard from the window
  // the user is typing into to this session, at the remote side's request.
  SetWindowPos(hwnd_, flag ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void MainWindow::refresh_window() { InvalidateRect(hwnd_, nullptr, TRUE); }

bool MainWindow::is_minimised() { return IsIconic(hwnd_) != 0; }

void MainWindow::get_window_position(int* x, int* y) {
  RECT r;
  GetWindowRect(hwnd_, &r);
  *x = r.left, *y = r.top;
}

void MainWindow::get_window_pixels(int* w, int* h) {
  RECT r;
  GetWindowRect(hwnd_, &r);
  *w = r.right - r.left, *h = r.bottom - r.top;
}

void MainWindow::ring_bell(int style) {
  DWORD now = GetTickCount();
  if (style == 1) {
    if (have_last_beep_ && now - last_beep_ < kBeepGap) return;
    MessageBeep(MB_OK);
    last_beep_ = now, have_last_beep_ = true;
  } else if (style == 3) {
    // An asynchronous PlaySound reports success before it opens the file,
    // and without SND_NODEFAULT a missing file plays the system sound: the
    // user would never learn that the file is unusable.
    if (!sound_file_readable(cfg_->BellWaveFile) ||
        !PlaySoundA(cfg_->BellWaveFile, nullptr, SND_ASYNC | SND_FILENAME | SND_NODEFAULT)) {
      char* text = text_format("Unable to play sound file\n%s\nUsing default sound instead",
                               cfg_->BellWaveFile);
      char caption[100];
      snprintf(caption, sizeof caption, "%.70s Sound Error", kAppName);
      message_box(text, caption, MB_OK | MB_ICONEXCLAMATION);
      mem_free(text);
      // The terminal rings with its own copy of the setting.
      cfg_->Beep = 1;
      if (term_) term_->cfg.Beep = 1;
    }
  } else if (style == 4) {
    if (have_last_speaker_beep_ && now - last_speaker_beep_ < kBeepGap) return;
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
    if (GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT)
      Beep(800, 100);
    else
      MessageBeep(0xFFFFFFFF);
    last_speaker_beep_ = now, have_last_speaker_beep_ = true;
  }
  if (!has_focus_) flash_window(0);
}

void MainWindow::flash_timer(void* ctx, int due) {
  auto* self = static_cast<MainWindow*>(ctx);
  if (self->flashing_ && due == self->flash_due_) self->flash_window(1);
}

void MainWindow::flash_window(int mode) {
  using FlashEx = BOOL(WINAPI*)(PFLASHWINFO);
  auto flash_ex = reinterpret_cast<FlashEx>(reinterpret_cast<void*>(flash_window_ex_));
  if (mode == 0) {
    if (cfg_->BeepInd == 0 || flashing_) return;
    flashing_ = true;
    if (flash_ex) {
      FLASHWINFO fi = {sizeof fi, hwnd_, 7, UINT(cfg_->BeepInd == 2 ? 2 : 0), 0};
      flash_ex(&fi);
    } else {
      FlashWindow(hwnd_, TRUE);
      flash_due_ = timer_schedule(kFlashInterval, flash_timer, this);
    }
  } else if (mode == 1) {
    if (flashing_ && cfg_->BeepInd == 1 && !flash_ex) {
      FlashWindow(hwnd_, TRUE);
      flash_due_ = timer_schedule(kFlashInterval, flash_timer, this);
    }
  } else if (flashing_) {
    flashing_ = false;
    if (flash_ex) {
      FLASHWINFO fi = {sizeof fi, hwnd_, 0, 0, 0};
      flash_ex(&fi);
    } else {
      FlashWindow(hwnd_, FALSE);
    }
  }
}

void MainWindow::set_raw_mouse_mode(bool flag) {
  raw_mouse_ = flag && !cfg_->NoMouseReporting;
  update_pointer_shape();
}

void MainWindow::update_pointer_shape() {
  LPCSTR shape;
  bool force = false;
  switch (busy_status_) {
    case 1: shape = IDC_APPSTARTING, force = true; break;
    case 2: shape = IDC_WAIT, force = true; break;
    default: shape = raw_mouse_ ? IDC_ARROW : IDC_IBEAM; break;
  }
  HCURSOR cursor = LoadCursorA(nullptr, shape);
  SetClassLongPtrA(hwnd_, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(cursor));
  SetCursor(cursor);
  if (force != forced_visible_) {
    ShowCursor(force);
    forced_visible_ = force;
  }
}

void MainWindow::show_pointer() {
  if (!pointer_hidden_) return;
  pointer_hidden_ = false;
  ShowCursor(TRUE);
}

void MainWindow::hide_pointer() {
  if (!cfg_->HideMousePtr || pointer_hidden_) return;
  pointer_hidden_ = true;
  ShowCursor(FALSE);
}

void MainWindow::set_caret_position(int col, int row) {
  if (!has_focus_) return;
  int x = col * font_width_ + offset_left_;
  int y = row * font_height_ + offset_top_;
  if (x == caret_x_ && y == caret_y_) return;
  caret_x_ = x, caret_y_ = y;
  SetCaretPos(x, y);
  place_ime_window();
}
