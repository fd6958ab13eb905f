// What a channel's local end may ask of its channel. Only SSH-2 channels
// exist so far; SSH-1's will be told apart here by the session's version.
#include "ssh/channel_end.h"

#include "ssh/ssh.h"

int ssh_channel_write(Channel* c, const void* data, size_t len) {
  return ssh2_channel_write(c, data, len);
}

void ssh_channel_close(Channel* c) { ssh2_channel_close(c); }

void ssh_channel_unthrottle(Channel* c, int buffered) {
  ssh2_set_window(c, int64_t(kSsh2LocalWindow) - buffered);
}
