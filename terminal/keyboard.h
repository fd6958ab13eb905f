// The key encoder: what the remote side receives for one key event.
//
// The window gathers the facts of a key message (virtual key, scan code,
// the flags of its key data, the modifier and lock states) into a KeyFacts
// record; the encoder maps those facts, the keyboard settings and the
// terminal's modes to bytes: escape sequences for function, editing, cursor
// and keypad keys by the function-key mode, control characters for Ctrl
// combinations, the keyboard layout's characters with the left Alt as an ESC
// prefix, composed characters, Alt+numpad characters and Caps Lock as a
// Cyrillic switch. What happens over several keys (compose, the Alt+numpad
// number) lives in the caller's KeyEncoderState. The layout itself is the
// system's: the encoder asks it through a KeyLayout only where it needs its
// characters, so a layout's own state (dead keys) is touched exactly then.
#pragma once
#include <cstdint>

#include "config/settings.h"

// Virtual-key codes, with the values Windows gives them. Letters and main
// keyboard digits are their upper-case ASCII codes.
enum VirtualKey : int {
  kVkCancel = 0x03, kVkBack = 0x08, kVkTab = 0x09, kVkClear = 0x0C, kVkReturn = 0x0D,
  kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkPause = 0x13, kVkCapital = 0x14,
  kVkEscape = 0x1B, kVkSpace = 0x20, kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23,
  kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28,
  kVkInsert = 0x2D, kVkDelete = 0x2E, kVkApps = 0x5D,
  kVkNumpad0 = 0x60, kVkNumpad1 = 0x61, kVkNumpad2 = 0x62, kVkNumpad3 = 0x63,
  kVkNumpad4 = 0x64, kVkNumpad5 = 0x65, kVkNumpad6 = 0x66, kVkNumpad7 = 0x67,
  kVkNumpad8 = 0x68, kVkNumpad9 = 0x69, kVkMultiply = 0x6A, kVkAdd = 0x6B,
  kVkSubtract = 0x6D, kVkDecimal = 0x6E, kVkDivide = 0x6F,
  kVkF1 = 0x70, kVkF4 = 0x73, kVkF5 = 0x74, kVkF6 = 0x75, kVkF10 = 0x79, kVkF11 = 0x7A, kVkF12 = 0x7B, kVkF13 = 0x7C, kVkF20 = 0x83,
  kVkNumLock = 0x90, kVkRightMenu = 0xA5,
  kVkOemPlus = 0xBB, kVkOemMinus = 0xBD, kVkOemPeriod = 0xBE, kVkOem2 = 0xBF,
  kVkOem4 = 0xDB, kVkOem5 = 0xDC, kVkOem6 = 0xDD, kVkOem7 = 0xDE, kVkOem8 = 0xDF,
};

// One key message as the window received it.
struct KeyFacts {
  int vk = 0;
  uint8_t scan_code = 0;   // key data bits 16-23, for the layout
  bool extended = false;   // bit 24: the grey keys, keypad Enter, the right Alt
  bool alt_held = false;   // bit 29
  bool was_down = false;   // bit 30: on a press, an auto-repeat
  bool released = false;   // bit 31
  bool no_key_data = false;  // key data 0: the button row's fake key-up, a press
  // The keyboard state when the message arrived: Shift, Ctrl, Alt and the
  // right Alt held; Num Lock and Caps Lock toggled on.
  bool shift = false, ctrl = false, alt = false, right_alt = false;
  bool num_lock = false, caps_lock = false;
};

// The values of LinuxFunctionKeys.
enum FunctionKeyMode : int {
  kFkTilde = 0, kFkLinux = 1, kFkXtermR6 = 2, kFkVt400 = 3, kFkVt100Plus = 4, kFkSco = 5,
  kFkAtt513 = 6, kFkSunXterm = 8,
};

// The terminal's modes the encoder reads.
struct KeyModes {
  bool app_cursor_keys = false;  // DECCKM
  bool app_keypad_keys = false;  // DECKPAM
  bool vt52_mode = false;        // DECANM reset
  bool repeat_off = false;       // DECARM reset
  bool cr_lf_return = false;     // LNM
  bool utf8_line = false;        // the line is UTF-8 (mode or code page)
};
struct Terminal;
KeyModes key_modes_from(const Terminal& term);

// Where a compose sequence is. The compose key (the Menu key, or the right
// Alt with ComposeKey) goes Idle -> KeyHeld on a fresh press, KeyHeld ->
// AwaitFirst on its release; a printable character then moves AwaitFirst ->
// AwaitSecond, and the second one sends the pair's character and returns
// to Idle. Anything else (another key while held, the left Alt, a
// character that cannot compose) returns to Idle.
enum class ComposeState : uint8_t {
  Idle,         // no sequence
  KeyHeld,      // the compose key's release
  AwaitFirst,   // the first character of the pair
  AwaitSecond,  // the second character
};

// What lasts from one key event to the next.
struct KeyEncoderState {
  ComposeState compose = ComposeState::Idle;
  int compose_key = 0;   // the key that began the sequence
  int compose_char = 0;  // the pair's first character
  // The Alt+numpad number so far: its value modulo 0x10000, with
  // kAltNumpadLarge once it has passed 0xFFFF.
  int alt_numpad = 0;
};
constexpr int kAltNumpadLarge = 0x10000;

// What the layout is asked about one key, and how the keyboard state it
// sees differs from the key's facts.
struct LayoutQuery {
  int vk = 0;                   // after the keypad's navigation keys became digits
  bool alt_as_altgr = false;    // the right Alt takes the Alt key's state
  bool alt_removed = false;     // the Alt key reads as up
  bool caps_lock_removed = false;
  bool num_lock_forced = false;  // Num Lock reads as on
};

// The keyboard layout: the characters (up to 4, as code-page bytes in the
// low byte of each unit) the key gives, or 0 for none, or a negative count
// for a dead key. Called at most once per key event.
struct KeyLayout {
  int (*chars)(void* ctx, const LayoutQuery& query, uint16_t out[4]) = nullptr;
  void* ctx = nullptr;
};

// The result codes of encode_key besides n > 0 bytes.
constexpr int kKeyNotOurs = -1;  // not handled here: the system may act on it
constexpr int kKeySpecial = -2;  // one NUL-terminated keyboard special for the line discipline

// What the window does for a key instead of sending it.
enum class KeyAction : uint8_t {
  None,
  ScrollHalfPageUp, ScrollHalfPageDown, ScrollLineUp, ScrollLineDown,
  Paste,
  ToggleAppKeypad,
  SendBreak,        // the back end's break command
  SystemMenu,       // open the window's system menu (SC_KEYMENU)
  ToggleFullScreen,
};

// Text that goes to the line discipline as it is produced (characters from
// the layout, composed characters, an Alt+numpad number).
enum class KeyTextKind : uint8_t {
  CodePage,  // bytes in the keyboard's code page
  Unicode,   // UTF-16 units
  Byte,      // one byte as it is
};
struct KeyText {
  KeyTextKind kind = KeyTextKind::Byte;
  int count = 0;
  uint16_t units[2] = {};  // bytes for CodePage and Byte
};

constexpr int kKeyBytesMax = 16;
constexpr int kKeyTextMax = 4;  // one per character the layout gives

struct KeyEncoding {
  // n > 0: n bytes in `bytes` for the line discipline as typed input;
  // kKeySpecial: `bytes` holds one special key and a NUL; 0: nothing more
  // (though `text` may hold characters); kKeyNotOurs.
  int result = 0;
  unsigned char bytes[kKeyBytesMax] = {};
  KeyAction action = KeyAction::None;
  bool cancel_paste = false;  // the layout gave characters: a pending paste stops
  bool beep = false;          // a compose pair the table does not know
  int text_count = 0;
  KeyText text[kKeyTextMax];
};

// Whether Num Lock is the keypad's PF1 key (so the window keeps its toggle
// state from changing on a press).
bool num_lock_is_pf1(const SessionConfig& cfg, const KeyModes& modes);

// Encodes one key event. `state` carries compose and Alt+numpad from event
// to event; `layout` is asked for the key's characters where they count.
// The settings read: LinuxFunctionKeys, RXVTHomeEnd, BackspaceIsDelete,
// NoApplicationKeys, NoApplicationCursors, NetHackKeypad, AltF4, AltSpace,
// AltOnly, FullScreenOnAltEnter, ComposeKey, CtrlAltKeys, CapsLockCyr and
// LockSize.
KeyEncoding encode_key(KeyEncoderState& state, const KeyFacts& facts, const SessionConfig& cfg,
                       const KeyModes& modes, const KeyLayout& layout);

// Sends one piece of KeyText to the line discipline as typed input.
struct Ldisc;
void send_key_text(Ldisc* ldisc, int keyboard_codepage, const KeyText& text);

// The character a compose pair gives, or -1: (a, b), (b, a), then both
// upper-cased in either order.
int compose_lookup(int a, int b);
