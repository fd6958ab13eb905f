// Line discipline: rows of keystrokes and what reaches the back end and the
// screen. Each row runs twice: every event whole, and typed or pasted text
// one byte per call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aux_fakes.h"
#include "terminal/charset.h"
#include "terminal/ldisc.h"

namespace {

// Replays input through the line discipline and compares what a recording back end and a recording
// terminal have collected. The table rows go through run, which builds a fresh ldisc for each pass
// and hands back both strings. The later tests call the ldisc directly for automatic modes, an
// overlong line and character set conversion. In each test the fakes are declared before
// ldisc_create and the ldisc is freed while they still exist, because it keeps calling them in
// between.
struct Event {
  char kind;  // 'T' typed, 'P' pasted, 'K' keyboard special
  std::string bytes;
};

struct LdiscCase {
  const char* name;
  // For echo and edit, 0 forces the mode on and 1 forces it off; no row uses the automatic
  // setting. The two telnet flags matter only together with PROT_TELNET: the last row sets both
  // under PROT_SSH and still expects plain bytes.
  int echo, edit, protocol, telnet_key, telnet_ret;
  bool utf8;
  std::vector<Event> events;
  // Special commands appear in sent as "<special N>" in line with the data, so a row also fixes
  // their order relative to the bytes around them.
  std::string sent, echoed;
};

const std::string kEnter = "\r";
const std::string kBs = "\x7f";

// Erasing one screen column echoes as "\b \b", so the count follows the displayed width, not the
// bytes. In echo_caret_and_hex_forms the three backspaces remove a one-column \xe9, a two-column
// ^[ and a four-column <85>, which makes seven erasures. In the UTF-8 row three bytes make one
// character and one erasure. Without telnet keys Ctrl-C drops the line, sends a special and then
// stays in the new line as data, which is why a following Enter sends "\x03\r".
const LdiscCase kCases[] = {
    {"edit_backspace_enter", 0, 0, PROT_SSH, 0, 0, false,
     {{'T', "abc"}, {'K', kBs}, {'T', "d"}, {'K', kEnter}}, "abd\r", "abc\b \bd\r\n"},
    {"edit_enter_raw_sends_crlf", 1, 0, PROT_RAW, 0, 0, false,
     {{'T', "abc"}, {'K', kBs}, {'T', "d"}, {'K', kEnter}}, "abd\r\n", ""},
    {"edit_enter_telnet_newline", 1, 0, PROT_TELNET, 0, 1, false,
     {{'T', "ls"}, {'K', kEnter}}, "ls<special 16>", ""},
    {"ctrl_c_without_telnet_keys_stays_in_line", 0, 0, PROT_SSH, 0, 0, false,
     {{'T', "ab\x03"}}, "<special 4>", "ab\b \b\b \b^C"},
    {"ctrl_c_then_enter_sends_it", 1, 0, PROT_SSH, 0, 0, false,
     {{'T', "ab\x03"}, {'K', kEnter}}, "<special 4>\x03\r", ""},
    {"ctrl_c_with_telnet_keys_interrupts", 1, 0, PROT_TELNET, 1, 0, false,
     {{'T', "ab\x03"}}, "<special 4><special 9>", ""},
    {"ctrl_z_and_backslash_with_telnet_keys", 1, 0, PROT_TELNET, 1, 0, false,
     {{'T', "\x1a\x1c\x15"}}, "<special 4><special 10><special 4><special 7><special 4>", ""},
    {"ctrl_d_empty_line_is_eof", 1, 0, PROT_SSH, 0, 0, false, {{'T', "\x04"}}, "<special 12>", ""},
    {"ctrl_d_sends_line_and_keeps_editing", 1, 0, PROT_SSH, 0, 0, false,
     {{'T', "ab\x04" "c"}, {'K', kEnter}}, "abc\r", ""},
    {"paste_cr_submits_line_keeps_rest", 1, 0, PROT_SSH, 0, 0, false,
     {{'P', "x\ry"}}, "x\r", ""},
    {"typed_cr_byte_is_just_a_byte", 1, 0, PROT_SSH, 0, 0, false, {{'T', "x\ry"}}, "", ""},
    {"ctrl_w_deletes_a_word", 0, 0, PROT_SSH, 0, 0, false,
     {{'T', "ab cd\x17"}, {'K', kEnter}}, "ab \r", "ab cd\b \b\b \b\r\n"},
    {"ctrl_v_quotes_next", 1, 0, PROT_SSH, 0, 0, false,
     {{'T', "\x16\x03"}, {'K', kEnter}}, "\x03\r", ""},
    {"ctrl_r_redraws", 0, 0, PROT_SSH, 0, 0, false, {{'T', "a\x01\x12"}}, "", "a^A^R\r\na^A"},
    {"raw_lf_after_cr_is_enter", 1, 0, PROT_RAW, 0, 0, false, {{'T', "ab\r\n"}}, "ab\r\n", ""},
    {"lf_elsewhere_is_data", 1, 0, PROT_SSH, 0, 0, false,
     {{'T', "a\n"}, {'K', kEnter}}, "a\n\r", ""},
    {"utf8_backspace_removes_character", 0, 0, PROT_SSH, 0, 0, true,
     {{'T', "a\xe2\x82\xac"}, {'K', kBs}, {'K', kEnter}}, "a\r", "a\xe2\x82\xac\b \b\r\n"},
    {"backspace_on_empty_line", 0, 0, PROT_SSH, 0, 0, false, {{'K', kBs}}, "", ""},
    {"echo_caret_and_hex_forms", 0, 0, PROT_SSH, 0, 0, false,
     {{'T', "\x85\x1b\xe9"}, {'K', kBs}, {'K', kBs}, {'K', kBs}},
     "", "<85>^[\xe9\b \b\b \b\b \b\b \b\b \b\b \b\b \b"},
    {"no_edit_echo_plain", 0, 1, PROT_SSH, 0, 0, false, {{'T', "a\x03"}}, "a\x03", "a\x03"},
    {"no_edit_telnet_enter_newline", 0, 1, PROT_TELNET, 0, 1, false,
     {{'K', kEnter}}, "<special 16>", "\r"},
    {"no_edit_telnet_enter_without_newline", 1, 1, PROT_TELNET, 0, 0, false,
     {{'K', kEnter}}, "\r", ""},
    {"no_edit_telnet_keys", 1, 1, PROT_TELNET, 1, 0, false,
     {{'K', "\x03"}, {'K', "\x08"}, {'K', "\x7f"}, {'K', "\x1a"}, {'K', "\x1c"}},
     "<special 9><special 3><special 3><special 10>\x1c", ""},
    {"no_edit_specials_plain_without_telnet", 1, 1, PROT_SSH, 1, 1, false,
     {{'K', "\x03"}, {'K', kEnter}}, "\x03\r", ""},
};

class LdiscTable : public ::testing::TestWithParam<LdiscCase> {};

// Plays one row against fresh fakes, so nothing carries over between rows or between the two
// passes.
void run(const LdiscCase& c, bool bytewise, std::string* sent, std::string* echoed) {
  RecordingBackend be;
  RecordingTerminal term;
  term.utf8 = c.utf8;
  LdiscSettings s;
  s.LocalEcho = c.echo;
  s.LocalEdit = c.edit;
  s.Protocol = c.protocol;
  s.TelnetKey = c.telnet_key;
  s.TelnetRet = c.telnet_ret;
  Ldisc* ld = ldisc_create(s, &term, &be, nullptr);
  // Creation must register the new ldisc with both sides, as the terminal and the back end each
  // reach it through their own pointer.
  EXPECT_EQ(term.ldisc, ld);
  EXPECT_EQ(be.ldisc, ld);
  for (const Event& e : c.events) {
    if (e.kind == 'K') {
      // Length -1 marks a keyboard special and goes with a NUL-terminated string. Such an event is
      // sent whole in both passes, since the marker belongs to the call and not to the bytes.
      ldisc_send(ld, e.bytes.c_str(), -1, true);
    } else if (bytewise) {
      // A single char has no terminator, so the length of 1 must be explicit. The last argument is
      // true for typing and false for a paste, and it decides whether a CR submits the line:
      // "x\ry" pasted sends "x\r", while typed it sends nothing.
      for (char b : e.bytes) ldisc_send(ld, &b, 1, e.kind == 'T');
    } else {
      ldisc_send(ld, e.bytes.data(), int(e.bytes.size()), e.kind == 'T');
    }
  }
  // The recordings are copied after the free, so output produced while freeing would show up in
  // the comparison as well.
  ldisc_free(ld);
  *sent = be.sent;
  *echoed = term.echoed;
}

// Both passes must give the same strings. The bytewise one shows that state survives between
// calls, such as the quote pending after Ctrl-V, a CR waiting for its LF, or a UTF-8 character
// that is only partly in.
TEST_P(LdiscTable, WholeAndBytewise) {
  const LdiscCase& c = GetParam();
  for (bool bytewise : {false, true}) {
    std::string sent, echoed;
    run(c, bytewise, &sent, &echoed);
    EXPECT_EQ(sent, c.sent) << (bytewise ? "byte by byte" : "whole");
    EXPECT_EQ(echoed, c.echoed) << (bytewise ? "byte by byte" : "whole");
  }
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, LdiscTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ldisc, AutomaticModesAskBackendAndTerminal) {
  RecordingBackend be;
  RecordingTerminal term;
  LdiscSettings s;  // both automatic
  Ldisc* ld = ldisc_create(s, &term, &be, nullptr);
  EXPECT_FALSE(ldisc_echo_on(ld));
  EXPECT_FALSE(ldisc_edit_on(ld));
  // Either side is enough to turn echo on: first the back end alone asks for it, then the terminal
  // alone.
  be.want_echo = true;
  EXPECT_TRUE(ldisc_echo_on(ld));
  be.want_echo = false;
  term.wants_echo = true;
  EXPECT_TRUE(ldisc_echo_on(ld));
  term.wants_edit = true;
  EXPECT_TRUE(ldisc_edit_on(ld));
  // The terminal still wants echo and editing here, so the two false results show that a forced
  // setting overrides the automatic answer.
  s.LocalEcho = 1;
  s.LocalEdit = 1;
  ldisc_configure(ld, s);
  EXPECT_FALSE(ldisc_echo_on(ld));
  EXPECT_FALSE(ldisc_edit_on(ld));
  ldisc_free(ld);
}

// LocalEdit stays automatic, so term.wants_edit decides. The change is noticed at the next send:
// the held "ab" goes out ahead of "c", and its two echoed columns are erased before "c" is echoed.
TEST(Ldisc, EditingSwitchedOffSendsPendingLine) {
  RecordingBackend be;
  RecordingTerminal term;
  LdiscSettings s;
  s.LocalEcho = 0;
  Ldisc* ld = ldisc_create(s, &term, &be, nullptr);
  term.wants_edit = true;
  ldisc_send(ld, "ab", 2, true);
  EXPECT_EQ(be.sent, "");
  term.wants_edit = false;  // the remote side ended local editing
  ldisc_send(ld, "c", 1, true);
  EXPECT_EQ(be.sent, "abc");
  EXPECT_EQ(term.echoed, "ab\b \b\b \bc");
  ldisc_free(ld);
}

TEST(Ldisc, LongLineIsSentOnInsteadOfGrowing) {
  RecordingBackend be;
  LdiscSettings s;
  s.LocalEcho = 1;
  s.LocalEdit = 0;
  // Runs without a terminal; echo and editing are both forced, so neither mode has to be asked of
  // one.
  Ldisc* ld = ldisc_create(s, nullptr, &be, nullptr);
  std::string big(kLdiscMaxLine + 10, 'x');
  ldisc_send(ld, big.data(), int(big.size()), false);
  // When the line is full, exactly kLdiscMaxLine bytes go out and the remaining 10 wait in the
  // buffer for Enter. No byte is lost or sent twice.
  EXPECT_EQ(be.sent.size(), size_t(kLdiscMaxLine));
  EXPECT_LE(ld->bufsize, kLdiscMaxLine + 256);
  ldisc_send(ld, kEnter.c_str(), -1, true);
  EXPECT_EQ(be.sent, big + "\r");
  ldisc_free(ld);
}

TEST(Ldisc, UnicodeToUtf8) {
  RecordingBackend be;
  RecordingTerminal term;
  term.utf8 = true;
  LdiscSettings s;
  s.LocalEcho = 1;
  s.LocalEdit = 1;
  Ldisc* ld = ldisc_create(s, &term, &be, nullptr);
  // The pair 0xD83D 0xDE00 joins into U+1F600 and gives four bytes, while the lone 0xDC00 has no
  // partner and becomes a dot.
  const uint16_t text[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 'z'};
  ldisc_send_unicode(ld, text, 7, true);
  EXPECT_EQ(be.sent, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80.z");
  ldisc_free(ld);
}

TEST(Ldisc, UnicodeThroughLineTables) {
  RecordingBackend be;
  RecordingTerminal term;
  CharsetTables tables;
  CharsetSettings cs;
  strcpy(cs.LineCodePage, "ISO-8859-15");
  // The font code page and the line code page must be set before init_charset_tables, which builds
  // the tables from them.
  tables.font_codepage = 1252;
  init_charset_tables(cs, &tables);
  term.tables = &tables;
  LdiscSettings s;
  s.LocalEcho = 1;
  s.LocalEdit = 1;
  Ldisc* ld = ldisc_create(s, &term, &be, nullptr);
  // ISO-8859-15 has the euro sign at 0xA4 but no character for 0x4E00, which is therefore sent as
  // a dot.
  const uint16_t text[] = {'a', 0x20AC, 0x4E00};
  ldisc_send_unicode(ld, text, 3, true);
  EXPECT_EQ(be.sent, "a\xa4.");
  be.sent.clear();
  ldisc_send_codepage(ld, 1252, "\x80", 1, true);  // the euro sign of Win1252
  EXPECT_EQ(be.sent, "\xa4");
  ldisc_free(ld);
}

}  // namespace

namespace {

TEST(Ldisc, LongUtf8TextInCodePageKeepsCharactersWhole) {
  RecordingBackend be;
  RecordingTerminal term;
  term.utf8 = true;
  LdiscSettings s;
  s.LocalEcho = 1;
  s.LocalEdit = 1;
  Ldisc* ld = ldisc_create(s, &term, &be, nullptr);
  // The leading x shifts the three-byte characters to offsets 1, 4, 7 and so on, in a text of 4501
  // bytes. A character cut in two would come out changed and break the comparison.
  std::string text = "x";
  for (int i = 0; i < 1500; i++) text += "\xe2\x82\xac";  // slices fall inside characters
  ldisc_send_codepage(ld, kCodePageUtf8, text.data(), int(text.size()), false);
  EXPECT_EQ(be.sent, text);
  ldisc_free(ld);
}

}  // namespace
