// The Raw back end: a TCP stream passed through unchanged both ways.
#include <memory>

#include "backends/net_backend.h"
#include "config/settings.h"

namespace {

class RawBackend final : public StreamBackend {
 public:
  explicit RawBackend(Frontend* fe) : StreamBackend(fe) {}

  ErrorText connect(const SessionConfig& cfg, const char* host, int port, char** real_host,
                    bool no_delay, bool keep_alive) {
    return net_backend_connect(fe_, cfg, host, port < 0 ? 23 : port, real_host, false, true,
                               no_delay, keep_alive, this, &sock_);
  }

  bool echo_edit_query(int) override { return true; }
  int receive(int, const char* data, int len) override {
    deliver(data, len);
    return 1;
  }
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
