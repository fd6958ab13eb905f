// X11 and agent forwarding against real peers, natively: a private sshd
// with X11Forwarding and AllowAgentForwarding, Xvfb with a cookie in a
// private X authority file (reached through its local socket, or over TCP
// through a socat bridge), and OpenSSH's ssh-agent as the local agent.
// Remote xdpyinfo must reach Xvfb with our fake MIT or XDM cookie in its
// place, remote clients with no or wrong authorisation get our refusal,
// remote ssh-add lists the agent's key and a remote ssh hop logs in with
// it. An XDM replay is played by an in-memory server in front of the real
// X server. Root and the test account (scripts/test-servers.sh) needed;
// skipped otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "live_peers.h"
#include "ssh/agent.h"
#include "ssh/ssh.h"
#include "ssh/x11fwd.h"
#include "ssh_peer.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

using livetest::free_port;
using livetest::LoginFrontend;
using livetest::port_open;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void stop(pid_t& pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

bool wait_for(auto&& cond) {
  for (int i = 0; i < 200; i++) {
    if (cond()) return true;
    usleep(25000);
  }
  return false;
}

// Everything the tests need: sshd, Xvfb with its bridge, ssh-agent.
class Peers {
 public:
  Peers() {
    if (geteuid() != 0 || !getpwnam("morvatest")) return;
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/Xvfb", "/usr/bin/xauth",
                             "/usr/bin/socat", "/usr/bin/ssh-agent", "/usr/bin/xdpyinfo"})
      if (access(tool, X_OK) != 0) return;
    char tmpl[] = "/tmp/morva-fwd-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    ok = start_x() && start_agent() && start_sshd();
  }
  ~Peers() {
    sshd_.reset();
    stop(bridge_);
    stop(xvfb_);
    stop(agent_);
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }

  bool ok = false;
  std::string dir, cookie, agent_sock, key_comment = "morva-forwarded-key";
  int display = 0, bridge_display = 0, port = 0;

  std::string sshd_log() const { return sshd_ ? sshd_->log() : ""; }

 private:
  bool start_x() {
    std::mt19937 rng(unsigned(time(nullptr)) ^ unsigned(getpid()));
    for (int tries = 0; tries < 50; tries++) {
      int d = 300 + int(rng() % 600);
      std::string lock = "/tmp/.X" + std::to_string(d) + "-lock";
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(d);
      if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0) continue;
      display = d;
      break;
    }
    if (!display) return false;
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) cookie += kHex[rng() % 16];
    // The bridge's display number is the TCP port's offset from 6000.
    for (int tries = 0; tries < 50 && !bridge_display; tries++) {
      int p = free_port();
      if (p > 6000 && p < 65535) bridge_display = p - 6000;
    }
    std::string xauth = dir + "/xauth";
    std::string ds = std::to_string(display), bs = std::to_string(bridge_display);
    if (std::system(("xauth -q -f " + xauth + " add :" + ds + " MIT-MAGIC-COOKIE-1 " + cookie +
                     " 2>/dev/null && xauth -q -f " + xauth + " add 127.0.0.1:" + bs +
                     " MIT-MAGIC-COOKIE-1 " + cookie + " 2>/dev/null")
                        .c_str()) != 0)
      return false;
    xvfb_ = spawn({"/usr/bin/Xvfb", ":" + ds, "-auth", xauth, "-nolisten", "tcp", "-screen", "0",
                   "640x480x24"},
                  dir + "/xvfb.log");
    std::string sock = "/tmp/.X11-unix/X" + ds;
    if (!wait_for([&] { return access(sock.c_str(), F_OK) == 0; })) return false;
    bridge_ = spawn({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(6000 + bridge_display) +
                                           ",bind=127.0.0.1,reuseaddr,fork",
                     "UNIX-CONNECT:" + sock},
                    dir + "/socat.log");
    return wait_for([&] { return port_open(6000 + bridge_display); });
  }

  bool start_agent() {
    agent_sock = dir + "/agent.sock";
    agent_ = spawn({"/usr/bin/ssh-agent", "-D", "-a", agent_sock}, dir + "/agent.log");
    if (!wait_for([&] { return access(agent_sock.c_str(), F_OK) == 0; })) return false;
    std::string key = dir + "/id_ed25519";
    return std::system(("ssh-keygen -q -t ed25519 -N '' -C " + key_comment + " -f " + key +
                        " && cp " + key + ".pub " + dir + "/authorized_keys && SSH_AUTH_SOCK=" +
                        agent_sock + " ssh-add -q " + key + " 2>/dev/null")
                           .c_str()) == 0;
  }

  bool start_sshd() {
    sshd_ = std::make_unique<livetest::PrivateSshd>(
        "AddressFamily inet\nAuthorizedKeysFile none\nAuthorizedKeysCommand /bin/cat " + dir +
            "/authorized_keys\nAuthorizedKeysCommandUser root\n"
            "X11Forwarding yes\nX11UseLocalhost yes\nXAuthLocation /usr/bin/xauth\n"
            "AllowAgentForwarding yes\nLogLevel DEBUG1\n",
        std::vector<std::string>{"-t ed25519", "-t rsa -b 2048"});
    port = sshd_->port();
    return sshd_->running();
  }

  std::unique_ptr<livetest::PrivateSshd> sshd_;
  pid_t xvfb_ = -1, bridge_ = -1, agent_ = -1;
};

// The agent transport of the native build for these tests: ssh-agent's
// socket, with the Windows transport's limits (the whole exchange in the
// 8192-byte area).
std::string g_agent_sock;
bool unix_agent_exists() { return !g_agent_sock.empty(); }
bool unix_agent_query(std::span<const uint8_t> req, std::vector<uint8_t>* reply) {
  reply->clear();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", g_agent_sock.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return close(fd), false;
  if (write(fd, req.data(), req.size()) != ssize_t(req.size())) return close(fd), false;
  uint8_t buf[kAgentMaxMessage];
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n <= 0) break;
    got += size_t(n);
    size_t whole = agent_reply_size(buf, got);
    if (whole && whole <= got) break;
  }
  close(fd);
  size_t whole = agent_reply_size(buf, got);
  if (!whole || whole > got) return false;
  reply->assign(buf, buf + whole);
  return true;
}
const AgentTransport kUnixAgent = {unix_agent_exists, unix_agent_query};


// Runs `command` as the test account with the settings `adjust` makes.
void session(const Peers& peers, const char* command, LoginFrontend& fe, auto&& adjust) {
  auto cfg = livetest::login_config(command);
  snprintf(cfg->X11AuthFile, sizeof cfg->X11AuthFile, "%s", (peers.dir + "/xauth").c_str());
  adjust(*cfg);
  std::unique_ptr<Backend> b;
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, peers.port, 30000), nullptr);
  EXPECT_FALSE(b->is_connected());
}

class ForwardingLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!peers_) peers_ = new Peers;
    if (!peers_->ok) GTEST_SKIP() << "needs root, the test account, sshd, Xvfb, socat, ssh-agent";
    net_init();
    net_set_window(net_create_event_window());
  }
  void TearDown() override {
    agent_set_transport(nullptr);
    g_agent_sock.clear();
    net_cleanup();
  }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  static Peers* peers_;
};
Peers* ForwardingLive::peers_ = nullptr;

TEST_F(ForwardingLive, RemoteX11ClientsThroughSshd) {
  const Peers& p = *peers_;
  // A good client, one with no authorisation, one with a wrong cookie; and
  // a screen dump, megabytes from the X server that the channel window and
  // the socket throttling must carry whole.
  const char* command =
      "xdpyinfo >/dev/null 2>&1 && echo XDPY-OK; "
      "echo XWD-BYTES=$(xwd -root -silent | wc -c); "
      "XAUTHORITY=/dev/null xdpyinfo 2>&1 | head -2; "
      "t=$(mktemp); xauth -q -f $t add $DISPLAY MIT-MAGIC-COOKIE-1 "
      "00112233445566778899aabbccddeeff; XAUTHORITY=$t xdpyinfo 2>&1 | head -2; rm -f $t";
  struct Row {
    std::string display;
    int auth;
    const char* wrong_cookie_reason;
  } rows[] = {
      {"unix:" + std::to_string(p.display), 1, "MIT-MAGIC-COOKIE-1 data did not match"},
      {"127.0.0.1:" + std::to_string(p.bridge_display) + ".0", 1,
       "MIT-MAGIC-COOKIE-1 data did not match"},
      {"unix:" + std::to_string(p.display), 2, "wrong authentication protocol attempted"},
      {"127.0.0.1:" + std::to_string(p.bridge_display), 2,
       "wrong authentication protocol attempted"},
  };
  for (const Row& r : rows) {
    LoginFrontend fe;
    session(p, command, fe, [&](SessionConfig& cfg) {
      cfg.X11Forward = 1;
      cfg.X11AuthType = r.auth;
      snprintf(cfg.X11Display, sizeof cfg.X11Display, "%s", r.display.c_str());
    });
    SCOPED_TRACE(r.display + " auth " + std::to_string(r.auth));
    EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0];
    EXPECT_TRUE(fe.logged("X11 forwarding enabled")) << fe.all_events();
    EXPECT_TRUE(fe.logged("Opening X11 forward connection succeeded")) << fe.all_events();
    EXPECT_NE(fe.out.find("XDPY-OK"), std::string::npos) << fe.out;
    size_t at = fe.out.find("XWD-BYTES=");
    ASSERT_NE(at, std::string::npos) << fe.out;
    // 640 x 480 pixels of 32 bits, after the dump's header.
    EXPECT_GT(std::atol(fe.out.c_str() + at + 10), 640L * 480 * 4) << fe.out;
    EXPECT_NE(fe.out.find("Halde X11 proxy: wrong authentication protocol attempted"),
              std::string::npos)
        << fe.out;
    EXPECT_NE(fe.out.find(std::string("Halde X11 proxy: ") + r.wrong_cookie_reason),
              std::string::npos)
        << fe.out;
    EXPECT_TRUE(fe.logged("Forwarded X11 connection terminated"));
  }
}

TEST_F(ForwardingLive, RemoteAgentClientsThroughSshd) {
  const Peers& p = *peers_;
  g_agent_sock = p.agent_sock;
  agent_set_transport(&kUnixAgent);
  std::string command = "ssh-add -l; ssh -F /dev/null -o StrictHostKeyChecking=no "
                        "-o UserKnownHostsFile=/dev/null -o BatchMode=yes -p " +
                        std::to_string(p.port) + " morvatest@127.0.0.1 echo HOP-OK";
  LoginFrontend fe;
  session(p, command.c_str(), fe, [&](SessionConfig& cfg) { cfg.AgentFwd = 1; });
  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0];
  EXPECT_TRUE(fe.logged("Requesting OpenSSH-style agent forwarding")) << fe.all_events();
  EXPECT_TRUE(fe.logged("Agent forwarding enabled")) << fe.all_events();
  EXPECT_NE(fe.out.find(p.key_comment + " (ED25519)"), std::string::npos) << fe.out;
  EXPECT_NE(fe.out.find("HOP-OK"), std::string::npos) << fe.out;
  // The hop's login was by the forwarded key.
  EXPECT_NE(p.sshd_log().find("Accepted publickey for morvatest"), std::string::npos);

  // Without AgentFwd the remote side has no agent.
  LoginFrontend off;
  session(p, "ssh-add -l; echo rc=$?", off, [](SessionConfig&) {});
  EXPECT_NE(off.out.find("rc=2"), std::string::npos) << off.out;
}

// An authenticator made by Python's cryptography package (single DES as
// TripleDES with one key, CBC from a zero IV): rho, address, port, time,
// six zeros.
std::string xdm_authenticator(const X11FakeAuth& fake, int port, uint32_t t) {
  char hex[40];
  for (int i = 0; i < 16; i++) std::snprintf(hex + 2 * i, 3, "%02x", fake.data.data()[i]);
  std::string script =
      "/usr/bin/python3 -c \"\n"
      "import sys,struct\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "f=bytes.fromhex(sys.argv[1]); bits=int.from_bytes(f[9:],'big')\n"
      "k=bytes((((bits>>(49-7*i))&0x7f)<<1) for i in range(8))\n"
      "pt=f[:8]+bytes([127,0,0,1])+struct.pack('>HI',int(sys.argv[2]),int(sys.argv[3]))+bytes(6)\n"
      "e=Cipher(algorithms.TripleDES(k),modes.CBC(bytes(8))).encryptor()\n"
      "print((e.update(pt)+e.finalize()).hex())\n\" " +
      std::string(hex) + " " + std::to_string(port) + " " + std::to_string(t) + " 2>/dev/null";
  std::string out = run(script);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<uint8_t> xdm_setup(const std::string& hex) {
  std::vector<uint8_t> b = {'l', 0, 11, 0, 0, 0, 19, 0, 24, 0, 0, 0};
  const char name[] = "XDM-AUTHORIZATION-1";
  b.insert(b.end(), name, name + 19);
  b.push_back(0);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// An in-memory server in front of the session, with X11 forwarding of the
// given kind accepted and Xvfb (through its local socket) as the display.
void x11_session(const Peers& p, int kind, sshtest::Peer& f) {
  f.cfg->SshNoAuth = 1;
  f.cfg->NoPTY = 1;
  f.cfg->X11Forward = 1;
  f.cfg->X11AuthType = kind;
  snprintf(f.cfg->X11Display, sizeof f.cfg->X11Display, "unix:%d", p.display);
  snprintf(f.cfg->X11AuthFile, sizeof f.cfg->X11AuthFile, "%s", (p.dir + "/xauth").c_str());
  f.start();
  f.identify();
  f.s->first_kex_done = true;
  ssh2_auth_conn(*f.s, nullptr, 0, nullptr);
  f.send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
  SshPacket c(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
  c.add_u32(256);
  c.add_u32(7);
  c.add_u32(1 << 20);
  c.add_u32(32768);
  f.send(std::move(c));
  for (int i = 0; i < 5 && f.s->state != SshState::Session; i++) {
    (void)f.received();
    SshPacket ok(SSH2_MSG_CHANNEL_SUCCESS);
    ok.add_u32(256);
    f.send(std::move(ok));
  }
  ASSERT_EQ(f.s->state, SshState::Session);
  ASSERT_TRUE(f.s->x11_enabled);
  (void)f.received();
}

TEST_F(ForwardingLive, XdmReplayRefusedInFrontOfARealXServer) {
  const Peers& p = *peers_;
  sshtest::Peer f;
  x11_session(p, 2, f);
  if (HasFatalFailure()) return;

  uint32_t now = uint32_t(time(nullptr));
  std::string auth = xdm_authenticator(f.s->x11->fake, 5555, now);
  if (auth.size() != 48) GTEST_SKIP() << "needs Python's cryptography package";
  std::string fresh = xdm_authenticator(f.s->x11->fake, 5556, now);

  // Opens an X11 channel from 127.0.0.1:`port`, sends the set-up and
  // answers the first byte the client sent back (1: the X server accepted,
  // 0: refused) and the refusal's reason, if any.
  uint32_t sender = 100;
  auto attempt = [&](int port, const std::string& authenticator, std::string* reason) {
    uint32_t me = sender++;
    SshPacket o(SSH2_MSG_CHANNEL_OPEN);
    o.add_string(std::string_view("x11"));
    o.add_u32(me);
    o.add_u32(1 << 20);
    o.add_u32(32768);
    o.add_string(std::string_view("127.0.0.1"));
    o.add_u32(uint32_t(port));
    f.send(std::move(o));
    auto r = f.received();
    if (r.size() != 1 || r[0]->type() != SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) return -1;
    r[0]->get_u32();
    uint32_t local = r[0]->get_u32();
    SshPacket d(SSH2_MSG_CHANNEL_DATA);
    d.add_u32(local);
    std::vector<uint8_t> setup = xdm_setup(authenticator);
    d.add_string(std::span<const uint8_t>(setup));
    f.send(std::move(d));
    std::string got;
    net_poll_until(
        [&] {
          for (auto& q : f.received())
            if (q->type() == SSH2_MSG_CHANNEL_DATA && q->get_u32() == me) {
              auto b = q->get_string();
              got.append(b.begin(), b.end());
            }
          return got.size() >= 8;
        },
        10000);
    if (got.size() < 8) return -1;
    if (got[0] == 0 && reason) *reason = got.substr(8, size_t(uint8_t(got[1])));
    return int(uint8_t(got[0]));
  };
  std::string reason;
  EXPECT_EQ(attempt(5555, auth, &reason), 1) << reason;
  EXPECT_EQ(attempt(5555, auth, &reason), 0);
  EXPECT_EQ(reason, "Halde X11 proxy: XDM-AUTHORIZATION-1 data replayed");
  // The same authenticator from another port does not decrypt to it.
  EXPECT_EQ(attempt(5557, fresh, &reason), 0);
  EXPECT_EQ(reason, "Halde X11 proxy: XDM-AUTHORIZATION-1 data failed check");
  EXPECT_EQ(attempt(5556, fresh, &reason), 1) << reason;
  EXPECT_EQ(f.s->state, SshState::Session);
}

// Megabytes from the remote client towards the X server, sent as fast as
// our window allows: the window follows what the local socket still holds,
// so nothing is refused for exceeding it, and everything arrives in order
// (the X server answers the final round trip with its sequence number).
TEST_F(ForwardingLive, ManyLargeRequestsReachTheXServerInOrder) {
  const Peers& p = *peers_;
  sshtest::Peer f;
  x11_session(p, 1, f);
  if (HasFatalFailure()) return;
  SshPacket o(SSH2_MSG_CHANNEL_OPEN);
  o.add_string(std::string_view("x11"));
  o.add_u32(42);
  o.add_u32(1 << 30);
  o.add_u32(32768);
  o.add_string(std::string_view("127.0.0.1"));
  o.add_u32(40000);
  f.send(std::move(o));
  auto r = f.received();
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0]->type(), SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
  r[0]->get_u32();
  uint32_t local = r[0]->get_u32();
  uint32_t window = r[0]->get_u32();

  // The set-up with our fake cookie, 64 NoOperation requests of 256 KiB
  // less a unit (X11 requests carry their length in 4-byte units), and
  // GetInputFocus, whose reply names the last sequence number.
  std::vector<uint8_t> stream = {'l', 0, 11, 0, 0, 0, 18, 0, 16, 0, 0, 0};
  const char name[] = "MIT-MAGIC-COOKIE-1";
  stream.insert(stream.end(), name, name + 18);
  stream.insert(stream.end(), 2, 0);
  stream.insert(stream.end(), f.s->x11->fake.data.data(), f.s->x11->fake.data.data() + 16);
  const int kRequests = 64;
  for (int i = 0; i < kRequests; i++) {
    uint16_t units = 65535;
    stream.insert(stream.end(), {127, 0, uint8_t(units), uint8_t(units >> 8)});
    stream.insert(stream.end(), size_t(units) * 4 - 4, uint8_t(i));
  }
  stream.insert(stream.end(), {43, 0, 1, 0});

  std::string back;  // what the X server sent, through the client
  size_t sent = 0;
  auto collect = [&] {
    for (auto& q : f.received()) {
      if (q->type() == SSH2_MSG_CHANNEL_WINDOW_ADJUST && q->get_u32() == 42) {
        window += q->get_u32();
      } else if (q->type() == SSH2_MSG_CHANNEL_DATA && q->get_u32() == 42) {
        auto b = q->get_string();
        back.append(b.begin(), b.end());
      } else if (q->type() == SSH2_MSG_CHANNEL_CLOSE) {
        ADD_FAILURE() << "channel closed";
      }
    }
  };
  int stalls = 0;
  while (sent < stream.size() && f.s->state == SshState::Session && stalls < 1000) {
    if (window == 0) {
      net_poll_once(20);
      collect();
      stalls++;
      continue;
    }
    stalls = 0;
    size_t n = std::min<size_t>({window, 16384, stream.size() - sent});
    SshPacket d(SSH2_MSG_CHANNEL_DATA);
    d.add_u32(local);
    d.add_string(std::span<const uint8_t>(stream.data() + sent, n));
    f.send(std::move(d));
    sent += n;
    window -= uint32_t(n);
    collect();
  }
  ASSERT_EQ(sent, stream.size());
  EXPECT_TRUE(f.fe.fatal.empty()) << f.fe.fatal[0];
  // The set-up reply (success, then its length in units), then the reply.
  size_t want = 0;
  net_poll_until(
      [&] {
        collect();
        if (back.size() >= 8 && !want)
          want = 8 + 4 * size_t(uint8_t(back[6]) | uint8_t(back[7]) << 8) + 32;
        return want && back.size() >= want;
      },
      20000);
  ASSERT_GE(back.size(), 8u);
  EXPECT_EQ(back[0], 1);  // the X server took the rewritten set-up
  ASSERT_EQ(back.size(), want);
  const char* reply = back.data() + want - 32;
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(uint8_t(reply[2]) | uint8_t(reply[3]) << 8, kRequests + 1);
  EXPECT_EQ(f.s->state, SshState::Session);
}

}  // namespace

