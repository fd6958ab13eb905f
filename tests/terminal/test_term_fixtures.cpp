// Real programs' output (recorded in an 80x24 pty by
// tests/data/terminal/record_fixtures.py) must leave the screen that tmux
// shows for the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, TermFixture, ::testing::Values("ls_color", "vim", "vim_scroll", "less", "top", "utf8_wide"));
