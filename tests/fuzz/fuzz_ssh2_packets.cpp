// The SSH-2 packet reader and the transport dispatch under hostile bytes:
// whatever follows the server's identification line goes through the
// session's incoming pipeline, either as it is (lengths, padding and
// alignment as the input says) or, when the first byte is odd, as a list of
// payloads framed correctly so that every message type reaches the
// dispatch. The session must end cleanly or go on; its state must agree
// with its socket.
#include <cstdint>
#include <cstdlib>

#include "ssh_peer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool framed = data[0] & 1;
  bool frozen = data[0] & 2;
  data++;
  size--;
  sshtest::Peer p;
  p.start();
  p.identify();
  if (frozen) ssh_freeze(*p.s);
  if (!framed) {
    // In uneven pieces, as a network delivers them.
    size_t pos = 0, step = 1;
    while (pos < size) {
      size_t n = step < size - pos ? step : size - pos;
      p.feed(std::string_view(reinterpret_cast<const char*>(data + pos), n));
      pos += n;
      step = step * 3 % 17 + 1;
    }
  } else {
    // Payloads: a length byte, then that many bytes (type first).
    size_t pos = 0;
    while (pos < size && p.s->state != SshState::Closed) {
      size_t n = data[pos++];
      if (n == 0 || n > size - pos) break;
      SshPacket pkt(data[pos]);
      for (size_t i = 1; i < n; i++) pkt.add_byte(data[pos + i]);
      pos += n;
      p.send(std::move(pkt));
    }
  }
  if (frozen) ssh_unfreeze(*p.s);
  bool closed = p.s->state == SshState::Closed;
  if (closed != p.sock.closed) abort();
  if (closed && p.s->is_connected()) abort();
  // What the client answered must itself be well-formed records.
  p.received();
  if (p.read_pos != p.sock.written.size() && !closed) abort();
  return 0;
}
