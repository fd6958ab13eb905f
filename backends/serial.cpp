// The serial back end: bytes between the terminal and a COM port, breaks,
// line settings changed in mid-session, and modem redial as special
// command 6. One serial session per process: the port is kept here so that
// the message loop can pump it.
#include "backends/serial.h"

#include <memory>

#include "config/settings.h"
#include "transport/serial.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

SerialWindow* g_window = nullptr;
SerialSys* (*g_factory)() = nullptr;
class SerialBackend;
SerialBackend* g_session = nullptr;
// The formatted text of the last failed start; the caller reads it before
// the next start replaces it.
UniqueText g_start_error;

constexpr SpecialCommand kSpecials[] = {{"Break", TS_BRK}, {nullptr, TS_EXITMENU}};

class SerialBackend final : public Backend {
 public:
  SerialBackend(Frontend* fe, const SessionConfig& cfg)
      : fe_(fe),
        sys_(g_factory ? g_factory() : serial_sys_create()),
        port_(sys_.get(), cfg, g_window, deliver_to_frontend, this) {}
  ~SerialBackend() override {
    port_.close();
    if (g_session == this) g_session = nullptr;
  }

  char* open() { return port_.open(); }
  SerialPort& port() { return port_; }

  void apply_settings(const SessionConfig& cfg) override { port_.apply_settings(cfg); }
  int send(const char* data, int len) override {
    buffered_ = port_.send(data, len);
    return buffered_;
  }
  int buffered_amount() override { return buffered_; }
  void resize(int, int) override {}
  void send_special(int code) override {
    if (code == TS_BRK) port_.send_break();
    else if (code == TS_NOP) port_.redial();
  }
  const SpecialCommand* special_commands() override { return kSpecials; }
  bool is_connected() override { return port_.is_open(); }
  int exit_code() override { return port_.is_open() ? -1 : 0; }
  bool can_send() override { return true; }
  bool echo_edit_query(int) override { return false; }
  void attach_ldisc(Ldisc*) override {}
  void attach_log(LogContext*) override {}
  void unthrottle(int) override {}
  int config_tag() override { return 0; }

 private:
  static void deliver_to_frontend(void* ctx, const char* data, int len) {
    static_cast<SerialBackend*>(ctx)->fe_->deliver_output(false, data, len);
  }
  Frontend* fe_;
  std::unique_ptr<SerialSys> sys_;
  SerialPort port_;
  int buffered_ = 0;
};

ErrorText serial_start(Frontend* fe, std::unique_ptr<Backend>* out, const SessionConfig& cfg,
                       const char*, int, char** real_host, bool, bool) {
  auto b = std::make_unique<SerialBackend>(fe, cfg);
  if (char* error = b->open()) {
    g_start_error.reset(error);
    return g_start_error.get();
  }
  if (real_host) *real_host = text_format("COM%d", cfg.PortNumber);
  g_session = b.get();
  fe->update_specials_menu();
  *out = std::move(b);
  return nullptr;
}

}  // namespace

const BackendKind serial_backend = {serial_start, 1};

void serial_set_window(SerialWindow* window) { g_window = window; }
void serial_set_sys_factory(SerialSys* (*factory)()) { g_factory = factory; }

bool serial_pump() {
  if (g_session) return g_session->port().pump();
  static SerialSys* idle = g_factory ? g_factory() : serial_sys_create();
  return idle->wait(false, false, -1) == SerialWake::Message;
}

void serial_close_at_exit() {
  if (g_session) g_session->port().close();
}
