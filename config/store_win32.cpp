// The store's key operations on the real registry (HKEY_CURRENT_USER).
//
// Texts are REG_SZ (the shared code passes them with their terminator),
// numbers REG_DWORD. Values are queried in two steps (size, then data) so that a
// value longer than the caller's room is still read whole into a buffer of
// its own size and never written past the caller's buffer.
//
// Key paths go through the wide-character calls: the ANSI ones convert the
// path in a per-thread buffer of MAX_PATH characters and refuse longer
// paths, while escaped key paths may have up to 511 characters. (Escaped
// paths are plain ASCII; names made by other programs convert through the
// ANSI code page.) Value data stays on the ANSI calls, so texts keep their
// bytes in the ANSI code page as other tools expect.
#include <windows.h>

#include <cstring>
#include <string>

#include "config/store_backend.h"
#include "util/memory.h"

struct RegKey {
  HKEY key;
};

static std::wstring widen(const char* text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

RegKey* reg_open(const char* path, bool write) {
  HKEY k = nullptr;
  LONG rc;
  if (write) {
    rc = RegCreateKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, nullptr,
                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  } else {
    rc = RegOpenKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, KEY_READ, &k);
  }
  if (rc != ERROR_SUCCESS) return nullptr;
  RegKey* r = static_cast<RegKey*>(mem_alloc(1, sizeof(RegKey)));
  r->key = k;
  return r;
}

void reg_close(RegKey* k) {
  if (!k) return;
  RegCloseKey(k->key);
  mem_free(k);
}

static RegType map_type(DWORD t) {
  switch (t) {
    case REG_DWORD: return RegType::Dword;
    case REG_SZ: return RegType::Text;
    default: return RegType::Other;
  }
}

bool reg_get_value(RegKey* k, const char* name, RegType* type, void* buf, size_t cap,
                   size_t* len) {
  if (!k || !name) return false;
  // The value may change between the size query and the read (another
  // instance saving); a few retries settle that.
  for (int attempt = 0; attempt < 4; attempt++) {
    DWORD t = 0, size = 0;
    if (RegQueryValueExA(k->key, name, nullptr, &t, nullptr, &size) != ERROR_SUCCESS)
      return false;
    *type = map_type(t);
    if (size == 0) {
      *len = 0;
      return true;
    }
    if (size > (1u << 24)) return false;  // no setting is anywhere near this
    // Read into a private buffer of the reported size (plus room for the
    // terminator Windows may add to REG_SZ data), then copy what fits.
    DWORD room = size + 2;
    uint8_t* tmp = static_cast<uint8_t*>(mem_alloc(room, 1));
    DWORD got = room;
    LONG rc = RegQueryValueExA(k->key, name, nullptr, &t, tmp, &got);
    if (rc == ERROR_MORE_DATA) {
      mem_free(tmp);
      continue;
    }
    if (rc != ERROR_SUCCESS || got > room) {
      mem_free(tmp);
      return false;
    }
    *type = map_type(t);
    *len = got;
    size_t n = got < cap ? got : cap;
    if (n) std::memcpy(buf, tmp, n);
    mem_free(tmp);
    return true;
  }
  return false;
}

bool reg_set_value(RegKey* k, const char* name, RegType type, const void* data, size_t len) {
  if (!k || !name) return false;
  DWORD t = type == RegType::Dword ? REG_DWORD : REG_SZ;
  if (type == RegType::Dword && len != 4) return false;
  if (len > (1u << 24)) return false;
  static const BYTE empty[1] = {0};
  const BYTE* bytes = len ? static_cast<const BYTE*>(data) : empty;
  return RegSetValueExA(k->key, name, 0, t, bytes, static_cast<DWORD>(len)) == ERROR_SUCCESS;
}

int reg_subkey_count(RegKey* k) {
  if (!k) return -1;
  DWORD n = 0;
  if (RegQueryInfoKeyA(k->key, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return -1;
  return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
}

bool reg_subkey_name(RegKey* k, int index, char* buf, size_t size) {
  if (!k || index < 0 || size == 0) return false;
  wchar_t name[256];
  DWORD len = 256;
  LONG rc = RegEnumKeyExW(k->key, static_cast<DWORD>(index), name, &len, nullptr, nullptr,
                          nullptr, nullptr);
  if (rc != ERROR_SUCCESS || len >= 256) return false;
  name[len] = L'\0';
  int n = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0 || static_cast<size_t>(n) > size) return false;
  WideCharToMultiByte(CP_ACP, 0, name, -1, buf, n, nullptr, nullptr);
  return true;
}

bool reg_delete(const char* path) {
  if (!path || !*path) return false;  // never the hive itself
  return RegDeleteKeyW(HKEY_CURRENT_USER, widen(path).c_str()) == ERROR_SUCCESS;
}
