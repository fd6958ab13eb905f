#include <cstring>

#include "util/secure.h"

namespace {
// Calling memset through a volatile pointer keeps the compiler from proving
// the store dead and removing it.
void* (*volatile wipe_memset)(void*, int, size_t) = std::memset;
}  // namespace

void secure_wipe(void* p, size_t len) {
  if (p && len) wipe_memset(p, 0, len);
}
