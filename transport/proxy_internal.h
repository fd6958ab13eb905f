// Entry points for tests and fuzz targets: a ProxySocket over an inner
// socket the caller supplies, so that a negotiator can be driven with
// chosen bytes and no network.
#pragma once
#include "transport/network.h"

struct SessionConfig;

// Creates the ProxySocket for cfg.ProxyMethod (1 to 4) over `inner`
// (ownership passes), runs the negotiator's first step and returns it. The
// inner socket's events are to be given to proxy_inner_receiver(result).
NetSocket* proxy_socket_over(NetSocket* inner, NetAddress* dest, int port, SocketReceiver* client,
                             const SessionConfig& cfg);
SocketReceiver* proxy_inner_receiver(NetSocket* proxy);
