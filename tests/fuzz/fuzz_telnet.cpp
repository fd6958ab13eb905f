// The Telnet receive path under hostile input. The first byte picks the
// negotiation mode, the environment code setting and a split point; the
// rest is what the server sends. Feeding it whole and in two pieces must
// give the same replies, log and data, and the data can never be longer
// than what came in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/telnet_protocol.h"
#include "config/settings.h"

namespace {

struct Wire : TelnetWire {
  std::string sent;
  std::vector<std::string> logs;
  void wire_write(const char* d, int n, bool urgent) override {
    sent.push_back(urgent ? 'U' : 'O');
    sent.append(d, n);
  }
  void wire_log(const char* t) override { logs.push_back(t); }
  void wire_echo_edit_changed() override {}
};

struct Run {
  Wire wire;
  std::string out;
  bool echoing, editing;
};

void run(const SessionConfig& cfg, bool passive, const char* data, int len, int cut, Run* r) {
  telnet::TelnetProtocol proto(&r->wire, &cfg);
  proto.start(passive);
  proto.receive(0, data, cut, &r->out);
  proto.receive(0, data + cut, len - cut, &r->out);
  // Exercise the sending side in whatever state the input left.
  proto.send_special(TS_PING);
  proto.send_special(TS_EOL);
  proto.send_special(TS_LECHO);
  proto.send_special(TS_RECHO);
  proto.set_size(255, 65535, true);
  const char typed[] = "a\r\xff";
  proto.send_data(typed, 3);
  r->echoing = proto.echoing();
  r->editing = proto.editing();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  uint8_t flags = data[0];
  const char* in = reinterpret_cast<const char*>(data + 1);
  int len = static_cast<int>(size - 1);

  static SessionConfig cfg{};
  std::strcpy(cfg.TerminalType, "xterm");
  std::strcpy(cfg.TerminalSpeed, "38400,38400");
  std::strcpy(cfg.UserName, "user\xff");
  const char env[] = "A\tB\0C\0";
  std::memcpy(cfg.Environment, env, sizeof env);
  cfg.TermWidth = 80;
  cfg.TermHeight = 24;
  cfg.RFCEnviron = flags & 2 ? 1 : 0;
  bool passive = flags & 1;

  Run whole, split;
  run(cfg, passive, in, len, len, &whole);
  int cut = len ? (flags >> 2) % (len + 1) : 0;
  run(cfg, passive, in, len, cut, &split);
  if (whole.out != split.out || whole.wire.sent != split.wire.sent ||
      whole.wire.logs != split.wire.logs || whole.echoing != split.echoing ||
      whole.editing != split.editing)
    abort();
  if (whole.out.size() > static_cast<size_t>(len)) abort();
  return 0;
}
