// SSH-1 in the SSH back end: the per-connection state of protocol 1.5 and
// the operations ssh.cpp and the Backend operations call when the
// identification exchange chose it.
//
//   ssh1_transport.cpp  the send paths, the dispatch table, the packet
//                       reader's feed, DISCONNECT, IGNORE and DEBUG
//   ssh1_login.cpp      public keys, the host-key and cipher questions, the
//                       session key, then user name and authentication
//   ssh1_session.cpp    the session start-up (pty, compression, shell or
//                       command), the running session, its channels, and
//                       resize, specials and unthrottle
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "crypto/pubkey.h"
#include "ssh/ssh1_bpp.h"
#include "util/secure.h"

struct SshSession;

using Ssh1Handler = void (*)(SshSession& s, Ssh1Packet& p);

// The login routine's states, each named by what it waits for.
//
//   AwaitPublicKey --> [host key asked later] AwaitHostKeyAnswer
//     --> [cipher below WARN] AwaitCipherAnswer --> AwaitEncryptionSuccess
//     --> [no UserName] AwaitUserName --> AwaitUserReply
//     --SUCCESS--> Done;  FAILURE: the authentication loop picks
//        agent:    AwaitAgentChallenge --> AwaitAgentResult (next key or on)
//        key file: [encrypted] AwaitPassphrase --> AwaitKeyChallenge --> AwaitKeyResult
//        TIS/CC:   AwaitChallenge --> AwaitPassword
//        password: AwaitPassword --> AwaitPasswordReply
//     and every FAILURE goes round the loop again.
enum class Ssh1LoginState : uint8_t {
  AwaitPublicKey,          // waiting for SMSG_PUBLIC_KEY
  AwaitHostKeyAnswer,      // waiting for the user's verdict on the host key
  AwaitCipherAnswer,       // waiting for the user's consent to a weak cipher
  AwaitEncryptionSuccess,  // waiting for SUCCESS after SESSION_KEY
  AwaitUserName,           // waiting for the user to type a login name
  AwaitUserReply,          // waiting for SUCCESS or FAILURE after USER
  AwaitAgentChallenge,     // waiting for the challenge to an agent key
  AwaitAgentResult,        // waiting for the verdict on the agent's response
  AwaitPassphrase,         // waiting for the user to type the key's passphrase
  AwaitKeyChallenge,       // waiting for the challenge to the key file's key
  AwaitKeyResult,          // waiting for the verdict on our response
  AwaitChallenge,          // waiting for a TIS or CryptoCard challenge
  AwaitPassword,           // waiting for the user to type a password or response
  AwaitPasswordReply,      // waiting for the verdict on the password
  Done,                    // logged in
  Failed,                  // ended
};

// The session routine after login.
//
//   Start --> [AgentFwd] AwaitAgentForwardingReply --> [pty] AwaitPtyReply
//     --> [Compression] AwaitCompressionReply --> Running
enum class Ssh1SessionState : uint8_t {
  Start,                      // login has just succeeded
  AwaitAgentForwardingReply,  // waiting for the answer to AGENT_REQUEST_FORWARDING
  AwaitPtyReply,              // waiting for the answer to REQUEST_PTY
  AwaitCompressionReply,      // waiting for the answer to REQUEST_COMPRESSION
  Running,                    // the shell or command runs
};

// Close states of an SSH-1 channel.
enum Ssh1CloseBits : uint8_t {
  kSsh1CloseSent = 1,
  kSsh1CloseConfirmationSent = 2,
  kSsh1CloseReceived = 4,
  kSsh1CloseConfirmationReceived = 8,
};

struct Ssh1Channel {
  uint32_t local_id = 0, remote_id = 0;
  int kind = 0;  // ChannelKind values
  bool half_open = false;
  uint8_t closes = 0;  // Ssh1CloseBits
  bool throttled = false;
  // An agent channel's request being collected: its length field, then
  // the message (requests too long for the agent are skipped, not kept).
  uint8_t agent_len_bytes[4] = {};
  size_t agent_len_have = 0;
  uint32_t agent_len = 0;
  size_t agent_got = 0;
  std::vector<uint8_t> agent_msg;
};

struct Ssh1AgentKeyEntry {
  Bytes blob;  // bits, exponent, modulus as a key file's public blob
  std::string comment;
  uint32_t bits = 0;
  MpPtr exponent, modulus;
};

struct Ssh1State {
  explicit Ssh1State(Ssh1RandomSource random) : bpp(random) {}

  Ssh1Bpp bpp;
  std::array<Ssh1Handler, 256> dispatch{};
  SecureVector<uint8_t> deferred;  // wire bytes for one write

  // ---- login
  Ssh1LoginState login = Ssh1LoginState::AwaitPublicKey;
  uint8_t cookie[8] = {};
  RsaKey server_key, host_key;
  uint32_t protocol_flags = 0, cipher_mask = 0, auth_mask = 0;
  SecureBuffer session_key{32};
  uint8_t session_id[16] = {};
  int cipher_type = 0;
  bool below_warn = false;
  std::string user;
  bool agent_tried = false, keyfile_tried = false, tis_refused = false, ccard_refused = false;
  // The key file.
  bool keyfile_usable = false, keyfile_encrypted = false;
  Bytes keyfile_blob;
  std::string keyfile_comment;
  std::unique_ptr<RsaKey, void (*)(RsaKey*)> keyfile_key{nullptr, rsa_free};
  // The agent's keys and the one being tried.
  std::vector<Ssh1AgentKeyEntry> agent_keys;
  size_t agent_next = 0;
  bool agent_match_found = false;
  // The response packet type: password, TIS or CryptoCard response.
  uint8_t response_type = 9;
  bool response_is_challenge = false;
  std::unique_ptr<PromptSet, void (*)(PromptSet*)> prompt{nullptr, prompts_free};

  // ---- session
  Ssh1SessionState session = Ssh1SessionState::Start;
  bool output_throttled = false;
  int throttle_count = 0;
  std::unique_ptr<std::map<uint32_t, Ssh1Channel>> channels;  // by local id
};

// ---- ssh1_transport.cpp

// Installs the SSH-1 state and its dispatch table (DISCONNECT, IGNORE and
// DEBUG only).
void ssh1_init(SshSession& s);
// Feeds bytes to the packet reader, each complete packet to the protocol;
// answers the bytes taken (it stops when the session freezes or closes).
size_t ssh1_read_packets(SshSession& s, const uint8_t* data, size_t len);
// The protocol handler: a complete packet, or user input (pkt null).
void ssh1_protocol(SshSession& s, const uint8_t* in, int inlen, Ssh1Packet* pkt);
// Frames and writes at once.
void ssh1_send(SshSession& s, const Ssh1Packet& p);
// Frames onto the bytes of the next flush.
void ssh1_defer(SshSession& s, const Ssh1Packet& p);
void ssh1_flush(SshSession& s);
// Ends the session: `client_reason` for the event log, `wire_reason` (when
// given) to the server in a DISCONNECT.
void ssh1_disconnect(SshSession& s, const char* client_reason, const char* wire_reason,
                     bool clean_exit);
Ssh1LogSettings ssh1_log_settings(const SshSession& s);

// ---- ssh1_login.cpp

// Runs the login routine; answers true once logged in.
bool ssh1_login(SshSession& s, Ssh1Packet* pkt, const uint8_t* in, int inlen);

// ---- ssh1_session.cpp

// Runs the session routine (the first call starts it).
void ssh1_session(SshSession& s, Ssh1Packet* pkt, const uint8_t* in, int inlen);
void ssh1_resize(SshSession& s);
void ssh1_send_special(SshSession& s, int code);
const SpecialCommand* ssh1_special_commands(SshSession& s);
void ssh1_unthrottle(SshSession& s, int held);
// Frees the channels (at close).
void ssh1_free_channels(SshSession& s);
// The REQUEST_PTY terminal modes: opcode and one-byte value each, the
// speeds (192, 193), then 0.
std::vector<uint8_t> ssh1_terminal_modes(const SessionConfig& cfg, int ispeed, int ospeed);
