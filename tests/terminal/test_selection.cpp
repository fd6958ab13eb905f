// Selection, copying, mouse reporting and pasting against a real Terminal.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "aux_fakes.h"
#include "terminal/copy_format.h"
#include "terminal/ldisc_terminal.h"
#include "terminal/selection.h"
#include "tests/terminal/term_harness.h"

namespace {

// Turns UTF-16 into UTF-8 so that expectations can be plain byte strings. The pair D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. A high surrogate at the very
// end has no partner and is encoded alone.
std::string utf8(const uint16_t* t, int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    uint32_t c = t[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) c = 0x10000 + ((c - 0xD800) << 10) + (t[++i] - 0xDC00);
    if (c < 0x80)
      s += char(c);
    else if (c < 0x800)
      s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
    else if (c < 0x10000)
      s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
    else
      s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F)), s += char(0x80 | ((c >> 6) & 0x3F)),
          s += char(0x80 | (c & 0x3F));
  }
  return s;
}

// One unit for each char, meant for ASCII: where char is signed, a byte above 0x7F would be
// sign-extended to 0xFFxx.
std::vector<uint16_t> u16(const std::string& s) { return std::vector<uint16_t>(s.begin(), s.end()); }

SessionConfig sel_config() {
  SessionConfig cfg = term_test_config();
  SessionConfig defaults;
  settings_defaults(defaults);
  // Double clicks find word ends through this table, and the expected words in the rows rest on
  // its default contents.
  memcpy(cfg.Wordness, defaults.Wordness, sizeof cfg.Wordness);
  // Lets shift take the mouse back from an application that asked for reports. Rows that need
  // shift reported switch it off.
  cfg.MouseOverride = 1;
  return cfg;
}

// A terminal wired like the window wires it: session hooks, selection,
// recorded clipboard, bytes and pastes.
struct SelTerm {
  // Declared first, so the terminal is built before the session and selection that point to it and
  // destroyed after them.
  TestTerm t;
  TermSession session;
  TermSelection sel;
  // A write is recorded when it happens, so an empty list means that nothing was copied, which
  // differs from copying an empty text.
  std::vector<std::string> clips;  // UTF-8 of each clipboard write
  std::vector<std::vector<uint32_t>> clip_attrs;
  std::string sent;                 // mouse reports
  // Kept apart and not joined, since the paste tests count the pieces as well as reading them.
  std::vector<std::string> pastes;  // each send_unicode call
  int paste_requests = 0;

  explicit SelTerm(SessionConfig cfg = sel_config(), int rows = 5, int cols = 20) : t(rows, cols, cfg) {
    session.term = t.term;
    term_session_connect(&session);
    TermSelectionOutput out;
    // The callbacks capture nothing and find their recorder through this pointer. A SelTerm must
    // therefore stay where it was built and not be copied or moved.
    out.ctx = out.send_ctx = this;
    out.send_bytes = [](void* c, const char* d, int n) {
      static_cast<SelTerm*>(c)->sent.append(d, size_t(n));
    };
    out.send_unicode = [](void* c, const uint16_t* u, int n) {
      static_cast<SelTerm*>(c)->pastes.push_back(utf8(u, n));
    };
    out.write_clipboard = [](void* c, const uint16_t* text, const uint32_t* attrs, const TermRgb*, int n, bool) {
      auto* s = static_cast<SelTerm*>(c);
      // The length leaves out the terminating zero, but the zero must be there. The attributes run
      // parallel to the text, with n entries.
      EXPECT_EQ(text[n], 0);
      s->clips.push_back(utf8(text, n));
      s->clip_attrs.emplace_back(attrs, attrs + n);
    };
    out.request_paste = [](void* c) { static_cast<SelTerm*>(c)->paste_requests++; };
    term_selection_init(&sel, t.term, nullptr, out);
    term_selection_attach(&sel, &session);
  }
  // Undoes the constructor in reverse order, while the terminal is still alive.
  ~SelTerm() {
    term_selection_detach(&sel, &session);
    term_session_disconnect(&session);
  }
  // Coordinates are zero-based window cells and may lie outside the window, as they do when a drag
  // leaves it. The role is worked out on each call from the terminal's own button setting.
  void mouse(int button, int action, int x, int y, bool shift = false, bool ctrl = false, bool alt = false) {
    term_mouse(&sel, button, mouse_button_role(button, t.term->cfg.MouseIsXterm), action, x, y, shift, ctrl,
               alt);
  }
  std::string last_clip() { return clips.empty() ? "<none>" : clips.back(); }
};

// Events: button, action, column, row, modifiers ("s" shift, "c" ctrl, "a"
// alt).
struct Ev {
  int button, action, x, y;
  const char* mods = "";
};
constexpr int L = kMouseLeft, M = kMouseMiddle, R = kMouseRight;
constexpr int C1 = kMouseClick, C2 = kMouseDoubleClick, C3 = kMouseTripleClick, D = kMouseDrag,
              U = kMouseRelease;

// Selection state lives in the SelTerm, so a gesture may be split over several calls, with output
// or checks between the drag and the release.
void play(SelTerm& st, const std::vector<Ev>& evs) {
  for (const Ev& e : evs) {
    std::string m = e.mods;
    st.mouse(e.button, e.action, e.x, e.y, m.find('s') != std::string::npos, m.find('c') != std::string::npos,
             m.find('a') != std::string::npos);
  }
}

// The copied text is compared whole, so a missing or extra line break fails a row just as a wrong
// column does.
struct SelCase {
  const char* name;
  const char* screen;  // bytes fed to the terminal (20 columns, 5 rows)
  int rect_select, mouse_is_xterm;
  std::vector<Ev> events;
  const char* copied;  // last clipboard text, "<none>" when nothing was copied
};

// Both ends of a linear drag are included: from column 6 of row 0 to column 5 of row 1 gives
// "world,foo.bar" and "second". A drag ending at column -3 of row 2 ends at the last column of row
// 1 instead. The click count is part of the action, so a row can begin with a double or triple
// click.
TEST(Selection, SelectsAndCopiesAsTheMouseSays) {
  // In row 0 the w is at column 6, the comma at 11, the dot at 15 and the last r at 18. Row 1 has
  // three blanks at columns 11 to 13 and its x at 14.
  const char* words = "hello world,foo.bar\r\nsecond line   x\r\n  third";
  // Seventeen a's fill columns 0 to 16 and bcd takes 17 to 19. A drag from column 15 to column 3
  // of the next row therefore copies "aa", "bcd" and "efgh" as one run.
  const char* wrapped = "aaaaaaaaaaaaaaaaabcdefgh ij\r\nnext";  // 20 columns: wraps after "bcd"
  // Extending moves the end nearer to the click: with columns 6 to 10 selected, a click at 2 moves
  // the start and gives "llo world". A rectangle cuts the same columns from each row, so (1,0) to
  // (4,2) takes columns 1 to 4 of three rows, with no break after the last. Alt reverses the
  // RectSelect setting. On a double-width line window columns 0 to 9 are cells 0 to 4, hence
  // "hello".
  const SelCase cases[] = {
      {"double click takes a word",
       words,
       0,
       0,
       {{L, C1, 7, 0}, {L, U, 7, 0}, {L, C2, 7, 0}, {L, U, 7, 0}},
       "world"},
      {"comma ends a word, dot does not", words, 0, 0, {{L, C2, 13, 0}, {L, U, 13, 0}}, "foo.bar"},
      {"double click on blanks takes the blank run", words, 0, 0, {{L, C2, 12, 1}, {L, U, 12, 1}}, "   "},
      {"triple click takes the line with its break",
       words,
       0,
       0,
       {{L, C3, 3, 1}, {L, U, 3, 1}},
       "second line   x\r\n"},
      {"drag after triple click extends by lines",
       words,
       0,
       0,
       {{L, C3, 3, 0}, {L, D, 1, 2}, {L, U, 1, 2}},
       "hello world,foo.bar\r\nsecond line   x\r\n  third\r\n"},
      {"linear drag over two lines",
       words,
       0,
       0,
       {{L, C1, 6, 0}, {L, D, 5, 1}, {L, U, 5, 1}},
       "world,foo.bar\r\nsecond"},
      {"dragging backwards selects the same way",
       words,
       0,
       0,
       {{L, C1, 5, 1}, {L, D, 6, 0}, {L, U, 6, 0}},
       "world,foo.bar\r\nsecond"},
      {"past the end of text: no trailing blanks, a line break",
       words,
       0,
       0,
       {{L, C1, 13, 1}, {L, D, 18, 1}, {L, U, 18, 1}},
       " x\r\n"},
      {"click without moving copies nothing", words, 0, 0, {{L, C1, 3, 0}, {L, U, 3, 0}}, "<none>"},
      {"alt drag is rectangular",
       words,
       0,
       0,
       {{L, C1, 1, 0, "a"}, {L, D, 4, 2, "a"}, {L, U, 4, 2, "a"}},
       "ello\r\necon\r\n thi"},
      {"alt drag is linear with RectSelect on",
       words,
       1,
       0,
       {{L, C1, 1, 0, "a"}, {L, D, 4, 1, "a"}, {L, U, 4, 1, "a"}},
       "ello world,foo.bar\r\nsecon"},
      {"RectSelect alone is rectangular",
       words,
       1,
       0,
       {{L, C1, 2, 1}, {L, D, 0, 0}, {L, U, 0, 0}},
       "hel\r\nsec"},
      {"a wrapped line copies without a break",
       wrapped,
       0,
       0,
       {{L, C1, 15, 0}, {L, D, 3, 1}, {L, U, 3, 1}},
       "aabcdefgh"},
      {"a word continues across a wrap",
       wrapped,
       0,
       0,
       {{L, C2, 1, 1}, {L, U, 1, 1}},
       "aaaaaaaaaaaaaaaaabcdefgh"},
      {"middle extends in compromise mode",
       words,
       0,
       0,
       {{L, C1, 0, 0}, {L, D, 4, 0}, {L, U, 4, 0}, {M, C1, 10, 0}, {M, U, 10, 0}},
       "hello world"},
      {"extend moves the nearer end",
       words,
       0,
       0,
       {{L, C1, 6, 0}, {L, D, 10, 0}, {L, U, 10, 0}, {M, C1, 2, 0}, {M, U, 2, 0}},
       "llo world"},
      {"right extends in xterm mode",
       words,
       0,
       1,
       {{L, C1, 0, 1}, {L, D, 5, 1}, {L, U, 5, 1}, {R, C1, 10, 1}, {R, U, 10, 1}},
       "second line"},
      {"drag left of the window ends the previous row",
       words,
       0,
       0,
       {{L, C1, 15, 0}, {L, D, -3, 2}, {L, U, -3, 2}},
       ".bar\r\nsecond line   x\r\n"},
      {"drag right of the window takes the last column",
       words,
       0,
       0,
       {{L, C1, 16, 1}, {L, D, 50, 1}, {L, U, 50, 1}},
       "\r\n"},
      {"a double-width line halves the column",
       "\033#6hello world",
       0,
       0,
       {{L, C1, 0, 0}, {L, D, 9, 0}, {L, U, 9, 0}},
       "hello"},
      {"a line wrapped early for a wide character leaves out its last column",
       "\033%Gaaaaaaaaaaaaaaaaaaa\xe4\xb8\xad" "b",
       0,
       0,
       {{L, C1, 0, 0}, {L, D, 2, 1}, {L, U, 2, 1}},
       "aaaaaaaaaaaaaaaaaaa\xe4\xb8\xad" "b"},
      {"rectangular extend moves the far corner's sides",
       words,
       1,
       0,
       {{L, C1, 1, 0}, {L, D, 4, 2}, {L, U, 4, 2}, {M, C1, 8, 1}, {M, U, 8, 1}},
       "ello wor\r\necond li"},
      {"rectangular extend towards the top left keeps the bottom right",
       words,
       1,
       0,
       {{L, C1, 1, 1}, {L, D, 4, 2}, {L, U, 4, 2}, {M, C1, 0, 0}, {M, U, 0, 0}},
       "hello\r\nsecon\r\n  thi"},
      {"extend after a double click keeps extending by words",
       words,
       0,
       0,
       {{L, C2, 1, 0}, {L, U, 1, 0}, {M, C1, 8, 0}, {M, U, 8, 0}},
       "hello world"},
  };
  for (const SelCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionConfig cfg = sel_config();
    cfg.RectSelect = c.rect_select;
    cfg.MouseIsXterm = c.mouse_is_xterm;
    // Built anew for each case, after the settings are filled in, so no selection or clipboard
    // text carries over.
    SelTerm st(cfg);
    st.t.feed(c.screen);
    play(st, c.events);
    EXPECT_EQ(st.last_clip(), c.copied);
  }
}

// The cells are a at 0, two ideographs at 1 to 4, e with its accent at 5, a blank at 6, the emoji
// at 7 and 8, and the exclamation mark at 9. A wide character fills two cells but is copied once.
// The drag to column 12 runs past the text and so adds a line break. Column 2 is the right half of
// the first ideograph and still selects both.
TEST(Selection, WideCharactersAndCombiningMarksCopyOnce) {
  SessionConfig cfg = sel_config();
  SelTerm st(cfg);
  st.t.feed("\033%G");  // UTF-8
  // The literal is split before the e because a hex escape takes in all hex digits that follow it.
  st.t.feed(
      "a\xe4\xb8\xad\xe6\x96\x87"
      "e\xcc\x81 \xf0\x9f\x98\x80!");
  play(st, {{L, C1, 0, 0}, {L, D, 12, 0}, {L, U, 12, 0}});
  EXPECT_EQ(st.last_clip(),
            "a\xe4\xb8\xad\xe6\x96\x87"
            "e\xcc\x81 \xf0\x9f\x98\x80!\r\n");
  // Double click on a CJK character: the ideographs are one class.
  play(st, {{L, C2, 2, 0}, {L, U, 2, 0}});
  EXPECT_EQ(st.last_clip(), "\xe4\xb8\xad\xe6\x96\x87");
}

// In the line-drawing set l, q and k are shown as a corner, a line and a corner. RawCNP chooses
// whether these shapes or the letters behind them are copied.
TEST(Selection, LineDrawingCopiesAsBoxCharactersOrLettersWithRawCnp) {
  for (int raw : {0, 1}) {
    SessionConfig cfg = sel_config();
    cfg.RawCNP = raw;
    SelTerm st(cfg);
    st.t.feed("\033(0lqk\033(B");
    play(st, {{L, C3, 0, 0}, {L, U, 0, 0}});
    EXPECT_EQ(st.last_clip(), raw ? "lqk\r\n" : "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90\r\n");
  }
}

TEST(Selection, CellsAreCopiedThroughTheWindowsCharacterTables) {
  // The font members come last with defaults, so only the double-byte row has to name them.
  struct Row {
    const char* name;
    const char* line_cp;
    int vt_mode, raw_cnp;
    const char* feed;
    const char* copied;
    int font_cp = 1252, dbcs_font = 0;
  } rows[] = {
      {"line code page bytes", "KOI8-U", 4, 0, "\xc1\xc2 x", "\xd0\xb0\xd0\xb1 x\r\n"},
      {"a double-byte font's lead byte takes the next cell", "Use font encoding", 4, 0, "x\xe0\x40y",
       "x\xe6\xbc\xbey\r\n", 932, 1},
      {"poor man's line drawing copies what is shown", "ISO-8859-1", 3, 0, "\033(0lqk\033(B", "+-+\r\n"},
      {"RawCNP copies the line set's letters", "ISO-8859-1", 3, 1, "\033(0lqk\033(B", "lqk\r\n"},
      {"the UK set as the display shows it", "ISO-8859-1", 4, 0, "\033(Aab\033(B", "ab\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CharsetTables tables;
    CharsetSettings cs;
    strcpy(cs.LineCodePage, r.line_cp);
    cs.FontVTMode = r.vt_mode;
    tables.font_codepage = r.font_cp;
    tables.dbcs_screen_font = r.dbcs_font;
    // Builds the tables from the line code page, VT mode and font values, so all of these are set
    // beforehand.
    init_charset_tables(cs, &tables);
    SessionConfig cfg = sel_config();
    cfg.RawCNP = r.raw_cnp;
    SelTerm st(cfg);
    // Replaces the null the constructor passed. From here cells are translated by the same tables
    // as a window would use.
    st.sel.tables = &tables;
    st.t.feed(r.feed);
    play(st, {{L, C3, 0, 0}, {L, U, 0, 0}});
    EXPECT_EQ(st.last_clip(), r.copied);
    // A double click on a Cyrillic letter takes the letters only.
    if (r.line_cp[0] == 'K') {
      play(st, {{L, C2, 1, 0}, {L, U, 1, 0}});
      EXPECT_EQ(st.last_clip(), "\xd0\xb0\xd0\xb1");
    }
  }
}

// Attributes come one for each copied unit. SGR 31 puts colour 1 in the foreground bits, and the 0
// in the next sequence clears bold and red before underline is set, so c shows underline alone.
TEST(Selection, CopiedTextCarriesCellAttributes) {
  SelTerm st;
  st.t.feed("a\033[1;31mb\033[0;4mc");
  play(st, {{L, C1, 0, 0}, {L, D, 2, 0}, {L, U, 2, 0}});
  ASSERT_EQ(st.last_clip(), "abc");
  const std::vector<uint32_t>& a = st.clip_attrs.back();
  EXPECT_EQ(a[0], kAttrDefault);
  EXPECT_EQ(a[1], (kAttrDefault & ~kAttrFgMask) | 1 | kAttrBold);
  EXPECT_EQ(a[2], kAttrDefault | kAttrUnder);
}

TEST(Selection, ScrollbackRowsAreSelectableAndCopyAllTakesEverything) {
  SelTerm st;
  std::string out;
  for (int i = 1; i <= 8; i++) out += "line " + std::to_string(i) + "\r\n";
  out += "last";
  st.t.feed(out);  // 5 rows: lines 1..4 in the scrollback
  term_scroll_view(st.t.term, 0, -4);
  play(st, {{L, C1, 5, 0}, {L, D, 5, 1}, {L, U, 5, 1}});
  EXPECT_EQ(st.last_clip(), "1\r\nline 2");
  // Takes the scrollback and the screen whatever the view shows, and ends the last line with a
  // break too.
  term_copy_all(&st.sel);
  std::string all;
  for (int i = 1; i <= 8; i++) all += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(st.last_clip(), all + "last\r\n");
  // Dragging above the window scrolls the view up.
  term_scroll_view(st.t.term, -1, 0);
  play(st, {{L, C1, 0, 1}, {L, D, 0, -1}});
  // The view's top is zero at the live screen and negative in the scrollback. One drag event at
  // row -1 moves it up by one line.
  EXPECT_EQ(st.t.term->disptop, -1);
  play(st, {{L, U, 0, -1}});
}

// The double click selects columns 0 to 4. Output on other rows leaves the selection alone, but
// the X at row 1, column 3, counted from one, lands on the first l and drops it.
TEST(Selection, WritingOverTheSelectionDropsItAndHighlightFollowsIt) {
  SelTerm st;
  st.t.feed("hello world");
  play(st, {{L, C2, 1, 0}, {L, U, 1, 0}});
  EXPECT_EQ(st.sel.state, kSelSelected);
  EXPECT_TRUE(term_selection_covers(&st.sel, 4, 0));
  EXPECT_FALSE(term_selection_covers(&st.sel, 5, 0));
  st.t.feed("\r\n\r\nelsewhere");
  EXPECT_EQ(st.sel.state, kSelSelected);
  st.t.feed("\033[1;3HX");
  EXPECT_EQ(st.sel.state, kSelNone);
  EXPECT_FALSE(term_selection_covers(&st.sel, 4, 0));
}

TEST(Selection, OutputWaitsWhileDraggingAndAppearsOnRelease) {
  SelTerm st;
  st.t.feed("abc");
  play(st, {{L, C1, 0, 0}, {L, D, 2, 0}});
  // Held back while the button is down, so the text under the pointer cannot change in the middle
  // of a drag. The release copies the old "abc" first, and then XYZ appears.
  st.t.feed("XYZ");
  EXPECT_EQ(st.t.line(0), "abc");
  play(st, {{L, U, 2, 0}});
  EXPECT_EQ(st.last_clip(), "abc");
  EXPECT_EQ(st.t.line(0), "abcXYZ");
}

// Calls the scroll hook directly with a region, a line count and a scrollback flag. The text
// itself does not move, so only the selection's coordinates are tested.
TEST(Selection, FollowsTextWhenTheScreenScrolls) {
  SelTerm st;
  st.t.feed("\r\n\r\nword");
  play(st, {{L, C2, 1, 2}, {L, U, 1, 2}});
  // Up by one line moves the selection from row 2 to row 1. The later count of -2 moves it down
  // again, to row 3.
  term_selection_scrolled(&st.sel, 0, 4, 1, true);
  EXPECT_TRUE(term_selection_covers(&st.sel, 0, 1));
  EXPECT_FALSE(term_selection_covers(&st.sel, 0, 2));
  term_selection_scrolled(&st.sel, 0, 4, -2, false);
  EXPECT_TRUE(term_selection_covers(&st.sel, 0, 3));
  // Pushed out of a region without scrollback: squeezed to nothing.
  term_selection_scrolled(&st.sel, 3, 4, 2, false);
  EXPECT_EQ(st.sel.state, kSelNone);
}

// A row expects either report bytes or copied text: a gesture goes to the application or makes a
// selection, not both.
struct ReportCase {
  const char* name;
  const char* modes;  // fed first
  int override_, no_reporting;
  std::vector<Ev> events;
  std::string sent;
  const char* copied;
};

// A report is ESC [ M and three bytes: button code plus 32, then column and row plus 33. Left,
// middle and right are 0, 1 and 2, and a release is 3, written as '#'. Right at column 3, row 4
// gives 34, 36, 37, which reads "$% after the M. Ctrl and shift add 16 and 4, so left becomes 52,
// the character '4'.
TEST(MouseReporting, SendsXtermSequences) {
  // Reports name the cell as stored, not as shown. On a double-width line columns 10 and 11 are
  // both cell 5, sent as '&'. In the Hebrew row the press at column 3 hits the word's last letter,
  // cell 5, and the release at column 5 its first, cell 3.
  const ReportCase cases[] = {
      {"press and release in ?1000",
       "\033[?1000h",
       1,
       0,
       {{L, C1, 0, 0}, {L, U, 0, 0}},
       "\033[M !!\033[M#!!",
       "<none>"},
      {"drag reports nothing in ?1000",
       "\033[?1000h",
       1,
       0,
       {{L, C1, 1, 1}, {L, D, 2, 1}, {L, U, 2, 1}},
       "\033[M \"\"\033[M##\"",
       "<none>"},
      {"left drag is code 64 in ?1002",
       "\033[?1002h",
       1,
       0,
       {{L, C1, 1, 1}, {L, D, 2, 1}},
       "\033[M \"\"\033[M@#\"",
       "<none>"},
      {"middle and right buttons",
       "\033[?1000h",
       1,
       0,
       {{M, C1, 0, 0}, {M, U, 0, 0}, {R, C1, 3, 4}},
       "\033[M!!!\033[M#!!\033[M\"$%",
       "<none>"},
      {"a second press of the held button is ignored",
       "\033[?1000h",
       1,
       0,
       {{L, C1, 0, 0}, {L, C2, 0, 0}},
       "\033[M !!",
       "<none>"},
      {"ctrl adds 16, shift 4 without override",
       "\033[?1000h",
       0,
       0,
       {{L, C1, 0, 0, "cs"}},
       "\033[M4!!",
       "<none>"},
      {"shift with override selects instead",
       "\033[?1000h",
       1,
       0,
       {{L, C1, 0, 0, "s"}, {L, D, 2, 0, "s"}, {L, U, 2, 0, "s"}},
       "",
       "abc"},
      {"NoMouseReporting selects",
       "\033[?1000h",
       1,
       1,
       {{L, C1, 0, 0}, {L, D, 2, 0}, {L, U, 2, 0}},
       "",
       "abc"},
      {"mode off selects",
       "\033[?1000h\033[?1000l",
       1,
       0,
       {{L, C1, 0, 0}, {L, D, 2, 0}, {L, U, 2, 0}},
       "",
       "abc"},
      {"column 200 is byte 233", "\033[?1000h", 1, 0, {{L, C1, 200, 0}}, "\033[M \xe9!", "<none>"},
      {"a double-width line reports the character's column",
       "\033#6\033[?1000h",
       1,
       0,
       {{L, C1, 10, 0}, {L, U, 11, 0}},
       "\033[M &!\033[M#&!",
       "<none>"},
      {"reordered right-to-left text reports the cell as written",
       "\033%Gab \xd7\x90\xd7\x91\xd7\x92\r\n\033[?1000h",
       1,
       0,
       {{L, C1, 3, 0}, {L, U, 5, 0}},
       "\033[M &!\033[M#$!",
       "<none>"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    SessionConfig cfg = sel_config();
    cfg.MouseOverride = c.override_;
    cfg.NoMouseReporting = c.no_reporting;
    // Wide enough for column 200 to exist, so that row tests the byte 200 + 33 = 233 and not an
    // edge of the window.
    SelTerm st(cfg, 5, 250);
    st.t.feed(c.modes);
    // Fed after the modes, to give the rows that select something to copy.
    st.t.feed("abc");
    play(st, c.events);
    EXPECT_EQ(st.sent, c.sent);
    EXPECT_EQ(st.last_clip(), c.copied);
  }
}

// Column 280 and row 250 would need 313 and 283, which do not fit in a byte, so both are sent as
// 255. The terminal is 300 by 300 so that the limit comes from the encoding and not from the
// window.
TEST(MouseReporting, ColumnsBeyondTheEncodingAreClamped) {
  SelTerm st(sel_config(), 300, 300);
  st.t.feed("\033[?1000h");
  play(st, {{L, C1, 280, 250}});
  EXPECT_EQ(st.sent, "\033[M \xff\xff");
}

TEST(MouseWheel, ScrollsTheViewOrReportsButtons) {
  SelTerm st(sel_config(), 6, 20);
  for (int i = 0; i < 20; i++) st.t.feed("x\r\n");
  // Half a notch does nothing yet but is remembered: the second 60 completes 120 and scrolls three
  // lines. The -240 that follows would go six lines down and stops at the bottom.
  term_mouse_wheel(&st.sel, 60, 0, 0, false, false, false);
  EXPECT_EQ(st.t.term->disptop, 0);
  term_mouse_wheel(&st.sel, 60, 0, 0, false, false, false);
  EXPECT_EQ(st.t.term->disptop, -3);
  term_mouse_wheel(&st.sel, -240, 0, 0, false, false, false);
  EXPECT_EQ(st.t.term->disptop, 0);
  st.t.feed("\033[?1000h");
  term_mouse_wheel(&st.sel, 120, 1, 2, false, false, false);
  term_mouse_wheel(&st.sel, -120, 1, 2, false, false, false);
  // Wheel up is code 64 and down 65, sent as '`' and 'a', each followed at once by a release.
  // Column 1 and row 2 become '"' and '#'.
  EXPECT_EQ(st.sent, "\033[M`\"#\033[M#\"#\033[Ma\"#\033[M#\"#");
  st.sent.clear();
  term_mouse_wheel(&st.sel, 120, 1, 2, true, false,
                   false);  // Shift overrides: scrolls
  EXPECT_EQ(st.sent, "");
  EXPECT_EQ(st.t.term->disptop, -3);
}

// In mode 2 the right button has no mouse role, shown as 0.
TEST(MouseButtons, RolesAndClickCounts) {
  struct Row {
    int mode, left, middle, right;
  } rows[] = {{0, kMouseSelect, kMouseExtend, kMousePaste},
              {1, kMouseSelect, kMousePaste, kMouseExtend},
              {2, kMouseSelect, kMouseExtend, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(mouse_button_role(L, r.mode), r.left);
    EXPECT_EQ(mouse_button_role(M, r.mode), r.middle);
    EXPECT_EQ(mouse_button_role(R, r.mode), r.right);
  }
  // Clicks count up while the same button comes again within 500 ms, and start over after three.
  // The press at 1500 is thus 1 again, the one at 1600 is 1 because the button changed, and the
  // one at 2200 because 600 ms have passed.
  MouseClickState cs;
  EXPECT_EQ(mouse_click_count(&cs, L, 1000, 500), 1);
  EXPECT_EQ(mouse_click_count(&cs, L, 1200, 500), 2);
  EXPECT_EQ(mouse_click_count(&cs, L, 1400, 500), 3);
  EXPECT_EQ(mouse_click_count(&cs, L, 1500, 500), 1);
  EXPECT_EQ(mouse_click_count(&cs, R, 1600, 500), 1);
  EXPECT_EQ(mouse_click_count(&cs, R, 2200, 500), 1);
  // The paste role asks the window for the clipboard.
  SelTerm st;
  st.mouse(R, C1, 0, 0);
  // The press only asks for the text. Pasting is a separate call, made once the clipboard has been
  // read.
  EXPECT_EQ(st.paste_requests, 1);
}

// CR LF becomes a single CR, while a lone LF passes unchanged. A short text goes out inside the
// call itself, and a long one waits to be sent by term_paste_step.
TEST(Paste, LineEndsBecomeCrAndLongPastesGoALineAtATime) {
  SelTerm st;
  std::vector<uint16_t> t = u16("a\r\nb\rc\nd");
  term_selection_paste(&st.sel, t.data(), int(t.size()));
  ASSERT_EQ(st.pastes.size(), 1u);
  EXPECT_EQ(st.pastes[0], "a\rb\rc\nd");
  EXPECT_FALSE(term_paste_pending(&st.sel));

  st.pastes.clear();
  std::string big;
  // Each line is 49 letters and CR LF, 51 units, so twenty of them make 1020.
  for (int i = 0; i < 20; i++) big += std::string(49, char('a' + i)) + "\r\n";  // 1020 units
  t = u16(big);
  term_selection_paste(&st.sel, t.data(), int(t.size()));
  EXPECT_TRUE(st.pastes.empty());
  int steps = 0;
  while (term_paste_step(&st.sel)) steps++;
  // A step returns true when it had something to send, so the loop counts twenty lines, and the
  // call that ends it is not counted.
  EXPECT_EQ(steps, 20);
  ASSERT_EQ(st.pastes.size(), 20u);
  EXPECT_EQ(st.pastes[0], std::string(49, 'a') + "\r");
  EXPECT_EQ(st.pastes[19], std::string(49, 't') + "\r");
  EXPECT_FALSE(term_paste_pending(&st.sel));

  // A long text without a line end goes in one step.
  st.pastes.clear();
  t = u16(std::string(300, 'z'));
  term_selection_paste(&st.sel, t.data(), int(t.size()));
  EXPECT_TRUE(st.pastes.empty());
  EXPECT_TRUE(term_paste_step(&st.sel));
  EXPECT_FALSE(term_paste_step(&st.sel));
  ASSERT_EQ(st.pastes.size(), 1u);
  EXPECT_EQ(st.pastes[0], std::string(300, 'z'));

  // A key press cancels what is left.
  st.pastes.clear();
  term_selection_paste(&st.sel, t.data(), int(t.size()));
  term_paste_step(&st.sel);
  term_paste_cancel(&st.sel);
  EXPECT_FALSE(term_paste_step(&st.sel));
  EXPECT_EQ(st.pastes.size(), 1u);
  // Nothing on the clipboard sends nothing.
  term_selection_paste(&st.sel, nullptr, 0);
  EXPECT_EQ(st.pastes.size(), 1u);
}

// A paste counts as typing: with ScrollOnKey the view returns to the
// bottom, without it the view stays where it was.
TEST(Paste, CountsAsAKeyForTheView) {
  for (int scroll_on_key : {0, 1}) {
    SessionConfig cfg = sel_config();
    cfg.ScrollOnKey = scroll_on_key;
    SelTerm st(cfg);
    for (int i = 0; i < 20; i++) st.t.feed("x\r\n");
    // Puts the view three lines up in the scrollback, so that a return to the bottom can be seen.
    term_scroll_view(st.t.term, 0, -3);
    ASSERT_EQ(st.t.term->disptop, -3);
    std::vector<uint16_t> t = u16("typed");
    term_selection_paste(&st.sel, t.data(), int(t.size()));
    EXPECT_EQ(st.t.term->disptop, scroll_on_key ? 0 : -3);
    EXPECT_EQ(st.pastes.size(), 1u);
  }
}

TEST(Paste, ReportsAndPastesReachTheBackEndThroughTheLineDiscipline) {
  RecordingBackend be;
  RecordingTerminal lt;
  lt.utf8 = true;
  LdiscSettings ls;
  Ldisc* ld = ldisc_create(ls, &lt, &be, nullptr);
  SelTerm st;
  // Takes the recorder's output and gives back one that sends through the line discipline, which
  // is why the bytes show up in the back end and not in the SelTerm.
  st.sel.out = term_selection_ldisc_output(ld, st.sel.out);
  st.t.feed("\033[?1000h");
  st.mouse(L, C1, 2, 3);
  std::vector<uint16_t> t = {'a', 0xE9, '\r', '\n'};
  term_selection_paste(&st.sel, t.data(), int(t.size()));
  // The report for column 2, row 3 is sent as raw bytes. The pasted é becomes two bytes, as the
  // terminal says it is UTF-8, and CR LF shrinks to CR.
  EXPECT_EQ(be.sent, "\033[M #$a\xc3\xa9\r");
  // The selection still has the output made for this line discipline, so nothing may be reported
  // or pasted after this point.
  ldisc_free(ld);
}

// Right-to-left text is shown reordered; the pointer selects the cells the
// display put under it. Without the reordering columns are taken as they are.
TEST(Selection, ReorderedRightToLeftTextIsSelectedWhereItIsShown) {
  // The Hebrew word is stored in cells 3 to 5 and shown mirrored there. A drag to column 3
  // therefore ends at stored cell 5 and takes the whole word, while a drag to column 5 ends at
  // cell 3 and takes one letter.
  struct Row {
    const char* name;
    int disable_bidi;
    int to_col;  // drag from column 0 to here
    const char* copied;
  } rows[] = {
      {"the leftmost Hebrew cell shown is the word's last letter", 0, 3,
       "ab \xd7\x90\xd7\x91\xd7\x92"},
      {"the rightmost Hebrew cell shown is its first letter", 0, 5, "ab \xd7\x90"},
      {"past the Hebrew run columns are themselves", 0, 7, "ab \xd7\x90\xd7\x91\xd7\x92 c"},
      {"with bidi off the cell is the column", 1, 3, "ab \xd7\x90"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SessionConfig cfg = sel_config();
    cfg.DisableBidi = r.disable_bidi;
    cfg.DisableArabicShaping = 1;
    SelTerm st(cfg);
    st.t.feed("\033%Gab \xd7\x90\xd7\x91\xd7\x92 cd");
    play(st, {{L, C1, 0, 0}, {L, D, r.to_col, 0}, {L, U, r.to_col, 0}});
    EXPECT_EQ(st.last_clip(), r.copied);
  }
  // A scrollback row is mapped by its own text.
  SelTerm st(sel_config());
  // Five line breaks on a five-row screen push the Hebrew line just into the scrollback, and the
  // view moved up by one shows it in row 0.
  st.t.feed("\033%Gab \xd7\x90\xd7\x91\xd7\x92 cd\r\n\r\n\r\n\r\n\r\n");
  term_scroll_view(st.t.term, 0, -1);
  play(st, {{L, C1, 0, 0}, {L, D, 3, 0}, {L, U, 3, 0}});
  EXPECT_EQ(st.last_clip(), "ab \xd7\x90\xd7\x91\xd7\x92");
}

// A double click takes neighbours of equal class: 0 for blanks, 1 for punctuation and symbols, 2
// for letters and digits, 3 for ideographs, kana and Hangul. The values sit on both sides of the
// range limits, as with 0x3020 in class 1 and 0x3021 in class 2.
TEST(Selection, WordClassesByCodeRanges) {
  struct Row {
    uint32_t chr;
    int cls;
  } rows[] = {
      {'a', 2},    {' ', 0},    {',', 1},    {0x80, 0},   {0xA0, 0},    {0xA1, 1},    {0xBF, 1},
      {0xC0, 2},   {0xD7, 1},   {0xF7, 1},   {0xF8, 2},   {0x37E, 1},   {0x387, 1},   {0x55A, 1},
      {0x55F, 1},  {0x589, 1},  {0x700, 1},  {0x70D, 1},  {0x104A, 1},  {0x10FB, 1},  {0x1361, 1},
      {0x166E, 1}, {0x17DC, 1}, {0x180A, 1}, {0x180B, 2}, {0x2000, 0},  {0x200A, 0},  {0x200B, 1},
      {0x2070, 2}, {0x208F, 2}, {0x2090, 1}, {0x27FF, 1}, {0x2800, 2},  {0x3000, 0},  {0x3001, 1},
      {0x3020, 1}, {0x3021, 2}, {0x303F, 3}, {0x30FF, 3}, {0x3300, 3},  {0x9FFF, 3},  {0xAC00, 3},
      {0xD7A3, 3}, {0xF900, 3}, {0xFAFF, 3}, {0xFE30, 1}, {0xFE6B, 1},  {0xFF00, 1},  {0xFF0F, 1},
      {0xFF10, 2}, {0xFF1A, 1}, {0xFF20, 1}, {0xFF21, 2}, {0xFF3B, 1},  {0xFF40, 1},  {0xFF5B, 1},
      {0xFF64, 1}, {0xFF65, 2}, {0xFFF0, 0}, {0xFFFF, 0}, {0x1F600, 2},
  };
  SelTerm st;
  for (const Row& r : rows) EXPECT_EQ(term_word_class(&st.sel, r.chr), r.cls) << std::hex << r.chr;
  // A double-byte screen font in the line code page: blank or not.
  CharsetTables tables;
  tables.dbcs_screen_font = 1;
  tables.font_codepage = tables.line_codepage = 932;
  st.sel.tables = &tables;
  // In this mode only 0 and 1 remain, so the ideograph 0x4E2D, class 3 above in its range, now
  // shares class 1 with the comma.
  EXPECT_EQ(term_word_class(&st.sel, ' '), 0);
  EXPECT_EQ(term_word_class(&st.sel, ','), 1);
  EXPECT_EQ(term_word_class(&st.sel, 0x4E2D), 1);
}

// A press inside the blanks that end a line starts the selection at the
// first of them.
TEST(Selection, TrailingBlanksAreOneUnit) {
  SelTerm st;
  st.t.feed("abc\r\ndef");
  // The text ends at column 2, so a press at column 10 is taken back to column 3. The line break
  // is then copied, but no blanks.
  play(st, {{L, C1, 10, 0}, {L, D, 1, 1}});
  EXPECT_TRUE(term_selection_covers(&st.sel, 3, 0));
  EXPECT_FALSE(term_selection_covers(&st.sel, 2, 0));
  play(st, {{L, U, 1, 1}});
  EXPECT_EQ(st.last_clip(), "\r\nde");
  // A drag that ends inside them reaches the last column.
  play(st, {{L, C1, 1, 0}, {L, D, 10, 0}});
  // The other end works the opposite way: released at column 10, the selection is stretched to
  // column 19, the last one.
  EXPECT_TRUE(term_selection_covers(&st.sel, 19, 0));
  play(st, {{L, U, 10, 0}});
  EXPECT_EQ(st.last_clip(), "bc\r\n");
}

// Without a line discipline reports go nowhere, and the mouse does not
// select either while the application owns it.
TEST(MouseReporting, WithoutALineDisciplineNothingHappens) {
  SelTerm st;
  // Changes the selection's own copy of the output, after it was set up.
  st.sel.out.send_bytes = nullptr;
  st.t.feed("abc\033[?1000h");
  play(st, {{L, C1, 0, 0}, {L, D, 2, 0}, {L, U, 2, 0}});
  EXPECT_EQ(st.sent, "");
  EXPECT_EQ(st.last_clip(), "<none>");
  EXPECT_EQ(st.sel.state, kSelNone);
}

// Kept outside the function because the returned options only point to it.
RtfColour test_palette[kRtfColours];
RtfOptions rtf_opts(bool bold_colour = true) {
  // Red and green spell out the palette index, so the expected text shows which entry was used:
  // \red9\green0 is index 9, and \red2\green1 is 256 + 2 = 258.
  for (int i = 0; i < kRtfColours; i++) test_palette[i] = RtfColour{uint8_t(i & 0xFF), uint8_t(i >> 8), 7};
  RtfOptions o;
  o.font_face = "Courier New";
  o.font_height = 10;
  o.bold_as_colour = bold_colour;
  o.palette = test_palette;
  o.ansi_codepage = 1252;
  return o;
}

TEST(ClipboardRtf, FontColoursAttributesAndEscapes) {
  // The font size is given in half-points, so a height of 10 becomes \fs20.
  const std::string head = "{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern Courier New;}\\f0\\fs20";
  // With bold as a colour, foreground 1 is written as entry 9, its bright form, and no \b appears.
  const uint32_t def = kAttrDefault, red_bold = (kAttrDefault & ~kAttrFgMask) | 1 | kAttrBold;
  struct Row {
    const char* name;
    std::vector<uint16_t> text;
    std::vector<uint32_t> attrs;  // empty: none
    bool bold_colour;
    std::string rtf;
    int codepage = 1252;
  } rows[] = {
      {"plain text with escapes and line breaks",
       u16("a{b}\\c\r\nd\re\tf"),
       {},
       true,
       head + "a\\{b\\}\\\\c\\par\r\nd\\par\r\ne\\'09f}"},
      {"red bold on default background, bold as colour",
       u16("ab"),
       {red_bold, red_bold},
       true,
       head + "{\\colortbl ;\\red9\\green0\\blue7;\\red2\\green1\\blue7;}\\cf1 "
              "ab}"},
      {"bold without colour, underline on and off",
       u16("abc"),
       {def | kAttrBold, def | kAttrUnder, def},
       false,
       head + "{\\colortbl ;\\red0\\green1\\blue7;\\red2\\green1\\blue7;}"
              "\\b a\\b0 \\ul b\\ulnone c}"},
      {"default bold foreground turns bold on",
       u16("x"),
       {def | kAttrBold},
       true,
       head + "{\\colortbl ;\\red1\\green1\\blue7;\\red2\\green1\\blue7;}\\b x}"},
      {"reverse video uses the default colours' entries",
       u16("r"),
       {def | kAttrReverse},
       true,
       head + "{\\colortbl ;\\red0\\green1\\blue7;\\red2\\green1\\blue7;}\\cf2 "
              "\\highlight1 r}"},
      {"latin-1 letter stays a byte, Cyrillic and CJK escape",
       {0xE9, 0x436, 0x4E2D},
       {},
       true,
       head + "\\'e9\\u1078?\\u20013?}"},
      {"units above 0x7FFF are signed", {0xAC00}, {}, true, head + "\\u-21504?}"},
      {"blink brightens the background when bold is a colour",
       u16("x"),
       {(kAttrDefault & ~kAttrBgMask) | (4u << kAttrBgShift) | kAttrBlink},
       true,
       head + "{\\colortbl ;\\red12\\green0\\blue7;\\red0\\green1\\blue7;}\\highlight1 x}"},
      {"blink leaves the background alone otherwise",
       u16("x"),
       {(kAttrDefault & ~kAttrBgMask) | (4u << kAttrBgShift) | kAttrBlink},
       false,
       head + "{\\colortbl ;\\red4\\green0\\blue7;\\red0\\green1\\blue7;}\\highlight1 x}"},
      {"colours change and return to the defaults",
       u16("abc"),
       {(kAttrDefault & ~kAttrFgMask) | 2, (kAttrDefault & ~kAttrBgMask) | (3u << kAttrBgShift), def},
       true,
       head + "{\\colortbl ;\\red2\\green0\\blue7;\\red3\\green0\\blue7;"
              "\\red0\\green1\\blue7;\\red2\\green1\\blue7;}"
              "\\cf1 a\\cf0 \\highlight2 b\\highlight0 c}"},
      {"a double-byte fallback is a group with its byte count",
       {'a', 0xFF71, 0x4E2D, '\r', '\n'},
       {},
       true,
       head + "a\\'b1{\\uc2\\u20013\\'92\\'86}\\par\r\n}",
       932},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RtfOptions opt = rtf_opts(r.bold_colour);
    opt.ansi_codepage = r.codepage;
    // A null attribute pointer asks for text without colours, which differs from passing default
    // attributes.
    std::string got = clipboard_rtf(r.text.data(), r.attrs.empty() ? nullptr : r.attrs.data(),
                                    int(r.text.size()), opt);
    EXPECT_EQ(got, r.rtf);
  }
}

// Direct colours copied from the screen get colour-table entries of their
// own after the palette's, each distinct colour once.
TEST(ClipboardRtf, DirectColoursFromTheScreen) {
  SelTerm st;
  st.t.feed("\033[38;2;16;32;48ma\033[31;48;2;64;80;96mb\033[38;2;16;32;48;49mc\033[m");
  CopiedText t;
  // The end position is one past the last cell, so columns 0 to 2 are copied and no line break
  // follows.
  term_copy_text(&st.sel, TermPos{0, 0}, TermPos{0, 3}, false, &t);
  ASSERT_EQ(t.rgbs.size(), t.attrs.size());
  std::string got = clipboard_rtf(t.text.data(), t.attrs.data(), t.length(), rtf_opts(), t.rgbs.data());
  // Palette entries 1 and 258 come first, then the two direct colours as 3 and 4. The colour of
  // the a returns for the c and uses entry 3 again.
  EXPECT_EQ(got, "{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern Courier New;}\\f0\\fs20"
                 "{\\colortbl ;\\red1\\green0\\blue7;\\red2\\green1\\blue7;"
                 "\\red16\\green32\\blue48;\\red64\\green80\\blue96;}"
                 "\\cf3 a\\cf1 \\highlight4 b\\cf3 \\highlight0 c}");
}

// Doubling INT_MAX does not fit in an int, so the result must be worked out in a wider type:
// 4294967294. An empty text still gives a complete document.
TEST(ClipboardRtf, AnyStoredFontHeightGivesItsHalfPoints) {
  for (int h : {1, 72, INT_MAX}) {
    RtfOptions opt = rtf_opts();
    opt.font_height = h;
    std::string rtf = clipboard_rtf(nullptr, nullptr, 0, opt);
    EXPECT_EQ(rtf, "{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern Courier New;}\\f0\\fs" +
                       std::to_string(2LL * h) + "}");
  }
}

// é has a byte of its own in code page 1252, while the Cyrillic letter has none and becomes '?'.
TEST(ClipboardRtf, AnsiTextFromTheCodePage) {
  std::vector<uint16_t> t = {'a', 0xE9, 0x436, '\r', '\n'};
  EXPECT_EQ(clipboard_ansi_text(t.data(), int(t.size()), 1252), "a\xe9?\r\n");
}

}  // namespace

namespace {

// Random mouse input over changing screens: never a bad line fetch, a read
// outside a line or a selection left pointing at rows that are gone.
TEST(Selection, SurvivesRandomMouseInputOverChangingScreens) {
  for (unsigned seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(seed);
    // The generator is defined by the standard, so a reported seed replays the same events. Adding
    // or moving a draw changes everything after it.
    std::mt19937 rng(seed);
    SessionConfig cfg = sel_config();
    // Small enough that old rows are soon thrown away while a selection may still refer to them.
    cfg.ScrollbackLines = 30;
    SelTerm st(cfg, 6, 12);
    st.t.feed("\033%G");
    // Mixes wide and combining characters, double-width lines, wrapping, erasing, deleting lines,
    // reverse scrolling and switching screens, all of which move or replace cells under a
    // selection.
    const char* chunks[] = {"word ",         "\xe4\xb8\xad",  "e\xcc\x81", "\r\n",      "\033#6",
                            "\033(0q\033(B", "xxxxxxxxxxxxx", "\033[2J",   "\033[5;1H", "\033M",
                            "\033[?1049h",   "\033[?1049l",   "\033[3L",   "\033[2P",   "\t",
                            "\033[3J"};
    int buttons[] = {L, M, R};
    for (int i = 0; i < 4000; i++) {
      int what = int(rng() % 10);
      if (what < 3) {
        st.t.feed(chunks[rng() % (sizeof chunks / sizeof chunks[0])]);
      } else if (what == 3) {
        term_scroll_view(st.t.term, 0, int(rng() % 9) - 4);
      } else if (what == 4 && rng() % 20 == 0) {
        term_size(st.t.term, 3 + int(rng() % 6), 5 + int(rng() % 12), 30);
      } else if (what == 5 && rng() % 10 == 0) {
        term_copy_all(&st.sel);
      } else if (what == 6) {
        term_mouse_wheel(&st.sel, int(rng() % 481) - 240, int(rng() % 20) - 4, int(rng() % 12) - 3, rng() % 2,
                         false, false);
      } else {
        int b = buttons[rng() % 3];
        int action = 1 + int(rng() % 5);
        // Columns run from -6 to 17 and rows from -4 to 9, so many events lie outside the window.
        // Actions come in no sensible order, such as a release without a press.
        st.mouse(b, action, int(rng() % 24) - 6, int(rng() % 14) - 4, rng() % 4 == 0, rng() % 8 == 0,
                 rng() % 3 == 0);
      }
      // Checked only after events that drew 7 or more, all of which go to the mouse, and only
      // while a selection exists.
      if (what >= 7 && (st.sel.state == kSelSelected || st.sel.state == kSelDragging)) {
        int top = -term_sblines(st.t.term);
        ASSERT_GE(st.sel.start.y, top)
            << i << " state " << st.sel.state << " rect " << st.sel.rect << " end " << st.sel.end.y
            << " rows " << st.t.term->rows << " disptop " << st.t.term->disptop;
        // The end lies one past the selected text, so it may stand on the row just below the
        // screen but no further.
        ASSERT_LT(st.sel.end.y, st.t.term->rows + 1);
      }
    }
    // Guards against a run in which nothing was ever selected, which would pass the checks above
    // for no reason.
    EXPECT_FALSE(st.clips.empty());
  }
}

}  // namespace

// Bracketed paste (mode 2004): what the remote side receives, joined, for
// each pasted text; the bracket end inside the text is removed however it
// is hidden.
TEST(Paste, BracketedWhileTheApplicationAsks) {
  const std::string S = "\033[200~", F = "\033[201~";
  struct Case {
    const char* name;
    std::string mode, text, sent;
  };
  // In the nested row, taking out the inner end joins "\033[20" and "1~" into a new one, which has
  // to go as well and leaves "xy". Start sequences and incomplete ones stay. When nothing is left
  // after stripping, the brackets are not sent either.
  const Case cases[] = {
      {"mode off: sent as it is", "", "a\033[201~b", "a\033[201~b"},
      {"mode on: wrapped", "\033[?2004h", "ls\r\n", S + "ls\r" + F},
      {"end sequence removed", "\033[?2004h", "a\033[201~b", S + "ab" + F},
      {"C1 end sequence removed", "\033[?2004h", "a\x9b" "201~b", S + "ab" + F},
      {"nested ends removed too", "\033[?2004h", "x\033[20\033[201~1~y", S + "xy" + F},
      {"only the ends are lost", "\033[?2004h", "\033[201~\033[201~\033[200~\033[20~\033[201~", S + "\033[200~\033[20~" + F},
      {"a paste of ends alone sends nothing", "\033[?2004h", "\033[201~\033[201~", ""},
      {"mode set and reset", "\033[?2004h\033[?2004l", "a", "a"},
      {"setting keeps it off", "\033[?2004h", "a", "a"},
  };
  for (const Case& c : cases) {
    SessionConfig cfg = sel_config();
    // The row is found by its name, so the two strings have to be kept the same.
    if (std::string(c.name) == "setting keeps it off") cfg.NoBracketedPaste = 1;
    SelTerm st(cfg);
    st.t.feed(c.mode);
    std::vector<uint16_t> t;
    for (char ch : c.text) t.push_back(uint8_t(ch));  // one unit per byte, 0x9B the C1 CSI
    term_selection_paste(&st.sel, t.data(), int(t.size()));
    // Sends what a long paste would leave waiting. Short ones are already out by now.
    while (term_paste_step(&st.sel)) {
    }
    std::string all;
    for (const std::string& p : st.pastes) all += p;
    EXPECT_EQ(all, c.sent) << c.name;
  }
}

TEST(Paste, LongBracketedPasteGoesALineAtATimeAndACancelClosesIt) {
  SelTerm st;
  st.t.feed("\033[?2004h");
  std::string big;
  // Each line carries a bracket end before its CR LF, which must vanish without splitting the line
  // or costing a step of its own.
  for (int i = 0; i < 10; i++) big += std::string(49, char('a' + i)) + "\033[201~\r\n";
  std::vector<uint16_t> t = u16(big);
  term_selection_paste(&st.sel, t.data(), int(t.size()));
  // The opening bracket goes out at once, before the first step is asked for.
  ASSERT_EQ(st.pastes.size(), 1u);
  EXPECT_EQ(st.pastes[0], "\033[200~");
  int steps = 0;
  while (term_paste_step(&st.sel)) steps++;
  EXPECT_EQ(steps, 10);
  // Opening bracket, ten lines and closing bracket make twelve pieces, though only ten steps were
  // counted.
  ASSERT_EQ(st.pastes.size(), 12u);
  EXPECT_EQ(st.pastes[1], std::string(49, 'a') + "\r");
  EXPECT_EQ(st.pastes[10], std::string(49, 'j') + "\r");
  EXPECT_EQ(st.pastes[11], "\033[201~");

  // A key press in the middle still ends the bracket.
  st.pastes.clear();
  term_selection_paste(&st.sel, t.data(), int(t.size()));
  term_paste_step(&st.sel);
  term_paste_cancel(&st.sel);
  EXPECT_FALSE(term_paste_step(&st.sel));
  // Opening bracket, one line, and the closing bracket added by the cancel. Without it the
  // application would take later typing as pasted text. A second cancel finds the bracket closed
  // and adds nothing.
  ASSERT_EQ(st.pastes.size(), 3u);
  EXPECT_EQ(st.pastes[2], "\033[201~");
  term_paste_cancel(&st.sel);
  EXPECT_EQ(st.pastes.size(), 3u);
}

// Random texts made of the pieces of bracket ends: after stripping none is
// left, however the pieces were nested, and a text that held none comes
// out unchanged.
TEST(Paste, StrippingLeavesNoBracketEnd) {
  std::mt19937 rng(11);
  const uint16_t pieces[] = {0x1B, '[', '2', '0', '1', '~', 0x9B, 'a'};
  // Knows both forms of the end: 0x9B with "201~", five units, and ESC [ with "201~", six. The
  // extra length test keeps the longer form from reading past the vector.
  auto has_end = [](const std::vector<uint16_t>& t) {
    for (size_t i = 0; i + 4 < t.size(); i++) {
      bool tail = t[i + 1] == '2' && t[i + 2] == '0' && t[i + 3] == '1' && t[i + 4] == '~';
      if (t[i] == 0x9B && tail) return true;
      if (t[i] == 0x1B && i + 5 < t.size() && t[i + 1] == '[' && t[i + 2] == '2' && t[i + 3] == '0' &&
          t[i + 4] == '1' && t[i + 5] == '~')
        return true;
    }
    return false;
  };
  for (int iter = 0; iter < 20000; iter++) {
    std::vector<uint16_t> in, out;
    int n = int(rng() % 40);
    // Drawing from the parts of the sequences, and not from all units, makes whole, broken and
    // nested ends common in texts of at most 39 units.
    for (int i = 0; i < n; i++) in.push_back(pieces[rng() % 8]);
    // Units are added one at a time, so an end is noticed when its last unit arrives, including
    // one formed by an earlier removal.
    for (uint16_t u : in) paste_append_unit(out, u, true);
    EXPECT_FALSE(has_end(out));
    if (!has_end(in)) {
      EXPECT_EQ(out, in);
    }
    // Stripping can only take away, so the result never outgrows the input.
    EXPECT_LE(out.size(), in.size());
  }
}
