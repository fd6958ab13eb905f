// What the remote side receives for each key, byte for byte: every
// function-key mode, the editing, cursor and keypad keys in the terminal's
// normal and application modes, the NetHack keypad, Backspace, Alt as an ESC
// prefix and the Ctrl combinations, the keyboard's specials over Telnet, and
// the keys that act over several messages (compose, Alt and a keypad
// number). morva.exe runs under Wine against a raw server of the test that
// records what arrives.
//
// The window reads Shift, Ctrl, Num Lock and Caps Lock from its thread's
// keyboard state, which a posted key message does not change. The test joins
// its input state to the window's thread (AttachThreadInput) and sets the
// modifiers there with SetKeyboardState before posting the key, so the
// window sees exactly the state of each row and nothing else on the display
// is disturbed.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

TestSession& saved() {
  static TestSession s("test keyboard");
  return s;
}

// Modifiers of a row.
enum : unsigned {
  kShift = 1, kCtrl = 2, kAlt = 4,      // left Alt: a WM_SYSKEY message with bit 29
  kNumLock = 8, kCapsLock = 16,
  kPad = 32,     // the key comes from the numeric keypad (no extended bit)
  kRepeat = 64,  // an auto-repeated press (bit 30 set)
  kExt = 128,    // the extended bit on a key that has twins (keypad Enter)
  kFakeUp = 256, // only a release with empty key data, as the button row sends
};

// Holds the window thread's keyboard state for the rows.
class KeyboardState {
 public:
  explicit KeyboardState(HWND window)
      : mine_(GetCurrentThreadId()), theirs_(GetWindowThreadProcessId(window, nullptr)) {
    attached_ = AttachThreadInput(mine_, theirs_, TRUE) != 0;
  }
  ~KeyboardState() {
    if (attached_) {
      set(0);
      AttachThreadInput(mine_, theirs_, FALSE);
    }
  }
  bool attached() const { return attached_; }
  void set(unsigned mods) {
    BYTE st[256] = {};
    if (mods & kShift) st[VK_SHIFT] = st[VK_LSHIFT] = 0x80;
    if (mods & kCtrl) st[VK_CONTROL] = st[VK_LCONTROL] = 0x80;
    if (mods & kAlt) st[VK_MENU] = st[VK_LMENU] = 0x80;
    if (mods & kNumLock) st[VK_NUMLOCK] = 1;
    if (mods & kCapsLock) st[VK_CAPITAL] = 1;
    SetKeyboardState(st);
  }

 private:
  DWORD mine_, theirs_;
  bool attached_ = false;
};

// The grey keys beside the main block report themselves as extended keys;
// their twins on the keypad (Num Lock off) do not.
bool extended_key(int vk) {
  switch (vk) {
    case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT: case VK_INSERT: case VK_DELETE:
    case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT: case VK_DIVIDE: case VK_NUMLOCK:
    case VK_CANCEL:
      return true;
    default:
      return false;
  }
}

// Delivers one press and release as the system would, and returns once the
// window has handled both (so the keyboard state can change again).
void press(HWND window, int vk, unsigned mods) {
  UINT scan = MapVirtualKeyA(UINT(vk), 0);
  LPARAM data = 1 | LPARAM(scan & 0xFF) << 16;
  bool ext = (mods & kExt) || (!(mods & kPad) && extended_key(vk));
  if (ext) data |= LPARAM(1) << 24;
  if (mods & kAlt) data |= LPARAM(1) << 29;
  UINT down = (mods & kAlt) ? WM_SYSKEYDOWN : WM_KEYDOWN;
  UINT up = (mods & kAlt) ? WM_SYSKEYUP : WM_KEYUP;
  LPARAM press_data = data | ((mods & kRepeat) ? LPARAM(1) << 30 : 0);
  DWORD_PTR result;
  if (mods & kFakeUp) {
    SendMessageTimeoutA(window, WM_KEYUP, WPARAM(vk), 0, SMTO_NORMAL, 5000, &result);
    return;
  }
  SendMessageTimeoutA(window, down, WPARAM(vk), press_data, SMTO_NORMAL, 5000, &result);
  SendMessageTimeoutA(window, up, WPARAM(vk), data | LPARAM(1) << 30 | LPARAM(1) << 31,
                      SMTO_NORMAL, 5000, &result);
}

// One key and the bytes it must send ("" = nothing).
struct Row {
  const char* terminal;  // sent to the terminal first (modes), or null
  unsigned mods;
  int vk;
  std::string bytes;
};

struct Setting {
  const char* name;
  DWORD value;
};

// Rows that share the settings of one session.
struct Group {
  const char* name;
  std::vector<Setting> settings;
  std::vector<Row> rows;
  const char* protocol = nullptr;  // an option in place of the raw connection
};

const std::string E = "\033";

// What the keyboard layout itself gives for a key (the same layout the
// window uses), for keys the program leaves to the layout. Layouts differ
// there: Ctrl+Backspace is DEL on Windows' US layout and BS under Wine's.
std::string layout_gives(int vk, unsigned mods) {
  BYTE st[256] = {};
  if (mods & kShift) st[VK_SHIFT] = 0x80;
  if (mods & kCtrl) st[VK_CONTROL] = 0x80;
  WORD out[4] = {};
  int n = ToAsciiEx(UINT(vk), MapVirtualKeyA(UINT(vk), 0), st, out, 0, GetKeyboardLayout(0));
  std::string s;
  for (int i = 0; i < n && i < 4; i++) s += char(out[i] & 0xFF);
  return s;
}

// Function keys F1..F20 plain, then F1..F10 with Shift (F11..F20).
std::vector<Row> function_keys(const std::vector<std::string>& plain,
                               const std::vector<std::string>& shifted) {
  std::vector<Row> rows;
  for (size_t i = 0; i < plain.size(); i++)
    rows.push_back({nullptr, 0, VK_F1 + int(i), plain[i]});
  for (size_t i = 0; i < shifted.size(); i++)
    rows.push_back({nullptr, kShift, VK_F1 + int(i), shifted[i]});
  return rows;
}

std::vector<std::string> tilde(std::initializer_list<int> codes) {
  std::vector<std::string> out;
  for (int c : codes) out.push_back(E + "[" + std::to_string(c) + "~");
  return out;
}

const std::vector<std::string> kTildeF1toF20 =
    tilde({11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34});
const std::vector<std::string> kTildeShifted = tilde({23, 24, 25, 26, 28, 29, 31, 32, 33, 34});

std::vector<Row> operator+(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Row> editing(const std::string& home, const std::string& ins, const std::string& del,
                         const std::string& end, const std::string& pgup,
                         const std::string& pgdn) {
  return {{nullptr, 0, VK_HOME, home}, {nullptr, 0, VK_INSERT, ins},
          {nullptr, 0, VK_DELETE, del}, {nullptr, 0, VK_END, end},
          {nullptr, 0, VK_PRIOR, pgup}, {nullptr, 0, VK_NEXT, pgdn}};
}

std::vector<Group> groups() {
  std::vector<Group> g;

  // Mode 0, "ESC[n~": the default.
  g.push_back({"tilde", {{"LinuxFunctionKeys", 0}},
               function_keys(kTildeF1toF20, kTildeShifted) +
                   editing(E + "[1~", E + "[2~", E + "[3~", E + "[4~", E + "[5~", E + "[6~") +
                   std::vector<Row>{
                       // Shift on F11 adds nothing; Ctrl leaves function keys alone.
                       {nullptr, kShift, VK_F11, E + "[23~"},
                       {nullptr, kCtrl, VK_F1, E + "[11~"},
                       {nullptr, kAlt, VK_F1, E + E + "[11~"},
                       // Editing keys: Shift leaves Home/End/Del; with Ctrl they have no code.
                       {nullptr, kShift, VK_HOME, E + "[1~"},
                       {nullptr, kShift, VK_DELETE, E + "[3~"},
                       {nullptr, kCtrl, VK_HOME, ""},
                       {nullptr, kCtrl, VK_END, ""},
                       {nullptr, kCtrl, VK_DELETE, ""},
                       // Window keys send nothing: scrolling and the keypad toggle.
                       {nullptr, kShift, VK_PRIOR, ""},
                       {nullptr, kShift, VK_NEXT, ""},
                       {nullptr, kCtrl, VK_PRIOR, ""},
                       {nullptr, kCtrl, VK_NEXT, ""},
                       // Cursor keys, normal mode: Ctrl inverts, Shift does not.
                       {nullptr, 0, VK_UP, E + "[A"},
                       {nullptr, 0, VK_DOWN, E + "[B"},
                       {nullptr, 0, VK_RIGHT, E + "[C"},
                       {nullptr, 0, VK_LEFT, E + "[D"},
                       {nullptr, kCtrl, VK_UP, E + "OA"},
                       {nullptr, kCtrl, VK_LEFT, E + "OD"},
                       {nullptr, kShift, VK_UP, E + "[A"},
                       {nullptr, kShift | kCtrl, VK_UP, E + "[A"},
                       {nullptr, kAlt, VK_UP, E + E + "[A"},
                       // The keypad with Num Lock off in numeric mode: cursor keys and Clear.
                       {nullptr, kPad, VK_UP, E + "[A"},
                       {nullptr, kPad, VK_CLEAR, E + "[G"},
                       {nullptr, kPad, VK_HOME, E + "[1~"},
                       {nullptr, kNumLock, VK_NUMPAD7, "7"},
                       {nullptr, kNumLock, VK_DECIMAL, "."},
                       {nullptr, kNumLock, VK_ADD, "+"},
                       {nullptr, kNumLock, VK_SUBTRACT, "-"},
                       {nullptr, kNumLock, VK_MULTIPLY, "*"},
                       {nullptr, kNumLock, VK_DIVIDE, "/"},
                       {nullptr, 0, VK_NUMLOCK, ""},
                       // Application cursor keys: Ctrl gives the normal form.
                       {"\033[?1h", 0, VK_UP, E + "OA"},
                       {nullptr, 0, VK_DOWN, E + "OB"},
                       {nullptr, 0, VK_RIGHT, E + "OC"},
                       {nullptr, 0, VK_LEFT, E + "OD"},
                       {nullptr, kCtrl, VK_UP, E + "[A"},
                       {nullptr, kShift, VK_DOWN, E + "OB"},
                       {nullptr, kPad, VK_CLEAR, E + "OG"},
                       {nullptr, 0, VK_F1, E + "[11~"},
                       // Application keypad: ESC O and the key's letter.
                       {"\033[?1l\033=", kNumLock, VK_NUMPAD0, E + "Op"},
                       {nullptr, kNumLock, VK_NUMPAD1, E + "Oq"},
                       {nullptr, kNumLock, VK_NUMPAD5, E + "Ou"},
                       {nullptr, kNumLock, VK_NUMPAD9, E + "Oy"},
                       {nullptr, kNumLock, VK_DECIMAL, E + "On"},
                       {nullptr, kNumLock | kExt, VK_RETURN, E + "OM"},
                       {nullptr, kNumLock, VK_RETURN, "\r"},
                       {nullptr, kNumLock, VK_ADD, E + "Ol"},
                       {nullptr, kNumLock | kShift, VK_ADD, E + "Om"},
                       {nullptr, kNumLock | kCtrl, VK_ADD, E + "Om"},
                       {nullptr, kNumLock, VK_NUMLOCK, E + "OP"},
                       {nullptr, kNumLock, VK_DIVIDE, E + "OQ"},
                       {nullptr, kNumLock, VK_MULTIPLY, E + "OR"},
                       {nullptr, kNumLock, VK_SUBTRACT, E + "OS"},
                       // Num Lock off: the keypad's cursor keys are its digits.
                       {nullptr, kPad, VK_UP, E + "Ox"},
                       {nullptr, kPad, VK_HOME, E + "Ow"},
                       {nullptr, kPad, VK_INSERT, E + "Op"},
                       {nullptr, kPad, VK_DELETE, E + "On"},
                       {nullptr, kPad, VK_CLEAR, E + "Ou"},
                       // ... while the grey keys stay what they are.
                       {nullptr, 0, VK_UP, E + "[A"},
                       {nullptr, 0, VK_HOME, E + "[1~"},
                       // Ctrl+Pause switches the keypad back to numeric.
                       {nullptr, kCtrl, VK_PAUSE, ""},
                       {nullptr, kNumLock, VK_NUMPAD5, "5"},
                       {nullptr, kPad, VK_UP, E + "[A"},
                       {nullptr, kCtrl, VK_PAUSE, ""},
                       {nullptr, kNumLock, VK_NUMPAD5, E + "Ou"},
                       // VT52 mode: ESC and a letter, ESC ? for the keypad.
                       {"\033[?2l", 0, VK_UP, E + "A"},
                       {nullptr, 0, VK_LEFT, E + "D"},
                       {nullptr, kCtrl, VK_UP, E + "A"},
                       {nullptr, 0, VK_F1, E + "P"},
                       {nullptr, 0, VK_F5, E + "T"},
                       {nullptr, 0, VK_F6, E + "U"},
                       {nullptr, 0, VK_F10, E + "Y"},
                       {nullptr, 0, VK_F11, E + "Z"},
                       {nullptr, 0, VK_F12, E + "["},
                       {nullptr, 0, VK_F13, E + "[25~"},
                       {nullptr, 0, VK_HOME, E + "H"},
                       {nullptr, 0, VK_INSERT, E + "L"},
                       {nullptr, 0, VK_DELETE, E + "M"},
                       {nullptr, 0, VK_END, E + "E"},
                       {nullptr, 0, VK_PRIOR, E + "I"},
                       {nullptr, 0, VK_NEXT, E + "G"},
                       {nullptr, kNumLock, VK_NUMPAD3, E + "?s"},
                       {nullptr, kNumLock, VK_NUMLOCK, E + "P"},
                       {nullptr, kNumLock, VK_SUBTRACT, E + "S"},
                       {"\033<\033>", 0, VK_UP, E + "[A"},
                       // Enter: CR, or CR LF in new-line mode.
                       {nullptr, 0, VK_RETURN, "\r"},
                       {"\033[20h", 0, VK_RETURN, "\r\n"},
                       {nullptr, kShift, VK_RETURN, "\r"},
                       {"\033[20l", 0, VK_RETURN, "\r"},
                       // Auto-repeat: a repeated press counts unless repeat is off.
                       {nullptr, kRepeat, 'A', "a"},
                       {"\033[?8l", kRepeat, 'A', ""},
                       {nullptr, 0, 'A', "a"},
                       {"\033[?8h", kRepeat, 'A', "a"},
                   }});

  g.push_back({"linux", {{"LinuxFunctionKeys", 1}},
               function_keys({E + "[[A", E + "[[B", E + "[[C", E + "[[D", E + "[[E", E + "[17~",
                              E + "[18~", E + "[19~", E + "[20~", E + "[21~", E + "[23~",
                              E + "[24~", E + "[25~", E + "[26~"},
                             kTildeShifted) +
                   editing(E + "[1~", E + "[2~", E + "[3~", E + "[4~", E + "[5~", E + "[6~") +
                   std::vector<Row>{
                       // The PF keys with the application keypad.
                       {"\033=", kNumLock, VK_NUMLOCK, E + "OP"},
                       {nullptr, kNumLock, VK_NUMPAD2, E + "Or"},
                       {nullptr, kNumLock, VK_ADD, E + "Ol"},
                   }});

  g.push_back({"xterm r6", {{"LinuxFunctionKeys", 2}},
               function_keys({E + "OP", E + "OQ", E + "OR", E + "OS", E + "[15~", E + "[17~",
                              E + "[18~", E + "[19~", E + "[20~", E + "[21~", E + "[23~",
                              E + "[24~"},
                             kTildeShifted) +
                   editing(E + "[1~", E + "[2~", E + "[3~", E + "[4~", E + "[5~", E + "[6~") +
                   std::vector<Row>{
                       // Its own keypad letters; no PF1 on Num Lock, and the
                       // keypad's cursor keys stay cursor keys.
                       {"\033=", kNumLock, VK_NUMPAD7, E + "Ow"},
                       {nullptr, kNumLock, VK_MULTIPLY, E + "Oj"},
                       {nullptr, kNumLock, VK_SUBTRACT, E + "Om"},
                       {nullptr, kNumLock, VK_DIVIDE, E + "Oo"},
                       {nullptr, kNumLock, VK_ADD, E + "Ok"},
                       {nullptr, kNumLock | kShift, VK_ADD, E + "Ol"},
                       {nullptr, kNumLock | kCtrl, VK_ADD, E + "Ol"},
                       {nullptr, kNumLock, VK_NUMLOCK, ""},
                       {nullptr, kPad, VK_UP, E + "[A"},
                   }});

  // VT400: editing keys remapped, Num Lock and / * - always the PF keys,
  // the keypad always numeric.
  g.push_back({"vt400", {{"LinuxFunctionKeys", 3}},
               function_keys(kTildeF1toF20, kTildeShifted) +
                   editing(E + "[2~", E + "[1~", E + "[4~", E + "[5~", E + "[3~", E + "[6~") +
                   std::vector<Row>{
                       {nullptr, kNumLock, VK_NUMLOCK, E + "OP"},
                       {nullptr, kNumLock, VK_DIVIDE, E + "OQ"},
                       {nullptr, kNumLock, VK_MULTIPLY, E + "OR"},
                       {nullptr, kNumLock, VK_SUBTRACT, E + "OS"},
                       {nullptr, 0, VK_NUMLOCK, E + "OP"},
                       {nullptr, kNumLock, VK_NUMPAD4, "4"},
                       {nullptr, kPad, VK_LEFT, "4"},
                       {nullptr, kPad, VK_HOME, "7"},
                       {nullptr, 0, VK_LEFT, E + "[D"},
                       {"\033=", kNumLock, VK_NUMPAD4, E + "Ot"},
                       {nullptr, kPad, VK_LEFT, E + "Ot"},
                   }});

  // VT100+: F1..F12 as ESC O P ... ESC O [.
  g.push_back({"vt100+", {{"LinuxFunctionKeys", 4}},
               function_keys({E + "OP", E + "OQ", E + "OR", E + "OS", E + "OT", E + "OU",
                              E + "OV", E + "OW", E + "OX", E + "OY", E + "OZ", E + "O[",
                              E + "[25~", E + "[26~"},
                             {E + "OZ", E + "O[", E + "[25~", E + "[26~"}) +
                   editing(E + "[1~", E + "[2~", E + "[3~", E + "[4~", E + "[5~", E + "[6~")});

  // SCO: ESC [ and one letter counted by key, Shift and Ctrl.
  {
    const std::string sco = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
    std::vector<Row> rows;
    for (int i = 0; i < 12; i++) {
      rows.push_back({nullptr, 0, VK_F1 + i, E + "[" + sco[size_t(i)]});
      rows.push_back({nullptr, kShift, VK_F1 + i, E + "[" + sco[size_t(i + 12)]});
      rows.push_back({nullptr, kCtrl, VK_F1 + i, E + "[" + sco[size_t(i + 24)]});
      rows.push_back({nullptr, kCtrl | kShift, VK_F1 + i, E + "[" + sco[size_t(i + 36)]});
    }
    rows.push_back({nullptr, 0, VK_F13, E + "[M"});
    rows.push_back({nullptr, kShift, VK_F20, E + "[Y"});
    g.push_back({"sco", {{"LinuxFunctionKeys", 5}},
                 rows + editing(E + "[H", E + "[L", "\x7f", E + "[F", E + "[I", E + "[G")});
  }

  // AT&T 513: F1..F8 of their own, whatever the modifiers.
  g.push_back({"att513", {{"LinuxFunctionKeys", 6}},
               function_keys({E + "Ow", E + "Na", E + "SB", E + "[J", E + "Om", E + "f6",
                              E + "[U", E + "[V", E + "[20~", E + "[21~", E + "[23~",
                              E + "[24~"},
                             {E + "Ow", E + "Na", E + "SB", E + "[J", E + "Om", E + "f6",
                              E + "[U", E + "[V", E + "[33~", E + "[34~"}) +
                   editing(E + "[1~", E + "[2~", E + "[3~", E + "[4~", E + "[5~", E + "[6~")});

  // Sun Xterm: F1..F4 as Xterm R6 (Shift+F1..F4 are F11..F14), F5..F10 by key.
  g.push_back({"sun xterm", {{"LinuxFunctionKeys", 8}},
               function_keys({E + "OP", E + "OQ", E + "OR", E + "OS", E + "Ot", E + "Ou",
                              E + "Ov", E + "Ol", E + "[20~", E + "[21~", E + "[23~",
                              E + "[24~"},
                             {E + "[23~", E + "[24~", E + "[25~", E + "[26~", E + "Ot",
                              E + "Ou", E + "Ov", E + "Ol", E + "[20~", E + "[21~"}) +
                   editing(E + "[1~", E + "[2~", E + "[3~", E + "[4~", E + "[5~", E + "[6~")});

  g.push_back({"rxvt home end", {{"RXVTHomeEnd", 1}},
               editing(E + "[H", E + "[2~", E + "[3~", E + "Ow", E + "[5~", E + "[6~")});

  // Settings that take application modes away.
  g.push_back({"no application modes", {{"NoApplicationKeys", 1}, {"NoApplicationCursors", 1}},
               {{"\033[?1h\033=", 0, VK_UP, E + "[A"},
                {nullptr, kCtrl, VK_UP, E + "OA"},
                {nullptr, kNumLock, VK_NUMPAD8, "8"},
                {nullptr, kNumLock, VK_NUMLOCK, ""},
                {nullptr, kPad, VK_UP, E + "[A"}}});

  // Application modes from the start.
  g.push_back({"initial application modes", {{"ApplicationCursorKeys", 1}, {"ApplicationKeypad", 1}},
               {{nullptr, 0, VK_UP, E + "OA"}, {nullptr, kNumLock, VK_NUMPAD8, E + "Ox"}}});

  // The NetHack keypad: letters for moves, with Shift upper case, with Ctrl
  // control characters.
  {
    const char* letters = "bjnh.lyku";
    std::vector<Row> rows;
    for (int i = 0; i < 9; i++) {
      char c = letters[i];
      bool dot = c == '.';
      rows.push_back({nullptr, kNumLock, VK_NUMPAD1 + i, std::string(1, c)});
      rows.push_back({nullptr, kNumLock | kShift, VK_NUMPAD1 + i,
                      std::string(1, dot ? '.' : char(c - 'a' + 'A'))});
      rows.push_back({nullptr, kNumLock | kCtrl, VK_NUMPAD1 + i,
                      std::string(1, dot ? '.' : char(c - 'a' + 1))});
      rows.push_back({nullptr, kNumLock | kCtrl | kShift, VK_NUMPAD1 + i,
                      std::string(1, dot ? '.' : char(c - 'a' + 1))});
    }
    // Num Lock off: the keypad's cursor keys move the same way; with Num
    // Lock on, a Shift-ed keypad key arrives as its cursor key and moves far.
    rows.push_back({nullptr, kPad, VK_LEFT, "h"});
    rows.push_back({nullptr, kPad, VK_PRIOR, "u"});
    rows.push_back({nullptr, kPad | kNumLock | kShift, VK_LEFT, "H"});
    rows.push_back({nullptr, 0, VK_LEFT, E + "[D"});  // the grey key
    rows.push_back({nullptr, 0, 'Q', "q"});
    g.push_back({"nethack", {{"NetHackKeypad", 1}}, rows});
  }

  // Backspace, Tab, Space and Ctrl with the main keyboard's digits and
  // punctuation; Alt as an ESC prefix.
  std::vector<Row> ctl = {
      {nullptr, 0, VK_BACK, "\x7f"},
      {nullptr, kShift, VK_BACK, "\x08"},
      {nullptr, kCtrl, VK_BACK, layout_gives(VK_BACK, kCtrl)},
      {nullptr, kAlt, VK_BACK, E + "\x7f"},
      {nullptr, 0, VK_TAB, "\t"},
      {nullptr, kShift, VK_TAB, E + "[Z"},
      {nullptr, 0, VK_SPACE, " "},
      {nullptr, kCtrl, VK_SPACE, std::string(1, '\0')},
      {nullptr, kCtrl | kShift, VK_SPACE, "\xa0"},
      {nullptr, kShift, VK_SPACE, " "},
      {nullptr, kCtrl, '2', std::string(1, '\0')},
      {nullptr, kCtrl, '3', "\x1b"},
      {nullptr, kCtrl, '4', "\x1c"},
      {nullptr, kCtrl, '5', "\x1d"},
      {nullptr, kCtrl, '6', "\x1e"},
      {nullptr, kCtrl, '7', "\x1f"},
      {nullptr, kCtrl, '8', "\x7f"},
      {nullptr, kCtrl, VK_OEM_MINUS, "\x1f"},
      {nullptr, kCtrl, VK_OEM_2, "\x1f"},
      {nullptr, kCtrl, VK_OEM_8, "\x1c"},
      {nullptr, kCtrl | kShift, VK_OEM_7, "\x1e"},
      {nullptr, kCtrl, VK_OEM_4, "\x1b"},
      {nullptr, kCtrl, VK_OEM_5, "\x1c"},
      {nullptr, kCtrl, VK_OEM_6, "\x1d"},
      {nullptr, kCtrl, 'A', "\x01"},
      {nullptr, kCtrl, 'Z', "\x1a"},
      {nullptr, kCtrl | kShift, 'C', "\x03"},
      {nullptr, 0, 'A', "a"},
      {nullptr, kShift, 'A', "A"},
      {nullptr, kCapsLock, 'A', "A"},
      {nullptr, kShift, '1', "!"},
      {nullptr, kShift, VK_OEM_7, "\""},
      {nullptr, kAlt, 'X', E + "x"},
      {nullptr, kAlt | kShift, 'X', E + "X"},
      {nullptr, kAlt, '1', E + "1"},
      {nullptr, kAlt, VK_OEM_PERIOD, E + "."},
      {nullptr, kAlt | kCtrl, 'X', E + "\x18"},
      {nullptr, kAlt, VK_ESCAPE, E + E},
      {nullptr, 0, VK_ESCAPE, E},
      {nullptr, 0, VK_PAUSE, "\x1a"},
      // Enter and Pause are keyboard specials for the line discipline; Alt
      // still puts ESC before them.
      {nullptr, kAlt, VK_RETURN, E + "\r"},
      {nullptr, kAlt, VK_PAUSE, E + "\x1a"},
      // Ctrl+Break is the back end's break (nothing for a raw connection).
      {nullptr, kCtrl, VK_CANCEL, ""},
      // The button row's F keys: a release alone, with no key data.
      {nullptr, kFakeUp, VK_F1, E + "[11~"},
      {nullptr, kFakeUp, VK_F12, E + "[24~"},
      {nullptr, kAlt, VK_SPACE, E + " "},
  };
  g.push_back({"control keys", {}, ctl});
  // Alt+F4 for the remote side when it does not close the window.
  g.push_back({"alt f4 kept", {{"AltF4", 0}},
               {{nullptr, kAlt, VK_F4, E + E + "[14~"}, {nullptr, 0, VK_F4, E + "[14~"}}});
  g.push_back({"backspace is ^H", {{"BackspaceIsDelete", 0}},
               {{nullptr, 0, VK_BACK, "\x08"}, {nullptr, kShift, VK_BACK, "\x7f"}}});
  // Ctrl+Alt as AltGr: the US layout has nothing there.
  g.push_back({"ctrl alt is altgr", {{"CtrlAltKeys", 0}},
               {{nullptr, kAlt | kCtrl, 'X', ""}, {nullptr, kAlt, 'X', E + "x"}}});
  // Over Telnet the keyboard's specials become the protocol's commands:
  // Ctrl+Break always, Backspace and Pause with TelnetKey; Enter is the
  // protocol's end of line. Ctrl+C from the layout is a plain byte.
  g.push_back({"telnet",
               {},
               {{nullptr, kCtrl, VK_CANCEL, "\xff\xf3"},
                {nullptr, 0, VK_BACK, "\x7f"},
                {nullptr, 0, VK_PAUSE, "\x1a"},
                {nullptr, 0, VK_RETURN, "\r\n"},
                {nullptr, kCtrl, 'C', "\x03"}},
               "-telnet"});
  g.push_back({"telnet keys",
               {{"TelnetKey", 1}},
               {{nullptr, 0, VK_BACK, "\xff\xf7"},
                {nullptr, kShift, VK_BACK, "\xff\xf7"},
                {nullptr, 0, VK_PAUSE, "\xff\xed"},
                {nullptr, kCtrl, 'C', "\x03"},
                {nullptr, kAlt, VK_BACK, E + "\x7f"}},
               "-telnet"});
  // Caps Lock as a Cyrillic switch, in UTF-8.
  g.push_back({"caps lock cyrillic", {{"CapsLockCyr", 1}},
               {{nullptr, kCapsLock, 'Q', "\xd0\xb9"},
                {nullptr, kCapsLock | kShift, 'Q', "\xd0\x99"},
                {nullptr, kCapsLock, VK_OEM_7, "\xd1\x8d"},
                {nullptr, kCapsLock | kAlt, 'Q', E + "q"},
                {nullptr, 0, 'Q', "q"}}});
  return g;
}

// morva.exe connected to the test's raw server, off the display (nothing
// here looks at its pixels).
struct QuietSession : Session {
  QuietSession() : Session(saved()) { offscreen = true; }
};

// A key after each row that must arrive on its own: what came before it
// belongs to the row.
constexpr int kMarkerKey = 'M';

TEST(Keyboard, EveryKeySendsItsBytes) {
  for (const Group& group : groups()) {
    SCOPED_TRACE(group.name);
    set_window_defaults(saved());
    saved().set("LineCodePage", "UTF-8");
    for (const Setting& s : group.settings) saved().set(s.name, s.value);
    QuietSession s;
    ASSERT_TRUE(s.start(group.protocol ? group.protocol : ""));
    if (group.protocol) s.server.take(1000, 500);  // the client's opening offers
    ASSERT_TRUE(sync_terminal(s.server));
    KeyboardState keys(s.window);
    ASSERT_TRUE(keys.attached()) << "AttachThreadInput to the window's thread failed";
    int line = 0;
    bool vt52 = false;
    for (const Row& row : group.rows) {
      line++;
      SCOPED_TRACE("row " + std::to_string(line) + " vk " + std::to_string(row.vk) + " mods " +
                   std::to_string(row.mods));
      if (row.terminal) {
        s.server.send_text(row.terminal);
        // VT52 mode has its own identification request in place of the
        // status report.
        if (strstr(row.terminal, "\033[?2l")) vt52 = true;
        if (strstr(row.terminal, "\033<")) vt52 = false;
        if (vt52) {
          s.server.send_text("\033Z");
          ASSERT_EQ(s.server.take(3), "\033/Z");
        } else {
          ASSERT_TRUE(sync_terminal(s.server));
        }
      }
      keys.set(row.mods & ~unsigned(kPad | kRepeat | kExt | kFakeUp));
      press(s.window, row.vk, row.mods);
      keys.set(0);
      press(s.window, kMarkerKey, 0);
      std::string got = s.server.take(row.bytes.size() + 1);
      EXPECT_EQ(hex(got), hex(row.bytes + "m"));
      if (got.size() < row.bytes.size() + 1 || got.back() != 'm') {
        // Whatever is late is still counted to this row.
        s.server.take(1000, 200);
      }
    }
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

// Keys that act over several messages: the compose keys (the right Alt
// when so configured, the Menu key always), the Alt key alone, and
// characters typed as Alt and a decimal number on the keypad.
enum : int {
  kRightAltTap = -1,  // the right Alt pressed and released alone
  kLeftAltTap = -2,   // the left Alt pressed and released alone
  kAltRelease = -3,   // the left Alt released after other keys
};

struct Sequence {
  const char* name;
  std::vector<std::pair<int, unsigned>> keys;  // key (or one of the above) and modifiers
  std::string bytes;
};

// Alt held while the digits of a number are typed on the keypad (Num Lock
// on), then released.
std::vector<std::pair<int, unsigned>> alt_number(const std::string& digits) {
  std::vector<std::pair<int, unsigned>> keys;
  for (char d : digits) keys.push_back({VK_NUMPAD0 + (d - '0'), kAlt | kNumLock});
  keys.push_back({kAltRelease, kNumLock});
  return keys;
}

TEST(Keyboard, KeySequences) {
  const std::string ae = "\xc3\xa6";
  const Sequence sequences[] = {
      {"right Alt, a, e", {{kRightAltTap, 0}, {'A', 0}, {'E', 0}}, ae},
      {"Menu, a, e", {{VK_APPS, 0}, {'A', 0}, {'E', 0}}, ae},
      // The pair the other way round, then both upper-cased.
      {"Menu, e, a", {{VK_APPS, 0}, {'E', 0}, {'A', 0}}, ae},
      {"Menu, a, E", {{VK_APPS, 0}, {'A', 0}, {'E', kShift}}, "\xc3\x86"},
      {"Menu, o, e", {{VK_APPS, 0}, {'O', 0}, {'E', 0}}, "\xc5\x93"},
      // A pair the table does not have: nothing at all.
      {"Menu, =, =", {{VK_APPS, 0}, {VK_OEM_PLUS, 0}, {VK_OEM_PLUS, 0}}, ""},
      // The keypad gives its digits while composing, whatever Num Lock says.
      {"Menu, keypad 1, keypad 2 (Num Lock off)",
       {{VK_APPS, 0}, {VK_END, kPad}, {VK_DOWN, kPad}}, "\xc2\xbd"},
      {"Menu, keypad 1, keypad 2 (Num Lock on)",
       {{VK_APPS, kNumLock}, {VK_NUMPAD1, kNumLock}, {VK_NUMPAD2, kNumLock}}, "\xc2\xbd"},
      // A space ends composing and goes out as itself.
      {"Menu, space, a", {{VK_APPS, 0}, {VK_SPACE, 0}, {'A', 0}}, " a"},
      // The left Alt alone sends nothing (and opens no menu); it cancels a
      // compose the right Alt began.
      {"left Alt", {{kLeftAltTap, 0}}, ""},
      {"right Alt, Alt+a, e", {{kRightAltTap, 0}, {'A', kAlt}, {'E', 0}}, "\033ae"},
      // Alt and a decimal number on the keypad: that character (in UTF-8
      // here), once the Alt key is released.
      {"Alt+65", alt_number("65"), "A"},
      {"Alt+233", alt_number("233"), "\xc3\xa9"},
      {"Alt+0233", alt_number("0233"), "\xc3\xa9"},
      // Beyond U+FFFF the number goes out as a byte, its value modulo 256,
      // however many digits it has.
      {"Alt+65601", alt_number("65601"), "A"},
      {"Alt+4294967361", alt_number("4294967361"), "A"},
      {"Alt+99999999999999999999", alt_number("99999999999999999999"), "\xff"},
      {"Alt+65 (Num Lock off)",
       {{VK_RIGHT, kAlt | kPad}, {VK_CLEAR, kAlt | kPad}, {kAltRelease, 0}},
       "A"},
  };
  set_window_defaults(saved());
  saved().set("LineCodePage", "UTF-8");
  saved().set("ComposeKey", 1);
  QuietSession s;
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  KeyboardState keys(s.window);
  ASSERT_TRUE(keys.attached());
  DWORD_PTR result;
  auto deliver = [&](UINT msg, int vk, LPARAM data) {
    SendMessageTimeoutA(s.window, msg, WPARAM(vk), data, SMTO_NORMAL, 5000, &result);
  };
  const LPARAM alt_scan = LPARAM(MapVirtualKeyA(VK_MENU, 0)) << 16 | 1;
  const LPARAM ext = LPARAM(1) << 24, alt_down = LPARAM(1) << 29,
               released = LPARAM(1) << 30 | LPARAM(1) << 31;
  for (const Sequence& seq : sequences) {
    SCOPED_TRACE(seq.name);
    for (const auto& [key, mods] : seq.keys) {
      unsigned held = mods & ~unsigned(kPad);
      if (key == kRightAltTap || key == kLeftAltTap) {
        LPARAM side = key == kRightAltTap ? ext : 0;
        keys.set(held | kAlt);
        deliver(WM_SYSKEYDOWN, VK_MENU, alt_scan | side | alt_down);
        keys.set(held);
        deliver(WM_SYSKEYUP, VK_MENU, alt_scan | side | released);
      } else if (key == kAltRelease) {
        keys.set(held);
        deliver(WM_KEYUP, VK_MENU, alt_scan | released);
      } else {
        keys.set(held);
        press(s.window, key, mods);
      }
      keys.set(0);
    }
    press(s.window, kMarkerKey, 0);
    std::string got = s.server.take(seq.bytes.size() + 1);
    EXPECT_EQ(hex(got), hex(seq.bytes + "m"));
    if (got.size() < seq.bytes.size() + 1 || got.back() != 'm') s.server.take(1000, 200);
  }
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// Alt+F4 closes the window through the system, sending nothing.
TEST(Keyboard, AltF4ClosesTheWindow) {
  set_window_defaults(saved());
  saved().set("WarnOnClose", DWORD(0));
  QuietSession s;
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  PostMessageA(s.window, WM_SYSKEYDOWN, VK_F4,
               1 | LPARAM(MapVirtualKeyA(VK_F4, 0)) << 16 | LPARAM(1) << 29);
  EXPECT_EQ(s.morva.wait_exit(), 0);
  EXPECT_EQ(hex(s.server.take(1, 200)), "");
}

}  // namespace
