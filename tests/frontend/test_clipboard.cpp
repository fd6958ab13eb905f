// Selection, clipboard, paste and mouse of the session window under Wine:
// text the raw server shows is selected with mouse messages at known cells
// and read back from the real Windows clipboard; pasted clipboard text and
// mouse reports arrive at the server.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

TestSession& saved() {
  static TestSession s("test clipboard");
  return s;
}

void set_defaults() {
  set_window_defaults(saved(), 1);
  saved().set("LineCodePage", "UTF-8");
}

// ---- the clipboard, as another program sees it

void empty_clipboard() {
  for (int tries = 0; tries < 100; tries++) {
    if (OpenClipboard(nullptr)) {
      EmptyClipboard();
      CloseClipboard();
      return;
    }
    Sleep(20);
  }
}

std::string read_format(UINT format) {
  std::string out;
  for (int tries = 0; tries < 100; tries++) {
    if (OpenClipboard(nullptr)) break;
    Sleep(20);
  }
  if (HANDLE h = GetClipboardData(format)) {
    if (const char* p = static_cast<const char*>(GlobalLock(h))) {
      out.assign(p, GlobalSize(h));
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

std::wstring read_unicode() {
  std::string raw = read_format(CF_UNICODETEXT);
  std::wstring w(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / 2);
  return w.substr(0, w.find(L'\0'));
}

std::string read_ansi() {
  std::string s = read_format(CF_TEXT);
  return s.substr(0, s.find('\0'));
}

UINT rtf_format() { return RegisterClipboardFormatA("Rich Text Format"); }

std::string read_rtf() {
  std::string s = read_format(rtf_format());
  return s.substr(0, s.find('\0'));
}

// Waits until the window has put Unicode text on the (emptied) clipboard.
bool wait_for_copy(int timeout_ms = 5000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (IsClipboardFormatAvailable(CF_UNICODETEXT)) return true;
    Sleep(20);
  }
  return false;
}

// Waits until the clipboard holds `want`. A click sequence may copy more
// than once, and a clipboard held open by the test would make the window
// lose a copy: read only once the clipboard has been quiet for a while.
bool wait_for_text(const std::wstring& want, int timeout_ms = 5000) {
  DWORD seq = GetClipboardSequenceNumber(), read_at = 0;
  int quiet = 0;
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    Sleep(50);
    DWORD now = GetClipboardSequenceNumber();
    quiet = now == seq ? quiet + 50 : 0;
    seq = now;
    if (quiet >= 250 && seq != read_at && IsClipboardFormatAvailable(CF_UNICODETEXT)) {
      read_at = seq;
      if (read_unicode() == want) return true;
    }
  }
  return false;
}

void put_unicode(const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  memcpy(GlobalLock(mem), text.c_str(), bytes);
  GlobalUnlock(mem);
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
}

// As an application that offers nothing but ANSI text.
void put_ansi_only(const std::string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  memcpy(GlobalLock(mem), text.c_str(), text.size() + 1);
  GlobalUnlock(mem);
  SetClipboardData(CF_TEXT, mem);
  CloseClipboard();
}

// ---- the mouse at cell coordinates

struct Cells {
  HWND window;
  int cw = 0, ch = 0;
  static constexpr int kBorder = 1;
  explicit Cells(HWND w) : window(w) {
    RECT r;
    GetClientRect(w, &r);
    cw = (r.right - 2 * kBorder) / 80;
    ch = (r.bottom - 2 * kBorder) / 24;
  }
  LPARAM at(int col, int row) const {
    return MAKELPARAM(kBorder + col * cw + cw / 2, kBorder + row * ch + ch / 2);
  }
  void post(UINT msg, WPARAM keys, int col, int row) const {
    PostMessageA(window, msg, keys, at(col, row));
  }
  // Press at one cell, move to another and release there.
  void drag(int c0, int r0, int c1, int r1, WPARAM keys = 0) const {
    post(WM_LBUTTONDOWN, MK_LBUTTON | keys, c0, r0);
    post(WM_MOUSEMOVE, MK_LBUTTON | keys, (c0 + c1) / 2, (r0 + r1) / 2);
    post(WM_MOUSEMOVE, MK_LBUTTON | keys, c1, r1);
    post(WM_LBUTTONUP, keys, c1, r1);
  }
  void clicks(int n, int col, int row, WPARAM keys = 0) const {
    for (int i = 0; i < n; i++) {
      post(WM_LBUTTONDOWN, MK_LBUTTON | keys, col, row);
      post(WM_LBUTTONUP, keys, col, row);
    }
  }
  void wheel(int delta, int col, int row, WPARAM keys = 0) const {
    POINT pt = {kBorder + col * cw + cw / 2, kBorder + row * ch + ch / 2};
    ClientToScreen(window, &pt);
    PostMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(keys, WORD(short(delta))), MAKELPARAM(pt.x, pt.y));
  }
};

// The window reads Shift and Alt from its thread's keyboard state, which
// posted messages do not change: join that thread's input state and set
// the keys there, so nothing else on the display is disturbed.
class HeldKeys {
 public:
  HeldKeys(HWND window, std::initializer_list<int> keys)
      : mine_(GetCurrentThreadId()), theirs_(GetWindowThreadProcessId(window, nullptr)) {
    attached_ = AttachThreadInput(mine_, theirs_, TRUE) != 0;
    BYTE st[256] = {};
    for (int vk : keys) st[vk] = 0x80;
    if (attached_) SetKeyboardState(st);
  }
  ~HeldKeys() {
    if (!attached_) return;
    BYTE st[256] = {};
    SetKeyboardState(st);
    AttachThreadInput(mine_, theirs_, FALSE);
  }
  bool attached() const { return attached_; }

 private:
  DWORD mine_, theirs_;
  bool attached_ = false;
};

struct Running {
  Session s{saved()};
  bool start() { return s.start() && sync_terminal(s.server); }
  // Clears the screen, shows `text` from the top-left corner and waits until
  // it is processed.
  bool show(const std::string& text) {
    s.server.send_text("\033[2J\033[H" + text);
    return sync_terminal(s.server);
  }
  ~Running() {
    s.server.close_peer();
    s.morva.wait_exit();
  }
};

const std::wstring kCRLF = L"\r\n";

// A drag over two lines: Unicode text on the clipboard with the text of the
// first line up to its end (trailing blanks left out) and a line break, and
// the same in the ANSI code page, where a character outside it becomes "?".
// No RTF unless asked for.
TEST(Clipboard, DragCopiesUnicodeAndAnsiText) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.show("Gr\xc3\xbc\xc3\x9f" "e \xd0\x96 ok\r\nsecond line\r\n"));
  Cells cells(r.s.window);
  ASSERT_GT(cells.cw, 3);
  empty_clipboard();
  cells.drag(0, 0, 5, 1);  // to the end of "second"
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"Gr\u00fc\u00dfe \u0416 ok" + kCRLF + L"second");
  EXPECT_EQ(read_ansi(), "Gr\xfc\xdf" "e ? ok\r\nsecond");
  EXPECT_FALSE(IsClipboardFormatAvailable(rtf_format()));

  // Selecting past the end of the text on a line: the text, then CR LF.
  empty_clipboard();
  cells.drag(7, 1, 40, 1);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"line" + kCRLF);
}

// The pointer over the window's margin, or less than a cell beyond it, is
// over the first column or row: a drag from the left margin starts at the
// line's first character, and one that ends just above the cells ends in
// the top row without scrolling. Farther left a position is the end of the
// row above.
TEST(Clipboard, MarginBelongsToTheNearestCells) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  // Lines in the scrollback, so that a drag above the cells would scroll.
  std::string old_lines;
  for (int i = 0; i < 40; i++) old_lines += "old\r\n";
  r.s.server.send_text(old_lines);
  ASSERT_TRUE(r.show("first\r\nsecond line\r\n"));
  Cells cells(r.s.window);
  ASSERT_GT(cells.cw, 3);
  ASSERT_GT(cells.ch, 3);
  auto drag_px = [&](int x0, int y0, int x1, int y1) {
    PostMessageA(r.s.window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x0, y0));
    PostMessageA(r.s.window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x1, y1));
    PostMessageA(r.s.window, WM_LBUTTONUP, 0, MAKELPARAM(x1, y1));
  };
  const int mid_row1 = Cells::kBorder + cells.ch + cells.ch / 2;
  const int mid_col5 = Cells::kBorder + 5 * cells.cw + cells.cw / 2;
  empty_clipboard();
  drag_px(0, mid_row1, mid_col5, mid_row1);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"second");
  Sleep(GetDoubleClickTime() + 100);
  // Half a cell above the cells: the top row, from its start.
  empty_clipboard();
  drag_px(mid_col5, mid_row1, 0, Cells::kBorder - cells.ch / 2);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"first" + kCRLF + L"second");
  Sleep(GetDoubleClickTime() + 100);
  // A cell and a half left of the cells: the end of the row above.
  empty_clipboard();
  drag_px(-(cells.cw + cells.cw / 2), mid_row1, mid_col5, mid_row1);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), kCRLF + L"second");
}

// With PasteRTF: the colour table lists the colours used in table order,
// bright red (bold red with bold shown as colour) first; the text switches
// to colour 1 before the red word; braces and backslashes are escaped and
// a character outside the ANSI code page is a Unicode escape.
TEST(Clipboard, RtfWithColourTable) {
  set_defaults();
  saved().set("PasteRTF", 1);
  Running r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.show("\033[1;31mRed\033[0m {a\\b} \xd0\x96\r\n"));
  Cells cells(r.s.window);
  empty_clipboard();
  cells.drag(0, 0, 10, 0);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"Red {a\\b} \u0416");
  std::string rtf = read_rtf();
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern Courier New;}\\f0\\fs20", 0), 0u)
      << rtf;
  EXPECT_NE(rtf.find("{\\colortbl ;\\red255\\green85\\blue85;\\red187\\green187\\blue187;"),
            std::string::npos)
      << rtf;
  EXPECT_NE(rtf.find("\\cf1 Red\\cf0  \\{a\\\\b\\} \\u1046?}"), std::string::npos) << rtf;
  EXPECT_EQ(rtf.back(), '}');
}

// A double click selects a word by the character classes (a hyphen is part
// of a word, parentheses are not), a triple click
// the whole line; dragging after a triple click extends by lines.
TEST(Clipboard, DoubleAndTripleClicks) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.show("alpha (beta-gamma) delta\r\nnext line here\r\nthird\r\n"));
  Cells cells(r.s.window);
  UINT dbl = GetDoubleClickTime();

  empty_clipboard();
  cells.clicks(2, 8, 0);
  EXPECT_TRUE(wait_for_text(L"beta-gamma")) << read_ansi();
  Sleep(dbl + 100);

  empty_clipboard();
  cells.clicks(3, 2, 1);
  EXPECT_TRUE(wait_for_text(L"next line here" + kCRLF));
  Sleep(dbl + 100);

  // Triple click, then drag down a line: both lines whole.
  empty_clipboard();
  cells.clicks(2, 3, 0);
  cells.post(WM_LBUTTONDOWN, MK_LBUTTON, 3, 0);
  cells.post(WM_MOUSEMOVE, MK_LBUTTON, 1, 1);
  cells.post(WM_LBUTTONUP, 0, 1, 1);
  EXPECT_TRUE(wait_for_text(L"alpha (beta-gamma) delta" + kCRLF + L"next line here" + kCRLF));
}

// Rectangular selection: with RectSelect a plain drag; otherwise Alt held
// during the drag. With RectSelect on, Alt makes a linear one.
TEST(Clipboard, RectangularSelection) {
  const std::string text = "abcdefg\r\nhijklmn\r\nopqrstu\r\n";
  const std::wstring rect = L"cde" + kCRLF + L"jkl" + kCRLF + L"qrs";
  const std::wstring linear = L"cdefg" + kCRLF + L"hijklmn" + kCRLF + L"opqrs";
  struct Case {
    DWORD rect_select;
    bool alt;
    std::wstring want;
  } cases[] = {{1, false, rect}, {0, false, linear}, {0, true, rect}, {1, true, linear}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "RectSelect " << c.rect_select << " alt " << c.alt);
    set_defaults();
    saved().set("RectSelect", c.rect_select);
    Running r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.show(text));
    Cells cells(r.s.window);
    empty_clipboard();
    {
      std::unique_ptr<HeldKeys> alt;
      if (c.alt) {
        alt = std::make_unique<HeldKeys>(r.s.window, std::initializer_list<int>{VK_MENU, VK_LMENU});
        ASSERT_TRUE(alt->attached());
      }
      cells.drag(2, 0, 4, 2);
      ASSERT_TRUE(wait_for_copy());
    }
    EXPECT_EQ(read_unicode(), c.want);
  }
}

// Pasting sends the clipboard text with CR LF turned into CR: by Shift+Ins,
// by the paste button of each MouseIsXterm mode, and by the context menu's
// "Paste" command. ANSI-only clipboards are converted.
TEST(Clipboard, PasteSendsClipboardText) {
  struct Case {
    DWORD mouse_is_xterm;
    const char* how;
  } cases[] = {{0, "right"}, {1, "middle"}, {2, "command"}, {0, "shift-ins"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    set_defaults();
    saved().set("MouseIsXterm", c.mouse_is_xterm);
    Running r;
    ASSERT_TRUE(r.start());
    Cells cells(r.s.window);
    put_unicode(L"one\r\ntwo\rthree\nfour \u00e9");
    std::string want = "one\rtwo\rthree\nfour \xc3\xa9";
    std::string how = c.how;
    if (how == "right") {
      cells.post(WM_RBUTTONDOWN, MK_RBUTTON, 3, 3);
      cells.post(WM_RBUTTONUP, 0, 3, 3);
    } else if (how == "middle") {
      cells.post(WM_MBUTTONDOWN, MK_MBUTTON, 3, 3);
      cells.post(WM_MBUTTONUP, 0, 3, 3);
    } else if (how == "command") {
      PostMessageA(r.s.window, WM_COMMAND, 400, 0);
    } else {
      HeldKeys shift(r.s.window, {VK_SHIFT, VK_LSHIFT});
      ASSERT_TRUE(shift.attached());
      LPARAM ins = 1 | (LPARAM(MapVirtualKeyA(VK_INSERT, 0)) << 16) | (1 << 24);
      PostMessageA(r.s.window, WM_KEYDOWN, VK_INSERT, ins);
      PostMessageA(r.s.window, WM_KEYUP, VK_INSERT, ins | (3u << 30));
      // The key is read before the state goes.
      EXPECT_EQ(hex(r.s.server.take(want.size())), hex(want));
      continue;
    }
    EXPECT_EQ(hex(r.s.server.take(want.size())), hex(want));
  }
  // A clipboard with ANSI text only.
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  put_ansi_only("caf\xe9\r\n");
  PostMessageA(r.s.window, WM_COMMAND, 400, 0);
  EXPECT_EQ(hex(r.s.server.take(6)), hex("caf\xc3\xa9\r"));
}

// The context menu: a right press in "Windows" mode, or with Ctrl in the
// other modes, opens it at the pointer; its "Paste" item pastes.
TEST(Clipboard, RightButtonContextMenu) {
  struct Case {
    DWORD mouse_is_xterm;
    WPARAM keys;
  } cases[] = {{2, 0}, {0, MK_CONTROL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mouse_is_xterm);
    set_defaults();
    saved().set("MouseIsXterm", c.mouse_is_xterm);
    Running r;
    ASSERT_TRUE(r.start());
    Cells cells(r.s.window);
    put_unicode(L"from the menu");
    cells.post(WM_RBUTTONDOWN, MK_RBUTTON | c.keys, 10, 5);
    cells.post(WM_RBUTTONUP, c.keys, 10, 5);
    HWND menu = nullptr;
    for (int i = 0; i < 200 && !menu; i++) {
      for (const uiprobe::Window& w : uiprobe::list_top_level(r.s.morva.pid()))
        if (w.visible && w.class_name == "#32768") menu = w.hwnd;
      if (!menu) Sleep(25);
    }
    ASSERT_NE(menu, nullptr);
    // Nothing was pasted by the press itself; "&Paste" is picked by its key.
    EXPECT_EQ(r.s.server.take(1, 300), "");
    PostMessageA(menu, WM_KEYDOWN, 'P', 0);
    PostMessageA(menu, WM_CHAR, 'p', 0);
    EXPECT_EQ(r.s.server.take(13), "from the menu");
  }
}

// In full screen a press at the monitor's very top-left pixel is the
// system menu's, not the terminal's: dragging from there selects nothing,
// while a drag from the next pixel of the same cell does. (The menu itself
// is tracked only while a real button is down, which posted messages do
// not give.)
TEST(Clipboard, FullScreenCornerIsTheSystemMenus) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.show("corner text"));
  HWND w = r.s.window;
  Cells cells(w);  // the font stays; full screen gives more cells of it
  PostMessageA(w, WM_SYSCOMMAND, 384, 0);
  bool full = false;
  MONITORINFO mi = {};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoA(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi));
  // The style changes a moment before the window covers the monitor.
  for (int i = 0; i < 200 && !full; i++) {
    RECT wr = {};
    GetWindowRect(w, &wr);
    full = IsZoomed(w) && (GetWindowLongA(w, GWL_STYLE) & WS_CAPTION) == 0 &&
           EqualRect(&wr, &mi.rcMonitor);
    if (!full) Sleep(25);
  }
  ASSERT_TRUE(full);
  POINT corner = {mi.rcMonitor.left, mi.rcMonitor.top};
  ScreenToClient(w, &corner);
  LPARAM end = MAKELPARAM(corner.x + 5 * cells.cw + cells.cw / 2, corner.y + cells.ch / 2);
  for (int offset : {0, 1}) {
    SCOPED_TRACE(offset);
    empty_clipboard();
    LPARAM start = MAKELPARAM(corner.x + offset, corner.y + offset);
    PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, start);
    PostMessageA(w, WM_MOUSEMOVE, MK_LBUTTON, end);
    PostMessageA(w, WM_LBUTTONUP, 0, end);
    EXPECT_EQ(wait_for_copy(offset ? 5000 : 1000), offset == 1);
    if (offset) {
      EXPECT_EQ(read_unicode(), L"corner");
    }
    Sleep(GetDoubleClickTime() + 100);
  }
}

// What other programs leave on the clipboard need not be well formed:
// text without a terminator, a stray odd byte, a block of no size, or no
// text format at all. A paste sends what the system hands any reader of
// the clipboard, up to the first NUL and never past the end of the block
// (the system may itself end an unterminated text early); with nothing
// usable it sends nothing.
TEST(Clipboard, PasteOfBadClipboardContentsIsSafe) {
  struct Row {
    const char* name;
    UINT format;
    std::string block;  // the bytes of the clipboard block
    std::string most;   // the longest text a paste may send
  } rows[] = {
      {"Unicode text without a terminator", CF_UNICODETEXT, std::string("a\0b\0c\0", 6), "abc"},
      {"an odd byte after the last unit", CF_UNICODETEXT, std::string("x\0y\0z", 5), "xy"},
      {"text stops at the first NUL", CF_UNICODETEXT, std::string("p\0\0\0q\0", 6), "p"},
      {"an empty Unicode block", CF_UNICODETEXT, std::string(), ""},
      {"ANSI text without a terminator", CF_TEXT, std::string("caf\xe9"), "caf\xc3\xa9"},
      {"no text format at all", RegisterClipboardFormatA("Morva test private"), std::string("text\0", 5),
       ""},
  };
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, row.block.size());
    ASSERT_NE(mem, nullptr);
    if (!row.block.empty()) {
      memcpy(GlobalLock(mem), row.block.data(), row.block.size());
      GlobalUnlock(mem);
    }
    SetClipboardData(row.format, mem);
    CloseClipboard();
    // What another program reading the clipboard as Unicode text gets.
    std::wstring offered = read_unicode();
    char u8[64] = {};
    if (!offered.empty())
      WideCharToMultiByte(CP_UTF8, 0, offered.data(), int(offered.size()), u8, sizeof u8 - 1, nullptr,
                          nullptr);
    std::string sent = u8;
    EXPECT_EQ(row.most.compare(0, sent.size(), sent), 0) << "offered: " << hex(sent);
    // Sent, not posted: the window has read the clipboard when this returns.
    DWORD_PTR res = 0;
    ASSERT_NE(SendMessageTimeoutA(r.s.window, WM_COMMAND, 400, 0, SMTO_ABORTIFHUNG, 10000, &res), 0u);
    // A well-formed paste after it shows exactly what the bad one sent.
    put_unicode(L"|end\r\n");
    ASSERT_NE(SendMessageTimeoutA(r.s.window, WM_COMMAND, 400, 0, SMTO_ABORTIFHUNG, 10000, &res), 0u);
    std::string want = sent + "|end\r";
    EXPECT_EQ(hex(r.s.server.take(want.size())), hex(want));
  }
}

// A long paste goes out a line per pass of the message loop and arrives
// whole and in order.
TEST(Clipboard, LongPasteArrivesWhole) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  std::wstring text;
  std::string want;
  for (int i = 0; i < 400; i++) {
    wchar_t line[32];
    swprintf(line, 32, L"pasted line %03d", i);
    text += line;
    text += L"\r\n";
    char nl[32];
    snprintf(nl, sizeof nl, "pasted line %03d\r", i);
    want += nl;
  }
  put_unicode(text);
  PostMessageA(r.s.window, WM_COMMAND, 400, 0);
  std::string got = r.s.server.take(want.size(), 20000);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// Bracketed paste: only while the application has set mode 2004 does a
// paste arrive between ESC [ 200 ~ and ESC [ 201 ~, and then without the
// end sequences the text itself held; a long paste keeps its line pacing
// inside the bracket.
TEST(Clipboard, BracketedPasteOnlyWhileModeIsSet) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  put_unicode(L"one\r\ntwo\x1b[201~three\x1b[20\x1b[201~1~");
  const std::string plain = "one\rtwo\x1b[201~three\x1b[20\x1b[201~1~";
  const std::string bracketed = "\x1b[200~one\rtwothree\x1b[201~";
  struct Step {
    const char* mode;
    const std::string& want;
  } steps[] = {{"", plain}, {"\033[?2004h", bracketed}, {"\033[?2004l", plain}, {"\033[?2004h", bracketed}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.mode);
    if (*st.mode) {
      r.s.server.send_text(st.mode);
      ASSERT_TRUE(sync_terminal(r.s.server));
    }
    PostMessageA(r.s.window, WM_COMMAND, 400, 0);
    EXPECT_EQ(hex(r.s.server.take(st.want.size())), hex(st.want));
  }
  std::wstring text;
  std::string want = "\x1b[200~";
  for (int i = 0; i < 300; i++) {
    wchar_t line[48];
    swprintf(line, 48, L"line %03d\x1b[201~\r\n", i);
    text += line;
    char nl[32];
    snprintf(nl, sizeof nl, "line %03d\r", i);
    want += nl;
  }
  want += "\x1b[201~";
  put_unicode(text);
  PostMessageA(r.s.window, WM_COMMAND, 400, 0);
  std::string got = r.s.server.take(want.size(), 20000);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  ASSERT_TRUE(sync_terminal(r.s.server));  // and nothing after it
}

// Focus reports: ESC [ I and ESC [ O reach the server when the window gains
// and loses the focus, only while the application has set mode 1004.
TEST(Clipboard, FocusReportsOnlyWhileModeIsSet) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  HWND other = CreateWindowExA(0, "STATIC", "focus thief", WS_POPUP | WS_VISIBLE, 0, 0, 20, 20, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  auto give = [&](HWND w) {
    for (int i = 0; i < 20 && GetForegroundWindow() != w; i++) {
      SetForegroundWindow(w);
      SetActiveWindow(w);
      Sleep(50);
    }
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(200);
  };
  give(r.s.window);
  ASSERT_TRUE(sync_terminal(r.s.server));
  give(other);
  give(r.s.window);
  ASSERT_TRUE(sync_terminal(r.s.server));  // no reports before the mode: only the answer came
  r.s.server.send_text("\033[?1004h");
  ASSERT_TRUE(sync_terminal(r.s.server));
  give(other);
  EXPECT_EQ(hex(r.s.server.take(3)), hex("\x1b[O"));
  give(r.s.window);
  EXPECT_EQ(hex(r.s.server.take(3)), hex("\x1b[I"));
  r.s.server.send_text("\033[?1004l");
  ASSERT_TRUE(sync_terminal(r.s.server));
  give(other);
  give(r.s.window);
  ASSERT_TRUE(sync_terminal(r.s.server));
  DestroyWindow(other);
}

// A key pressed during a long paste cancels the rest of it.
TEST(Clipboard, KeyCancelsLongPaste) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  std::wstring text;
  for (int i = 0; i < 5000; i++) text += L"a line that goes on and on\r\n";
  put_unicode(text);
  PostMessageA(r.s.window, WM_COMMAND, 400, 0);
  PostMessageA(r.s.window, WM_KEYDOWN, 'Q', 1 | (0x10 << 16));
  PostMessageA(r.s.window, WM_KEYUP, 'Q', 1 | (0x10 << 16) | (3u << 30));
  std::string got;
  for (int i = 0; i < 200 && got.find('q') == std::string::npos; i++) got += r.s.server.take(1, 50);
  ASSERT_NE(got.find('q'), std::string::npos);
  ASSERT_TRUE(sync_terminal(r.s.server));  // nothing more came after the key
  EXPECT_LT(got.size(), text.size() / 2);
  EXPECT_EQ(got.back(), 'q');
}

// The extend role: the right button in "xterm" mode, the middle one in the
// others, moves the nearer end of the selection to the pointer.
TEST(Clipboard, ExtendButtonByMode) {
  struct Case {
    DWORD mouse_is_xterm;
    UINT down, up;
    WPARAM held;
  } cases[] = {{1, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON},
               {0, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
               {2, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mouse_is_xterm);
    set_defaults();
    saved().set("MouseIsXterm", c.mouse_is_xterm);
    Running r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.show("alpha (beta-gamma) delta"));
    Cells cells(r.s.window);
    empty_clipboard();
    cells.drag(6, 0, 10, 0);
    ASSERT_TRUE(wait_for_text(L"(beta"));
    cells.post(c.down, c.held, 16, 0);
    cells.post(c.up, 0, 16, 0);
    EXPECT_TRUE(wait_for_text(L"(beta-gamma")) << read_ansi();
    cells.post(c.down, c.held, 2, 0);
    cells.post(c.up, 0, 2, 0);
    EXPECT_TRUE(wait_for_text(L"pha (beta-gamma")) << read_ansi();
  }
}

// Copy All: the scrollback and the screen down to its last non-blank line;
// after Clear Scrollback, the screen alone.
TEST(Clipboard, CopyAllTakesScrollback) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  std::string text;
  std::wstring want;
  for (int i = 0; i < 40; i++) {
    char line[16];
    snprintf(line, sizeof line, "row %02d\r\n", i);
    text += line;
    wchar_t wline[16];
    swprintf(wline, 16, L"row %02d\r\n", i);
    want += wline;
  }
  r.s.server.send_text(text);
  ASSERT_TRUE(sync_terminal(r.s.server));
  empty_clipboard();
  PostMessageA(r.s.window, WM_SYSCOMMAND, 368, 0);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), want);
  // Clear Scrollback leaves the screen alone: of the 41 lines (the last
  // blank), the 24 rows on it hold rows 17 to 39.
  PostMessageA(r.s.window, WM_COMMAND, 96, 0);
  ASSERT_TRUE(sync_terminal(r.s.server));
  empty_clipboard();
  PostMessageA(r.s.window, WM_SYSCOMMAND, 368, 0);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), want.substr(want.find(L"row 17")));
}

// Mouse reporting: after ESC [ ? 1000 h a click is reported as ESC [ M with
// the code and the cell plus 33, then the release with code 35 (a lone
// release is not); a drag
// reports nothing in that mode and code 64 in mode 1002; Shift+click with
// MouseOverride selects text instead; the wheel is reported as button 4/5
// presses; without reporting the wheel scrolls the view.
TEST(Clipboard, MouseReportingAndWheel) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  Cells cells(r.s.window);
  ASSERT_TRUE(r.show("\033[?1000hreported"));
  auto report = [](int code, int col, int row) {
    return std::string("\033[M") + char(code) + char(col + 33) + char(row + 33);
  };
  // A release whose press the window never saw (a double click on the
  // caption that maximised, say) is not reported.
  cells.post(WM_LBUTTONUP, 0, 7, 7);
  cells.post(WM_LBUTTONDOWN, MK_LBUTTON, 2, 3);
  cells.post(WM_MOUSEMOVE, MK_LBUTTON, 4, 3);
  cells.post(WM_LBUTTONUP, 0, 4, 3);
  std::string want = report(32, 2, 3) + report(35, 4, 3);
  EXPECT_EQ(hex(r.s.server.take(want.size())), hex(want));

  // Ctrl adds 16; the middle button is 33.
  cells.post(WM_MBUTTONDOWN, MK_MBUTTON | MK_CONTROL, 0, 0);
  cells.post(WM_MBUTTONUP, MK_CONTROL, 0, 0);
  want = report(33 + 16, 0, 0) + report(35 + 16, 0, 0);
  EXPECT_EQ(hex(r.s.server.take(want.size())), hex(want));

  cells.wheel(120, 5, 6);
  cells.wheel(-120, 5, 6);
  want = report(96, 5, 6) + report(35, 5, 6) + report(97, 5, 6) + report(35, 5, 6);
  EXPECT_EQ(hex(r.s.server.take(want.size())), hex(want));

  ASSERT_TRUE(r.show("\033[?1002hdrag reports"));
  cells.post(WM_LBUTTONDOWN, MK_LBUTTON, 1, 1);
  cells.post(WM_MOUSEMOVE, MK_LBUTTON, 2, 1);
  cells.post(WM_LBUTTONUP, 0, 2, 1);
  want = report(32, 1, 1) + report(64, 2, 1) + report(35, 2, 1);
  EXPECT_EQ(hex(r.s.server.take(want.size())), hex(want));

  // Shift overrides the reporting: a selection, nothing sent.
  empty_clipboard();
  cells.drag(0, 0, 3, 0, MK_SHIFT);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"drag");
  ASSERT_TRUE(sync_terminal(r.s.server));  // fails if reports came first

  // Reporting off: the wheel scrolls the view up half a screen, so the row
  // at the top of the window is the line 12 lines above it.
  std::string lines = "\033[?1002l\033[?1000l\033[2J\033[H";
  for (int i = 0; i < 60; i++) {
    char line[16];
    snprintf(line, sizeof line, "\r\nline %02d", i);
    lines += line;
  }
  r.s.server.send_text(lines);
  ASSERT_TRUE(sync_terminal(r.s.server));
  // The screen's top row shows "line 36"; a notch up shows "line 24" there.
  // The display update, which brings the view back to the output it has
  // seen (ScrollOnDisp), runs on a short timer: let it pass first.
  Sleep(300);
  cells.wheel(120, 10, 10);
  Sleep(GetDoubleClickTime() + 100);  // not a double click with the last one

  empty_clipboard();
  cells.drag(0, 0, 6, 0);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"line 24");
}

// The selection stays highlighted while the clipboard holds its text,
// through our own later copies too, and goes when another program takes
// the clipboard.
TEST(Clipboard, HighlightFollowsClipboardOwnership) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.show("a    b\r\nc    d\r\n"));
  Cells cells(r.s.window);
  // Whether the middle of the blank cell (col, row) shows the selection
  // (reverse video: the default foreground as background).
  auto highlighted = [&](int col, int row) {
    int w = 0, h = 0;
    std::vector<unsigned> px;
    if (!uiprobe::capture_client_pixels(r.s.window, &w, &h, &px)) return false;
    int x = Cells::kBorder + col * cells.cw + cells.cw / 2;
    int y = Cells::kBorder + row * cells.ch + cells.ch / 2;
    return px[size_t(y) * size_t(w) + size_t(x)] == 0xBBBBBB;
  };
  // The display update runs on a short timer.
  auto wait_highlight = [&](int col, int row, bool want) {
    for (int i = 0; i < 50; i++) {
      if (highlighted(col, row) == want) return true;
      Sleep(40);
    }
    return false;
  };
  empty_clipboard();
  cells.drag(0, 0, 5, 0);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_TRUE(wait_highlight(2, 0, true));
  Sleep(GetDoubleClickTime() + 100);
  // Our own next copy replaces the clipboard and keeps its selection.
  cells.drag(0, 1, 5, 1);
  EXPECT_TRUE(wait_for_text(L"c    d"));
  EXPECT_TRUE(wait_highlight(2, 1, true));
  EXPECT_TRUE(wait_highlight(2, 0, false));
  // Another program empties the clipboard: the highlight goes.
  empty_clipboard();
  EXPECT_TRUE(wait_highlight(2, 1, false));
}

// The event log window's Copy puts its selected lines on the clipboard as
// ANSI text, each ending in CR LF, and drops the terminal's selection
// (which no longer is what the clipboard holds); the list is left with
// nothing selected.
TEST(Clipboard, EventLogCopyDropsTheTerminalSelection) {
  set_defaults();
  Running r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.show("a    b\r\n"));
  Cells cells(r.s.window);
  auto highlighted = [&] {
    int w = 0, h = 0;
    std::vector<unsigned> px;
    if (!uiprobe::capture_client_pixels(r.s.window, &w, &h, &px)) return false;
    int x = Cells::kBorder + 2 * cells.cw + cells.cw / 2;
    int y = Cells::kBorder + cells.ch / 2;
    return px[size_t(y) * size_t(w) + size_t(x)] == 0xBBBBBB;
  };
  auto wait_highlight = [&](bool want) {
    for (int i = 0; i < 50; i++) {
      if (highlighted() == want) return true;
      Sleep(40);
    }
    return false;
  };
  empty_clipboard();
  cells.drag(0, 0, 5, 0);
  ASSERT_TRUE(wait_for_copy());
  ASSERT_TRUE(wait_highlight(true));

  PostMessageA(r.s.window, WM_SYSCOMMAND, 16, 0);
  HWND log = uiprobe::wait_for_window(r.s.morva.pid(), "Morva Event Log", 10000);
  ASSERT_NE(log, nullptr);
  HWND list = nullptr;
  for (const uiprobe::Control& c : uiprobe::controls_of(log))
    if (c.class_name == "ListBox") list = c.hwnd;
  ASSERT_NE(list, nullptr);
  int lines = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  ASSERT_GT(lines, 0);
  SendMessageA(list, LB_SETSEL, TRUE, -1);
  DWORD seq = GetClipboardSequenceNumber();
  ASSERT_TRUE(uiprobe::press_button(log, "Copy"));
  for (int i = 0; i < 250 && (GetClipboardSequenceNumber() == seq ||
                              !IsClipboardFormatAvailable(CF_TEXT));
       i++)
    Sleep(20);
  std::string text = read_ansi();
  std::string want = "Connecting to 127.0.0.1 port " + std::to_string(r.s.server.port());
  EXPECT_NE(text.find(want), std::string::npos) << text;
  size_t breaks = 0;
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) breaks++;
  EXPECT_EQ(breaks, size_t(lines)) << text;
  EXPECT_EQ(text.substr(text.size() >= 2 ? text.size() - 2 : 0), "\r\n");
  EXPECT_TRUE(wait_highlight(false));
  EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 0);
  uiprobe::close_window(log);
}

// Remote printing to a printer that does not exist: the print-only data
// is neither shown nor kept, and the session goes on.
TEST(Clipboard, PrinterThatDoesNotExistDiscardsData) {
  set_defaults();
  saved().set("Printer", "No Such Printer Here");
  Running r;
  ASSERT_TRUE(r.start());
  ASSERT_TRUE(r.show("before\033[5iprinted bytes\033[4iafter"));
  empty_clipboard();
  PostMessageA(r.s.window, WM_SYSCOMMAND, 368, 0);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"beforeafter" + kCRLF);
  // Still alive and answering.
  uiprobe::send_key(r.s.window, 'Q');
  EXPECT_EQ(r.s.server.take(1), "q");
}

// A printer of the test's own that prints to a file: Wine's spooler sends
// RAW jobs to a file port unchanged.
class FilePrinter {
 public:
  explicit FilePrinter(const char* name) : name_(name) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    path_ = std::string(dir) + "morva-test-printer.prn";
    DeleteFileA(path_.c_str());
    DRIVER_INFO_3A driver = {};
    driver.cVersion = 3;
    driver.pName = const_cast<char*>(kDriver);
    driver.pDriverPath = const_cast<char*>("wineps.drv");
    driver.pDataFile = const_cast<char*>("wineps.drv");
    driver.pConfigFile = const_cast<char*>("wineps.drv");
    AddPrinterDriverA(nullptr, 3, reinterpret_cast<BYTE*>(&driver));
    PRINTER_INFO_2A info = {};
    info.pPrinterName = const_cast<char*>(name_.c_str());
    info.pPortName = const_cast<char*>(path_.c_str());
    info.pDriverName = const_cast<char*>(kDriver);
    info.pPrintProcessor = const_cast<char*>("winprint");
    info.pDatatype = const_cast<char*>("RAW");
    if (HANDLE h = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&info))) {
      ClosePrinter(h);
      added_ = true;
    }
  }
  ~FilePrinter() {
    PRINTER_DEFAULTSA all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h;
    if (added_ && OpenPrinterA(const_cast<char*>(name_.c_str()), &h, &all)) {
      DeletePrinter(h);
      ClosePrinter(h);
    }
    DeleteFileA(path_.c_str());
  }
  bool added() const { return added_; }
  // What the printer has printed so far.
  std::string output() const {
    std::string out;
    HANDLE f = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                           FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return out;
    char buf[4096];
    DWORD n;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(f);
    return out;
  }

 private:
  static constexpr const char* kDriver = "Wine PostScript Driver";
  std::string name_, path_;
  bool added_ = false;
};

// Remote printing to a real (file) printer: the bytes between the start
// and end sequences arrive unchanged, not shown in print-only mode, shown
// as well with CSI ? 5 i.
TEST(Clipboard, RemotePrintingReachesThePrinter) {
  FilePrinter printer("Morva Test Printer");
  ASSERT_TRUE(printer.added()) << "Wine could not add a file printer";
  set_defaults();
  saved().set("Printer", "Morva Test Printer");
  Running r;
  ASSERT_TRUE(r.start());
  std::string job = "raw \x01\x1b(0 bytes\r\n\x7f\xff";
  ASSERT_TRUE(r.show("shown\033[5i" + job + "\033[4i after"));
  std::string got;
  for (int i = 0; i < 100 && got.size() < job.size(); i++, Sleep(50)) got = printer.output();
  EXPECT_EQ(hex(got), hex(job));
  empty_clipboard();
  PostMessageA(r.s.window, WM_SYSCOMMAND, 368, 0);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_EQ(read_unicode(), L"shown after" + kCRLF);

  // Printing and showing: a second job with the same bytes on the screen.
  ASSERT_TRUE(r.show("\033[?5ialso on screen\033[4i"));
  auto ends_with = [](const auto& s, const auto& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  // (The file port is rewritten from its start, not truncated.)
  for (int i = 0; i < 100 && got.rfind("also on screen", 0) != 0; i++, Sleep(50))
    got = printer.output();
  EXPECT_EQ(got.rfind("also on screen", 0), 0u) << hex(got);
  empty_clipboard();
  PostMessageA(r.s.window, WM_SYSCOMMAND, 368, 0);
  ASSERT_TRUE(wait_for_copy());
  EXPECT_TRUE(ends_with(read_unicode(), L"\r\nalso on screen" + kCRLF));
}

}  // namespace
