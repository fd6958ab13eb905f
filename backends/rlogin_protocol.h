// The byte formats of the BSD remote-login protocol (RFC 1282), apart from
// any socket: the login handshake, the window-size message, and the filter
// that drops the server's handshake acknowledgement.
#pragma once
#include <string>

struct SessionConfig;

namespace rlogin {

// NUL, local user, NUL, remote user, NUL, terminal type "/" speed, NUL. The
// speed is the leading digits of `TerminalSpeed` (nothing when it does not
// start with one).
std::string handshake(const SessionConfig& cfg);

// The 12-byte window-size message: FF FF 's' 's', rows, columns, 0, 0 as
// 16-bit big-endian fields. Sizes outside 0..65535 are clamped.
std::string window_size_message(int columns, int rows);

// The urgent byte by which the server asks for window sizes.
inline constexpr unsigned char kWindowRequest = 0x80;

// Ordinary received data: while `*first` is set, the first block loses a
// leading zero byte (the server's acknowledgement) and clears `*first`.
// Returns the offset of the data to deliver within `data`.
int strip_acknowledgement(bool* first, const char* data, int len);

}  // namespace rlogin
