// The SSH back end against OpenSSH's sshd with only an Ed25519 host key:
// its stock choice, then each newer algorithm forced alone in sshd's
// configuration, a password login as the test account and a command whose
// output and exit status come back; sshd's own debug log names what it
// agreed. Also a re-exchange from an AEAD cipher to a classic one and back
// in mid-session. Then Dropbear with its built-in lists. Needs root,
// /usr/sbin/sshd (and /usr/sbin/dropbear) and the test account (run under
// scripts/test-servers.sh); skipped otherwise.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "live_peers.h"
#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

using livetest::free_port;
using livetest::LoginFrontend;
using livetest::port_open;

// Each test asks this before it builds a server, so a machine without the prerequisites skips.
// With them in place, an sshd that doesn't come up is a failure, as the ASSERT on running() shows.
bool usable() { return livetest::have_sshd() && livetest::have_account(); }

// A private sshd on loopback with one host key (Ed25519 unless the
// ssh-keygen arguments say otherwise), logging at debug level, and `extra`
// lines.
class Sshd : public livetest::PrivateSshd {
 public:
  // LogLevel is glued straight onto `extra`, so `extra` must be empty or end in a newline. The
  // debug level is what makes sshd write the "kex:" lines that the tests read back. With a single
  // host key there is no other key type to fall back on.
  explicit Sshd(const std::string& extra, const std::string& key_type = "-t ed25519")
      : PrivateSshd(extra + "LogLevel DEBUG\n", {key_type}) {}
};

struct Row {
  const char* name;
  const char* sshd_lines;  // forced algorithms
  bool compression;        // our Compression setting
  // A null here means that row doesn't check that part of sshd's log. `our_log` has no such escape
  // and must be set in each row.
  const char* sshd_kex, *sshd_cipher, *sshd_mac;  // what sshd's log must name
  const char* our_log;                            // a line of our event log (prefix)
};

// The MAC rows force a cipher too: sshd's stock choice is an AEAD cipher, which logs its MAC as
// "<implicit>", so a MACs line alone would never come into play. The zlib row needs both ends to
// agree, hence "Compression yes" for sshd and true for our own setting. `name` becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
const Row kRows[] = {
    {"stock", "", false, "sntrup761x25519-sha512@openssh.com", "chacha20-poly1305@openssh.com",
     "<implicit>", "Initialised ChaCha20-Poly1305"},
    {"sntrup761x25519", "KexAlgorithms sntrup761x25519-sha512@openssh.com\n", false,
     "sntrup761x25519-sha512@openssh.com", nullptr, nullptr,
     "Doing sntrup761x25519 key exchange with hash SHA-512"},
    {"curve25519_libssh", "KexAlgorithms curve25519-sha256@libssh.org\n", false,
     "curve25519-sha256@libssh.org", nullptr, nullptr, "Doing "},
    {"group14_sha256", "KexAlgorithms diffie-hellman-group14-sha256\n", false,
     "diffie-hellman-group14-sha256", nullptr, nullptr,
     "Using Diffie-Hellman with standard group \"group14\""},
    {"group16_sha512", "KexAlgorithms diffie-hellman-group16-sha512\n", false,
     "diffie-hellman-group16-sha512", nullptr, nullptr,
     "Doing Diffie-Hellman key exchange with hash SHA-512"},
    {"group18_sha512", "KexAlgorithms diffie-hellman-group18-sha512\n", false,
     "diffie-hellman-group18-sha512", nullptr, nullptr,
     "Using Diffie-Hellman with standard group \"group18\""},
    {"aes128_gcm", "Ciphers aes128-gcm@openssh.com\n", false, nullptr, "aes128-gcm@openssh.com",
     "<implicit>", "Initialised AES-128"},
    {"aes256_gcm", "Ciphers aes256-gcm@openssh.com\n", false, nullptr, "aes256-gcm@openssh.com",
     "<implicit>", "Initialised AES-256"},
    {"hmac_sha2_256", "Ciphers aes128-ctr\nMACs hmac-sha2-256\n", false, nullptr, "aes128-ctr",
     "hmac-sha2-256", "Initialised HMAC-SHA-256"},
    {"hmac_sha2_512", "Ciphers aes256-ctr\nMACs hmac-sha2-512\n", false, nullptr, "aes256-ctr",
     "hmac-sha2-512", "Initialised HMAC-SHA-512"},
    {"hmac_sha2_256_etm", "Ciphers aes128-ctr\nMACs hmac-sha2-256-etm@openssh.com\n", false,
     nullptr, "aes128-ctr", "hmac-sha2-256-etm@openssh.com", "Initialised HMAC-SHA-256"},
    {"hmac_sha2_512_etm", "Ciphers aes256-cbc\nMACs hmac-sha2-512-etm@openssh.com\n", false,
     nullptr, "aes256-cbc", "hmac-sha2-512-etm@openssh.com", "Initialised HMAC-SHA-512"},
    {"hmac_sha1_etm", "Ciphers aes192-ctr\nMACs hmac-sha1-etm@openssh.com\n", false, nullptr,
     "aes192-ctr", "hmac-sha1-etm@openssh.com", "Initialised HMAC-SHA1"},
    {"zlib_openssh", "Compression yes\n", true, nullptr, nullptr, nullptr,
     "Initialised zlib (RFC1950) compression"},
};

class ModernLive : public ::testing::TestWithParam<Row> {};

// Gives the single word that follows the first `what` in the log, or "" if `what` isn't there.
// From "kex: client->server cipher: aes128-ctr MAC: hmac-sha2-256" and the label "kex:
// client->server cipher: " it returns "aes128-ctr". Taking the first match means the answer
// describes the first key exchange logged, not a later re-exchange.
std::string sshd_says(const std::string& log, const std::string& what) {
  size_t at = log.find(what);
  if (at == std::string::npos) return "";
  size_t start = at + what.size();
  // If the word runs to the end of the log, `end` is npos and the subtraction gives a huge count,
  // which substr cuts down to what is left.
  size_t end = log.find_first_of(" \r\n", start);
  return log.substr(start, end - start);
}

TEST_P(ModernLive, LogsInAndRunsACommand) {
  const Row& r = GetParam();
  if (!usable()) GTEST_SKIP() << "needs root, /usr/sbin/sshd and the test account";
  Sshd sshd(r.sshd_lines);
  ASSERT_TRUE(sshd.running());
  net_init();
  net_set_window(net_create_event_window());
  LoginFrontend fe;
  // The command prints enough lines to need many reads, and its nonzero status can't be confused
  // with a plain success or with the -1 of a session that has no status yet.
  auto cfg = livetest::login_config("seq 1 3000; echo done; exit 3");
  cfg->Compression = r.compression;
  // Declared after `fe` because the back end works through a pointer to the front end: on an early
  // return from an ASSERT, `b` is destroyed first.
  std::unique_ptr<Backend> b;
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, sshd.port(), 60000), nullptr);

  // The streamed text is evaluated only when the check fails, so fatal[0] is read only when there
  // is an entry.
  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0] << "\n" << fe.all_events() << sshd.log();
  // ASSERT, not EXPECT, because the next lines index element 0. It also states that the host-key
  // question was put exactly once.
  ASSERT_EQ(fe.key_types.size(), 1u);
  EXPECT_EQ(fe.key_types[0], "ssh-ed25519");
  // Both fingerprints go to the question: MD5 first, then OpenSSH's form.
  EXPECT_EQ(fe.fingerprints[0].rfind("ssh-ed25519 255 ", 0), 0u) << fe.fingerprints[0];
  EXPECT_NE(fe.fingerprints[0].find("\nSHA256:"), std::string::npos) << fe.fingerprints[0];
  EXPECT_TRUE(fe.logged_prefix(r.our_log)) << fe.all_events();
  EXPECT_TRUE(fe.logged_prefix("Server supports strict key exchange")) << fe.all_events();
  // The leading newline makes 2999 a whole line and not the tail of a longer number. Line ends are
  // CR LF because the output has passed through a terminal on the server side.
  EXPECT_NE(fe.out.find("\n2999\r\n3000\r\ndone\r\n"), std::string::npos) << fe.out.size();
  EXPECT_EQ(b->exit_code(), 3);
  // The back end is torn down while the network layer is still up; keep this order before
  // net_cleanup.
  b.reset();
  net_cleanup();

  std::string log = sshd.log();
  if (r.sshd_kex) {
    EXPECT_EQ(sshd_says(log, "kex: algorithm: "), r.sshd_kex) << log;
  }
  EXPECT_EQ(sshd_says(log, "kex: host key algorithm: "), "ssh-ed25519");
  // Cuts out the whole client-to-server line, because sshd puts cipher, MAC and compression on one
  // line and the last two are looked for in it below. Stays empty if sshd never logged the line,
  // which makes those checks fail.
  size_t at = log.find("kex: client->server cipher: ");
  std::string cs = at == std::string::npos ? "" : log.substr(at, log.find('\n', at) - at);
  if (r.sshd_cipher) {
    EXPECT_EQ(sshd_says(log, "kex: client->server cipher: "), r.sshd_cipher) << cs;
  }
  if (r.sshd_mac) {
    EXPECT_NE(cs.find(std::string("MAC: ") + r.sshd_mac), std::string::npos) << cs;
  }
  if (r.compression) {
    EXPECT_NE(cs.find("compression: zlib@openssh.com"), std::string::npos) << cs;
  }
}

INSTANTIATE_TEST_SUITE_P(Sshd, ModernLive, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// sshd with only an ECDSA host key, on each curve: its stock choice, then
// each NIST-curve key exchange forced alone.
struct EcdsaRow {
  const char* name;
  const char* keygen;    // ssh-keygen's key arguments
  // Compared with three separate sources: the type our front end was asked about, the start of the
  // fingerprint line, and the host key algorithm in sshd's log.
  const char* key_type;  // the host-key algorithm and cache type
  const char* bits;      // as the fingerprint line gives them
  const char* sshd_lines;
  const char* sshd_kex;  // what sshd's log must name
};

// In the ecdh rows the forced exchange uses the same curve as the host key, so each curve is
// exercised both for the signature and for the key agreement. The stock row shows that an ECDSA
// key leaves sshd's preferred exchange unchanged.
const EcdsaRow kEcdsaRows[] = {
    {"p256_stock", "-t ecdsa -b 256", "ecdsa-sha2-nistp256", "256", "",
     "sntrup761x25519-sha512@openssh.com"},
    {"p256_ecdh", "-t ecdsa -b 256", "ecdsa-sha2-nistp256", "256",
     "KexAlgorithms ecdh-sha2-nistp256\n", "ecdh-sha2-nistp256"},
    {"p384_ecdh", "-t ecdsa -b 384", "ecdsa-sha2-nistp384", "384",
     "KexAlgorithms ecdh-sha2-nistp384\n", "ecdh-sha2-nistp384"},
    {"p521_ecdh", "-t ecdsa -b 521", "ecdsa-sha2-nistp521", "521",
     "KexAlgorithms ecdh-sha2-nistp521\n", "ecdh-sha2-nistp521"},
};

class EcdsaLive : public ::testing::TestWithParam<EcdsaRow> {};

TEST_P(EcdsaLive, LogsInAndRunsACommand) {
  const EcdsaRow& r = GetParam();
  if (!usable()) GTEST_SKIP() << "needs root, /usr/sbin/sshd and the test account";
  Sshd sshd(r.sshd_lines, r.keygen);
  ASSERT_TRUE(sshd.running());
  net_init();
  net_set_window(net_create_event_window());
  LoginFrontend fe;
  auto cfg = livetest::login_config("echo ecdsa-ok; exit 4");
  std::unique_ptr<Backend> b;
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, sshd.port(), 60000), nullptr);

  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0] << "\n" << fe.all_events() << sshd.log();
  ASSERT_EQ(fe.key_types.size(), 1u);
  EXPECT_EQ(fe.key_types[0], r.key_type);
  // The space after the bit count closes the field: for P-384 the line must begin
  // "ecdsa-sha2-nistp384 384 ".
  EXPECT_EQ(fe.fingerprints[0].rfind(std::string(r.key_type) + " " + r.bits + " ", 0), 0u)
      << fe.fingerprints[0];
  EXPECT_NE(fe.out.find("ecdsa-ok"), std::string::npos) << fe.out;
  EXPECT_EQ(b->exit_code(), 4);
  b.reset();
  net_cleanup();
  std::string log = sshd.log();
  EXPECT_EQ(sshd_says(log, "kex: algorithm: "), r.sshd_kex) << log;
  EXPECT_EQ(sshd_says(log, "kex: host key algorithm: "), r.key_type);
}

INSTANTIATE_TEST_SUITE_P(Sshd, EcdsaLive, ::testing::ValuesIn(kEcdsaRows),
                         [](const auto& info) { return std::string(info.param.name); });

// New cipher settings in mid-session re-exchange: from ChaCha20-Poly1305
// (an AEAD cipher, no MAC) to AES-CTR with an encrypt-then-MAC MAC, and the
// output still arrives whole.
TEST(ModernLiveRekey, FromAeadToClassicInMidSession) {
  if (!usable()) GTEST_SKIP() << "needs root, /usr/sbin/sshd and the test account";
  Sshd sshd("");
  ASSERT_TRUE(sshd.running());
  net_init();
  net_set_window(net_create_event_window());
  LoginFrontend fe;
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "morvatest");
  // "start" tells the test that the session is running under the first keys. The two-second pause
  // then leaves time for the new exchange before some 129,000 bytes of numbers arrive.
  snprintf(cfg->RemoteCommand, sizeof cfg->RemoteCommand, "%s",
           "echo start; sleep 2; seq 1 20000; exit 4");
  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  // Started directly, so that the output callback can be attached before the loop below drives the
  // session. The host name handed back through `real_host` is the caller's to free.
  ASSERT_EQ(ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", sshd.port(), &real_host, true, false),
            nullptr);
  mem_free(real_host);
  bool changed = false;
  // A full copy in which only the cipher order is altered, so the logged reason for the
  // re-exchange can only be the cipher settings.
  SessionConfig aes_first = *cfg;
  const int order[CIPHER_MAX] = {CIPHER_AES,  CIPHER_CHACHA20, CIPHER_AESGCM, CIPHER_BLOWFISH,
                                 CIPHER_3DES, CIPHER_WARN,     CIPHER_ARCFOUR, CIPHER_DES};
  std::memcpy(aes_first.Cipher, order, sizeof order);
  // Searches all output gathered so far, since "start" may arrive split over two deliveries. The
  // flag is set before apply_settings, so a further delivery can't apply the change twice.
  fe.on_output = [&] {
    if (!changed && fe.out.find("start") != std::string::npos) {
      changed = true;
      b->apply_settings(aes_first);
    }
  };
  net_poll_until([&] { return !b->is_connected(); }, 60000);
  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0] << "\n" << fe.all_events();
  EXPECT_TRUE(changed);
  EXPECT_TRUE(fe.logged_prefix("Initialised ChaCha20-Poly1305")) << fe.all_events();
  EXPECT_TRUE(fe.logged_prefix("Initiating key re-exchange (cipher settings changed)"))
      << fe.all_events();
  // AES in CTR mode carries no authentication of its own, so this line and the HMAC line below
  // belong to the second exchange; the ChaCha20 line above belongs to the first.
  EXPECT_TRUE(fe.logged_prefix("Initialised AES-256 SDCTR client->server encryption"))
      << fe.all_events();
  EXPECT_TRUE(fe.logged_prefix("Initialised HMAC-SHA-256")) << fe.all_events();
  EXPECT_NE(fe.out.find("\n19999\r\n20000\r\n"), std::string::npos);
  EXPECT_EQ(b->exit_code(), 4);
  // The callback refers to `b`, so it is removed before `b` is destroyed.
  fe.on_output = nullptr;
  b.reset();
  net_cleanup();
}

// Dropbear (2022.83 here) for what it has. Its algorithms are built in, so
// each row moves one family to the top of our own lists instead.
class Dropbear {
 public:
  // Any step that fails returns early and leaves pid_ at -1, so running() is false and the test
  // skips. dir_ is set as soon as the directory exists, so the destructor removes it even then.
  Dropbear() {
    if (access("/usr/sbin/dropbear", X_OK) != 0) return;
    // An array and not a string constant, because mkdtemp writes the chosen name over the X's.
    char tmpl[] = "/tmp/morva-dropbear-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    port_ = free_port();
    if (std::system(("dropbearkey -t ed25519 -f " + dir_ + "/key >/dev/null 2>&1").c_str()) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      // A session of its own keeps signals from the test's terminal, such as Ctrl-C, away from the
      // server.
      setsid();
      std::string log = dir_ + "/dropbear.log", addr = "127.0.0.1:" + std::to_string(port_);
      freopen(log.c_str(), "w", stderr);
      // -F keeps Dropbear in the foreground, so pid_ stays the listening server that the
      // destructor signals and waits for. -E sends its log to stderr, which by now is the file in
      // dir_.
      execl("/usr/sbin/dropbear", "/usr/sbin/dropbear", "-F", "-E", "-p", addr.c_str(), "-r",
            (dir_ + "/key").c_str(), "-P", (dir_ + "/pid").c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit leaves the child without running the exit handlers or
      // flushing the buffers it inherited from the test program.
      _exit(127);
    }
    // Waits until the port answers, for at most about 5 s (100 tries, 50 ms apart).
    for (int i = 0; i < 100 && !port_open(port_); i++) usleep(50000);
  }
  ~Dropbear() {
    // The guard matters: kill with -1 would signal every process the caller may signal. waitpid
    // reaps the child and makes sure it has gone before its directory is removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  // The port is probed as well because a child whose execl failed still has a positive pid_.
  bool running() const { return pid_ > 0 && port_open(port_); }
  int port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct DropbearRow {
  const char* name;
  int kex_first, cipher_first;  // moved to the top of our lists (-1: as they are)
  bool compression;
  std::vector<const char*> our_log;  // prefixes of our event log's lines
};

// In SSH the first algorithm on the client's list that the server also has is chosen, so moving an
// entry to the top of our list is enough to select it.
const DropbearRow kDropbearRows[] = {
    {"defaults", -1, -1, false,
     {"Doing Curve25519 key exchange", "Initialised ChaCha20-Poly1305 client->server"}},
    {"group14_sha256", KEX_DHGROUP14, -1, false,
     {"Using Diffie-Hellman with standard group \"group14\"",
      "Doing Diffie-Hellman key exchange with hash SHA-256"}},
    {"aes_ctr_hmac_sha2", -1, CIPHER_AES, false,
     {"Initialised AES-256 SDCTR client->server encryption",
      "Initialised HMAC-SHA-256 client->server MAC algorithm"}},
    {"zlib_openssh", -1, -1, true, {"Initialised zlib (RFC1950) compression"}},
};

// Moves `id` to the front and shifts the entries before it down by one, so nothing is lost or
// doubled: {5, 7, 9, 4} with id 9 becomes {9, 5, 7, 4}. A negative id, or one not in the list,
// changes nothing.
void move_first(int* ids, int n, int id) {
  if (id < 0) return;
  for (int i = 0; i < n; i++)
    if (ids[i] == id) {
      // Runs from the found place back to the front, so each entry is copied before it is
      // overwritten.
      for (int j = i; j > 0; j--) ids[j] = ids[j - 1];
      ids[0] = id;
      return;
    }
}

class DropbearLive : public ::testing::TestWithParam<DropbearRow> {};

TEST_P(DropbearLive, LogsInAndRunsACommand) {
  const DropbearRow& r = GetParam();
  if (!usable()) GTEST_SKIP() << "needs root and the test account";
  Dropbear db;
  if (!db.running()) GTEST_SKIP() << "needs /usr/sbin/dropbear";
  net_init();
  net_set_window(net_create_event_window());
  LoginFrontend fe;
  auto cfg = livetest::login_config("seq 1 3000; echo done; exit 3");
  // The lists must be reordered before run_session, which takes the first exchange's proposals
  // from this configuration.
  move_first(cfg->KEX, KEX_MAX, r.kex_first);
  move_first(cfg->Cipher, CIPHER_MAX, r.cipher_first);
  cfg->Compression = r.compression;
  std::unique_ptr<Backend> b;
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, db.port(), 60000), nullptr);
  EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0] << "\n" << fe.all_events();
  ASSERT_EQ(fe.key_types.size(), 1u);
  EXPECT_EQ(fe.key_types[0], "ssh-ed25519");
  for (const char* line : r.our_log) EXPECT_TRUE(fe.logged_prefix(line)) << line << "\n" << fe.all_events();
  EXPECT_NE(fe.out.find("\n2999\r\n3000\r\ndone\r\n"), std::string::npos) << fe.out.size();
  EXPECT_EQ(b->exit_code(), 3);
  b.reset();
  net_cleanup();
}

INSTANTIATE_TEST_SUITE_P(Dropbear, DropbearLive, ::testing::ValuesIn(kDropbearRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
