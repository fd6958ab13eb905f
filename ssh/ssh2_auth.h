// SSH-2 user authentication (RFC 4252): the first part of the session's
// authentication-and-connection routine, from the service request to
// "Access granted".
//
// What exists so far is the seam and the service requests: the server is
// asked for "ssh-userauth" (or, with SshNoAuth, straight for
// "ssh-connection"); no login method is built yet, so a server that wants
// authentication gets "No supported authentication methods available".
#pragma once
#include <cstdint>

struct SshSession;
class SshPacket;

//   Start --send "ssh-userauth"--> AwaitUserauthAccept --accept--> (no methods: disconnect)
//     \ (SshNoAuth)                     \--anything else--v
//      \--send "ssh-connection"--> AwaitConnectionAccept --accept--> Granted
enum class AuthState : uint8_t {
  Start,                  // nothing sent yet
  AwaitUserauthAccept,    // waiting for SERVICE_ACCEPT of "ssh-userauth"
  AwaitConnectionAccept,  // waiting for SERVICE_ACCEPT of "ssh-connection"
  Granted,                // through authentication
};

struct Ssh2AuthState {
  AuthState state = AuthState::Start;
};

// Runs authentication with a packet, user input (answers to prompts) or
// nothing. Answers true once the user is through authentication; the
// connection part of the routine then starts with no packet.
bool ssh2_userauth(SshSession& s, const uint8_t* in, int inlen, SshPacket* pkt);
