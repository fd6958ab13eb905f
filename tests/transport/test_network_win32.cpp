// WinSock-only cases: notifications need a window to go to.
#include <gtest/gtest.h>

#include "tests/transport/net_test_support.h"
#include "transport/network.h"

namespace {

// With no window set, a connect and a listen must both fail at once with the same text on the
// returned socket, and the connect also logs its failed attempt.
TEST(NetworkWin32, ConnectingWithoutAWindowFails) {
  net_init();
  net_set_window(nullptr);
  RecordingReceiver c;
  c.sock = net_connect(net_lookup("127.0.0.1", nullptr, 0), 9, ConnectOptions{.oob_inline = true},
                       &c);
  EXPECT_STREQ(c.sock->socket_error(), "do_select(): internal error (hwnd==NULL)");
  ASSERT_EQ(c.logs.size(), 2u);
  EXPECT_EQ(c.logs[1], "fail 127.0.0.1: do_select(): internal error (hwnd==NULL)");
  NetSocket* l = net_listen(nullptr, 0, &c, true, 1);
  EXPECT_STREQ(l->socket_error(), "do_select(): internal error (hwnd==NULL)");
  l->close();
  // Puts a window back, as later tests in the same process need one.
  net_set_window(net_create_event_window());
}

}  // namespace
