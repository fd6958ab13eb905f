// Context help: an HTML Help file (when hhctrl.ocx can show it) or a WinHelp
// file beside the executable.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "frontend/startup.h"

// Locates the help files once in help_init, then opens topics in HTML Help if it loaded and in
// WinHelp otherwise. Until help_init has run, help_available is false and opening a topic does
// nothing. A topic carries two names around a colon: WinHelp uses the part before it, HTML Help
// the part after.
extern HWND g_main_window;

namespace {

using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);

char g_hlp_path[MAX_PATH];
char g_chm_path[MAX_PATH];
bool g_has_hlp = false;
bool g_has_cnt = false;
bool g_has_chm = false;
bool g_help_opened = false;
HtmlHelpFn g_html_help = nullptr;

constexpr UINT kHhDisplayTopic = 0;
constexpr UINT kHhCloseAll = 0x12;

bool file_exists(const char* path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The executable's folder with `name` appended into out[MAX_PATH]; false
// when it does not fit.
bool beside_exe(const char* name, char* out) {
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  // A result equal to the buffer size means the path was cut short.
  if (n == 0 || n >= sizeof exe) return false;
  char* slash = strrchr(exe, '\\');
  // Keeps the backslash, so the name can follow directly.
  size_t dir = slash ? static_cast<size_t>(slash - exe + 1) : 0;
  int w = snprintf(out, MAX_PATH, "%.*s%s", static_cast<int>(dir), exe, name);
  return w > 0 && w < MAX_PATH;
}

}  // namespace

void help_init() {
  char cnt[MAX_PATH];
  g_has_hlp = beside_exe("morva.hlp", g_hlp_path) && file_exists(g_hlp_path);
  g_has_cnt = beside_exe("morva.cnt", cnt) && file_exists(cnt);
  if (beside_exe("morva.chm", g_chm_path) && file_exists(g_chm_path)) {
    if (HMODULE hh = LoadLibraryA("hhctrl.ocx")) {
      g_html_help = reinterpret_cast<HtmlHelpFn>(
          reinterpret_cast<void*>(GetProcAddress(hh, "HtmlHelpA")));
      g_has_chm = g_html_help != nullptr;
      // On success the library stays loaded, because g_html_help points into it.
      if (!g_has_chm) FreeLibrary(hh);
    }
  }
}

bool help_available() { return g_has_chm || g_has_hlp; }

void help_open_topic(const char* topic) {
  if (!help_available()) return;
  const char* colon = topic ? strchr(topic, ':') : nullptr;
  if (g_has_chm) {
    if (colon) {
      char page[MAX_PATH + 300];
      // A topic "ctx:page" opens page.html inside the .chm file, in the help window called main.
      snprintf(page, sizeof page, "%s::/%s.html>main", g_chm_path, colon + 1);
      g_html_help(g_main_window, page, kHhDisplayTopic, 0);
    } else {
      g_html_help(g_main_window, g_chm_path, kHhDisplayTopic, 0);
    }
  } else if (colon) {
    char macro[300];
    // The precision stops the copy at the colon, so "ctx:page" passes ctx to the JI macro.
    snprintf(macro, sizeof macro, "JI(`',`%.*s')", static_cast<int>(colon - topic), topic);
    WinHelpA(g_main_window, g_hlp_path, HELP_COMMAND, reinterpret_cast<ULONG_PTR>(macro));
  } else {
    WinHelpA(g_main_window, g_hlp_path, g_has_cnt ? HELP_FINDER : HELP_CONTENTS, 0);
  }
  g_help_opened = true;
}

void help_close() {
  // Closes nothing unless a topic was opened since the last close.
  if (!g_help_opened) return;
  if (g_has_chm)
    g_html_help(nullptr, nullptr, kHhCloseAll, 0);
  else if (g_has_hlp)
    WinHelpA(g_main_window, g_hlp_path, HELP_QUIT, 0);
  g_help_opened = false;
}
