// The socket layer: the program's only access to TCP/IP.
//
// It resolves names into NetAddress lists, opens outgoing connections (trying
// each address of a name in turn), listens for forwarded ports, adopts
// accepted connections, buffers what the network does not take at once, and
// turns the platform's socket notifications into calls on the owner's
// SocketReceiver. Everything runs on the main thread; sockets never block.
//
// The Win32 build loads WinSock by name at run time and receives its
// notifications as the window message MSG_NET_EVENT; the native build runs
// the same logic over BSD sockets with a poll loop (net_poll_once) that
// produces the same event words.
//
// Error codes passed to receivers are WinSock codes on every platform
// (10061 connection refused, ...); net_error_text turns them into texts.
#pragma once
#include "util/shared_types.h"
#include <cstddef>
#include <cstdint>


// A platform socket handle: a WinSock SOCKET, or a file descriptor natively.
using NetHandle = uintptr_t;
inline constexpr NetHandle kNetInvalidHandle = ~NetHandle(0);

// The window message WinSock posts to the main window (WM_APP + 5): wParam
// is the socket handle, lParam the event word.
inline constexpr unsigned kMsgNetEvent = 0x8005;

// Event bits of the low 16 bits of an event word; the high 16 bits carry a
// WinSock error code.
enum NetEventBits : uint32_t {
  NET_FD_READ = 1,
  NET_FD_WRITE = 2,
  NET_FD_OOB = 4,
  NET_FD_ACCEPT = 8,
  NET_FD_CONNECT = 16,
  NET_FD_CLOSE = 32,
};

// Address-family preferences (the `AddressFamily` setting).
enum AddressFamilyPreference : int { ADDRTYPE_AUTO = 0, ADDRTYPE_IPV4 = 1, ADDRTYPE_IPV6 = 2 };

// net_address_kind results.
enum NetAddressKind : int { NET_ADDRESS_IPV4 = 1, NET_ADDRESS_IPV6 = 2, NET_ADDRESS_NAME = 3 };

// Receive urgencies.
enum NetUrgency : int {
  NET_DATA_NORMAL = 0,      // ordinary data
  NET_DATA_BEFORE_MARK = 1, // ordinary data read before the urgent mark (inline sockets)
  NET_DATA_URGENT = 2,      // out-of-band data
};

// A resolved (or bare-name) address list with a current entry. Opaque;
// owned by whoever holds it, freed with net_address_free.
struct NetAddress;

// The owner's side of a socket. The socket layer calls these on the main
// thread; any of them may close the socket they are called for.
class SocketReceiver {
 public:
  virtual ~SocketReceiver() = default;
  // kind 0: an attempt to connect to the current address of `addr` starts
  // (error null, code 0); kind 1: that attempt failed with `error`/`code`.
  // `addr` is only valid during the call.
  virtual void log(int kind, const NetAddress* addr, int port, ErrorText error, int code) = 0;
  // The peer closed (error null, code 0) or the connection failed. The
  // error text is valid only during the call (a proxy's formatted failure
  // lives in the negotiator's frame). The receiver is expected to close the
  // socket. The result is passed on by net_event. The socket layer always
  // passes calling_back 0.
  virtual int closing(ErrorText error, int code, int calling_back) = 0;
  // Received bytes (valid only during the call); urgency as NetUrgency.
  virtual int receive(int urgency, const char* data, int len) = 0;
  // The amount still queued (ordinary plus urgent) fell to `queued`.
  virtual void sent(int queued) = 0;
  // A listener accepted `handle`; normally the receiver calls net_adopt. A
  // nonzero result refuses the connection and the layer closes the handle.
  virtual int accepting(NetHandle handle) = 0;
};

// A connection or listener. Created by net_connect, net_listen, net_adopt
// (or the proxy layer, which presents the same operations); `close` frees it.
class NetSocket {
 public:
  // Returns the previous receiver; null leaves the receiver unchanged.
  virtual SocketReceiver* set_receiver(SocketReceiver* receiver) = 0;
  // Closes and frees the socket (no callback is made). The object is gone
  // afterwards.
  virtual void close() = 0;
  // Queues the bytes and sends what the network takes at once. Returns the
  // number of ordinary bytes still queued. Never calls back.
  virtual int write(const char* data, int len) = 0;
  // Discards queued ordinary data and sends `data` as urgent data. Returns
  // the urgent bytes still pending. Callers send a single byte.
  virtual int write_urgent(const char* data, int len) = 0;
  virtual void flush() = 0;
  virtual void set_private(void* ptr) = 0;
  virtual void* get_private() = 0;
  // While frozen, received data waits in the network; unfreezing delivers it.
  virtual void set_frozen(bool frozen) = 0;
  // The creation error text, or null.
  [[nodiscard]] virtual ErrorText socket_error() = 0;

 protected:
  virtual ~NetSocket() = default;
};

// Closes a socket when it goes out of scope.
struct NetSocketCloser {
  void operator()(NetSocket* s) const {
    if (s) s->close();
  }
};

// ---- Module ---------------------------------------------------------------

// Starts the layer (loads WinSock in the win32 build). On failure shows the
// fatal-error box ("Unable to load any WinSock library", "Unable to
// initialise WinSock") and ends the program. Calling it again does nothing.
void net_init();
// Closes every registered handle without callbacks and unloads the library.
void net_cleanup();

// The front end's hooks. `window` is the main window (HWND) to which
// MSG_NET_EVENT is posted; without one, net_poll_once makes its own hidden
// window (win32) or polls (native). `log_event` receives event-log lines;
// `noise` receives the values the random pool mixes in. All may be null.
void net_set_window(void* window);
// A hidden window of the layer's own that receives MSG_NET_EVENT and calls
// net_event, for programs without a main window (tests, helpers); pass it
// to net_set_window. Native builds return a dummy non-null value.
void* net_create_event_window();
void net_set_event_log(void (*log_event)(void* ctx, const char* text), void* ctx);
void net_set_noise_sink(void (*noise)(uint32_t value));
// Writes a line to the event-log hook above (for the transports beside the
// socket layer).
void net_log_event(const char* text);

// ---- Addresses ------------------------------------------------------------

// Resolves `host` with the family preference (0/1/2). Always returns a new
// address: check net_address_error. `*canonical` (when not null) receives a
// new text (mem_alloc), the canonical name or the empty text on failure.
NetAddress* net_lookup(const char* host, char** canonical, int family);
// A bare-name address, left for a proxy to resolve.
NetAddress* net_nolookup(const char* host);
// An address whose error is "unix sockets not supported on this platform".
NetAddress* net_unix_address(const char* path);
[[nodiscard]] ErrorText net_address_error(const NetAddress* addr);
// Moves to the next address of the list; false (unchanged) at the end.
bool net_address_next(NetAddress* addr);
// The printable current address, cut to `size` and always terminated.
void net_address_text(const NetAddress* addr, char* buf, size_t size);
// NET_ADDRESS_IPV4, NET_ADDRESS_IPV6 or NET_ADDRESS_NAME.
int net_address_kind(const NetAddress* addr);
// Copies 4 (IPv4) or 16 (IPv6) raw bytes in network order; nothing for a name.
void net_address_copy(const NetAddress* addr, uint8_t* buf);
// The current address is this machine (::1, 127.x, or a local interface).
bool net_address_is_local(NetAddress* addr);
// `host` is exactly "localhost".
bool net_hostname_is_local(const char* host);
void net_address_free(NetAddress* addr);

// ---- Sockets --------------------------------------------------------------

// How a TCP connection is opened.
struct ConnectOptions {
  bool privileged_port = false;  // bind a source port below 1024 (Rlogin)
  bool oob_inline = false;       // urgent data arrives inline (SO_OOBINLINE)
  bool no_delay = false;         // TCP_NODELAY
  bool keep_alive = false;       // SO_KEEPALIVE
};

// Connects to `addr` (ownership passes to the socket) at `port`, trying the
// next address while an attempt fails at once. Always returns a socket:
// check socket_error (an unregistered socket carrying the last error when
// every attempt failed at once). Later failures arrive through `log` and
// `closing`.
NetSocket* net_connect(NetAddress* addr, int port, ConnectOptions options,
                       SocketReceiver* receiver);
// Listens at `port` on `source` or, without one, on the wildcard (or on
// loopback only when `local_only`). A source is an IPv4 or IPv6 literal or
// a name of the family asked for, and is listened on exactly (an error when
// it cannot be used); "localhost" means the loopback listener. With family
// 0 and no source other than "localhost", an IPv6 companion listener is
// opened too when possible.
NetSocket* net_listen(const char* source, int port, SocketReceiver* receiver, bool local_only,
                      int family);
// Wraps an accepted handle (from SocketReceiver::accepting). The socket is
// writable and frozen; the owner unfreezes it when ready for data.
NetSocket* net_adopt(NetHandle handle, SocketReceiver* receiver);

// The local port a listener is bound to (0 if unknown); tests listen on
// port 0 and ask.
int net_socket_local_port(NetSocket* sock);

// ---- Event pump -----------------------------------------------------------

// Handles one notification: `word` low 16 bits NetEventBits, high 16 bits a
// WinSock error. Returns 1 unless a receiver's result is passed on.
int net_event(NetHandle handle, uint32_t word);
// Reports deferred send failures through `closing`; the message loop calls
// this after dispatching.
void net_report_pending_errors();
// Arms the notifications of every unfrozen socket again (after a modal box).
void net_reselect_all();

// Runs due timers, waits up to `timeout_ms` (-1: no limit; shortened to
// the next timer) for socket events, dispatches them through net_event,
// reports pending errors and runs the timers due by then. Returns true if anything was dispatched. For
// native tests and windowless programs; the GUI uses its message loop.
bool net_poll_once(int timeout_ms);
// Pumps until `done(ctx)` is true or `timeout_ms` passed; returns done(ctx).
bool net_poll_until(bool (*done)(void* ctx), void* ctx, int timeout_ms);
// The same with any callable: net_poll_until([&] { return got_reply; }, 5000).
template <typename Done>
bool net_poll_until(Done&& done, int timeout_ms) {
  auto* ptr = &done;
  return net_poll_until(
      [](void* ctx) -> bool { return (*static_cast<decltype(ptr)>(ctx))(); }, ptr, timeout_ms);
}

// ---- Texts ----------------------------------------------------------------

// The text of a WinSock error code ("Network error: Connection refused", ...;
// "Unknown network error" for any other code).
const char* net_error_text(int code);
// The port of a service name, or 0 if unknown.
int net_service_port(const char* name);
