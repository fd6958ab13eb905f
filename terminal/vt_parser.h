// Byte-stream syntax of the terminal: characters, control characters, escape
// and control sequences, operating-system commands and the VT52 forms. The
// parser knows no meaning; it hands each complete item to a VtDispatch.
//
// A sequence is named by one integer packed from its intermediate (or private
// marker) and final byte (vt_id), so dispatch is a switch on constants.
#pragma once
#include <cstdint>

// Packs an escape or control sequence: final byte in bits 0-7, the
// intermediate (0 none, '?' and other parameter or intermediate characters as
// their code) in bits 8-15, and in bits 16-23 the intermediate that follows
// a private marker (CSI ? Ps $ p: '?' then '$').
consteval uint32_t vt_id(char final_byte, char intermediate = 0, char second = 0) {
  return uint32_t(uint8_t(final_byte)) | uint32_t(uint8_t(intermediate)) << 8 |
         uint32_t(uint8_t(second)) << 16;
}
constexpr uint32_t vt_id_rt(uint8_t final_byte, uint8_t intermediate, uint8_t second = 0) {
  return uint32_t(final_byte) | uint32_t(intermediate) << 8 | uint32_t(second) << 16;
}

constexpr int kVtMaxParams = 32;
// Arguments saturate here: no remote number can overflow arithmetic.
constexpr uint32_t kVtParamMax = 99999;

// Arguments of a control sequence; an omitted argument is kept apart from 0.
struct VtParams {
  uint32_t value[kVtMaxParams];
  uint32_t given;  // bit i: argument i was written
  // Bit i: argument i followed a colon, a sub-parameter of the argument
  // before it (ITU T.416: 38:2::r:g:b). A group is its first argument and
  // the sub-parameters after it.
  uint32_t sub;
  int count;       // arguments seen (1 for none), at most kVtMaxParams

  uint32_t raw(int i) const { return i < count ? value[i] : 0; }
  bool omitted(int i) const { return i >= count || !(given >> i & 1); }
  // The argument, with `def` for an omitted one.
  uint32_t value_or(int i, uint32_t def) const { return omitted(i) ? def : value[i]; }
  // The argument with 0 and omitted both read as 1 (most sequences).
  uint32_t at_least_1(int i) const {
    uint32_t v = raw(i);
    return v ? v : 1;
  }
  bool is_sub(int i) const { return i < count && (sub >> i & 1); }
  // Index just past the group that starts at argument i.
  int group_end(int i) const {
    int j = i + 1;
    while (j < count && (sub >> j & 1)) j++;
    return j;
  }
};

// How characters in the ground state are decoded; the terminal keeps it
// current (character-set switches change it between bytes).
struct VtDecodeMode {
  bool utf8 = false;          // UTF-8 flag or a UTF-8 line code page
  int sco_mode = 0;           // SCO alternate-set mode 0, 1, 2
  uint32_t cset = 0xD800;     // active set: 0xD800 ASCII, 0xD900 line drawing, 0xDA00 SCO, 0xDB00 UK
  bool c1 = true;             // level bit 0x0010: C1 bytes act as ESC + (b - 0x40)
  bool esc = true;            // level bit 0x0001: ESC starts a sequence
  bool del = true;            // level bit 0x8000: DEL is a destructive backspace
  bool osc = true;            // level bit 0x8000: ESC ] starts an OSC
  bool vt52 = false;          // VT52 escape forms
  // Bytes that stay controls (bit set); index 0-255. Null: C0, DEL and C1.
  const uint8_t* control_table = nullptr;
};

class VtDispatch {
 public:
  virtual ~VtDispatch() = default;
  // A run of single-byte characters base + bytes[i] (all 0x20-0x7E, none
  // special in the active set).
  virtual void print_run(uint32_t base, const uint8_t* bytes, int n) = 0;
  // One decoded character (Unicode, or a set marker plus a byte).
  virtual void print(uint32_t c) = 0;
  // Decoded characters in turn, as print() of each would take them (the
  // parser hands over runs of UTF-8 text this way).
  virtual void print_chars(const uint32_t* chars, int n) {
    for (int i = 0; i < n; i++) print(chars[i]);
  }
  // C0 control 0-31 (ESC excluded).
  virtual void execute(uint8_t c) = 0;
  // DEL with the destructive-backspace level bit.
  virtual void del() = 0;
  // ESC intermediate? final; intermediate 0x20-0x2F or 0.
  virtual void esc_dispatch(uint32_t id) = 0;
  // CSI ... final; intermediate is 0, '?', another character, or 0xFF when
  // more than one was seen (such ids match nothing), except that a private
  // marker may be followed by one intermediate (bits 16-23).
  virtual void csi_dispatch(uint32_t id, const VtParams& p) = 0;
  // An operating-system command string (BEL, ST or ESC \ ended).
  virtual void osc_string(uint32_t number, bool word_class, const char* text, int len) = 0;
  virtual void osc_palette(int entry, int r, int g, int b) = 0;
  virtual void osc_palette_reset() = 0;
  // VT52: ESC c (c is not Y, b or c, which arrive below).
  virtual void vt52_dispatch(uint8_t c) = 0;
  virtual void vt52_cursor_row(int row) = 0;
  virtual void vt52_cursor_col(int col) = 0;
  virtual void vt52_colour(bool background, int colour) = 0;
  // ESC S B compatibility switch.
  virtual void esc_s_switch() {}
};

class VtParser {
 public:
  enum class State : uint8_t {
    Ground = 0,
    Escape = 1,
    Csi = 2,
    Osc = 3,
    OscWordClass = 4,
    OscPalette = 6,
    OscString = 7,
    OscStringEsc = 8,
    Vt52Escape = 9,
    Vt52Row = 10,
    Vt52Col = 11,
    Vt52Fg = 12,
    Vt52Bg = 13,
  };

  explicit VtParser(VtDispatch* d) : d_(d) {}
  VtDecodeMode mode;

  // Returns the bytes taken: fewer than len when stop() was called by the
  // dispatch (the rest must be offered again).
  int feed(const uint8_t* data, int len);
  void stop() { stop_ = true; }
  // Back to the ground state, decoder idle.
  void reset();
  void reset_utf8() { utf_need_ = 0; }
  State state() const { return state_; }

 private:
  void byte_slow(uint8_t b);
  void decoded(uint32_t c);  // a character or control after decoding
  void control_or_state(uint32_t c);
  void state_byte(uint32_t c);
  void start_csi();
  void csi_digit(uint32_t digit);
  void csi_separator(bool sub);
  void start_osc();
  void osc_finish();

  VtDispatch* d_;
  State state_ = State::Ground;
  uint8_t intermediate_ = 0;
  uint8_t intermediate2_ = 0;  // CSI: the intermediate after a private marker
  bool esc_s_armed_ = false;
  bool stop_ = false;
  // UTF-8 decoder.
  int utf_need_ = 0;
  int utf_len_ = 0;
  uint32_t utf_cp_ = 0;
  VtParams params_{};
  int csi_index_ = 0;
  // OSC.
  uint32_t osc_number_ = 0;
  bool osc_word_ = false;
  int osc_len_ = 0;
  char osc_buf_[2048];
  int pal_n_ = 0;
  uint8_t pal_digits_[7];
};
