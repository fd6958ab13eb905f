// The Raw back end: a TCP stream passed through unchanged both ways.
#include <memory>

#include "backends/net_backend.h"
#include "config/settings.h"

namespace {

class RawBackend final : public Backend, public SocketReceiver {
 public:
  explicit RawBackend(Frontend* fe) : fe_(fe) {}
  ~RawBackend() override {
    if (sock_) sock_->close();
  }

  ErrorText connect(const SessionConfig& cfg, const char* host, int port, char** real_host,
                    bool no_delay, bool keep_alive) {
    return net_backend_connect(fe_, cfg, host, port < 0 ? 23 : port, real_host, false, true,
                               no_delay, keep_alive, this, &sock_);
  }

  // Backend
  void apply_settings(const SessionConfig&) override {}
  int send(const char* data, int len) override {
    if (!sock_) return 0;
    bufsize_ = sock_->write(data, len);
    return bufsize_;
  }
  int buffered_amount() override { return bufsize_; }
  void resize(int, int) override {}
  void send_special(int) override {}
  const SpecialCommand* special_commands() override { return nullptr; }
  bool is_connected() override { return sock_ != nullptr; }
  int exit_code() override { return sock_ ? -1 : 0; }
  bool can_send() override { return true; }
  bool echo_edit_query(int) override { return true; }
  void attach_ldisc(Ldisc*) override {}
  void attach_log(LogContext*) override {}
  void unthrottle(int held) override {
    if (sock_) sock_->set_frozen(held > kMaxHeldOutput);
  }
  int config_tag() override { return 0; }

  // SocketReceiver
  void log(int kind, const NetAddress* addr, int port, const char* error, int) override {
    net_backend_log(fe_, kind, addr, port, error);
  }
  int closing(const char* error, int, int) override {
    if (sock_) {
      sock_->close();
      sock_ = nullptr;
      fe_->notify_remote_exit();
    }
    if (error) {
      fe_->log_event(error);
      fe_->fatal_error("%s", error);
    }
    return 0;
  }
  int receive(int, const char* data, int len) override {
    int held = fe_->deliver_output(false, data, len);
    if (sock_) sock_->set_frozen(held > kMaxHeldOutput);
    return 1;
  }
  void sent(int queued) override { bufsize_ = queued; }
  int accepting(NetHandle) override { return 1; }

 private:
  Frontend* fe_;
  NetSocket* sock_ = nullptr;
  int bufsize_ = 0;
};

ErrorText raw_start(Frontend* fe, std::unique_ptr<Backend>* out, const SessionConfig& cfg,
                    const char* host, int port, char** real_host, bool no_delay,
                    bool keep_alive) {
  auto b = std::make_unique<RawBackend>(fe);
  if (ErrorText err = b->connect(cfg, host, port, real_host, no_delay, keep_alive)) return err;
  *out = std::move(b);
  return nullptr;
}

}  // namespace

const BackendKind raw_backend = {raw_start, 1};
