/*
 * Checks the text helpers against literal results: allocated copies, joins and formats, bounded
 * copying, sizes with unit letters, control-key notation and base64 groups.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/texts.h"

namespace {

// Takes ownership and copies the text out before it is freed. Null must not come here, as
// std::string cannot be built from it.
std::string take(char* t) {
  UniqueText owned(t);
  return owned.get();
}

TEST(Texts, DupConcatFormat) {
  EXPECT_EQ(text_dup(nullptr), nullptr);
  EXPECT_EQ(take(text_dup("abc")), "abc");
  EXPECT_EQ(take(text_concat("a", "", "bc", "d", nullptr)), "abcd");
  EXPECT_EQ(take(text_format("%s-%d", "x", 42)), "x-42");
  std::string big(3000, 'q');
  EXPECT_EQ(take(text_format("<%s>", big.c_str())), "<" + big + ">");
}

TEST(Texts, CopyCutsAndTerminates) {
  char buf[4];
  EXPECT_STREQ(text_copy(buf, "abcdef", sizeof buf), "abc");
  EXPECT_STREQ(text_copy(buf, "", sizeof buf), "");
}

TEST(Texts, ParseSize) {
  // Unknown letters are ignored, so "5x" is 5. 4096G is 2 to the power 42, whose low 32 bits are
  // 0.
  struct Case { const char* in; uint32_t out; } cases[] = {
      {"1G", 1073741824u}, {"100 k", 102400u}, {"512", 512u}, {"0", 0u},
      {"2 M", 2097152u},   {"5x", 5u},         {"4096G", 0u}, {"", 0u},
      {"abc", 0u},         {"3\tm", 3145728u}, {"7Kb", 7168u},
  };
  for (auto& c : cases) EXPECT_EQ(parse_size(c.in), c.out) << c.in;
}

TEST(Texts, ParseControlNotation) {
  // A `consumed` of -1 marks input that must be rejected. Codes keep their low byte: 300 gives 44.
  struct Case { const char* in; int value; int consumed; } cases[] = {
      {"^c", 3, 2},        {"^C", 3, 2},          {"^@", 0, 2},     {"^[", 27, 2},
      {"^?", 127, 2},      {"^~", '^', 2},        {"^<0x1b>", 27, 7}, {"^<27>x", 27, 5},
      {"^<033>", 27, 6},   {"^<300>", 300 & 0xFF, 6},
      {"^<12", 0, -1},     {"^<>", 0, -1},        {"^!", 0, -1},    {"a", 0, -1},
      {"^", 0, -1},        {"\xC1", 0, -1},       {"^\xC1", 0x81, 2},
  };
  for (auto& c : cases) {
    // Starts as a non-null dummy, so a null afterwards proves the parser wrote it.
    const char* cursor = reinterpret_cast<const char*>(1);
    int v = parse_control_notation(c.in, &cursor);
    EXPECT_EQ(v, c.value) << c.in;
    if (c.consumed < 0)
      EXPECT_EQ(cursor, nullptr) << c.in;
    else
      EXPECT_EQ(cursor, c.in + c.consumed) << c.in;
  }
}

TEST(Texts, Base64Groups) {
  // Four characters plus a terminator, zeroed beforehand.
  char out[5] = {};
  const uint8_t m[] = {'M', 'a', 'n'};
  base64_encode_group(m, 3, out);
  EXPECT_STREQ(out, "TWFu");
  base64_encode_group(m, 2, out);
  EXPECT_STREQ(out, "TWE=");
  base64_encode_group(m, 1, out);
  EXPECT_STREQ(out, "TQ==");
  const uint8_t ff[] = {0xFF, 0xFF, 0xFF};
  base64_encode_group(ff, 3, out);
  EXPECT_STREQ(out, "////");
}

}  // namespace
