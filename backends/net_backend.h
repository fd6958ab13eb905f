// What the TCP back ends (Raw, Telnet, Rlogin) share: looking the host up
// and connecting through the proxy layer, and the socket-layer log lines.
#pragma once
#include "backends/backend.h"
#include "transport/proxy.h"

// Logs "Looking up host ...", resolves `host` and connects to it at `port`.
// On success `*sock` holds the new socket and `*real_host` the name the
// lookup reported (a new text); on failure returns the error text and sets
// neither.
ErrorText net_backend_connect(Frontend* fe, const SessionConfig& cfg, const char* host, int port,
                              char** real_host, bool privileged_port, bool oob_inline,
                              bool no_delay, bool keep_alive, SocketReceiver* receiver,
                              NetSocket** sock);

// The receiver's `log` callback: "Connecting to %s port %d" (kind 0) or
// "Failed to connect to %s: %s" (kind 1).
void net_backend_log(Frontend* fe, int kind, const NetAddress* addr, int port, const char* error);

// The freeze rule of every back end: stop reading while the front end holds
// more than 4096 bytes of undisplayed output.
inline constexpr int kMaxHeldOutput = 4096;
