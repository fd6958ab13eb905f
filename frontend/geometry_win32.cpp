// Window geometry: the cell grid, its margins and the button strip kept in
// agreement with the window as the user drags, maximises or goes full
// screen and as the remote side asks for a new size. The LockSize policy
// decides what gives way: 0 the rows and columns, 1 nothing (the window
// snaps back), 2 the font, 3 the font only when maximised.
#include <algorithm>
#include <cstring>

#include "frontend/window_win32.h"
#include "terminal/terminal.h"

namespace {
// Keeps four things consistent when one changes: the window rectangle, the font cell, the
// terminal's rows and columns, and the margins. Size messages, drags and remote requests come in
// through on_size, on_sizing and request_resize, and reset_window does most of the fitting. Its
// results stay in extra_width_ and extra_height_, the part of the window beyond the cell grid, and
// in the two offsets; later calls need them to convert between pixels and cells. A terminal resize
// noted during a drag waits for on_exit_size_move. Full screen is a maximised window without a
// caption, so it runs through the same size handling.
enum ResizePolicy : int { kResizeTerm = 0, kResizeForbid = 1, kResizeFont = 2, kResizeEither = 3 };

// The smallest cell a remote size request may force on the monitor.
constexpr int kMinCellWidth = 4, kMinCellHeight = 6;
// A remote request for fewer columns is raised to this first; the fit to the monitor that follows
// may still lower it.
constexpr int kMinRemoteCols = 15;

using MonitorFromWindowFn = HMONITOR(WINAPI*)(HWND, DWORD);
using MonitorFromRectFn = HMONITOR(WINAPI*)(LPCRECT, DWORD);
using GetMonitorInfoFn = BOOL(WINAPI*)(HMONITOR, LPMONITORINFO);

template <typename Fn>
Fn as(FARPROC p) {
  // The step through void* keeps compilers from warning about a cast between unrelated function
  // types.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
}

int width_of(const RECT& r) { return r.right - r.left; }
int height_of(const RECT& r) { return r.bottom - r.top; }
}  // namespace

// ---- styles -------------------------------------------------------------------

void MainWindow::setting_styles(const SessionConfig& cfg, bool full_screen, DWORD* style,
                                DWORD* exstyle) {
  // Only the bits governed by a setting are changed; the caller's other style bits pass through as
  // they came.
  DWORD s = *style, x = *exstyle;
  bool forbid = cfg.LockSize == kResizeForbid;
  bool scroll = full_screen ? cfg.ScrollBarFullScreen != 0 : cfg.ScrollBar != 0;
  s = scroll ? s | WS_VSCROLL : s & ~DWORD(WS_VSCROLL);
  // Without the sizing frame there is no edge to drag, which both the forbid policy and full
  // screen rely on.
  s = forbid || full_screen ? s & ~DWORD(WS_THICKFRAME) : s | WS_THICKFRAME;
  s = cfg.WindowHasSysMenu ? s | WS_SYSMENU : s & ~DWORD(WS_SYSMENU);
  s = cfg.WindowMinimizable ? s | WS_MINIMIZEBOX : s & ~DWORD(WS_MINIMIZEBOX);
  s = cfg.WindowMaximizable && !forbid ? s | WS_MAXIMIZEBOX : s & ~DWORD(WS_MAXIMIZEBOX);
  x = cfg.AlwaysOnTop ? x | WS_EX_TOPMOST : x & ~DWORD(WS_EX_TOPMOST);
  x = cfg.SunkenEdge ? x | WS_EX_CLIENTEDGE : x & ~DWORD(WS_EX_CLIENTEDGE);
  *style = s, *exstyle = x;
}

// ---- monitors -----------------------------------------------------------------

void MainWindow::lookup_monitor_functions() {
  if (monitor_looked_up_) return;
  // Set before the lookup, so a failed search is not repeated either.
  monitor_looked_up_ = true;
  HMODULE user = GetModuleHandleA("USER32.DLL");
  const char* names[] = {"GetSystemMetrics",  "MonitorFromWindow", "MonitorFromRect",
                         "MonitorFromPoint",  "EnumDisplayMonitors", "GetMonitorInfoA",
                         "EnumDisplayDevicesA"};
  FARPROC found[7] = {};
  for (int i = 0; i < 7; i++) {
    found[i] = user ? GetProcAddress(user, names[i]) : nullptr;
    // All or nothing: one missing export switches every monitor query to the primary screen, and
    // the stored pointers are then never used.
    if (!found[i]) monitor_fallback_ = true;
  }
  if (monitor_fallback_) return;
  // The indices follow the order of names, so the list cannot be reordered alone. Entries 0, 4 and
  // 6 count only towards the test above.
  monitor_from_window_ = found[1];
  monitor_from_rect_ = found[2];
  monitor_from_point_ = found[3];
  get_monitor_info_ = found[5];
}

bool MainWindow::monitor_rect_of(const RECT& r, RECT* out) {
  lookup_monitor_functions();
  if (monitor_fallback_) {
    // One monitor: the primary screen.
    *out = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return out->right > 0 && out->bottom > 0;
  }
  HMONITOR mon = as<MonitorFromRectFn>(monitor_from_rect_)(&r, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi = {};
  // GetMonitorInfo fails unless cbSize tells it which structure it was given.
  mi.cbSize = sizeof mi;
  if (!mon || !as<GetMonitorInfoFn>(get_monitor_info_)(mon, &mi)) return false;
  *out = mi.rcMonitor;
  return true;
}

bool MainWindow::monitor_rect(RECT* out) {
  lookup_monitor_functions();
  // Before the window exists there is no handle to ask about, so a rectangle at the origin stands
  // in. In fallback mode monitor_rect_of ignores that rectangle and measures the screen.
  if (monitor_fallback_ || !hwnd_) {
    RECT origin = {0, 0, 1, 1};  // the primary monitor holds the origin
    return monitor_rect_of(origin, out);
  }
  HMONITOR mon = as<MonitorFromWindowFn>(monitor_from_window_)(hwnd_, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  if (!mon || !as<GetMonitorInfoFn>(get_monitor_info_)(mon, &mi)) return false;
  *out = mi.rcMonitor;
  return true;
}

void MainWindow::clamp_to_monitor(int* x, int* y) {
  RECT wr;
  GetWindowRect(hwnd_, &wr);
  int w = width_of(wr), h = height_of(wr);
  // The monitor is chosen by where the window would land, not where it is now, so a move to a
  // second monitor is clamped to that one. With a monitor spanning 0 to 1920 and a window 800
  // wide, x = 1500 becomes 1120.
  RECT target = {*x, *y, *x + w, *y + h};
  RECT mon;
  if (!monitor_rect_of(target, &mon)) return;
  // Right and bottom first, so a window larger than the monitor keeps its
  // top-left corner (and its caption) on screen.
  *x = std::max(std::min(*x, int(mon.right) - w), int(mon.left));
  *y = std::max(std::min(*y, int(mon.bottom) - h), int(mon.top));
}

// ---- the reset ------------------------------------------------------------------

void MainWindow::resize_terminal(int rows, int cols) {
  if (!term_) return;
  int old_rows = term_->rows, old_cols = term_->cols;
  term_size(term_, rows, cols, cfg_->ScrollbackLines);
  // The back end hears only of a real change, judged by what the terminal holds after term_size.
  // Mind the argument orders: the terminal takes rows first, the back end columns first.
  if (backend_ && (term_->rows != old_rows || term_->cols != old_cols))
    backend_->resize(term_->cols, term_->rows);
}

// Splits the pixels the grid leaves over between both sides and returns true if the margins moved.
// 805 pixels with 80 columns of 10 leave 5, so the left margin is 2 and the odd pixel falls on the
// right.
bool MainWindow::centre_grid(int width, int height) {
  int left = (width - term_->cols * font_width_) / 2;
  int top = (height - term_->rows * font_height_) / 2;
  if (left == offset_left_ && top == offset_top_) return false;
  offset_left_ = left, offset_top_ = top;
  InvalidateRect(hwnd_, nullptr, TRUE);
  return true;
}

bool MainWindow::alt_held() const { return (GetKeyState(VK_MENU) & 0x8000) != 0; }

// The level says how much is redone. 2 reloads the fonts and fits the window to the grid. 0
// accepts the size the window has just taken, so the font policies scale the cell to it. -1 is a
// recheck: kResizeEither then fits the window instead of the font, and kResizeFont merely repaints
// unless maximised. Under kResizeTerm both 0 and -1 fit the window to the grid.
void MainWindow::reset_window(int level) {
  if (!hwnd_ || !term_) return;
  int policy = cfg_->LockSize;
  // Alt held while dragging scales the font whatever the policy says.
  if (resizing_ && alt_held() && policy != kResizeForbid) policy = kResizeFont;
  RECT wr, cr;
  GetWindowRect(hwnd_, &wr);
  GetClientRect(hwnd_, &cr);
  // Any call is raised to the full fit, whose SetWindowPos puts a window that is not maximised
  // back to the size its grid needs.
  if (policy == kResizeForbid) level = 2;
  if (level > 1) init_fonts(0, 0);

  int client_w = width_of(cr), client_h = height_of(cr);
  if (client_w == 0 || client_h == 0) return;  // minimised
  // The button strip takes its height out of the client area, so only the remainder can be divided
  // into rows.
  int usable_h = client_h - button_reserve();
  int win_w = width_of(wr), win_h = height_of(wr);
  int border = cfg_->WindowBorder;
  int cols = term_->cols, rows = term_->rows;

  if (level == 0) centre_grid(client_w, usable_h);

  if (IsZoomed(hwnd_)) {
    // A maximised window keeps its size and the grid or the font gives way. The extras leave out
    // the border here, because the grid may use the whole client area.
    extra_width_ = win_w - client_w;
    extra_height_ = win_h - client_h + button_reserve();
    if (policy == kResizeTerm) {
      if (client_w != cols * font_width_ || usable_h != rows * font_height_) {
        // Division drops the partial cell and centre_grid spreads it: 1283 pixels at 8 per cell
        // give 160 columns and a left margin of 1.
        resize_terminal(usable_h / font_height_, client_w / font_width_);
        centre_grid(client_w, usable_h);
        InvalidateRect(hwnd_, nullptr, TRUE);
      }
    } else if (client_w / cols != font_width_ || usable_h / rows != font_height_) {
      // The floor of one pixel matters because zero is what the level 2 reload passes when it asks
      // for no particular cell size.
      init_fonts(std::max(1, client_w / cols), std::max(1, usable_h / rows));
      centre_grid(client_w, usable_h);
      InvalidateRect(hwnd_, nullptr, TRUE);
    }
    layout_buttons(buttons_enabled());
    return;
  }

  if (level <= 0) {
    if (policy == kResizeTerm || (policy == kResizeEither && level == -1)) {
      offset_left_ = offset_top_ = border;
      extra_width_ = win_w - client_w + 2 * border;
      extra_height_ = win_h - client_h + 2 * border + button_reserve();
      // The SetWindowPos below can bring another WM_SIZE and so another call here; this return
      // ends the cycle once the client area matches the grid.
      if (client_w == cols * font_width_ + 2 * border &&
          usable_h == rows * font_height_ + 2 * border)
        return;
      RECT mon;
      if (monitor_rect(&mon)) {
        int fit_rows = (height_of(mon) - extra_height_) / font_height_;
        int fit_cols = (width_of(mon) - extra_width_) / font_width_;
        // With a monitor 1080 high, 60 extra and cells of 16, 63 rows fit. Asked for 100,
        // kResizeEither shrinks the cell to 1020 / 100 = 10 pixels, while kResizeTerm cuts the
        // rows to 63.
        if (rows > fit_rows || cols > fit_cols) {
          if (policy == kResizeEither) {
            int w = cols > fit_cols ? (width_of(mon) - extra_width_) / cols : font_width_;
            int h = rows > fit_rows ? (height_of(mon) - extra_height_) / rows : font_height_;
            init_fonts(std::max(1, w), std::max(1, h));
          } else {
            resize_terminal(std::max(1, std::min(rows, fit_rows)),
                            std::max(1, std::min(cols, fit_cols)));
          }
        }
      }
      // Reads the terminal and font members again rather than the locals, since either may have
      // changed just above.
      SetWindowPos(hwnd_, nullptr, 0, 0, term_->cols * font_width_ + extra_width_,
                   term_->rows * font_height_ + extra_height_,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if ((policy == kResizeFont || policy == kResizeEither) && level == 0) {
      if (buttons_enabled()) layout_buttons(true);
      int w = (client_w - 2 * border) / cols, h = (usable_h - 2 * border) / rows;
      // A size change too small to alter the cell needs no new font; the margins were already
      // centred near the top for level 0.
      if (w == font_width_ && h == font_height_) return;
      init_fonts(std::max(1, w), std::max(1, h));
      centre_grid(client_w, usable_h);
      // These extras contain the centred margins, not the configured border; on_sizing allows for
      // that when it scales the font.
      extra_width_ = 2 * offset_left_ + win_w - client_w;
      extra_height_ = 2 * offset_top_ + win_h - client_h + button_reserve();
    }
    InvalidateRect(hwnd_, nullptr, TRUE);
    return;
  }

  offset_left_ = offset_top_ = border;
  extra_width_ = win_w - client_w + 2 * border;
  extra_height_ = win_h - client_h + 2 * border + button_reserve();
  // With buttons enabled this runs even when the size already fits, so that the strip is laid out
  // again.
  if (client_w != cols * font_width_ + 2 * border ||
      usable_h != rows * font_height_ + 2 * border || buttons_enabled()) {
    SetWindowPos(hwnd_, nullptr, 0, 0, cols * font_width_ + extra_width_,
                 rows * font_height_ + extra_height_,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layout_buttons(buttons_enabled());
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// The caret and the IME's composition window go back to the cursor cell
// after the window moved or resized.
void MainWindow::place_caret() {
  // Windows has one caret, which belongs to the window with the focus, so it is left alone at
  // other times.
  if (has_focus_ && caret_x_ >= 0 && caret_y_ >= 0) SetCaretPos(caret_x_, caret_y_);
  place_ime_window();
}

// ---- window messages ---------------------------------------------------------------

LRESULT MainWindow::on_size(WPARAM wp, LPARAM lp) {
  if (wp == SIZE_MINIMIZED) {
    // While minimised the window carries the icon title, unless WinNameAlways keeps the window
    // title there too. A title not yet set gives an empty text.
    const char* t = cfg_->WinNameAlways ? window_title_ : icon_title_;
    SetWindowTextA(hwnd_, t ? t : "");
  } else if (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED) {
    SetWindowTextA(hwnd_, window_title_ ? window_title_ : "");
  }
  if (!term_) return 0;  // still being created
  // This runs for each restored size, not just after full screen. leave_full_screen touches the
  // frame only when the style differs, so the size messages it causes do not repeat without end.
  if (wp == SIZE_RESTORED) leave_full_screen();
  if (wp == SIZE_MAXIMIZED && full_screen_on_maximise_) {
    // Cleared first, because enter_full_screen resizes the window and can re-enter on_size with
    // the same SIZE_MAXIMIZED.
    full_screen_on_maximise_ = false;
    enter_full_screen();
  }
  int width = LOWORD(lp), height = HIWORD(lp);
  int usable_h = height - button_reserve();
  int border = cfg_->WindowBorder;
  if (cfg_->LockSize == kResizeForbid) {
    reset_window(-1);
  } else if (!resizing_) {
    if (wp == SIZE_MAXIMIZED) {
      // Only the first maximised report saves the grid; a later one would overwrite the size to
      // restore with the maximised one.
      if (!was_zoomed_) {
        was_zoomed_ = true;
        saved_rows_ = term_->rows, saved_cols_ = term_->cols;
        if (cfg_->LockSize == kResizeTerm)
          resize_terminal(std::max(1, usable_h / font_height_), std::max(1, width / font_width_));
        reset_window(0);
      } else {
        reset_window(-1);
      }
    } else if (wp == SIZE_RESTORED && was_zoomed_) {
      was_zoomed_ = false;
      if (cfg_->LockSize == kResizeTerm) resize_terminal(saved_rows_, saved_cols_);
      // With kResizeFont the restored client area decides the cell size; the other policies reload
      // the font and fit the window around the grid.
      reset_window(cfg_->LockSize == kResizeFont ? 0 : 2);
    } else {
      reset_window(-1);
    }
  } else if (cfg_->LockSize == kResizeFont || alt_held()) {
    reset_window(0);
  } else {
    // The terminal follows when the drag ends.
    need_backend_resize_ = true;
    // cfg_ carries the pending grid until on_exit_size_move applies it, so the back end gets one
    // resize per drag instead of one per step. 500 usable pixels with a border of 1 and cells of
    // 16 give 498 / 16 = 31 rows.
    cfg_->TermHeight = std::max(1, (usable_h - 2 * border) / font_height_);
    cfg_->TermWidth = std::max(1, (width - 2 * border) / font_width_);
  }
  // The strip follows the client area's bottom edge.
  if (wp != SIZE_MINIMIZED && buttons_enabled()) layout_buttons(true);
  place_caret();
  return 0;
}

LRESULT MainWindow::on_enter_size_move() {
  size_tip_enable(true);
  resizing_ = true;
  // Starts clean, so a drag that changes nothing does not apply an old pending size on exit.
  need_backend_resize_ = false;
  return 0;
}

LRESULT MainWindow::on_exit_size_move() {
  size_tip_enable(false);
  resizing_ = false;
  if (need_backend_resize_) {
    need_backend_resize_ = false;
    resize_terminal(cfg_->TermHeight, cfg_->TermWidth);
    if (buttons_enabled()) layout_buttons(true);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  return 0;
}

LRESULT MainWindow::on_sizing(WPARAM edge, RECT* r) {
  if (!term_ || !r) return 0;
  bool left_edge = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  bool top_edge = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
  RECT before = *r;
  if (cfg_->LockSize != kResizeFont && !alt_held()) {
    // The grid in cfg_ can lag behind the terminal under this policy, so it is brought level once,
    // before the drag begins to change it.
    if (!need_backend_resize_ && cfg_->LockSize == kResizeEither &&
        (term_->rows != cfg_->TermHeight || term_->cols != cfg_->TermWidth)) {
      cfg_->TermHeight = term_->rows, cfg_->TermWidth = term_->cols;
      InvalidateRect(hwnd_, nullptr, TRUE);
      need_backend_resize_ = true;
    }
    int width = width_of(*r) - extra_width_;
    int height = height_of(*r) - extra_height_;
    // Adding half a cell rounds to the nearest one. An inner width of 645 with cells of 8 gives
    // 649 / 8 = 81 columns, so ex is -3 and the rectangle grows by 3.
    int cols = std::max(1, (width + font_width_ / 2) / font_width_);
    int rows = std::max(1, (height + font_height_ / 2) / font_height_);
    size_tip_update(cols, rows);
    int ex = width - cols * font_width_, ey = height - rows * font_height_;
    // The dragged edge takes up the difference, so the opposite edge stays where it is.
    if (ex) {
      if (left_edge)
        r->left += ex;
      else
        r->right -= ex;
    }
    if (ey) {
      if (top_edge)
        r->top += ey;
      else
        r->bottom -= ey;
    }
  } else {
    // Font scaling: rows and columns stay, the cells take the new size.
    int border = cfg_->WindowBorder;
    int cols = term_->cols, rows = term_->rows;
    // Replaces the margins counted in extra_width_ with the configured border. A frame of 16 with
    // centred margins of 5 is stored as 26; with a border of 1 it becomes 26 - 8 = 18.
    int frame_w = extra_width_ + 2 * (border - offset_left_);
    int frame_h = extra_height_ + 2 * (border - offset_top_);
    int cw = std::max(1, (width_of(*r) - frame_w + cols / 2) / cols);
    int ch = std::max(1, (height_of(*r) - frame_h + rows / 2) / rows);
    int w = frame_w + cols * cw, h = frame_h + rows * ch;
    if (left_edge)
      r->left = r->right - w;
    else
      r->right = r->left + w;
    if (top_edge)
      r->top = r->bottom - h;
    else
      r->bottom = r->top + h;
  }
  // The result tells Windows whether the drag rectangle was altered.
  return memcmp(&before, r, sizeof before) != 0 ? 1 : 0;
}

// ---- remote requests ----------------------------------------------------------------

void MainWindow::request_resize(int cols, int rows) {
  if (!term_ || !hwnd_) return;
  int policy = cfg_->LockSize;
  bool zoomed = IsZoomed(hwnd_) != 0;
  if (policy == kResizeForbid || (policy == kResizeTerm && zoomed)) return;
  if (cols == term_->cols && rows == term_->rows) return;
  RECT mon;
  bool have_monitor = false;
  // A grid that would not fit even with the smallest cell is refused outright: 1920 pixels less 20
  // extra allow 475 columns of 4, so 480 is ignored. A failed query is remembered and not tried
  // again here.
  if (!monitor_queries_failed_) {
    have_monitor = monitor_rect(&mon);
    if (!have_monitor) {
      monitor_queries_failed_ = true;
    } else if (cols > (width_of(mon) - extra_width_) / kMinCellWidth ||
               rows > (height_of(mon) - extra_height_) / kMinCellHeight) {
      return;
    }
  }
  cols = std::max(cols, kMinRemoteCols);
  rows = std::max(rows, 1);
  if (have_monitor && policy == kResizeTerm) {
    // The window keeps to its monitor: no more cells than fit at this size.
    cols = std::max(1, std::min(cols, (width_of(mon) - extra_width_) / font_width_));
    rows = std::max(1, std::min(rows, (height_of(mon) - extra_height_) / font_height_));
  }
  resize_terminal(rows, cols);
  // The window keeps its size and the font adapts. A maximised window under kResizeTerm has
  // already returned above.
  if (policy == kResizeFont || zoomed) {
    reset_window(0);
  } else {
    SetWindowPos(hwnd_, nullptr, 0, 0, term_->cols * font_width_ + extra_width_,
                 term_->rows * font_height_ + extra_height_,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (buttons_enabled()) layout_buttons(true);
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// ---- full screen --------------------------------------------------------------------

bool MainWindow::is_full_screen() const {
  // No flag is kept for full screen; it is read from the window itself, so the style changes in
  // enter_full_screen and leave_full_screen are what switch it.
  if (!hwnd_ || !IsZoomed(hwnd_)) return false;
  return (DWORD(GetWindowLongA(hwnd_, GWL_STYLE)) & WS_CAPTION) == 0;
}

RECT MainWindow::full_screen_rect() {
  RECT mon;
  if (!monitor_rect(&mon)) mon = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return mon;
}

// A full-screen window keeps covering its monitor whoever moves or sizes it
// (under Wine without a window manager, a late report of the X window's old
// geometry would otherwise shrink it to its former client area).
void MainWindow::keep_full_screen(WINDOWPOS* pos) {
  // With both flags set the change neither moves nor sizes the window, so a pure change of
  // stacking order passes untouched.
  if (!is_full_screen() || (pos->flags & SWP_NOMOVE && pos->flags & SWP_NOSIZE)) return;
  RECT mon = full_screen_rect();
  pos->x = mon.left, pos->y = mon.top;
  pos->cx = width_of(mon), pos->cy = height_of(mon);
  // Without this the rectangle just written would be ignored wherever the caller had asked for no
  // move or no size.
  pos->flags &= ~UINT(SWP_NOMOVE | SWP_NOSIZE);
}

void MainWindow::enter_full_screen() {
  if (is_full_screen()) return;
  DWORD style = DWORD(GetWindowLongA(hwnd_, GWL_STYLE));
  // WS_DLGFRAME and WS_BORDER together make up WS_CAPTION, the bits is_full_screen looks for.
  style &= ~DWORD(WS_DLGFRAME | WS_BORDER | WS_THICKFRAME | WS_VSCROLL);
  if (cfg_->ScrollBarFullScreen) style |= WS_VSCROLL;
  SetWindowLongA(hwnd_, GWL_STYLE, LONG(style));
  RECT mon = full_screen_rect();
  // The style has to be in place first: SWP_FRAMECHANGED makes Windows recompute the client area
  // from it.
  SetWindowPos(hwnd_, HWND_TOP, mon.left, mon.top, width_of(mon), height_of(mon),
               SWP_FRAMECHANGED);
  reset_window(0);
  for (HMENU m : menus_)
    if (m) CheckMenuItem(m, kCmdFullScreen, MF_BYCOMMAND | MF_CHECKED);
}

void MainWindow::leave_full_screen() {
  DWORD old_style = DWORD(GetWindowLongA(hwnd_, GWL_STYLE));
  DWORD style = old_style | WS_CAPTION;
  if (cfg_->LockSize != kResizeForbid) style |= WS_THICKFRAME;
  style = cfg_->ScrollBar ? style | WS_VSCROLL : style & ~DWORD(WS_VSCROLL);
  if (style != old_style) {
    SetWindowLongA(hwnd_, GWL_STYLE, LONG(style));
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                     SWP_FRAMECHANGED);
  }
  for (HMENU m : menus_)
    if (m) CheckMenuItem(m, kCmdFullScreen, MF_BYCOMMAND | MF_UNCHECKED);
}

void MainWindow::toggle_full_screen() {
  if (is_full_screen()) {
    // Restoring is enough, as on_size calls leave_full_screen when SIZE_RESTORED arrives.
    ShowWindow(hwnd_, SW_RESTORE);
  } else if (IsZoomed(hwnd_)) {
    enter_full_screen();
  } else {
    // Sent, not posted, so it is handled before ShowWindow maximises the window; on_size consults
    // full_screen_on_maximise_ when that size arrives.
    SendMessageA(hwnd_, kMsgFullScreenOnMaximise, 0, 0);
    ShowWindow(hwnd_, SW_MAXIMIZE);
  }
}
