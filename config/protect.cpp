// The text form of protected secrets: a marker, then the platform's protected
// bytes in Base64. Shared by both builds; the protection itself is in
// protect_win32.cpp / protect_posix.cpp.
#include "config/protect.h"

#include <cstdint>
#include <cstring>

#include "util/memory.h"
#include "util/secure.h"
#include "util/texts.h"

namespace {

constexpr char kMarker[] = "protected:";
constexpr size_t kMarkerLen = sizeof kMarker - 1;

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict Base64 decoding (length a multiple of 4, "=" only at the end).
bool b64_decode(const char* text, unsigned char** out, size_t* out_len) {
  size_t n = std::strlen(text);
  if (n == 0 || n % 4 != 0) return false;
  unsigned char* buf = static_cast<unsigned char*>(mem_alloc(n / 4 * 3, 1));
  size_t len = 0;
  for (size_t i = 0; i < n; i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; j++) {
      char c = text[i + j];
      if (c == '=' && i + 4 == n && j >= 2) {
        v[j] = 0;
        pad++;
      } else if (pad || (v[j] = b64_value(c)) < 0) {
        mem_free(buf);
        return false;
      }
    }
    uint32_t w = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    buf[len++] = static_cast<unsigned char>(w >> 16);
    if (pad < 2) buf[len++] = static_cast<unsigned char>(w >> 8);
    if (pad < 1) buf[len++] = static_cast<unsigned char>(w);
  }
  *out = buf;
  *out_len = len;
  return true;
}

}  // namespace

char* protect_text(const char* plain) {
  if (!plain || !*plain) return text_dup("");
  unsigned char* blob = nullptr;
  size_t blob_len = 0;
  // Protection failing leaves nothing worth storing: the password is then
  // not saved at all rather than saved in the clear.
  if (!protect_bytes(reinterpret_cast<const unsigned char*>(plain), std::strlen(plain), &blob,
                     &blob_len))
    return text_dup("");
  char* out = static_cast<char*>(mem_alloc(kMarkerLen + (blob_len + 2) / 3 * 4 + 1, 1));
  std::memcpy(out, kMarker, kMarkerLen);
  char* p = out + kMarkerLen;
  for (size_t i = 0; i < blob_len; i += 3) {
    int n = blob_len - i >= 3 ? 3 : static_cast<int>(blob_len - i);
    base64_encode_group(blob + i, n, p);
    p += 4;
  }
  *p = '\0';
  mem_free(blob);
  return out;
}

bool unprotect_text(const char* stored, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (!stored) return false;
  if (std::strncmp(stored, kMarker, kMarkerLen) != 0) {
    text_copy(out, stored, size);
    return true;
  }
  unsigned char* blob = nullptr;
  size_t blob_len = 0;
  if (!b64_decode(stored + kMarkerLen, &blob, &blob_len)) return false;
  unsigned char* plain = nullptr;
  size_t plain_len = 0;
  bool ok = unprotect_bytes(blob, blob_len, &plain, &plain_len);
  mem_free(blob);
  if (!ok) return false;
  size_t n = plain_len < size - 1 ? plain_len : size - 1;
  std::memcpy(out, plain, n);
  out[n] = '\0';
  // A NUL inside the secret ends it, as it would for any text setting.
  secure_wipe(plain, plain_len);
  mem_free(plain);
  return true;
}
