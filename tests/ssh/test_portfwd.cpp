// Port forwarding against the in-memory server of ssh_peer.h, with real
// loopback sockets on the local side: parsing the setting, the set-up and
// mid-session reconciliation with their log lines, local and dynamic
// listeners opening "direct-tcpip" channels, the SOCKS exchange and its
// failures, remote forwardings requested, cancelled and opened by the
// server, and the open/close bookkeeping of the channels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ssh/portfwd.h"
#include "ssh_peer.h"
#include "tests/transport/net_test_support.h"
#include "transport/network.h"

namespace {

using sshtest::Peer;

// ---- Parsing

std::string list(std::initializer_list<const char*> entries) {
  // The setting is a run of NUL-terminated entries closed by one more NUL: {"a", "b"} becomes
  // "a\0b\0\0". Because the result holds NULs, callers must pass its size along and not treat it
  // as a C string.
  std::string s;
  for (const char* e : entries) {
    s += e;
    s += '\0';
  }
  s += '\0';
  return s;
}

// The log callback for portfwd_parse. ctx must point to a vector of strings; the line is copied
// into it, so it need not outlive the call.
void collect(void* ctx, const char* line) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); }

// Service names are looked up through the socket layer.
class PortFwdParse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net_init(); }
};

TEST_F(PortFwdParse, Entries) {
  struct Row {
    const char* entry;
    const char* parsed;  // "kind family saddr|source text -> dest text", or null: skipped
    const char* log;     // the line logged, or null
  } rows[] = {
      {"L8080\tlocalhost:80", "L 0 |8080 -> localhost:80", nullptr},
      {"4D1080", "D 1 |1080", nullptr},
      {"AD1080\tignored", "D 0 |1080", nullptr},
      {"R2222\thost:22", "R 0 |2222 -> host:22", nullptr},
      {"6L127.0.0.1:8080\tweb:http", "L 2 127.0.0.1|127.0.0.1:8080 -> web:http(80)", nullptr},
      {"L[::1]:8080\t[::1]:80", "L 0 ::1|::1:8080 -> ::1:80", nullptr},
      {"Lssh\tbox:22", "L 0 |ssh(22) -> box:22", nullptr},
      {"8080\tdefault.kind:1", "L 0 |8080 -> default.kind:1", nullptr},
      {"Lno-such-service\tx:1", nullptr, "Service lookup failed for source port \"no-such-service\""},
      {"L0\tx:1", nullptr, "Service lookup failed for source port \"0\""},
      {"L99999\tx:1", nullptr, "Service lookup failed for source port \"99999\""},
      {"L8080\tx:no-such-service", nullptr,
       "Service lookup failed for destination port \"no-such-service\""},
      {"L8080", nullptr, "Port forwarding \"8080\" has no destination; ignored"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    std::string l = list({row.entry});
    std::vector<std::string> logs;
    auto got = portfwd_parse(l.data(), l.size(), 2, collect, &logs);
    if (!row.parsed) {
      // A skipped entry must leave nothing half-parsed behind and say why in exactly one line.
      EXPECT_TRUE(got.empty());
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0], row.log);
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(logs.empty());
    const PortFwdEntry& f = got[0];
    std::string text = std::string(1, f.kind) + " " + std::to_string(f.family) + " " + f.saddr +
                       "|" + portfwd_source_text(f);
    // A dynamic forwarding has no fixed destination, so whatever follows the tab is dropped and
    // the text ends at the source.
    if (f.kind != 'D') text += " -> " + portfwd_dest_text(f);
    EXPECT_EQ(text, row.parsed);
  }
}

TEST_F(PortFwdParse, BadEntriesDoNotStopTheRest) {
  // At 300 characters the host is too long for an entry, which makes that entry fail for another
  // reason than the unknown service before it. Each of the two logs one line, and D1080 after them
  // is still parsed.
  std::string longer(300, 'h');
  std::string l = list({"Lnope\tx:1", ("L1\t" + longer + ":1").c_str(), "D1080"});
  // A list whose last entry lost its terminator is read to its end only.
  std::vector<std::string> logs;
  auto got = portfwd_parse(l.data(), l.size(), 2, collect, &logs);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, 'D');
  EXPECT_EQ(logs.size(), 2u);
  // There is no NUL within the six bytes, so only the size passed along can stop the parser. The x
  // has to count as part of the port; were it dropped, the result would be a valid D1080.
  char unterminated[6] = {'D', '1', '0', '8', '0', 'x'};
  got = portfwd_parse(unterminated, sizeof unterminated, 2, collect, &logs);
  EXPECT_EQ(got.size(), 0u);  // "D1080x": not a port
  // SSH-1 cannot name the remote source address.
  l = list({"R10.0.0.1:2222\thost:22"});
  // The two calls before this one appended to the same vector, so it must be emptied before lines
  // are counted again.
  logs.clear();
  got = portfwd_parse(l.data(), l.size(), 1, collect, &logs);
  // Only the address is given up: the forwarding itself survives with an empty saddr.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].saddr, "");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "SSH-1 cannot handle remote source address spec \"10.0.0.1\"; ignoring");
}

// ---- Sessions

class PortFwd : public ::testing::Test {
 protected:
  // These tests open real sockets, so besides net_init the suite gives the socket layer an event
  // window; the parsing suite does without one.
  static void SetUpTestSuite() {
    net_init();
    net_set_window(net_create_event_window());
  }
};

// Listening on port 0 lets the system choose an unused port. The number has to be read before the
// listener closes, and closing it leaves the port for the session under test.
int free_port() {
  RecordingReceiver r;
  NetSocket* l = net_listen(nullptr, 0, &r, true, ADDRTYPE_IPV4);
  int port = net_socket_local_port(l);
  l->close();
  return port;
}

// A session with no main channel (forwarding only) and the given
// forwardings, run up to the session state.
struct Session : Peer {
  // Brings the client to the Session state without a real login. The settings must be in place
  // before start(). PortForwardings is copied by size because the list has NULs inside it, and the
  // list must fit the field.
  explicit Session(const std::string& forwardings) {
    cfg->SshNoAuth = 1;
    cfg->SshNoShell = 1;
    std::memcpy(cfg->PortForwardings, forwardings.data(), forwardings.size());
    start();
    identify();
    // Stands in for a completed key exchange, which these tests do not run.
    s->first_kex_done = true;
    // The null packet starts the layer, which writes its service request. Draining that request at
    // once means that the next received() in a test begins with what the forwardings caused.
    ssh2_auth_conn(*s, nullptr, 0, nullptr);
    received();  // the service request
    send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
  }
  // Changes nothing but the forwardings, on a copy of the current settings. The field is cleared
  // first so that a shorter list leaves no entries of the longer old one behind it.
  void reconfigure(const std::string& forwardings) {
    SessionConfig c = *s->cfg;
    std::memset(c.PortForwardings, 0, sizeof c.PortForwardings);
    std::memcpy(c.PortForwardings, forwardings.data(), forwardings.size());
    s->apply_settings(c);
  }
  // Pumps sockets until the client has written a packet; answers it.
  std::unique_ptr<SshPacket> next_packet(int timeout_ms = 5000) {
    // One round of pumping may yield several packets. The first is returned and the others go to
    // pending in their order, since received() has already taken them and they would otherwise be
    // lost. The result is null when the time runs out, so callers check it before use.
    std::vector<std::unique_ptr<SshPacket>> got;
    pump_until(
        [&] {
          for (auto& p : received()) got.push_back(std::move(p));
          return !got.empty();
        },
        timeout_ms);
    if (got.empty()) return nullptr;
    for (size_t i = 1; i < got.size(); i++) pending.push_back(std::move(got[i]));
    return std::move(got[0]);
  }
  // Plays the server granting a channel. "ours" is the number the client chose in its
  // CHANNEL_OPEN; "theirs" is the server's number, which the client must put in its later packets
  // for this channel. The window is how many bytes the client may send before an adjustment, so a
  // small one holds data back.
  void confirm(uint32_t ours, uint32_t theirs, uint32_t window = 1 << 20) {
    SshPacket c(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    c.add_u32(ours);
    c.add_u32(theirs);
    c.add_u32(window);
    c.add_u32(32768);
    send(std::move(c));
  }
  // The channel number is the client's own one, since a packet is addressed by its recipient's
  // number.
  void data(uint32_t ours, std::string_view bytes) {
    SshPacket d(SSH2_MSG_CHANNEL_DATA);
    d.add_u32(ours);
    d.add_string(bytes);
    send(std::move(d));
  }
  // For messages whose body is nothing but the channel number, such as EOF and CLOSE.
  void simple(uint8_t type, uint32_t ours) {
    SshPacket p(type);
    p.add_u32(ours);
    send(std::move(p));
  }
};

// Does not wait for the connection. The outcome reaches the receiver while sockets are pumped: a
// refused port, for instance, shows up as closed. The socket is kept in r so that the test can
// write to it.
NetSocket* connect_local(int port, RecordingReceiver* r) {
  NetAddress* a = net_lookup("127.0.0.1", nullptr, ADDRTYPE_IPV4);
  r->sock = net_connect(a, port, ConnectOptions{}, r);
  return r->sock;
}

TEST_F(PortFwd, SetUpAndReconcileInMidSession) {
  int l1 = free_port(), l2 = free_port(), d = free_port();
  // Both R entries ask for port 9000 on the server, with different destinations. The first one
  // wins and the second is only logged.
  std::string first = list({("L" + std::to_string(l1) + "\tlocalhost:80").c_str(),
                            ("4D" + std::to_string(d)).c_str(), "R9000\tlocalhost:7000",
                            "R9000\tother:1"});
  Session c(first);
  ASSERT_EQ(c.s->state, SshState::Session);
  EXPECT_TRUE(c.fe.logged("Local port " + std::to_string(l1) + " forwarding to localhost:80"));
  EXPECT_TRUE(c.fe.logged("Local IPv4 port " + std::to_string(d) + " SOCKS dynamic forwarding"));
  EXPECT_TRUE(c.fe.logged("Requesting remote port 9000 forward to localhost:7000"));
  EXPECT_TRUE(c.fe.logged("Duplicate remote port forwarding to other:1"));
  auto r = c.received();
  ASSERT_EQ(r.size(), 1u);  // one tcpip-forward: the duplicate is dropped
  EXPECT_EQ(r[0]->type(), SSH2_MSG_GLOBAL_REQUEST);
  EXPECT_EQ(r[0]->get_text(), "tcpip-forward");
  EXPECT_TRUE(r[0]->get_bool());
  EXPECT_EQ(r[0]->get_text(), "127.0.0.1");
  EXPECT_EQ(r[0]->get_u32(), 9000u);
  // The reply names no request. Replies are matched to requests by order, and the one for port
  // 9000 is the only one waiting.
  c.send(SshPacket(SSH2_MSG_REQUEST_SUCCESS));
  EXPECT_TRUE(c.fe.logged("Remote port forwarding from 9000 enabled"));

  // Marks where the log stands, so that only the lines of the reconfiguration are compared.
  size_t before = c.fe.events.size();
  c.reconfigure(list({("L" + std::to_string(l2) + "\tlocalhost:80").c_str(),
                      ("4D" + std::to_string(d)).c_str()}));
  std::vector<std::string> now(c.fe.events.begin() + std::ptrdiff_t(before), c.fe.events.end());
  // Compared as a whole list, so order and absence count too: cancellations come before the new
  // listener, and the unchanged dynamic port produces no line at all. The dropped duplicate is
  // logged as cancelled as well, although only one cancel request goes out.
  EXPECT_EQ(now, (std::vector<std::string>{
                     "Cancelling local port forwarding from " + std::to_string(l1) +
                         " to localhost:80",
                     "Cancelling remote port forwarding from 9000 to localhost:7000",
                     "Cancelling remote port forwarding from 9000 to other:1",
                     "Local port " + std::to_string(l2) + " forwarding to localhost:80",
                 }));
  r = c.received();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->get_text(), "cancel-tcpip-forward");
  // The cancellation asks for no reply, so the test sends none.
  EXPECT_FALSE(r[0]->get_bool());
  EXPECT_EQ(r[0]->get_text(), "127.0.0.1");
  EXPECT_EQ(r[0]->get_u32(), 9000u);

  // The first port is closed, the second listens, the dynamic one stayed.
  RecordingReceiver gone, fresh;
  // Connecting is the real proof. The old port must refuse, and a connection to the new one must
  // make the client open a channel.
  connect_local(l1, &gone);
  ASSERT_TRUE(pump_until([&] { return gone.closed; }));
  connect_local(l2, &fresh);
  auto open = c.next_packet();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->type(), SSH2_MSG_CHANNEL_OPEN);
}

TEST_F(PortFwd, LocalForwardingCarriesBothWays) {
  int port = free_port();
  Session c(list({("L" + std::to_string(port) + "\tweb.internal:8080").c_str()}));
  RecordingReceiver client;
  connect_local(port, &client);
  auto open = c.next_packet();
  ASSERT_NE(open, nullptr);
  ASSERT_EQ(open->type(), SSH2_MSG_CHANNEL_OPEN);
  EXPECT_EQ(open->get_text(), "direct-tcpip");
  // The number the client gave the channel. The server's packets must carry it, so it is kept
  // while the window and packet sizes after it are only checked.
  uint32_t ours = open->get_u32();
  EXPECT_EQ(open->get_u32(), 16384u);
  EXPECT_EQ(open->get_u32(), 16384u);
  EXPECT_EQ(open->get_text(), "web.internal");
  EXPECT_EQ(open->get_u32(), 8080u);
  EXPECT_TRUE(c.fe.logged("Opening forwarded connection to web.internal:8080"));
  // Nothing is read from the client before the channel is open.
  client.sock->write("GET /", 5);
  // Gives the waiting "GET /" a chance to be read. If it were read and sent now, it would go to a
  // channel the server has not yet accepted.
  net_poll_once(100);
  EXPECT_TRUE(c.received().empty());
  // Of the five bytes of "GET /" only "GET" fits the window; " /" has to wait for the adjustment
  // further down.
  c.confirm(ours, 77, 3);  // a window of 3 bytes
  auto d = c.next_packet();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->type(), SSH2_MSG_CHANNEL_DATA);
  EXPECT_EQ(d->get_u32(), 77u);
  EXPECT_EQ(d->get_text(), "GET");
  // The client closes with bytes still waiting for window: they go first,
  // then the CLOSE.
  client.close_socket();
  // The condition is never true, so this simply handles socket events for 200 ms. With the window
  // used up neither the last two bytes nor a CLOSE may go out; a CLOSE now would cut off the data.
  pump_until([&] { return false; }, 200);
  EXPECT_TRUE(c.received().empty());
  SshPacket adj(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
  adj.add_u32(ours);
  adj.add_u32(100);
  c.send(std::move(adj));
  auto rest = c.received();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0]->type(), SSH2_MSG_CHANNEL_DATA);
  rest[0]->get_u32();
  EXPECT_EQ(rest[0]->get_text(), " /");
  EXPECT_EQ(rest[1]->type(), SSH2_MSG_CHANNEL_CLOSE);
  EXPECT_TRUE(c.fe.logged("Forwarded port closed"));
  // The server's CLOSE completes the exchange, as both sides have now sent one. Losing its last
  // channel must not end a session that was started for forwarding only.
  c.simple(SSH2_MSG_CHANNEL_CLOSE, ours);
  EXPECT_EQ(c.s->state, SshState::Session);
  EXPECT_TRUE(c.fe.fatal.empty());

  // Server to client, then the server's EOF closes the client's socket
  // once what it sent has been written.
  RecordingReceiver second;
  // A second connection to the same port shows that the listener outlived the first channel.
  connect_local(port, &second);
  open = c.next_packet();
  ASSERT_NE(open, nullptr);
  open->get_text();
  ours = open->get_u32();
  c.confirm(ours, 78);
  // Data and EOF arrive back to back before any socket event is handled, so the 17 bytes may still
  // be unwritten when the EOF comes. The client has to get them before its socket closes.
  c.data(ours, "HTTP/1.0 200 OK\r\n");
  c.simple(SSH2_MSG_CHANNEL_EOF, ours);
  ASSERT_TRUE(pump_until([&] { return second.closed; }));
  EXPECT_EQ(second.data, "HTTP/1.0 200 OK\r\n");
  // After the local side is done the client closes the channel too, using the server's number 78.
  auto close = c.next_packet();
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->type(), SSH2_MSG_CHANNEL_CLOSE);
  EXPECT_EQ(close->get_u32(), 78u);
}

TEST_F(PortFwd, RefusedOpenClosesTheClient) {
  int port = free_port();
  Session c(list({("L" + std::to_string(port) + "\tnowhere:1").c_str()}));
  RecordingReceiver client;
  connect_local(port, &client);
  auto open = c.next_packet();
  ASSERT_NE(open, nullptr);
  open->get_text();
  uint32_t ours = open->get_u32();
  SshPacket f(SSH2_MSG_CHANNEL_OPEN_FAILURE);
  f.add_u32(ours);
  // Reason 2 is the protocol's "connect failed". The log shows the client's own words for it, then
  // the server's text in brackets with the escape character turned into a question mark, so that
  // the text cannot send control sequences to whatever displays the log.
  f.add_u32(2);
  f.add_string(std::string_view("connect failed\x1b[2J"));
  f.add_string(std::string_view("en"));
  c.send(std::move(f));
  ASSERT_TRUE(pump_until([&] { return client.closed; }));
  EXPECT_TRUE(c.fe.logged("Forwarded connection refused by server: Connect failed [connect failed?[2J]"));
  EXPECT_EQ(c.s->state, SshState::Session);
  // The tree may be missing or empty; both mean that no channel is left. A refused channel never
  // opened, so no CLOSE is exchanged for it.
  EXPECT_EQ(c.s->channels ? tree_count(c.s->channels) : 0, 0);
}

// A SOCKS client that sends garbage gets the protocol's failure reply and
// loses its connection; the session and other clients carry on.
TEST_F(PortFwd, SocksGarbageClosesOnlyThatClient) {
  int port = free_port();
  Session c(list({("D" + std::to_string(port)).c_str()}));
  // The strings are given with explicit lengths because they contain NULs. The cases are a SOCKS 4
  // bind, a SOCKS 5 offer without the no-authentication method, an IPv6 destination and plain
  // HTTP. The last gets no reply, since its first byte names no SOCKS version to answer in.
  struct Case {
    std::string send, reply;
  } cases[] = {
      {std::string("\x04\x02\x00\x50\x01\x02\x03\x04\x00", 9), std::string("\x00\x5b\0\0\0\0\0\0", 8)},
      {std::string("\x05\x01\x02", 3), std::string("\x05\xff", 2)},
      {std::string("\x05\x01\x00\x05\x01\x00\x04", 7) + std::string(18, '\0'),
       std::string("\x05\x00\x05\x08\x00\x01\0\0\0\0\0\0", 12)},
      {"GET / HTTP/1.1\r\n\r\n", ""},
  };
  for (const Case& k : cases) {
    RecordingReceiver client;
    connect_local(port, &client);
    client.sock->write(k.send.data(), int(k.send.size()));
    ASSERT_TRUE(pump_until([&] { return client.closed; }));
    EXPECT_EQ(client.data, k.reply);
  }
  // None of the four clients may have caused a channel open, and the same listener served them one
  // after another.
  EXPECT_TRUE(c.received().empty());
  EXPECT_EQ(c.s->state, SshState::Session);

  // A good SOCKS 4A request: the reply at once, the channel to the name,
  // and the bytes that came with the request after the confirmation.
  RecordingReceiver client;
  connect_local(port, &client);
  std::string req = std::string("\x04\x01\x00\x50\x00\x00\x00\x01", 8) + "me" + '\0' +
                    "example" + '\0' + "hello";
  client.sock->write(req.data(), int(req.size()));
  auto open = c.next_packet();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->get_text(), "direct-tcpip");
  uint32_t ours = open->get_u32();
  open->get_u32();
  open->get_u32();
  EXPECT_EQ(open->get_text(), "example");
  EXPECT_EQ(open->get_u32(), 80u);
  // The eight reply bytes arrive although the server has not confirmed the channel yet: 5a for
  // granted, then the port and address of the request.
  ASSERT_TRUE(pump_until([&] { return client.data.size() == 8; }));
  EXPECT_EQ(client.data, std::string("\x00\x5a\x00\x50\x00\x00\x00\x01", 8));
  // "hello" was read together with the request and kept until now. It goes out on the confirmation
  // itself, so no sockets need pumping before received().
  c.confirm(ours, 90);
  auto d = c.received();
  ASSERT_EQ(d.size(), 1u);
  d[0]->get_u32();
  EXPECT_EQ(d[0]->get_text(), "hello");
  client.close_socket();
}

TEST_F(PortFwd, ServerOpensOnlyPortsWeForwarded) {
  // The local destination of the remote forwarding.
  struct Dest : RecordingReceiver {
    std::unique_ptr<RecordingReceiver> peer;
    int accepting(NetHandle h) override {
      // Holds one accepted connection; another accept would replace it, and this test makes just
      // one.
      peer = std::make_unique<RecordingReceiver>();
      peer->sock = net_adopt(h, peer.get());
      // An adopted socket does not deliver data until it is unfrozen; without this line "ping"
      // would never reach the receiver.
      peer->sock->set_frozen(false);
      return 0;
    }
  } dest;
  dest.sock = net_listen("127.0.0.1", 0, &dest, true, ADDRTYPE_IPV4);
  int dport = net_socket_local_port(dest.sock);
  Session c(list({("R9100\t127.0.0.1:" + std::to_string(dport)).c_str()}));
  c.received();  // tcpip-forward

  // Plays the server reporting a connection to one of its listening ports and returns the client's
  // immediate answer. The port is what the client must recognise; sender is the server's channel
  // number and comes back in the answer.
  auto open_from_server = [&](uint32_t port, uint32_t sender) {
    SshPacket o(SSH2_MSG_CHANNEL_OPEN);
    o.add_string(std::string_view("forwarded-tcpip"));
    o.add_u32(sender);
    o.add_u32(65536);
    o.add_u32(32768);
    o.add_string(std::string_view("127.0.0.1"));
    o.add_u32(port);
    o.add_string(std::string_view("10.1.2.3"));
    o.add_u32(40000);
    c.send(std::move(o));
    return c.received();
  };
  // Before the server has granted the request, and for ports never asked.
  auto r = open_from_server(9100, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_FAILURE);
  c.send(SshPacket(SSH2_MSG_REQUEST_SUCCESS));
  r = open_from_server(9101, 2);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_FAILURE);
  // Skips the channel number and the reason code to get to the text.
  r[0]->get_u32();
  r[0]->get_u32();
  EXPECT_EQ(r[0]->get_text(), "Remote port is not recognised");
  EXPECT_TRUE(c.fe.logged("Received remote port 9101 open request from 10.1.2.3:40000"));

  // The same port that was refused above is accepted once the request has been granted. The answer
  // comes without any socket events being pumped, so it does not wait for news from the local
  // destination.
  r = open_from_server(9100, 3);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
  EXPECT_EQ(r[0]->get_u32(), 3u);
  uint32_t ours = r[0]->get_u32();
  EXPECT_TRUE(c.fe.logged("Attempting to forward remote port to 127.0.0.1:" + std::to_string(dport)));
  EXPECT_TRUE(c.fe.logged("Forwarded port opened successfully"));
  c.data(ours, "ping");
  // peer stays null until the accept has been handled, so it is tested before its data.
  ASSERT_TRUE(pump_until([&] { return dest.peer && dest.peer->data == "ping"; }));
  dest.peer->sock->write("pong", 4);
  auto d = c.next_packet();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->type(), SSH2_MSG_CHANNEL_DATA);
  EXPECT_EQ(d->get_u32(), 3u);
  EXPECT_EQ(d->get_text(), "pong");
  // The server closes: the local connection closes and the channel goes.
  c.simple(SSH2_MSG_CHANNEL_CLOSE, ours);
  ASSERT_TRUE(pump_until([&] { return dest.peer->closed; }));
  auto close = c.received();
  // One CLOSE in answer to the server's; the local socket closing as well must not produce
  // another.
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0]->type(), SSH2_MSG_CHANNEL_CLOSE);

  // A refused request is dropped: later opens for it are refused.
  c.reconfigure(list({("R9100\t127.0.0.1:" + std::to_string(dport)).c_str(), "R9200\tx:1"}));
  c.received();
  c.send(SshPacket(SSH2_MSG_REQUEST_FAILURE));
  EXPECT_TRUE(c.fe.logged("Remote port forwarding from 9200 refused"));
  r = open_from_server(9200, 4);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_FAILURE);
  dest.close_socket();
}

// Closing the session closes every listener and forwarded socket.
TEST_F(PortFwd, SessionEndClosesEverything) {
  int l = free_port(), d = free_port();
  // Declared outside the block because they must outlive the session: their sockets report the
  // close only when events are pumped after it is gone.
  RecordingReceiver a, b;
  {
    Session c(list({("L" + std::to_string(l) + "\tx:1").c_str(), ("D" + std::to_string(d)).c_str()}));
    connect_local(l, &a);
    // The channel open proves that the first client was accepted before the session ends.
    ASSERT_NE(c.next_packet(), nullptr);
    connect_local(d, &b);
    // This client sends no SOCKS request, so no packet tells when it was accepted; a fixed 100 ms
    // is allowed instead. Its connection is thus closed with the exchange still unfinished.
    pump_until([&] { return false; }, 100);
    ssh_close(*c.s, false);
  }
  ASSERT_TRUE(pump_until([&] { return a.closed && b.closed; }));
  RecordingReceiver late;
  connect_local(l, &late);
  ASSERT_TRUE(pump_until([&] { return late.closed; }));
  // A non-empty error tells a refused connection from one that was accepted and then closed in
  // good order.
  EXPECT_FALSE(late.close_error.empty());
}

}  // namespace

namespace {

// Where the server is asked to listen: loopback, everywhere with
// RemotePortAcceptAll, or the address the entry gives.
TEST_F(PortFwd, RemoteListenAddress) {
  struct Row {
    const char* entry;
    int accept_all;
    const char* address;
  } rows[] = {
      {"R9000\tx:1", 0, "127.0.0.1"},
      {"R9000\tx:1", 1, "0.0.0.0"},
      {"R10.0.0.5:9000\tx:1", 0, "10.0.0.5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    std::string l = list({row.entry});
    // Uses Peer with the start-up steps of Session written out, because RemotePortAcceptAll must
    // be set before start() and the Session constructor runs straight through.
    Peer p;
    p.cfg->SshNoAuth = 1;
    p.cfg->SshNoShell = 1;
    p.cfg->RemotePortAcceptAll = row.accept_all;
    std::memcpy(p.cfg->PortForwardings, l.data(), l.size());
    p.start();
    p.identify();
    p.s->first_kex_done = true;
    ssh2_auth_conn(*p.s, nullptr, 0, nullptr);
    p.received();
    p.send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
    auto r = p.received();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->get_text(), "tcpip-forward");
    r[0]->get_bool();
    EXPECT_EQ(r[0]->get_text(), row.address);
  }
}

// While the SSH connection is backlogged, forwarded sockets are not read;
// when it drains they are.
TEST_F(PortFwd, ConnectionBacklogPausesLocalSockets) {
  int port = free_port();
  Session c(list({("L" + std::to_string(port) + "\tx:1").c_str()}));
  RecordingReceiver client;
  connect_local(port, &client);
  auto open = c.next_packet();
  ASSERT_NE(open, nullptr);
  open->get_text();
  uint32_t ours = open->get_u32();
  c.confirm(ours, 5);
  // Makes the fake SSH socket claim 40000 unsent bytes. The client notices only when it next
  // writes, hence the no-op; the packet that this produces is drained before the real check.
  c.sock.backlog = 40000;
  c.s->send_special(TS_NOP);  // a write that finds the socket backlogged
  ASSERT_TRUE(c.s->throttled_all);
  c.received();
  client.sock->write("late", 4);
  pump_until([&] { return false; }, 300);
  // The bytes have reached the local socket but are not read from it, so the sender is held back
  // instead of data piling up in the client.
  EXPECT_TRUE(c.received().empty());
  c.sock.backlog = 0;
  // Changing the number alone tells the client nothing; sent() is the report that lets it read the
  // local sockets again.
  c.s->sent(0);
  auto d = c.next_packet();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->type(), SSH2_MSG_CHANNEL_DATA);
  d->get_u32();
  EXPECT_EQ(d->get_text(), "late");
  client.close_socket();
}

}  // namespace
