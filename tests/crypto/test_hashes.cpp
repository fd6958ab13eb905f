// Digests against the published vectors (RFC 1321, FIPS 180-2), on both the
// accelerated and the portable code path, plus the streaming invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/hash.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

struct DigestVector {
  const char* digest;
  const char* text;
  size_t repeat;  // the text is hashed this many times over
  const char* expected;
};

const char kFips448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char kFips896[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
    "mnopqrstnopqrstu";

const DigestVector kVectors[] = {
    // RFC 1321, appendix A.5
    {"MD5", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"MD5", "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {"MD5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"MD5", "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"MD5", "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"MD5", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"MD5", "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {"MD5", "a", 1000000, "7707d6ae4e027c70eea2a935c2296f21"},
    // FIPS 180-2, appendices A and B
    {"SHA-1", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"SHA-1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA-1", kFips448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"SHA-1", kFips896, 1, "a49b2446a02c645bf419f995b67091253a04a259"},
    {"SHA-1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"SHA-256", "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"SHA-256", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA-256", kFips448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"SHA-256", kFips896, 1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"SHA-256", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"SHA-512", "",
     1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
    {"SHA-512", "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"SHA-512", kFips448, 1,
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
    {"SHA-512", kFips896, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {"SHA-512", "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
};

class DigestTest : public ::testing::TestWithParam<std::tuple<size_t, Path>> {
 protected:
  const Digest& d() const { return digests()[std::get<0>(GetParam())]; }
  PathGuard guard_{std::get<1>(GetParam())};
};

TEST_P(DigestTest, PublishedVectors) {
  int rows = 0;
  for (const DigestVector& v : kVectors) {
    if (std::string(v.digest) != d().name) continue;
    ++rows;
    std::vector<uint8_t> msg;
    for (size_t i = 0; i < v.repeat; ++i) msg.insert(msg.end(), v.text, v.text + std::strlen(v.text));
    SCOPED_TRACE(std::string(v.text).substr(0, 20) + " x" + std::to_string(v.repeat));
    uint8_t out[64];
    d().simple(msg.data(), msg.size(), out);
    EXPECT_EQ(hex(out, d().len), v.expected) << "one-shot";
    // Piece sizes that straddle block edges in every way.
    for (const std::vector<size_t>& cuts :
         {std::vector<size_t>{1}, {3, 61, 1}, {63, 65, 127, 129}, {1000}, {7, 4096}}) {
      if (cuts == std::vector<size_t>{1} && msg.size() > 5000) continue;
      d().stream(msg.data(), msg.size(), cuts, out, nullptr);
      EXPECT_EQ(hex(out, d().len), v.expected) << "in pieces of " << cuts[0] << "...";
    }
  }
  EXPECT_GE(rows, 4);
}

TEST_P(DigestTest, EverySplitMatchesOneShot) {
  Prng rng(7);
  std::vector<uint8_t> msg = rng.fill(3 * d().block + 5);
  uint8_t whole[64], split[64];
  d().simple(msg.data(), msg.size(), whole);
  for (size_t i = 0; i <= msg.size(); ++i) {
    d().stream(msg.data(), msg.size(), {i == 0 ? msg.size() : i, 0}, split, nullptr);
    ASSERT_EQ(hex(split, d().len), hex(whole, d().len)) << "split at " << i;
  }
}

TEST_P(DigestTest, FinalWipesState) {
  std::vector<uint8_t> msg = Prng(3).fill(d().block + 17);
  uint8_t out[64];
  bool wiped = false;
  d().stream(msg.data(), msg.size(), {}, out, &wiped);
  EXPECT_TRUE(wiped);
}

INSTANTIATE_TEST_SUITE_P(
    AllDigests, DigestTest,
    ::testing::Combine(::testing::Range<size_t>(0, 4),
                       ::testing::Values(Path::Accelerated, Path::Portable)),
    [](const auto& info) {
      std::string n = digests()[std::get<0>(info.param)].name;
      n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
      return n + "_" + path_name(std::get<1>(info.param));
    });

// The two paths must agree on every length through a few blocks and on
// long multi-block runs (the accelerated loops keep state in registers
// across blocks; SHA-512 with AVX2 works on pairs of blocks and leaves an
// odd one to the portable code). On a processor without the extensions this
// compares the portable code with itself, which the vectors already cover.
TEST(DigestPaths, AcceleratedAndPortableAgree) {
  std::printf("SHA extensions %s, AVX2 %s\n", cpu_sha_available() ? "present" : "absent",
              cpu_avx2_available() ? "present" : "absent");
  Prng rng(11);
  std::vector<uint8_t> msg = rng.fill(70000);
  for (const Digest& d : digests()) {
    for (size_t len = 0; len < msg.size(); len = len < 600 ? len + 1 : len * 3 + 1) {
      uint8_t a[64], p[64];
      {
        PathGuard g(Path::Accelerated);
        d.simple(msg.data(), len, a);
      }
      {
        PathGuard g(Path::Portable);
        d.simple(msg.data(), len, p);
      }
      ASSERT_EQ(hex(a, d.len), hex(p, d.len)) << d.name << " length " << len;
    }
  }
}

TEST(Sha1Transform, IsTheBareCompressionFunction) {
  // "abc" padded by hand into one block of big-endian words.
  uint32_t block[16] = {0x61626380};
  block[15] = 24;
  uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  sha1_transform(state, block);
  const uint32_t expected[5] = {0xa9993e36, 0x4706816a, 0xba3e2571, 0x7850c26c, 0x9cd0d89d};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(state[i], expected[i]) << i;
  // Not a one-shot: feeding the result back chains as the pool expects.
  uint32_t again[5];
  std::memcpy(again, state, sizeof again);
  sha1_transform(again, block);
  EXPECT_NE(again[0], state[0]);
}

class SshHashTest : public ::testing::TestWithParam<const SshHash*> {};

TEST_P(SshHashTest, DescriptorHashesLikeTheStreamingCode) {
  const SshHash* h = GetParam();
  struct Row {
    const char* display_name;
    uint32_t hash_len;
    const char* abc;
  };
  const Row rows[] = {
      {"SHA-1", 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"SHA-256", 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"SHA-384", 48,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
       "8086072ba1e7cc2358baeca134c825a7"},
      {"SHA-512", 64,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  const Row* row = nullptr;
  for (const Row& r : rows)
    if (std::string(r.display_name) == h->display_name) row = &r;
  ASSERT_NE(row, nullptr) << h->display_name;
  EXPECT_EQ(h->hash_len, row->hash_len);
  SshHashState* s = h->init();
  h->update(s, "a", 1);
  h->update(s, "", 0);
  h->update(s, "bc", 2);
  uint8_t out[64];
  h->final(s, out);
  EXPECT_EQ(hex(out, h->hash_len), row->abc);
}

TEST_P(SshHashTest, HandleFinishesAndFreesAbandonedStates) {
  // Leaks would show under the sanitizers of the host build.
  HashHandle a(GetParam());
  a.update("abc", 3);
  HashHandle b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  HashHandle c(GetParam());
  c = std::move(b);
  uint8_t out[64];
  c.final(out);
  EXPECT_FALSE(c);
  HashHandle dropped(GetParam());
  dropped.update("x", 1);
}

INSTANTIATE_TEST_SUITE_P(AllSshHashes, SshHashTest, ::testing::ValuesIn(ssh_hashes().begin(),
                                                                        ssh_hashes().end()),
                         [](const auto& info) {
                           return "SHA" + std::to_string(info.param->hash_len == 20
                                                             ? 1
                                                             : info.param->hash_len * 8);
                         });

TEST(SshHashes, ListsSha1ThenSha256ThenSha384ThenSha512) {
  ASSERT_EQ(ssh_hashes().size(), 4u);
  EXPECT_EQ(ssh_hashes()[0], &ssh_sha1);
  EXPECT_EQ(ssh_hashes()[1], &ssh_sha256);
  EXPECT_EQ(ssh_hashes()[2], &ssh_sha384);
  EXPECT_EQ(ssh_hashes()[3], &ssh_sha512);
}

}  // namespace
