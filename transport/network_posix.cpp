// BSD sockets under the socket layer, for the native build.
//
// WinSock's asynchronous select posts one notification per condition and
// re-enables it only when the matching call is made again (recv re-enables
// FD_READ, accept FD_ACCEPT, a send that would block FD_WRITE). The poll
// loop here keeps those re-enabling flags per handle, so the shared logic
// sees the same event words it sees under Windows. errno values are turned
// into WinSock codes, so that the error texts are the same too.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "transport/net_sys.h"
#include "util/texts.h"

namespace {

// Holds a WinSock code, not an errno. A successful call leaves the old value in place, so it means
// something only right after a call that reported failure.
int g_last_error = 0;

// What the poll loop knows about one handle. An entry appears with the first sys_select that arms
// events and goes with sys_select(h, 0) or sys_closesocket. Each *_enabled flag is cleared when
// its notification is produced and set again by the matching call or by sys_select, so a condition
// nobody has acted on is not reported over and over.
struct PollState {
  uint32_t events = 0;       // armed notification kinds
  uint64_t generation = 0;   // tells a reused descriptor from the old one
  bool listening = false;
  bool connecting = false;
  bool oob_inline = false;
  bool read_enabled = false;
  bool oob_enabled = false;
  bool accept_enabled = false;
  bool write_enabled = false;
  // Stays set for the life of the entry. A socket at end of stream remains readable, so asking for
  // POLLIN again would make poll return at once each time.
  bool close_reported = false;
};

// Keyed by descriptor. Handles that were never armed have no entry, which is why callers of
// state_of check for null.
std::map<int, PollState> g_polled;
// Starts at 1 because 0 marks an entry that sys_select has just created and not yet filled in.
uint64_t g_generation = 1;

// EWOULDBLOCK has no case of its own because on Linux it is the same number as EAGAIN, and a
// duplicate case would not compile.
int wsa_from_errno(int e) {
  switch (e) {
    case EINTR: return 10004;
    case EACCES: return 10013;
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case ENFILE: return 10024;
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10035;  // WinSock's non-blocking connect reports WOULDBLOCK
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case EPIPE: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // Unlisted values keep their number above the WinSock base: errno 9 (EBADF) becomes 10009.
    default: return 10000 + e;
  }
}

// Records the translated error and returns -1, so that a wrapper can end with "return
// fail(errno)". Pass errno before another library call can change it.
int fail(int e) {
  g_last_error = wsa_from_errno(e);
  return -1;
}

// Builds the platform address and returns the length that bind and connect need for its family.
// The port is converted from host to network order, while the address bytes are already in network
// order and are copied as they are. A family other than IPv6 is written as IPv4.
socklen_t to_sockaddr(const NetSockAddr* sa, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  if (sa->family == NET_FAMILY_IPV6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(out);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(sa->port);
    std::memcpy(&s6->sin6_addr, sa->addr, 16);
    s6->sin6_flowinfo = sa->flowinfo;
    s6->sin6_scope_id = sa->scope_id;
    return sizeof(sockaddr_in6);
  }
  auto* s4 = reinterpret_cast<sockaddr_in*>(out);
  s4->sin_family = AF_INET;
  s4->sin_port = htons(sa->port);
  std::memcpy(&s4->sin_addr, sa->addr, 4);
  return sizeof(sockaddr_in);
}

// The reverse of to_sockaddr. An address that is neither IPv4 nor IPv6 leaves the output at its
// default values.
void from_sockaddr(const sockaddr* in, NetSockAddr* out) {
  *out = NetSockAddr{};
  if (in->sa_family == AF_INET6) {
    auto* s6 = reinterpret_cast<const sockaddr_in6*>(in);
    out->family = NET_FAMILY_IPV6;
    out->port = ntohs(s6->sin6_port);
    std::memcpy(out->addr, &s6->sin6_addr, 16);
    out->flowinfo = s6->sin6_flowinfo;
    out->scope_id = s6->sin6_scope_id;
  } else if (in->sa_family == AF_INET) {
    auto* s4 = reinterpret_cast<const sockaddr_in*>(in);
    out->family = NET_FAMILY_IPV4;
    out->port = ntohs(s4->sin_port);
    std::memcpy(out->addr, &s4->sin_addr, 4);
  }
}

PollState* state_of(NetHandle h) {
  auto it = g_polled.find(int(h));
  return it == g_polled.end() ? nullptr : &it->second;
}

}  // namespace

ErrorText sys_init() {
  g_polled.clear();
  return nullptr;
}

void sys_cleanup() { g_polled.clear(); }

int sys_last_error() { return g_last_error; }

bool sys_has_getaddrinfo() { return true; }

// Returns the WinSock code directly and does not touch g_last_error. On success the caller owns
// the list in *head and releases it with sys_freeaddrinfo.
int sys_getaddrinfo(const char* host, int family_hint, void** head) {
  addrinfo hints{};
  hints.ai_family = family_hint == NET_FAMILY_IPV4   ? AF_INET
                    : family_hint == NET_FAMILY_IPV6 ? AF_INET6
                                                     : AF_UNSPEC;
  // The resolver puts the canonical name on the first entry of the list only; on later entries
  // sys_ai_canonname gives null.
  hints.ai_flags = AI_CANONNAME;
  // One entry per address, as WinSock gives with no socket type asked.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &res);
  *head = res;
  switch (rc) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
    case EAI_FAMILY: return 10047;
    case EAI_MEMORY: return 10055;
    default: return 11003;
  }
}

void sys_freeaddrinfo(void* head) { freeaddrinfo(static_cast<addrinfo*>(head)); }
void* sys_ai_next(void* e) { return static_cast<addrinfo*>(e)->ai_next; }
int sys_ai_family(void* e) {
  int f = static_cast<addrinfo*>(e)->ai_family;
  return f == AF_INET6 ? NET_FAMILY_IPV6 : f == AF_INET ? NET_FAMILY_IPV4 : NET_FAMILY_NONE;
}
void sys_ai_addr(void* e, NetSockAddr* out) { from_sockaddr(static_cast<addrinfo*>(e)->ai_addr, out); }
const char* sys_ai_canonname(void* e) { return static_cast<addrinfo*>(e)->ai_canonname; }

// WinSock exports no gai_strerror (the SDK's is an inline function), so the
// Windows program always falls back to its own texts; so do we.
const char* sys_gai_strerror(int) { return nullptr; }

bool sys_address_to_string(const NetSockAddr* sa, char* buf, size_t size) {
  // Formatting into a local buffer large enough for either family means a small caller buffer
  // cannot make inet_ntop fail.
  char t[INET6_ADDRSTRLEN];
  int af = sa->family == NET_FAMILY_IPV6 ? AF_INET6 : AF_INET;
  if (!inet_ntop(af, sa->addr, t, sizeof t)) return false;
  text_copy(buf, t, size);
  return true;
}

int sys_gethostbyname(const char* host, uint32_t* addrs, int max, int* count, char* official,
                      size_t official_size) {
  hostent* he = gethostbyname(host);
  if (!he) return h_errno == TRY_AGAIN ? 11002 : 11001;
  *count = 0;
  if (he->h_addrtype == AF_INET)
    for (char** p = he->h_addr_list; *p && *count < max; p++) {
      uint32_t v;
      std::memcpy(&v, *p, 4);
      addrs[(*count)++] = ntohl(v);
    }
  text_copy(official, he->h_name ? he->h_name : host, official_size);
  return 0;
}

bool sys_inet_addr(const char* text, uint32_t* host_order) {
  in_addr_t v = inet_addr(text);
  if (v == INADDR_NONE) return false;
  *host_order = ntohl(v);
  return true;
}

NetHandle sys_socket(int family) {
  int fd = socket(family == NET_FAMILY_IPV6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(errno);
    return kNetInvalidHandle;
  }
  // The existing flags are read first so that only O_NONBLOCK is added. Without it connect, recv
  // and accept could stall the main thread.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (family == NET_FAMILY_IPV6) {
    // A v6 listener beside a v4 one must not claim the v4 port as well.
    int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  }
  return NetHandle(fd);
}

int sys_setsockopt(NetHandle h, NetSockOpt opt, int value) {
  int level = SOL_SOCKET, name = 0;
  switch (opt) {
    case NET_OPT_OOBINLINE: name = SO_OOBINLINE; break;
    case NET_OPT_NODELAY: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    case NET_OPT_KEEPALIVE: name = SO_KEEPALIVE; break;
    case NET_OPT_REUSEADDR: name = SO_REUSEADDR; break;
  }
  if (setsockopt(int(h), level, name, &value, sizeof value) != 0) return fail(errno);
  if (opt == NET_OPT_OOBINLINE) {
    // The poll loop asks for POLLPRI only on sockets that are not inline, so it needs this copy.
    // If the handle is not armed yet, sys_select reads the option from the system when it creates
    // the entry.
    if (PollState* st = state_of(h)) st->oob_inline = value != 0;
  }
  return 0;
}

int sys_bind(NetHandle h, const NetSockAddr* sa) {
  sockaddr_storage ss;
  socklen_t len = to_sockaddr(sa, &ss);
  if (bind(int(h), reinterpret_cast<sockaddr*>(&ss), len) != 0) return fail(errno);
  return 0;
}

// Returns 0 if connected at once, or -1 with 10035 while the attempt is under way; in both cases
// the result arrives later as NET_FD_CONNECT. That needs an entry in g_polled, so sys_select must
// come before this call.
int sys_connect(NetHandle h, const NetSockAddr* sa) {
  sockaddr_storage ss;
  socklen_t len = to_sockaddr(sa, &ss);
  int rc = connect(int(h), reinterpret_cast<sockaddr*>(&ss), len);
  PollState* st = state_of(h);
  if (rc == 0 || errno == EINPROGRESS) {
    // WinSock always completes through FD_CONNECT; poll for it either way.
    if (st) st->connecting = true;
    if (rc != 0) return fail(EINPROGRESS);
    return 0;
  }
  return fail(errno);
}

int sys_listen(NetHandle h, int backlog) {
  if (listen(int(h), backlog > SOMAXCONN ? SOMAXCONN : backlog) != 0) return fail(errno);
  if (PollState* st = state_of(h)) st->listening = true;
  return 0;
}

// May take fewer than `len` bytes; the result says how many. Only a send that would block arms
// NET_FD_WRITE again, so a caller that is never refused gets no further write notifications.
int sys_send(NetHandle h, const void* data, int len, bool urgent) {
  // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE and by
  // default end the process. With it the call fails with EPIPE, reported as 10054.
  ssize_t n = send(int(h), data, size_t(len), MSG_NOSIGNAL | (urgent ? MSG_OOB : 0));
  if (n < 0) {
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK)
      if (PollState* st = state_of(h)) st->write_enabled = true;
    return fail(e);
  }
  return int(n);
}

int sys_recv(NetHandle h, void* buf, int len, bool urgent, bool peek) {
  PollState* st = state_of(h);
  // Arming happens before the read and whatever its result, even for a peek. If 100 bytes wait and
  // 40 are read, the next sys_wait_events reports NET_FD_READ again for the other 60.
  if (st) {
    if (urgent)
      st->oob_enabled = true;
    else
      st->read_enabled = true;
  }
  ssize_t n = recv(int(h), buf, size_t(len), (urgent ? MSG_OOB : 0) | (peek ? MSG_PEEK : 0));
  if (n < 0) {
    // No urgent byte where one was announced reads as "would block".
    if (urgent && errno == EINVAL) return fail(EAGAIN);
    return fail(errno);
  }
  return int(n);
}

// Takes one connection per call and arms NET_FD_ACCEPT again, so further queued connections each
// bring their own notification. The flags given to accept4 are needed because Linux does not pass
// the listener's non-blocking mode on to the new descriptor.
NetHandle sys_accept(NetHandle h, NetSockAddr* peer) {
  if (PollState* st = state_of(h)) st->accept_enabled = true;
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  int fd = accept4(int(h), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      g_last_error = 11002;  // nothing to accept: ignored like WSATRY_AGAIN
    else
      fail(errno);
    return kNetInvalidHandle;
  }
  from_sockaddr(reinterpret_cast<sockaddr*>(&ss), peer);
  return NetHandle(fd);
}

void sys_closesocket(NetHandle h) {
  // The system soon hands the same number to a new socket, which must not inherit flags such as
  // close_reported from this one.
  g_polled.erase(int(h));
  close(int(h));
}

bool sys_at_mark(NetHandle h, bool* at_mark) {
  int v = 0;
  if (ioctl(int(h), SIOCATMARK, &v) != 0) return false;
  // WinSock's SIOCATMARK answers "no urgent data ahead"; Linux answers
  // "at the mark". Outside urgent mode both mean the data is ordinary.
  // Linux shows pending urgent data (inline or not) as POLLPRI.
  pollfd p = {int(h), POLLPRI, 0};
  // The zero timeout makes this a test, not a wait. With v 0 and POLLPRI pending the answer is
  // false: urgent data is still ahead of the read position.
  bool urgent = poll(&p, 1, 0) == 1 && (p.revents & POLLPRI);
  *at_mark = v != 0 || !urgent;
  return true;
}

// Arms the given events, or with 0 forgets the handle entirely. Arming again sets all four enable
// flags, so conditions that still hold are reported once more, while `connecting` and
// `close_reported` keep their values.
int sys_select(NetHandle h, uint32_t events) {
  if (events == 0) {
    g_polled.erase(int(h));
    return 0;
  }
  PollState& st = g_polled[int(h)];
  // A new entry asks the system for options that may have been set, or a listen that may have been
  // made, before there was an entry to record them in.
  if (st.generation == 0) {
    st.generation = g_generation++;
    int v = 0;
    socklen_t l = sizeof v;
    if (getsockopt(int(h), SOL_SOCKET, SO_OOBINLINE, &v, &l) == 0) st.oob_inline = v != 0;
    l = sizeof v;
    if (getsockopt(int(h), SOL_SOCKET, SO_ACCEPTCONN, &v, &l) == 0) st.listening = v != 0;
  }
  st.events = events;
  st.read_enabled = st.oob_enabled = st.accept_enabled = st.write_enabled = true;
  return 0;
}

int sys_local_port(NetHandle h) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (getsockname(int(h), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  NetSockAddr sa;
  from_sockaddr(reinterpret_cast<sockaddr*>(&ss), &sa);
  return sa.port;
}

bool sys_interface_list(uint32_t* addrs, int max, int* count) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  *count = 0;
  for (ifaddrs* i = list; i && *count < max; i = i->ifa_next) {
    // Interfaces without an address have a null ifa_addr, and IPv6 addresses are left out because
    // the output holds 32-bit values.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    addrs[(*count)++] = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return true;
}

int sys_service_port(const char* name) {
  servent* se = getservbyname(name, nullptr);
  // s_port is an int carrying a 16-bit value in network order, so it is narrowed before the swap.
  // A null protocol in the lookup matches any protocol.
  return se ? ntohs(uint16_t(se->s_port)) : 0;
}

void sys_set_window(void*) {}

void* net_create_event_window() {
  static int dummy;
  return &dummy;
}

// Works in two passes: it first turns poll results into event words, then delivers them. Callbacks
// may add or erase entries in g_polled, so none may run while the map is being walked or `st`
// refers into it. Returns true only if at least one event was delivered.
bool sys_wait_events(int timeout_ms) {
  std::vector<pollfd> fds;
  std::vector<uint64_t> gens;
  for (auto& [fd, st] : g_polled) {
    short ev = 0;
    // Until the attempt finishes only its completion matters, which poll shows as writability, for
    // success and failure alike. The armed events are not consulted here.
    if (st.connecting) {
      ev = POLLOUT;
    } else if (st.listening) {
      if (st.accept_enabled && (st.events & NET_FD_ACCEPT)) ev |= POLLIN;
    } else {
      // NET_FD_CLOSE needs POLLIN too, because a peer's close shows up as a readable socket with
      // zero bytes to read.
      if (st.read_enabled && !st.close_reported && (st.events & (NET_FD_READ | NET_FD_CLOSE)))
        ev |= POLLIN;
      if (st.oob_enabled && !st.oob_inline && (st.events & NET_FD_OOB)) ev |= POLLPRI;
      if (st.write_enabled && (st.events & NET_FD_WRITE)) ev |= POLLOUT;
    }
    // poll reports POLLERR and POLLHUP even when nothing is asked for, so an entry of no interest
    // has to be left out or it could wake the loop again and again.
    if (!ev) continue;
    fds.push_back({fd, ev, 0});
    gens.push_back(st.generation);
  }
  int rc = poll(fds.data(), fds.size(), timeout_ms);
  // Covers the timeout as well as a failed or interrupted poll; no flags have been changed yet.
  if (rc <= 0) return false;

  struct Pending {
    int fd;
    uint64_t gen;
    uint32_t word;
  };
  std::vector<Pending> events;
  for (size_t i = 0; i < fds.size(); i++) {
    short re = fds[i].revents;
    if (!re) continue;
    int fd = fds[i].fd;
    PollState& st = g_polled[fd];
    if (st.connecting) {
      int err = 0;
      socklen_t l = sizeof err;
      // SO_ERROR gives the outcome of the connect attempt, with 0 for success.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &l);
      st.connecting = false;
      if (err) {
        // The error goes in the high 16 bits: a refused connection, 10061 or 0x274D, gives the
        // word 0x274D0010.
        events.push_back({fd, gens[i], NET_FD_CONNECT | uint32_t(wsa_from_errno(err)) << 16});
      } else {
        events.push_back({fd, gens[i], NET_FD_CONNECT});
        // The write notification that follows a successful connect is queued here directly, so the
        // flag is cleared to keep the next round from reporting it a second time.
        st.write_enabled = false;
        events.push_back({fd, gens[i], NET_FD_WRITE});
      }
      continue;
    }
    if (st.listening) {
      if (re & (POLLIN | POLLERR | POLLHUP)) {
        st.accept_enabled = false;
        events.push_back({fd, gens[i], NET_FD_ACCEPT});
      }
      continue;
    }
    if (re & POLLPRI) {
      st.oob_enabled = false;
      events.push_back({fd, gens[i], NET_FD_OOB});
    }
    if (re & (POLLIN | POLLERR | POLLHUP)) {
      char c;
      // Peeking one byte tells data, end of stream and error apart without consuming anything.
      // Data wins over a hangup seen in the same round, so the close is reported only once the
      // received bytes have been read.
      ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) {
        st.read_enabled = false;
        events.push_back({fd, gens[i], NET_FD_READ});
      } else if (n == 0) {
        st.close_reported = true;
        events.push_back({fd, gens[i], NET_FD_CLOSE});
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        st.close_reported = true;
        events.push_back({fd, gens[i], NET_FD_CLOSE | uint32_t(wsa_from_errno(errno)) << 16});
      }
    }
    if ((re & POLLOUT) && st.write_enabled) {
      st.write_enabled = false;
      events.push_back({fd, gens[i], NET_FD_WRITE});
    }
  }
  bool any = false;
  for (const Pending& p : events) {
    // A callback may have closed the socket, and a new one may have the
    // same descriptor: deliver only to the one the event was for.
    auto it = g_polled.find(p.fd);
    if (it == g_polled.end() || it->second.generation != p.gen) continue;
    net_event(NetHandle(p.fd), p.word);
    any = true;
  }
  return any;
}
