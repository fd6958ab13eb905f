// Every legacy key exchange, host-key algorithm, cipher and MAC that
// OpenSSH's sshd still speaks, each forced alone on the server's side,
// through a whole session of the real back end over a loopback socket: the
// host key, a password login as the test account, a command whose output
// and exit status come back. sshd runs in inetd mode (`sshd -i`) behind a
// one-shot listener, one process per row, sharing the suite's host keys
// and configuration; its debug log names what was negotiated, so the test
// does not rely on our own account of it. Needs root, /usr/sbin/sshd and
// the test account (scripts/test-servers.sh); skipped otherwise.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "live_peers.h"
#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

std::string g_dir;

bool have_peer() { return livetest::have_sshd() && livetest::have_account(); }

using livetest::LoginFrontend;

// One connection's sshd: a listener on a free loopback port whose child
// takes one connection and becomes `sshd -i` on it.
struct InetdSshd {
  int port = 0;
  pid_t pid = -1;
  std::string log;

  InetdSshd(const std::vector<std::string>& options, const std::string& name) {
    log = g_dir + "/" + name + ".log";
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0) {
      close(ls);
      return;
    }
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    pid = fork();
    if (pid == 0) {
      alarm(60);  // never outlive a stuck test
      int c = accept(ls, nullptr, nullptr);
      if (c < 0) _exit(126);
      close(ls);
      dup2(c, 0);
      dup2(c, 1);
      close(c);
      std::vector<std::string> args = {"/usr/sbin/sshd", "-i", "-f", g_dir + "/sshd_config",
                                       "-E", log, "-oLogLevel=DEBUG1"};
      for (const std::string& o : options) args.push_back("-o" + o);
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ls);
  }
  ~InetdSshd() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string read_log() const {
    std::ifstream f(log);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

class SshAlgorithmsLive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_peer()) return;
    char tmpl[] = "/tmp/morva-algolive-XXXXXX";
    g_dir = mkdtemp(tmpl);
    mkdir("/run/sshd", 0755);
    std::string cmd = "ssh-keygen -q -t rsa -b 2048 -N '' -f " + g_dir + "/host_rsa && " +
                      "ssh-keygen -q -t dsa -N '' -f " + g_dir + "/host_dsa";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // The legacy set of shared/peers-style configurations: everything the
    // old algorithm lists name, on top of sshd's own defaults.
    std::ofstream(g_dir + "/sshd_config")
        << "HostKey " << g_dir << "/host_rsa\nHostKey " << g_dir << "/host_dsa\n"
        << "PidFile " << g_dir << "/sshd.pid\nUsePAM no\nStrictModes no\n"
        << "PasswordAuthentication yes\n"
        << "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,"
           "diffie-hellman-group-exchange-sha1\n"
        << "HostKeyAlgorithms +ssh-rsa,ssh-dss\n"
        << "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc\n"
        << "MACs +hmac-sha1,hmac-sha1-96,hmac-md5\n";
  }
  static void TearDownTestSuite() {
    if (!g_dir.empty() && !getenv("MORVA_KEEP_ALGOLIVE")) system(("rm -rf " + g_dir).c_str());
  }
  void SetUp() override {
    if (!have_peer())
      GTEST_SKIP() << "needs root, /usr/sbin/sshd and the test account (scripts/test-servers.sh)";
  }
};

struct AlgoRow {
  const char* name;
  const char* option;      // the one sshd option that forces the choice
  const char* sshd_says;   // what sshd's debug log must then contain
  const char* cache_type;  // the host-key cache's type word
  // A second option: the MAC rows need a cipher that takes a MAC (the
  // AEAD ciphers preferred by default have none).
  const char* also = nullptr;
};

const AlgoRow kRows[] = {
    // Key exchange.
    {"kex_group1_sha1", "KexAlgorithms=diffie-hellman-group1-sha1",
     "kex: algorithm: diffie-hellman-group1-sha1", "rsa2"},
    {"kex_group14_sha1", "KexAlgorithms=diffie-hellman-group14-sha1",
     "kex: algorithm: diffie-hellman-group14-sha1", "rsa2"},
    {"kex_gex_sha1", "KexAlgorithms=diffie-hellman-group-exchange-sha1",
     "kex: algorithm: diffie-hellman-group-exchange-sha1", "rsa2"},
    {"kex_gex_sha256", "KexAlgorithms=diffie-hellman-group-exchange-sha256",
     "kex: algorithm: diffie-hellman-group-exchange-sha256", "rsa2"},
    // Host keys.
    {"hostkey_ssh_rsa", "HostKeyAlgorithms=ssh-rsa", "kex: host key algorithm: ssh-rsa", "rsa2"},
    {"hostkey_rsa_sha2_256", "HostKeyAlgorithms=rsa-sha2-256",
     "kex: host key algorithm: rsa-sha2-256", "rsa2"},
    {"hostkey_rsa_sha2_512", "HostKeyAlgorithms=rsa-sha2-512",
     "kex: host key algorithm: rsa-sha2-512", "rsa2"},
    {"hostkey_ssh_dss", "HostKeyAlgorithms=ssh-dss", "kex: host key algorithm: ssh-dss", "dss"},
    // Ciphers (both directions).
    {"cipher_aes128_ctr", "Ciphers=aes128-ctr", "kex: server->client cipher: aes128-ctr", "rsa2"},
    {"cipher_aes192_ctr", "Ciphers=aes192-ctr", "kex: server->client cipher: aes192-ctr", "rsa2"},
    {"cipher_aes256_ctr", "Ciphers=aes256-ctr", "kex: server->client cipher: aes256-ctr", "rsa2"},
    {"cipher_aes128_cbc", "Ciphers=aes128-cbc", "kex: server->client cipher: aes128-cbc", "rsa2"},
    {"cipher_aes192_cbc", "Ciphers=aes192-cbc", "kex: server->client cipher: aes192-cbc", "rsa2"},
    {"cipher_aes256_cbc", "Ciphers=aes256-cbc", "kex: server->client cipher: aes256-cbc", "rsa2"},
    {"cipher_3des_cbc", "Ciphers=3des-cbc", "kex: server->client cipher: 3des-cbc", "rsa2"},
    // MACs.
    {"mac_hmac_sha1", "MACs=hmac-sha1", "MAC: hmac-sha1 compression", "rsa2", "Ciphers=aes128-ctr"},
    {"mac_hmac_sha1_96", "MACs=hmac-sha1-96", "MAC: hmac-sha1-96 compression", "rsa2", "Ciphers=aes128-ctr"},
    {"mac_hmac_md5", "MACs=hmac-md5", "MAC: hmac-md5 compression", "rsa2", "Ciphers=aes128-ctr"},
};

class SshAlgorithmRows : public SshAlgorithmsLive, public ::testing::WithParamInterface<AlgoRow> {};

TEST_P(SshAlgorithmRows, PasswordLoginAndCommand) {
  const AlgoRow& r = GetParam();
  InetdSshd sshd(r.also ? std::vector<std::string>{r.option, r.also} : std::vector<std::string>{r.option},
                 r.name);
  ASSERT_GT(sshd.pid, 0);
  net_init();
  net_set_window(net_create_event_window());

  LoginFrontend fe;
  auto cfg = livetest::login_config("echo algo-$((6*7)); exit 7");
  std::unique_ptr<Backend> b;
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, sshd.port, 30000), nullptr);

  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0] << "\n" << fe.all_events();
  ASSERT_EQ(fe.key_types.size(), 1u) << fe.all_events();
  EXPECT_EQ(fe.key_types[0], r.cache_type);
  EXPECT_EQ(fe.prompts.size(), 1u);
  EXPECT_TRUE(fe.logged("Access granted")) << fe.all_events();
  EXPECT_NE(fe.out.find("algo-42"), std::string::npos) << fe.out;
  EXPECT_TRUE(fe.logged("Server sent command exit status 7")) << fe.all_events();
  EXPECT_EQ(b->exit_code(), 7);
  EXPECT_FALSE(b->is_connected());
  b.reset();
  net_cleanup();
  std::string log = sshd.read_log();
  EXPECT_NE(log.find(r.sshd_says), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Sshd, SshAlgorithmRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
