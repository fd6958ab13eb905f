// The SSH back end over a real socket against OpenSSH's sshd, started here
// on loopback with a private configuration. The key exchange is not built
// yet, so the test covers what a real server can check today: the proxy-
// aware connect, the identification exchange both ways, and the session
// ending cleanly (with its message) at the server's KEXINIT.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ssh/ssh.h"
#include "ssh_peer.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool port_open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

class Sshd {
 public:
  Sshd() {
    if (geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0) return;
    char tmpl[] = "/tmp/morva-sshd-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    port_ = free_port();
    if (std::system(("ssh-keygen -q -t ed25519 -N '' -f " + dir_ + "/host_ed25519").c_str()) != 0)
      return;
    std::ofstream(dir_ + "/sshd_config") << "Port " << port_
                                         << "\nListenAddress 127.0.0.1\nHostKey " << dir_
                                         << "/host_ed25519\nPidFile " << dir_
                                         << "/sshd.pid\nUsePAM no\nStrictModes no\n";
    std::system("mkdir -p /run/sshd");
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      std::string log = dir_ + "/sshd.log";
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir_ + "/sshd_config").c_str(), "-E",
            log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !port_open(port_); i++) usleep(50000);
  }
  ~Sshd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  bool running() const { return pid_ > 0 && port_open(port_); }
  int port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(SshLive, IdentificationWithSshd) {
  Sshd sshd;
  if (!sshd.running()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
  net_init();
  net_set_window(net_create_event_window());

  sshtest::RecordingFrontend fe;
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  ErrorText err = ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", sshd.port(), &real_host, true, false);
  ASSERT_EQ(err, nullptr) << err;
  mem_free(real_host);
  EXPECT_TRUE(b->is_connected());
  EXPECT_EQ(b->exit_code(), -1);
  net_poll_until([&] { return !b->is_connected(); }, 10000);

  bool saw_server = false;
  for (const std::string& e : fe.events)
    if (e.rfind("Server version: SSH-2.0-OpenSSH_", 0) == 0) saw_server = true;
  EXPECT_TRUE(saw_server);
  EXPECT_TRUE(fe.logged("Connecting to 127.0.0.1 port " + std::to_string(sshd.port())));
  EXPECT_TRUE(fe.logged("We claim version: SSH-2.0-Morva_Release_0.1.0"));
  EXPECT_TRUE(fe.logged("Using SSH protocol version 2"));
  ASSERT_EQ(fe.fatal.size(), 1u);
  EXPECT_EQ(fe.fatal[0], "SSH-2 key exchange is not available in this version of Morva");
  EXPECT_FALSE(b->is_connected());
  EXPECT_EQ(b->exit_code(), 2147483647);
  EXPECT_EQ(fe.exits, 1);
  b.reset();
  net_cleanup();
}

}  // namespace
