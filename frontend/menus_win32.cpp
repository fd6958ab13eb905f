// The main window's menus and the commands they send: both menus are
// built alike so that every session command is reachable from the system
// menu and from the context menu.
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/cmdline.h"
#include "config/cmdline_platform.h"
#include "frontend/dialogs/dialogs.h"
#include "frontend/startup.h"
#include "frontend/window_win32.h"
#include "transport/network.h"
#include "util/memory.h"
#include "util/secure.h"
#include "util/texts.h"

namespace {
// These two values index menus_ and specials_pos_, and the loops below run over 0 and 1. The mouse
// code opens the context menu as menus_[1], so the numbers can't be swapped here alone.
constexpr int kSystemMenu = 0;
constexpr int kContextMenu = 1;

// The settings dialog in reconfiguration mode. Until it exists it behaves
// as if cancelled, so nothing changes.
bool run_reconfiguration_dialog(HWND, SessionConfig&, int /*backend_tag*/) { return false; }

// The attribute list that limits what a new process inherits, where the
// system has it (Vista and later).
using InitAttrList = BOOL(WINAPI*)(void*, DWORD, DWORD, SIZE_T*);
using UpdateAttr = BOOL(WINAPI*)(void*, DWORD, DWORD_PTR, void*, SIZE_T, void*, SIZE_T*);
using DeleteAttrList = void(WINAPI*)(void*);
constexpr DWORD_PTR kAttributeHandleList = 0x20002;  // PROC_THREAD_ATTRIBUTE_HANDLE_LIST
constexpr DWORD kExtendedStartupInfo = 0x80000;      // EXTENDED_STARTUPINFO_PRESENT
// si must stay the first member: CreateProcessA receives &sx.si, and si.cb tells it whether the
// attributes pointer behind it is present.
struct StartupInfoEx {
  STARTUPINFOA si;
  void* attributes;
};
}  // namespace

// Appends the same tail of items to the window's system menu and to a new context menu that starts
// with Paste. build_sessions_menu() runs before the loop because both menus take the one
// sessions_menu_ handle as a sub-menu.
void MainWindow::build_menus() {
  // FALSE returns this window's own copy of the system menu, which may be changed without touching
  // other windows.
  HMENU sys = GetSystemMenu(hwnd_, FALSE);
  if (!cfg_->WindowClosable) EnableMenuItem(sys, SC_CLOSE, MF_GRAYED);
  menus_[kSystemMenu] = sys;
  menus_[kContextMenu] = CreatePopupMenu();
  AppendMenuA(menus_[kContextMenu], MF_ENABLED, kCmdPaste, "&Paste");

  build_sessions_menu();

  char about[64];
  snprintf(about, sizeof about, "&About %s", kAppName);
  // LockSize 1 is the value apply_reconfiguration calls kForbid; it sets this item again when the
  // settings change.
  UINT full_screen = cfg_->LockSize == 1 ? MF_GRAYED : MF_ENABLED;
  for (int k = 0; k < 2; k++) {
    HMENU m = menus_[k];
    if (!m) continue;
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, kCmdEventLog, "&Event Log");
    // The count before the next append is the position of the separator that follows. In the
    // context menu Paste is 0, a separator 1 and Event Log 2, so 3 is stored; update_specials_menu
    // inserts there.
    specials_pos_[k] = GetMenuItemCount(m);
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(m, MF_ENABLED, kCmdNewSession, "Ne&w Session...");
    AppendMenuA(m, MF_ENABLED, kCmdDupSession, "&Duplicate Session");
    AppendMenuA(m, MF_POPUP | MF_ENABLED, reinterpret_cast<UINT_PTR>(sessions_menu_),
                "Sa&ved Sessions");
    AppendMenuA(m, MF_ENABLED, kCmdReconfigure, "Chan&ge Settings...");
    AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
    // Starts greyed; enable_redial_command switches it, and cmd_redial refuses to act while it is
    // grey.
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
}

void MainWindow::destroy_menus() {
  // The sessions and special-command sub-menus belong to the system menu
  // as well, which goes with the window: detach them before the context
  // menu is destroyed.
  if (HMENU ctx = menus_[kContextMenu]) {
    int n = GetMenuItemCount(ctx);
    // Runs backwards because removing an item moves the later ones down. RemoveMenu detaches a
    // sub-menu without destroying it, whereas DestroyMenu takes the attached ones along.
    for (int i = n - 1; i >= 0; i--) {
      HMENU sub = GetSubMenu(ctx, i);
      if (sub && (sub == sessions_menu_ || sub == specials_menu_))
        RemoveMenu(ctx, UINT(i), MF_BYPOSITION);
    }
    DestroyMenu(ctx);
  }
  // The pop-up is not destroyed here, just forgotten. With specials_ null, cmd_special turns down
  // any late command, and the null menus_ entries make the other menu methods skip them.
  specials_menu_ = nullptr;
  specials_ = nullptr;
  specials_count_ = 0;
  menus_[kContextMenu] = menus_[kSystemMenu] = nullptr;
  // The system menu went with the window, and with it the sub-menus; only
  // the item data and icons are left.
  destroy_sessions_menu();
}

LRESULT MainWindow::cmd_event_log() {
  // Once: while it is open a second request leaves it as it is.
  if (!event_log_window()) show_event_log(hwnd_, &events_);
  return 0;
}

// Starts another copy of the running program with tail as its arguments; a null or empty tail
// gives the bare name. An inherit_handle of 0 means the new process inherits nothing. The handle
// stays the caller's to close, and the result is false if no process was created.
bool MainWindow::start_instance(const char* tail, uintptr_t inherit_handle) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path that does not fit is cut and reported with the full buffer size, so n >= sizeof path
  // rejects a truncated name.
  if (n == 0 || n >= sizeof path) return false;
  // The quotes keep a path with spaces together as one program name, which command_line_tail in
  // the new instance then skips up to the closing quote.
  char* cmdline = tail && *tail ? text_format("\"%s\" %s", path, tail) : text_format("\"%s\"", path);
  StartupInfoEx sx = {};
  // The size of the plain structure, so the attributes member is ignored until the list is ready
  // and cb is raised to the extended size.
  sx.si.cb = sizeof sx.si;
  DWORD flags = 0;
  BOOL inherit = FALSE;
  void* attributes = nullptr;
  // Declared at function level because the attribute list stores a pointer to this array, not a
  // copy: it has to live until delete_list has run.
  HANDLE handles[1] = {reinterpret_cast<HANDLE>(inherit_handle)};
  DeleteAttrList delete_list = nullptr;
  if (inherit_handle) {
    inherit = TRUE;
    // Only the settings block should reach the new instance, not this
    // session's sockets or log file; older systems pass on every
    // inheritable handle.
    HMODULE k = GetModuleHandleA("kernel32.dll");
    auto init_list = reinterpret_cast<InitAttrList>(
        reinterpret_cast<void*>(GetProcAddress(k, "InitializeProcThreadAttributeList")));
    auto update = reinterpret_cast<UpdateAttr>(
        reinterpret_cast<void*>(GetProcAddress(k, "UpdateProcThreadAttribute")));
    delete_list = reinterpret_cast<DeleteAttrList>(
        reinterpret_cast<void*>(GetProcAddress(k, "DeleteProcThreadAttributeList")));
    SIZE_T size = 0;
    if (init_list && update && delete_list) {
      // The first call has no buffer and is expected to fail; it serves to report the size needed
      // for one attribute. The second call, on the allocated block, does the real initialisation.
      init_list(nullptr, 1, 0, &size);
      if (size > 0 && size < 65536) {
        attributes = mem_alloc(1, size);
        if (init_list(attributes, 1, 0, &size) &&
            update(attributes, 0, kAttributeHandleList, handles, sizeof handles, nullptr,
                   nullptr)) {
          // The larger cb and the creation flag belong together: both are set once the list is
          // filled, and both are dropped again for the second attempt below.
          sx.si.cb = sizeof sx;
          sx.attributes = attributes;
          flags |= kExtendedStartupInfo;
        } else {
          mem_free(attributes);
          attributes = nullptr;
        }
      }
    }
  }
  PROCESS_INFORMATION pi = {};
  bool ok = CreateProcessA(path, cmdline, nullptr, nullptr, inherit, flags, nullptr, nullptr,
                           &sx.si, &pi) != 0;
  if (!ok && attributes) {
    // A system that refuses the list still starts the instance the old way.
    sx.si.cb = sizeof sx.si;
    ok = CreateProcessA(path, cmdline, nullptr, nullptr, inherit, 0, nullptr, nullptr, &sx.si,
                        &pi) != 0;
  }
  if (ok) {
    // Closing these handles does not end the new process; it just gives up our references, since
    // nobody here waits for it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (attributes) {
    // The list has to be torn down before its memory is released, and after the last
    // CreateProcessA call that might read it.
    delete_list(attributes);
    mem_free(attributes);
  }
  mem_free(cmdline);
  return ok;
}

// Hands cfg to a new instance through a shared memory block: the record is encoded into a private
// buffer, copied to the block, and the block's handle is named on the command line. Returns false
// if encoding, creating the block or starting the process fails.
bool MainWindow::start_instance_with_settings(const SessionConfig& cfg) {
  size_t size = duplicate_block_size();
  void* block = mem_alloc(size, 1);
  bool ok = false;
  if (duplicate_block_encode(cfg, block)) {
    uintptr_t handle = cmdline_create_shared_block(block, size);
    if (handle) {
      char tail[40];
      // An inherited handle has the same value in the child, so its number can travel as text.
      // Even 16 hex digits with the "&" fit well within 40 bytes.
      snprintf(tail, sizeof tail, "&%p", reinterpret_cast<void*>(handle));
      ok = start_instance(tail, handle);
      // Not before start_instance returns: the child gets its own handle during process creation,
      // so ours must still be open then.
      cmdline_close_shared_block(handle);
    }
  }
  // The image may hold a proxy password.
  secure_wipe(block, size);
  mem_free(block);
  return ok;
}

LRESULT MainWindow::cmd_new_session() {
  // The command line is the program's name alone: a fresh start-up.
  start_instance(nullptr, 0);
  return 0;
}

LRESULT MainWindow::cmd_duplicate_session() {
  start_instance_with_settings(*cfg_);
  return 0;
}

LRESULT MainWindow::cmd_reconfigure() {
  // Keeps a second request from opening another dialog on the same record while the first is still
  // up.
  if (reconfiguring_) return 0;
  reconfiguring_ = true;
  // Takes over the title now showing, which may differ from the configured one.
  // apply_reconfiguration sets the title from this field, so without this step accepting the
  // dialog would bring back the old text. It comes before the snapshot, so both records agree.
  GetWindowTextA(hwnd_, cfg_->WinTitle, sizeof cfg_->WinTitle);
  auto before = std::make_unique<SessionConfig>(*cfg_);  // wipes its password when freed
  int tag = backend_ ? backend_->config_tag() : 0;
  bool accepted = run_reconfiguration_dialog(hwnd_, *cfg_, tag);
  reconfiguring_ = false;
  if (accepted) apply_reconfiguration(*before);
  net_report_pending_errors();
  return 0;
}

// Brings the running session in line with *cfg_, which already holds the new settings; before is
// the copy from ahead of the dialog and serves for comparison. The steps raise level from 1 to 2
// when the window's frame or state changed, and reset_window gets the result at the end.
void MainWindow::apply_reconfiguration(const SessionConfig& before) {
  const SessionConfig& cfg = *cfg_;
  constexpr int kForbid = 1, kTerm = 0, kFont = 2, kEither = 3;
  const bool forbid = cfg.LockSize == kForbid;
  for (HMENU m : menus_)
    if (m) EnableMenuItem(m, kCmdFullScreen, MF_BYCOMMAND | (forbid ? MF_GRAYED : MF_ENABLED));
  int level = 1;
  if (forbid && IsZoomed(hwnd_)) {
    ShowWindow(hwnd_, SW_RESTORE);
    level = 2;
  }
  if (HMENU sys = GetSystemMenu(hwnd_, FALSE))
    EnableMenuItem(sys, SC_CLOSE, MF_BYCOMMAND | (cfg.WindowClosable ? MF_ENABLED : MF_GRAYED));
  // The log, line discipline and back end may be absent and are tested; term_ is used without a
  // test, so a terminal must exist by now.
  if (log_) log_reconfigure(log_, log_settings_from(cfg));
  if (ldisc_) {
    ldisc_configure(ldisc_, ldisc_settings_from(cfg));
    ldisc_requery(ldisc_);
  }
  build_colour_table();
  create_palette();
  term_reconfig(term_, cfg);
  if (backend_) backend_->apply_settings(cfg);

  // Read after the restore above, so it describes the window as it is now. With policy 0 the
  // terminal is resized if rows, columns or scrollback changed, say 200 lines to 2000; policies 1
  // and 2 do it regardless, and 3 while maximised.
  const bool zoomed = IsZoomed(hwnd_) != 0;
  if (cfg.TermHeight != before.TermHeight || cfg.TermWidth != before.TermWidth ||
      cfg.ScrollbackLines != before.ScrollbackLines || cfg.LockSize == kFont ||
      cfg.LockSize == kForbid || (cfg.LockSize == kEither && zoomed)) {
    resize_terminal(cfg.TermHeight, cfg.TermWidth);
  }

  DWORD style = DWORD(GetWindowLongA(hwnd_, GWL_STYLE));
  DWORD exstyle = DWORD(GetWindowLongA(hwnd_, GWL_EXSTYLE));
  DWORD new_style = style, new_exstyle = exstyle;
  // Works on copies, so comparing them with the originals afterwards shows whether the frame needs
  // to be touched.
  setting_styles(cfg, is_full_screen(), &new_style, &new_exstyle);
  // Topmost order is changed through SetWindowPos because writing the extended style bit with
  // SetWindowLong does not move the window.
  if (cfg.AlwaysOnTop != before.AlwaysOnTop)
    SetWindowPos(hwnd_, cfg.AlwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (new_style != style || new_exstyle != exstyle) {
    SetWindowLongA(hwnd_, GWL_STYLE, LONG(new_style));
    SetWindowLongA(hwnd_, GWL_EXSTYLE, LONG(new_exstyle));
    // Windows caches frame data, so new style bits take effect with SWP_FRAMECHANGED; the other
    // flags leave position, size and order alone.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                     SWP_FRAMECHANGED);
    level = 2;
  }
  if (forbid && IsZoomed(hwnd_)) {
    WINDOWPLACEMENT wp = {};
    wp.length = sizeof wp;
    GetWindowPlacement(hwnd_, &wp);
    wp.showCmd = SW_SHOWNORMAL;
    SetWindowPlacement(hwnd_, &wp);
    level = 2;
  }

  set_window_title(cfg.WinTitle);
  set_icon_title(cfg.WinTitle);
  // A minimised window shows the icon title, unless WinNameAlways asks for the window title there
  // too.
  if (IsIconic(hwnd_)) SetWindowTextA(hwnd_, cfg.WinNameAlways ? window_title_ : icon_title_);

  const bool same_fonts = strcmp(cfg.Font.name, before.Font.name) == 0 &&
                          cfg.Font.isbold == before.Font.isbold &&
                          cfg.Font.height == before.Font.height &&
                          cfg.Font.charset == before.Font.charset &&
                          strcmp(cfg.LineCodePage, before.LineCodePage) == 0 &&
                          cfg.FontQuality == before.FontQuality &&
                          cfg.FontVTMode == before.FontVTMode &&
                          cfg.BoldAsColour == before.BoldAsColour;
  // Not just "unchanged": policies 1 and 3 give false even when LockSize stayed the same. With 3
  // before and after, reset_window therefore gets 2 although no font changed.
  const bool same_policy = cfg.LockSize == before.LockSize &&
                           (cfg.LockSize == kTerm || cfg.LockSize == kFont);
  InvalidateRect(hwnd_, nullptr, TRUE);
  reset_window(same_fonts && same_policy ? level : 2);
  net_report_pending_errors();
}

LRESULT MainWindow::cmd_help() {
  if (help_available()) help_open_topic(nullptr);
  return 0;
}

LRESULT MainWindow::cmd_redial() {
  // Only while the dialing code has the item enabled.
  HMENU m = menus_[kContextMenu];
  // For a missing item GetMenuState returns all bits set, so that counts as disabled too.
  if (!backend_ || !m || (GetMenuState(m, kCmdRedial, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)))
    return 0;
  backend_->send_special(6);
  net_report_pending_errors();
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

// Turns a menu command back into an entry of specials_ and sends its code. The identifiers lie 16
// apart because Windows uses the low four bits of system menu commands itself: an offset of 37
// gives 37 / 16 = 2, the third entry. Returns false if nothing was sent.
bool MainWindow::cmd_special(UINT id) {
  if (!backend_ || !specials_) return false;
  int index = int(id - kCmdSpecialFirst) / 16;
  if (index < 0 || index >= specials_count_) return false;
  int code = specials_[index].code;
  // Separators and sub-menu markers take up indexes in the list too, but they are layout and have
  // no code to send.
  if (code == TS_SEP || code == TS_SUBMENU || code == TS_EXITMENU) return false;
  backend_->send_special(code);
  net_report_pending_errors();
  return true;
}

void MainWindow::free_specials_menu() {
  // Deleting the pop-up from one menu destroys it: take it out of the
  // other first.
  for (HMENU m : menus_) {
    if (!m) continue;
    // Backwards, so that a removal does not shift items still to be looked at. The pop-up is found
    // by its handle, the separator by the kCmdSessionsEmpty identifier that update_specials_menu
    // gave it.
    for (int i = GetMenuItemCount(m) - 1; i >= 0; i--) {
      if (specials_menu_ && GetSubMenu(m, i) == specials_menu_)
        RemoveMenu(m, UINT(i), MF_BYPOSITION);
      else if (GetMenuItemID(m, i) == kCmdSessionsEmpty)
        DeleteMenu(m, UINT(i), MF_BYPOSITION);
    }
  }
  if (specials_menu_) DestroyMenu(specials_menu_);
  specials_menu_ = nullptr;
}

// Rebuilds the "Special Command" pop-up from the back end's current list; without a back end or a
// list the old one is just removed. The list is kept by pointer, not copied, so it must stay valid
// until the next update, as cmd_special reads it.
void MainWindow::update_specials_menu() {
  const SpecialCommand* list = backend_ ? backend_->special_commands() : nullptr;
  HMENU top = nullptr;
  int count = 0;
  if (list) {
    // Sub-menus nest one level below the top.
    top = CreatePopupMenu();
    HMENU sub = nullptr;
    const char* sub_title = nullptr;
    // The list has no length: TS_EXITMENU closes an open sub-menu, or ends the list when none is
    // open. For item, TS_SUBMENU, item, TS_EXITMENU, TS_EXITMENU the loop stops at i = 4, count
    // becomes 4, and the nested item has index 2 and command kCmdSpecialFirst + 32.
    for (int i = 0;; i++) {
      int code = list[i].code;
      HMENU into = sub ? sub : top;
      if (code == TS_EXITMENU) {
        if (!sub) {
          count = i;
          break;
        }
        AppendMenuA(top, MF_POPUP | MF_ENABLED, reinterpret_cast<UINT_PTR>(sub),
                    sub_title ? sub_title : "");
        sub = nullptr;
      } else if (code == TS_SEP) {
        AppendMenuA(into, MF_SEPARATOR, 0, nullptr);
      } else if (code == TS_SUBMENU && !sub) {
        // The title is held until the closing marker, when the filled sub-menu is attached to top.
        // A TS_SUBMENU inside an open sub-menu matches no branch and adds nothing.
        sub = CreatePopupMenu();
        sub_title = list[i].name;
      } else if (code != TS_SUBMENU) {
        UINT cmd = kCmdSpecialFirst + 16 * UINT(i);
        // Commands past the range could not be told apart from others.
        const char* text = list[i].name ? list[i].name : special_command_text(code);
        if (cmd < kCmdSpecialEnd) AppendMenuA(into, MF_ENABLED, cmd, text ? text : "");
      }
    }
    if (sub) DestroyMenu(sub);
  }
  free_specials_menu();
  specials_ = list;
  specials_count_ = count;
  // A list without visible entries leaves no empty pop-up behind; the old one is already gone by
  // then.
  if (top && GetMenuItemCount(top) == 0) {
    DestroyMenu(top);
    top = nullptr;
  }
  specials_menu_ = top;
  if (!top) return;
  // At the separator below "&Event Log": a separator of its own, then the
  // pop-up, so that removing both leaves the menu as it was built.
  for (int k = 0; k < 2; k++) {
    HMENU m = menus_[k];
    if (!m) continue;
    // Inserting by position pushes the old item down: with a stored position of 3, this separator
    // lands at 3, the pop-up at 4 and the original separator at 5. Both menus share the one pop-up
    // handle, which is why free_specials_menu detaches it before destroying it.
    InsertMenuA(m, UINT(specials_pos_[k]), MF_BYPOSITION | MF_SEPARATOR, kCmdSessionsEmpty,
                nullptr);
    InsertMenuA(m, UINT(specials_pos_[k] + 1), MF_BYPOSITION | MF_POPUP | MF_ENABLED,
                reinterpret_cast<UINT_PTR>(top), "S&pecial Command");
  }
}

// Keeps both menus in step; cmd_redial reads the state back from the context menu, so this is also
// what permits the command.
void MainWindow::enable_redial_command(bool enabled) {
  for (HMENU m : menus_)
    if (m) EnableMenuItem(m, kCmdRedial, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}
