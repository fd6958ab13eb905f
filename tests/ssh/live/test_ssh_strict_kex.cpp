// Strict key exchange against a scripted peer of ours
// (tests/ssh/strict_kex_peer.py): a message slipped into the first exchange
// ends the connection when both sides offered strict mode and is tolerated
// as before when the peer did not; in strict mode the peer's KEXINIT must be
// its first packet, and both sequence numbers start again at NEWKEYS (the
// peer checks the client's first encrypted packet with the reset number).
// Needs /usr/bin/python3 with Debian's python3-cryptography; skipped
// otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "live_peers.h"
#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

using Fe = livetest::LoginFrontend;

bool have_peer() { return livetest::have_python_cryptography(); }

// The peer script with `flags`.
struct Peer : livetest::ScriptedPeer {
  explicit Peer(const std::vector<std::string>& flags)
      : ScriptedPeer([&] {
          std::vector<std::string> args = {"/usr/bin/python3", MORVA_STRICT_PEER};
          args.insert(args.end(), flags.begin(), flags.end());
          return args;
        }()) {}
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
  ASSERT_EQ(livetest::run_session(fe, b, *cfg, peer.port, 20000), nullptr);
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
