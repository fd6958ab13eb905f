// The agent protocol's SSH-2 messages and the choice of transport.
#include "ssh/agent.h"

namespace {

// Most significant byte first, as read_u32 expects: 300 goes out as 00 00 01 2C.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

void put_string(std::vector<uint8_t>& out, std::span<const uint8_t> s) {
  put_u32(out, uint32_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A cursor over a reply body; a failed get leaves ok false and answers empty.
struct Cursor {
  std::span<const uint8_t> rest;
  bool ok = true;
  uint32_t u32() {
    // A failure sticks: once ok is false, later reads fail too, even if bytes remain, so a caller
    // can make several reads and test ok once.
    if (!ok || rest.size() < 4) return ok = false, 0;
    uint32_t v = read_u32(rest.data());
    rest = rest.subspan(4);
    return v;
  }
  std::span<const uint8_t> string() {
    if (!ok || rest.size() < 4) return ok = false, std::span<const uint8_t>();
    uint32_t n = read_u32(rest.data());
    // Subtracting from the size, already known to be at least 4, cannot wrap, whereas adding 4 to
    // a hostile n could in 32 bits.
    if (n > rest.size() - 4) return ok = false, std::span<const uint8_t>();
    std::span<const uint8_t> s = rest.subspan(4, n);
    rest = rest.subspan(4 + size_t(n));
    return s;
  }
};

// The body after the type byte, when the reply is whole and of `type`.
bool body_of(std::span<const uint8_t> reply, int type, std::span<const uint8_t>* body) {
  // A matching type also proves that the reply has at least 5 bytes, so skipping the length and
  // type below stays in range; the body may be empty.
  if (agent_reply_type(reply) != type) return false;
  *body = reply.subspan(5);
  return true;
}

std::vector<uint8_t> framed(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  // The length counts the type byte but not itself, so an empty body gives length 1 and a 5-byte
  // message.
  put_u32(out, uint32_t(body.size() + 1));
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Borrowed, not owned: an installed transport must outlive its use here.
const AgentTransport* g_override = nullptr;

}  // namespace

std::vector<uint8_t> agent_list_request() { return framed(SSH2_AGENTC_REQUEST_IDENTITIES, {}); }

std::vector<uint8_t> agent_sign_request(std::span<const uint8_t> blob,
                                        std::span<const uint8_t> data, uint32_t flags) {
  std::vector<uint8_t> body;
  put_string(body, blob);
  put_string(body, data);
  put_u32(body, flags);
  return framed(SSH2_AGENTC_SIGN_REQUEST, body);
}

int agent_reply_type(std::span<const uint8_t> reply) {
  if (reply.size() < 5) return -1;
  if (read_u32(reply.data()) != reply.size() - 4) return -1;
  return reply[4];
}

bool agent_parse_keys(std::span<const uint8_t> reply, std::vector<AgentKey>* keys) {
  keys->clear();
  std::span<const uint8_t> body;
  if (!body_of(reply, SSH2_AGENT_IDENTITIES_ANSWER, &body)) return false;
  Cursor c{body};
  uint32_t n = c.u32();
  // Each key is two strings: at least 8 bytes.
  if (!c.ok || n > c.rest.size() / 8) return false;
  // The count is already bounded by the bytes left, so a reply cannot force a huge allocation: 20
  // bytes left allow at most 2 keys.
  keys->reserve(n);
  for (uint32_t i = 0; i < n; i++) {
    AgentKey k;
    k.blob = c.string();
    k.comment = c.string();
    if (!c.ok) {
      // Drops the keys read so far, so failure never leaves a partial list.
      keys->clear();
      return false;
    }
    keys->push_back(k);
  }
  return true;
}

bool agent_parse_signature(std::span<const uint8_t> reply, std::span<const uint8_t>* sig) {
  std::span<const uint8_t> body;
  if (!body_of(reply, SSH2_AGENT_SIGN_RESPONSE, &body)) return false;
  Cursor c{body};
  *sig = c.string();
  // A malformed string leaves *sig empty, while a reply of another type leaves it untouched.
  return c.ok;
}

size_t agent_reply_size(const uint8_t* block, size_t available) {
  if (available < 4) return 0;
  uint32_t n = read_u32(block);
  // With 8192 available, n may be at most 8188.
  if (n > available - 4) return 0;
  return 4 + size_t(n);
}

void agent_set_transport(const AgentTransport* t) { g_override = t; }

static const AgentTransport& transport() {
  return g_override ? *g_override : agent_platform_transport();
}

bool agent_exists() { return transport().exists(); }

bool agent_query(std::span<const uint8_t> request, std::vector<uint8_t>* reply) {
  reply->clear();
  // The limit covers the length field too: 8192 bytes pass, 8193 do not.
  if (request.size() > kAgentMaxMessage) return false;
  return transport().query(request, reply);
}
