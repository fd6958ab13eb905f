/*
 * Turns packets into protected wire records and back, with separate algorithms and a separate
 * sequence number for each direction. Outgoing, frame() logs, compresses and pads a packet,
 * protects it in the order its layout demands and appends it to the caller's buffer. Incoming,
 * read() gathers just enough bytes to learn the length, then the rest, and passes the whole record
 * to finish_record(), which authenticates it, strips the padding, inflates and logs. install()
 * swaps a direction's algorithms at a key change. Both ends must count records alike, because the
 * sequence number goes into the MACs and AEAD ciphers.
 */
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

// Widens before shifting: a plain uint8_t promotes to signed int, which a top byte of 0x80 or more
// shifted by 24 would not fit.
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

// The states are freed through the descriptor that made them, so they go before `compressor` is
// cleared. The nulls let the destructor call this again after install() has.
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

// Needs d.compressor set. frame() and finish_record() test the state pointer, not `compressor`, so
// a delayed compressor stays inactive until this runs.
void start_compressor(Ssh2Direction& d, bool outgoing) {
  if (outgoing)
    d.compress = d.compressor->compress_init();
  else
    d.decompress = d.compressor->decompress_init();
  d.delayed_pending = false;
}

// Drops the old contexts first, so a null descriptor in `k` leaves that protection off instead of
// keeping the old one. `sequence` runs on across the change unless k.reset_sequence is set.
void install(Ssh2Direction& d, const Ssh2NewKeys& k, bool outgoing, bool authenticated) {
  d.cipher.reset();
  d.mac.reset();
  d.drop_compressor();
  d.delayed_pending = false;
  bool aead = k.cipher && (k.cipher->flags & SSH_CIPHER_IS_AEAD);
  if (k.cipher) {
    d.cipher = CipherHandle(k.cipher);
    k.cipher->set_key(d.cipher.get(), k.key.data());
    // AEAD ciphers read iv_len bytes (none for ChaCha20-Poly1305).
    if (!aead || k.cipher->iv_len) k.cipher->set_iv(d.cipher.get(), k.iv.data());
  }
  if (k.mac && !aead) {
    d.mac = MacHandle(k.mac);
    k.mac->set_key(d.mac.get(), k.mac_key.data());
  }
  if (k.compressor) {
    d.compressor = k.compressor;
    if (k.compressor->delayed && !authenticated)
      d.delayed_pending = true;
    else
      start_compressor(d, outgoing);
  }
  if (k.reset_sequence) d.sequence = 0;
}

}  // namespace

void Ssh2Bpp::set_outgoing(const Ssh2NewKeys& k) { install(out_, k, true, authenticated_); }
void Ssh2Bpp::set_incoming(const Ssh2NewKeys& k) { install(in_, k, false, authenticated_); }

// A second call starts nothing, since start_compressor() clears the pending flag; a restart would
// lose the stream's history.
void Ssh2Bpp::start_delayed_compression() {
  authenticated_ = true;
  if (out_.delayed_pending) start_compressor(out_, true);
  if (in_.delayed_pending) start_compressor(in_, false);
}

uint32_t Ssh2Bpp::padding_for(size_t length, uint32_t block) {
  // Climbs to the first multiple of `block`: 21 bytes with a block of 16 get 11, making 32, and 29
  // bytes get 19, the most that block can ask.
  uint32_t pad = 4;
  while ((length + pad) % block) pad++;
  return pad;
}

// Repeats the padding choice of frame(), so a change to one must be made in the other.
size_t Ssh2Bpp::framed_size(const SshPacket& p) const {
  size_t total = p.bytes().size();
  uint32_t block = out_.block_size();
  bool clear = out_.aead() || out_.etm();
  uint32_t pad = clear ? padding_for(total - 4, block) : padding_for(total, block);
  return total + pad + out_.trailer_len();
}

void Ssh2Bpp::frame(SshPacket& p, SecureVector<uint8_t>& out, const Ssh2LogSettings& ls) {
  // Logged before compression, because the blanks are offsets into the plain body.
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
  bool aead = out_.aead(), etm = out_.etm();
  // With the length outside the encrypted part, the rest is what aligns.
  uint32_t pad = (aead || etm) ? padding_for(total - 4, block) : padding_for(total, block);
  uint32_t trailer = out_.trailer_len();
  size_t start = out.size();
  // `rec` is taken only after the resize, which may move the buffer.
  out.resize(start + total + pad + trailer);
  uint8_t* rec = out.data() + start;
  std::memcpy(rec, b.data(), total);
  random_(rec + total, pad);
  // The length leaves out itself and the trailer. A 21-byte packet with a 16-byte block gets 11
  // bytes of padding and length 28 in the classic layout; with the length outside, 17 + 15 makes
  // it 32.
  put_u32(rec, uint32_t(total + pad - 4));
  rec[4] = uint8_t(pad);
  size_t len = total + pad;
  if (aead) {
    out_.cipher.cipher()->aead_encrypt(out_.cipher.get(), rec, len, out_.sequence);
  } else if (etm) {
    if (out_.cipher) (void)out_.cipher.cipher()->encrypt(out_.cipher.get(), rec + 4, len - 4);
    out_.mac.mac()->generate(out_.mac.get(), rec, len, out_.sequence);
  } else {
    // The MAC comes first, since encryption overwrites the plain bytes it covers.
    if (out_.mac) out_.mac.mac()->generate(out_.mac.get(), rec, len, out_.sequence);
    if (out_.cipher) (void)out_.cipher.cipher()->encrypt(out_.cipher.get(), rec, len);
  }
  // Counts records sent without a cipher or MAC too, so the numbers already agree when keys
  // arrive.
  out_.sequence++;
  p.wire_length = len;
}

// Nothing leaves Failed: later read() calls answer kSsh2Garbled, whatever the first error was.
ErrorText Ssh2Bpp::fail(ErrorText why) {
  state_ = ReadState::Failed;
  rec_.wipe_clear();
  return why;
}

ErrorText Ssh2Bpp::read(const uint8_t* data, size_t len, size_t* used,
                        std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls) {
  *used = 0;
  packet->reset();
  if (state_ == ReadState::Failed) return kSsh2Garbled;
  uint32_t block = in_.block_size();
  bool aead = in_.aead(), etm = in_.etm();
  // The classic layout needs a whole block to learn the length; the other
  // two have it in the first four bytes.
  if (rec_.empty() && state_ == ReadState::AwaitFirstBlock) {
    need_ = (aead || etm) ? 4 : block;
    if (!rec_.capacity() && spare_.capacity()) rec_ = std::move(spare_);
  }
  // Cannot wrap: need_ is never set below the bytes rec_ already holds.
  size_t take = need_ - rec_.size();
  if (take > len) take = len;
  rec_.insert(rec_.end(), data, data + take);
  *used = take;
  if (rec_.size() < need_) return nullptr;

  if (state_ == ReadState::AwaitFirstBlock) {
    uint32_t length;
    if (aead) {
      uint8_t clear[4];
      in_.cipher.cipher()->decrypt_length(in_.cipher.get(), rec_.data(), clear, in_.sequence);
      length = get_u32(clear);
      secure_wipe(clear, sizeof clear);
    } else if (etm) {
      length = get_u32(rec_.data());
    } else {
      // Decrypted in place, so finish_record() must go on from the second block.
      if (in_.cipher) (void)in_.cipher.cipher()->decrypt(in_.cipher.get(), rec_.data(), block);
      length = get_u32(rec_.data());
      uint32_t pad = rec_[4];
      if (pad < 4 || length < pad + 2) return fail(kSsh2Garbled);
    }
    // Every test on the length before it is used in a sum. The padding of
    // the other two layouts is checked once the record is authentic.
    bool aligned = (aead || etm) ? length % block == 0 : (length + 4) % block == 0;
    // The upper bound also limits what a length not yet authenticated can make the reader reserve.
    if (length > kSsh2MaxPacketLength || length < 8 || !aligned) return fail(kSsh2Garbled);
    packet_length_ = length;
    // Length 28 with a 32-byte MAC gives 64, the first block included.
    need_ = size_t(length) + 4 + in_.trailer_len();
    state_ = ReadState::AwaitRest;
    rec_.reserve(need_);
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

void Ssh2Bpp::recycle(std::unique_ptr<SshPacket> packet) {
  if (!packet || spare_.capacity()) return;
  SecureVector<uint8_t>& b = packet->bytes();
  // A buffer kept for good is no bigger than the largest record.
  if (b.capacity() > size_t(kSsh2MaxPacketLength) + 4 + 64) return;
  secure_wipe(b.data(), b.size());
  b.clear();
  spare_ = std::move(b);
}

ErrorText Ssh2Bpp::finish_record(std::unique_ptr<SshPacket>* packet, const Ssh2LogSettings& ls) {
  uint32_t block = in_.block_size();
  size_t record = size_t(packet_length_) + 4;
  if (in_.aead()) {
    if (!in_.cipher.cipher()->aead_decrypt(in_.cipher.get(), rec_.data(), record, in_.sequence))
      return fail(kSsh2BadMac);
  } else if (in_.etm()) {
    if (!in_.mac.mac()->verify(in_.mac.get(), rec_.data(), record, in_.sequence))
      return fail(kSsh2BadMac);
    if (in_.cipher) (void)in_.cipher.cipher()->decrypt(in_.cipher.get(), rec_.data() + 4, record - 4);
  } else {
    if (in_.cipher && record > block)
      (void)in_.cipher.cipher()->decrypt(in_.cipher.get(), rec_.data() + block, record - block);
    if (in_.mac && !in_.mac.mac()->verify(in_.mac.get(), rec_.data(), record, in_.sequence))
      return fail(kSsh2BadMac);
  }
  // Without this check the payload subtraction below could wrap. Length 28 with 11 bytes of
  // padding leaves 28 - 11 - 1 = 16.
  if (rec_[4] < 4 || packet_length_ < uint32_t(rec_[4]) + 2) return fail(kSsh2Garbled);
  uint32_t sequence = in_.sequence++;
  size_t payload = packet_length_ - rec_[4] - 1;
  std::span<const uint8_t> body(rec_.data() + SshPacket::kHeader, payload);
  SecureVector<uint8_t> inflated;
  if (in_.decompress) {
    uint8_t* z = nullptr;
    size_t zlen = 0;
    // The cap stops a small record from inflating without bound; an empty result is refused
    // because a packet needs at least its type byte.
    if (!in_.compressor->decompress_block(in_.decompress, body.data(), body.size(), kSsh2MaxPayload,
                                          &z, &zlen) ||
        zlen == 0) {
      if (z) mem_free(z);
      return fail(kSsh2BadCompression);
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
  // OpenSSH's delayed compression starts with the packet after this one,
  // in both directions (and the reader holds no bytes beyond it).
  if (p->type() == SSH2_MSG_USERAUTH_SUCCESS && !authenticated_) start_delayed_compression();
  if (ls.log) {
    std::vector<LogBlank> blanks;
    auto b = p->body();
    // The 4-byte channel number stays visible: a 20-byte body gets the blank {4, 16}.
    if (ls.omit_data && p->type() == SSH2_MSG_CHANNEL_DATA && b.size() > 4)
      blanks.push_back({4, int(b.size() - 4), PKTLOG_OMIT});
    if (ls.omit_data && p->type() == SSH2_MSG_CHANNEL_EXTENDED_DATA && b.size() > 8)
      blanks.push_back({8, int(b.size() - 8), PKTLOG_OMIT});
    ssh2_log_packet(ls, PKT_INCOMING, *p, blanks);
  }
  *packet = std::move(p);
  return nullptr;
}
