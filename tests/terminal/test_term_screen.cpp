// Screen, scrollback and line storage: the compressed line format, sizing,
// scrollback limits, erasing into the scrollback, screen switching.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/terminal/term_harness.h"

namespace {

TermLine* random_line(std::mt19937& rng, int cols) {
  TermLine* line = newline_cells(cols, TermChar{kCharBlank, kAttrDefault, 0});
  static const uint32_t chars[] = {0xD820, 0xD841, 0xD842, 0xD961, 0x4E2D, kCharRightHalf, 0xE9, 0x1F600,
                                   0x10FFFF, 0xFFFFFFFF, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000};
  // Direct colours too: foreground, background or both, in runs and alone.
  static const uint32_t attrs[] = {kAttrDefault, 1 | (2 << 9), 200 | (17 << 9), kAttrDefault | kAttrBold,
                                   kAttrStored, 0x20500 | kAttrReverse | kAttrBlink,
                                   (kAttrDefault & ~kAttrFgMask) | kAttrFgDirect,
                                   (kAttrDefault & ~kAttrBgMask) | kAttrBgDirect | kAttrBold,
                                   kAttrFgDirect | kAttrBgDirect};
  static const uint32_t rgbs[] = {0, 0xFFFFFF, 0x102030, 0x7F8081};
  int mode = int(rng() % 3);
  for (int i = 0; i < cols; i++) {
    if (mode == 0 || rng() % 4 == 0) {
      line->chars[i].chr = chars[rng() % (sizeof chars / sizeof chars[0])];
      line->chars[i].attr = attrs[rng() % (sizeof attrs / sizeof attrs[0])];
      if (attr_direct(line->chars[i].attr))
        line_set_rgb(line, i, TermRgb{rgbs[rng() % 4], rgbs[rng() % 4]});
    }
    if (rng() % 7 == 0) {
      int n = int(rng() % 4);
      for (int k = 0; k < n; k++) add_cc(line, i, 0x300 + rng() % 0x30);
    }
  }
  line->lattr = uint16_t(rng() % 0x40);
  return line;
}

bool same_line(const TermLine* a, const TermLine* b) {
  if (a->cols != b->cols || a->lattr != b->lattr) return false;
  for (int i = 0; i < a->cols; i++)
    if (!termchars_equal_including_cc(a, i, b, i)) return false;
  return true;
}

}  // namespace

TEST(TermScreen, CompressionRoundTrips) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 3000; iter++) {
    int cols = 1 + int(rng() % 300);
    TermLine* line = random_line(rng, cols);
    size_t len;
    uint8_t* enc = compress_line(line, &len);
    TermLine* back = decompress_line(enc, len);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(same_line(line, back)) << "iteration " << iter;
    EXPECT_TRUE(back->temporary);
    mem_free(enc);
    freeline(back);
    freeline(line);
  }
}

TEST(TermScreen, BlankLineCompressesToAFewBytes) {
  TermLine* line = newline_cells(80, TermChar{kCharBlank, kAttrDefault, 0});
  size_t len;
  uint8_t* enc = compress_line(line, &len);
  // cols, lattr, then one or two runs per stream.
  EXPECT_LE(len, 16u);
  TermLine* back = decompress_line(enc, len);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(same_line(line, back));
  for (int i = 0; i < 80; i++) EXPECT_EQ(back->chars[i].cc_next, 0);
  mem_free(enc);
  freeline(back);
  freeline(line);
}

// Every byte of a record is needed: any shorter prefix is refused (no line,
// no read past its end), never decoded into a different line.
TEST(TermScreen, TruncatedRecordsAreRejected) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 200; iter++) {
    TermLine* line = random_line(rng, 40);
    size_t len;
    uint8_t* enc = compress_line(line, &len);
    for (size_t cut = 0; cut < len; cut++) {
      // A copy of exactly `cut` bytes, so that ASan sees any over-read.
      std::vector<uint8_t> prefix(enc, enc + cut);
      TermLine* back = decompress_line(prefix.data(), cut);
      EXPECT_EQ(back, nullptr) << "record of " << len << " bytes cut to " << cut;
      if (back) freeline(back);
    }
    mem_free(enc);
    freeline(line);
  }
}

// Lines of text as programs write them: a run of one character page (the
// line set's ASCII, plain ASCII or another page, with letters, digits and
// other codes), sometimes followed by other characters, then blanks; the
// attributes uniform or not, with or without combining characters and
// direct colours.
TermLine* text_line(std::mt19937& rng, int cols) {
  TermLine* line = newline_cells(cols, TermChar{kCharBlank, kAttrDefault, 0});
  static const uint32_t pages[] = {0xD800, 0, 0xD900, 0x4E00, 0x80, 0xFFFFFF80};
  uint32_t page = pages[rng() % 6];
  int len = int(rng() % uint32_t(cols + 1));
  for (int i = 0; i < len; i++) {
    uint32_t low = rng() % 3 ? uint32_t(" abcxyzABZ019"[rng() % 13]) : uint32_t(rng() % 128);
    line->chars[i].chr = page | low;
  }
  if (len < cols && rng() % 3 == 0) line->chars[len + int(rng() % uint32_t(cols - len))].chr = 0x1F600;
  if (rng() % 4 == 0) line->chars[rng() % uint32_t(cols)].chr = 0xD841;
  uint32_t attr = rng() % 2 ? kAttrDefault : (kAttrDefault | kAttrBold);
  if (rng() % 5 == 0) attr = (kAttrDefault & ~kAttrFgMask) | kAttrFgDirect;
  for (int i = 0; i < cols; i++) {
    line->chars[i].attr = attr;
    if (attr_direct(attr)) line_set_rgb(line, i, TermRgb{0x102030, 0});
  }
  if (rng() % 3 == 0) line->chars[rng() % uint32_t(cols)].attr = kAttrDefault | kAttrUnder;
  if (rng() % 4 == 0) add_cc(line, int(rng() % uint32_t(cols)), 0x301);
  line->lattr = uint16_t(rng() % 2 ? 0 : rng() % 0x40);
  return line;
}

TEST(TermScreen, TextLinesRoundTripAndRefuseTruncation) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 2000; iter++) {
    int cols = 1 + int(rng() % 200);
    TermLine* line = text_line(rng, cols);
    size_t len;
    uint8_t* enc = compress_line(line, &len);
    TermLine* back = decompress_line(enc, len);
    ASSERT_NE(back, nullptr) << "iteration " << iter;
    EXPECT_TRUE(same_line(line, back)) << "iteration " << iter;
    freeline(back);
    if (iter % 10 == 0) {
      for (size_t cut = 0; cut < len; cut++) {
        std::vector<uint8_t> prefix(enc, enc + cut);
        TermLine* part = decompress_line(prefix.data(), cut);
        EXPECT_EQ(part, nullptr) << "record of " << len << " bytes cut to " << cut;
        if (part) freeline(part);
      }
    }
    mem_free(enc);
    freeline(line);
  }
}

// A typical line of text: well under a byte per character.
TEST(TermScreen, TextLineCompressesBelowAByteACharacter) {
  TermLine* line = newline_cells(80, TermChar{kCharBlank, kAttrDefault, 0});
  const char* text = "the quick brown fox jumps over the lazy dog again and again";
  int n = int(strlen(text));
  for (int i = 0; i < n; i++) line->chars[i].chr = 0xD800 | uint32_t(text[i]);
  size_t len;
  uint8_t* enc = compress_line(line, &len);
  EXPECT_LT(len, size_t(n));
  TermLine* back = decompress_line(enc, len);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(same_line(line, back));
  mem_free(enc);
  freeline(back);
  freeline(line);
}

TEST(TermScreen, ShrinkAtBottomPushesLinesAndGrowPullsThemBack) {
  TestTerm t(5, 10);
  t.feed("1\r\n2\r\n3\r\n4\r\n5");
  term_size(t.term, 3, 10, 200);
  EXPECT_EQ(t.screen_text(), "3\n4\n5");
  EXPECT_EQ(t.term->curs_y, 2);
  EXPECT_EQ(t.term->sb_count, 2);
  term_size(t.term, 5, 10, 200);
  EXPECT_EQ(t.screen_text(), "1\n2\n3\n4\n5");
  EXPECT_EQ(t.term->curs_y, 4);
  EXPECT_EQ(t.term->sb_count, 0);
}

TEST(TermScreen, ShrinkWithCursorHigherDeletesBottomRows) {
  TestTerm t(5, 10);
  t.feed("1\r\n2\033[5;1H5\033[2;1H");
  term_size(t.term, 3, 10, 200);
  EXPECT_EQ(t.screen_text(), "1\n2");
  EXPECT_EQ(t.term->sb_count, 0);
}

TEST(TermScreen, ScrollbackLimit) {
  SessionConfig cfg = term_test_config();
  cfg.ScrollbackLines = 0;
  TestTerm zero(3, 10, cfg);
  zero.feed("1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(zero.term->sb_count, 0);

  TestTerm t(3, 10);
  for (int i = 0; i < 20; i++) t.feed(std::to_string(i) + "\r\n");
  EXPECT_EQ(t.term->sb_count, 18);
  term_size(t.term, 3, 10, 5);
  EXPECT_EQ(t.term->sb_count, 5);
  EXPECT_EQ(t.line(-1), "17");
  EXPECT_EQ(t.line(-5), "13");
}

// Lines scrolled off wait uncompressed until the display update settles
// them; a flood drops most of them unread. Whatever the mix of pending and
// compressed lines, the scrollback holds the newest lines in order, through
// reading, settling, resizing and a wide screen that bounds the pending ones.
TEST(TermScreen, PendingScrollbackLinesKeepTheirOrder) {
  struct Case {
    int cols, savelines, lines;
    bool settle_midway;
  };
  const Case cases[] = {
      {10, 50, 40, false},   // fewer lines than the scrollback
      {10, 50, 500, false},  // a flood: most are dropped while pending
      {10, 50, 500, true},
      {1000, 2000, 1500, false},  // wide: only some fit pending, the rest are compressed
      {1000, 2000, 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cols << " cols, " << c.savelines << " saved, " << c.lines);
    SessionConfig cfg = term_test_config();
    cfg.ScrollbackLines = c.savelines;
    TestTerm t(3, c.cols, cfg);
    for (int i = 0; i < c.lines; i++) {
      t.feed("line " + std::to_string(i) + "\r\n");
      if (c.settle_midway && i == c.lines / 2) term_settle_scrollback(t.term);
    }
    // Three rows: the last two lines and the empty cursor row stay on screen.
    int expect = std::min(c.savelines, c.lines - 2);
    ASSERT_EQ(t.term->sb_count, expect);
    EXPECT_GT(t.term->sb_pend_count, 0);  // the case reads through pending lines
    EXPECT_EQ(t.line(-1), "line " + std::to_string(c.lines - 3));
    EXPECT_EQ(t.line(-expect), "line " + std::to_string(c.lines - 2 - expect));
    t.feed("more\r\n");  // pending again after reading settled them
    EXPECT_EQ(t.line(-1), "line " + std::to_string(c.lines - 2));
    // Growing pulls nothing back (no lines were pushed by shrinking), and
    // shrinking pushes the top rows after the pending ones.
    term_size(t.term, 2, c.cols, c.savelines);
    EXPECT_EQ(t.line(-1), "line " + std::to_string(c.lines - 1));
    EXPECT_EQ(t.line(-2), "line " + std::to_string(c.lines - 2));
    term_settle_scrollback(t.term);
    EXPECT_GT(t.term->sb_bytes, 0u);
  }
}

TEST(TermScreen, AbsurdScrollbackSettingIsClamped) {
  SessionConfig cfg = term_test_config();
  cfg.ScrollbackLines = -5;
  TestTerm t(3, 10, cfg);
  EXPECT_EQ(t.term->savelines, 0);
  term_size(t.term, 3, 10, 2000000000);
  EXPECT_EQ(t.term->savelines, kMaxScrollback);
}

TEST(TermScreen, ViewStaysOnTextWhileScrolledBack) {
  TestTerm t(3, 10);
  for (int i = 0; i < 10; i++) t.feed(std::to_string(i) + "\r\n");
  term_scroll_view(t.term, 0, -4);
  ASSERT_EQ(t.term->disptop, -4);
  std::string before = t.line(t.term->disptop);
  t.feed("x\r\n");
  EXPECT_EQ(t.line(t.term->disptop), before);
}

TEST(TermScreen, EraseToScrollbackSavesNonBlankPart) {
  SessionConfig cfg = term_test_config();
  cfg.EraseToScrollback = 1;
  TestTerm t(5, 10, cfg);
  t.feed("a\r\nb\033[2J");
  EXPECT_EQ(t.screen_text(), "");
  EXPECT_EQ(t.term->sb_count, 2);
  EXPECT_EQ(t.line(-2), "a");
  EXPECT_EQ(t.line(-1), "b");
}

TEST(TermScreen, ResetWithEraseToScrollbackKeepsTextAndHomesCursor) {
  SessionConfig cfg = term_test_config();
  cfg.EraseToScrollback = 1;
  TestTerm t(5, 10, cfg);
  t.feed("a\r\nb\033c");
  EXPECT_EQ(t.line(-1), "b");
  EXPECT_EQ(t.term->curs_y, 0);
}

TEST(TermScreen, AltScreenShowsMainAboveWithEraseToScrollback) {
  SessionConfig cfg = term_test_config();
  cfg.EraseToScrollback = 1;
  TestTerm t(5, 10, cfg);
  t.feed("one\r\ntwo\033[?1049h");
  EXPECT_EQ(term_sblines(t.term), 2);
  EXPECT_EQ(t.line(-2), "one");
  EXPECT_EQ(t.line(-1), "two");
  t.feed("\033[?1049l");
  EXPECT_EQ(t.screen_text(), "one\ntwo");
  EXPECT_EQ(t.term->curs_x, 3);
  EXPECT_EQ(t.term->curs_y, 1);
}

TEST(TermScreen, ClearScrollback) {
  TestTerm t(3, 10);
  for (int i = 0; i < 10; i++) t.feed("x\r\n");
  t.feed("\033[3J");
  EXPECT_EQ(t.term->sb_count, 0);
}

TEST(TermScreen, CombiningSurvivesScrollback) {
  TestTerm t(2, 10);
  t.feed("\033%Ge\xcc\x81\xcc\x82x\r\n\r\n\r\n");
  EXPECT_EQ(t.line(-2), "e\xcc\x81\xcc\x82x");
}

TEST(TermScreen, ResizeKeepsCombiningAndClampsCursor) {
  TestTerm t(5, 10);
  t.feed("\033%Ga\xcc\x81" "bcdefghi");
  term_size(t.term, 5, 3, 200);
  EXPECT_EQ(t.line(0), "a\xcc\x81" "bc");
  EXPECT_EQ(t.term->curs_x, 2);
  term_size(t.term, 5, 20, 200);
  EXPECT_EQ(t.line(0), "a\xcc\x81" "bc");
}

TEST(TermScreen, RemoteResizeRequestsAreClamped) {
  TestTerm t(5, 10);
  t.feed("\033[8;99999;99999t\033[?3h");
  ASSERT_EQ(t.win.log.size(), 2u);
  EXPECT_EQ(t.win.log[0], "resize " + std::to_string(kMaxCols) + "x" + std::to_string(kMaxRows));
  EXPECT_EQ(t.win.log[1], "resize 132x5");
  SessionConfig cfg = term_test_config();
  cfg.NoRemoteResize = 1;
  TestTerm n(5, 10, cfg);
  n.feed("\033[8;30;100t\033[?3h\033[3;10;10t");
  EXPECT_TRUE(n.win.log.empty());
}

// Direct colours stay with their text through the scrollback (shrinking
// pushes lines into it, growing pulls them back), narrowing and widening,
// combining characters on the same line, and lines scrolled off the top.
TEST(TermScreen, DirectColoursSurviveScrollbackAndResizing) {
  TestTerm t(4, 10);
  t.feed("\033%G\033[38;2;1;2;3mab\033[48;2;4;5;6mc\xcc\x81\033[m\r\nplain\r\n\033[38;2;7;8;9mx\033[m\r\nlast");
  auto rgb = [&](int y, int x) {
    TermLine* l = fetch_line(t.term, y);
    TermRgb c = rgb_used(l->chars[x].attr, line_rgb(l, x));
    bool direct = attr_direct(l->chars[x].attr);
    release_line(l);
    return direct ? c : TermRgb{0xDEAD, 0xDEAD};
  };
  auto check = [&](int y0, const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(rgb(y0, 0), (TermRgb{0x010203, 0}));
    EXPECT_EQ(rgb(y0, 1), (TermRgb{0x010203, 0}));
    EXPECT_EQ(rgb(y0, 2), (TermRgb{0x010203, 0x040506}));
    EXPECT_EQ(rgb(y0, 3), (TermRgb{0xDEAD, 0xDEAD}));  // erased with the default colours
    EXPECT_EQ(rgb(y0 + 2, 0), (TermRgb{0x070809, 0}));
  };
  check(0, "as written");
  term_size(t.term, 2, 10, 200);  // the first two lines go into the scrollback
  check(-2, "in the scrollback");
  term_size(t.term, 4, 10, 200);
  check(0, "pulled back");
  term_size(t.term, 4, 3, 200);
  EXPECT_EQ(rgb(0, 2), (TermRgb{0x010203, 0x040506}));
  term_size(t.term, 4, 12, 200);
  check(0, "narrowed and widened");
  EXPECT_EQ(t.line(0), "abc\xcc\x81");
  t.feed("\r\n\r\n\r\n\r\n");  // scrolled off the top
  check(-4, "scrolled into the scrollback");
}
