#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/timer.h"
#include "util/tree.h"

namespace {

uint32_t g_fake_tick;
uint32_t fake_tick() { return g_fake_tick; }

std::vector<int> g_next_changed;
void record_next_changed(int due) { g_next_changed.push_back(due); }

// What ran, in order: a label of the callback and context, and the due tick.
struct Ran {
  std::string what;
  int due;
  bool operator==(const Ran&) const = default;
};
std::vector<Ran> g_ran;

struct Ctx {
  const char* name;
};
void cb_a(void* c, int due) { g_ran.push_back({std::string("a:") + static_cast<Ctx*>(c)->name, due}); }
void cb_b(void* c, int due) { g_ran.push_back({std::string("b:") + static_cast<Ctx*>(c)->name, due}); }
void cb_null(void* c, int due) { g_ran.push_back({c ? "null?" : "null", due}); }

class TimerQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    timer_reset_for_tests();
    timer_set_tick_source(fake_tick);
    timer_set_next_changed_hook(record_next_changed);
    g_fake_tick = 1000;
    g_next_changed.clear();
    g_ran.clear();
    nodes_before_ = tree_live_nodes();
  }
  void TearDown() override {
    timer_reset_for_tests();
    timer_set_tick_source(nullptr);
    timer_set_next_changed_hook(nullptr);
    // The queue's trees are gone with it.
    EXPECT_LE(tree_live_nodes(), nodes_before_);
  }
  int nodes_before_ = 0;
  Ctx x_{"x"}, y_{"y"}, z_{"z"};
};

TEST_F(TimerQueueTest, EmptyQueueReportsNothing) {
  int next = 12345;
  EXPECT_FALSE(timer_run_due(1000, &next));
  EXPECT_EQ(next, 12345);
  EXPECT_TRUE(g_next_changed.empty());
}

TEST_F(TimerQueueTest, ZeroAndNegativeDelaysGiveNowPlusOne) {
  EXPECT_EQ(timer_schedule(0, cb_a, &x_), 1001);
  EXPECT_EQ(timer_schedule(-50, cb_a, &y_), 1001);
  // The queue's now only moves in timer_run_due: a later tick with delay 0
  // is already after it and is kept.
  g_fake_tick = 1500;
  EXPECT_EQ(timer_schedule(0, cb_a, &z_), 1500);
  g_fake_tick = 1000;
  int next = 0;
  EXPECT_TRUE(timer_run_due(1000, &next));  // now 1000: nothing has passed
  EXPECT_EQ(next, 1001);
  EXPECT_TRUE(g_ran.empty());
  g_fake_tick = 1001;
  EXPECT_TRUE(timer_run_due(1001, &next));
  std::vector<Ran> want{{"a:x", 1001}, {"a:y", 1001}};
  if (&y_ < &x_) std::swap(want[0], want[1]);
  EXPECT_EQ(g_ran, want);
  EXPECT_EQ(next, 1500);
}

TEST_F(TimerQueueTest, LongIdleQueueStillSchedulesRelativeToTheClock) {
  g_fake_tick = 0;
  timer_reset_for_tests();
  EXPECT_FALSE(timer_run_due(0, nullptr));  // now = 0, nothing pending
  g_fake_tick = 0x90000000u;                // about 28 days later
  int due = timer_schedule(100, cb_a, &x_);
  EXPECT_EQ(static_cast<uint32_t>(due), 0x90000064u);
  EXPECT_EQ(timer_interval_until(due), 100);
  g_fake_tick += 100;
  EXPECT_FALSE(timer_run_due(due, nullptr));
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"a:x", due}}));
}

TEST_F(TimerQueueTest, DuplicateQueuesOnceAndRunsOnce) {
  int d1 = timer_schedule(100, cb_a, &x_);
  int d2 = timer_schedule(100, cb_a, &x_);
  EXPECT_EQ(d1, 1100);
  EXPECT_EQ(d2, d1);
  EXPECT_EQ(timer_pending_count(), 1);
  EXPECT_EQ(g_next_changed, std::vector<int>{1100});  // the duplicate said nothing
  g_fake_tick = 1100;
  EXPECT_FALSE(timer_run_due(1100, nullptr));
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"a:x", 1100}}));
}

TEST_F(TimerQueueTest, EqualDueRunsByCallbackThenContextAddress) {
  Ctx* lo = &x_ < &y_ ? &x_ : &y_;
  Ctx* hi = lo == &x_ ? &y_ : &x_;
  bool a_first = reinterpret_cast<uintptr_t>(&cb_a) < reinterpret_cast<uintptr_t>(&cb_b);
  // Scheduled in the reverse of the expected order.
  timer_schedule(50, a_first ? cb_b : cb_a, hi);
  timer_schedule(50, a_first ? cb_b : cb_a, lo);
  timer_schedule(50, a_first ? cb_a : cb_b, hi);
  timer_schedule(50, a_first ? cb_a : cb_b, lo);
  g_fake_tick = 1050;
  EXPECT_FALSE(timer_run_due(1050, nullptr));
  std::string f = a_first ? "a:" : "b:", s = a_first ? "b:" : "a:";
  EXPECT_EQ(g_ran, (std::vector<Ran>{{f + lo->name, 1050},
                                     {f + hi->name, 1050},
                                     {s + lo->name, 1050},
                                     {s + hi->name, 1050}}));
}

TEST_F(TimerQueueTest, ForgottenContextNeverRunsAndIsFreed) {
  timer_schedule(10, cb_a, &x_);
  timer_schedule(20, cb_b, &x_);
  timer_schedule(30, cb_a, &y_);
  timer_forget_context(&x_);
  EXPECT_EQ(timer_pending_count(), 3);  // dropped lazily
  g_fake_tick = 1030;
  EXPECT_FALSE(timer_run_due(1030, nullptr));
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"a:y", 1030}}));
  EXPECT_EQ(timer_pending_count(), 0);

  // Stale entries at the front are dropped even when nothing is due yet.
  timer_schedule(10, cb_a, &z_);
  timer_schedule(500, cb_a, &y_);
  timer_forget_context(&z_);
  int next = 0;
  EXPECT_TRUE(timer_run_due(1030, &next));
  EXPECT_EQ(next, 1530);
  EXPECT_EQ(timer_pending_count(), 1);
  // Forgetting an unknown context is harmless.
  timer_forget_context(&x_);
}

TEST_F(TimerQueueTest, ContextScheduledAgainAfterForgetRuns) {
  timer_schedule(10, cb_a, &x_);
  timer_forget_context(&x_);
  // Same callback, context and due tick as the stale entry.
  EXPECT_EQ(timer_schedule(10, cb_a, &x_), 1010);
  g_fake_tick = 1010;
  EXPECT_FALSE(timer_run_due(1010, nullptr));
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"a:x", 1010}}));
}

TEST_F(TimerQueueTest, NullContextIsAContextLikeAnyOther) {
  timer_schedule(10, cb_null, nullptr);
  g_fake_tick = 1010;
  EXPECT_FALSE(timer_run_due(1010, nullptr));
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"null", 1010}}));
  timer_schedule(10, cb_null, nullptr);
  timer_forget_context(nullptr);
  g_fake_tick = 1100;
  EXPECT_FALSE(timer_run_due(1100, nullptr));
  EXPECT_EQ(g_ran.size(), 1u);
}

TEST_F(TimerQueueTest, TwentyMillisecondTolerance) {
  struct Row {
    int tick_offset;  // real tick relative to the hint
    bool runs;
  };
  const Row rows[] = {{-25, false}, {-21, false}, {-20, true}, {-15, true}, {0, true}, {15, true}};
  for (const Row& r : rows) {
    timer_reset_for_tests();
    g_ran.clear();
    g_fake_tick = 1000;
    int due = timer_schedule(100, cb_a, &x_);
    g_fake_tick = static_cast<uint32_t>(due + r.tick_offset);
    int next = 0;
    bool more = timer_run_due(due, &next);
    EXPECT_EQ(g_ran.size(), r.runs ? 1u : 0u) << "offset " << r.tick_offset;
    EXPECT_EQ(more, !r.runs) << "offset " << r.tick_offset;
    if (!r.runs) {
      EXPECT_EQ(next, due);
    }
  }
}

TEST_F(TimerQueueTest, HintFarFromTickIsIgnored) {
  int due = timer_schedule(100, cb_a, &x_);
  g_fake_tick = 1050;
  // A bogus hint past the due tick does not make it run early.
  int next = 0;
  EXPECT_TRUE(timer_run_due(due + 1000, &next));
  EXPECT_EQ(next, due);
  EXPECT_TRUE(g_ran.empty());
}

TEST_F(TimerQueueTest, OrderAndTimingSurviveTickWrap) {
  g_fake_tick = 0xFFFFFFF0u;
  timer_reset_for_tests();  // now starts just before the wrap
  int b = timer_schedule(40, cb_b, &x_);  // 0x18, after the wrap
  int a = timer_schedule(10, cb_a, &x_);  // 0xFFFFFFFA, before it
  int c = timer_schedule(30, cb_a, &y_);  // 0x0E
  EXPECT_EQ(static_cast<uint32_t>(a), 0xFFFFFFFAu);
  EXPECT_EQ(b, 0x18);
  EXPECT_EQ(c, 0x0E);
  EXPECT_EQ(g_next_changed, (std::vector<int>{b, a}));  // c did not become first

  int next = 0;
  g_fake_tick = 0xFFFFFFF9u;
  EXPECT_TRUE(timer_run_due(static_cast<int>(0xFFFFFFD0u), &next));  // hint too far: real tick
  EXPECT_EQ(next, a);
  EXPECT_TRUE(g_ran.empty());

  g_fake_tick = 0x00000002u;  // wrapped
  EXPECT_TRUE(timer_run_due(a, &next));
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"a:x", a}}));
  EXPECT_EQ(next, c);
  g_fake_tick = 0x40;  // late wake-up: the real tick counts
  EXPECT_FALSE(timer_run_due(next, &next));
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"a:x", a}, {"a:y", c}, {"b:x", b}}));
}

TEST_F(TimerQueueTest, NextChangedOnlyWhenFrontChanges) {
  timer_schedule(100, cb_a, &x_);  // first entry
  timer_schedule(200, cb_a, &y_);  // behind it
  timer_schedule(100, cb_a, &x_);  // duplicate of the front
  timer_schedule(50, cb_b, &z_);   // new front
  EXPECT_EQ(g_next_changed, (std::vector<int>{1100, 1050}));

  timer_set_next_changed_hook(nullptr);  // no front end: nobody is told
  timer_schedule(10, cb_b, &x_);
  EXPECT_EQ(g_next_changed.size(), 2u);
}

// A callback that re-schedules its own context and forgets another.
struct Juggler {
  int runs = 0;
  void* victim = nullptr;
  int kept_due = 0;
};
void cb_juggle(void* c, int due) {
  auto* j = static_cast<Juggler*>(c);
  j->runs++;
  g_ran.push_back({"juggle", due});
  if (j->victim) {
    timer_forget_context(j->victim);
    j->victim = nullptr;
  }
  if (j->runs < 3) j->kept_due = timer_schedule(0, cb_juggle, j);
}

TEST_F(TimerQueueTest, CallbacksMayScheduleAndForget) {
  Juggler j;
  j.victim = &y_;
  int first = timer_schedule(10, cb_juggle, &j);
  timer_schedule(10 + 1, cb_a, &y_);  // due in the same pass, then forgotten
  g_fake_tick = 1020;
  int next = 0;
  // Delay 0 from inside a callback lands at now + 1: it waits for the next
  // pass instead of running in a loop.
  EXPECT_TRUE(timer_run_due(1020, &next));
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"juggle", first}}));
  EXPECT_EQ(next, 1021);
  EXPECT_EQ(j.kept_due, 1021);
  g_fake_tick = 1021;
  EXPECT_TRUE(timer_run_due(next, &next));
  g_fake_tick = 1022;
  EXPECT_FALSE(timer_run_due(next, &next));
  EXPECT_EQ(j.runs, 3);
  EXPECT_EQ(timer_pending_count(), 0);
}

// The due tick a user compares with to ignore superseded timers.
struct Pinger {
  int kept = 0;
  int fired = 0;
};
void cb_ping(void* c, int due) {
  auto* p = static_cast<Pinger*>(c);
  if (static_cast<int32_t>(static_cast<uint32_t>(due) - static_cast<uint32_t>(p->kept)) < 0) return;
  p->fired++;
}

TEST_F(TimerQueueTest, SupersededTimerIsRecognisedByItsDueTick) {
  Pinger p;
  p.kept = timer_schedule(100, cb_ping, &p);
  g_fake_tick = 1050;
  p.kept = timer_schedule(100, cb_ping, &p);  // re-armed: 1150
  g_fake_tick = 1100;
  EXPECT_TRUE(timer_run_due(1100, nullptr));
  EXPECT_EQ(p.fired, 0);
  g_fake_tick = 1150;
  EXPECT_FALSE(timer_run_due(1150, nullptr));
  EXPECT_EQ(p.fired, 1);
}

// A callback that runs a nested message loop (a dialog box) can see the
// window timer fire inside it: the queue must survive being re-entered.
int g_nested_runs;
void cb_nested(void* c, int due) {
  g_ran.push_back({"nested", due});
  if (g_nested_runs++ == 0) {
    g_fake_tick += 5;
    int next = 0;
    timer_run_due(static_cast<int>(g_fake_tick), &next);
  }
}

TEST_F(TimerQueueTest, RunDueSurvivesReentryFromACallback) {
  g_nested_runs = 0;
  timer_schedule(10, cb_nested, &x_);
  timer_schedule(12, cb_a, &y_);
  timer_schedule(14, cb_a, &z_);
  timer_schedule(100, cb_a, &x_);
  g_fake_tick = 1010;
  int next = 0;
  EXPECT_TRUE(timer_run_due(1010, &next));
  // The nested pass (at 1015) ran the two that were due by then; the outer
  // one found nothing more to do.
  EXPECT_EQ(g_ran, (std::vector<Ran>{{"nested", 1010}, {"a:y", 1012}, {"a:z", 1014}}));
  EXPECT_EQ(next, 1100);
  EXPECT_EQ(timer_pending_count(), 1);
}

TEST_F(TimerQueueTest, IntervalUntilDueIsAtLeastOne) {
  g_fake_tick = 0xFFFFFFF0u;
  EXPECT_EQ(timer_interval_until(0x10), 0x20);  // across the wrap
  EXPECT_EQ(timer_interval_until(static_cast<int>(0xFFFFFFF0u)), 1);
  EXPECT_EQ(timer_interval_until(static_cast<int>(0xFFFFFF00u)), 1);  // already past
}

TEST(TimerTick, PlatformCounterAdvances) {
  timer_set_tick_source(nullptr);
  uint32_t a = timer_tick_count();
  uint32_t b = timer_tick_count();
  EXPECT_GE(static_cast<int32_t>(b - a), 0);
}

}  // namespace
