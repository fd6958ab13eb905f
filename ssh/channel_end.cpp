// What a channel's local end may ask of its channel, by the session's
// protocol version.
#include "ssh/channel_end.h"

#include "ssh/ssh.h"
#include "ssh/ssh1.h"

// Any version other than 1 takes the SSH-2 path, here and in the calls below.
int ssh_channel_write(Channel* c, const void* data, size_t len) {
  if (c->ssh->version == 1) return ssh1_channel_write(c, data, len);
  return ssh2_channel_write(c, data, len);
}

void ssh_channel_close(Channel* c) {
  if (c->ssh->version == 1)
    ssh1_channel_close(c);
  else
    ssh2_channel_close(c);
}

void ssh_channel_unthrottle(Channel* c, int buffered) {
  // SSH-2 is given the room left, not the amount held: with a 16384-byte window and 4000 buffered,
  // 12384. The signed 64-bit subtraction goes negative rather than wrapping when more is buffered
  // than the window.
  if (c->ssh->version == 1)
    ssh1_channel_unthrottle(c, buffered);
  else
    ssh2_set_window(c, int64_t(kSsh2LocalWindow) - buffered);
}

void ssh_channel_local_closed(Channel* c) {
  if (c->ssh->version == 1)
    ssh1_channel_local_closed(c);
  else
    ssh2_channel_local_closed(c);
}

// Takes ownership of `end` from the caller, whichever version handles the open.
Channel* ssh_channel_open_direct(SshSession& s, const char* host, int port,
                                 std::unique_ptr<ChannelEnd> end) {
  if (s.version == 1) return ssh1_channel_open_direct(s, host, port, std::move(end));
  return ssh2_channel_open_direct(s, host, port, std::move(end));
}
