// The Raw back end: a TCP stream passed through unchanged both ways.
#include <memory>

#include "backends/net_backend.h"
#include "config/settings.h"

namespace {

// Adds almost nothing to StreamBackend: sending, closing and the freeze rule are inherited, and
// received blocks go straight to deliver.
class RawBackend final : public StreamBackend {
 public:
  explicit RawBackend(Frontend* fe) : StreamBackend(fe) {}

  [[nodiscard]] ErrorText connect(const SessionConfig& cfg, const char* host, int port,
                                  char** real_host, bool no_delay, bool keep_alive) {
    ConnectOptions options{.oob_inline = true, .no_delay = no_delay, .keep_alive = keep_alive};
    // sock_ is set only on success, so after a failure the destructor has no socket to close.
    return net_backend_connect(fe_, cfg, host, protocol_port(PROT_RAW, port), real_host, options,
                               this, &sock_);
  }

  // Says yes to both local editing and local echo, since no negotiation here could hand either to
  // the server.
  bool echo_edit_query(int) override { return true; }
  int receive(int, const char* data, int len) override {
    deliver(data, len);
    return 1;
  }
};

[[nodiscard]] ErrorText raw_start(Frontend* fe, std::unique_ptr<Backend>* out,
                                  const SessionConfig& cfg, const char* host, int port,
                                  char** real_host, bool no_delay, bool keep_alive) {
  auto b = std::make_unique<RawBackend>(fe);
  // On an error the unique_ptr destroys the half-built back end and `*out` stays untouched.
  if (ErrorText err = b->connect(cfg, host, port, real_host, no_delay, keep_alive)) return err;
  *out = std::move(b);
  return nullptr;
}

}  // namespace

const BackendKind raw_backend = {raw_start, protocol_default_port(PROT_RAW)};
