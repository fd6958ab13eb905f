/*
 * Writes to stderr, then exits without running destructors or atexit handlers.
 */
#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>

void platform_fatal_exit(const char* text, int exit_code) {
  std::fprintf(stderr, "Morva Fatal Error: %s\n", text);
  std::fflush(stderr);
  std::_Exit(exit_code);
}
