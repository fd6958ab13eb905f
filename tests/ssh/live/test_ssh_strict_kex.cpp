// Strict key exchange against a scripted peer of ours
// (tests/ssh/strict_kex_peer.py): a message slipped into the first exchange
// ends the connection when both sides offered strict mode and is tolerated
// as before when the peer did not; in strict mode the peer's KEXINIT must be
// its first packet, and both sequence numbers start again at NEWKEYS (the
// peer checks the client's first encrypted packet with the reset number).
// Needs /usr/bin/python3 with Debian's python3-cryptography; skipped
// otherwise.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

class Fe final : public Frontend {
 public:
  int deliver_output(bool, const char*, int) override { return 0; }
  void deliver_untrusted_output(const char*, int) override {}
  int prompt_user(PromptSet*, const unsigned char*, int) override { return 0; }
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
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 1;
  }
  void set_busy_status(int) override {}
  std::vector<std::string> events, fatal;
};

bool have_peer() {
  return access("/usr/bin/python3", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import cryptography' 2>/dev/null") == 0;
}

struct Peer {
  pid_t pid = -1;
  FILE* out = nullptr;
  int port = 0;
  explicit Peer(const std::vector<std::string>& flags) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<std::string> args = {"/usr/bin/python3", MORVA_STRICT_PEER};
      args.insert(args.end(), flags.begin(), flags.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[1]);
    out = fdopen(fds[0], "r");
    if (fscanf(out, "%d", &port) != 1) port = 0;
  }
  // Everything the peer printed after its port, once it has exited.
  std::string finish() {
    std::string s;
    char buf[512];
    while (fgets(buf, sizeof buf, out)) s += buf;
    fclose(out);
    out = nullptr;
    waitpid(pid, nullptr, 0);
    pid = -1;
    return s;
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
  }
};

struct Row {
  const char* name;
  std::vector<std::string> flags;
  const char* fatal;      // the start of the session's end message
  bool peer_got_service;  // the peer read our first encrypted packet
};

const Row kRows[] = {
    {"strict_ignore_before_newkeys_ends_it",
     {"--strict", "--ignore-before-newkeys"},
     "Strict key exchange violation: the server sent SSH2_MSG_IGNORE (type 2) during the first "
     "key exchange",
     false},
    {"ignore_tolerated_without_strict", {"--ignore-before-newkeys"},
     "Server sent disconnect message\ntype 11 (by application):\n\"scripted peer done\"", true},
    {"strict_resets_the_sequence_numbers", {"--strict"},
     "Server sent disconnect message\ntype 11 (by application):\n\"scripted peer done\"", true},
    {"strict_kexinit_must_come_first", {"--strict", "--ignore-first"},
     "Strict key exchange: the server sent other packets before its KEXINIT", false},
    {"ignore_first_tolerated_without_strict", {"--ignore-first"},
     "Server sent disconnect message\ntype 11 (by application):\n\"scripted peer done\"", true},
};

class StrictKex : public ::testing::TestWithParam<Row> {};

TEST_P(StrictKex, AgainstTheScriptedPeer) {
  const Row& r = GetParam();
  if (!have_peer()) GTEST_SKIP() << "needs /usr/bin/python3 with python3-cryptography";
  Peer peer(r.flags);
  ASSERT_GT(peer.port, 0);
  net_init();
  net_set_window(net_create_event_window());
  Fe fe;
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "nobody");
  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  ASSERT_EQ(ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", peer.port, &real_host, true, false),
            nullptr);
  mem_free(real_host);
  net_poll_until([&] { return !b->is_connected(); }, 20000);
  b.reset();
  net_cleanup();
  std::string said = peer.finish();
  EXPECT_NE(said.find("client offers strict: True"), std::string::npos) << said;
  ASSERT_EQ(fe.fatal.size(), 1u) << said;
  EXPECT_EQ(fe.fatal[0], r.fatal) << said;
  EXPECT_EQ(said.find("got service request") != std::string::npos, r.peer_got_service) << said;
}

INSTANTIATE_TEST_SUITE_P(Peer, StrictKex, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
