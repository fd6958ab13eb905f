// Per-user protection of stored secrets through the data-protection API.
#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#include "config/protect.h"
#include "util/memory.h"
#include "util/secure.h"

// Both directions share this path: the input is wrapped in a blob, the API is called with prompts
// forbidden, and the result is moved from the API's own memory into mem_alloc memory that the
// caller frees.
static bool run(bool protect, const unsigned char* in, size_t len, unsigned char** out,
                size_t* out_len) {
  if (len > (1u << 20)) return false;
  // DATA_BLOB has no const form, hence the cast; the limit above keeps len within a DWORD.
  DATA_BLOB src{static_cast<DWORD>(len), const_cast<BYTE*>(in)};
  DATA_BLOB dst{0, nullptr};
  BOOL ok = protect ? CryptProtectData(&src, L"Morva", nullptr, nullptr, nullptr,
                                       CRYPTPROTECT_UI_FORBIDDEN, &dst)
                    : CryptUnprotectData(&src, nullptr, nullptr, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &dst);
  if (!ok) return false;
  *out = static_cast<unsigned char*>(mem_alloc(dst.cbData ? dst.cbData : 1, 1));
  if (dst.cbData) std::memcpy(*out, dst.pbData, dst.cbData);
  *out_len = dst.cbData;
  // After unprotecting, the API's buffer holds the plain secret, so it is wiped before being
  // released.
  if (!protect && dst.cbData) secure_wipe(dst.pbData, dst.cbData);
  LocalFree(dst.pbData);
  return true;
}

bool protect_bytes(const unsigned char* in, size_t len, unsigned char** out, size_t* out_len) {
  return run(true, in, len, out, out_len);
}

bool unprotect_bytes(const unsigned char* in, size_t len, unsigned char** out, size_t* out_len) {
  return run(false, in, len, out, out_len);
}
