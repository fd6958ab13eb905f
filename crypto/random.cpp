// The random pool, its noise intake and the seed file.
//
// Noise is absorbed 64 bytes at a time into a SHA-1 chaining state and its
// blocks are XORed into the pool; stirring runs the SHA-1 compression
// function over the pool twice, slice by slice from the end, keyed by the
// pool's first 64 bytes, so that every byte depends on all of them and on
// all absorbed noise.
//
// The classic noise sources (clock, process id, directory listing,
// counters) are largely guessable, above all on a first run without a seed
// file; so the operating system's random generator is mixed in as well, in
// bulk at every reference and into the absorbed noise at every stir.
#include "crypto/random.h"

#include <cstring>

#include "crypto/hash.h"
#include "crypto/noise.h"
#include "crypto/random_internal.h"
#include "util/timer.h"

namespace {

RandomPoolState g_pool;
const NoiseSources* g_sources = nullptr;

constexpr int kPeriodicMs = 300000;
constexpr size_t kSystemBulkBytes = 64;   // at each reference
constexpr size_t kSystemStirBytes = 32;   // at each stir
constexpr size_t kSeedReadSize = 1024;

// pool_add without the use-count gate.
void absorb(const void* data, size_t len) {
  RandomPoolState& s = g_pool;
  const auto* p = static_cast<const uint8_t*>(data);
  while (s.input_used + len >= 64) {
    size_t take = 64 - s.input_used;
    std::memcpy(s.input_block + s.input_used, p, take);
    p += take;
    len -= take;
    uint32_t words[16];
    std::memcpy(words, s.input_block, 64);
    sha1_transform(s.input_hash, words);
    secure_wipe(words, sizeof words);
    for (size_t i = 0; i < 20; ++i) {
      // pool_byte leaves the position at the end once it has handed out
      // the last byte; the next input goes in from the start.
      if (s.pos >= kPoolSize) s.pos = 0;
      s.pool[s.pos++] ^= s.input_block[i];
    }
    s.input_used = 0;
    if (s.pos < 20) pool_stir();
  }
  std::memcpy(s.input_block + s.input_used, p, len);
  s.input_used += len;
}

void add_event_noise(const void* data, size_t len) { pool_add(data, len); }
void add_bulk_noise(const void* data, size_t len) { pool_add_bulk(data, len); }

void mix_system_random(size_t len, bool bulk) {
  uint8_t buf[64];
  if (len > sizeof buf) len = sizeof buf;
  if (noise_sources().system_random(buf, len)) {
    if (bulk)
      pool_add_bulk(buf, len);
    else
      absorb(buf, len);
  }
  secure_wipe(buf, sizeof buf);
}

void periodic(void*, int due) {
  RandomPoolState& s = g_pool;
  if (due != s.timer_due || s.use_count <= 0) return;  // stale, or lapsed
  noise_sources().periodic(add_event_noise);
  s.timer_due = timer_schedule(kPeriodicMs, periodic, &g_pool);
}

// Opens the seed file at the first candidate location that opens in `mode`.
SeedFile* seed_open_first(SeedMode mode) {
  char paths[8][kSeedPathSize];
  size_t n = seed_candidates(paths, 8);
  for (size_t i = 0; i < n; ++i)
    if (SeedFile* f = seed_file_open(paths[i], mode)) return f;
  return nullptr;
}

}  // namespace

const NoiseSources& noise_sources() { return g_sources ? *g_sources : platform_noise; }
void noise_set_sources(const NoiseSources* sources) { g_sources = sources; }

RandomPoolState& pool_state_for_tests() { return g_pool; }

void pool_ref() {
  RandomPoolState& s = g_pool;
  if (s.use_count == 0) {
    secure_wipe(&s, sizeof s);
    noise_sources().startup(add_bulk_noise);
    seed_load(add_bulk_noise);
  }
  mix_system_random(kSystemBulkBytes, true);
  pool_stir();
  if (s.use_count == 0) s.timer_due = timer_schedule(kPeriodicMs, periodic, &g_pool);
  s.use_count++;
}

void pool_unref() {
  RandomPoolState& s = g_pool;
  if (s.use_count <= 0) return;
  if (--s.use_count == 0) {
    // The pool is secret; a later first reference re-seeds it anyway.
    int due = s.timer_due;
    secure_wipe(&s, sizeof s);
    s.timer_due = due;
  }
}

bool pool_active() { return g_pool.use_count > 0; }

void pool_add(const void* data, size_t len) {
  if (g_pool.use_count <= 0) return;
  absorb(data, len);
}

void pool_add_bulk(const void* data, size_t len) {
  RandomPoolState& s = g_pool;
  const auto* p = static_cast<const uint8_t*>(data);
  while (len) {
    if (s.pos >= kPoolSize) {
      pool_stir();
      s.pos = 0;  // the rest continues from the start
    }
    size_t take = kPoolSize - s.pos;
    if (take > len) take = len;
    for (size_t i = 0; i < take; ++i) s.pool[s.pos + i] ^= p[i];
    s.pos += take;
    p += take;
    len -= take;
  }
}

void pool_stir() {
  RandomPoolState& s = g_pool;
  if (s.stirring) return;
  s.stirring = true;
  noise_sources().stir(add_event_noise);
  mix_system_random(kSystemStirBytes, false);

  uint32_t words[16];
  std::memcpy(words, s.input_block, 64);
  sha1_transform(s.input_hash, words);
  s.input_used = 0;

  uint32_t digest[5];
  std::memcpy(digest, s.input_hash, sizeof digest);
  uint32_t key[16];
  for (int pass = 0; pass < 2; ++pass) {
    std::memcpy(key, s.pool, 64);
    for (size_t off = kPoolSize - 20;; off -= 20) {
      uint32_t slice[5];
      std::memcpy(slice, s.pool + off, 20);
      for (int i = 0; i < 5; ++i) digest[i] ^= slice[i];
      sha1_transform(digest, key);
      std::memcpy(s.pool + off, digest, 20);
      if (off == 0) break;
    }
  }
  sha1_transform(digest, key);
  std::memcpy(s.input_hash, digest, sizeof digest);
  secure_wipe(words, sizeof words);
  secure_wipe(digest, sizeof digest);
  secure_wipe(key, sizeof key);
  s.pos = 20;
  s.stirring = false;
}

uint8_t pool_byte() {
  RandomPoolState& s = g_pool;
  if (s.pos >= kPoolSize) pool_stir();
  return s.pool[s.pos++];
}

void pool_fill(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; ++i) out[i] = pool_byte();
}

SecureBuffer pool_export_seed() {
  pool_stir();
  SecureBuffer seed(g_pool.pool + g_pool.pos, kSeedSize);
  pool_stir();
  return seed;
}

void seed_save() {
  if (g_pool.use_count <= 0) return;
  SecureBuffer seed = pool_export_seed();
  if (SeedFile* f = seed_open_first(SeedMode::Write)) {
    (void)seed_file_write(f, seed.data(), seed.size());
    seed_file_close(f);
  }
}

void seed_load(void (*sink)(const void*, size_t)) {
  SeedFile* f = seed_open_first(SeedMode::Read);
  if (!f) return;
  uint8_t buf[kSeedReadSize];
  while (size_t n = seed_file_read(f, buf, sizeof buf)) sink(buf, n);
  secure_wipe(buf, sizeof buf);
  seed_file_close(f);
}

void seed_delete_all() {
  char paths[8][kSeedPathSize];
  size_t n = seed_candidates(paths, 8);
  for (size_t i = 0; i < n; ++i) seed_file_delete(paths[i]);
}

void noise_event(uint32_t value) {
  if (g_pool.use_count <= 0) return;
  pool_add(&value, sizeof value);
  noise_sources().event_clocks(add_event_noise);
}
