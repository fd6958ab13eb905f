// portfwd_probe: the SSH back end with port forwardings, without a window,
// for the live forwarding check (portfwd_live.py). Built natively and for
// Win32 (run under Wine), so that both socket layers are exercised.
//
//   portfwd_probe HOST PORT USER PASSWORD FORWARDINGS
//
// FORWARDINGS is the stored form of the setting: entries ended by ",",
// "=" between source and destination ("L8080=localhost:80,D1080,").
// The host key is accepted and the password answers the prompt. Every
// event-log line is printed as "event: TEXT". The probe also listens on a
// loopback port of its own, printed as "control: PORT", for lines:
//   set FORWARDINGS   the mid-session settings change (apply_settings)
//   quit              close the session and exit
// It exits 0 after "quit", 1 when the session ends by itself.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "backends/backend.h"
#include "config/settings.h"
#include "ssh/ssh.h"
#include "transport/network.h"
#include "util/memory.h"

namespace {

class ProbeFrontend final : public Frontend {
 public:
  std::string password;
  int deliver_output(bool, const char*, int) override { return 0; }
  void deliver_untrusted_output(const char*, int) override {}
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    for (int i = 0; i < p->n_prompts; i++)
      std::snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", password.c_str());
    return 1;
  }
  void log_event(const char* text) override {
    std::printf("event: %s\n", text);
    std::fflush(stdout);
  }
  void fatal_error(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char buf[2048];
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::printf("fatal: %s\n", buf);
    std::fflush(stdout);
  }
  void notify_remote_exit() override { ended = true; }
  void update_specials_menu() override {}
  int verify_host_key(const char*, int, const char*, const char*, const char*, QuestionCallback,
                      void*) override {
    return 1;
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 1;
  }
  void set_busy_status(int) override {}
  bool ended = false;
};

// The stored form to the in-memory list (NUL-separated, tab before the
// destination, an empty entry at the end).
void set_forwardings(SessionConfig& cfg, const char* stored) {
  std::memset(cfg.PortForwardings, 0, sizeof cfg.PortForwardings);
  size_t n = 0;
  for (const char* p = stored; *p && n + 2 < sizeof cfg.PortForwardings; p++)
    cfg.PortForwardings[n++] = *p == ',' ? '\0' : *p == '=' ? '\t' : *p;
}

struct Control final : SocketReceiver {
  NetSocket* listener = nullptr;
  NetSocket* conn = nullptr;
  std::string line;
  Backend* backend = nullptr;
  SessionConfig* cfg = nullptr;
  bool quit = false;

  void log(int, const NetAddress*, int, ErrorText, int) override {}
  int closing(ErrorText, int, int) override {
    if (conn) conn->close();
    conn = nullptr;
    return 0;
  }
  int receive(int, const char* data, int len) override {
    line.append(data, size_t(len));
    size_t eol;
    while ((eol = line.find('\n')) != std::string::npos) {
      std::string cmd = line.substr(0, eol);
      line.erase(0, eol + 1);
      if (!cmd.empty() && cmd.back() == '\r') cmd.pop_back();
      if (cmd.rfind("set ", 0) == 0) {
        set_forwardings(*cfg, cmd.c_str() + 4);
        backend->apply_settings(*cfg);
        std::printf("applied\n");
      } else if (cmd == "quit") {
        quit = true;
      }
      std::fflush(stdout);
    }
    return 1;
  }
  void sent(int) override {}
  int accepting(NetHandle h) override {
    if (conn) return 1;  // one controller
    conn = net_adopt(h, this);
    conn->set_frozen(false);
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: portfwd_probe HOST PORT USER PASSWORD FORWARDINGS\n");
    return 2;
  }
  net_init();
  net_set_window(net_create_event_window());

  ProbeFrontend fe;
  fe.password = argv[4];
  auto cfg = std::make_unique<SessionConfig>();
  settings_defaults(*cfg);
  std::snprintf(cfg->UserName, sizeof cfg->UserName, "%s", argv[3]);
  cfg->SshNoShell = 1;  // a forwarding-only session
  set_forwardings(*cfg, argv[5]);

  Control control;
  control.cfg = cfg.get();
  control.listener = net_listen(nullptr, 0, &control, true, ADDRTYPE_IPV4);
  if (control.listener->socket_error()) {
    std::printf("fatal: control listener: %s\n", control.listener->socket_error());
    return 2;
  }
  std::printf("control: %d\n", net_socket_local_port(control.listener));
  std::fflush(stdout);

  std::unique_ptr<Backend> b;
  char* real_host = nullptr;
  ErrorText err = ssh_backend.start(&fe, &b, *cfg, argv[1], std::atoi(argv[2]), &real_host, true,
                                    false);
  mem_free(real_host);
  if (err) {
    std::printf("fatal: %s\n", err);
    return 1;
  }
  control.backend = b.get();
  while (!control.quit && !fe.ended) net_poll_once(200);
  int code = control.quit ? 0 : 1;
  b.reset();
  if (control.conn) control.conn->close();
  control.listener->close();
  std::printf("exit: %d\n", code);
  std::fflush(stdout);
  net_cleanup();
  return code;
}
