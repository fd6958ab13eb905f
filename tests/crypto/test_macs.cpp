// HMAC against RFC 2202 and RFC 4231, and every SshMac descriptor through
// one harness: sequence-number framing, truncation, verification, keying.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/mac.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

// One known-answer case. hash is a name that hmac_hex dispatches on, and expected is lowercase
// hex, two digits per byte, so a 16-byte result is written as 32 digits.
struct HmacVector {
  const char* hash;
  std::vector<uint8_t> key, data;
  const char* expected;  // may be a prefix (RFC 4231 case 5 is truncated)
};

std::vector<uint8_t> rep(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }
// Builds the 25-byte key 0x01 to 0x19 that the RFCs use in their fourth case; the loop includes
// 25.
std::vector<uint8_t> one_to_25() {
  std::vector<uint8_t> v;
  for (int i = 1; i <= 25; ++i) v.push_back(static_cast<uint8_t>(i));
  return v;
}

// The table is a function-local static, so it is built on the first call and later calls share it
// by reference. The long keys are sized to exceed the block of the hash under test: 80 bytes is
// more than the 64 of MD5 and SHA-1, and 131 is more than the 128 of SHA-512.
const std::vector<HmacVector>& hmac_vectors() {
  static const std::vector<HmacVector> v = {
      // RFC 2202, section 2 (HMAC-MD5) and section 3 (HMAC-SHA1)
      {"MD5", rep(0x0b, 16), bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
      {"MD5", bytes("Jefe"), bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
      {"MD5", rep(0xaa, 16), rep(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
      {"MD5", one_to_25(), rep(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
      {"MD5", rep(0x0c, 16), bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
      {"MD5", rep(0xaa, 80), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
      {"MD5", rep(0xaa, 80),
       bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e"},
      {"SHA-1", rep(0x0b, 20), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"SHA-1", bytes("Jefe"), bytes("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"SHA-1", rep(0xaa, 20), rep(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"SHA-1", one_to_25(), rep(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {"SHA-1", rep(0x0c, 20), bytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {"SHA-1", rep(0xaa, 80), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"SHA-1", rep(0xaa, 80),
       bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
      // RFC 4231, section 4 (HMAC-SHA-256 and HMAC-SHA-512)
      {"SHA-256", rep(0x0b, 20), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"SHA-256", bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"SHA-256", rep(0xaa, 20), rep(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"SHA-256", one_to_25(), rep(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"SHA-256", rep(0x0c, 20), bytes("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
      {"SHA-256", rep(0xaa, 131), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"SHA-256", rep(0xaa, 131),
       bytes("This is a test using a larger than block-size key and a larger than block-size data. "
             "The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"SHA-512", rep(0x0b, 20), bytes("Hi There"),
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
      {"SHA-512", bytes("Jefe"), bytes("what do ya want for nothing?"),
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
       "caeab1a34d4a6b4b636e070a38bce737"},
      {"SHA-512", rep(0xaa, 20), rep(0xdd, 50),
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
       "b946a337bee8942674278859e13292fb"},
      {"SHA-512", one_to_25(), rep(0xcd, 50),
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
       "a5f19741120c4f2de2adebeb10a298dd"},
      {"SHA-512", rep(0x0c, 20), bytes("Test With Truncation"), "415fad6271580a531d4179bc891d87a6"},
      {"SHA-512", rep(0xaa, 131), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
       "95e64f73f63f0aec8b915a985d786598"},
      {"SHA-512", rep(0xaa, 131),
       bytes("This is a test using a larger than block-size key and a larger than block-size data. "
             "The key needs to be hashed before being used by the HMAC algorithm."),
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
       "134676fb6de0446065c97440fa8c6a58"},
  };
  return v;
}

// HMAC-MD5 the way its callers use it: keys past a block are hashed first.
void hmac_md5_oneshot(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data,
                      uint8_t out[16]) {
  HmacMd5Context c;
  // MD5 works in 64-byte blocks, so a 64-byte key still goes in unchanged, while an 80-byte one is
  // replaced by its 16-byte digest. The HmacMd5 test below hands the long key straight to
  // hmac_md5_set_key instead, and both routes must give the same RFC value.
  if (key.size() > 64) {
    uint8_t k[16];
    md5_simple(key.data(), key.size(), k);
    hmac_md5_set_key(&c, k, 16);
  } else {
    hmac_md5_set_key(&c, key.data(), key.size());
  }
  hmac_md5_compute(&c, data.data(), data.size(), out);
}

// Maps a hash name from the tables to the matching one-shot HMAC and returns the full, untruncated
// result as hex. Callers that need a shorter MAC cut the string themselves.
std::string hmac_hex(const char* hash, const std::vector<uint8_t>& key,
                     const std::vector<uint8_t>& data) {
  // Sized for SHA-512, the longest result; the shorter hashes fill only the front, and hex is told
  // how many bytes to read.
  uint8_t out[64];
  std::string h = hash;
  // The comma operator runs the HMAC for its effect on out first and then yields the hex string,
  // which keeps each case to one return statement.
  if (h == "MD5") return hmac_md5_oneshot(key, data, out), hex(out, 16);
  if (h == "SHA-1") return hmac_sha1_simple(key.data(), key.size(), data.data(), data.size(), out), hex(out, 20);
  if (h == "SHA-256")
    return hmac_sha256_simple(key.data(), key.size(), data.data(), data.size(), out), hex(out, 32);
  // SHA-512 is the fallthrough, not a checked name: a misspelt hash in a table row would land here
  // and show up as a mismatch, not as an unknown-name error.
  return hmac_sha512_simple(key.data(), key.size(), data.data(), data.size(), out), hex(out, 64);
}

class HmacVectors : public ::testing::TestWithParam<Path> {
  // Initialised from the test parameter when gtest constructs the fixture, so it exists before the
  // test body starts and lasts until the body has finished.
  PathGuard guard_{GetParam()};
};

TEST_P(HmacVectors, Rfc2202AndRfc4231) {
  for (const HmacVector& v : hmac_vectors()) {
    std::string got = hmac_hex(v.hash, v.key, v.data);
    // Cutting the result to the length of expected lets full and truncated vectors share one
    // check. The SHA-256 truncation case lists 32 digits, so only the first 16 of its 32 bytes are
    // compared.
    EXPECT_EQ(got.substr(0, std::strlen(v.expected)), v.expected)
        << v.hash << " key of " << v.key.size() << " bytes, data of " << v.data.size();
  }
}

// Runs the whole vector table once per Path value; the lambda puts the path's name into the test
// name, so a failure shows which one broke.
INSTANTIATE_TEST_SUITE_P(BothPaths, HmacVectors,
                         ::testing::Values(Path::Accelerated, Path::Portable),
                         [](const auto& info) { return std::string(path_name(info.param)); });

TEST(HmacMd5, ContextIsReusableHashesLongKeysAndIsWipedOnDestruction) {
  // The context lives in a raw byte array so that its memory can still be inspected after the
  // destructor has run. alignas is needed because a plain char array need not be aligned for the
  // context type.
  alignas(HmacMd5Context) unsigned char storage[sizeof(HmacMd5Context)];
  auto* c = new (storage) HmacMd5Context;
  hmac_md5_set_key(c, "Jefe", 4);
  uint8_t a[16], b[16];
  hmac_md5_compute(c, "what do ya want for nothing?", 28, a);
  // There is no set_key between the two computes: the second result matches only if computing
  // leaves the keyed state intact.
  hmac_md5_compute(c, "what do ya want for nothing?", 28, b);
  EXPECT_EQ(hex(a, 16), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(hex(b, 16), hex(a, 16));
  // A key past the block is hashed first, as callers would do themselves.
  std::vector<uint8_t> long_key = rep(0xaa, 80);
  // Rekeys the context already used with "Jefe", so this also checks that nothing of the old key
  // survives into the new result.
  hmac_md5_set_key(c, long_key.data(), long_key.size());
  hmac_md5_compute(c, "Test Using Larger Than Block-Size Key - Hash Key First", 54, a);
  EXPECT_EQ(hex(a, 16), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
  // An object made with placement new has to be destroyed by hand; the call ends its life but
  // leaves storage in place for the scan below.
  c->~HmacMd5Context();
  bool zero = true;
  // Looks at every byte of the object, padding included, so one leftover non-zero byte anywhere
  // fails the test.
  for (unsigned char ch : storage) zero = zero && ch == 0;
  EXPECT_TRUE(zero);
}

// ---- SshMac descriptors ------------------------------------------------

const SshMac* const kAllMacs[] = {&ssh_hmac_sha2_256, &ssh_hmac_sha2_512, &ssh_hmac_sha2_256_etm,
                                  &ssh_hmac_sha2_512_etm, &ssh_hmac_sha1_etm, &ssh_hmac_sha1_96_etm,
                                  &ssh_hmac_md5_etm, &ssh_hmac_sha1, &ssh_hmac_sha1_96, &ssh_hmac_sha1_buggy,
                                  &ssh_hmac_sha1_96_buggy, &ssh_hmac_md5};

// What a descriptor is expected to look like, kept apart from the descriptor itself. key_len is
// the number of key bytes set_key consumes and mac_len the number of MAC bytes after truncation;
// expected_mac relies on both.
struct MacRow {
  const SshMac* mac;
  const char* ssh_name;
  const char* display_name;
  const char* hash;
  uint32_t key_len, mac_len;
};
// The two bug-compatible rows carry the same ssh_name as their normal counterparts and differ in
// key_len, 16 instead of 20. The -96 rows still use the full SHA-1 key and only shorten the output
// to 12 bytes, which is 96 bits.
const MacRow kMacTable[] = {
    {&ssh_hmac_sha1, "hmac-sha1", "HMAC-SHA1", "SHA-1", 20, 20},
    {&ssh_hmac_sha1_96, "hmac-sha1-96", "HMAC-SHA1-96", "SHA-1", 20, 12},
    {&ssh_hmac_sha1_buggy, "hmac-sha1", "bug-compatible HMAC-SHA1", "SHA-1", 16, 20},
    {&ssh_hmac_sha1_96_buggy, "hmac-sha1-96", "bug-compatible HMAC-SHA1-96", "SHA-1", 16, 12},
    {&ssh_hmac_md5, "hmac-md5", "HMAC-MD5", "MD5", 16, 16},
    {&ssh_hmac_sha2_256, "hmac-sha2-256", "HMAC-SHA-256", "SHA-256", 32, 32},
    {&ssh_hmac_sha2_512, "hmac-sha2-512", "HMAC-SHA-512", "SHA-512", 64, 64},
    {&ssh_hmac_sha2_256_etm, "hmac-sha2-256-etm@openssh.com", "HMAC-SHA-256 (encrypt-then-MAC)", "SHA-256", 32, 32},
    {&ssh_hmac_sha2_512_etm, "hmac-sha2-512-etm@openssh.com", "HMAC-SHA-512 (encrypt-then-MAC)", "SHA-512", 64, 64},
    {&ssh_hmac_sha1_etm, "hmac-sha1-etm@openssh.com", "HMAC-SHA1 (encrypt-then-MAC)", "SHA-1", 20, 20},
    {&ssh_hmac_sha1_96_etm, "hmac-sha1-96-etm@openssh.com", "HMAC-SHA1-96 (encrypt-then-MAC)", "SHA-1", 20, 12},
    {&ssh_hmac_md5_etm, "hmac-md5-etm@openssh.com", "HMAC-MD5 (encrypt-then-MAC)", "MD5", 16, 16},
};
// Searches by descriptor address because ssh_name is not unique in the table.
const MacRow& row_of(const SshMac* m) {
  for (const MacRow& r : kMacTable)
    if (r.mac == m) return r;
  // The function returns a reference, so a fatal gtest assertion, which returns void, cannot be
  // used here. The failure is recorded and the first row is returned just to give the caller
  // something valid.
  ADD_FAILURE() << "no table row";
  return kMacTable[0];
}

// The MAC as the packet layer must produce it: HMAC over the big-endian
// sequence number and the packet, keyed with the bytes set_key reads.
std::string expected_mac(const SshMac* m, const std::vector<uint8_t>& key, uint32_t seq,
                         const std::vector<uint8_t>& data) {
  // Lengths come from the table row, not from the descriptor, so a wrong key_len or mac_len in a
  // descriptor cannot also skew the expected value.
  const MacRow& r = row_of(m);
  // Most significant byte first: 0x01020304 becomes 01 02 03 04, and sequence number 3 becomes 00
  // 00 00 03.
  std::vector<uint8_t> msg = {static_cast<uint8_t>(seq >> 24), static_cast<uint8_t>(seq >> 16),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
  msg.insert(msg.end(), data.begin(), data.end());
  // Requires key to hold at least key_len bytes. The tests here pass 64, the largest key_len in
  // the table.
  std::vector<uint8_t> k(key.begin(), key.begin() + r.key_len);
  // Two hex digits stand for one byte, so a 12-byte MAC keeps the first 24 of SHA-1's 40 digits.
  return hmac_hex(r.hash, k, msg).substr(0, 2 * r.mac_len);
}

// Fixture parameterised by descriptor and path together; each combination gets its own fixture
// object, and with it its own guard_.
class SshMacTest : public ::testing::TestWithParam<std::tuple<const SshMac*, Path>> {
 protected:
  const SshMac* m() const { return std::get<0>(GetParam()); }
  PathGuard guard_{std::get<1>(GetParam())};
};

// Packet buffer with room for the MAC and a guard area after it.
struct Packet {
  // Layout is len data bytes, then mac_len bytes for the MAC, then 8 guard bytes. The tests pass
  // buf.data() and len, and expect generate to put the MAC at offset len.
  std::vector<uint8_t> buf;
  size_t len;
  Packet(const std::vector<uint8_t>& data, size_t mac_len) : buf(data), len(data.size()) {
    // resize fills only the added bytes, so the data stays as copied while the MAC area and the
    // guard start out as 0xee.
    buf.resize(len + mac_len + 8, 0xee);
  }
  std::string mac(size_t mac_len) const { return hex(buf.data() + len, mac_len); }
};

TEST_P(SshMacTest, MacsSequenceNumberThenData) {
  Prng rng(21);
  // 64 bytes covers the longest key any descriptor reads; those with shorter keys use only the
  // front of it.
  std::vector<uint8_t> key = rng.fill(64);
  MacHandle h(m());
  m()->set_key(h.get(), key.data());
  // The values cover zero, four distinct bytes that expose a wrong byte order, and both sides of
  // the sign bit.
  for (uint32_t seq : {0u, 1u, 0x01020304u, 0x7fffffffu, 0xffffffffu}) {
    // The four sequence bytes count towards the hashed message, so 60 bytes of data fill a 64-byte
    // block exactly and 59 fall one short. Length 0 leaves the sequence number as the whole
    // message, and 35000 spans many blocks.
    for (size_t len : {0, 1, 55, 56, 59, 60, 64, 119, 1000, 35000}) {
      std::vector<uint8_t> data = rng.fill(len);
      Packet p(data, m()->mac_len);
      m()->generate(h.get(), p.buf.data(), p.len, seq);
      EXPECT_EQ(p.mac(m()->mac_len), expected_mac(m(), key, seq, data)) << seq << "/" << len;
      // verify runs on the same context straight after generate, so both must leave it ready for
      // the next message under the same key.
      EXPECT_EQ(1, m()->verify(h.get(), p.buf.data(), p.len, seq));
      // The addition is on uint32_t, so for 0xffffffff the wrong number tried is 0, which also
      // checks that the top value is not confused with the wrapped one.
      EXPECT_EQ(0, m()->verify(h.get(), p.buf.data(), p.len, seq + 1));
    }
  }
}

TEST_P(SshMacTest, WritesExactlyMacLenAndVerifiesOnlyThose) {
  std::vector<uint8_t> key = Prng(5).fill(64);
  MacHandle h(m());
  m()->set_key(h.get(), key.data());
  Packet p(bytes("payload"), m()->mac_len);
  m()->generate(h.get(), p.buf.data(), p.len, 9);
  // The 7 bytes of "payload" must come through unchanged, since generate works in the same buffer
  // that holds the data.
  EXPECT_EQ(std::string(p.buf.begin(), p.buf.begin() + 7), "payload");
  // Covers the 8 guard bytes. With a 12-byte MAC, this is what catches a descriptor that writes
  // out the whole 20-byte SHA-1 result.
  for (size_t i = p.len + m()->mac_len; i < p.buf.size(); ++i) EXPECT_EQ(p.buf[i], 0xee) << i;
  p.buf[p.len + m()->mac_len] ^= 0xff;  // past the MAC: not looked at
  EXPECT_EQ(1, m()->verify(h.get(), p.buf.data(), p.len, 9));
}

TEST_P(SshMacTest, EveryFlippedBitIsRejected) {
  std::vector<uint8_t> key = Prng(6).fill(64);
  MacHandle h(m());
  m()->set_key(h.get(), key.data());
  Packet p(Prng(8).fill(100), m()->mac_len);
  m()->generate(h.get(), p.buf.data(), p.len, 77);
  // Walks the data and the MAC but not the guard bytes: 8 * (100 + 12) = 896 positions for a
  // 12-byte MAC. Bit 10, for example, is mask 0x04 in byte 1.
  for (size_t bit = 0; bit < 8 * (p.len + m()->mac_len); ++bit) {
    p.buf[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    EXPECT_EQ(0, m()->verify(h.get(), p.buf.data(), p.len, 77)) << "bit " << bit;
    // The same XOR again restores the bit, so each round differs from the genuine packet in
    // exactly one place.
    p.buf[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
  }
  // Shows that the buffer is back to its original state and that the long run of failed checks has
  // not upset the context.
  EXPECT_EQ(1, m()->verify(h.get(), p.buf.data(), p.len, 77));
}

TEST_P(SshMacTest, OneContextServesManyPacketsAndRekeys) {
  Prng rng(9);
  std::vector<uint8_t> k1 = rng.fill(64), k2 = rng.fill(64);
  MacHandle shared(m());
  m()->set_key(shared.get(), k1.data());
  // Packet lengths run 40, 70, 100, 130 and 160. Each packet is also MACed by a newly keyed
  // context, so state carried over from an earlier packet would make the two results differ.
  for (uint32_t seq = 0; seq < 5; ++seq) {
    std::vector<uint8_t> data = rng.fill(40 + seq * 30);
    Packet a(data, m()->mac_len), b(data, m()->mac_len);
    m()->generate(shared.get(), a.buf.data(), a.len, seq);
    MacHandle fresh(m());
    m()->set_key(fresh.get(), k1.data());
    m()->generate(fresh.get(), b.buf.data(), b.len, seq);
    EXPECT_EQ(a.mac(m()->mac_len), b.mac(m()->mac_len));
  }
  // Rekeys a context that has already served five packets. The result is checked against a MAC
  // computed from k2 alone, so any trace of k1 would show.
  m()->set_key(shared.get(), k2.data());
  std::vector<uint8_t> data = rng.fill(33);
  Packet p(data, m()->mac_len);
  m()->generate(shared.get(), p.buf.data(), p.len, 3);
  EXPECT_EQ(p.mac(m()->mac_len), expected_mac(m(), k2, 3, data));
}

// Crosses the 12 descriptors with the two paths, so each SshMacTest case runs 24 times.
INSTANTIATE_TEST_SUITE_P(
    AllMacs, SshMacTest,
    ::testing::Combine(::testing::ValuesIn(kAllMacs),
                       ::testing::Values(Path::Accelerated, Path::Portable)),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in these names and needs them unique.
      // display_name is used because the bug-compatible descriptors share their ssh_name with the
      // normal ones; "HMAC-SHA1-96" becomes "HMACSHA196". The cast to unsigned char matters
      // because isalnum is undefined for negative values.
      std::string n;
      for (char c : std::string(std::get<0>(info.param)->display_name))
        if (isalnum(static_cast<unsigned char>(c))) n += c;
      return n + "_" + path_name(std::get<1>(info.param));
    });

TEST(SshMacCatalogue, DescriptorsAsDocumented) {
  for (const MacRow& r : kMacTable) {
    SCOPED_TRACE(r.display_name);
    EXPECT_STREQ(r.mac->ssh_name, r.ssh_name);
    EXPECT_STREQ(r.mac->display_name, r.display_name);
    EXPECT_EQ(r.mac->mac_len, r.mac_len);
    EXPECT_EQ(r.mac->key_len, r.key_len);
  }
}

TEST(SshMacCatalogue, LookupByNameReturnsNegotiableOnesOrNull) {
  // Fatal on purpose: the lines after it index elements 0 to 2 and must not run on a shorter list.
  ASSERT_EQ(ssh_macs().size(), 3u);
  EXPECT_EQ(ssh_macs()[0], &ssh_hmac_sha1);
  EXPECT_EQ(ssh_macs()[1], &ssh_hmac_sha1_96);
  EXPECT_EQ(ssh_macs()[2], &ssh_hmac_md5);
  for (const SshMac* m : ssh_macs()) EXPECT_EQ(ssh_mac_find(m->ssh_name), m);
  // Matching has to be exact: a change of case, a trailing space, a missing "@openssh.com" or an
  // empty name must each give null, not a near match.
  for (const char* unknown : {"", "hmac-sha2-384", "HMAC-SHA1", "hmac-sha1 ", "hmac-md5-96",
                              "hmac-sha2-256-etm", "umac-64-etm@openssh.com"})
    EXPECT_EQ(ssh_mac_find(unknown), nullptr) << unknown;
  // The buggy variants are reached through this mapping, since looking up their shared name yields
  // the normal descriptor. A MAC without such a variant, like MD5, maps to itself.
  EXPECT_EQ(ssh_mac_bug_compatible(&ssh_hmac_sha1), &ssh_hmac_sha1_buggy);
  EXPECT_EQ(ssh_mac_bug_compatible(&ssh_hmac_sha1_96), &ssh_hmac_sha1_96_buggy);
  EXPECT_EQ(ssh_mac_bug_compatible(&ssh_hmac_md5), &ssh_hmac_md5);
}

// The full catalogue: encrypt-then-MAC first, SHA-2 before SHA-1; every
// entry found by its name; the flag set exactly on the -etm names.
TEST(SshMacCatalogue, FullCatalogueOrderAndEtmFlag) {
  auto all = ssh_mac_catalogue();
  // Ten is the 12 descriptors less the two bug-compatible ones.
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[0], &ssh_hmac_sha2_256_etm);
  EXPECT_EQ(all[1], &ssh_hmac_sha2_512_etm);
  EXPECT_EQ(all[2], &ssh_hmac_sha1_etm);
  EXPECT_EQ(all[3], &ssh_hmac_sha2_256);
  EXPECT_EQ(all[4], &ssh_hmac_sha2_512);
  for (const SshMac* m : all) {
    EXPECT_EQ(ssh_mac_find(m->ssh_name), m);
    bool etm = std::string(m->ssh_name).find("-etm@openssh.com") != std::string::npos;
    // Compares two booleans, so it fails both for a missing flag on an -etm name and for a stray
    // flag on any other.
    EXPECT_EQ((m->flags & SSH_MAC_IS_ETM) != 0, etm) << m->ssh_name;
  }
  for (const SshMac* m : ssh_macs()) EXPECT_EQ(m->flags, 0u);
  EXPECT_EQ(ssh_hmac_sha1_buggy.flags, 0u);
}

// RFC 4231 test case 2 through the SshMac shape: with the sequence number's
// four bytes taken as the first four bytes of the message.
TEST(SshMacCatalogue, Sha2DescriptorsMatchRfc4231) {
  // "Jefe" keys of the RFC padded with zeros to the descriptor's key length
  // give the same HMAC (RFC 2104 pads the key with zeros anyway).
  std::vector<uint8_t> key = bytes("Jefe");
  // 64 bytes satisfies the SHA-512 descriptor; the SHA-256 one reads only the first 32, which are
  // still "Jefe" followed by zeros.
  key.resize(64, 0);
  std::string msg = "what do ya want for nothing?";
  // "what" becomes 0x77686174, which generate turns back into those four bytes ahead of the data.
  // Each char goes through uint8_t first so that a negative value could not sign-extend into the
  // higher bytes.
  uint32_t seq = uint32_t(uint8_t(msg[0])) << 24 | uint32_t(uint8_t(msg[1])) << 16 |
                 uint32_t(uint8_t(msg[2])) << 8 | uint8_t(msg[3]);
  // The remaining 24 of the 28 message bytes; the first four travel as the sequence number and
  // must not be hashed twice.
  std::vector<uint8_t> rest(msg.begin() + 4, msg.end());
  struct {
    const SshMac* m;
    const char* want;
  } rows[] = {{&ssh_hmac_sha2_256, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
              {&ssh_hmac_sha2_512,
               "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f6"
               "5f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"}};
  for (const auto& r : rows) {
    MacHandle h(r.m);
    r.m->set_key(h.get(), key.data());
    Packet p(rest, r.m->mac_len);
    r.m->generate(h.get(), p.buf.data(), p.len, seq);
    EXPECT_EQ(p.mac(r.m->mac_len), r.want) << r.m->ssh_name;
  }
}

TEST(SshMacCatalogue, SequenceNumberBytesComeFirstMostSignificantFirst) {
  uint8_t key[20] = {1, 2, 3};
  MacHandle h(&ssh_hmac_sha1);
  ssh_hmac_sha1.set_key(h.get(), key);
  uint8_t buf[5 + 20] = {'h', 'e', 'l', 'l', 'o'};
  ssh_hmac_sha1.generate(h.get(), buf, 5, 0x01020304);
  // The message is spelled out byte by byte, so the byte order is checked without relying on the
  // shifts in expected_mac.
  const uint8_t msg[] = {1, 2, 3, 4, 'h', 'e', 'l', 'l', 'o'};
  uint8_t want[20];
  hmac_sha1_simple(key, 20, msg, sizeof msg, want);
  EXPECT_EQ(hex(buf + 5, 20), hex(want, 20));
}

TEST(SshMacCatalogue, BugCompatibleKeysFromTheFirstSixteenBytes) {
  std::vector<uint8_t> key = Prng(4).fill(20);
  std::vector<uint8_t> padded(key.begin(), key.begin() + 16);
  padded.resize(20, 0);  // HMAC pads short keys with zeros
  // sizeof data counts the terminating zero, so 12 bytes are MACed; the same size is used on all
  // sides of the comparison.
  const uint8_t data[] = "packet data";
  for (auto [buggy, normal] : {std::pair{&ssh_hmac_sha1_buggy, &ssh_hmac_sha1},
                               std::pair{&ssh_hmac_sha1_96_buggy, &ssh_hmac_sha1_96}}) {
    // Three keyings: the buggy descriptor with the 20-byte key, the normal one with that key's
    // last four bytes zeroed, and the normal one with the full key. The first two must agree and
    // the third must differ.
    MacHandle b(buggy), n(normal), full(normal);
    buggy->set_key(b.get(), key.data());
    normal->set_key(n.get(), padded.data());
    normal->set_key(full.get(), key.data());
    // Room for a full 20-byte MAC behind the data; the -96 variants need only 12 of it.
    uint8_t mb[sizeof data + 20], mn[sizeof data + 20], mf[sizeof data + 20];
    for (uint8_t* m : {mb, mn, mf}) std::memcpy(m, data, sizeof data);
    buggy->generate(b.get(), mb, sizeof data, 42);
    normal->generate(n.get(), mn, sizeof data, 42);
    normal->generate(full.get(), mf, sizeof data, 42);
    EXPECT_EQ(hex(mb + sizeof data, buggy->mac_len), hex(mn + sizeof data, normal->mac_len));
    // Without this check, a buggy descriptor that read all 20 key bytes could go unnoticed if the
    // key's tail happened to be zero.
    EXPECT_NE(hex(mb + sizeof data, buggy->mac_len), hex(mf + sizeof data, normal->mac_len));
    uint8_t sixteen[20];
    std::vector<uint8_t> msg = {0, 0, 0, 42};
    msg.insert(msg.end(), data, data + sizeof data);
    // A second route to the same value: HMAC-SHA1 given a real 16-byte key, with no padding done
    // by the test, over 42 as four big-endian bytes and then the data.
    hmac_sha1_simple(key.data(), 16, msg.data(), msg.size(), sixteen);
    EXPECT_EQ(hex(mb + sizeof data, buggy->mac_len), hex(sixteen, buggy->mac_len));
  }
}

TEST(SshMacCatalogue, FreeAcceptsNullAndHandlesMove) {
  for (const SshMac* m : kAllMacs) m->free_context(nullptr);
  MacHandle a(&ssh_hmac_md5);
  MacHandle b(std::move(a));
  // Reading a after the move is deliberate: a moved-from handle must test false, so that only one
  // handle holds the context.
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  // Move assignment into an emptied handle must make it usable again, and reset must then empty
  // it.
  a = std::move(b);
  EXPECT_TRUE(a);
  a.reset();
  EXPECT_FALSE(a);
}

}  // namespace
