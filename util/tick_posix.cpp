// Host build: a monotonic clock truncated to 32 bits behaves like the
// Windows counter, wrap included.
#include <time.h>

#include "util/tick.h"

uint32_t platform_tick_count() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}
