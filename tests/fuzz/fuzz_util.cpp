// Fuzz target for the shared containers: the input is a stream of operations
// on a sorted tree, an unsorted tree, a byte queue and the timer queue, each
// checked against a plain standard-library model (and the trees' structure
// checked after every change). Any disagreement aborts.
//
// Input: byte 0..3 the starting tick (so runs begin near the counter's wrap
// as often as anywhere), then operations of one opcode byte and up to a few
// argument bytes each; missing bytes read as zero.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <vector>

#include "tests/util/tree_check.h"
#include "util/bytequeue.h"
#include "util/timer.h"
#include "util/tree.h"

namespace {

[[noreturn]] void fail(const char* what, int line) {
  std::fprintf(stderr, "fuzz_util: %s (line %d)\n", what, line);
  std::abort();
}
#define CHECK(c)                 \
  do {                           \
    if (!(c)) fail(#c, __LINE__); \
  } while (0)

struct Reader {
  const uint8_t* p;
  size_t n;
  bool more() const { return n > 0; }
  uint8_t u8() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
};

void* E(uintptr_t v) { return reinterpret_cast<void*>(v); }

int cmp_int(void* a, void* b) {
  auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void check_tree(const CountedTree* t, const std::vector<void*>& want) {
  std::vector<void*> got;
  std::string err = tree_check(t, &got);
  if (!err.empty()) fail(err.c_str(), __LINE__);
  CHECK(got == want);
}

// ---- Timer queue against a direct model of its rules ------------------------

uint32_t g_tick;
uint32_t g_since_run;
uint32_t fake_tick() { return g_tick; }
int g_hook_calls;
int g_hook_last;
void hook(int due) {
  g_hook_calls++;
  g_hook_last = due;
}

struct Fired {
  int cb;
  int ctx;
  uint32_t due;
  bool operator==(const Fired&) const = default;
};
std::vector<Fired> g_fired;

int g_ctx_objects[4];
constexpr int kContexts = 5;  // four objects and the null context
void* ctx_ptr(int i) { return i < 4 ? &g_ctx_objects[i] : nullptr; }
int ctx_index(void* p) {
  for (int i = 0; i < 4; i++)
    if (p == &g_ctx_objects[i]) return i;
  return 4;
}
void cb0(void* c, int due) { g_fired.push_back({0, ctx_index(c), static_cast<uint32_t>(due)}); }
void cb1(void* c, int due) { g_fired.push_back({1, ctx_index(c), static_cast<uint32_t>(due)}); }
TimerCallback const kCallbacks[2] = {cb0, cb1};

struct TimerModel {
  struct Entry {
    int cb;
    int ctx;
    uint32_t due;
  };
  std::vector<Entry> entries;
  bool live[kContexts] = {};
  uint32_t now;

  bool before(const Entry& a, const Entry& b) const {
    auto da = static_cast<int32_t>(a.due - now), db = static_cast<int32_t>(b.due - now);
    if (da != db) return da < db;
    auto ca = reinterpret_cast<uintptr_t>(kCallbacks[a.cb]), cb = reinterpret_cast<uintptr_t>(kCallbacks[b.cb]);
    if (ca != cb) return ca < cb;
    return reinterpret_cast<uintptr_t>(ctx_ptr(a.ctx)) < reinterpret_cast<uintptr_t>(ctx_ptr(b.ctx));
  }
  size_t first() const {
    size_t best = 0;
    for (size_t i = 1; i < entries.size(); i++)
      if (before(entries[i], entries[best])) best = i;
    return best;
  }
};

void fuzz_timers(Reader& r, TimerModel& m) {
  switch (r.u8() % 4) {
    case 0: {  // schedule
      int delay = static_cast<int16_t>(r.u16());
      int cb = r.u8() & 1;
      int ctx = r.u8() % kContexts;
      if (m.entries.empty()) m.now = g_tick;  // an idle queue catches up
      uint32_t due = g_tick + static_cast<uint32_t>(delay);
      if (static_cast<int32_t>(due - m.now) <= 0) due = m.now + 1;
      bool dup = false;
      for (auto& e : m.entries) dup |= e.cb == cb && e.ctx == ctx && e.due == due;
      bool front = false;
      if (!dup) {
        m.entries.push_back({cb, ctx, due});
        front = m.first() == m.entries.size() - 1;
      }
      m.live[ctx] = true;
      int calls = g_hook_calls;
      int got = timer_schedule(delay, kCallbacks[cb], ctx_ptr(ctx));
      CHECK(static_cast<uint32_t>(got) == due);
      CHECK(g_hook_calls == calls + (front ? 1 : 0));
      if (front) CHECK(static_cast<uint32_t>(g_hook_last) == due);
      break;
    }
    case 1: {  // forget
      int ctx = r.u8() % kContexts;
      m.live[ctx] = false;
      timer_forget_context(ctx_ptr(ctx));
      break;
    }
    case 2: {  // time passes
      // Entry order holds while no timer is 2^31 ms from the queue's now;
      // the window timer keeps now fresh, so stay well inside that.
      uint32_t step = r.u16() * (1u + (r.u8() & 0x3f));
      if (g_since_run + step < (1u << 30)) {
        g_tick += step;
        g_since_run += step;
      }
      break;
    }
    case 3: {  // the window timer fires, near or far from the hint
      uint32_t hint = g_tick + static_cast<uint32_t>(static_cast<int8_t>(r.u8()));
      uint32_t now = static_cast<int32_t>(g_tick - hint) >= -20 && static_cast<int32_t>(g_tick - hint) <= 20
                         ? hint
                         : g_tick;
      m.now = now;
      g_since_run = 0;
      std::vector<Fired> want;
      bool want_more = false;
      uint32_t want_next = 0;
      while (!m.entries.empty()) {
        size_t i = m.first();
        TimerModel::Entry e = m.entries[i];
        if (!m.live[e.ctx]) {
          m.entries.erase(m.entries.begin() + static_cast<ptrdiff_t>(i));
          continue;
        }
        if (static_cast<int32_t>(e.due - now) > 0) {
          want_more = true;
          want_next = e.due;
          break;
        }
        want.push_back({e.cb, e.ctx, e.due});
        m.entries.erase(m.entries.begin() + static_cast<ptrdiff_t>(i));
      }
      g_fired.clear();
      int next = 0x5eed;
      bool more = timer_run_due(static_cast<int>(hint), &next);
      CHECK(more == want_more);
      CHECK(more ? static_cast<uint32_t>(next) == want_next : next == 0x5eed);
      CHECK(g_fired == want);
      CHECK(timer_pending_count() == static_cast<int>(m.entries.size()));
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const int nodes_before = tree_live_nodes();

  g_tick = r.u32();
  g_since_run = 0;
  timer_reset_for_tests();
  timer_set_tick_source(fake_tick);
  timer_set_next_changed_hook(hook);
  g_hook_calls = 0;
  timer_pending_count();  // creates the queue now, so its clock starts with the model's
  TimerModel timers;
  timers.now = g_tick;

  CountedTree* sorted = tree_create(cmp_int);
  CountedTree* list = tree_create(nullptr);
  std::set<uintptr_t> sorted_model;
  std::vector<void*> list_model;
  uintptr_t next_item = 1;
  ByteQueue bq;
  std::deque<uint8_t> bq_model;
  uint8_t fill = 0;

  for (int ops = 0; r.more() && ops < 5000; ops++) {
    uint8_t op = r.u8();
    switch (op % 12) {
      case 0:
      case 1: {  // sorted insert (values 1..256, so duplicates are common)
        uintptr_t v = 1u + r.u8();
        CHECK(tree_insert(sorted, E(v)) == E(v));
        sorted_model.insert(v);
        break;
      }
      case 2: {  // sorted remove by key
        uintptr_t v = 1u + r.u8();
        void* got = tree_remove(sorted, E(v));
        CHECK(got == (sorted_model.erase(v) ? E(v) : nullptr));
        break;
      }
      case 3: {  // sorted remove by position, in range or not
        int at = static_cast<int>(r.u8()) - 8;
        void* got = tree_remove_at(sorted, at);
        if (at >= 0 && at < static_cast<int>(sorted_model.size())) {
          auto it = std::next(sorted_model.begin(), at);
          CHECK(got == E(*it));
          sorted_model.erase(it);
        } else {
          CHECK(got == nullptr);
        }
        break;
      }
      case 4: {  // relative search, possibly with no key
        uint8_t a = r.u8();
        auto rel = static_cast<TreeRelation>(a % 5);
        bool no_key = (a & 0x80) && (rel == REL234_LT || rel == REL234_GT);
        uintptr_t v = 1u + r.u8();
        int idx = -1;
        void* got = tree_find_relative(sorted, no_key ? nullptr : E(v), nullptr, rel, &idx);
        const uintptr_t* want = nullptr;
        uintptr_t wv = 0;
        auto lb = sorted_model.lower_bound(v), ub = sorted_model.upper_bound(v);
        if (no_key) {
          lb = rel == REL234_LT ? sorted_model.end() : sorted_model.begin();
          ub = lb;
          if (rel == REL234_GT) {
            if (ub != sorted_model.end()) want = &*ub;
          } else if (lb != sorted_model.begin()) {
            want = &*std::prev(lb);
          }
        } else {
          switch (rel) {
            case REL234_EQ:
              if (lb != sorted_model.end() && *lb == v) want = &*lb;
              break;
            case REL234_LT:
              if (lb != sorted_model.begin()) want = &*std::prev(lb);
              break;
            case REL234_LE:
              if (ub != sorted_model.begin()) want = &*std::prev(ub);
              break;
            case REL234_GT:
              if (ub != sorted_model.end()) want = &*ub;
              break;
            case REL234_GE:
              if (lb != sorted_model.end()) want = &*lb;
              break;
          }
        }
        if (want) wv = *want;
        CHECK(got == (want ? E(wv) : nullptr));
        if (want) {
          CHECK(idx == static_cast<int>(std::distance(sorted_model.begin(), sorted_model.find(wv))));
        } else {
          CHECK(idx == -1);
        }
        break;
      }
      case 5:
      case 6: {  // list insert at a position, sometimes out of range
        int n = static_cast<int>(list_model.size());
        uint8_t a = r.u8();
        int at = a == 0xff ? n + 1 : a == 0xfe ? -1 : (n ? a % (n + 1) : 0);
        void* got = tree_insert_at(list, E(next_item), at);
        if (at >= 0 && at <= n) {
          CHECK(got == E(next_item));
          list_model.insert(list_model.begin() + at, E(next_item));
          next_item++;
        } else {
          CHECK(got == nullptr);
        }
        break;
      }
      case 7: {  // list remove at a position
        int n = static_cast<int>(list_model.size());
        int at = n ? r.u8() % n : 0;
        void* got = tree_remove_at(list, at);
        if (n) {
          CHECK(got == list_model[at]);
          list_model.erase(list_model.begin() + at);
        } else {
          CHECK(got == nullptr);
        }
        break;
      }
      case 8: {  // list lookups around the ends
        int n = static_cast<int>(list_model.size());
        int at = static_cast<int>(r.u8()) - 2;
        CHECK(tree_at(list, at) == (at >= 0 && at < n ? list_model[at] : nullptr));
        CHECK(tree_at(list, n) == nullptr);
        break;
      }
      case 9: {  // byte queue append
        size_t len = r.u8() * (1u + (r.u8() & 7));
        std::vector<uint8_t> chunk(len);
        for (auto& b : chunk) b = fill++;
        bytequeue_append(&bq, chunk.data(), chunk.size());
        bq_model.insert(bq_model.end(), chunk.begin(), chunk.end());
        break;
      }
      case 10: {  // byte queue peek, front and consume
        int size = bytequeue_size(&bq);
        CHECK(size == static_cast<int>(bq_model.size()));
        if (!size) break;
        int count = static_cast<int>(r.u16() % (size + 1));
        std::vector<uint8_t> got(static_cast<size_t>(count) + 1);
        bytequeue_peek(&bq, got.data(), count);
        CHECK(std::equal(got.begin(), got.begin() + count, bq_model.begin()));
        const uint8_t* front;
        int flen;
        bytequeue_front(&bq, &front, &flen);
        CHECK(flen > 0 && flen <= size && flen <= ByteQueueBlock::kSize);
        CHECK(std::equal(front, front + flen, bq_model.begin()));
        bytequeue_consume(&bq, count);
        bq_model.erase(bq_model.begin(), bq_model.begin() + count);
        break;
      }
      case 11:
        fuzz_timers(r, timers);
        break;
    }
    // The structural check is linear: after every change while the trees
    // are small (where the rotations and merges at the top happen), every
    // few operations once they are large.
    bool due_check = ops % 8 == 0 || tree_count(sorted) + tree_count(list) < 64;
    if (op % 12 <= 4 && due_check) {
      std::vector<void*> want;
      for (uintptr_t v : sorted_model) want.push_back(E(v));
      check_tree(sorted, want);
    } else if (op % 12 <= 8 && due_check) {
      check_tree(list, list_model);
    }
  }
  {
    std::vector<void*> want;
    for (uintptr_t v : sorted_model) want.push_back(E(v));
    check_tree(sorted, want);
    check_tree(list, list_model);
  }

  // Empty everything: the trees must give back every node.
  while (tree_count(sorted)) tree_remove_at(sorted, tree_count(sorted) / 2);
  while (tree_count(list)) tree_remove_at(list, 0);
  CHECK(sorted->root == nullptr && list->root == nullptr);
  tree_destroy(sorted);
  tree_destroy(list);
  timer_reset_for_tests();
  timer_set_tick_source(nullptr);
  timer_set_next_changed_hook(nullptr);
  CHECK(tree_live_nodes() == nodes_before);
  return 0;
}
