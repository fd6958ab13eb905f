// Native stand-in for per-user protection: a keyed, checked transformation
// so that tests see a stored form that is never the plain text and that only
// the same user id opens. It is not encryption; the native build is a test
// host, not a product.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "config/protect.h"
#include "util/memory.h"

namespace {

constexpr unsigned char kTag[4] = {'M', 'v', 'p', '1'};

uint32_t next(uint32_t* s) {
  // xorshift32 keyed by the user id.
  uint32_t x = *s;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return *s = x;
}

uint32_t seed() { return 0x9E3779B9u ^ (static_cast<uint32_t>(getuid()) * 2654435761u) ^ 1u; }

void mask(unsigned char* p, size_t len) {
  uint32_t s = seed();
  for (size_t i = 0; i < len; i++) p[i] ^= static_cast<unsigned char>(next(&s) >> 24);
}

}  // namespace

bool protect_bytes(const unsigned char* in, size_t len, unsigned char** out, size_t* out_len) {
  if (len > (1u << 20)) return false;
  unsigned char* b = static_cast<unsigned char*>(mem_alloc(len + 4, 1));
  std::memcpy(b, kTag, 4);
  if (len) std::memcpy(b + 4, in, len);
  mask(b, len + 4);
  *out = b;
  *out_len = len + 4;
  return true;
}

bool unprotect_bytes(const unsigned char* in, size_t len, unsigned char** out, size_t* out_len) {
  if (len < 4 || len > (1u << 20)) return false;
  unsigned char* b = static_cast<unsigned char*>(mem_alloc(len, 1));
  std::memcpy(b, in, len);
  mask(b, len);
  if (std::memcmp(b, kTag, 4) != 0) {
    std::memset(b, 0, len);
    mem_free(b);
    return false;
  }
  std::memmove(b, b + 4, len - 4);
  std::memset(b + len - 4, 0, 4);
  *out = b;
  *out_len = len - 4;
  return true;
}
