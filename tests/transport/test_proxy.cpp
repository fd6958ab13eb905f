// Proxy negotiation against real proxies (Dante, tinyproxy, OpenSSH's
// dynamic forward, our own CHAP server and Telnet proxy, all started by
// run-with-peers.sh) and against a scripted proxy inside the test that
// answers with chosen bytes. The destination is a listener of the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/settings.h"
#include "tests/transport/net_test_support.h"
#include "transport/proxy.h"
#include "util/memory.h"

namespace {

// A byte string from a literal that may hold NULs.
#define BYTES(lit) std::string(lit, sizeof(lit) - 1)

// A missing variable is recorded as a non-fatal failure and gives port 0, so the calling test runs
// on and fails later with the cause already in its output. Text that is not a number also gives 0,
// through atoi, but without a message.
int peer_port(const char* var) {
  const char* v = std::getenv(var);
  if (!v) ADD_FAILURE() << var << " is not set: run through scripts/peers/run-with-peers.sh";
  return v ? std::atoi(v) : 0;
}

// The tests that need a config start from this one and then set the method, the port and whatever
// they are about. The method is not set here, so a test that wants a proxy has to choose one.
SessionConfig base_config() {
  SessionConfig cfg{};
  cfg.ProxyDNS = AUTO;
  cfg.ProxyLocalhost = 1;  // the destinations here are all on loopback
  std::strcpy(cfg.ProxyHost, "127.0.0.1");
  // The doubled backslash keeps \n as two characters in the setting. format_telnet_command turns
  // them into a line feed, as TelnetCommandExpansion checks.
  std::strcpy(cfg.ProxyTelnetCommand, "connect %host %port\\n");
  return cfg;
}

// The destination: a loopback listener whose connections record and answer.
struct Destination : RecordingReceiver {
  // Opened by the constructor and closed by the destructor. A test that closes it early has to put
  // another listener in its place, as SetUpFailures does, or the destructor would close it a
  // second time.
  NetSocket* listener = nullptr;
  // One receiver for each accepted connection, in order of arrival. The unique_ptr keeps a
  // receiver at a fixed address while the vector grows, which matters because net_adopt was given
  // that address.
  std::vector<std::unique_ptr<RecordingReceiver>> peers;
  std::string canned;  // written to each new connection (a scripted proxy)

  // Port 0 lets the system pick a free port, so tests do not collide over a fixed number. port()
  // reads back the one chosen.
  explicit Destination(int family = ADDRTYPE_IPV4) {
    listener = net_listen(nullptr, 0, this, true, family);
  }
  // The receivers are destroyed before the listener is closed. Left to the vector's own destructor
  // they would go after it, since members are destroyed once this body has run.
  ~Destination() override {
    peers.clear();
    listener->close();
  }
  int port() { return net_socket_local_port(listener); }
  // Runs for each incoming connection. The receiver has to exist before net_adopt, which is told
  // whom to report to. Moving the unique_ptr into peers afterwards does not move the receiver
  // itself, so that pointer stays good.
  int accepting(NetHandle h) override {
    auto r = std::make_unique<RecordingReceiver>();
    r->sock = net_adopt(h, r.get());
    r->sock->set_frozen(false);
    // The whole answer is written on accept, without waiting for a request. A client that
    // negotiates in several steps therefore finds the later replies already queued behind the
    // first one.
    if (!canned.empty()) r->sock->write(canned.data(), int(canned.size()));
    peers.push_back(std::move(r));
    return 0;
  }
};

class ProxyTest : public ::testing::Test {
 protected:
  // gtest calls this once per suite, and the two parameterised fixtures below inherit it. In a
  // full run it is therefore executed again for each of those suites, each time with a new event
  // window.
  static void SetUpTestSuite() {
    net_init();
    net_set_window(net_create_event_window());
  }
};

// Takes the two steps of a proxied connection: proxy_lookup resolves the name or leaves it for the
// proxy, then proxy_connect opens the socket on that address. The socket is both returned and
// stored in c->sock. A failure is reported through socket_error(), so callers check that and do
// not compare with null. The receiver c has to live as long as the socket reports to it.
NetSocket* open_through(const SessionConfig& cfg, const char* host, int port, RecordingReceiver* c) {
  char* canon = nullptr;
  NetAddress* a = proxy_lookup(host, port, &canon, cfg, 0);
  // The canonical name is of no use to these tests, but the lookup allocates it and the caller has
  // to free it.
  mem_free(canon);
  EXPECT_EQ(net_address_error(a), nullptr);
  ConnectOptions options{.oob_inline = true, .no_delay = true};
  c->sock = proxy_connect(a, host, port, options, c, cfg);
  return c->sock;
}

// ---- Decisions without the network ----------------------------------------

TEST_F(ProxyTest, ExclusionListAndLocalhost) {
  struct Row {
    const char* list;
    const char* host;
    const char* address;  // dotted, or null
    int proxy_localhost;
    bool applies;
  } rows[] = {
      {"*.example", "host.example", nullptr, 1, false},
      {"*.example", "example", nullptr, 1, true},
      {"10.0.0.*", "server", "10.0.0.5", 1, false},
      {"10.0.0.*", "server", "10.0.1.5", 1, true},
      {"build", "buildserver", nullptr, 1, false},  // leading-part comparison
      {"buildserver", "build", nullptr, 1, true},
      {"BUILD", "buildserver", nullptr, 1, false},  // case-insensitive
      {"a.test, b.test  c.test", "c.test", nullptr, 1, false},
      {"a.test,b.test", "d.test", nullptr, 1, true},
      {"", "localhost", nullptr, 0, false},
      {"", "localhost", nullptr, 1, true},
      {"", "server", "127.0.0.1", 0, false},
      {"", "server", "127.0.0.1", 1, true},
      {"", "server", "192.0.2.7", 0, true},
      {"*", "anything", nullptr, 1, false},
  };
  for (const Row& r : rows) {
    SessionConfig cfg = base_config();
    std::strcpy(cfg.ProxyExcludeList, r.list);
    cfg.ProxyLocalhost = r.proxy_localhost;
    // Rows without a dotted address pass null, so the decision has to rest on the host name alone.
    NetAddress* a = r.address ? net_lookup(r.address, nullptr, 0) : nullptr;
    EXPECT_EQ(proxy_applies(a, r.host, 22, cfg), r.applies) << r.list << " / " << r.host;
    net_address_free(a);
  }
}

TEST_F(ProxyTest, NameLookupIsLeftToTheProxyWhenItApplies) {
  // AUTO depends on the method: SOCKS4 resolves the name here, while SOCKS5 and HTTP leave it to
  // the proxy. FORCE_ON and FORCE_OFF override that. PROXY_NONE resolves here even with FORCE_ON,
  // because there is no proxy to hand the name to.
  struct Row {
    int method, dns;
    bool remote;
  } rows[] = {
      {PROXY_SOCKS4, AUTO, false}, {PROXY_SOCKS4, FORCE_ON, true}, {PROXY_SOCKS5, AUTO, true},
      {PROXY_HTTP, AUTO, true},    {PROXY_HTTP, FORCE_OFF, false}, {PROXY_NONE, FORCE_ON, false},
  };
  for (const Row& r : rows) {
    SessionConfig cfg = base_config();
    cfg.ProxyMethod = r.method;
    cfg.ProxyDNS = r.dns;
    char* canon = nullptr;
    NetAddress* a = proxy_lookup("morva-dest.test", 22, &canon, cfg, 0);
    // An address of kind NET_ADDRESS_NAME still carries the unresolved name. Either way canon has
    // to come back as the host that was asked for.
    EXPECT_EQ(net_address_kind(a) == NET_ADDRESS_NAME, r.remote) << r.method << "/" << r.dns;
    EXPECT_STREQ(canon, "morva-dest.test");
    mem_free(canon);
    net_address_free(a);
  }
}

TEST_F(ProxyTest, TelnetCommandExpansion) {
  // \x needs two hex digits: \x41 gives A and \X7a gives z, but \x4 and \xg1 stay as written, as
  // does an unknown escape such as \q. Keys after % match in either case, %% gives one %, and an
  // unknown key such as %other is left alone. A single % or backslash at the very end is dropped,
  // so "100%" comes out as "100".
  struct Row {
    const char* tmpl;
    std::string out;
  } rows[] = {
      {"connect %host %port\\n", "connect dest.example 2222\n"},
      {"\\\\ \\% \\r\\t", "\\ % \r\t"},
      {"\\x41\\X7a\\x4", "Az\\x4"},
      {"\\xg1", "\\xg1"},
      {"\\q", "\\q"},
      {"%% %HOST %Port %user %pass", "% dest.example 2222 alice s3cr%host"},
      {"%proxyhost:%proxyport", "127.0.0.1:1080"},
      {"%other 100%", "%other 100"},
      {"end\\", "end"},
      {"\\x00!", BYTES("\0!")},
  };
  // The address holds just the name, without a lookup, and serves all rows. It is freed once,
  // after the loop.
  NetAddress* dest = net_nolookup("dest.example");
  for (const Row& r : rows) {
    SessionConfig cfg = base_config();
    std::strcpy(cfg.ProxyTelnetCommand, r.tmpl);
    std::strcpy(cfg.ProxyUsername, "alice");
    std::strcpy(cfg.ProxyPassword, "s3cr%host");  // data, never expanded again
    cfg.ProxyPort = 1080;
    SecureVector<char> s = format_telnet_command(dest, 2222, cfg);
    // The length comes from the vector and not from a terminator, because the \x00 row puts a NUL
    // at the start of the result.
    EXPECT_EQ(std::string(s.data(), s.size()), r.out) << r.tmpl;
  }
  net_address_free(dest);
}

// ---- Real proxies ---------------------------------------------------------

struct ProxyCase {
  // Also supplies the test's name, where everything but letters and digits becomes an underscore.
  // Two names must therefore differ in more than punctuation.
  const char* name;
  int method;
  // The name of an environment variable, read when the test runs, because the port is known only
  // once the proxy has been started.
  const char* port_var;
  const char* user;
  const char* pass;
  const char* dest;       // a dotted address or a name
  int dns;                // ProxyDNS
  int dest_port;          // 0: the destination listener
  const char* error;      // expected closing text, or null for a working tunnel
  const char* greeting;   // what the proxy itself says first (Telnet)
};

// The rows with port 9 reach the proxy but are turned down by it, so they test the translation of
// its reply code. SOCKS5 has a code for a ruleset refusal, while SOCKS4 has only a general
// failure, hence the vaguer text. The wrong-password rows expect a different text for each
// authentication method.
const ProxyCase kRealProxies[] = {
    {"socks5 dante", PROXY_SOCKS5, "MORVA_PEER_DANTE", "", "", "127.0.0.1", AUTO, 0, nullptr, ""},
    {"socks5 dante password, name", PROXY_SOCKS5, "MORVA_PEER_DANTE", "morvatest", "morva-test-pw",
     "morva-dest.test", FORCE_ON, 0, nullptr, ""},
    {"socks5 dante wrong password", PROXY_SOCKS5, "MORVA_PEER_DANTE", "morvatest", "wrong",
     "127.0.0.1", AUTO, 0, "Proxy error: SOCKS proxy refused password authentication", ""},
    {"socks5 dante ruleset", PROXY_SOCKS5, "MORVA_PEER_DANTE", "", "", "127.0.0.1", AUTO, 9,
     "Proxy error: Connection not allowed by ruleset", ""},
    {"socks4 dante", PROXY_SOCKS4, "MORVA_PEER_DANTE", "", "", "127.0.0.1", AUTO, 0, nullptr, ""},
    {"socks4 dante, name resolved here", PROXY_SOCKS4, "MORVA_PEER_DANTE", "", "",
     "morva-dest.test", AUTO, 0, nullptr, ""},
    {"socks4 dante refused", PROXY_SOCKS4, "MORVA_PEER_DANTE", "", "", "127.0.0.1", AUTO, 9,
     "Proxy error: Error while communicating with proxy", ""},
    {"socks4a ssh", PROXY_SOCKS4, "MORVA_PEER_SSHSOCKS", "", "", "morva-dest.test", FORCE_ON, 0,
     nullptr, ""},
    {"socks5 ssh name", PROXY_SOCKS5, "MORVA_PEER_SSHSOCKS", "", "", "morva-dest.test", FORCE_ON,
     0, nullptr, ""},
    {"http tinyproxy", PROXY_HTTP, "MORVA_PEER_HTTP", "morvatest", "morva-test-pw", "127.0.0.1",
     AUTO, 0, nullptr, ""},
    {"http tinyproxy name", PROXY_HTTP, "MORVA_PEER_HTTP", "morvatest", "morva-test-pw",
     "morva-dest.test", FORCE_ON, 0, nullptr, ""},
    {"http tinyproxy no credentials", PROXY_HTTP, "MORVA_PEER_HTTP", "", "", "127.0.0.1", AUTO, 0,
     "Proxy error: 407 Proxy Authentication Required", ""},
    {"http tinyproxy wrong password", PROXY_HTTP, "MORVA_PEER_HTTP", "morvatest", "wrong",
     "127.0.0.1", AUTO, 0, "Proxy error: 401 Unauthorized", ""},
    {"socks5 chap, name", PROXY_SOCKS5, "MORVA_PEER_CHAP", "morvatest", "morva-test-pw",
     "morva-dest.test", FORCE_ON, 0, nullptr, ""},
    {"socks5 chap, address", PROXY_SOCKS5, "MORVA_PEER_CHAP", "morvatest", "morva-test-pw",
     "127.0.0.1", AUTO, 0, nullptr, ""},
    {"socks5 chap wrong password", PROXY_SOCKS5, "MORVA_PEER_CHAP", "morvatest", "wrong",
     "127.0.0.1", AUTO, 0, "Proxy error: SOCKS proxy refused CHAP authentication", ""},
    {"socks5 chap server, no credentials", PROXY_SOCKS5, "MORVA_PEER_CHAP", "", "", "127.0.0.1",
     AUTO, 0, "Proxy error: SOCKS proxy did not accept our authentication", ""},
    {"telnet proxy", PROXY_TELNET, "MORVA_PEER_TELNET", "", "", "127.0.0.1", AUTO, 0, nullptr,
     "connected\r\n"},
};

class RealProxyTest : public ProxyTest, public ::testing::WithParamInterface<ProxyCase> {};

// Runs one row to its end. Either the negotiation fails with the expected text, or bytes have to
// pass both ways and a close at the destination has to reach the owner.
TEST_P(RealProxyTest, TunnelOrError) {
  const ProxyCase& pc = GetParam();
  Destination dest;
  SessionConfig cfg = base_config();
  cfg.ProxyMethod = pc.method;
  cfg.ProxyPort = peer_port(pc.port_var);
  cfg.ProxyDNS = pc.dns;
  std::strcpy(cfg.ProxyUsername, pc.user);
  std::strcpy(cfg.ProxyPassword, pc.pass);
  RecordingReceiver c;
  // The listener's port is not known until run time, so the table writes 0 for it and the real
  // number is filled in here.
  NetSocket* s = open_through(cfg, pc.dest, pc.dest_port ? pc.dest_port : dest.port(), &c);
  // Just the failures known at once show up here. A refusal by the proxy comes later, as a close
  // of c.
  ASSERT_EQ(s->socket_error(), nullptr);
  // Written before the tunnel is up: held, then sent after the reply.
  s->write("hello", 5);
  if (pc.error) {
    // The first wait has a larger limit of its own, since it covers the whole exchange with a
    // separate process. The later waits use the default.
    ASSERT_TRUE(pump_until([&] { return c.closed; }, 15000));
    EXPECT_EQ(c.close_error, pc.error);
    EXPECT_EQ(c.close_code, kProxyErrorProtocol);
    return;
  }
  // peers stays empty until the proxy has connected onward, so that test has to come before
  // peers[0]. Comparing the whole data also shows that "hello" was sent once and that no part of
  // the negotiation leaked through.
  ASSERT_TRUE(pump_until([&] { return !dest.peers.empty() && dest.peers[0]->data == "hello"; }, 15000))
      << (c.closed ? c.close_error : "still open");
  s->write(" again", 6);
  ASSERT_TRUE(pump_until([&] { return dest.peers[0]->data == "hello again"; }));
  dest.peers[0]->sock->write("world", 5);
  // The Telnet proxy's "connected" line reaches the owner as data ahead of "world", because plain
  // text gives the client nothing to tell it apart by. In the other rows greeting is empty and the
  // proxy's replies must have been removed.
  std::string expected = std::string(pc.greeting) + "world";
  ASSERT_TRUE(pump_until([&] { return c.data == expected; })) << c.data;
  // The log reports the connection to the proxy, not to the destination.
  ASSERT_FALSE(c.logs.empty());
  EXPECT_EQ(c.logs[0], "connect 127.0.0.1");
  // The proxy has to pass the close on. Empty error text tells an ordinary end from a failure.
  dest.peers[0]->close_socket();
  ASSERT_TRUE(pump_until([&] { return c.closed; }));
  EXPECT_EQ(c.close_error, "");
}

// gtest accepts only letters, digits and underscores in these names, so "socks5 chap, name"
// becomes socks5_chap__name.
INSTANTIATE_TEST_SUITE_P(Proxies, RealProxyTest, ::testing::ValuesIn(kRealProxies),
                         [](const ::testing::TestParamInfo<ProxyCase>& i) {
                           std::string n;
                           // The cast inside the loop is needed because isalnum is undefined for
                           // negative values, which a plain char can hold.
                           for (const char* p = i.param.name; *p; p++)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

TEST_F(ProxyTest, TelnetProxyRefusalReachesTheOwnerAsData) {
  Destination dest;
  SessionConfig cfg = base_config();
  cfg.ProxyMethod = PROXY_TELNET;
  cfg.ProxyPort = peer_port("MORVA_PEER_TELNET");
  // The peer answers this command with a refusal line and a close. The client has no way to
  // recognise that as a failure, so the owner gets the line as data and a close without error
  // text.
  std::strcpy(cfg.ProxyTelnetCommand, "open %host\\n");
  RecordingReceiver c;
  open_through(cfg, "127.0.0.1", dest.port(), &c);
  ASSERT_TRUE(pump_until([&] { return c.closed; }));
  EXPECT_EQ(c.data, "refused: open 127.0.0.1\r\n");
  EXPECT_EQ(c.close_error, "");
}

// Covers a proxy port that refuses the connection, then settings for which the error has to be
// there as soon as proxy_connect returns.
TEST_F(ProxyTest, SetUpFailures) {
  Destination unused;  // a port with nothing behind it once closed
  int dead_port = unused.port();
  unused.listener->close();
  // Replaces the listener just closed, so that the destructor has an open one to close.
  unused.listener = net_listen(nullptr, 0, &unused, true, ADDRTYPE_IPV4);

  SessionConfig cfg = base_config();
  cfg.ProxyMethod = PROXY_SOCKS5;
  cfg.ProxyPort = dead_port;
  RecordingReceiver c;
  NetSocket* s = open_through(cfg, "127.0.0.1", 22, &c);
  // The refusal may be known at once or only after messages have been pumped. Both are accepted,
  // with the same text.
  if (!s->socket_error()) {
    ASSERT_TRUE(pump_until([&] { return c.closed; }));
    EXPECT_EQ(c.close_error, "Network error: Connection refused");
    // 10061 is Winsock's WSAECONNREFUSED. A network failure keeps its system code, unlike a failed
    // negotiation, which closes with kProxyErrorProtocol.
    EXPECT_EQ(c.close_code, 10061);
  } else {
    EXPECT_STREQ(s->socket_error(), "Network error: Connection refused");
  }

  // 9 is a method number the proxy code does not know. "::1" fails with SOCKS4 because its request
  // has room for four address bytes only. The PROXY_CMD row has blanks in the host name, which
  // would split into extra arguments on a command line.
  struct Row {
    int method;
    const char* proxy_host;
    const char* dest;
    const char* error;
  } rows[] = {
      {PROXY_HTTP, "no-such-proxy.invalid", "127.0.0.1", "Proxy error: Unable to resolve proxy host name"},
      {9, "127.0.0.1", "127.0.0.1", "Proxy error: Unknown proxy method"},
      {PROXY_SOCKS4, "127.0.0.1", "::1", "Proxy error: SOCKS version 4 does not support IPv6"},
      {PROXY_CMD, "127.0.0.1", "127.0.0.1 -o x",
       "Proxy error: The host name holds characters that the local proxy command cannot take"},
  };
  // Accepts connections, so none of the errors below can come from a refused port.
  Destination live;
  for (const Row& r : rows) {
    SessionConfig rc = base_config();
    rc.ProxyMethod = r.method;
    std::strcpy(rc.ProxyHost, r.proxy_host);
    rc.ProxyPort = live.port();
    RecordingReceiver rr;
    NetSocket* rs = open_through(rc, r.dest, 22, &rr);
    // Nothing is pumped between connecting and this check, so the error must already be set.
    EXPECT_STREQ(rs->socket_error(), r.error);
  }
}

TEST_F(ProxyTest, ExcludedDestinationsBypassTheProxy) {
  Destination dest;
  SessionConfig cfg = base_config();
  cfg.ProxyMethod = PROXY_SOCKS5;
  cfg.ProxyPort = 9;  // nothing there: only a direct connection can work
  // The first entry does not match, so the search has to go on past the comma and the blank to
  // 127.0.0.*.
  std::strcpy(cfg.ProxyExcludeList, "192.0.2.1, 127.0.0.*");
  RecordingReceiver c;
  open_through(cfg, "127.0.0.1", dest.port(), &c);
  c.sock->write("direct", 6);
  // Comparing all the data also shows that no SOCKS request was sent ahead of it.
  ASSERT_TRUE(pump_until([&] { return !dest.peers.empty() && dest.peers[0]->data == "direct"; }));
}

// ---- A scripted proxy: chosen reply bytes ---------------------------------

struct ScriptCase {
  const char* name;
  int method;
  // Holds the answers to all steps in one string. In the SOCKS5 rows the first two bytes choose
  // the authentication method and the later ones answer the steps after it.
  std::string reply;       // the proxy's answer, sent at once
  const char* error;       // expected closing text, or null
  // Checks that the parser stops exactly at the end of the reply: one byte too many or too few
  // would change this text.
  std::string leftover;    // bytes after the reply, for the owner
  bool credentials = false;  // offer a user name and password
};

// Lengths come from std::string, so pieces with NULs are repeated whole. A count of 0 gives an
// empty string.
std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// In "socks5 name reply" \x0d is the length 13 of "proxy.example"; two port bytes follow, and
// "left" remains for the owner. The IPv6 row needs 18 bytes, 16 for the address and 2 for the
// port, before its "x". The code \x2a is reported as 42. The endless rows must end in an error and
// not go on collecting input.
const ScriptCase kScripted[] = {
    {"http split headers", PROXY_HTTP, "HTTP/1.1 200 OK\r\nA: b\r\n continued\r\n\r\nafter", nullptr, "after"},
    {"http absent", PROXY_HTTP, "SSH-2.0-x\r\n\r\n", "Proxy error: HTTP response was absent", ""},
    {"http 407", PROXY_HTTP, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n",
     "Proxy error: 407 Proxy Authentication Required", ""},
    {"http endless header line", PROXY_HTTP, "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'a'),
     "Proxy error: HTTP response header too long", ""},
    {"http endless headers", PROXY_HTTP, "HTTP/1.1 200 OK\r\n" + repeat("X: y\r\n", 20000),
     "Proxy error: HTTP response header too long", ""},
    {"http endless status", PROXY_HTTP, std::string(20000, 'H'), "Proxy error: HTTP response was absent", ""},
    {"socks4 granted", PROXY_SOCKS4, BYTES("\0\x5a\0\0\0\0\0\0tail"), nullptr, "tail"},
    {"socks4 bad version", PROXY_SOCKS4, BYTES("\4\x5a\0\0\0\0\0\0"),
     "Proxy error: SOCKS proxy responded with unexpected reply code version", ""},
    {"socks4 identd", PROXY_SOCKS4, BYTES("\0\x5c\0\0\0\0\0\0"),
     "Proxy error: SOCKS server wanted IDENTD on client", ""},
    {"socks4 identd mismatch", PROXY_SOCKS4, BYTES("\0\x5d\0\0\0\0\0\0"),
     "Proxy error: Username and IDENTD on client don't agree", ""},
    {"socks5 name reply", PROXY_SOCKS5, BYTES("\5\0\5\0\0\3\x0dproxy.example\x12\x34left"),
     nullptr, "left"},
    {"socks5 ipv6 reply", PROXY_SOCKS5, BYTES("\5\0\5\0\0\4") + std::string(18, '\0') + "x",
     nullptr, "x"},
    {"socks5 gssapi", PROXY_SOCKS5, BYTES("\5\1"), "Proxy error: We don't support GSSAPI authentication", ""},
    {"socks5 no method", PROXY_SOCKS5, BYTES("\5\xff"),
     "Proxy error: SOCKS proxy did not accept our authentication", ""},
    {"socks5 wrong version", PROXY_SOCKS5, BYTES("\4\0"),
     "Proxy error: SOCKS proxy returned unexpected version", ""},
    {"socks5 password not offered", PROXY_SOCKS5, BYTES("\5\2"),
     "Proxy error: Server chose username/password authentication but we didn't offer it!", ""},
    {"socks5 chap not offered", PROXY_SOCKS5, BYTES("\5\3"),
     "Proxy error: Server chose CHAP authentication but we didn't offer it!", ""},
    {"socks5 reply version", PROXY_SOCKS5, BYTES("\5\0\4\0\0\1\0\0\0\0\0\0"),
     "Proxy error: SOCKS proxy returned wrong version number", ""},
    {"socks5 bad address type", PROXY_SOCKS5, BYTES("\5\0\5\0\0\7\0\0\0\0\0\0"),
     "Proxy error: SOCKS proxy returned unrecognised address format", ""},
    {"socks5 ttl", PROXY_SOCKS5, BYTES("\5\0\5\6\0\1\0\0\0\0\0\0"), "Proxy error: TTL expired", ""},
    {"socks5 chap endless", PROXY_SOCKS5, BYTES("\5\3") + repeat(BYTES("\1\1\x10\0"), 40),
     "Proxy error: SOCKS proxy won't negotiate CHAP with us", "", true},
    {"socks5 chap no attributes", PROXY_SOCKS5, BYTES("\5\3\1\0"),
     "Proxy error: SOCKS proxy won't negotiate CHAP with us", "", true},
    {"socks5 chap version", PROXY_SOCKS5, BYTES("\5\3\2\1"),
     "Proxy error: SOCKS proxy wants a different CHAP version", "", true},
    {"socks5 chap other algorithm", PROXY_SOCKS5, BYTES("\5\3\1\1\x11\1\x86"),
     "Proxy error: Server chose CHAP of other than HMAC-MD5 but we didn't offer it!", "", true},
    {"socks5 password version", PROXY_SOCKS5, BYTES("\5\2\2\0"),
     "Proxy error: SOCKS password subnegotiation contained wrong version number", "", true},
    {"socks5 password granted", PROXY_SOCKS5, BYTES("\5\2\1\0\5\0\0\1\0\0\0\0\0\0z"),
     nullptr, "z", true},
    {"socks5 unknown code", PROXY_SOCKS5, BYTES("\5\0\5\x2a\0\1\0\0\0\0\0\0"),
     "Proxy error: Unrecognised SOCKS error code 42", ""},
};

class ScriptedProxyTest : public ProxyTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedProxyTest, ReplyIsParsedWithinWhatArrived) {
  const ScriptCase& sc = GetParam();
  Destination proxy;
  // Has to be set before the connection is made, because accepting() reads it at that moment.
  proxy.canned = sc.reply;
  SessionConfig cfg = base_config();
  cfg.ProxyMethod = sc.method;
  cfg.ProxyPort = proxy.port();
  // Without a user name the client offers neither password nor CHAP, which the "not offered" rows
  // depend on.
  if (sc.credentials) {
    std::strcpy(cfg.ProxyUsername, "user");
    std::strcpy(cfg.ProxyPassword, "pw");
  }
  RecordingReceiver c;
  // Nothing connects to port 2222. It just fills in the request, as the scripted proxy forwards
  // nothing.
  NetSocket* s = open_through(cfg, "127.0.0.1", 2222, &c);
  ASSERT_EQ(s->socket_error(), nullptr);
  s->write("held", 4);
  if (sc.error) {
    ASSERT_TRUE(pump_until([&] { return c.closed; }));
    EXPECT_EQ(c.close_error, sc.error);
    EXPECT_EQ(c.close_code, kProxyErrorProtocol);
    return;
  }
  // Each row without an error has a non-empty leftover, so this cannot succeed before the reply
  // has been parsed.
  ASSERT_TRUE(pump_until([&] { return c.data == sc.leftover; })) << c.data;
  // The held bytes follow the request, once the tunnel is up.
  ASSERT_TRUE(pump_until([&] {
    // Data has come from the proxy by now, so peers[0] exists. The request comes first in the same
    // stream, so only the last four bytes are compared. The size test has to precede the
    // subtraction, which would otherwise wrap round.
    const std::string& d = proxy.peers[0]->data;
    return d.size() >= 4 && d.compare(d.size() - 4, 4, "held") == 0;
  }));
  EXPECT_FALSE(c.closed);
}

TEST_F(ProxyTest, OwnerFrozenDuringNegotiationGetsTheRestOnUnfreezing) {
  Destination proxy;
  std::string rest(2000, 'r');  // more than one 512-byte piece
  proxy.canned = BYTES("\0\x5a\0\0\0\0\0\0") + rest;
  SessionConfig cfg = base_config();
  cfg.ProxyMethod = PROXY_SOCKS4;
  cfg.ProxyPort = proxy.port();
  RecordingReceiver c;
  NetSocket* s = open_through(cfg, "127.0.0.1", 2222, &c);
  // Frozen before anything is pumped, so the whole negotiation runs in that state. The proxy's
  // reply must still be read, while the 2000 bytes behind it are kept back.
  s->set_frozen(true);
  s->write("held", 4);
  // The urgent byte replaces what was held before it.
  s->write_urgent("!", 1);
  ASSERT_TRUE(pump_until([&] { return !proxy.peers.empty() && proxy.peers[0]->urgent_data == "!"; }));
  // The condition is never true, so this simply pumps for the whole period and gives wrongly
  // released data time to arrive.
  net_poll_until([] { return false; }, 200);
  EXPECT_EQ(c.data, "");
  EXPECT_EQ(proxy.peers[0]->data.find("held"), std::string::npos);
  s->set_frozen(false);
  ASSERT_TRUE(pump_until([&] { return c.data == rest; })) << c.data.size();
  // Afterwards the tunnel is transparent both ways.
  proxy.peers[0]->sock->write("more", 4);
  ASSERT_TRUE(pump_until([&] { return c.data == rest + "more"; }));
}

// The owner is never unfrozen here. When the proxy closes, the four bytes kept back have to be
// delivered ahead of the close, or they would be lost.
TEST_F(ProxyTest, HeldInputComesBeforeTheClose) {
  Destination proxy;
  proxy.canned = BYTES("\0\x5a\0\0\0\0\0\0") + "rest";
  SessionConfig cfg = base_config();
  cfg.ProxyMethod = PROXY_SOCKS4;
  cfg.ProxyPort = proxy.port();
  RecordingReceiver c;
  NetSocket* s = open_through(cfg, "127.0.0.1", 2222, &c);
  s->set_frozen(true);
  s->write("held", 4);
  // The arrival of "held" shows that the tunnel is up before the proxy closes. The connection may
  // not have been accepted at the first check, hence the test for an empty list.
  ASSERT_TRUE(pump_until([&] {
    if (proxy.peers.empty()) return false;
    const std::string& d = proxy.peers[0]->data;
    return d.size() >= 4 && d.compare(d.size() - 4, 4, "held") == 0;
  }));
  proxy.peers[0]->close_socket();
  ASSERT_TRUE(pump_until([&] { return c.closed; }));
  EXPECT_EQ(c.data, "rest");
  EXPECT_EQ(c.close_error, "");
}

INSTANTIATE_TEST_SUITE_P(Replies, ScriptedProxyTest, ::testing::ValuesIn(kScripted),
                         [](const ::testing::TestParamInfo<ScriptCase>& i) {
                           std::string n;
                           // Names are formed as for the real proxies: "http 407" becomes
                           // http_407.
                           for (const char* p = i.param.name; *p; p++)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
