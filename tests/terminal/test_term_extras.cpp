// Operating-system commands, palette, word classes, bell overload,
// remote-controlled printing, untrusted output and settings changes, as rows
// of input and the window operations they cause (fed whole and byte by byte).
#include <gtest/gtest.h>

#include "tests/terminal/term_harness.h"

namespace {

// One test row. The window's log must equal log whole and in order, so an empty log means the
// input caused no logged window operation. setup changes the settings before the terminal is
// built; null keeps the plain test settings.
struct WinRow {
  const char* name;
  std::string input;
  std::vector<std::string> log;
  void (*setup)(SessionConfig&) = nullptr;
};

// A std::string rather than a literal, so that E + "..." in the rows concatenates.
const std::string E = "\033";

// In the C1 row the literal is split after \x9d because a hex escape takes every hex digit that
// follows and would swallow the 2.
std::vector<WinRow> win_rows() {
  return {
      {"OSC 0 sets both titles", E + "]0;hello\007", {"icon hello", "title hello"}},
      {"OSC 2 with ST sets the window title", E + "]2;only\033\\", {"title only"}},
      {"OSC 1 icon title", E + "]1;ic\007", {"icon ic"}},
      {"OSC 21", E + "]21;x\x9c", {"title x"}},
      {"OSC cut by LF changes nothing", E + "]0;ab\ncd", {}},
      {"NoRemoteWinTitle", E + "]0;hello\007", {}, [](SessionConfig& c) { c.NoRemoteWinTitle = 1; }},
      {"C1 OSC", "\x9d" "2;c1\007", {"title c1"}},
      {"long OSC is cut at 2048", E + "]2;" + std::string(3000, 'x') + "\007", {"title " + std::string(2048, 'x')}},
      {"palette entry", E + "]P1ff0000", {"palette 1 255,0,0"}},
      {"palette default foreground", E + "]PG000000", {"palette 256 0,0,0"}},
      {"palette cursor colour", E + "]PL0a0b0c", {"palette 261 10,11,12"}},
      {"palette reset", E + "]R", {"palette reset"}},
      {"bad palette digit abandons", E + "]P1ffz000", {}},
      {"OSC ESC other starts a new escape", E + "]2;ab\033c", {}},
      {"print-only", E + "[5iabc\033[4i", {"print start lp0", "print end"}, [](SessionConfig& c) { strcpy(c.Printer, "lp0"); }},
      {"no printer, no printing", E + "[5iabc\033[4i", {}},
      {"visual bell rings style 2", "\007", {"bell 2"}, [](SessionConfig& c) { c.Beep = 2; }},
  };
}

// Each run gets its own terminal, so no parser state passes from row to row. The bytewise run
// shows that a sequence cut at any point gives the same operations as one fed whole.
void run_win_row(const WinRow& r, bool bytewise) {
  SessionConfig cfg = term_test_config();
  if (r.setup) r.setup(cfg);
  TestTerm t(5, 10, cfg);
  // Drops whatever building the terminal logged, leaving only what the input causes.
  t.win.log.clear();
  if (bytewise) t.feed_bytewise(r.input);
  else t.feed(r.input);
  EXPECT_EQ(t.win.log, r.log) << r.name << (bytewise ? " (byte by byte)" : "");
}

uint32_t g_now = 5000;
uint32_t ticks() { return g_now; }

}  // namespace

TEST(TermExtras, WindowOperationRows) {
  for (const WinRow& r : win_rows()) {
    run_win_row(r, false);
    run_win_row(r, true);
  }
}

TEST(TermExtras, PrintOnlyPassesBytesBeforeTheEndSequence) {
  SessionConfig cfg = term_test_config();
  strcpy(cfg.Printer, "lp0");
  for (int bytewise = 0; bytewise < 2; bytewise++) {
    TestTerm t(5, 10, cfg);
    std::string s = "\033[5ihello\r\nworld\033[4iafter";
    if (bytewise) t.feed_bytewise(s);
    else t.feed(s);
    // Byte by byte, the end sequence arrives in pieces, and none of its bytes may show up in the
    // printed data.
    EXPECT_EQ(t.win.printed, "hello\r\nworld");
    EXPECT_EQ(t.screen_text(), "after");
    EXPECT_FALSE(t.term->printing);
  }
  // With "?" the data is shown as well.
  TestTerm t(5, 10, cfg);
  t.feed("\033[?5ishown\033[4i");
  EXPECT_EQ(t.win.printed, "shown");
  EXPECT_EQ(t.screen_text(), "shown");
}

TEST(TermExtras, WordClassesFromOsc) {
  TestTerm t(5, 10);
  t.feed("\033]W2;xyz\007");
  EXPECT_EQ(t.term->wordness['x'], 2);
  EXPECT_EQ(t.term->wordness['y'], 2);
  EXPECT_EQ(t.term->wordness['z'], 2);
  // A character that was not listed keeps its class.
  EXPECT_EQ(t.term->wordness['w'], 0);
}

// The clock moves only by hand. The six bells come at 5000 to 5500, the next at 9600 (4100 ms
// later, still silent) and the last at 14600, exactly 5000 ms after that silent one, which is
// enough to ring again.
TEST(TermExtras, BellOverload) {
  timer_set_tick_source(ticks);
  timer_reset_for_tests();
  g_now = 5000;
  TestTerm t(5, 10);
  // Counts and clears, so each call covers only the bells since the one before.
  auto rings = [&] {
    int n = 0;
    for (const std::string& s : t.win.log) n += s == "bell 1";
    t.win.log.clear();
    return n;
  };
  // Five bells within the period ring; the sixth starts the overload.
  for (int i = 0; i < 6; i++) {
    t.feed("\007");
    g_now += 100;
  }
  EXPECT_EQ(rings(), 5);
  EXPECT_TRUE(t.term->bell_overloaded);
  // Bells keep it going while they come less than 5 s apart.
  g_now += 4000;
  t.feed("\007");
  EXPECT_EQ(rings(), 0);
  g_now += 5000;
  t.feed("\007");
  EXPECT_EQ(rings(), 1);
  EXPECT_FALSE(t.term->bell_overloaded);
  // A key ends an overload at once.
  for (int i = 0; i < 6; i++) t.feed("\007");
  rings();
  term_key_seen(t.term);
  t.feed("\007");
  EXPECT_EQ(rings(), 1);
  // Leaves neither timers nor this clock behind for later tests.
  timer_reset_for_tests();
  timer_set_tick_source(nullptr);
}

TEST(TermExtras, UntrustedOutputIsTextOnly) {
  TestTerm t(5, 20);
  std::string s = "login\033[2J\033]0;evil\007 ok\r\nnext\tx\x9b" "5i\x07";
  deliver_untrusted_output(t.term, s.data(), s.size());
  // Control bytes vanish but the printable rest of each sequence stays: ESC [2J shows as [2J. CR,
  // LF and tab still work; the tab after "next" goes from column 4 to 8, hence four spaces.
  EXPECT_EQ(t.screen_text(), "login[2J]0;evil ok\nnext    x5i");
  EXPECT_TRUE(t.win.log.empty());
  EXPECT_FALSE(t.term->printing);
}

TEST(TermExtras, ReconfigureAppliesChangedModes) {
  TestTerm t(5, 10);
  // Selects UTF-8 and the line drawing set, both of which the new settings must undo; otherwise
  // the q below would come out as a line.
  t.feed("\033%G\033(0");
  SessionConfig cfg = term_test_config();
  cfg.AutoWrapMode = 0;
  cfg.NoRemoteCharset = 1;
  term_reconfig(t.term, cfg);
  EXPECT_FALSE(t.term->wrap);
  EXPECT_FALSE(t.term->utf);
  t.feed("q0123456789AB");
  // Thirteen characters on ten columns without wrapping: the first nine stay, and 8, 9, A and B
  // overwrite each other in the last column.
  EXPECT_EQ(t.line(0), "q01234567B");
}

// Mouse reporting switched off by the settings in mid-session gives the
// mouse back to selection, and the window its text pointer; with nothing
// to give back, the pointer is left alone.
TEST(TermExtras, ReconfigureWithoutMouseReportingGivesTheMouseBack) {
  for (const char* mode : {"\033[?1000h", "\033[?1002h"}) {
    // Skips the ESC so that the trace is readable.
    SCOPED_TRACE(mode + 1);
    TestTerm t(5, 10);
    t.feed(mode);
    EXPECT_EQ(t.win.raw_mouse, 1);
    EXPECT_NE(t.term->mouse_mode, 0);
    SessionConfig cfg = term_test_config();
    cfg.NoMouseReporting = 1;
    term_reconfig(t.term, cfg);
    EXPECT_EQ(t.term->mouse_mode, 0);
    EXPECT_EQ(t.win.raw_mouse, 0);
  }
  TestTerm t(5, 10);
  SessionConfig cfg = term_test_config();
  term_reconfig(t.term, cfg);
  EXPECT_EQ(t.win.raw_mouse, -1);  // nothing to give back
}

TEST(TermExtras, ReconfigureWithoutPrinterEndsPrinting) {
  SessionConfig cfg = term_test_config();
  strcpy(cfg.Printer, "lp0");
  TestTerm t(5, 10, cfg);
  t.feed("\033[5idata");
  EXPECT_TRUE(t.term->printing);
  cfg.Printer[0] = 0;
  term_reconfig(t.term, cfg);
  EXPECT_FALSE(t.term->printing);
  // Data received before the printer was taken away still reaches it.
  EXPECT_EQ(t.win.printed, "data");
}

TEST(TermExtras, ReentrantInputIsQueued) {
  // Answers that come straight back as input (local echo) must not run the
  // interpreter inside itself.
  struct Echo {
    // The answer callback is a plain function pointer and cannot capture, so the terminal travels
    // through its context pointer.
    Terminal* term;
  } echo{nullptr};
  TestTerm t(5, 20);
  echo.term = t.term;
  term_set_answer(t.term, [](void* ctx, const char* d, int n) {
    Terminal* term = static_cast<Echo*>(ctx)->term;
    std::string shown = "<";
    // ESC is shown as ^, so the echoed answer is plain text and not a sequence to interpret.
    for (int i = 0; i < n; i++) shown += d[i] == '\033' ? '^' : d[i];
    shown += ">";
    terminal_input(term, false, shown.data(), shown.size());
  }, &echo);
  t.feed("a\033[cb");
  // The answer arrives while b is still unread. Queued input waits for the current input to
  // finish, giving ab<...> and not a<...>b.
  EXPECT_EQ(t.line(0), "ab<^[?6c>");
}

TEST(TermExtras, InputWaitsWhileDragging) {
  TestTerm t(5, 20);
  term_set_dragging(t.term, true);
  EXPECT_EQ(terminal_input(t.term, false, "abc", 3), 3);
  EXPECT_EQ(t.screen_text(), "");
  // Ending the drag interprets the held bytes within this call; no further input or timer is
  // needed.
  term_set_dragging(t.term, false);
  EXPECT_EQ(t.screen_text(), "abc");
  EXPECT_EQ(term_backlog(t.term), 0);
}

TEST(TermExtras, LinesPerPage) {
  TestTerm t(5, 20);
  t.feed("\033[30t\033[t\033[5t");
  // Sizes are columns x rows. 30 sets the rows, a missing number means 24, and 5 causes no resize.
  EXPECT_EQ(t.win.log, (std::vector<std::string>{"resize 20x30", "resize 20x24"}));
}
