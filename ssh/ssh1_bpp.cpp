// SSH-1 packets and their framing; see ssh1_bpp.h.
#include "ssh/ssh1_bpp.h"

#include <cstring>

#include "util/memory.h"

namespace {

// Turns SSH-1 packets into wire records and wire bytes back into packets. On the way out, frame
// logs the packet, compresses it once compression has started, adds length, padding and CRC, and
// encrypts everything after the length. On the way in, read collects the length and then the body
// across as many calls as it takes, and finish runs the attack detector, decrypts, checks the CRC,
// expands and hands over the packet. Both directions share one cipher handle and one compressor,
// so start_cipher and start_compression must be called between packets, in step with the server. A
// reading failure is final for the connection.
struct CrcTable {
  uint32_t t[256];
  constexpr CrcTable() : t() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      // Eight shifts divide one byte by the polynomial, low bit first. Entry 128 is shifted down
      // to 1 in seven steps and becomes 0xEDB88320 in the eighth.
      for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

}  // namespace

uint32_t ssh1_crc32(const uint8_t* data, size_t len, uint32_t crc) {
  // With no inversion at the start, leading zero bytes leave a CRC of 0 at 0. Passing an earlier
  // result as crc continues it, which crc_compensated does block by block.
  for (size_t i = 0; i < len; i++) crc = kCrc.t[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

const char* ssh1_message_name(int type) {
  switch (type) {
    case 1: return "SSH1_MSG_DISCONNECT";
    case 2: return "SSH1_SMSG_PUBLIC_KEY";
    case 3: return "SSH1_CMSG_SESSION_KEY";
    case 4: return "SSH1_CMSG_USER";
    case 6: return "SSH1_CMSG_AUTH_RSA";
    case 7: return "SSH1_SMSG_AUTH_RSA_CHALLENGE";
    case 8: return "SSH1_CMSG_AUTH_RSA_RESPONSE";
    case 9: return "SSH1_CMSG_AUTH_PASSWORD";
    case 10: return "SSH1_CMSG_REQUEST_PTY";
    case 11: return "SSH1_CMSG_WINDOW_SIZE";
    case 12: return "SSH1_CMSG_EXEC_SHELL";
    case 13: return "SSH1_CMSG_EXEC_CMD";
    case 14: return "SSH1_SMSG_SUCCESS";
    case 15: return "SSH1_SMSG_FAILURE";
    case 16: return "SSH1_CMSG_STDIN_DATA";
    case 17: return "SSH1_SMSG_STDOUT_DATA";
    case 18: return "SSH1_SMSG_STDERR_DATA";
    case 19: return "SSH1_CMSG_EOF";
    case 20: return "SSH1_SMSG_EXIT_STATUS";
    case 21: return "SSH1_MSG_CHANNEL_OPEN_CONFIRMATION";
    case 22: return "SSH1_MSG_CHANNEL_OPEN_FAILURE";
    case 23: return "SSH1_MSG_CHANNEL_DATA";
    case 24: return "SSH1_MSG_CHANNEL_CLOSE";
    case 25: return "SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION";
    case 27: return "SSH1_SMSG_X11_OPEN";
    case 28: return "SSH1_CMSG_PORT_FORWARD_REQUEST";
    case 29: return "SSH1_MSG_PORT_OPEN";
    case 30: return "SSH1_CMSG_AGENT_REQUEST_FORWARDING";
    case 31: return "SSH1_SMSG_AGENT_OPEN";
    case 32: return "SSH1_MSG_IGNORE";
    case 33: return "SSH1_CMSG_EXIT_CONFIRMATION";
    case 34: return "SSH1_CMSG_X11_REQUEST_FORWARDING";
    case 35: return "SSH1_CMSG_AUTH_RHOSTS_RSA";
    case 36: return "SSH1_MSG_DEBUG";
    case 37: return "SSH1_CMSG_REQUEST_COMPRESSION";
    case 39: return "SSH1_CMSG_AUTH_TIS";
    case 40: return "SSH1_SMSG_AUTH_TIS_CHALLENGE";
    case 41: return "SSH1_CMSG_AUTH_TIS_RESPONSE";
    case 70: return "SSH1_CMSG_AUTH_CCARD";
    case 71: return "SSH1_SMSG_AUTH_CCARD_CHALLENGE";
    case 72: return "SSH1_CMSG_AUTH_CCARD_RESPONSE";
    default: return "unknown";
  }
}

// ---- The attack detector

namespace {

constexpr size_t kBlock = 8;
constexpr uint16_t kEmpty = 0xFFFF;
constexpr uint32_t kMinTable = 4096;

bool same_block(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, kBlock) == 0; }

// The CRC of the packet as the attack would have to arrange it: for each
// block a word of 1 where it equals `s`, else of 0, then a word of 0. A
// result of 0 means the repeated block can cancel the CRC out.
bool crc_compensated(const uint8_t* s, const uint8_t* buf, size_t len) {
  static const uint8_t kOne[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  static const uint8_t kZero[8] = {};
  uint32_t crc = 0;
  for (const uint8_t* c = buf; c < buf + len; c += kBlock)
    crc = ssh1_crc32(same_block(s, c) ? kOne : kZero, 8, crc);
  return crc == 0;
}

}  // namespace

bool Ssh1AttackDetector::detect(const uint8_t* buf, size_t len) {
  // The reader never passes more; the indices below then fit 16 bits with
  // room for the empty marker (at most 32769 blocks).
  if (len % kBlock || len > kSsh1MaxPacketLength + kBlock) return true;
  size_t blocks = len / kBlock;
  // Up to 7 blocks take at most 21 comparisons, so no table is built.
  if (blocks <= 7) {
    for (size_t j = 0; j < blocks; j++)
      for (size_t k = 0; k < j; k++)
        if (same_block(buf + j * kBlock, buf + k * kBlock)) {
          if (crc_compensated(buf + j * kBlock, buf, len)) return true;
          // The CRC test depends on the block's content alone, so a further match with the same
          // content would give the same answer.
          break;
        }
    return false;
  }
  // The size stays a power of two for the mask, and at least one and a half times the blocks, so
  // probing always meets an empty slot. The largest packet, 32769 blocks, needs 49153 and gets
  // 65536.
  uint32_t size = kMinTable;
  while (size < blocks + blocks / 2) size <<= 2;
  table_.assign(size, kEmpty);
  uint32_t mask = size - 1;
  for (size_t j = 0; j < blocks; j++) {
    const uint8_t* c = buf + j * kBlock;
    uint32_t i = be32(c) & mask;
    for (; table_[i] != kEmpty; i = (i + 1) & mask) {
      if (same_block(c, buf + size_t(table_[i]) * kBlock)) {
        if (crc_compensated(c, buf, len)) return true;
        break;
      }
    }
    // A repeated block overwrites the slot of its equal; either index leads to the same content.
    table_[i] = uint16_t(j);
  }
  return false;
}

// ---- Packets

Ssh1Packet::Ssh1Packet(uint8_t type) {
  data_.reserve(64);
  data_.push_back(type);
}

Ssh1Packet::Ssh1Packet(uint8_t type, std::span<const uint8_t> data) {
  data_.reserve(data.size() + 1);
  data_.push_back(type);
  data_.insert(data_.end(), data.begin(), data.end());
}

void Ssh1Packet::append(const void* p, size_t n) {
  // Log offsets count from the body, hence one less for the type byte: the first append after the
  // type starts at 0. add_string appends twice and so leaves two regions.
  if (blank_ != BlankMode::None && n)
    blanks_.push_back({int(data_.size() - 1), int(n), int(blank_)});
  const uint8_t* b = static_cast<const uint8_t*>(p);
  data_.insert(data_.end(), b, b + n);
}

void Ssh1Packet::add_byte(uint8_t v) { append(&v, 1); }

void Ssh1Packet::add_u32(uint32_t v) {
  uint8_t b[4];
  put_be32(b, v);
  append(b, 4);
}

void Ssh1Packet::add_data(std::span<const uint8_t> bytes) { append(bytes.data(), bytes.size()); }

void Ssh1Packet::add_string(std::span<const uint8_t> bytes) {
  // The length is blanked with the text: it tells a password's length.
  add_u32(uint32_t(bytes.size()));
  add_data(bytes);
}

void Ssh1Packet::add_string(std::string_view text) {
  add_string(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void Ssh1Packet::add_mp(const MpInt& x) {
  SecureVector<uint8_t> b(mp_ssh1_length(x));
  mp_ssh1_write(b.data(), x);
  append(b.data(), b.size());
}

void Ssh1Packet::set_blank_mode(BlankMode mode, bool blank_passwords, bool omit_data) {
  if (mode == BlankMode::Blank && !blank_passwords) mode = BlankMode::None;
  if (mode == BlankMode::Omit && !omit_data) mode = BlankMode::None;
  blank_ = mode;
}

uint8_t Ssh1Packet::get_byte() {
  // A failed read leaves pos_ where it was and sets ok_ to false, so a caller can read several
  // fields and test ok() once at the end.
  if (!ok_ || remaining() < 1) {
    ok_ = false;
    return 0;
  }
  return data_[pos_++];
}

uint32_t Ssh1Packet::get_u32() {
  if (!ok_ || remaining() < 4) {
    ok_ = false;
    return 0;
  }
  uint32_t v = be32(data_.data() + pos_);
  pos_ += 4;
  return v;
}

std::span<const uint8_t> Ssh1Packet::get_data(size_t n) {
  if (!ok_ || n > remaining()) {
    ok_ = false;
    return {};
  }
  // A view into data_, not a copy: it ends with the packet, and appending may move it.
  std::span<const uint8_t> s(data_.data() + pos_, n);
  pos_ += n;
  return s;
}

void Ssh1Packet::skip(size_t n) { (void)get_data(n); }

std::span<const uint8_t> Ssh1Packet::get_string() {
  if (!ok_ || remaining() < 4) {
    ok_ = false;
    return {};
  }
  uint32_t len = be32(data_.data() + pos_);
  // Comparing against what is left after the length field avoids adding to an unchecked len. With
  // 10 bytes left, a len of 6 passes and 7 fails.
  if (len > remaining() - 4) {
    ok_ = false;
    return {};
  }
  pos_ += 4;
  return get_data(len);
}

std::string_view Ssh1Packet::get_text() {
  std::span<const uint8_t> s = get_string();
  return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
}

MpPtr Ssh1Packet::get_mp(std::span<const uint8_t>* raw) {
  if (!ok_) return nullptr;
  MpPtr x;
  int n = mp_ssh1_read(data_.data() + pos_, remaining(), &x);
  if (n < 2 || !x) {
    ok_ = false;
    return nullptr;
  }
  // n includes the two bytes of the bit count, which raw leaves out.
  if (raw) *raw = std::span<const uint8_t>(data_.data() + pos_ + 2, size_t(n) - 2);
  pos_ += size_t(n);
  return x;
}

// ---- Framing

Ssh1Bpp::~Ssh1Bpp() {
  if (compressor_) {
    compressor_->compress_free(compress_);
    compressor_->decompress_free(decompress_);
  }
}

void Ssh1Bpp::start_cipher(const Ssh1Cipher* cipher, const uint8_t* session_key) {
  cipher_ = Ssh1CipherHandle(cipher);
  cipher->set_session_key(cipher_.get(), session_key);
}

void Ssh1Bpp::start_compression(const SshCompressor* c) {
  // A second call must not replace the states: both streams carry history from packet to packet.
  if (compressor_) return;
  compressor_ = c;
  compress_ = c->compress_init();
  decompress_ = c->decompress_init();
}

void Ssh1Bpp::frame(const Ssh1Packet& p, SecureVector<uint8_t>& out, const Ssh1LogSettings& ls) {
  // Logging comes first, while the payload is still readable and the offsets in blanks() still fit
  // it.
  if (ls.log) {
    auto body = p.body();
    log_packet(ls.log, PKT_OUTGOING, p.type(), ssh1_message_name(p.type()), body.data(),
               int(body.size()), int(p.blanks().size()), p.blanks().data());
  }
  const uint8_t* payload = p.bytes().data();
  size_t plen = p.bytes().size();
  uint8_t* z = nullptr;
  size_t zlen = 0;
  if (compress_ && compressor_->compress_block(compress_, payload, plen, &z, &zlen)) {
    payload = z;
    plen = zlen;
  }
  uint32_t length = uint32_t(plen + 4);
  // length covers payload and CRC but not the padding. Six payload bytes give length 10, pad 6 and
  // 16 bytes to encrypt; a length already divisible by 8 gets a full 8.
  uint32_t pad = 8 - (length % 8);
  size_t start = out.size();
  out.resize(start + 4 + pad + plen + 4);
  uint8_t* rec = out.data() + start;
  put_be32(rec, length);
  random_(rec + 4, pad);
  std::memcpy(rec + 4 + pad, payload, plen);
  // The CRC covers padding and payload. The length field is left out and also stays unencrypted,
  // since the reader needs it to know how much to collect.
  put_be32(rec + 4 + pad + plen, ssh1_crc32(rec + 4, pad + plen));
  if (cipher_.get()) (void)cipher_.cipher()->encrypt(cipher_.get(), rec + 4, pad + plen + 4);
  if (z) {
    secure_wipe(z, zlen);
    mem_free(z);
  }
}

ErrorText Ssh1Bpp::fail(ErrorText e) {
  state_ = ReadState::Failed;
  body_.wipe_clear();
  return e;
}

ErrorText Ssh1Bpp::read(const uint8_t* data, size_t len, size_t* used,
                        std::unique_ptr<Ssh1Packet>* packet, const Ssh1LogSettings& ls) {
  *used = 0;
  packet->reset();
  // After any failure the text is this one, whatever the first error was.
  if (state_ == ReadState::Failed) return kSsh1BadCrc;
  size_t at = 0;
  if (state_ == ReadState::AwaitLength) {
    while (len_have_ < 4 && at < len) len_bytes_[len_have_++] = data[at++];
    *used = at;
    if (len_have_ < 4) return nullptr;
    len_have_ = 0;
    uint32_t length = be32(len_bytes_);
    // Bounds first: nothing below is computed from an unchecked length.
    if (length > kSsh1MaxPacketLength) return fail(kSsh1HugeLength);
    if (length < kSsh1MinPacketLength) return fail(kSsh1TinyLength);
    length_ = length;
    // Padding is added back here: length 5 needs 8 bytes, length 8 needs 16.
    need_ = size_t(length) + 8 - (length % 8);
    body_.clear();
    body_.reserve(need_);
    state_ = ReadState::AwaitBody;
  }
  // Stops at the end of this packet. The rest stays with the caller, because handling this packet
  // may switch on the cipher or compression for the next.
  size_t take = need_ - body_.size();
  if (take > len - at) take = len - at;
  body_.insert(body_.end(), data + at, data + at + take);
  *used = at + take;
  if (body_.size() < need_) return nullptr;
  return finish(packet, ls);
}

ErrorText Ssh1Bpp::finish(std::unique_ptr<Ssh1Packet>* packet, const Ssh1LogSettings& ls) {
  uint8_t* b = body_.data();
  size_t n = body_.size();
  if (cipher_.get()) {
    // The detector compares ciphertext blocks, so it has to run before decrypt overwrites them.
    if (detector_.detect(b, n)) return fail(kSsh1Attack);
    (void)cipher_.cipher()->decrypt(cipher_.get(), b, n);
  }
  if (ssh1_crc32(b, n - 4) != be32(b + n - 4)) return fail(kSsh1BadCrc);
  // n is the length rounded up, so pad is 1 to 8 and the payload holds at least the type byte.
  size_t pad = n - length_;
  std::span<const uint8_t> payload(b + pad, length_ - 4);
  std::unique_ptr<Ssh1Packet> p;
  if (decompress_) {
    uint8_t* z = nullptr;
    size_t zlen = 0;
    // The output limit bounds what a small compressed packet can expand to; an empty result has no
    // type byte and is refused too.
    if (!compressor_->decompress_block(decompress_, payload.data(), payload.size(),
                                       kSsh1MaxPacketLength, &z, &zlen) ||
        zlen == 0) {
      if (z) mem_free(z);
      return fail(kSsh1BadZlib);
    }
    p = std::make_unique<Ssh1Packet>(z[0], std::span<const uint8_t>(z + 1, zlen - 1));
    secure_wipe(z, zlen);
    mem_free(z);
  } else {
    p = std::make_unique<Ssh1Packet>(payload[0], payload.subspan(1));
  }
  body_.wipe_clear();
  state_ = ReadState::AwaitLength;
  if (ls.log) {
    std::vector<LogBlank> blanks;
    auto body = p->body();
    int t = p->type();
    if (ls.omit_data && (t == SSH1_SMSG_STDOUT_DATA || t == SSH1_SMSG_STDERR_DATA) && !body.empty())
      blanks.push_back({0, int(body.size()), PKTLOG_OMIT});
    // The first 4 bytes, the channel number, stay visible in the log.
    if (ls.omit_data && t == SSH1_MSG_CHANNEL_DATA && body.size() > 4)
      blanks.push_back({4, int(body.size() - 4), PKTLOG_OMIT});
    log_packet(ls.log, PKT_INCOMING, t, ssh1_message_name(t), body.data(), int(body.size()),
               int(blanks.size()), blanks.data());
  }
  *packet = std::move(p);
  return nullptr;
}
