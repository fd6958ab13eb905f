// The session window under Wine against a raw TCP server run by the test:
// the bytes keys send, the colours drawn in known cells, the close
// confirmation while connected, the exit codes when the server closes, and
// the window operations the remote side asks for (titles, reports, moves,
// the z-order), the pointer shape and the caret.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

// The saved session of these tests.
TestSession& saved() {
  static TestSession s("test window");
  return s;
}

void set_defaults(DWORD close_on_exit) { set_window_defaults(saved(), close_on_exit); }
void put_text(const char* name, const char* value) { saved().set(name, value); }

TEST(Window, KeysSendTheirBytes) {
  set_defaults(1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  struct Key {
    int vk;
    const char* chars;  // sent as WM_CHAR instead when not null
    std::string bytes;
  };
  const Key normal[] = {
      {'Q', nullptr, "q"},           {0, "Hi", "Hi"},         {VK_RETURN, nullptr, "\r"},
      {VK_BACK, nullptr, "\x7f"},    {VK_UP, nullptr, "\033[A"}, {VK_DOWN, nullptr, "\033[B"},
      {VK_RIGHT, nullptr, "\033[C"}, {VK_LEFT, nullptr, "\033[D"},
      {VK_F1, nullptr, "\033[11~"},  {VK_F2, nullptr, "\033[12~"},
      {VK_F3, nullptr, "\033[13~"},  {VK_F4, nullptr, "\033[14~"},
      {VK_F5, nullptr, "\033[15~"},  {VK_F12, nullptr, "\033[24~"},
      {VK_HOME, nullptr, "\033[1~"}, {VK_DELETE, nullptr, "\033[3~"},
      {VK_NEXT, nullptr, "\033[6~"}, {VK_TAB, nullptr, "\t"},
      {VK_ESCAPE, nullptr, "\033"},
  };
  for (const Key& k : normal) {
    SCOPED_TRACE(k.vk);
    if (k.chars)
      uiprobe::send_chars(s.window, k.chars);
    else
      uiprobe::send_key(s.window, k.vk);
    std::string got = s.server.take(k.bytes.size());
    EXPECT_EQ(hex(got), hex(k.bytes));
  }
  // Application cursor keys.
  s.server.send_text("\033[?1h");
  ASSERT_TRUE(sync_terminal(s.server));
  const Key app[] = {{VK_UP, nullptr, "\033OA"}, {VK_DOWN, nullptr, "\033OB"},
                     {VK_RIGHT, nullptr, "\033OC"}, {VK_LEFT, nullptr, "\033OD"},
                     {VK_F1, nullptr, "\033[11~"}};
  for (const Key& k : app) {
    SCOPED_TRACE(k.vk);
    uiprobe::send_key(s.window, k.vk);
    EXPECT_EQ(hex(s.server.take(k.bytes.size())), hex(k.bytes));
  }
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

TEST(Window, ColoursInKnownCells) {
  set_defaults(1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  // Row 0: red text on the default background; row 1: spaces on blue; row
  // 2: bold default foreground (drawn in the bold colour); row 3 reverse.
  s.server.send_text(
      "\033[2J\033[H\033[31mMMMMMMMM\033[0m\r\n\033[44m        \033[0m\r\n"
      "\033[1mMMMMMMMM\033[0m\r\n\033[7m        \033[0m\r\nMorva raw session\r\n");
  ASSERT_TRUE(sync_terminal(s.server));
  // The terminal area: 80 x 24 cells inside a border of one pixel. The
  // picture is complete once the last line's text is drawn.
  const int border = 1;
  const unsigned red = 0xBB0000, blue = 0x0000BB, black = 0x000000, bold_fg = 0xFFFFFF,
                 fg = 0xBBBBBB;
  int w = 0, h = 0;
  std::vector<unsigned> px;
  ASSERT_TRUE(capture_until(
      s.window,
      [&](int pw, int ph, const std::vector<unsigned>& p) {
        int row_h = (ph - 2 * border) / 24;
        for (int y = 4 * row_h + border; y < 5 * row_h + border; y++)
          for (int x = border; x < pw / 4; x++)
            if (p[size_t(y) * size_t(pw) + size_t(x)] == fg) return true;
        return false;
      },
      &w, &h, &px));
  if (const char* shot = getenv("MORVA_SCREENSHOT")) uiprobe::capture_client(s.window, shot);
  int cw = (w - 2 * border) / 80, ch = (h - 2 * border) / 24;
  ASSERT_GT(cw, 3);
  ASSERT_GT(ch, 5);
  auto at = [&](int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; };
  auto cell_has = [&](int col, int row, unsigned colour) {
    for (int y = row * ch + border; y < (row + 1) * ch + border; y++)
      for (int x = col * cw + border; x < (col + 1) * cw + border; x++)
        if (at(x, y) == colour) return true;
    return false;
  };
  for (int col : {0, 3, 7}) {
    SCOPED_TRACE(col);
    EXPECT_TRUE(cell_has(col, 0, red));
    EXPECT_EQ(at(col * cw + border, 0 * ch + border), black);  // background corner
    EXPECT_EQ(at(col * cw + border + cw / 2, 1 * ch + border + ch / 2), blue);
    EXPECT_TRUE(cell_has(col, 2, bold_fg));
    EXPECT_EQ(at(col * cw + border + cw / 2, 3 * ch + border + ch / 2), fg);
  }
  EXPECT_FALSE(cell_has(10, 0, red));
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

TEST(Window, CloseAsksWhileConnected) {
  set_defaults(1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  uiprobe::close_window(s.window);
  HWND box = wait_for_box(s.morva.pid(), 10000);
  ASSERT_NE(box, nullptr);
  uiprobe::MessageBoxContent c;
  ASSERT_TRUE(uiprobe::read_message_box(box, &c));
  EXPECT_EQ(c.caption, "Morva Exit Confirmation");
  EXPECT_EQ(c.text, "Are you sure you want to close this session?");
  EXPECT_EQ(c.buttons, (std::vector<std::string>{"OK", "Cancel"}));
  ASSERT_TRUE(uiprobe::press_button(box, "Cancel"));
  // Still running and connected: a key still arrives.
  uiprobe::send_key(s.window, 'Z');
  EXPECT_EQ(s.server.take(1), "z");
  uiprobe::close_window(s.window);
  box = wait_for_box(s.morva.pid(), 10000);
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(uiprobe::press_button(box, "OK"));
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

TEST(Window, ServerCloseUnderCloseOnExitNever) {
  set_defaults(0);
  Session s(saved());
  ASSERT_TRUE(s.start());
  s.server.close_peer();
  HWND box = wait_for_box(s.morva.pid(), 10000);
  ASSERT_NE(box, nullptr);
  uiprobe::MessageBoxContent c;
  ASSERT_TRUE(uiprobe::read_message_box(box, &c));
  EXPECT_EQ(c.caption, "Morva");
  EXPECT_EQ(c.text, "Connection closed by remote host");
  ASSERT_TRUE(uiprobe::press_button(box, "OK"));
  // The session is closed: the window closes without asking.
  uiprobe::close_window(s.window);
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// A port that refuses connections: a listener's, closed again.
int refused_port() {
  RawServer closed;
  return closed.port();
}

// A connection that fails after start-up is a fatal error, not a clean exit:
// under "Always" the program ends with code 1 once the box is answered;
// under "Only on clean exit" and "Never" the window stays, with no second
// box, and closes without asking.
TEST(Window, RefusedConnectionIsAFatalError) {
  for (DWORD stored : {DWORD(2), DWORD(1), DWORD(0)}) {
    SCOPED_TRACE(stored);
    set_defaults(stored);
    MorvaProcess morva;
    ASSERT_TRUE(morva.start("-load \"" + saved().name() + "\" -raw 127.0.0.1 -P " +
                            std::to_string(refused_port())));
    HWND box = wait_for_box(morva.pid(), 20000);
    ASSERT_NE(box, nullptr);
    uiprobe::MessageBoxContent c;
    ASSERT_TRUE(uiprobe::read_message_box(box, &c));
    EXPECT_EQ(c.caption, "Morva Fatal Error");
    EXPECT_NE(c.text.find("refused"), std::string::npos) << c.text;
    ASSERT_TRUE(uiprobe::press_button(box, "OK"));
    if (stored == 2) {
      EXPECT_EQ(morva.wait_exit(), 1);
    } else {
      HWND window = uiprobe::wait_for_window(morva.pid(), "127.0.0.1 - Morva", 10000);
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(wait_for_box(morva.pid(), 500), nullptr);
      uiprobe::close_window(window);
      EXPECT_EQ(morva.wait_exit(), 0);
    }
  }
}

// The Menu key pressed and released, then two characters: their compose
// pair goes out as one character in the line's encoding; a pair that is not
// in the table sends nothing.
TEST(Window, ComposeKey) {
  set_defaults(1);
  put_text("LineCodePage", "UTF-8");
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  struct Case {
    int first, second;
    std::string bytes;
  } cases[] = {{'A', 'E', "\xc3\xa6"}, {'O', 'E', "\xc5\x93"}, {VK_OEM_PLUS, VK_OEM_PLUS, ""}};
  for (const Case& c : cases) {
    uiprobe::send_key(s.window, VK_APPS);
    uiprobe::send_key(s.window, c.first);
    uiprobe::send_key(s.window, c.second);
    uiprobe::send_key(s.window, 'X');  // a plain key again after the pair
    EXPECT_EQ(hex(s.server.take(c.bytes.size() + 1)), hex(c.bytes + "x"));
  }
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// Every line of the event log window, as its Copy button puts them on the
// clipboard (list-box texts cannot be read across processes).
std::string copied_log(HWND log, HWND list) {
  // The window gives up a copy while someone else holds the clipboard open,
  // so wait for the text without opening it.
  if (OpenClipboard(nullptr)) {
    EmptyClipboard();
    CloseClipboard();
  }
  SendMessageA(list, LB_SETSEL, TRUE, -1);
  if (!uiprobe::press_button(log, "Copy")) return "";
  for (int tries = 0; tries < 200 && !IsClipboardFormatAvailable(CF_TEXT); tries++) Sleep(25);
  std::string text;
  if (OpenClipboard(nullptr)) {
    if (HANDLE h = GetClipboardData(CF_TEXT)) {
      if (const char* p = static_cast<const char*>(GlobalLock(h))) text = p;
      GlobalUnlock(h);
    }
    CloseClipboard();
  }
  return text;
}

// The session commands as the system menu sends them (the low four bits
// are the system's own and ignored).
TEST(Window, MenuCommands) {
  set_defaults(1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  DWORD pid = s.morva.pid();

  // Event Log: a window listing the session's events.
  PostMessageA(s.window, WM_SYSCOMMAND, 16, 0);
  HWND log = uiprobe::wait_for_window(pid, "Morva Event Log", 10000);
  ASSERT_NE(log, nullptr);
  HWND list = nullptr;
  for (const uiprobe::Control& c : uiprobe::controls_of(log))
    if (c.class_name == "ListBox") list = c.hwnd;
  ASSERT_NE(list, nullptr);
  std::string want = "Connecting to 127.0.0.1 port " + std::to_string(s.server.port());
  std::string lines = copied_log(log, list);
  EXPECT_NE(lines.find(want), std::string::npos) << lines;
  // A second request leaves the one window.
  PostMessageA(s.window, WM_SYSCOMMAND, 16 | 3, 0);
  ASSERT_TRUE(sync_terminal(s.server));
  int logs = 0;
  for (const uiprobe::Window& w : uiprobe::list_top_level(pid))
    if (w.visible && w.title == "Morva Event Log") logs++;
  EXPECT_EQ(logs, 1);
  uiprobe::close_window(log);

  // About: the modal box; the session runs on behind it.
  PostMessageA(s.window, WM_SYSCOMMAND, 336, 0);
  HWND about = uiprobe::wait_for_window(pid, "About Morva", 10000);
  ASSERT_NE(about, nullptr);
  uiprobe::close_window(about);

  // Clear Scrollback and Reset Terminal through WM_COMMAND as the context
  // menu sends them: the terminal still answers, and a reset drops
  // application cursor keys.
  s.server.send_text("\033[?1h");
  ASSERT_TRUE(sync_terminal(s.server));
  PostMessageA(s.window, WM_COMMAND, 96, 0);
  ASSERT_TRUE(sync_terminal(s.server));
  uiprobe::send_key(s.window, VK_UP);
  EXPECT_EQ(hex(s.server.take(3)), hex("\033OA"));
  PostMessageA(s.window, WM_COMMAND, 112, 0);
  ASSERT_TRUE(sync_terminal(s.server));
  uiprobe::send_key(s.window, VK_UP);
  EXPECT_EQ(hex(s.server.take(3)), hex("\033[A"));

  // An unknown command reaches the default handling and changes nothing.
  PostMessageA(s.window, WM_COMMAND, 0x7770, 0);
  ASSERT_TRUE(sync_terminal(s.server));
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

bool has_scroll_bar(HWND w) { return (GetWindowLongA(w, GWL_STYLE) & WS_VSCROLL) != 0; }

// Enough output to give the terminal scrollback (and its scroll bar a range).
void scroll_some_lines(Session& s) {
  std::string text;
  for (int i = 0; i < 60; i++) text += "line " + std::to_string(i) + "\r\n";
  s.server.send_text(text);
}

// The scroll bar follows the setting of the mode in use: ScrollBar in the
// normal window, ScrollBarFullScreen in full screen. Output that moves the
// view never brings back a bar the mode has switched off. (Wine answers no
// scroll-bar queries across processes, so the range is not read here.)
TEST(Window, ScrollBarOfTheModeInUse) {
  struct Case {
    DWORD normal, full;
  } cases[] = {{0, 0}, {1, 0}, {0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.normal) + "/" + std::to_string(c.full));
    set_defaults(1);
    saved().set("ScrollBar", c.normal);
    saved().set("ScrollBarFullScreen", c.full);
    Session s(saved());
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(has_scroll_bar(s.window), c.normal != 0);
    scroll_some_lines(s);
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(has_scroll_bar(s.window), c.normal != 0);

    PostMessageA(s.window, WM_SYSCOMMAND, 384, 0);
    ASSERT_TRUE(wait_until([&] { return (GetWindowLongA(s.window, GWL_STYLE) & WS_CAPTION) == 0; }));
    scroll_some_lines(s);
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(has_scroll_bar(s.window), c.full != 0);

    PostMessageA(s.window, WM_SYSCOMMAND, 384, 0);
    ASSERT_TRUE(wait_until([&] { return (GetWindowLongA(s.window, GWL_STYLE) & WS_CAPTION) != 0; }));
    scroll_some_lines(s);
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(has_scroll_bar(s.window), c.normal != 0);
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}


// A bell sound file that cannot be played is reported once; the bell then
// makes the default sound for the rest of the session, without more boxes.
TEST(Window, UnplayableBellFileFallsBackToTheDefaultSound) {
  set_defaults(1);
  saved().set("Beep", 3);
  const char* file = "C:\\no such folder\\bell.wav";
  put_text("BellWaveFile", file);
  Session s(saved());
  ASSERT_TRUE(s.start());
  s.server.send_text("\a");
  HWND box = wait_for_box(s.morva.pid(), 10000);
  ASSERT_NE(box, nullptr);
  uiprobe::MessageBoxContent c;
  ASSERT_TRUE(uiprobe::read_message_box(box, &c));
  EXPECT_EQ(c.caption, "Morva Sound Error");
  EXPECT_EQ(c.text, std::string("Unable to play sound file\n") + file +
                        "\nUsing default sound instead");
  ASSERT_TRUE(uiprobe::press_button(box, "OK"));
  ASSERT_TRUE(sync_terminal(s.server));
  s.server.send_text("\a\a");
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(wait_for_box(s.morva.pid(), 1000), nullptr);
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// A report from the terminal, up to and including its final character.
std::string take_report(RawServer& server, char last) {
  std::string got;
  for (int i = 0; i < 200; i++) {
    std::string b = server.take(1);  // whatever has arrived, one byte at least
    if (b.empty()) break;
    got += b;
    if (got.back() == last) break;
  }
  return got;
}

RECT rect_of(HWND w) {
  RECT r = {};
  GetWindowRect(w, &r);
  return r;
}

// The window operations the remote side asks for with CSI t and the titles
// it sets with OSC: the icon title is shown only while minimised, unless
// the window title is kept there (WinNameAlways); a title set meanwhile
// shows on restore; the reports give the window's state, place and size; a
// move goes where asked, but not while maximised.
TEST(Window, RemoteWindowOperations) {
  for (DWORD always : {DWORD(0), DWORD(1)}) {
    SCOPED_TRACE(always);
    set_defaults(1);
    saved().set("WinNameAlways", always);
    saved().set("RemoteQTitleAction", 2);
    Session s(saved());
    ASSERT_TRUE(s.start());
    s.server.send_text("\033]2;window one\a\033]1;icon one\a");
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(uiprobe::text_of(s.window), "window one");
    s.server.send_text("\033[21t");
    EXPECT_EQ(hex(take_report(s.server, '\\')), hex("\033]lwindow one\033\\"));
    s.server.send_text("\033[20t");
    EXPECT_EQ(hex(take_report(s.server, '\\')), hex("\033]Licon one\033\\"));

    s.server.send_text("\033[2t");
    ASSERT_TRUE(wait_until([&] { return IsIconic(s.window) != 0; }));
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(uiprobe::text_of(s.window), always ? "window one" : "icon one");
    s.server.send_text("\033[11t");
    EXPECT_EQ(hex(take_report(s.server, 't')), hex("\033[1t"));
    s.server.send_text("\033]2;window two\a");
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(uiprobe::text_of(s.window), always ? "window two" : "icon one");
    s.server.send_text("\033[1t");
    ASSERT_TRUE(wait_until([&] { return IsIconic(s.window) == 0; }));
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_EQ(uiprobe::text_of(s.window), "window two");
    s.server.send_text("\033[11t");
    EXPECT_EQ(hex(take_report(s.server, 't')), hex("\033[2t"));

    s.server.send_text("\033[3;40;30t");
    ASSERT_TRUE(wait_until([&] { return rect_of(s.window).left == 40 && rect_of(s.window).top == 30; }));
    RECT r = rect_of(s.window);
    s.server.send_text("\033[13t");
    EXPECT_EQ(take_report(s.server, 't'), "\033[3;40;30t");
    s.server.send_text("\033[14t");
    EXPECT_EQ(take_report(s.server, 't'), "\033[4;" + std::to_string(r.right - r.left) + ";" +
                                              std::to_string(r.bottom - r.top) + "t");

    // Maximised, a move is ignored.
    s.server.send_text("\033[9;1t");
    ASSERT_TRUE(wait_until([&] { return IsZoomed(s.window) != 0; }));
    RECT zoomed = rect_of(s.window);
    s.server.send_text("\033[3;90;70t");
    ASSERT_TRUE(sync_terminal(s.server));
    RECT after = rect_of(s.window);
    EXPECT_TRUE(EqualRect(&zoomed, &after));
    s.server.send_text("\033[9;0t");
    ASSERT_TRUE(wait_until([&] { return IsZoomed(s.window) == 0; }));
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

// A WinTitle setting names the window (and its icon) instead of the host.
TEST(Window, WinTitleSettingIsTheTitle) {
  set_defaults(1);
  saved().set("RemoteQTitleAction", 2);
  put_text("WinTitle", "Switch room 3");
  Session s(saved());
  ASSERT_TRUE(s.morva.start("-load \"" + saved().name() + "\" -raw 127.0.0.1 -P " +
                            std::to_string(s.server.port())));
  ASSERT_TRUE(s.server.accept_peer(20000));
  HWND window = uiprobe::wait_for_window(s.morva.pid(), "Switch room 3", 20000, s.morva.handle());
  ASSERT_NE(window, nullptr);
  s.server.send_text("\033[20t");
  EXPECT_EQ(hex(take_report(s.server, '\\')), hex("\033]LSwitch room 3\033\\"));
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// The upper half of the client area: the text, away from the cursor (whose
// look changes with focus and blinking) on the bottom row.
std::vector<unsigned> screen_pixels(HWND w) {
  int width = 0, height = 0;
  std::vector<unsigned> px;
  if (!uiprobe::capture_client_pixels(w, &width, &height, &px)) px.clear();
  px.resize(px.size() / 2);
  return px;
}

// The view once the display has caught up (updates are drawn a little
// after the output is processed): the same picture twice in a row.
std::vector<unsigned> settled_pixels(HWND w) {
  std::vector<unsigned> last = screen_pixels(w);
  for (int i = 0; i < 50; i++) {
    Sleep(100);
    std::vector<unsigned> now = screen_pixels(w);
    if (now == last) return now;
    last = now;
  }
  return last;
}

// The scroll bar's requests move the view over the scrollback: up by a line
// or half a page and back down to exactly where it was, to the top and to
// the bottom; at the bottom, down goes nowhere.
TEST(Window, ScrollBarMovesTheView) {
  set_defaults(1);
  saved().set("ScrollBar", 1);
  // The test's own status requests are output: they must not bring the
  // view back to the bottom.
  saved().set("ScrollOnDisp", DWORD(0));
  Session s(saved());
  ASSERT_TRUE(s.start());
  scroll_some_lines(s);
  ASSERT_TRUE(sync_terminal(s.server));
  const std::vector<unsigned> bottom = settled_pixels(s.window);
  ASSERT_FALSE(bottom.empty());
  auto scroll = [&](int request) {
    PostMessageA(s.window, WM_VSCROLL, WPARAM(request), 0);
    ASSERT_TRUE(sync_terminal(s.server));
  };
  auto at_bottom = [&] { return screen_pixels(s.window) == bottom; };
  struct Step {
    int request;
    bool at_bottom_after;
  } steps[] = {{SB_LINEDOWN, true}, {SB_LINEUP, false},  {SB_LINEDOWN, true},
               {SB_PAGEUP, false},  {SB_PAGEDOWN, true}, {SB_TOP, false},
               {SB_BOTTOM, true},   {SB_ENDSCROLL, true}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.request);
    scroll(st.request);
    if (st.at_bottom_after)
      EXPECT_TRUE(wait_until(at_bottom, 3000));
    else
      EXPECT_TRUE(wait_until([&] { return !at_bottom(); }, 3000));
  }
  // Top and one page down are different views, neither the bottom.
  scroll(SB_TOP);
  ASSERT_TRUE(wait_until([&] { return !at_bottom(); }, 3000));
  const std::vector<unsigned> top = settled_pixels(s.window);
  scroll(SB_PAGEDOWN);
  EXPECT_TRUE(wait_until([&] { return screen_pixels(s.window) != top && !at_bottom(); }, 3000));
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// Whether window a is above window b in the z-order.
bool above(HWND a, HWND b) {
  for (HWND w = GetWindow(a, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT))
    if (w == b) return true;
  return false;
}

// Raising and lowering at the remote side's request changes the z-order
// only: the window the user is typing into keeps the keyboard.
TEST(Window, RaiseAndLowerLeaveTheFocusAlone) {
  set_defaults(1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  HWND mine = CreateWindowExA(0, "STATIC", "typing here", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50,
                              50, 300, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(mine, nullptr);
  SetForegroundWindow(mine);
  auto pump = [] {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  ASSERT_TRUE(wait_until([&] {
    pump();
    return GetForegroundWindow() == mine;
  }));
  s.server.send_text("\033[5t");
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_TRUE(wait_until([&] {
    pump();
    return above(s.window, mine);
  }, 3000));
  pump();
  EXPECT_EQ(GetForegroundWindow(), mine);
  s.server.send_text("\033[6t");
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_TRUE(wait_until([&] {
    pump();
    return above(mine, s.window);
  }, 3000));
  pump();
  EXPECT_EQ(GetForegroundWindow(), mine);
  // The session gets the foreground back before this window goes, so that
  // the tests after this one find the display as they expect it.
  SetForegroundWindow(s.window);
  wait_until([&] {
    pump();
    return GetForegroundWindow() == s.window;
  }, 3000);
  DestroyWindow(mine);
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// A move asked for by the remote side is ignored when the settings keep
// the window where it is: resizing forbidden, the font following the
// window size, or remote resizing switched off; otherwise it is made. An
// always-on-top window is not lowered.
TEST(Window, RemoteMovesAndLoweringFollowTheSettings) {
  struct Case {
    const char* setting;
    DWORD value;
    bool moves;
  } cases[] = {{"LockSize", 1, false},
               {"LockSize", 2, false},
               {"NoRemoteResize", 1, false},
               {"LockSize", 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " " << c.value);
    set_defaults(1);
    saved().set(c.setting, c.value);
    Session s(saved());
    ASSERT_TRUE(s.start());
    RECT before = rect_of(s.window);
    const int x = before.left + 37, y = before.top + 23;
    s.server.send_text("\033[3;" + std::to_string(x) + ";" + std::to_string(y) + "t");
    ASSERT_TRUE(sync_terminal(s.server));
    if (c.moves) {
      EXPECT_TRUE(wait_until([&] { return rect_of(s.window).left == x; }));
      EXPECT_EQ(rect_of(s.window).top, y);
    } else {
      RECT after = rect_of(s.window);
      EXPECT_TRUE(EqualRect(&before, &after));
    }
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }

  set_defaults(1);
  saved().set("AlwaysOnTop", 1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  auto topmost = [&] { return (GetWindowLongA(s.window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  ASSERT_TRUE(topmost());
  HWND mine = CreateWindowExA(0, "STATIC", "below", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300,
                              200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(mine, nullptr);
  s.server.send_text("\033[6t");
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_TRUE(topmost());
  EXPECT_TRUE(above(s.window, mine));
  DestroyWindow(mine);
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// Gives the session window the foreground and waits until it has it.
bool give_focus(HWND window) {
  return wait_until([&] {
    if (GetForegroundWindow() != window) SetForegroundWindow(window);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return GetForegroundWindow() == window;
  });
}

// The pointer of the foreground window (what the system shows over it).
HCURSOR pointer_shape() {
  CURSORINFO ci = {};
  ci.cbSize = sizeof ci;
  return GetCursorInfo(&ci) ? ci.hCursor : nullptr;
}

// The pointer is one shape for selecting text and another while the remote
// side takes the mouse (mouse reporting), the first again once it lets go;
// with NoMouseReporting it stays the text shape. (The shapes are another
// process's cursors here: only whether they differ can be seen.)
TEST(Window, PointerShowsWhoTakesTheMouse) {
  for (DWORD no_reporting : {DWORD(0), DWORD(1)}) {
    SCOPED_TRACE(no_reporting);
    set_defaults(1);
    saved().set("NoMouseReporting", no_reporting);
    Session s(saved());
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(give_focus(s.window));
    // Windows of other test programs may take the foreground meanwhile:
    // the shape is read while the session has it.
    auto shape_after = [&](const char* text) {
      s.server.send_text(text);
      EXPECT_TRUE(sync_terminal(s.server));
      HCURSOR shape = nullptr;
      for (int tries = 0; tries < 20; tries++) {
        EXPECT_TRUE(give_focus(s.window));
        shape = pointer_shape();
        if (GetForegroundWindow() == s.window) break;
      }
      return shape;
    };
    HCURSOR text_shape = shape_after("\033[?1000l");
    ASSERT_NE(text_shape, nullptr);
    for (const char* mode : {"\033[?1000h", "\033[?1002h"}) {
      SCOPED_TRACE(mode + 1);
      HCURSOR taken = shape_after(mode);
      EXPECT_NE(taken, nullptr);
      EXPECT_EQ(taken == text_shape, no_reporting == 1);
      EXPECT_EQ(shape_after(mode[4] == '0' ? "\033[?1000l" : "\033[?1002l"), text_shape);
    }
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

// The system caret (where the IME and accessibility tools look) sits on the
// terminal cursor's cell while the window has the focus, and goes with the
// focus; given the focus back, the window puts it where the cursor went
// meanwhile.
TEST(Window, CaretFollowsTheCursor) {
  set_defaults(1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  RECT client;
  ASSERT_TRUE(GetClientRect(s.window, &client));
  const int border = 1, cw = (client.right - 2 * border) / 80,
            ch = (client.bottom - 2 * border) / 24;
  ASSERT_GT(cw, 3);
  ASSERT_GT(ch, 5);
  const DWORD thread = GetWindowThreadProcessId(s.window, nullptr);
  auto caret = [&](RECT* r) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(thread, &info) || info.hwndCaret != s.window) return false;
    *r = info.rcCaret;
    return true;
  };
  auto caret_at = [&](int col, int row) {
    RECT r;
    return caret(&r) && r.left == border + col * cw && r.top == border + row * ch &&
           r.right - r.left == cw && r.bottom - r.top == ch;
  };
  ASSERT_TRUE(give_focus(s.window));
  struct Place {
    int col, row;
  } places[] = {{6, 4}, {0, 0}, {79, 23}, {40, 12}};
  for (const Place& p : places) {
    SCOPED_TRACE(testing::Message() << p.col << "," << p.row);
    s.server.send_text("\033[" + std::to_string(p.row + 1) + ";" + std::to_string(p.col + 1) +
                       "H");
    ASSERT_TRUE(sync_terminal(s.server));
    EXPECT_TRUE(wait_until([&] {
      if (GetForegroundWindow() != s.window) give_focus(s.window);
      return caret_at(p.col, p.row);
    }));
  }

  HWND mine = CreateWindowExA(0, "STATIC", "typing here", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50,
                              50, 300, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(mine, nullptr);
  ASSERT_TRUE(give_focus(mine));
  RECT r;
  EXPECT_TRUE(wait_until([&] { return !caret(&r); }));
  s.server.send_text("\033[3;12H");
  ASSERT_TRUE(sync_terminal(s.server));
  EXPECT_FALSE(caret(&r));
  EXPECT_TRUE(wait_until([&] {
    if (GetForegroundWindow() != s.window) give_focus(s.window);
    return caret_at(11, 2);
  }));
  DestroyWindow(mine);
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// A session log file that already exists, with LogFileClash set to ask:
// the first output brings up the question, and its three answers wipe the
// file, append to it, or leave it alone with logging off for the session.
// The session goes on behind the box and after it.
TEST(Window, ExistingLogFileIsAskedAbout) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  const std::string path =
      std::string(dir) + "morva-window-" + std::to_string(GetCurrentProcessId()) + ".log";
  const std::string old = "old log line\r\n";
  const std::string header = "=~=~=~=~=~=~=~=~=~=~=~= Halde log ";
  struct Case {
    const char* button;
    bool kept_old, logged;
  } cases[] = {{"Yes", false, true}, {"No", true, true}, {"Cancel", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fwrite(old.data(), 1, old.size(), f);
      fclose(f);
    }
    set_defaults(1);
    saved().set("LogType", 2);
    put_text("LogFileName", path.c_str());
    saved().set("LogFileClash", DWORD(-1));
    Session s(saved());
    ASSERT_TRUE(s.start());
    s.server.send_text("first output\r\n");
    HWND box = wait_for_box(s.morva.pid(), 10000);
    ASSERT_NE(box, nullptr);
    uiprobe::MessageBoxContent m;
    ASSERT_TRUE(uiprobe::read_message_box(box, &m));
    EXPECT_EQ(m.caption, "Morva Log to File");
    EXPECT_EQ(m.text, "The session log file \"" + path +
                          "\" already exists.\nYou can overwrite it with a new session log,\n"
                          "append your session log to the end of it,\n"
                          "or disable session logging for this session.\n"
                          "Hit Yes to wipe the file, No to append to it,\n"
                          "or Cancel to disable logging.");
    EXPECT_EQ(m.buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
    ASSERT_TRUE(uiprobe::press_button(box, c.button));
    ASSERT_TRUE(sync_terminal(s.server));
    s.server.send_text("second output\r\n");
    ASSERT_TRUE(sync_terminal(s.server));
    // Asked once for the session, whatever the answer.
    EXPECT_EQ(wait_for_box(s.morva.pid(), 500), nullptr);
    uiprobe::send_key(s.window, 'Q');
    EXPECT_EQ(s.server.take(1), "q");
    s.server.close_peer();
    EXPECT_EQ(s.morva.wait_exit(), 0);

    std::string text = file_text(path);
    EXPECT_EQ(text.compare(0, old.size(), old) == 0, c.kept_old) << text;
    if (c.logged) {
      size_t at = c.kept_old ? old.size() : 0;
      EXPECT_EQ(text.compare(at, header.size(), header), 0) << text;
      size_t first = text.find("first output\r\n");
      EXPECT_NE(first, std::string::npos) << text;
      EXPECT_NE(text.find("second output\r\n", first), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, old);
    }
  }
  DeleteFileA(path.c_str());
}

// The peer closing cleanly under "Always": the program ends with code 0 at
// once, without a box (one would keep the process waiting for its answer).
TEST(Window, CleanCloseUnderCloseOnExitAlways) {
  set_defaults(2);
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// Stands in for the WinHelp viewer: the system's WinHelp looks for a window
// of class "MS_WINHELP" and hands it each request (command, help file and
// macro) as WM_COPYDATA.
class HelpViewer {
 public:
  struct Request {
    WORD command;
    std::string file, data;
  };
  HelpViewer() {
    current_ = this;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "MS_WINHELP";
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(0, "MS_WINHELP", "help viewer", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                            nullptr, GetModuleHandleA(nullptr), nullptr);
  }
  ~HelpViewer() {
    DestroyWindow(hwnd_);
    UnregisterClassA("MS_WINHELP", GetModuleHandleA(nullptr));
    current_ = nullptr;
  }
  bool ok() const { return hwnd_ != nullptr; }
  // Handles messages until n requests have come.
  bool wait(size_t n, int timeout_ms = 10000) {
    for (DWORD start = GetTickCount(); requests.size() < n;) {
      if (int(GetTickCount() - start) > timeout_ms) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      pump();
    }
    return true;
  }
  // Handles messages until the process ends: its exit code, or -1.
  long wait_exit(MorvaProcess& p, int timeout_ms = 20000) {
    HANDLE h = p.handle();
    for (DWORD start = GetTickCount(); WaitForSingleObject(h, 0) != WAIT_OBJECT_0;) {
      if (int(GetTickCount() - start) > timeout_ms) return -1;
      MsgWaitForMultipleObjects(1, &h, FALSE, 50, QS_ALLINPUT);
      pump();
    }
    pump();
    return p.wait_exit(0);
  }
  std::vector<Request> requests;

 private:
  static void pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  // What a request holds: size and command words, two longs, then the
  // offsets of the file name and of the data.
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != WM_COPYDATA || !current_) return DefWindowProcA(w, msg, wp, lp);
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    const char* p = static_cast<const char*>(cds->lpData);
    size_t n = cds->cbData;
    if (!p || n < 16) return FALSE;
    auto word = [&](size_t at) { return WORD(uint8_t(p[at]) | uint8_t(p[at + 1]) << 8); };
    auto text = [&](WORD at) {
      std::string t;
      for (size_t i = at; at && i < n && p[i]; i++) t += p[i];
      return t;
    };
    Request r;
    r.command = word(2);
    r.file = text(word(12));
    if (r.command == HELP_COMMAND) r.data = text(word(14));
    current_->requests.push_back(r);
    return TRUE;
  }
  static HelpViewer* current_;
  HWND hwnd_ = nullptr;
};
HelpViewer* HelpViewer::current_ = nullptr;

// A copy of the program in a folder of its own, with a WinHelp file (and,
// when asked, its contents file) beside it.
class HelpFolder {
 public:
  HelpFolder() {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    dir_ = std::string(tmp) + "morva-help-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
    copied_ = CopyFileA(morva_exe_path().c_str(), exe().c_str(), FALSE) != 0;
    write(hlp());
  }
  ~HelpFolder() {
    for (const std::string& f : {exe(), hlp(), cnt()}) DeleteFileA(f.c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  bool ok() const { return copied_; }
  std::string exe() const { return dir_ + "\\morva.exe"; }
  std::string hlp() const { return dir_ + "\\morva.hlp"; }
  std::string cnt() const { return dir_ + "\\morva.cnt"; }
  static void write(const std::string& path) {
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fputs("help\n", f);
      fclose(f);
    }
  }

 private:
  std::string dir_;
  bool copied_ = false;
};

// With a help file beside the program, a box that has a help topic gets a
// Help button, and asking for help opens the topic and leaves the box up; the session
// window's Help command opens the contents (the finder when a contents file
// is there too); leaving the program closes the help it opened.
TEST(Window, HelpFileBesideTheProgram) {
  HelpFolder folder;
  ASSERT_TRUE(folder.ok());
  HelpViewer viewer;
  ASSERT_TRUE(viewer.ok());
  {
    MorvaProcess p;
    p.use_exe(folder.exe());
    ASSERT_TRUE(p.start("-pgpfp"));
    HWND box = p.wait_for_window();
    ASSERT_NE(box, nullptr);
    uiprobe::MessageBoxContent m;
    ASSERT_TRUE(uiprobe::read_message_box(box, &m));
    EXPECT_EQ(m.caption, "PGP fingerprints");
    EXPECT_EQ(m.buttons, (std::vector<std::string>{"OK", "Help"}));
    // Help as F1 asks for it (Wine's message box leaves its Help button
    // unwired; on Windows the button sends the same WM_HELP).
    HELPINFO hi = {};
    hi.cbSize = sizeof hi;
    hi.iContextType = HELPINFO_WINDOW;
    hi.hItemHandle = box;
    SendMessageA(box, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
    ASSERT_TRUE(viewer.wait(1));
    EXPECT_EQ(viewer.requests[0].command, HELP_COMMAND);
    EXPECT_EQ(viewer.requests[0].file, folder.hlp());
    EXPECT_EQ(viewer.requests[0].data, "JI(`',`pgpfingerprints')");
    EXPECT_TRUE(IsWindowVisible(box));
    ASSERT_TRUE(uiprobe::press_button(box, "OK"));
    EXPECT_EQ(viewer.wait_exit(p), 1);
    ASSERT_EQ(viewer.requests.size(), 2u);
    EXPECT_EQ(viewer.requests[1].command, HELP_QUIT);
  }
  for (bool contents : {false, true}) {
    SCOPED_TRACE(contents);
    if (contents) HelpFolder::write(folder.cnt());
    viewer.requests.clear();
    set_defaults(1);
    Session s(saved());
    s.morva.use_exe(folder.exe());
    ASSERT_TRUE(s.start());
    PostMessageA(s.window, WM_SYSCOMMAND, 320, 0);
    ASSERT_TRUE(viewer.wait(1));
    EXPECT_EQ(viewer.requests[0].command, contents ? HELP_FINDER : HELP_CONTENTS);
    EXPECT_EQ(viewer.requests[0].file, folder.hlp());
    s.server.close_peer();
    EXPECT_EQ(viewer.wait_exit(s.morva), 0);
    ASSERT_EQ(viewer.requests.size(), 2u);
    EXPECT_EQ(viewer.requests[1].command, HELP_QUIT);
  }
}

// The keyboard's request for the system menu (Alt+Space with AltSpace, or
// Alt alone with AltOnly) drops the menu down by a space that the menu
// takes; a window without a system menu has no menu to take it, and the
// request must type nothing at the server.
TEST(Window, MenuRequestWithoutASystemMenuTypesNothing) {
  set_defaults(1);
  saved().set("WindowHasSysMenu", DWORD(0));
  saved().set("AltSpace", DWORD(1));
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  PostMessageA(s.window, WM_SYSCOMMAND, SC_KEYMENU, 0);
  ASSERT_TRUE(sync_terminal(s.server));
  uiprobe::send_chars(s.window, "x");
  EXPECT_EQ(hex(s.server.take(1)), hex("x"));
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// The session goes on behind a modal box of the window: output is shown
// and answered while the About box and the close confirmation are up.
TEST(Window, OutputGoesOnBehindModalBoxes) {
  set_defaults(1);
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  PostMessageA(s.window, WM_SYSCOMMAND, 336, 0);
  HWND about = uiprobe::wait_for_window(s.morva.pid(), "About Morva", 10000);
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(sync_terminal(s.server));
  s.server.send_text("\033]2;behind about\a");
  EXPECT_TRUE(sync_terminal(s.server));
  EXPECT_EQ(uiprobe::text_of(s.window), "behind about");
  uiprobe::close_window(about);
  uiprobe::close_window(s.window);
  HWND box = wait_for_box(s.morva.pid(), 10000);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(sync_terminal(s.server));
  ASSERT_TRUE(uiprobe::press_button(box, "Cancel"));
  ASSERT_TRUE(sync_terminal(s.server));
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

// The remote side ending while the close confirmation is up: under "Always"
// the program ends with code 0 and the question goes with it.
TEST(Window, RemoteEndWhileTheCloseQuestionIsUp) {
  set_defaults(2);
  Session s(saved());
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(sync_terminal(s.server));
  uiprobe::close_window(s.window);
  HWND box = wait_for_box(s.morva.pid(), 10000);
  ASSERT_NE(box, nullptr);
  s.server.close_peer();
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

}  // namespace
