// The session's authentication-and-connection routine under hostile server
// messages, through the in-memory peer: from the service request on, the
// input is a list of messages of the authentication and connection types
// with arbitrary bodies, so the method order, banners, prompts, password
// change, the switch to the connection protocol and the main channel's
// start-up (open, pty, environment, command) meet whatever a server sends.
// The session must end cleanly or go on, its state must agree with its
// socket, and what it sends must stay well-formed records.
//
//   byte 0  bit 0: prompts answered (else cancelled); bit 1: no pty;
//           bit 2: a user name set; bit 3: keyboard-interactive off;
//           bit 4: -N (no shell); bit 5: an environment variable
//   rest    messages: a type index byte (into kTypes), a length byte, the body
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ssh_peer.h"

namespace {

constexpr uint8_t kTypes[32] = {
    6,  51, 52, 53, 60, 60, 61, 2,  4,  3,  80, 81, 82, 90, 91, 92,
    93, 94, 95, 96, 97, 98, 99, 100, 52, 51, 60, 100, 99, 91, 7,  200};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t flags = data[0];
  data++;
  size--;
  sshtest::Peer p;
  p.fe.answer_prompts = flags & 1;
  p.cfg->NoPTY = (flags & 2) != 0;
  if (flags & 4) snprintf(p.cfg->UserName, sizeof p.cfg->UserName, "%s", "fuzz");
  if (flags & 8) p.cfg->AuthKI = 0;
  p.cfg->SshNoShell = (flags & 16) != 0;
  if (flags & 32) snprintf(p.cfg->Environment, sizeof p.cfg->Environment, "%s", "LANG\tC");
  p.start();
  p.identify();
  p.s->first_kex_done = true;
  ssh2_auth_conn(*p.s, nullptr, 0, nullptr);

  size_t pos = 0;
  while (pos + 2 <= size && p.s->state != SshState::Closed) {
    uint8_t t = kTypes[data[pos++] & 31];
    size_t n = data[pos++];
    if (n > size - pos) n = size - pos;
    SshPacket m(t);
    for (size_t i = 0; i < n; i++) m.add_byte(data[pos + i]);
    pos += n;
    p.send(std::move(m));
    // User input now and then, as a user would type while it all happens.
    if (p.s->state != SshState::Closed && (n & 7) == 3) p.s->send("ls\r", 3);
  }
  bool closed = p.s->state == SshState::Closed;
  if (closed != p.sock.closed) abort();
  if (closed && p.s->is_connected()) abort();
  p.received();
  if (p.read_pos != p.sock.written.size() && !closed) abort();
  return 0;
}
