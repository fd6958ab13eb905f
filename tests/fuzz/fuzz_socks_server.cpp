// Fuzz target for the SOCKS 4/4A/5 request parser of dynamic forwarding.
// The first input byte chooses how the rest (what a local client sends) is
// cut into reads. Whatever the bytes, the parser must consume no more than
// it was given, give the same result for every cut, reply only with the
// protocols' reply forms, and end Done only with a destination it read.
// The same bytes also go to the PortForwardings parser as a stored list
// (settings can come from a saved session someone else wrote).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ssh/portfwd.h"
#include "ssh/socks_server.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_socks_server: %s\n", what);
  std::abort();
}

struct Outcome {
  SocksRequestParser::State state;
  size_t used;
  std::string reply, host;
  int port;
};

Outcome run(const uint8_t* data, size_t len, unsigned cut) {
  SocksRequestParser p;
  Outcome o{};
  size_t pos = 0;
  unsigned step = 0;
  while (pos < len) {
    size_t piece = cut == 0 ? len - pos : 1 + (cut * 7 + step++ * 13) % (cut + 1);
    if (piece > len - pos) piece = len - pos;
    size_t used = p.feed(data + pos, piece, o.reply);
    if (used > piece) fail("consumed more than it was given");
    o.used += used;
    if (used < piece) {
      if (p.state() != SocksRequestParser::State::Done &&
          p.state() != SocksRequestParser::State::Failed)
        fail("stopped early while still reading the request");
      break;
    }
    pos += piece;
  }
  o.state = p.state();
  o.host = p.host();
  o.port = p.port();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned cut = data[0] % 9;
  data++;
  size--;
  Outcome whole = run(data, size, 0);
  Outcome split = run(data, size, cut);
  if (whole.state != split.state || whole.used != split.used || whole.reply != split.reply ||
      whole.host != split.host || whole.port != split.port)
    fail("the result depends on how the bytes were cut");
  if (whole.used > SocksRequestParser::kBufferSize + 257)
    fail("consumed more than a request can hold");
  if (whole.host.size() > 255) fail("host name longer than any request carries");
  if (whole.port < 0 || whole.port > 65535) fail("port out of range");
  if (whole.state == SocksRequestParser::State::Done && whole.host.empty())
    fail("done without a destination");
  // Replies: SOCKS 4 one 8-byte answer; SOCKS 5 a method answer (2) and
  // perhaps a request answer (10).
  size_t r = whole.reply.size();
  if (r != 0 && r != 8 && r != 2 && r != 12) fail("reply of an impossible length");

  int lines = 0;
  auto parsed = portfwd_parse(reinterpret_cast<const char*>(data), size, 2,
                             [](void* ctx, const char*) { ++*static_cast<int*>(ctx); }, &lines);
  for (const PortFwdEntry& f : parsed) {
    if (f.sport < 1 || f.sport > 65535) fail("source port out of range");
    if (f.kind != 'D' && (f.dport < 1 || f.dport > 65535)) fail("destination port out of range");
    if (f.saddr.size() > 254 || f.daddr.size() > 254) fail("field longer than allowed");
  }
  return 0;
}
