// The agent client: finding a running agent and passing it one request
// message at a time (the SSH agent protocol of draft-miller-ssh-agent, in
// its SSH-2 key-list and sign forms).
//
// A message in either direction is a uint32 length (of what follows), a
// type byte and the body. The transport is the platform's: on Windows the
// agent's window and a shared-memory block (agent_win32.cpp); the native
// build has no agent unless a test installs a transport of its own.
//
// Everything the agent answers is checked against its own length and the
// size of the shared block before it is used.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum AgentMessage : uint8_t {
  SSH_AGENT_FAILURE = 5,
  SSH2_AGENTC_REQUEST_IDENTITIES = 11,
  SSH2_AGENT_IDENTITIES_ANSWER = 12,
  SSH2_AGENTC_SIGN_REQUEST = 13,
  SSH2_AGENT_SIGN_RESPONSE = 14,
};

// Sign-request flags for RSA keys: which SHA-2 signature to make.
enum AgentSignFlags : uint32_t {
  SSH_AGENT_RSA_SHA2_256 = 2,
  SSH_AGENT_RSA_SHA2_512 = 4,
};

// The shared block holds the request and then the reply, each with its
// length field.
inline constexpr size_t kAgentMaxMessage = 8192;

// The data word of the WM_COPYDATA record that names the shared block.
inline constexpr uint32_t kAgentCopyDataId = 0x804E50BA;

// ---- messages

// A whole request (length field included): list the SSH-2 keys.
std::vector<uint8_t> agent_list_request();
// A whole sign request: string key blob, string data, uint32 flags.
std::vector<uint8_t> agent_sign_request(std::span<const uint8_t> blob,
                                        std::span<const uint8_t> data, uint32_t flags);

// One key of an identities answer; views into the reply.
struct AgentKey {
  std::span<const uint8_t> blob;
  std::span<const uint8_t> comment;
};
// The type byte of a whole reply, or -1 when it is shorter than 5 bytes or
// its length field disagrees with its size.
int agent_reply_type(std::span<const uint8_t> reply);
// The keys of an identities answer. The key count is bounded by the bytes
// the reply holds (each key takes at least 8); a count the bytes cannot
// hold, or a key running past the end, gives false. The views are valid
// while the reply lives.
bool agent_parse_keys(std::span<const uint8_t> reply, std::vector<AgentKey>* keys);
// The signature blob of a sign answer; false when it is not one or is
// malformed.
bool agent_parse_signature(std::span<const uint8_t> reply, std::span<const uint8_t>* sig);

// ---- the transport

struct AgentTransport {
  // Whether an agent is running.
  bool (*exists)();
  // Passes a whole request and waits for the whole reply. False (reply
  // emptied) when there is no agent, it does not answer, or its answer
  // does not fit the shared block.
  bool (*query)(std::span<const uint8_t> request, std::vector<uint8_t>* reply);
};

// The platform's transport (on the native build: no agent).
const AgentTransport& agent_platform_transport();
// Replaces the transport for tests; null puts the platform's back.
void agent_set_transport(const AgentTransport* t);

bool agent_exists();
bool agent_query(std::span<const uint8_t> request, std::vector<uint8_t>* reply);

// The reply's length field checked against the space the shared block
// leaves after it: the bytes to copy (4 + length), or 0 when the length
// claims more than `available` bytes hold. Shared by the transports and
// the tests.
size_t agent_reply_size(const uint8_t* block, size_t available);
