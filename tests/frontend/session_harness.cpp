/*
 * Sets up and drives one terminal window for a test: settings go to the registry, then the window
 * is launched to load them and connects back to a loopback socket the test holds. Settings must
 * therefore be written before Session::start(). A reader thread gathers what the window sends in a
 * buffer behind a mutex, and take() drains it. The polling loops subtract unsigned GetTickCount
 * values, which stays right when the counter wraps.
 */
#include "tests/frontend/session_harness.h"

#include <cstdio>

#include "tests/win32/uiprobe.h"

namespace {
constexpr const char* kSessions = "Software\\Oxtenbridge\\Halde\\Sessions\\";
}  // namespace

std::string store_key_name(const std::string& name) {
  std::string out;
  char b[4];
  for (unsigned char c : name) {
    // The loop variable is unsigned so that byte 0xe9 becomes "%E9", which with its NUL just fills
    // b. A blank is escaped too: "test clipboard" gives "test%20clipboard".
    if (c <= ' ' || c == '%' || c == '*' || c == '?' || c >= 0x7f) {
      snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out;
}

TestSession::TestSession(std::string name) : name_(std::move(name)) { clear(); }

std::string TestSession::key() const { return kSessions + store_key_name(name_); }

void TestSession::set(const char* setting, DWORD value) { put_int(key().c_str(), setting, value); }

void TestSession::set(const char* setting, const char* text) {
  put_text(key().c_str(), setting, text);
}

void TestSession::clear() {
  delete_tree(key().c_str());
  put_text(key().c_str(), "Protocol", "raw");
}

void set_window_defaults(TestSession& s, DWORD close_on_exit) {
  // Has to come first: it deletes the whole key, and the values below with it.
  s.clear();
  s.set("LocalEcho", 1);
  s.set("LocalEdit", 1);
  s.set("FontQuality", 2);
  s.set("CloseOnExit", close_on_exit);
}

SOCKET loopback_listener(int backlog, int* port) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(l, backlog);
  int len = sizeof a;
  // Port 0 left the choice to bind, so the number is known only by asking afterwards.
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return l;
}

RawServer::RawServer() { listener_ = loopback_listener(1, &port_); }

RawServer::~RawServer() {
  // Shutting the connection down ends the reader's recv, so the join below can finish. Destroying
  // a thread that is still joinable would end the program.
  close_peer();
  closesocket(listener_);
  if (reader_.joinable()) reader_.join();
}

bool RawServer::accept_peer(int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(listener_, &set);
  timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  if (select(0, &set, nullptr, nullptr, &tv) != 1) return false;
  peer_ = accept(listener_, nullptr, nullptr);
  if (peer_ == INVALID_SOCKET) return false;
  // Assigning over a joinable thread ends the program, so one server can accept successfully only
  // once.
  reader_ = std::thread([this] {
    char buf[4096];
    for (;;) {
      int n = recv(peer_, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::lock_guard<std::mutex> g(mu_);
      received_.append(buf, size_t(n));
    }
  });
  return true;
}

void RawServer::send_text(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    int n = send(peer_, s.data() + done, int(s.size() - done), 0);
    if (n <= 0) return;
    done += size_t(n);
  }
}

void RawServer::close_peer() {
  if (peer_ != INVALID_SOCKET) {
    shutdown(peer_, SD_BOTH);
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
  }
}

std::string RawServer::take(size_t n, int timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(mu_);
      // Test and clear share one lock, so no byte is lost between them. The caller gets the whole
      // buffer: more than n if more has come, less on a timeout.
      if (received_.size() >= n || int(GetTickCount() - start) > timeout_ms) {
        std::string out = received_;
        received_.clear();
        return out;
      }
    }
    Sleep(10);
  }
}

std::string file_text(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

std::string hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char c : s) {
    snprintf(b, sizeof b, "%02x ", c);
    out += b;
  }
  return out;
}

HWND wait_for_box(DWORD pid, int timeout_ms) {
  DWORD start = GetTickCount();
  while (int(GetTickCount() - start) < timeout_ms) {
    for (const uiprobe::Window& w : uiprobe::list_top_level(pid))
      if (w.visible && w.class_name == "#32770") return w.hwnd;
    Sleep(25);
  }
  return nullptr;
}

bool sync_terminal(RawServer& server) {
  server.send_text("\033[5n");
  // take() returns everything pending, so any byte before the answer makes this false; tests use
  // that to show that nothing else was sent.
  return server.take(4) == "\033[0n";
}

bool capture_until(HWND window,
                   const std::function<bool(int w, int h, const std::vector<unsigned>& px)>& ready,
                   int* w, int* h, std::vector<unsigned>* px, int timeout_ms) {
  DWORD start = GetTickCount();
  for (;;) {
    if (!uiprobe::capture_client_pixels(window, w, h, px)) return false;
    if (ready(*w, *h, *px) || int(GetTickCount() - start) > timeout_ms) return true;
    Sleep(50);
  }
}

bool Session::start(const std::string& extra) {
  // The quotes keep a name with blanks one argument. The server has listened since its
  // construction, so the window can connect as soon as it runs.
  std::string args = "-load \"" + saved_.name() + "\" -raw 127.0.0.1 -P " +
                     std::to_string(server.port());
  if (!extra.empty()) args += " " + extra;
  if (!(offscreen ? morva.start_offscreen(args) : morva.start(args))) return false;
  if (!server.accept_peer(20000)) return false;
  window = uiprobe::wait_for_window(morva.pid(), "127.0.0.1 - Morva", 20000, morva.handle());
  return window != nullptr;
}
