// The login script against a scripted peer, and the terminal's interactive
// prompting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aux_fakes.h"
#include "terminal/loginscript.h"
#include "terminal/prompt.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

// A remote login: prints its prompts and checks each answer line, as a
// getty/login pair does. What it prints goes through a printer that shows
// the script only printable characters, as the interpreter does.
class ScriptedPeer : public RecordingBackend {
 public:
  // One exchange: the peer prints the first string, then accepts only the second as the next full
  // line. A missing prompt match shows up as a step that never advances.
  struct Step {
    std::string prints;  // what the peer prints before waiting
    std::string expects;  // the line it then waits for (without CR LF)
  };
  std::vector<Step> steps;
  // Index of the step whose answer is awaited. It moves on only when a line matches exactly, so a
  // test can read from it how far the login got.
  size_t step = 0;
  std::string screen;
  LoginScript* script = nullptr;
  bool done = false, failed = false;
  std::string pending;

  // The screen string keeps each byte, but the script is fed only printable ones. In "\r\nDebian
  // GNU/Linux\r\nmyhost login: " the CR and LF never reach the matcher, while bytes from 0x80 up
  // do.
  void print(const std::string& text) {
    for (char ch : text) {
      screen += ch;
      uint8_t c = uint8_t(ch);
      // The peer passes itself as the back end, so a completed match re-enters it: the reply lands
      // in on_send, which advances the step and prints the next prompt while this loop is still
      // inside the old text. The ':' of "login:" thus triggers "Password: " before the blank after
      // "login:" is fed. The steps must not be changed meanwhile, as text refers into them.
      if (c >= 0x20 && c != 0x7F) login_script_char(script, true, c, this);
    }
  }
  void run() {
    if (step < steps.size()) print(steps[step].prints);
    else done = true;
  }
  // Collects the reply until a CR LF is there. A partial line stays in sent and is looked at again
  // on the next call.
  void on_send() override {
    pending = sent;
    size_t end = pending.find("\r\n");
    if (end == std::string::npos) return;
    std::string line = pending.substr(0, end);
    // Cleared before run(), because run() can bring the next reply into sent through a nested
    // call. Clearing later would wipe that reply, or leave the old line in front of it.
    sent.clear();
    // The bounds test comes first so that a line sent after the last step counts as a failure
    // instead of indexing past the vector.
    if (step >= steps.size() || line != steps[step].expects) {
      failed = true;
      return;
    }
    step++;
    run();
  }
};

TEST(LoginScript, LogsInAgainstScriptedPeer) {
  ScriptedPeer peer;
  peer.steps = {{"\r\nDebian GNU/Linux\r\nmyhost login: ", "morvatest"},
                {"Password: ", "morva-test-pw"},
                {"\r\nLast login: today\r\n$ ", "unused"}};
  LoginScript ls;
  // Words alternate between text to wait for and reply, so four words make two exchanges.
  char* words[] = {(char*)"login:", (char*)"morvatest", (char*)"Password:",
                   (char*)"morva-test-pw"};
  login_script_arm(&ls, true, words, 4);
  peer.script = &ls;
  login_script_start(&ls, true, false, &peer);  // first word not empty: nothing
  EXPECT_TRUE(ls.active);
  // This single call drives the whole login, as each answer prints the next prompt from inside
  // on_send.
  peer.run();
  EXPECT_FALSE(peer.failed);
  // Two answers were accepted, and the third step's text has been printed. Its "unused" line never
  // comes, so done stays false.
  EXPECT_EQ(peer.step, 2u);  // at the shell prompt
  EXPECT_FALSE(ls.active);
  EXPECT_EQ(peer.sent, "");  // nothing more was sent
}

struct MatchCase {
  const char* name;
  std::vector<std::string> words;
  bool enabled;
  std::string output;
  std::string sent;
  bool active_after;
};
// A mismatch drops the progress made, and the failing character is not tried as a new start. For
// "aab" against "aaab" the third a fails and resets, and the b then matches nothing. In "aaxaab"
// the x does the resetting, so the following aab is found. With an odd word count the last match
// has no reply, yet it still ends the script.
const MatchCase kMatch[] = {
    {"found", {"abc", "reply"}, true, "xxabcxx", "reply\r\n", false},
    {"mismatch_resets_without_retry", {"aab", "r"}, true, "aaab", "", true},
    {"restarts_after_reset", {"aab", "r"}, true, "aaxaab", "r\r\n", false},
    {"disabled_ignores", {"abc", "reply"}, false, "abc", "", false},
    {"odd_word_count_sends_nothing_last", {"a", "1", "b"}, true, "ab", "1\r\n", false},
    {"two_pairs", {"u:", "me", "p:", "pw"}, true, "u: p:", "me\r\npw\r\n", false},
};

TEST(LoginScript, MatchingRows) {
  for (const MatchCase& c : kMatch) {
    RecordingBackend be;
    LoginScript ls;
    std::vector<char*> w;
    // The pointers refer to strings in the static table, which outlives the script armed with
    // them.
    for (const std::string& s : c.words) w.push_back(const_cast<char*>(s.c_str()));
    login_script_arm(&ls, c.enabled, w.data(), int(w.size()));
    // Characters go to the matcher directly here, without the peer's filter for printable ones.
    for (char ch : c.output) login_script_char(&ls, c.enabled, uint8_t(ch), &be);
    EXPECT_EQ(be.sent, c.sent) << c.name;
    EXPECT_EQ(ls.active, c.active_after) << c.name;
  }
}

// An empty first word has nothing to wait for, so its reply goes out at the start. The flag picks
// that reply's line end: CR LF when set, a bare LF otherwise. The index counts words and not
// pairs, hence 2 after one exchange.
TEST(LoginScript, EmptyFirstWordRepliesAtStart) {
  for (bool lfcr : {false, true}) {
    RecordingBackend be;
    LoginScript ls;
    char* words[] = {(char*)"", (char*)"hello", (char*)"x", (char*)"y"};
    login_script_arm(&ls, true, words, 4);
    login_script_start(&ls, true, lfcr, &be);
    EXPECT_EQ(be.sent, lfcr ? "hello\r\n" : "hello\n");
    EXPECT_TRUE(ls.active);
    EXPECT_EQ(ls.index, 2);
  }
}

class RecordingOutput : public PromptOutput {
 public:
  std::string text;
  void prompt_write(const char* data, int len) override { text.append(data, size_t(len)); }
};

// The caller owns the set and returns it through free_set. The name carries an escape sequence and
// a BEL, and the instruction a bare LF, so that the rows can check how control characters are
// shown.
PromptSet* make_set(bool name_reqd, bool instr_reqd) {
  PromptSet* p = new PromptSet;
  p->name = text_dup("SSH server: host\x1b]0;evil\x07");
  p->name_reqd = name_reqd;
  p->instruction = text_dup("Line one\nLine two");
  p->instr_reqd = instr_reqd;
  return p;
}
// Size is the whole answer buffer including the terminating zero: with 8, at most seven bytes can
// be typed.
void add_prompt(PromptSet* p, const char* text, bool echo, int size) {
  Prompt* np = static_cast<Prompt*>(mem_alloc(size_t(p->n_prompts + 1), sizeof(Prompt)));
  // Copying the structs hands their prompt and result pointers to the new array, so only the old
  // array itself is freed afterwards.
  for (int i = 0; i < p->n_prompts; i++) np[i] = p->prompts[i];
  mem_free(p->prompts);
  p->prompts = np;
  Prompt& pr = p->prompts[p->n_prompts++];
  pr.prompt = text_dup(text);
  pr.echo = echo;
  pr.result = static_cast<char*>(mem_alloc(size_t(size), 1));
  pr.result_len = size;
}
void free_set(PromptSet* p) {
  for (int i = 0; i < p->n_prompts; i++) {
    mem_free(p->prompts[i].prompt);
    mem_free(p->prompts[i].result);
  }
  mem_free(p->prompts);
  mem_free(p->name);
  mem_free(p->instruction);
  delete p;
}

// Result is 1 when all prompts are answered and 0 when the user cancels. While more keys are
// needed the call returns -1, which is no final result and so appears in no row.
struct PromptCase {
  const char* name;
  bool name_reqd, instr_reqd;
  std::string keys;
  int result;
  std::string shown;
  std::string answer0, answer1;
};
// An erase is shown as "\b \b", so ctrl-U after "junk" gives four of them, and the two-byte é
// takes one. Without echo neither typing nor erasing shows anything. In a buffer of 8, h, i and j
// of "abcdefghij" are neither stored nor echoed. Cancelling in the second prompt also empties the
// first answer.
const PromptCase kPrompts[] = {
    {"two_answers", false, false, "me\rsecret\r", 1,
     "login as: me\r\nPassword: \r\n", "me", "secret"},
    {"title_and_instruction_sanitised", true, true, "a\rb\r", 1,
     "SSH server: host]0;evil\r\nLine one\r\nLine two\r\nlogin as: a\r\nPassword: \r\n", "a",
     "b"},
    {"backspace_edits", false, false, "mx\x7f" "e\rpq\x08w\r", 1,
     "login as: mx\b \be\r\nPassword: \r\n", "me", "pw"},
    {"ctrl_u_clears", false, false, "junk\x15me\r\r", 1,
     "login as: junk\b \b\b \b\b \b\b \bme\r\nPassword: \r\n", "me", ""},
    {"ctrl_c_cancels", false, false, "me\rsec\x03", 0, "login as: me\r\nPassword: \r\n", "", ""},
    {"ctrl_d_cancels", false, false, "m\x04", 0, "login as: m\r\n", "", ""},
    {"cursor_keys_ignored", false, false, "m\x1b[A\x1bOBe\x1b[1;5C\r\x09x\r", 1,
     "login as: me\r\nPassword: \r\n", "me", "x"},
    {"answer_bounded_by_buffer", false, false, "abcdefghij\r\r", 1,
     "login as: abcdefg\r\nPassword: \r\n", "abcdefg", ""},
    {"pasted_crlf_is_one_enter", false, false, "me\r\npw\r\n", 1,
     "login as: me\r\nPassword: \r\n", "me", "pw"},
    {"lone_lf_is_enter", false, false, "me\npw\n", 1, "login as: me\r\nPassword: \r\n", "me",
     "pw"},
    {"utf8_backspace", false, false, "\xc3\xa9\x7f" "e\r\r", 1,
     "login as: \xc3\xa9\b \be\r\nPassword: \r\n", "e", ""},
};

TEST(Prompting, Rows) {
  for (const PromptCase& c : kPrompts) {
    // Feeding the same keys whole and one at a time proves that what lies between calls is kept in
    // st, such as half an escape sequence or a CR whose LF is still to come.
    for (bool bytewise : {false, true}) {
      PromptSet* p = make_set(c.name_reqd, c.instr_reqd);
      add_prompt(p, "login as: ", true, 8);
      add_prompt(p, "Password: ", false, 100);
      TermPrompting st;
      RecordingOutput out;
      // A call without keys shows the title, instruction and first prompt, and reports that input
      // is still wanted.
      int r = term_prompt_input(&st, &out, p, nullptr, 0);
      EXPECT_EQ(r, -1);
      const unsigned char* keys = reinterpret_cast<const unsigned char*>(c.keys.data());
      if (bytewise) {
        // Stops at the first final result: in "me\r\npw\r\n" the second CR completes the set, and
        // the LF behind it is not delivered.
        for (size_t i = 0; i < c.keys.size() && r < 0; i++)
          r = term_prompt_input(&st, &out, p, keys + i, 1);
      } else {
        r = term_prompt_input(&st, &out, p, keys, int(c.keys.size()));
      }
      EXPECT_EQ(r, c.result) << c.name << (bytewise ? " bytewise" : "");
      EXPECT_EQ(out.text, c.shown) << c.name << (bytewise ? " bytewise" : "");
      EXPECT_STREQ(p->prompts[0].result, c.answer0.c_str()) << c.name;
      EXPECT_STREQ(p->prompts[1].result, c.answer1.c_str()) << c.name;
      if (c.result == 0) {
        // Looks at the full 100 bytes and not just up to the first zero, so "sec" typed before
        // ctrl-C must be gone from the buffer itself.
        for (int k = 0; k < 100; k++) ASSERT_EQ(p->prompts[1].result[k], 0) << c.name;
      }
      free_set(p);
    }
  }
}

}  // namespace

namespace {

// The pointer cannot tell the two sets apart, as the address is the same. The renewed set must get
// its prompt printed again and hold "c", not "abc".
TEST(Prompting, NewSetAtSameAddressStartsAfresh) {
  PromptSet* p = make_set(false, false);
  add_prompt(p, "login as: ", true, 8);
  TermPrompting st;
  RecordingOutput out;
  const unsigned char half[] = {'a', 'b'};
  EXPECT_EQ(term_prompt_input(&st, &out, p, half, 2), -1);
  // The back end gives up on the set and makes a new one in the same place.
  p->data = 0;
  p->prompts[0].result[0] = 0;
  out.text.clear();
  const unsigned char rest[] = {'c', '\r'};
  EXPECT_EQ(term_prompt_input(&st, &out, p, rest, 2), 1);
  EXPECT_EQ(out.text, "login as: c\r\n");
  EXPECT_STREQ(p->prompts[0].result, "c");
  free_set(p);
}

// With no prompts there is nothing to wait for, so even the first call without keys returns 1,
// although a name is required.
TEST(Prompting, EmptySetIsAnsweredAtOnce) {
  PromptSet* p = make_set(true, false);
  TermPrompting st;
  RecordingOutput out;
  EXPECT_EQ(term_prompt_input(&st, &out, p, nullptr, 0), 1);
  free_set(p);
}

}  // namespace
