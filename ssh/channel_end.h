// The local end of a channel (an X11 connection, the agent relay, a
// forwarded socket), and what such an end may ask of its channel.
//
// The channel code owns the end (Channel::end) and frees it with the
// channel record. An end never frees itself or its channel: when its local
// side goes away it closes its socket and asks for the channel to be closed
// from our side; the record goes when the server's CLOSE arrives.
// (Forwarded sockets, channel_socket.h, live apart from the end the
// channel owns, so that one can outlive its channel long enough to pass
// on what the server sent before it closed.)
//
// The ssh_channel_* calls are the seam between the local ends and the
// protocol version: they reach the SSH-2 or the SSH-1 channel code by the
// session's version.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

struct Channel;
struct SshSession;

class ChannelEnd {
 protected:
  // Writing to the channel may end the whole session (a failing re-exchange
  // closes it), and with it free this end. Code that goes on after such a
  // call keeps a copy of this flag and stops when it has fallen.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  virtual ~ChannelEnd() { *alive_ = false; }
  // Bytes from the server. Answers the amount the local end now holds
  // unsent; the channel's window follows it.
  virtual int send(std::span<const uint8_t> data) = 0;
  // Everything we had queued towards the server has gone: read again.
  virtual void unthrottle() {}
  // The SSH connection's own backlog is too long (on) or fine again (off).
  virtual void throttle_override(bool) {}
  // The channel is going away (EOF or CLOSE from the server): drop the
  // local side without calling back.
  virtual void close_local() {}
  // The server confirmed a channel we opened ("direct-tcpip" for a local
  // or dynamic forwarding): data may flow.
  virtual void opened() {}
};

// Queues bytes towards the server on the channel; answers what is still
// queued there (the end should stop reading while that is not 0).
int ssh_channel_write(Channel* c, const void* data, size_t len);
// Closes the channel from our side (once; later calls do nothing).
void ssh_channel_close(Channel* c);
// The local end holds `buffered` bytes: the server may send
// 16384 - buffered more.
void ssh_channel_unthrottle(Channel* c, int buffered);
// The local end has finished (its socket closed): the channel frees the
// end and closes from our side once what it left in the channel's output
// queue has gone out.
void ssh_channel_local_closed(Channel* c);
// Opens a channel to host:port for a local or dynamic forwarding with
// `end` as its local end, awaiting the server's confirmation. Null when
// the session is closed (the end is then freed).
Channel* ssh_channel_open_direct(SshSession& s, const char* host, int port,
                                 std::unique_ptr<ChannelEnd> end);
