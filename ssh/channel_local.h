// The local end of an SSH channel: whatever sits on our side of a
// forwarded port, an X11 connection or the agent relay. The channel code
// (ssh2_channels.cpp) owns nothing of it beyond the pointer in `Channel`;
// it calls these operations, and the end calls back through the
// ssh2_channel_local_* functions of ssh.h.
//
// Lifetime: an end is attached with ssh2_channel_open_direct or
// ssh2_channel_accept_open. From then on exactly one of two things ends
// the pairing:
//   - the channel side ends it (the server's EOF or CLOSE, an open the
//     server refused, the session closing): the channel clears
//     `channel`, forgets the end and calls `ended`, which closes the local
//     side and frees the object;
//   - the local side ends it (its socket closed): the end calls
//     ssh2_channel_local_closed, after which the channel has forgotten it,
//     and frees itself.
#pragma once
#include <cstddef>
#include <cstdint>

struct Channel;

class ChannelLocalEnd {
 public:
  virtual ~ChannelLocalEnd() = default;

  // Data the server sent on the channel. Answers how many bytes the local
  // end still holds unsent; the channel keeps the server's window at 16384
  // minus that.
  virtual int deliver(const uint8_t* data, size_t len) = 0;
  // The server confirmed a channel we opened (RFC 4254 5.1).
  virtual void opened() {}
  // The channel has forgotten this end. With `flush`, what the end still
  // holds for its local side should reach it before the local side closes
  // (the server finished normally); without, close at once (the session is
  // ending). The end frees itself here or later.
  virtual void ended(bool flush) = 0;
  // The channel's queue towards the server has drained: the local end may
  // read again.
  virtual void drained() {}
  // The SSH connection's own backlog is too long (true) or short again
  // (false): every local end pauses reading while it is on.
  virtual void set_throttle_override(bool on) { (void)on; }

  // The channel this end is attached to; null before and after.
  Channel* channel = nullptr;
};
