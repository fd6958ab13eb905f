// Interpreter + screen throughput on five generated corpora at two sizes,
// against libvterm's state and screen layers fed the same bytes; the memory
// one scrollback line of typical text costs; and what direct (24-bit)
// colours cost per screen cell and per scrollback line.
//
// Built without MORVA_BENCH_VTERM (the Win32 build, run under Wine, where
// there is no libvterm) it times the same corpora alone.
#ifdef MORVA_BENCH_VTERM
#include <vterm.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "terminal/terminal.h"

namespace {

struct Rng {
  uint32_t s = 12345;
  uint32_t next() {
    s = s * 1103515245u + 12345u;
    return s >> 8;
  }
  int below(int n) { return int(next() % uint32_t(n)); }
};

constexpr size_t kCorpusSize = 1 << 20;

void add_word(std::string& out, Rng& r) {
  int n = 2 + r.below(9);
  for (int i = 0; i < n; i++) out += char('a' + r.below(26));
}

std::string plain_corpus() {
  Rng r;
  std::string out;
  while (out.size() < kCorpusSize) {
    int len = 10 + r.below(60);
    size_t start = out.size();
    while (out.size() - start < size_t(len)) {
      add_word(out, r);
      out += ' ';
    }
    out += "\r\n";
  }
  return out;
}

std::string sgr_corpus() {
  Rng r;
  std::string out;
  while (out.size() < kCorpusSize) {
    for (int w = 0; w < 8; w++) {
      switch (r.below(4)) {
        case 0: out += "\033[" + std::to_string(31 + r.below(7)) + "m"; break;
        case 1: out += "\033[1;" + std::to_string(31 + r.below(7)) + "m"; break;
        case 2: out += "\033[38;5;" + std::to_string(r.below(256)) + "m"; break;
        default: out += "\033[0m"; break;
      }
      add_word(out, r);
      out += ' ';
    }
    out += "\033[0m\r\n";
  }
  return out;
}

// Words in direct colours as true-colour themes and gradients write them:
// foregrounds and backgrounds in the semicolon forms, some in the colon
// form, runs of a colour, and resets.
std::string truecolour_corpus() {
  Rng r;
  std::string out;
  auto rgb = [&] { return std::to_string(r.below(256)) + ";" + std::to_string(r.below(256)) + ";" + std::to_string(r.below(256)); };
  while (out.size() < kCorpusSize) {
    out += "\033[48;2;" + rgb() + "m";
    for (int w = 0; w < 8; w++) {
      switch (r.below(5)) {
        case 0: out += "\033[38;2;" + rgb() + "m"; break;
        case 1: out += "\033[1;38;2;" + rgb() + ";48;2;" + rgb() + "m"; break;
        case 2: out += "\033[38:2::" + std::to_string(r.below(256)) + ":" + std::to_string(r.below(256)) + ":9m"; break;
        case 3: break;
        default: out += "\033[0m"; break;
      }
      add_word(out, r);
      out += ' ';
    }
    out += "\033[0m\r\n";
  }
  return out;
}

std::string cursor_corpus(int rows, int cols) {
  Rng r;
  std::string out;
  while (out.size() < kCorpusSize) {
    out += "\033[H\033[2J";
    out += "\033[2;" + std::to_string(rows - 1) + "r";
    for (int y = 1; y <= rows; y++) {
      out += "\033[" + std::to_string(y) + ";1H\033[K";
      int len = r.below(cols);
      for (int i = 0; i < len; i++) out += char('!' + r.below(90));
    }
    for (int k = 0; k < 10; k++) {
      out += "\033[" + std::to_string(2 + r.below(rows - 3)) + ";1H";
      out += r.below(2) ? "\033[2L" : "\033[3M";
      out += "\033[" + std::to_string(rows - 1) + ";1H\n\n";
      for (int i = 0; i < 30; i++) out += char('a' + r.below(26));
    }
    out += "\033[r";
  }
  return out;
}

std::string utf8_corpus() {
  Rng r;
  std::string out;
  auto put = [&](uint32_t c) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  };
  while (out.size() < kCorpusSize) {
    for (int i = 0; i < 30; i++) {
      int k = r.below(10);
      if (k < 4) put(0x4E00 + uint32_t(r.below(0x5000)));  // CJK, wide
      else if (k < 6) {
        put('a' + uint32_t(r.below(26)));
        put(0x300 + uint32_t(r.below(0x30)));  // combining accent
      } else if (k < 8) put(0xE0 + uint32_t(r.below(0x20)));
      else put('a' + uint32_t(r.below(26)));
    }
    out += "\r\n";
  }
  return out;
}

SessionConfig bench_config() {
  SessionConfig cfg{};
  cfg.AutoWrapMode = 1;
  cfg.ScrollbackLines = 2000;
  cfg.ANSIColour = 1;
  cfg.Xterm256Colour = 1;
  cfg.TrueColour = 1;
  cfg.BCE = 1;
  cfg.ScrollOnDisp = 1;
  cfg.RemoteQTitleAction = 1;
  strcpy(cfg.LineCodePage, "UTF-8");
  return cfg;
}

#ifdef MORVA_BENCH_VTERM
int vt_pushline(int, const VTermScreenCell*, void*) { return 1; }
#endif

}  // namespace

// With an argument, only the corpora whose name holds it run (for profiling
// one of them); the memory figures then are left out.
int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : nullptr;
  struct Corpus {
    const char* name;
    std::string data[2];
  };
  const int sizes[2][2] = {{24, 80}, {60, 200}};
  std::vector<Corpus> corpora = {
      {"plain", {plain_corpus(), plain_corpus()}},
      {"sgr", {sgr_corpus(), sgr_corpus()}},
      {"cursor", {cursor_corpus(24, 80), cursor_corpus(60, 200)}},
      {"utf8-cjk", {utf8_corpus(), utf8_corpus()}},
      {"truecolour", {truecolour_corpus(), truecolour_corpus()}},
  };
  for (const Corpus& c : corpora) {
    if (only && !strstr(c.name, only)) continue;
    for (int s = 0; s < 2; s++) {
      int rows = sizes[s][0], cols = sizes[s][1];
      const std::string& data = c.data[s];
      Terminal* term = term_create(bench_config(), nullptr, nullptr);
      term_size(term, rows, cols, 2000);
      char name[96];
      snprintf(name, sizeof name, "terminal %s %dx%d", c.name, cols, rows);
#ifdef MORVA_BENCH_VTERM
      VTerm* vt = vterm_new(rows, cols);
      vterm_set_utf8(vt, 1);
      VTermScreen* vs = vterm_obtain_screen(vt);
      static VTermScreenCallbacks cbs{};
      cbs.sb_pushline = vt_pushline;
      vterm_screen_set_callbacks(vs, &cbs, nullptr);
      vterm_screen_enable_altscreen(vs, 1);
      vterm_screen_reset(vs, 1);
      double ours, theirs;
      // Each pass ends as a display update would, with the scrollback's
      // pending lines compressed (the window updates every 20 ms, that is
      // after several megabytes of a flood; here after every megabyte).
      bench::compare([&] {
                       terminal_input(term, false, data.data(), data.size());
                       term_settle_scrollback(term);
                     },
                     [&] { vterm_input_write(vt, data.data(), data.size()); }, data.size(), &ours, &theirs);
      bench::print_figure(name, ours, "MB/s", "libvterm", theirs);
      vterm_free(vt);
#else
      bench::print_figure(name, bench::measure([&] {
                                  terminal_input(term, false, data.data(), data.size());
                                  term_settle_scrollback(term);
                                }, data.size()),
                          "MB/s");
#endif
      term_free(term);
    }
  }
  if (only) return 0;
  // Scrollback memory for typical text: a full scrollback of the plain corpus.
  {
    Terminal* term = term_create(bench_config(), nullptr, nullptr);
    term_size(term, 24, 80, 20000);
    std::string data = plain_corpus();
    while (term->sb_count < 20000) terminal_input(term, false, data.data(), data.size());
    term_settle_scrollback(term);
    double per_line = double(term->sb_bytes) / term->sb_count + sizeof(void*);
    bench::print_figure("terminal scrollback bytes per line (80 cols, typical text)", per_line, "bytes");
    term_free(term);
  }
  // Direct colours: screen memory per cell (cells, combining area and the
  // lines' colour tables) with palette colours and with direct ones, and a
  // full scrollback of the true-colour corpus.
  {
    auto screen_bytes_per_cell = [](Terminal* term) {
      size_t bytes = 0;
      for (const TermLine* l : term->screen)
        bytes += size_t(l->size) * sizeof(TermChar) + (l->rgb ? size_t(l->cols) * sizeof(TermRgb) : 0) + sizeof(TermLine);
      return double(bytes) / (term->rows * term->cols);
    };
    for (int direct = 0; direct < 2; direct++) {
      Terminal* term = term_create(bench_config(), nullptr, nullptr);
      term_size(term, 60, 200, 20000);
      std::string data = direct ? truecolour_corpus() : sgr_corpus();
      terminal_input(term, false, data.data(), data.size());
      bench::print_figure(direct ? "terminal screen bytes per cell (direct colours)" : "terminal screen bytes per cell (palette colours)",
                          screen_bytes_per_cell(term), "bytes");
      if (direct) {
        while (term->sb_count < 20000) terminal_input(term, false, data.data(), data.size());
        term_settle_scrollback(term);
        bench::print_figure("terminal scrollback bytes per line (200 cols, direct colours)",
                            double(term->sb_bytes) / term->sb_count + sizeof(void*), "bytes");
      }
      term_free(term);
    }
  }
  return 0;
}
