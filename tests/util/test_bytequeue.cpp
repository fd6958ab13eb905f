#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <numeric>
#include <string>
#include <random>
#include <vector>

#include "util/bytequeue.h"

namespace {

int block_count(const ByteQueue& q) {
  int n = 0;
  for (auto* b = q.head; b; b = b->next) n++;
  return n;
}

std::vector<uint8_t> drain(ByteQueue& q) {
  std::vector<uint8_t> out(static_cast<size_t>(bytequeue_size(&q)));
  bytequeue_peek(&q, out.data(), bytequeue_size(&q));
  bytequeue_consume(&q, bytequeue_size(&q));
  return out;
}

TEST(ByteQueue, ThousandBytesMakeTwoBlocks) {
  ByteQueue q;
  std::vector<uint8_t> data(1000);
  std::iota(data.begin(), data.end(), 0);
  bytequeue_append(&q, data.data(), data.size());
  EXPECT_EQ(bytequeue_size(&q), 1000);
  ASSERT_EQ(block_count(q), 2);
  EXPECT_EQ(q.head->length, 512);
  EXPECT_EQ(q.tail->length, 488);
  const uint8_t* p;
  int len;
  bytequeue_front(&q, &p, &len);
  EXPECT_EQ(len, 512);
  EXPECT_EQ(p[5], 5);
  EXPECT_EQ(drain(q), data);
}

TEST(ByteQueue, ConsumingHeadBlockFreesItAndAllEmptiesQueue) {
  ByteQueue q;
  std::vector<uint8_t> data(700, 7);
  bytequeue_append(&q, data.data(), data.size());
  bytequeue_consume(&q, 512);
  EXPECT_EQ(block_count(q), 1);
  EXPECT_EQ(bytequeue_size(&q), 188);
  bytequeue_consume(&q, 188);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
  EXPECT_EQ(bytequeue_size(&q), 0);
}

TEST(ByteQueue, AppendFillsTailBeforeNewBlock) {
  ByteQueue q;
  std::vector<uint8_t> data(508, 1);
  bytequeue_append(&q, data.data(), data.size());
  uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  bytequeue_append(&q, ten, 10);
  ASSERT_EQ(block_count(q), 2);
  EXPECT_EQ(q.head->length, 512);
  EXPECT_EQ(q.tail->length, 6);
  EXPECT_EQ(q.tail->data[0], 4);
  bytequeue_append(&q, ten, 0);
  EXPECT_EQ(bytequeue_size(&q), 518);
}

TEST(ByteQueue, RandomOperationsMatchAPlainBuffer) {
  std::mt19937 rng(42);
  ByteQueue q;
  std::vector<uint8_t> model;
  for (int step = 0; step < 2000; step++) {
    if (rng() % 2) {
      std::vector<uint8_t> chunk(rng() % 1500);
      for (auto& c : chunk) c = static_cast<uint8_t>(rng());
      bytequeue_append(&q, chunk.data(), chunk.size());
      model.insert(model.end(), chunk.begin(), chunk.end());
    } else if (!model.empty()) {
      int n = static_cast<int>(rng() % (model.size() + 1));
      std::vector<uint8_t> peeked(static_cast<size_t>(n));
      bytequeue_peek(&q, peeked.data(), n);
      ASSERT_TRUE(std::equal(peeked.begin(), peeked.end(), model.begin()));
      bytequeue_consume(&q, n);
      model.erase(model.begin(), model.begin() + n);
    }
    ASSERT_EQ(bytequeue_size(&q), static_cast<int>(model.size()));
    for (auto* b = q.head; b; b = b->next) ASSERT_LT(b->start, b->length);
  }
  EXPECT_EQ(drain(q), model);
}

TEST(ByteQueue, MoveTransfersBlocks) {
  ByteQueue a;
  bytequeue_append(&a, "hello", 5);
  ByteQueue b = std::move(a);
  EXPECT_EQ(bytequeue_size(&a), 0);
  EXPECT_EQ(a.head, nullptr);
  EXPECT_EQ(bytequeue_size(&b), 5);
}

#ifndef _WIN32
// (Under Wine the same path shows the system-modal box.)
// The total is an int: a queue may fill it to INT_MAX, and an append that
// would pass it ends the program as an exhausted heap does, in release
// builds too, instead of wrapping the total. A queue that large cannot be
// built here, so the held total is set by hand over a small real queue.
TEST(ByteQueueDeathTest, AppendBeyondIntMaxEndsWithOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int held;
    size_t len;
  };
  for (Case c : {Case{INT_MAX - 5, 6}, Case{INT_MAX, 1}, Case{0, size_t(INT_MAX) + 1},
                 Case{0, SIZE_MAX}}) {
    SCOPED_TRACE(c.held);
    ByteQueue q;
    bytequeue_append(&q, "x", 1);
    q.total = c.held;
    std::vector<uint8_t> small(6, 'y');
    // Only the size is checked before anything is read from `data`.
    EXPECT_EXIT(bytequeue_append(&q, small.data(), c.len), testing::ExitedWithCode(1),
                "Out of memory!");
    q.total = 1;
  }
  // Up to INT_MAX itself is allowed.
  ByteQueue q;
  bytequeue_append(&q, "x", 1);
  q.total = INT_MAX - 5;
  bytequeue_append(&q, "12345", 5);
  EXPECT_EQ(bytequeue_size(&q), INT_MAX);
  q.total = 6;
  std::vector<uint8_t> all(6);
  bytequeue_peek(&q, all.data(), 6);
  EXPECT_EQ(std::string(all.begin(), all.end()), "x12345");
}
#endif

}  // namespace
