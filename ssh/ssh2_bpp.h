// The SSH-2 binary packet protocol (RFC 4253 6): turning SshPackets into
// padded wire records and reading records back out of whatever bytes arrive.
//
// This is the framing of a connection before its first NEWKEYS: no cipher,
// no MAC, no compression, 8-byte alignment. The negotiated algorithms plug
// in behind the same operations once the symmetric ciphers and zlib are
// part of the build; the session asks only what is declared here.
//
// Each direction keeps its 32-bit sequence number, which wraps and never
// resets. The reader is resumable: it takes the bytes it needs from each
// call and keeps a half-read record between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ssh/packet.h"
#include "util/secure.h"
#include "util/shared_types.h"

struct LogContext;

// The largest packet length field we accept (RFC 4253 6.1 asks for at
// least 35000) and the most a compressed payload may inflate to.
inline constexpr uint32_t kSsh2MaxPacketLength = 35000;
inline constexpr size_t kSsh2MaxPayload = 256 * 1024;

inline constexpr const char* kSsh2Garbled = "Incoming packet was garbled on decryption";
inline constexpr const char* kSsh2BadMac = "Incorrect MAC received on packet";

// Where the framing takes random padding from.
using RandomSource = void (*)(uint8_t* out, size_t len);

// Packet-log settings of the session.
struct Ssh2LogSettings {
  LogContext* log = nullptr;
  bool omit_passwords = true;  // SSHLogOmitPasswords
  bool omit_data = false;      // SSHLogOmitData
  unsigned naming_context = 0;
};

class Ssh2Bpp {
 public:
  explicit Ssh2Bpp(RandomSource random) : random_(random) {}

  // The sequence number of the next incoming record (reset to 0 when the
  // identification exchange ends) and of the next outgoing one.
  void reset_incoming_sequence() { in_sequence_ = 0; }
  uint32_t incoming_sequence() const { return in_sequence_; }
  uint32_t outgoing_sequence() const { return out_sequence_; }

  // What the send paths need to know about the outgoing direction.
  uint32_t outgoing_block_size() const { return 8; }
  bool outgoing_encrypted() const { return false; }
  bool outgoing_cbc() const { return false; }
  // Makes the next framed packet go out uncompressed and answers how many
  // bytes that may add (0 without a compressor).
  int disable_compression() { return 0; }

  // Frames `p` and appends its wire bytes to `out`; logs it first (and
  // drops its blank records). Sets p.wire_length (without the MAC).
  void frame(SshPacket& p, SecureVector<uint8_t>& out, const Ssh2LogSettings& ls);

  // The padding a record of `length` bytes (header, type and payload, after
  // compression) gets in front of a cipher with `block` bytes per block.
  static uint32_t padding_for(size_t length, uint32_t block);

  // Reads from data[0..len): sets *used to the bytes taken and, when a whole
  // record has arrived, *packet. Returns an error text (kSsh2Garbled,
  // kSsh2BadMac) when the record is bad; the reader is then failed for
  // good, as the connection must close.
  [[nodiscard]] ErrorText read(const uint8_t* data, size_t len, size_t* used,
                               std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls);

 private:
  //   AwaitFirstBlock --8 bytes, lengths sane--> AwaitRest --record complete--> AwaitFirstBlock
  //        \--lengths insane--> Failed (for good)
  enum class ReadState : uint8_t {
    AwaitFirstBlock,  // waiting for the block that holds the lengths
    AwaitRest,        // waiting for the rest of the record
    Failed,           // a bad record was seen; nothing more is read
  };
  ErrorText finish_record(std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls);

  RandomSource random_;
  uint32_t out_sequence_ = 0, in_sequence_ = 0;
  ReadState state_ = ReadState::AwaitFirstBlock;
  SecureVector<uint8_t> rec_;  // the record being read
  size_t need_ = 0;            // bytes rec_ must reach in this state
  uint32_t packet_length_ = 0;
};

// Logs a packet as the packet log shows it: type, name in the session's
// naming context, the body, and the regions blanked or omitted.
void ssh2_log_packet(const Ssh2LogSettings& ls, int direction, const SshPacket& p,
                     const std::vector<LogBlank>& blanks);
