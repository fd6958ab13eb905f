// -cleanup and -cleanup-during-uninstall: remove everything the program
// keeps for the current user, after asking.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "config/store.h"
#include "frontend/startup.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

constexpr const char* kCleanupText =
    "This procedure will remove ALL Registry entries\n"
    "associated with %s, and will also remove\n"
    "the random seed file. (This only affects the\n"
    "currently logged-in user.)\n"
    "\n"
    "THIS PROCESS WILL DESTROY YOUR SAVED SESSIONS.\n"
    "Are you really sure you want to continue?";

constexpr const char* kUninstallText =
    "Remove saved sessions and random seed file?\n"
    "\n"
    "If you hit Yes, ALL Registry entries associated\n"
    "with %s will be removed, as well as the\n"
    "random seed file. THIS PROCESS WILL\n"
    "DESTROY YOUR SAVED SESSIONS.\n"
    "(This only affects the currently logged-in user.)\n"
    "\n"
    "If you hit No, uninstallation will proceed, but\n"
    "saved sessions etc will be left on the machine.";

// The seed file's path buffers hold 530 bytes.
constexpr size_t kSeedPathSize = 530;

using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);

void delete_if_fits(const char* dir, const char* rest) {
  char path[kSeedPathSize];
  int n = snprintf(path, sizeof path, "%s%s", dir, rest);
  if (n > 0 && static_cast<size_t>(n) < sizeof path) DeleteFileA(path);
}

}  // namespace

void delete_random_seed_files() {
  // 1. The location named in the registry.
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Oxtenbridge\\Halde", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    char path[kSeedPathSize];
    DWORD type = 0, size = sizeof path - 1;
    if (RegQueryValueExA(key, "RandSeedFile", nullptr, &type, reinterpret_cast<BYTE*>(path),
                         &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
      path[size < sizeof path ? size : sizeof path - 1] = '\0';
      if (path[0]) DeleteFileA(path);
    }
    RegCloseKey(key);
  }
  // 2 and 3. The local and roaming application-data folders.
  if (HMODULE shell = LoadLibraryA("SHELL32.DLL")) {
    auto get = reinterpret_cast<GetFolderPathFn>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathA")));
    for (int csidl : {CSIDL_LOCAL_APPDATA, CSIDL_APPDATA}) {
      char dir[MAX_PATH];
      if (get && SUCCEEDED(get(nullptr, csidl, nullptr, 0, dir))) delete_if_fits(dir, "\\HALDE.RND");
    }
    FreeLibrary(shell);
  }
  // 4. The home folder.
  char drive[kSeedPathSize] = "", home[kSeedPathSize];
  DWORD hp = GetEnvironmentVariableA("HOMEPATH", home, sizeof home);
  if (hp > 0 && hp < sizeof home) {
    DWORD hd = GetEnvironmentVariableA("HOMEDRIVE", drive, sizeof drive);
    if (hd >= sizeof drive) drive[0] = '\0';
    char dir[2 * kSeedPathSize];
    snprintf(dir, sizeof dir, "%s%s", drive, home);
    delete_if_fits(dir, "\\HALDE.RND");
  }
  // 5. The Windows folder.
  char windir[MAX_PATH];
  UINT wn = GetWindowsDirectoryA(windir, sizeof windir);
  if (wn > 0 && wn < sizeof windir) delete_if_fits(windir, "\\HALDE.RND");
}

void run_cleanup(bool during_uninstall) {
  char* text = text_format(during_uninstall ? kUninstallText : kCleanupText, kAppName);
  char* caption = text_format(during_uninstall ? "%s Uninstallation" : "%s Warning", kAppName);
  int answer = message_box_with_help(text, caption, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, 4);
  mem_free(text);
  mem_free(caption);
  if (answer == IDYES) {
    // The seed file first: its location may be named by a value that the
    // registry clean-up removes.
    delete_random_seed_files();
    store_cleanup_all();
  }
}
