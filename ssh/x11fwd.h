// X11 forwarding: the fake authorisation we give the server, the display
// setting, the local X authority, and the checking and rewriting of each
// forwarded client's connection set-up (X Window System Protocol, chapter
// 8, "Connection Setup").
//
// The server runs a fake display for remote programs and sends each of
// their connections back to us as a channel. Only a client that presents
// exactly our fake data may reach the local X server; the fake data is
// then replaced with the real authorisation of the local display (from the
// X authority file), so the real cookie never leaves this machine.
//
// The pieces below the "SSH side" line are pure functions over bytes: the
// fuzz target and the unit tests drive them directly.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/secure.h"
#include "util/shared_types.h"

inline constexpr int kX11AuthMit = 1;  // MIT-MAGIC-COOKIE-1
inline constexpr int kX11AuthXdm = 2;  // XDM-AUTHORIZATION-1

// The protocol name of an X11AuthType value (anything but 2 is MIT).
const char* x11_auth_name(int kind);

// The fake authorisation of one session.
struct X11FakeAuth {
  int kind = kX11AuthMit;
  // MIT: 16 random bytes. XDM: bytes 0-7 the expected plaintext, byte 8
  // zero, bytes 9-15 the DES key.
  SecureBuffer data{16};
  // XDM authenticators seen recently: time stamp (big-endian), IPv4
  // address, port, so that the set is ordered by time first.
  std::set<std::array<uint8_t, 10>> seen;
};

// Fills `fake` for the kind from `random`.
void x11_invent_fake_auth(X11FakeAuth* fake, int kind, void (*random)(uint8_t*, size_t));
// The 32 lowercase hexadecimal digits sent to the server (a secret: the
// caller wipes it).
SecureVector<char> x11_fake_auth_hex(const X11FakeAuth& fake);

// The time window of XDM-AUTHORIZATION-1 authenticators, in seconds.
inline constexpr uint32_t kX11XdmWindow = 1200;

// ---- The display

struct X11Display {
  std::string host;       // TCP host (empty for a local socket)
  std::string unix_path;  // the local socket of "unix:N"
  int display = 0;
  int screen = 0;
  int port() const { return 6000 + display; }
  // Whether the display is on this machine (for the X authority lookup).
  bool local() const;
};

// Parses the X11Display setting: empty means `env_display` (DISPLAY), and
// ":0" when that is empty too; ":N" is "localhost:N"; "unix:N" is the
// local socket /tmp/.X11-unix/XN; "host:N[.S]" a TCP display on port
// 6000 + N. A host longer than 127 characters, or a display number that is
// missing, not decimal or beyond the TCP port range, is refused.
[[nodiscard]] ErrorText x11_parse_display(const char* setting, const char* env_display,
                                          X11Display* out);
// The screen number sent in the forwarding request: the number after the
// first "." following the last ":", else 0.
int x11_screen_number(const char* display_text);

// ---- The local X authority

struct X11RealAuth {
  std::string name;            // empty: no authorisation
  SecureVector<uint8_t> data;
};

// Finds the authorisation for `display` in the contents of an X authority
// file (libXau's format: family, address, display number, name, data; each
// a big-endian 16-bit length and its bytes). Local displays match the
// "local" family (256) for any host name, or `hostname` when given, the
// Internet family with 127.0.0.1, and the wild family; a TCP display of
// another host matches its name or IPv4 literal. The first entry whose
// number matches (or is empty) and whose name is MIT-MAGIC-COOKIE-1 or
// XDM-AUTHORIZATION-1 wins. A truncated file ends the search: what was
// found before it stands. False when nothing matched.
bool x11_authority_lookup(std::span<const uint8_t> file, const X11Display& display,
                          const char* hostname, X11RealAuth* out);

// ---- The connection set-up of one forwarded client

// Collects the client's set-up request: the 12-byte header, then the
// authorisation name and data, each padded to a multiple of 4 bytes.
class X11Setup {
 public:
  // Takes bytes until the set-up is complete; answers how many it took.
  size_t feed(const uint8_t* data, size_t len);
  bool complete() const { return complete_; }
  bool big_endian() const { return header_[0] == 'B'; }
  std::string_view name() const {
    return {reinterpret_cast<const char*>(body_.data()), name_len_};
  }
  std::span<const uint8_t> data() const {
    return std::span<const uint8_t>(body_).subspan(pad4(name_len_), data_len_);
  }
  const uint8_t* header() const { return header_; }

  static size_t pad4(size_t n) { return (n + 3) & ~size_t(3); }

 private:
  uint16_t get16(int at) const;
  uint8_t header_[12] = {};
  size_t header_got_ = 0;
  SecureVector<uint8_t> body_;  // name, padding, data, padding
  size_t body_want_ = 0;
  size_t name_len_ = 0, data_len_ = 0;
  bool complete_ = false;
};

// Where a forwarded client says it comes from (the originator of the
// channel open), for XDM-AUTHORIZATION-1.
struct X11Peer {
  uint8_t ip[4] = {};
  int port = -1;  // -1: unknown (not a dotted IPv4 originator)
};
// Reads a "%d.%d.%d.%d" originator and its port.
X11Peer x11_peer(std::string_view address, uint32_t port);

// Checks a complete set-up's authorisation against the fake one; null when
// it is ours. `now` is the current time in seconds since 1970. A good XDM
// authenticator is remembered (and older ones forgotten) so that it cannot
// be used twice.
[[nodiscard]] ErrorText x11_check_auth(X11FakeAuth* fake, const X11Setup& setup,
                                       const X11Peer& peer, uint32_t now);
// The connection-refused reply to the client for `reason`, in the client's
// byte order: "Halde X11 proxy: " and the reason.
std::vector<uint8_t> x11_refusal(const X11Setup& setup, const char* reason);
// The client's set-up with its authorisation replaced by `real`, for the
// local X server.
SecureVector<uint8_t> x11_rewrite_setup(const X11Setup& setup, const X11RealAuth& real);

// ---- SSH side

struct SshSession;
struct Channel;

// Everything the session keeps for X11 forwarding.
struct X11Forwarding {
  X11FakeAuth fake;
  X11Display display;
};

// Prepares the session's X11 forwarding from its settings: the fake data
// of the X11AuthType kind and the display. Null, or why forwarding cannot
// be requested.
[[nodiscard]] ErrorText x11_setup(SshSession& s);
// Connects a forwarded client (channel `c`, originator `address`:`port`)
// to the local X server; on success the channel's end is the connection.
// Null, or the socket layer's error.
[[nodiscard]] ErrorText x11_open(SshSession& s, Channel* c, std::string_view address,
                                 uint32_t port);

// Connects the local socket of a "unix:" display (only the native build
// has them); on success *out is the socket, unfrozen.
class NetSocket;
class SocketReceiver;
[[nodiscard]] ErrorText x11_connect_unix(const char* path, SocketReceiver* receiver,
                                         NetSocket** out);
// This machine's host name as X authority files record it (empty when
// unknown).
std::string x11_local_hostname();
