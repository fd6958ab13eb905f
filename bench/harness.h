// A small throughput harness for the benchmarks in this folder.
//
// Adding a benchmark: write bench/bench_<topic>.cpp with a main() that times
// its cases with measure() (or compare() when an anchor such as OpenSSL is
// timed in the same run) and prints each figure with print_figure(). Every
// bench_*.cpp becomes its own program, which `make bench` runs in turn.
// Output is one line per figure:
//   <name>: <value> <unit>[ (<anchor>: <value> <unit>, ratio <ours/anchor>)]
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdio>

namespace bench {

using Clock = std::chrono::steady_clock;

// Calls fn() repeatedly for about `seconds`; returns calls per second.
template <typename F>
double rate(F&& fn, double seconds) {
  // Warm up and find a batch that takes long enough to time.
  size_t batch = 1;
  for (;;) {
    auto t0 = Clock::now();
    for (size_t i = 0; i < batch; ++i) fn();
    double dt = std::chrono::duration<double>(Clock::now() - t0).count();
    if (dt > 0.01) break;
    batch *= 2;
  }
  size_t calls = 0;
  auto t0 = Clock::now();
  double dt = 0;
  do {
    for (size_t i = 0; i < batch; ++i) fn();
    calls += batch;
    dt = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (dt < seconds);
  return calls / dt;
}

// Best throughput in MB/s (10^6 bytes per second, as openssl speed counts)
// over a few rounds, for fn() processing bytes_per_call bytes.
template <typename F>
double measure(F&& fn, size_t bytes_per_call, int rounds = 5, double seconds = 0.2) {
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    double v = rate(fn, seconds) * bytes_per_call / 1e6;
    if (v > best) best = v;
  }
  return best;
}

// Times ours and the anchor in alternating rounds, so that frequency
// changes and neighbours on the machine affect both alike.
template <typename F, typename G>
void compare(F&& ours, G&& anchor, size_t bytes_per_call, double* ours_mbps, double* anchor_mbps,
             int rounds = 5) {
  *ours_mbps = *anchor_mbps = 0;
  for (int r = 0; r < rounds; ++r) {
    double a = measure(ours, bytes_per_call, 1), b = measure(anchor, bytes_per_call, 1);
    if (a > *ours_mbps) *ours_mbps = a;
    if (b > *anchor_mbps) *anchor_mbps = b;
  }
}

inline void print_figure(const char* name, double value, const char* unit) {
  std::printf("%s: %.1f %s\n", name, value, unit);
  std::fflush(stdout);
}

inline void print_figure(const char* name, double value, const char* unit, const char* anchor,
                         double anchor_value) {
  std::printf("%s: %.1f %s (%s: %.1f %s, ratio %.2f)\n", name, value, unit, anchor, anchor_value,
              unit, anchor_value > 0 ? value / anchor_value : 0.0);
  std::fflush(stdout);
}

}  // namespace bench
