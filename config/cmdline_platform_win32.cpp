// Win32: the environment and the file mapping that carries a duplicated
// session's settings.
#include "config/cmdline_platform.h"

#include <windows.h>


#include "util/memory.h"
#include "util/texts.h"

char* cmdline_getenv(const char* name) {
  DWORD need = GetEnvironmentVariableA(name, nullptr, 0);
  if (need == 0) return nullptr;
  char* buf = static_cast<char*>(mem_alloc(need, 1));
  DWORD got = GetEnvironmentVariableA(name, buf, need);
  if (got == 0 || got >= need) {
    // Unset, or changed between the two calls: treat as absent.
    mem_free(buf);
    return nullptr;
  }
  return buf;
}

bool cmdline_read_shared_block(uintptr_t handle, void* out, size_t size) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  if (!h || h == INVALID_HANDLE_VALUE) return false;
  // Any handle value may arrive here; mapping fails for everything that is
  // not a file mapping of at least `size` bytes.
  const void* view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, size);
  bool ok = false;
  if (view) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(view, &mbi, sizeof mbi) == sizeof mbi && mbi.RegionSize >= size) {
      memcpy(out, view, size);
      ok = true;
    }
    UnmapViewOfFile(view);
    CloseHandle(h);
  }
  return ok;
}

uintptr_t cmdline_create_shared_block(const void* data, size_t size) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0,
                                static_cast<DWORD>(size), nullptr);
  if (!h) return 0;
  void* view = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, size);
  if (!view) {
    CloseHandle(h);
    return 0;
  }
  memcpy(view, data, size);
  UnmapViewOfFile(view);
  return reinterpret_cast<uintptr_t>(h);
}

void cmdline_close_shared_block(uintptr_t handle) {
  if (handle) CloseHandle(reinterpret_cast<HANDLE>(handle));
}
