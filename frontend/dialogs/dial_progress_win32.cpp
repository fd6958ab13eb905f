// The modem dialing progress window ("Progress", 293 by 82 dialog units).
#include <windows.h>
#include <commctrl.h>

#include <initializer_list>

#include "frontend/dialogs/dial_progress.h"
#include "frontend/dialogs/dlgtemplate_win32.h"

namespace {

// Keeps at most one modeless dialog, its parent and the caller's callbacks in file-level
// variables. dial_progress_open stores the callbacks and creates the window; the setters change it
// and do nothing while it is closed. Cancel and OK only run the callbacks, so the window stays
// until dial_progress_close or until its owner is destroyed.
enum : WORD { kIdLine1 = 1001, kIdLine2 = 1002, kIdLine3 = 1003, kIdBar = 1004, kIdHelp = 1005 };

HWND g_window = nullptr;
HWND g_parent = nullptr;
void (*g_cancel)(void*) = nullptr;
void (*g_ok)(void*) = nullptr;
void* g_ctx = nullptr;

INT_PTR CALLBACK progress_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    // g_window is not set yet, because CreateDialogIndirectParamA has not returned; this case must
    // work through dlg, not show_button.
    case WM_INITDIALOG: {
      // The bar has no use while dialing; it is there, hidden and disabled.
      RECT r = {7, 46, 7 + 279, 46 + 10};
      // The template counts in dialog units but CreateWindowExA takes pixels.
      MapDialogRect(dlg, &r);
      HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, dlg, reinterpret_cast<HMENU>(kIdBar),
                                 GetModuleHandleA(nullptr), nullptr);
      if (bar) EnableWindow(bar, FALSE);
      // The third line is never used; OK and Help wait for a redial offer.
      for (int id : {int(kIdLine3), int(IDOK), int(kIdHelp)})
        ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
      return TRUE;
    }
    case WM_COMMAND:
      if (HIWORD(wp) != BN_CLICKED) return FALSE;
      switch (LOWORD(wp)) {
        case IDCANCEL:
          // The callback may close the window, so nothing here uses dlg afterwards.
          if (g_cancel) g_cancel(g_ctx);
          return TRUE;
        case IDOK:
          if (g_ok) g_ok(g_ctx);
          return TRUE;
        case kIdHelp: return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      if (g_cancel) g_cancel(g_ctx);
      return TRUE;
    case WM_NCDESTROY:
      // Also when its owner, the main window, takes it along.
      if (dlg == g_window) g_window = nullptr;
      return FALSE;
  }
  return FALSE;
}

void show_button(int id, bool show) {
  HWND b = GetDlgItem(g_window, id);
  if (!b) return;
  // The template creates these buttons disabled; one that was only shown would take no clicks.
  EnableWindow(b, show);
  ShowWindow(b, show ? SW_SHOW : SW_HIDE);
}

}  // namespace

void dial_progress_open(HWND parent, void (*cancel)(void*), void (*ok)(void*), void* ctx) {
  g_cancel = cancel;
  g_ok = ok;
  g_ctx = ctx;
  // A call while the window is open swaps the callbacks and context only; parent, texts and
  // buttons stay as they were.
  if (g_window) return;
  g_parent = parent;
  dlgtpl::Builder t(60, 60, 293, 82, "Progress");
  t.control(dlgtpl::kStatic, SS_LEFT | SS_NOPREFIX, kIdLine1, 7, 7, 279, 10, "");
  t.control(dlgtpl::kStatic, SS_LEFT | SS_NOPREFIX, kIdLine2, 7, 20, 279, 10, "");
  t.control(dlgtpl::kStatic, SS_LEFT | SS_NOPREFIX, kIdLine3, 7, 33, 279, 10, "");
  // Builder adds WS_VISIBLE to every control, so leaving it out here does not hide the button;
  // WM_INITDIALOG does that.
  t.control(dlgtpl::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_DISABLED, IDOK, 7, 61, 50, 14, "OK");
  t.control(dlgtpl::kButton, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, kIdHelp, 61, 61, 50, 14,
            "&Help");
  t.control(dlgtpl::kButton, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, IDCANCEL, 236, 61, 50, 14,
            "Cancel");
  g_window = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), t.get(), parent, progress_proc, 0);
  if (!g_window) return;
  ShowWindow(g_window, SW_SHOWNORMAL);
  EnableWindow(g_window, TRUE);
  SetFocus(GetDlgItem(g_window, IDCANCEL));
}

HWND dial_progress_window() { return g_window; }

void dial_progress_set(int line, const char* text) {
  if (!g_window) return;
  if (line == 0)
    SetWindowTextA(g_window, text);
  else if (line == 1 || line == 2)
    SetDlgItemTextA(g_window, line == 1 ? kIdLine1 : kIdLine2, text);
}

void dial_progress_offer_redial(bool offer) {
  if (!g_window) return;
  SetDlgItemTextA(g_window, IDOK, "OK");
  show_button(IDOK, offer);
  show_button(kIdHelp, offer);
}

void dial_progress_close() {
  if (!g_window) return;
  HWND w = g_window;
  // Cleared before DestroyWindow, which sends its messages before returning, so code run during
  // the destruction already finds the window closed.
  g_window = nullptr;
  g_cancel = g_ok = nullptr;
  g_ctx = nullptr;
  DestroyWindow(w);
  if (g_parent) {
    SetActiveWindow(g_parent);
    SetFocus(g_parent);
  }
}
