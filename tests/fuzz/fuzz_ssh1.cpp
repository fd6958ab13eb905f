// SSH-1 under hostile input: the packet reader fed raw bytes after the
// server's identification line (lengths, padding and CRCs as the input
// says), or, past encryption, framed messages with arbitrary types and
// bodies for the login routine (after USER) or the running session, mixed
// with user input, terminal backlog changes, resizes and special commands.
// With an agent (a fake one) the agent's keys, agent forwarding and its
// channels take part too. The session must end cleanly or go on; its state
// must agree with its socket, and what the client wrote must be well-formed
// packets.
#include <cstdint>
#include <cstdlib>

#include "ssh/agent.h"
#include "ssh1_peer.h"

namespace {

constexpr uint8_t kTypes[16] = {1, 7, 14, 15, 17, 18, 20, 21, 22, 23, 24, 25, 27, 29, 31, 71};

// An agent whose answers echo the request's type back with a few bytes, or
// nothing for type 0, so that both relay outcomes occur.
bool fake_agent_exists() { return true; }
bool fake_agent_query(std::span<const uint8_t> req, std::vector<uint8_t>* reply) {
  if (req.size() < 5 || req[4] == 0) return false;
  *reply = {0, 0, 0, 3, req[4], 1, 2};
  return true;
}
const AgentTransport kAgent = {fake_agent_exists, fake_agent_query};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t mode = data[0];
  data++;
  size--;
  sshtest::Ssh1Peer p;
  p.cfg->AuthTIS = mode & 4;
  p.cfg->NoPTY = mode & 8;
  p.cfg->Compression = mode & 16;
  if (mode & 32) p.cfg->BugIgnore1 = FORCE_ON;
  p.cfg->AgentFwd = mode & 64;
  agent_set_transport(mode & 128 ? &kAgent : nullptr);

  if ((mode & 3) == 0) {
    p.start();
    p.identify();
    size_t pos = 0, step = 1;
    while (pos < size && p.s->state != SshState::Closed) {
      size_t n = step < size - pos ? step : size - pos;
      p.feed(data + pos, n);
      pos += n;
      step = step * 5 % 23 + 1;
    }
  } else {
    bool ok = (mode & 3) == 1 ? p.to_user(1u << 3, 1u << 3 | 1u << 5 | 1u << 16) : p.to_session();
    if (!ok) abort();
    size_t pos = 0;
    while (pos + 2 <= size && p.s->state != SshState::Closed) {
      uint8_t op = data[pos++];
      size_t n = data[pos++];
      if (n > size - pos) n = size - pos;
      const uint8_t* body = data + pos;
      pos += n;
      switch (op >> 6) {
        case 0:
        case 1: {  // a message, any type when bit 5 says so
          uint8_t type = op & 32 ? (n ? body[0] : 0) : kTypes[op & 15];
          // The server's side follows into compression when it agrees.
          bool agree = p.s->ssh1 && p.s->ssh1->login == Ssh1LoginState::Done &&
                       p.s->ssh1->session == Ssh1SessionState::AwaitCompressionReply &&
                       type == SSH1_SMSG_SUCCESS;
          if (agree) p.received();
          p.send(Ssh1Packet(type, std::span<const uint8_t>(body, n)));
          if (agree && p.s->ssh1 && p.s->ssh1->bpp.compressed()) {
            p.to_client.start_compression(&ssh_zlib);
            p.from_client.start_compression(&ssh_zlib);
          }
          break;
        }
        case 2: p.s->send(reinterpret_cast<const char*>(body), int(n)); break;
        default:
          p.fe.held = int(n) * 256;
          p.s->unthrottle(p.fe.held);
          p.s->send_special(int(n % 34));
          p.s->resize(int(n), int(op));
          (void)p.s->special_commands();
          break;
      }
    }
  }
  if (p.s->frozen && p.s->state != SshState::Closed) ssh_unfreeze(*p.s);
  bool closed = p.s->state == SshState::Closed;
  if (closed != p.sock.closed) abort();
  if (closed && p.s->is_connected()) abort();
  p.received();
  if (!closed && p.read_pos != p.sock.written.size()) abort();
  agent_set_transport(nullptr);
  return 0;
}
