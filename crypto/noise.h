// What the random pool needs from the operating system: noise sources, the
// system's own random generator, and the seed file's locations and I/O.
// noise_win32.cpp has the Windows sources, noise_posix.cpp the host build's.
//
// The noise sources and the generator are reached through a table so that
// tests can make every guessable input fixed (the same clock, process id
// and directory listing on every run) and see what remains.
#pragma once
#include <cstddef>
#include <cstdint>

using NoiseSink = void (*)(const void* data, size_t len);

struct NoiseSources {
  // Start-up noise for pool_add_bulk (the seed file is added by the pool).
  void (*startup)(NoiseSink sink);
  // At every stir, for pool_add: the time of day and its adjustment.
  void (*stir)(NoiseSink sink);
  // Every five minutes, for pool_add.
  void (*periodic)(NoiseSink sink);
  // The tick count (4 bytes) and, when there is one, the high-resolution
  // counter (8 bytes), added to each noise event.
  void (*event_clocks)(NoiseSink sink);
  // Fills len bytes from the operating system's random source; false if
  // it failed.
  bool (*system_random)(void* out, size_t len);
};

// The platform's sources.
extern const NoiseSources platform_noise;

// The sources in use (the platform's unless replaced).
const NoiseSources& noise_sources();
// Replaces the sources; null restores the platform's. For tests.
void noise_set_sources(const NoiseSources* sources);

// ---- The seed file ----------------------------------------------------------

enum class SeedMode { Read, Write };

// Path buffers of the seed file's locations.
constexpr size_t kSeedPathSize = 530;

// The candidate locations in order of preference; returns how many were
// written to paths (at most max).
size_t seed_candidates(char (*paths)[kSeedPathSize], size_t max);

struct SeedFile;
// Read: an existing file, shared for reading and writing. Write: created or
// truncated, not shared. Null on failure.
SeedFile* seed_file_open(const char* path, SeedMode mode);
// Bytes read (0 at the end or on error).
size_t seed_file_read(SeedFile* f, void* buf, size_t len);
bool seed_file_write(SeedFile* f, const void* data, size_t len);
void seed_file_close(SeedFile* f);
// Deletes the file if there is one.
void seed_file_delete(const char* path);
