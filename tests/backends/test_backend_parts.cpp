// The protocol-independent pieces: special-command texts, PromptSet, the
// keepalive pinger against an injected clock, and the Rlogin byte formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/pinger.h"
#include "backends/rlogin_protocol.h"
#include "config/settings.h"
#include "util/memory.h"
#include "util/texts.h"
#include "util/timer.h"

namespace {

// Pins exact results for the helpers the back ends share, with no socket or real clock involved.
// The pinger tests share g_now: advance() moves it and runs the timer queue, due timers make the
// pinger call send_special(TS_PING), and PingCounter records the moment. SetUp must install the
// fake clock before a pinger is created, because due times are counted from it. The Rlogin tests
// compare whole byte strings, embedded NULs included.
TEST(SpecialTexts, MenuTexts) {
  // Rows with a null text are codes that have no menu text, such as 13, 16 and -1; the lookup must
  // answer nullptr for them.
  struct Row {
    int code;
    const char* text;
  } rows[] = {
      {0, "Are You There"}, {2, "Synch"},          {6, "No Operation"},
      {9, "Interrupt Process"}, {12, "End Of File"}, {13, nullptr}, {16, nullptr},
      {17, "Repeat key exchange"}, {21, "SIGHUP (Hangup)"}, {30, "SIGUSR2"},
      {31, nullptr}, {32, "More signals"}, {33, nullptr}, {34, nullptr}, {-1, nullptr},
  };
  for (const Row& r : rows) {
    if (r.text) EXPECT_STREQ(special_command_text(r.code), r.text) << r.code;
    else EXPECT_EQ(special_command_text(r.code), nullptr) << r.code;
  }
}

TEST(Prompts, BuildAndFree) {
  PromptSet* p = prompts_new(nullptr);
  EXPECT_TRUE(p->to_server);
  EXPECT_EQ(p->data, 0);
  EXPECT_EQ(p->n_prompts, 0);
  // The name and prompt texts are handed over as heap copies: the set owns them, and prompts_free
  // releases them along with the result buffers.
  p->name = text_dup("SSH login");
  prompts_add(p, text_dup("login as: "), true, 100);
  prompts_add(p, text_dup("Password: "), false, 64);
  ASSERT_EQ(p->n_prompts, 2);
  EXPECT_STREQ(p->prompts[1].prompt, "Password: ");
  EXPECT_FALSE(p->prompts[1].echo);
  EXPECT_EQ(p->prompts[1].result_len, 64);
  EXPECT_EQ(p->prompts[1].result[0], '\0');
  std::strcpy(p->prompts[1].result, "secret");
  prompts_free(p);  // leaks would show under the sanitizer
  prompts_free(nullptr);
}

// The pinger against a clock the test moves.
uint32_t g_now = 0;
uint32_t fake_tick() { return g_now; }

struct PingCounter : Backend {
  int pings = 0;
  // Clock value at each ping, so a test can check when pings went out and not just how many.
  std::vector<uint32_t> at;
  void apply_settings(const SessionConfig&) override {}
  int send(const char*, int) override { return 0; }
  int buffered_amount() override { return 0; }
  void resize(int, int) override {}
  void send_special(int code) override {
    if (code == TS_PING) {
      pings++;
      at.push_back(g_now);
    }
  }
  const SpecialCommand* special_commands() override { return nullptr; }
  bool is_connected() override { return true; }
  int exit_code() override { return -1; }
  bool can_send() override { return true; }
  bool echo_edit_query(int) override { return false; }
  void attach_ldisc(Ldisc*) override {}
  void attach_log(LogContext*) override {}
  void unthrottle(int) override {}
  int config_tag() override { return 0; }
};

class PingerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    timer_set_tick_source(fake_tick);
    timer_reset_for_tests();
  }
  // The timer queue outlives a single test, so leftovers are dropped before the fake clock is
  // taken away.
  void TearDown() override {
    timer_reset_for_tests();
    timer_set_tick_source(nullptr);
  }
  // Moves the clock in 100 ms steps, running what falls due.
  void advance(int ms) {
    // Small steps let a timer that reschedules itself fire at its proper time; one 60 s jump would
    // run the queue only once, at the final time. An ms that is not a multiple of 100 is rounded
    // up.
    for (int t = 0; t < ms; t += 100) {
      g_now += 100;
      timer_run_due(static_cast<int>(g_now), nullptr);
    }
  }
  static SessionConfig with_interval(int seconds) {
    SessionConfig cfg{};
    cfg.PingInterval = seconds;
    return cfg;
  }
};

TEST_F(PingerTest, PingsAtTheInterval) {
  PingCounter be;
  SessionConfig cfg = with_interval(30);
  Pinger* p = pinger_new(cfg, &be);
  advance(29900);
  EXPECT_EQ(be.pings, 0);
  advance(100);
  EXPECT_EQ(be.pings, 1);
  advance(60000);
  EXPECT_EQ(be.pings, 3);
  // The clock starts at 1000, so 30 s intervals fall due at 31000, 61000 and 91000.
  EXPECT_EQ(be.at, (std::vector<uint32_t>{31000, 61000, 91000}));
  pinger_free(p);
  // Two more pings would have fallen due in this minute; a freed pinger must not reach the back
  // end.
  advance(60000);
  EXPECT_EQ(be.pings, 3);
}

TEST_F(PingerTest, ZeroNeverPingsUntilReconfigured) {
  PingCounter be;
  SessionConfig off = with_interval(0), on = with_interval(5);
  Pinger* p = pinger_new(off, &be);
  advance(120000);
  EXPECT_EQ(be.pings, 0);
  // A zero interval leaves no timer queued at all, rather than one that fires and does nothing.
  EXPECT_EQ(timer_pending_count(), 0);
  pinger_reconfigure(p, off, on);
  advance(4900);
  EXPECT_EQ(be.pings, 0);
  advance(100);
  EXPECT_EQ(be.pings, 1);
  pinger_reconfigure(p, on, on);  // same interval: nothing changes
  advance(5000);
  EXPECT_EQ(be.pings, 2);
  pinger_reconfigure(p, on, off);
  advance(60000);
  EXPECT_EQ(be.pings, 2);
  pinger_free(p);
}

TEST_F(PingerTest, StaleTimerAfterLaterRescheduleSendsNothing) {
  PingCounter be;
  SessionConfig ten = with_interval(10), off = with_interval(0), twenty = with_interval(20);
  Pinger* p = pinger_new(ten, &be);
  pinger_reconfigure(p, ten, off);
  pinger_reconfigure(p, off, twenty);  // now due 20 s from start
  advance(10000);
  EXPECT_EQ(be.pings, 0);  // the 10 s timer fired stale
  advance(10000);
  EXPECT_EQ(be.pings, 1);
  pinger_free(p);
}

TEST_F(PingerTest, ShorterIntervalTakesOver) {
  PingCounter be;
  SessionConfig sixty = with_interval(60), two = with_interval(2);
  Pinger* p = pinger_new(sixty, &be);
  pinger_reconfigure(p, sixty, two);
  advance(2000);
  EXPECT_EQ(be.pings, 1);
  advance(58000);
  // Pings every 2 s from 3000 to 61000 make 30; the old 60 s timer also falls due at 61000 and
  // would make it 31.
  EXPECT_EQ(be.pings, 30);  // the 60 s timer is stale by then
  pinger_free(p);
}

SessionConfig rlogin_config() {
  SessionConfig cfg{};
  std::strcpy(cfg.LocalUserName, "a");
  std::strcpy(cfg.UserName, "b");
  std::strcpy(cfg.TerminalType, "xterm");
  std::strcpy(cfg.TerminalSpeed, "38400,38400");
  return cfg;
}

TEST(RloginFormats, Handshake) {
  struct Row {
    const char* speed;
    std::string tail;
  } rows[] = {
      {"38400,38400", "xterm/38400"}, {"9600", "xterm/9600"}, {"fast", "xterm/"}, {"", "xterm/"},
  };
  for (const Row& r : rows) {
    SessionConfig cfg = rlogin_config();
    std::strcpy(cfg.TerminalSpeed, r.speed);
    // The explicit length 5 keeps the embedded NULs, which would otherwise end the literal. Only
    // the leading digits of the speed are sent, so "38400,38400" gives 38400 and "fast" gives
    // nothing.
    EXPECT_EQ(rlogin::handshake(cfg), std::string("\0a\0b\0", 5) + r.tail + std::string(1, '\0'));
  }
  // Fields filling their whole array (no terminator) stay within it.
  SessionConfig cfg = rlogin_config();
  std::memset(cfg.TerminalSpeed, '7', sizeof cfg.TerminalSpeed);
  // 5 bytes of names and NULs, 6 for "xterm/", the whole speed array, then the closing NUL.
  EXPECT_EQ(rlogin::handshake(cfg).size(), 5u + 6u + sizeof cfg.TerminalSpeed + 1u);
}

TEST(RloginFormats, WindowSize) {
  EXPECT_EQ(rlogin::window_size_message(80, 24),
            std::string("\xff\xff" "ss\x00\x18\x00\x50\x00\x00\x00\x00", 12));
  // Rows come before columns, each as 16 bits high byte first: 300 is 01 2c. 70000 does not fit
  // and is capped at ff ff instead of wrapping to 4464.
  EXPECT_EQ(rlogin::window_size_message(300, 70000),
            std::string("\xff\xff" "ss\xff\xff\x01\x2c\x00\x00\x00\x00", 12));
}

// The result is the number of leading bytes to skip. The first block clears the flag whether or
// not it starts with a NUL, so a later NUL counts as session data.
TEST(RloginFormats, AcknowledgementDroppedOnlyFromFirstBlock) {
  bool first = true;
  EXPECT_EQ(rlogin::strip_acknowledgement(&first, "\0abc", 4), 1);
  EXPECT_FALSE(first);
  EXPECT_EQ(rlogin::strip_acknowledgement(&first, "\0abc", 4), 0);
  first = true;
  EXPECT_EQ(rlogin::strip_acknowledgement(&first, "xyz", 3), 0);
  EXPECT_FALSE(first);
}

}  // namespace
