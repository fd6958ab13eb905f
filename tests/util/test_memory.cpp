/*
 * Checks that the allocation wrappers give a usable block even for a zero count and end the
 * program on oversized requests, and that the secure containers are empty once moved from, reset
 * or wiped.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "util/memory.h"
#include "util/secure.h"

namespace {

TEST(Memory, ZeroCountGivesUsableBlock) {
  auto* p = static_cast<char*>(mem_alloc(0, 8));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p = static_cast<char*>(mem_realloc(p, 100, 1));
  EXPECT_EQ(p[0], 1);
  p = static_cast<char*>(mem_realloc(p, 0, 1));
  mem_free(p);
  mem_free(nullptr);
}

#ifndef _WIN32
// (Under Wine the same path shows the system-modal box; the start-up tests
// read boxes with the UI probe.)
TEST(MemoryDeathTest, OversizedRequestEndsWithOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 0x40000000 times 2 is 0x80000000, one above INT_MAX, and 3 times 0x30000000 is 0x90000000:
  // both would fit an unsigned 32-bit size, yet both must be refused.
  EXPECT_EXIT(mem_alloc(0x40000000u, 2), testing::ExitedWithCode(1), "Out of memory!");
  EXPECT_EXIT(mem_realloc(nullptr, 3, 0x30000000u), testing::ExitedWithCode(1), "Out of memory!");
}
#endif

TEST(Secure, BufferWipesOnReset) {
  SecureBuffer b("secret", 6);
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(std::memcmp(b.data(), "secret", 6), 0);
  SecureBuffer moved = std::move(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(moved.size(), 6u);
  moved.reset();
  EXPECT_TRUE(moved.empty());
}

TEST(Secure, WipeZeroes) {
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  secure_wipe(buf, sizeof buf);
  for (char c : buf) EXPECT_EQ(c, 0);
  SecureVector<uint8_t> v = {1, 2, 3};
  v.wipe_clear();
  EXPECT_TRUE(v.empty());
}

}  // namespace
