// What the TCP back ends (Raw, Telnet, Rlogin) share: looking the host up
// and connecting through the proxy layer, the socket-layer log lines, and
// the socket bookkeeping of a back end that owns one TCP stream.
#pragma once
#include "backends/backend.h"
#include "transport/proxy.h"

// Logs "Looking up host ...", resolves `host` and connects to it at `port`.
// On success `*sock` holds the new socket and `*real_host` the name the
// lookup reported (a new text); on failure returns the error text and sets
// neither.
[[nodiscard]] ErrorText net_backend_connect(Frontend* fe, const SessionConfig& cfg,
                                            const char* host, int port, char** real_host,
                                            ConnectOptions options, SocketReceiver* receiver,
                                            NetSocket** sock);

// The receiver's `log` callback: "Connecting to %s port %d" (kind 0) or
// "Failed to connect to %s: %s" (kind 1).
void net_backend_log(Frontend* fe, int kind, const NetAddress* addr, int port, ErrorText error);

// The freeze rule of every back end: stop reading while the front end holds
// more than 4096 bytes of undisplayed output.
inline constexpr int kMaxHeldOutput = 4096;

// A back end over one TCP stream. It owns the socket, counts what is still
// unsent, ends the session when the socket closes and applies the freeze
// rule; the protocols override what they do differently.
class StreamBackend : public Backend, public SocketReceiver {
 public:
  explicit StreamBackend(Frontend* fe) : fe_(fe) {}
  ~StreamBackend() override {
    if (sock_) sock_->close();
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
  // A connection that ended in an error has no clean exit status.
  int exit_code() override { return sock_ ? -1 : lost_ ? kExitCodeConnectionLost : 0; }
  bool can_send() override { return true; }
  void attach_ldisc(Ldisc*) override {}
  void attach_log(LogContext*) override {}
  void unthrottle(int held) override {
    if (sock_) sock_->set_frozen(held > kMaxHeldOutput);
  }
  int config_tag() override { return 0; }

  // SocketReceiver
  void log(int kind, const NetAddress* addr, int port, ErrorText error, int) override {
    net_backend_log(fe_, kind, addr, port, error);
  }
  // Closes the socket and tells the front end the session ended. An error
  // text goes to the event log and the fatal-error report first, so that
  // the report is seen (and decides the exit code) before the end of the
  // session is acted on, and the session counts as lost, not as a clean exit.
  int closing(ErrorText error, int, int) override {
    bool had_socket = sock_ != nullptr;
    if (sock_) {
      sock_->close();
      sock_ = nullptr;
    }
    if (error) {
      lost_ = true;
      fe_->log_event(error);
      fe_->fatal_error("%s", error);
    }
    if (had_socket) fe_->notify_remote_exit();
    return 0;
  }
  void sent(int queued) override { bufsize_ = queued; }
  int accepting(NetHandle) override { return 1; }

 protected:
  // Hands received session data to the front end and freezes the socket
  // while the front end holds too much of it.
  void deliver(const char* data, int len) {
    int held = fe_->deliver_output(false, data, len);
    if (sock_) sock_->set_frozen(held > kMaxHeldOutput);
  }

  Frontend* fe_;
  NetSocket* sock_ = nullptr;
  int bufsize_ = 0;
  bool lost_ = false;
};
