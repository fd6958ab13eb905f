// What the remote side receives for each key, byte for byte: every
// function-key mode, the editing, cursor and keypad keys in the terminal's
// normal and application modes, the NetHack keypad, Backspace, Alt as an ESC
// prefix and the Ctrl combinations, the keyboard's specials over Telnet, and
// the keys that act over several messages (compose, Alt and a keypad
// number). morva.exe runs under Wine against a raw server of the test that
// records what arrives. The table (tests/terminal/keyboard_cases.h) also runs
// natively through the key encoder alone.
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
#include "tests/terminal/keyboard_cases.h"
#include "tests/win32/uiprobe.h"

namespace {

TestSession& saved() {
  static TestSession s("test keyboard");
  return s;
}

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

}  // namespace

// What the keyboard layout itself gives for a key: the same layout the
// window uses.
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

namespace {

// morva.exe connected to the test's raw server, off the display (nothing
// here looks at its pixels).
struct QuietSession : Session {
  QuietSession() : Session(saved()) { offscreen = true; }
};

TEST(Keyboard, EveryKeySendsItsBytes) {
  for (const Group& group : groups()) {
    SCOPED_TRACE(group.name);
    set_window_defaults(saved());
    saved().set("LineCodePage", "UTF-8");
    for (const Setting& s : group.settings) saved().set(s.name, DWORD(s.value));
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

TEST(Keyboard, KeySequences) {
  const std::vector<Sequence> sequences = key_sequences();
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
