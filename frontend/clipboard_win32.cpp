// The Windows clipboard: copied terminal text goes out as Unicode text,
// ANSI text and (with PasteRTF) Rich Text Format; pastes read it back as
// UTF-16 and hand it to the terminal, which sends long texts a line per
// pass of the message loop.
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/dialogs/dialogs.h"
#include "frontend/window_win32.h"
#include "terminal/copy_format.h"

namespace {

// Pastes larger than this many UTF-16 units are cut: the buffer and its
// CR LF folding stay well inside a 32-bit address space.
constexpr size_t kMaxPasteUnits = size_t(64) << 20;

// Movable shared memory holding `bytes` bytes copied from `data`; null when
// the system has none.
HGLOBAL global_copy(const void* data, size_t bytes) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes);
  if (!mem) return nullptr;
  void* p = GlobalLock(mem);
  if (!p) {
    GlobalFree(mem);
    return nullptr;
  }
  memcpy(p, data, bytes);
  GlobalUnlock(mem);
  return mem;
}

// Hands `mem` to the open clipboard; the clipboard owns it on success.
void set_data(UINT format, HGLOBAL mem) {
  if (mem && !SetClipboardData(format, mem)) GlobalFree(mem);
}

MainWindow* g_clipboard_window = nullptr;

void event_log_writer(const char* text, int len, bool deselect) {
  if (g_clipboard_window) g_clipboard_window->write_ansi_clipboard(text, len, deselect);
}

}  // namespace

// ---- selection set-up -------------------------------------------------------

void MainWindow::attach_selection() {
  TermSelectionOutput out;
  out.ctx = this;
  out.write_clipboard = [](void* ctx, const uint16_t* text, const uint32_t* attrs, const TermRgb* rgbs, int len,
                           bool deselect) {
    static_cast<MainWindow*>(ctx)->write_clipboard(text, attrs, rgbs, len, deselect);
  };
  out.request_paste = [](void* ctx) { static_cast<MainWindow*>(ctx)->request_paste(); };
  term_selection_init(&sel_, term_, &charsets_, term_selection_ldisc_output(ldisc_, out));
  term_selection_attach(&sel_, &term_session_);
  sel_attached_ = true;
  dblclick_time_ = GetDoubleClickTime();
  // Old systems report the wheel through a registered message instead.
  OSVERSIONINFOA vi = {};
  vi.dwOSVersionInfoSize = sizeof vi;
  if (GetVersionExA(&vi) &&
      (vi.dwMajorVersion < 4 || (vi.dwMajorVersion == 4 && vi.dwPlatformId != VER_PLATFORM_WIN32_NT)))
    wheel_msg_ = RegisterWindowMessageA("MSWHEEL_ROLLMSG");
  g_clipboard_window = this;
  set_event_log_clipboard_writer(event_log_writer);
}

void MainWindow::detach_selection() {
  if (g_clipboard_window == this) g_clipboard_window = nullptr;
  printer_finish();
  if (!sel_attached_) return;
  sel_attached_ = false;
  term_paste_cancel(&sel_);
  term_selection_detach(&sel_, &term_session_);
}

// ---- writing ----------------------------------------------------------------

void MainWindow::write_clipboard(const uint16_t* text, const uint32_t* attrs, const TermRgb* rgbs, int len,
                                 bool deselect) {
  if (!text || len < 0 || size_t(len) >= SIZE_MAX / 4) return;
  // Everything is built before the clipboard is opened, so it is held only
  // for the moment of the update.
  std::vector<uint16_t> units(text, text + len);
  units.push_back(0);
  HGLOBAL wide = global_copy(units.data(), units.size() * sizeof(uint16_t));
  std::string ansi = clipboard_ansi_text(text, len, 0);
  HGLOBAL narrow = global_copy(ansi.c_str(), ansi.size() + 1);
  HGLOBAL rtf = nullptr;
  if (cfg_->PasteRTF) {
    RtfColour palette[kRtfColours];
    for (int i = 0; i < kRtfColours; i++) {
      COLORREF c = colours_[i];
      palette[i] = RtfColour{GetRValue(c), GetGValue(c), GetBValue(c)};
    }
    RtfOptions opt;
    opt.font_face = cfg_->Font.name;
    opt.font_height = cfg_->Font.height;
    opt.bold_as_colour = cfg_->BoldAsColour != 0;
    opt.palette = palette;
    std::string r = clipboard_rtf(text, attrs, len, opt, rgbs);
    rtf = global_copy(r.c_str(), r.size() + 1);
  }
  if (!deselect) SendMessageA(hwnd_, kMsgKeepSelection, TRUE, 0);
  if (OpenClipboard(hwnd_)) {
    EmptyClipboard();
    set_data(CF_UNICODETEXT, wide);
    set_data(CF_TEXT, narrow);
    if (rtf) set_data(RegisterClipboardFormatA("Rich Text Format"), rtf);
    CloseClipboard();
  } else {
    for (HGLOBAL m : {wide, narrow, rtf})
      if (m) GlobalFree(m);
  }
  if (!deselect) SendMessageA(hwnd_, kMsgKeepSelection, FALSE, 0);
}

void MainWindow::write_ansi_clipboard(const char* text, int len, bool deselect) {
  if (!text || len < 0 || len == INT_MAX) return;
  std::string bytes(text, size_t(len));
  HGLOBAL mem = global_copy(bytes.c_str(), bytes.size() + 1);
  if (!mem) return;
  if (!deselect) SendMessageA(hwnd_, kMsgKeepSelection, TRUE, 0);
  if (OpenClipboard(hwnd_)) {
    EmptyClipboard();
    set_data(CF_TEXT, mem);
    CloseClipboard();
  } else {
    GlobalFree(mem);
  }
  if (!deselect) SendMessageA(hwnd_, kMsgKeepSelection, FALSE, 0);
}

LRESULT MainWindow::on_destroy_clipboard() {
  // Someone else took the clipboard: the highlighted text is no longer what
  // it holds.
  if (!keep_selection_ && sel_attached_) term_deselect(&sel_);
  return 0;
}

// ---- reading and pasting ------------------------------------------------------

void MainWindow::request_paste() {
  if (!sel_attached_) return;
  if (!OpenClipboard(hwnd_)) return;
  std::vector<uint16_t> text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const uint16_t*>(GlobalLock(h))) {
      // Up to the NUL, but never past the end of the block.
      size_t limit = GlobalSize(h) / sizeof(uint16_t);
      if (limit > kMaxPasteUnits) limit = kMaxPasteUnits;
      size_t n = 0;
      while (n < limit && p[n]) n++;
      text.assign(p, p + n);
      GlobalUnlock(h);
    }
  } else if (HANDLE ha = GetClipboardData(CF_TEXT)) {
    if (const auto* p = static_cast<const char*>(GlobalLock(ha))) {
      size_t limit = GlobalSize(ha);
      if (limit > kMaxPasteUnits) limit = kMaxPasteUnits;
      size_t n = 0;
      while (n < limit && p[n]) n++;
      if (n > 0) {
        int want = MultiByteToWideChar(CP_ACP, 0, p, int(n), nullptr, 0);
        if (want > 0) {
          text.resize(size_t(want));
          int got = MultiByteToWideChar(CP_ACP, 0, p, int(n), reinterpret_cast<WCHAR*>(text.data()),
                                        want);
          text.resize(got > 0 ? size_t(got) : 0);
        }
      }
      GlobalUnlock(ha);
    }
  }
  CloseClipboard();
  if (!text.empty()) term_selection_paste(&sel_, text.data(), int(text.size()));
}

void MainWindow::paste_step() {
  if (sel_attached_) term_paste_step(&sel_);
}

bool MainWindow::paste_waiting() const { return sel_attached_ && term_paste_pending(&sel_); }

void MainWindow::paste_cancel() {
  if (sel_attached_) term_paste_cancel(&sel_);
}

// ---- commands -------------------------------------------------------------------

LRESULT MainWindow::cmd_copy_all() {
  if (sel_attached_) term_copy_all(&sel_);
  return 0;
}

LRESULT MainWindow::cmd_paste() {
  request_paste();
  return 0;
}
