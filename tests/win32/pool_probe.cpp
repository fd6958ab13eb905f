// A helper for the random-pool tests under Wine: takes a pool reference as
// an SSH session would, writes 64 pool bytes to the file named first, and
// with --save writes the seed file as morva.exe does at the end of an SSH
// session. --fixed-noise makes every guessable input the same on every run
// (time, counters, process id, directory listing); --fixed-system-random
// fixes the system generator as well.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "crypto/noise.h"
#include "crypto/random.h"

namespace {

void same_listing(NoiseSink sink) {
  const char text[] = "the same directory listing and process id";
  sink(text, sizeof text);
}
void same_clock(NoiseSink sink) {
  const uint8_t t[24] = {0xE6, 0x07, 12, 0, 4, 0, 24, 0, 21, 0, 30};
  sink(t, sizeof t);
}
void same_counters(NoiseSink sink) {
  const uint32_t v[3] = {1, 2, 3};
  sink(v, sizeof v);
}
bool same_random(void* out, size_t len) {
  std::memset(out, 0x5A, len);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  bool fixed_noise = false, fixed_random = false, save = false;
  for (int i = 2; i < argc; ++i) {
    fixed_noise |= std::strcmp(argv[i], "--fixed-noise") == 0;
    fixed_random |= std::strcmp(argv[i], "--fixed-system-random") == 0;
    save |= std::strcmp(argv[i], "--save") == 0;
  }
  NoiseSources sources = platform_noise;
  if (fixed_noise) {
    sources.startup = same_listing;
    sources.stir = same_clock;
    sources.periodic = same_counters;
    sources.event_clocks = same_counters;
  }
  if (fixed_random) sources.system_random = same_random;
  noise_set_sources(&sources);
  pool_ref();
  uint8_t bytes[64];
  for (uint8_t& b : bytes) b = pool_byte();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  std::fwrite(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  if (save) seed_save();
  pool_unref();
  return 0;
}
