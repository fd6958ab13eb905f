// The session commands of the main window under Wine: saved sessions
// launched from the menu (in the store's order, folders included, odd names
// kept whole), Duplicate Session, special commands sent to a Telnet peer,
// Change Settings, the login script's first reply, and the keyboard code
// page that follows the input language.
//
// Every session of these tests lives under a private session root named by
// HALDE_SESSION_ROOT, which the launched instances inherit, so the sessions
// menu holds exactly what the tests put there.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/frontend/session_harness.h"
#include "tests/win32/uiprobe.h"

namespace {

constexpr const char* kRootOption = "registry://Software/Morva-tests/menus";
constexpr const char* kRootKey = "Software\\Morva-tests\\menus";

std::string key_of(const std::string& name) {
  return std::string(kRootKey) + "\\" + store_key_name(name);
}

void clear_root() { delete_tree(kRootKey); }

// A raw (or Telnet) session to 127.0.0.1:port with a title to find it by.
void put_session(const std::string& name, int port, const std::string& title,
                 const char* protocol = "raw") {
  std::string k = key_of(name);
  delete_tree(k.c_str());
  put_text(k.c_str(), "Protocol", protocol);
  put_text(k.c_str(), "HostName", "127.0.0.1");
  put_int(k.c_str(), "PortNumber", DWORD(port));
  put_text(k.c_str(), "WinTitle", title.c_str());
  put_int(k.c_str(), "LocalEcho", 1);
  put_int(k.c_str(), "LocalEdit", 1);
  put_int(k.c_str(), "CloseOnExit", 1);
  put_int(k.c_str(), "WarnOnClose", 0);
}

void put_folder(const std::string& name) {
  std::string k = key_of(name);
  delete_tree(k.c_str());
  put_int(k.c_str(), "IsFolder", 1);
}

class PrivateRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    SetEnvironmentVariableA("HALDE_SESSION_ROOT", kRootOption);
    clear_root();
  }
  void TearDown() override { clear_root(); }
};
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

// A TCP peer that accepts any number of connections and records each one.
class MultiServer {
 public:
  struct Peer {
    SOCKET s = INVALID_SOCKET;
    std::mutex mu;
    std::string got;
    bool closed = false;
    std::thread reader;
  };
  MultiServer() { listener_ = loopback_listener(4, &port_); }
  ~MultiServer() {
    for (auto& p : peers_) {
      shutdown(p->s, SD_BOTH);
      closesocket(p->s);
      if (p->reader.joinable()) p->reader.join();
    }
    closesocket(listener_);
  }
  int port() const { return port_; }
  // The next connection, or null after the timeout.
  Peer* accept_peer(int timeout_ms = 20000) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener_, &set);
    timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) != 1) return nullptr;
    SOCKET s = accept(listener_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return nullptr;
    peers_.push_back(std::make_unique<Peer>());
    Peer* p = peers_.back().get();
    p->s = s;
    p->reader = std::thread([p] {
      char buf[4096];
      for (;;) {
        int n = recv(p->s, buf, sizeof buf, 0);
        std::lock_guard<std::mutex> g(p->mu);
        if (n <= 0) {
          p->closed = true;
          break;
        }
        p->got.append(buf, size_t(n));
      }
    });
    return p;
  }
  static void send_text(Peer* p, const std::string& s) {
    send(p->s, s.data(), int(s.size()), 0);
  }
  // Waits for n bytes (or the end, or the time); takes what arrived.
  static std::string take(Peer* p, size_t n, int timeout_ms = 10000) {
    DWORD start = GetTickCount();
    for (;;) {
      {
        std::lock_guard<std::mutex> g(p->mu);
        if (p->got.size() >= n || p->closed || int(GetTickCount() - start) > timeout_ms) {
          std::string out = p->got;
          p->got.clear();
          return out;
        }
      }
      Sleep(10);
    }
  }
  static bool wait_closed(Peer* p, int timeout_ms = 10000) {
    DWORD start = GetTickCount();
    for (;;) {
      {
        std::lock_guard<std::mutex> g(p->mu);
        if (p->closed) return true;
      }
      if (int(GetTickCount() - start) > timeout_ms) return false;
      Sleep(10);
    }
  }
  static bool sync(Peer* p) {
    send_text(p, "\033[5n");
    return take(p, 4) == "\033[0n";
  }
  static void close_peer(Peer* p) { shutdown(p->s, SD_SEND); }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::vector<std::unique_ptr<Peer>> peers_;
};

// A visible window with this title whose process is not `except`.
HWND wait_for_title(const char* title, DWORD except, int timeout_ms = 20000) {
  DWORD start = GetTickCount();
  while (int(GetTickCount() - start) < timeout_ms) {
    for (const uiprobe::Window& w : uiprobe::list_top_level(0))
      if (w.visible && w.title == title && w.pid != except && w.class_name == "Morva")
        return w.hwnd;
    Sleep(25);
  }
  return nullptr;
}

// The process of a window, opened to wait for its end.
struct OtherProcess {
  HANDLE h = nullptr;
  explicit OtherProcess(HWND w) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
  }
  ~OtherProcess() {
    if (h && WaitForSingleObject(h, 0) != WAIT_OBJECT_0) TerminateProcess(h, 99);
    if (h) CloseHandle(h);
  }
  bool ended(int timeout_ms = 20000) {
    return h && WaitForSingleObject(h, DWORD(timeout_ms)) == WAIT_OBJECT_0;
  }
};

// morva.exe on saved session `name` of the private root, connected to the
// server's first peer.
struct Instance {
  MorvaProcess morva;
  HWND window = nullptr;
  MultiServer::Peer* peer = nullptr;
  bool start(MultiServer& server, const std::string& name, const std::string& title) {
    if (!morva.start("-load \"" + name + "\"")) return false;
    peer = server.accept_peer();
    if (!peer) return false;
    window = uiprobe::wait_for_window(morva.pid(), title.c_str(), 20000);
    return window != nullptr;
  }
};

// 4096 + 16 n below 0x5000, then on from 0x5010, above the button row's
// identifiers.
UINT saved_session_id(int n) {
  return n < 1024 ? 4096 + 16 * UINT(n) : 0x5010 + 16 * UINT(n - 1024);
}

TEST(Menus, SavedSessionsLaunchInStoreOrder) {
  clear_root();
  // Walk order: folders first, then sessions, each by bytes; the numbers
  // count sessions across the whole tree.
  MultiServer base_server, inner_server, alpha_server, odd_server, nested_server;
  const std::string odd = "odd -sr registry://Software/Morva-tests/nowhere -ro";
  put_folder("f1");
  put_folder("f1\\f2");
  put_session("f1\\f2\\deep", nested_server.port(), "menus deep");  // 0
  put_session("f1\\inner", inner_server.port(), "menus inner");     // 1
  put_session("alpha", alpha_server.port(), "menus alpha");         // 2
  put_session("base", base_server.port(), "menus base");            // 3
  put_session(odd, odd_server.port(), "menus odd");                 // 4
  put_folder("zempty");

  Instance base;
  ASSERT_TRUE(base.start(base_server, "base", "menus base"));
  struct Case {
    int n;
    MultiServer* server;
    const char* title;
  };
  const Case cases[] = {{2, &alpha_server, "menus alpha"},
                        {1, &inner_server, "menus inner"},
                        {0, &nested_server, "menus deep"},
                        {4, &odd_server, "menus odd"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // As the system menu sends it, and as the context menu does.
    if (c.n % 2)
      PostMessageA(base.window, WM_COMMAND, saved_session_id(c.n), 0);
    else
      PostMessageA(base.window, WM_SYSCOMMAND, saved_session_id(c.n), 0);
    MultiServer::Peer* peer = c.server->accept_peer();
    ASSERT_NE(peer, nullptr);
    HWND w = wait_for_title(c.title, base.morva.pid());
    ASSERT_NE(w, nullptr);
    OtherProcess child(w);
    ASSERT_TRUE(MultiServer::sync(peer));
    MultiServer::close_peer(peer);
    EXPECT_TRUE(child.ended());
  }
  // Past the last session, and an id inside a folder's range that no item
  // has: nothing starts and the session goes on.
  PostMessageA(base.window, WM_SYSCOMMAND, saved_session_id(5), 0);
  PostMessageA(base.window, WM_SYSCOMMAND, 352, LPARAM(saved_session_id(40)));
  ASSERT_TRUE(MultiServer::sync(base.peer));
  EXPECT_EQ(alpha_server.accept_peer(500), nullptr);
  MultiServer::close_peer(base.peer);
  EXPECT_EQ(base.morva.wait_exit(), 0);
}

// Popup menus of process pid that are showing, in creation order.
std::vector<HWND> shown_menus(DWORD pid) {
  std::vector<HWND> out;
  for (const uiprobe::Window& w : uiprobe::list_top_level(pid))
    if (w.visible && w.class_name == "#32768") out.push_back(w.hwnd);
  return out;
}

std::vector<HWND> wait_for_menus(DWORD pid, size_t n, int timeout_ms = 10000) {
  DWORD start = GetTickCount();
  for (;;) {
    std::vector<HWND> m = shown_menus(pid);
    if (m.size() >= n || int(GetTickCount() - start) > timeout_ms) return m;
    Sleep(25);
  }
}

// Brings up the context menu of a session window with Ctrl and the right
// button and opens its saved-sessions sub-menu with "v" (its first entry
// selected). Returns the sub-menu, or null.
HWND open_saved_sessions_menu(HWND window, DWORD pid) {
  PostMessageA(window, WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, MAKELPARAM(20, 20));
  std::vector<HWND> menus = wait_for_menus(pid, 1);
  if (menus.size() != 1) return nullptr;
  HWND context = menus[0];
  PostMessageA(context, WM_KEYDOWN, 'V', 0);
  PostMessageA(context, WM_CHAR, 'v', 0);
  menus = wait_for_menus(pid, 2);
  if (menus.size() != 2) return nullptr;
  return menus[0] == context ? menus[1] : menus[0];
}

// The height of the context menu of a session window (brought up with
// Ctrl and the right button, then dismissed), or -1.
int context_menu_height(HWND window, DWORD pid) {
  PostMessageA(window, WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, MAKELPARAM(20, 20));
  std::vector<HWND> menus = wait_for_menus(pid, 1);
  if (menus.size() != 1) return -1;
  RECT r;
  GetWindowRect(menus[0], &r);
  PostMessageA(menus[0], WM_KEYDOWN, VK_ESCAPE, 0);
  DWORD start = GetTickCount();
  while (!shown_menus(pid).empty() && GetTickCount() - start < 5000) Sleep(25);
  return r.bottom - r.top;
}

TEST(Menus, SavedSessionsMenuIsDrawnAndChosen) {
  clear_root();
  MultiServer base_server, chosen_server;
  put_session("draw a", chosen_server.port(), "menus chosen");
  put_session("draw base", base_server.port(), "menus draw base");
  put_folder("draw folder");
  // A session's own icon is drawn in its entry.
  put_text(key_of("draw a").c_str(), "WindowIcon", "shell32.dll,3");
  Instance base;
  ASSERT_TRUE(base.start(base_server, "draw base", "menus draw base"));
  DWORD pid = base.morva.pid();
  // The saved sessions open with the first entry (the folder) selected;
  // Down moves to the first session and Return chooses it.
  HWND sub = open_saved_sessions_menu(base.window, pid);
  ASSERT_NE(sub, nullptr);
  // Three entries, each as high as the tallest of text, small icon and
  // check mark plus two pixels.
  RECT r;
  GetClientRect(sub, &r);
  int item = GetSystemMetrics(SM_CYSMICON);
  if (GetSystemMetrics(SM_CYMENUCHECK) > item) item = GetSystemMetrics(SM_CYMENUCHECK);
  EXPECT_GE(r.bottom - r.top, 3 * (item + 2));
  EXPECT_LE(r.bottom - r.top, 3 * (item + 2) + 3 * 12 + 8);
  int w = 0, h = 0;
  std::vector<unsigned> px;
  COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  unsigned highlight = unsigned(GetRValue(hl)) << 16 | unsigned(GetGValue(hl)) << 8 | GetBValue(hl);
  size_t lit = 0;
  // Until it has been drawn.
  for (DWORD start = GetTickCount(); GetTickCount() - start < 5000; Sleep(50)) {
    ASSERT_TRUE(uiprobe::capture_client_pixels(sub, &w, &h, &px));
    lit = 0;
    for (unsigned p : px) lit += p == highlight;
    if (lit > size_t(w) * 4) break;
  }
  if (const char* shot = getenv("MORVA_MENU_SCREENSHOT")) uiprobe::capture_client(sub, shot);
  EXPECT_GT(lit, size_t(w) * 4) << "the selected entry is drawn highlighted";
  // Entries 1 and 2 are sessions: one with its own icon, one with the
  // program's, in the same place.
  int ih = GetSystemMetrics(SM_CYSMICON), iw = GetSystemMetrics(SM_CXSMICON);
  int row = h / 3, differ = 0;
  for (int y = 0; y < ih && y < row; y++)
    for (int x = 2; x < 2 + iw && x < w; x++)
      differ += px[size_t(row + (row - ih) / 2 + y) * size_t(w) + size_t(x)] !=
                px[size_t(2 * row + (row - ih) / 2 + y) * size_t(w) + size_t(x)];
  EXPECT_GT(differ, iw * ih / 8);
  PostMessageA(sub, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageA(sub, WM_KEYDOWN, VK_RETURN, 0);
  MultiServer::Peer* peer = chosen_server.accept_peer();
  ASSERT_NE(peer, nullptr);
  HWND chosen = wait_for_title("menus chosen", pid);
  ASSERT_NE(chosen, nullptr);
  OtherProcess child(chosen);
  MultiServer::close_peer(peer);
  EXPECT_TRUE(child.ended());
  MultiServer::close_peer(base.peer);
  EXPECT_EQ(base.morva.wait_exit(), 0);
}

// A session without an icon of its own is drawn with the program's icon,
// even when the running session has a WindowIcon of its own: as a session
// whose WindowIcon names the program's icon.
TEST(Menus, SessionsWithoutAnIconShowTheProgramsIcon) {
  clear_root();
  MultiServer base_server;
  put_session("icon a", 1, "menus icon a");
  put_session("icon b", 1, "menus icon b");
  put_session("icon c", 1, "menus icon c");
  put_session("icon base", base_server.port(), "menus icon base");
  put_text(key_of("icon c").c_str(), "WindowIcon", (morva_exe_path() + ",0").c_str());
  put_text(key_of("icon base").c_str(), "WindowIcon", "shell32.dll,3");
  Instance base;
  ASSERT_TRUE(base.start(base_server, "icon base", "menus icon base"));
  DWORD pid = base.morva.pid();
  HWND sub = open_saved_sessions_menu(base.window, pid);
  ASSERT_NE(sub, nullptr);
  // Entries in the store's order: "icon a" (selected), "icon b", "icon base",
  // "icon c".
  const int entries = 4;
  int ih = GetSystemMetrics(SM_CYSMICON), iw = GetSystemMetrics(SM_CXSMICON);
  auto icon_area = [&](const std::vector<unsigned>& px, int w, int h, int entry) {
    int row = h / entries;
    std::vector<unsigned> out;
    for (int y = 0; y < ih && y < row; y++)
      for (int x = 2; x < 2 + iw && x < w; x++)
        out.push_back(px[size_t(entry * row + (row - ih) / 2 + y) * size_t(w) + size_t(x)]);
    return out;
  };
  // The entries' rows need not start exactly at multiples of the height:
  // compare at the best of a few small shifts.
  auto differing = [&](const std::vector<unsigned>& px, int w, int h, int e1, int e2) {
    int row = h / entries;
    size_t best = SIZE_MAX;
    for (int dy = -4; dy <= 4; dy++) {
      size_t n = 0;
      for (int y = 0; y < ih; y++)
        for (int x = 2; x < 2 + iw && x < w; x++) {
          int y1 = e1 * row + (row - ih) / 2 + y, y2 = e2 * row + (row - ih) / 2 + y + dy;
          if (y2 < 0 || y2 >= h) {
            n++;
            continue;
          }
          n += px[size_t(y1) * size_t(w) + size_t(x)] != px[size_t(y2) * size_t(w) + size_t(x)];
        }
      if (n < best) best = n;
    }
    return best;
  };
  int w = 0, h = 0;
  std::vector<unsigned> px;
  COLORREF menu = GetSysColor(COLOR_MENU);
  unsigned menu_bg = unsigned(GetRValue(menu)) << 16 | unsigned(GetGValue(menu)) << 8 |
                     GetBValue(menu);
  // Until the icons have been drawn.
  bool drawn = false;
  for (DWORD start = GetTickCount(); !drawn && GetTickCount() - start < 5000; Sleep(50)) {
    ASSERT_TRUE(uiprobe::capture_client_pixels(sub, &w, &h, &px));
    drawn = true;
    for (int entry = 1; entry < entries; entry++) {
      std::vector<unsigned> a = icon_area(px, w, h, entry);
      size_t painted = 0;
      for (unsigned p : a) painted += p != menu_bg;
      drawn = drawn && painted > a.size() / 8;
    }
  }
  EXPECT_TRUE(drawn);
  // "icon b" has no icon, "icon base" has shell32's, "icon c" the program's.
  const size_t area = size_t(iw) * size_t(ih);
  EXPECT_LT(differing(px, w, h, 1, 3), area / 16);
  EXPECT_GT(differing(px, w, h, 1, 2), area / 8);
  // Escape closes one menu at a time.
  for (size_t open = 2; open > 0; open--) {
    std::vector<HWND> now = shown_menus(pid);
    if (now.empty()) break;
    PostMessageA(now.back(), WM_KEYDOWN, VK_ESCAPE, 0);
    for (DWORD start = GetTickCount();
         shown_menus(pid).size() >= open && GetTickCount() - start < 5000;)
      Sleep(25);
  }
  EXPECT_TRUE(shown_menus(pid).empty());
  MultiServer::close_peer(base.peer);
  EXPECT_EQ(base.morva.wait_exit(), 0);
}

TEST(Menus, ManySavedSessionsAllLaunch) {
  clear_root();
  // More sessions than 4096 + 16 n reaches below 0x5000. The ones that are
  // never started hold only their protocol.
  MultiServer first_high_server, last_server, base_server;
  const int count = 1100;
  char name[32];
  for (int i = 0; i < count; i++) {
    snprintf(name, sizeof name, "many%04d", i);
    if (i == 1024)
      put_session(name, first_high_server.port(), name);
    else if (i == count - 1)
      put_session(name, last_server.port(), name);
    else
      put_text(key_of(name).c_str(), "Protocol", "raw");
  }
  put_session("zbase", base_server.port(), "menus zbase");
  Instance base;
  ASSERT_TRUE(base.start(base_server, "zbase", "menus zbase"));
  // A click of the first button (identifier 0x5001) is no saved session.
  PostMessageA(base.window, WM_COMMAND, 0x5001, 0);
  PostMessageA(base.window, WM_SYSCOMMAND, 0x5000, 0);
  ASSERT_TRUE(MultiServer::sync(base.peer));
  EXPECT_EQ(first_high_server.accept_peer(1000), nullptr);
  const struct {
    int n;
    MultiServer* server;
    const char* title;
  } cases[] = {{1024, &first_high_server, "many1024"}, {count - 1, &last_server, "many1099"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    PostMessageA(base.window, WM_SYSCOMMAND, saved_session_id(c.n), 0);
    MultiServer::Peer* peer = c.server->accept_peer();
    ASSERT_NE(peer, nullptr);
    HWND w = wait_for_title(c.title, base.morva.pid());
    ASSERT_NE(w, nullptr);
    OtherProcess child(w);
    MultiServer::close_peer(peer);
    EXPECT_TRUE(child.ended());
  }
  MultiServer::close_peer(base.peer);
  EXPECT_EQ(base.morva.wait_exit(), 0);
  clear_root();
}

TEST(Menus, EmptyStoreLaunchesNothing) {
  clear_root();
  // The one session is given on the command line; the store is empty, so
  // the menu holds only the greyed "(Empty)".
  RawServer server;
  MorvaProcess morva;
  ASSERT_TRUE(morva.start("-raw 127.0.0.1 -P " + std::to_string(server.port())));
  ASSERT_TRUE(server.accept_peer(20000));
  HWND w = uiprobe::wait_for_window(morva.pid(), "127.0.0.1 - Morva", 20000);
  ASSERT_NE(w, nullptr);
  PostMessageA(w, WM_SYSCOMMAND, saved_session_id(0), 0);
  PostMessageA(w, WM_COMMAND, 512, 0);
  PostMessageA(w, WM_SYSCOMMAND, 352, LPARAM(saved_session_id(0)));
  // Raw sessions edit lines locally by default: a line arrives whole.
  uiprobe::send_chars(w, "alive");
  uiprobe::send_key(w, VK_RETURN);
  EXPECT_EQ(server.take(7).substr(0, 5), "alive");
  server.close_peer();
  EXPECT_EQ(morva.wait_exit(), 0);
}

TEST(Menus, DuplicateSession) {
  clear_root();
  MultiServer server;
  put_session("dup", server.port(), "menus dup");
  Instance first;
  ASSERT_TRUE(first.start(server, "dup", "menus dup"));
  PostMessageA(first.window, WM_SYSCOMMAND, 48, 0);
  MultiServer::Peer* second = server.accept_peer();
  ASSERT_NE(second, nullptr);
  HWND w = wait_for_title("menus dup", first.morva.pid());
  ASSERT_NE(w, nullptr);
  OtherProcess copy(w);
  ASSERT_TRUE(MultiServer::sync(second));
  uiprobe::send_chars(w, "dup");
  EXPECT_EQ(MultiServer::take(second, 3), "dup");
  // The copy holds nothing of the first session: closing the first ends
  // its connection while the copy runs on.
  uiprobe::close_window(first.window);
  EXPECT_EQ(first.morva.wait_exit(), 0);
  EXPECT_TRUE(MultiServer::wait_closed(first.peer));
  ASSERT_TRUE(MultiServer::sync(second));
  MultiServer::close_peer(second);
  EXPECT_TRUE(copy.ended());
}

// A box of a process other than `except` with this caption.
HWND wait_for_box_titled(const char* caption, DWORD except, int timeout_ms = 20000) {
  DWORD start = GetTickCount();
  while (int(GetTickCount() - start) < timeout_ms) {
    for (const uiprobe::Window& w : uiprobe::list_top_level(0))
      if (w.visible && w.class_name == "#32770" && w.title == caption && w.pid != except)
        return w.hwnd;
    Sleep(25);
  }
  return nullptr;
}

TEST(Menus, NewSessionStartsTheProgramWithNoArguments) {
  clear_root();
  MultiServer server;
  put_session("new base", server.port(), "menus new base");
  Instance base;
  ASSERT_TRUE(base.start(server, "new base", "menus new base"));
  // A start without arguments reads "Default Settings" alone (of the same
  // root, which the environment names): here a serial line on COM1, which
  // the test prefix leads to a device that does not exist. Given this
  // session's settings, the new instance would connect to the server.
  std::string k = key_of("Default Settings");
  put_text(k.c_str(), "Protocol", "serial");
  put_int(k.c_str(), "PortNumber", 1);
  PostMessageA(base.window, WM_SYSCOMMAND, 32, 0);
  HWND box = wait_for_box_titled("Morva Error", base.morva.pid());
  ASSERT_NE(box, nullptr);
  OtherProcess fresh(box);
  uiprobe::MessageBoxContent m;
  ASSERT_TRUE(uiprobe::read_message_box(box, &m));
  EXPECT_EQ(m.text.rfind("Unable to open connection to\nCOM1\nError initializing COM1: ", 0), 0u)
      << m.text;
  ASSERT_TRUE(uiprobe::press_button(box, "OK"));
  ASSERT_TRUE(fresh.ended());
  DWORD code = 0;
  GetExitCodeProcess(fresh.h, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(server.accept_peer(500), nullptr);
  delete_tree(k.c_str());
  ASSERT_TRUE(MultiServer::sync(base.peer));
  MultiServer::close_peer(base.peer);
  EXPECT_EQ(base.morva.wait_exit(), 0);
}

TEST(Menus, SpecialCommands) {
  clear_root();
  // Raw has no special commands: the ids do nothing, and the menu has no
  // "Special Command" entry.
  int raw_menu = 0;
  {
    MultiServer server;
    put_session("raw specials", server.port(), "menus raw");
    Instance s;
    ASSERT_TRUE(s.start(server, "raw specials", "menus raw"));
    PostMessageA(s.window, WM_SYSCOMMAND, 1024, 0);
    PostMessageA(s.window, WM_COMMAND, 1024 + 16, 0);
    ASSERT_TRUE(MultiServer::sync(s.peer));
    raw_menu = context_menu_height(s.window, s.morva.pid());
    ASSERT_GT(raw_menu, 0);
    MultiServer::close_peer(s.peer);
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
  // Telnet: every entry of its list by index; separators and the greyed
  // Redial send nothing.
  MultiServer server;
  put_session("telnet specials", server.port(), "menus telnet", "telnet");
  Instance s;
  ASSERT_TRUE(s.start(server, "telnet specials", "menus telnet"));
  MultiServer::take(s.peer, 100000, 1500);  // the opening negotiation
  struct Case {
    UINT id;
    std::string bytes;
  };
  const Case cases[] = {
      {1024 + 16 * 0, "\xff\xf6"},   // Are You There
      {1024 + 16 * 3, "\xff\xf7"},   // Erase Character
      {1024 + 16 * 7, ""},           // separator
      {816, ""},                     // Redial, greyed
      {1024 + 16 * 8, "\xff\xee"},   // Abort Process
      {1024 + 16 * 10, "\xff\xf4"},  // Interrupt Process
      {1024 + 16 * 14, "\xff\xec"},  // End Of File
      {1024 + 16 * 15, ""},          // past the end of the list
  };
  std::string want;
  for (const Case& c : cases) {
    PostMessageA(s.window, (c.id & 16) ? WM_COMMAND : WM_SYSCOMMAND, c.id, 0);
    want += c.bytes;
  }
  std::string got = MultiServer::take(s.peer, want.size() + 1, 1500);
  EXPECT_EQ(hex(got), hex(want));
  // Telnet's menu has the sub-menu and a separator more.
  EXPECT_GT(context_menu_height(s.window, s.morva.pid()), raw_menu + 4);
  MultiServer::close_peer(s.peer);
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

TEST(Menus, ChangeSettingsChangesNothing) {
  clear_root();
  MultiServer server;
  put_session("reconf", server.port(), "menus reconf");
  Instance s;
  ASSERT_TRUE(s.start(server, "reconf", "menus reconf"));
  PostMessageA(s.window, WM_SYSCOMMAND, 80, 0);
  PostMessageA(s.window, WM_COMMAND, 80, 0);
  ASSERT_TRUE(MultiServer::sync(s.peer));
  EXPECT_EQ(uiprobe::text_of(s.window), "menus reconf");
  uiprobe::send_chars(s.window, "go on");
  EXPECT_EQ(MultiServer::take(s.peer, 5), "go on");
  MultiServer::close_peer(s.peer);
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

TEST(Menus, LoginScript) {
  clear_root();
  struct Case {
    const char* script;
    int lf_implies_cr;
    const char* server_text;  // sent once the first reply is in
    std::string expect;
  };
  const Case cases[] = {
      {"\"\" first-reply", 0, nullptr, "first-reply\n"},
      {"\"\" first-reply", 1, nullptr, "first-reply\r\n"},
      {"\"\" user login: pw \"\"", 0, "xx login: ", "user\npw\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    MultiServer server;
    put_session("script", server.port(), "menus script");
    std::string k = key_of("script");
    put_int(k.c_str(), "SecondaryLogin", 1);
    put_text(k.c_str(), "SecondaryLoginScript", c.script);
    put_int(k.c_str(), "LFImpliesCR", DWORD(c.lf_implies_cr));
    Instance s;
    ASSERT_TRUE(s.start(server, "script", "menus script"));
    std::string first = c.server_text ? "user\n" : c.expect;
    std::string got = MultiServer::take(s.peer, first.size());
    if (c.server_text) {
      MultiServer::send_text(s.peer, c.server_text);
      got += MultiServer::take(s.peer, c.expect.size() - got.size());
    }
    EXPECT_EQ(hex(got), hex(c.expect));
    // Nothing more: the terminal answers only the status request.
    ASSERT_TRUE(MultiServer::sync(s.peer));
    MultiServer::close_peer(s.peer);
    EXPECT_EQ(s.morva.wait_exit(), 0);
  }
}

TEST(Menus, ImeCharactersFollowTheInputLanguage) {
  clear_root();
  MultiServer server;
  put_session("ime", server.port(), "menus ime");
  put_text(key_of("ime").c_str(), "LineCodePage", "UTF-8");
  put_int(key_of("ime").c_str(), "UseSystemColours", 1);
  Instance s;
  ASSERT_TRUE(s.start(server, "ime", "menus ime"));
  // The window takes IME characters as bytes of the input language's code
  // page (the system converts the posted character to it).
  struct Case {
    UINT_PTR layout;
    wchar_t ch;
    std::string bytes;
  };
  const Case cases[] = {
      {0x04190419, 0x0430, "\xd0\xb0"},  // Russian: code page 1251
      {0x04090409, 0x00E0, "\xc3\xa0"},  // US English: code page 1252
      {0x04080408, 0x03B0, "\xce\xb0"},  // Greek: code page 1253
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    PostMessageA(s.window, WM_INPUTLANGCHANGE, 1, LPARAM(c.layout));
    PostMessageW(s.window, WM_IME_CHAR, c.ch, 1);
    EXPECT_EQ(hex(MultiServer::take(s.peer, c.bytes.size())), hex(c.bytes));
  }
  // Moving the window keeps the session going; a change of the system
  // colours repaints in them.
  SetWindowPos(s.window, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PostMessageA(s.window, WM_SYSCOLORCHANGE, 0, 0);
  ASSERT_TRUE(MultiServer::sync(s.peer));
  COLORREF bg = GetSysColor(COLOR_WINDOW);
  unsigned want = unsigned(GetRValue(bg)) << 16 | unsigned(GetGValue(bg)) << 8 | GetBValue(bg);
  int w = 0, h = 0;
  std::vector<unsigned> px;
  ASSERT_TRUE(capture_until(
      s.window,
      [&](int pw, int ph, const std::vector<unsigned>& p) {
        return p[size_t(ph / 2) * size_t(pw) + size_t(pw - 2)] == want;
      },
      &w, &h, &px));
  EXPECT_EQ(px[size_t(h / 2) * size_t(w) + size_t(w - 2)], want);
  MultiServer::close_peer(s.peer);
  EXPECT_EQ(s.morva.wait_exit(), 0);
}

}  // namespace
