// The system socket interface under the socket layer.
//
// network.cpp holds all the logic (address lists, retry order, buffering,
// freezing, error texts); below it sits this thin table of WinSock-shaped
// calls. network_win32.cpp implements it over WinSock loaded by name with
// WSAAsyncSelect notifications; network_posix.cpp over BSD sockets, with a
// poll loop that produces the same one-shot, re-enabling event words.
//
// Conventions of WinSock hold on every platform: calls that fail return -1
// (or kNetInvalidHandle) and sys_last_error() gives a WinSock error code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "transport/network.h"

enum NetFamily : int { NET_FAMILY_NONE = 0, NET_FAMILY_IPV4 = 4, NET_FAMILY_IPV6 = 6 };

// A socket address in portable form; addresses are in network byte order,
// the port in host order.
struct NetSockAddr {
  int family = NET_FAMILY_NONE;
  uint16_t port = 0;
  uint8_t addr[16] = {};
  uint32_t flowinfo = 0;
  uint32_t scope_id = 0;
};

enum NetSockOpt : int { NET_OPT_OOBINLINE, NET_OPT_NODELAY, NET_OPT_KEEPALIVE, NET_OPT_REUSEADDR };

// WinSock error codes the logic tests for.
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEAddrInUse = 10048;
inline constexpr int kWsaENetDown = 10050;
inline constexpr int kWsaEConnAborted = 10053;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaEAfNoSupport = 10047;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaTryAgain = 11002;

inline constexpr uint32_t kNetAllEvents =
    NET_FD_READ | NET_FD_WRITE | NET_FD_OOB | NET_FD_ACCEPT | NET_FD_CONNECT | NET_FD_CLOSE;

// Loads and starts the socket library; on failure returns the fatal text.
[[nodiscard]] ErrorText sys_init();
void sys_cleanup();
int sys_last_error();

// Resolver (getaddrinfo). sys_has_getaddrinfo false means only
// sys_gethostbyname is available.
bool sys_has_getaddrinfo();
// family_hint: NET_FAMILY_NONE for unspecified. Returns 0 or an error code.
int sys_getaddrinfo(const char* host, int family_hint, void** head);
void sys_freeaddrinfo(void* head);
void* sys_ai_next(void* entry);
int sys_ai_family(void* entry);  // NetFamily
void sys_ai_addr(void* entry, NetSockAddr* out);
const char* sys_ai_canonname(void* entry);
// The resolver's own text for an error code, or null when unavailable.
const char* sys_gai_strerror(int code);
// Writes the printable address (no port); false when unavailable.
bool sys_address_to_string(const NetSockAddr* sa, char* buf, size_t size);
// Returns 0 and fills up to `max` host-order addresses, or an error code.
int sys_gethostbyname(const char* host, uint32_t* addrs, int max, int* count, char* official,
                      size_t official_size);
// Parses a dotted IPv4 text as inet_addr does; false when it is not one.
bool sys_inet_addr(const char* text, uint32_t* host_order);

NetHandle sys_socket(int family);
int sys_setsockopt(NetHandle h, NetSockOpt opt, int value);
int sys_bind(NetHandle h, const NetSockAddr* sa);
int sys_connect(NetHandle h, const NetSockAddr* sa);
int sys_listen(NetHandle h, int backlog);
int sys_send(NetHandle h, const void* data, int len, bool urgent);
int sys_recv(NetHandle h, void* buf, int len, bool urgent, bool peek);
NetHandle sys_accept(NetHandle h, NetSockAddr* peer);
void sys_closesocket(NetHandle h);
// SIOCATMARK: *at_mark true when no urgent data lies ahead; false if unasked.
bool sys_at_mark(NetHandle h, bool* at_mark);
// Arms one-shot notifications of `events` (0 disarms). Returns 0, -1 when
// there is nowhere to deliver them (no window), or a WinSock error code.
int sys_select(NetHandle h, uint32_t events);
int sys_local_port(NetHandle h);
// Fills up to `max` host-order IPv4 addresses of this machine's interfaces.
bool sys_interface_list(uint32_t* addrs, int max, int* count);
int sys_service_port(const char* name);

// Waits up to timeout_ms for notifications and hands each to net_event.
// Returns true if any was dispatched.
bool sys_wait_events(int timeout_ms);
// Where notifications go (the main window in the GUI).
void sys_set_window(void* window);
