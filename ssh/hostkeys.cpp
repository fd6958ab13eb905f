// The cache speaks the settings store's registry-like key operations, so the
// same logic runs on the real registry and on the native build's in-process
// stand-in.
//
// Older versions kept SSH-1 RSA keys under the bare escaped host name, each
// number as 16-bit words least significant first, four hex digits a word,
// the two numbers joined by "/". A matching old entry is copied to the typed
// name on first use and left in place.
#include "ssh/hostkeys.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/store_backend.h"

std::string hostkey_value_name(const char* host, int port, const char* key_type) {
  std::string name = std::string(key_type) + "@" + std::to_string(port) + ":";
  for (const char* p = host; *p; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 32 || c == '%' || c == '*' || c == '?' || c >= 127 || (c == '.' && p == host)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      name += hex;
    } else {
      name += char(c);
    }
  }
  return name;
}

namespace {

// Reads text value `name` of at most `limit` bytes (terminator included).
// Answers false when absent or not text; *too_long when it exceeds the limit.
bool read_text(RegKey* k, const char* name, size_t limit, std::string* out, bool* too_long) {
  *too_long = false;
  RegType type;
  size_t len = 0;
  if (!reg_get_value(k, name, &type, nullptr, 0, &len) || type != RegType::Text) return false;
  if (len > limit) {
    *too_long = true;
    return true;
  }
  std::vector<char> buf(len + 1, 0);
  if (!reg_get_value(k, name, &type, buf.data(), len, &len) || type != RegType::Text) return false;
  out->assign(buf.data(), strnlen(buf.data(), len));
  return true;
}

// One number of the old layout in the current form, or "" when the field is
// not whole words of hex digits.
std::string legacy_number(const std::string& field) {
  size_t n = field.size();
  if (n == 0 || n % 4 != 0) return "";
  std::string hex;
  for (size_t k = n; k-- > 0;) {
    char c = field[k ^ 3];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    if (hex.empty() && c == '0' && k != 0) continue;  // leading zeros
    hex += char(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return "0x" + hex;
}

std::string legacy_convert(const std::string& old) {
  size_t slash = old.find('/');
  if (slash == std::string::npos || old.find('/', slash + 1) != std::string::npos) return "";
  std::string e = legacy_number(old.substr(0, slash));
  std::string m = legacy_number(old.substr(slash + 1));
  if (e.empty() || m.empty()) return "";
  return e + "," + m;
}

}  // namespace

HostKeyStatus hostkey_check(const char* host, int port, const char* key_type,
                            const char* key_text, const char* cache_path) {
  std::string name = hostkey_value_name(host, port, key_type);
  RegKey* k = reg_open(cache_path, false);
  if (!k) return HostKeyStatus::NotCached;
  size_t limit = std::strlen(key_text) + 1;
  std::string stored;
  bool too_long = false;
  bool found = read_text(k, name.c_str(), limit, &stored, &too_long);
  HostKeyStatus status = HostKeyStatus::NotCached;
  if (found) {
    status = !too_long && stored == key_text ? HostKeyStatus::Match : HostKeyStatus::Changed;
  } else if (std::strcmp(key_type, "rsa") == 0) {
    std::string legacy_name = name.substr(name.find(':') + 1);
    std::string old;
    // The old form is about twice as long as the new one; any sane key fits.
    if (read_text(k, legacy_name.c_str(), 4 * limit + 16, &old, &too_long)) {
      std::string converted = too_long ? "" : legacy_convert(old);
      if (converted == key_text) {
        status = HostKeyStatus::Match;
        reg_close(k);
        hostkey_store(host, port, key_type, key_text, cache_path);
        return status;
      }
      status = HostKeyStatus::Changed;
    }
  }
  reg_close(k);
  return status;
}

void hostkey_store(const char* host, int port, const char* key_type, const char* key_text,
                   const char* cache_path) {
  RegKey* k = reg_open(cache_path, true);
  if (!k) return;
  std::string name = hostkey_value_name(host, port, key_type);
  (void)reg_set_value(k, name.c_str(), RegType::Text, key_text, std::strlen(key_text) + 1);
  reg_close(k);
}
