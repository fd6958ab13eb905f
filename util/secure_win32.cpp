/*
 * Zeroes memory through SecureZeroMemory; null or zero length does nothing.
 */
#include <windows.h>

#include "util/secure.h"

void secure_wipe(void* p, size_t len) {
  if (p && len) SecureZeroMemory(p, len);
}
