// The timer queue: a tree of entries ordered by due tick relative to the
// queue's idea of now, and a set of live contexts that lets forgetting a
// context cost one set removal (its stale entries are dropped lazily when
// they reach the front).
#include "util/timer.h"

#include "util/memory.h"
#include "util/tick.h"
#include "util/tree.h"

namespace {

struct TimerEntry {
  TimerCallback callback;
  void* context;
  uint32_t due;
};

struct TimerQueue {
  CountedTree* entries;  // TimerEntry*, in entry order
  CountedTree* live;     // live context pointers (null context: null_live)
  uint32_t now;          // updated only by timer_run_due
  // The tree cannot hold a null element, and null is a fair context for a
  // module-wide timer, so its liveness is kept here.
  bool null_live;
};

constexpr int kTolerance = 20;

TimerQueue* g_queue = nullptr;
uint32_t (*g_tick)() = platform_tick_count;
void (*g_next_changed)(int) = nullptr;

int32_t diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

template <typename T> int cmp_unsigned(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }

int compare_entries(void* av, void* bv) {
  auto* a = static_cast<TimerEntry*>(av);
  auto* b = static_cast<TimerEntry*>(bv);
  int32_t da = diff(a->due, g_queue->now), db = diff(b->due, g_queue->now);
  if (da != db) return da < db ? -1 : 1;
  int c = cmp_unsigned(reinterpret_cast<uintptr_t>(a->callback),
                       reinterpret_cast<uintptr_t>(b->callback));
  if (c) return c;
  return cmp_unsigned(reinterpret_cast<uintptr_t>(a->context),
                      reinterpret_cast<uintptr_t>(b->context));
}

int compare_contexts(void* a, void* b) {
  return cmp_unsigned(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}

TimerQueue* queue() {
  if (!g_queue) {
    g_queue = static_cast<TimerQueue*>(mem_alloc(1, sizeof(TimerQueue)));
    g_queue->entries = tree_create(compare_entries);
    g_queue->live = tree_create(compare_contexts);
    g_queue->now = g_tick();
    g_queue->null_live = false;
  }
  return g_queue;
}

void mark_live(TimerQueue* q, void* context) {
  if (context) {
    tree_insert(q->live, context);
  } else {
    q->null_live = true;
  }
}

bool is_live(TimerQueue* q, void* context) {
  return context ? tree_find(q->live, context, nullptr) != nullptr : q->null_live;
}

}  // namespace

int timer_schedule(int delay_ms, TimerCallback callback, void* context) {
  TimerQueue* q = queue();
  // With nothing queued no window timer runs, so now can fall arbitrarily far
  // behind; once it is 2^31 ms stale every new timer would compare as
  // overdue and be parked at now + 1, weeks away. An empty queue has no order
  // to keep, so it may safely catch up with the clock.
  if (tree_count(q->entries) == 0) q->now = g_tick();
  uint32_t due = g_tick() + static_cast<uint32_t>(delay_ms);
  if (diff(due, q->now) <= 0) due = q->now + 1;

  auto* entry = static_cast<TimerEntry*>(mem_alloc(1, sizeof(TimerEntry)));
  entry->callback = callback;
  entry->context = context;
  entry->due = due;
  bool inserted = tree_insert(q->entries, entry) == entry;
  if (!inserted) mem_free(entry);
  // Also for a duplicate: if the context was forgotten and is being used
  // again (a new object at a freed one's address), the queued twin must run.
  mark_live(q, context);

  if (inserted && tree_at(q->entries, 0) == entry && g_next_changed)
    g_next_changed(static_cast<int>(due));
  return static_cast<int>(due);
}

bool timer_run_due(int hint, int* next) {
  TimerQueue* q = queue();
  uint32_t t = g_tick();
  int32_t off = diff(t, static_cast<uint32_t>(hint));
  q->now = (off >= -kTolerance && off <= kTolerance) ? static_cast<uint32_t>(hint) : t;

  for (;;) {
    auto* first = static_cast<TimerEntry*>(tree_at(q->entries, 0));
    if (!first) return false;
    if (!is_live(q, first->context)) {
      tree_remove_at(q->entries, 0);
      mem_free(first);
      continue;
    }
    if (diff(first->due, q->now) > 0) {
      if (next) *next = static_cast<int>(first->due);
      return true;
    }
    tree_remove_at(q->entries, 0);
    first->callback(first->context, static_cast<int>(first->due));
    mem_free(first);
  }
}

void timer_forget_context(void* context) {
  TimerQueue* q = queue();
  if (context) {
    tree_remove(q->live, context);
  } else {
    q->null_live = false;
  }
}

void timer_set_next_changed_hook(void (*hook)(int due)) { g_next_changed = hook; }

uint32_t timer_tick_count() { return g_tick(); }

int timer_interval_until(int due) {
  int32_t ticks = diff(static_cast<uint32_t>(due), g_tick());
  return ticks > 0 ? ticks : 1;
}

void timer_set_tick_source(uint32_t (*source)()) {
  g_tick = source ? source : platform_tick_count;
}

void timer_reset_for_tests() {
  if (!g_queue) return;
  while (void* e = tree_remove_at(g_queue->entries, 0)) mem_free(e);
  tree_destroy(g_queue->entries);
  tree_destroy(g_queue->live);
  mem_free(g_queue);
  g_queue = nullptr;
}

int timer_pending_count() { return tree_count(queue()->entries); }
