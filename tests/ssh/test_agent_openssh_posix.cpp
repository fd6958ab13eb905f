// The agent messages against an independent agent: OpenSSH's ssh-agent,
// holding the RSA and DSA fixtures (their PEM copies), asked over its Unix
// socket with our requests; its answers parsed by our code and its
// signatures verified by our public-key code. Skipped when ssh-agent is not
// installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "auth_fakes.h"
#include "ssh/agent.h"

namespace {

// Owns a child ssh-agent and a temporary directory with its socket and key copies. start() must
// succeed before add() or query(), as both work through the socket path it sets.
struct OpensshAgent {
  std::string dir, sock;
  pid_t pid = -1;

  bool start() {
    char tmpl[] = "/tmp/morva-agent-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    sock = dir + "/agent.sock";
    pid = fork();
    // With -D the agent stays in the foreground, so pid remains the process to signal later. Its
    // standard output is dropped to keep it out of the test's. If exec fails, _exit ends the child
    // without running the exit handlers or flushing the stdio buffers it inherited from the test
    // process.
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 1);
      execl("/usr/bin/ssh-agent", "ssh-agent", "-D", "-a", sock.c_str(), (char*)nullptr);
      _exit(127);
    }
    // The agent creates its socket some time after the fork, so this polls for it, 100 times 20 ms
    // or about two seconds at most. A failed exec shows up here as a socket that never appears.
    for (int i = 0; i < 100 && access(sock.c_str(), F_OK) != 0; i++) usleep(20000);
    return access(sock.c_str(), F_OK) == 0;
  }
  bool add(const char* fixture) {
    // ssh-add refuses keys readable by others: a private copy.
    std::string copy = dir + "/" + fixture;
    // SSH_AUTH_SOCK is set for this one ssh-add command, so an agent the user is already running
    // isn't touched. The && chain makes a failed copy or chmod count as a failed add.
    std::string cmd = "cp '" + key_fixture(fixture) + "' '" + copy + "' && chmod 600 '" + copy +
                      "' && SSH_AUTH_SOCK='" + sock + "' ssh-add -q '" + copy + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
  }
  ~OpensshAgent() {
    // pid is -1 until the fork, and kill with -1 would signal every process the user may signal.
    // The wait reaps the child before its directory is removed.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Opens a new connection for each request. A stream socket may deliver the reply in pieces, so
  // they are collected until agent_reply_size, which reads the length prefix, equals the number of
  // bytes held. If the agent hangs up early, the partial reply is still returned and left for the
  // parser to reject.
  bool query(const std::vector<uint8_t>& req, std::vector<uint8_t>* reply) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return close(fd), false;
    if (write(fd, req.data(), req.size()) != ssize_t(req.size())) return close(fd), false;
    reply->clear();
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      reply->insert(reply->end(), buf, buf + n);
      if (reply->size() >= 4 && agent_reply_size(reply->data(), reply->size()) == reply->size())
        break;
    }
    close(fd);
    return !reply->empty();
  }
};

TEST(AgentOpenssh, ListAndSign) {
  // A machine without ssh-agent skips the test, while an agent that is installed but doesn't start
  // fails it.
  if (access("/usr/bin/ssh-agent", X_OK) != 0) GTEST_SKIP() << "no ssh-agent";
  OpensshAgent ag;
  ASSERT_TRUE(ag.start());
  ASSERT_TRUE(ag.add("rsa.pem"));
  ASSERT_TRUE(ag.add("dsa.pem"));

  std::vector<uint8_t> reply;
  ASSERT_TRUE(ag.query(agent_list_request(), &reply));
  std::vector<AgentKey> keys;
  ASSERT_TRUE(agent_parse_keys(reply, &keys));
  ASSERT_EQ(keys.size(), 2u);

  // The agent's blobs are the fixtures' own public blobs.
  for (const char* f : {"rsa-v2.hpk", "dsa-v2.hpk"}) {
    // The agent was loaded from the PEM copies and the expected blob comes from the .hpk file, so
    // a match shows that both formats yield the same public key.
    Bytes blob;
    ErrorText err = nullptr;
    ASSERT_TRUE(ssh2_key_public_blob(key_fixture(f).c_str(), nullptr, &blob, nullptr, &err));
    bool found = false;
    for (auto& k : keys)
      found |= std::equal(k.blob.begin(), k.blob.end(), blob.begin(), blob.end());
    EXPECT_TRUE(found) << f;
  }

  const std::vector<uint8_t> data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
  for (auto& k : keys) {
    // A public blob opens with a four-byte length and the algorithm name. Seven characters are
    // enough to tell "ssh-rsa" from "ssh-dss".
    std::string type(reinterpret_cast<const char*>(k.blob.data()) + 4,
                     std::min<size_t>(k.blob.size() - 4, 7));
    struct Row {
      uint32_t flags;
      const SshSignKey* verifier;
    };
    std::vector<Row> rows;
    if (type == "ssh-rsa")
      rows = {{0, &ssh_rsa}, {SSH_AGENT_RSA_SHA2_256, &ssh_rsa_sha256},
              {SSH_AGENT_RSA_SHA2_512, &ssh_rsa_sha512}};
    else
      rows = {{0, &ssh_dss}};
    // One RSA key is asked for three signatures that differ by the flags alone, and each verifier
    // accepts its own hash. An agent or a request that lost the flags would fail the SHA-2 rows.
    for (const Row& r : rows) {
      std::vector<uint8_t> sreply;
      ASSERT_TRUE(ag.query(agent_sign_request(k.blob, data, r.flags), &sreply));
      std::span<const uint8_t> sig;
      ASSERT_TRUE(agent_parse_signature(sreply, &sig)) << r.verifier->ssh_name;
      SignKeyPtr pub(r.verifier->new_public(k.blob));
      ASSERT_TRUE(pub);
      EXPECT_EQ(r.verifier->verify_signature(pub.get(), sig, data), 1) << r.verifier->ssh_name;
    }
  }
}

}  // namespace
