// Replay driver for fuzz targets in the ordinary (g++) build, where libFuzzer
// is not available. It feeds LLVMFuzzerTestOneInput:
//   1. every file given on the command line, and every file under every
//      directory given (the target's seed corpus), in name order;
//   2. a fixed number of deterministic pseudo-random inputs: fresh random
//      bytes and mutations (flips, inserts, deletions, splices) of the seeds.
// Each input is a heap block of exactly its length, so the sanitizers see
// any read past the end. A crash or sanitizer report fails the CTest test;
// the input that caused it is written to <target>-crash-input in the
// working directory, ready to be replayed alone.
//
// Usage: fuzz_x [--runs=N] [--max-len=N] [--seed=N] PATH...
// Reproduce a libFuzzer finding with: fuzz_x --runs=0 crash-file
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<uint8_t>;

// The input being run, for the crash handlers.
const uint8_t* g_current = nullptr;
size_t g_current_size = 0;
char g_crash_file[256] = "fuzz-crash-input";

// Async-signal-safe: runs from a signal handler or the sanitizer's death
// callback.
void write_current_input() {
  static volatile sig_atomic_t written = 0;
  if (written || !g_current) return;
  written = 1;
  int fd = open(g_crash_file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t off = 0;
  while (off < g_current_size) {
    ssize_t n = write(fd, g_current + off, g_current_size - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(fd);
  const char msg[] = "replay: the failing input was saved as ";
  (void)!write(2, msg, sizeof msg - 1);
  (void)!write(2, g_crash_file, strlen(g_crash_file));
  (void)!write(2, "\n", 1);
}

void on_fatal_signal(int sig) {
  write_current_input();
  signal(sig, SIG_DFL);
  raise(sig);
}

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

void run_one(const Bytes& input) {
  // Exact-size copy: vectors may have spare capacity the sanitizer allows.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[input.size() ? input.size() : 1]);
  if (!input.empty()) std::memcpy(buf.get(), input.data(), input.size());
  g_current = buf.get();
  g_current_size = input.size();
  LLVMFuzzerTestOneInput(buf.get(), input.size());
  g_current = nullptr;
}

bool read_file(const std::filesystem::path& p, Bytes* out) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

Bytes random_input(Rng& rng, size_t max_len) {
  // Short inputs are the most telling; lengths spread over powers of two.
  size_t cap = std::min<size_t>(max_len, size_t{1} << rng.below(13));
  Bytes b(rng.below(cap + 1));
  for (auto& x : b) x = static_cast<uint8_t>(rng.next());
  return b;
}

Bytes mutate(Rng& rng, const std::vector<Bytes>& seeds, size_t max_len) {
  Bytes b = seeds[rng.below(seeds.size())];
  int edits = 1 + static_cast<int>(rng.below(8));
  for (int i = 0; i < edits; i++) {
    switch (rng.below(6)) {
      case 0:  // flip a bit
        if (!b.empty()) b[rng.below(b.size())] ^= static_cast<uint8_t>(1u << rng.below(8));
        break;
      case 1:  // set a byte to an interesting value
        if (!b.empty()) {
          static const uint8_t kVals[] = {0, 1, 0x7f, 0x80, 0xff, 0x1b, '\r', '\n'};
          b[rng.below(b.size())] = kVals[rng.below(sizeof kVals)];
        }
        break;
      case 2: {  // insert random bytes
        size_t at = rng.below(b.size() + 1), n = 1 + rng.below(16);
        Bytes ins(n);
        for (auto& x : ins) x = static_cast<uint8_t>(rng.next());
        b.insert(b.begin() + static_cast<ptrdiff_t>(at), ins.begin(), ins.end());
        break;
      }
      case 3:  // delete a run
        if (!b.empty()) {
          size_t at = rng.below(b.size()), n = 1 + rng.below(std::min<size_t>(16, b.size() - at));
          b.erase(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
        }
        break;
      case 4: {  // duplicate a run
        if (!b.empty()) {
          size_t at = rng.below(b.size()), n = 1 + rng.below(std::min<size_t>(64, b.size() - at));
          Bytes run(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
          b.insert(b.begin() + static_cast<ptrdiff_t>(rng.below(b.size() + 1)), run.begin(), run.end());
        }
        break;
      }
      case 5: {  // splice: keep a prefix, append another seed's suffix
        const Bytes& o = seeds[rng.below(seeds.size())];
        size_t keep = rng.below(b.size() + 1), from = rng.below(o.size() + 1);
        b.resize(keep);
        b.insert(b.end(), o.begin() + static_cast<ptrdiff_t>(from), o.end());
        break;
      }
    }
  }
  if (b.size() > max_len) b.resize(max_len);
  return b;
}

bool parse_opt(const char* arg, const char* name, unsigned long long* value) {
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  *value = std::strtoull(arg + n, nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::snprintf(g_crash_file, sizeof g_crash_file, "%s-crash-input",
                std::filesystem::path(argv[0]).filename().c_str());
  // The sanitizers report faults themselves and then call the death
  // callback; abort() (a failed check in a target) they leave alone.
  signal(SIGABRT, on_fatal_signal);
  if (__sanitizer_set_death_callback) {
    __sanitizer_set_death_callback(write_current_input);
  } else {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) signal(sig, on_fatal_signal);
  }
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  unsigned long long runs = 4000, max_len = 4096, seed = 0x9e3779b97f4a7c15ull;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (parse_opt(a, "--runs=", &runs) || parse_opt(a, "--max-len=", &max_len) ||
        parse_opt(a, "--seed=", &seed))
      continue;
    std::filesystem::path p(a);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::filesystem::path> found;
      for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
        if (e.is_regular_file()) found.push_back(e.path());
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else if (std::filesystem::is_regular_file(p, ec)) {
      files.push_back(p);
    } else {
      std::fprintf(stderr, "replay: no such file or directory: %s\n", a);
      return 2;
    }
  }

  std::vector<Bytes> seeds;
  for (const auto& f : files) {
    Bytes b;
    if (!read_file(f, &b)) {
      std::fprintf(stderr, "replay: cannot read %s\n", f.c_str());
      return 2;
    }
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", f.c_str(), b.size());
    run_one(b);
    seeds.push_back(std::move(b));
  }

  Rng rng{seed ? seed : 1};
  for (unsigned long long i = 0; i < runs; i++) {
    Bytes b = (!seeds.empty() && rng.below(4) != 0) ? mutate(rng, seeds, max_len)
                                                    : random_input(rng, max_len);
    run_one(b);
  }
  std::fprintf(stderr, "replay: %zu corpus files and %llu generated inputs passed\n", files.size(),
               runs);
  return 0;
}
