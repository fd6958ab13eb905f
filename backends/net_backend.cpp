/*
 * Opens the TCP connection for a socket back end and writes its progress to the event log. The
 * connect function logs the lookup, resolves the host through the proxy layer, then connects with
 * the caller's receiver, filling the output parameters only once both steps have succeeded. The
 * log function turns socket-layer events into lines for the same log.
 */
#include "backends/net_backend.h"

#include "config/settings.h"
#include "util/texts.h"

ErrorText net_backend_connect(Frontend* fe, const SessionConfig& cfg, const char* host, int port,
                              char** real_host, ConnectOptions options, SocketReceiver* receiver,
                              NetSocket** sock) {
  const char* family = cfg.AddressFamily == ADDRTYPE_IPV4   ? " (IPv4)"
                       : cfg.AddressFamily == ADDRTYPE_IPV6 ? " (IPv6)"
                                                            : "";
  UniqueText line(text_format("Looking up host \"%s\"%s", host, family));
  fe->log_event(line.get());

  char* canonical = nullptr;
  NetAddress* addr = proxy_lookup(host, port, &canonical, cfg, cfg.AddressFamily);
  // A failed lookup still returns an address object, which carries the error and must be freed
  // here.
  if (ErrorText err = net_address_error(addr)) {
    net_address_free(addr);
    mem_free(canonical);
    return err;
  }
  NetSocket* s = proxy_connect(addr, host, port, options, receiver, cfg);
  // A refused connection likewise comes back as a socket object that has to be closed.
  if (ErrorText err = s->socket_error()) {
    s->close();
    mem_free(canonical);
    return err;
  }
  *sock = s;
  *real_host = canonical;
  return nullptr;
}

void net_backend_log(Frontend* fe, int kind, const NetAddress* addr, int port, ErrorText error) {
  char text[256];
  net_address_text(addr, text, sizeof text);
  UniqueText line(kind == 0 ? text_format("Connecting to %s port %d", text, port)
                            : text_format("Failed to connect to %s: %s", text,
                                          error ? error : ""));
  fe->log_event(line.get());
}
