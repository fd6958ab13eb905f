// The event log window, the About and Licence boxes and the log-file
// question under Wine, read with the UI probe: captions, controls at their
// places, the listing, Copy to the clipboard and the three answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frontend/dialogs/dialogs.h"
#include "terminal/logging.h"
#include "tests/win32/uiprobe.h"

namespace {

// Gives the log a constant time so that whole lines can be compared. struct tm counts years from
// 1900 and months from 0, so 126 and 11 stand for December 2026. kStamp is this same time as the
// log prints it, so the two must change together.
void fixed_clock(struct tm* out) {
  *out = {};
  out->tm_year = 2026 - 1900;
  out->tm_mon = 11;
  out->tm_mday = 22;
  out->tm_hour = 5;
  out->tm_min = 6;
  out->tm_sec = 7;
}
const std::string kStamp = "2026-12-22 05:06:07\t";

// The windows under test belong to this very process, so the probe is told to search its own
// process id.
DWORD self() { return GetCurrentProcessId(); }

// Runs the window thread's queue until `done` or two seconds pass.
template <typename Done>
bool pump_until(Done done) {
  DWORD start = GetTickCount();
  while (!done()) {
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms.
    if (GetTickCount() - start > 2000) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Looked up again for each message, since the message before may have closed the window.
      // IsDialogMessageA gives the modeless dialog its keyboard handling, such as Escape, and a
      // message it has handled must not be dispatched a second time.
      HWND log = event_log_window();
      if (!log || !IsDialogMessageA(log, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
    }
    // Sleeps until a message comes, but at most 20 ms, because a condition such as elapsed time
    // changes without any message to wake the thread.
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}
// For effects that have no condition to wait for: the queue is served for about 100 ms, well
// inside the two-second limit of pump_until.
void pump_briefly() {
  DWORD start = GetTickCount();
  pump_until([&] { return GetTickCount() - start > 100; });
}

// One control as the dialog should show it. A null text means that the text is not compared.
struct Expect {
  int id;
  const char* cls;
  const char* text;
  int x, y, cx, cy;  // dialog units
};

// Every expected control is there with its class, text and place.
void check_controls(HWND dlg, const std::vector<Expect>& want) {
  std::vector<uiprobe::Control> got = uiprobe::controls_of(dlg);
  for (const Expect& e : want) {
    SCOPED_TRACE("control " + std::to_string(e.id));
    // Points into `got`, which therefore must not change while the control is being checked.
    const uiprobe::Control* c = nullptr;
    for (const auto& g : got)
      if (g.id == e.id) c = &g;
    // Ends the whole helper, so the controls after a missing one are not checked.
    ASSERT_NE(c, nullptr);
    EXPECT_STRCASEEQ(c->class_name.c_str(), e.cls);
    if (e.text) {
      EXPECT_EQ(c->text, e.text);
    }
    EXPECT_TRUE(c->visible);
    // Dialogs map a control's place and its size separately.
    RECT at = {e.x, e.y, 0, 0}, size = {0, 0, e.cx, e.cy};
    // Each mapping rounds by itself, so mapping the far edge could be a pixel off. If four units
    // were six pixels, a place of 3 and a width of 3 would each give 5, an edge at 10, while 6
    // mapped at once gives 9.
    MapDialogRect(dlg, &at);
    MapDialogRect(dlg, &size);
    RECT want_rect = {at.left, at.top, at.left + size.right, at.top + size.bottom};
    RECT r;
    GetWindowRect(c->hwnd, &r);
    // GetWindowRect answers in screen coordinates, while the expected place is relative to the
    // dialog's client area. The rectangle is passed as two points, its corners.
    MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, want_rect.left);
    EXPECT_EQ(r.top, want_rect.top);
    EXPECT_EQ(r.right - r.left, want_rect.right - want_rect.left);
    int short_by = (want_rect.bottom - want_rect.top) - (r.bottom - r.top);
    if (c->class_name == "ListBox") {
      // A list box shows whole lines only and drops the rest of its height.
      EXPECT_GE(short_by, 0);
      // A shortfall of a full line or more would mean that another line could have been shown.
      // With lines of 13 pixels and room for 150, 11 lines take 143 and the box is 7 short.
      EXPECT_LT(short_by, int(SendMessageA(c->hwnd, LB_GETITEMHEIGHT, 0, 0)));
    } else {
      EXPECT_EQ(short_by, 0);
    }
  }
}

// Measures the area inside the frame and caption. Both rectangles start at 0,0, so right and
// bottom are the width and height.
void check_client_size(HWND dlg, int cx, int cy) {
  RECT want = {0, 0, cx, cy};
  MapDialogRect(dlg, &want);
  RECT r;
  GetClientRect(dlg, &r);
  EXPECT_EQ(r.right, want.right);
  EXPECT_EQ(r.bottom, want.bottom);
}

std::vector<std::string> list_items(HWND list) {
  std::vector<std::string> out;
  int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; i++) {
    // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT also writes; that one lands on the
    // string's own closing null.
    std::string s(size_t(SendMessageA(list, LB_GETTEXTLEN, i, 0)), '\0');
    SendMessageA(list, LB_GETTEXT, i, LPARAM(s.data()));
    out.push_back(s);
  }
  return out;
}

bool set_clipboard(const char* text) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  // CF_TEXT data ends with a null, so it is counted in the size.
  size_t n = strlen(text) + 1;
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, n);
  memcpy(GlobalLock(mem), text, n);
  GlobalUnlock(mem);
  // Once the clipboard has accepted the block, the system owns it, so it is not freed here.
  SetClipboardData(CF_TEXT, mem);
  CloseClipboard();
  return true;
}

std::string clipboard_text() {
  // The two bracketed texts tell a clipboard without text from one that could not be opened when a
  // comparison fails.
  std::string out = "<no text>";
  if (!OpenClipboard(nullptr)) return "<not opened>";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    // The memory stays the clipboard's property, so the text is copied out before the unlock and
    // the close.
    out = static_cast<const char*>(GlobalLock(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

// The tests share one pattern: lines go into log_, the window is opened on the test's own thread,
// and pump_until or pump_briefly serves its messages. log_ is a member, so it outlives every
// opening and closing of the window within a test.
class EventLogWindow : public ::testing::Test {
 protected:
  void SetUp() override { log_set_clock(fixed_clock); }
  void TearDown() override {
    // The window was given a pointer to log_, so it has to be gone before the fixture and its log
    // are destroyed. The clipboard writer and the clock are not tied to the fixture either, so
    // they are reset for the tests that follow.
    if (HWND w = event_log_window()) uiprobe::close_window(w);
    pump_until([] { return event_log_window() == nullptr; });
    set_event_log_clipboard_writer(nullptr);
    log_set_clock(nullptr);
  }
  HWND open() {
    show_event_log(nullptr, &log_);
    HWND w = uiprobe::wait_for_window(self(), "Morva Event Log", 3000);
    EXPECT_EQ(w, event_log_window());
    return w;
  }
  // Looked up on each call because a reopened window has a new list box.
  HWND list() { return GetDlgItem(event_log_window(), 1001); }
  void add(const std::string& text) {
    // Storing a line and showing it are separate steps. The update is also called while no window
    // is open, and the line must then simply wait in the store.
    event_log_add(&log_, text.c_str());
    event_log_window_update(&log_);
  }
  EventLog log_;
};

TEST_F(EventLogWindow, ShowsEarlierAndLaterLinesAndKeepsTheNewestInView) {
  add("before one");
  add("before two");
  HWND w = open();
  ASSERT_NE(w, nullptr);
  check_client_size(w, 300, 119);
  check_controls(w, {{1001, "ListBox", nullptr, 3, 3, 294, 95},
                     {1002, "Button", "C&opy", 81, 102, 44, 14},
                     {1, "Button", "&Close", 135, 102, 44, 14}});
  LONG style = GetWindowLongA(list(), GWL_STYLE);
  EXPECT_TRUE(style & LBS_EXTENDEDSEL);
  // Without this style the list box would not expand the tab that ends each time stamp.
  EXPECT_TRUE(style & LBS_USETABSTOPS);
  EXPECT_TRUE(GetWindowLongA(GetDlgItem(w, 1), GWL_STYLE) & BS_DEFPUSHBUTTON);
  EXPECT_EQ(list_items(list()),
            (std::vector<std::string>{kStamp + "before one", kStamp + "before two"}));

  std::vector<std::string> want = {kStamp + "before one", kStamp + "before two"};
  // The list is 95 units high and a line of the dialog font takes about 8, so it holds some 11
  // lines; 42 lines force it to scroll.
  for (int i = 0; i < 40; i++) {
    add("while open " + std::to_string(i));
    want.push_back(kStamp + "while open " + std::to_string(i));
  }
  pump_briefly();
  EXPECT_EQ(list_items(list()), want);
  int top = int(SendMessageA(list(), LB_GETTOPINDEX, 0, 0));
  EXPECT_GT(top, 0);
  RECT item, client;
  // A top index above 0 shows that the list scrolled, but not how far. The last line's rectangle,
  // in the list's client coordinates, has to lie wholly inside the visible part.
  SendMessageA(list(), LB_GETITEMRECT, want.size() - 1, LPARAM(&item));
  GetClientRect(list(), &client);
  EXPECT_GE(item.top, client.top);
  EXPECT_LE(item.bottom, client.bottom);

  // Opening again while open keeps the one window.
  show_event_log(nullptr, &log_);
  EXPECT_EQ(event_log_window(), w);

  // Closed, it keeps collecting; reopened, it lists everything.
  ASSERT_TRUE(uiprobe::press_button(w, "Close"));
  ASSERT_TRUE(pump_until([] { return event_log_window() == nullptr; }));
  // The window must be destroyed, not just hidden or forgotten by event_log_window().
  EXPECT_FALSE(IsWindow(w));
  add("while closed");
  want.push_back(kStamp + "while closed");
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(list_items(list()), want);

  // Escape closes it too.
  uiprobe::send_key(list(), VK_ESCAPE);
  EXPECT_TRUE(pump_until([] { return event_log_window() == nullptr; }));
}

TEST_F(EventLogWindow, CopyPutsTheSelectedLinesOnTheClipboardAndDeselects) {
  for (const char* t : {"zero", "one", "two", "three", "four", "five"}) add(t);
  HWND w = open();
  ASSERT_NE(w, nullptr);

  // Nothing selected: the clipboard keeps what it had.
  ASSERT_TRUE(set_clipboard("untouched"));
  ASSERT_TRUE(uiprobe::press_button(w, "Copy"));
  pump_briefly();
  EXPECT_EQ(clipboard_text(), "untouched");

  for (int i : {1, 3, 4}) SendMessageA(list(), LB_SETSEL, TRUE, i);
  ASSERT_EQ(SendMessageA(list(), LB_GETSELCOUNT, 0, 0), 3);
  ASSERT_TRUE(uiprobe::press_button(w, "Copy"));
  pump_briefly();
  // Every copied line ends with a carriage return and line feed, the last one too, and keeps its
  // time stamp.
  EXPECT_EQ(clipboard_text(),
            kStamp + "one\r\n" + kStamp + "three\r\n" + kStamp + "four\r\n");
  EXPECT_EQ(SendMessageA(list(), LB_GETSELCOUNT, 0, 0), 0);

  // A double click copies as well, through the front end's writer, which is
  // asked to drop the terminal's selection.
  static std::string written;
  static bool deselect;
  // The writer is given as a lambda without captures, which can still reach the two static
  // variables. The text comes with a length, so it is copied by that and not up to a null.
  set_event_log_clipboard_writer([](const char* text, int len, bool d) {
    written.assign(text, size_t(len));
    deselect = d;
  });
  SendMessageA(list(), LB_SETSEL, TRUE, 5);
  // This is the notification a button sends its parent on a double click: control id and code in
  // one parameter, the button's handle in the other. It is posted, so it takes effect in the
  // pumping below.
  PostMessageA(w, WM_COMMAND, MAKEWPARAM(1002, BN_DOUBLECLICKED), LPARAM(GetDlgItem(w, 1002)));
  pump_briefly();
  EXPECT_EQ(written, kStamp + "five\r\n");
  EXPECT_TRUE(deselect);
}

TEST_F(EventLogWindow, FollowsAFullStoreThatDropsItsOldestLines) {
  // Fills the store to its limit before the window exists, with the texts "0", "1" and so on.
  for (int i = 0; i < kEventLogMaxLines; i++) event_log_add(&log_, std::to_string(i).c_str());
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(SendMessageA(list(), LB_GETCOUNT, 0, 0), kEventLogMaxLines);
  add("newest");
  std::vector<std::string> items = list_items(list());
  ASSERT_EQ(items.size(), size_t(kEventLogMaxLines));
  // The new line pushed "0" out of the store, so the list must drop its first entry as well and
  // keep its count.
  EXPECT_EQ(items.front(), kStamp + "1");
  EXPECT_EQ(items.back(), kStamp + "newest");
}

// Runs a modal box on its own thread; the test reads it with the probe.
class ModalThread {
 public:
  // A modal call does not return until the box is answered, so it cannot run on the thread that
  // has to answer it.
  template <typename F> explicit ModalThread(F f) : t_(f) {}
  // Waits for the box's call to return, so what the function wrote through references can be read
  // after the enclosing block. The box must have been closed by then, or the join keeps waiting.
  ~ModalThread() { t_.join(); }

 private:
  std::thread t_;
};

TEST(AboutBox, ControlsLicenceAndWebSite) {
  static std::string opened;
  set_web_page_opener([](const char* url) { opened = url; });
  ModalThread run([] { show_about_box(nullptr); });
  HWND about = uiprobe::wait_for_window(self(), "About Morva", 5000);
  ASSERT_NE(about, nullptr);
  check_client_size(about, 214, 70);
  check_controls(about, {{1002, "Static", "Morva", 10, 6, 194, 8},
                         {1003, "Static", "Release 0.1.0", 10, 16, 194, 16},
                         {1004, "Static", nullptr, 10, 34, 194, 16},
                         {1005, "Button", "View &Licence", 6, 52, 70, 14},
                         {1006, "Button", "Visit &Web Site", 84, 52, 70, 14},
                         {1, "Button", "&Close", 160, 52, 48, 14}});
  // The text of this control was left out of the table above; naming the licence is all that is
  // asked of it.
  EXPECT_NE(uiprobe::text_of(GetDlgItem(about, 1004)).find("MIT"), std::string::npos);
  EXPECT_TRUE(GetWindowLongA(GetDlgItem(about, 1002), GWL_STYLE) & SS_CENTER);
  EXPECT_TRUE(GetWindowLongA(GetDlgItem(about, 1), GWL_STYLE) & BS_DEFPUSHBUTTON);

  ASSERT_TRUE(uiprobe::press_button(about, "Visit Web Site"));
  HWND lic = nullptr;
  ASSERT_TRUE(uiprobe::press_button(about, "View Licence"));
  lic = uiprobe::wait_for_window(self(), "Morva Licence", 5000);
  ASSERT_NE(lic, nullptr);
  // Compared only now because the Licence box being up shows that the box's thread has already
  // handled the earlier button press.
  EXPECT_EQ(opened, kMorvaWebSite);
  EXPECT_FALSE(IsWindowEnabled(about));
  check_client_size(lic, 226, 263);
  std::vector<Expect> want;
  // Lines follow each other every 8 units: the first is at 10, the last, with id 1023, at 10 + 8 *
  // 23 = 194.
  for (int i = 0; i < 24; i++) want.push_back({1000 + i, "Static", nullptr, 10, 10 + 8 * i, 206, 8});
  want.push_back({1, "Button", "OK", 98, 243, 44, 14});
  check_controls(lic, want);

  // The lines hold the whole LICENSE text, word for word, each within its
  // control's width.
  std::string shown, words;
  HWND first = GetDlgItem(lic, 1000);
  RECT r;
  GetClientRect(first, &r);
  HDC dc = GetDC(first);
  // A fresh device context has the system's default font, so the control's own font must be
  // selected for the measured widths to count.
  SelectObject(dc, HGDIOBJ(SendMessageA(first, WM_GETFONT, 0, 0)));
  for (int i = 0; i < 24; i++) {
    std::string line = uiprobe::text_of(GetDlgItem(lic, 1000 + i));
    SIZE sz;
    GetTextExtentPoint32A(dc, line.c_str(), int(line.size()), &sz);
    EXPECT_LE(sz.cx, r.right) << line;
    // The space stands for the line break between two controls; squeeze later makes it equal to a
    // line break in the file.
    shown += line + " ";
  }
  ReleaseDC(first, dc);
  const char* src = getenv("MORVA_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  FILE* f = fopen((std::string(src) + "/LICENSE").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The comparison covers up to 4096 bytes, so a longer LICENSE needs a larger buffer.
  char buf[4096];
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  // Turns each run of spaces and line breaks into one space and drops those at both ends, so
  // differing line breaks do not matter: "a\r\n\r\nb " becomes "a b".
  auto squeeze = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      bool space = c == ' ' || c == '\n' || c == '\r';
      if (space && (o.empty() || o.back() == ' ')) continue;
      o += space ? ' ' : c;
    }
    while (!o.empty() && o.back() == ' ') o.pop_back();
    return o;
  };
  EXPECT_EQ(squeeze(shown), squeeze(std::string(buf, n)));

  ASSERT_TRUE(uiprobe::press_button(lic, "OK"));
  // Both boxes live on the other thread, which serves their messages itself, so sleeping between
  // looks is enough here.
  DWORD start = GetTickCount();
  while (IsWindow(lic) && GetTickCount() - start < 3000) Sleep(10);
  EXPECT_FALSE(IsWindow(lic));
  // The clock starts anew, so the owner gets its own three seconds to be enabled again.
  start = GetTickCount();
  while (!IsWindowEnabled(about) && GetTickCount() - start < 3000) Sleep(10);
  EXPECT_TRUE(IsWindowEnabled(about));
  ASSERT_TRUE(uiprobe::press_button(about, "Close"));
  set_web_page_opener(nullptr);
}

// From the settings dialog: the settings window stays disabled while the box
// is up, and is enabled and active again afterwards.
TEST(AboutBox, FromTheSettingsWindow) {
  static HWND settings;
  bool enabled_after = false, active_after = false;
  {
    ModalThread run([&] {
      // Created on the box's thread, as GetActiveWindow reports the active window of the calling
      // thread alone. Both states are read there too, before the window is destroyed.
      settings = CreateWindowExA(0, "Static", "Settings stand-in", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 10, 10, 300, 200, nullptr, nullptr, nullptr, nullptr);
      show_about_box(settings, true);
      enabled_after = IsWindowEnabled(settings);
      active_after = GetActiveWindow() == settings;
      DestroyWindow(settings);
    });
    HWND about = uiprobe::wait_for_window(self(), "About Morva", 5000);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(GetWindow(about, GW_OWNER), settings);
    EXPECT_FALSE(IsWindowEnabled(settings));
    ASSERT_TRUE(uiprobe::press_button(about, "Close"));
  }
  // The inner block has ended and joined the thread, so both flags are final.
  EXPECT_TRUE(enabled_after);
  EXPECT_TRUE(active_after);
}

TEST(LogFileQuestion, ExactTextAndTheThreeAnswers) {
  // The folder part has 8 characters and the n's add 292, making 300. The box is expected to show
  // the first 260, which are the folder and 252 n's.
  std::string name = "C:\\logs\\" + std::string(292, 'n');
  ASSERT_EQ(name.size(), 300u);
  const std::string want_text =
      "The session log file \"" + name.substr(0, 260) +
      "\" already exists.\n"
      "You can overwrite it with a new session log,\n"
      "append your session log to the end of it,\n"
      "or disable session logging for this session.\n"
      "Hit Yes to wipe the file, No to append to it,\n"
      "or Cancel to disable logging.";
  // The numbers are the answers the logging code receives: 2 overwrites the file, 1 appends to it
  // and 0 turns logging off.
  struct Case {
    const char* press;  // null: close the box
    int answer;
  } cases[] = {{"Yes", 2}, {"No", 1}, {"Cancel", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press ? c.press : "closed");
    // Starts as a value that is none of the three answers, so an answer that was not stored is
    // noticed.
    int answer = -1;
    {
      ModalThread run([&] {
        answer = log_file_asker()->ask_log_file_action(name.c_str(), nullptr, nullptr);
      });
      HWND box = uiprobe::wait_for_window(self(), "Morva Log to File", 5000);
      ASSERT_NE(box, nullptr);
      uiprobe::MessageBoxContent content;
      ASSERT_TRUE(uiprobe::read_message_box(box, &content));
      EXPECT_EQ(content.text, want_text);
      EXPECT_EQ(content.buttons, (std::vector<std::string>{"Yes", "No", "Cancel"}));
      // Cancel is the default, and the box carries an icon.
      EXPECT_EQ(GetWindowLongA(GetDlgItem(box, IDCANCEL), GWL_STYLE) & 0xF, BS_DEFPUSHBUTTON);
      // The type of a static control is a number in its low bits, so it is masked and compared
      // whole, not tested bit by bit.
      bool icon = false;
      for (const auto& ctl : uiprobe::controls_of(box))
        if (ctl.class_name == "Static" && (GetWindowLongA(ctl.hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
          icon = true;
      EXPECT_TRUE(icon);
      // The null case closes the window without pressing a button. A message box with a Cancel
      // button allows this and treats it as Cancel.
      if (c.press) ASSERT_TRUE(uiprobe::press_button(box, c.press));
      else uiprobe::close_window(box);
    }
    EXPECT_EQ(answer, c.answer);
  }
}

TEST(KeyFileWarning, ExactTextAndOk) {
  bool returned = false;
  {
    ModalThread run([&] {
      warn_old_key_format_box();
      // Set after the call, so it shows that OK really ended the box and gave control back to the
      // caller.
      returned = true;
    });
    HWND box = uiprobe::wait_for_window(self(), "Morva Key File Warning", 5000);
    ASSERT_NE(box, nullptr);
    uiprobe::MessageBoxContent content;
    ASSERT_TRUE(uiprobe::read_message_box(box, &content));
    EXPECT_EQ(content.text,
              "You are loading an SSH-2 private key which has an\n"
              "old version of the file format. This means your key\n"
              "file is not fully tamperproof. Future versions of\n"
              "Morva may stop supporting this private key format,\n"
              "so we recommend you convert your key to the new\n"
              "format.\n"
              "\n"
              "You can perform this conversion by loading the key\n"
              "into Haldegen and then saving it again.");
    EXPECT_EQ(content.buttons, std::vector<std::string>{"OK"});
    ASSERT_TRUE(uiprobe::press_button(box, "OK"));
  }
  EXPECT_TRUE(returned);
}

}  // namespace
