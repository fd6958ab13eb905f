// SSH-2 user authentication (RFC 4252): the first part of the session's
// authentication-and-connection routine, from the service request to
// "Access granted".
//
// The work is done by the authentication core (ssh2_auth_core.h); this is
// the session's side of its interface. The core's states are in its own
// header. The dispatch leaves USERAUTH_BANNER (53) and EXT_INFO (7) without
// a handler so that they reach the core through ssh2_userauth.
#pragma once
#include <cstdint>

struct SshSession;
class SshPacket;
class Ssh2Auth;
class SessionAuthHost;

// The routine's own record: the core and the session's side of its
// interface, made at the first call.
struct Ssh2AuthState {
  Ssh2AuthState();
  ~Ssh2AuthState();
  Ssh2AuthState(const Ssh2AuthState&) = delete;
  Ssh2AuthState& operator=(const Ssh2AuthState&) = delete;
  SessionAuthHost* host = nullptr;
  Ssh2Auth* core = nullptr;
};

// Runs authentication with a packet, user input (answers to prompts) or
// nothing. Answers true once the user is through authentication; the
// connection part of the routine then starts with no packet.
bool ssh2_userauth(SshSession& s, const uint8_t* in, int inlen, SshPacket* pkt);
