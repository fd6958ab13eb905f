// X11 and agent forwarding of the Windows build under Wine, against the
// peers of scripts/peers/peer-x11agent.sh: a private sshd, and Xvfb behind
// a loopback TCP bridge. Our own test agent (test_agent.exe) holds the RSA
// key fixture; a remote ssh-add lists it, a remote ssh hop logs in with it,
// and remote X clients reach Xvfb with our fake MIT or XDM cookie while
// clients without it get our refusal; a screen dump comes back whole.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ssh/agent.h"
#include "ssh/ssh.h"
#include "tests/ssh/live/login_frontend.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A Unix path as Wine's drive Z: shows it.
std::string wine_path(const std::string& unix_path) {
  std::string p = "Z:" + unix_path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

struct AgentProcess {
  PROCESS_INFORMATION pi = {};
  bool started = false;

  bool start(const std::string& args) {
    std::string cmd = "\"" + env("MORVA_BINARY_DIR") + "/test_agent.exe\" " + args;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
      return false;
    started = true;
    for (int i = 0; i < 200; i++) {
      if (FindWindowA("Ambrile", "Ambrile")) return true;
      if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) return false;
    }
    return false;
  }
  ~AgentProcess() {
    if (!started) return;
    if (HWND w = FindWindowA("Ambrile", "Ambrile")) PostMessageA(w, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

using livetest::LoginFrontend;

class ForwardingWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("MORVA_PEER_FWD_SSHD").empty())
      GTEST_SKIP() << "run through scripts/peers/run-with-peers.sh x11agent";
    net_init();
    net_set_window(net_create_event_window());
  }
  void TearDown() override { net_cleanup(); }

  void session(const std::string& command, int x11_auth, LoginFrontend& fe) {
    auto cfg = std::make_unique<SessionConfig>();
    settings_defaults(*cfg);
    snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "morvatest");
    snprintf(cfg->RemoteCommand, sizeof cfg->RemoteCommand, "%s", command.c_str());
    cfg->AgentFwd = 1;
    cfg->X11Forward = 1;
    cfg->X11AuthType = x11_auth;
    snprintf(cfg->X11Display, sizeof cfg->X11Display, "%s", env("MORVA_PEER_FWD_X11").c_str());
    snprintf(cfg->X11AuthFile, sizeof cfg->X11AuthFile, "%s",
             wine_path(env("MORVA_PEER_FWD_XAUTH")).c_str());
    std::unique_ptr<Backend> b;
    char* real_host = nullptr;
    ErrorText err = ssh_backend.start(&fe, &b, *cfg, "127.0.0.1",
                                      std::atoi(env("MORVA_PEER_FWD_SSHD").c_str()), &real_host,
                                      true, false);
    ASSERT_EQ(err, nullptr) << err;
    mem_free(real_host);
    net_poll_until([&] { return !b->is_connected(); }, 60000);
    EXPECT_FALSE(b->is_connected());
  }
};

TEST_F(ForwardingWine, AgentAndX11ThroughSshd) {
  AgentProcess agent;
  const std::string key = env("MORVA_SOURCE_DIR") + "/tests/data/keys/rsa-v2.hpk";
  ASSERT_TRUE(agent.start("\"" + key + "\""));
  ASSERT_TRUE(agent_exists());
  const std::string command =
      "ssh-add -l; ssh -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
      "-o BatchMode=yes -p " + env("MORVA_PEER_FWD_SSHD") +
      " morvatest@127.0.0.1 echo HOP-OK; "
      "xdpyinfo >/dev/null 2>&1 && echo XDPY-OK; XAUTHORITY=/dev/null xdpyinfo 2>&1 | head -2; "
      "echo XWD-BYTES=$(xwd -root -silent | wc -c)";
  for (int auth : {1, 2}) {
    SCOPED_TRACE("X11AuthType " + std::to_string(auth));
    LoginFrontend fe;
    session(command, auth, fe);
    EXPECT_TRUE(fe.fatal.empty()) << fe.fatal[0];
    EXPECT_TRUE(fe.logged("Agent forwarding enabled")) << fe.all_events();
    EXPECT_TRUE(fe.logged("X11 forwarding enabled")) << fe.all_events();
    EXPECT_NE(fe.out.find("rsa-key fixture (RSA)"), std::string::npos) << fe.out;
    EXPECT_NE(fe.out.find("HOP-OK"), std::string::npos) << fe.out;
    EXPECT_NE(fe.out.find("XDPY-OK"), std::string::npos) << fe.out;
    // A screen dump of 640 x 480 pixels of 32 bits: megabytes through the
    // channel window and the socket throttling.
    size_t at = fe.out.find("XWD-BYTES=");
    ASSERT_NE(at, std::string::npos) << fe.out;
    EXPECT_GT(std::atol(fe.out.c_str() + at + 10), 640L * 480 * 4) << fe.out;
    EXPECT_NE(fe.out.find("Halde X11 proxy: wrong authentication protocol attempted"),
              std::string::npos)
        << fe.out;
  }
}

}  // namespace
