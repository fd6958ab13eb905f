// The Telnet back end: the protocol engine of telnet_protocol.h wired to a
// socket, the front end and the keepalive pinger.
#include <memory>
#include <string>

#include "backends/net_backend.h"
#include "backends/pinger.h"
#include "backends/telnet_protocol.h"
#include "config/settings.h"

namespace {

// Sits between the protocol engine and the socket: user data and special commands go into proto_,
// whose output comes back through the TelnetWire methods, while received blocks pass through
// proto_ before the remaining session data is delivered.
class TelnetBackend final : public StreamBackend, public TelnetWire {
 public:
  TelnetBackend(Frontend* fe, const SessionConfig& cfg)
      : StreamBackend(fe), cfg_(cfg), proto_(this, &cfg_) {}
  // Freeing the pinger drops its queued timers, which would otherwise call send_special on a
  // destroyed object. It is still null when connect failed, which pinger_free accepts.
  ~TelnetBackend() override { pinger_free(pinger_); }

  [[nodiscard]] ErrorText connect(const char* host, int port, char** real_host, bool no_delay,
                                  bool keep_alive) {
    ConnectOptions options{.oob_inline = true, .no_delay = no_delay, .keep_alive = keep_alive};
    ErrorText err = net_backend_connect(fe_, cfg_, host, protocol_port(PROT_TELNET, port),
                                        real_host, options, this, &sock_);
    if (err) return err;
    pinger_ = pinger_new(cfg_, this);
    // The engine starts only once sock_ is set, because wire_write discards bytes without a
    // socket.
    proto_.start(cfg_.PassiveTelnet != 0);
    fe_->update_specials_menu();
    return nullptr;
  }

  // Backend
  void apply_settings(const SessionConfig& cfg) override {
    // Must run before cfg_ is overwritten: the pinger compares the old and new intervals, and
    // would see no change afterwards.
    pinger_reconfigure(pinger_, cfg_, cfg);
    cfg_ = cfg;
  }
  int send(const char* data, int len) override {
    if (!sock_) return 0;
    proto_.send_data(data, len);
    // The count comes from wire_write, which updates bufsize_ as the engine writes.
    return bufsize_;
  }
  void resize(int columns, int rows) override {
    // The engine is told the size even without a socket; the last argument says whether one
    // exists.
    proto_.set_size(columns, rows, sock_ != nullptr);
  }
  void send_special(int code) override {
    // A keepalive ping also arrives here, as TS_PING, and is ignored once the socket has closed.
    if (sock_) proto_.send_special(code);
  }
  const SpecialCommand* special_commands() override { return telnet::special_commands(); }
  bool echo_edit_query(int which) override {
    return which == 0 ? proto_.editing() : proto_.echoing();
  }
  void attach_ldisc(Ldisc* ldisc) override { ldisc_ = ldisc; }

  // SocketReceiver
  int receive(int urgency, const char* data, int len) override {
    out_.clear();
    proto_.receive(urgency, data, len, &out_);
    // A block may hold nothing but protocol commands, leaving no data to deliver.
    if (!out_.empty()) deliver(out_.data(), static_cast<int>(out_.size()));
    return 1;
  }

  // TelnetWire
  void wire_write(const char* data, int len, bool urgent) override {
    if (!sock_) return;
    bufsize_ = urgent ? sock_->write_urgent(data, len) : sock_->write(data, len);
  }
  void wire_log(const char* text) override { fe_->log_event(text); }
  void wire_echo_edit_changed() override { backend_ldisc_requery(ldisc_); }

 private:
  // Declared before proto_, which is constructed with a pointer to this copy; apply_settings
  // assigns into it so that its address stays the same.
  SessionConfig cfg_;
  telnet::TelnetProtocol proto_;
  Ldisc* ldisc_ = nullptr;
  Pinger* pinger_ = nullptr;
  std::string out_;
};

[[nodiscard]] ErrorText telnet_start(Frontend* fe, std::unique_ptr<Backend>* out,
                                     const SessionConfig& cfg, const char* host, int port,
                                     char** real_host, bool no_delay, bool keep_alive) {
  auto b = std::make_unique<TelnetBackend>(fe, cfg);
  if (ErrorText err = b->connect(host, port, real_host, no_delay, keep_alive)) return err;
  *out = std::move(b);
  return nullptr;
}

}  // namespace

const BackendKind telnet_backend = {telnet_start, protocol_default_port(PROT_TELNET)};
