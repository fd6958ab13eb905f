// The SSH back end speaking SSH-1 over real sockets to the test SSH-1
// server (tests/ssh1/ssh1_server.py, itself checked with the independent
// ssh1 client): each cipher, password with camouflage (the server logs
// every packet's length), the bug-compatible password sends, an RSA key
// file plain and encrypted, TIS and CryptoCard challenges, the host-key
// question of type "rsa", a pty that follows a resize, compression, exit
// status, input in 512-byte pieces, and the server's faulty-peer switches.
// Runs as root only with the test account (scripts/test-servers.sh).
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
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/keyfile.h"
#include "ssh/agent.h"
#include "ssh/ssh.h"
#include "terminal/logging.h"
#include "tests/ssh/live/live_peers.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

// The account used when the tests run as root, which must then exist; login_user also falls back
// to it when the current uid has no passwd entry.
const char* kUser = "morvatest";
// Thirteen characters, and the tests count on that: BugCompatiblePasswordSends expects 4 + 13 data
// bytes for the unpadded form. It is also the string the packet logs are searched for, so it must
// not occur there for any other reason.
const char* kPassword = "morva-test-pw";
const char* kPassphrase = "correct horse battery staple";

// Root of the source tree, where the server script and the key fixtures are found. Without the
// variable the tests must be started from that root, since the fallback is the current directory.
std::string source_dir() {
  const char* d = std::getenv("MORVA_SOURCE_DIR");
  return d ? d : ".";
}

// Reads a whole file. A file that does not exist yet gives an empty string, which Ssh1Server's
// constructor relies on while it waits for the port file.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Checks what the fixture needs before any test starts; `why` is written only when the answer is
// false. The interpreter is checked before it is used to probe for the module, so each cause gets
// its own message.
bool have_prerequisites(std::string* why) {
  if (access("/usr/bin/python3", X_OK) != 0) {
    *why = "needs /usr/bin/python3";
    return false;
  }
  if (std::system("/usr/bin/python3 -c 'import cryptography' 2>/dev/null") != 0) {
    *why = "needs python3-cryptography";
    return false;
  }
  // Only root needs the test account: any other user logs in as themselves, see login_user.
  if (geteuid() == 0 && !getpwnam(kUser)) {
    *why = "needs the test account (run under scripts/test-servers.sh)";
    return false;
  }
  return true;
}

// The name given both to the server's --user option and to the session's UserName. Taking both
// from here keeps the two sides in agreement, whoever runs the tests.
const char* login_user() {
  if (geteuid() == 0) return kUser;
  passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : kUser;
}

// The test server on a free port, with its event log.
class Ssh1Server {
 public:
  // Starts the server with a fixed set of options followed by `args`, then waits for it to write
  // its port file. On failure port() stays 0, so each test asserts that the port is positive
  // before it connects.
  explicit Ssh1Server(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/morva-ssh1-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    std::string script = source_dir() + "/tests/ssh1/ssh1_server.py";
    // Key, log and port file all live in the temporary directory, so servers started one after
    // another share nothing and the destructor can remove everything at once.
    std::vector<std::string> argv = {
        "/usr/bin/python3", script,  "--user",      login_user(),         "--port-file",
        dir_ + "/port",     "--log", dir_ + "/log", "--server-key-bits",  "768",
        "--host-key-bits",  "1024",  "--host-key",  dir_ + "/hostkey.pem"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> a;
      // execv wants a null-terminated array of char pointers; these point into argv's strings,
      // which stay alive until the exec replaces the process.
      for (std::string& s : argv) a.push_back(s.data());
      a.push_back(nullptr);
      freopen("/dev/null", "w", stdout);
      execv(a[0], a.data());
      // Reached only if execv failed. _exit leaves without running the test program's exit
      // handlers or flushing its copied stdio buffers a second time.
      _exit(127);
    }
    // Up to 200 waits of 50 ms, so about 10 seconds for Python to start, make its keys and begin
    // listening.
    for (int i = 0; i < 200; i++) {
      std::string p = slurp(dir_ + "/port");
      if (!p.empty()) {
        port_ = std::atoi(p.c_str());
        break;
      }
      usleep(50000);
    }
  }
  // Waits for the server to end before deleting its directory, so that it is not still writing its
  // log there; the wait also reaps the child.
  ~Ssh1Server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string log() const { return slurp(dir_ + "/log"); }
  // The log's lines without their process-id prefix.
  std::vector<std::string> lines() const {
    // Reads the log afresh on each call, so a caller sees what has been written up to then. A line
    // without a space is kept whole; "123 auth rsa ok" becomes "auth rsa ok".
    std::vector<std::string> out;
    std::istringstream in(log());
    std::string line;
    while (std::getline(in, line)) {
      size_t sp = line.find(' ');
      out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return out;
  }
  // Compares whole lines, not parts of them, so an expected text must carry all its numbers, as in
  // "window-size 40 100 0 0".
  bool logged(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A front end that answers at once instead of asking a person, and records what it was asked. The
// tests set `answers` and `accept_host_key` before the run and look at the recorded lists after
// it.
class Ssh1Frontend final : public livetest::LoginFrontend {
 public:
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    // A missing name or instruction is recorded as an empty string, so the n-th title and the n-th
    // instruction belong to the same call.
    titles.emplace_back(p->name ? p->name : "");
    instructions.emplace_back(p->instruction ? p->instruction : "");
    for (int i = 0; i < p->n_prompts; i++) {
      std::string text = p->prompts[i].prompt;
      prompts.push_back(text);
      // Answers are looked up by the exact prompt text; a prompt with no entry gets the password.
      // That is why the password tests set no answers at all.
      auto it = answers.find(text);
      const char* a = it != answers.end() ? it->second.c_str() : kPassword;
      // snprintf cuts the answer to the room the prompt offers and always ends it with a null
      // byte.
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", a);
    }
    return 1;
  }
  int verify_host_key(const char*, int, const char* type, const char* text, const char*,
                      QuestionCallback, void*) override {
    key_types.emplace_back(type);
    key_texts.emplace_back(text);
    // The stored answer goes back directly, so the question callback is never used: 1 accepts the
    // key and 0 refuses it, as HostKeyRefused does.
    return accept_host_key;
  }
  int confirm_weak_algorithm(const char*, const char* name, QuestionCallback, void*) override {
    weak.emplace_back(name);
    return 1;
  }

  std::vector<std::string> titles, instructions, key_texts, weak;
  std::map<std::string, std::string> answers;
  int accept_host_key = 1;
};

// One client session: configuration, front end, back end and an optional packet log. A test
// adjusts `cfg`, calls packet_log if it wants one, calls run, and then inspects `fe` and `b`,
// which stay alive after the connection has closed.
struct Session {
  // Declared first and so destroyed last: both the back end and the log are given a pointer to it.
  Ssh1Frontend fe;
  std::unique_ptr<SessionConfig> cfg = std::make_unique<SessionConfig>();
  std::unique_ptr<Backend> b;
  LogContext* log = nullptr;

  Session() {
    settings_defaults(*cfg);
    cfg->SshProt = 0;  // "1 only"
    snprintf(cfg->UserName, sizeof cfg->UserName, "%s", login_user());
  }
  // The back end goes first because run may have attached the log to it; freeing the log before it
  // would leave it with a dangling pointer.
  ~Session() {
    b.reset();
    if (log) log_free(log);
  }
  // Must be called before run, which attaches the log only if there is one by then. An existing
  // file of that name is overwritten.
  void packet_log(const std::string& path) {
    LogSettings ls;
    snprintf(ls.LogFileName, sizeof ls.LogFileName, "%s", path.c_str());
    ls.LogType = LGTYP_PACKETS;
    ls.LogFileClash = LGXF_OVR;
    log = log_create(&fe, nullptr, ls);
    log_open(log);
  }
  // Connects; `during` runs each time the poll loop wakes until it says
  // it is done.
  template <typename F>
  void run(const Ssh1Server& server, F during, int timeout_ms = 20000) {
    // The back end hands back an allocated host name that the tests have no use for, so run frees
    // it.
    char* real_host = nullptr;
    ErrorText err =
        ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", server.port(), &real_host, true, false);
    ASSERT_EQ(err, nullptr) << err;
    mem_free(real_host);
    if (log) b->attach_log(log);
    // Ends when the connection closes, when `during` answers true, or at the timeout. `during` is
    // not called once the connection is gone, so it may send and resize freely.
    net_poll_until([&] { return !b->is_connected() || during(*b); }, timeout_ms);
    // After `during` has answered true the session still has to end by itself. This wait has its
    // own full timeout, so a run can take up to twice timeout_ms.
    net_poll_until([&] { return !b->is_connected(); }, timeout_ms);
    // The log stays open until the Session is destroyed, so it is flushed here for the tests that
    // read the file straight after the run.
    if (log) log_flush(log);
  }
  // For tests with nothing to do in mid-session: the answer is always false, so the first wait
  // lasts until the connection closes or time runs out.
  void run(const Ssh1Server& server) {
    run(server, [](Backend&) { return false; });
  }
};

class Ssh1Live : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // GTEST_SKIP returns from SetUp, and the test body is then not run; the reason appears in the
    // test report.
    if (!have_prerequisites(&why)) GTEST_SKIP() << why;
    net_init();
    net_set_window(net_create_event_window());
  }
  void TearDown() override { net_cleanup(); }
};

// Maps the server's cipher names to the configuration's values. Any name other than the first two
// gives DES, which here is the "des" row.
int cipher_pref(const char* name) {
  if (!std::strcmp(name, "3des")) return CIPHER_3DES;
  if (!std::strcmp(name, "blowfish")) return CIPHER_BLOWFISH;
  return CIPHER_DES;
}

// Each cipher alone on the server's side, first in the user's list: a
// password login runs `exit 5`; the host key is asked for as "rsa", the
// password goes among 16 camouflage packets of lengths 9 to 24 (lengths 0
// to 15 of the string), and the packet log never shows the password.
TEST_F(Ssh1Live, EachCipherWithPasswordCamouflage) {
  struct Row {
    const char* cipher;
    const char* event;
  } rows[] = {{"3des", "Using 3DES encryption"},
              {"blowfish", "Using Blowfish encryption"},
              {"des", "Using single-DES encryption"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cipher);
    // The server offers this one cipher only, so the event checked below shows that the row's
    // cipher was really used and not another from the list.
    Ssh1Server server({"--password", kPassword, "--ciphers", r.cipher});
    ASSERT_GT(server.port(), 0);
    Session s;
    s.cfg->Cipher[0] = cipher_pref(r.cipher);
    // The warning marker comes right after the cipher under test, which puts that cipher above it
    // in the list.
    s.cfg->Cipher[1] = CIPHER_WARN;
    snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand, "%s", "echo ssh1-ok; exit 5");
    s.cfg->NoPTY = 1;
    std::string plog = server.dir() + "/packets.log";
    s.packet_log(plog);
    s.run(server);
    // The text after << is evaluated only when the check fails, and then fatal has an element, so
    // fatal[0] is never read from an empty list.
    EXPECT_TRUE(s.fe.fatal.empty()) << s.fe.fatal[0];
    EXPECT_EQ(s.b->exit_code(), 5);
    EXPECT_NE(s.fe.out.find("ssh1-ok"), std::string::npos);
    EXPECT_TRUE(s.fe.logged(r.event));
    EXPECT_TRUE(s.fe.logged("Using SSH protocol version 1"));
    EXPECT_TRUE(s.fe.logged("Sending password with camouflage packets"));
    EXPECT_TRUE(s.fe.logged("Server sent command exit status 5"));
    ASSERT_EQ(s.fe.key_types.size(), 1u);
    EXPECT_EQ(s.fe.key_types[0], "rsa");
    // rfind with position 0 looks only at the start of the string, so this is a prefix test; the
    // rest of the text is the server's newly made key and differs from run to run.
    EXPECT_EQ(s.fe.key_texts[0].rfind("0x10001,0x", 0), 0u);
    EXPECT_EQ(s.fe.prompts, std::vector<std::string>{"morvatest@127.0.0.1's password: "});

    // After USER: 15 IGNOREs and the password, then the session's requests.
    std::vector<int> lengths;
    // Packets before the "user" line belong to the key exchange and are not counted.
    bool in_auth = false;
    for (const std::string& l : server.lines()) {
      if (l.rfind("user ", 0) == 0) in_auth = true;
      int t, len;
      if (in_auth && sscanf(l.c_str(), "recv type=%d len=%d", &t, &len) == 2) {
        // 32 is SSH-1's IGNORE and 9 its password message. The first packet of another type is the
        // session's next request and ends the count.
        if (t != 32 && t != 9) break;
        lengths.push_back(len);
      }
    }
    std::vector<int> want;
    // A packet's length counts 1 type byte, 4 bytes of string length, the string and 4 bytes of
    // CRC: 9 for an empty string, 24 for 15 characters. The 13-character password is the one of
    // length 22, and sending the lengths in rising order keeps its place from standing out.
    for (int i = 0; i <= 15; i++) want.push_back(9 + i);
    EXPECT_EQ(lengths, want);
    std::string packets = slurp(plog);
    // Shows that the password packet was logged at all; otherwise the absence of the password in
    // the next check would prove nothing.
    EXPECT_NE(packets.find("SSH1_CMSG_AUTH_PASSWORD"), std::string::npos);
    EXPECT_EQ(packets.find(kPassword), std::string::npos);
  }
}

// Servers recognised as needing the old password forms get them: the
// 64-byte padded string, or the plain one; neither reaches the log.
TEST_F(Ssh1Live, BugCompatiblePasswordSends) {
  struct Row {
    const char* version;
    const char* event;
    // Size of the string field as the server sees it: a 4-byte length and then the bytes sent.
    // That gives 68 for the padded form and 17 for the bare 13-character password.
    int data_bytes;
  } rows[] = {{"1.2.20", "Sending length-padded password", 4 + 64},
              {"OSU_1.4alpha3", "Sending unpadded password", 4 + 13}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.version);
    // The version option alone decides which form the client picks; nothing in the client's
    // configuration differs between the rows.
    Ssh1Server server({"--password", kPassword, "--version", r.version});
    ASSERT_GT(server.port(), 0);
    Session s;
    snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand, "%s", "exit 0");
    s.cfg->NoPTY = 1;
    std::string plog = server.dir() + "/packets.log";
    s.packet_log(plog);
    s.run(server);
    EXPECT_TRUE(s.fe.fatal.empty());
    EXPECT_EQ(s.b->exit_code(), 0);
    EXPECT_TRUE(s.fe.logged(r.event));
    EXPECT_TRUE(
        server.logged("auth password ok (packet data " + std::to_string(r.data_bytes) + " bytes)"));
    std::string packets = slurp(plog);
    EXPECT_NE(packets.find("SSH1_CMSG_AUTH_PASSWORD"), std::string::npos);
    EXPECT_EQ(packets.find(kPassword), std::string::npos);
  }
}

// The RSA key file (SSH-1 format), plain and under a passphrase.
TEST_F(Ssh1Live, RsaKeyFile) {
  std::string keys = source_dir() + "/tests/data/keys/";
  char tmpl[] = "/tmp/morva-ssh1-keys-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string auth = std::string(tmpl) + "/authorized_keys";
  // Turns the PEM key into an SSH-1 authorized_keys line: bit length, public exponent and modulus
  // in decimal, separated by spaces.
  std::string cmd =
      "/usr/bin/python3 -c \"from cryptography.hazmat.primitives import serialization as s; "
      "k=s.load_pem_private_key(open('" +
      keys +
      "rsa.pem','rb').read(),None).public_key()"
      ".public_numbers(); print(k.n.bit_length(), k.e, k.n)\" > " +
      auth;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  struct Row {
    const char* file;
    bool encrypted;
  } rows[] = {{"rsa1.key", false}, {"rsa1-3des.key", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    // No --password is passed here, so the login has to be won with the key.
    Ssh1Server server({"--authorized-keys", auth});
    ASSERT_GT(server.port(), 0);
    Session s;
    snprintf(s.cfg->PublicKeyFile, sizeof s.cfg->PublicKeyFile, "%s", (keys + r.file).c_str());
    snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand, "%s", "exit 3");
    s.cfg->NoPTY = 1;
    // Set for both rows but needed only by the encrypted file. Without it the front end would
    // answer the passphrase prompt with the login password.
    s.fe.answers["Passphrase for key \"rsa1 fixture\": "] = kPassphrase;
    s.run(server);
    EXPECT_TRUE(s.fe.fatal.empty()) << (s.fe.fatal.empty() ? "" : s.fe.fatal[0]);
    EXPECT_EQ(s.b->exit_code(), 3);
    EXPECT_TRUE(server.logged("auth rsa ok"));
    EXPECT_NE(s.fe.err.find("Trying public key authentication.\r\n"), std::string::npos);
    if (r.encrypted) {
      EXPECT_EQ(s.fe.prompts, std::vector<std::string>{"Passphrase for key \"rsa1 fixture\": "});
      EXPECT_EQ(s.fe.titles, std::vector<std::string>{"SSH key passphrase"});
    } else {
      EXPECT_NE(s.fe.err.find("No passphrase required.\r\n"), std::string::npos);
      EXPECT_TRUE(s.fe.prompts.empty());
    }
  }
  std::system((std::string("rm -rf ") + tmpl).c_str());
}

// TIS and CryptoCard: the challenge in the instruction, the prompt texts,
// a wrong answer refused and asked again.
TEST_F(Ssh1Live, TisAndCryptoCardChallenges) {
  struct Row {
    const char* option;
    const char* challenge_option;
    const char* challenge;
    const char* title;
    const char* instruction;
    const char* prompt;
    const char* event;
  } rows[] = {
      {"--tis-response", "--tis-challenge", "TIS challenge 4711: ", "SSH TIS authentication",
       "Using TIS authentication.\nTIS challenge 4711: ", "Response: ", "Received TIS challenge"},
      {"--ccard-response", "--ccard-challenge", "Card 67890\nanswer below:\n",
       "SSH CryptoCard authentication",
       "Using CryptoCard authentication.\nCard 67890\nanswer below:\n", "",
       "Received CryptoCard challenge"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.option);
    // Each row enables one challenge method on the server with its expected response, so the event
    // and the title show which method was used.
    Ssh1Server server({r.option, "the-answer", r.challenge_option, r.challenge});
    ASSERT_GT(server.port(), 0);
    Session s;
    s.cfg->AuthTIS = 1;
    s.cfg->NoPTY = 1;
    snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand, "%s", "exit 0");
    s.fe.answers[r.prompt] = "the-answer";
    s.run(server);
    EXPECT_TRUE(s.fe.fatal.empty());
    EXPECT_EQ(s.b->exit_code(), 0);
    EXPECT_TRUE(s.fe.logged(r.event));
    // Exactly one prompt means that the first answer was accepted; it also guards the [0] accesses
    // that follow.
    ASSERT_EQ(s.fe.prompts.size(), 1u);
    EXPECT_EQ(s.fe.prompts[0], r.prompt);
    EXPECT_EQ(s.fe.titles[0], r.title);
    EXPECT_EQ(s.fe.instructions[0], r.instruction);
  }
}

// Refusing the host key ends the session cleanly before any login.
TEST_F(Ssh1Live, HostKeyRefused) {
  Ssh1Server server({"--password", kPassword});
  ASSERT_GT(server.port(), 0);
  Session s;
  // Makes verify_host_key answer 0. The empty prompt list at the end shows that no password was
  // asked for after the refusal.
  s.fe.accept_host_key = 0;
  s.run(server);
  EXPECT_TRUE(s.fe.fatal.empty());
  EXPECT_TRUE(s.fe.logged("Disconnected: User aborted at host key verification"));
  EXPECT_TRUE(s.fe.prompts.empty());
}

// A pty of the terminal's size that follows a resize, with compression on;
// typed input leaves in pieces of at most 512 bytes.
TEST_F(Ssh1Live, PtyResizeCompressionAndInputPieces) {
  Ssh1Server server({"--password", kPassword});
  ASSERT_GT(server.port(), 0);
  Session s;
  s.cfg->Compression = 1;
  s.cfg->TermWidth = 80;
  s.cfg->TermHeight = 24;
  // The remote script and the callback below take turns. `read` holds the script until the resize
  // has been sent. Raw mode is needed because 2000 characters without a line end would never be
  // delivered in line mode. `head` then takes exactly 2000 bytes, so exit 7 shows that all of them
  // arrived.
  snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand, "%s",
           "stty -echo; stty size; read a; stty raw; stty size; head -c 2000 >/dev/null; exit 7");
  // 0 waits for the first size, 1 for the size after the resize, 2 means that all input has been
  // sent. Each step runs once, though the output it looks for stays in fe.out.
  int step = 0;
  std::string typed(2000, 'x');
  s.run(server, [&](Backend& b) {
    if (step == 0 && s.fe.out.find("24 80") != std::string::npos) {
      // resize takes columns and then rows, while stty prints rows first, hence "40 100" below.
      // The resize goes before "go\r" so that it reaches the pty before the script asks for the
      // size again.
      b.resize(100, 40);
      b.send("go\r", 3);
      step = 1;
    }
    if (step == 1 && s.fe.out.find("40 100") != std::string::npos) {
      b.send(typed.data(), int(typed.size()));
      step = 2;
    }
    // Never ends the wait early: the remote exit does that, after `head` has read its input.
    return false;
  });
  EXPECT_TRUE(s.fe.fatal.empty()) << (s.fe.fatal.empty() ? "" : s.fe.fatal[0]);
  EXPECT_EQ(step, 2) << s.fe.out;
  EXPECT_EQ(s.b->exit_code(), 7);
  EXPECT_TRUE(s.fe.logged("Started compression"));
  EXPECT_TRUE(server.logged("compression 6"));
  EXPECT_TRUE(server.logged("window-size 40 100 0 0"));
  std::vector<std::string> pieces;
  for (const std::string& l : server.lines())
    if (l.rfind("stdin ", 0) == 0) pieces.push_back(l);
  // At least one piece for "go\r" and four for the long input.
  ASSERT_GE(pieces.size(), 5u);
  std::vector<std::string> last(pieces.end() - 4, pieces.end());
  // 2000 = 3 * 512 + 464. Only the last four entries are compared, so the earlier "go\r" does not
  // matter.
  EXPECT_EQ(last, (std::vector<std::string>{"stdin 512", "stdin 512", "stdin 512", "stdin 464"}));
  bool saw_pty = false;
  for (const std::string& l : server.lines())
    if (l.rfind("pty xterm 24 80 0 0", 0) == 0) saw_pty = true;
  EXPECT_TRUE(saw_pty);
}

// An agent holding one SSH-2 key (tests/data/keys/rsa-v2.hpk) for agent
// forwarding: the key list is all it answers.
struct ListingAgent {
  // The public key blob to list. It must be filled before the transport is installed, since query
  // copies it into each reply.
  static inline Bytes blob;
  static bool exists() { return true; }
  // A request is a 4-byte length and then the type at index 4, so anything under 5 bytes has no
  // type. Every type but the request for the key list is refused.
  static bool query(std::span<const uint8_t> req, std::vector<uint8_t>* reply) {
    if (req.size() < 5 || req[4] != SSH2_AGENTC_REQUEST_IDENTITIES) return false;
    // The type byte and then the key count, 1, as a 32-bit big-endian number. The blob and the
    // comment follow, each with its own length.
    std::vector<uint8_t> body = {SSH2_AGENT_IDENTITIES_ANSWER, 0, 0, 0, 1};
    auto put = [&](const void* p, size_t n) {
      // High byte first: for the 9-byte comment this writes 0, 0, 0, 9.
      for (int sh = 24; sh >= 0; sh -= 8) body.push_back(uint8_t(n >> sh));
      body.insert(body.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    put(blob.data(), blob.size());
    put("agent key", 9);
    reply->clear();
    // The outer length counts the body alone, not its own four bytes.
    for (int sh = 24; sh >= 0; sh -= 8) reply->push_back(uint8_t(body.size() >> sh));
    reply->insert(reply->end(), body.begin(), body.end());
    return true;
  }
};

// Agent forwarding: OpenSSH's ssh-add on the server lists the key through
// the forwarded channel, which then closes all four ways.
TEST_F(Ssh1Live, AgentForwardingServesSshAdd) {
  if (access("/usr/bin/ssh-add", X_OK) != 0) GTEST_SKIP() << "needs ssh-add";
  ErrorText err = nullptr;
  std::string file = source_dir() + "/tests/data/keys/rsa-v2.hpk";
  ASSERT_TRUE(ssh2_key_public_blob(file.c_str(), nullptr, &ListingAgent::blob, nullptr, &err));
  // Static, because the agent code is given a pointer to it; it stays valid even if an assertion
  // leaves the test early.
  static const AgentTransport kAgent = {ListingAgent::exists, ListingAgent::query};
  agent_set_transport(&kAgent);
  Ssh1Server server({"--password", kPassword});
  ASSERT_GT(server.port(), 0);
  Session s;
  s.cfg->AgentFwd = 1;
  // Keeps our own login from using the agent, so that it serves only the forwarded channel and the
  // login goes by password.
  s.cfg->TryAgent = 0;
  s.cfg->NoPTY = 1;
  // ssh-add's status is kept in r and becomes the exit status, so 0 means that the list was read.
  // The pause gives the channel's closing messages time to go round before the session ends.
  snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand, "%s",
           "ssh-add -l; r=$?; sleep 1; exit $r");
  s.run(server);
  // The transport is global, so it is taken out again lest later tests talk to this agent.
  agent_set_transport(nullptr);
  EXPECT_TRUE(s.fe.fatal.empty()) << (s.fe.fatal.empty() ? "" : s.fe.fatal[0]);
  EXPECT_TRUE(s.fe.logged("Agent forwarding enabled"));
  EXPECT_NE(s.fe.out.find("agent key (RSA)"), std::string::npos) << s.fe.out << s.fe.err;
  EXPECT_EQ(s.b->exit_code(), 0);
  EXPECT_TRUE(server.logged("agent forwarding"));
  // Both closes and both confirmations went round before the exit.
  EXPECT_TRUE(server.logged("channel 0 close received")) << server.log();
  EXPECT_TRUE(server.logged("channel 0 close-confirmation received")) << server.log();
  EXPECT_TRUE(server.logged("channel 0 freed")) << server.log();
}

// The faulty-peer switches: each ends the session with its message.
TEST_F(Ssh1Live, FaultyPeers) {
  // What goes wrong, at which stage the server does it, and the exact fatal message expected. The
  // unknown type appears twice because the wording differs between login ("received, type") and
  // the running session ("received: type").
  struct Row {
    const char* fault;
    const char* stage;
    const char* message;
  } rows[] = {
      {"len2g", "public-key",
       "Extremely large packet length from server suggests data stream corruption"},
      {"len4", "success", "Packet length too short from server suggests data stream corruption"},
      {"crc", "success", "Incorrect CRC received on packet"},
      {"unknown-type", "user", "Strange packet received, type 99"},
      {"unknown-type", "interactive", "Strange packet received: type 99"},
      {"disconnect", "user",
       "Server sent disconnect message:\n\"Test server disconnects in mid-login\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fault) + " at " + r.stage);
    Ssh1Server server(
        {"--password", kPassword, "--fault", r.fault, "--fault-at", r.stage, "--fault-wait", "3"});
    ASSERT_GT(server.port(), 0);
    Session s;
    s.cfg->NoPTY = 1;
    // Keeps the session open long enough for the faults of the later stages to end it, not the
    // command's own exit.
    snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand, "%s", "sleep 5");
    s.run(server);
    EXPECT_FALSE(s.b->is_connected());
    // One fatal message and no more: the error must not be reported a second time while the
    // connection is torn down.
    ASSERT_EQ(s.fe.fatal.size(), 1u);
    EXPECT_EQ(s.fe.fatal[0], r.message);
  }
}

}  // namespace

// ---- Port and X11 forwarding over SSH-1

namespace {

using livetest::free_port;
using livetest::port_open;

// A shell command in the background; its output goes to `out`.
pid_t spawn_sh(const std::string& cmd, const std::string& out) {
  // Answers the child's pid, or -1 if fork fails, which stop_child ignores. The pid is that of the
  // shell, so commands meant to be stopped later begin with `exec`, which makes the program itself
  // the process that gets the signal.
  pid_t pid = fork();
  if (pid == 0) {
    freopen(out.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void stop_child(pid_t pid) {
  // kill with 0 would signal our own process group and with -1 every process we may signal, so a
  // child that never started must be left out here.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Writes the list as null-terminated strings one after another, closed by an empty one. Each entry
// starts with L, R or D and the port; L and R then have a tab and the target. The memset supplies
// all the terminators.
void set_forwardings(SessionConfig& cfg, const std::vector<std::string>& entries) {
  std::memset(cfg.PortForwardings, 0, sizeof cfg.PortForwardings);
  size_t n = 0;
  for (const std::string& e : entries) {
    // Room must remain for the entry, its own null byte and the one that closes the list. At the
    // first entry that does not fit, it and all later ones are left out.
    if (n + e.size() + 2 >= sizeof cfg.PortForwardings) break;
    std::memcpy(cfg.PortForwardings + n, e.data(), e.size());
    // The extra 1 steps over the null byte: after a 10-byte entry at offset 0 the next one starts
    // at 11.
    n += e.size() + 1;
  }
}

// Runs a shell command and returns its standard output whole; the result is empty if the command
// cannot be started.
std::string slurp_cmd(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// A loopback HTTP server with a small file of known text and 6 MB of
// random bytes.
class HttpPeer {
 public:
  HttpPeer() {
    char tmpl[] = "/tmp/morva-ssh1-http-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    // Written without a line end, so that the fetched text can be compared with kBody for
    // equality.
    std::ofstream(dir_ + "/f.txt") << kBody;
    // Random bytes, so that a lost, repeated or misplaced block changes the checksum.
    std::system(("head -c 6000000 /dev/urandom > " + dir_ + "/big.bin").c_str());
    // Fed through standard input so that the output line names no file; it then equals the line
    // from `curl ... | sha256sum` in LocalForwardingCarriesMegabytes.
    big_sum = slurp_cmd("sha256sum < " + dir_ + "/big.bin");
    port = free_port();
    pid_ = spawn_sh("exec /usr/bin/python3 -m http.server " + std::to_string(port) +
                        " --bind 127.0.0.1 --directory " + dir_,
                    "/dev/null");
    // Waits up to about 5 seconds for the server to listen. Giving up is not reported here; the
    // tests check port_open themselves.
    for (int i = 0; i < 200 && !port_open(port); i++) usleep(25000);
  }
  // Stops the server before removing the directory it serves.
  ~HttpPeer() {
    stop_child(pid_);
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  static constexpr const char* kBody = "forwarded-through-ssh1-0123456789";
  int port = 0;
  std::string big_sum;  // sha256sum's line for big.bin

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// Runs `cmd` locally once the session runs and ends the session (a marker
// file the remote command waits for) when it has finished; answers its
// output.
std::string fetch_during_session(Session& s, const Ssh1Server& server, const std::string& cmd) {
  // The marker stands beside the server's directory, not in it, so the server's destructor would
  // not remove it; it is unlinked below.
  std::string marker = server.dir() + "-done";
  std::string out = server.dir() + "/fetch.out";
  // At most 300 rounds of 0.1 seconds, about 30, so the remote command ends even if the marker
  // never comes, and within the 40 seconds given to run. It exits with 7 either way, so the status
  // says nothing about the fetch. This replaces any RemoteCommand the caller has set.
  snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand,
           "i=0; while [ ! -e %s ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; exit 7",
           marker.c_str());
  s.cfg->NoPTY = 1;
  pid_t pid = -1;
  bool finished = false;
  s.run(server, [&](Backend&) {
    if (pid < 0) {
      // The local command starts only once, and not before the session is up.
      if (!s.fe.logged("Started session")) return false;
      pid = spawn_sh(cmd, out);
      return false;
    }
    // WNOHANG keeps the poll loop going, which must carry the forwarded data while the command
    // runs. `finished` prevents a second wait for a child already reaped.
    if (!finished && waitpid(pid, nullptr, WNOHANG) == pid) {
      finished = true;
      std::ofstream(marker) << "";
    }
    return false;
  }, 40000);
  // The session ended or timed out first; the command is stopped so that it does not outlive the
  // test.
  if (pid > 0 && !finished) stop_child(pid);
  std::string got = slurp(out);
  unlink(marker.c_str());
  return got;
}

}  // namespace

// A local forwarding: a local client fetches a file from a loopback HTTP
// server through the forwarded port; the server saw our port-open.
TEST_F(Ssh1Live, LocalForwardingReachesALoopbackServer) {
  HttpPeer http;
  ASSERT_TRUE(port_open(http.port));
  Ssh1Server server({"--password", kPassword});
  ASSERT_GT(server.port(), 0);
  Session s;
  int lport = free_port();
  set_forwardings(*s.cfg, {"L" + std::to_string(lport) + "\t127.0.0.1:" + std::to_string(http.port)});
  std::string got = fetch_during_session(
      s, server, "curl -s --max-time 10 http://127.0.0.1:" + std::to_string(lport) + "/f.txt");
  EXPECT_TRUE(s.fe.fatal.empty()) << s.fe.fatal[0];
  // The body comes back only through the forwarded port, so equality shows that both directions
  // worked: the request out and the file in.
  EXPECT_EQ(got, HttpPeer::kBody);
  EXPECT_EQ(s.b->exit_code(), 7);
  EXPECT_TRUE(s.fe.logged("Local port " + std::to_string(lport) + " forwarding to 127.0.0.1:" +
                          std::to_string(http.port)));
  EXPECT_TRUE(s.fe.logged("Opening forwarded connection to 127.0.0.1:" + std::to_string(http.port)));
  EXPECT_NE(server.log().find("port-open "), std::string::npos);
}

// Megabytes from the server's side through one forwarded port arrive
// whole and in order to a client that reads slower than they come.
TEST_F(Ssh1Live, LocalForwardingCarriesMegabytes) {
  HttpPeer http;
  ASSERT_TRUE(port_open(http.port));
  ASSERT_FALSE(http.big_sum.empty());
  Ssh1Server server({"--password", kPassword});
  ASSERT_GT(server.port(), 0);
  Session s;
  int lport = free_port();
  set_forwardings(*s.cfg, {"L" + std::to_string(lport) + "\t127.0.0.1:" + std::to_string(http.port)});
  // At 3 MB a second the 6 MB take about two seconds, so data has to be held back on the way to
  // curl. The sum covers content and order alike.
  std::string got = fetch_during_session(
      s, server,
      "curl -s --max-time 30 --limit-rate 3M http://127.0.0.1:" + std::to_string(lport) +
          "/big.bin | sha256sum");
  EXPECT_TRUE(s.fe.fatal.empty()) << s.fe.fatal[0];
  EXPECT_EQ(got, http.big_sum);
}

// A dynamic forwarding: curl's SOCKS 5 (names resolved by us, and by the
// client) reaches the same server.
TEST_F(Ssh1Live, DynamicForwardingServesSocks5) {
  HttpPeer http;
  ASSERT_TRUE(port_open(http.port));
  // --socks5-hostname and --socks4a leave name lookup to the proxy, while --socks5 does it in
  // curl. The same D entry must serve all three, each in a fresh session.
  for (const char* mode : {"--socks5", "--socks5-hostname", "--socks4a"}) {
    SCOPED_TRACE(mode);
    Ssh1Server server({"--password", kPassword});
    ASSERT_GT(server.port(), 0);
    Session s;
    int dport = free_port();
    set_forwardings(*s.cfg, {"D" + std::to_string(dport)});
    std::string got = fetch_during_session(
        s, server,
        std::string("curl -s --max-time 10 ") + mode + " 127.0.0.1:" + std::to_string(dport) +
            " http://127.0.0.1:" + std::to_string(http.port) + "/f.txt");
    EXPECT_TRUE(s.fe.fatal.empty()) << s.fe.fatal[0];
    EXPECT_EQ(got, HttpPeer::kBody);
    EXPECT_TRUE(s.fe.logged("Local port " + std::to_string(dport) + " SOCKS dynamic forwarding"));
  }
}

// A remote forwarding: the server listens, a program run by the server
// fetches through it, and we connect the server's channel to the loopback
// HTTP server.
TEST_F(Ssh1Live, RemoteForwardingReachedFromTheServer) {
  HttpPeer http;
  ASSERT_TRUE(port_open(http.port));
  Ssh1Server server({"--password", kPassword});
  ASSERT_GT(server.port(), 0);
  Session s;
  int rport = free_port();
  set_forwardings(*s.cfg, {"R" + std::to_string(rport) + "\t127.0.0.1:" + std::to_string(http.port)});
  // curl runs on the server's side here, so its output arrives as session output. The fixed exit 4
  // does not depend on curl; the search for kBody below shows whether the fetch worked.
  snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand,
           "curl -s --max-time 10 http://127.0.0.1:%d/f.txt; echo; exit 4", rport);
  s.cfg->NoPTY = 1;
  s.run(server);
  EXPECT_TRUE(s.fe.fatal.empty()) << s.fe.fatal[0];
  EXPECT_EQ(s.b->exit_code(), 4);
  EXPECT_NE(s.fe.out.find(HttpPeer::kBody), std::string::npos) << s.fe.out;
  std::string src = std::to_string(rport), dst = "127.0.0.1:" + std::to_string(http.port);
  EXPECT_TRUE(s.fe.logged("Requesting remote port " + src + " forward to " + dst));
  EXPECT_TRUE(s.fe.logged("Remote port forwarding from " + src + " enabled"));
  EXPECT_TRUE(s.fe.logged("Received remote port open request for " + dst));
  EXPECT_TRUE(s.fe.logged("Forwarded port opened successfully"));
  EXPECT_TRUE(server.logged("port-forward " + src + " 127.0.0.1 " + std::to_string(http.port)));
}

// X11: the server's xdpyinfo reaches Xvfb through our channel with the
// fake cookie, which we check and replace by Xvfb's own.
TEST_F(Ssh1Live, X11ForwardingToXvfb) {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xauth", "/usr/bin/xdpyinfo"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "needs Xvfb, xauth and xdpyinfo";
  int display = 0;
  // Looks for a display number with neither a lock file nor a socket, from 80 to 199, to keep
  // clear of displays in use. 0 stands for none found.
  for (int d = 80; d < 200 && !display; d++) {
    std::string lock = "/tmp/.X" + std::to_string(d) + "-lock";
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(d);
    if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0) display = d;
  }
  ASSERT_NE(display, 0);
  char tmpl[] = "/tmp/morva-ssh1-x11-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, xauth = dir + "/xauth", ds = std::to_string(display);
  // The cookie is stored before Xvfb starts, as the same file is passed to it with -auth and to
  // the session as X11AuthFile.
  ASSERT_EQ(std::system(("xauth -q -f " + xauth + " add :" + ds +
                         " MIT-MAGIC-COOKIE-1 0123456789abcdef0123456789abcdef 2>/dev/null")
                            .c_str()),
            0);
  pid_t xvfb = spawn_sh("exec /usr/bin/Xvfb :" + ds + " -auth " + xauth +
                            " -nolisten tcp -screen 0 640x480x24",
                        "/dev/null");
  std::string xsock = "/tmp/.X11-unix/X" + ds;
  // The socket's appearance shows that Xvfb is ready for clients; the wait lasts up to about 5
  // seconds.
  for (int i = 0; i < 200 && access(xsock.c_str(), F_OK) != 0; i++) usleep(25000);
  {
    // The inner block destroys the session and then the SSH server before Xvfb is stopped and the
    // cookie file removed.
    Ssh1Server server({"--password", kPassword});
    ASSERT_GT(server.port(), 0);
    Session s;
    s.cfg->X11Forward = 1;
    snprintf(s.cfg->X11Display, sizeof s.cfg->X11Display, "unix:%d", display);
    snprintf(s.cfg->X11AuthFile, sizeof s.cfg->X11AuthFile, "%s", xauth.c_str());
    // The status is always 3, whatever xdpyinfo does, so the output check below is the one that
    // shows that the display was reached.
    snprintf(s.cfg->RemoteCommand, sizeof s.cfg->RemoteCommand, "%s",
             "xdpyinfo | head -5; exit 3");
    s.cfg->NoPTY = 1;
    s.run(server);
    EXPECT_TRUE(s.fe.fatal.empty()) << s.fe.fatal[0];
    EXPECT_EQ(s.b->exit_code(), 3);
    EXPECT_NE(s.fe.out.find("name of display"), std::string::npos) << s.fe.out << s.fe.err;
    EXPECT_TRUE(s.fe.logged("Requesting X11 forwarding"));
    EXPECT_TRUE(s.fe.logged("X11 forwarding enabled"));
    EXPECT_TRUE(s.fe.logged("Received X11 connect request"));
    EXPECT_TRUE(s.fe.logged("Opening X11 forward connection succeeded"));
    EXPECT_TRUE(s.fe.logged("Opened X11 forward channel"));
    // The server saw only the fake cookie.
    EXPECT_EQ(server.log().find("0123456789abcdef0123456789abcdef"), std::string::npos);
  }
  stop_child(xvfb);
  std::system(("rm -rf " + dir).c_str());
}
