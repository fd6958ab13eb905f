// Host build: the environment and files through the C library. There is no
// shared block between processes here; the duplicate-session image is
// tested through its encoder and decoder directly.
#include "config/cmdline_platform.h"

#include <cstdlib>
#include <cstring>

#include "util/memory.h"
#include "util/texts.h"

char* cmdline_getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? text_dup(v) : nullptr;
}

bool cmdline_read_shared_block(uintptr_t, void*, size_t) { return false; }
uintptr_t cmdline_create_shared_block(const void*, size_t) { return 0; }
void cmdline_close_shared_block(uintptr_t) {}
