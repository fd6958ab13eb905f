/*
 * Builds and parses the Rlogin byte formats without touching a socket, so the caller does the
 * sending and keeps the first-block flag between calls.
 */
#include "backends/rlogin_protocol.h"

#include <cstring>

#include "config/settings.h"

namespace rlogin {

namespace {
// Bounds the scan by the array size, so a field filled to its last byte without a terminator is
// still copied correctly.
template <size_t N> void append_field(std::string* s, const char (&field)[N]) {
  s->append(field, strnlen(field, N));
}
}  // namespace

std::string handshake(const SessionConfig& cfg) {
  std::string s;
  s.push_back('\0');
  append_field(&s, cfg.LocalUserName);
  s.push_back('\0');
  append_field(&s, cfg.UserName);
  s.push_back('\0');
  append_field(&s, cfg.TerminalType);
  s.push_back('/');
  const char* speed = cfg.TerminalSpeed;
  // Stops at the first non-digit: "38400,38400" yields 38400.
  for (size_t i = 0; i < sizeof cfg.TerminalSpeed && speed[i] >= '0' && speed[i] <= '9'; i++)
    s.push_back(speed[i]);
  s.push_back('\0');
  return s;
}

std::string window_size_message(int columns, int rows) {
  auto clamp16 = [](int v) { return v < 0 ? 0 : v > 65535 ? 65535 : v; };
  int c = clamp16(columns), r = clamp16(rows);
  // Rows come before columns, the reverse of the parameters: 80 columns by 24 rows gives 00 18 00
  // 50 after the four-byte header.
  const char msg[12] = {'\xFF', '\xFF', 's', 's',
                        static_cast<char>(r >> 8), static_cast<char>(r & 0xFF),
                        static_cast<char>(c >> 8), static_cast<char>(c & 0xFF),
                        0, 0, 0, 0};
  return std::string(msg, sizeof msg);
}

int strip_acknowledgement(bool* first, const char* data, int len) {
  if (!*first || len <= 0) return 0;
  *first = false;
  return data[0] == '\0' ? 1 : 0;
}

}  // namespace rlogin
