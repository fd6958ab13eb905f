// Fuzz target for the terminal emulator: arbitrary bytes into terminal_input
// with random sizes and settings, resizes, resets, settings changes, display
// updates and scrolling interleaved. Screen invariants are checked after
// every step and any breach aborts.
//
// Input: byte 0 and 1 pick the start size, byte 2 the settings; then
// records: a header byte h below 0xF0 feeds the next h + 1 bytes (split in
// two at a point chosen by the data); 0xF0 resizes (two bytes), 0xF1 resets,
// 0xF2 takes new settings (one byte), 0xF3 runs the display update, 0xF4
// scrolls the view (one byte), 0xF5 feeds the next byte-counted run as
// untrusted text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "terminal/terminal.h"

namespace {

[[noreturn]] void fail(const char* what, int line) {
  std::fprintf(stderr, "fuzz_terminal: %s (line %d)\n", what, line);
  std::abort();
}
#define CHECK(c) \
  do {           \
    if (!(c)) fail(#c, __LINE__); \
  } while (0)

struct CheckingDrawing : TermDrawing {
  Terminal* term = nullptr;
  int ctx_token = 1;
  void* get_context() override { return &ctx_token; }
  void release_context(void*) override {}
  void check(int col, int row, int len) {
    CHECK(row >= 0 && row < term->rows);
    CHECK(col >= 0 && col < term->cols);
    CHECK(len > 0);
  }
  void draw_text(void*, int col, int row, const uint16_t*, int len, uint32_t, int, TermRgb) override {
    check(col, row, len);
  }
  void draw_cursor(void*, int col, int row, const uint16_t*, int len, uint32_t, int) override { check(col, row, len); }
  bool scroll_rows(void*, int top, int bottom, int lines) override {
    CHECK(top >= 0 && top <= bottom && bottom < term->rows);
    CHECK(lines != 0 && lines < bottom - top + 1 && -lines < bottom - top + 1);
    return true;
  }
  int char_width(void*, uint32_t c) override { return c >= 0x1100 && (c & 1) ? 2 : 1; }
};

SessionConfig config_from(uint8_t b) {
  SessionConfig cfg{};
  cfg.AutoWrapMode = !(b & 1);
  cfg.DECOriginMode = b & 2;
  cfg.BCE = b & 4;
  cfg.EraseToScrollback = b & 8;
  cfg.NoAltScreen = b & 16;
  cfg.LFImpliesCR = b & 32;
  cfg.CJKAmbigWide = b & 64;
  cfg.BlinkText = b & 128;
  cfg.ANSIColour = 1;
  cfg.Xterm256Colour = 1;
  cfg.TrueColour = b % 5 != 0;
  cfg.ScrollbackLines = (b * 37) % 300 - 20;  // some negative
  cfg.BellOverload = 1;
  cfg.BellOverloadN = 5;
  cfg.BellOverloadT = 2000;
  cfg.BellOverloadS = 5000;
  cfg.Beep = 2;
  cfg.RemoteQTitleAction = b % 3;
  cfg.ScrollOnDisp = 1;
  cfg.BlinkCur = b & 1;
  strcpy(cfg.Answerback, "^M^<0x41>^?^~x");
  if (b & 0x10) strcpy(cfg.Printer, "fuzz printer");
  if (b & 0x20) strcpy(cfg.LineCodePage, "UTF-8");
  return cfg;
}

void check_invariants(Terminal* t) {
  CHECK(t->rows >= 1 && t->cols >= 1);
  CHECK(int(t->screen.size()) == t->rows);
  CHECK(int(t->alt_screen.size()) == t->rows);
  CHECK(t->curs_x >= 0 && t->curs_x < t->cols);
  CHECK(t->curs_y >= 0 && t->curs_y < t->rows);
  CHECK(t->marg_t >= 0 && t->marg_t <= t->marg_b && t->marg_b < t->rows);
  CHECK(t->sb_count <= t->savelines);
  CHECK(t->disptop <= 0 && t->disptop >= -term_sblines(t));
  CHECK(t->tempsblines <= t->sb_count);
  for (const std::vector<TermLine*>* scr : {&t->screen, &t->alt_screen})
    for (TermLine* line : *scr)
      for (int x = 0; x < line->cols; x++)
        if (attr_direct(line->chars[x].attr)) CHECK(line->rgb != nullptr);  // a direct colour has its table
  for (TermLine* line : t->screen) {
    CHECK(line->cols == t->cols);
    CHECK(line->size >= line->cols);
    for (int x = 0; x < line->cols; x++) {
      int k = x, depth = 0;
      while (line->chars[k].cc_next) {
        k += line->chars[k].cc_next;
        CHECK(k >= line->cols && k < line->size);
        CHECK(++depth <= kMaxCombining);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  CheckingDrawing draw;
  TermWindowOps win;
  SessionConfig cfg = config_from(data[2]);
  Terminal* t = term_create(cfg, &win, &draw);
  draw.term = t;
  term_set_answer(t, [](void*, const char*, int len) { CHECK(len > 0); }, nullptr);
  term_size(t, 1 + data[0] % 40, 1 + data[1] % 120, cfg.ScrollbackLines);
  check_invariants(t);
  size_t i = 3;
  while (i < size) {
    uint8_t h = data[i++];
    if (h < 0xF0) {
      size_t n = size_t(h) + 1;
      if (n > size - i) n = size - i;
      size_t cut = n ? data[i] % n : 0;
      terminal_input(t, false, data + i, cut);
      terminal_input(t, false, data + i + cut, n - cut);
      i += n;
    } else if (h == 0xF0 && i + 2 <= size) {
      term_size(t, 1 + data[i] % 40, 1 + data[i + 1] % 120, data[i] % 50);
      i += 2;
    } else if (h == 0xF1) {
      term_reset_from_window(t);
    } else if (h == 0xF2 && i < size) {
      term_reconfig(t, config_from(data[i++]));
    } else if (h == 0xF3) {
      term_update(t);
    } else if (h == 0xF4 && i < size) {
      term_scroll_view(t, int(data[i] % 3) - 1, int(int8_t(data[i])));
      i++;
    } else if (h == 0xF5 && i < size) {
      size_t n = data[i++];
      if (n > size - i) n = size - i;
      deliver_untrusted_output(t, data + i, n);
      i += n;
    }
    check_invariants(t);
  }
  term_update(t);
  for (int y = -term_sblines(t); y < t->rows; y++) term_line_text(t, y);
  term_free(t);
  return 0;
}
