// Fuzz target for the authentication core's message handling: whatever a
// server (and an agent) sends, in any order, under a few settings. The
// input is a settings byte, then records of a 2-byte length and bytes:
// records starting with 0xFF are agent replies, the others packets (type
// byte first). Prompts are answered, or cancelled when the settings byte
// says so.
#include <cstdint>
#include <cstring>

#include "../ssh/auth_fakes.h"
#include "ssh/ident.h"

namespace {

struct FuzzHost : FakeAuthHost {
  bool cancel_prompts = false;
  std::vector<std::vector<uint8_t>> agent_replies;
  size_t next_reply = 0;
  int prompt_user(PromptSet* p, const uint8_t*, int) override {
    if (cancel_prompts) return 0;
    for (int i = 0; i < p->n_prompts; i++)
      std::snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "x");
    return 1;
  }
  bool agent_exists() override { return !agent_replies.empty(); }
  int agent_query(std::span<const uint8_t>, std::vector<uint8_t>* reply) override {
    if (next_reply >= agent_replies.size()) return 0;
    *reply = agent_replies[next_reply++];
    return 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FuzzHost h;
  uint8_t flags = data[0];
  h.cfg.AuthKI = flags & 1;
  h.cfg.ChangeUsername = (flags >> 1) & 1;
  h.cancel_prompts = (flags >> 2) & 1;
  h.bugs = (flags & 8) ? (bug_pk_session_id | bug_rsa_padding) : 0;
  if (flags & 16) h.cfg.UserName[0] = 0;
  std::vector<std::vector<uint8_t>> packets;
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = size_t(data[at]) << 8 | data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> rec(data + at, data + at + n);
    at += n;
    if (!rec.empty() && rec[0] == 0xFF)
      h.agent_replies.emplace_back(rec.begin() + 1, rec.end());
    else if (!rec.empty())
      packets.push_back(std::move(rec));
  }
  Ssh2Auth a(h);
  a.start();
  for (auto& rec : packets) {
    std::vector<uint8_t> full(SshPacket::kHeader, 0);
    full.insert(full.end(), rec.begin(), rec.end());
    SshPacket p(std::span<const uint8_t>(full), 0);
    a.packet(p);
    if (a.state() == AuthState::Done) break;
  }
  return 0;
}
