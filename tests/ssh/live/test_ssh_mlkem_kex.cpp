// mlkem768x25519-sha256 end to end against a scripted peer of ours
// (tests/ssh/mlkem_kex_peer.py) whose ML-KEM side comes from an independent
// implementation's known answers: the client's key pair is made from that
// row's seeds, the peer checks the encapsulation key, answers with the
// row's ciphertext and reads our first encrypted packet with keys derived
// from the row's shared secret. A short reply and a changed ciphertext
// (implicit rejection: a different K, so the host-key signature fails) end
// the connection with a clear message. Needs /usr/bin/python3 with Debian's
// python3-cryptography; skipped otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "crypto/pubkey.h"
#include "live_peers.h"
#include "ssh/ssh.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/crypto/mlkem768_vectors.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

using Fe = livetest::LoginFrontend;

bool have_peer() { return livetest::have_python_cryptography(); }

// The peer script with `flags`.
struct Peer : livetest::ScriptedPeer {
  explicit Peer(const std::vector<std::string>& flags)
      : ScriptedPeer([&] {
          std::vector<std::string> args = {"/usr/bin/python3", MORVA_MLKEM_PEER, "--vectors", MORVA_MLKEM_VECTORS};
          args.insert(args.end(), flags.begin(), flags.end());
          return args;
        }()) {}
};

// The key pair's random bytes: the vector row's d and z, then anything.
std::vector<uint8_t> g_stream;
size_t g_pos = 0;
void vector_random(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; ++i)
    out[i] = g_pos < g_stream.size() ? g_stream[g_pos++] : uint8_t(0x5A + 31 * g_pos++);
}

struct Row {
  const char* name;
  std::vector<std::string> flags;
  const char* fatal;
  bool peer_got_service;
};

const Row kRows[] = {
    {"completes_the_exchange", {},
     "Server sent disconnect message\ntype 11 (by application):\n\"scripted peer done\"", true},
    {"short_reply_refused", {"--short-reply"}, "Server's key exchange value has the wrong length",
     false},
    {"changed_ciphertext_rejected_implicitly", {"--tamper"},
     "Server's host key did not match the signature supplied", false},
};

class MlkemKex : public ::testing::TestWithParam<Row> {};

TEST_P(MlkemKex, AgainstTheScriptedPeer) {
  const Row& r = GetParam();
  if (!have_peer()) GTEST_SKIP() << "needs /usr/bin/python3 with python3-cryptography";
  Peer peer(r.flags);
  ASSERT_GT(peer.port, 0);
  net_init();
  net_set_window(net_create_event_window());
  Fe fe;
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  ASSERT_EQ(cfg->KEX[0], KEX_MLKEM768) << "the hybrid leads the default list";
  snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "nobody");
  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  ASSERT_EQ(ssh_backend.start(&fe, &b, *cfg, "127.0.0.1", peer.port, &real_host, true, false),
            nullptr);
  mem_free(real_host);
  // Nothing has been drawn yet: the key pair is made when the server's
  // KEXINIT has arrived.
  g_stream = cryptotest::unhex(kMlkemVectors[0].d);
  std::vector<uint8_t> z = cryptotest::unhex(kMlkemVectors[0].z);
  g_stream.insert(g_stream.end(), z.begin(), z.end());
  g_pos = 0;
  pubkey_set_random(vector_random);
  net_poll_until([&] { return !b->is_connected(); }, 20000);
  b.reset();
  net_cleanup();
  std::string said = peer.finish();
  EXPECT_NE(said.find("client ek matches the oracle's: True"), std::string::npos) << said;
  ASSERT_EQ(fe.fatal.size(), 1u) << said;
  EXPECT_EQ(fe.fatal[0], r.fatal) << said;
  EXPECT_EQ(said.find("got service request") != std::string::npos, r.peer_got_service) << said;
  bool logged = false;
  for (const std::string& e : fe.events)
    logged |= e.find("ML-KEM-768/Curve25519 hybrid") != std::string::npos;
  EXPECT_TRUE(logged);
}

INSTANTIATE_TEST_SUITE_P(Peer, MlkemKex, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
