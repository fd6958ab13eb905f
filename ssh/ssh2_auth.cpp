// SSH-2 user authentication: the session's side of the authentication core.
#include "ssh/ssh2_auth.h"

#include "ssh/agent.h"
#include "ssh/ssh.h"
#include "ssh/ssh2_auth_core.h"

// Connects the authentication core to the session: what the core asks of its host becomes a call
// on the session, its front end or the agent. The first ssh2_userauth call creates host and core
// and starts the core; later calls feed it a packet or typed input and report whether access is
// granted. Agent queries here finish within the call and never answer negative, so the core does
// not wait for a late agent reply.
class SessionAuthHost final : public Ssh2AuthHost {
 public:
  explicit SessionAuthHost(SshSession& s) : s_(s) {}
  void send(SshPacket&& p) override { ssh2_pkt_send(s_, std::move(p)); }
  void send_with_padding(SshPacket&& p) override { ssh2_pkt_send_with_padding(s_, std::move(p)); }
  int prompt_user(PromptSet* p, const uint8_t* in, int inlen) override {
    // The core makes its prompt sets without a front end, so it is filled in here.
    p->frontend = s_.fe;
    return s_.fe->prompt_user(p, in, inlen);
  }
  void set_send_allowed(bool on) override { s_.send_ok = on; }
  bool agent_exists() override { return ::agent_exists(); }
  int agent_query(std::span<const uint8_t> request, std::vector<uint8_t>* reply) override {
    return ::agent_query(request, reply) ? 1 : 0;
  }
  void log_event(const char* text) override { ssh_logevent(s_, "%s", text); }
  void terminal_write(const char* text, size_t len) override {
    s_.fe->deliver_output(true, text, int(len));
  }
  void deliver_untrusted_output(const char* text, size_t len) override {
    s_.fe->deliver_untrusted_output(text, int(len));
  }
  void disconnect(const char* c, const char* w, uint32_t code, bool clean) override {
    ssh2_disconnect(s_, c, w, code, clean);
  }
  void fatal(const char* text) override { ssh_fatal(s_, "%s", text); }
  void warn_old_key_format() override { s_.fe->warn_old_key_format(); }
  void set_auth_naming(unsigned bits) override {
    // Clears bits 4 to 6 and sets the new ones: 0x15 with bits 0x20 becomes 0x25.
    s_.packet_naming_context = (s_.packet_naming_context & ~0x70u) | bits;
  }
  std::span<const uint8_t> session_id() const override {
    return {s_.session_id, size_t(s_.session_id_len)};
  }
  unsigned remote_bugs() const override { return s_.remote_bugs; }
  const SessionConfig& config() const override { return *s_.cfg; }
  const char* host_name() const override { return s_.host.c_str(); }
  void authenticated() override {}  // ssh2_userauth answers true from then on

 private:
  SshSession& s_;
};

Ssh2AuthState::Ssh2AuthState() = default;
Ssh2AuthState::~Ssh2AuthState() {
  // The core holds a reference to the host, so it goes first.
  delete core;
  delete host;
}

bool ssh2_userauth(SshSession& s, const uint8_t* in, int inlen, SshPacket* pkt) {
  Ssh2AuthState& a = s.auth;
  if (!a.core) {
    a.host = new SessionAuthHost(s);
    a.core = new Ssh2Auth(*a.host);
    a.core->start();
    return a.core->granted();
  }
  Ssh2Auth& core = *a.core;
  if (core.granted()) return true;
  if (pkt) {
    core.packet(*pkt);
  } else if (inlen > 0) {
    core.input(in, inlen);
  }
  return core.granted();
}
