/*
 * Builds outgoing SSH packets and reads incoming ones in a single buffer: kHeader bytes of room,
 * the type byte, then the body. Adding calls write at the buffer's end, while reading calls move
 * pos_ through the body. The first read that fails clears ok_, and later reads then fail too, so a
 * caller can read several fields and check once. Separate helpers search comma-separated name
 * lists and turn message and disconnect numbers into text.
 */
#include "ssh/packet.h"

#include <cstring>
#include <utility>

SshPacket::SshPacket(uint8_t type) : type_(type) {
  data_.reserve(256);
  data_.resize(kHeader);
  data_.push_back(type);
  // Puts the read position just after the type byte, the same place as in a received packet.
  pos_ = data_.size();
}

SshPacket::SshPacket(std::span<const uint8_t> record, uint32_t sequence)
    : data_(record.begin(), record.end()), sequence_(sequence) {
  // A record too short to hold a type byte is padded with zeros, so reading the type stays in
  // bounds; it then has type 0 and an empty body.
  if (data_.size() < kHeader + 1) data_.resize(kHeader + 1, 0);
  type_ = data_[kHeader];
  pos_ = kHeader + 1;
}

// Takes over the record's storage instead of copying it; otherwise the same as the constructor
// above.
SshPacket::SshPacket(SecureVector<uint8_t>&& record, uint32_t sequence)
    : data_(std::move(record)), sequence_(sequence) {
  if (data_.size() < kHeader + 1) data_.resize(kHeader + 1, 0);
  type_ = data_[kHeader];
  pos_ = kHeader + 1;
}

// Body bytes all enter through here, so this is the one place that notes ranges to blank. Offsets
// count from the first byte after the type: a u32 added first under Blank is noted as offset 0,
// length 4. The range must be noted before the insert, while the size still marks its start. The
// source must not lie inside data_, which the insert may move.
void SshPacket::append(const void* p, size_t n) {
  if (blank_ != BlankMode::None && n)
    blanks_.push_back({int(data_.size() - kHeader - 1), int(n), int(blank_)});
  const uint8_t* b = static_cast<const uint8_t*>(p);
  data_.insert(data_.end(), b, b + n);
}

void SshPacket::add_byte(uint8_t v) { append(&v, 1); }

void SshPacket::add_u32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  append(b, 4);
}

void SshPacket::string_start() {
  // An index rather than a pointer, because data_ may be reallocated as it grows. There is only
  // one such mark, so strings cannot be nested.
  string_pos_ = data_.size();
  add_u32(0);
}

// Can be called repeatedly after string_start: each call rewrites the length from everything
// behind the length field, so "ab" then "cde" leaves 2, then 5. Fields added in between would be
// counted as part of the string.
void SshPacket::string_append(std::span<const uint8_t> bytes) {
  append(bytes.data(), bytes.size());
  size_t len = data_.size() - string_pos_ - 4;
  // Fetched after the append, which may have moved the buffer.
  uint8_t* p = data_.data() + string_pos_;
  p[0] = uint8_t(len >> 24);
  p[1] = uint8_t(len >> 16);
  p[2] = uint8_t(len >> 8);
  p[3] = uint8_t(len);
}

void SshPacket::string_append(std::string_view text) {
  string_append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void SshPacket::add_string(std::span<const uint8_t> bytes) {
  string_start();
  string_append(bytes);
}

void SshPacket::add_string(std::string_view text) {
  string_start();
  string_append(text);
}

// Writes an unsigned big-endian number in SSH mpint form. Leading zeros are dropped, and one zero
// byte is put back when the top bit is set, since the number would otherwise read as negative: 00
// 80 goes out as length 2 and bytes 00 80, 7F as length 1. Zero becomes an empty string.
void SshPacket::add_mpint(std::span<const uint8_t> magnitude) {
  size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) skip++;
  magnitude = magnitude.subspan(skip);
  string_start();
  if (!magnitude.empty() && (magnitude[0] & 0x80)) {
    static const uint8_t zero = 0;
    string_append(std::span<const uint8_t>(&zero, 1));
  }
  string_append(magnitude);
}

// A mode whose option is off falls back to None. The result applies to everything appended until
// the next call; bytes already in the packet are unaffected.
void SshPacket::set_blank_mode(BlankMode mode, bool blank_passwords, bool omit_data) {
  if (mode == BlankMode::Blank && !blank_passwords) mode = BlankMode::None;
  if (mode == BlankMode::Omit && !omit_data) mode = BlankMode::None;
  blank_ = mode;
}

// Only checks that n bytes are left; the caller advances pos_ itself.
bool SshPacket::take(size_t n) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return false;
  }
  return true;
}

uint32_t SshPacket::get_u32() {
  // A failed read gives 0, the same as a genuine zero, so only ok_ tells them apart.
  if (!take(4)) return 0;
  const uint8_t* p = data_.data() + pos_;
  pos_ += 4;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint8_t SshPacket::get_byte() {
  if (!take(1)) return 0;
  return data_[pos_++];
}

bool SshPacket::get_bool() { return get_byte() != 0; }

// The span points into data_, so it must not be used after the packet is freed or appended to.
std::span<const uint8_t> SshPacket::get_string() {
  // Success here means at least 4 bytes remain, so the subtraction below cannot go under zero.
  // With 10 bytes left, a length of 6 fits and 7 fails.
  if (!take(4)) return {};
  const uint8_t* p = data_.data() + pos_;
  uint32_t len = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  // Compare with what remains after the length field: no sum that can wrap.
  if (len > remaining() - 4) {
    ok_ = false;
    return {};
  }
  pos_ += 4;
  std::span<const uint8_t> s(data_.data() + pos_, len);
  pos_ += len;
  return s;
}

// The view is not zero-terminated and its bytes are not checked as text; a failed read gives an
// empty view.
std::string_view SshPacket::get_text() {
  std::span<const uint8_t> s = get_string();
  return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
}

// Returns the magnitude without leading zeros, so the number zero is an empty span, just as a
// failure is. A set top bit marks a negative number, which is refused with the position put back
// before the length field.
std::span<const uint8_t> SshPacket::get_mpint() {
  size_t saved = pos_;
  std::span<const uint8_t> s = get_string();
  if (!ok_) return {};
  if (!s.empty() && (s[0] & 0x80)) {
    pos_ = saved;
    ok_ = false;
    return {};
  }
  while (!s.empty() && s[0] == 0) s = s.subspan(1);
  return s;
}

namespace {

// Calls f(element) for each element of a comma-separated list, stopping
// when it answers true.
template <typename F>
bool any_element(std::string_view list, F f) {
  while (!list.empty()) {
    // Empty elements between commas are passed to f, but a trailing comma adds none: "a,,b" gives
    // "a", "" and "b", while "a," gives just "a".
    size_t comma = list.find(',');
    if (f(list.substr(0, comma))) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

// Compares whole elements, so "aes128" is not found in "aes128-cbc". An empty name is turned away
// first, as it would match the gap in "a,,b".
bool name_in_list(std::string_view name, std::string_view list) {
  if (name.empty() || list.empty()) return false;
  return any_element(list, [&](std::string_view e) { return e == name; });
}

bool name_first_in_list(std::string_view name, std::string_view list) {
  if (name.empty() || list.empty()) return false;
  // Without a comma, find gives npos and substr returns the whole list.
  return list.substr(0, list.find(',')) == name;
}

// Numbers 30 to 34 and 60 to 61 mean different things in different exchanges, so ctx says which is
// in progress. If several flags are set, the first one tested wins; if none fits, the answer is
// "unknown", never null.
const char* ssh2_message_name(int type, unsigned ctx) {
  switch (type) {
    case 1: return "SSH2_MSG_DISCONNECT";
    case 2: return "SSH2_MSG_IGNORE";
    case 3: return "SSH2_MSG_UNIMPLEMENTED";
    case 4: return "SSH2_MSG_DEBUG";
    case 5: return "SSH2_MSG_SERVICE_REQUEST";
    case 6: return "SSH2_MSG_SERVICE_ACCEPT";
    case 7: return "SSH2_MSG_EXT_INFO";
    case 20: return "SSH2_MSG_KEXINIT";
    case 21: return "SSH2_MSG_NEWKEYS";
    case 30:
      if (ctx & kNameDhGroup) return "SSH2_MSG_KEXDH_INIT";
      if (ctx & kNameDhGex) return "SSH2_MSG_KEX_DH_GEX_REQUEST";
      if (ctx & kNameEcdh) return "SSH2_MSG_KEX_ECDH_INIT";
      break;
    case 31:
      if (ctx & kNameDhGroup) return "SSH2_MSG_KEXDH_REPLY";
      if (ctx & kNameDhGex) return "SSH2_MSG_KEX_DH_GEX_GROUP";
      if (ctx & kNameEcdh) return "SSH2_MSG_KEX_ECDH_REPLY";
      break;
    case 32:
      if (ctx & kNameDhGex) return "SSH2_MSG_KEX_DH_GEX_INIT";
      break;
    case 33:
      if (ctx & kNameDhGex) return "SSH2_MSG_KEX_DH_GEX_REPLY";
      break;
    case 34:
      if (ctx & kNameDhGex) return "SSH2_MSG_KEX_DH_GEX_REQUEST";
      break;
    case 50: return "SSH2_MSG_USERAUTH_REQUEST";
    case 51: return "SSH2_MSG_USERAUTH_FAILURE";
    case 52: return "SSH2_MSG_USERAUTH_SUCCESS";
    case 53: return "SSH2_MSG_USERAUTH_BANNER";
    case 60:
      if (ctx & kNamePublicKey) return "SSH2_MSG_USERAUTH_PK_OK";
      if (ctx & kNamePassword) return "SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ";
      if (ctx & kNameKeyboardInteractive) return "SSH2_MSG_USERAUTH_INFO_REQUEST";
      break;
    case 61:
      if (ctx & kNameKeyboardInteractive) return "SSH2_MSG_USERAUTH_INFO_RESPONSE";
      break;
    case 80: return "SSH2_MSG_GLOBAL_REQUEST";
    case 81: return "SSH2_MSG_REQUEST_SUCCESS";
    case 82: return "SSH2_MSG_REQUEST_FAILURE";
    case 90: return "SSH2_MSG_CHANNEL_OPEN";
    case 91: return "SSH2_MSG_CHANNEL_OPEN_CONFIRMATION";
    case 92: return "SSH2_MSG_CHANNEL_OPEN_FAILURE";
    case 93: return "SSH2_MSG_CHANNEL_WINDOW_ADJUST";
    case 94: return "SSH2_MSG_CHANNEL_DATA";
    case 95: return "SSH2_MSG_CHANNEL_EXTENDED_DATA";
    case 96: return "SSH2_MSG_CHANNEL_EOF";
    case 97: return "SSH2_MSG_CHANNEL_CLOSE";
    case 98: return "SSH2_MSG_CHANNEL_REQUEST";
    case 99: return "SSH2_MSG_CHANNEL_SUCCESS";
    case 100: return "SSH2_MSG_CHANNEL_FAILURE";
    default: break;
  }
  return "unknown";
}

const char* ssh2_disconnect_reason(uint32_t code) {
  static const char* const kReasons[] = {
      "host not allowed to connect", "protocol error", "key exchange failed",
      "host authentication failed",  "MAC error",      "compression error",
      "service not available",       "protocol version not supported",
      "host key not verifiable",     "connection lost", "by application",
      "too many connections",        "auth cancelled by user",
      "no more auth methods available", "illegal user name",
  };
  // Must come before the subtraction: code is unsigned, so 0 - 1 would wrap to a huge index. Code
  // 11 picks entry 10, "by application".
  if (code < 1 || code > 15) return nullptr;
  return kReasons[code - 1];
}
