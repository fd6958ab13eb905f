// The random pool's system interface on Windows: the noise sources, the
// system's generator (RtlGenRandom, exported by advapi32 as
// SystemFunction036), and the seed file's locations:
//   1. the path in the string value RandSeedFile under
//      HKEY_CURRENT_USER\Software\Oxtenbridge\Halde, when present and not
//      empty;
//   2. the local application-data folder (SHGetFolderPathA with
//      CSIDL_LOCAL_APPDATA, looked up in SHELL32.DLL), then \HALDE.RND;
//   3. the roaming application-data folder (CSIDL_APPDATA), \HALDE.RND;
//   4. %HOMEDRIVE%%HOMEPATH% (when HOMEPATH is set), \HALDE.RND;
//   5. the Windows folder, \HALDE.RND.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "crypto/noise.h"
#include "util/memory.h"

// Feeds Windows noise to the random pool and handles its seed file. The noise functions hand raw
// API results to the caller's sink and keep no state; callers reach them, and the
// SystemFunction036 wrapper, through the platform_noise table. The seed-file half is separate:
// seed_candidates collects usable paths in order of preference, and a SeedFile made by
// seed_file_open owns one handle until seed_file_close releases both.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace {

void startup(NoiseSink sink) {
  char pattern[MAX_PATH + 3];
  UINT n = GetWindowsDirectoryA(pattern, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length, and leaves no usable path. At
  // the longest, 259 characters plus the two appended and the terminator take 262 of the 263
  // bytes.
  if (n > 0 && n < MAX_PATH) {
    std::strcat(pattern, "\\*");
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern, &fd);
    if (h != INVALID_HANDLE_VALUE) {
      // FindFirstFileA has already filled fd with the first entry, so it is passed on before the
      // next one is fetched.
      do sink(&fd, sizeof fd);
      while (FindNextFileA(h, &fd));
      FindClose(h);
    }
  }
  DWORD pid = GetCurrentProcessId();
  sink(&pid, sizeof pid);
}

void stir(NoiseSink sink) {
  SYSTEMTIME st;
  GetSystemTime(&st);
  sink(&st, sizeof st);
  // Starting from zero gives the sink defined bytes even if the call below fails.
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  GetSystemTimeAdjustment(&adjustment, &increment, &disabled);
  sink(&adjustment, sizeof adjustment);
  sink(&increment, sizeof increment);
}

void periodic(NoiseSink sink) {
  HWND w = GetForegroundWindow();
  sink(&w, sizeof w);
  w = GetCapture();
  sink(&w, sizeof w);
  w = GetClipboardOwner();
  sink(&w, sizeof w);
  DWORD q = GetQueueStatus(QS_ALLEVENTS);
  sink(&q, sizeof q);
  POINT pt = {};
  GetCursorPos(&pt);
  sink(&pt, sizeof pt);
  MEMORYSTATUS ms = {};
  ms.dwLength = sizeof ms;
  GlobalMemoryStatus(&ms);
  sink(&ms, sizeof ms);
  FILETIME t[4];
  // t has no initial value, so it is passed on only after a successful call; the second call then
  // reuses it for the process times.
  if (GetThreadTimes(GetCurrentThread(), &t[0], &t[1], &t[2], &t[3])) sink(t, sizeof t);
  if (GetProcessTimes(GetCurrentProcess(), &t[0], &t[1], &t[2], &t[3])) sink(t, sizeof t);
}

void event_clocks(NoiseSink sink) {
  DWORD tick = GetTickCount();
  sink(&tick, sizeof tick);
  LARGE_INTEGER pc;
  // Without a high-resolution counter the event contributes just the 4-byte tick count.
  if (QueryPerformanceCounter(&pc)) sink(&pc, sizeof pc);
}

bool system_random(void* out, size_t len) {
  return SystemFunction036(out, ULONG(len)) != FALSE;
}

using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);

}  // namespace

const NoiseSources platform_noise = {startup, stir, periodic, event_clocks, system_random};

size_t seed_candidates(char (*paths)[kSeedPathSize], size_t max) {
  size_t n = 0;
  auto add = [&](const char* a, const char* b) {
    if (n >= max) return;
    int len = snprintf(paths[n], kSeedPathSize, "%s%s", a, b);
    // Counting the slot only when the whole path fitted means a truncated path is never returned;
    // the next candidate overwrites it.
    if (len > 0 && size_t(len) < kSeedPathSize) ++n;
  };
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Oxtenbridge\\Halde", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    char path[kSeedPathSize];
    // One byte is held back for the terminator added below, because registry strings need not be
    // stored with one.
    DWORD type = 0, size = sizeof path - 1;
    if (RegQueryValueExA(key, "RandSeedFile", nullptr, &type, reinterpret_cast<BYTE*>(path),
                         &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      path[size < sizeof path ? size : sizeof path - 1] = '\0';
      if (path[0]) add(path, "");
    }
    RegCloseKey(key);
  }
  if (HMODULE shell = LoadLibraryA("SHELL32.DLL")) {
    auto get = reinterpret_cast<GetFolderPathFn>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathA")));
    // The local folder comes before the roaming one to keep the order of preference. A missing
    // SHGetFolderPathA or a failed lookup just skips that candidate.
    for (int csidl : {CSIDL_LOCAL_APPDATA, CSIDL_APPDATA}) {
      char dir[MAX_PATH];
      if (get && SUCCEEDED(get(nullptr, csidl, nullptr, 0, dir))) add(dir, "\\HALDE.RND");
    }
    FreeLibrary(shell);
  }
  char home[kSeedPathSize];
  DWORD hp = GetEnvironmentVariableA("HOMEPATH", home, sizeof home);
  if (hp > 0 && hp < sizeof home) {
    char drive[kSeedPathSize] = "";
    DWORD hd = GetEnvironmentVariableA("HOMEDRIVE", drive, sizeof drive);
    // When the value does not fit, the buffer's contents are undefined, so the drive is dropped.
    // An unset HOMEDRIVE returns 0 and leaves the empty string.
    if (hd >= sizeof drive) drive[0] = '\0';
    // Two strings of at most 529 characters and a terminator need 1059 bytes, so this join cannot
    // truncate; add then rejects a result too long for a slot.
    char dir[2 * kSeedPathSize];
    snprintf(dir, sizeof dir, "%s%s", drive, home);
    add(dir, "\\HALDE.RND");
  }
  char windir[MAX_PATH];
  UINT wn = GetWindowsDirectoryA(windir, sizeof windir);
  if (wn > 0 && wn < sizeof windir) add(windir, "\\HALDE.RND");
  return n;
}

struct SeedFile {
  HANDLE h;
};

SeedFile* seed_file_open(const char* path, SeedMode mode) {
  HANDLE h = mode == SeedMode::Read
                 ? CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr)
                 : CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  auto* f = static_cast<SeedFile*>(mem_alloc(1, sizeof(SeedFile)));
  f->h = h;
  return f;
}

size_t seed_file_read(SeedFile* f, void* buf, size_t len) {
  DWORD got = 0;
  if (!ReadFile(f->h, buf, DWORD(len), &got, nullptr)) return 0;
  return got;
}

bool seed_file_write(SeedFile* f, const void* data, size_t len) {
  DWORD put = 0;
  // A short write counts as failure; there is no retry for the remainder.
  return WriteFile(f->h, data, DWORD(len), &put, nullptr) && put == len;
}

void seed_file_close(SeedFile* f) {
  CloseHandle(f->h);
  mem_free(f);
}

void seed_file_delete(const char* path) { DeleteFileA(path); }
