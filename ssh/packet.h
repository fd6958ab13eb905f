// SSH-2 packets as records in memory: building outgoing messages, reading
// incoming ones, the blanked regions of the packet log, and message names.
// Framing, padding, MACs and encryption of the wire record (RFC 4253 6)
// live with the transport; this is only the payload and its header room.
//
// Layout of `data`: 4 bytes packet length, 1 byte padding length (both
// written when the record is framed), the type byte, then the body. Offsets
// of blank records count from the body.
//
// Reading follows one rule (after OpenSSH's sshbuf): every length is checked
// against what remains before any arithmetic, a get that fails leaves the
// position where it was and sets a sticky failure flag, and every get after
// that answers 0 or an empty view. A handler reads a whole message and tests
// ok() once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "terminal/logging.h"
#include "util/secure.h"

enum SshMessage : uint8_t {
  SSH2_MSG_DISCONNECT = 1,
  SSH2_MSG_IGNORE = 2,
  SSH2_MSG_UNIMPLEMENTED = 3,
  SSH2_MSG_DEBUG = 4,
  SSH2_MSG_SERVICE_REQUEST = 5,
  SSH2_MSG_SERVICE_ACCEPT = 6,
  SSH2_MSG_EXT_INFO = 7,
  SSH2_MSG_KEXINIT = 20,
  SSH2_MSG_NEWKEYS = 21,
  SSH2_MSG_KEXDH_INIT = 30,
  SSH2_MSG_KEXDH_REPLY = 31,
  SSH2_MSG_KEX_DH_GEX_REQUEST_OLD = 30,
  SSH2_MSG_KEX_DH_GEX_GROUP = 31,
  SSH2_MSG_KEX_DH_GEX_INIT = 32,
  SSH2_MSG_KEX_DH_GEX_REPLY = 33,
  SSH2_MSG_KEX_DH_GEX_REQUEST = 34,
  SSH2_MSG_KEX_ECDH_INIT = 30,  // RFC 5656 7.1
  SSH2_MSG_KEX_ECDH_REPLY = 31,
  SSH2_MSG_USERAUTH_REQUEST = 50,
  SSH2_MSG_USERAUTH_FAILURE = 51,
  SSH2_MSG_USERAUTH_SUCCESS = 52,
  SSH2_MSG_USERAUTH_BANNER = 53,
  SSH2_MSG_USERAUTH_PK_OK = 60,
  SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ = 60,
  SSH2_MSG_USERAUTH_INFO_REQUEST = 60,
  SSH2_MSG_USERAUTH_INFO_RESPONSE = 61,
  SSH2_MSG_GLOBAL_REQUEST = 80,
  SSH2_MSG_REQUEST_SUCCESS = 81,
  SSH2_MSG_REQUEST_FAILURE = 82,
  SSH2_MSG_CHANNEL_OPEN = 90,
  SSH2_MSG_CHANNEL_OPEN_CONFIRMATION = 91,
  SSH2_MSG_CHANNEL_OPEN_FAILURE = 92,
  SSH2_MSG_CHANNEL_WINDOW_ADJUST = 93,
  SSH2_MSG_CHANNEL_DATA = 94,
  SSH2_MSG_CHANNEL_EXTENDED_DATA = 95,
  SSH2_MSG_CHANNEL_EOF = 96,
  SSH2_MSG_CHANNEL_CLOSE = 97,
  SSH2_MSG_CHANNEL_REQUEST = 98,
  SSH2_MSG_CHANNEL_SUCCESS = 99,
  SSH2_MSG_CHANNEL_FAILURE = 100,
};

// What the packet log makes of the bytes appended while a mode is set.
enum class BlankMode : int { None = 0, Blank = 1, Omit = 2 };

class SshPacket {
 public:
  static constexpr size_t kHeader = 5;  // packet length and padding length

  // An outgoing packet of `type` with nothing in its body yet.
  explicit SshPacket(uint8_t type);
  // An incoming packet over a received record (header, type, body); the
  // read position starts after the type byte. `record` must hold at least
  // the header and the type.
  SshPacket(std::span<const uint8_t> record, uint32_t sequence);
  // The same, taking over a received record's buffer.
  SshPacket(SecureVector<uint8_t>&& record, uint32_t sequence);

  uint8_t type() const { return type_; }
  uint32_t sequence() const { return sequence_; }

  // ---- building
  void add_byte(uint8_t v);
  void add_bool(bool v) { add_byte(v ? 1 : 0); }
  void add_u32(uint32_t v);
  void add_string(std::span<const uint8_t> bytes);
  void add_string(std::string_view text);
  // A string built in pieces: string_start appends an empty length field,
  // each string_append adds bytes and rewrites the length to cover them.
  void string_start();
  void string_append(std::span<const uint8_t> bytes);
  void string_append(std::string_view text);
  // An mpint from the magnitude's big-endian bytes (leading zeros allowed):
  // no leading zeros on the wire, a zero byte before a set top bit, zero as
  // the empty string (RFC 4251 5).
  void add_mpint(std::span<const uint8_t> magnitude);
  // Regions appended while `mode` is not None are blanked or left out of
  // the packet log. `blank_passwords` / `omit_data` are the SSHLogOmit
  // settings: a mode the user did not ask for records nothing.
  void set_blank_mode(BlankMode mode, bool blank_passwords, bool omit_data);

  // ---- reading
  bool ok() const { return ok_; }
  size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }
  uint32_t get_u32();
  uint8_t get_byte();
  bool get_bool();
  // A view into the packet, valid while the packet lives and unchanged.
  std::span<const uint8_t> get_string();
  std::string_view get_text();
  // The magnitude of a non-negative mpint (a negative one is a failure);
  // leading zero bytes removed.
  std::span<const uint8_t> get_mpint();

  // ---- the whole record
  // Header room, type and body: what framing pads, MACs and encrypts.
  SecureVector<uint8_t>& bytes() { return data_; }
  const SecureVector<uint8_t>& bytes() const { return data_; }
  // The body (after the type byte), for logging.
  std::span<const uint8_t> body() const {
    return std::span<const uint8_t>(data_).subspan(kHeader + 1);
  }
  const std::vector<LogBlank>& blanks() const { return blanks_; }
  void clear_blanks() { blanks_.clear(); }
  // Where the string being built started (its length field), for tests.
  size_t string_position() const { return string_pos_; }

  // Length of the record on the wire without the MAC; set by framing.
  size_t wire_length = 0;

 private:
  void append(const void* p, size_t n);
  bool take(size_t n);  // checks and fails sticky

  SecureVector<uint8_t> data_;
  uint8_t type_ = 0;
  uint32_t sequence_ = 0;
  size_t pos_ = 0;
  size_t string_pos_ = 0;
  BlankMode blank_ = BlankMode::None;
  std::vector<LogBlank> blanks_;
  bool ok_ = true;
};

// Whether `name` is a whole element of the comma-separated `list`, or its
// first one. Both are false when either side is empty.
bool name_in_list(std::string_view name, std::string_view list);
bool name_first_in_list(std::string_view name, std::string_view list);

// Bits of the naming context that tell apart message numbers several
// exchanges and methods share.
enum PacketNaming : unsigned {
  kNameDhGroup = 0x01,
  kNameDhGex = 0x02,
  kNameEcdh = 0x04,
  kNamePublicKey = 0x10,
  kNamePassword = 0x20,
  kNameKeyboardInteractive = 0x40,
};
// The packet log's name of a message type, or "unknown".
const char* ssh2_message_name(int type, unsigned naming_context);
// The name of a DISCONNECT reason code (RFC 4253 11.1), or null.
const char* ssh2_disconnect_reason(uint32_t code);
