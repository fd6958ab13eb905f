// The agent relay under hostile channel data: a running session with agent
// forwarding accepted opens an agent channel, and the input is cut into
// CHANNEL_DATA packets (each within the window the client granted), with
// EOF or a second channel now and then. A scripted agent answers each
// request with a reply naming its length. Whatever the lengths say, every
// request the agent sees must be whole and fit its exchange area, and what
// comes back on a channel is a sequence of whole replies or failure
// messages; the session must go on.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ssh/agent.h"
#include "ssh/agentfwd.h"
#include "ssh_peer.h"

namespace {

bool agent_up() { return true; }
bool agent_answer(std::span<const uint8_t> req, std::vector<uint8_t>* reply) {
  if (req.size() < 4 || req.size() > kAgentMaxMessage) abort();
  uint32_t len = uint32_t(req[0]) << 24 | uint32_t(req[1]) << 16 | uint32_t(req[2]) << 8 | req[3];
  if (len != req.size() - 4) abort();
  uint32_t n = uint32_t(req.size());
  *reply = {0, 0, 0, 5, SSH2_AGENT_SIGN_RESPONSE, uint8_t(n >> 24), uint8_t(n >> 16),
            uint8_t(n >> 8), uint8_t(n)};
  return (n & 7) != 3;  // now and then no answer
}
const AgentTransport kAgent = {agent_up, agent_answer};

// Checks that `bytes` is whole replies and failure messages.
void check_answers(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 5) abort();
    uint32_t len = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                   uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    uint8_t type = bytes[at + 4];
    if (!((len == 1 && type == SSH_AGENT_FAILURE) || (len == 5 && type == SSH2_AGENT_SIGN_RESPONSE)))
      abort();
    at += 4 + len;
    if (at > bytes.size()) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  agent_set_transport(&kAgent);
  sshtest::Peer p;
  p.cfg->SshNoAuth = 1;
  p.cfg->NoPTY = 1;
  p.cfg->AgentFwd = 1;
  p.start();
  p.identify();
  p.s->first_kex_done = true;
  ssh2_auth_conn(*p.s, nullptr, 0, nullptr);
  p.send(SshPacket(SSH2_MSG_SERVICE_ACCEPT));
  SshPacket c(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
  c.add_u32(256);
  c.add_u32(7);
  c.add_u32(1 << 20);
  c.add_u32(32768);
  p.send(std::move(c));
  for (int i = 0; i < 3 && p.s->state != SshState::Session; i++) {
    SshPacket r(SSH2_MSG_CHANNEL_SUCCESS);
    r.add_u32(256);
    p.send(std::move(r));
  }
  if (p.s->state != SshState::Session || !p.s->agentfwd_enabled) abort();
  (void)p.received();

  struct Open {
    uint32_t sender, local, window;
    bool closed;
    std::vector<uint8_t> back;
  };
  std::vector<Open> opens;
  opens.reserve(2);  // references into it stay valid
  auto open = [&] {
    SshPacket o(SSH2_MSG_CHANNEL_OPEN);
    o.add_string(std::string_view("auth-agent@openssh.com"));
    uint32_t sender = 100 + uint32_t(opens.size());
    o.add_u32(sender);
    o.add_u32(1 << 20);
    o.add_u32(32768);
    p.send(std::move(o));
    auto r = p.received();
    if (r.size() != 1 || r[0]->type() != SSH2_MSG_CHANNEL_OPEN_CONFIRMATION) abort();
    r[0]->get_u32();
    uint32_t local = r[0]->get_u32();
    opens.push_back({sender, local, r[0]->get_u32(), false, {}});
  };
  auto collect = [&] {
    for (auto& q : p.received()) {
      uint32_t id = q->get_u32();
      for (Open& o : opens) {
        if (o.sender != id) continue;
        if (q->type() == SSH2_MSG_CHANNEL_WINDOW_ADJUST) o.window += q->get_u32();
        if (q->type() == SSH2_MSG_CHANNEL_CLOSE) o.closed = true;
        if (q->type() == SSH2_MSG_CHANNEL_DATA) {
          auto b = q->get_string();
          o.back.insert(o.back.end(), b.begin(), b.end());
        }
      }
    }
  };
  open();

  size_t pos = 0;
  while (pos < size && p.s->state == SshState::Session) {
    uint8_t op = data[pos++];
    Open& o = opens[op & 1 && opens.size() > 1 ? 1 : 0];
    if ((op & 0xE0) == 0xE0) {  // a control step
      if (op & 2 && opens.size() < 2) open();
      if (op & 4 && !o.closed) {
        SshPacket e(SSH2_MSG_CHANNEL_EOF);
        e.add_u32(o.local);
        p.send(std::move(e));
      }
      collect();
      continue;
    }
    // A piece of 1 to 64 bytes, or a long run of its next byte.
    size_t n = op & 0x40 ? 1 + (op & 63) : size_t(op & 63) * 512 + 1;
    std::vector<uint8_t> piece;
    if (op & 0x40) {
      if (n > size - pos) n = size - pos;
      piece.assign(data + pos, data + pos + n);
      pos += n;
    } else {
      piece.assign(n, pos < size ? data[pos++] : 0);
    }
    if (o.closed || piece.empty()) continue;
    if (piece.size() > o.window) piece.resize(o.window);
    if (piece.empty()) continue;
    SshPacket d(SSH2_MSG_CHANNEL_DATA);
    d.add_u32(o.local);
    d.add_string(std::span<const uint8_t>(piece));
    p.send(std::move(d));
    o.window -= uint32_t(piece.size());
    collect();
  }
  if (p.s->state != SshState::Session || !p.fe.fatal.empty()) abort();
  for (const Open& o : opens) check_answers(o.back);
  agent_set_transport(nullptr);
  return 0;
}
