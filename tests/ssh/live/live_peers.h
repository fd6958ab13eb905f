// What the live SSH tests share: loopback ports, a private sshd started
// with a configuration of the test's choosing, and a front end that accepts
// host keys and answers prompts while recording what the session reports
// (login_frontend.h, which the Windows tests use too).
#pragma once
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "login_frontend.h"
#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/memory.h"

namespace livetest {

inline int free_port() {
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

inline bool port_open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

inline std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Root, sshd and the test account that scripts/test-servers.sh makes.
inline bool have_sshd() { return geteuid() == 0 && access("/usr/sbin/sshd", X_OK) == 0; }
inline bool have_account() { return getpwnam("morvatest") != nullptr; }

// sshd on 127.0.0.1 in a directory of its own, with host keys made here
// (ssh-keygen arguments, one key each: host_key0, host_key1, ...) and the
// test's `config` lines, where "{dir}" stands for the directory. Those
// come first: sshd keeps the first value it reads for a keyword, so they
// override the defaults below (and must not hold a Match block). `prepare`
// may put files in the directory before sshd starts. It logs to sshd.log
// in its directory.
class PrivateSshd {
 public:
  explicit PrivateSshd(std::string config = "",
                       const std::vector<std::string>& host_keys = {"-t ed25519"},
                       const std::function<void(const std::string& dir)>& prepare = nullptr) {
    if (!have_sshd()) return;
    char tmpl[] = "/tmp/morva-sshd-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    chmod(tmpl, 0755);  // sshd reads files here as the user too
    port_ = free_port();
    for (size_t at; (at = config.find("{dir}")) != std::string::npos;) config.replace(at, 5, dir_);
    if (prepare) prepare(dir_);
    std::ofstream cfg(dir_ + "/sshd_config");
    cfg << config << "\nPort " << port_ << "\nListenAddress 127.0.0.1\n";
    for (size_t i = 0; i < host_keys.size(); i++) {
      std::string key = dir_ + "/host_key" + std::to_string(i);
      if (std::system(("ssh-keygen -q " + host_keys[i] + " -N '' -f " + key).c_str()) != 0) return;
      cfg << "HostKey " << key << "\n";
    }
    cfg << "PidFile " << dir_ << "/sshd.pid\nUsePAM no\nStrictModes no\n"
        << "PasswordAuthentication yes\n";
    cfg.close();
    std::system("mkdir -p /run/sshd");
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", (dir_ + "/sshd_config").c_str(), "-E",
            log_path().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !running_; i++) {
      running_ = port_open(port_);
      if (!running_) usleep(50000);
    }
  }
  ~PrivateSshd() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  PrivateSshd(const PrivateSshd&) = delete;
  PrivateSshd& operator=(const PrivateSshd&) = delete;

  // Found once at start-up: every probe is a connection that sshd logs.
  bool running() const { return running_; }
  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string log_path() const { return dir_ + "/sshd.log"; }
  std::string log() const { return file_text(log_path()); }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool running_ = false;
};


// Settings for logging in as `user` (the test account unless said) and
// running `command`.
inline std::unique_ptr<SessionConfig> login_config(const char* command,
                                                   const char* user = "morvatest") {
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", user);
  snprintf(cfg->RemoteCommand, sizeof cfg->RemoteCommand, "%s", command);
  return cfg;
}

// Starts the SSH back end towards 127.0.0.1:port and runs the socket layer
// until the session ends or `ms` have passed. The start's error, if any.
inline ErrorText run_session(Frontend& fe, std::unique_ptr<Backend>& b, const SessionConfig& cfg,
                             int port, int ms) {
  char* real_host = nullptr;
  ErrorText err = ssh_backend.start(&fe, &b, cfg, "127.0.0.1", port, &real_host, true, false);
  mem_free(real_host);
  if (err) return err;
  net_poll_until([&] { return !b->is_connected(); }, ms);
  return nullptr;
}

// Python with Debian's python3-cryptography, for the scripted peers.
inline bool have_python_cryptography() {
  return access("/usr/bin/python3", X_OK) == 0 &&
         std::system("/usr/bin/python3 -c 'import cryptography' 2>/dev/null") == 0;
}

// A scripted peer (a program run with `args`) that prints the loopback port
// it listens on as its first output, and later what it saw.
struct ScriptedPeer {
  pid_t pid = -1;
  FILE* out = nullptr;
  int port = 0;
  explicit ScriptedPeer(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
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
  ~ScriptedPeer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
};

}  // namespace livetest
