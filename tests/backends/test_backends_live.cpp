// The Raw, Telnet and Rlogin back ends over real sockets: against telnetd
// and rlogind logging in the test account (ports from with-login-servers.sh),
// and against peers of this test made with the socket layer's own listener
// where a server's side must be watched byte by byte. The same source runs
// natively and, in the win32 build, under Wine with real WinSock.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "config/settings.h"
#include "transport/network.h"
#include "transport/proxy.h"
#include "util/memory.h"
#include "util/timer.h"

namespace {

constexpr const char* kUser = "morvatest";
constexpr const char* kPassword = "morva-test-pw";
constexpr int kWaitMs = 15000;

struct FakeFrontend : Frontend {
  std::string output;
  std::vector<std::string> events;
  std::string fatal;
  bool exited = false;
  int specials_updates = 0;
  // What deliver_output reports as held: by default nothing is held.
  bool hold_everything = false;
  int held = 0;

  int deliver_output(bool, const char* data, int len) override {
    output.append(data, len);
    if (hold_everything) held += len;
    return held;
  }
  void deliver_untrusted_output(const char*, int) override {}
  int prompt_user(PromptSet*, const unsigned char*, int) override { return 0; }
  void log_event(const char* text) override { events.push_back(text); }
  void fatal_error(const char* format, ...) override {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fatal = buf;
  }
  void notify_remote_exit() override {
    exited = true;
    fatal_before_exit = !fatal.empty();
  }
  bool fatal_before_exit = false;
  void update_specials_menu() override { specials_updates++; }
  int verify_host_key(const char*, int, const char*, const char*, const char*, QuestionCallback,
                      void*) override {
    return 1;
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 1;
  }
  void set_busy_status(int) override {}

  bool has_event(const std::string& e) const {
    for (const auto& x : events)
      if (x == e) return true;
    return false;
  }
};

void start_network() {
  static bool started = false;
  if (started) return;
  started = true;
  net_init();
  net_set_window(net_create_event_window());
}

template <typename F> bool pump(F done, int timeout_ms = kWaitMs) {
  return net_poll_until(done, timeout_ms);
}

int env_port(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

SessionConfig base_config() {
  SessionConfig cfg{};
  std::strcpy(cfg.HostName, "127.0.0.1");
  std::strcpy(cfg.TerminalType, "xterm");
  std::strcpy(cfg.TerminalSpeed, "38400,38400");
  cfg.TermWidth = 80;
  cfg.TermHeight = 24;
  cfg.TCPNoDelay = 1;
  cfg.ProxyMethod = PROXY_NONE;
  return cfg;
}

// A started back end and its fake front end.
struct Session {
  FakeFrontend fe;
  std::unique_ptr<Backend> be;
  std::string real_host;
  ErrorText error = nullptr;

  Session(const BackendKind& kind, const SessionConfig& cfg, const char* host, int port) {
    char* rh = nullptr;
    error = kind.start(&fe, &be, cfg, host, port, &rh, cfg.TCPNoDelay != 0, false);
    if (rh) {
      real_host = rh;
      mem_free(rh);
    }
  }
  bool wait_for(const std::string& text, size_t from = 0, int timeout_ms = kWaitMs) {
    return pump([&] { return fe.output.find(text, from) != std::string::npos || !be->is_connected(); },
                timeout_ms) &&
           fe.output.find(text, from) != std::string::npos;
  }
  void type(const std::string& text) { be->send(text.data(), static_cast<int>(text.size())); }
};

// The end of a line for each protocol as the line discipline would send it.
void enter(Session& s, bool telnet) {
  if (telnet) s.be->send_special(TS_EOL);
  else s.type("\r");
}

// Logs in through /bin/login (telnetd always, rlogind without .rhosts) and
// waits for the shell to answer.
void login(Session& s, bool telnet, bool needs_name) {
  if (needs_name) {
    ASSERT_TRUE(s.wait_for("login: ")) << s.fe.output;
    s.type(kUser);
    enter(s, telnet);
  }
  ASSERT_TRUE(s.wait_for("assword:")) << s.fe.output;
  size_t pw = s.fe.output.size();
  s.type(kPassword);
  enter(s, telnet);
  // Input typed before the shell runs may be flushed by login: wait for the
  // prompt first.
  ASSERT_TRUE(s.wait_for("$ ", pw)) << s.fe.output;
  // $((6*7)) is echoed as typed, so only the shell's answer matches.
  size_t mark = s.fe.output.size();
  s.type("echo LOGGED$((6*7))IN");
  enter(s, telnet);
  ASSERT_TRUE(s.wait_for("LOGGED42IN", mark)) << s.fe.output;
}

// Runs `stty size` and returns "rows cols".
std::string stty_size(Session& s, bool telnet) {
  size_t mark = s.fe.output.size();
  s.type("echo SZ:$(stty size):ZS");
  enter(s, telnet);
  std::string answer = "(no answer)";
  // The echoed command also holds "SZ:", followed by "$(": skip it.
  auto find_answer = [&] {
    for (size_t b = s.fe.output.find("SZ:", mark); b != std::string::npos;
         b = s.fe.output.find("SZ:", b + 3)) {
      if (b + 3 < s.fe.output.size() && s.fe.output[b + 3] >= '0' && s.fe.output[b + 3] <= '9') {
        size_t e = s.fe.output.find(":ZS", b);
        if (e == std::string::npos) return false;
        answer = s.fe.output.substr(b + 3, e - b - 3);
        return true;
      }
    }
    return false;
  };
  pump(find_answer);
  return answer;
}

class LiveServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_network(); }
  void SetUp() override {
    telnet_port_ = env_port("MORVA_TELNET_PORT");
    rlogin_port_ = env_port("MORVA_RLOGIN_PORT");
    ASSERT_NE(telnet_port_, 0) << "run through tests/backends/with-login-servers.sh";
    ASSERT_NE(rlogin_port_, 0) << "run through tests/backends/with-login-servers.sh";
  }
  int telnet_port_ = 0, rlogin_port_ = 0;
};

TEST_F(LiveServers, TelnetLogsInNegotiatesAndRunsCommands) {
  SessionConfig cfg = base_config();
  std::strcpy(cfg.UserName, kUser);
  Session s(telnet_backend, cfg, "127.0.0.1", telnet_port_);
  ASSERT_EQ(s.error, nullptr) << s.error;
  EXPECT_TRUE(s.be->is_connected());
  EXPECT_EQ(s.be->exit_code(), -1);
  EXPECT_EQ(s.fe.specials_updates, 1);
  login(s, true, true);

  // The negotiation as the event log tells it.
  for (const char* line : {"Looking up host \"127.0.0.1\"", "client:\tWILL NAWS", "client:\tDO ECHO",
                           "server:\tDO TTYPE", "server:\tDO NAWS", "client:\tSB NAWS 80,24",
                           "server:\tSB TTYPE SEND", "client:\tSB TTYPE IS XTERM",
                           "server:\tDO ECHO", "client:\tWONT ECHO", "server:\tWILL ECHO",
                           "server:\tSB NEW_ENVIRON SEND",
                           "client:\tSB NEW_ENVIRON IS USER=morvatest "})
    EXPECT_TRUE(s.fe.has_event(line)) << line;
  char connecting[64];
  std::snprintf(connecting, sizeof connecting, "Connecting to 127.0.0.1 port %d", telnet_port_);
  EXPECT_TRUE(s.fe.has_event(connecting));
  // The server echoes and suppresses go-ahead: no local echo or editing.
  EXPECT_FALSE(s.be->echo_edit_query(0));
  EXPECT_FALSE(s.be->echo_edit_query(1));

  // TERM came through TTYPE.
  size_t mark = s.fe.output.size();
  s.type("echo T:$TERM:T");
  s.be->send_special(TS_EOL);
  EXPECT_TRUE(s.wait_for("T:xterm:T", mark));

  // NAWS carries the window size to the pty.
  EXPECT_EQ(stty_size(s, true), "24 80");
  s.be->resize(132, 43);
  EXPECT_TRUE(s.fe.has_event("client:\tSB NAWS 132,43"));
  EXPECT_EQ(stty_size(s, true), "43 132");

  // IAC in the data survives the round trip: printf echoes byte 255 back
  // (the server doubles it; the client undoes that).
  mark = s.fe.output.size();
  s.type("printf 'A\\377B\\n'");
  s.be->send_special(TS_EOL);
  EXPECT_TRUE(s.wait_for("A\xff" "B", mark));

  s.type("exit");
  s.be->send_special(TS_EOL);
  EXPECT_TRUE(pump([&] { return s.fe.exited; }));
  EXPECT_FALSE(s.be->is_connected());
  EXPECT_EQ(s.be->exit_code(), 0);
  EXPECT_EQ(s.fe.fatal, "");
  EXPECT_EQ(s.be->send("x", 1), 0);
}

TEST_F(LiveServers, TelnetSignalSpecialsStopAProgram) {
  SessionConfig cfg = base_config();
  Session s(telnet_backend, cfg, "127.0.0.1", telnet_port_);
  ASSERT_EQ(s.error, nullptr) << s.error;
  login(s, true, true);

  struct Row {
    int code;
    const char* name;
  } rows[] = {{TS_IP, "Interrupt Process"}, {TS_ABORT, "Abort Process"}, {TS_SUSP, "Suspend Process"}};
  for (const Row& r : rows) {
    // A long sleep that only the special can end before the wait runs out.
    s.type("sleep 600");
    s.be->send_special(TS_EOL);
    pump([] { return false; }, 300);  // let the shell start it
    s.be->send_special(r.code);
    size_t mark = s.fe.output.size();
    s.type("echo DONE$((1+1))");
    s.be->send_special(TS_EOL);
    EXPECT_TRUE(s.wait_for("DONE2", mark, 5000)) << r.name << ": " << s.fe.output.substr(mark);
    if (r.code == TS_SUSP) {
      s.type("kill %1");
      s.be->send_special(TS_EOL);
    }
  }

  s.type("exit");
  s.be->send_special(TS_EOL);
  pump([&] { return s.fe.exited; });
}

TEST_F(LiveServers, TelnetControlSpecialsReachTheServer) {
  SessionConfig cfg = base_config();
  Session s(telnet_backend, cfg, "127.0.0.1", telnet_port_);
  ASSERT_EQ(s.error, nullptr) << s.error;
  login(s, true, true);

  // Are You There gets telnetd's answer.
  size_t mark = s.fe.output.size();
  s.be->send_special(TS_AYT);
  EXPECT_TRUE(s.wait_for("Yes", mark, 5000)) << s.fe.output.substr(mark);

  // Synch (IAC as data, DM urgent) leaves the session working.
  s.be->send_special(TS_SYNCH);
  mark = s.fe.output.size();
  s.type("echo SYN$((2+2))");
  s.be->send_special(TS_EOL);
  EXPECT_TRUE(s.wait_for("SYN4", mark, 5000));

  // Erase Line: the server's line editing drops what was typed.
  s.type("echo GONE");
  s.be->send_special(TS_EL);
  mark = s.fe.output.size();
  s.type("echo KEPT$((3+3))");
  s.be->send_special(TS_EOL);
  EXPECT_TRUE(s.wait_for("KEPT6", mark, 5000));
  EXPECT_EQ(s.fe.output.find("GONEecho"), std::string::npos);
  s.type("exit");
  s.be->send_special(TS_EOL);
  pump([&] { return s.fe.exited; });
}

TEST_F(LiveServers, TelnetPassiveWaitsForServer) {
  SessionConfig cfg = base_config();
  cfg.PassiveTelnet = 1;
  Session s(telnet_backend, cfg, "127.0.0.1", telnet_port_);
  ASSERT_EQ(s.error, nullptr) << s.error;
  login(s, true, true);
  // Nothing was asked before the server spoke; DO ECHO and SGA followed its
  // first command.
  ASSERT_GE(s.fe.events.size(), 3u);
  size_t first_server = 0, first_client = 0;
  for (size_t i = 0; i < s.fe.events.size(); i++) {
    if (!first_server && s.fe.events[i].rfind("server:", 0) == 0) first_server = i;
    if (!first_client && s.fe.events[i].rfind("client:", 0) == 0) first_client = i;
  }
  EXPECT_LT(first_server, first_client);
  EXPECT_TRUE(s.fe.has_event("client:\tDO ECHO"));
  EXPECT_TRUE(s.fe.has_event("client:\tDO SGA"));
  EXPECT_TRUE(s.fe.has_event("client:\tWILL SGA"));
  s.type("exit");
  s.be->send_special(TS_EOL);
  pump([&] { return s.fe.exited; });
}

TEST_F(LiveServers, RloginLogsInAndSendsWindowSizes) {
  SessionConfig cfg = base_config();
  std::strcpy(cfg.UserName, kUser);
  std::strcpy(cfg.LocalUserName, kUser);
  cfg.TermWidth = 100;
  cfg.TermHeight = 30;
  Session s(rlogin_backend, cfg, "127.0.0.1", rlogin_port_);
  ASSERT_EQ(s.error, nullptr) << s.error;
  // No .rhosts for the test account: rlogind hands over to login, which
  // asks for the password only.
  login(s, false, false);
  EXPECT_FALSE(s.be->echo_edit_query(0));
  EXPECT_FALSE(s.be->echo_edit_query(1));
  EXPECT_EQ(s.be->special_commands(), nullptr);
  // The handshake's terminal type, and the size sent on the server's request.
  size_t mark = s.fe.output.size();
  s.type("echo T:$TERM:T\r");
  EXPECT_TRUE(s.wait_for("T:xterm:T", mark));
  EXPECT_EQ(stty_size(s, false), "30 100");
  s.be->resize(77, 33);
  EXPECT_EQ(stty_size(s, false), "33 77");
  s.type("exit\r");
  EXPECT_TRUE(pump([&] { return s.fe.exited; }));
  EXPECT_EQ(s.be->exit_code(), 0);
  EXPECT_EQ(s.fe.fatal, "");
}

TEST_F(LiveServers, ConnectionRefusedIsReported) {
  // A port nobody listens on: inetd's telnet port plus one is unlikely to be
  // in use, but take a listener's port after closing it to be sure.
  SessionConfig cfg = base_config();
  int port = 0;
  {
    struct Nobody : SocketReceiver {
      void log(int, const NetAddress*, int, const char*, int) override {}
      int closing(const char*, int, int) override { return 0; }
      int receive(int, const char*, int) override { return 1; }
      void sent(int) override {}
      int accepting(NetHandle) override { return 1; }
    } nobody;
    NetSocket* l = net_listen(nullptr, 0, &nobody, true, ADDRTYPE_IPV4);
    ASSERT_EQ(l->socket_error(), nullptr);
    port = net_socket_local_port(l);
    l->close();
  }
  for (const BackendKind* kind : {&raw_backend, &telnet_backend}) {
    Session s(*kind, cfg, "127.0.0.1", port);
    if (s.error) {
      EXPECT_NE(std::strstr(s.error, "refused"), nullptr) << s.error;
      continue;
    }
    EXPECT_TRUE(pump([&] { return s.fe.exited; }));
    EXPECT_NE(s.fe.fatal.find("refused"), std::string::npos) << s.fe.fatal;
    // The error is reported before the end of the session is announced, and
    // a lost connection is no clean exit.
    EXPECT_TRUE(s.fe.fatal_before_exit);
    EXPECT_EQ(s.be->exit_code(), kExitCodeConnectionLost);
    EXPECT_FALSE(s.be->is_connected());
    EXPECT_EQ(s.be->send("x", 1), 0);
  }
  Session bad(raw_backend, cfg, "no-such-host.invalid", 1);
  EXPECT_NE(bad.error, nullptr);
}

// ---- Peers made with the socket layer's own listener ----------------------

// One accepted connection, recorded.
struct Peer : SocketReceiver {
  NetSocket* listener = nullptr;
  NetSocket* conn = nullptr;
  std::string got;
  std::string got_urgent;
  bool closed = false;
  std::string on_accept;  // sent as soon as the connection is adopted

  Peer() {
    listener = net_listen(nullptr, 0, this, true, ADDRTYPE_IPV4);
  }
  ~Peer() override {
    if (conn) conn->close();
    if (listener) listener->close();
  }
  int port() { return net_socket_local_port(listener); }
  void send(const std::string& b) { conn->write(b.data(), static_cast<int>(b.size())); }

  void log(int, const NetAddress*, int, const char*, int) override {}
  int closing(const char*, int, int) override {
    closed = true;
    if (conn) conn->close();
    conn = nullptr;
    return 0;
  }
  int receive(int urgency, const char* d, int len) override {
    (urgency == NET_DATA_URGENT ? got_urgent : got).append(d, len);
    return 1;
  }
  void sent(int) override {}
  int accepting(NetHandle h) override {
    conn = net_adopt(h, this);
    conn->set_frozen(false);
    if (!on_accept.empty()) send(on_accept);
    return 0;
  }
};

class LocalPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_network(); }
};

TEST_F(LocalPeer, RawPassesBytesBothWaysAndEndsCleanly) {
  Peer peer;
  SessionConfig cfg = base_config();
  Session s(raw_backend, cfg, "127.0.0.1", peer.port());
  ASSERT_EQ(s.error, nullptr) << s.error;
  EXPECT_TRUE(s.be->echo_edit_query(0));
  EXPECT_TRUE(s.be->echo_edit_query(1));
  EXPECT_EQ(s.be->special_commands(), nullptr);
  ASSERT_TRUE(pump([&] { return peer.conn != nullptr; }));
  std::string all;
  for (int i = 0; i < 256; i++) all.push_back(static_cast<char>(i));
  s.type(all);
  ASSERT_TRUE(pump([&] { return peer.got.size() >= all.size(); }));
  EXPECT_EQ(peer.got, all);  // unchanged: no IAC or CR escaping
  peer.send(all);
  ASSERT_TRUE(pump([&] { return s.fe.output.size() >= all.size(); }));
  EXPECT_EQ(s.fe.output, all);
  EXPECT_EQ(s.be->exit_code(), -1);
  peer.conn->close();
  peer.conn = nullptr;
  ASSERT_TRUE(pump([&] { return s.fe.exited; }));
  EXPECT_EQ(s.be->exit_code(), 0);
  EXPECT_FALSE(s.be->is_connected());
  EXPECT_EQ(s.fe.fatal, "");
  EXPECT_EQ(s.be->send("more", 4), 0);
}

TEST_F(LocalPeer, RawFreezesAboveTheLimitAndUnthrottleResumes) {
  Peer peer;
  SessionConfig cfg = base_config();
  Session s(raw_backend, cfg, "127.0.0.1", peer.port());
  ASSERT_EQ(s.error, nullptr) << s.error;
  ASSERT_TRUE(pump([&] { return peer.conn != nullptr; }));
  s.fe.hold_everything = true;
  peer.send(std::string(5000, 'a'));
  ASSERT_TRUE(pump([&] { return s.fe.output.size() >= 5000; }));
  // Held more than 4096 bytes: the socket is frozen, nothing more is read.
  peer.send(std::string(3000, 'b'));
  pump([] { return false; }, 300);
  EXPECT_EQ(s.fe.output.size(), 5000u);
  // The front end caught up.
  s.fe.hold_everything = false;
  s.fe.held = 0;
  s.be->unthrottle(0);
  ASSERT_TRUE(pump([&] { return s.fe.output.size() >= 8000; }));
  EXPECT_EQ(s.fe.output.substr(5000), std::string(3000, 'b'));
  // Still at the limit exactly: reading goes on.
  s.be->unthrottle(4096);
  peer.send("c");
  EXPECT_TRUE(pump([&] { return s.fe.output.size() >= 8001; }));
}

TEST_F(LocalPeer, TelnetThrottlesLikeRaw) {
  Peer peer;
  SessionConfig cfg = base_config();
  Session s(telnet_backend, cfg, "127.0.0.1", peer.port());
  ASSERT_EQ(s.error, nullptr) << s.error;
  ASSERT_TRUE(pump([&] { return peer.conn != nullptr; }));
  s.fe.hold_everything = true;
  peer.send(std::string(4097, 'a'));
  ASSERT_TRUE(pump([&] { return s.fe.output.size() >= 4097; }));
  peer.send("z");
  pump([] { return false; }, 300);
  EXPECT_EQ(s.fe.output.size(), 4097u);
  s.fe.held = 0;
  s.fe.hold_everything = false;
  s.be->unthrottle(0);
  EXPECT_TRUE(pump([&] { return s.fe.output.size() >= 4098; }));
}

// Keepalives with the timer queue on an injected clock.
uint32_t g_now = 0;
uint32_t fake_tick() { return g_now; }

TEST_F(LocalPeer, TelnetKeepalivesAtTheConfiguredInterval) {
  g_now = 5000;
  timer_set_tick_source(fake_tick);
  timer_reset_for_tests();
  {
    Peer peer;
    // The server suppresses go-ahead, so the ping is a NOP.
    peer.on_accept = std::string("\xff\xfb\x03", 3);
    SessionConfig cfg = base_config();
    cfg.PingInterval = 7;
    Session s(telnet_backend, cfg, "127.0.0.1", peer.port());
    ASSERT_EQ(s.error, nullptr) << s.error;
    const std::string nop("\xff\xf1", 2);
    ASSERT_TRUE(pump([&] { return peer.got.size() >= 21; }));  // the seven requests
    auto nops = [&] {
      int n = 0;
      for (size_t p = peer.got.find(nop); p != std::string::npos; p = peer.got.find(nop, p + 2)) n++;
      return n;
    };
    auto advance = [&](int ms) {
      for (int t = 0; t < ms; t += 500) {
        g_now += 500;
        timer_run_due(static_cast<int>(g_now), nullptr);
      }
      pump([] { return false; }, 50);
    };
    advance(6500);
    EXPECT_EQ(nops(), 0);
    advance(500);
    EXPECT_TRUE(pump([&] { return nops() == 1; }));
    advance(14000);
    EXPECT_TRUE(pump([&] { return nops() == 3; }));
    // Off in mid-session: no more pings.
    SessionConfig off = cfg;
    off.PingInterval = 0;
    s.be->apply_settings(off);
    advance(30000);
    EXPECT_EQ(nops(), 3);
  }
  timer_reset_for_tests();
  timer_set_tick_source(nullptr);
}

TEST_F(LocalPeer, RloginHandshakeAcknowledgementAndUrgentRequest) {
  Peer peer;
  SessionConfig cfg = base_config();
  std::strcpy(cfg.LocalUserName, "a");
  std::strcpy(cfg.UserName, "b");
  cfg.TermWidth = 81;
  cfg.TermHeight = 25;
  Session s(rlogin_backend, cfg, "127.0.0.1", peer.port());
  ASSERT_EQ(s.error, nullptr) << s.error;
  const std::string hs("\0a\0b\0xterm/38400\0", 17);
  ASSERT_TRUE(pump([&] { return peer.got.size() >= hs.size(); }));
  EXPECT_EQ(peer.got, hs);
  peer.got.clear();
  s.be->resize(90, 30);  // not asked yet: nothing goes
  peer.send(std::string("\0hello\0", 7));
  ASSERT_TRUE(pump([&] { return s.fe.output.size() >= 6; }));
  EXPECT_EQ(s.fe.output, std::string("hello\0", 6));
  EXPECT_EQ(peer.got, "");
  // The server asks for window sizes with the urgent byte 0x80.
  peer.conn->write_urgent("\x80", 1);
  const std::string size90x30("\xff\xff" "ss\x00\x1e\x00\x5a\x00\x00\x00\x00", 12);
  ASSERT_TRUE(pump([&] { return peer.got.size() >= 12; }));
  EXPECT_EQ(peer.got, size90x30);
  s.be->resize(132, 50);
  const std::string size132x50("\xff\xff" "ss\x00\x32\x00\x84\x00\x00\x00\x00", 12);
  ASSERT_TRUE(pump([&] { return peer.got.size() >= 24; }));
  EXPECT_EQ(peer.got.substr(12), size132x50);
  // The urgent byte is not session data.
  EXPECT_EQ(s.fe.output.find('\x80'), std::string::npos);
}

}  // namespace

// ---- Through every kind of proxy ------------------------------------------

namespace {

struct ProxyKind {
  const char* name;
  int method;
  const char* port_var;  // set by scripts/peers/run-with-peers.sh
  const char* user;
  const char* pass;
  const char* host;      // the destination as the session names it
  int dns;
};

const ProxyKind kProxies[] = {
    {"socks4_dante", PROXY_SOCKS4, "MORVA_PEER_DANTE", "", "", "127.0.0.1", AUTO},
    {"socks5_dante", PROXY_SOCKS5, "MORVA_PEER_DANTE", "", "", "127.0.0.1", AUTO},
    {"socks4a_ssh", PROXY_SOCKS4, "MORVA_PEER_SSHSOCKS", "", "", "localhost", FORCE_ON},
    {"socks5_ssh", PROXY_SOCKS5, "MORVA_PEER_SSHSOCKS", "", "", "localhost", FORCE_ON},
    {"socks5_chap", PROXY_SOCKS5, "MORVA_PEER_CHAP", "morvatest", "morva-test-pw", "127.0.0.1",
     AUTO},
    {"http_tinyproxy", PROXY_HTTP, "MORVA_PEER_HTTP", "morvatest", "morva-test-pw", "127.0.0.1",
     AUTO},
    {"telnet_proxy", PROXY_TELNET, "MORVA_PEER_TELNET", "", "", "127.0.0.1", AUTO},
};

class ThroughProxy : public ::testing::TestWithParam<ProxyKind> {
 protected:
  static void SetUpTestSuite() { start_network(); }
  SessionConfig proxied() {
    const ProxyKind& p = GetParam();
    SessionConfig cfg = base_config();
    cfg.ProxyMethod = p.method;
    cfg.ProxyPort = env_port(p.port_var);
    std::strcpy(cfg.ProxyHost, "127.0.0.1");
    std::strcpy(cfg.ProxyUsername, p.user);
    std::strcpy(cfg.ProxyPassword, p.pass);
    std::strcpy(cfg.ProxyTelnetCommand, "connect %host %port\\n");
    cfg.ProxyDNS = p.dns;
    cfg.ProxyLocalhost = 1;  // every destination here is on loopback
    return cfg;
  }
  void SetUp() override {
    ASSERT_NE(env_port(GetParam().port_var), 0)
        << GetParam().port_var << " unset: run through scripts/peers/run-with-peers.sh";
    ASSERT_NE(env_port("MORVA_TELNET_PORT"), 0) << "run through with-login-servers.sh";
  }
};

TEST_P(ThroughProxy, TelnetLogsIn) {
  SessionConfig cfg = proxied();
  Session s(telnet_backend, cfg, GetParam().host, env_port("MORVA_TELNET_PORT"));
  ASSERT_EQ(s.error, nullptr) << s.error;
  login(s, true, true);
  EXPECT_TRUE(s.fe.has_event("server:\tDO TTYPE"));
  EXPECT_TRUE(s.fe.has_event("Connecting to 127.0.0.1 port " +
                             std::to_string(env_port(GetParam().port_var))));
  s.be->resize(90, 20);
  EXPECT_EQ(stty_size(s, true), "20 90");
  s.type("exit");
  s.be->send_special(TS_EOL);
  EXPECT_TRUE(pump([&] { return s.fe.exited; }));
  EXPECT_EQ(s.fe.fatal, "");
}

TEST_P(ThroughProxy, RawCarriesTheServersBytes) {
  SessionConfig cfg = proxied();
  Session s(raw_backend, cfg, GetParam().host, env_port("MORVA_TELNET_PORT"));
  ASSERT_EQ(s.error, nullptr) << s.error;
  // telnetd opens with IAC DO/WILL commands, passed through unchanged.
  ASSERT_TRUE(pump([&] { return s.fe.output.find("\xff\xfd\x18") != std::string::npos; }))
      << s.fe.output;
}

// rlogind trusts only privileged source ports, and no proxy here connects
// from one: the handshake crosses the tunnel, and rlogind's refusal comes
// back through it and ends the session cleanly.
TEST_P(ThroughProxy, RloginHandshakeCrossesAndRefusalComesBack) {
  SessionConfig cfg = proxied();
  std::strcpy(cfg.UserName, kUser);
  std::strcpy(cfg.LocalUserName, kUser);
  Session s(rlogin_backend, cfg, GetParam().host, env_port("MORVA_RLOGIN_PORT"));
  ASSERT_EQ(s.error, nullptr) << s.error;
  ASSERT_TRUE(pump([&] { return s.fe.exited; })) << s.fe.output;
  EXPECT_NE(s.fe.output.find("rlogind: Permission denied."), std::string::npos) << s.fe.output;
  EXPECT_EQ(s.be->exit_code(), 0);
  EXPECT_EQ(s.fe.fatal, "");
}

INSTANTIATE_TEST_SUITE_P(Proxies, ThroughProxy, ::testing::ValuesIn(kProxies),
                         [](const auto& info) { return std::string(info.param.name); });

// The local proxy command: socat natively, our relay.exe under Wine, with
// its standard input and output as the stream to telnetd. The shell's exit
// ends telnetd, then the command, and the session ends with end of file.
TEST_F(LiveServers, TelnetThroughLocalProxyCommand) {
  SessionConfig cfg = base_config();
  cfg.ProxyMethod = PROXY_CMD;
  cfg.ProxyLocalhost = 1;
#ifdef _WIN32
  // The template's backslashes are escapes: a Windows path doubles them.
  std::string tmpl = "Z:";
  const char* dir = std::getenv("MORVA_BINARY_DIR");
  for (const char* p = dir ? dir : ""; *p; p++) tmpl += *p == '/' ? std::string("\\\\") : std::string(1, *p);
  tmpl += "\\\\relay.exe %host %port";
#else
  std::string tmpl = "socat - TCP:%host:%port";
#endif
  ASSERT_LT(tmpl.size(), sizeof cfg.ProxyTelnetCommand);
  std::strcpy(cfg.ProxyTelnetCommand, tmpl.c_str());
  // The line goes to the socket layer's event-log hook, as in the window.
  std::vector<std::string> net_log;
  net_set_event_log(
      [](void* ctx, const char* t) { static_cast<std::vector<std::string>*>(ctx)->push_back(t); },
      &net_log);
  Session s(telnet_backend, cfg, "127.0.0.1", telnet_port_);
  net_set_event_log(nullptr, nullptr);
  ASSERT_EQ(s.error, nullptr) << s.error;
  ASSERT_EQ(net_log.size(), 1u);
  EXPECT_EQ(net_log[0].rfind("Starting local proxy command: ", 0), 0u) << net_log[0];
  EXPECT_NE(net_log[0].find("127.0.0.1"), std::string::npos) << net_log[0];
  login(s, true, true);
  s.type("exit");
  s.be->send_special(TS_EOL);
  EXPECT_TRUE(pump([&] { return s.fe.exited; }));
  EXPECT_EQ(s.fe.fatal, "");
}

}  // namespace

namespace {

TEST(ProtocolTable, OrderNamesAndDefaultPorts) {
  struct Row {
    int number;
    const char* name;
    const BackendKind* kind;
  } rows[] = {{PROT_SERIAL, "serial", nullptr}, {PROT_SSH, "ssh", nullptr},
              {PROT_TELNET, "telnet", &telnet_backend}, {PROT_RLOGIN, "rlogin", &rlogin_backend},
              {PROT_RAW, "raw", &raw_backend}};
  int i = 0;
  for (const Row& r : rows) {
    EXPECT_EQ(protocol_table[i].number, r.number);
    EXPECT_STREQ(protocol_table[i].name, r.name);
    EXPECT_STREQ(protocol_names[i].name, r.name);
    EXPECT_EQ(protocol_names[i].number, r.number);
    if (r.kind) {
      EXPECT_EQ(protocol_table[i].backend, r.kind);
    }
    EXPECT_EQ(protocol_by_number(r.number), &protocol_table[i]);
    EXPECT_EQ(protocol_by_name(r.name), &protocol_table[i]);
    i++;
  }
  EXPECT_EQ(protocol_table[i].name, nullptr);
  EXPECT_EQ(protocol_by_number(5), nullptr);
  EXPECT_EQ(protocol_by_number(-1), nullptr);
  EXPECT_EQ(protocol_by_name("Telnet"), nullptr);
  EXPECT_EQ(protocol_by_name(nullptr), nullptr);
  // Each back end's default port is its protocol's well-known one (Raw has
  // none and connects where Telnet would).
  EXPECT_EQ(telnet_backend.default_port, 23);
  EXPECT_EQ(raw_backend.default_port, 23);
  EXPECT_EQ(rlogin_backend.default_port, 513);
  EXPECT_EQ(kSshDefaultPort, 22);

  // The front end hands in the back ends that live above this library.
  static const BackendKind fake_ssh = {nullptr, 22};
  protocol_set_backend(PROT_SSH, &fake_ssh);
  EXPECT_EQ(protocol_by_name("ssh")->backend, &fake_ssh);
  EXPECT_EQ(protocol_by_number(PROT_SSH)->backend->default_port, 22);
  protocol_set_backend(PROT_SSH, nullptr);
  protocol_set_backend(99, &fake_ssh);  // no such entry: nothing changes
  for (int k = 0; protocol_table[k].name; k++) EXPECT_NE(protocol_table[k].backend, &fake_ssh);
}

// A negative port means the protocol's own: 23 for Raw and Telnet, 513 for
// Rlogin. The test listens there itself, so those loopback ports must be
// free.
TEST_F(LocalPeer, NegativePortMeansTheProtocolsPort) {
  struct Row {
    const BackendKind* kind;
    int port;
  } rows[] = {{&raw_backend, 23}, {&telnet_backend, 23}, {&rlogin_backend, 513}};
  std::string skipped;  // rows whose port is taken on this machine
  for (const Row& r : rows) {
    struct Listener : Peer {
      explicit Listener(int port) {
        listener->close();
        listener = net_listen("127.0.0.1", port, this, true, ADDRTYPE_IPV4);
      }
    } peer(r.port);
    if (ErrorText busy = peer.listener->socket_error()) {
      skipped += " " + std::to_string(r.port) + " (" + busy + ")";
      continue;
    }
    SessionConfig cfg = base_config();
    Session s(*r.kind, cfg, "127.0.0.1", -1);
    ASSERT_EQ(s.error, nullptr) << s.error;
    EXPECT_TRUE(pump([&] { return peer.conn != nullptr; })) << "port " << r.port;
    EXPECT_TRUE(s.fe.has_event("Connecting to 127.0.0.1 port " + std::to_string(r.port)));
  }
  if (!skipped.empty()) GTEST_SKIP() << "127.0.0.1 ports taken on this machine:" << skipped;
}

}  // namespace
