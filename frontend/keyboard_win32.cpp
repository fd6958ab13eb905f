// Keyboard translation: what the remote side receives for a key message.
// Escape sequences for function, editing, cursor and keypad keys follow the
// function-key mode and the terminal's modes; Ctrl combinations give control
// characters; the layout gives the rest, with the left Alt as an ESC prefix.
#include <cstdio>
#include <cstring>

#include "frontend/compose_table.h"
#include "frontend/window_win32.h"
#include "terminal/ldisc.h"

namespace {

enum FunctionKeyMode : int {
  kFkTilde = 0, kFkLinux = 1, kFkXtermR6 = 2, kFkVt400 = 3, kFkVt100Plus = 4, kFkSco = 5,
  kFkAtt513 = 6, kFkSunXterm = 8,
};

bool key_down_in(const BYTE* state, int vk) { return (state[vk] & 0x80) != 0; }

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

// The character a compose pair gives, or -1: (a, b), (b, a), then both
// upper-cased in either order.
int compose_lookup(int a, int b) {
  for (int pass = 0; pass < 2; pass++) {
    for (const ComposePair& p : kComposeTable) {
      if ((p.first == a && p.second == b) || (p.first == b && p.second == a)) return p.result;
    }
    a = upper(a), b = upper(b);
  }
  return -1;
}

// Writes ESC O x (or its VT52 form) for an application keypad key.
int keypad_sequence(unsigned char* p, bool vt52, bool pf_key, char x) {
  unsigned char* q = p;
  *q++ = 0x1B;
  if (vt52) {
    if (!pf_key) *q++ = '?';
  } else {
    *q++ = 'O';
  }
  *q++ = static_cast<unsigned char>(x);
  return int(q - p);
}

}  // namespace

int MainWindow::translate_key(UINT message, WPARAM wparam, LPARAM lparam, unsigned char* out) {
  BYTE keystate[256];
  unsigned char* p = out;
  int funky = cfg_->LinuxFunctionKeys;
  bool app_keypad = term_ && term_->app_keypad_keys && !cfg_->NoApplicationKeys;
  bool vt52 = term_ && term_->vt52_mode;

  // 1. Keyboard state, with the right Alt mirrored and Num Lock kept as PF1
  //    where the keypad is in application mode.
  if (!GetKeyboardState(keystate)) memset(keystate, 0, sizeof keystate);
  int vk = int(wparam);
  bool extended = (lparam & (1 << 24)) != 0;
  if (vk == VK_MENU && extended) keystate[VK_RMENU] = keystate[VK_MENU];
  bool numlock_pf1 = funky == kFkVt400 || ((funky == kFkTilde || funky == kFkLinux) && app_keypad);
  if (numlock_pf1 && vk == VK_NUMLOCK && !key_down_in(keystate, VK_SHIFT)) {
    if ((lparam & (1u << 30)) == 0 && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN))
      keystate[VK_NUMLOCK] ^= 1;
  }
  SetKeyboardState(keystate);

  // 2. Auto-repeat off.
  if (term_ && term_->repeat_off && (lparam & (1u << 30)) && !(lparam & (1u << 31))) return 0;

  // A fake key-up with empty key data (the button row) counts as a press.
  bool key_down = (lparam & (1u << 31)) == 0 || lparam == 0;
  // 3. Left Alt.
  bool right_alt = key_down_in(keystate, VK_RMENU);
  bool left_alt = (lparam & (1 << 29)) != 0 && !right_alt;
  int shift_state = (key_down_in(keystate, VK_SHIFT) ? 1 : 0) +
                    (key_down_in(keystate, VK_CONTROL) ? 2 : 0);

  // 4. Left Alt with Ctrl.
  if (left_alt && key_down_in(keystate, VK_CONTROL)) {
    if (!cfg_->CtrlAltKeys) {
      keystate[VK_RMENU] = keystate[VK_MENU];
      right_alt = true;
      left_alt = false;
    } else {
      keystate[VK_MENU] = 0;
    }
  }
  // 5. Compose: the Menu key always, the right Alt when so configured.
  {
    bool is_compose = vk == VK_APPS || (cfg_->ComposeKey && vk == VK_MENU && extended);
    if (compose_state_ == 0 && is_compose) compose_key_ = vk;
    if (is_compose && vk == compose_key_) {
      bool fresh = key_down && !(lparam & (1u << 30));
      if (compose_state_ == 0 && fresh)
        compose_state_ = 1;
      else if (compose_state_ == 1 && !key_down)
        compose_state_ = 2;
      else
        compose_state_ = 0;
    } else if (compose_state_ == 1 && vk != VK_CONTROL) {
      compose_state_ = 0;
    }
  }
  if (left_alt) compose_state_ = 0;

  // 6. Keypad navigation keys read as digits where the keypad is numeric.
  bool keypad_digit = false;
  if (!extended && (left_alt || (app_keypad && funky != kFkXtermR6) || funky == kFkVt400 ||
                    cfg_->NetHackKeypad || compose_state_ != 0)) {
    int digit = -1;
    switch (vk) {
      case VK_LEFT: digit = VK_NUMPAD4; break;
      case VK_CLEAR: digit = VK_NUMPAD5; break;
      case VK_PRIOR: digit = VK_NUMPAD9; break;
      case VK_NEXT: digit = VK_NUMPAD3; break;
      case VK_END: digit = VK_NUMPAD1; break;
      case VK_HOME: digit = VK_NUMPAD7; break;
      case VK_UP: digit = VK_NUMPAD8; break;
      case VK_RIGHT: digit = VK_NUMPAD6; break;
      case VK_DOWN: digit = VK_NUMPAD2; break;
      case VK_INSERT: digit = VK_NUMPAD0; break;
      case VK_DELETE: digit = VK_DECIMAL; break;
      default: break;
    }
    if (digit >= 0) {
      vk = digit;
      if (keystate[VK_NUMLOCK] & 1) shift_state |= 1;
      // A layout that reads the keypad by its scan code gives the digit
      // only with Num Lock on; the key is a digit key now either way.
      keypad_digit = true;
    }
  }

  // 7. Releases and AltGr keys only produce layout characters.
  if (key_down && !right_alt && compose_state_ == 0) {
    // 8. Alt: ESC first.
    if (left_alt) *p++ = 0x1B;

    // 9. Keys for the window.
    if (shift_state == 1 && (vk == VK_PRIOR || vk == VK_NEXT) && term_) {
      term_scroll_view(term_, 0, (vk == VK_PRIOR ? -1 : 1) * (term_->rows / 2));
      return 0;
    }
    if (shift_state == 2 && (vk == VK_PRIOR || vk == VK_NEXT) && term_) {
      term_scroll_view(term_, 0, vk == VK_PRIOR ? -1 : 1);
      return 0;
    }
    if (shift_state == 1 && vk == VK_INSERT) {
      request_paste();
      return 0;
    }
    if (shift_state == 2 && vk == VK_PAUSE && term_) {
      term_->app_keypad_keys = !term_->app_keypad_keys;
      return 0;
    }
    if (left_alt && vk == VK_F4 && cfg_->AltF4) return kKeyNotOurs;
    if (left_alt && vk == VK_SPACE && cfg_->AltSpace) {
      PostMessageA(hwnd_, WM_SYSCOMMAND, SC_KEYMENU, 0);
      return kKeyNotOurs;
    }
    if (left_alt && vk == VK_RETURN && cfg_->FullScreenOnAltEnter && cfg_->LockSize != 1) {
      if ((lparam & (1u << 30)) == 0) toggle_full_screen();
      return kKeyNotOurs;
    }

    // 10. Special keys.
    if (cfg_->NetHackKeypad && !left_alt && vk >= VK_NUMPAD1 && vk <= VK_NUMPAD9) {
      static const char keys[] = "bjnh.lyku";
      char c = keys[vk - VK_NUMPAD1];
      if (c == '.') {
        *p++ = '.';
      } else if (shift_state == 0) {
        *p++ = static_cast<unsigned char>(c);
      } else if (shift_state == 1) {
        *p++ = static_cast<unsigned char>(c - 'a' + 'A');
      } else {
        *p++ = static_cast<unsigned char>(c - 'a' + 1);
      }
      return int(p - out);
    }

    if (!left_alt) {
      char x = 0;
      bool pf = false;
      if (numlock_pf1) {
        switch (vk) {
          case VK_NUMLOCK: x = 'P', pf = true; break;
          case VK_DIVIDE: x = 'Q', pf = true; break;
          case VK_MULTIPLY: x = 'R', pf = true; break;
          case VK_SUBTRACT: x = 'S', pf = true; break;
          default: break;
        }
      }
      if (!x && app_keypad) {
        if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) x = char('p' + (vk - VK_NUMPAD0));
        else if (vk == VK_DECIMAL) x = 'n';
        else if (vk == VK_RETURN && extended) x = 'M';
        else if (funky == kFkXtermR6) {
          switch (vk) {
            case VK_MULTIPLY: x = 'j'; break;
            case VK_SUBTRACT: x = 'm'; break;
            case VK_DIVIDE: x = 'o'; break;
            case VK_ADD: x = shift_state ? 'l' : 'k'; break;
            default: break;
          }
        } else if (vk == VK_ADD) {
          x = shift_state ? 'm' : 'l';
        }
      }
      if (x) {
        p += keypad_sequence(p, vt52, pf, x);
        return int(p - out);
      }
    }

    if (vk == VK_BACK && shift_state < 2) {
      bool del = (cfg_->BackspaceIsDelete != 0) != (shift_state == 1);
      *p++ = del ? 0x7F : 0x08;
      *p++ = 0;
      return kKeySpecial;
    }
    if (vk == VK_TAB && shift_state == 1) {
      memcpy(p, "\033[Z", 3);
      return int(p + 3 - out);
    }
    if (vk == VK_SPACE && shift_state == 2) {
      *p++ = 0;
      return int(p - out);
    }
    if (vk == VK_SPACE && shift_state == 3) {
      *p++ = 0xA0;
      return int(p - out);
    }
    if (vk == VK_CANCEL && shift_state == 2) {
      if (backend_) backend_->send_special(TS_BRK);
      return 0;
    }
    if (vk == VK_PAUSE) {
      *p++ = 0x1A;
      *p++ = 0;
      return kKeySpecial;
    }
    if (shift_state == 2 && vk >= '2' && vk <= '8') {
      static const unsigned char ctl[] = {0x00, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F};
      *p++ = ctl[vk - '2'];
      return int(p - out);
    }
    if (shift_state == 2 && (vk == VK_OEM_MINUS || vk == VK_OEM_2)) {
      *p++ = 0x1F;
      return int(p - out);
    }
    if (shift_state == 2 && vk == VK_OEM_8) {
      *p++ = 0x1C;
      return int(p - out);
    }
    if (shift_state == 3 && vk == VK_OEM_7) {
      *p++ = 0x1E;
      return int(p - out);
    }
    if (shift_state == 0 && vk == VK_RETURN && term_ && term_->cr_lf_return) {
      *p++ = '\r';
      *p++ = '\n';
      return int(p - out);
    }

    // Function and editing keys.
    int code = 0;
    bool editing = false;
    int fkey = 0;  // 1-based function-key number
    if (vk >= VK_F1 && vk <= VK_F20) {
      static const int codes[20] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                    23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
      fkey = vk - VK_F1 + 1;
      code = (shift_state & 1) && fkey <= 10 ? codes[fkey + 9] : codes[fkey - 1];
    } else if (!(shift_state & 2)) {
      switch (vk) {
        case VK_HOME: code = 1, editing = true; break;
        case VK_INSERT: code = 2, editing = true; break;
        case VK_DELETE: code = 3, editing = true; break;
        case VK_END: code = 4, editing = true; break;
        case VK_PRIOR: code = 5, editing = true; break;
        case VK_NEXT: code = 6, editing = true; break;
        default: break;
      }
    }
    if (funky == kFkVt400 && editing) {
      static const int remap[7] = {0, 2, 1, 4, 5, 3, 6};
      code = remap[code];
    }
    if (code) {
      if (vt52 && editing) {
        // The code here is before remapping for VT400; VT52 keys go by the key.
        char c = 0;
        switch (vk) {
          case VK_HOME: c = 'H'; break;
          case VK_INSERT: c = 'L'; break;
          case VK_DELETE: c = 'M'; break;
          case VK_END: c = 'E'; break;
          case VK_PRIOR: c = 'I'; break;
          case VK_NEXT: c = 'G'; break;
          default: break;
        }
        p += sprintf(reinterpret_cast<char*>(p), "\033%c", c);
        return int(p - out);
      }
      if (funky == kFkAtt513 && fkey >= 1 && fkey <= 8) {
        static const char* const att[8] = {"\033Ow", "\033Na", "\033SB", "\033[J",
                                           "\033Om", "\033f6", "\033[U", "\033[V"};
        p += sprintf(reinterpret_cast<char*>(p), "%s", att[fkey - 1]);
        return int(p - out);
      }
      if (funky == kFkSco && fkey) {
        static const char codes[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
        int index = fkey <= 12 ? fkey - 1 : 0;
        if (shift_state & 1) index += 12;
        if (shift_state & 2) index += 24;
        p += sprintf(reinterpret_cast<char*>(p), "\033[%c", codes[index]);
        return int(p - out);
      }
      if (funky == kFkSco && editing) {
        switch (vk) {
          case VK_HOME: p += sprintf(reinterpret_cast<char*>(p), "\033[H"); break;
          case VK_INSERT: p += sprintf(reinterpret_cast<char*>(p), "\033[L"); break;
          case VK_DELETE: *p++ = 0x7F; break;
          case VK_END: p += sprintf(reinterpret_cast<char*>(p), "\033[F"); break;
          case VK_PRIOR: p += sprintf(reinterpret_cast<char*>(p), "\033[I"); break;
          case VK_NEXT: p += sprintf(reinterpret_cast<char*>(p), "\033[G"); break;
          default: break;
        }
        return int(p - out);
      }
      if ((vt52 || funky == kFkVt100Plus) && code >= 11 && code <= 24) {
        int offt = 0;
        if (code > 15) offt++;
        if (code > 21) offt++;
        char x = char(code + 0x45 - offt);
        p += vt52 ? sprintf(reinterpret_cast<char*>(p), "\033%c", x)
                  : sprintf(reinterpret_cast<char*>(p), "\033O%c", x);
        return int(p - out);
      }
      if (funky == kFkLinux && code >= 11 && code <= 15) {
        p += sprintf(reinterpret_cast<char*>(p), "\033[[%c", code + 'A' - 11);
        return int(p - out);
      }
      if ((funky == kFkXtermR6 || funky == kFkSunXterm) && code >= 11 && code <= 14) {
        p += sprintf(reinterpret_cast<char*>(p), "\033O%c", code + 'P' - 11);
        return int(p - out);
      }
      // F5..F10 go by the key, whatever the modifiers, as AT&T's keys do.
      if (funky == kFkSunXterm && fkey >= 5 && fkey <= 8) {
        static const char sun[4] = {'t', 'u', 'v', 'l'};
        p += sprintf(reinterpret_cast<char*>(p), "\033O%c", sun[fkey - 5]);
        return int(p - out);
      }
      if (funky == kFkSunXterm && (fkey == 9 || fkey == 10)) {
        p += sprintf(reinterpret_cast<char*>(p), "\033[%d~", fkey == 9 ? 20 : 21);
        return int(p - out);
      }
      if (cfg_->RXVTHomeEnd && editing && (code == 1 || code == 4)) {
        p += sprintf(reinterpret_cast<char*>(p), code == 1 ? "\033[H" : "\033Ow");
        return int(p - out);
      }
      p += sprintf(reinterpret_cast<char*>(p), "\033[%d~", code);
      return int(p - out);
    }

    // Cursor keys.
    char cursor = 0;
    switch (vk) {
      case VK_UP: cursor = 'A'; break;
      case VK_DOWN: cursor = 'B'; break;
      case VK_RIGHT: cursor = 'C'; break;
      case VK_LEFT: cursor = 'D'; break;
      case VK_CLEAR: cursor = 'G'; break;
      default: break;
    }
    if (cursor) {
      if (vt52) {
        p += sprintf(reinterpret_cast<char*>(p), "\033%c", cursor);
      } else {
        bool app = term_ && term_->app_cursor_keys && !cfg_->NoApplicationCursors;
        if (shift_state == 2) app = !app;
        p += sprintf(reinterpret_cast<char*>(p), app ? "\033O%c" : "\033[%c", cursor);
      }
      return int(p - out);
    }

    if (vk == VK_RETURN) {
      *p++ = '\r';
      *p++ = 0;
      return kKeySpecial;
    }

    if (left_alt && vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
      // The digit belongs to the number, which goes out when the Alt key
      // is released. Past 0xFFFF only the low bits matter (the number is
      // then sent as a byte), so the sum cannot overflow however many
      // digits come.
      unsigned value = unsigned(alt_numpad_ & 0xFFFF) * 10 + unsigned(vk - VK_NUMPAD0);
      bool large = alt_numpad_ > 0xFFFF || value > 0xFFFF;
      alt_numpad_ = int((value & 0xFFFF) | (large ? 0x10000u : 0u));
      return 0;
    }
    alt_numpad_ = 0;
  }

  // The Alt key released after keypad digits: their number as one
  // character (in Unicode on a UTF-8 line, else as a byte). The layout is
  // not asked, so it cannot give the character a second time.
  if (!key_down && vk == VK_MENU && alt_numpad_ > 0) {
    int value = alt_numpad_;
    alt_numpad_ = 0;
    if (ldisc_) {
      term_key_seen(term_);
      if (term_ && (term_->utf || term_->line_cp_utf8) && value < 0x10000) {
        uint16_t u = uint16_t(value);
        ldisc_send_unicode(ldisc_, &u, 1, true);
      } else {
        char b = char(value & 0xFF);
        ldisc_send(ldisc_, &b, 1, true);
      }
      hide_pointer();
    }
    return 0;
  }

  // 11. Characters from the layout.
  unsigned char chars[8];
  WORD wbuf[4];
  // Caps Lock as a Cyrillic switch: the layout sees it off, and the
  // letters are translated (not with the left Alt).
  bool cyrillic = false;
  if (cfg_->CapsLockCyr && (keystate[VK_CAPITAL] & 1)) {
    keystate[VK_CAPITAL] = 0;
    cyrillic = !left_alt;
  }
  if (keypad_digit) keystate[VK_NUMLOCK] |= 1;
  // The scan code with its release and extended flags, so the layout knows
  // a release from a press.
  int n = ToAsciiEx(UINT(vk), UINT((lparam >> 16) & 0x81FF), keystate, wbuf, 0,
                    GetKeyboardLayout(0));
  if (n <= 0) {
    if (vk == VK_MENU && !cfg_->AltOnly) return 0;
    return kKeyNotOurs;
  }
  paste_cancel();
  for (int i = 0; i < n && i < 4; i++) chars[i] = static_cast<unsigned char>(wbuf[i] & 0xFF);
  for (int i = 0; i < n && i < 4; i++) {
    int ch = chars[i];
    bool composable = ch > ' ' && ch < 0x7F;
    if (compose_state_ == 2 && composable) {
      compose_char_ = ch;
      compose_state_ = 3;
      continue;
    }
    if (compose_state_ == 3 && composable) {
      compose_state_ = 0;
      int u = compose_lookup(compose_char_, ch);
      if (u < 0) {
        MessageBeep(MB_ICONHAND);
      } else if (ldisc_) {
        uint16_t unit = uint16_t(u);
        term_key_seen(term_);
        ldisc_send_unicode(ldisc_, &unit, 1, true);
        hide_pointer();
      }
      continue;
    }
    compose_state_ = 0;
    // Characters on key release come only from dead-key compositions,
    // which the layout finishes on the next key-down.
    if (!key_down) continue;
    if (cyrillic && ch < 0x80) {
      uint16_t units[2];
      int count = 0;
      if (left_alt) units[count++] = 0x1B;
      units[count++] = kCyrillic[ch];
      if (ldisc_) {
        term_key_seen(term_);
        ldisc_send_unicode(ldisc_, units, count, true);
        hide_pointer();
      }
      continue;
    }
    char buf[2];
    int len = 0;
    if (left_alt) buf[len++] = 0x1B;
    buf[len++] = char(chars[i]);
    if (ldisc_) {
      term_key_seen(term_);
      ldisc_send_codepage(ldisc_, kbd_codepage_, buf, len, true);
      hide_pointer();
    }
  }
  return 0;
}
