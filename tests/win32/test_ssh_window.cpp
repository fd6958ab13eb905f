// morva.exe under Wine against OpenSSH's sshd as it ships with only an
// Ed25519 host key (started around the test by run-with-peers.sh, peer
// "sshd-ed25519"): the host-key question shows both fingerprints, "No"
// accepts the key once, the -pw password logs the test account in, and the
// command of the -m file runs (it leaves a marker file). sshd's debug log
// names what was agreed: what it prefers, Curve25519 and ChaCha20-Poly1305.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/win32/morva_process.h"
#include "tests/win32/uiprobe.h"

namespace {

// A Unix path as the Wine program sees it.
std::string wine_path(const std::string& unix_path) {
  std::string s = "Z:" + unix_path;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(SshWindow, LogsInToAStockSshdWithAnEd25519Key) {
  const char* port = getenv("MORVA_PEER_SSHD_ED25519");
  const char* log = getenv("MORVA_PEER_SSHD_ED25519_LOG");
  if (!port || !log) GTEST_SKIP() << "run through run-with-peers.sh with the sshd-ed25519 peer";
  std::string tag = std::to_string(GetCurrentProcessId());
  std::string marker = "/tmp/morva-window-ssh-" + tag, cmd = "/tmp/morva-window-cmd-" + tag;
  DeleteFileA(wine_path(marker).c_str());
  {
    std::ofstream f(wine_path(cmd));
    f << "touch " << marker << "; exit 0\n";
  }

  MorvaProcess p;
  ASSERT_TRUE(p.start_offscreen("-ssh 127.0.0.1 -P " + std::string(port) +
                                " -l morvatest -pw morva-test-pw -m " + wine_path(cmd)));
  HWND box = uiprobe::wait_for_window(p.pid(), "Morva Security Alert", 60000, p.handle());
  ASSERT_NE(box, nullptr);
  uiprobe::MessageBoxContent m;
  ASSERT_TRUE(uiprobe::read_message_box(box, &m));
  EXPECT_NE(m.text.find("The server's host key is not cached in the registry."), std::string::npos)
      << m.text;
  // The MD5 form, then OpenSSH's SHA-256 form on the next line.
  EXPECT_NE(m.text.find("The server's ssh-ed25519 key fingerprint is:\nssh-ed25519 255 "),
            std::string::npos)
      << m.text;
  EXPECT_NE(m.text.find("\nSHA256:"), std::string::npos) << m.text;
  EXPECT_TRUE(uiprobe::press_button(box, "No"));  // this once, not into the cache

  long code = p.wait_exit(60000);
  EXPECT_EQ(code, 0);
  EXPECT_NE(GetFileAttributesA(wine_path(marker).c_str()), INVALID_FILE_ATTRIBUTES)
      << "the command did not run";
  DeleteFileA(wine_path(marker).c_str());
  DeleteFileA(wine_path(cmd).c_str());

  std::string said = read_file(wine_path(log));
  EXPECT_NE(said.find("kex: algorithm: sntrup761x25519-sha512@openssh.com"), std::string::npos) << said;
  EXPECT_NE(said.find("kex: host key algorithm: ssh-ed25519"), std::string::npos);
  EXPECT_NE(said.find("kex: client->server cipher: chacha20-poly1305@openssh.com"),
            std::string::npos);
  EXPECT_NE(said.find("Accepted password for morvatest"), std::string::npos);
}

}  // namespace
