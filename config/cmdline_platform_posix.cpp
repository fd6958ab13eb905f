// Host build: the environment and files through the C library. There is no
// shared block between processes here; the duplicate-session image is
// tested through its encoder and decoder directly.
#include "config/cmdline_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/memory.h"
#include "util/texts.h"

char* cmdline_getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? text_dup(v) : nullptr;
}

char* cmdline_read_text_file(const char* name) {
  FILE* f = std::fopen(name, "r");
  if (!f) return nullptr;
  size_t cap = 4096, len = 0;
  char* buf = static_cast<char*>(mem_alloc(cap, 1));
  for (;;) {
    if (cap - len < 2) {
      // mem_realloc refuses (with "Out of memory!") long before this wraps.
      cap = cap / 2 * 3;
      buf = static_cast<char*>(mem_realloc(buf, cap, 1));
    }
    size_t got = std::fread(buf + len, 1, cap - len - 1, f);
    len += got;
    if (got == 0) break;
  }
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    mem_free(buf);
    return nullptr;
  }
  buf[len] = '\0';
  return buf;
}

bool cmdline_read_shared_block(uintptr_t, void*, size_t) { return false; }
uintptr_t cmdline_create_shared_block(const void*, size_t) { return 0; }
void cmdline_close_shared_block(uintptr_t) {}
