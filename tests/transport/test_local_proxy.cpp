// The local proxy command: building its command line (escapes, keywords,
// the refusal of host and user names that would change its arguments, the
// password kept out of the log line), and the command's socket over real
// child processes: natively cat, echo and socat, under Wine our relay.exe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/settings.h"
#include "tests/transport/net_test_support.h"
#include "transport/handle_io.h"
#include "transport/local_proxy.h"
#include "transport/proxy.h"

namespace {

// Checks the local proxy command at two levels. A table of templates goes through
// format_local_command alone, comparing the line to run, its logged form and the error. The
// fixture's tests then start commands through proxy_connect: open() ties the socket to a
// RecordingReceiver, and pump_until runs events until that receiver has seen the awaited data or
// close. Log lines are collected per test, so a test can also tell what was announced or that
// nothing was started.
constexpr ErrorText kBadHost =
    "Proxy error: The host name holds characters that the local proxy command cannot take";
constexpr ErrorText kBadUser =
    "Proxy error: The proxy user name holds characters that the local proxy command cannot take";

SessionConfig command_config(const char* tmpl) {
  SessionConfig cfg{};
  cfg.ProxyMethod = PROXY_CMD;
  cfg.ProxyDNS = AUTO;
  cfg.ProxyLocalhost = 1;
  std::strcpy(cfg.ProxyTelnetCommand, tmpl);
  return cfg;
}

// Each row is formatted twice, for running and for the log. A null line or logged skips that
// comparison, as in the refused rows, where the error is what counts. In the third row \x41
// becomes A, the doubled backslash becomes one and %% becomes a percent sign, giving x A\% before
// the proxy host and port.
TEST(LocalCommandLine, ExpandsRefusesAndHidesThePassword) {
  struct Row {
    const char* tmpl;
    const char* host;
    const char* user;
    const char* line;      // the command line
    // The password is dropped but the spaces around it stay, hence the two spaces before h in the
    // second row.
    const char* logged;    // the event-log form
    ErrorText error;
  } rows[] = {
      {"relay %host %port", "dest.example", "", "relay dest.example 2222",
       "relay dest.example 2222", nullptr},
      {"connect -l %user -pw %pass %host", "h", "alice", "connect -l alice -pw s3 cret h",
       "connect -l alice -pw  h", nullptr},
      {"x \\x41\\\\%% %proxyhost:%proxyport", "h", "", "x A\\% ph:1080", "x A\\% ph:1080",
       nullptr},
      {"cut\\x00here %host", "h", "", "cut", "cut", nullptr},
      {"relay %host", "::1", "", "relay ::1", "relay ::1", nullptr},
      {"relay %host", "DOMAIN\\host", "", "relay DOMAIN\\host", "relay DOMAIN\\host", nullptr},
      // Names that would add arguments or commands.
      {"relay %host %port", "a b", "", nullptr, nullptr, kBadHost},
      {"relay %host %port", "a\"b", "", nullptr, nullptr, kBadHost},
      {"relay %host %port", "a'b", "", nullptr, nullptr, kBadHost},
      {"relay %host %port", "a\tb", "", nullptr, nullptr, kBadHost},
      {"relay %host %port", "a\nb", "", nullptr, nullptr, kBadHost},
      {"relay %host %port", "a\x7f", "", nullptr, nullptr, kBadHost},
      {"cmd /c relay %host", "a&calc", "", nullptr, nullptr, kBadHost},
      {"sh -c 'relay %host'", "a;id", "", nullptr, nullptr, kBadHost},
      {"sh -c 'relay %host'", "$(id)", "", nullptr, nullptr, kBadHost},
      {"relay \"%host\"", "ends\\", "", nullptr, nullptr, kBadHost},
      {"relay %user@%host", "h", "bob x", nullptr, nullptr, kBadUser},
      {"relay %user@%host", "h", "bob|x", nullptr, nullptr, kBadUser},
      // Only what is expanded is checked: the template is the user's own.
      {"relay \"a b\" %host", "h", "bad user", "relay \"a b\" h", "relay \"a b\" h", nullptr},
  };
  for (const Row& r : rows) {
    SessionConfig cfg = command_config(r.tmpl);
    std::strcpy(cfg.ProxyUsername, r.user);
    std::strcpy(cfg.ProxyPassword, "s3 cret");
    std::strcpy(cfg.ProxyHost, "ph");
    cfg.ProxyPort = 1080;
    NetAddress* dest = net_nolookup(r.host);
    // Seeded with a text no row expects, so a call that leaves the error untouched fails even
    // where null is wanted.
    ErrorText error = "unset";
    SecureVector<char> line = format_local_command(dest, 2222, cfg, false, &error);
    EXPECT_STREQ(error, r.error) << r.tmpl << " / " << r.host;
    // A refused row must still yield a terminated buffer; stopping here also keeps back() off an
    // empty vector.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\0');
    if (r.line) {
      EXPECT_STREQ(line.data(), r.line) << r.tmpl;
    }
    // The log form is asked for with a null error pointer. The password search below covers
    // refused rows too.
    SecureVector<char> shown = format_local_command(dest, 2222, cfg, true, nullptr);
    if (r.logged) {
      EXPECT_STREQ(shown.data(), r.logged) << r.tmpl;
    }
    EXPECT_EQ(std::string(shown.data()).find("s3 cret"), std::string::npos);
    net_address_free(dest);
  }
}

// ---- The command's socket --------------------------------------------------

struct EventLog {
  std::vector<std::string> lines;
  // Static because it is registered as a plain function; ctx is the EventLog given in SetUp. The
  // text is copied into a string, so it may change after the call.
  static void hook(void* ctx, const char* text) {
    static_cast<EventLog*>(ctx)->lines.push_back(text);
  }
};

// The network and its event window are set up once for the suite, before any socket opens.
// GoogleTest builds a new fixture object for each test, so log_ starts empty, and TearDown removes
// the hook before log_ is destroyed.
class LocalCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_init();
    net_set_window(net_create_event_window());
  }
  void SetUp() override { net_set_event_log(EventLog::hook, &log_); }
  void TearDown() override { net_set_event_log(nullptr, nullptr); }

  // The command that plays each part on this platform.
  static std::string command(const char* kind) {
#ifdef _WIN32
    const char* dir = std::getenv("MORVA_BINARY_DIR");
    // A template's backslashes are escapes: a Windows path doubles them.
    std::string relay = "Z:";
    // Wine maps Z: to the root directory by default. A directory /b/w gives Z:\\b\\w here, which
    // template expansion turns back into Z:\b\w. An unset variable counts as an empty directory.
    for (const char* p = dir ? dir : ""; *p; p++) relay += *p == '/' ? "\\\\" : std::string(1, *p);
    relay += "\\\\relay.exe";
    if (!std::strcmp(kind, "echo")) return relay + " --echo";
    if (!std::strcmp(kind, "exit")) return relay + " --exit";
    return relay + " %host %port";
#else
    if (!std::strcmp(kind, "echo")) return "cat";
    if (!std::strcmp(kind, "exit")) return "echo bye";
    return "socat - TCP:%host:%port";
#endif
  }

  // The socket comes back even when the command was refused, so callers look at socket_error()
  // first. The password reaches the command only if the template has %pass.
  NetSocket* open(const std::string& tmpl, const char* host, int port, RecordingReceiver* r) {
    SessionConfig cfg = command_config(tmpl.c_str());
    std::strcpy(cfg.ProxyPassword, "hidden-pw");
    NetSocket* s = proxy_connect(net_nolookup(host), host, port, ConnectOptions{}, r, cfg);
    r->sock = s;
    return s;
  }

  EventLog log_;
};

TEST_F(LocalCommand, CarriesBytesBothWaysInOrder) {
  RecordingReceiver e;
  NetSocket* s = open(command("echo"), "h", 1, &e);
  ASSERT_EQ(s->socket_error(), nullptr);
  // Written before the command has read anything: it waits in the queue and
  // goes out block by block.
  std::string sent;
  // The numbered lines make 28890 bytes in which a lost or swapped block shows up in the
  // comparison.
  for (int i = 0; i < 3000; i++) sent += "line " + std::to_string(i) + "\n";
  int queued = s->write(sent.data(), int(sent.size()));
  EXPECT_GT(queued, 0);
  ASSERT_TRUE(pump_until([&] { return e.data.size() >= sent.size(); }, 20000)) << e.data.size();
  EXPECT_EQ(e.data, sent);
  // The whole echo can be back before the last sent report has been delivered, so that report is
  // waited for separately.
  EXPECT_TRUE(pump_until([&] { return e.last_sent == 0; }));
  EXPECT_FALSE(e.closed);
  e.close_socket();
  EXPECT_EQ(handle_io_count(), 0);
}

TEST_F(LocalCommand, FrozenOwnerHoldsTheReaderBack) {
  RecordingReceiver e;
  NetSocket* s = open(command("echo"), "h", 1, &e);
  ASSERT_EQ(s->socket_error(), nullptr);
  s->set_frozen(true);
  std::string sent(1000000, 'x');
  // Marks every 97 bytes (a at 0, t at 97, m at 194) break up the run of x, so that shifted data
  // does not compare equal.
  for (size_t i = 0; i < sent.size(); i += 97) sent[i] = char('a' + i % 26);
  s->write(sent.data(), int(sent.size()));
  // Nothing reaches a frozen owner; the command is held up by its pipe.
  pump_until([] { return false; }, 300);
  EXPECT_EQ(e.data, "");
  EXPECT_GT(handle_io_count(), 0);
  EXPECT_NE(e.last_sent, 0) << "everything was written: the reader was not held";
  s->set_frozen(false);
  ASSERT_TRUE(pump_until([&] { return e.data.size() >= sent.size(); }, 20000)) << e.data.size();
  EXPECT_EQ(e.data, sent);
  e.close_socket();
}

TEST_F(LocalCommand, LogsTheCommandWithoutThePassword) {
  RecordingReceiver r;
  open(command("exit") + " %pass", "h", 1, &r);
  ASSERT_FALSE(log_.lines.empty());
  std::string expected = command("exit");
  // Undoes the template's doubled backslashes as expansion does. After one of a pair is erased,
  // i++ steps past the other, so it is not paired again with the next.
  for (size_t i = 0; (i = expected.find("\\\\", i)) != std::string::npos; i++)
    expected.erase(i, 1);
  // The trailing space is the one before %pass, whose value is left out.
  EXPECT_EQ(log_.lines[0], "Starting local proxy command: " + expected + " ");
  for (const std::string& l : log_.lines) EXPECT_EQ(l.find("hidden-pw"), std::string::npos) << l;
  r.close_socket();
}

TEST_F(LocalCommand, ExitingCommandEndsCleanly) {
  RecordingReceiver r;
  NetSocket* s = open(command("exit"), "h", 1, &r);
  ASSERT_EQ(s->socket_error(), nullptr);
  ASSERT_TRUE(pump_until([&] { return r.closed; }, 10000));
  EXPECT_EQ(r.data, "bye\n");
  EXPECT_EQ(r.close_error, "");
  EXPECT_EQ(r.close_code, 0);
}

// A failed start is no socket error: the owner sees an ordinary end of file, the bytes written
// meanwhile raise no error, and only the event log tells the reason.
TEST_F(LocalCommand, CommandThatCannotStartGivesEndOfFile) {
  RecordingReceiver r;
  NetSocket* s = open("no-such-command-here-4711 %host", "h", 1, &r);
  ASSERT_EQ(s->socket_error(), nullptr);
  s->write("ignored", 7);
  ASSERT_TRUE(pump_until([&] { return r.closed; }, 10000));
  EXPECT_EQ(r.close_error, "");
  EXPECT_EQ(r.data, "");
  bool noted = false;
  for (const std::string& l : log_.lines) noted |= l == "Unable to start local proxy command";
  EXPECT_TRUE(noted);
}

// Unlike a failed start, a refusal is on the socket as soon as open() returns, before the starting
// line is logged. The template must contain %host, since only expanded values are checked.
TEST_F(LocalCommand, UnsafeDestinationIsRefusedAndNothingRuns) {
  RecordingReceiver r;
  NetSocket* s = open(command("relay"), "127.0.0.1 -x", 1, &r);
  EXPECT_STREQ(s->socket_error(), kBadHost);
  EXPECT_TRUE(log_.lines.empty());
  EXPECT_EQ(handle_io_count(), 0);
  r.close_socket();
}

TEST_F(LocalCommand, RelaysToATcpPeer) {
  // A loopback listener of the test plays the destination.
  struct Listener : RecordingReceiver {
    std::unique_ptr<RecordingReceiver> peer;
    int accepting(NetHandle h) override {
      // Held by pointer because net_adopt is given the receiver's address, which must stay valid
      // after this call returns.
      peer = std::make_unique<RecordingReceiver>();
      peer->sock = net_adopt(h, peer.get());
      // Adopted sockets start frozen; without this the client's greeting would never reach
      // peer->data.
      peer->sock->set_frozen(false);
      peer->sock->write("hello from the server\n", 22);
      return 0;
    }
  } listener;
  // Port 0 lets the system pick a free port, which is read back for the command line.
  listener.sock = net_listen(nullptr, 0, &listener, true, ADDRTYPE_IPV4);
  int port = net_socket_local_port(listener.sock);
  RecordingReceiver r;
  NetSocket* s = open(command("relay"), "127.0.0.1", port, &r);
  ASSERT_EQ(s->socket_error(), nullptr);
  s->write("hello from the client\n", 22);
  ASSERT_TRUE(pump_until([&] {
    // The peer is null until the command has connected, so it is tested before its data is read.
    return r.data == "hello from the server\n" && listener.peer &&
           listener.peer->data == "hello from the client\n";
  }, 10000)) << r.data;
  // The server ends the connection: the command exits, the session ends
  // with end of file.
  listener.peer->close_socket();
  ASSERT_TRUE(pump_until([&] { return r.closed; }, 10000));
  EXPECT_EQ(r.close_error, "");
}

}  // namespace
