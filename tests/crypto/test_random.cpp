// The random pool: where output starts after a stir, the seed's size and
// place, bulk noise across the end of the pool, the gate on event noise,
// wiping, the periodic timer, and that fixing every guessable input
// (clock, process id, directory listing) still gives different output on
// each activation because the system's generator is mixed in.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/random.h"
#include "tests/crypto/random_test_util.h"
#include "util/timer.h"

using namespace randomtest;

namespace {

TEST(RandomPool, OutputStartsAtByte20AfterAStir) {
  SourcesGuard g(kAllFixed);
  pool_ref();
  RandomPoolState& s = pool_state_for_tests();
  for (int round = 0; round < 3; ++round) {
    pool_stir();
    uint8_t expect = s.pool[20];
    EXPECT_EQ(pool_byte(), expect);
    EXPECT_EQ(s.pos, 21u);
  }
  // pool_fill hands out the same sequence.
  RandomPoolState saved = s;
  std::vector<uint8_t> one = draw(50);
  s = saved;
  uint8_t filled[50];
  pool_fill(filled, sizeof filled);
  EXPECT_EQ(std::memcmp(one.data(), filled, 50), 0);
  // Running off the end stirs and starts again at 20.
  while (s.pos < kPoolSize) pool_byte();
  RandomPoolState before = s;
  uint8_t b = pool_byte();
  EXPECT_EQ(s.pos, 21u);
  EXPECT_EQ(b, s.pool[20]);
  EXPECT_NE(std::memcmp(before.pool, s.pool, kPoolSize), 0);
}

TEST(RandomPool, SeedIsThe600BytesFrom20AfterAStir) {
  SourcesGuard g(kAllFixed);
  pool_ref();
  RandomPoolState& s = pool_state_for_tests();
  RandomPoolState saved = s;
  SecureBuffer seed = pool_export_seed();
  ASSERT_EQ(seed.size(), 600u);
  RandomPoolState after = s;
  s = saved;
  pool_stir();
  EXPECT_EQ(std::memcmp(seed.data(), s.pool + 20, 600), 0);
  // And the pool is stirred again afterwards: the seed is not what comes next.
  pool_stir();
  EXPECT_EQ(std::memcmp(after.pool, s.pool, kPoolSize), 0);
  EXPECT_NE(std::memcmp(seed.data(), after.pool + 20, 600), 0);
}

TEST(RandomPool, BulkNoiseAcrossTheEndContinuesAtZeroAfterAStir) {
  SourcesGuard g(kAllFixed);
  pool_ref();
  RandomPoolState& s = pool_state_for_tests();
  uint8_t noise[30];
  for (int i = 0; i < 30; ++i) noise[i] = uint8_t(0xA0 + i);
  s.pos = kPoolSize - 10;
  RandomPoolState saved = s;
  pool_add_bulk(noise, sizeof noise);
  RandomPoolState got = s;
  // By hand: ten bytes at the end, a stir, twenty from position 0.
  s = saved;
  for (int i = 0; i < 10; ++i) s.pool[kPoolSize - 10 + i] ^= noise[i];
  pool_stir();
  for (int i = 0; i < 20; ++i) s.pool[i] ^= noise[10 + i];
  EXPECT_EQ(std::memcmp(got.pool, s.pool, kPoolSize), 0);
  EXPECT_EQ(got.pos, 20u);
}

// Once every byte has been handed out the position stands at the end of the
// pool; event noise arriving then goes in from the start (it once wrote one
// byte past the end).
TEST(RandomPool, EventNoiseAfterTheLastByteWrapsToTheStart) {
  SourcesGuard g(kAllFixed);
  pool_ref();
  RandomPoolState& s = pool_state_for_tests();
  pool_stir();
  while (s.pos < kPoolSize) pool_byte();
  ASSERT_EQ(s.pos, kPoolSize);
  s.input_used = 0;
  RandomPoolState saved = s;
  uint8_t noise[64];
  for (int i = 0; i < 64; ++i) noise[i] = uint8_t(i * 7 + 1);
  pool_add(noise, sizeof noise);
  // A whole input block was hashed into positions 0 to 19, which stirs.
  EXPECT_EQ(s.pos, 20u);
  EXPECT_NE(std::memcmp(saved.pool, s.pool, kPoolSize), 0);
}

TEST(RandomPool, EventNoiseIsIgnoredWhileInactive) {
  SourcesGuard g(kAllFixed);
  RandomPoolState& s = pool_state_for_tests();
  RandomPoolState before = s;
  pool_add("keystroke", 9);
  noise_event(0x1234);
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
  pool_ref();
  size_t used = s.input_used;
  pool_add("key", 3);
  EXPECT_EQ(s.input_used, used + 3);
}

TEST(RandomPool, LastReferenceWipesThePool) {
  SourcesGuard g(kAllFixed);
  pool_ref();
  pool_ref();
  pool_unref();
  RandomPoolState& s = pool_state_for_tests();
  EXPECT_TRUE(pool_active());
  pool_unref();
  EXPECT_FALSE(pool_active());
  const uint8_t zero[kPoolSize] = {};
  EXPECT_EQ(std::memcmp(s.pool, zero, kPoolSize), 0);
  EXPECT_EQ(s.input_hash[0] | s.input_hash[1] | s.input_hash[4], 0u);
}

TEST(RandomPool, SameClockAndListingStillGiveDifferentOutput) {
  // With every source fixed, two activations agree: nothing else leaks in.
  std::vector<uint8_t> a, b;
  {
    SourcesGuard g(kAllFixed);
    pool_ref();
    a = draw(2000);
  }
  {
    SourcesGuard g(kAllFixed);
    pool_ref();
    b = draw(2000);
  }
  EXPECT_EQ(a, b);
  // The same fixed inputs with the system's generator mixed in differ.
  {
    SourcesGuard g(kFixedButSystemRandom);
    pool_ref();
    a = draw(2000);
  }
  {
    SourcesGuard g(kFixedButSystemRandom);
    pool_ref();
    b = draw(2000);
  }
  EXPECT_NE(a, b);
  // Also a second reference while active mixes fresh system bytes in.
  SourcesGuard g(kFixedButSystemRandom);
  pool_ref();
  RandomPoolState copy = pool_state_for_tests();
  pool_ref();
  EXPECT_NE(std::memcmp(copy.pool, pool_state_for_tests().pool, kPoolSize), 0);
}

uint32_t g_fake_tick = 1000;
uint32_t fake_tick() { return g_fake_tick; }

TEST(RandomPool, PeriodicNoiseEveryFiveMinutesWhileActive) {
  timer_set_tick_source(fake_tick);
  timer_reset_for_tests();
  {
    SourcesGuard g(kAllFixed);
    g_periodic_calls = 0;
    pool_ref();
    g_fake_tick += 299000;
    timer_run_due(int(g_fake_tick), nullptr);
    EXPECT_EQ(g_periodic_calls, 0);
    g_fake_tick += 1000;
    timer_run_due(int(g_fake_tick), nullptr);
    EXPECT_EQ(g_periodic_calls, 1);
    g_fake_tick += 300000;
    timer_run_due(int(g_fake_tick), nullptr);
    EXPECT_EQ(g_periodic_calls, 2);
    pool_unref();
    g_fake_tick += 300000;
    timer_run_due(int(g_fake_tick), nullptr);
    EXPECT_EQ(g_periodic_calls, 2);  // lapsed
    EXPECT_EQ(timer_pending_count(), 0);
  }
  timer_reset_for_tests();
  timer_set_tick_source(nullptr);
}

TEST(RandomPool, PlatformSourcesGiveNoise) {
  // The real sources, as morva.exe uses them.
  pool_ref();
  std::vector<uint8_t> a = draw(64);
  pool_unref();
  pool_ref();
  std::vector<uint8_t> b = draw(64);
  pool_unref();
  EXPECT_NE(a, b);
  uint8_t r1[32] = {}, r2[32] = {};
  ASSERT_TRUE(platform_noise.system_random(r1, sizeof r1));
  ASSERT_TRUE(platform_noise.system_random(r2, sizeof r2));
  EXPECT_NE(std::memcmp(r1, r2, 32), 0);
}

}  // namespace
