// The binary packet protocol: records framed by one side read back by the
// other with every cipher, MAC and compressor, split at every point; the
// padding rule; the bounds on lengths; MAC and decompression failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ssh/ssh2_bpp.h"

namespace {

void counter_random(uint8_t* out, size_t len) {
  static uint8_t n = 0;
  for (size_t i = 0; i < len; i++) out[i] = n++;
}

struct Pair {
  Ssh2Bpp a{counter_random}, b{counter_random};
  Ssh2LogSettings ls;
  std::vector<uint8_t> key = std::vector<uint8_t>(64, 0x11), iv = std::vector<uint8_t>(32, 0x22),
                       mac_key = std::vector<uint8_t>(64, 0x33);
  void keys(const SshCipher* c, const SshMac* m, const SshCompressor* z, bool reset = false) {
    Ssh2NewKeys k{c, m, z, key, iv, mac_key, reset};
    a.set_outgoing(k);
    b.set_incoming(k);
  }
  // Frames packets on a, reads them on b in chunks of `step` bytes.
  std::vector<std::unique_ptr<SshPacket>> carry(std::vector<SshPacket>& ps, size_t step,
                                                ErrorText* err = nullptr) {
    SecureVector<uint8_t> wire;
    for (SshPacket& p : ps) a.frame(p, wire, ls);
    std::vector<std::unique_ptr<SshPacket>> got;
    size_t pos = 0;
    while (pos < wire.size()) {
      size_t n = std::min(step, wire.size() - pos);
      size_t done = 0;
      while (done < n) {
        size_t used;
        std::unique_ptr<SshPacket> p;
        ErrorText e = b.read(wire.data() + pos + done, n - done, &used, &p, ls);
        if (e) {
          if (err) *err = e;
          return got;
        }
        done += used;
        if (p) got.push_back(std::move(p));
        if (!used && !p) break;
      }
      pos += n;
    }
    return got;
  }
};

std::vector<SshPacket> sample_packets() {
  std::vector<SshPacket> ps;
  ps.emplace_back(SSH2_MSG_IGNORE);
  ps.back().add_string("");
  ps.emplace_back(SSH2_MSG_CHANNEL_DATA);
  ps.back().add_u32(0);
  ps.back().add_string(std::string(3000, 'x'));
  for (int n : {1, 7, 8, 9, 15, 16, 17, 31, 33}) {
    ps.emplace_back(SSH2_MSG_DEBUG);
    ps.back().add_string(std::string(size_t(n), char('a' + n % 26)));
  }
  return ps;
}

std::string body_text(const SshPacket& p) {
  auto b = p.body();
  return std::string(b.begin(), b.end());
}

bool aead(const SshCipher* c) { return c && (c->flags & SSH_CIPHER_IS_AEAD); }

TEST(Ssh2Bpp, EveryCipherMacAndCompressorRoundTrips) {
  std::vector<const SshCipher*> ciphers = {nullptr};
  for (const SshCipher* c : ssh_ciphers()) ciphers.push_back(c);
  for (const SshCipher* c : {&ssh_chacha20_poly1305, &ssh_aes128_gcm, &ssh_aes256_gcm})
    ciphers.push_back(c);
  std::vector<const SshMac*> macs = {nullptr};
  for (const SshMac* m : ssh_mac_catalogue()) macs.push_back(m);
  for (const SshCipher* c : ciphers)
    for (const SshMac* m : macs)
      for (const SshCompressor* z : {(const SshCompressor*)nullptr, &ssh_zlib})
        for (size_t step : {size_t(1), size_t(13), size_t(100000)}) {
          if (aead(c) && m) break;  // the MAC plays no part beside an AEAD cipher
          SCOPED_TRACE(std::string(c ? c->ssh_name : "none") + " " + (m ? m->ssh_name : "none") +
                       " " + (z ? "zlib" : "") + " step " + std::to_string(step));
          // With the length outside the encrypted part, the rest is aligned.
          bool clear_length = aead(c) || (m && (m->flags & SSH_MAC_IS_ETM));
          Pair pr;
          pr.keys(c, m, z);
          std::vector<SshPacket> sent = sample_packets();
          std::vector<SshPacket> expect = sample_packets();
          auto got = pr.carry(sent, step);
          ASSERT_EQ(got.size(), expect.size());
          for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i]->type(), expect[i].type());
            EXPECT_EQ(body_text(*got[i]), body_text(expect[i]));
            EXPECT_EQ(got[i]->sequence(), uint32_t(i));
            EXPECT_EQ(got[i]->wire_length, sent[i].wire_length);
            EXPECT_EQ((got[i]->wire_length - (clear_length ? 4 : 0)) %
                          (c && c->block_size > 8 ? c->block_size : 8),
                      0u);
          }
          if (step == 1) break;  // one byte at a time is slow with zlib; once per pair
        }
}

TEST(Ssh2Bpp, RecordsRoundTripAtEverySplit) {
  for (size_t step : {size_t(1), size_t(7), size_t(13), size_t(100000)}) {
    SCOPED_TRACE(step);
    Pair pr;
    std::vector<SshPacket> sent = sample_packets();
    std::vector<SshPacket> expect = sample_packets();
    auto got = pr.carry(sent, step);
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i]->type(), expect[i].type());
      EXPECT_EQ(body_text(*got[i]), body_text(expect[i]));
      EXPECT_EQ(got[i]->sequence(), uint32_t(i));
      EXPECT_EQ(got[i]->wire_length, sent[i].wire_length);
      EXPECT_EQ(got[i]->wire_length % 8, 0u);
    }
  }
}

TEST(Ssh2Bpp, RecycledBuffersCarryTheNextRecordIntact) {
  // Each packet read is handed back before the next is read, as the session
  // does; large and small records alternate so that a reused buffer is
  // longer than the record it next holds.
  for (const SshCipher* c :
       {(const SshCipher*)nullptr, (const SshCipher*)&ssh_chacha20_poly1305,
        (const SshCipher*)&ssh_aes128_gcm, ssh_ciphers()[0]}) {
    for (size_t step : {size_t(5), size_t(100000)}) {
      SCOPED_TRACE(std::string(c ? c->ssh_name : "none") + " step " + std::to_string(step));
      Pair pr;
      pr.keys(c, aead(c) ? nullptr : ssh_mac_catalogue()[0], nullptr);
      std::vector<std::string> bodies;
      std::vector<SshPacket> sent;
      for (int i = 0; i < 12; i++) {
        std::string text(i % 2 ? size_t(20 + i) : size_t(30000 - 100 * i), char('A' + i));
        sent.emplace_back(SSH2_MSG_CHANNEL_DATA);
        sent.back().add_u32(uint32_t(i));
        sent.back().add_string(text);
        SshPacket copy(SSH2_MSG_CHANNEL_DATA);
        copy.add_u32(uint32_t(i));
        copy.add_string(text);
        bodies.push_back(body_text(copy));
      }
      SecureVector<uint8_t> wire;
      for (SshPacket& p : sent) pr.a.frame(p, wire, pr.ls);
      size_t pos = 0, n = 0;
      while (pos < wire.size()) {
        size_t used;
        std::unique_ptr<SshPacket> p;
        ErrorText e = pr.b.read(wire.data() + pos, std::min(step, wire.size() - pos), &used, &p,
                                pr.ls);
        ASSERT_EQ(e, nullptr);
        pos += used;
        if (!p) continue;
        ASSERT_LT(n, bodies.size());
        EXPECT_EQ(body_text(*p), bodies[n]);
        EXPECT_EQ(p->sequence(), uint32_t(n));
        n++;
        pr.b.recycle(std::move(p));
      }
      EXPECT_EQ(n, bodies.size());
    }
  }
}

TEST(Ssh2Bpp, PaddingFillsToTheBlock) {
  EXPECT_EQ(Ssh2Bpp::padding_for(28, 16), 4u);
  EXPECT_EQ(Ssh2Bpp::padding_for(29, 16), 19u);
  EXPECT_EQ(Ssh2Bpp::padding_for(12, 8), 4u);
  EXPECT_EQ(Ssh2Bpp::padding_for(13, 8), 11u);
}

// Records written by hand, unencrypted: length, padding length, payload,
// padding.
std::vector<uint8_t> raw_record(uint32_t length, uint8_t pad, size_t actual_body) {
  std::vector<uint8_t> r = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                            uint8_t(length), pad};
  r.resize(5 + actual_body, 2);
  return r;
}

ErrorText read_all(Ssh2Bpp& b, const std::vector<uint8_t>& wire, int* packets) {
  Ssh2LogSettings ls;
  size_t pos = 0;
  *packets = 0;
  while (pos < wire.size()) {
    size_t used;
    std::unique_ptr<SshPacket> p;
    if (ErrorText e = b.read(wire.data() + pos, wire.size() - pos, &used, &p, ls)) return e;
    if (p) ++*packets;
    if (!used) break;
    pos += used;
  }
  return nullptr;
}

TEST(Ssh2Bpp, LengthsAreBoundedWhereTheyEnter) {
  struct Row {
    uint32_t length;
    uint8_t pad;
    const char* error;
  } rows[] = {
      {35000 - 4, 4, nullptr},      // the largest aligned length below the limit
      {35000, 4, kSsh2Garbled},     // 35004 is not a multiple of 8
      {35004, 4, kSsh2Garbled},     // above the limit
      {0xFFFFFFFF, 4, kSsh2Garbled}, {0x80000000, 4, kSsh2Garbled},
      {12, 3, kSsh2Garbled},        // padding below 4, alignment right
      {12, 11, kSsh2Garbled},       // no room for the type byte
      {12, 10, nullptr},            // exactly one byte of payload
      {4, 4, kSsh2Garbled},         {0, 4, kSsh2Garbled},
      {13, 4, kSsh2Garbled},        // not aligned
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    Ssh2Bpp b(counter_random);
    size_t body = r.length <= 35000 ? r.length - 1 : 3;
    int n = 0;
    ErrorText e = read_all(b, raw_record(r.length, r.pad, r.length < 1 ? 3 : body), &n);
    if (r.error) {
      EXPECT_STREQ(e, r.error);
      EXPECT_EQ(n, 0);
      // A failed reader stays failed.
      int m = 0;
      EXPECT_STREQ(read_all(b, raw_record(12, 4, 11), &m), kSsh2Garbled);
    } else {
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(n, 1);
    }
  }
}

TEST(Ssh2Bpp, TamperedRecordsFailTheirMac) {
  Pair pr;
  pr.keys(&ssh_aes128_ctr, &ssh_hmac_sha1, nullptr);
  std::vector<SshPacket> ps = sample_packets();
  SecureVector<uint8_t> wire;
  for (SshPacket& p : ps) pr.a.frame(p, wire, pr.ls);
  wire[40] ^= 1;
  int n = 0;
  EXPECT_STREQ(read_all(pr.b, std::vector<uint8_t>(wire.begin(), wire.end()), &n), kSsh2BadMac);
}

TEST(Ssh2Bpp, ABombDoesNotInflatePastTheCap) {
  // 300 KiB of zeros compress to a few hundred bytes; the reader refuses
  // the packet instead of inflating it.
  Pair pr;
  pr.keys(nullptr, nullptr, &ssh_zlib);
  std::vector<SshPacket> ps;
  ps.emplace_back(SSH2_MSG_IGNORE);
  ps.back().add_string(std::string(300 * 1024, '\0'));
  ErrorText err = nullptr;
  auto got = pr.carry(ps, 100000, &err);
  EXPECT_TRUE(got.empty());
  EXPECT_STREQ(err, kSsh2BadCompression);
}

// The two layouts with the length outside the encryption: a changed byte
// anywhere in a record is a MAC failure, found before anything is
// decrypted; encrypt-then-MAC leaves the length readable on the wire.
TEST(Ssh2Bpp, AeadAndEtmRecordsAreCheckedWhole) {
  struct Row {
    const SshCipher* c;
    const SshMac* m;
  } rows[] = {{&ssh_chacha20_poly1305, nullptr}, {&ssh_aes128_gcm, nullptr},
              {&ssh_aes256_gcm, nullptr},        {&ssh_aes128_ctr, &ssh_hmac_sha2_256_etm},
              {&ssh_aes256_cbc, &ssh_hmac_sha1_etm}, {nullptr, &ssh_hmac_sha2_512_etm}};
  for (const Row& r : rows) {
    for (size_t at : {size_t(2), size_t(5), size_t(30)}) {
      SCOPED_TRACE(std::string(r.c ? r.c->ssh_name : "none") + " " + (r.m ? r.m->ssh_name : "") +
                   " byte " + std::to_string(at));
      Pair pr;
      pr.keys(r.c, r.m, nullptr);
      std::vector<SshPacket> ps;
      ps.emplace_back(SSH2_MSG_IGNORE);
      ps.back().add_string(std::string(40, 'q'));
      SecureVector<uint8_t> wire;
      pr.a.frame(ps[0], wire, pr.ls);
      if (r.m) {
        uint32_t len = uint32_t(wire[0]) << 24 | uint32_t(wire[1]) << 16 |
                       uint32_t(wire[2]) << 8 | wire[3];
        EXPECT_EQ(size_t(len) + 4 + r.m->mac_len, wire.size());
      }
      // A changed length byte cannot pass: with ChaCha it decrypts to a
      // different length, with GCM and EtM the tag covers it.
      if (at == 2) wire[3] ^= 0x10; else wire[at] ^= 1;
      int n = 0;
      ErrorText e = read_all(pr.b, std::vector<uint8_t>(wire.begin(), wire.end()), &n);
      EXPECT_EQ(n, 0);
      // A shortened or lengthened record is either waited for (nothing
      // read) or refused; it is never accepted.
      if (at != 2) {
        EXPECT_STREQ(e, kSsh2BadMac);
      }
    }
  }
}

// Strict key exchange: the sequence numbers start again at NEWKEYS.
TEST(Ssh2Bpp, StrictKeysResetTheSequence) {
  Pair pr;
  std::vector<SshPacket> ps = sample_packets();
  auto got = pr.carry(ps, 100000);
  ASSERT_EQ(got.size(), ps.size());
  EXPECT_EQ(pr.a.outgoing_sequence(), uint32_t(ps.size()));
  pr.keys(&ssh_chacha20_poly1305, nullptr, nullptr, true);
  EXPECT_EQ(pr.a.outgoing_sequence(), 0u);
  EXPECT_EQ(pr.b.incoming_sequence(), 0u);
  std::vector<SshPacket> more = sample_packets();
  got = pr.carry(more, 7);
  ASSERT_EQ(got.size(), more.size());
  EXPECT_EQ(got[0]->sequence(), 0u);
  // Without the flag they carry on.
  pr.keys(&ssh_aes128_gcm, nullptr, nullptr, false);
  EXPECT_EQ(pr.a.outgoing_sequence(), uint32_t(more.size()));
}

// zlib@openssh.com: nothing is compressed or inflated before the server's
// USERAUTH_SUCCESS; from the next packet on, both directions are.
TEST(Ssh2Bpp, DelayedCompressionStartsAfterAuthentication) {
  Pair pr;
  pr.keys(&ssh_aes128_ctr, &ssh_hmac_sha2_256, &ssh_zlib_openssh);
  Ssh2NewKeys back{&ssh_aes128_ctr, &ssh_hmac_sha2_256, &ssh_zlib_openssh, pr.key, pr.iv,
                   pr.mac_key};
  pr.b.set_outgoing(back);
  const std::string text(2000, 'z');
  auto packet = [&](uint8_t type) {
    std::vector<SshPacket> ps;
    ps.emplace_back(type);
    if (type == SSH2_MSG_IGNORE) ps.back().add_string(text);
    return ps;
  };
  // Before: the record is as long as the text.
  std::vector<SshPacket> before = packet(SSH2_MSG_IGNORE);
  auto got = pr.carry(before, 100000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GT(before[0].wire_length, text.size());
  EXPECT_FALSE(pr.b.authenticated());
  std::vector<SshPacket> ok = packet(SSH2_MSG_USERAUTH_SUCCESS);
  got = pr.carry(ok, 100000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(pr.b.authenticated());
  pr.a.start_delayed_compression();  // the server's side, after sending it
  std::vector<SshPacket> after = packet(SSH2_MSG_IGNORE);
  got = pr.carry(after, 13);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(body_text(*got[0]).substr(4), text);
  EXPECT_LT(after[0].wire_length, 200u);
  // The reader's own outgoing direction compresses now too.
  std::vector<SshPacket> reply = packet(SSH2_MSG_IGNORE);
  SecureVector<uint8_t> wire;
  pr.b.frame(reply[0], wire, pr.ls);
  EXPECT_LT(reply[0].wire_length, 200u);
  // Keys installed after authentication start their compressor at once.
  Ssh2Bpp fresh(counter_random);
  fresh.start_delayed_compression();
  fresh.set_outgoing(back);
  std::vector<SshPacket> third = packet(SSH2_MSG_IGNORE);
  SecureVector<uint8_t> w2;
  fresh.frame(third[0], w2, pr.ls);
  EXPECT_LT(third[0].wire_length, 200u);
}

}  // namespace
