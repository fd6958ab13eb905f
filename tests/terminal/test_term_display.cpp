// Display update through a recording fake of the drawing operations, with
// the timer queue on a test clock: only changed runs are drawn, the cursor,
// blinking, the 20 ms coalescing, window paints and the visual bell.
#include <gtest/gtest.h>

#include "tests/terminal/term_harness.h"

namespace {

uint32_t g_now = 1000;
uint32_t test_ticks() { return g_now; }

struct RecordingDrawing : TermDrawing {
  std::vector<std::string> log;
  bool have_context = true;
  int token = 0;
  int paint_ms = 0;                // how long each paint takes on the test clock
  std::vector<uint32_t> contexts;  // when each paint began
  void* get_context() override {
    if (!have_context) return nullptr;
    contexts.push_back(g_now);
    return &token;
  }
  void release_context(void*) override { g_now += uint32_t(paint_ms); }
  static std::string text_of(const uint16_t* t, int len) {
    std::string s;
    for (int i = 0; i < len; i++) s += t[i] < 0x80 ? char(t[i]) : '?';
    return s;
  }
  void draw_text(void*, int col, int row, const uint16_t* t, int len, uint32_t attr, int, TermRgb rgb) override {
    std::string s = "text " + std::to_string(col) + "," + std::to_string(row) + " '" + text_of(t, len) + "'";
    if (attr & kAttrActiveCursor) s += " cursor";
    if (attr & kAttrReverse) s += " reverse";
    char buf[40];
    if ((attr & kAttrFgMask) == kColourDirect) snprintf(buf, sizeof buf, " fg #%06x", rgb.fg), s += buf;
    if (((attr & kAttrBgMask) >> kAttrBgShift) == kColourDirect) snprintf(buf, sizeof buf, " bg #%06x", rgb.bg), s += buf;
    if (attr & kAttrCursorShapeMask) s += " shape " + std::to_string((attr & kAttrCursorShapeMask) >> kAttrCursorShapeShift);
    log.push_back(s);
  }
  void draw_cursor(void*, int col, int row, const uint16_t*, int, uint32_t, int) override {
    log.push_back("cursor " + std::to_string(col) + "," + std::to_string(row));
  }
  int char_width(void*, uint32_t c) override { return 1; }
  std::vector<std::string> take() {
    std::vector<std::string> r;
    r.swap(log);
    return r;
  }
};

class TermDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    timer_set_tick_source(test_ticks);
    timer_reset_for_tests();
  }
  void TearDown() override {
    timer_reset_for_tests();
    timer_set_tick_source(nullptr);
  }
  static void advance(int ms) {
    g_now += uint32_t(ms);
    timer_run_due(int(g_now), nullptr);
  }
};

using Log = std::vector<std::string>;

}  // namespace

TEST_F(TermDisplay, UpdatesAreCoalescedThroughTheTimer) {
  RecordingDrawing draw;
  TestTerm t(2, 8, term_test_config(), &draw);
  advance(20);
  draw.take();
  t.feed("ab");
  t.feed("c");
  EXPECT_TRUE(draw.log.empty());  // never drawn while interpreting
  advance(19);
  EXPECT_TRUE(draw.log.empty());
  advance(1);
  // The blank run that began at column 1 was touched, so it is drawn whole.
  EXPECT_EQ(draw.take(), (Log{"text 0,0 'abc'", "text 3,0 ' ' cursor", "cursor 3,0", "text 4,0 '    '"}));
}

// Under a stream of output the next update waits eight times what a paint
// takes, from 20 ms up to 100 ms, counted from the end of the paint.
TEST_F(TermDisplay, UpdateSpacingFollowsThePaintCost) {
  struct Case {
    int paint_ms, delay_ms;
  };
  for (const Case& c : {Case{0, 20}, Case{1, 20}, Case{3, 24}, Case{5, 40}, Case{12, 96}, Case{20, 100}}) {
    SCOPED_TRACE(c.paint_ms);
    timer_reset_for_tests();
    RecordingDrawing draw;
    draw.paint_ms = c.paint_ms;
    TestTerm t(2, 8, term_test_config(), &draw);
    // Output arrives all the time; let the smoothed cost settle.
    for (int ms = 0; ms < 6000; ms++) {
      t.feed("x");
      advance(1);
    }
    ASSERT_GE(draw.contexts.size(), 4u);
    size_t n = draw.contexts.size();
    EXPECT_EQ(int(draw.contexts[n - 1] - draw.contexts[n - 2]), c.paint_ms + c.delay_ms);
    EXPECT_EQ(int(draw.contexts[n - 2] - draw.contexts[n - 3]), c.paint_ms + c.delay_ms);
  }
}

TEST_F(TermDisplay, OnlyChangedRunsAreDrawn) {
  RecordingDrawing draw;
  TestTerm t(2, 8, term_test_config(), &draw);
  t.feed("hello\r\nworld\033[2;8H");
  advance(20);
  draw.take();
  // A change in the middle of a drawn run repaints the run from its start.
  t.feed("\033[1;3HX\033[2;8H");
  advance(20);
  EXPECT_EQ(draw.take(), (Log{"text 0,0 'heXlo   '", "text 7,1 ' ' cursor", "cursor 7,1"}));
  // Nothing changed: only the cursor cell.
  term_update(t.term);
  EXPECT_EQ(draw.take(), (Log{"text 7,1 ' ' cursor", "cursor 7,1"}));
}

TEST_F(TermDisplay, ColourChangeSplitsRuns) {
  RecordingDrawing draw;
  TestTerm t(1, 8, term_test_config(), &draw);
  t.feed("ab\033[7mcd\033[m\033[1;8H");
  advance(20);
  EXPECT_EQ(draw.take(), (Log{"text 0,0 'ab'", "text 2,0 'cd' reverse", "text 4,0 '   '", "text 7,0 ' ' cursor",
                              "cursor 7,0"}));
}

TEST_F(TermDisplay, CursorOnRightHalfIsDrawnOnLeftHalf) {
  RecordingDrawing draw;
  TestTerm t(1, 8, term_test_config(), &draw);
  t.feed("\033%G\xe4\xb8\xad\033[1;2H");
  advance(20);
  Log log = draw.take();
  EXPECT_NE(std::find(log.begin(), log.end(), "cursor 0,0"), log.end());
}

// A wide character is drawn once, over both its cells; the run after it
// starts after its right half (no space drawn over the glyph).
TEST_F(TermDisplay, WideCharacterCoversItsRightHalf) {
  RecordingDrawing draw;
  TestTerm t(1, 8, term_test_config(), &draw);
  t.feed("\033%G\xe4\xb8\xad" "ab\033[1;8H");
  advance(20);
  EXPECT_EQ(draw.take(), (Log{"text 0,0 '?'", "text 2,0 'ab   '", "text 7,0 ' ' cursor", "cursor 7,0"}));
  // Only the right half's attribute changes: nothing is drawn over the glyph.
  t.feed("\033[1;1H\033[7m\xe4\xb8\xad\033[1;8H");
  advance(20);
  Log log = draw.take();
  for (const std::string& s : log) EXPECT_EQ(s.find("text 1,0"), std::string::npos) << s;
}

TEST_F(TermDisplay, WindowPaintRedrawsDamagedCellsImmediately) {
  RecordingDrawing draw;
  TestTerm t(2, 8, term_test_config(), &draw);
  t.feed("abcdefgh\r\nijkl\033[2;8H");
  advance(20);
  draw.take();
  // The damaged cells lie in one drawn run, which is drawn again whole; the
  // undamaged row is left alone.
  term_paint(t.term, 2, 0, 4, 0, true);
  EXPECT_EQ(draw.take(), (Log{"text 0,0 'abcdefgh'", "text 7,1 ' ' cursor", "cursor 7,1"}));
}

TEST_F(TermDisplay, RealBlinkingAlternatesWithSpaces) {
  SessionConfig cfg = term_test_config();
  cfg.BlinkText = 1;
  RecordingDrawing draw;
  TestTerm t(1, 8, cfg, &draw);
  t.feed("\033[5mab\033[m\033[1;8H");
  advance(20);
  Log first = draw.take();
  EXPECT_EQ(first.front(), "text 0,0 'ab     '");
  advance(450);
  Log second = draw.take();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.front(), "text 0,0 '       '");
  advance(450);
  EXPECT_EQ(draw.take().front(), "text 0,0 'ab     '");
  // Without focus the text stays visible.
  term_set_focus(t.term, false);
  advance(450);
  advance(450);
  for (const std::string& s : draw.take()) EXPECT_EQ(s.find("'       '"), std::string::npos) << s;
}

TEST_F(TermDisplay, ReverseVideoFlashLastsAtLeast100ms) {
  RecordingDrawing draw;
  TestTerm t(1, 4, term_test_config(), &draw);
  advance(20);
  draw.take();
  t.feed("\033[?5h");
  advance(10);
  t.feed("\033[?5l");
  advance(20);
  Log during = draw.take();
  ASSERT_FALSE(during.empty());
  EXPECT_NE(during.front().find("reverse"), std::string::npos);
  advance(80);
  Log after = draw.take();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front().find("reverse"), std::string::npos);
}

TEST_F(TermDisplay, ScrollOnDisp) {
  for (int on = 0; on < 2; on++) {
    SessionConfig cfg = term_test_config();
    cfg.ScrollOnDisp = on;
    RecordingDrawing draw;
    TestTerm t(2, 8, cfg, &draw);
    for (int i = 0; i < 6; i++) t.feed("x\r\n");
    advance(20);
    term_scroll_view(t.term, 0, -3);
    advance(20);
    t.feed("y");
    advance(20);
    EXPECT_EQ(t.term->disptop, on ? 0 : -3);
  }
}

TEST_F(TermDisplay, NoContextNoDrawing) {
  RecordingDrawing draw;
  draw.have_context = false;
  TestTerm t(2, 8, term_test_config(), &draw);
  t.feed("abc");
  advance(20);
  EXPECT_TRUE(draw.log.empty());
}

TEST_F(TermDisplay, CursorKindsAndBlink) {
  SessionConfig cfg = term_test_config();
  cfg.BlinkCur = 1;
  struct KindDrawing : RecordingDrawing {
    std::vector<uint32_t> kinds;
    void draw_cursor(void*, int, int, const uint16_t*, int, uint32_t attr, int) override {
      kinds.push_back(attr & (kAttrActiveCursor | kAttrPassiveCursor | kAttrWrapPendingCursor));
    }
    int caret_blink_time() override { return 500; }
  } draw;
  TestTerm t(1, 4, cfg, &draw);
  t.feed("abcd");  // wrap pending in the last column
  advance(20);
  ASSERT_FALSE(draw.kinds.empty());
  EXPECT_EQ(draw.kinds.back(), kAttrActiveCursor | kAttrWrapPendingCursor);
  draw.kinds.clear();
  advance(500);  // blink phase off: no cursor drawn
  EXPECT_TRUE(draw.kinds.empty());
  advance(500);
  ASSERT_FALSE(draw.kinds.empty());
  EXPECT_EQ(draw.kinds.back() & kAttrActiveCursor, kAttrActiveCursor);
  draw.kinds.clear();
  term_set_focus(t.term, false);
  advance(20);
  ASSERT_FALSE(draw.kinds.empty());
  EXPECT_EQ(draw.kinds.back() & kAttrPassiveCursor, kAttrPassiveCursor);
  draw.kinds.clear();
  t.feed("\033[?25l");
  advance(20);
  EXPECT_TRUE(draw.kinds.empty());
}

TEST_F(TermDisplay, ScrollingMovesPixelsAndDrawsOnlyNewRows) {
  struct ScrollDrawing : RecordingDrawing {
    bool scroll_rows(void*, int top, int bottom, int lines) override {
      log.push_back("scroll " + std::to_string(top) + "," + std::to_string(bottom) + " by " + std::to_string(lines));
      return true;
    }
  } draw;
  TestTerm t(3, 6, term_test_config(), &draw);
  t.feed("aaa\r\nbbb\r\nccc");
  advance(20);
  draw.take();
  t.feed("\r\nddd\r\neee");
  advance(20);
  // Of the moved row only the cell where the cursor was drawn is redrawn.
  EXPECT_EQ(draw.take(), (Log{"scroll 0,2 by 2", "text 3,0 ' '", "text 0,1 'ddd   '", "text 0,2 'eee'",
                              "text 3,2 ' ' cursor", "cursor 3,2", "text 4,2 '  '"}));
  // Without the window's help everything changed is redrawn from the cells.
  RecordingDrawing plain;
  TestTerm u(3, 6, term_test_config(), &plain);
  u.feed("aaa\r\nbbb\r\nccc");
  advance(20);
  plain.take();
  u.feed("\r\nddd\r\neee");
  advance(20);
  Log log = plain.take();
  EXPECT_EQ(log.front(), "text 0,0 'ccc   '");
}

TEST_F(TermDisplay, RightToLeftTextIsReordered) {
  struct UnitDrawing : RecordingDrawing {
    std::vector<uint16_t> row0;
    void draw_text(void* c, int col, int row, const uint16_t* t, int len, uint32_t attr, int la, TermRgb rgb) override {
      if (row == 0)
        for (int i = 0; i < len; i++) {
          if (size_t(col + i) >= row0.size()) row0.resize(size_t(col + i + 1), 0);
          row0[size_t(col + i)] = t[i];
        }
      RecordingDrawing::draw_text(c, col, row, t, len, attr, la, rgb);
    }
  };
  for (int disabled = 0; disabled < 2; disabled++) {
    SessionConfig cfg = term_test_config();
    cfg.DisableBidi = disabled;
    cfg.DisableArabicShaping = 1;
    UnitDrawing draw;
    TestTerm t(2, 6, cfg, &draw);
    t.feed("\033%G\xd7\x90\xd7\x91\xd7\x92\033[2;1H");  // alef bet gimel
    advance(20);
    ASSERT_EQ(draw.row0.size(), 6u);
    // Logical order as received; with bidi the right-to-left row is shown
    // from the right edge in visual order.
    if (disabled) EXPECT_EQ(draw.row0, (std::vector<uint16_t>{0x5D0, 0x5D1, 0x5D2, ' ', ' ', ' '}));
    else EXPECT_EQ(draw.row0, (std::vector<uint16_t>{' ', ' ', ' ', 0x5D2, 0x5D1, 0x5D0}));
  }
}

// The window reports the focus on every idle pass of its message loop; that
// is not output, so a view the user scrolled back stays where it is (with
// ScrollOnDisp only output brings it back to the bottom).
TEST_F(TermDisplay, FocusReportsKeepAScrolledBackView) {
  SessionConfig cfg = term_test_config();
  cfg.ScrollOnDisp = 1;
  RecordingDrawing draw;
  TestTerm t(3, 8, cfg, &draw);
  for (int i = 0; i < 10; i++) t.feed("line\r\n");
  advance(20);
  term_scroll_view(t.term, 0, -4);
  for (int i = 0; i < 3; i++) {
    term_set_focus(t.term, true);
    advance(20);
  }
  EXPECT_EQ(t.term->disptop, -4);
  term_set_focus(t.term, false);
  term_set_focus(t.term, true);
  advance(20);
  EXPECT_EQ(t.term->disptop, -4);
  t.feed("more");
  advance(20);
  EXPECT_EQ(t.term->disptop, 0);
}

// Direct colours reach the drawing with their runs: a change of colour
// splits a run even where the attribute word is the same, and an unchanged
// colour leaves the run alone.
TEST_F(TermDisplay, DirectColoursSplitRunsAndReachTheDrawing) {
  RecordingDrawing draw;
  TestTerm t(1, 8, term_test_config(), &draw);
  t.feed("\033[38;2;255;0;0mab\033[38;2;0;0;255mcd\033[48;2;1;2;3me\033[m\033[1;8H");
  advance(20);
  EXPECT_EQ(draw.take(), (Log{"text 0,0 'ab' fg #ff0000", "text 2,0 'cd' fg #0000ff", "text 4,0 'e' fg #0000ff bg #010203",
                              "text 5,0 '  '", "text 7,0 ' ' cursor", "cursor 7,0"}));
  // The same colour written again draws nothing new; another one redraws its run.
  t.feed("\033[1;1H\033[38;2;255;0;0ma\033[1;8H");
  advance(20);
  EXPECT_EQ(draw.take(), (Log{"text 7,0 ' ' cursor", "cursor 7,0"}));
  t.feed("\033[1;2H\033[38;2;255;0;1mb\033[1;8H");
  advance(20);
  EXPECT_EQ(draw.take(), (Log{"text 0,0 'a' fg #ff0000", "text 1,0 'b' fg #ff0001", "text 7,0 ' ' cursor", "cursor 7,0"}));
}

// With TrueColour off a direct colour is shown as the nearest entry of the
// 256-colour palette.
TEST_F(TermDisplay, DirectColoursApproximatedWhenTrueColourIsOff) {
  struct AttrDrawing : RecordingDrawing {
    std::vector<uint32_t> attrs;
    void draw_text(void* c, int col, int row, const uint16_t* t, int len, uint32_t attr, int la, TermRgb rgb) override {
      if (row == 0 && !(attr & kAttrCursorBits)) attrs.push_back(attr & kAttrColourMask);
      RecordingDrawing::draw_text(c, col, row, t, len, attr, la, rgb);
    }
  };
  struct Case {
    uint32_t rgb, entry;
  };
  const Case cases[] = {{0xFF0000, 196}, {0x000000, 16}, {0xFFFFFF, 231}, {0x808080, 244}, {0x5F87AF, 67}, {0x0A0A0A, 232}};
  for (const Case& c : cases) {
    SessionConfig cfg = term_test_config();
    cfg.TrueColour = 0;
    AttrDrawing draw;
    TestTerm t(2, 4, cfg, &draw);
    char seq[64];
    snprintf(seq, sizeof seq, "\033[38;2;%u;%u;%u;48;2;%u;%u;%umA\033[2;1H", c.rgb >> 16, c.rgb >> 8 & 0xFF, c.rgb & 0xFF,
             c.rgb >> 16, c.rgb >> 8 & 0xFF, c.rgb & 0xFF);
    t.feed(seq);
    advance(20);
    ASSERT_FALSE(draw.attrs.empty());
    EXPECT_EQ(draw.attrs[0], c.entry | c.entry << kAttrBgShift) << std::hex << c.rgb;
  }
}

// Synchronised output: nothing is drawn while the mode is set, the frame
// appears when it is reset, and a mode never reset holds the display for
// 150 ms at most.
TEST_F(TermDisplay, SynchronisedOutputHoldsTheDisplayWithATimeLimit) {
  RecordingDrawing draw;
  TestTerm t(1, 8, term_test_config(), &draw);
  advance(20);
  draw.take();
  t.feed("\033[?2026hab");
  advance(100);
  EXPECT_TRUE(draw.log.empty());
  t.feed("cd\033[?2026l");
  advance(20);
  EXPECT_EQ(draw.take(), (Log{"text 0,0 'abcd'", "text 4,0 ' ' cursor", "cursor 4,0", "text 5,0 '   '"}));

  t.feed("\033[?2026h\033[1;1Hx");
  advance(140);
  EXPECT_TRUE(draw.log.empty());
  term_paint(t.term, 0, 0, 7, 0, true);  // a window paint waits too
  EXPECT_TRUE(draw.log.empty());
  advance(10);
  EXPECT_FALSE(draw.take().empty());
  EXPECT_FALSE(t.term->sync_output);
  t.answers.clear();
  t.feed("\033[?2026$p");
  EXPECT_EQ(t.answers, "\033[?2026;2$y");
  // Output after the limit is drawn as usual.
  t.feed("y");
  advance(20);
  EXPECT_FALSE(draw.take().empty());
}

// Focus reports (mode 1004) only while the application asks for them.
TEST_F(TermDisplay, FocusReportsWhileModeIsSet) {
  TestTerm t(1, 8, term_test_config());
  term_set_focus(t.term, false);
  term_set_focus(t.term, true);
  EXPECT_EQ(t.answers, "");
  t.feed("\033[?1004h");
  term_set_focus(t.term, false);
  term_set_focus(t.term, false);  // no change, no report
  term_set_focus(t.term, true);
  EXPECT_EQ(t.answers, "\033[O\033[I");
  t.feed("\033[?1004l");
  term_set_focus(t.term, false);
  EXPECT_EQ(t.answers, "\033[O\033[I");
  SessionConfig cfg = term_test_config();
  cfg.NoFocusReporting = 1;
  TestTerm off(1, 8, cfg);
  off.feed("\033[?1004h");
  term_set_focus(off.term, false);
  EXPECT_EQ(off.answers, "");
}

// DECSCUSR: the shape rides on the cursor's run; 0 and a reset go back to
// the configured cursor; NoRemoteCursorShape ignores the requests.
TEST_F(TermDisplay, CursorShapeFromTheApplication) {
  struct Case {
    const char* seq;
    const char* cursor_run;
    int blink;
  };
  const Case cases[] = {
      {"\033[2 q", "text 1,0 ' ' cursor shape 1", 0}, {"\033[4 q", "text 1,0 ' ' cursor shape 2", 0},
      {"\033[5 q", "text 1,0 ' ' cursor shape 3", 1}, {"\033[6 q\033[0 q", "text 1,0 ' ' cursor", -1},
      {"\033[3 q\033c", "text 0,0 ' ' cursor", -1},   {"\033[7 q", "text 1,0 ' ' cursor", -1},
  };
  for (int ignore = 0; ignore < 2; ignore++) {
    for (const Case& c : cases) {
      SessionConfig cfg = term_test_config();
      cfg.NoRemoteCursorShape = ignore;
      RecordingDrawing draw;
      TestTerm t(1, 8, cfg, &draw);
      t.feed(std::string("a") + c.seq);
      advance(20);
      Log log = draw.take();
      std::string want = ignore && std::string(c.seq).find("\033c") == std::string::npos ? "text 1,0 ' ' cursor" : c.cursor_run;
      EXPECT_NE(std::find(log.begin(), log.end(), want), log.end()) << c.seq << " ignore " << ignore;
      EXPECT_EQ(t.term->cursor_blink, ignore ? -1 : c.blink) << c.seq;
    }
  }
}
