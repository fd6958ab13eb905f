// Keyboard translation: the facts of a key message from the system (the
// key data, the thread's keyboard state, the layout's characters) for the
// key encoder, and what the window does with its answer.
#include <cstring>

#include "frontend/window_win32.h"
#include "terminal/keyboard.h"
#include "terminal/ldisc.h"

namespace {

// Turns a Windows key message into a KeyEncoding and carries it out. translate_key collects the
// message bits, the keyboard state and the terminal modes for encode_key, and lends it
// system_layout_chars to ask what the layout would type under altered modifiers. deliver_key then
// runs the action, sends text and bytes through ldisc_, and reports whether the key was consumed.
static_assert(kVkCancel == VK_CANCEL && kVkBack == VK_BACK && kVkTab == VK_TAB &&
              kVkClear == VK_CLEAR && kVkReturn == VK_RETURN && kVkShift == VK_SHIFT &&
              kVkControl == VK_CONTROL && kVkMenu == VK_MENU && kVkPause == VK_PAUSE &&
              kVkCapital == VK_CAPITAL && kVkEscape == VK_ESCAPE && kVkSpace == VK_SPACE);
// These equalities let translate_key pass wparam to the encoder unconverted.
static_assert(kVkPrior == VK_PRIOR && kVkNext == VK_NEXT && kVkEnd == VK_END &&
              kVkHome == VK_HOME && kVkLeft == VK_LEFT && kVkUp == VK_UP &&
              kVkRight == VK_RIGHT && kVkDown == VK_DOWN && kVkInsert == VK_INSERT &&
              kVkDelete == VK_DELETE && kVkApps == VK_APPS);
static_assert(kVkNumpad0 == VK_NUMPAD0 && kVkNumpad9 == VK_NUMPAD9 &&
              kVkMultiply == VK_MULTIPLY && kVkAdd == VK_ADD && kVkSubtract == VK_SUBTRACT &&
              kVkDecimal == VK_DECIMAL && kVkDivide == VK_DIVIDE && kVkF1 == VK_F1 &&
              kVkF4 == VK_F4 && kVkF11 == VK_F11 && kVkF12 == VK_F12 && kVkF13 == VK_F13 &&
              kVkF20 == VK_F20 && kVkNumLock == VK_NUMLOCK && kVkRightMenu == VK_RMENU);
static_assert(kVkOemPlus == VK_OEM_PLUS && kVkOemMinus == VK_OEM_MINUS &&
              kVkOemPeriod == VK_OEM_PERIOD && kVkOem2 == VK_OEM_2 && kVkOem4 == VK_OEM_4 &&
              kVkOem5 == VK_OEM_5 && kVkOem6 == VK_OEM_6 && kVkOem7 == VK_OEM_7 &&
              kVkOem8 == VK_OEM_8);

// The high bit of a state byte means held down; the low bit is the toggle, as used for Num Lock
// and Caps Lock.
bool key_down_in(const BYTE* state, int vk) { return (state[vk] & 0x80) != 0; }

// The layout as the encoder asks it: the thread's keyboard state with the
// encoder's changes, and the key's scan code with its release and extended
// flags, so the layout knows a release from a press.
struct SystemLayout {
  // Both pointers refer to locals of translate_key, so the layout is usable only during its
  // encode_key call.
  const BYTE* keystate;
  const KeyFacts* facts;
};

int system_layout_chars(void* ctx, const LayoutQuery& query, uint16_t out[4]) {
  const SystemLayout& layout = *static_cast<const SystemLayout*>(ctx);
  BYTE keystate[256];
  // Works on a copy, so one query's changes reach neither the next query nor the thread's state.
  memcpy(keystate, layout.keystate, sizeof keystate);
  // Must come before Alt is removed, or it would copy a cleared key.
  if (query.alt_as_altgr) keystate[VK_RMENU] = keystate[VK_MENU];
  if (query.alt_removed) keystate[VK_MENU] = 0;
  if (query.caps_lock_removed) keystate[VK_CAPITAL] = 0;
  if (query.num_lock_forced) keystate[VK_NUMLOCK] |= 1;
  WORD chars[4] = {};
  const KeyFacts& f = *layout.facts;
  // An extended key with scan code 0x1D gives 0x11D when pressed and 0x811D when released.
  UINT scan = f.scan_code | (f.extended ? 0x100u : 0u) | (f.released ? 0x8000u : 0u);
  int n = ToAsciiEx(UINT(query.vk), scan, keystate, chars, 0, GetKeyboardLayout(0));
  // A dead key makes n negative: nothing is copied, and the encoder still gets the negative count.
  for (int i = 0; i < n && i < 4; i++) out[i] = chars[i];
  return n;
}

}  // namespace

KeyEncoding MainWindow::translate_key(UINT message, WPARAM wparam, LPARAM lparam) {
  KeyModes modes = term_ ? key_modes_from(*term_) : KeyModes{};

  // The keyboard state, with the right Alt mirrored and Num Lock kept as
  // PF1 where the keypad is in application mode.
  BYTE keystate[256];
  if (!GetKeyboardState(keystate)) memset(keystate, 0, sizeof keystate);
  int vk = int(wparam);
  bool extended = (lparam & (1 << 24)) != 0;
  // Windows reports the right Alt as VK_MENU with the extended flag.
  if (vk == VK_MENU && extended) keystate[VK_RMENU] = keystate[VK_MENU];
  if (num_lock_is_pf1(*cfg_, modes) && vk == VK_NUMLOCK && !key_down_in(keystate, VK_SHIFT)) {
    // The system has already flipped the toggle for this press, so flipping it again undoes that.
    // Bit 30 is set on auto-repeat, which must not flip it a second time.
    if ((lparam & (1u << 30)) == 0 && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN))
      keystate[VK_NUMLOCK] ^= 1;
  }
  // Writes the state back to the thread, so the undone Num Lock toggle lasts beyond this message.
  SetKeyboardState(keystate);

  KeyFacts facts;
  facts.vk = vk;
  facts.scan_code = uint8_t((lparam >> 16) & 0xFF);
  facts.extended = extended;
  facts.alt_held = (lparam & (1 << 29)) != 0;
  facts.was_down = (lparam & (1u << 30)) != 0;
  facts.released = (lparam & (1u << 31)) != 0;
  // A real key message has a repeat count of at least one in lparam, so zero marks one without key
  // data.
  facts.no_key_data = lparam == 0;
  facts.shift = key_down_in(keystate, VK_SHIFT);
  facts.ctrl = key_down_in(keystate, VK_CONTROL);
  facts.alt = key_down_in(keystate, VK_MENU);
  facts.right_alt = key_down_in(keystate, VK_RMENU);
  facts.num_lock = (keystate[VK_NUMLOCK] & 1) != 0;
  facts.caps_lock = (keystate[VK_CAPITAL] & 1) != 0;

  SystemLayout layout{keystate, &facts};
  return encode_key(keys_, facts, *cfg_, modes, {system_layout_chars, &layout});
}

void MainWindow::do_key_action(KeyAction action) {
  switch (action) {
    case KeyAction::None: break;
    case KeyAction::ScrollHalfPageUp:
    case KeyAction::ScrollHalfPageDown:
      // Half a page of 24 rows scrolls by 12, negative for up.
      if (term_)
        term_scroll_view(term_, 0,
                         (action == KeyAction::ScrollHalfPageUp ? -1 : 1) * (term_->rows / 2));
      break;
    case KeyAction::ScrollLineUp:
    case KeyAction::ScrollLineDown:
      if (term_) term_scroll_view(term_, 0, action == KeyAction::ScrollLineUp ? -1 : 1);
      break;
    case KeyAction::Paste: request_paste(); break;
    case KeyAction::ToggleAppKeypad:
      if (term_) term_->app_keypad_keys = !term_->app_keypad_keys;
      break;
    case KeyAction::SendBreak:
      if (backend_) backend_->send_special(TS_BRK);
      break;
    // Posted, because the menu runs its own message loop and sending would hold deliver_key until
    // it closed.
    case KeyAction::SystemMenu: PostMessageA(hwnd_, WM_SYSCOMMAND, SC_KEYMENU, 0); break;
    case KeyAction::ToggleFullScreen: toggle_full_screen(); break;
  }
}

bool MainWindow::deliver_key(const KeyEncoding& key) {
  do_key_action(key.action);
  if (key.cancel_paste) paste_cancel();
  // ldisc_ is tested before each character, so the loop stops if sending one clears it.
  for (int i = 0; i < key.text_count && ldisc_; i++) {
    term_key_seen(term_);
    send_key_text(ldisc_, kbd_codepage_, key.text[i]);
    hide_pointer();
  }
  if (key.beep) MessageBeep(MB_ICONHAND);
  // Any action, text or beep has been carried out by now; false only says the key itself was not
  // consumed.
  if (key.result == kKeyNotOurs) return false;
  // A nonzero result here is the number of bytes to send; zero means the key was handled with
  // none.
  if (key.result != 0 && ldisc_) {
    paste_cancel();
    term_key_seen(term_);
    ldisc_send(ldisc_, reinterpret_cast<const char*>(key.bytes), key.result, true);
    hide_pointer();
  }
  return true;
}
