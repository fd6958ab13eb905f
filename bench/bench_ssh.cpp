// SSH over loopback against a private OpenSSH sshd, beside OpenSSH's own
// `ssh` against the same server in the same run:
//   - bulk receive: the server sends BENCH_SSH_MB MiB (default 1024) of
//     zeros through the session channel; MB/s from the first byte to the
//     last, each client's best of BENCH_SSH_ROUNDS rounds (default 2);
//   - connect: from starting the client to the first output of a command,
//     best of five.
// The aes128-ctr row is measured twice for our client: with the session
// channel's own window, and held to a 16 KiB window. The second is done by
// the counting front end reporting a backlog of all but 16 KiB of the
// session window, so the channel tops the server up to 16 KiB when half of
// it is used, as a client granting a fixed 16 KiB window would; OpenSSH's
// `ssh` keeps its own window in both.
// Our client is the real SSH back end (ssh/) on the native socket layer,
// with a front end that only counts the bytes it is given. Each row forces
// its algorithms in sshd's configuration (one sshd per row), so both
// clients use the same ones; a row our client cannot negotiate yet prints
// "not negotiated".
//
//   bench_ssh                        every row
//   bench_ssh bulk CIPHER MAC [KEX [WINDOW]]  one bulk-receive row (WINDOW
//                                    in bytes: our client held to it)
//   bench_ssh connect KEX [CIPHER MAC]
//
// Needs root (sshd, the test account morvatest made as
// scripts/test-servers.sh makes it) and /usr/bin/ssh; prints a skip line
// otherwise.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "ssh/ssh.h"
#include "config/settings.h"
#include "harness.h"
#include "tests/ssh/live/live_peers.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

std::string g_dir;

using livetest::free_port;
using livetest::port_open;

// One sshd for one row's algorithms.
struct Sshd {
  int port = 0;
  pid_t pid = -1;
  Sshd(const std::string& kex, const std::string& cipher, const std::string& mac) {
    port = free_port();
    pid = fork();
    if (pid == 0) {
      setsid();
      std::vector<std::string> args = {"/usr/sbin/sshd", "-D", "-f", g_dir + "/sshd_config",
                                       "-E", g_dir + "/sshd.log", "-oPort=" + std::to_string(port)};
      if (!kex.empty()) args.push_back("-oKexAlgorithms=" + kex);
      if (!cipher.empty()) args.push_back("-oCiphers=" + cipher);
      if (!mac.empty()) args.push_back("-oMACs=" + mac);
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 200 && !port_open(port); i++) usleep(10000);
  }
  ~Sshd() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A front end that counts what arrives, remembers when the first byte came,
// and answers every question yes and the password prompt with the test
// account's password.
class CountingFrontend final : public Frontend {
 public:
  int deliver_output(bool is_stderr, const char*, int len) override {
    if (is_stderr) return 0;  // our own notes ("Using username ...") go there
    if (!bytes) first = bench::Clock::now();
    bytes += uint64_t(len);
    last = bench::Clock::now();
    return held_window ? int(kSsh2MainWindow - held_window) : 0;
  }
  void deliver_untrusted_output(const char*, int) override {}
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    for (int i = 0; i < p->n_prompts; i++)
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", "morva-test-pw");
    return 1;
  }
  void log_event(const char*) override {}
  void fatal_error(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (fatal.empty()) fatal = buf;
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

  uint64_t bytes = 0;
  bench::Clock::time_point first{}, last{};
  std::string fatal;
  uint32_t held_window = 0;  // nonzero: the window the backlog leaves the server
};

struct Run {
  bool ok = false;
  std::string why;
  double first_s = 0;  // from the start to the first byte
  double data_s = 0;   // from the first byte to the last
  uint64_t bytes = 0;
};

// Our client: one session running `command`, until it ends (or, with
// `stop_at_first`, until the first output arrives).
Run run_ours(int port, const char* command, bool stop_at_first, uint32_t window = 0) {
  Run r;
  CountingFrontend fe;
  fe.held_window = window;
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "morvatest");
  snprintf(cfg->RemoteCommand, sizeof cfg->RemoteCommand, "%s", command);
  cfg->NoPTY = 1;
  cfg->Compression = 0;
  cfg->TCPNoDelay = 1;
  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  auto t0 = bench::Clock::now();
  ErrorText err = ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", port, &real_host, true, false);
  if (err) {
    r.why = err;
    return r;
  }
  mem_free(real_host);
  net_poll_until([&] { return !b->is_connected() || (stop_at_first && fe.bytes); }, 600000);
  b.reset();
  if (!fe.fatal.empty() && !fe.bytes) {
    r.why = fe.fatal;
    return r;
  }
  r.ok = fe.bytes > 0;
  r.bytes = fe.bytes;
  r.first_s = std::chrono::duration<double>(fe.first - t0).count();
  r.data_s = std::chrono::duration<double>(fe.last - fe.first).count();
  if (!r.ok) r.why = "no output";
  return r;
}

// OpenSSH's client doing the same, its output read through a pipe.
Run run_openssh(int port, const std::string& kex, const std::string& cipher,
                const std::string& mac, const char* command, bool stop_at_first) {
  Run r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  auto t0 = bench::Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    setenv("SSH_ASKPASS", (g_dir + "/askpass").c_str(), 1);
    setenv("SSH_ASKPASS_REQUIRE", "force", 1);
    std::string p = std::to_string(port);
    std::vector<std::string> args = {"/usr/bin/ssh", "-F", "none", "-T", "-p", p,
                                     "-o", "UserKnownHostsFile=/dev/null",
                                     "-o", "StrictHostKeyChecking=no",
                                     "-o", "PubkeyAuthentication=no",
                                     "-o", "PreferredAuthentications=password",
                                     "-o", "Compression=no", "-o", "LogLevel=ERROR"};
    if (!kex.empty()) args.insert(args.end(), {"-o", "KexAlgorithms=" + kex});
    if (!cipher.empty()) args.insert(args.end(), {"-c", cipher});
    if (!mac.empty()) args.insert(args.end(), {"-m", mac});
    args.push_back("morvatest@127.0.0.1");
    args.push_back(command);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  static char buf[1 << 17];
  bench::Clock::time_point first{}, last{};
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    if (!r.bytes) first = bench::Clock::now();
    r.bytes += uint64_t(n);
    last = bench::Clock::now();
    if (stop_at_first) break;
  }
  close(fds[0]);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  r.ok = r.bytes > 0;
  if (!r.ok) r.why = "no output";
  r.first_s = std::chrono::duration<double>(first - t0).count();
  r.data_s = std::chrono::duration<double>(last - first).count();
  return r;
}

int env_int(const char* name, int def) {
  const char* v = getenv(name);
  return v && atoi(v) > 0 ? atoi(v) : def;
}

void bulk_row(const std::string& cipher, const std::string& mac, const std::string& kex,
              uint32_t window = 0) {
  std::string name = "ssh bulk receive " + cipher + (mac.empty() ? "" : " + " + mac);
  if (window) name += ", our window " + std::to_string(window / 1024) + " KiB";
  int mib = env_int("BENCH_SSH_MB", 1024), rounds = env_int("BENCH_SSH_ROUNDS", 2);
  std::string command = "head -c " + std::to_string(uint64_t(mib) << 20) + " /dev/zero";
  Sshd sshd(kex, cipher, mac);
  double ours = 0, theirs = 0;
  for (int i = 0; i < rounds; i++) {
    Run a = run_ours(sshd.port, command.c_str(), false, window);
    if (!a.ok) {
      std::printf("%s: not negotiated (%s)\n", name.c_str(), a.why.c_str());
      std::fflush(stdout);
      return;
    }
    if (a.bytes != uint64_t(mib) << 20) {
      std::printf("%s: failed (%llu of %llu bytes arrived)\n", name.c_str(),
                  static_cast<unsigned long long>(a.bytes),
                  static_cast<unsigned long long>(uint64_t(mib) << 20));
      return;
    }
    Run b = run_openssh(sshd.port, kex, cipher, mac, command.c_str(), false);
    if (!b.ok) {
      std::printf("%s: OpenSSH's ssh failed (%s)\n", name.c_str(), b.why.c_str());
      return;
    }
    ours = std::max(ours, double(a.bytes) / a.data_s / 1e6);
    theirs = std::max(theirs, double(b.bytes) / b.data_s / 1e6);
  }
  bench::print_figure(name.c_str(), ours, "MB/s", "OpenSSH ssh", theirs);
}

void connect_row(const std::string& kex, const std::string& cipher, const std::string& mac) {
  std::string name = "ssh connect to first output " + kex;
  Sshd sshd(kex, cipher, mac);
  double ours = 1e9, theirs = 1e9;
  for (int i = 0; i < 5; i++) {
    Run a = run_ours(sshd.port, "echo ready", true);
    if (!a.ok) {
      std::printf("%s: not negotiated (%s)\n", name.c_str(), a.why.c_str());
      std::fflush(stdout);
      return;
    }
    Run b = run_openssh(sshd.port, kex, cipher, mac, "echo ready", true);
    if (!b.ok) {
      std::printf("%s: OpenSSH's ssh failed (%s)\n", name.c_str(), b.why.c_str());
      return;
    }
    ours = std::min(ours, a.first_s * 1e3);
    theirs = std::min(theirs, b.first_s * 1e3);
  }
  bench::print_figure(name.c_str(), ours, "ms", "OpenSSH ssh", theirs);
}

bool set_up() {
  if (geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0) {
    std::printf("ssh benchmarks: skipped (need root, /usr/sbin/sshd and /usr/bin/ssh)\n");
    return false;
  }
  if (!getpwnam("morvatest") &&
      system("useradd -m -s /bin/bash morvatest && echo morvatest:morva-test-pw | chpasswd") != 0) {
    std::printf("ssh benchmarks: skipped (cannot create the test account)\n");
    return false;
  }
  char tmpl[] = "/tmp/morva-benchssh-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  mkdir("/run/sshd", 0755);
  if (system(("ssh-keygen -q -t rsa -b 2048 -N '' -f " + g_dir + "/host_rsa").c_str()) != 0)
    return false;
  if (system(("ssh-keygen -q -t ed25519 -N '' -f " + g_dir + "/host_ed25519").c_str()) != 0)
    return false;
  std::ofstream(g_dir + "/sshd_config")
      << "ListenAddress 127.0.0.1\nHostKey " << g_dir << "/host_rsa\nHostKey " << g_dir
      << "/host_ed25519\nPidFile " << g_dir << "/sshd.pid\nUsePAM no\nStrictModes no\n"
      << "PasswordAuthentication yes\nCompression no\n"
      << "KexAlgorithms +diffie-hellman-group14-sha1\nMACs +hmac-sha1\n";
  std::ofstream(g_dir + "/askpass") << "#!/bin/sh\necho morva-test-pw\n";
  chmod((g_dir + "/askpass").c_str(), 0755);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (!set_up()) return 0;
  net_init();
  net_set_window(net_create_event_window());
  std::string what = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) { return std::string(argc > i ? argv[i] : ""); };
  if (what == "bulk") {
    int window = atoi(arg(5).c_str());
    bulk_row(arg(2), arg(3), arg(4), window > 0 && uint32_t(window) < kSsh2MainWindow ? uint32_t(window) : 0);
  } else if (what == "connect") {
    connect_row(arg(2), arg(3), arg(4));
  } else {
    bulk_row("aes128-ctr", "hmac-sha1", "");
    bulk_row("aes128-ctr", "hmac-sha1", "", 16384);
    bulk_row("chacha20-poly1305@openssh.com", "", "");
    bulk_row("aes128-gcm@openssh.com", "", "");
    connect_row("diffie-hellman-group14-sha1", "", "");
    connect_row("curve25519-sha256", "", "");
    connect_row("sntrup761x25519-sha512@openssh.com", "", "");
  }
  net_cleanup();
  system(("rm -rf " + g_dir).c_str());
  return 0;
}
