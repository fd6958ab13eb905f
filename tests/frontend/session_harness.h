// What the session-window tests share: a saved session of the test's own in
// the registry (so that test programs can run side by side), a raw TCP peer
// that records what the window sends, and a running morva.exe connected to it.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/morva_process.h"

// A session name as the store escapes it below its root (%XX for blanks,
// controls, "%", "*", "?" and bytes above 126; a backslash separates
// folders and stays).
std::string store_key_name(const std::string& name);

// A saved session under a name of the test's own; the window loads it with
// -load. Starts empty (only keys set here differ from the defaults).
class TestSession {
 public:
  explicit TestSession(std::string name);
  const std::string& name() const { return name_; }
  std::string key() const;
  void set(const char* setting, DWORD value);
  void set(const char* setting, const char* text);
  void clear();

 private:
  std::string name_;
};

// The settings every window test starts from: local echo and editing forced
// off (keys go out as typed), no antialiasing (exact colours in glyphs), and
// the given CloseOnExit (0 never, 1 only on clean exit, 2 always). Clears
// what an earlier test set.
void set_window_defaults(TestSession& s, DWORD close_on_exit = 1);

// A listening TCP socket on 127.0.0.1 at a port the system picks.
SOCKET loopback_listener(int backlog, int* port);

// One raw TCP peer on 127.0.0.1: accepts one connection and records what it
// receives.
class RawServer {
 public:
  RawServer();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  int port() const { return port_; }
  bool accept_peer(int timeout_ms);
  void send_text(const std::string& s);
  void close_peer();
  // Waits until at least n bytes arrived (or the time runs out); takes them.
  std::string take(size_t n, int timeout_ms = 5000);

 private:
  SOCKET listener_ = INVALID_SOCKET, peer_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::string received_;
};

// Bytes as "1b 5b 41 " for readable comparisons.
std::string hex(const std::string& s);
// The whole of a file, or "" when it cannot be read.
std::string file_text(const std::string& path);

// A visible message box of process pid, or null after the timeout.
HWND wait_for_box(DWORD pid, int timeout_ms);

// The terminal has processed everything sent before: ask for a status report
// and wait for its answer. False when it did not come.
bool sync_terminal(RawServer& server);

// Captures the client area (rows of 0xRRGGBB, top row first) until `ready`
// accepts the picture or the time runs out: the display update runs on a
// short timer, and later on a loaded machine. False when no capture could be
// taken; otherwise the last capture is left in *w, *h, *px either way.
bool capture_until(HWND window,
                   const std::function<bool(int w, int h, const std::vector<unsigned>& px)>& ready,
                   int* w, int* h, std::vector<unsigned>* px, int timeout_ms = 10000);

// morva.exe running the saved session as a raw connection to its own server.
struct Session {
  explicit Session(TestSession& saved) : saved_(saved) {}
  RawServer server;
  MorvaProcess morva;
  HWND window = nullptr;
  // Set before start: the window opens off the display (for tests that
  // look at no pixels; see MorvaProcess::start_offscreen).
  bool offscreen = false;
  // Starts "-load NAME -raw 127.0.0.1 -P PORT EXTRA" and waits for the
  // connection and the window titled "127.0.0.1 - Morva".
  bool start(const std::string& extra = "");

 private:
  TestSession& saved_;
};
