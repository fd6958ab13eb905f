// The SSH-2 record reader in the layouts whose length stays outside the
// encryption: ChaCha20-Poly1305 (length under its own key), AES-GCM (length
// in the clear, covered by the tag) and encrypt-then-MAC, beside a classic
// CBC layout. The first byte picks the layout and whether the rest is fed
// as it is or as payloads framed by a matching writer with one byte changed.
// Hostile lengths must be refused before any sum or allocation, a changed
// byte must never pass, and an untouched framed record must come back whole.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ssh/ssh2_bpp.h"

namespace {

void counter_random(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; i++) out[i] = uint8_t(i * 7);
}

struct Layout {
  const SshCipher* cipher;
  const SshMac* mac;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const Layout layouts[] = {{&ssh_chacha20_poly1305, nullptr},
                                   {&ssh_aes128_gcm, nullptr},
                                   {&ssh_aes128_ctr, &ssh_hmac_sha2_256_etm},
                                   {&ssh_aes256_cbc, &ssh_hmac_sha1_etm},
                                   {&ssh_aes128_cbc, &ssh_hmac_sha2_512}};
  const Layout& l = layouts[(data[0] >> 1) % 5];
  bool framed = data[0] & 1;
  uint8_t flip_at = data[1];
  data += 2;
  size -= 2;
  std::vector<uint8_t> key(64, 0x5a), iv(64, 0x3c), mac_key(64, 0x11);
  Ssh2NewKeys k{l.cipher, l.mac, nullptr, key, iv, mac_key};
  Ssh2Bpp reader(counter_random), writer(counter_random);
  reader.set_incoming(k);
  writer.set_outgoing(k);
  Ssh2LogSettings ls;

  SecureVector<uint8_t> wire;
  size_t sent = 0;
  if (framed) {
    size_t pos = 0;
    while (pos < size) {
      size_t n = data[pos++];
      if (n == 0 || n > size - pos) break;
      SshPacket p(data[pos]);
      for (size_t i = 1; i < n; i++) p.add_byte(data[pos + i]);
      pos += n;
      writer.frame(p, wire, ls);
      sent++;
    }
    if (flip_at && !wire.empty()) wire[flip_at % wire.size()] ^= 0x40;
  } else {
    wire.assign(data, data + size);
  }

  size_t pos = 0, got = 0, step = 1;
  ErrorText err = nullptr;
  while (pos < wire.size() && !err) {
    size_t n = step < wire.size() - pos ? step : wire.size() - pos;
    size_t done = 0;
    while (done < n) {
      size_t used = 0;
      std::unique_ptr<SshPacket> p;
      err = reader.read(wire.data() + pos + done, n - done, &used, &p, ls);
      if (err) break;
      if (p) got++;
      done += used;
      if (!used && !p) break;
    }
    pos += n;
    step = step * 5 % 23 + 1;
  }
  if (framed) {
    // Untouched: everything back. Changed: a failure, or (a changed length
    // under GCM or EtM is tagged too) at most the records before it.
    if (!flip_at && (err || got != sent)) abort();
    if (flip_at && !err && got == sent && sent) abort();
  }
  return 0;
}
