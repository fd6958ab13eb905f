// The keyboard table: keys, the settings and terminal modes they are
// pressed in, and the bytes the remote side must receive for each. One
// table serves two test programs: morva.exe under Wine with the system's
// own keyboard state and layout (tests/frontend/test_keyboard.cpp), and the
// key encoder natively with the terminal, line discipline and a model of
// the US layout around it (tests/terminal/test_keyboard_encoder.cpp).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "terminal/keyboard.h"

// Modifiers of a row.
enum : unsigned {
  kShift = 1, kCtrl = 2, kAlt = 4,      // left Alt: a WM_SYSKEY message with bit 29
  kNumLock = 8, kCapsLock = 16,
  kPad = 32,     // the key comes from the numeric keypad (no extended bit)
  kRepeat = 64,  // an auto-repeated press (bit 30 set)
  kExt = 128,    // the extended bit on a key that has twins (keypad Enter)
  kFakeUp = 256, // only a release with empty key data, as the button row sends
};

// The grey keys beside the main block report themselves as extended keys;
// their twins on the keypad (Num Lock off) do not.
inline bool extended_key(int vk) {
  switch (vk) {
    case kVkHome: case kVkEnd: case kVkPrior: case kVkNext: case kVkInsert: case kVkDelete:
    case kVkUp: case kVkDown: case kVkLeft: case kVkRight: case kVkDivide: case kVkNumLock:
    case kVkCancel:
      return true;
    default:
      return false;
  }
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
  uint32_t value;
};

// Rows that share the settings of one session.
struct Group {
  const char* name;
  std::vector<Setting> settings;
  std::vector<Row> rows;
  const char* protocol = nullptr;  // an option in place of the raw connection
};

inline const std::string E = "\033";

// What the keyboard layout itself gives for a key, for keys the program
// leaves to the layout. Layouts differ there: Ctrl+Backspace is DEL on
// Windows' US layout and BS under Wine's. Each program defines it.
std::string layout_gives(int vk, unsigned mods);

// Function keys F1..F20 plain, then F1..F10 with Shift (F11..F20).
inline std::vector<Row> function_keys(const std::vector<std::string>& plain,
                               const std::vector<std::string>& shifted) {
  std::vector<Row> rows;
  for (size_t i = 0; i < plain.size(); i++)
    rows.push_back({nullptr, 0, kVkF1 + int(i), plain[i]});
  for (size_t i = 0; i < shifted.size(); i++)
    rows.push_back({nullptr, kShift, kVkF1 + int(i), shifted[i]});
  return rows;
}

inline std::vector<std::string> tilde(std::initializer_list<int> codes) {
  std::vector<std::string> out;
  for (int c : codes) out.push_back(E + "[" + std::to_string(c) + "~");
  return out;
}

inline const std::vector<std::string> kTildeF1toF20 =
    tilde({11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34});
inline const std::vector<std::string> kTildeShifted = tilde({23, 24, 25, 26, 28, 29, 31, 32, 33, 34});

inline std::vector<Row> operator+(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<Row> editing(const std::string& home, const std::string& ins, const std::string& del,
                         const std::string& end, const std::string& pgup,
                         const std::string& pgdn) {
  return {{nullptr, 0, kVkHome, home}, {nullptr, 0, kVkInsert, ins},
          {nullptr, 0, kVkDelete, del}, {nullptr, 0, kVkEnd, end},
          {nullptr, 0, kVkPrior, pgup}, {nullptr, 0, kVkNext, pgdn}};
}

inline std::vector<Group> groups() {
  std::vector<Group> g;

  // Mode 0, "ESC[n~": the default.
  g.push_back({"tilde", {{"LinuxFunctionKeys", 0}},
               function_keys(kTildeF1toF20, kTildeShifted) +
                   editing(E + "[1~", E + "[2~", E + "[3~", E + "[4~", E + "[5~", E + "[6~") +
                   std::vector<Row>{
                       // Shift on F11 adds nothing; Ctrl leaves function keys alone.
                       {nullptr, kShift, kVkF11, E + "[23~"},
                       {nullptr, kCtrl, kVkF1, E + "[11~"},
                       {nullptr, kAlt, kVkF1, E + E + "[11~"},
                       // Editing keys: Shift leaves Home/End/Del; with Ctrl they have no code.
                       {nullptr, kShift, kVkHome, E + "[1~"},
                       {nullptr, kShift, kVkDelete, E + "[3~"},
                       {nullptr, kCtrl, kVkHome, ""},
                       {nullptr, kCtrl, kVkEnd, ""},
                       {nullptr, kCtrl, kVkDelete, ""},
                       // Window keys send nothing: scrolling and the keypad toggle.
                       {nullptr, kShift, kVkPrior, ""},
                       {nullptr, kShift, kVkNext, ""},
                       {nullptr, kCtrl, kVkPrior, ""},
                       {nullptr, kCtrl, kVkNext, ""},
                       // Cursor keys, normal mode: Ctrl inverts, Shift does not.
                       {nullptr, 0, kVkUp, E + "[A"},
                       {nullptr, 0, kVkDown, E + "[B"},
                       {nullptr, 0, kVkRight, E + "[C"},
                       {nullptr, 0, kVkLeft, E + "[D"},
                       {nullptr, kCtrl, kVkUp, E + "OA"},
                       {nullptr, kCtrl, kVkLeft, E + "OD"},
                       {nullptr, kShift, kVkUp, E + "[A"},
                       {nullptr, kShift | kCtrl, kVkUp, E + "[A"},
                       {nullptr, kAlt, kVkUp, E + E + "[A"},
                       // The keypad with Num Lock off in numeric mode: cursor keys and Clear.
                       {nullptr, kPad, kVkUp, E + "[A"},
                       {nullptr, kPad, kVkClear, E + "[G"},
                       {nullptr, kPad, kVkHome, E + "[1~"},
                       {nullptr, kNumLock, kVkNumpad7, "7"},
                       {nullptr, kNumLock, kVkDecimal, "."},
                       {nullptr, kNumLock, kVkAdd, "+"},
                       {nullptr, kNumLock, kVkSubtract, "-"},
                       {nullptr, kNumLock, kVkMultiply, "*"},
                       {nullptr, kNumLock, kVkDivide, "/"},
                       {nullptr, 0, kVkNumLock, ""},
                       // Application cursor keys: Ctrl gives the normal form.
                       {"\033[?1h", 0, kVkUp, E + "OA"},
                       {nullptr, 0, kVkDown, E + "OB"},
                       {nullptr, 0, kVkRight, E + "OC"},
                       {nullptr, 0, kVkLeft, E + "OD"},
                       {nullptr, kCtrl, kVkUp, E + "[A"},
                       {nullptr, kShift, kVkDown, E + "OB"},
                       {nullptr, kPad, kVkClear, E + "OG"},
                       {nullptr, 0, kVkF1, E + "[11~"},
                       // Application keypad: ESC O and the key's letter.
                       {"\033[?1l\033=", kNumLock, kVkNumpad0, E + "Op"},
                       {nullptr, kNumLock, kVkNumpad1, E + "Oq"},
                       {nullptr, kNumLock, kVkNumpad5, E + "Ou"},
                       {nullptr, kNumLock, kVkNumpad9, E + "Oy"},
                       {nullptr, kNumLock, kVkDecimal, E + "On"},
                       {nullptr, kNumLock | kExt, kVkReturn, E + "OM"},
                       {nullptr, kNumLock, kVkReturn, "\r"},
                       {nullptr, kNumLock, kVkAdd, E + "Ol"},
                       {nullptr, kNumLock | kShift, kVkAdd, E + "Om"},
                       {nullptr, kNumLock | kCtrl, kVkAdd, E + "Om"},
                       {nullptr, kNumLock, kVkNumLock, E + "OP"},
                       {nullptr, kNumLock, kVkDivide, E + "OQ"},
                       {nullptr, kNumLock, kVkMultiply, E + "OR"},
                       {nullptr, kNumLock, kVkSubtract, E + "OS"},
                       // Num Lock off: the keypad's cursor keys are its digits.
                       {nullptr, kPad, kVkUp, E + "Ox"},
                       {nullptr, kPad, kVkHome, E + "Ow"},
                       {nullptr, kPad, kVkInsert, E + "Op"},
                       {nullptr, kPad, kVkDelete, E + "On"},
                       {nullptr, kPad, kVkClear, E + "Ou"},
                       // ... while the grey keys stay what they are.
                       {nullptr, 0, kVkUp, E + "[A"},
                       {nullptr, 0, kVkHome, E + "[1~"},
                       // Ctrl+Pause switches the keypad back to numeric.
                       {nullptr, kCtrl, kVkPause, ""},
                       {nullptr, kNumLock, kVkNumpad5, "5"},
                       {nullptr, kPad, kVkUp, E + "[A"},
                       {nullptr, kCtrl, kVkPause, ""},
                       {nullptr, kNumLock, kVkNumpad5, E + "Ou"},
                       // VT52 mode: ESC and a letter, ESC ? for the keypad.
                       {"\033[?2l", 0, kVkUp, E + "A"},
                       {nullptr, 0, kVkLeft, E + "D"},
                       {nullptr, kCtrl, kVkUp, E + "A"},
                       {nullptr, 0, kVkF1, E + "P"},
                       {nullptr, 0, kVkF5, E + "T"},
                       {nullptr, 0, kVkF6, E + "U"},
                       {nullptr, 0, kVkF10, E + "Y"},
                       {nullptr, 0, kVkF11, E + "Z"},
                       {nullptr, 0, kVkF12, E + "["},
                       {nullptr, 0, kVkF13, E + "[25~"},
                       {nullptr, 0, kVkHome, E + "H"},
                       {nullptr, 0, kVkInsert, E + "L"},
                       {nullptr, 0, kVkDelete, E + "M"},
                       {nullptr, 0, kVkEnd, E + "E"},
                       {nullptr, 0, kVkPrior, E + "I"},
                       {nullptr, 0, kVkNext, E + "G"},
                       {nullptr, kNumLock, kVkNumpad3, E + "?s"},
                       {nullptr, kNumLock, kVkNumLock, E + "P"},
                       {nullptr, kNumLock, kVkSubtract, E + "S"},
                       {"\033<\033>", 0, kVkUp, E + "[A"},
                       // Enter: CR, or CR LF in new-line mode.
                       {nullptr, 0, kVkReturn, "\r"},
                       {"\033[20h", 0, kVkReturn, "\r\n"},
                       {nullptr, kShift, kVkReturn, "\r"},
                       {"\033[20l", 0, kVkReturn, "\r"},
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
                       {"\033=", kNumLock, kVkNumLock, E + "OP"},
                       {nullptr, kNumLock, kVkNumpad2, E + "Or"},
                       {nullptr, kNumLock, kVkAdd, E + "Ol"},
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
                       {"\033=", kNumLock, kVkNumpad7, E + "Ow"},
                       {nullptr, kNumLock, kVkMultiply, E + "Oj"},
                       {nullptr, kNumLock, kVkSubtract, E + "Om"},
                       {nullptr, kNumLock, kVkDivide, E + "Oo"},
                       {nullptr, kNumLock, kVkAdd, E + "Ok"},
                       {nullptr, kNumLock | kShift, kVkAdd, E + "Ol"},
                       {nullptr, kNumLock | kCtrl, kVkAdd, E + "Ol"},
                       {nullptr, kNumLock, kVkNumLock, ""},
                       {nullptr, kPad, kVkUp, E + "[A"},
                   }});

  // VT400: editing keys remapped, Num Lock and / * - always the PF keys,
  // the keypad always numeric.
  g.push_back({"vt400", {{"LinuxFunctionKeys", 3}},
               function_keys(kTildeF1toF20, kTildeShifted) +
                   editing(E + "[2~", E + "[1~", E + "[4~", E + "[5~", E + "[3~", E + "[6~") +
                   std::vector<Row>{
                       {nullptr, kNumLock, kVkNumLock, E + "OP"},
                       {nullptr, kNumLock, kVkDivide, E + "OQ"},
                       {nullptr, kNumLock, kVkMultiply, E + "OR"},
                       {nullptr, kNumLock, kVkSubtract, E + "OS"},
                       {nullptr, 0, kVkNumLock, E + "OP"},
                       {nullptr, kNumLock, kVkNumpad4, "4"},
                       {nullptr, kPad, kVkLeft, "4"},
                       {nullptr, kPad, kVkHome, "7"},
                       {nullptr, 0, kVkLeft, E + "[D"},
                       {"\033=", kNumLock, kVkNumpad4, E + "Ot"},
                       {nullptr, kPad, kVkLeft, E + "Ot"},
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
      rows.push_back({nullptr, 0, kVkF1 + i, E + "[" + sco[size_t(i)]});
      rows.push_back({nullptr, kShift, kVkF1 + i, E + "[" + sco[size_t(i + 12)]});
      rows.push_back({nullptr, kCtrl, kVkF1 + i, E + "[" + sco[size_t(i + 24)]});
      rows.push_back({nullptr, kCtrl | kShift, kVkF1 + i, E + "[" + sco[size_t(i + 36)]});
    }
    rows.push_back({nullptr, 0, kVkF13, E + "[M"});
    rows.push_back({nullptr, kShift, kVkF20, E + "[Y"});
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
               {{"\033[?1h\033=", 0, kVkUp, E + "[A"},
                {nullptr, kCtrl, kVkUp, E + "OA"},
                {nullptr, kNumLock, kVkNumpad8, "8"},
                {nullptr, kNumLock, kVkNumLock, ""},
                {nullptr, kPad, kVkUp, E + "[A"}}});

  // Application modes from the start.
  g.push_back({"initial application modes", {{"ApplicationCursorKeys", 1}, {"ApplicationKeypad", 1}},
               {{nullptr, 0, kVkUp, E + "OA"}, {nullptr, kNumLock, kVkNumpad8, E + "Ox"}}});

  // The NetHack keypad: letters for moves, with Shift upper case, with Ctrl
  // control characters.
  {
    const char* letters = "bjnh.lyku";
    std::vector<Row> rows;
    for (int i = 0; i < 9; i++) {
      char c = letters[i];
      bool dot = c == '.';
      rows.push_back({nullptr, kNumLock, kVkNumpad1 + i, std::string(1, c)});
      rows.push_back({nullptr, kNumLock | kShift, kVkNumpad1 + i,
                      std::string(1, dot ? '.' : char(c - 'a' + 'A'))});
      rows.push_back({nullptr, kNumLock | kCtrl, kVkNumpad1 + i,
                      std::string(1, dot ? '.' : char(c - 'a' + 1))});
      rows.push_back({nullptr, kNumLock | kCtrl | kShift, kVkNumpad1 + i,
                      std::string(1, dot ? '.' : char(c - 'a' + 1))});
    }
    // Num Lock off: the keypad's cursor keys move the same way; with Num
    // Lock on, a Shift-ed keypad key arrives as its cursor key and moves far.
    rows.push_back({nullptr, kPad, kVkLeft, "h"});
    rows.push_back({nullptr, kPad, kVkPrior, "u"});
    rows.push_back({nullptr, kPad | kNumLock | kShift, kVkLeft, "H"});
    rows.push_back({nullptr, 0, kVkLeft, E + "[D"});  // the grey key
    rows.push_back({nullptr, 0, 'Q', "q"});
    g.push_back({"nethack", {{"NetHackKeypad", 1}}, rows});
  }

  // Backspace, Tab, Space and Ctrl with the main keyboard's digits and
  // punctuation; Alt as an ESC prefix.
  std::vector<Row> ctl = {
      {nullptr, 0, kVkBack, "\x7f"},
      {nullptr, kShift, kVkBack, "\x08"},
      {nullptr, kCtrl, kVkBack, layout_gives(kVkBack, kCtrl)},
      {nullptr, kAlt, kVkBack, E + "\x7f"},
      {nullptr, 0, kVkTab, "\t"},
      {nullptr, kShift, kVkTab, E + "[Z"},
      {nullptr, 0, kVkSpace, " "},
      {nullptr, kCtrl, kVkSpace, std::string(1, '\0')},
      {nullptr, kCtrl | kShift, kVkSpace, "\xa0"},
      {nullptr, kShift, kVkSpace, " "},
      {nullptr, kCtrl, '2', std::string(1, '\0')},
      {nullptr, kCtrl, '3', "\x1b"},
      {nullptr, kCtrl, '4', "\x1c"},
      {nullptr, kCtrl, '5', "\x1d"},
      {nullptr, kCtrl, '6', "\x1e"},
      {nullptr, kCtrl, '7', "\x1f"},
      {nullptr, kCtrl, '8', "\x7f"},
      {nullptr, kCtrl, kVkOemMinus, "\x1f"},
      {nullptr, kCtrl, kVkOem2, "\x1f"},
      {nullptr, kCtrl, kVkOem8, "\x1c"},
      {nullptr, kCtrl | kShift, kVkOem7, "\x1e"},
      {nullptr, kCtrl, kVkOem4, "\x1b"},
      {nullptr, kCtrl, kVkOem5, "\x1c"},
      {nullptr, kCtrl, kVkOem6, "\x1d"},
      {nullptr, kCtrl, 'A', "\x01"},
      {nullptr, kCtrl, 'Z', "\x1a"},
      {nullptr, kCtrl | kShift, 'C', "\x03"},
      {nullptr, 0, 'A', "a"},
      {nullptr, kShift, 'A', "A"},
      {nullptr, kCapsLock, 'A', "A"},
      {nullptr, kShift, '1', "!"},
      {nullptr, kShift, kVkOem7, "\""},
      {nullptr, kAlt, 'X', E + "x"},
      {nullptr, kAlt | kShift, 'X', E + "X"},
      {nullptr, kAlt, '1', E + "1"},
      {nullptr, kAlt, kVkOemPeriod, E + "."},
      {nullptr, kAlt | kCtrl, 'X', E + "\x18"},
      {nullptr, kAlt, kVkEscape, E + E},
      {nullptr, 0, kVkEscape, E},
      {nullptr, 0, kVkPause, "\x1a"},
      // Enter and Pause are keyboard specials for the line discipline; Alt
      // still puts ESC before them.
      {nullptr, kAlt, kVkReturn, E + "\r"},
      {nullptr, kAlt, kVkPause, E + "\x1a"},
      // Ctrl+Break is the back end's break (nothing for a raw connection).
      {nullptr, kCtrl, kVkCancel, ""},
      // The button row's F keys: a release alone, with no key data.
      {nullptr, kFakeUp, kVkF1, E + "[11~"},
      {nullptr, kFakeUp, kVkF12, E + "[24~"},
      {nullptr, kAlt, kVkSpace, E + " "},
  };
  g.push_back({"control keys", {}, ctl});
  // Alt+F4 for the remote side when it does not close the window.
  g.push_back({"alt f4 kept", {{"AltF4", 0}},
               {{nullptr, kAlt, kVkF4, E + E + "[14~"}, {nullptr, 0, kVkF4, E + "[14~"}}});
  g.push_back({"backspace is ^H", {{"BackspaceIsDelete", 0}},
               {{nullptr, 0, kVkBack, "\x08"}, {nullptr, kShift, kVkBack, "\x7f"}}});
  // Ctrl+Alt as AltGr: the US layout has nothing there.
  g.push_back({"ctrl alt is altgr", {{"CtrlAltKeys", 0}},
               {{nullptr, kAlt | kCtrl, 'X', ""}, {nullptr, kAlt, 'X', E + "x"}}});
  // Over Telnet the keyboard's specials become the protocol's commands:
  // Ctrl+Break always, Backspace and Pause with TelnetKey; Enter is the
  // protocol's end of line. Ctrl+C from the layout is a plain byte.
  g.push_back({"telnet",
               {},
               {{nullptr, kCtrl, kVkCancel, "\xff\xf3"},
                {nullptr, 0, kVkBack, "\x7f"},
                {nullptr, 0, kVkPause, "\x1a"},
                {nullptr, 0, kVkReturn, "\r\n"},
                {nullptr, kCtrl, 'C', "\x03"}},
               "-telnet"});
  g.push_back({"telnet keys",
               {{"TelnetKey", 1}},
               {{nullptr, 0, kVkBack, "\xff\xf7"},
                {nullptr, kShift, kVkBack, "\xff\xf7"},
                {nullptr, 0, kVkPause, "\xff\xed"},
                {nullptr, kCtrl, 'C', "\x03"},
                {nullptr, kAlt, kVkBack, E + "\x7f"}},
               "-telnet"});
  // Caps Lock as a Cyrillic switch, in UTF-8.
  g.push_back({"caps lock cyrillic", {{"CapsLockCyr", 1}},
               {{nullptr, kCapsLock, 'Q', "\xd0\xb9"},
                {nullptr, kCapsLock | kShift, 'Q', "\xd0\x99"},
                {nullptr, kCapsLock, kVkOem7, "\xd1\x8d"},
                {nullptr, kCapsLock | kAlt, 'Q', E + "q"},
                {nullptr, 0, 'Q', "q"}}});
  return g;
}

// A key after each row that must arrive on its own: what came before it
// belongs to the row.
constexpr int kMarkerKey = 'M';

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
inline std::vector<std::pair<int, unsigned>> alt_number(const std::string& digits) {
  std::vector<std::pair<int, unsigned>> keys;
  for (char d : digits) keys.push_back({kVkNumpad0 + (d - '0'), kAlt | kNumLock});
  keys.push_back({kAltRelease, kNumLock});
  return keys;
}

inline std::vector<Sequence> key_sequences() {
  const std::string ae = "\xc3\xa6";
  return {
      {"right Alt, a, e", {{kRightAltTap, 0}, {'A', 0}, {'E', 0}}, ae},
      {"Menu, a, e", {{kVkApps, 0}, {'A', 0}, {'E', 0}}, ae},
      // The pair the other way round, then both upper-cased.
      {"Menu, e, a", {{kVkApps, 0}, {'E', 0}, {'A', 0}}, ae},
      {"Menu, a, E", {{kVkApps, 0}, {'A', 0}, {'E', kShift}}, "\xc3\x86"},
      {"Menu, o, e", {{kVkApps, 0}, {'O', 0}, {'E', 0}}, "\xc5\x93"},
      // A pair the table does not have: nothing at all.
      {"Menu, =, =", {{kVkApps, 0}, {kVkOemPlus, 0}, {kVkOemPlus, 0}}, ""},
      // The keypad gives its digits while composing, whatever Num Lock says.
      {"Menu, keypad 1, keypad 2 (Num Lock off)",
       {{kVkApps, 0}, {kVkEnd, kPad}, {kVkDown, kPad}}, "\xc2\xbd"},
      {"Menu, keypad 1, keypad 2 (Num Lock on)",
       {{kVkApps, kNumLock}, {kVkNumpad1, kNumLock}, {kVkNumpad2, kNumLock}}, "\xc2\xbd"},
      // A space ends composing and goes out as itself.
      {"Menu, space, a", {{kVkApps, 0}, {kVkSpace, 0}, {'A', 0}}, " a"},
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
       {{kVkRight, kAlt | kPad}, {kVkClear, kAlt | kPad}, {kAltRelease, 0}},
       "A"},
  };
}
