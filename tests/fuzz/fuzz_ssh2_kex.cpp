// The key-exchange core under hostile server messages. The first byte picks
// settings and the user's answers; the rest is a sequence of packets, each a
// 16-bit big-endian length and that many payload bytes (type byte first),
// handed to the exchange in order, with a re-exchange request between
// packets when the length's top bit is set. Nothing may crash, and a host
// key may reach the user only after a signature check that passed, which
// random data never forges: any question about a host key is a finding.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/settings.h"
#include "ssh/packet.h"
#include "ssh/ssh2_kex_core.h"

namespace {

uint64_t g_state = 1;
void fuzz_random(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; i++) {
    g_state = g_state * 6364136223846793005ull + 1442695040888963407ull;
    out[i] = uint8_t(g_state >> 56);
  }
}

struct Host : Ssh2KexHost {
  std::unique_ptr<SessionConfig> cfg = std::make_unique<SessionConfig>();
  std::string vc = "SSH-2.0-Morva_Release_0.1.0", vs = "SSH-2.0-Fuzz";
  int weak = 1;
  bool dead = false;
  Host() { settings_defaults(*cfg); }
  void send_now(SshPacket&&) override {}
  void set_queueing(bool) override {}
  void dequeue() override {}
  void freeze() override {}
  void unfreeze() override {}
  void log_event(const char*) override {}
  int verify_host_key(const char*, int, const char*, const char*, const char*) override {
    abort();  // no signature over H can come from random bytes
  }
  int confirm_weak_algorithm(const char*, const char*) override { return weak; }
  void set_outgoing_keys(const Ssh2DirectionKeys&) override {}
  void set_incoming_keys(const Ssh2DirectionKeys&) override {}
  void disconnect(const char*, const char*, uint32_t, bool) override { dead = true; }
  void fatal(const char*) override { dead = true; }
  void set_busy_status(int) override {}
  void set_kex_naming(unsigned) override {}
  void random(uint8_t* o, size_t len) override { fuzz_random(o, len); }
  const char* host_name() const override { return "fuzz"; }
  int port() const override { return 22; }
  const std::string& our_version() const override { return vc; }
  const std::string& server_version() const override { return vs; }
  unsigned remote_bugs() const override { return 0; }
  const SessionConfig& config() const override { return *cfg; }
  bool closed() const override { return dead; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_state = 1;
  pubkey_set_random(fuzz_random);
  Host h;
  uint8_t sel = data[0];
  h.weak = sel & 1;
  h.cfg->SSH2DES = (sel >> 1) & 1;
  h.cfg->Compression = (sel >> 2) & 1;
  if (sel & 8) {  // group 1 first: the cheapest arithmetic
    h.cfg->KEX[0] = KEX_DHGROUP1;
    h.cfg->KEX[1] = KEX_WARN;
    h.cfg->KEX[2] = KEX_DHGROUP14;
    h.cfg->KEX[3] = KEX_DHGEX;
  }
  Ssh2Kex kx(h);
  kx.start();
  size_t pos = 1;
  while (pos + 2 <= size && !h.dead) {
    unsigned n = unsigned(data[pos]) << 8 | data[pos + 1];
    bool rekey = n & 0x8000;
    n &= 0x7fff;
    pos += 2;
    if (n > size - pos) n = unsigned(size - pos);
    if (n == 0) continue;
    std::basic_string<uint8_t> rec(SshPacket::kHeader, 0);
    rec.append(data + pos, n);
    pos += n;
    SshPacket p(std::span<const uint8_t>(rec.data(), rec.size()), 0);
    (void)kx.handle_packet(p);
    if (rekey) kx.request_rekey("at user request");
  }
  return 0;
}
