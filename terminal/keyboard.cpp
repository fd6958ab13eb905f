// The key encoder: a key event's facts, the keyboard settings and the
// terminal's modes in; bytes, window actions and typed text out.
#include "terminal/keyboard.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "terminal/compose_table.h"
#include "terminal/ldisc.h"
#include "terminal/terminal.h"

namespace {

// US key characters as the Cyrillic letters a Caps-Lock switch gives.
constexpr uint16_t kCyrillic[128] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0020, 0x0021, 0x042D, 0x0023, 0x0024, 0x0025, 0x0026, 0x044D,
    0x0028, 0x0029, 0x002A, 0x0406, 0x0431, 0x0454, 0x044E, 0x002E,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x0416, 0x0436, 0x0411, 0x0456, 0x042E, 0x002C,
    0x0040, 0x0424, 0x0418, 0x0421, 0x0412, 0x0423, 0x0410, 0x041F,
    0x0420, 0x0428, 0x041E, 0x041B, 0x0414, 0x042C, 0x0422, 0x0429,
    0x0417, 0x0419, 0x041A, 0x042B, 0x0415, 0x0413, 0x041C, 0x0426,
    0x0427, 0x041D, 0x042F, 0x0445, 0x0457, 0x044A, 0x005E, 0x0404,
    0x0060, 0x0444, 0x0438, 0x0441, 0x0432, 0x0443, 0x0430, 0x043F,
    0x0440, 0x0448, 0x043E, 0x043B, 0x0434, 0x044C, 0x0442, 0x0449,
    0x0437, 0x0439, 0x043A, 0x044B, 0x0435, 0x0433, 0x043C, 0x0446,
    0x0447, 0x043D, 0x044F, 0x0425, 0x0407, 0x042A, 0x007E, 0x007F,
};

int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// The shift state: 1 Shift, 2 Ctrl, 3 both.
constexpr int kShifted = 1, kCtrled = 2;

// One key event on its way through the encoder.
struct KeyEvent {
  KeyEvent(KeyEncoderState& s, const KeyFacts& f, const SessionConfig& c, const KeyModes& m)
      : state(s), facts(f), cfg(c), modes(m) {}
  KeyEncoderState& state;
  const KeyFacts& facts;
  const SessionConfig& cfg;
  const KeyModes& modes;
  KeyEncoding out;
  int len = 0;  // bytes written to out.bytes

  int vk = 0;
  int funky = 0;
  int shift_state = 0;
  bool key_down = false, left_alt = false, right_alt = false;
  bool app_keypad = false, numlock_pf1 = false;
  bool keypad_digit = false;  // a keypad navigation key read as its digit
  LayoutQuery query;

  void put(unsigned char c) {
    if (len < kKeyBytesMax) out.bytes[len++] = c;
  }
  void put_text(const char* s) {
    while (*s) put(static_cast<unsigned char>(*s++));
  }
  __attribute__((format(printf, 2, 3))) void putf(const char* format, ...);
  // The event ends with the bytes written so far.
  void send_bytes() { out.result = len; }
  void special() { out.result = kKeySpecial; }
  void act(KeyAction action, int result = 0) {
    out.action = action;
    out.result = result;
  }
  void add_text(KeyTextKind kind, const uint16_t* units, int count) {
    if (out.text_count >= kKeyTextMax) return;
    KeyText& t = out.text[out.text_count++];
    t.kind = kind;
    t.count = count;
    for (int i = 0; i < count; i++) t.units[i] = units[i];
  }
};

void KeyEvent::putf(const char* format, ...) {
  char buf[kKeyBytesMax];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  put_text(buf);
}

// Alt, Ctrl and the compose key: who the key is for before anything is
// sent, and the keypad's navigation keys read as digits where the keypad
// is numeric.
void classify(KeyEvent& e) {
  const KeyFacts& f = e.facts;
  KeyEncoderState& st = e.state;
  // A fake key-up with empty key data (the button row) counts as a press.
  e.key_down = !f.released || f.no_key_data;
  e.right_alt = f.right_alt;
  e.left_alt = f.alt_held && !e.right_alt;
  e.shift_state = (f.shift ? kShifted : 0) + (f.ctrl ? kCtrled : 0);

  // Left Alt with Ctrl: AltGr, or Ctrl for the layout with the ESC prefix kept.
  if (e.left_alt && f.ctrl) {
    if (!e.cfg.CtrlAltKeys) {
      e.query.alt_as_altgr = true;
      e.right_alt = true;
      e.left_alt = false;
    } else {
      e.query.alt_removed = true;
    }
  }

  // Compose: the Menu key always, the right Alt when so configured.
  bool is_compose = e.vk == kVkApps || (e.cfg.ComposeKey && e.vk == kVkMenu && f.extended);
  if (st.compose == ComposeState::Idle && is_compose) st.compose_key = e.vk;
  if (is_compose && e.vk == st.compose_key) {
    bool fresh = e.key_down && !f.was_down;
    if (st.compose == ComposeState::Idle && fresh)
      st.compose = ComposeState::KeyHeld;
    else if (st.compose == ComposeState::KeyHeld && !e.key_down)
      st.compose = ComposeState::AwaitFirst;
    else
      st.compose = ComposeState::Idle;
  } else if (st.compose == ComposeState::KeyHeld && e.vk != kVkControl) {
    st.compose = ComposeState::Idle;
  }
  if (e.left_alt) st.compose = ComposeState::Idle;

  if (f.extended) return;
  if (!(e.left_alt || (e.app_keypad && e.funky != kFkXtermR6) || e.funky == kFkVt400 ||
        e.cfg.NetHackKeypad || st.compose != ComposeState::Idle))
    return;
  int digit = -1;
  switch (e.vk) {
    case kVkLeft: digit = kVkNumpad4; break;
    case kVkClear: digit = kVkNumpad5; break;
    case kVkPrior: digit = kVkNumpad9; break;
    case kVkNext: digit = kVkNumpad3; break;
    case kVkEnd: digit = kVkNumpad1; break;
    case kVkHome: digit = kVkNumpad7; break;
    case kVkUp: digit = kVkNumpad8; break;
    case kVkRight: digit = kVkNumpad6; break;
    case kVkDown: digit = kVkNumpad2; break;
    case kVkInsert: digit = kVkNumpad0; break;
    case kVkDelete: digit = kVkDecimal; break;
    default: break;
  }
  if (digit >= 0) {
    e.vk = digit;
    if (f.num_lock) e.shift_state |= kShifted;
    // A layout that reads the keypad by its scan code gives the digit
    // only with Num Lock on; the key is a digit key now either way.
    e.keypad_digit = true;
  }
}

// Keys for the window: scrolling, paste, the keypad toggle, and the Alt
// keys the system may have.
bool window_key(KeyEvent& e) {
  int vk = e.vk, s = e.shift_state;
  if (s == kShifted && (vk == kVkPrior || vk == kVkNext)) {
    e.act(vk == kVkPrior ? KeyAction::ScrollHalfPageUp : KeyAction::ScrollHalfPageDown);
    return true;
  }
  if (s == kCtrled && (vk == kVkPrior || vk == kVkNext)) {
    e.act(vk == kVkPrior ? KeyAction::ScrollLineUp : KeyAction::ScrollLineDown);
    return true;
  }
  if (s == kShifted && vk == kVkInsert) {
    e.act(KeyAction::Paste);
    return true;
  }
  if (s == kCtrled && vk == kVkPause) {
    e.act(KeyAction::ToggleAppKeypad);
    return true;
  }
  if (!e.left_alt) return false;
  if (vk == kVkF4 && e.cfg.AltF4) {
    e.act(KeyAction::None, kKeyNotOurs);
    return true;
  }
  if (vk == kVkSpace && e.cfg.AltSpace) {
    e.act(KeyAction::SystemMenu, kKeyNotOurs);
    return true;
  }
  if (vk == kVkReturn && e.cfg.FullScreenOnAltEnter && e.cfg.LockSize != 1) {
    e.act(e.facts.was_down ? KeyAction::None : KeyAction::ToggleFullScreen, kKeyNotOurs);
    return true;
  }
  return false;
}

// Writes ESC O x (or its VT52 form) for an application keypad key.
void keypad_sequence(KeyEvent& e, bool pf_key, char x) {
  e.put(0x1B);
  if (e.modes.vt52_mode) {
    if (!pf_key) e.put('?');
  } else {
    e.put('O');
  }
  e.put(static_cast<unsigned char>(x));
  e.send_bytes();
}

// The NetHack keypad and the application keypad.
bool keypad_key(KeyEvent& e) {
  int vk = e.vk;
  if (e.cfg.NetHackKeypad && !e.left_alt && vk >= kVkNumpad1 && vk <= kVkNumpad9) {
    static const char keys[] = "bjnh.lyku";
    char c = keys[vk - kVkNumpad1];
    if (c == '.') {
      e.put('.');
    } else if (e.shift_state == 0) {
      e.put(static_cast<unsigned char>(c));
    } else if (e.shift_state == kShifted) {
      e.put(static_cast<unsigned char>(c - 'a' + 'A'));
    } else {
      e.put(static_cast<unsigned char>(c - 'a' + 1));
    }
    e.send_bytes();
    return true;
  }
  if (e.left_alt) return false;
  char x = 0;
  bool pf = false;
  if (e.numlock_pf1) {
    switch (vk) {
      case kVkNumLock: x = 'P', pf = true; break;
      case kVkDivide: x = 'Q', pf = true; break;
      case kVkMultiply: x = 'R', pf = true; break;
      case kVkSubtract: x = 'S', pf = true; break;
      default: break;
    }
  }
  if (!x && e.app_keypad) {
    if (vk >= kVkNumpad0 && vk <= kVkNumpad9) x = char('p' + (vk - kVkNumpad0));
    else if (vk == kVkDecimal) x = 'n';
    else if (vk == kVkReturn && e.facts.extended) x = 'M';
    else if (e.funky == kFkXtermR6) {
      switch (vk) {
        case kVkMultiply: x = 'j'; break;
        case kVkSubtract: x = 'm'; break;
        case kVkDivide: x = 'o'; break;
        case kVkAdd: x = e.shift_state ? 'l' : 'k'; break;
        default: break;
      }
    } else if (vk == kVkAdd) {
      x = e.shift_state ? 'm' : 'l';
    }
  }
  if (!x) return false;
  keypad_sequence(e, pf, x);
  return true;
}

// Backspace, Shift+Tab, Ctrl+Space, Break, Pause, the Ctrl combinations of
// the main keyboard's digits and punctuation, and Enter in new-line mode.
bool control_key(KeyEvent& e) {
  int vk = e.vk, s = e.shift_state;
  if (vk == kVkBack && s < kCtrled) {
    bool del = (e.cfg.BackspaceIsDelete != 0) != (s == kShifted);
    e.put(del ? 0x7F : 0x08);
    e.put(0);
    e.special();
    return true;
  }
  unsigned char c = 0;
  bool one_byte = true;
  if (vk == kVkTab && s == kShifted) {
    e.put_text("\033[Z");
    one_byte = false;
  } else if (vk == kVkSpace && s == kCtrled) {
    c = 0;
  } else if (vk == kVkSpace && s == (kShifted | kCtrled)) {
    c = 0xA0;
  } else if (vk == kVkCancel && s == kCtrled) {
    e.act(KeyAction::SendBreak);
    return true;
  } else if (vk == kVkPause) {
    e.put(0x1A);
    e.put(0);
    e.special();
    return true;
  } else if (s == kCtrled && vk >= '2' && vk <= '8') {
    static const unsigned char ctl[] = {0x00, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F};
    c = ctl[vk - '2'];
  } else if (s == kCtrled && (vk == kVkOemMinus || vk == kVkOem2)) {
    c = 0x1F;
  } else if (s == kCtrled && vk == kVkOem8) {
    c = 0x1C;
  } else if (s == (kShifted | kCtrled) && vk == kVkOem7) {
    c = 0x1E;
  } else if (s == 0 && vk == kVkReturn && e.modes.cr_lf_return) {
    e.put_text("\r\n");
    one_byte = false;
  } else {
    return false;
  }
  if (one_byte) e.put(c);
  e.send_bytes();
  return true;
}

// Function keys and the six editing keys, by the function-key mode.
bool function_key(KeyEvent& e) {
  int vk = e.vk, funky = e.funky;
  bool vt52 = e.modes.vt52_mode;
  int code = 0;
  bool editing = false;
  int fkey = 0;  // 1-based function-key number
  if (vk >= kVkF1 && vk <= kVkF20) {
    static const int codes[20] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                  23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    fkey = vk - kVkF1 + 1;
    code = (e.shift_state & kShifted) && fkey <= 10 ? codes[fkey + 9] : codes[fkey - 1];
  } else if (!(e.shift_state & kCtrled)) {
    switch (vk) {
      case kVkHome: code = 1, editing = true; break;
      case kVkInsert: code = 2, editing = true; break;
      case kVkDelete: code = 3, editing = true; break;
      case kVkEnd: code = 4, editing = true; break;
      case kVkPrior: code = 5, editing = true; break;
      case kVkNext: code = 6, editing = true; break;
      default: break;
    }
  }
  if (funky == kFkVt400 && editing) {
    static const int remap[7] = {0, 2, 1, 4, 5, 3, 6};
    code = remap[code];
  }
  if (!code) return false;
  // The editing keys in VT52 mode and SCO go by the key (before the VT400
  // remapping): Home, Ins, Del, End, PgUp, PgDn.
  static const char vt52_editing[] = "HLMEIG";
  static const char* const sco_editing[] = {"\033[H", "\033[L", "\x7f",
                                            "\033[F", "\033[I", "\033[G"};
  int edit_index = -1;
  switch (vk) {
    case kVkHome: edit_index = 0; break;
    case kVkInsert: edit_index = 1; break;
    case kVkDelete: edit_index = 2; break;
    case kVkEnd: edit_index = 3; break;
    case kVkPrior: edit_index = 4; break;
    case kVkNext: edit_index = 5; break;
    default: break;
  }
  if (vt52 && editing) {
    e.put(0x1B);
    e.put(static_cast<unsigned char>(vt52_editing[edit_index]));
  } else if (funky == kFkAtt513 && fkey >= 1 && fkey <= 8) {
    static const char* const att[8] = {"\033Ow", "\033Na", "\033SB", "\033[J",
                                       "\033Om", "\033f6", "\033[U", "\033[V"};
    e.put_text(att[fkey - 1]);
  } else if (funky == kFkSco && fkey) {
    static const char codes[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
    int index = fkey <= 12 ? fkey - 1 : 0;
    if (e.shift_state & kShifted) index += 12;
    if (e.shift_state & kCtrled) index += 24;
    e.putf("\033[%c", codes[index]);
  } else if (funky == kFkSco && editing) {
    e.put_text(sco_editing[edit_index]);
  } else if ((vt52 || funky == kFkVt100Plus) && code >= 11 && code <= 24) {
    int offt = 0;
    if (code > 15) offt++;
    if (code > 21) offt++;
    char x = char(code + 0x45 - offt);
    e.putf(vt52 ? "\033%c" : "\033O%c", x);
  } else if (funky == kFkLinux && code >= 11 && code <= 15) {
    e.putf("\033[[%c", code + 'A' - 11);
  } else if ((funky == kFkXtermR6 || funky == kFkSunXterm) && code >= 11 && code <= 14) {
    e.putf("\033O%c", code + 'P' - 11);
  } else if (funky == kFkSunXterm && fkey >= 5 && fkey <= 8) {
    // F5..F8 go by the key, whatever the modifiers, as AT&T's keys do.
    static const char sun[4] = {'t', 'u', 'v', 'l'};
    e.putf("\033O%c", sun[fkey - 5]);
  } else if (funky == kFkSunXterm && (fkey == 9 || fkey == 10)) {
    e.putf("\033[%d~", fkey == 9 ? 20 : 21);
  } else if (e.cfg.RXVTHomeEnd && editing && (code == 1 || code == 4)) {
    e.put_text(code == 1 ? "\033[H" : "\033Ow");
  } else {
    e.putf("\033[%d~", code);
  }
  e.send_bytes();
  return true;
}

// The cursor keys, and Clear as the keypad's middle one.
bool cursor_key(KeyEvent& e) {
  char cursor = 0;
  switch (e.vk) {
    case kVkUp: cursor = 'A'; break;
    case kVkDown: cursor = 'B'; break;
    case kVkRight: cursor = 'C'; break;
    case kVkLeft: cursor = 'D'; break;
    case kVkClear: cursor = 'G'; break;
    default: return false;
  }
  if (e.modes.vt52_mode) {
    e.putf("\033%c", cursor);
  } else {
    bool app = e.modes.app_cursor_keys && !e.cfg.NoApplicationCursors;
    if (e.shift_state == kCtrled) app = !app;
    e.putf(app ? "\033O%c" : "\033[%c", cursor);
  }
  e.send_bytes();
  return true;
}

// A key down that is neither AltGr nor part of a compose sequence: the
// program's own sequences. False when the key is left to the layout.
bool program_key(KeyEvent& e) {
  // Alt: ESC first.
  if (e.left_alt) e.put(0x1B);
  if (window_key(e) || keypad_key(e) || control_key(e) || function_key(e) || cursor_key(e))
    return true;
  if (e.vk == kVkReturn) {
    e.put('\r');
    e.put(0);
    e.special();
    return true;
  }
  KeyEncoderState& st = e.state;
  if (e.left_alt && e.vk >= kVkNumpad0 && e.vk <= kVkNumpad9) {
    // The digit belongs to the number, which goes out when the Alt key
    // is released. Past 0xFFFF only the low bits matter (the number is
    // then sent as a byte), so the sum cannot overflow however many
    // digits come.
    unsigned value = unsigned(st.alt_numpad & 0xFFFF) * 10 + unsigned(e.vk - kVkNumpad0);
    bool large = st.alt_numpad > 0xFFFF || value > 0xFFFF;
    st.alt_numpad = int((value & 0xFFFF) | (large ? unsigned(kAltNumpadLarge) : 0u));
    e.out.result = 0;
    return true;
  }
  st.alt_numpad = 0;
  return false;
}

// The Alt key released after keypad digits: their number as one character
// (in Unicode on a UTF-8 line, else as a byte). The layout is not asked, so
// it cannot give the character a second time.
bool alt_numpad_release(KeyEvent& e) {
  KeyEncoderState& st = e.state;
  if (e.key_down || e.vk != kVkMenu || st.alt_numpad <= 0) return false;
  int value = st.alt_numpad;
  st.alt_numpad = 0;
  uint16_t unit;
  if (e.modes.utf8_line && value < kAltNumpadLarge) {
    unit = uint16_t(value);
    e.add_text(KeyTextKind::Unicode, &unit, 1);
  } else {
    unit = uint16_t(value & 0xFF);
    e.add_text(KeyTextKind::Byte, &unit, 1);
  }
  e.out.result = 0;
  return true;
}

// Characters from the layout: composed, translated to Cyrillic, or as
// they come with the Alt prefix.
void layout_chars(KeyEvent& e, const KeyLayout& layout) {
  KeyEncoderState& st = e.state;
  // Caps Lock as a Cyrillic switch: the layout sees it off, and the
  // letters are translated (not with the left Alt).
  bool cyrillic = false;
  if (e.cfg.CapsLockCyr && e.facts.caps_lock) {
    e.query.caps_lock_removed = true;
    cyrillic = !e.left_alt;
  }
  if (e.keypad_digit) e.query.num_lock_forced = true;
  e.query.vk = e.vk;
  uint16_t chars[4] = {};
  int n = layout.chars ? layout.chars(layout.ctx, e.query, chars) : 0;
  if (n <= 0) {
    e.out.result = e.vk == kVkMenu && !e.cfg.AltOnly ? 0 : kKeyNotOurs;
    return;
  }
  e.out.cancel_paste = true;
  e.out.result = 0;
  for (int i = 0; i < n && i < 4; i++) {
    int ch = chars[i] & 0xFF;
    bool composable = ch > ' ' && ch < 0x7F;
    if (st.compose == ComposeState::AwaitFirst && composable) {
      st.compose_char = ch;
      st.compose = ComposeState::AwaitSecond;
      continue;
    }
    if (st.compose == ComposeState::AwaitSecond && composable) {
      st.compose = ComposeState::Idle;
      int u = compose_lookup(st.compose_char, ch);
      if (u < 0) {
        e.out.beep = true;
      } else {
        uint16_t unit = uint16_t(u);
        e.add_text(KeyTextKind::Unicode, &unit, 1);
      }
      continue;
    }
    st.compose = ComposeState::Idle;
    // Characters on key release come only from dead-key compositions,
    // which the layout finishes on the next key-down.
    if (!e.key_down) continue;
    if (cyrillic && ch < 0x80) {
      e.add_text(KeyTextKind::Unicode, &kCyrillic[ch], 1);
      continue;
    }
    uint16_t bytes[2];
    int count = 0;
    if (e.left_alt) bytes[count++] = 0x1B;
    bytes[count++] = uint16_t(ch);
    e.add_text(KeyTextKind::CodePage, bytes, count);
  }
}

}  // namespace

int compose_lookup(int a, int b) {
  for (int pass = 0; pass < 2; pass++) {
    for (const ComposePair& p : kComposeTable) {
      if ((p.first == a && p.second == b) || (p.first == b && p.second == a)) return p.result;
    }
    a = upper(a), b = upper(b);
  }
  return -1;
}

KeyModes key_modes_from(const Terminal& term) {
  return {term.app_cursor_keys, term.app_keypad_keys, term.vt52_mode,
          term.repeat_off,      term.cr_lf_return,    term.utf || term.line_cp_utf8};
}

bool num_lock_is_pf1(const SessionConfig& cfg, const KeyModes& modes) {
  int funky = cfg.LinuxFunctionKeys;
  bool app_keypad = modes.app_keypad_keys && !cfg.NoApplicationKeys;
  return funky == kFkVt400 || ((funky == kFkTilde || funky == kFkLinux) && app_keypad);
}

KeyEncoding encode_key(KeyEncoderState& state, const KeyFacts& facts, const SessionConfig& cfg,
                       const KeyModes& modes, const KeyLayout& layout) {
  KeyEvent e(state, facts, cfg, modes);
  // Auto-repeat off.
  if (modes.repeat_off && facts.was_down && !facts.released) return e.out;
  e.vk = facts.vk;
  e.funky = cfg.LinuxFunctionKeys;
  e.app_keypad = modes.app_keypad_keys && !cfg.NoApplicationKeys;
  e.numlock_pf1 = num_lock_is_pf1(cfg, modes);
  classify(e);
  // Releases, AltGr keys and keys while composing only produce layout
  // characters.
  if (e.key_down && !e.right_alt && state.compose == ComposeState::Idle && program_key(e))
    return e.out;
  if (!alt_numpad_release(e)) layout_chars(e, layout);
  return e.out;
}

void send_key_text(Ldisc* ldisc, int keyboard_codepage, const KeyText& text) {
  switch (text.kind) {
    case KeyTextKind::Unicode:
      ldisc_send_unicode(ldisc, text.units, text.count, true);
      break;
    case KeyTextKind::CodePage:
    case KeyTextKind::Byte: {
      char bytes[2];
      int count = text.count < 2 ? text.count : 2;
      for (int i = 0; i < count; i++) bytes[i] = char(text.units[i] & 0xFF);
      if (text.kind == KeyTextKind::CodePage)
        ldisc_send_codepage(ldisc, keyboard_codepage, bytes, count, true);
      else
        ldisc_send(ldisc, bytes, count, true);
      break;
    }
  }
}
