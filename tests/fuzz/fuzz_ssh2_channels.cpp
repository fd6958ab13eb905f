// The connection protocol's handlers under hostile messages: a session is
// brought to its running state against an in-memory server (shell started
// on channel 256, server id 7), then the input is a list of messages of the
// channel and global-request types with arbitrary bodies, mixed with user
// input and front-end backlog changes. Windows must stay within what was
// granted and the session must end cleanly or go on.
#include <cstdint>
#include <cstdlib>

#include "ssh_peer.h"

namespace {

constexpr uint8_t kTypes[16] = {80, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 2, 4, 81, 200};

void reply(sshtest::Peer& p, bool ok) {
  SshPacket r(ok ? SSH2_MSG_CHANNEL_SUCCESS : SSH2_MSG_CHANNEL_FAILURE);
  r.add_u32(256);
  p.send(std::move(r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  sshtest::Peer p;
  p.cfg->SshNoAuth = 1;
  p.cfg->NoPTY = data[0] & 1;
  p.start();
  p.identify();
  p.s->first_kex_done = true;
  ssh2_auth_conn(*p.s, nullptr, 0, nullptr);
  p.send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
  SshPacket c(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
  c.add_u32(256);
  c.add_u32(7);
  c.add_u32(data[1] & 1 ? 0xFFFFFFF0u : 64);  // a window near the limit, or a small one
  c.add_u32(data[1] & 2 ? 1 : 32768);
  p.send(std::move(c));
  for (int i = 0; i < 3 && p.s->state != SshState::Session; i++) reply(p, true);
  if (p.s->state != SshState::Session) abort();
  data += 2;
  size -= 2;

  size_t pos = 0;
  while (pos + 2 <= size && p.s->state != SshState::Closed) {
    uint8_t op = data[pos++];
    size_t n = data[pos++];
    if (n > size - pos) n = size - pos;
    const uint8_t* body = data + pos;
    pos += n;
    switch (op >> 6) {
      case 0: {  // a message, to our channel when bit 4 says so
        SshPacket m(kTypes[op & 15]);
        if (op & 16) m.add_u32(256);
        for (size_t i = 0; i < n; i++) m.add_byte(body[i]);
        p.send(std::move(m));
        break;
      }
      case 1:
        p.s->send(reinterpret_cast<const char*>(body), int(n));
        break;
      case 2:
        p.fe.held = int(n) * 128;
        p.s->unthrottle(p.fe.held);
        break;
      default:
        p.s->send_special(int(n % 34));
        p.s->resize(int(n), int(op));
        (void)p.s->special_commands();
        break;
    }
    if (Channel* ch = p.s->mainchan)
      if (ch->local_window > kSsh2MainWindow) abort();
  }
  bool closed = p.s->state == SshState::Closed;
  if (closed != p.sock.closed) abort();
  p.received();
  if (!closed && p.read_pos != p.sock.written.size()) abort();
  return 0;
}
