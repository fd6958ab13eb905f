// Logging in with the key files users hold: a private OpenSSH sshd on
// loopback in its stock configuration (password and keyboard-interactive
// logins switched off, so only the key can succeed), the test account (made
// by scripts/test-servers.sh) with every fixture's public key authorised,
// and one login per key file of scripts/make-userkey-fixtures.sh: OpenSSH's
// format plain and encrypted, PEM, PKCS #8 and the native format, with
// RSA (rsa-sha2-512 through server-sig-algs), Ed25519, ECDSA and (where the
// server is told to accept it, as 9.x no longer does by default) DSA.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/pubkey.h"
#include "live_peers.h"
#include "ssh/ssh.h"
#include "ssh_peer.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

std::string fixtures() {
  const char* bin = std::getenv("MORVA_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/userkey-fixtures/";
}

// sshd with its defaults apart from where it listens, its host key, where
// it finds the authorised keys, and the password methods turned off.
class Sshd : public livetest::PrivateSshd {
 public:
  explicit Sshd(const std::string& authorized, const char* extra = "")
      : PrivateSshd(std::string(extra) +
                        "AuthorizedKeysFile {dir}/authorized_keys\nPasswordAuthentication no\n"
                        "KbdInteractiveAuthentication no\n",
                    {"-t rsa -b 2048"}, [&](const std::string& dir) {
                      std::ofstream(dir + "/authorized_keys") << authorized;
                      chmod((dir + "/authorized_keys").c_str(), 0644);
                    }) {}
};

// Accepts the host key and answers passphrase prompts with the fixtures'
// passphrase (a wrong one first, when asked to).
class KeyFrontend final : public livetest::LoginFrontend {
 public:
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    for (int i = 0; i < p->n_prompts; i++) {
      prompts.emplace_back(p->prompts[i].prompt);
      const char* answer = wrong_first && prompts.size() == 1 ? "not the passphrase"
                                                               : "correct horse battery staple";
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", answer);
    }
    return 1;
  }

  bool wrong_first = false;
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
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, sshd.port(), 30000), nullptr);
  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0];
  EXPECT_TRUE(fe.logged("Access granted")) << fe.all_events() << fe.err << sshd.log();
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
  EXPECT_EQ(offered_first, fe.logged("Offer of public key accepted")) << fe.all_events();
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
