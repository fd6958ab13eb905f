// The agent relay: a forwarded agent channel ("auth-agent@openssh.com")
// carries agent requests from programs on the server. Each request is
// reassembled from the channel's data (its length field may itself be
// split), passed to the local agent, and the agent's answer (or the
// failure message when there is none) sent back on the same channel, in
// order.
//
// The length field comes from the server. A request that cannot fit the
// agent's exchange area (kAgentMaxMessage, its length field included) is
// never copied: its bytes are skipped and it is answered with the failure
// message. A length beyond any agent message (kAgentRelayMaxLength, which
// also covers the lengths that would wrap when the field's four bytes are
// added) is answered with the failure message and closes the channel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ssh/channel_end.h"

// OpenSSH's agents refuse messages above 256 KiB; nothing longer is a
// request at all.
inline constexpr uint32_t kAgentRelayMaxLength = 256 * 1024;

// Makes `c` an agent channel: its end becomes the relay.
void agentfwd_attach(Channel* c);
