#include "ssh/ssh2_bpp.h"

#include <cstring>

#include "terminal/logging.h"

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

uint32_t Ssh2Bpp::padding_for(size_t length, uint32_t block) {
  uint32_t pad = 4;
  while ((length + pad) % block) pad++;
  return pad;
}

void Ssh2Bpp::frame(SshPacket& p, SecureVector<uint8_t>& out, const Ssh2LogSettings& ls) {
  ssh2_log_packet(ls, PKT_OUTGOING, p, p.blanks());
  p.clear_blanks();
  SecureVector<uint8_t>& b = p.bytes();
  uint32_t block = outgoing_block_size();
  size_t total = b.size();
  uint32_t pad = padding_for(total, block);
  size_t start = out.size();
  out.resize(start + total + pad);
  uint8_t* rec = out.data() + start;
  std::memcpy(rec, b.data(), total);
  random_(rec + total, pad);
  put_u32(rec, uint32_t(total + pad - 4));
  rec[4] = uint8_t(pad);
  out_sequence_++;
  p.wire_length = total + pad;
}

ErrorText Ssh2Bpp::read(const uint8_t* data, size_t len, size_t* used,
                        std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls) {
  *used = 0;
  packet->reset();
  if (state_ == ReadState::Failed) return kSsh2Garbled;
  const uint32_t block = 8;
  if (rec_.empty() && state_ == ReadState::AwaitFirstBlock) need_ = block;
  size_t take = need_ - rec_.size();
  if (take > len) take = len;
  rec_.insert(rec_.end(), data, data + take);
  *used = take;
  if (rec_.size() < need_) return nullptr;

  if (state_ == ReadState::AwaitFirstBlock) {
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
    need_ = size_t(length) + 4;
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
  size_t record = size_t(packet_length_) + 4;
  uint32_t sequence = in_sequence_++;
  size_t payload = packet_length_ - rec_[4] - 1;
  // Drop the padding; the buffer itself becomes the packet's.
  secure_wipe(rec_.data() + SshPacket::kHeader + payload,
              rec_.size() - SshPacket::kHeader - payload);
  rec_.resize(SshPacket::kHeader + payload);
  auto p = std::make_unique<SshPacket>(std::move(rec_), sequence);
  rec_ = SecureVector<uint8_t>();
  p->wire_length = record;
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
