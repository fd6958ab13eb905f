// HandleChannel over plain pipes of the test: one-byte reads, end of file,
// a read error, and an output channel's blocks and amounts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/transport/net_test_support.h"
#include "transport/handle_io.h"

namespace {

struct Reads {
  std::vector<int> lengths;
  std::string data;
  bool ended = false;
};

void on_read(HandleChannel* h, const char* data, int len) {
  Reads* r = static_cast<Reads*>(handle_owner(h));
  r->lengths.push_back(len);
  if (len > 0) r->data.append(data, size_t(len));
  if (len <= 0) r->ended = true;
}

TEST(HandleChannel, UnitBufferReadsOneByteAtATimeThenEndOfFile) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);
  Reads r;
  HandleChannel* h = handle_input_new(fds[0], on_read, &r, HANDLE_FLAG_UNITBUFFER);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(pump_until([&] { return r.ended; }));
  EXPECT_EQ(r.data, "abc");
  EXPECT_EQ(r.lengths, (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(handle_io_count(), 0);  // a finished reader leaves the wait
  handle_free_and_close(h, fds[0]);
}

TEST(HandleChannel, ReadErrorArrivesAsANegativeLength) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Reads r;
  // Reading the write end fails (EBADF).
  HandleChannel* h = handle_input_new(fds[1], on_read, &r, 0);
  ASSERT_TRUE(pump_until([&] { return r.ended; }));
  ASSERT_EQ(r.lengths.size(), 1u);
  EXPECT_LT(r.lengths[0], 0);
  handle_free(h);
  close(fds[0]);
  close(fds[1]);
}

struct Sent {
  std::vector<int> queued;
  int error = 0;
};

void on_sent(HandleChannel* h, int queued, int error) {
  Sent* s = static_cast<Sent*>(handle_owner(h));
  s->queued.push_back(queued);
  if (error) s->error = error;
}

TEST(HandleChannel, OutputGoesOutBlockByBlockAndReportsWhatWaits) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Sent s;
  HandleChannel* h = handle_output_new(fds[1], on_sent, &s, 0);
  std::string data(5000, 'q');
  EXPECT_EQ(handle_write(h, data.data(), int(data.size())), 5000);
  ASSERT_TRUE(pump_until([&] { return handle_backlog(h) == 0 && !s.queued.empty() &&
                                      s.queued.back() == 0; }));
  // Several blocks, each callback with less waiting than the one before.
  EXPECT_GT(s.queued.size(), 1u);
  for (size_t i = 1; i < s.queued.size(); i++) EXPECT_LT(s.queued[i], s.queued[i - 1]);
  std::string got(5000, '\0');
  size_t n = 0;
  while (n < got.size()) {
    ssize_t k = read(fds[0], &got[n], got.size() - n);
    ASSERT_GT(k, 0);
    n += size_t(k);
  }
  EXPECT_EQ(got, data);
  // With the reader gone, a write fails and is reported once.
  close(fds[0]);
  handle_write(h, "x", 1);
  ASSERT_TRUE(pump_until([&] { return s.error != 0; }));
  handle_free_and_close(h, fds[1]);
}

}  // namespace
