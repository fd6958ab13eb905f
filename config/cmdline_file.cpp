// The -m command file, read whole through the C library in text mode (the
// same in both builds; on Windows text mode turns CR LF into LF).
#include <cstdio>

#include "config/cmdline_platform.h"
#include "util/memory.h"

char* cmdline_read_text_file(const char* name) {
  FILE* f = std::fopen(name, "rt");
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
