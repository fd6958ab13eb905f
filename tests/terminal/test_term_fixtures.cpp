// Real programs' output (recorded in an 80x24 pty by
// tests/data/terminal/record_fixtures.py) must leave the screen that tmux
// shows for the same bytes, and, where tmux's capture with colours was kept
// (NAME.tmuxe), the same colours, bold, underline and reverse in every cell.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "terminal/unicode_width.h"
#include "tests/terminal/term_harness.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string normalise(std::string s) {
  // Trailing blanks of each line and trailing empty lines are not compared.
  std::string out, line;
  std::stringstream ss(s);
  std::vector<std::string> lines;
  while (std::getline(ss, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class TermFixture : public ::testing::TestWithParam<const char*> {};

// A colour as tmux's capture writes it: default, a palette index or RGB.
struct Colour {
  enum Kind { Default, Index, Rgb } kind = Default;
  uint32_t value = 0;
  bool operator==(const Colour&) const = default;
};

struct Cell {
  Colour fg, bg;
  bool bold = false, under = false, reverse = false;
  bool operator==(const Cell&) const = default;
};

std::string describe(const Cell& c) {
  auto col = [](const Colour& k) {
    char b[24];
    if (k.kind == Colour::Default) return std::string("default");
    snprintf(b, sizeof b, k.kind == Colour::Index ? "%u" : "#%06x", k.value);
    return std::string(b);
  };
  return "fg " + col(c.fg) + " bg " + col(c.bg) + (c.bold ? " bold" : "") + (c.under ? " under" : "") +
         (c.reverse ? " reverse" : "");
}

// The SGR parameters of tmux's capture (its own small vocabulary).
void apply_sgr(Cell& c, const std::vector<int>& p) {
  for (size_t i = 0; i < p.size(); i++) {
    int a = p[i];
    if (a == 0) c = Cell{};
    else if (a == 1) c.bold = true;
    else if (a == 4) c.under = true;
    else if (a == 7) c.reverse = true;
    else if (a == 22) c.bold = false;
    else if (a == 24) c.under = false;
    else if (a == 27) c.reverse = false;
    else if (a >= 30 && a <= 37) c.fg = {Colour::Index, uint32_t(a - 30)};
    else if (a >= 90 && a <= 97) c.fg = {Colour::Index, uint32_t(a - 90 + 8)};
    else if (a >= 40 && a <= 47) c.bg = {Colour::Index, uint32_t(a - 40)};
    else if (a >= 100 && a <= 107) c.bg = {Colour::Index, uint32_t(a - 100 + 8)};
    else if (a == 39) c.fg = {};
    else if (a == 49) c.bg = {};
    else if ((a == 38 || a == 48) && i + 1 < p.size()) {
      Colour k;
      if (p[i + 1] == 5 && i + 2 < p.size()) k = {Colour::Index, uint32_t(p[i + 2])}, i += 2;
      else if (p[i + 1] == 2 && i + 4 < p.size())
        k = {Colour::Rgb, uint32_t(p[i + 2] << 16 | p[i + 3] << 8 | p[i + 4])}, i += 4;
      (a == 38 ? c.fg : c.bg) = k;
    }
  }
}

// Rows of cells from tmux's capture -e: text in UTF-8 with SGR sequences;
// a wide character fills two cells, combining characters none.
std::vector<std::vector<Cell>> parse_capture(const std::string& s) {
  std::vector<std::vector<Cell>> rows(1);
  Cell cur;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = uint8_t(s[i]);
    if (b == '\n') {
      rows.emplace_back();
      i++;
    } else if (b == 0x1B && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      std::vector<int> p(1, 0);
      while (j < s.size() && (isdigit(uint8_t(s[j])) || s[j] == ';' || s[j] == ':')) {
        if (s[j] == ';' || s[j] == ':') p.push_back(0);
        else p.back() = p.back() * 10 + (s[j] - '0');
        j++;
      }
      if (j < s.size() && s[j] == 'm') apply_sgr(cur, p);
      i = j + 1;
    } else {
      uint32_t c = b;
      int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      if (n > 1) c = b & (0x3F >> (n - 1));
      for (int k = 1; k < n && i + size_t(k) < s.size(); k++) c = c << 6 | (uint8_t(s[i + size_t(k)]) & 0x3F);
      i += size_t(n);
      int w = c < 0x80 ? 1 : cell_width(c);
      for (int k = 0; k < w; k++) rows.back().push_back(cur);
    }
  }
  return rows;
}

Colour our_colour(uint32_t field, uint32_t rgb, uint32_t def) {
  if (field == def) return {};
  if (field == kColourDirect) return {Colour::Rgb, rgb};
  return {Colour::Index, field};
}

Cell our_cell(Terminal* term, int x, int y) {
  const TermLine* l = term->screen[size_t(y)];
  uint32_t a = l->chars[x].attr;
  TermRgb rgb = line_rgb(l, x);
  Cell c;
  c.fg = our_colour(a & kAttrFgMask, rgb.fg, 256);
  c.bg = our_colour((a & kAttrBgMask) >> kAttrBgShift, rgb.bg, 258);
  c.bold = a & kAttrBold;
  c.under = a & kAttrUnder;
  c.reverse = a & kAttrReverse;
  return c;
}

// Every cell tmux's capture shows (it leaves out the blank end of a line)
// must look the same here. The foreground of a plain blank shows nowhere
// (we erase with both current colours, tmux with the background only).
void expect_same_cells(Terminal* term, const std::string& capture, const std::string& what) {
  std::vector<std::vector<Cell>> want = parse_capture(capture);
  int mismatches = 0;
  for (int y = 0; y < term->rows && y < int(want.size()); y++)
    for (int x = 0; x < term->cols && x < int(want[size_t(y)].size()); x++) {
      Cell ours = our_cell(term, x, y);
      Cell theirs = want[size_t(y)][size_t(x)];
      uint32_t chr = term->screen[size_t(y)]->chars[x].chr;
      if ((chr == kCharBlank || chr == ' ') && !ours.under && !ours.reverse && !theirs.under && !theirs.reverse)
        ours.fg = theirs.fg;
      if (!(ours == theirs) && ++mismatches <= 5)
        ADD_FAILURE() << what << " cell " << x << "," << y << ": ours " << describe(ours) << ", tmux "
                      << describe(want[size_t(y)][size_t(x)]);
    }
  EXPECT_EQ(mismatches, 0) << what;
}

}  // namespace

TEST_P(TermFixture, MatchesTmux) {
  const char* src = getenv("MORVA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::string base = std::string(src) + "/tests/data/terminal/" + GetParam();
  std::string stream = read_file(base + ".bin");
  std::string expected = read_file(base + ".tmux");
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(expected.empty());
  SessionConfig cfg = term_test_config();
  strcpy(cfg.LineCodePage, "UTF-8");
  for (int bytewise = 0; bytewise < 2; bytewise++) {
    TestTerm t(24, 80, cfg);
    if (bytewise) t.feed_bytewise(stream);
    else t.feed(stream);
    EXPECT_EQ(normalise(t.screen_text()), normalise(expected)) << GetParam() << (bytewise ? " byte by byte" : "");
    std::string colours = read_file(base + ".tmuxe");
    if (!colours.empty()) expect_same_cells(t.term, colours, std::string(GetParam()) + (bytewise ? " byte by byte" : ""));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, TermFixture,
                         ::testing::Values("ls_color", "vim", "vim_scroll", "less", "top", "utf8_wide", "truecolour",
                                           "vim_truecolour", "gitdiff_truecolour", "bash_paste"));
