// The event log window: a modeless list of the session's event lines with
// Copy and Close.
#include <windows.h>

#include <cstring>

#include "frontend/dialogs/dialogs.h"
#include "frontend/dialogs/dlgtemplate_win32.h"
#include "terminal/logging.h"
#include "util/memory.h"

namespace {

// Shows one log at a time in a modeless list box and keeps the list in step as lines arrive.
// show_event_log stores the log and parent in globals, builds the template and creates the window,
// whose WM_INITDIALOG fills the list from the stored log. event_log_window_update later appends
// the newest line, and Copy hands the selected lines to g_writer. A null g_window means the window
// is closed, which both entry points test first.
enum : WORD { kIdList = 1001, kIdCopy = 1002 };

HWND g_window = nullptr;
HWND g_parent = nullptr;
const EventLog* g_log = nullptr;

// The clipboard gets its own movable block of len + 1 bytes, the extra one for the final zero. The
// block is ours until SetClipboardData succeeds; after that the system owns it, so it is freed
// here only on the failing paths.
void write_cf_text(const char* text, int len, bool /*deselect*/) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, SIZE_T(len) + 1);
  if (!mem) return;
  char* p = static_cast<char*>(GlobalLock(mem));
  if (!p) {
    GlobalFree(mem);
    return;
  }
  memcpy(p, text, size_t(len));
  p[len] = 0;
  GlobalUnlock(mem);
  // A clipboard someone else holds open loses the copy, as documented.
  if (!OpenClipboard(g_window)) {
    GlobalFree(mem);
    return;
  }
  EmptyClipboard();
  if (!SetClipboardData(CF_TEXT, mem)) GlobalFree(mem);
  CloseClipboard();
}

EventLogClipboardWriter g_writer = write_cf_text;

// The selected lines, each ending "\r\n", in list order.
void copy_selection(HWND dlg) {
  HWND list = GetDlgItem(dlg, kIdList);
  int n = int(SendMessageA(list, LB_GETSELCOUNT, 0, 0));
  if (n <= 0) {
    MessageBeep(MB_OK);
    return;
  }
  int* items = static_cast<int*>(mem_alloc(size_t(n), sizeof(int)));
  n = int(SendMessageA(list, LB_GETSELITEMS, WPARAM(n), LPARAM(items)));
  // The store caps the line count, not the line length: add up with a check
  // so a huge log cannot wrap the 32-bit total.
  size_t total = 0;
  constexpr size_t kMaxCopy = size_t(1) << 28;
  int kept = 0;
  for (; kept < n; kept++) {
    LRESULT len = SendMessageA(list, LB_GETTEXTLEN, WPARAM(items[kept]), 0);
    if (len < 0) len = 0;
    // Subtracting from the cap keeps the test free of overflow; the 2 is for the line's "\r\n".
    // The first line that does not fit ends the copy.
    if (size_t(len) + 2 > kMaxCopy - total) break;
    total += size_t(len) + 2;
  }
  char* text = static_cast<char*>(mem_alloc(total + 1, 1));
  size_t at = 0;
  for (int i = 0; i < kept; i++) {
    LRESULT len = SendMessageA(list, LB_GETTEXTLEN, WPARAM(items[i]), 0);
    // The length is asked for again and checked against the room left, so the text and its line
    // ending stay inside the buffer.
    if (len < 0 || size_t(len) + 2 > total - at) break;
    SendMessageA(list, LB_GETTEXT, WPARAM(items[i]), LPARAM(text + at));
    at += size_t(len);
    text[at++] = '\r';
    text[at++] = '\n';
  }
  text[at] = 0;
  g_writer(text, int(at), true);
  mem_free(text);
  mem_free(items);
  SendMessageA(list, LB_SETSEL, FALSE, -1);
}

void close_window(HWND dlg) {
  // Cleared before DestroyWindow, so an update arriving during destruction finds no window. The
  // parent is activated first, or the system would pick the next active window itself.
  g_window = nullptr;
  if (g_parent) SetActiveWindow(g_parent);
  DestroyWindow(dlg);
}

INT_PTR CALLBACK event_log_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetWindowTextA(dlg, "Morva Event Log");
      HWND list = GetDlgItem(dlg, kIdList);
      int stops[2] = {78, 108};
      SendMessageA(list, LB_SETTABSTOPS, 2, LPARAM(stops));
      int n = g_log ? event_log_count(g_log) : 0;
      for (int i = 0; i < n; i++)
        SendMessageA(list, LB_ADDSTRING, 0, LPARAM(event_log_line(g_log, i)));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
          close_window(dlg);
          return TRUE;
        case kIdCopy:
          if (HIWORD(wp) == BN_CLICKED || HIWORD(wp) == BN_DOUBLECLICKED) copy_selection(dlg);
          return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      close_window(dlg);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

void show_event_log(HWND parent, const EventLog* log) {
  if (!g_window) {
    // Both must be set before the window is created, since WM_INITDIALOG runs inside the create
    // call and reads g_log.
    g_log = log;
    g_parent = parent;
    dlgtpl::Builder t(100, 20, 300, 119, "Event Log");
    t.control(dlgtpl::kListBox,
              LBS_NOTIFY | LBS_HASSTRINGS | LBS_USETABSTOPS | LBS_EXTENDEDSEL | WS_VSCROLL |
                  WS_BORDER | WS_TABSTOP,
              kIdList, 3, 3, 294, 95, "");
    t.control(dlgtpl::kButton, BS_PUSHBUTTON | WS_TABSTOP, kIdCopy, 81, 102, 44, 14, "C&opy");
    t.control(dlgtpl::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 135, 102, 44, 14, "&Close");
    g_window = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), t.get(), parent,
                                          event_log_proc, 0);
    if (!g_window) return;
    ShowWindow(g_window, SW_SHOWNORMAL);
  }
  SetActiveWindow(g_window);
}

// Expects one call for each line added. With 500 lines stored and 500 shown, one entry is deleted
// to leave 499, and the newest makes 500 again.
void event_log_window_update(const EventLog* log) {
  if (!g_window || log != g_log) return;
  HWND list = GetDlgItem(g_window, kIdList);
  int n = event_log_count(log);
  if (n <= 0) return;
  // A full store drops its oldest line for each new one; the list follows.
  while (int(SendMessageA(list, LB_GETCOUNT, 0, 0)) >= n)
    if (SendMessageA(list, LB_DELETESTRING, 0, 0) == LB_ERR) break;
  SendMessageA(list, LB_ADDSTRING, 0, LPARAM(event_log_line(log, n - 1)));
  int items = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  SendMessageA(list, LB_SETTOPINDEX, WPARAM(items - 1), 0);
}

HWND event_log_window() { return g_window; }

void set_event_log_clipboard_writer(EventLogClipboardWriter writer) {
  g_writer = writer ? writer : write_cf_text;
}
