// The Rlogin back end: the login handshake from a privileged source port,
// then bytes both ways unchanged, and window sizes once the server asks.
#include <memory>

#include "backends/net_backend.h"
#include "backends/rlogin_protocol.h"
#include "config/settings.h"

namespace {

// Window sizes flow in two steps: resize always remembers the latest size, but nothing is sent
// until the server's urgent request sets can_send_size_. From then on each resize sends a message
// while the socket is open.
class RloginBackend final : public StreamBackend {
 public:
  // Starts from the configured size, so a request that arrives before the first resize still gets
  // a meaningful answer.
  RloginBackend(Frontend* fe, const SessionConfig& cfg)
      : StreamBackend(fe), columns_(cfg.TermWidth), rows_(cfg.TermHeight) {}

  [[nodiscard]] ErrorText connect(const SessionConfig& cfg, const char* host, int port,
                                  char** real_host, bool no_delay, bool keep_alive) {
    // Urgent data is kept out of line: the server's 0x80 request must not be
    // mistaken for session data.
    ConnectOptions options{.privileged_port = true, .no_delay = no_delay, .keep_alive = keep_alive};
    ErrorText err = net_backend_connect(fe_, cfg, host, protocol_port(PROT_RLOGIN, port),
                                        real_host, options, this, &sock_);
    if (err) return err;
    std::string hs = rlogin::handshake(cfg);
    // The handshake must be the first thing on the stream, so it is written here, before the
    // caller receives the back end and can send through it.
    bufsize_ = sock_->write(hs.data(), static_cast<int>(hs.size()));
    return nullptr;
  }

  // Backend
  void resize(int columns, int rows) override {
    columns_ = columns;
    rows_ = rows;
    if (sock_ && can_send_size_) send_window_size();
  }
  bool echo_edit_query(int) override { return false; }

  // SocketReceiver
  int receive(int urgency, const char* data, int len) override {
    if (urgency == NET_DATA_URGENT) {
      // Urgent blocks never reach the terminal; only the first byte is examined, and any other
      // value is dropped.
      if (len > 0 && static_cast<unsigned char>(data[0]) == rlogin::kWindowRequest) {
        can_send_size_ = true;
        // Answers at once with the stored size, which covers resizes made before the request.
        if (sock_) send_window_size();
      }
      return 1;
    }
    // Only the first ordinary block can lose a byte. If it is 00 'h' 'i', skip is 1 and "hi" is
    // delivered; if it is a lone 00, len equals skip and nothing is delivered.
    int skip = rlogin::strip_acknowledgement(&first_byte_, data, len);
    if (len > skip) deliver(data + skip, len - skip);
    return 1;
  }

 private:
  void send_window_size() {
    std::string msg = rlogin::window_size_message(columns_, rows_);
    bufsize_ = sock_->write(msg.data(), static_cast<int>(msg.size()));
  }

  bool first_byte_ = true;
  bool can_send_size_ = false;
  int columns_, rows_;
};

[[nodiscard]] ErrorText rlogin_start(Frontend* fe, std::unique_ptr<Backend>* out,
                                     const SessionConfig& cfg, const char* host, int port,
                                     char** real_host, bool no_delay, bool keep_alive) {
  auto b = std::make_unique<RloginBackend>(fe, cfg);
  // The back end is handed over only after connect succeeds; otherwise it is destroyed on return.
  if (ErrorText err = b->connect(cfg, host, port, real_host, no_delay, keep_alive)) return err;
  *out = std::move(b);
  return nullptr;
}

}  // namespace

const BackendKind rlogin_backend = {rlogin_start, protocol_default_port(PROT_RLOGIN)};
