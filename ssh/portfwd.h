// Port forwarding: local (we listen and open a "direct-tcpip" channel to a
// fixed destination per connection), dynamic (we listen and act as a
// SOCKS 4/4A/5 server whose clients name the destination) and remote (the
// server listens, RFC 4254 7.1, and opens "forwarded-tcpip" channels that
// we connect to a fixed local destination).
//
// The running set is reconciled with the PortForwardings setting at the
// session's start-up and after every change of settings in mid-session:
// unchanged entries keep running, removed ones are cancelled, new ones
// start. The channel mechanics are in ssh2_channels.cpp; the forwarded
// sockets are ChannelSockets (channel_socket.h).
//
// SSH-1: the parsing, the listeners, the SOCKS server and the local
// connections are shared; the SSH-1 session code sends the port-forward
// request, hands its reply to portfwd_remote_reply, and answers the
// server's port-open messages with portfwd_find_remote and
// portfwd_connect_remote.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/shared_types.h"

struct Channel;
struct SshSession;
class SshPacket;

// One entry of the setting, parsed.
struct PortFwdEntry {
  char kind = 'L';      // 'L' local, 'R' remote, 'D' dynamic
  int family = 0;       // 0 any, 1 IPv4, 2 IPv6 (AddressFamilyPreference)
  std::string saddr;    // the source address; empty when none was given
  int sport = 0;
  std::string sserv;    // the source port's service name, when named
  std::string daddr;    // the destination host (not for 'D')
  int dport = -1;       // -1 for 'D'
  std::string dserv;    // the destination port's service name, when named
};

// Parses PortForwardings (`size` bytes: NUL-separated entries, ended by an
// empty one). Entries that cannot be used are skipped, each with a line
// given to `log`. `ssh_version` 1 drops source addresses of remote entries
// (with a line).
std::vector<PortFwdEntry> portfwd_parse(const char* list, size_t size, int ssh_version,
                                       void (*log)(void* ctx, const char* line), void* ctx);

// The event-log descriptions: "[addr:]port" or "[addr:]name(port)", and
// "host:port" or "host:name(port)".
std::string portfwd_source_text(const PortFwdEntry& f);
std::string portfwd_dest_text(const PortFwdEntry& f);

// Reconciles the running forwardings with the session's settings (at
// start-up and after apply_settings). Logs every change.
void portfwd_setup(SshSession& s);
// Closes every listener and drops every remote forwarding (at the end of
// the session; the forwarded sockets go with the channels).
void portfwd_free(SshSession& s);

// A "forwarded-tcpip" CHANNEL_OPEN (RFC 4254 7.2), read after the sender's
// id, window and maximum packet, for the channel `c` about to be accepted:
// looks the connected port up among the remote forwardings we requested
// (and the server granted) and connects to the local destination. Answers
// the refusal text, or null with c->end the new local end.
[[nodiscard]] ErrorText portfwd_forwarded_open(SshSession& s, SshPacket& p, Channel* c);

// The server's answer to the remote-forward request numbered `serial`
// (SSH-1's replies are matched in sending order by the session code).
void portfwd_remote_reply(SshSession& s, uint32_t serial, bool granted);

// The active remote forwarding whose destination is host:port (how SSH-1
// names them in its port-open message); null when there is none.
const PortFwdEntry* portfwd_find_remote(SshSession& s, const char* host, int port);
// Connects a new local end, ready for data, to the destination of a
// remote forwarding, for the channel `c`. Answers the connection's error
// text or null with c->end the new end.
[[nodiscard]] ErrorText portfwd_connect_remote(SshSession& s, const PortFwdEntry& f, Channel* c);
