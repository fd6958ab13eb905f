// Fixed noise for the random-pool tests: every guessable source gives the
// same bytes on every run, and the system generator is either the real one
// or a fixed stand-in.
#pragma once
#include <cstring>

#include "crypto/noise.h"
#include "crypto/random.h"
#include "crypto/random_internal.h"

namespace randomtest {

inline int g_periodic_calls = 0;

inline void fixed_startup(NoiseSink sink) {
  const char listing[] = "same directory listing, same process id";
  sink(listing, sizeof listing);
}
inline void fixed_stir(NoiseSink sink) {
  const uint8_t clock[24] = {0xE6, 0x07, 12, 0, 4, 0, 24, 0, 21, 0, 30};
  sink(clock, sizeof clock);
}
inline void fixed_periodic(NoiseSink sink) {
  ++g_periodic_calls;
  const uint32_t v[4] = {1, 2, 3, 4};
  sink(v, sizeof v);
}
inline void fixed_clocks(NoiseSink sink) {
  const uint32_t tick = 123456;
  sink(&tick, sizeof tick);
}
inline bool fixed_random(void* out, size_t len) {
  std::memset(out, 0x5A, len);
  return true;
}
inline bool real_random(void* out, size_t len) { return platform_noise.system_random(out, len); }

inline const NoiseSources kAllFixed = {fixed_startup, fixed_stir, fixed_periodic, fixed_clocks,
                                       fixed_random};
inline const NoiseSources kFixedButSystemRandom = {fixed_startup, fixed_stir, fixed_periodic,
                                                   fixed_clocks, real_random};

// Installs sources for one test and leaves the pool unreferenced after it.
class SourcesGuard {
 public:
  explicit SourcesGuard(const NoiseSources& s) { noise_set_sources(&s); }
  ~SourcesGuard() {
    while (pool_active()) pool_unref();
    noise_set_sources(nullptr);
  }
};

inline std::vector<uint8_t> draw(size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = pool_byte();
  return v;
}

}  // namespace randomtest
