// The SSH back end over a real socket against OpenSSH's sshd, started here
// on loopback with a private configuration: the proxy-aware connect, the
// identification exchange both ways, the key exchange up to the host-key
// question, and a whole password login as the test account (made by
// scripts/test-servers.sh) that runs a command and reads back its output
// and exit status.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <pwd.h>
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
    if (std::system(("ssh-keygen -q -t rsa -b 2048 -N '' -f " + dir_ + "/host_rsa").c_str()) != 0)
      return;
    std::ofstream(dir_ + "/sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_
        << "/host_ed25519\nHostKey " << dir_ << "/host_rsa\nPidFile " << dir_
        << "/sshd.pid\nUsePAM no\nStrictModes no\nPasswordAuthentication yes\n";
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
  // The recording front end refuses every host key: the exchange gets as
  // far as the question and the session ends there.
  EXPECT_TRUE(fe.logged("Doing sntrup761x25519 key exchange with hash SHA-512"));
  EXPECT_TRUE(fe.logged("Disconnected: User aborted at host key verification"));
  EXPECT_TRUE(fe.fatal.empty());
  EXPECT_FALSE(b->is_connected());
  EXPECT_EQ(b->exit_code(), 0);
  EXPECT_EQ(fe.exits, 1);
  b.reset();
  net_cleanup();
}

// A front end that accepts the host key and answers the password prompt.
class LoginFrontend final : public Frontend {
 public:
  int deliver_output(bool is_stderr, const char* data, int len) override {
    (is_stderr ? err : out).append(data, size_t(len));
    return 0;
  }
  void deliver_untrusted_output(const char* data, int len) override { err.append(data, size_t(len)); }
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    for (int i = 0; i < p->n_prompts; i++) {
      prompts.emplace_back(p->prompts[i].prompt);
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", "morva-test-pw");
    }
    return 1;
  }
  void log_event(const char* text) override { events.emplace_back(text); }
  void fatal_error(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char buf[2048];
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fatal.emplace_back(buf);
  }
  void notify_remote_exit() override { exits++; }
  void update_specials_menu() override {}
  int verify_host_key(const char*, int, const char* type, const char*, const char*,
                      QuestionCallback, void*) override {
    key_types.emplace_back(type);
    return 1;  // accepted once
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 1;
  }
  void set_busy_status(int) override {}
  bool logged(const std::string& line) const {
    for (const std::string& e : events)
      if (e == line) return true;
    return false;
  }

  std::string out, err;
  std::vector<std::string> events, fatal, prompts, key_types;
  int exits = 0;
};

void password_login(const char* rekey_bytes, const char* command, LoginFrontend& fe,
                    std::unique_ptr<Backend>& b, const Sshd& sshd) {
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "morvatest");
  snprintf(cfg->RemoteCommand, sizeof cfg->RemoteCommand, "%s", command);
  if (rekey_bytes) snprintf(cfg->RekeyBytes, sizeof cfg->RekeyBytes, "%s", rekey_bytes);
  char* real_host = nullptr;
  ErrorText err = ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", sshd.port(), &real_host, true, false);
  ASSERT_EQ(err, nullptr) << err;
  mem_free(real_host);
  net_poll_until([&] { return !b->is_connected(); }, 20000);
}

// A small RekeyBytes: the byte counts start re-exchanges during the session,
// and the output still arrives whole.
TEST(SshLive, ReExchangeOnTheDataLimit) {
  if (geteuid() == 0 && !getpwnam("morvatest"))
    GTEST_SKIP() << "needs the test account (run under scripts/test-servers.sh)";
  Sshd sshd;
  if (!sshd.running()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
  net_init();
  net_set_window(net_create_event_window());
  LoginFrontend fe;
  std::unique_ptr<Backend> b;
  password_login("16k", "seq 1 20000; exit 3", fe, b, sshd);
  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0];
  bool rekeyed = false;
  for (const std::string& e : fe.events)
    if (e.rfind("Initiating key re-exchange (too much data", 0) == 0) rekeyed = true;
  EXPECT_TRUE(rekeyed);
  EXPECT_NE(fe.out.find("\n19999\r\n20000\r\n"), std::string::npos);
  EXPECT_EQ(b->exit_code(), 3);
  b.reset();
  net_cleanup();
}

TEST(SshLive, PasswordLoginRunsACommand) {
  if (geteuid() == 0 && !getpwnam("morvatest"))
    GTEST_SKIP() << "needs the test account (run under scripts/test-servers.sh)";
  Sshd sshd;
  if (!sshd.running()) GTEST_SKIP() << "needs root and /usr/sbin/sshd";
  net_init();
  net_set_window(net_create_event_window());

  LoginFrontend fe;
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "morvatest");
  snprintf(cfg->RemoteCommand, sizeof cfg->RemoteCommand, "%s", "echo hello; exit 3");
  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  ErrorText err = ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", sshd.port(), &real_host, true, false);
  ASSERT_EQ(err, nullptr) << err;
  mem_free(real_host);
  net_poll_until([&] { return !b->is_connected(); }, 20000);

  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0];
  ASSERT_EQ(fe.key_types.size(), 1u);
  EXPECT_EQ(fe.key_types[0], "ssh-ed25519");  // preferred over the RSA key it also has
  ASSERT_EQ(fe.prompts.size(), 1u);
  EXPECT_NE(fe.prompts[0].find("password"), std::string::npos) << fe.prompts[0];
  EXPECT_TRUE(fe.logged("Sent password"));
  EXPECT_TRUE(fe.logged("Access granted"));
  EXPECT_TRUE(fe.logged("Server sent command exit status 3"));
  EXPECT_NE(fe.out.find("hello"), std::string::npos) << fe.out;
  EXPECT_FALSE(b->is_connected());
  EXPECT_EQ(b->exit_code(), 3);
  EXPECT_EQ(fe.exits, 1);
  b.reset();
  net_cleanup();
}

}  // namespace
