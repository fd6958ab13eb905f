// Socket-layer cases that need a peer doing what the layer itself never
// does (resetting a connection, sending urgent data after ordinary data in
// one burst): the peer is a plain BSD socket of the test. Native only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/transport/net_test_support.h"
#include "transport/network.h"

namespace {

// A blocking loopback listener of the test; accept() gives the peer end.
struct RawListener {
  int fd = -1;
  int port = 0;
  RawListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
  }
  ~RawListener() { close(fd); }
  int accept_peer() { return accept(fd, nullptr, nullptr); }
};

NetSocket* connect_inline(int port, RecordingReceiver* r) {
  r->sock = net_connect(net_lookup("127.0.0.1", nullptr, 0), port,
                        ConnectOptions{.oob_inline = true}, r);
  return r->sock;
}

TEST(NetworkPosix, SendAfterResetIsReportedLater) {
  net_init();
  RawListener l;
  RecordingReceiver c;
  connect_inline(l.port, &c);
  int peer = l.accept_peer();
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(pump_until([&] { return c.sock->write("", 0) == 0 && !c.logs.empty(); }));
  net_poll_until([] { return false; }, 100);  // let the connect notification through
  linger lg{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(peer);  // a reset, not an orderly close
  usleep(100 * 1000);
  // The write itself never calls back; the failure waits for the report.
  c.sock->write("x", 1);
  EXPECT_FALSE(c.closed);
  net_report_pending_errors();
  ASSERT_TRUE(c.closed);
  EXPECT_EQ(c.close_error, "Network error: Connection reset by peer");
  EXPECT_EQ(c.close_code, 10054);
}

TEST(NetworkPosix, InlineDataBeforeTheUrgentMark) {
  net_init();
  RawListener l;
  RecordingReceiver c;
  connect_inline(l.port, &c);
  int peer = l.accept_peer();
  ASSERT_GE(peer, 0);
  send(peer, "abc", 3, 0);
  send(peer, "X", 1, MSG_OOB);
  usleep(100 * 1000);
  ASSERT_TRUE(pump_until([&] { return c.before_mark.size() + c.data.size() == 4; }));
  EXPECT_EQ(c.before_mark, "abc");
  EXPECT_EQ(c.data, "X");
  close(peer);
  ASSERT_TRUE(pump_until([&] { return c.closed; }));
}

}  // namespace
