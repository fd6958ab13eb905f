// serial_line.exe: the serial back end without a window, driven from stdin,
// for the Wine serial tests (tests/frontend/test_serial_wine.py).
//
//   serial_line.exe list      prints the machine's COM ports as the settings
//                             panel's list has them ("COM1\t1|COM11\t11|...")
//   serial_line.exe PORT BAUD
// prints "open" once the port is configured (or "error: TEXT"), then takes
// commands a line at a time:
//   baud N      apply_settings with SerialBaudRate N; prints "applied N"
//   break       special command Break; prints "break MS" (how long it took)
//   send TEXT   sends TEXT; prints "sent"
//   quit        closes the port; prints "closed"
// Received bytes are printed as "got TEXT" lines as they arrive. Between
// commands the message loop runs the serial pump, as morva.exe's does.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "backends/serial.h"
#include "transport/serial.h"
#include "util/memory.h"
#include "config/settings.h"

namespace {

class PrintingFrontend final : public Frontend {
 public:
  int deliver_output(bool, const char* data, int len) override {
    printf("got %.*s\n", len, data);
    fflush(stdout);
    return 0;
  }
  void deliver_untrusted_output(const char*, int) override {}
  int prompt_user(PromptSet*, const unsigned char*, int) override { return 0; }
  void log_event(const char*) override {}
  void fatal_error(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
  }
  void notify_remote_exit() override {}
  void update_specials_menu() override {}
  int verify_host_key(const char*, int, const char*, const char*, const char*, QuestionCallback,
                      void*) override {
    return 0;
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 0;
  }
  void set_busy_status(int) override {}
};

constexpr UINT kMsgCommand = WM_APP + 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "list") == 0) {
    char* ports = serial_list_ports(nullptr);
    printf("%s\n", ports);
    mem_free(ports);
    return 0;
  }
  if (argc < 3) return 2;
  static SessionConfig cfg;
  settings_defaults(cfg);
  cfg.Protocol = PROT_SERIAL;
  cfg.PortNumber = atoi(argv[1]);
  cfg.SerialBaudRate = atoi(argv[2]);
  cfg.HostName[0] = 0;
  PrintingFrontend fe;
  std::unique_ptr<Backend> backend;
  char* real = nullptr;
  if (ErrorText e = serial_backend.start(&fe, &backend, cfg, "", cfg.PortNumber, &real, false,
                                         false)) {
    printf("error: %s\n", e);
    return 1;
  }
  printf("open %s\n", real);
  fflush(stdout);
  DWORD main_thread = GetCurrentThreadId();
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
  std::thread reader([main_thread] {
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
      line[strcspn(line, "\r\n")] = 0;
      PostThreadMessageA(main_thread, kMsgCommand, 0, LPARAM(_strdup(line)));
    }
    PostThreadMessageA(main_thread, kMsgCommand, 0, LPARAM(_strdup("quit")));
  });
  reader.detach();
  for (;;) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != kMsgCommand) continue;
      std::string cmd = reinterpret_cast<char*>(msg.lParam);
      free(reinterpret_cast<char*>(msg.lParam));
      if (cmd.rfind("baud ", 0) == 0) {
        cfg.SerialBaudRate = atoi(cmd.c_str() + 5);
        backend->apply_settings(cfg);
        printf("applied %d\n", cfg.SerialBaudRate);
      } else if (cmd == "break") {
        // The performance counter: Wine's tick count moves in steps of
        // several milliseconds, too coarse for a 100 ms hold.
        LARGE_INTEGER freq, t0, t1;
        QueryPerformanceFrequency(&freq);
        QueryPerformanceCounter(&t0);
        backend->send_special(TS_BRK);
        QueryPerformanceCounter(&t1);
        printf("break %lu\n",
               static_cast<unsigned long>((t1.QuadPart - t0.QuadPart) * 1000 / freq.QuadPart));
      } else if (cmd.rfind("send ", 0) == 0) {
        backend->send(cmd.c_str() + 5, int(cmd.size() - 5));
        printf("sent\n");
      } else if (cmd == "quit") {
        backend.reset();
        printf("closed\n");
        fflush(stdout);
        return 0;
      }
      fflush(stdout);
    }
    while (!serial_pump()) {
    }
  }
}
