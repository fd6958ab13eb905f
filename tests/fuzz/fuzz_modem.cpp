// The modem dialer under hostile replies: whatever the modem sends, with
// time passing at chosen points, the dialer stays within its states, its
// reply line stays within bounds, and it only ever sends the commands it
// was configured with. The first byte picks the print, prefix and redial
// options; each following byte 0xFF advances the clock past the timers,
// 0xFE presses Cancel, 0xFD the redial button; every other byte comes from
// the modem.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/transport/serial_fakes.h"
#include "util/memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_fake_now = 1000;
  timer_reset_for_tests();
  timer_set_tick_source(fake_clock);
  static SessionConfig cfg;
  settings_defaults(cfg);
  cfg.PortNumber = 1;
  cfg.SerialUseWindowsLocations = 0;
  cfg.SerialPrintDialingOutput = data[0] & 1;
  cfg.SerialRedialAttempts = (data[0] >> 1) & 3;
  std::strcpy(cfg.SerialDialPrefix, (data[0] & 8) ? "9" : "");
  cfg.SerialDialMode = (data[0] >> 4) & 1;
  std::strcpy(cfg.HostName, "123");
  auto* sys = new FakeSys;
  std::unique_ptr<SerialSys> owner(sys);
  FakeWindow win;
  std::string shown;
  auto port = std::make_unique<SerialPort>(
      sys, cfg, &win,
      [](void* ctx, const char* d, int n) { static_cast<std::string*>(ctx)->append(d, size_t(n)); },
      &shown);
  if (char* e = port->open()) {
    mem_free(e);
    std::abort();
  }
  port->pump();
  size_t fed = 0;
  for (size_t i = 1; i < size; i++) {
    uint8_t b = data[i];
    if (b == 0xFF) {
      g_fake_now += 200000;
      timer_run_due(int(g_fake_now), nullptr);
    } else if (b == 0xFE) {
      port->dial_cancel();
    } else if (b == 0xFD) {
      port->dial_redial_now();
    } else {
      sys->incoming.push_back(char(b));
      sys->events.push_back(SERIAL_EV_RXCHAR);
      fed++;
    }
    port->pump();
    if (port->reply_len < 0 || port->reply_len > kModemLineMax) std::abort();
    if (int(port->dial_state) > int(DialState::HangingUp)) std::abort();
  }
  if (shown.size() > fed) std::abort();
  // Everything sent is one of the configured commands, each ending in CR LF.
  const std::string dial = std::string(cfg.SerialDialMode ? "ATDP" : "ATDT") +
                           cfg.SerialDialPrefix + "123\r\n";
  for (size_t at = 0; at < sys->written.size();) {
    size_t end = sys->written.find("\r\n", at);
    if (end == std::string::npos) std::abort();
    std::string cmd = sys->written.substr(at, end + 2 - at);
    if (cmd != "ATZ\r\n" && cmd != "ATH0\r\n" && cmd != dial) std::abort();
    at = end + 2;
  }
  port.reset();
  timer_set_tick_source(nullptr);
  timer_reset_for_tests();
  return 0;
}
