// The window messages around the terminal that are neither input nor
// drawing proper: creation, moving, system colours, the input language and
// the IME, and the login script's start.
#include "frontend/window_win32.h"

#include <imm.h>

#include <cstdlib>
#include <cstring>

#include "config/cmdline.h"
#include "util/memory.h"
#include "util/secure.h"

namespace {
bool windows_nt() {
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}
}  // namespace

LRESULT MainWindow::on_create() {
  // Sizes the owner-drawn saved-sessions menu is laid out with.
  small_icon_w_ = GetSystemMetrics(SM_CXSMICON);
  small_icon_h_ = GetSystemMetrics(SM_CYSMICON);
  check_w_ = GetSystemMetrics(SM_CXMENUCHECK);
  check_h_ = GetSystemMetrics(SM_CYMENUCHECK);
  return 0;
}

void MainWindow::place_ime_window() {
  if (!has_focus_ || caret_x_ < 0 || caret_y_ < 0) return;
  HIMC imc = ImmGetContext(hwnd_);
  if (!imc) return;
  COMPOSITIONFORM cf = {};
  cf.dwStyle = CFS_POINT;
  cf.ptCurrentPos.x = caret_x_;
  cf.ptCurrentPos.y = caret_y_;
  ImmSetCompositionWindow(imc, &cf);
  ImmReleaseContext(hwnd_, imc);
}

LRESULT MainWindow::on_move() {
  place_caret();
  return 0;
}

LRESULT MainWindow::on_sys_colour_change() {
  if (cfg_->UseSystemColours) {
    build_colour_table();
    if (palette_) create_palette();
    if (palette_) {
      WindowDc dc(hwnd_);
      realise_palette(dc.get());
    }
    if (term_) term_invalidate(term_);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  return 0;
}

void MainWindow::set_keyboard_codepage(HKL layout) {
  char text[16];
  LCID lcid = MAKELCID(LOWORD(reinterpret_cast<UINT_PTR>(layout)), SORT_DEFAULT);
  // Locales without an ANSI code page report 0, which is CP_ACP.
  if (GetLocaleInfoA(lcid, LOCALE_IDEFAULTANSICODEPAGE, text, sizeof text))
    kbd_codepage_ = atoi(text);
}

LRESULT MainWindow::on_input_lang_change(LPARAM lp) {
  set_keyboard_codepage(reinterpret_cast<HKL>(lp));
  on_move();
  return DefWindowProcA(hwnd_, WM_INPUTLANGCHANGE, 0, lp);
}

LRESULT MainWindow::on_ime_start_composition() {
  HIMC imc = ImmGetContext(hwnd_);
  if (imc) {
    LOGFONTA lf;
    if (fonts_[0] && GetObjectA(fonts_[0].get(), sizeof lf, &lf) == sizeof lf)
      ImmSetCompositionFontA(imc, &lf);
    ImmReleaseContext(hwnd_, imc);
  }
  return DefWindowProcA(hwnd_, WM_IME_STARTCOMPOSITION, 0, 0);
}

LRESULT MainWindow::on_ime_composition(WPARAM wp, LPARAM lp) {
  static const bool nt = windows_nt();
  if (!nt || !(lp & GCS_RESULTSTR)) return DefWindowProcA(hwnd_, WM_IME_COMPOSITION, wp, lp);
  HIMC imc = ImmGetContext(hwnd_);
  if (!imc) return DefWindowProcA(hwnd_, WM_IME_COMPOSITION, wp, lp);
  LONG bytes = ImmGetCompositionStringW(imc, GCS_RESULTSTR, nullptr, 0);
  // A result string is short; anything else is not trusted with memory.
  if (bytes > 0 && bytes <= 65536 && ldisc_) {
    size_t units = size_t(bytes) / 2;
    auto* text = mem_new_array<uint16_t>(units + 1);
    LONG got = ImmGetCompositionStringW(imc, GCS_RESULTSTR, text, DWORD(units * 2));
    if (got > 0) {
      size_t n = size_t(got) / 2;
      if (n > units) n = units;
      term_key_seen(term_);
      for (size_t i = 0; i < n; i++) ldisc_send_unicode(ldisc_, &text[i], 1, true);
    }
    mem_free(text);
  }
  ImmReleaseContext(hwnd_, imc);
  return 1;
}

void MainWindow::arm_login_script() {
  term_session_.script = &login_script_;
  char** words = nullptr;
  int n = cfg_->SecondaryLogin ? split_command_line(cfg_->SecondaryLoginScript, &words, nullptr)
                               : 0;
  login_script_arm(&login_script_, cfg_->SecondaryLogin != 0, words, n);
  // The words may hold a password: the split copy does not outlive this.
  for (int i = 0; i < n; i++) secure_wipe(words[i], strlen(words[i]));
  if (n > 0) split_command_line_free(words, nullptr);
}

void MainWindow::start_login_script() {
  login_script_start(&login_script_, cfg_->SecondaryLogin != 0, cfg_->LFImpliesCR != 0,
                     backend_.get());
}
