// Shared helpers for the terminal tests: settings with the built-in
// defaults the terminal cares about, a recording window, and a terminal
// that collects its answers.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/terminal.h"
#include "util/memory.h"
#include "util/timer.h"

// Settings are returned by value, so a test that needs a variation edits its own copy and hands it
// to TestTerm, which uses this set by default. Fields not assigned here keep what the empty
// initialiser gives them.
inline SessionConfig term_test_config() {
  SessionConfig cfg{};
  cfg.AutoWrapMode = 1;
  cfg.ScrollbackLines = 200;
  cfg.ANSIColour = 1;
  cfg.Xterm256Colour = 1;
  cfg.TrueColour = 1;
  cfg.BellOverload = 1;
  cfg.BellOverloadN = 5;
  cfg.BellOverloadT = 2000;
  cfg.BellOverloadS = 5000;
  strcpy(cfg.Answerback, "Halde");
  cfg.ScrollOnDisp = 1;
  cfg.RemoteQTitleAction = 1;
  // TestTerm sizes its terminal from its own rows and cols arguments, so changing these two alone
  // does not change that size.
  cfg.TermWidth = 80;
  cfg.TermHeight = 24;
  cfg.Beep = 1;
  cfg.BCE = 1;
  cfg.BlinkText = 0;
  return cfg;
}

// Callbacks become text in log, in arrival order, so tests can compare exact strings. Raw mouse
// mode and printed bytes have their own fields and leave no entry there.
struct RecordingWindow : TermWindowOps {
  std::vector<std::string> log;
  std::string title = "win", icon = "icon";
  void set_window_title(const char* t) override {
    title = t;
    log.push_back("title " + std::string(t));
  }
  void set_icon_title(const char* t) override {
    icon = t;
    log.push_back("icon " + std::string(t));
  }
  // The pointer refers to the member string, so it holds only until that title is next set.
  const char* get_window_title(int which) override { return which ? icon.c_str() : title.c_str(); }
  void request_resize(int c, int r) override { log.push_back("resize " + std::to_string(c) + "x" + std::to_string(r)); }
  void ring_bell(int style) override { log.push_back("bell " + std::to_string(style)); }
  void palette_set(int i, int r, int g, int b) override {
    log.push_back("palette " + std::to_string(i) + " " + std::to_string(r) + "," + std::to_string(g) + "," +
                  std::to_string(b));
  }
  void palette_reset() override { log.push_back("palette reset"); }
  void move_window(int x, int y) override { log.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }
  int raw_mouse = -1;  // the last raw mouse mode set, -1 before any
  void set_raw_mouse_mode(bool flag) override { raw_mouse = flag; }
  bool printer_start(const char* p) override {
    log.push_back("print start " + std::string(p));
    return true;
  }
  std::string printed;
  void printer_write(const char* d, size_t n) override { printed.append(d, n); }
  void printer_finish() override { log.push_back("print end"); }
};

struct TestTerm {
  RecordingWindow win;
  Terminal* term;
  std::string answers;
  explicit TestTerm(int rows = 24, int cols = 80, SessionConfig cfg = term_test_config(), TermDrawing* draw = nullptr) {
    term = term_create(cfg, &win, draw);
    // The lambda captures nothing and gets its TestTerm back through ctx, so the object must stay
    // at one address while the terminal lives.
    term_set_answer(term, [](void* ctx, const char* d, int n) { static_cast<TestTerm*>(ctx)->answers.append(d, size_t(n)); }, this);
    term_size(term, rows, cols, cfg.ScrollbackLines);
  }
  ~TestTerm() { term_free(term); }
  void feed(const std::string& s) { terminal_input(term, false, s.data(), s.size()); }
  void feed_bytewise(const std::string& s) {
    // One call per byte makes escape sequences and UTF-8 characters arrive split, so the parser
    // must carry its state between calls.
    for (char c : s) terminal_input(term, false, &c, 1);
  }
  std::string line(int y) {
    std::vector<char> v = term_line_text(term, y);
    return std::string(v.begin(), v.end());
  }
  std::string screen_text() {
    std::string out;
    // Rows that come back empty at the bottom vanish with the trailing newlines; empty rows above
    // text stay as blank lines.
    for (int y = 0; y < term->rows; y++) out += line(y) + "\n";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  uint32_t attr(int x, int y) { return term->screen[size_t(y)]->chars[x].attr; }
};
