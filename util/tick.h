// The system's millisecond tick counter: a 32-bit count that wraps after
// about 49.7 days. Compare two ticks only through their signed 32-bit
// difference.
#pragma once
#include <cstdint>

uint32_t platform_tick_count();
