// The native build has no agent of its own kind: no window, no shared
// block. Tests install a transport with agent_set_transport.
#include "ssh/agent.h"

namespace {
bool no_agent() { return false; }
bool no_reply(std::span<const uint8_t>, std::vector<uint8_t>* reply) {
  reply->clear();
  return false;
}
constexpr AgentTransport kNone = {no_agent, no_reply};
}  // namespace

const AgentTransport& agent_platform_transport() { return kNone; }
