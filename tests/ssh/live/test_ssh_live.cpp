// The SSH back end over a real socket against OpenSSH's sshd, started here
// on loopback with a private configuration: the proxy-aware connect, the
// identification exchange both ways, the key exchange up to the host-key
// question, and a whole password login as the test account (made by
// scripts/test-servers.sh) that runs a command and reads back its output
// and exit status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "live_peers.h"
#include "ssh/ssh.h"
#include "ssh_peer.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

using livetest::LoginFrontend;

// sshd with an Ed25519 and an RSA host key.
class Sshd : public livetest::PrivateSshd {
 public:
  Sshd() : PrivateSshd("", {"-t ed25519", "-t rsa -b 2048"}) {}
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

void password_login(const char* rekey_bytes, const char* command, LoginFrontend& fe,
                    std::unique_ptr<Backend>& b, const Sshd& sshd) {
  auto cfg = livetest::login_config(command);
  if (rekey_bytes) snprintf(cfg->RekeyBytes, sizeof cfg->RekeyBytes, "%s", rekey_bytes);
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, sshd.port(), 20000), nullptr);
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
  auto cfg = livetest::login_config("echo hello; exit 3");
  std::unique_ptr<Backend> b;
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, sshd.port(), 20000), nullptr);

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
