// Fuzz target for the proxy negotiators' reply parsing: HTTP CONNECT,
// SOCKS 4/4A, SOCKS 5 (method choice, password and CHAP subnegotiation,
// connect reply) and the Telnet proxy. The input chooses the proxy type,
// the credentials, the destination kind and how the reply is cut into
// packets; the rest is what the proxy sends. Whatever it is, the
// negotiator must read only bytes that arrived, fail with a "Proxy error"
// text or open the tunnel, and never hand the owner more than it was sent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "transport/proxy.h"
#include "transport/proxy_internal.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_proxy: %s\n", what);
  std::abort();
}

// The socket to the proxy: takes what the negotiator writes.
struct FakeInner : NetSocket {
  std::string written;
  SocketReceiver* set_receiver(SocketReceiver* r) override { return r; }
  void close() override { delete this; }
  int write(const char* d, int n) override {
    written.append(d, size_t(n));
    return 0;
  }
  int write_urgent(const char* d, int n) override {
    written.append(d, size_t(n));
    return 0;
  }
  void flush() override {}
  void set_private(void*) override {}
  void* get_private() override { return nullptr; }
  void set_frozen(bool) override {}
  ErrorText socket_error() override { return nullptr; }
};

struct Owner : SocketReceiver {
  NetSocket* sock = nullptr;
  size_t delivered = 0;
  bool closed = false;
  void log(int, const NetAddress*, int, const char*, int) override {}
  int closing(const char* error, int code, int) override {
    if (error && std::strncmp(error, "Proxy error: ", 13) != 0) fail("failure text");
    if (error && code != kProxyErrorProtocol) fail("failure code");
    closed = true;
    sock->close();
    sock = nullptr;
    return 0;
  }
  int receive(int, const char*, int len) override {
    delivered += size_t(len);
    return 1;
  }
  void sent(int) override {}
  int accepting(NetHandle) override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static SessionConfig cfg{};
  static const int methods[] = {PROXY_HTTP, PROXY_SOCKS4, PROXY_SOCKS5, PROXY_TELNET};
  cfg.ProxyMethod = methods[data[0] & 3];
  if (data[0] & 4) std::strcpy(cfg.ProxyUsername, "user");
  if (data[0] & 8) std::strcpy(cfg.ProxyPassword, (data[0] & 16) ? std::string(100, 'p').c_str() : "pw");
  std::strcpy(cfg.ProxyTelnetCommand, "connect %host %port\\n");
  NetAddress* dest;
  switch (data[1] % 3) {
    case 0: dest = net_lookup("192.0.2.1", nullptr, 0); break;
    case 1: dest = net_lookup("2001:db8::1", nullptr, 0); break;
    default: dest = net_nolookup("dest.example"); break;
  }
  int chunk = 1 + data[2] % 64;
  data += 3;
  size -= 3;

  Owner owner;
  NetSocket* s = proxy_socket_over(new FakeInner, dest, 22, &owner, cfg);
  owner.sock = s;
  if (s->socket_error()) {
    s->close();
    return 0;
  }
  s->write("held", 4);
  SocketReceiver* inner = proxy_inner_receiver(s);
  size_t fed = 0;
  while (fed < size && !owner.closed) {
    size_t n = size - fed < size_t(chunk) ? size - fed : size_t(chunk);
    inner->receive(0, reinterpret_cast<const char*>(data + fed), int(n));
    fed += n;
  }
  if (owner.delivered > fed) fail("delivered more than the proxy sent");
  if (!owner.closed) {
    // The peer hanging up mid-negotiation is passed on as a close.
    inner->closing(nullptr, 0, 0);
    if (!owner.closed) s->close();
  }
  return 0;
}
