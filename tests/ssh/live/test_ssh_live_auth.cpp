// The SSH back end's login methods and re-exchanges against OpenSSH's sshd
// with the legacy algorithms enabled and PAM on, started here on loopback
// with a private configuration: keyboard-interactive through PAM (a wrong
// answer refused, then asked again), the sshd Banner shown, key-file logins
// with the RSA and DSA fixtures (plain and encrypted, a wrong passphrase
// retried, the old-format warning), and each re-exchange trigger (data
// volume, time, a settings change) counted in our event log and in sshd's
// own debug log. Root and the test account (scripts/test-servers.sh) are
// needed; skipped otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "live_peers.h"
#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

constexpr const char* kPassword = "morva-test-pw";
constexpr const char* kPassphrase = "correct horse battery staple";
constexpr const char* kBanner = "Morva test banner: authorised use only\r\n";

std::string source_dir() {
  const char* s = getenv("MORVA_SOURCE_DIR");
  return s ? s : ".";
}
std::string key_fixture(const std::string& name) { return source_dir() + "/tests/data/keys/" + name; }

using livetest::file_text;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// sshd with the legacy set of shared/peers.md, PAM, a banner and the
// fixtures' public keys, logging at debug level to its own file.
class LegacySshd : public livetest::PrivateSshd {
 public:
  LegacySshd()
      : PrivateSshd(livetest::have_account() ? kConfig : "", {"-t rsa -b 2048"},
                    [](const std::string& dir) {
                      std::system(("cat " + key_fixture("rsa.pub") + " " + key_fixture("dsa.pub") +
                                   " > " + dir + "/authorized_keys")
                                      .c_str());
                      std::ofstream(dir + "/banner") << kBanner;
                    }) {}
  bool running() const { return livetest::have_account() && PrivateSshd::running(); }
  // Key exchanges sshd has begun, by its own account.
  size_t kexinits_received() const { return count_of(log(), "SSH2_MSG_KEXINIT received"); }

 private:
  static constexpr const char* kConfig =
      "AuthorizedKeysFile none\nAuthorizedKeysCommand /bin/cat {dir}/authorized_keys\n"
      "AuthorizedKeysCommandUser root\n"
      "UsePAM yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication yes\n"
      "Banner {dir}/banner\nLogLevel DEBUG1\n"
      "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,"
      "diffie-hellman-group-exchange-sha1\n"
      "HostKeyAlgorithms +ssh-rsa,ssh-dss\nPubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss\n"
      "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc\n"
      "MACs +hmac-sha1,hmac-sha1-96,hmac-md5,hmac-md5-96\n";
};

// A front end that accepts the host key and answers each prompt from a
// list of answers (the next one per prompt; none left cancels).
class ScriptedFrontend final : public livetest::LoginFrontend {
 public:
  void deliver_untrusted_output(const char* data, int len) override {
    untrusted.append(data, size_t(len));
  }
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    titles.emplace_back(p->name ? p->name : "");
    instructions.emplace_back(p->instruction ? p->instruction : "");
    for (int i = 0; i < p->n_prompts; i++) {
      prompts.emplace_back(p->prompts[i].prompt);
      if (answers.empty()) return 0;
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s",
               answers.front().c_str());
      answers.pop_front();
    }
    return 1;
  }
  void warn_old_key_format() override { old_format_warnings++; }
  std::string fatal_text() const { return fatal.empty() ? "" : fatal[0]; }

  std::deque<std::string> answers;
  std::string untrusted;
  std::vector<std::string> titles, instructions;
  int old_format_warnings = 0;
};

// Runs one session to its end. `during` (if given) is called on every
// turn of the loop with the back end, until it returns true.
void run_session(const LegacySshd& sshd, const SessionConfig& cfg, ScriptedFrontend& fe,
                 std::unique_ptr<Backend>& b, int timeout_ms = 30000,
                 const std::function<bool(Backend&)>& during = {}) {
  char* real_host = nullptr;
  ErrorText err = ssh_backend.start(&fe, &b, cfg, "127.0.0.1", sshd.port(), &real_host, true, false);
  ASSERT_EQ(err, nullptr) << err;
  mem_free(real_host);
  bool done = !during;
  net_poll_until(
      [&] {
        if (!done) done = during(*b);
        return !b->is_connected();
      },
      timeout_ms);
}

class SshLiveAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sshd_.running()) GTEST_SKIP() << "needs root, /usr/sbin/sshd and the test account";
    net_init();
    net_set_window(net_create_event_window());
  }
  void TearDown() override {
    if (sshd_.running()) net_cleanup();
  }
  LegacySshd sshd_;
};

// Keyboard-interactive goes through PAM, whose prompt is "Password: ": a
// wrong answer is refused with "Access denied" and the next round asks
// again; the banner sshd sends before authentication reaches the terminal
// as untrusted output.
TEST_F(SshLiveAuth, KeyboardInteractiveThroughPamAndTheBanner) {
  auto cfg = livetest::login_config("echo ki-$((6*7))");
  ScriptedFrontend fe;
  fe.answers = {"not-the-password", kPassword};
  std::unique_ptr<Backend> b;
  run_session(sshd_, *cfg, fe, b);
  EXPECT_EQ(fe.fatal_text(), "");
  EXPECT_EQ(fe.untrusted, kBanner);
  ASSERT_EQ(fe.prompts, (std::vector<std::string>{"Password: ", "Password: "}));
  EXPECT_EQ(fe.titles[0], "SSH server authentication");
  EXPECT_EQ(fe.instructions[0], "Using keyboard-interactive authentication.");
  EXPECT_NE(fe.err.find("Access denied\r\n"), std::string::npos) << fe.err;
  EXPECT_FALSE(fe.logged("Sent password"));
  EXPECT_TRUE(fe.logged("Access granted"));
  EXPECT_NE(fe.out.find("ki-42"), std::string::npos) << fe.out;
  EXPECT_EQ(b->exit_code(), 0);
  EXPECT_NE(sshd_.log().find("Accepted keyboard-interactive/pam for morvatest"), std::string::npos);
  b.reset();
}

// Key files of each kind: the key offered, accepted, then signed; an
// encrypted one asks for its passphrase, and a wrong passphrase is
// answered "Wrong passphrase" and asked again. No password is asked.
TEST_F(SshLiveAuth, KeyFileLogins) {
  struct Case {
    const char* file;
    const char* comment;
    bool encrypted;
    bool old_format;
    const char* sshd_algorithm;  // as sshd names it in its "Accepted" line
  } cases[] = {
      {"rsa-v2.hpk", "rsa-key fixture", false, false, "RSA"},
      {"rsa-v2-aes.hpk", "rsa-key fixture", true, false, "RSA"},
      {"rsa-v1-mac.hpk", "rsa-key fixture", false, true, "RSA"},
      {"dsa-v2.hpk", "dsa-key fixture", false, false, "DSA"},
      {"dsa-v2-aes.hpk", "dsa-key fixture", true, false, "DSA"},
      {"dsa-v1-aes-hash.hpk", "dsa-key fixture", true, true, "DSA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto cfg = livetest::login_config("echo key-$((6*7))");
    snprintf(cfg->PublicKeyFile, sizeof cfg->PublicKeyFile, "%s", key_fixture(c.file).c_str());
    cfg->AuthKI = 0;  // a refused key would fall through to password prompts: none are answered
    ScriptedFrontend fe;
    if (c.encrypted) fe.answers = {"a wrong passphrase", kPassphrase};
    size_t accepted_before = count_of(sshd_.log(), "Accepted publickey for morvatest");
    std::unique_ptr<Backend> b;
    run_session(sshd_, *cfg, fe, b);
    EXPECT_EQ(fe.fatal_text(), "");
    EXPECT_TRUE(fe.logged("Offer of public key accepted"));
    EXPECT_NE(fe.err.find(std::string("Authenticating with public key \"") + c.comment + "\"\r\n"),
              std::string::npos)
        << fe.err;
    std::string passphrase_prompt = std::string("Passphrase for key \"") + c.comment + "\": ";
    if (c.encrypted) {
      EXPECT_EQ(fe.prompts, (std::vector<std::string>{passphrase_prompt, passphrase_prompt}));
      EXPECT_NE(fe.err.find("Wrong passphrase\r\n"), std::string::npos) << fe.err;
    } else {
      EXPECT_TRUE(fe.prompts.empty()) << fe.prompts[0];
    }
    // The old-format warning comes before the file is loaded (today once
    // per passphrase tried), never for the current format.
    if (c.old_format) {
      EXPECT_GE(fe.old_format_warnings, 1);
    } else {
      EXPECT_EQ(fe.old_format_warnings, 0);
    }
    EXPECT_TRUE(fe.logged("Access granted"));
    EXPECT_NE(fe.out.find("key-42"), std::string::npos) << fe.out;
    EXPECT_EQ(b->exit_code(), 0);
    std::string log = sshd_.log();
    EXPECT_EQ(count_of(log, "Accepted publickey for morvatest"), accepted_before + 1);
    EXPECT_NE(log.find(std::string("Accepted publickey for morvatest from 127.0.0.1 port")),
              std::string::npos);
    EXPECT_NE(log.rfind(std::string(": ") + c.sshd_algorithm + " SHA256:"), std::string::npos);
    b.reset();
  }
}

// Exchanges completed so far, by our event log (each installs new
// server-to-client keys).
size_t exchanges_done(const ScriptedFrontend& fe) {
  size_t n = 0;
  for (const std::string& e : fe.events)
    n += e.rfind("Initialised ", 0) == 0 &&
         e.find("server->client encryption") != std::string::npos;
  return n;
}

// Every exchange of a session, ours and as sshd saw it: the first one plus
// each re-exchange we started. sshd took part in every exchange we
// completed; one we start as the session ends may reach it after it has
// stopped reading, and it never sees more than we sent.
void expect_exchanges_match(const ScriptedFrontend& fe, const LegacySshd& sshd, size_t sshd_before,
                            const char* reason) {
  size_t ours = fe.logged_prefix("Initiating key re-exchange (");
  EXPECT_GE(fe.logged_prefix(std::string("Initiating key re-exchange (") + reason + ")"), 1u);
  EXPECT_EQ(fe.logged_prefix("Server initiated key re-exchange"), 0u);
  size_t done = exchanges_done(fe);
  EXPECT_GE(done, 2u);  // the first exchange and at least one re-exchange
  // sshd's side of the session may still be writing its log.
  for (int i = 0; i < 100 && sshd.kexinits_received() - sshd_before < done; i++) usleep(20000);
  size_t seen = sshd.kexinits_received() - sshd_before;
  EXPECT_GE(seen, done) << sshd.log();
  EXPECT_LE(seen, ours + 1) << sshd.log();
}

// More data than RekeyBytes allows: re-exchanges while the output flows,
// each one seen by sshd too, and the output complete.
TEST_F(SshLiveAuth, ReExchangeOnDataVolumeInBothLogs) {
  auto cfg = livetest::login_config("seq 1 20000");
  snprintf(cfg->RekeyBytes, sizeof cfg->RekeyBytes, "%s", "32k");
  ScriptedFrontend fe;
  fe.answers = {kPassword};
  size_t before = sshd_.kexinits_received();
  std::unique_ptr<Backend> b;
  run_session(sshd_, *cfg, fe, b);
  EXPECT_EQ(fe.fatal_text(), "");
  EXPECT_NE(fe.out.find("\n19999\r\n20000\r\n"), std::string::npos);
  expect_exchanges_match(fe, sshd_, before, "too much data received");
  b.reset();
}

// Settings changed in mid-session through apply_settings: each change
// that matters re-exchanges at once, under the new settings.
TEST_F(SshLiveAuth, ReExchangeOnSettingsChangesInBothLogs) {
  struct Case {
    const char* reason;
    std::function<void(SessionConfig&)> change;
    const char* sshd_line;  // in sshd's log after the change, or null
  } cases[] = {
      {"cipher settings changed",
       [](SessionConfig& c) {
         // 3DES first, then AES, then the warning line.
         int order[CIPHER_MAX] = {CIPHER_3DES,    CIPHER_AES,  CIPHER_BLOWFISH,
                                  CIPHER_ARCFOUR, CIPHER_WARN, CIPHER_DES};
         memcpy(c.Cipher, order, sizeof order);
       },
       "kex: client->server cipher: 3des-cbc"},
      // The output before the change has gone past the new limit.
      {"data limit lowered",
       [](SessionConfig& c) { snprintf(c.RekeyBytes, sizeof c.RekeyBytes, "%s", "2k"); }, nullptr},
      {"compression setting changed", [](SessionConfig& c) { c.Compression = !c.Compression; },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // The command waits for a line from us, sent once the re-exchange is
    // over.
    auto cfg = livetest::login_config("seq 1 1000; read line; echo after-$line");
    ScriptedFrontend fe;
    fe.answers = {kPassword};
    size_t before = sshd_.kexinits_received();
    auto changed = std::make_unique<SessionConfig>(*cfg);
    c.change(*changed);
    std::unique_ptr<Backend> b;
    bool applied = false;
    run_session(sshd_, *cfg, fe, b, 30000, [&](Backend& be) {
      if (!applied) {
        if (fe.out.find("\n1000\r\n") == std::string::npos) return false;
        be.apply_settings(*changed);
        applied = true;
      }
      if (exchanges_done(fe) < 2) return false;
      be.send("change\r", 7);
      return true;
    });
    EXPECT_EQ(fe.fatal_text(), "");
    EXPECT_NE(fe.out.find("after-change"), std::string::npos);
    expect_exchanges_match(fe, sshd_, before, c.reason);
    EXPECT_EQ(fe.logged_prefix("Initiating key re-exchange ("), 1u);
    if (c.sshd_line) {
      EXPECT_NE(sshd_.log().rfind(c.sshd_line), std::string::npos);
    }
    b.reset();
  }
}

// RekeyTime of one minute: the timer starts a re-exchange in a session
// that lasts longer (the command waits for our line, sent after it).
TEST_F(SshLiveAuth, ReExchangeOnTimeInBothLogs) {
  auto cfg = livetest::login_config("read line; echo after-$line");
  cfg->RekeyTime = 1;
  ScriptedFrontend fe;
  fe.answers = {kPassword};
  size_t before = sshd_.kexinits_received();
  std::unique_ptr<Backend> b;
  run_session(sshd_, *cfg, fe, b, 120000, [&](Backend& be) {
    if (exchanges_done(fe) < 2) return false;
    be.send("timer\r", 6);
    return true;
  });
  EXPECT_EQ(fe.fatal_text(), "");
  EXPECT_NE(fe.out.find("after-timer"), std::string::npos);
  expect_exchanges_match(fe, sshd_, before, "timeout");
  b.reset();
}

}  // namespace
