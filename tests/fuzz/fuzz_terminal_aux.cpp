// Fuzz target for the terminal's text handling around the screen: the bidi
// reordering and Arabic shaping of rows (remote text decides their content),
// the interactive prompting (server-supplied prompt texts and typed keys),
// the line discipline, the login script, code-page names and log file-name
// expansion. Invariants are checked and any breach aborts.
//
// Input: byte 0 picks the part (mod 6); the rest is its data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "terminal/arabic.h"
#include "terminal/bidi.h"
#include "terminal/charset.h"
#include "terminal/ldisc.h"
#include "terminal/logging.h"
#include "terminal/loginscript.h"
#include "terminal/prompt.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

[[noreturn]] void fail(const char* what, int line) {
  std::fprintf(stderr, "fuzz_terminal_aux: %s (line %d)\n", what, line);
  std::abort();
}
// The do/while makes the check a single statement, so it can stand under an unbraced if or for, as
// fuzz_bidi uses it. Unlike assert, it stays active when NDEBUG is defined.
#define CHECK(c)                  \
  do {                            \
    if (!(c)) fail(#c, __LINE__); \
  } while (0)

// Characters of every bidi class and joining type, so that short inputs
// reach the interesting rules.
const uint16_t kAlphabet[] = {
    'a', 'Z', 0x05D0, 0x05D1, 0x0627, 0x0628, 0x0644, 0x0622, 0x0640, 0x0621, '1', '9',
    0x0661, 0x06F1, '+', '-', '$', '%', ',', '.', ':', 0x0301, 0x064B, 0x200B, 0x00AD,
    0x2029, '\t', ' ', 0x2003, '(', ')', '<', '!', 0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
    0x2066, 0x2069, 0x4E00, 0xFFFD,
};

// Each input byte becomes one cell drawn from kAlphabet, with its starting position kept in index.
// That index is what lets the row be compared with its earlier copy after reordering.
void fuzz_bidi(const uint8_t* d, size_t n) {
  std::vector<BidiCell> row(n);
  // Only the classes R and AL set this. Arabic digits and direction controls such as 0x202E do
  // not, so a row holding just those must also come back unchanged.
  bool rtl = false;
  for (size_t i = 0; i < n; i++) {
    uint16_t c = kAlphabet[d[i] % (sizeof kAlphabet / sizeof kAlphabet[0])];
    row[i] = {c, c, uint16_t(i)};
    BidiClass k = bidi_class_of(c);
    if (k == BIDI_R || k == BIDI_AL) rtl = true;
  }
  std::vector<BidiCell> before = row;
  reorder_bidi_line(row.data(), int(n));
  std::vector<bool> seen(n);
  for (size_t i = 0; i < n; i++) {
    // Being below n and never repeated, n indices must form a permutation: no cell is lost or
    // doubled. origwc must travel with its index, while wc is compared only in rows without
    // right-to-left characters.
    CHECK(row[i].index < n);
    CHECK(!seen[row[i].index]);
    seen[row[i].index] = true;
    CHECK(row[i].origwc == before[row[i].index].origwc);
    if (!rtl) CHECK(row[i].wc == before[i].wc && row[i].index == i);
  }
  // Shaping writes to a second row and must keep the order that reordering produced.
  std::vector<BidiCell> shaped(n);
  shape_arabic_line(row.data(), shaped.data(), int(n));
  for (size_t i = 0; i < n; i++) CHECK(shaped[i].index == row[i].index);
}

class Output : public PromptOutput {
 public:
  std::string text;
  void prompt_write(const char* data, int len) override { text.append(data, size_t(len)); }
};

// Two bytes give the result buffer sizes (1 to 40) and the third splits the rest into prompt text
// and typed keys. With n = 10 and d[2] = 9, split is 9 % 8 = 1, leaving one text byte and 10 - 3 -
// 1 = 6 keys. At least three bytes are needed, which also keeps the divisor n - 2 above zero.
void fuzz_prompts(const uint8_t* d, size_t n) {
  if (n < 3) return;
  const int size0 = 1 + d[0] % 40, size1 = 1 + d[1] % 40;
  const size_t split = d[2] % (n - 2);
  std::string prompt_text(reinterpret_cast<const char*>(d + 3), split);
  PromptSet set;
  // c_str() cuts the text at its first NUL. Every use gets its own copy because each is freed
  // separately at the end.
  set.name = text_dup(prompt_text.c_str());
  set.name_reqd = true;
  set.instruction = text_dup(prompt_text.c_str());
  set.instr_reqd = true;
  Prompt prompts[2] = {{text_dup(prompt_text.c_str()), true, nullptr, size0},
                       {text_dup("p: "), false, nullptr, size1}};
  prompts[0].result = static_cast<char*>(mem_alloc(size_t(size0), 1));
  prompts[1].result = static_cast<char*>(mem_alloc(size_t(size1), 1));
  set.prompts = prompts;
  set.n_prompts = 2;
  TermPrompting st;
  Output out;
  const uint8_t* keys = d + 3 + split;
  size_t nkeys = n - 3 - split;
  // The first call brings no keys. A negative result means the prompting wants more input, so the
  // loop below feeds keys until the result is zero or above, or the keys run out.
  int r = term_prompt_input(&st, &out, &set, nullptr, 0);
  for (size_t i = 0; i < nkeys && r < 0;) {
    // The first byte of a chunk is also its size choice: a key of 7 gives 1 + 7 % 5 = 3 bytes.
    size_t chunk = 1 + keys[i] % 5;
    if (chunk > nkeys - i) chunk = nkeys - i;
    r = term_prompt_input(&st, &out, &set, keys + i, int(chunk));
    i += chunk;
  }
  // This must hold even when the keys ran out before the prompting finished.
  for (const Prompt& p : prompts) CHECK(memchr(p.result, 0, size_t(p.result_len)) != nullptr);
  // Nothing shown can start an escape sequence or move the cursor oddly.
  for (char ch : out.text) {
    uint8_t c = uint8_t(ch);
    CHECK(c >= 0x20 || c == '\r' || c == '\n' || c == '\b');
    CHECK(c != 0x7F);
  }
  for (Prompt& p : prompts) {
    mem_free(p.prompt);
    mem_free(p.result);
  }
  mem_free(set.name);
  mem_free(set.instruction);
}

class NullBackend : public Backend {
 public:
  size_t sent = 0;
  bool echo = false, edit = false;
  void apply_settings(const SessionConfig&) override {}
  int send(const char*, int len) override {
    // An empty write must not reach the backend.
    CHECK(len > 0);
    sent += size_t(len);
    return 0;
  }
  int buffered_amount() override { return 0; }
  void resize(int, int) override {}
  void send_special(int) override {}
  const SpecialCommand* special_commands() override { return nullptr; }
  bool is_connected() override { return true; }
  int exit_code() override { return -1; }
  bool can_send() override { return true; }
  // A nonzero argument asks about echo, zero about editing.
  bool echo_edit_query(int which) override { return which ? echo : edit; }
  void attach_ldisc(Ldisc*) override {}
  void attach_log(LogContext*) override {}
  void unthrottle(int) override {}
  int config_tag() override { return 0; }
};

class NullTerminal : public LdiscTerminal {
 public:
  bool utf8 = false;
  void ldisc_echo(const char*, int len) override { CHECK(len > 0); }
  bool ldisc_utf8() override { return utf8; }
  bool ldisc_wants_echo() override { return false; }
  bool ldisc_wants_edit() override { return false; }
  void ldisc_attach(Ldisc*) override {}
  const CharsetTables* ldisc_charsets() override { return nullptr; }
};

void fuzz_ldisc(const uint8_t* d, size_t n) {
  if (n < 1) return;
  NullBackend be;
  NullTerminal term;
  LdiscSettings s;
  // One byte sets everything, its fields overlapping: 199 gives LocalEcho 1, LocalEdit 0, Protocol
  // 2, TelnetKey 0, TelnetRet 1 and utf8 on.
  s.LocalEcho = d[0] % 3;
  s.LocalEdit = (d[0] / 3) % 3;
  s.Protocol = (d[0] / 9) % 5;
  s.TelnetKey = (d[0] >> 5) & 1;
  s.TelnetRet = (d[0] >> 6) & 1;
  term.utf8 = d[0] >> 7;
  be.echo = be.edit = true;
  Ldisc* ld = ldisc_create(s, &term, &be, nullptr);
  for (size_t i = 1; i < n;) {
    const uint8_t op = d[i++];
    size_t len = op & 15;
    if (len > n - i) len = n - i;
    if (op & 0x80) {
      // Length -1 goes with a NUL-terminated key, so a zero byte is consumed but not sent. With no
      // length, 'x' is sent and no input is used.
      char key[2] = {char(len ? d[i] : 'x'), 0};
      if (key[0]) ldisc_send(ld, key, -1, true);
      i += len ? 1 : 0;
      continue;
    }
    if (op & 0x40) {
      std::vector<uint16_t> u;
      // Units are read low byte first. A length of 5 yields two units, and the odd byte is skipped
      // with the rest.
      for (size_t k = 0; k + 1 < len; k += 2) u.push_back(uint16_t(d[i + k] | (d[i + k + 1] << 8)));
      ldisc_send_unicode(ld, u.data(), int(u.size()), (op & 0x20) != 0);
    } else {
      ldisc_send(ld, reinterpret_cast<const char*>(d + i), int(len), (op & 0x20) != 0);
    }
    i += len;
    CHECK(ld->buflen >= 0 && ld->buflen <= kLdiscMaxLine && ld->buflen <= ld->bufsize);
  }
  ldisc_free(ld);
}

// NUL separates the words and a byte of 1 ends them; that byte is not consumed, so it is the first
// character the script receives. Opening the eighth word also stops the loop, leaving that word
// empty.
void fuzz_login_script(const uint8_t* d, size_t n) {
  std::vector<std::string> words(1);
  size_t i = 0;
  for (; i < n && words.size() < 8; i++) {
    if (d[i] == 0) words.emplace_back();
    else if (d[i] == 1) break;
    else words.back() += char(d[i]);
  }
  std::vector<char*> w;
  // Pointers are taken only after words has stopped growing, since a reallocation could move the
  // characters.
  for (std::string& s : words) w.push_back(s.data());
  NullBackend be;
  LoginScript ls;
  login_script_arm(&ls, true, w.data(), int(w.size()));
  login_script_start(&ls, true, true, &be);
  for (; i < n; i++) {
    login_script_char(&ls, true, d[i], &be);
    CHECK(!ls.active || (ls.index % 2 == 0 && ls.index < ls.nwords && ls.position <= ls.length));
  }
}

void fuzz_names(const uint8_t* d, size_t n) {
  std::string text(reinterpret_cast<const char*>(d), n);
  std::string name = text.substr(0, text.find('\0'));
  const char* canonical = codepage_name(decode_codepage(name.c_str()));
  CHECK(canonical != nullptr);
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  // tm_year counts from 1900, so this is the year 9999.
  tm.tm_year = 9999 - 1900;
  char out[260];
  log_expand_filename(out, name.c_str(), name.c_str(), &tm);
  CHECK(strlen(out) <= 259);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* d = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 6) {
    case 0: fuzz_bidi(d, n); break;
    case 1: fuzz_prompts(d, n); break;
    case 2: fuzz_ldisc(d, n); break;
    case 3: fuzz_login_script(d, n); break;
    case 4: fuzz_names(d, n); break;
    // A second selector for the bidi part, with the row capped at 1000 cells.
    case 5: fuzz_bidi(d, n > 1000 ? 1000 : n); break;
  }
  return 0;
}
