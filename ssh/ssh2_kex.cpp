// SSH-2 key exchange: the session's side of the exchange core.
#include "ssh/ssh2_kex.h"

#include "ssh/ssh.h"
#include "ssh/ssh2_kex_core.h"

// Adapts a session to the interface the exchange core talks through, and feeds the core from the
// session's entry points. ssh2_kex makes the host and core on its first call, then passes on a
// packet, a re-exchange reason or a plain start. The core calls back through SessionKexHost to
// send, ask the user and install keys. After ssh2_kex and ssh2_kex_count, sync copies the core's
// progress flag and session identifier back into the session.
class SessionKexHost final : public Ssh2KexHost {
 public:
  explicit SessionKexHost(SshSession& s) : s_(s) {}
  void send_now(SshPacket&& p) override { ssh2_pkt_send_now(s_, std::move(p)); }
  void set_queueing(bool on) override { s_.queueing = on; }
  void dequeue() override { ssh2_pkt_dequeue(s_); }
  void freeze() override { ssh_freeze(s_); }
  void unfreeze() override { ssh_unfreeze(s_); }
  void log_event(const char* text) override { ssh_logevent(s_, "%s", text); }
  // Static so that it can serve as a plain callback: the session travels as the context pointer,
  // and the late verdict goes to the core's answer().
  static void answered(void* ctx, int result) {
    SshSession& s = *static_cast<SshSession*>(ctx);
    s.kex.core->answer(result);
  }
  int verify_host_key(const char* host, int port, const char* type, const char* text,
                      const char* fp) override {
    return s_.fe->verify_host_key(host, port, type, text, fp, answered, &s_);
  }
  int confirm_weak_algorithm(const char* kind, const char* name) override {
    return s_.fe->confirm_weak_algorithm(kind, name, answered, &s_);
  }
  static Ssh2NewKeys convert(const Ssh2DirectionKeys& k) {
    Ssh2NewKeys n;
    n.cipher = k.cipher;
    n.mac = k.mac;
    n.compressor = k.compressor;
    n.key = k.key;
    n.iv = k.iv;
    n.mac_key = k.mac_key;
    n.reset_sequence = k.reset_sequence;
    return n;
  }
  void set_outgoing_keys(const Ssh2DirectionKeys& k) override {
    // (convert carries reset_sequence: strict mode restarts the numbering.)
    s_.bpp.set_outgoing(convert(k));
    s_.outgoing_data_size = 0;
  }
  void set_incoming_keys(const Ssh2DirectionKeys& k) override {
    s_.bpp.set_incoming(convert(k));
    s_.incoming_data_size = 0;
  }
  void disconnect(const char* c, const char* w, uint32_t code, bool clean) override {
    ssh2_disconnect(s_, c, w, code, clean);
  }
  void fatal(const char* text) override { ssh_fatal(s_, "%s", text); }
  void set_busy_status(int st) override { s_.fe->set_busy_status(st); }
  // Replaces just the three key-exchange naming bits and keeps the rest of the context; 0 clears
  // all three.
  void set_kex_naming(unsigned bits) override {
    s_.packet_naming_context = (s_.packet_naming_context & ~unsigned(kNameDhGroup | kNameDhGex | kNameEcdh)) | bits;
  }
  void random(uint8_t* o, size_t len) override { s_.random(o, len); }
  const char* host_name() const override { return s_.host.c_str(); }
  int port() const override { return s_.port; }
  const std::string& our_version() const override { return s_.v_c; }
  const std::string& server_version() const override { return s_.v_s; }
  unsigned remote_bugs() const override { return s_.remote_bugs; }
  const SessionConfig& config() const override { return *s_.cfg; }
  bool closed() const override { return s_.state == SshState::Closed; }

 private:
  SshSession& s_;
};

Ssh2KexState::Ssh2KexState() = default;
// The core holds a reference to the host, so it is deleted first. Both types are complete here, as
// delete requires.
Ssh2KexState::~Ssh2KexState() {
  delete core;
  delete host;
}

namespace {
// The copy is skipped while the identifier is empty, which lasts until the first host key has been
// accepted.
void sync(SshSession& s) {
  Ssh2Kex& k = *s.kex.core;
  s.kex_in_progress = k.in_progress();
  auto id = k.session_id();
  s.session_id_len = int(id.size());
  if (!id.empty()) memcpy(s.session_id, id.data(), id.size());
}
}  // namespace

bool ssh2_kex(SshSession& s, const char* reason, int inlen, SshPacket* pkt) {
  if (!s.kex.core) {
    s.kex.host = new SessionKexHost(s);
    s.kex.core = new Ssh2Kex(*s.kex.host);
  }
  Ssh2Kex& k = *s.kex.core;
  bool r = false;
  if (pkt) {
    r = k.handle_packet(*pkt);
  } else if (inlen > 0) {
    // User input never reaches the core; the answer just tells whether it is idle.
    r = k.state() == Ssh2Kex::State::Idle;
  } else if (reason) {
    k.request_rekey(reason);
  } else {
    k.start();
  }
  // Tested again because the calls above can end the session through the host.
  if (s.kex.core) sync(s);
  return r;
}

bool ssh2_kex_count(SshSession& s, size_t incoming, size_t outgoing) {
  // False tells the caller to go by its own counts.
  if (!s.kex.core) return false;
  if (incoming) s.kex.core->count_incoming(incoming);
  if (outgoing) s.kex.core->count_outgoing(outgoing);
  if (s.kex.core) sync(s);
  return true;
}

bool ssh2_kex_strict_initial(const SshSession& s) {
  return s.kex.core && s.kex.core->strict_initial();
}

void ssh2_kex_apply_settings(SshSession& s, const SessionConfig& old_cfg,
                             const SessionConfig& new_cfg) {
  if (s.kex.core) s.kex.core->apply_settings(old_cfg, new_cfg);
}
