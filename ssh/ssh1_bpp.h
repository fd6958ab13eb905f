// The SSH-1 binary packet protocol (protocol 1.5): packets as records in
// memory, their framing on the wire (length, 1 to 8 bytes of random
// padding, type, data, the SSH-1 CRC-32, encryption of everything after the
// length, optional zlib compression of type and data), the resumable
// reader, and the CRC compensation attack detector that guards the CRC
// against the known-plaintext insertion attack on SSH-1's CBC modes.
//
// The reader bounds the length field at both ends before anything is
// allocated: below 5 the type byte would not fit, above 262144 it is no
// SSH-1 packet (the protocol's own limit).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/mpint.h"
#include "crypto/zlib.h"
#include "ssh/packet.h"
#include "terminal/logging.h"
#include "util/secure.h"
#include "util/shared_types.h"

enum Ssh1Message : uint8_t {
  SSH1_MSG_DISCONNECT = 1,
  SSH1_SMSG_PUBLIC_KEY = 2,
  SSH1_CMSG_SESSION_KEY = 3,
  SSH1_CMSG_USER = 4,
  SSH1_CMSG_AUTH_RSA = 6,
  SSH1_SMSG_AUTH_RSA_CHALLENGE = 7,
  SSH1_CMSG_AUTH_RSA_RESPONSE = 8,
  SSH1_CMSG_AUTH_PASSWORD = 9,
  SSH1_CMSG_REQUEST_PTY = 10,
  SSH1_CMSG_WINDOW_SIZE = 11,
  SSH1_CMSG_EXEC_SHELL = 12,
  SSH1_CMSG_EXEC_CMD = 13,
  SSH1_SMSG_SUCCESS = 14,
  SSH1_SMSG_FAILURE = 15,
  SSH1_CMSG_STDIN_DATA = 16,
  SSH1_SMSG_STDOUT_DATA = 17,
  SSH1_SMSG_STDERR_DATA = 18,
  SSH1_CMSG_EOF = 19,
  SSH1_SMSG_EXIT_STATUS = 20,
  SSH1_MSG_CHANNEL_OPEN_CONFIRMATION = 21,
  SSH1_MSG_CHANNEL_OPEN_FAILURE = 22,
  SSH1_MSG_CHANNEL_DATA = 23,
  SSH1_MSG_CHANNEL_CLOSE = 24,
  SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION = 25,
  SSH1_SMSG_X11_OPEN = 27,
  SSH1_CMSG_PORT_FORWARD_REQUEST = 28,
  SSH1_MSG_PORT_OPEN = 29,
  SSH1_CMSG_AGENT_REQUEST_FORWARDING = 30,
  SSH1_SMSG_AGENT_OPEN = 31,
  SSH1_MSG_IGNORE = 32,
  SSH1_CMSG_EXIT_CONFIRMATION = 33,
  SSH1_CMSG_X11_REQUEST_FORWARDING = 34,
  SSH1_CMSG_AUTH_RHOSTS_RSA = 35,
  SSH1_MSG_DEBUG = 36,
  SSH1_CMSG_REQUEST_COMPRESSION = 37,
  SSH1_CMSG_AUTH_TIS = 39,
  SSH1_SMSG_AUTH_TIS_CHALLENGE = 40,
  SSH1_CMSG_AUTH_TIS_RESPONSE = 41,
  SSH1_CMSG_AUTH_CCARD = 70,
  SSH1_SMSG_AUTH_CCARD_CHALLENGE = 71,
  SSH1_CMSG_AUTH_CCARD_RESPONSE = 72,
};

// The packet log's name of an SSH-1 message type, or "unknown".
const char* ssh1_message_name(int type);

// Length-field bounds (type byte + data + CRC).
inline constexpr uint32_t kSsh1MinPacketLength = 5;
inline constexpr uint32_t kSsh1MaxPacketLength = 262144;

inline constexpr const char* kSsh1HugeLength =
    "Extremely large packet length from server suggests data stream corruption";
inline constexpr const char* kSsh1TinyLength =
    "Packet length too short from server suggests data stream corruption";
inline constexpr const char* kSsh1Attack = "Network attack (CRC compensation) detected!";
inline constexpr const char* kSsh1BadCrc = "Incorrect CRC received on packet";
inline constexpr const char* kSsh1BadZlib = "Zlib decompression encountered invalid data";

// The SSH-1 CRC: reflected CRC-32 (polynomial 0xEDB88320) from `crc`,
// without the usual initial and final inversion.
uint32_t ssh1_crc32(const uint8_t* data, size_t len, uint32_t crc = 0);

// The CRC compensation attack detector for one connection. `buf` is a
// still-encrypted packet (padding to CRC) of `len` bytes, a multiple of 8
// of at most kSsh1MaxPacketLength + 8: true when the packet repeats a
// cipher block in the way the insertion attack needs.
class Ssh1AttackDetector {
 public:
  bool detect(const uint8_t* buf, size_t len);

 private:
  std::vector<uint16_t> table_;  // block indices; 0xFFFF empty
};

// An SSH-1 packet: type byte, then the data. Building appends; reading
// follows the rules of SshPacket (lengths checked before any arithmetic,
// a sticky failure, zeros and empty views after it).
class Ssh1Packet {
 public:
  explicit Ssh1Packet(uint8_t type);
  Ssh1Packet(uint8_t type, std::span<const uint8_t> data);

  uint8_t type() const { return data_[0]; }
  // The data after the type byte.
  std::span<const uint8_t> body() const { return std::span<const uint8_t>(data_).subspan(1); }
  // Type and data: what is compressed and framed.
  const SecureVector<uint8_t>& bytes() const { return data_; }

  // ---- building
  void add_byte(uint8_t v);
  void add_u32(uint32_t v);
  void add_data(std::span<const uint8_t> bytes);
  void add_string(std::span<const uint8_t> bytes);
  void add_string(std::string_view text);
  // An SSH-1 number: uint16 bit count, then the big-endian bytes.
  void add_mp(const MpInt& x);
  // Regions appended while `mode` is not None are blanked or left out of
  // the packet log, as for SshPacket.
  void set_blank_mode(BlankMode mode, bool blank_passwords, bool omit_data);
  const std::vector<LogBlank>& blanks() const { return blanks_; }

  // ---- reading
  bool ok() const { return ok_; }
  size_t remaining() const { return data_.size() - pos_; }
  uint8_t get_byte();
  uint32_t get_u32();
  std::span<const uint8_t> get_data(size_t n);
  std::span<const uint8_t> get_string();
  std::string_view get_text();
  // An SSH-1 number; null (and failed) when short. *raw, when given, gets
  // the number's bytes as they stand in the packet.
  MpPtr get_mp(std::span<const uint8_t>* raw = nullptr);
  // The unread rest, for readers that parse in place.
  std::span<const uint8_t> rest() const { return std::span<const uint8_t>(data_).subspan(pos_); }
  void skip(size_t n);

 private:
  void append(const void* p, size_t n);
  SecureVector<uint8_t> data_;
  size_t pos_ = 1;
  BlankMode blank_ = BlankMode::None;
  std::vector<LogBlank> blanks_;
  bool ok_ = true;
};

using Ssh1RandomSource = void (*)(uint8_t* out, size_t len);

struct Ssh1LogSettings {
  LogContext* log = nullptr;
  bool omit_data = false;  // SSHLogOmitData
};

class Ssh1Bpp {
 public:
  explicit Ssh1Bpp(Ssh1RandomSource random) : random_(random) {}
  ~Ssh1Bpp();
  Ssh1Bpp(const Ssh1Bpp&) = delete;
  Ssh1Bpp& operator=(const Ssh1Bpp&) = delete;

  // Starts encryption both ways with the 32-byte session key; the attack
  // detector runs on every packet from then on.
  void start_cipher(const Ssh1Cipher* cipher, const uint8_t* session_key);
  bool encrypted() const { return cipher_.get() != nullptr; }
  // Starts compression both ways (from the packet after the one that
  // agreed to it).
  void start_compression(const SshCompressor* c);
  bool compressed() const { return compress_ != nullptr; }

  // Logs the packet, then appends its wire bytes to `out`.
  void frame(const Ssh1Packet& p, SecureVector<uint8_t>& out, const Ssh1LogSettings& ls);

  // Reads from data[0..len): *used is what was taken, *packet set when a
  // whole packet has arrived. An error text (the k* texts above) means the
  // connection must end; the reader then stays failed.
  [[nodiscard]] ErrorText read(const uint8_t* data, size_t len, size_t* used,
                               std::unique_ptr<Ssh1Packet>* packet, const Ssh1LogSettings& ls);

 private:
  ErrorText fail(ErrorText e);
  ErrorText finish(std::unique_ptr<Ssh1Packet>* packet, const Ssh1LogSettings& ls);

  Ssh1RandomSource random_;
  Ssh1CipherHandle cipher_;
  Ssh1AttackDetector detector_;
  const SshCompressor* compressor_ = nullptr;
  SshCompressState* compress_ = nullptr;
  SshDecompressState* decompress_ = nullptr;

  enum class ReadState : uint8_t {
    AwaitLength,  // waiting for the 4-byte length
    AwaitBody,    // waiting for padding, type, data and CRC
    Failed,       // a bad packet was seen; nothing more is read
  };
  ReadState state_ = ReadState::AwaitLength;
  uint8_t len_bytes_[4] = {};
  size_t len_have_ = 0;
  uint32_t length_ = 0;
  SecureVector<uint8_t> body_;
  size_t need_ = 0;
};
