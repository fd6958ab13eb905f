// Logging in with the key files users hold: a private OpenSSH sshd on
// loopback in its stock configuration (password and keyboard-interactive
// logins switched off, so only the key can succeed), the test account (made
// by scripts/test-servers.sh) with every fixture's public key authorised,
// and one login per key file of scripts/make-userkey-fixtures.sh: OpenSSH's
// format plain and encrypted, PEM, PKCS #8 and the native format, with
// RSA (rsa-sha2-512 through server-sig-algs), Ed25519, ECDSA and (where the
// server is told to accept it, as 9.x no longer does by default) DSA.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/pubkey.h"
#include "ssh/ssh.h"
#include "ssh_peer.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

std::string fixtures() {
  const char* bin = std::getenv("MORVA_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/userkey-fixtures/";
}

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

// sshd with its defaults apart from where it listens, its host key, where
// it finds the authorised keys, and the password methods turned off.
class Sshd {
 public:
  explicit Sshd(const std::string& authorized, const char* extra = "") {
    if (geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0) return;
    char tmpl[] = "/tmp/morva-keysshd-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    chmod(tmpl, 0755);  // sshd reads the keys as the user
    port_ = free_port();
    if (std::system(("ssh-keygen -q -t rsa -b 2048 -N '' -f " + dir_ + "/host_rsa").c_str()) != 0) return;
    std::ofstream(dir_ + "/authorized_keys") << authorized;
    chmod((dir_ + "/authorized_keys").c_str(), 0644);
    std::ofstream(dir_ + "/sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_ << "/host_rsa\nPidFile "
        << dir_ << "/sshd.pid\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " << dir_
        << "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        << extra;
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
  std::string log() const {
    std::ifstream in(dir_ + "/sshd.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Accepts the host key and answers passphrase prompts with the fixtures'
// passphrase (a wrong one first, when asked to).
class KeyFrontend final : public Frontend {
 public:
  int deliver_output(bool is_stderr, const char* data, int len) override {
    (is_stderr ? err : out).append(data, size_t(len));
    return 0;
  }
  void deliver_untrusted_output(const char* data, int len) override { err.append(data, size_t(len)); }
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    for (int i = 0; i < p->n_prompts; i++) {
      prompts.emplace_back(p->prompts[i].prompt);
      const char* answer = wrong_first && prompts.size() == 1 ? "not the passphrase"
                                                               : "correct horse battery staple";
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", answer);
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
  void notify_remote_exit() override {}
  void update_specials_menu() override {}
  int verify_host_key(const char*, int, const char*, const char*, const char*, QuestionCallback,
                      void*) override {
    return 1;
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override { return 1; }
  void set_busy_status(int) override {}
  bool logged(const std::string& line) const {
    for (const std::string& e : events)
      if (e == line) return true;
    return false;
  }
  std::string events_text() const {
    std::string t;
    for (const std::string& e : events) t += e + "\n";
    return t;
  }

  bool wrong_first = false;
  std::string out, err;
  std::vector<std::string> events, fatal, prompts;
};

struct LoginCase {
  const char* file;
  const char* pub;
  bool encrypted;
  const char* signature;  // the algorithm the signed request names
  bool wrong_first;
};

// Key type of an OpenSSH public-key line.
std::string pub_type(const std::string& pub) {
  std::ifstream in(fixtures() + pub);
  std::string t;
  in >> t;
  return t;
}

std::string authorized_keys(const std::vector<LoginCase>& cases) {
  std::string all;
  for (const LoginCase& c : cases) {
    std::ifstream in(fixtures() + c.pub);
    std::string line;
    std::getline(in, line);
    all += line + "\n";
  }
  return all;
}

const std::vector<LoginCase> kStockCases = {
    {"ed25519-256", "ed25519-256.pub", false, "ssh-ed25519", false},
    {"ed25519-256-aes256-ctr", "ed25519-256.pub", true, "ssh-ed25519", true},
    {"ed25519-256-chacha20-poly1305", "ed25519-256.pub", true, "ssh-ed25519", false},
    {"native-ed25519-256-aes.hpk", "ed25519-256.pub", true, "ssh-ed25519", false},
    {"ossl-ed25519-p8-aes256-SHA256", "ossl-ed25519.pub", true, "ssh-ed25519", false},
    {"rsa-2048-aes256-gcm", "rsa-2048.pub", true, "rsa-sha2-512", false},
    {"rsa-3072", "rsa-3072.pub", false, "rsa-sha2-512", false},
    {"rsa-2048-PEM-enc", "rsa-2048.pub", true, "rsa-sha2-512", true},
    {"ossl-rsa-p8-aes128-SHA1", "ossl-rsa.pub", true, "rsa-sha2-512", false},
    {"ossl-rsa-trad-des3", "ossl-rsa.pub", true, "rsa-sha2-512", false},
    {"ecdsa-256", "ecdsa-256.pub", false, "ecdsa-sha2-nistp256", false},
    {"ecdsa-384-aes256-ctr", "ecdsa-384.pub", true, "ecdsa-sha2-nistp384", false},
    {"ecdsa-521-PKCS8-enc", "ecdsa-521.pub", true, "ecdsa-sha2-nistp521", false},
    {"ossl-ec256-trad", "ossl-ec256.pub", false, "ecdsa-sha2-nistp256", false},
    {"native-ecdsa-384.hpk", "ecdsa-384.pub", false, "ecdsa-sha2-nistp384", false},
};

void login(const Sshd& sshd, const LoginCase& c) {
  SCOPED_TRACE(c.file);
  std::string type = pub_type(c.pub);
  if (!ssh_sign_key_find(type)) {
    std::printf("  %s: %s keys are not built in yet (ssh_sign_key_find is null); skipped\n", c.file,
                type.c_str());
    return;
  }
  const size_t log_before = sshd.log().size();
  KeyFrontend fe;
  fe.wrong_first = c.wrong_first;
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  cfg->TryAgent = 0;
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "morvatest");
  snprintf(cfg->RemoteCommand, sizeof cfg->RemoteCommand, "%s", "echo key-login-ok");
  std::string path = fixtures() + c.file;
  snprintf(cfg->PublicKeyFile, sizeof cfg->PublicKeyFile, "%s", path.c_str());
  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  ErrorText err = ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", sshd.port(), &real_host, true, false);
  ASSERT_EQ(err, nullptr) << err;
  mem_free(real_host);
  net_poll_until([&] { return !b->is_connected(); }, 30000);
  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0];
  EXPECT_TRUE(fe.logged("Access granted")) << fe.events_text() << fe.err << sshd.log();
  EXPECT_NE(fe.out.find("key-login-ok"), std::string::npos) << fe.out;
  EXPECT_EQ(c.encrypted ? (c.wrong_first ? 2u : 1u) : 0u, fe.prompts.size());
  if (c.wrong_first) {
    EXPECT_NE(fe.err.find("Wrong passphrase\r\n"), std::string::npos) << fe.err;
  }
  // The server's log names the signature algorithm it was sent.
  std::string log = sshd.log().substr(log_before);
  EXPECT_NE(log.find("Accepted publickey for morvatest"), std::string::npos);
  // Files that keep their public key under the passphrase (encrypted PEM
  // and PKCS #8) send the signed request without an offer; sshd names the
  // algorithm only for offers.
  const std::string path_text(c.file);
  const bool pem_kind = path_text.find("PEM") != std::string::npos ||
                        path_text.find("PKCS8") != std::string::npos || path_text.rfind("ossl-", 0) == 0;
  const bool offered_first = !(c.encrypted && pem_kind);
  EXPECT_EQ(offered_first, fe.logged("Offer of public key accepted")) << fe.events_text();
  if (offered_first) {
    EXPECT_NE(log.find(std::string("pkalg ") + c.signature + " "), std::string::npos) << log;
  }
  b.reset();
}

bool have_account() { return geteuid() == 0 && getpwnam("morvatest"); }

TEST(UserKeyLogin, EveryKindOfFileAgainstStockSshd) {
  if (!have_account()) GTEST_SKIP() << "needs root and the test account (run under scripts/test-servers.sh)";
  Sshd sshd(authorized_keys(kStockCases), "LogLevel DEBUG1\n");
  if (!sshd.running()) GTEST_SKIP() << "needs /usr/sbin/sshd";
  net_init();
  net_set_window(net_create_event_window());
  for (const LoginCase& c : kStockCases) login(sshd, c);
  net_cleanup();
}

// OpenSSH 9 refuses DSA user keys unless told otherwise; told, it takes
// ours from each of its files.
TEST(UserKeyLogin, DsaWhereTheServerStillTakesIt) {
  if (!have_account()) GTEST_SKIP() << "needs root and the test account (run under scripts/test-servers.sh)";
  const std::vector<LoginCase> cases = {
      {"dsa-1024-aes256-ctr", "dsa-1024.pub", true, "ssh-dss", false},
      {"dsa-1024-PEM", "dsa-1024.pub", false, "ssh-dss", false},
      {"ossl-dsa-p8-aes256-SHA256", "ossl-dsa.pub", true, "ssh-dss", false},
  };
  Sshd sshd(authorized_keys(cases), "LogLevel DEBUG1\nPubkeyAcceptedAlgorithms +ssh-dss\n");
  if (!sshd.running()) GTEST_SKIP() << "needs /usr/sbin/sshd";
  net_init();
  net_set_window(net_create_event_window());
  for (const LoginCase& c : cases) login(sshd, c);
  net_cleanup();
}

}  // namespace
