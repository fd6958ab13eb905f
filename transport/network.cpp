// The socket layer's logic, shared by the WinSock and BSD-socket builds:
// address lists and their iteration, the connect retry order, the output
// queue and urgent byte, freezing, the registry that maps notifications to
// sockets, listeners with their IPv6 companion, and every error text. The
// system calls themselves are behind net_sys.h.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "transport/handle_io.h"
#include "transport/net_sys.h"
#include "transport/network.h"
#include "util/bytequeue.h"
#include "util/fatal.h"
#include "util/memory.h"
#include "util/texts.h"
#include "util/timer.h"
#include "util/tree.h"

namespace {

// One read takes what a flood of output leaves in the socket between two
// notifications (many of the largest SSH packets, 32 KiB each), so bulk
// output costs few calls; under Wine every read is several round trips to
// the server whatever its size, and so is the urgent-mark question before
// it. Too large for the stack: see ReadBuffer.
constexpr int kReadSize = 262144;
// Full reads taken on one read notification (see NET_FD_READ in net_event).
constexpr int kReadsPerEvent = 4;
constexpr int kMaxBacklog = 0x7fffffff;
constexpr int kMaxCanonical = 8191;
constexpr int kMaxInterfaces = 16;

// The read buffer of net_event: one kept for the program's life, and a
// fresh one for a notification handled while another is being handled (a
// receiver's modal loop).
class ReadBuffer {
 public:
  // The buffer is only allocated in get(), so notifications that never read, such as accepts and
  // writes, cost no memory.
  ReadBuffer() = default;
  // Copying is barred because two objects holding the same data_ would both release it: a double
  // mem_free, or the kept buffer marked free while still in use.
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() {
    // The kept buffer is only marked free again and stays allocated for the next notification; a
    // nested one goes back to the allocator.
    if (uses_kept_) kept_busy_ = false;
    else if (data_) mem_free(data_);
  }
  // Returns the same buffer on every call for one object. net_event relies on that: it reads into
  // get() and then hands get() to the receiver.
  char* get() {
    if (data_) return data_;
    if (!kept_busy_) {
      if (!kept_) kept_ = static_cast<char*>(mem_alloc(kReadSize, 1));
      kept_busy_ = uses_kept_ = true;
      data_ = kept_;
    } else {
      data_ = static_cast<char*>(mem_alloc(kReadSize, 1));
    }
    return data_;
  }

 private:
  char* data_ = nullptr;
  bool uses_kept_ = false;
  static inline char* kept_ = nullptr;
  static inline bool kept_busy_ = false;
};

void (*g_log_event)(void*, const char*) = nullptr;
void* g_log_ctx = nullptr;
void (*g_noise)(uint32_t) = nullptr;
// Sockets with a live system handle, sorted by handle. The tree does not own them, and since the
// handle is the sort key, a socket must be taken out before its handle changes.
CountedTree* g_registry = nullptr;
bool g_initialised = false;
// Serials count up from 1 and are not reused, unlike system handles, which the system may give out
// again right after a close.
uint64_t g_next_serial = 1;

// Cached result of sys_interface_list, filled by the first ipv4_is_local call that needs it and
// dropped by net_init. A count of 0 means not yet known, so the next call asks again.
uint32_t g_interfaces[kMaxInterfaces];
int g_interface_count = 0;

void log_event(const char* text) {
  if (g_log_event) g_log_event(g_log_ctx, text);
}

void noise(uint32_t value) {
  if (g_noise) g_noise(value);
}

[[noreturn]] void net_fatal(const char* text) {
  log_event(text);
  platform_fatal_exit(text, 1);
}

}  // namespace

// A lookup result with a cursor. It holds a resolver list (ai_head, ai_cur), or an IPv4 array (v4,
// v4_index), or just a hostname with no address. The family field follows the current entry and
// stays NET_FAMILY_NONE for a failed lookup or a bare name.
struct NetAddress {
  ErrorText error = nullptr;
  int family = NET_FAMILY_NONE;
  void* ai_head = nullptr;  // resolver list (freed with the address)
  void* ai_cur = nullptr;
  uint32_t* v4 = nullptr;   // host-order IPv4 list
  int v4_count = 0;
  int v4_index = 0;
  char hostname[512] = {};
};

namespace {

class NetSocketImpl;
int do_select_error(NetHandle h, uint32_t events, ErrorText* text);

// One socket, either a connection or a listener. The object outlives its system handle: a failed
// connect or listen still returns an object whose error is set, and the holder must call close()
// on it, which deletes it. Notifications reach it only while it is in g_registry.
class NetSocketImpl final : public NetSocket {
 public:
  // A null argument leaves the receiver as it is, so it serves as a plain query for the current
  // one.
  SocketReceiver* set_receiver(SocketReceiver* r) override {
    SocketReceiver* old = receiver;
    if (r) receiver = r;
    return old;
  }
  void close() override;
  int write(const char* data, int len) override;
  int write_urgent(const char* data, int len) override;
  void flush() override {}
  void set_private(void* ptr) override { private_ptr = ptr; }
  void* get_private() override { return private_ptr; }
  void set_frozen(bool frozen) override;
  ErrorText socket_error() override { return error; }

  ~NetSocketImpl() override { bytequeue_clear(&output); }

  ErrorText error = nullptr;
  NetHandle handle = kNetInvalidHandle;
  uint64_t serial = g_next_serial++;
  SocketReceiver* receiver = nullptr;
  void* private_ptr = nullptr;
  ByteQueue output;
  // True while sends may be tried. try_send clears it when the system would block, and
  // NET_FD_WRITE sets it again; in between, write() only queues.
  bool writable = false;
  bool frozen = false;
  // A read notification came while frozen and was not served. Notifications are one-shot, so
  // set_frozen(false) must provoke a new one.
  bool frozen_readable = false;
  // Makes NET_FD_ACCEPT close IPv4 connections whose peer is not an address of this machine.
  bool local_only = false;
  bool registered = false;
  char urgent[1] = {};
  int urgent_pending = 0;
  bool oob_inline = false, no_delay = false, keep_alive = false, privileged = false;
  // Owned by the socket from net_connect on. It is freed once connected or in close(), and
  // non-null means there may be further addresses to try.
  NetAddress* addr = nullptr;
  int port = 0;
  // A send error kept for net_report_pending_errors, since try_send may be running inside the
  // receiver's own call to write().
  int pending_error = 0;
  // Link an IPv4 listener with its IPv6 companion. Whichever closes first must clear the other's
  // pointer, or that one would later touch a deleted object.
  NetSocketImpl* parent = nullptr;
  NetSocketImpl* child = nullptr;
};

int compare_sockets(void* a, void* b) {
  uint32_t ha = static_cast<uint32_t>(static_cast<NetSocketImpl*>(a)->handle);
  uint32_t hb = static_cast<uint32_t>(static_cast<NetSocketImpl*>(b)->handle);
  return ha < hb ? -1 : ha > hb ? 1 : 0;
}

// Must order handles exactly as compare_sockets does, with the same 32-bit cast, or searches would
// miss sockets that are in the tree.
int compare_handle_to_socket(void* key, void* elem) {
  uint32_t ha = static_cast<uint32_t>(*static_cast<NetHandle*>(key));
  uint32_t hb = static_cast<uint32_t>(static_cast<NetSocketImpl*>(elem)->handle);
  return ha < hb ? -1 : ha > hb ? 1 : 0;
}

NetSocketImpl* find_socket(NetHandle h) {
  if (!g_registry) return nullptr;
  return static_cast<NetSocketImpl*>(tree_find(g_registry, &h, compare_handle_to_socket));
}

void registry_add(NetSocketImpl* s) {
  if (!g_registry || s->registered) return;
  tree_insert(g_registry, s);
  s->registered = true;
}

void registry_remove(NetSocketImpl* s) {
  if (!g_registry || !s->registered) return;
  tree_remove(g_registry, s);
  s->registered = false;
}

// A receiver callback may close the socket it is called for; the serial
// number tells a live socket from a new one that took over the handle.
bool still_alive(NetHandle h, uint64_t serial) {
  NetSocketImpl* s = find_socket(h);
  return s && s->serial == serial;
}

ErrorText select_error_text(int code) {
  if (code == -1) return "do_select(): internal error (hwnd==NULL)";
  if (code == kWsaENetDown) return "Network is down";
  return "WSAAsyncSelect(): unknown error";
}

// Arms notifications; returns 0 or the select failure with its text.
int do_select_error(NetHandle h, uint32_t events, ErrorText* text) {
  int rc = sys_select(h, events);
  if (rc != 0 && text) *text = select_error_text(rc);
  return rc;
}

void address_current(const NetAddress* a, NetSockAddr* out) {
  *out = NetSockAddr{};
  if (a->ai_cur) {
    sys_ai_addr(a->ai_cur, out);
  } else if (a->v4 && a->v4_index < a->v4_count) {
    // Splits the host-order value into network-order bytes: 0x7F000001 becomes 127, 0, 0, 1.
    uint32_t v = a->v4[a->v4_index];
    out->family = NET_FAMILY_IPV4;
    out->addr[0] = uint8_t(v >> 24);
    out->addr[1] = uint8_t(v >> 16);
    out->addr[2] = uint8_t(v >> 8);
    out->addr[3] = uint8_t(v);
  }
}

bool ipv4_is_local(uint32_t v) {
  // The whole 127.x.x.x range is loopback, so these addresses are settled without asking for the
  // interface list.
  if ((v >> 24) == 127) return true;
  if (g_interface_count == 0) {
    int count = 0;
    if (sys_interface_list(g_interfaces, kMaxInterfaces, &count)) {
      g_interface_count = count;
    } else {
      g_interface_count = 0;
      log_event("Unable to get list of local IP addresses");
    }
  }
  for (int i = 0; i < g_interface_count; i++)
    if (g_interfaces[i] == v) return true;
  return false;
}

uint32_t sockaddr_ipv4(const NetSockAddr& sa) {
  return uint32_t(sa.addr[0]) << 24 | uint32_t(sa.addr[1]) << 16 | uint32_t(sa.addr[2]) << 8 |
         sa.addr[3];
}

// One connection attempt on the current address. Returns 0, or the error
// code (the socket's error holds its text).
int connect_attempt(NetSocketImpl* s) {
  // A retry starts from nothing: the socket of the failed attempt leaves the registry while its
  // handle is still the key, is disarmed and then closed. The new attempt may need another family,
  // which an existing socket cannot change.
  if (s->handle != kNetInvalidHandle) {
    registry_remove(s);
    sys_select(s->handle, 0);
    sys_closesocket(s->handle);
    s->handle = kNetInvalidHandle;
  }
  s->error = nullptr;
  s->writable = false;
  if (s->receiver) s->receiver->log(0, s->addr, s->port, nullptr, 0);

  NetSockAddr dest;
  address_current(s->addr, &dest);
  int code = 0;
  ErrorText text = nullptr;
  // There is no address to connect to, as with a name stored by net_nolookup. It fails like an
  // unsupported family, without creating a socket.
  if (dest.family == NET_FAMILY_NONE) {
    code = kWsaEAfNoSupport;
  } else {
    s->handle = sys_socket(dest.family);
    if (s->handle == kNetInvalidHandle) code = sys_last_error();
  }
  if (!code) {
    if (s->oob_inline) sys_setsockopt(s->handle, NET_OPT_OOBINLINE, 1);
    if (s->no_delay) sys_setsockopt(s->handle, NET_OPT_NODELAY, 1);
    if (s->keep_alive) sys_setsockopt(s->handle, NET_OPT_KEEPALIVE, 1);

    // The address bytes stay zero, meaning any local interface, and port 0 lets the system choose
    // one unless a privileged port is wanted.
    NetSockAddr local;
    local.family = dest.family;
    if (s->privileged) {
      // Tries source ports from 1023 down to 1, moving on only when a port is in use. If 1023 is
      // taken and 1022 is free, code is reset to 0 and the second bind succeeds. Reaching 0 leaves
      // the loop with the in-use error still in code.
      int p = 1023;
      for (;;) {
        local.port = uint16_t(p);
        if (sys_bind(s->handle, &local) == 0) break;
        code = sys_last_error();
        if (code != kWsaEAddrInUse) break;
        if (--p == 0) break;
        code = 0;
      }
    } else if (sys_bind(s->handle, &local) != 0) {
      code = sys_last_error();
    }
  }
  if (!code) {
    dest.port = uint16_t(s->port);
    // Notifications are armed before connecting so that the outcome cannot be missed. On WinSock
    // this also makes the socket non-blocking, which is why the connect below normally reports
    // that it would block.
    if (do_select_error(s->handle, kNetAllEvents, &text) != 0) {
      // Only marks the failure: 1 is not a WinSock code, and the real message is in text, which is
      // preferred below.
      code = 1;
    } else if (sys_connect(s->handle, &dest) == 0) {
      s->writable = true;
      registry_add(s);
    } else {
      code = sys_last_error();
      // The connection is under way, which counts as success here. The socket must be registered
      // so that the later NET_FD_CONNECT, or its error, finds it; writable stays false until then.
      if (code == kWsaEWouldBlock) {
        code = 0;
        registry_add(s);
      }
    }
  }
  if (code) {
    // The failed handle is left open but unregistered, so a notification for it finds nothing. The
    // next attempt or close() closes it.
    s->error = text ? text : net_error_text(code);
    if (s->receiver) s->receiver->log(1, s->addr, s->port, s->error, code);
  }
  return code;
}

void try_send(NetSocketImpl* s) {
  // The urgent byte goes before queued output. Each pass sends one chunk, and the loop ends when
  // both are empty, the system would block, or an error is stored.
  while (s->writable && (s->urgent_pending > 0 || bytequeue_size(&s->output) > 0)) {
    const uint8_t* data;
    int len;
    bool urgent = s->urgent_pending > 0;
    if (urgent) {
      data = reinterpret_cast<const uint8_t*>(s->urgent);
      len = s->urgent_pending;
    } else {
      bytequeue_front(&s->output, &data, &len);
    }
    int n = sys_send(s->handle, data, len, urgent);
    noise(uint32_t(n));
    if (n > 0) {
      if (urgent) {
        std::memmove(s->urgent, s->urgent + n, size_t(s->urgent_pending - n));
        s->urgent_pending -= n;
      } else {
        bytequeue_consume(&s->output, n);
      }
      continue;
    }
    if (n == 0) return;
    int err = sys_last_error();
    // Codes below 10000 are not WinSock socket errors and are treated as a full socket: the data
    // stays queued until NET_FD_WRITE.
    if (err == kWsaEWouldBlock || err < 10000) {
      s->writable = false;
      return;
    }
    // A lost connection is only noted here. Calling closing() now could delete the socket while
    // write() is still using it, so the main loop reports it later.
    if (err == kWsaEConnAborted || err == kWsaEConnReset) {
      s->pending_error = err;
      return;
    }
    net_fatal(net_error_text(err));
  }
}

void NetSocketImpl::close() {
  // The companion's back pointer is cleared first, so its close() does not write into this object,
  // which is itself being closed.
  if (child) {
    child->parent = nullptr;
    child->close();
    child = nullptr;
  }
  if (parent) parent->child = nullptr;
  registry_remove(this);
  if (handle != kNetInvalidHandle) {
    sys_select(handle, 0);
    sys_closesocket(handle);
  }
  if (addr) net_address_free(addr);
  // Nothing may touch the object after this. Callers that run receiver callbacks detect it with
  // still_alive, which works because the registry entry is already gone.
  delete this;
}

// Tries to send at once and returns the number of bytes still queued, so the caller can hold back
// its source when that grows.
int NetSocketImpl::write(const char* data, int len) {
  if (len > 0) bytequeue_append(&output, data, size_t(len));
  if (writable) try_send(this);
  return bytequeue_size(&output);
}

// Drops ordinary output that has not been sent yet, then returns 1 if the urgent byte is still
// waiting or 0 if it went out.
int NetSocketImpl::write_urgent(const char* data, int len) {
  bytequeue_clear(&output);
  // Only a single urgent byte is ever sent (the Telnet Synch); keep the last.
  if (len > 0) {
    urgent[0] = data[len - 1];
    urgent_pending = 1;
  }
  if (writable) try_send(this);
  return urgent_pending;
}

void NetSocketImpl::set_frozen(bool f) {
  if (frozen == f) return;
  frozen = f;
  if (!f && handle != kNetInvalidHandle) {
    sys_select(handle, kNetAllEvents);
    // The peek reads one byte without taking it from the stream. Its purpose is the call itself: a
    // receive re-enables the read notification, so data that arrived while frozen is announced
    // again.
    if (frozen_readable) {
      char c;
      sys_recv(handle, &c, 1, false, true);
    }
  }
  frozen_readable = false;
}

NetAddress* new_address() { return new NetAddress; }

}  // namespace

// ---- Module ----------------------------------------------------------------

void net_init() {
  if (g_initialised) return;
  if (ErrorText err = sys_init()) platform_fatal_exit(err, 1);
  g_registry = tree_create(compare_sockets);
  g_interface_count = 0;
  g_initialised = true;
}

void net_cleanup() {
  if (!g_initialised) return;
  // Only the system handles are closed; the objects still belong to their holders. With registered
  // false and the handle invalid, a later close() makes no system calls and just frees the object.
  while (NetSocketImpl* s = static_cast<NetSocketImpl*>(tree_remove_at(g_registry, 0))) {
    s->registered = false;
    sys_select(s->handle, 0);
    sys_closesocket(s->handle);
    s->handle = kNetInvalidHandle;
  }
  tree_destroy(g_registry);
  g_registry = nullptr;
  sys_cleanup();
  g_initialised = false;
}

void net_set_window(void* window) { sys_set_window(window); }

void net_set_event_log(void (*fn)(void*, const char*), void* ctx) {
  g_log_event = fn;
  g_log_ctx = ctx;
}

void net_set_noise_sink(void (*fn)(uint32_t)) { g_noise = fn; }

void net_log_event(const char* text) { log_event(text); }

// ---- Addresses -------------------------------------------------------------

NetAddress* net_lookup(const char* host, char** canonical, int family) {
  NetAddress* a = new_address();
  int hint = family == ADDRTYPE_IPV4 ? NET_FAMILY_IPV4
             : family == ADDRTYPE_IPV6 ? NET_FAMILY_IPV6
                                       : NET_FAMILY_NONE;
  const char* canon = "";
  char official[512] = "";
  uint32_t v4;
  int code = 0;
  bool used_gai = false;
  // Dotted IPv4 text is accepted whatever family was asked for, so a caller that needs a certain
  // family must check net_address_kind, as listen_address does.
  if (sys_inet_addr(host, &v4)) {
    a->family = NET_FAMILY_IPV4;
    a->v4 = mem_new_array<uint32_t>(1);
    a->v4[0] = v4;
    a->v4_count = 1;
    canon = host;
  } else if (sys_has_getaddrinfo()) {
    used_gai = true;
    code = sys_getaddrinfo(host, hint, &a->ai_head);
    if (code == 0 && a->ai_head) {
      a->ai_cur = a->ai_head;
      a->family = sys_ai_family(a->ai_cur);
      const char* cn = sys_ai_canonname(a->ai_head);
      canon = cn && *cn ? cn : host;
    } else if (code == 0) {
      // Success with an empty list would leave an address with neither an error nor an entry, so
      // it is turned into host not found.
      code = kWsaHostNotFound;
    }
  } else {
    uint32_t addrs[64];
    int count = 0;
    code = sys_gethostbyname(host, addrs, 64, &count, official, sizeof official);
    if (code == 0 && count > 0) {
      a->family = NET_FAMILY_IPV4;
      a->v4 = mem_new_array<uint32_t>(size_t(count));
      std::memcpy(a->v4, addrs, sizeof(uint32_t) * size_t(count));
      a->v4_count = count;
      canon = official;
    } else if (code == 0) {
      code = kWsaHostNotFound;
    }
  }
  if (code) {
    a->family = NET_FAMILY_NONE;
    const char* gai = used_gai ? sys_gai_strerror(code) : nullptr;
    if (code == kWsaENetDown)
      a->error = "Network is down";
    else if (code == kWsaHostNotFound)
      a->error = "Host does not exist";
    else if (code == kWsaTryAgain)
      a->error = "Host not found";
    else
      a->error = gai ? gai : "gethostbyname: unknown error";
    canon = "";
  }
  // The caller gets its own copy, made with mem_alloc, because canon may point into the local
  // buffer or the resolver's list. It is an empty string on failure and is cut at 8191 characters,
  // with one more byte for the end.
  if (canonical) {
    size_t n = std::strlen(canon);
    if (n > kMaxCanonical) n = kMaxCanonical;
    char* c = static_cast<char*>(mem_alloc(n + 1, 1));
    std::memcpy(c, canon, n);
    c[n] = '\0';
    *canonical = c;
  }
  return a;
}

// Keeps the name unresolved and sets no error: net_address_kind reports it as a name and
// net_address_text returns it. It has no address to connect to.
NetAddress* net_nolookup(const char* host) {
  NetAddress* a = new_address();
  text_copy(a->hostname, host, sizeof a->hostname);
  return a;
}

NetAddress* net_unix_address(const char*) {
  NetAddress* a = new_address();
  a->error = "unix sockets not supported on this platform";
  return a;
}

ErrorText net_address_error(const NetAddress* a) { return a->error; }

// Steps to the next address and returns false at the end, leaving the cursor on the last one. With
// two IPv4 entries the first call returns true and the second false.
bool net_address_next(NetAddress* a) {
  if (a->ai_cur) {
    void* next = sys_ai_next(a->ai_cur);
    if (!next) return false;
    a->ai_cur = next;
    // A resolver list can mix IPv4 and IPv6, so the family is read again for each entry.
    a->family = sys_ai_family(next);
    return true;
  }
  if (a->v4 && a->v4_index + 1 < a->v4_count) {
    a->v4_index++;
    return true;
  }
  return false;
}

void net_address_text(const NetAddress* a, char* buf, size_t size) {
  if (size == 0) return;
  if (a->ai_cur) {
    NetSockAddr sa;
    sys_ai_addr(a->ai_cur, &sa);
    if (!sys_address_to_string(&sa, buf, size)) text_copy(buf, "IPv6", size);
  } else if (a->v4 && a->v4_index < a->v4_count) {
    uint32_t v = a->v4[a->v4_index];
    char t[16];
    std::snprintf(t, sizeof t, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
    text_copy(buf, t, size);
  } else {
    text_copy(buf, a->hostname, size);
  }
}

int net_address_kind(const NetAddress* a) {
  if (a->family == NET_FAMILY_IPV6) return NET_ADDRESS_IPV6;
  if (a->family == NET_FAMILY_IPV4) return NET_ADDRESS_IPV4;
  return NET_ADDRESS_NAME;
}

// Writes 16 bytes for IPv6 and 4 for IPv4 in network order, so buf must have room for the current
// family. Without a family buf is left untouched.
void net_address_copy(const NetAddress* a, uint8_t* buf) {
  if (a->family == NET_FAMILY_NONE) return;
  NetSockAddr sa;
  address_current(a, &sa);
  std::memcpy(buf, sa.addr, sa.family == NET_FAMILY_IPV6 ? 16 : 4);
}

bool net_address_is_local(NetAddress* a) {
  if (a->family == NET_FAMILY_NONE) return false;
  NetSockAddr sa;
  address_current(a, &sa);
  if (sa.family == NET_FAMILY_IPV6) {
    // For IPv6 only ::1 counts as local; the interface list used for the other family holds IPv4
    // addresses.
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(sa.addr, loopback, 16) == 0;
  }
  if (sa.family == NET_FAMILY_IPV4) return ipv4_is_local(sockaddr_ipv4(sa));
  return false;
}

bool net_hostname_is_local(const char* host) { return std::strcmp(host, "localhost") == 0; }

void net_address_free(NetAddress* a) {
  if (!a) return;
  if (a->ai_head) sys_freeaddrinfo(a->ai_head);
  mem_free(a->v4);
  delete a;
}

// ---- Sockets ---------------------------------------------------------------

NetSocket* net_connect(NetAddress* addr, int port, ConnectOptions options,
                       SocketReceiver* receiver) {
  // Takes over addr, which close() will free, and returns a socket object in every case; the
  // caller checks socket_error().
  NetSocketImpl* s = new NetSocketImpl;
  s->receiver = receiver;
  s->addr = addr;
  s->port = port;
  s->privileged = options.privileged_port;
  s->oob_inline = options.oob_inline;
  s->no_delay = options.no_delay;
  s->keep_alive = options.keep_alive;
  if (addr->error) {
    s->error = addr->error;
    return s;
  }
  // Stops at the first address whose attempt succeeds or is under way. If that one fails later,
  // net_event carries on from the same cursor, so the two loops together cover the whole list.
  while (connect_attempt(s) != 0 && net_address_next(addr)) {
  }
  return s;
}

// The exact address a listener with a given source binds to: an IPv4 or
// IPv6 literal, or a name resolved to one, of the requested family. A
// source that cannot be made into one address is an error: listening on
// something wider than what was asked for is never the fallback.
static ErrorText listen_address(const char* source, int family, NetSockAddr* out) {
  uint32_t v;
  if (family != ADDRTYPE_IPV6 && sys_inet_addr(source, &v)) {
    out->family = NET_FAMILY_IPV4;
    out->addr[0] = uint8_t(v >> 24);
    out->addr[1] = uint8_t(v >> 16);
    out->addr[2] = uint8_t(v >> 8);
    out->addr[3] = uint8_t(v);
    return nullptr;
  }
  NetAddress* a = net_lookup(source, nullptr, family);
  ErrorText err = net_address_error(a);
  if (!err) {
    err = net_error_text(kWsaEAfNoSupport);
    do {
      int kind = net_address_kind(a);
      if ((kind == NET_ADDRESS_IPV4 && family != ADDRTYPE_IPV6) ||
          (kind == NET_ADDRESS_IPV6 && family != ADDRTYPE_IPV4)) {
        out->family = kind == NET_ADDRESS_IPV4 ? NET_FAMILY_IPV4 : NET_FAMILY_IPV6;
        net_address_copy(a, out->addr);
        err = nullptr;
        break;
      }
    } while (net_address_next(a));
  }
  net_address_free(a);
  return err;
}

static NetSocketImpl* listen_one(const char* source, int port, SocketReceiver* receiver,
                                 bool local_only, int family) {
  // Creates a single listener for one family. On success it is registered and armed; on failure it
  // has its error set and holds no handle.
  NetSocketImpl* s = new NetSocketImpl;
  s->receiver = receiver;
  s->writable = false;
  s->local_only = local_only;
  NetSockAddr local;
  if (source && *source) {
    // The address given is the whole of where it listens.
    if (ErrorText err = listen_address(source, family, &local)) {
      s->error = err;
      return s;
    }
    // With an explicit address the bind already limits who can connect. Leaving the flag set would
    // make NET_FD_ACCEPT drop remote peers on an address that was chosen for them.
    s->local_only = false;
  } else {
    // ADDRTYPE_AUTO starts with IPv4, and net_listen adds the IPv6 side. Without local_only the
    // address bytes stay zero, which listens on all interfaces.
    local.family = family == ADDRTYPE_IPV6 ? NET_FAMILY_IPV6 : NET_FAMILY_IPV4;
    if (local_only && local.family == NET_FAMILY_IPV6) {
      local.addr[15] = 1;
    } else if (local_only) {
      local.addr[0] = 127;
      local.addr[3] = 1;
    }
  }
  local.port = uint16_t(port);
  s->handle = sys_socket(local.family);
  if (s->handle == kNetInvalidHandle) {
    s->error = net_error_text(sys_last_error());
    return s;
  }
  // Has to come before the bind, which is the call it affects.
  sys_setsockopt(s->handle, NET_OPT_REUSEADDR, 1);
  ErrorText text = nullptr;
  if (sys_bind(s->handle, &local) != 0 || sys_listen(s->handle, kMaxBacklog) != 0) {
    // The error code is read before the socket is closed, as that call could replace it.
    text = net_error_text(sys_last_error());
  } else if (do_select_error(s->handle, kNetAllEvents, &text) == 0) {
    registry_add(s);
    return s;
  }
  sys_closesocket(s->handle);
  s->handle = kNetInvalidHandle;
  s->error = text;
  return s;
}

NetSocket* net_listen(const char* source, int port, SocketReceiver* receiver, bool local_only,
                      int family) {
  // "localhost" names loopback in both families: the loopback listener.
  if (source && net_hostname_is_local(source)) {
    // Cleared so that the test below sees no given address and the IPv6 companion is created too.
    source = nullptr;
    local_only = true;
  }
  NetSocketImpl* s = listen_one(source, port, receiver, local_only, family);
  // The IPv6 companion belongs to the wildcard and loopback listeners only;
  // a listener on a given address stays on that address.
  bool given = source && *source;
  if (!s->error && family == ADDRTYPE_AUTO && !given) {
    // Port 0 asks for any port: the companion takes the one the first got.
    if (port == 0) port = sys_local_port(s->handle);
    // If port 0 gave the first listener port 50000, port is now 50000 here and the companion asks
    // for that same number, so clients find both families on one port.
    NetSocketImpl* c = listen_one(nullptr, port, receiver, local_only, ADDRTYPE_IPV6);
    // A machine without IPv6 is no failure: the companion is dropped, its close() deletes it, and
    // the IPv4 listener goes on alone.
    if (c->error) {
      c->close();
    } else {
      s->child = c;
      c->parent = s;
    }
  }
  return s;
}

NetSocket* net_adopt(NetHandle handle, SocketReceiver* receiver) {
  NetSocketImpl* s = new NetSocketImpl;
  s->receiver = receiver;
  s->writable = true;
  // An adopted connection starts frozen, so nothing is read until its owner calls
  // set_frozen(false). It is already connected, so writing is allowed at once.
  s->frozen = true;
  if (handle == kNetInvalidHandle) {
    // The text comes from the last system error, so this must be called straight after the call
    // that failed to give a handle, as when accepting() is passed an invalid one.
    s->error = net_error_text(sys_last_error());
    return s;
  }
  s->handle = handle;
  ErrorText text = nullptr;
  if (do_select_error(handle, kNetAllEvents, &text) != 0) {
    s->error = text;
    return s;
  }
  registry_add(s);
  return s;
}

int net_socket_local_port(NetSocket* sock) {
  // Another implementation of NetSocket has no handle to ask about, so it yields 0, as does a
  // socket without an open handle.
  auto* s = dynamic_cast<NetSocketImpl*>(sock);
  if (!s || s->handle == kNetInvalidHandle) return 0;
  return sys_local_port(s->handle);
}

// ---- Events ----------------------------------------------------------------

int net_event(NetHandle handle, uint32_t word) {
  if (handle == 0) return 1;
  NetSocketImpl* s = find_socket(handle);
  // Notifications may still be queued for a socket that has since been closed or has moved to
  // another handle; they are ignored.
  if (!s) return 1;
  // The word carries the error in its upper 16 bits and the event in its lower 16: an upper half
  // of 0x274D is 10061, connection refused.
  int err = int(word >> 16);
  uint32_t event = word & 0xffff;
  // Taken before any callback runs, because afterwards s itself may be deleted and cannot be
  // asked.
  uint64_t serial = s->serial;

  if (err) {
    // An address still held means the connection is not yet reported as established, so an error
    // moves on to the next address. Afterwards the address is gone and an error ends the socket
    // through closing().
    if (s->addr) {
      s->error = net_error_text(err);
      if (s->receiver) s->receiver->log(1, s->addr, s->port, s->error, err);
      if (!still_alive(handle, serial)) return 1;
      while (err && net_address_next(s->addr)) err = connect_attempt(s);
    }
    if (err) {
      // The stored text is preferred because connect_attempt may return 1 for a failed select,
      // which net_error_text would only call unknown.
      const char* text = s->error && s->addr ? s->error : net_error_text(err);
      return s->receiver->closing(text, err, 0);
    }
    return 1;
  }

  noise(word);
  ReadBuffer read_buffer;
  switch (event) {
    case NET_FD_OOB:
      // With SO_OOBINLINE the urgent byte arrives in the ordinary stream, so
      // an out-of-band notification on such a socket is a read. (Wine posts
      // one for every urgent mark; an MSG_OOB read there fails with
      // WSAEINVAL, which must not end the program.)
      if (!s->oob_inline) {
        int n = sys_recv(s->handle, read_buffer.get(), kReadSize, true, false);
        noise(uint32_t(n));
        if (n > 0) return s->receiver->receive(NET_DATA_URGENT, read_buffer.get(), n);
        net_fatal(n == 0 ? "Internal networking trouble" : net_error_text(sys_last_error()));
      }
      // net_fatal does not return, so only sockets with the urgent byte inline get here.
      [[fallthrough]];
    case NET_FD_READ: {
      // Every notification is a round trip through the window's message
      // queue, which under a stream of output costs as much as the reading;
      // a few reads per notification (each at most kReadSize) share it. A
      // short read means the socket is drained for now.
      int result = 1;
      for (int reads = 0; reads < kReadsPerEvent; reads++) {
        // Checked before each read, since the receiver may freeze the socket from within
        // receive(). The data stays in the system's buffer, which in time slows the sender.
        if (s->frozen) {
          s->frozen_readable = true;
          return result;
        }
        bool at_mark = true;
        // The mark must be asked for before the read, which moves the position. Data is passed as
        // NET_DATA_BEFORE_MARK while an urgent mark still lies ahead; if the question fails, it
        // counts as normal.
        if (s->oob_inline && !sys_at_mark(s->handle, &at_mark)) at_mark = true;
        int n = sys_recv(s->handle, read_buffer.get(), kReadSize, false, false);
        noise(uint32_t(n));
        if (n > 0) {
          result = s->receiver->receive(at_mark ? NET_DATA_NORMAL : NET_DATA_BEFORE_MARK,
                                        read_buffer.get(), n);
          // A full read may have left more behind, so only that leads to another round. The
          // liveness test must precede it, as the next round uses s.
          if (n < kReadSize || !still_alive(handle, serial)) return result;
          continue;
        }
        // Zero bytes means the peer has ended its stream in the normal way, reported as a closing
        // without error text.
        if (n == 0) return s->receiver->closing(nullptr, 0, 0);
        int e = sys_last_error();
        if (e != kWsaEWouldBlock) return s->receiver->closing(net_error_text(e), e, 0);
        return result;
      }
      // After four full reads, 1 MiB, other sockets and the window get their turn. The last
      // receive has re-enabled the notification, so the rest is announced again.
      return result;
    }
    case NET_FD_WRITE: {
      int before = bytequeue_size(&s->output) + s->urgent_pending;
      s->writable = true;
      try_send(s);
      int after = bytequeue_size(&s->output) + s->urgent_pending;
      // The receiver hears of progress only, with the amount left: 5000 bytes queued and 3000 sent
      // gives sent(2000). Using s here is fine because try_send makes no receiver calls.
      if (after < before) s->receiver->sent(after);
      return 1;
    }
    case NET_FD_ACCEPT: {
      NetSockAddr peer;
      NetHandle h = sys_accept(s->handle, &peer);
      if (h == kNetInvalidHandle) {
        // A temporary failure is ignored. Other failures are passed on by calling accepting() with
        // the invalid handle.
        if (sys_last_error() == kWsaTryAgain) return 1;
      } else if (peer.family == NET_FAMILY_IPV4 && s->local_only &&
                 !ipv4_is_local(sockaddr_ipv4(peer))) {
        sys_closesocket(h);
        return 1;
      }
      // Zero from accepting() means the receiver has taken over the handle; any other value leaves
      // it to be closed here.
      if (s->receiver->accepting(h) != 0 && h != kNetInvalidHandle) sys_closesocket(h);
      return 1;
    }
    case NET_FD_CONNECT:
      s->writable = true;
      if (s->addr) {
        // The remaining addresses are of no more use. Setting the pointer to null also switches
        // error handling from trying the next address to closing the socket.
        net_address_free(s->addr);
        s->addr = nullptr;
      }
      return 1;
    case NET_FD_CLOSE: {
      int result = 1;
      // The close notice can arrive with data still unread, so everything is read and delivered
      // before closing() is called. The result is 1 only if each callback returned nonzero.
      for (;;) {
        int n = sys_recv(s->handle, read_buffer.get(), kReadSize, false, false);
        noise(uint32_t(n));
        if (n > 0) {
          result &= s->receiver->receive(NET_DATA_NORMAL, read_buffer.get(), n) ? 1 : 0;
          if (!still_alive(handle, serial)) return result;
        } else if (n == 0) {
          result &= s->receiver->closing(nullptr, 0, 0) ? 1 : 0;
          return result;
        } else {
          int e = sys_last_error();
          if (e == kWsaEWouldBlock) return result;
          return s->receiver->closing(net_error_text(e), e, 0);
        }
      }
    }
    default:
      return 1;
  }
}

void net_report_pending_errors() {
  if (!g_registry) return;
  // The search starts over after every report, because closing() may remove this or other sockets
  // from the tree and shift the positions.
  for (;;) {
    NetSocketImpl* found = nullptr;
    for (int i = 0; NetSocketImpl* s = static_cast<NetSocketImpl*>(tree_at(g_registry, i)); i++) {
      if (s->pending_error) {
        found = s;
        break;
      }
    }
    if (!found) return;
    int code = found->pending_error;
    found->pending_error = 0;  // a receiver that does not close must not loop us forever
    found->receiver->closing(net_error_text(code), code, 0);
  }
}

void net_reselect_all() {
  if (!g_registry) return;
  for (int i = 0; NetSocketImpl* s = static_cast<NetSocketImpl*>(tree_at(g_registry, i)); i++)
    if (!s->frozen) sys_select(s->handle, kNetAllEvents);
}

bool net_poll_once(int timeout_ms) {
  int next;
  if (timer_run_due(int(timer_tick_count()), &next)) {
    // The wait is cut to the next timer: with a timeout of 50 and a timer due in 20 ms it becomes
    // 20. A negative timeout means no limit, so the timer alone decides.
    int until = timer_interval_until(next);
    if (timeout_ms < 0 || until < timeout_ms) timeout_ms = until;
  }
  bool any;
  if (handle_io_count() > 0) {
    // A local proxy command's channels wait on events of their own: take
    // what the sockets have, then wait on the channels a short slice.
    any = sys_wait_events(0);
    // Sockets are not watched during this wait, so it is kept to 10 ms: a timeout of 50 becomes
    // 10, and 5 stays 5. The function can therefore return false well before timeout_ms has
    // passed.
    if (!any) any = handle_io_wait(timeout_ms < 0 || timeout_ms > 10 ? 10 : timeout_ms);
  } else {
    any = sys_wait_events(timeout_ms);
  }
  // Runs after dispatching, outside any receiver's write(), so a receiver can close its socket
  // here. The timers then run again for those that came due during the wait.
  net_report_pending_errors();
  timer_run_due(int(timer_tick_count()), nullptr);
  return any;
}

bool net_poll_until(bool (*done)(void*), void* ctx, int timeout_ms) {
  auto start = std::chrono::steady_clock::now();
  // The condition is tested before each wait, so one already met returns true without polling. A
  // negative timeout waits for as long as it takes.
  while (!done(ctx)) {
    int wait = 50;
    if (timeout_ms >= 0) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start).count();
      if (spent >= timeout_ms) return done(ctx);
      // The last slice is cut to the time left: a timeout of 120 ms with nothing happening gives
      // waits of about 50, 50 and 20.
      if (timeout_ms - spent < wait) wait = int(timeout_ms - spent);
    }
    net_poll_once(wait);
  }
  return true;
}

// ---- Texts -----------------------------------------------------------------

const char* net_error_text(int code) {
  switch (code) {
    case 10004: return "Network error: Interrupted function call";
    case 10013: return "Network error: Permission denied";
    case 10014: return "Network error: Bad address";
    case 10022: return "Network error: Invalid argument";
    case 10024: return "Network error: Too many open files";
    case 10035: return "Network error: Resource temporarily unavailable";
    case 10036: return "Network error: Operation now in progress";
    case 10037: return "Network error: Operation already in progress";
    case 10038: return "Network error: Socket operation on non-socket";
    case 10039: return "Network error: Destination address required";
    case 10040: return "Network error: Message too long";
    case 10041: return "Network error: Protocol wrong type for socket";
    case 10042: return "Network error: Bad protocol option";
    case 10043: return "Network error: Protocol not supported";
    case 10044: return "Network error: Socket type not supported";
    case 10045: return "Network error: Operation not supported";
    case 10046: return "Network error: Protocol family not supported";
    case 10047: return "Network error: Address family not supported by protocol family";
    case 10048: return "Network error: Address already in use";
    case 10049: return "Network error: Cannot assign requested address";
    case 10050: return "Network error: Network is down";
    case 10051: return "Network error: Network is unreachable";
    case 10052: return "Network error: Network dropped connection on reset";
    case 10053: return "Network error: Software caused connection abort";
    case 10054: return "Network error: Connection reset by peer";
    case 10055: return "Network error: No buffer space available";
    case 10056: return "Network error: Socket is already connected";
    case 10057: return "Network error: Socket is not connected";
    case 10058: return "Network error: Cannot send after socket shutdown";
    case 10060: return "Network error: Connection timed out";
    case 10061: return "Network error: Connection refused";
    case 10064: return "Network error: Host is down";
    case 10065: return "Network error: No route to host";
    case 10067: return "Network error: Too many processes";
    case 10101: return "Network error: Graceful shutdown in progress";
    default: return "Unknown network error";
  }
}

int net_service_port(const char* name) { return sys_service_port(name); }
