// The SSH-2 packet reader after decryption: the input is the plaintext the
// reader will see once it has decrypted and checked each record, under a
// cipher, MAC and decompressor the first bytes choose. The target encrypts
// and MACs it with the same keys, as a server would, and feeds the wire
// bytes to the reader in uneven pieces, so the length, padding and
// decompression checks meet hostile values behind a valid MAC.
//
//   byte 0  cipher: 0 none, else the catalogue's entry (n - 1) mod count
//   byte 1  MAC: 0 none, else the classic list's entry (n - 1) mod count
//   byte 2  bit 0: zlib on the incoming side; bit 1: well-formed records
//           (each a 16-bit payload length and the payload, framed here);
//           bit 2: corrupt the MAC of the record byte 3 names
//   byte 3  the record whose MAC is corrupted
//   rest    records: well-formed ones as above, or else the raw plaintext
//           stream (length fields, padding counts and all as given)
//
// The reader must never return more than it may (the payload cap), must
// stay failed once it has failed, and with well-formed, uncompressed records
// must return exactly their payloads, up to the corrupted MAC.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/mac.h"
#include "crypto/zlib.h"
#include "ssh/ssh2_bpp.h"

namespace {

void zero_random(uint8_t* out, size_t len) { memset(out, 0x5a, len); }

using Bytes = std::vector<uint8_t>;

struct Writer {
  CipherHandle cipher;
  MacHandle mac;
  uint32_t block = 8, seq = 0;
};

uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Encrypts and MACs one plaintext record (padded with zeros to whole blocks
// for the cipher when the input's length says otherwise) onto `wire`.
void emit(Writer& w, Bytes rec, bool corrupt, Bytes& wire) {
  while (rec.size() % w.block) rec.push_back(0);
  size_t maclen = w.mac ? w.mac.mac()->mac_len : 0;
  size_t body = rec.size();
  rec.resize(body + maclen);
  if (w.mac) w.mac.mac()->generate(w.mac.get(), rec.data(), body, w.seq);
  if (corrupt && maclen) rec[body] ^= 1;
  w.seq++;
  if (w.cipher) (void)w.cipher.cipher()->encrypt(w.cipher.get(), rec.data(), body);
  wire.insert(wire.end(), rec.begin(), rec.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  auto ciphers = ssh_ciphers();
  auto macs = ssh_macs();
  const SshCipher* cipher = data[0] ? ciphers[(data[0] - 1) % ciphers.size()] : nullptr;
  const SshMac* mac = data[1] ? macs[(data[1] - 1) % macs.size()] : nullptr;
  bool zlib = data[2] & 1, framed = data[2] & 2, corrupt = data[2] & 4;
  size_t bad_record = data[3];
  data += 4;
  size -= 4;

  static const uint8_t kKey[64] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x0f};
  static const uint8_t kIv[32] = {0xa5, 0x5a, 0x01, 0x02};
  static const uint8_t kMacKey[64] = {0x42, 0x43, 0x44};
  Ssh2NewKeys k;
  k.cipher = cipher;
  k.mac = mac;
  k.compressor = zlib ? ssh_compressor_by_name("zlib") : nullptr;
  k.key = std::span<const uint8_t>(kKey, sizeof kKey);
  k.iv = std::span<const uint8_t>(kIv, sizeof kIv);
  k.mac_key = std::span<const uint8_t>(kMacKey, sizeof kMacKey);
  Ssh2Bpp reader(zero_random);
  reader.set_incoming(k);

  Writer w;
  if (cipher) {
    w.cipher = CipherHandle(cipher);
    cipher->set_key(w.cipher.get(), kKey);
    cipher->set_iv(w.cipher.get(), kIv);
    w.block = cipher->block_size < 8 ? 8 : cipher->block_size;
  }
  if (mac) {
    w.mac = MacHandle(mac);
    mac->set_key(w.mac.get(), kMacKey);
  }

  // The wire bytes, and in framed mode the payloads the reader must return.
  Bytes wire;
  std::vector<Bytes> payloads;
  size_t pos = 0, record = 0;
  if (framed) {
    while (size - pos >= 2) {
      size_t n = size_t(data[pos]) << 8 | data[pos + 1];
      pos += 2;
      if (n > size - pos) n = size - pos;
      if (n > 32000) n = 32000;  // whole records stay under the length limit
      Bytes payload(data + pos, data + pos + n);
      pos += n;
      if (payload.empty()) payload.push_back(0);  // a type byte at least
      uint32_t pad = Ssh2Bpp::padding_for(5 + payload.size(), w.block);
      Bytes rec(4, 0);
      uint32_t len = uint32_t(1 + payload.size() + pad);
      rec[0] = uint8_t(len >> 24);
      rec[1] = uint8_t(len >> 16);
      rec[2] = uint8_t(len >> 8);
      rec[3] = uint8_t(len);
      rec.push_back(uint8_t(pad));
      rec.insert(rec.end(), payload.begin(), payload.end());
      rec.resize(rec.size() + pad, 0x77);
      emit(w, std::move(rec), corrupt && record == bad_record, wire);
      payloads.push_back(std::move(payload));
      record++;
    }
  } else {
    // Record boundaries as the length fields say, as long as they can.
    while (pos < size) {
      size_t n = size - pos;
      if (n >= 4) {
        uint32_t len = get_u32(data + pos);
        if (len <= kSsh2MaxPacketLength && len + 4u <= n) n = len + 4u;
      }
      emit(w, Bytes(data + pos, data + pos + n), corrupt && record == bad_record, wire);
      pos += n;
      record++;
    }
  }

  // Fed in uneven pieces, as a network delivers them.
  std::vector<Bytes> got;
  ErrorText failure = nullptr;
  size_t at = 0, step = 1;
  while (at < wire.size() && !failure) {
    size_t piece = step < wire.size() - at ? step : wire.size() - at;
    step = step * 7 % 1500 + 1;
    size_t off = 0;
    while (off < piece) {
      size_t used = 0;
      std::unique_ptr<SshPacket> p;
      failure = reader.read(wire.data() + at + off, piece - off, &used, &p, Ssh2LogSettings{});
      if (failure) break;
      if (p) {
        auto b = p->bytes();
        if (b.size() < SshPacket::kHeader || b.size() - SshPacket::kHeader > kSsh2MaxPayload)
          abort();
        got.emplace_back(b.begin() + SshPacket::kHeader, b.end());
      }
      if (used == 0 && !p) abort();  // no progress without a reason
      off += used;
    }
    at += piece;
  }
  if (failure) {
    // Failed for good.
    size_t used = 0;
    std::unique_ptr<SshPacket> p;
    uint8_t more[64] = {};
    if (!reader.read(more, sizeof more, &used, &p, Ssh2LogSettings{}) || p) abort();
  }
  if (framed && !zlib) {
    bool macs_checked = mac != nullptr;
    size_t want = corrupt && macs_checked && bad_record < payloads.size() ? bad_record
                                                                          : payloads.size();
    if (got.size() != want) abort();
    for (size_t i = 0; i < got.size(); i++)
      if (got[i] != payloads[i]) abort();
    // Texts compared by content: a literal's address may differ between units.
    bool bad_mac = failure && strcmp(failure, kSsh2BadMac) == 0;
    if ((want < payloads.size()) != bad_mac) abort();
    if (want == payloads.size() && failure) abort();
  }
  return 0;
}
