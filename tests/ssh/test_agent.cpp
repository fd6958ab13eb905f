// The agent client's messages and its bounds: requests as the agent
// protocol lays them out, replies checked against their own length and the
// shared block, the transport switch for tests.
#include <gtest/gtest.h>

#include "auth_fakes.h"
#include "ssh/agent.h"

namespace {

// Each expected request starts with a big-endian length that leaves out its own four bytes, then
// the type byte. In the sign request the 16 is 1 for the type, 4 + 2 for the blob, 4 + 1 for the
// data and 4 for the flags word that ends it.
TEST(AgentMessages, Requests) {
  EXPECT_EQ(agent_list_request(), (std::vector<uint8_t>{0, 0, 0, 1, 11}));
  std::vector<uint8_t> blob = {1, 2}, data = {3};
  EXPECT_EQ(agent_sign_request(blob, data, SSH_AGENT_RSA_SHA2_512),
            (std::vector<uint8_t>{0, 0, 0, 16, 13, 0, 0, 0, 2, 1, 2, 0, 0, 0, 1, 3, 0, 0, 0, 4}));
}

struct ReplyCase {
  const char* name;
  std::vector<uint8_t> reply;
  // Expected agent_reply_type result, -1 where the reply is too short for a length and a type or
  // its length disagrees with the bytes present.
  int type;
  int keys;  // -1: not a usable list
};

class AgentReplies : public ::testing::TestWithParam<ReplyCase> {};

// Type and key list are checked apart because a well-framed reply of type 12 can still carry a
// list that doesn't parse, as in count_too_big.
TEST_P(AgentReplies, Parse) {
  const ReplyCase& c = GetParam();
  EXPECT_EQ(agent_reply_type(c.reply), c.type);
  std::vector<AgentKey> keys;
  bool ok = agent_parse_keys(c.reply, &keys);
  // Folding a failed parse into -1 keeps it distinct from a valid list of zero keys.
  EXPECT_EQ(ok ? int(keys.size()) : -1, c.keys);
}

// In one_key the length 15 is 1 for the type, 4 for the count and 5 each for the one-byte blob and
// comment strings. count_max claims 0xFFFFFFFF keys over eight bytes, room for a single empty
// pair, and string_past_end has a string length that would wrap if added to a 32-bit offset.
INSTANTIATE_TEST_SUITE_P(
    Table, AgentReplies,
    ::testing::Values(
        ReplyCase{"empty", {}, -1, -1}, ReplyCase{"short", {0, 0, 0, 1}, -1, -1},
        ReplyCase{"length_disagrees", {0, 0, 0, 9, 12, 0, 0, 0, 0}, -1, -1},
        ReplyCase{"failure", {0, 0, 0, 1, 5}, 5, -1},
        ReplyCase{"no_keys", {0, 0, 0, 5, 12, 0, 0, 0, 0}, 12, 0},
        ReplyCase{"one_key", {0, 0, 0, 15, 12, 0, 0, 0, 1, 0, 0, 0, 1, 'b', 0, 0, 0, 1, 'c'}, 12, 1},
        ReplyCase{"count_too_big", {0, 0, 0, 15, 12, 0, 0, 0, 2, 0, 0, 0, 1, 'b', 0, 0, 0, 1, 'c'}, 12,
                  -1},
        ReplyCase{"count_max", {0, 0, 0, 13, 12, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, 12,
                  -1},
        ReplyCase{"string_past_end",
                  {0, 0, 0, 15, 12, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0, 'b', 0, 0, 0, 1, 'c'}, 12, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The good reply's length 7 is the type, a four-byte string length and the two bytes of "ok". The
// bad one keeps that outer frame but claims a 9-byte string inside it, so the inner length needs
// its own check.
TEST(AgentMessages, Signature) {
  std::span<const uint8_t> sig;
  std::vector<uint8_t> good = {0, 0, 0, 7, 14, 0, 0, 0, 2, 'o', 'k'};
  ASSERT_TRUE(agent_parse_signature(good, &sig));
  EXPECT_EQ(sig.size(), 2u);
  std::vector<uint8_t> bad = {0, 0, 0, 7, 14, 0, 0, 0, 9, 'o', 'k'};
  EXPECT_FALSE(agent_parse_signature(bad, &sig));
  std::vector<uint8_t> failure = {0, 0, 0, 1, 5};
  EXPECT_FALSE(agent_parse_signature(failure, &sig));
}

TEST(AgentMessages, ReplySizeBoundedByTheBlock) {
  std::vector<uint8_t> block(kAgentMaxMessage, 0);
  auto set = [&](uint32_t n) {
    block[0] = uint8_t(n >> 24), block[1] = uint8_t(n >> 16), block[2] = uint8_t(n >> 8),
    block[3] = uint8_t(n);
  };
  set(8188);
  // 8188 plus the four-byte length field is 8192 and fits; one more byte gives 0, the result for
  // an unusable size. 0xFFFFFFFF has to give 0 as well, although adding 4 to it in 32 bits would
  // wrap to a harmless-looking 3.
  EXPECT_EQ(agent_reply_size(block.data(), block.size()), 8192u);
  set(8189);
  EXPECT_EQ(agent_reply_size(block.data(), block.size()), 0u);
  set(0xFFFFFFFF);
  EXPECT_EQ(agent_reply_size(block.data(), block.size()), 0u);
  EXPECT_EQ(agent_reply_size(block.data(), 3), 0u);
}

// The transport consists of plain functions without a context argument, so they reach the fake
// through this pointer. It owns nothing.
FakeAgent* g_fake = nullptr;
bool fake_exists() { return g_fake != nullptr; }
bool fake_query(std::span<const uint8_t> req, std::vector<uint8_t>* reply) {
  if (!g_fake) return false;
  *reply = g_fake->answer(req);
  return true;
}
constexpr AgentTransport kFake = {fake_exists, fake_query};

TEST(AgentTransportSwitch, NativeHasNoAgentUntilATestInstallsOne) {
  std::vector<uint8_t> reply;
  EXPECT_FALSE(agent_exists());
  EXPECT_FALSE(agent_query(agent_list_request(), &reply));
  FakeAgent fake;
  fake.add("rsa-v2.hpk");
  g_fake = &fake;
  // g_fake is set before the transport that reads it goes in, and cleared after that transport is
  // taken out again.
  agent_set_transport(&kFake);
  EXPECT_TRUE(agent_exists());
  ASSERT_TRUE(agent_query(agent_list_request(), &reply));
  std::vector<AgentKey> keys;
  ASSERT_TRUE(agent_parse_keys(reply, &keys));
  EXPECT_EQ(keys.size(), 1u);
  // A request larger than the shared block is never passed on.
  std::vector<uint8_t> huge(kAgentMaxMessage + 1, 0);
  // fake_query would return true here, so the false has to come from agent_query's own size check.
  EXPECT_FALSE(agent_query(huge, &reply));
  agent_set_transport(nullptr);
  g_fake = nullptr;
  EXPECT_FALSE(agent_exists());
}

}  // namespace
