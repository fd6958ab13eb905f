// The "Saved Sessions" sub-menu: one owner-drawn item per saved session and
// one owner-drawn pop-up per folder, built once from the settings store, and
// launching a session from it in a new instance of the program.
#include "frontend/window_win32.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "config/store.h"
#include "util/memory.h"
#include "util/texts.h"

struct MainWindow::SessionItem {
  char* full_name;  // first: the item data is a copy of the session's name
  const char* display;  // its last part, inside full_name
  bool folder;
  HMENU menu;    // a folder's own pop-up
  HICON icon;    // a session's WindowIcon, or null
  SessionItem* parent;  // the folder it is in, null at the top
  SessionItem* next;    // every item, newest first
};

namespace {

// Builder state handed through the walk's caller data.
struct MenuBuilder {
  MainWindow* window;
  HMENU top;
  MainWindow::SessionItem* current;  // the folder being filled, or null
};

// "file,index" as the WindowIcon setting holds it: the small icon at that
// index of that file, or null.
HICON small_icon_from_setting(const char* setting) {
  if (!setting || !*setting) return nullptr;
  char file[MAX_PATH];
  snprintf(file, sizeof file, "%s", setting);
  int index = 0;
  if (char* comma = strrchr(file, ',')) {
    index = atoi(comma + 1);
    *comma = 0;
  }
  HICON small = nullptr;
  if (ExtractIconExA(file, index, nullptr, &small, 1) == 0 || !small) return nullptr;
  return small;
}

// The system image list's closed and open folder icons (3 and 4), reached
// through shell32's unnamed exports; false when they cannot be had.
bool load_folder_icons(HICON icons[2]) {
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (!shell) return false;
  using GetImageLists = BOOL(WINAPI*)(HIMAGELIST*, HIMAGELIST*);
  using FileIconInit = BOOL(WINAPI*)(BOOL);
  auto init = reinterpret_cast<FileIconInit>(
      reinterpret_cast<void*>(GetProcAddress(shell, MAKEINTRESOURCEA(0x294))));
  auto lists = reinterpret_cast<GetImageLists>(
      reinterpret_cast<void*>(GetProcAddress(shell, MAKEINTRESOURCEA(0x47))));
  bool ok = false;
  if (init && lists) {
    init(TRUE);
    HIMAGELIST large = nullptr, small = nullptr;
    if (lists(&large, &small) && small) {
      icons[0] = ImageList_GetIcon(small, 3, ILD_NORMAL);
      icons[1] = ImageList_GetIcon(small, 4, ILD_NORMAL);
      ok = icons[0] && icons[1];
      if (!ok) {
        if (icons[0]) DestroyIcon(icons[0]);
        if (icons[1]) DestroyIcon(icons[1]);
        icons[0] = icons[1] = nullptr;
      }
    }
  }
  // The image list belongs to shell32, which therefore stays loaded.
  if (!ok) FreeLibrary(shell);
  if (ok) return true;
  // Some shells fill their image list only on demand: ask for the folder
  // icons by their file attributes, which touches no disk.
  SHFILEINFOA fi[2] = {};
  const UINT base = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES;
  if (SHGetFileInfoA("folder", FILE_ATTRIBUTE_DIRECTORY, &fi[0], sizeof fi[0], base) &&
      SHGetFileInfoA("folder", FILE_ATTRIBUTE_DIRECTORY, &fi[1], sizeof fi[1],
                     base | SHGFI_OPENICON) &&
      fi[0].hIcon && fi[1].hIcon) {
    icons[0] = fi[0].hIcon;
    icons[1] = fi[1].hIcon;
    return true;
  }
  if (fi[0].hIcon) DestroyIcon(fi[0].hIcon);
  if (fi[1].hIcon) DestroyIcon(fi[1].hIcon);
  return false;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool MainWindow::saved_session_tail(const char* name, const SessionRoot& root, char* out,
                                    size_t size) {
  // The "@" form takes the rest of the line as the name, but the session
  // root options are looked for in the whole line first: a name with a
  // blank before a "-" could name another root or access, and blanks at
  // its ends would be cut. Such names travel as a settings image instead.
  size_t len = strlen(name);
  if (len == 0 || blank(name[0]) || blank(name[len - 1])) return false;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c == 127) return false;
    if (blank(name[i]) && name[i + 1] == '-') return false;
  }
  // The new instance must read the same root: name it unless it is the
  // default one and nothing in the environment would choose another.
  char prefix[600] = "";
  if (root.kind == SR_REGISTRY) {
    const char* path = root.path ? root.path : "";
    if (!*path) return false;
    for (const char* p = path; *p; p++)
      if (blank(*p) || static_cast<unsigned char>(*p) < 32 || *p == '"') return false;
    int n = snprintf(prefix, sizeof prefix, "-sr registry://%s %s", path,
                     root.read_only ? "-ro " : "-rw ");
    if (n < 0 || size_t(n) >= sizeof prefix) return false;
  } else if (root.kind == SR_DEFAULT) {
    if (GetEnvironmentVariableA("HALDE_SESSION_ROOT", nullptr, 0) != 0) return false;
    if (root.read_only)
      snprintf(prefix, sizeof prefix, "-ro ");
    else if (GetEnvironmentVariableA("HALDE_SR_ACCESS", nullptr, 0) != 0)
      snprintf(prefix, sizeof prefix, "-rw ");
  } else {
    return false;  // roots without sessions have nothing to launch
  }
  int n = snprintf(out, size, "%s@%s", prefix, name);
  return n > 0 && size_t(n) < size;
}

MainWindow::SessionItem* MainWindow::session_item_of(ULONG_PTR data) const {
  for (SessionItem* it = session_items_; it; it = it->next)
    if (reinterpret_cast<ULONG_PTR>(it) == data) return it;
  return nullptr;
}

void MainWindow::build_sessions_menu() {
  sessions_menu_ = CreatePopupMenu();
  // The program's own icon, not this session's WindowIcon: it stands for
  // sessions without an icon of their own.
  if (!program_icon_)
    program_icon_ = static_cast<HICON>(LoadImageA(instance_, MAKEINTRESOURCEA(200), IMAGE_ICON,
                                                  small_icon_w_, small_icon_h_, LR_SHARED));
  if (!program_icon_) program_icon_ = icon_;
  if (!folder_icons_[0]) own_folder_icons_ = load_folder_icons(folder_icons_);
  if (!folder_icons_[0]) folder_icons_[0] = folder_icons_[1] = program_icon_;
  if (!menu_font_) {
    NONCLIENTMETRICSA ncm = {};
    ncm.cbSize = sizeof ncm;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0))
      menu_font_ = CreateFontIndirectA(&ncm.lfMenuFont);
  }

  MenuBuilder b = {this, sessions_menu_, nullptr};
  uintptr_t data[8] = {reinterpret_cast<uintptr_t>(&b)};
  store_walk(
      cfg_->root, nullptr, kWalkUnlimited,
      [](const StoreListEntry& e, uintptr_t d[8], int phase) {
        auto* b = reinterpret_cast<MenuBuilder*>(d[0]);
        MainWindow* w = b->window;
        HMENU parent = b->current ? b->current->menu : b->top;
        if (phase == WALK_AFTER) {
          if (e.is_folder && b->current) {
            if (GetMenuItemCount(b->current->menu) == 0)
              AppendMenuA(b->current->menu, MF_GRAYED, kCmdSessionsEmpty, "(Empty)");
            b->current = b->current->parent;
          }
          return;
        }
        auto* it = static_cast<SessionItem*>(mem_alloc(1, sizeof(SessionItem)));
        memset(it, 0, sizeof *it);
        it->full_name = text_dup(e.full_name);
        it->display = name_last_part(it->full_name);
        it->folder = e.is_folder;
        it->parent = b->current;
        it->next = w->session_items_;
        w->session_items_ = it;
        if (e.is_folder) {
          it->menu = CreatePopupMenu();
          AppendMenuA(parent, MF_POPUP | MF_OWNERDRAW, reinterpret_cast<UINT_PTR>(it->menu),
                      reinterpret_cast<LPCSTR>(it));
          b->current = it;
          return;
        }
        char icon[sizeof w->cfg_->WindowIcon];
        if (store_read_session_text(w->cfg_->root, e.full_name, "WindowIcon", icon, sizeof icon))
          it->icon = small_icon_from_setting(icon);
        int n = w->session_count_++;
        // Beyond the last id below the system commands a session is shown
        // but cannot be chosen.
        if (UINT id = saved_session_command(n))
          AppendMenuA(parent, MF_OWNERDRAW, id, reinterpret_cast<LPCSTR>(it));
        else
          AppendMenuA(parent, MF_OWNERDRAW | MF_GRAYED, kCmdSessionsEmpty,
                      reinterpret_cast<LPCSTR>(it));
      },
      nullptr, data);
  if (GetMenuItemCount(sessions_menu_) == 0)
    AppendMenuA(sessions_menu_, MF_GRAYED, kCmdSessionsEmpty, "(Empty)");
}

void MainWindow::destroy_sessions_menu() {
  while (SessionItem* it = session_items_) {
    session_items_ = it->next;
    if (it->icon) DestroyIcon(it->icon);
    mem_free(it->full_name);
    mem_free(it);
  }
  session_count_ = 0;
  if (own_folder_icons_) {
    DestroyIcon(folder_icons_[0]);
    DestroyIcon(folder_icons_[1]);
  }
  folder_icons_[0] = folder_icons_[1] = nullptr;
  own_folder_icons_ = false;
  if (menu_font_) DeleteObject(menu_font_);
  menu_font_ = nullptr;
}

LRESULT MainWindow::on_measure_item(WPARAM wp, LPARAM lp) {
  auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
  if (!mi || mi->CtlType != ODT_MENU) return DefWindowProcA(hwnd_, WM_MEASUREITEM, wp, lp);
  SessionItem* it = session_item_of(mi->itemData);
  if (!it) return FALSE;
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = menu_font_ ? SelectObject(dc, menu_font_) : nullptr;
  SIZE size = {0, 0};
  GetTextExtentPoint32A(dc, it->display, int(strlen(it->display)), &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  mi->itemWidth = UINT(check_w_ + small_icon_w_ + size.cx + 7);
  int h = size.cy;
  if (small_icon_h_ > h) h = small_icon_h_;
  if (check_h_ > h) h = check_h_;
  mi->itemHeight = UINT(h + 2);
  return TRUE;
}

LRESULT MainWindow::on_draw_item(WPARAM wp, LPARAM lp) {
  auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
  if (!di || di->CtlType != ODT_MENU) return DefWindowProcA(hwnd_, WM_DRAWITEM, wp, lp);
  SessionItem* it = session_item_of(di->itemData);
  if (!it) return FALSE;
  bool selected = (di->itemState & ODS_SELECTED) != 0;
  bool greyed = (di->itemState & (ODS_GRAYED | ODS_DISABLED)) != 0;
  HDC dc = di->hDC;
  RECT r = di->rcItem;
  FillRect(dc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
  COLORREF text = GetSysColor(greyed ? COLOR_GRAYTEXT
                                     : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
  COLORREF old_text = SetTextColor(dc, text);
  int old_mode = SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old_font = menu_font_ ? SelectObject(dc, menu_font_) : nullptr;

  HICON icon = it->folder ? folder_icons_[selected ? 1 : 0] : it->icon ? it->icon : program_icon_;
  int x = r.left + 2;
  int y = r.top + (r.bottom - r.top - small_icon_h_) / 2;
  if (icon) DrawIconEx(dc, x, y, icon, small_icon_w_, small_icon_h_, 0, nullptr, DI_NORMAL);
  RECT tr = r;
  tr.left = x + small_icon_w_ + check_w_ / 2 + 1;
  DrawTextA(dc, it->display, -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);

  if (old_font) SelectObject(dc, old_font);
  SetBkMode(dc, old_mode);
  SetTextColor(dc, old_text);
  return TRUE;
}

LRESULT MainWindow::cmd_launch_saved_session(UINT item_id) {
  if (!is_saved_session_command(item_id & ~0xFu)) return 0;
  // The name is the item's data: the menu is the one place that knows which
  // session an id stands for.
  MENUITEMINFOA info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_DATA;
  if (!sessions_menu_ || !GetMenuItemInfoA(sessions_menu_, item_id, FALSE, &info)) return 0;
  SessionItem* it = session_item_of(info.dwItemData);
  if (!it || it->folder) return 0;

  char tail[1200];
  if (saved_session_tail(it->full_name, cfg_->root, tail, sizeof tail)) {
    start_instance(tail, 0);
    return 0;
  }
  // The name cannot travel on the command line unchanged: load the session
  // here, from this instance's root, and hand its settings over.
  // Freed (and its proxy password wiped) on return.
  auto cfg = std::make_unique<SessionConfig>();
  cfg->root = cfg_->root;
  settings_load(it->full_name, *cfg);
  start_instance_with_settings(*cfg);
  return 0;
}
