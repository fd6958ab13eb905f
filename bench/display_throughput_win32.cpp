// Display throughput of morva.exe under Wine: a raw server of this program
// streams a corpus of mixed text and colour lines to a real session window
// until the window shows the corpus' last line. The figure is the corpus
// size over the time from the first byte sent to the last line on screen.
// The anchor is the same corpus through a loopback socket to a plain reader
// in this process (what Wine's sockets alone can carry).
//
// Run by bench/display_throughput.sh (make bench). Arguments: corpus size in
// MB (default 20), rounds (default 3). The figures are medians over the
// rounds, so that one lucky or unlucky round does not decide them; the
// spread is printed beside them. The anchor is measured after each round
// (the median of three runs), so that a round and its anchor see the same
// machine, and the ratio is the median of the rounds' own ratios.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A small deterministic generator, so every run streams the same bytes.
struct Lcg {
  unsigned state;
  unsigned next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  unsigned below(unsigned n) { return next() % n; }
};

const char* const kWords[] = {
    "morva", "terminal", "session", "window", "cursor", "scrollback", "colour", "line",
    "render", "glyph", "stream", "buffer", "packet", "telnet", "rlogin", "serial",
    "keyboard", "display", "update", "font", "bold", "under", "reverse", "blink",
    "0x7f", "42", "/usr/lib", "ERROR:", "warning:", "ok", "[done]", "--verbose",
};

// The last line: a background from the 256-colour cube (magenta, 255 0 255)
// that nothing before it uses, erased across the whole row.
const char kLastLine[] = "\033[0m\r\n\033[48;5;201m\033[K end of corpus\033[0m";
constexpr unsigned kLastLineColour = 0xFF00FF;

// Lines of words: plain ones, ones with foreground colour changes, bold and
// reverse runs, background runs, some longer than a row (they wrap), a few
// with tabs and cursor movement.
std::string make_corpus(size_t bytes) {
  std::string out;
  out.reserve(bytes + 256);
  Lcg rng{20261222};
  const size_t nwords = sizeof kWords / sizeof kWords[0];
  while (out.size() < bytes) {
    unsigned kind = rng.below(10);
    size_t width = kind == 9 ? 100 + rng.below(100) : 20 + rng.below(58);
    std::string line;
    size_t visible = 0;
    while (visible < width) {
      if (kind >= 3 && rng.below(4) == 0) {
        char sgr[32];
        switch (rng.below(5)) {
          case 0: snprintf(sgr, sizeof sgr, "\033[3%um", rng.below(8)); break;
          case 1: snprintf(sgr, sizeof sgr, "\033[9%um", rng.below(8)); break;
          case 2: snprintf(sgr, sizeof sgr, "\033[1;3%um", rng.below(8)); break;
          case 3: snprintf(sgr, sizeof sgr, "\033[4%um", rng.below(8)); break;
          default: snprintf(sgr, sizeof sgr, "\033[%sm", rng.below(2) ? "7" : "0"); break;
        }
        line += sgr;
      }
      if (kind == 8 && rng.below(8) == 0) line += "\t";
      const char* w = kWords[rng.below(unsigned(nwords))];
      line += w;
      line += ' ';
      visible += strlen(w) + 1;
    }
    if (kind >= 3) line += "\033[0m";
    if (kind == 7) line += "\033[K";
    out += line;
    out += "\r\n";
  }
  out += kLastLine;
  return out;
}

// The bottom text row shows the last line: the middle of its row has the
// last line's background.
bool last_line_shown(HWND window) {
  int w = 0, h = 0;
  std::vector<unsigned> px;
  if (!uiprobe::capture_client_pixels(window, &w, &h, &px)) return false;
  const int border = 1;
  int ch = (h - 2 * border) / 24;
  int y = border + 23 * ch + ch / 2;
  int hits = 0;
  for (int x = w / 4; x < 3 * w / 4; x += 8) hits += px[size_t(y) * size_t(w) + size_t(x)] == kLastLineColour;
  return hits > 0 && hits >= (w / 2) / 8 - 1;
}

bool wait_until(HWND window, bool shown, double timeout_s) {
  auto t0 = Clock::now();
  while (seconds_since(t0) < timeout_s) {
    if (last_line_shown(window) == shown) return true;
    Sleep(2);
  }
  return false;
}

// The anchor: the corpus through a loopback connection to a reader thread.
double loopback_mb_per_s(const std::string& corpus) {
  RawServer server;
  SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(u_short(server.port()));
  if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  if (!server.accept_peer(5000)) return 0;
  size_t total = 0;
  auto t0 = Clock::now();
  std::thread reader([&] {
    std::vector<char> buf(1 << 16);
    for (;;) {
      int n = recv(c, buf.data(), int(buf.size()), 0);
      if (n <= 0) break;
      total += size_t(n);
      if (total >= corpus.size()) break;
    }
  });
  server.send_text(corpus);
  reader.join();
  double dt = seconds_since(t0);
  closesocket(c);
  return dt > 0 ? double(total) / 1e6 / dt : 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int mb = argc > 1 ? atoi(argv[1]) : 20;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (mb < 1 || mb > 1000 || rounds < 1 || rounds > 20) {
    fprintf(stderr, "usage: bench_display [MB 1..1000] [rounds 1..20]\n");
    return 2;
  }
  // The morva.exe beside this build tree, not the one the environment names
  // for the Wine prefix.
  _putenv("MORVA_BINARY_DIR=");
  std::string corpus = make_corpus(size_t(mb) * 1000 * 1000);

  TestSession saved("bench display");
  set_window_defaults(saved, 1);
  saved.set("ScrollbackLines", 2000);
  Session s(saved);
  if (!s.start()) {
    fprintf(stderr, "bench_display: morva.exe did not start (%s)\n", morva_exe_path().c_str());
    return 1;
  }
  if (!sync_terminal(s.server)) {
    fprintf(stderr, "bench_display: the terminal does not answer\n");
    return 1;
  }
  std::vector<double> rates, processed_rates, anchors, ratios;
  for (int r = 0; r < rounds; r++) {
    // A fresh screen without the last line.
    s.server.send_text("\033[0m\033[2J\033[H");
    if (!sync_terminal(s.server) || !wait_until(s.window, false, 10)) {
      fprintf(stderr, "bench_display: the screen did not clear\n");
      return 1;
    }
    auto t0 = Clock::now();
    s.server.send_text(corpus);
    // The status report is answered once everything before it is processed.
    s.server.send_text("\033[5n");
    std::string answer = s.server.take(4, 600000);
    double processed = seconds_since(t0);
    if (answer != "\033[0n") {
      fprintf(stderr, "bench_display: no status report after the corpus\n");
      return 1;
    }
    if (!wait_until(s.window, true, 30)) {
      fprintf(stderr, "bench_display: the last line never showed\n");
      return 1;
    }
    double shown = seconds_since(t0);
    double rate = double(corpus.size()) / 1e6 / shown;
    double anchor = median({loopback_mb_per_s(corpus), loopback_mb_per_s(corpus),
                            loopback_mb_per_s(corpus)});
    rates.push_back(rate);
    processed_rates.push_back(double(corpus.size()) / 1e6 / processed);
    anchors.push_back(anchor);
    ratios.push_back(anchor > 0 ? rate / anchor : 0.0);
    fprintf(stderr,
            "bench_display: round %d: %.1f MB/s (terminal done: %.1f MB/s; loopback %.1f MB/s, "
            "ratio %.3f)\n",
            r + 1, rate, processed_rates.back(), anchor, ratios.back());
  }
  s.server.close_peer();
  s.morva.wait_exit();
  double shown = median(rates), anchor = median(anchors);
  printf("display_throughput (%d MB of text and colour lines to morva.exe under Wine, to the "
         "last line on screen, median of %d rounds): %.1f MB/s (rounds %.1f..%.1f; terminal "
         "done: %.1f MB/s; loopback socket under Wine: %.1f MB/s, ratio %.3f)\n",
         mb, rounds, shown, *std::min_element(rates.begin(), rates.end()),
         *std::max_element(rates.begin(), rates.end()), median(processed_rates), anchor,
         median(ratios));
  return 0;
}
