// WinSock under the socket layer, for the Windows program.
//
// WinSock is never linked: net_init loads WS2_32.DLL (or the old
// WSOCK32.DLL) and takes every function by name; the IPv6 resolver comes
// from wship6.dll when the main library lacks it. Notifications arrive as
// MSG_NET_EVENT window messages from WSAAsyncSelect, posted to the main
// window, or to a hidden window of our own for programs without one.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstring>

#include "transport/net_sys.h"
#include "util/texts.h"

namespace {

// Translates between the program's own socket types (NetHandle, NetSockAddr, NET_ constants) and
// WinSock calls made through function pointers. sys_init must succeed before the other sys_
// functions are used, because it fills the pointers that most of them call without a test.
// Addresses pass through to_sockaddr on the way in and from_sockaddr on the way out, so ports in
// NetSockAddr are in host byte order. For events, a window is given to sys_set_window, sys_select
// ties sockets to it, and its messages end in net_event. Failures come back as plain values, with
// details from sys_last_error.
HMODULE g_winsock = nullptr;
HMODULE g_wship6 = nullptr;
// Target of the socket notifications. While it is null, sys_select refuses to turn events on.
HWND g_window = nullptr;

// Taken by name from the loaded library; decltype borrows the SDK's
// declarations without linking against them.
#define WS_FUNCTIONS(X) X(WSAAsyncSelect) X(WSAGetLastError) X(WSAStartup) X(WSACleanup) X(closesocket) X(ntohl) X(htonl) X(htons) X(ntohs) X(gethostbyname) X(getservbyname) X(inet_addr) X(inet_ntoa) X(connect) X(bind) X(setsockopt) X(socket) X(listen) X(send) X(ioctlsocket) X(accept) X(recv) X(WSAIoctl) X(getsockname)

// Each listed name becomes a null pointer of the function's own type, so connect gives p_connect.
// The same list drives the loading in sys_init, which keeps names and pointers in step.
#define DECLARE_POINTER(name) decltype(&::name) p_##name = nullptr;
WS_FUNCTIONS(DECLARE_POINTER)

int(WSAAPI* p_getaddrinfo)(const char*, const char*, const addrinfo*, addrinfo**) = nullptr;
void(WSAAPI* p_freeaddrinfo)(addrinfo*) = nullptr;
int(WSAAPI* p_getnameinfo)(const sockaddr*, socklen_t, char*, DWORD, char*, DWORD, int) = nullptr;
char*(WSAAPI* p_gai_strerror)(int) = nullptr;
int(WSAAPI* p_WSAAddressToStringA)(sockaddr*, DWORD, void*, char*, DWORD*) = nullptr;

// A name the library does not export yields null, so a null pointer afterwards is how the rest of
// the code recognises an absent function.
template <typename T> void load(HMODULE lib, const char* name, T* out) {
  *out = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

// Returns the length WinSock needs along with the address. The port is swapped to network order
// (80 becomes the bytes 0, 80), while the address bytes are copied as they stand. Any family other
// than IPv6 is written as IPv4.
int to_sockaddr(const NetSockAddr* sa, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  if (sa->family == NET_FAMILY_IPV6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(out);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = p_htons(sa->port);
    std::memcpy(&s6->sin6_addr, sa->addr, 16);
    s6->sin6_flowinfo = sa->flowinfo;
    s6->sin6_scope_id = sa->scope_id;
    return sizeof(sockaddr_in6);
  }
  auto* s4 = reinterpret_cast<sockaddr_in*>(out);
  s4->sin_family = AF_INET;
  s4->sin_port = p_htons(sa->port);
  std::memcpy(&s4->sin_addr, sa->addr, 4);
  return sizeof(sockaddr_in);
}

// Reverse of to_sockaddr. An address of another family leaves the fresh default value set on the
// first line, so nothing from an earlier use of the structure survives.
void from_sockaddr(const sockaddr* in, NetSockAddr* out) {
  *out = NetSockAddr{};
  if (in->sa_family == AF_INET6) {
    auto* s6 = reinterpret_cast<const sockaddr_in6*>(in);
    out->family = NET_FAMILY_IPV6;
    out->port = p_ntohs(s6->sin6_port);
    std::memcpy(out->addr, &s6->sin6_addr, 16);
    out->flowinfo = s6->sin6_flowinfo;
    out->scope_id = s6->sin6_scope_id;
  } else if (in->sa_family == AF_INET) {
    auto* s4 = reinterpret_cast<const sockaddr_in*>(in);
    out->family = NET_FAMILY_IPV4;
    out->port = p_ntohs(s4->sin_port);
    std::memcpy(out->addr, &s4->sin_addr, 4);
  }
}

// WinSock puts the socket in wParam, and the event (low word) and error code (high word) in
// lParam. Both go on undivided for net_event to split.
LRESULT CALLBACK event_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kMsgNetEvent) {
    net_event(NetHandle(wp), uint32_t(lp));
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

// Returns null on success and otherwise a text for the user.
ErrorText sys_init() {
  g_winsock = LoadLibraryA("WS2_32.DLL");
  bool ws2 = g_winsock != nullptr;
  if (!g_winsock) g_winsock = LoadLibraryA("WSOCK32.DLL");
  if (!g_winsock) return "Unable to load any WinSock library";

  // The resolver functions are taken as a group from one library, since a list must be freed by
  // the library that allocated it.
  load(g_winsock, "getaddrinfo", &p_getaddrinfo);
  if (p_getaddrinfo) {
    load(g_winsock, "freeaddrinfo", &p_freeaddrinfo);
    load(g_winsock, "getnameinfo", &p_getnameinfo);
    load(g_winsock, "gai_strerror", &p_gai_strerror);
  } else if ((g_wship6 = LoadLibraryA("wship6.dll")) != nullptr) {
    load(g_wship6, "getaddrinfo", &p_getaddrinfo);
    load(g_wship6, "freeaddrinfo", &p_freeaddrinfo);
    load(g_wship6, "getnameinfo", &p_getnameinfo);
    load(g_wship6, "gai_strerror", &p_gai_strerror);
  }
  if (!p_freeaddrinfo) p_getaddrinfo = nullptr;  // a list we cannot free is no use
  if (ws2) load(g_winsock, "WSAAddressToStringA", &p_WSAAddressToStringA);
#define LOAD_POINTER(name) load(g_winsock, #name, &p_##name);
  WS_FUNCTIONS(LOAD_POINTER)

  if (!p_WSAStartup || !p_WSAAsyncSelect || !p_socket || !p_recv || !p_send)
    return "Unable to initialise WinSock";
  // Tried from newest to oldest. LOBYTE is the major version, so a request for 2.2 also accepts an
  // answer of 2.0. An answer with another major version is undone with WSACleanup, because each
  // successful WSAStartup needs its own.
  static const WORD versions[] = {MAKEWORD(2, 2), MAKEWORD(2, 0), MAKEWORD(1, 1)};
  for (WORD v : versions) {
    WSADATA data;
    if (p_WSAStartup(v, &data) == 0) {
      if (LOBYTE(data.wVersion) == LOBYTE(v)) return nullptr;
      p_WSACleanup();
    }
  }
  return "Unable to initialise WinSock";
}

// WSACleanup has to run before FreeLibrary, as its code lives in the library being unloaded.
// Clearing p_getaddrinfo makes sys_has_getaddrinfo answer false again.
void sys_cleanup() {
  if (p_WSACleanup) p_WSACleanup();
  if (g_winsock) FreeLibrary(g_winsock);
  if (g_wship6) FreeLibrary(g_wship6);
  g_winsock = g_wship6 = nullptr;
  p_getaddrinfo = nullptr;
  p_freeaddrinfo = nullptr;
  p_gai_strerror = nullptr;
  p_WSAAddressToStringA = nullptr;
}

int sys_last_error() { return p_WSAGetLastError(); }

bool sys_has_getaddrinfo() { return p_getaddrinfo != nullptr; }

// Call this only when sys_has_getaddrinfo is true, as the pointer is not tested here. On success
// the caller owns the list in *head and releases it with sys_freeaddrinfo; on failure *head is
// null and the result is a code for sys_gai_strerror.
int sys_getaddrinfo(const char* host, int family_hint, void** head) {
  addrinfo hints{};
  hints.ai_family = family_hint == NET_FAMILY_IPV4   ? AF_INET
                    : family_hint == NET_FAMILY_IPV6 ? AF_INET6
                                                     : AF_UNSPEC;
  hints.ai_flags = AI_CANONNAME;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = p_getaddrinfo(host, nullptr, &hints, &res);
  *head = rc == 0 ? res : nullptr;
  return rc;
}

void sys_freeaddrinfo(void* head) { p_freeaddrinfo(static_cast<addrinfo*>(head)); }
void* sys_ai_next(void* e) { return static_cast<addrinfo*>(e)->ai_next; }
// Families the program does not handle become NET_FAMILY_NONE, which lets a caller walking the
// list recognise them.
int sys_ai_family(void* e) {
  int f = static_cast<addrinfo*>(e)->ai_family;
  return f == AF_INET6 ? NET_FAMILY_IPV6 : f == AF_INET ? NET_FAMILY_IPV4 : NET_FAMILY_NONE;
}
void sys_ai_addr(void* e, NetSockAddr* out) { from_sockaddr(static_cast<addrinfo*>(e)->ai_addr, out); }
// The resolver sets the canonical name in the first entry of the list; in later ones it is null.
const char* sys_ai_canonname(void* e) { return static_cast<addrinfo*>(e)->ai_canonname; }
const char* sys_gai_strerror(int code) { return p_gai_strerror ? p_gai_strerror(code) : nullptr; }

bool sys_address_to_string(const NetSockAddr* sa, char* buf, size_t size) {
  if (!p_WSAAddressToStringA) return false;
  NetSockAddr copy = *sa;
  copy.port = 0;  // the printable form is the address alone
  sockaddr_storage ss;
  int len = to_sockaddr(&copy, &ss);
  char text[128];
  DWORD tlen = sizeof text;
  if (p_WSAAddressToStringA(reinterpret_cast<sockaddr*>(&ss), DWORD(len), nullptr, text, &tlen) != 0)
    return false;
  text_copy(buf, text, size);
  return true;
}

int sys_gethostbyname(const char* host, uint32_t* addrs, int max, int* count, char* official,
                      size_t official_size) {
  hostent* he = p_gethostbyname(host);
  if (!he) return p_WSAGetLastError();
  *count = 0;
  if (he->h_addrtype == AF_INET)
    for (char** p = he->h_addr_list; *p && *count < max; p++) {
      u_long v;
      std::memcpy(&v, *p, 4);
      addrs[(*count)++] = p_ntohl(v);
    }
  text_copy(official, he->h_name ? he->h_name : host, official_size);
  return 0;
}

bool sys_inet_addr(const char* text, uint32_t* host_order) {
  unsigned long v = p_inet_addr(text);
  if (v == INADDR_NONE) return false;
  *host_order = p_ntohl(v);
  return true;
}

NetHandle sys_socket(int family) {
  SOCKET s = p_socket(family == NET_FAMILY_IPV6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  return s == INVALID_SOCKET ? kNetInvalidHandle : NetHandle(s);
}

// The value is reduced to on or off, so an option that takes a number would not fit here.
// TCP_NODELAY belongs to the TCP level, the others to the socket level.
int sys_setsockopt(NetHandle h, NetSockOpt opt, int value) {
  int level = SOL_SOCKET, name = 0;
  BOOL b = value ? TRUE : FALSE;
  switch (opt) {
    case NET_OPT_OOBINLINE: name = SO_OOBINLINE; break;
    case NET_OPT_NODELAY: level = IPPROTO_TCP; name = TCP_NODELAY; break;
    case NET_OPT_KEEPALIVE: name = SO_KEEPALIVE; break;
    case NET_OPT_REUSEADDR: name = SO_REUSEADDR; break;
  }
  return p_setsockopt(SOCKET(h), level, name, reinterpret_cast<const char*>(&b), sizeof b) == 0 ? 0 : -1;
}

int sys_bind(NetHandle h, const NetSockAddr* sa) {
  sockaddr_storage ss;
  int len = to_sockaddr(sa, &ss);
  return p_bind(SOCKET(h), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : -1;
}

// On a socket already passed to sys_select, which makes it non-blocking, -1 is the usual result
// while the connection is still being made. sys_last_error then tells WSAEWOULDBLOCK from a real
// failure.
int sys_connect(NetHandle h, const NetSockAddr* sa) {
  sockaddr_storage ss;
  int len = to_sockaddr(sa, &ss);
  return p_connect(SOCKET(h), reinterpret_cast<sockaddr*>(&ss), len) == 0 ? 0 : -1;
}

int sys_listen(NetHandle h, int backlog) { return p_listen(SOCKET(h), backlog) == 0 ? 0 : -1; }

int sys_send(NetHandle h, const void* data, int len, bool urgent) {
  return p_send(SOCKET(h), static_cast<const char*>(data), len, urgent ? MSG_OOB : 0);
}

// Zero means the peer closed its sending side, and a negative result is an error. With peek the
// bytes stay queued for the next call.
int sys_recv(NetHandle h, void* buf, int len, bool urgent, bool peek) {
  return p_recv(SOCKET(h), static_cast<char*>(buf), len, (urgent ? MSG_OOB : 0) | (peek ? MSG_PEEK : 0));
}

NetHandle sys_accept(NetHandle h, NetSockAddr* peer) {
  sockaddr_storage ss;
  // Must hold the buffer size before the call; accept replaces it with the length of the peer's
  // address.
  int len = sizeof ss;
  SOCKET s = p_accept(SOCKET(h), reinterpret_cast<sockaddr*>(&ss), &len);
  if (s == INVALID_SOCKET) return kNetInvalidHandle;
  from_sockaddr(reinterpret_cast<sockaddr*>(&ss), peer);
  return NetHandle(s);
}

void sys_closesocket(NetHandle h) { p_closesocket(SOCKET(h)); }

// False means the question could not be answered, not that the mark is elsewhere; at_mark is then
// left unwritten.
bool sys_at_mark(NetHandle h, bool* at_mark) {
  u_long v = 0;
  if (p_ioctlsocket(SOCKET(h), SIOCATMARK, &v) != 0) return false;
  *at_mark = v != 0;
  return true;
}

// Each call replaces the socket's previous event set, so pass the full set wanted; zero cancels
// notifications. Returns 0, -1 without a window, or a WinSock error code.
int sys_select(NetHandle h, uint32_t events) {
  if (events == 0) {
    if (g_window) p_WSAAsyncSelect(SOCKET(h), g_window, 0, 0);
    return 0;
  }
  if (!g_window) return -1;
  if (p_WSAAsyncSelect(SOCKET(h), g_window, kMsgNetEvent, long(events)) == SOCKET_ERROR)
    return p_WSAGetLastError();
  return 0;
}

// Finds the port the system picked after a bind to port 0. Zero stands for unknown.
int sys_local_port(NetHandle h) {
  if (!p_getsockname) return 0;
  sockaddr_storage ss;
  int len = sizeof ss;
  if (p_getsockname(SOCKET(h), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  NetSockAddr sa;
  from_sockaddr(reinterpret_cast<sockaddr*>(&ss), &sa);
  return sa.port;
}

bool sys_interface_list(uint32_t* addrs, int max, int* count) {
  if (!p_WSAIoctl) return false;
  SOCKET s = p_socket(AF_INET, SOCK_DGRAM, 0);
  if (s == INVALID_SOCKET) return false;
  // 16 records of 76 bytes, as the 32-bit INTERFACE_INFO is.
  alignas(8) char buffer[1216];
  DWORD got = 0;
  int rc = p_WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, buffer, sizeof buffer, &got, nullptr, nullptr);
  // The socket exists just to carry the query, so it is closed before the result is tested and no
  // return path leaks it.
  p_closesocket(s);
  if (rc != 0) return false;
  auto* info = reinterpret_cast<INTERFACE_INFO*>(buffer);
  // The call reports bytes, not records: 152 bytes of 76-byte records make 2 interfaces.
  int n = int(got / sizeof(INTERFACE_INFO));
  *count = 0;
  for (int i = 0; i < n && *count < max; i++)
    addrs[(*count)++] = p_ntohl(info[i].iiAddress.AddressIn.sin_addr.s_addr);
  return true;
}

int sys_service_port(const char* name) {
  servent* se = p_getservbyname(name, nullptr);
  return se ? p_ntohs(u_short(se->s_port)) : 0;
}

// Sockets selected earlier keep notifying their old window until sys_select is called for them
// again.
void sys_set_window(void* window) { g_window = static_cast<HWND>(window); }

// A negative timeout waits without limit and zero just polls. Returns true if a network event was
// among the messages handled.
bool sys_wait_events(int timeout_ms) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms < 0 ? INFINITE : DWORD(timeout_ms),
                            QS_ALLINPUT);
  bool any = false;
  MSG msg;
  // Empties the whole queue, since the wait wakes for newly arrived input and could sleep past a
  // message left behind. Dispatching is what runs the window procedure, so net_event is called
  // from inside this loop.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == kMsgNetEvent) any = true;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return any;
}

// Creates the window once and returns the same one afterwards; after a failure the next call tries
// again. The caller still has to hand it to sys_set_window. Its messages go to the creating
// thread, which must be the one that calls sys_wait_events.
void* net_create_event_window() {
  static HWND window = nullptr;
  if (window) return window;
  WNDCLASSA wc{};
  wc.lpfnWndProc = event_window_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "MorvaNetEvents";
  RegisterClassA(&wc);
  window = CreateWindowA("MorvaNetEvents", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         wc.hInstance, nullptr);
  return window;
}
