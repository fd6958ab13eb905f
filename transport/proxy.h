// Proxy negotiation: every outgoing TCP connection of the program is made
// here. Per destination it decides whether the configured proxy applies;
// if so it connects to the proxy, runs its protocol (HTTP CONNECT, SOCKS 4
// and 4A, SOCKS 5 with username/password or CHAP, a Telnet proxy command)
// and presents the tunnel to its owner as an ordinary NetSocket. Data the
// owner writes meanwhile is held and released when the tunnel is up.
#pragma once
#include "transport/network.h"
#include "util/secure.h"

struct SessionConfig;

// The error code given to the owner's `closing` with "Proxy error: ..." texts.
inline constexpr int kProxyErrorProtocol = 8000;

// `ProxyMethod` values.
enum ProxyType : int {
  PROXY_NONE = 0, PROXY_SOCKS4 = 1, PROXY_SOCKS5 = 2, PROXY_HTTP = 3, PROXY_TELNET = 4,
  PROXY_CMD = 5,
};

// Like net_lookup, but leaves the name unresolved (net_nolookup, canonical
// name a copy of `host`) when the proxy will resolve it.
NetAddress* proxy_lookup(const char* host, int port, char** canonical, const SessionConfig& cfg,
                         int family);
// Connects to `addr` (ownership passes) directly or through the proxy the
// settings name. Always returns a socket: check socket_error.
NetSocket* proxy_connect(NetAddress* addr, const char* hostname, int port, ConnectOptions options,
                         SocketReceiver* receiver, const SessionConfig& cfg);
// net_listen unchanged.
NetSocket* proxy_listen(const char* source, int port, SocketReceiver* receiver, bool local_only,
                        const SessionConfig& cfg, int family);
// True if a connection to `addr` (may be null) / `hostname` at `port` goes
// through the proxy (the proxy type is not considered).
bool proxy_applies(NetAddress* addr, const char* hostname, int port, const SessionConfig& cfg);

// The Telnet proxy command for a destination: the `ProxyTelnetCommand`
// template with its escapes and %host/%port/%user/%pass/%proxyhost/
// %proxyport expanded, without a terminator (it may contain NUL bytes from
// \x00). Wiping memory: it may hold the proxy password.
SecureVector<char> format_telnet_command(const NetAddress* addr, int port,
                                         const SessionConfig& cfg);

// The local proxy command line for a destination: the same template and
// expansion, NUL-terminated (cut at a NUL the escapes made). A %host or
// %user value holding blanks, quotes, control characters or shell
// punctuation would change the command's arguments: the line is then still
// built, and *error receives the refusal to give instead of running it.
// With `for_log`, %pass expands to nothing (for the event log).
SecureVector<char> format_local_command(const NetAddress* addr, int port,
                                        const SessionConfig& cfg, bool for_log,
                                        ErrorText* error);
