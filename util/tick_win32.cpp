/*
 * Reads GetTickCount, which already wraps at 32 bits as callers expect.
 */
#include <windows.h>

#include "util/tick.h"

uint32_t platform_tick_count() { return GetTickCount(); }
