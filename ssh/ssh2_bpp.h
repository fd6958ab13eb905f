// The SSH-2 binary packet protocol (RFC 4253 6): turning SshPackets into
// padded, MAC-protected, encrypted and optionally compressed wire records,
// and reading records back out of whatever bytes arrive.
//
// Each direction holds its negotiated cipher, MAC and compressor (none
// until the first NEWKEYS) and its 32-bit sequence number, which wraps and
// resets only at a NEWKEYS of the strict key exchange. The reader is
// resumable: it takes the bytes it needs from each call and keeps a
// half-read record between calls.
//
// Three record layouts, chosen per direction by the installed algorithms:
//   classic (RFC 4253 6): MAC over the plain record, then all of it
//     encrypted; the length sits in the first encrypted block;
//   encrypt-then-MAC (an SshMac with SSH_MAC_IS_ETM): the length in the
//     clear, the rest encrypted, the MAC over the wire bytes, checked
//     before anything is decrypted;
//   AEAD (an SshCipher with SSH_CIPHER_IS_AEAD; chacha20-poly1305 and
//     AES-GCM as OpenSSH defines them): the cipher protects the length its
//     own way and appends a tag; no MAC.
// In the last two the padding aligns the part after the length.
//
// A delayed compressor (zlib@openssh.com) is installed at NEWKEYS but
// starts in both directions only after the reader has passed the server's
// USERAUTH_SUCCESS (at once when that has already happened).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/cipher.h"
#include "crypto/mac.h"
#include "crypto/zlib.h"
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
inline constexpr const char* kSsh2BadCompression = "Incoming packet failed to decompress";

// One direction's algorithms with their live contexts.
struct Ssh2Direction {
  CipherHandle cipher;
  MacHandle mac;
  const SshCompressor* compressor = nullptr;
  SshCompressState* compress = nullptr;      // outgoing only
  SshDecompressState* decompress = nullptr;  // incoming only
  uint32_t sequence = 0;

  bool delayed_pending = false;  // a delayed compressor waits for authentication

  Ssh2Direction() = default;
  Ssh2Direction(const Ssh2Direction&) = delete;
  Ssh2Direction& operator=(const Ssh2Direction&) = delete;
  ~Ssh2Direction() { drop_compressor(); }
  void drop_compressor();
  uint32_t block_size() const;  // the cipher's, never below 8
  uint32_t mac_len() const { return mac ? mac.mac()->mac_len : 0; }
  bool aead() const { return cipher && (cipher.cipher()->flags & SSH_CIPHER_IS_AEAD); }
  bool etm() const { return !aead() && mac && (mac.mac()->flags & SSH_MAC_IS_ETM); }
  // Bytes after the record: the AEAD tag or the MAC.
  uint32_t trailer_len() const { return aead() ? cipher.cipher()->tag_len : mac_len(); }
};

// Keys of one direction as derived by the key exchange; each algorithm
// reads as many bytes as its descriptor says.
struct Ssh2NewKeys {
  const SshCipher* cipher = nullptr;
  const SshMac* mac = nullptr;  // ignored with an AEAD cipher
  const SshCompressor* compressor = nullptr;
  std::span<const uint8_t> key, iv, mac_key;
  bool reset_sequence = false;  // strict key exchange: start again at 0
};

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
  void set_random(RandomSource random) { random_ = random; }

  // Installs the next keys of a direction (at NEWKEYS), freeing the old.
  void set_outgoing(const Ssh2NewKeys& k);
  void set_incoming(const Ssh2NewKeys& k);
  const Ssh2Direction& outgoing() const { return out_; }
  const Ssh2Direction& incoming() const { return in_; }
  // The sequence number of the next incoming record (reset to 0 when the
  // identification exchange ends) and of the next outgoing one.
  void reset_incoming_sequence() { in_.sequence = 0; }
  uint32_t incoming_sequence() const { return in_.sequence; }
  uint32_t outgoing_sequence() const { return out_.sequence; }

  // What the send paths need to know about the outgoing direction.
  uint32_t outgoing_block_size() const { return out_.block_size(); }
  bool outgoing_encrypted() const { return bool(out_.cipher); }
  bool outgoing_cbc() const {
    return out_.cipher && (out_.cipher.cipher()->flags & SSH_CIPHER_IS_CBC);
  }
  // Makes the next framed packet go out uncompressed and answers how many
  // bytes that may add (0 without a compressor).
  int disable_compression() {
    return out_.compress ? out_.compressor->disable_compression(out_.compress) : 0;
  }
  // The server has accepted us (USERAUTH_SUCCESS read): delayed compressors
  // start now and, after later exchanges, at their NEWKEYS.
  void start_delayed_compression();
  bool authenticated() const { return authenticated_; }
  // A delayed compressor waits to start on the outgoing side: the peer
  // inflates everything after its USERAUTH_SUCCESS, so nothing may follow a
  // login request uncompressed.
  bool outgoing_compression_pending() const { return out_.delayed_pending; }
  // The wire bytes frame() would give `p` now, when no compressor runs.
  size_t framed_size(const SshPacket& p) const;

  // Frames `p` and appends its wire bytes to `out`; logs it first. Sets
  // p.wire_length (without the MAC).
  void frame(SshPacket& p, SecureVector<uint8_t>& out, const Ssh2LogSettings& ls);

  // The padding a record of `length` bytes (header, type and payload, after
  // compression) gets in front of a cipher with `block` bytes per block.
  static uint32_t padding_for(size_t length, uint32_t block);

  // Reads from data[0..len): sets *used to the bytes taken and, when a whole
  // record has arrived, *packet. Returns an error text (kSsh2Garbled,
  // kSsh2BadMac, kSsh2BadCompression) when the record is bad; the reader is
  // then failed for good, as the connection must close.
  [[nodiscard]] ErrorText read(const uint8_t* data, size_t len, size_t* used,
                               std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls);
  // Takes back a packet read() gave once it has been handled: its buffer,
  // wiped, holds the next record, so a stream of packets costs no
  // allocation each.
  void recycle(std::unique_ptr<SshPacket> packet);

 private:
  enum class ReadState : uint8_t {
    AwaitFirstBlock,  // waiting for the block that holds the lengths
    AwaitRest,        // waiting for the rest of the record and its MAC
    Failed,           // a bad record was seen; nothing more is read
  };
  ErrorText finish_record(std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls);
  ErrorText fail(ErrorText why);

  RandomSource random_;
  Ssh2Direction out_, in_;
  ReadState state_ = ReadState::AwaitFirstBlock;
  SecureVector<uint8_t> rec_;  // the record being read
  SecureVector<uint8_t> spare_;  // an empty buffer for the next record
  size_t need_ = 0;            // bytes rec_ must reach in this state
  uint32_t packet_length_ = 0;
  bool authenticated_ = false;
};

// Logs a packet as the packet log shows it: type, name in the session's
// naming context, the body, and the regions blanked or omitted.
void ssh2_log_packet(const Ssh2LogSettings& ls, int direction, const SshPacket& p,
                     const std::vector<LogBlank>& blanks);
