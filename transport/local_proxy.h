// The local proxy command (proxy type 5): the connection is a program of
// the user's whose standard input and output are the stream, presented to
// the owner as a NetSocket over two HandleChannels.
#pragma once
#include "transport/network.h"

struct SessionConfig;

// Builds the command line from `ProxyTelnetCommand` for the destination
// `addr` (ownership passes; it is freed) and `port`, logs "Starting local
// proxy command: ..." (the password left out), starts it and returns the
// socket. Always returns a socket: check socket_error (a destination the
// command cannot take safely, or pipes that could not be made). A command
// that cannot start gives a socket whose first event is end of file.
NetSocket* local_proxy_connect(NetAddress* addr, int port, SocketReceiver* receiver,
                               const SessionConfig& cfg);
