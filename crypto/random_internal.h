// The random pool's state, for tests that check its documented layout
// (where output starts after a stir, where bulk noise goes).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kPoolSize = 1200;
constexpr size_t kSeedSize = 600;

struct RandomPoolState {
  uint8_t pool[kPoolSize];
  size_t pos;               // next byte to hand out (0..1200)
  uint32_t input_hash[5];   // SHA-1 chaining state that absorbs noise
  uint8_t input_block[64];  // noise waiting to be absorbed
  size_t input_used;        // 0..63
  bool stirring;
  int use_count;
  int timer_due;            // the periodic timer's latest due tick
};

RandomPoolState& pool_state_for_tests();
