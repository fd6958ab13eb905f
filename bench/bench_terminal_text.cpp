// Per-character text work of the terminal outside the screen: cell widths,
// bidi reordering and Arabic shaping of display rows, the line discipline's
// local editing of pasted text. Figures are millions of characters (or
// bytes) per second.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "bench/harness.h"
#include "terminal/arabic.h"
#include "terminal/bidi.h"
#include "terminal/ldisc.h"
#include "terminal/unicode_width.h"

namespace {

// Results are stored here because a volatile write must be performed, which keeps the compiler
// from dropping the timed loops as dead code.
volatile int sink;

// Discards what it is sent, so no network or process time enters the line discipline's figure. It
// reports itself connected and ready, with nothing buffered.
class NullBackend : public Backend {
 public:
  void apply_settings(const SessionConfig&) override {}
  int send(const char*, int len) override { return sink = len, 0; }
  int buffered_amount() override { return 0; }
  void resize(int, int) override {}
  void send_special(int) override {}
  const SpecialCommand* special_commands() override { return nullptr; }
  bool is_connected() override { return true; }
  int exit_code() override { return -1; }
  bool can_send() override { return true; }
  bool echo_edit_query(int) override { return false; }
  void attach_ldisc(Ldisc*) override {}
  void attach_log(LogContext*) override {}
  void unthrottle(int) override {}
  int config_tag() override { return 0; }
};

// Repeats text until cols cells are filled: with 34 characters and 132 columns, cell 131 gets
// text[29]. The text must not be empty, since its size is the divisor, and a surrogate pair would
// be split over two cells.
std::vector<BidiCell> row_of(const std::u16string& text, size_t cols) {
  std::vector<BidiCell> row(cols);
  for (size_t i = 0; i < cols; i++) {
    uint16_t c = text[i % text.size()];
    row[i] = {c, c, uint16_t(i)};
  }
  return row;
}

}  // namespace

int main() {
  // Widths over a mix of Latin, CJK, combining marks and emoji.
  std::vector<uint32_t> chars;
  for (int i = 0; i < 4096; i++) {
    static const uint32_t kMix[] = {'a', 0x00E9, 0x4E00, 0x0301, 0x1F600, 0x05D0, 0x2500, 'z'};
    // 8 and 7 share no factor, so the sums run through 56 different characters before repeating; i
    // = 9 gives 0x00E9 + 2.
    chars.push_back(kMix[i % 8] + uint32_t(i % 7));
  }
  bench::print_figure("cell_width", bench::measure([&] {
    int s = 0;
    for (uint32_t c : chars) s += cell_width(c);
    sink = s;
  }, chars.size()), "M chars/s");
  bench::print_figure("cell_width_cjk", bench::measure([&] {
    int s = 0;
    for (uint32_t c : chars) s += cell_width_cjk(c);
    sink = s;
  }, chars.size()), "M chars/s");

  const size_t kCols = 132;
  const std::vector<BidiCell> latin = row_of(u"The quick brown fox (1234) jumps. ", kCols);
  const std::vector<BidiCell> mixed =
      row_of(u"abc \u05d0\u05d1\u05d2 (12) \u0627\u0644\u0639\u0631\u0628\u064a\u0629 ", kCols);
  std::vector<BidiCell> work(kCols), shaped(kCols);
  bench::print_figure("bidi row, left-to-right only", bench::measure([&] {
    // Reordering is done in place, so each pass needs a fresh copy or it would work on its own
    // output. The figure includes that copy.
    work = latin;
    reorder_bidi_line(work.data(), int(kCols));
    sink = work[0].wc;
  }, kCols), "M cells/s");
  bench::print_figure("bidi row, mixed directions", bench::measure([&] {
    work = mixed;
    reorder_bidi_line(work.data(), int(kCols));
    sink = work[0].wc;
  }, kCols), "M cells/s");
  bench::print_figure("arabic shaping row", bench::measure([&] {
    // Input and output are separate rows here, so mixed stays intact and needs no copy.
    shape_arabic_line(mixed.data(), shaped.data(), int(kCols));
    sink = shaped[0].wc;
  }, kCols), "M cells/s");

  NullBackend be;
  std::string paste(65536, 'x');
  // Lines of 79 characters and a CR. 65536 is no multiple of 80, so the paste ends with 16
  // characters and no CR, and the next pass continues from there on the same ed.
  for (size_t i = 79; i < paste.size(); i += 80) paste[i] = '\r';
  LdiscSettings edit;
  edit.LocalEcho = 1;
  edit.LocalEdit = 0;
  Ldisc* ed = ldisc_create(edit, nullptr, &be, nullptr);
  bench::print_figure("ldisc local editing", bench::measure([&] {
    ldisc_send(ed, paste.data(), int(paste.size()), false);
  }, paste.size()), "MB/s");
  // Freed while be still exists, since ed was given its address.
  ldisc_free(ed);
  return 0;
}
