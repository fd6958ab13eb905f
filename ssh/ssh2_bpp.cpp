#include "ssh/ssh2_bpp.h"

#include <cstring>

#include "terminal/logging.h"
#include "util/memory.h"

namespace {

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

void ssh2_log_packet(const Ssh2LogSettings& ls, int direction, const SshPacket& p,
                     const std::vector<LogBlank>& blanks) {
  if (!ls.log) return;
  auto body = p.body();
  log_packet(ls.log, direction, p.type(), ssh2_message_name(p.type(), ls.naming_context),
             body.data(), int(body.size()), int(blanks.size()), blanks.data());
}

void Ssh2Direction::drop_compressor() {
  if (compressor) {
    if (compress) compressor->compress_free(compress);
    if (decompress) compressor->decompress_free(decompress);
  }
  compress = nullptr;
  decompress = nullptr;
  compressor = nullptr;
}

uint32_t Ssh2Direction::block_size() const {
  uint32_t b = cipher ? cipher.cipher()->block_size : 8;
  return b < 8 ? 8 : b;
}

namespace {

void install(Ssh2Direction& d, const Ssh2NewKeys& k, bool outgoing) {
  d.cipher.reset();
  d.mac.reset();
  d.drop_compressor();
  if (k.cipher) {
    d.cipher = CipherHandle(k.cipher);
    k.cipher->set_key(d.cipher.get(), k.key.data());
    k.cipher->set_iv(d.cipher.get(), k.iv.data());
  }
  if (k.mac) {
    d.mac = MacHandle(k.mac);
    k.mac->set_key(d.mac.get(), k.mac_key.data());
  }
  if (k.compressor) {
    d.compressor = k.compressor;
    if (outgoing) {
      d.compress = k.compressor->compress_init();
    } else {
      d.decompress = k.compressor->decompress_init();
    }
  }
}

}  // namespace

void Ssh2Bpp::set_outgoing(const Ssh2NewKeys& k) { install(out_, k, true); }
void Ssh2Bpp::set_incoming(const Ssh2NewKeys& k) { install(in_, k, false); }

uint32_t Ssh2Bpp::padding_for(size_t length, uint32_t block) {
  uint32_t pad = 4;
  while ((length + pad) % block) pad++;
  return pad;
}

void Ssh2Bpp::frame(SshPacket& p, SecureVector<uint8_t>& out, const Ssh2LogSettings& ls) {
  ssh2_log_packet(ls, PKT_OUTGOING, p, p.blanks());
  p.clear_blanks();
  SecureVector<uint8_t>& b = p.bytes();
  if (out_.compress) {
    uint8_t* z = nullptr;
    size_t zlen = 0;
    if (out_.compressor->compress_block(out_.compress, b.data() + SshPacket::kHeader,
                                        b.size() - SshPacket::kHeader, &z, &zlen) &&
        zlen) {
      b.resize(SshPacket::kHeader);
      b.insert(b.end(), z, z + zlen);
    }
    if (z) {
      secure_wipe(z, zlen);
      mem_free(z);
    }
  }
  uint32_t block = out_.block_size();
  size_t total = b.size();
  uint32_t pad = padding_for(total, block);
  uint32_t mac_len = out_.mac_len();
  size_t start = out.size();
  out.resize(start + total + pad + mac_len);
  uint8_t* rec = out.data() + start;
  std::memcpy(rec, b.data(), total);
  random_(rec + total, pad);
  put_u32(rec, uint32_t(total + pad - 4));
  rec[4] = uint8_t(pad);
  if (out_.mac) out_.mac.mac()->generate(out_.mac.get(), rec, total + pad, out_.sequence);
  out_.sequence++;
  if (out_.cipher) (void)out_.cipher.cipher()->encrypt(out_.cipher.get(), rec, total + pad);
  p.wire_length = total + pad;
}

ErrorText Ssh2Bpp::read(const uint8_t* data, size_t len, size_t* used,
                        std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls) {
  *used = 0;
  packet->reset();
  if (state_ == ReadState::Failed) return kSsh2Garbled;
  uint32_t block = in_.block_size();
  if (rec_.empty() && state_ == ReadState::AwaitFirstBlock) need_ = block;
  size_t take = need_ - rec_.size();
  if (take > len) take = len;
  rec_.insert(rec_.end(), data, data + take);
  *used = take;
  if (rec_.size() < need_) return nullptr;

  if (state_ == ReadState::AwaitFirstBlock) {
    if (in_.cipher) (void)in_.cipher.cipher()->decrypt(in_.cipher.get(), rec_.data(), block);
    uint32_t length = get_u32(rec_.data());
    uint32_t pad = rec_[4];
    // Every test on the length before it is used in a sum.
    if (length > kSsh2MaxPacketLength || pad < 4 || length < pad + 2 ||
        (length + 4) % block != 0) {
      state_ = ReadState::Failed;
      rec_.wipe_clear();
      return kSsh2Garbled;
    }
    packet_length_ = length;
    need_ = size_t(length) + 4 + in_.mac_len();
    state_ = ReadState::AwaitRest;
    if (rec_.size() < need_) {
      size_t more = need_ - rec_.size();
      if (more > len - take) more = len - take;
      rec_.insert(rec_.end(), data + take, data + take + more);
      *used += more;
      if (rec_.size() < need_) return nullptr;
    }
  }
  return finish_record(packet, ls);
}

ErrorText Ssh2Bpp::finish_record(std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls) {
  uint32_t block = in_.block_size();
  size_t record = size_t(packet_length_) + 4;
  if (in_.cipher && record > block)
    (void)in_.cipher.cipher()->decrypt(in_.cipher.get(), rec_.data() + block, record - block);
  if (in_.mac && !in_.mac.mac()->verify(in_.mac.get(), rec_.data(), record, in_.sequence)) {
    state_ = ReadState::Failed;
    rec_.wipe_clear();
    return kSsh2BadMac;
  }
  uint32_t sequence = in_.sequence++;
  size_t payload = packet_length_ - rec_[4] - 1;
  std::span<const uint8_t> body(rec_.data() + SshPacket::kHeader, payload);
  SecureVector<uint8_t> inflated;
  if (in_.decompress) {
    uint8_t* z = nullptr;
    size_t zlen = 0;
    if (!in_.compressor->decompress_block(in_.decompress, body.data(), body.size(), kSsh2MaxPayload,
                                          &z, &zlen) ||
        zlen == 0) {
      if (z) mem_free(z);
      state_ = ReadState::Failed;
      rec_.wipe_clear();
      return kSsh2BadCompression;
    }
    inflated.assign(SshPacket::kHeader, 0);
    inflated.insert(inflated.end(), z, z + zlen);
    secure_wipe(z, zlen);
    mem_free(z);
  } else {
    // Drop padding and MAC; the buffer itself becomes the packet's.
    secure_wipe(rec_.data() + SshPacket::kHeader + payload, rec_.size() - SshPacket::kHeader - payload);
    rec_.resize(SshPacket::kHeader + payload);
    inflated = std::move(rec_);
    rec_ = SecureVector<uint8_t>();
  }
  auto p = std::make_unique<SshPacket>(std::move(inflated), sequence);
  p->wire_length = record;
  rec_.wipe_clear();
  state_ = ReadState::AwaitFirstBlock;
  if (ls.log) {
    std::vector<LogBlank> blanks;
    auto b = p->body();
    if (ls.omit_data && p->type() == SSH2_MSG_CHANNEL_DATA && b.size() > 4)
      blanks.push_back({4, int(b.size() - 4), PKTLOG_OMIT});
    if (ls.omit_data && p->type() == SSH2_MSG_CHANNEL_EXTENDED_DATA && b.size() > 8)
      blanks.push_back({8, int(b.size() - 8), PKTLOG_OMIT});
    ssh2_log_packet(ls, PKT_INCOMING, *p, blanks);
  }
  *packet = std::move(p);
  return nullptr;
}
