// The socket layer against itself and against the system's own TCP stack on
// loopback. The same binary runs natively and, in the win32 build, under
// Wine with real WinSock; run-with-peers.sh runs it with a private hosts
// file in which "localhost" is ::1 first, then 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/transport/net_test_support.h"
#include "transport/network.h"
#include "util/memory.h"
#include "util/timer.h"

namespace {

class NetworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    net_init();
    net_set_window(net_create_event_window());
  }
};

// A listener on loopback with an accepting receiver that adopts and records.
struct Server : RecordingReceiver {
  NetSocket* listener = nullptr;
  std::vector<std::unique_ptr<RecordingReceiver>> peers;
  bool unfreeze = true;

  int accepting(NetHandle h) override {
    if (refuse_accept) return refuse_accept;
    auto r = std::make_unique<RecordingReceiver>();
    r->sock = net_adopt(h, r.get());
    if (r->sock->socket_error()) return 1;
    if (unfreeze) r->sock->set_frozen(false);
    peers.push_back(std::move(r));
    return 0;
  }
  bool start(const char* source, bool local_only, int family, int port = 0) {
    listener = net_listen(source, port, this, local_only, family);
    return listener->socket_error() == nullptr;
  }
  int port() { return net_socket_local_port(listener); }
  ~Server() override {
    peers.clear();
    if (listener) listener->close();
  }
};

NetSocket* connect_to(const char* host, int port, RecordingReceiver* r, int family = 0,
                      bool oob_inline = true) {
  char* canon = nullptr;
  NetAddress* a = net_lookup(host, &canon, family);
  mem_free(canon);
  EXPECT_EQ(net_address_error(a), nullptr) << host;
  r->sock = net_connect(a, port, ConnectOptions{.oob_inline = oob_inline, .no_delay = true}, r);
  return r->sock;
}

TEST(NetErrorText, KnownAndUnknownCodes) {
  struct Row {
    int code;
    const char* text;
  } rows[] = {
      {10004, "Network error: Interrupted function call"},
      {10035, "Network error: Resource temporarily unavailable"},
      {10048, "Network error: Address already in use"},
      {10053, "Network error: Software caused connection abort"},
      {10054, "Network error: Connection reset by peer"},
      {10061, "Network error: Connection refused"},
      {10101, "Network error: Graceful shutdown in progress"},
      {10059, "Unknown network error"},
      {0, "Unknown network error"},
  };
  for (const Row& r : rows) EXPECT_STREQ(net_error_text(r.code), r.text) << r.code;
}

TEST_F(NetworkTest, DottedAddressIsTakenAsGiven) {
  char* canon = nullptr;
  NetAddress* a = net_lookup("127.0.0.1", &canon, 0);
  EXPECT_EQ(net_address_error(a), nullptr);
  EXPECT_STREQ(canon, "127.0.0.1");
  EXPECT_EQ(net_address_kind(a), NET_ADDRESS_IPV4);
  uint8_t raw[4];
  net_address_copy(a, raw);
  EXPECT_EQ(raw[0], 127);
  EXPECT_EQ(raw[3], 1);
  EXPECT_TRUE(net_address_is_local(a));
  EXPECT_FALSE(net_address_next(a));
  char buf[6];
  net_address_text(a, buf, sizeof buf);
  EXPECT_STREQ(buf, "127.0");  // cut to the buffer, terminated
  mem_free(canon);
  net_address_free(a);
}

TEST_F(NetworkTest, LocalhostListsIpv6ThenIpv4) {
  char* canon = nullptr;
  NetAddress* a = net_lookup("localhost", &canon, 0);
  ASSERT_EQ(net_address_error(a), nullptr);
  char buf[64];
  net_address_text(a, buf, sizeof buf);
  EXPECT_STREQ(buf, "::1");
  EXPECT_EQ(net_address_kind(a), NET_ADDRESS_IPV6);
  EXPECT_TRUE(net_address_is_local(a));
  ASSERT_TRUE(net_address_next(a));
  net_address_text(a, buf, sizeof buf);
  EXPECT_STREQ(buf, "127.0.0.1");
  EXPECT_EQ(net_address_kind(a), NET_ADDRESS_IPV4);
  mem_free(canon);
  net_address_free(a);

  a = net_lookup("localhost", nullptr, ADDRTYPE_IPV4);
  net_address_text(a, buf, sizeof buf);
  EXPECT_STREQ(buf, "127.0.0.1");
  net_address_free(a);
}

TEST_F(NetworkTest, UnknownHostAndOtherAddresses) {
  char* canon = nullptr;
  NetAddress* a = net_lookup("no-such-host.invalid", &canon, 0);
  ASSERT_NE(net_address_error(a), nullptr);
  std::string e = net_address_error(a);
  EXPECT_TRUE(e == "Host does not exist" || e == "Host not found") << e;
  EXPECT_STREQ(canon, "");
  mem_free(canon);
  net_address_free(a);

  a = net_nolookup("target.example");
  EXPECT_EQ(net_address_kind(a), NET_ADDRESS_NAME);
  EXPECT_FALSE(net_address_is_local(a));
  char buf[64];
  net_address_text(a, buf, sizeof buf);
  EXPECT_STREQ(buf, "target.example");
  net_address_free(a);

  a = net_unix_address("/tmp/x");
  EXPECT_STREQ(net_address_error(a), "unix sockets not supported on this platform");
  net_address_free(a);
  EXPECT_TRUE(net_hostname_is_local("localhost"));
  EXPECT_FALSE(net_hostname_is_local("LOCALHOST"));
}

TEST_F(NetworkTest, DataBothWaysThenCleanClose) {
  Server srv;
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
  RecordingReceiver c;
  NetSocket* s = connect_to("127.0.0.1", srv.port(), &c);
  ASSERT_EQ(s->socket_error(), nullptr);
  ASSERT_TRUE(pump_until([&] { return !srv.peers.empty(); }));
  EXPECT_EQ(c.logs.at(0), "connect 127.0.0.1");
  EXPECT_EQ(s->write("hello", 5), 0);  // queued until connected, then sent
  ASSERT_TRUE(pump_until([&] { return srv.peers[0]->data == "hello"; }));
  srv.peers[0]->sock->write("world", 5);
  ASSERT_TRUE(pump_until([&] { return c.data == "world"; }));
  // Closing the server side: the client reads what is left, then one closing.
  srv.peers[0]->sock->write("tail", 4);
  srv.peers[0]->close_socket();
  ASSERT_TRUE(pump_until([&] { return c.closed; }));
  EXPECT_EQ(c.data, "worldtail");
  EXPECT_EQ(c.close_error, "");
  EXPECT_EQ(c.close_code, 0);
}

TEST_F(NetworkTest, RefusedOnTheOnlyAddress) {
  Server srv;  // take a port, then free it so nothing listens there
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
  int port = srv.port();
  srv.listener->close();
  srv.listener = nullptr;
  RecordingReceiver c;
  NetSocket* s = connect_to("127.0.0.1", port, &c);
  if (s->socket_error()) {
    EXPECT_STREQ(s->socket_error(), "Network error: Connection refused");
  } else {
    ASSERT_TRUE(pump_until([&] { return c.closed; }));
    EXPECT_EQ(c.close_error, "Network error: Connection refused");
    EXPECT_EQ(c.close_code, 10061);
  }
  ASSERT_EQ(c.logs.size(), 2u);
  EXPECT_EQ(c.logs[1], "fail 127.0.0.1: Network error: Connection refused");
}

TEST_F(NetworkTest, FirstAddressRefusedSecondTried) {
  // Listen on IPv4 only; "localhost" lists ::1 first, which refuses.
  Server srv;
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
  RecordingReceiver c;
  NetSocket* s = connect_to("localhost", srv.port(), &c);
  ASSERT_EQ(s->socket_error(), nullptr);
  ASSERT_TRUE(pump_until([&] { return !srv.peers.empty(); }));
  s->write("x", 1);
  ASSERT_TRUE(pump_until([&] { return srv.peers[0]->data == "x"; }));
  ASSERT_EQ(c.logs.size(), 3u);
  EXPECT_EQ(c.logs[0], "connect ::1");
  EXPECT_EQ(c.logs[1], "fail ::1: Network error: Connection refused");
  EXPECT_EQ(c.logs[2], "connect 127.0.0.1");
  EXPECT_FALSE(c.closed);
}

TEST_F(NetworkTest, AutomaticListenerServesBothFamilies) {
  Server srv;
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_AUTO));
  RecordingReceiver c4, c6;
  connect_to("127.0.0.1", srv.port(), &c4);
  connect_to("::1", srv.port(), &c6);
  ASSERT_TRUE(pump_until([&] { return srv.peers.size() == 2; }));
  c4.close_socket();
  c6.close_socket();
}

// A listener given a source address listens there and nowhere else: no
// IPv6 companion beside a given IPv4 address, no wildcard when the address
// cannot be used.
TEST_F(NetworkTest, GivenSourceAddressIsNeverWidened) {
  struct Row {
    const char* source;
    int family;
    bool listens;
    bool reach_v4, reach_v6;  // 127.0.0.1 and ::1
  } rows[] = {
      {"127.0.0.1", ADDRTYPE_AUTO, true, true, false},
      {"::1", ADDRTYPE_AUTO, true, false, true},
      {"localhost", ADDRTYPE_AUTO, true, true, true},  // loopback in both families
      {"localhost", ADDRTYPE_IPV4, true, true, false},
      {"localhost", ADDRTYPE_IPV6, true, false, true},
      {"127.0.0.1", ADDRTYPE_IPV6, false, false, false},
      {"no-such-host.invalid", ADDRTYPE_AUTO, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.source) + " family " + std::to_string(row.family));
    Server srv;
    // local_only false: a given address must not depend on it.
    bool ok = srv.start(row.source, false, row.family);
    ASSERT_EQ(ok, row.listens) << (srv.listener->socket_error() ? srv.listener->socket_error() : "");
    if (!ok) continue;
    for (int v6 = 0; v6 < 2; v6++) {
      RecordingReceiver c;
      connect_to(v6 ? "::1" : "127.0.0.1", srv.port(), &c);
      bool want = v6 ? row.reach_v6 : row.reach_v4;
      if (want) {
        ASSERT_TRUE(pump_until([&] { return srv.peers.size() == 1; })) << "v6 " << v6;
        srv.peers.clear();
      } else {
        // (Wine reports the refusal as a close without an error code.)
        ASSERT_TRUE(pump_until([&] { return c.closed; })) << "v6 " << v6;
        pump_until([&] { return !srv.peers.empty(); }, 100);
        EXPECT_TRUE(srv.peers.empty());
      }
      c.close_socket();
    }
  }
}

TEST_F(NetworkTest, ListenerOnABusyPortReportsIt) {
  Server a, b;
  ASSERT_TRUE(a.start(nullptr, true, ADDRTYPE_IPV4));
  b.listener = net_listen(nullptr, a.port(), &b, true, ADDRTYPE_IPV4);
  // Linux says the address is in use; WinSock refuses a second bind over
  // a listening one as a permission matter.
  ASSERT_NE(b.listener->socket_error(), nullptr);
  std::string e = b.listener->socket_error();
  EXPECT_TRUE(e == "Network error: Address already in use" || e == "Network error: Permission denied")
      << e;
}

TEST_F(NetworkTest, FrozenDataArrivesAfterUnfreezing) {
  Server srv;
  srv.unfreeze = false;  // adopted sockets start frozen
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
  RecordingReceiver c;
  connect_to("127.0.0.1", srv.port(), &c);
  ASSERT_TRUE(pump_until([&] { return !srv.peers.empty(); }));
  c.sock->write("frozen data", 11);
  net_poll_until([] { return false; }, 200);
  EXPECT_EQ(srv.peers[0]->data, "");
  srv.peers[0]->sock->set_frozen(false);
  ASSERT_TRUE(pump_until([&] { return srv.peers[0]->data == "frozen data"; }));
  // Freeze again: nothing is delivered until unfrozen.
  srv.peers[0]->sock->set_frozen(true);
  c.sock->write("more", 4);
  net_poll_until([] { return false; }, 200);
  EXPECT_EQ(srv.peers[0]->data, "frozen data");
  srv.peers[0]->sock->set_frozen(false);
  ASSERT_TRUE(pump_until([&] { return srv.peers[0]->data == "frozen datamore"; }));
  c.close_socket();
}

// A receiver that acts on its socket from inside receive, as the back ends
// do when the terminal holds too much (freeze) or the session ends (close).
struct ActingReceiver : RecordingReceiver {
  bool freeze_in_receive = false, close_in_receive = false;
  bool frozen = false;
  int receives = 0, receives_while_frozen = 0;
  int receive(int urgency, const char* d, int len) override {
    receives++;
    if (frozen) receives_while_frozen++;
    RecordingReceiver::receive(urgency, d, len);
    if (freeze_in_receive) {
      frozen = true;
      sock->set_frozen(true);
    }
    if (close_in_receive) close_socket();
    return 1;
  }
};

TEST_F(NetworkTest, ReceiverFreezingOrClosingInReceiveGetsNoMoreReads) {
  // Far more than one read's worth, so that a notification finds more
  // waiting than a single read takes.
  std::string corpus;
  for (int i = 0; corpus.size() < 300000; i++) corpus += "line " + std::to_string(i) + "\r\n";
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "close" : "freeze");
    Server srv;
    ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
    RecordingReceiver c;
    connect_to("127.0.0.1", srv.port(), &c);
    ASSERT_TRUE(pump_until([&] { return !srv.peers.empty(); }));
    ActingReceiver r;
    r.sock = srv.peers[0]->sock;
    srv.peers[0]->sock = nullptr;  // r owns it now
    r.sock->set_receiver(&r);
    r.freeze_in_receive = !closing;
    r.close_in_receive = closing;
    c.sock->write(corpus.data(), int(corpus.size()));
    if (closing) {
      ASSERT_TRUE(pump_until([&] { return r.receives > 0; }));
      net_poll_until([] { return false; }, 100);
      EXPECT_EQ(r.receives, 1);  // nothing read for a socket closed in receive
      EXPECT_EQ(r.sock, nullptr);
      continue;
    }
    // Unfreeze after every delivery until everything is there.
    while (r.data.size() < corpus.size()) {
      int before = r.receives;
      ASSERT_TRUE(pump_until([&] { return r.receives > before; })) << r.data.size();
      r.frozen = false;
      r.sock->set_frozen(false);
    }
    EXPECT_EQ(r.receives_while_frozen, 0);
    EXPECT_TRUE(r.data == corpus);
    c.close_socket();
  }
}

TEST_F(NetworkTest, BlockedSendsStayQueuedAndReportSent) {
  Server srv;
  srv.unfreeze = false;  // the peer reads nothing, so the network fills up
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
  RecordingReceiver c;
  connect_to("127.0.0.1", srv.port(), &c);
  ASSERT_TRUE(pump_until([&] { return !srv.peers.empty(); }));
  ASSERT_TRUE(pump_until([&] { return c.sock->write("", 0) == 0; }));  // connected
  std::string block(65536, 'z');
  int queued = 0;
  for (int i = 0; i < 200 && queued == 0; i++) queued = c.sock->write(block.data(), int(block.size()));
  ASSERT_GT(queued, 0);
  srv.peers[0]->sock->set_frozen(false);
  ASSERT_TRUE(pump_until([&] { return c.last_sent == 0; }, 20000));
  EXPECT_GT(c.sent_calls, 0);
  c.close_socket();
}

TEST_F(NetworkTest, UrgentByteDiscardsQueuedDataAndArrivesOutOfBand) {
  Server srv;
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
  RecordingReceiver c;
  // Before the connection completes everything is queued: the urgent write
  // throws the ordinary bytes away.
  connect_to("127.0.0.1", srv.port(), &c);
  c.sock->write("discarded", 9);
  EXPECT_EQ(c.sock->write_urgent("\x80", 1), 1);
  ASSERT_TRUE(pump_until([&] { return !srv.peers.empty(); }));
  // Adopted sockets are not out-of-band-inline: the byte arrives as urgency 2.
  ASSERT_TRUE(pump_until([&] { return srv.peers[0]->urgent_data == "\x80"; }));
  EXPECT_EQ(srv.peers[0]->data, "");
  c.close_socket();
}

TEST_F(NetworkTest, LocalOnlyListenerAcceptsOwnInterfaceAddress) {
  // A listener on the wildcard flagged local-only still takes loopback.
  Server srv;
  ASSERT_TRUE(srv.start(nullptr, false, ADDRTYPE_IPV4));
  RecordingReceiver c;
  connect_to("127.0.0.1", srv.port(), &c);
  ASSERT_TRUE(pump_until([&] { return !srv.peers.empty(); }));
  c.close_socket();
}

TEST_F(NetworkTest, RefusedAcceptClosesTheConnection) {
  Server srv;
  srv.refuse_accept = 1;
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
  RecordingReceiver c;
  connect_to("127.0.0.1", srv.port(), &c);
  ASSERT_TRUE(pump_until([&] { return c.closed; }));
  EXPECT_TRUE(c.close_error.empty() || c.close_code == 10054 || c.close_code == 10053)
      << c.close_error;
}

TEST_F(NetworkTest, ServiceNames) {
  EXPECT_EQ(net_service_port("telnet"), 23);
  EXPECT_EQ(net_service_port("no-such-service"), 0);
}

TEST_F(NetworkTest, PollingRunsDueTimers) {
  bool fired = false;
  timer_schedule(30, [](void* ctx, int) { *static_cast<bool*>(ctx) = true; }, &fired);
  ASSERT_TRUE(pump_until([&] { return fired; }, 3000));
}

TEST_F(NetworkTest, PrivilegedSourcePort) {
  Server srv;
  ASSERT_TRUE(srv.start(nullptr, true, ADDRTYPE_IPV4));
  RecordingReceiver c;
  c.sock = net_connect(net_lookup("127.0.0.1", nullptr, 0), srv.port(),
                       ConnectOptions{.privileged_port = true, .oob_inline = true}, &c);
  if (c.sock->socket_error()) {
    // Binding below 1024 needs the right to; without it the error says so.
    EXPECT_STREQ(c.sock->socket_error(), "Network error: Permission denied");
    return;
  }
  ASSERT_TRUE(pump_until([&] { return !srv.peers.empty(); }));
  int port = net_socket_local_port(c.sock);
  EXPECT_GT(port, 0);
  EXPECT_LE(port, 1023);
}

}  // namespace
