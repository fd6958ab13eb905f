// The main window's menus and the commands they send: both menus are
// built alike so that every session command is reachable from the system
// menu and from the context menu.
#include <cstdio>

#include "frontend/dialogs/dialogs.h"
#include "frontend/startup.h"
#include "frontend/window_win32.h"
#include "transport/network.h"

namespace {
constexpr int kSystemMenu = 0;
constexpr int kContextMenu = 1;
}  // namespace

void MainWindow::build_menus() {
  HMENU sys = GetSystemMenu(hwnd_, FALSE);
  if (!cfg_->WindowClosable) EnableMenuItem(sys, SC_CLOSE, MF_GRAYED);
  menus_[kSystemMenu] = sys;
  menus_[kContextMenu] = CreatePopupMenu();
  AppendMenuA(menus_[kContextMenu], MF_ENABLED, kCmdPaste, "&Paste");

  // The saved sessions come from the settings store; until they are listed
  // the sub-menu says it is empty.
  sessions_menu_ = CreatePopupMenu();
  AppendMenuA(sessions_menu_, MF_GRAYED, kCmdSessionsEmpty, "(Empty)");

  char about[64];
  snprintf(about, sizeof about, "&About %s", kAppName);
  UINT full_screen = cfg_->LockSize == 1 ? MF_GRAYED : MF_ENABLED;
  for (HMENU m : menus_) {
    if (!m) continue;
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, kCmdEventLog, "&Event Log");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, kCmdNewSession, "Ne&w Session...");
    AppendMenuA(m, MF_ENABLED, kCmdDupSession, "&Duplicate Session");
    AppendMenuA(m, MF_POPUP | MF_ENABLED, reinterpret_cast<UINT_PTR>(sessions_menu_),
                "Sa&ved Sessions");
    AppendMenuA(m, MF_ENABLED, kCmdReconfigure, "Chan&ge Settings...");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_GRAYED, kCmdRedial, "&Redial number");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, kCmdCopyAll, "C&opy All to Clipboard");
    AppendMenuA(m, MF_ENABLED, kCmdClearScrollback, "C&lear Scrollback");
    AppendMenuA(m, MF_ENABLED, kCmdResetTerminal, "Rese&t Terminal");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, full_screen, kCmdFullScreen, "&Full Screen");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    if (help_available()) AppendMenuA(m, MF_ENABLED, kCmdHelp, "&Help");
    AppendMenuA(m, MF_ENABLED, kCmdAbout, about);
  }
  // Both menus got the same items after their own first ones; the special
  // commands go after the separator below "&Event Log".
  specials_pos_ = 3;
}

void MainWindow::destroy_menus() {
  // The sessions sub-menu belongs to the system menu as well, which goes
  // with the window: detach it before the context menu is destroyed.
  if (HMENU ctx = menus_[kContextMenu]) {
    int n = GetMenuItemCount(ctx);
    for (int i = n - 1; i >= 0; i--)
      if (GetSubMenu(ctx, i) == sessions_menu_) RemoveMenu(ctx, UINT(i), MF_BYPOSITION);
    DestroyMenu(ctx);
  }
  menus_[kContextMenu] = menus_[kSystemMenu] = nullptr;
}

LRESULT MainWindow::cmd_event_log() {
  // Once: while it is open a second request leaves it as it is.
  if (!event_log_window()) show_event_log(hwnd_, &events_);
  return 0;
}

LRESULT MainWindow::cmd_new_session() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return 0;
  // The command line is the program's name alone: a fresh start-up.
  char cmdline[MAX_PATH + 3];
  snprintf(cmdline, sizeof cmdline, "\"%s\"", path);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessA(path, cmdline, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  return 0;
}

LRESULT MainWindow::cmd_clear_scrollback() {
  term_clear_scrollback(term_);
  return 0;
}

LRESULT MainWindow::cmd_reset_terminal() {
  term_reset_from_window(term_);
  if (ldisc_) ldisc_requery(ldisc_);
  return 0;
}

LRESULT MainWindow::cmd_about() {
  show_about_box(hwnd_);
  return 0;
}

bool MainWindow::cmd_special(UINT id) {
  if (!backend_) return false;
  const SpecialCommand* list = backend_->special_commands();
  if (!list) return false;
  // The list ends with the TS_EXITMENU that closes the top level; the ones
  // before it close sub-menus and count as entries.
  int index = int(id - kCmdSpecialFirst) / 16, n = 0, depth = 0;
  for (;; n++) {
    if (list[n].code == TS_SUBMENU) depth++;
    if (list[n].code == TS_EXITMENU && depth-- == 0) break;
  }
  if (index >= n) return false;
  int code = list[index].code;
  if (code == TS_SEP || code == TS_SUBMENU || code == TS_EXITMENU) return false;
  backend_->send_special(code);
  net_report_pending_errors();
  return true;
}
