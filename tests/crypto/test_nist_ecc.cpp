// P-256, P-384 and P-521: SHA-384, RFC 6979 ECDSA and RFC 5903 ECDH
// vectors, NIST CAVP signature-verification and public-key-validation
// cases, the "ecdsa-sha2-nistp*" keys through the SshSignKey operations,
// the ecdh-sha2-nistp* descriptors, and malformed input of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/nist_ecc.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/crypto/nist_vectors.h"
#include "util/memory.h"

using namespace cryptotest;

namespace {

using Vec = std::vector<uint8_t>;

// Tests the three curves at three levels: NistCurve functions on raw byte arrays, SshSignKey
// operations on SSH blobs, and key-exchange descriptors. A curve index of 0, 1 or 2 ties kCurves,
// kKeys, kOrder, kPrime and kRfcKeys together and also appears in the vectors, so these tables
// must keep one order. Raw scalars and coordinates are big-endian and padded to the curve's byte
// length, because most curve functions take a bare pointer; the blob helpers turn them into
// length-prefixed strings and mpints. Several tests repeat their work on both Path values through
// a PathGuard.
const NistCurve* const kCurves[] = {&nist_p256, &nist_p384, &nist_p521};
const SshSignKey* const kKeys[] = {&ssh_ecdsa_nistp256, &ssh_ecdsa_nistp384, &ssh_ecdsa_nistp521};

// Each curve is paired with one hash: index 0 with SHA-256, 1 with SHA-384 and 2 with SHA-512. The
// 64-byte SHA-512 output is shorter than a 66-byte P-521 scalar, so callers pass the digest length
// along with the digest.
Vec digest(int curve, const Vec& msg) {
  Vec out;
  if (curve == 0) {
    out.resize(32);
    sha256_simple(msg.data(), msg.size(), out.data());
  } else if (curve == 1) {
    out.resize(48);
    sha384_simple(msg.data(), msg.size(), out.data());
  } else {
    out.resize(64);
    sha512_simple(msg.data(), msg.size(), out.data());
  }
  return out;
}

// Orders, big-endian.
const char* const kOrder[] = {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
                              "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a"
                              "0db248b0a77aecec196accc52973",
                              "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa"
                              "51868783bf2f966b7fcc0148f709a5"
                              "d03bb5c9b8899c47aebb6fb71e91386409"};
// These are written at full width, P-521 with its leading 01 to make 66 bytes, so a prime can be
// copied straight over a coordinate inside an encoded point.
const char* const kPrime[] = {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
                              "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffff"
                              "ffff0000000000000000ffffffff",
                              "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
                              "ffffffffffffffffffffffffffffffff"
                              "ffffffffffffffffffffffffffffffff"};

// x + delta for a big-endian x (wrapping; delta may be negative).
Vec add_small(Vec x, int delta) {
  // The whole delta enters at the last byte and the loop ends once nothing is left to carry. For
  // 01 00 and -1, the last byte becomes ff, the carry stays -1, and the first byte drops to 00.
  int carry = delta;
  for (size_t i = x.size(); i-- > 0 && carry;) {
    int v = x[i] + carry;
    x[i] = static_cast<uint8_t>(v & 0xff);
    carry = v >> 8;  // arithmetic: -1 propagates a borrow
  }
  return x;
}

Vec ssh_string(const Vec& s) {
  // The length prefix is four big-endian bytes, so a 300-byte string starts with 00 00 01 2c. An
  // empty string is just four zero bytes.
  Vec v = {static_cast<uint8_t>(s.size() >> 24), static_cast<uint8_t>(s.size() >> 16),
           static_cast<uint8_t>(s.size() >> 8), static_cast<uint8_t>(s.size())};
  v.insert(v.end(), s.begin(), s.end());
  return v;
}
Vec ssh_string(const std::string& s) { return ssh_string(Vec(s.begin(), s.end())); }
// The first argument is taken by value and extended, so the caller's vector stays unchanged and
// calls can be nested to build up a blob.
Vec cat(Vec a, const Vec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// An SSH mpint of a non-negative big-endian value.
Vec ssh_mpint(const Vec& be) {
  // Leading zeros are stripped first, and one is put back if the top bit would make the number
  // negative: both 80 and 00 00 80 end up as 00 80 with length 2. Zero becomes an empty string.
  // Tests that need a non-minimal or negative mpint must therefore build it with ssh_string.
  size_t i = 0;
  while (i < be.size() && be[i] == 0) ++i;
  Vec v(be.begin() + static_cast<long>(i), be.end());
  if (!v.empty() && (v[0] & 0x80)) v.insert(v.begin(), 0);
  return ssh_string(v);
}

// ---- SHA-384 ------------------------------------------------------------------

TEST(Sha384, Fips180Vectors) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"",
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1489"
       "8b95b"},
      {"abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "825a7"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa917"
       "46039"},
  };
  for (const auto& c : cases) {
    uint8_t out[48];
    sha384_simple(c.in, std::strlen(c.in), out);
    EXPECT_EQ(hex(out, 48), c.out);
    SshHashState* s = ssh_sha384.init();
    // The second pass feeds the same text in two halves and must reach the same digest. For the
    // empty message both updates have length 0. The longest message has 112 bytes, which no longer
    // fits in one 128-byte block together with its 17 bytes of minimum padding.
    size_t n = std::strlen(c.in);
    ssh_sha384.update(s, c.in, n / 2);
    ssh_sha384.update(s, c.in + n / 2, n - n / 2);
    ssh_sha384.final(s, out);
    EXPECT_EQ(hex(out, 48), c.out);
  }
  EXPECT_EQ(ssh_sha384.hash_len, 48u);
}

// ---- RFC 6979 A.2.5 - A.2.7 ---------------------------------------------------------

struct Rfc6979Key {
  const char *d, *point;
};
// Indexed by curve. d is padded to the curve's byte length, which is why the P-521 value starts
// with 00: base_mult reads it through a bare pointer and would otherwise run past the end.
const Rfc6979Key kRfcKeys[] = {
    {"c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
     "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e9562"
     "8bc64f2f1b20c2d7e9f5177a3c294d4462299"},
    {"6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2e"
     "df5",
     "04ec3a4e415b4e19a4568618029f427fa5da9a8bc4ae92e02e06aae5286b300c64def8f0ea9055866064a25451548"
     "0bc138015d9b72d7d57244ea8ef9ac0c621896708a59367f9dfb9f54ca84b3f1c9db1288b231c3ae0d4fe7344fd25"
     "33264720"},
    {"00fad06daa62ba3b25d2fb40133da757205de67f5bb0018fee8c86e1b68c7e75caa896eb32f1f47c70855836a6d16"
     "fcc1466f6d8fbec67db89ec0c08b0e996b83538",
     "0401894550d0785932e00eaa23b694f213f8c3121f86dc97a04e5a7167db4e5bcd371123d46e45db6b5d5370a7f20"
     "fb633155d38ffa16d2bd761dcac474b9a2f5023a400493101c962cd4d2fddf782285e64584139c2f91b47f87ff823"
     "54d6630f746a28a0db25741b5b34a828008b22acc23f924faafbd4d33f81ea66956dfeaa2bfdfcf5"},
};
// The rows come in pairs, "sample" then "test" for each curve in turn. BadSignaturesRefused picks
// row 2 * ci, so a row inserted between them would hand it another curve's signature.
struct Rfc6979Sig {
  int curve;
  const char *msg, *r, *s;
};
// With SHA-256, SHA-384 and SHA-512 respectively.
const Rfc6979Sig kRfcSigs[] = {
    {0, "sample", "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
    {0, "test", "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
     "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    {1, "sample",
     "94edbb92a5ecb8aad4736e56c691916b3f88140666ce9fa73d64c4ea95ad133c81a648152e44acf96e36dd1e80fab"
     "e46",
     "99ef4aeb15f178cea1fe40db2603138f130e740a19624526203b6351d0a3a94fa329c145786e679e7b82c71a38628"
     "ac8"},
    {1, "test",
     "8203b63d3c853e8d77227fb377bcf7b7b772e97892a80f36ab775d509d7a5feb0542a7f0812998da8f1dd3ca3cf02"
     "3db",
     "ddd0760448d42d8a43af45af836fce4de8be06b485e9b61b827c2f13173923e06a739f040649a667bf3b828246baa"
     "5a5"},
    {2, "sample",
     "00c328fafcbd79dd77850370c46325d987cb525569fb63c5d3bc53950e6d4c5f174e25a1ee9017b5d450606add152"
     "b534931d7d4e8455cc91f9b15bf05ec36e377fa",
     "00617cce7cf5064806c467f678d3b4080d6f1cc50af26ca209417308281b68af282623eaa63e5b5c0723d8b8c37ff"
     "0777b1a20f8ccb1dccc43997f1ee0e44da4a67a"},
    {2, "test",
     "013e99020abf5cee7525d16b69b229652ab6bdf2affcaef38773b4b7d08725f10cdb93482fdcc54edcee91eca4166"
     "b2a7c6265ef0ce2bd7051b7cef945babd47ee6d",
     "01fbd0013c674aa79cb39849527916ce301c66ea7ce8b80682786ad60f98f7e78a19ca69eff5c57400e3b3a0ad66c"
     "e0978214d13baf4e9ac60752f7b155e2de4dce3"},
};

// Three strings in a row: key type, curve name, encoded point. The point is not checked here, so
// the refusal tests can wrap a malformed one in an otherwise correct blob.
Vec public_blob(int curve, const Vec& point) {
  return cat(cat(ssh_string(std::string(kKeys[curve]->ssh_name)),
                 ssh_string(std::string(kCurves[curve]->name))),
             ssh_string(point));
}
// The signature is the key type followed by a single string that holds both mpints, so r and s sit
// one length level deeper than the name. r and s may have any width, as ssh_mpint strips the
// padding.
Vec sig_blob(int curve, const Vec& r, const Vec& s) {
  return cat(ssh_string(std::string(kKeys[curve]->ssh_name)),
             ssh_string(cat(ssh_mpint(r), ssh_mpint(s))));
}

// Both code paths: P-256 has a mulx/adx multiplication on x86-64.
TEST(NistEcdsa, Rfc6979Signatures) {
  for (Path path : {Path::Accelerated, Path::Portable})
    for (const auto& v : kRfcSigs) {
      PathGuard guard(path);
      const NistCurve& c = *kCurves[v.curve];
      Vec d = unhex(kRfcKeys[v.curve].d), point = unhex(kRfcKeys[v.curve].point);
      uint8_t q[NIST_MAX_POINT];
      // The public point is first recomputed from d, so a broken multiplication shows up here
      // before it can be mistaken for a signing error.
      c.base_mult(q, d.data());
      EXPECT_EQ(hex(q, c.point_len), kRfcKeys[v.curve].point);
      Vec msg = bytes(v.msg);
      SignKeyPtr key(kKeys[v.curve]->create_key(public_blob(v.curve, point), ssh_mpint(d)));
      ASSERT_TRUE(key) << v.curve;
      Bytes sig = kKeys[v.curve]->sign(key.get(), msg);
      // The nonce is derived from the key and the message, so the signature is fixed and the whole
      // blob can be compared byte for byte with the published r and s.
      EXPECT_EQ(hex(sig), hex(sig_blob(v.curve, unhex(v.r), unhex(v.s)))) << v.curve << v.msg;
      EXPECT_EQ(kKeys[v.curve]->verify_signature(key.get(), sig, msg), 1);
      // One added character changes the digest, and the same signature must then be refused with
      // 0.
      msg.push_back('!');
      EXPECT_EQ(kKeys[v.curve]->verify_signature(key.get(), sig, msg), 0);
    }
}

// ---- RFC 5903 section 8 -------------------------------------------------------------

struct EcdhVector {
  int curve;
  const char *i, *gi, *r, *gr, *x;
};
const EcdhVector kRfc5903[] = {
    {0, "c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433",
     "04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c37725811805271a0461cdb8252d61f1c456fa"
     "3e59ab1f45b33accf5f58389e0577b8990bb3",
     "c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53",
     "04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf6356fbf3ca366cc23e8157854c13c"
     "58d6aac23f046ada30f8353e74f33039872ab",
     "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de"},
    {1,
     "099f3c7034d4a2c699884d73a375a67f7624ef7c6b3c0f160647b67414dce655e35b538041e649ee3faef896783ab"
     "194",
     "04667842d7d180ac2cde6f74f37551f55755c7645c20ef73e31634fe72b4c55ee6de3ac808acb4bdb4c88732aee95"
     "f41aa9482ed1fc0eeb9cafc4984625ccfc23f65032149e0e144ada024181535a0f38eeb9fcff3c2c947dae69b4c63"
     "4573a81c",
     "41cb0779b4bdb85d47846725fbec3c9430fab46cc8dc5060855cc9bda0aa2942e0308312916b8ed2960e4bd55a744"
     "8fc",
     "04e558dbef53eecde3d3fccfc1aea08a89a987475d12fd950d83cfa41732bc509d0d1ac43a0336def96fda41d0774"
     "a3571dcfbec7aacf3196472169e838430367f66eebe3c6e70c416dd5f0c68759dd1fff83fa40142209dff5eaad96d"
     "b9e6386c",
     "11187331c279962d93d604243fd592cb9d0a926f422e47187521287e7156c5c4d603135569b9e9d09cf5d4a270f59"
     "746"},
    {2,
     "0037ade9319a89f4dabdb3ef411aaccca5123c61acab57b5393dce47608172a095aa85a30fe1c2952c6771d937ba9"
     "777f5957b2639bab072462f68c27a57382d4a52",
     "040015417e84dbf28c0ad3c278713349dc7df153c897a1891bd98bab4357c9ecbee1e3bf42e00b8e380aeae57c2d1"
     "07564941885942af5a7f4601723c4195d176ced3e017cae20b6641d2eeb695786d8c946146239d099e18e1d5a514c"
     "739d7cb4a10ad8a788015ac405d7799dc75e7b7d5b6cf2261a6a7f1507438bf01beb6ca3926f9582",
     "0145ba99a847af43793fdd0e872e7cdfa16be30fdc780f97bccc3f078380201e9c677d600b343757a3bdbf2a3163e"
     "4c2f869cca7458aa4a4effc311f5cb151685eb9",
     "0400d0b3975ac4b799f5bea16d5e13e9af971d5e9b984c9f39728b5e5739735a219b97c356436adc6e95bb0352f6b"
     "e64a6c2912d4ef2d0433ced2b6171640012d9460f015c68226383956e3bd066e797b623c27ce0eac2f551a10c2c72"
     "4d9852077b87220b6536c5c408a1d2aebb8e86d678ae49cb57091f4732296579ab44fcd17f0fc56a",
     "01144c7d79ae6956bc8edb8e7c787c4521cb086fa64407f97894e5e6b2d79b04d1427e73ca4baa240a34786859810"
     "c06b3c715a3a8cc3151f2bee417996d19f3ddea"},
};

TEST(NistEcdh, Rfc5903Vectors) {
  for (Path path : {Path::Accelerated, Path::Portable})
    for (const auto& v : kRfc5903) {
      PathGuard guard(path);
      const NistCurve& c = *kCurves[v.curve];
      Vec i = unhex(v.i), r = unhex(v.r), gi = unhex(v.gi), gr = unhex(v.gr);
      uint8_t p[NIST_MAX_POINT], x[NIST_MAX_BYTES];
      c.base_mult(p, i.data());
      EXPECT_EQ(hex(p, c.point_len), v.gi);
      c.base_mult(p, r.data());
      EXPECT_EQ(hex(p, c.point_len), v.gr);
      // shared_x receives the peer's point without a length, so point_check, which does take the
      // size, comes first.
      ASSERT_TRUE(c.point_check(gr.data(), gr.size()));
      // Both directions are computed, i with the point of r and r with the point of i, and must
      // give the same x coordinate.
      c.shared_x(x, i.data(), gr.data());
      EXPECT_EQ(hex(x, c.bytes), v.x);
      c.shared_x(x, r.data(), gi.data());
      EXPECT_EQ(hex(x, c.bytes), v.x);
    }
}

// ---- NIST CAVP -----------------------------------------------------------------

TEST(NistEcdsa, CavpSigVer) {
  for (Path path : {Path::Accelerated, Path::Portable})
    for (const auto& v : nistvec::kSigVer) {
      PathGuard guard(path);
      const NistCurve& c = *kCurves[v.curve];
      Vec point = unhex(v.point), r = unhex(v.r), s = unhex(v.s);
      // verify takes point, r and s as bare pointers, so a vector of the wrong width must stop the
      // test before it gets there.
      ASSERT_EQ(point.size(), c.point_len);
      bool ok = false;
      // ok stays false when the point is refused, so a vector with a bad public key counts as a
      // signature that does not verify. For the other vectors the raw verify and the key's
      // verify_signature must give the same answer.
      if (c.point_check(point.data(), point.size())) {
        Vec h = digest(v.curve, unhex(v.msg));
        uint8_t e[NIST_MAX_BYTES];
        // Hash and scalar can differ in width, so the digest is first turned into the curve-sized
        // number e that verify expects.
        nist_digest_to_scalar(c, e, h.data(), h.size());
        ok = c.verify(point.data(), r.data(), s.data(), e);
        // And through the key descriptor's blobs.
        SignKeyPtr key(kKeys[v.curve]->new_public(public_blob(v.curve, point)));
        ASSERT_TRUE(key);
        EXPECT_EQ(
            kKeys[v.curve]->verify_signature(key.get(), sig_blob(v.curve, r, s), unhex(v.msg)),
            ok ? 1 : 0);
      }
      EXPECT_EQ(ok, v.valid) << v.curve << " " << v.r;
    }
}

TEST(NistCurves, CavpPublicKeyValidation) {
  for (const auto& v : nistvec::kPkv) {
    const NistCurve& c = *kCurves[v.curve];
    Vec point = unhex(v.point);
    EXPECT_EQ(c.point_check(point.data(), point.size()), v.valid) << v.curve << " " << v.point;
  }
}

// ---- arithmetic edges ---------------------------------------------------------------

// k G through the comb and through the fixed window (k times the decoded
// G) must agree, and (n - k) G is -(k G), for scalars at both ends of the
// range and across it.
TEST(NistCurves, ScalarEdgesAgree) {
  for (Path path : {Path::Accelerated, Path::Portable})
    for (int ci = 0; ci < 3; ++ci) {
      PathGuard guard(path);
      // The seed depends on the curve and not on the path, so both paths are tested on the same
      // scalars.
      Prng rng(7 + ci);
      const NistCurve& c = *kCurves[ci];
      Vec n = unhex(kOrder[ci]), p = unhex(kPrime[ci]);
      // Multiplying the base point by 1 returns its encoding, which then serves as the peer point
      // for shared_x.
      Vec one(c.bytes, 0);
      one[c.bytes - 1] = 1;
      uint8_t g[NIST_MAX_POINT];
      c.base_mult(g, one.data());
      ASSERT_TRUE(c.point_check(g, c.point_len));
      std::vector<Vec> ks;
      // Adds k = 1 to 40 and n - 1 down to n - 40, the two ends of the valid range, where the
      // leading digits of the scalar are nearly all zero or come from n itself.
      for (int d = 1; d <= 40; ++d) {
        ks.push_back(add_small(Vec(c.bytes, 0), d));
        ks.push_back(add_small(n, -d));
      }
      for (int i = 0; i < 30; ++i) {
        Vec k = rng.fill(c.bytes);
        // P-521 has one bit in its top byte, so the mask is 1 and that byte becomes 0 or 1.
        // Without it nearly all draws would exceed n and be dropped by scalar_check. The other two
        // sizes are multiples of 8 and need no mask.
        if (c.bits % 8) k[0] &= (1 << (c.bits % 8)) - 1;
        if (c.scalar_check(k.data())) ks.push_back(k);
      }
      // Adds single-bit scalars 37 bits apart. As 37 is 4 bytes and 5 bits, the bit lands at a
      // different place in its byte each time: bit 37 is 0x20 in the fifth byte from the end.
      // Staying below bits - 1 keeps the scalars under n.
      for (int bit = 0; bit < static_cast<int>(c.bits) - 1; bit += 37) {
        Vec k(c.bytes, 0);
        k[c.bytes - 1 - bit / 8] = static_cast<uint8_t>(1 << (bit % 8));
        ks.push_back(k);
      }
      for (const Vec& k : ks) {
        ASSERT_TRUE(c.scalar_check(k.data())) << hex(k);
        uint8_t a[NIST_MAX_POINT], b[NIST_MAX_POINT], x[NIST_MAX_BYTES];
        c.base_mult(a, k.data());
        EXPECT_TRUE(c.point_check(a, c.point_len)) << hex(k);
        // The same product is now computed from the encoded point. Just the x coordinate comes
        // back, so it is compared with the bytes after the form byte of a.
        c.shared_x(x, k.data(), g);
        EXPECT_EQ(hex(x, c.bytes), hex(a + 1, c.bytes)) << ci << " " << hex(k);
        // (n - k) G = (x, p - y)
        Vec nk(c.bytes);
        // Schoolbook subtraction from the last byte up. The bytes are promoted to int, so v can go
        // below zero, and the low 8 bits are kept while the borrow moves on. No borrow is left at
        // the end, because each k is less than n.
        int borrow = 0;
        for (size_t i = c.bytes; i-- > 0;) {
          int v = n[i] - k[i] - borrow;
          nk[i] = static_cast<uint8_t>(v & 0xff);
          borrow = v < 0;
        }
        c.base_mult(b, nk.data());
        EXPECT_EQ(hex(a + 1, c.bytes), hex(b + 1, c.bytes));
        Vec ysum(c.bytes);
        // Negating a point replaces y with p - y, so the two y values must add up to exactly p,
        // with no carry out of the top byte.
        int carry = 0;
        for (size_t i = c.bytes; i-- > 0;) {
          int v = a[1 + c.bytes + i] + b[1 + c.bytes + i] + carry;
          ysum[i] = static_cast<uint8_t>(v & 0xff);
          carry = v >> 8;
        }
        EXPECT_EQ(hex(ysum), hex(p)) << ci << " " << hex(k);
      }
      // 0 and n and above are not scalars.
      EXPECT_FALSE(c.scalar_check(Vec(c.bytes, 0).data()));
      EXPECT_FALSE(c.scalar_check(n.data()));
      EXPECT_FALSE(c.scalar_check(add_small(n, 1).data()));
      EXPECT_FALSE(c.scalar_check(Vec(c.bytes, 0xff).data()));
    }
}

// Points that are not acceptable: wrong form byte, infinity, coordinates
// at or above p, off the curve, wrong lengths.
TEST(NistCurves, BadPointsRefused) {
  for (int ci = 0; ci < 3; ++ci) {
    const NistCurve& c = *kCurves[ci];
    Vec good = unhex(kRfc5903[ci].gi), p = unhex(kPrime[ci]);
    ASSERT_TRUE(c.point_check(good.data(), good.size()));
    std::vector<Vec> bad;
    // The coordinates stay valid and only the first byte changes. 02 and 03 mark compressed points
    // and 06 and 07 hybrid ones in SEC 1, so just the uncompressed form 04 is accepted.
    for (uint8_t form : {0x00, 0x02, 0x03, 0x05, 0x06, 0x07}) {
      Vec v = good;
      v[0] = form;
      bad.push_back(v);
    }
    bad.push_back(Vec{0x00});  // infinity's SEC 1 encoding
    // The same zero form byte at full length, so that a length check alone can't be what refuses
    // it.
    bad.push_back(Vec(c.point_len, 0));
    Vec zero = good;
    // The form byte stays 04 while both coordinates become 0. That pair does not satisfy the curve
    // equation, since the constant term is not zero.
    std::fill(zero.begin() + 1, zero.end(), 0);
    bad.push_back(zero);
    Vec xp = good, yp = good, yadd = good, xpg = good, ypg = good;
    // A coordinate equal to p is the same as 0 after reduction, so it has to be refused by range
    // before any arithmetic reduces it.
    std::copy(p.begin(), p.end(), xp.begin() + 1);
    std::copy(p.begin(), p.end(), yp.begin() + 1 + c.bytes);
    yadd[c.point_len - 1] ^= 1;
    bad.push_back(xp);
    bad.push_back(yp);
    bad.push_back(yadd);
    // x + p and y + p where that still fits: the same point modulo p.
    Vec x(good.begin() + 1, good.begin() + 1 + c.bytes), y(good.begin() + 1 + c.bytes, good.end());
    // Adds p to a coordinate and reports whether the sum still fits the encoding: no carry out of
    // the top byte, and for P-521 a top byte below 2. For P-256 that takes a coordinate just under
    // 2^224 or less. A point changed this way still satisfies the equation modulo p, so the range
    // check is what must refuse it.
    auto plus_p = [&](const Vec& a, Vec* out) {
      out->assign(c.bytes, 0);
      int carry = 0;
      for (size_t i = c.bytes; i-- > 0;) {
        int v = a[i] + p[i] + carry;
        (*out)[i] = static_cast<uint8_t>(v & 0xff);
        carry = v >> 8;
      }
      return carry == 0 && (ci != 2 || (*out)[0] < 2);
    };
    Vec t;
    if (plus_p(x, &t)) {
      std::copy(t.begin(), t.end(), xpg.begin() + 1);
      bad.push_back(xpg);
    }
    if (plus_p(y, &t)) {
      std::copy(t.begin(), t.end(), ypg.begin() + 1 + c.bytes);
      bad.push_back(ypg);
    }
    Vec shorter(good.begin(), good.end() - 1), longer = good;
    longer.push_back(0);
    bad.push_back(shorter);
    bad.push_back(longer);
    // An empty vector may have a null data pointer, so point_check has to look at the length
    // before it reads the form byte.
    bad.push_back(Vec{});
    for (const Vec& b : bad) {
      EXPECT_FALSE(c.point_check(b.data(), b.size())) << ci << " " << hex(b);
      // The key exchange refuses it and leaves zeros.
      const SshEcdh* e = ssh_kex_ecdh_nist()[ci]->ecdh;
      EcdhContext* ctx = e->make_context();
      // The buffer starts as 0xaa, so finding zeros afterwards proves that the failed exchange
      // wrote to it and did not merely leave it alone.
      std::vector<uint8_t> out(e->secret_len, 0xaa);
      EXPECT_NE(e->shared_secret(ctx, b, out.data()), nullptr);
      EXPECT_EQ(out, std::vector<uint8_t>(e->secret_len, 0));
      e->free_context(ctx);
      // And no public key is made of it.
      EXPECT_EQ(kKeys[ci]->new_public(public_blob(ci, b)), nullptr);
    }
  }
}

uint64_t g_seed = 1;
// Each call seeds a new Prng with the next number. Two contexts made one after the other thus draw
// different bytes, which the check that pa and pb differ relies on.
void test_random(uint8_t* out, size_t len) {
  Prng p(g_seed++);
  auto v = p.fill(len);
  std::memcpy(out, v.data(), len);
}

TEST(NistEcdh, KexDescriptors) {
  pubkey_set_random(test_random);
  const char* names[] = {"ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521"};
  ASSERT_EQ(ssh_kex_ecdh_nist().size(), 3u);
  for (int ci = 0; ci < 3; ++ci) {
    const SshKex* k = ssh_kex_ecdh_nist()[ci];
    EXPECT_STREQ(k->ssh_name, names[ci]);
    EXPECT_EQ(k->method, SSH_KEX_ECDH);
    EXPECT_EQ(k->prime, nullptr);
    EXPECT_EQ(k->hash->hash_len, ci == 0 ? 32u : ci == 1 ? 48u : 64u);
    const SshEcdh* e = k->ecdh;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->public_len, kCurves[ci]->point_len);
    EXPECT_EQ(e->secret_len, kCurves[ci]->bytes);
    EXPECT_FALSE(e->secret_as_string);
    for (int round = 0; round < 3; ++round) {
      // The two contexts stand for the two sides of one exchange: each hands out its public key,
      // takes the other's, and both must arrive at the same secret.
      EcdhContext* a = e->make_context();
      EcdhContext* b = e->make_context();
      Vec pa(e->public_len), pb(e->public_len), ka(e->secret_len), kb(e->secret_len);
      e->public_key(a, pa.data());
      e->public_key(b, pb.data());
      EXPECT_NE(pa, pb);
      EXPECT_TRUE(kCurves[ci]->point_check(pa.data(), pa.size()));
      ASSERT_EQ(e->shared_secret(a, pb, ka.data()), nullptr);
      ASSERT_EQ(e->shared_secret(b, pa, kb.data()), nullptr);
      EXPECT_EQ(ka, kb);
      e->free_context(a);
      e->free_context(b);
    }
    // Freeing a null context must be accepted as a call that does nothing harmful, for callers
    // that never got as far as making one.
    e->free_context(nullptr);
  }
}

// ---- the SshSignKey operations ------------------------------------------------------

TEST(NistEcdsa, SshSignKeys) {
  const char* names[] = {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"};
  const uint32_t bits[] = {256, 384, 521};
  Prng rng(99);
  for (int ci = 0; ci < 3; ++ci) {
    const SshSignKey* alg = kKeys[ci];
    const NistCurve& c = *kCurves[ci];
    // The lookup must return the very descriptor in kKeys, as the comparison is by address and not
    // by content.
    ASSERT_EQ(ssh_sign_key_find(names[ci]), alg);
    EXPECT_EQ(ssh_ecdsa_curve(alg), &c);
    EXPECT_STREQ(alg->ssh_name, names[ci]);
    EXPECT_STREQ(alg->cache_type, names[ci]);
    EXPECT_STREQ(alg->key_type, names[ci]);
    Vec d = unhex(kRfcKeys[ci].d), point = unhex(kRfcKeys[ci].point);
    Vec blob = public_blob(ci, point);

    SignKeyPtr pub(alg->new_public(blob));
    ASSERT_TRUE(pub);
    EXPECT_EQ(alg->public_blob(pub.get()), blob);
    // public_bits gives the size of the field, so P-521 reports 521 and not the 528 bits of its
    // 66-byte encoding.
    EXPECT_EQ(alg->public_bits(blob), bits[ci]);
    // A key built from a public blob has no d. Asking it for the private blob or a signature gives
    // empty bytes, which callers have to test for.
    EXPECT_TRUE(alg->private_blob(pub.get()).empty());
    EXPECT_TRUE(alg->sign(pub.get(), bytes("x")).empty());
    char* fp = alg->fingerprint(pub.get());
    // The returned text belongs to the caller, so it is copied into a string before mem_free
    // releases it. format_key below follows the same rule.
    std::string fps(fp);
    mem_free(fp);
    std::string head = std::string(names[ci]) + " " + std::to_string(bits[ci]) + " ";
    EXPECT_EQ(fps.substr(0, head.size()), head);
    EXPECT_EQ(fps.size(), head.size() + 47);
    char* text = alg->format_key(pub.get());
    std::string ts(text);
    mem_free(text);
    Vec x(point.begin() + 1, point.begin() + 1 + c.bytes),
        y(point.begin() + 1 + c.bytes, point.end());
    // format_key prints coordinates without leading zero digits, so the expected text is trimmed
    // too. The P-521 y value starts 00 49 and is printed as 0x49 and so on. A value of all zeros
    // would keep a single 0.
    auto nozeros = [](std::string h) {
      size_t i = h.find_first_not_of('0');
      return i == std::string::npos ? std::string("0") : h.substr(i);
    };
    EXPECT_EQ(ts, std::string(c.name) + ",0x" + nozeros(hex(x)) + ",0x" + nozeros(hex(y)));

    // Private parts: the native blob, the agent/OpenSSH order.
    SignKeyPtr priv(alg->create_key(blob, ssh_mpint(d)));
    ASSERT_TRUE(priv);
    auto pb = alg->private_blob(priv.get());
    EXPECT_EQ(Vec(pb.begin(), pb.end()), ssh_mpint(d));
    // This layout has the curve name, the point and d, but no key type in front, unlike the blob
    // given to create_key.
    Vec agent = cat(cat(ssh_string(std::string(c.name)), ssh_string(point)), ssh_mpint(d));
    SignKeyPtr ak(alg->openssh_create_key(agent));
    ASSERT_TRUE(ak);
    // With a null buffer of size 0 the call returns the number of bytes needed. The second call
    // fills a buffer of that size and must return the same count.
    Vec out(alg->openssh_format_key(ak.get(), nullptr, 0));
    EXPECT_EQ(alg->openssh_format_key(ak.get(), out.data(), out.size()), agent.size());
    EXPECT_EQ(out, agent);
    EXPECT_EQ(alg->public_blob(ak.get()), blob);
    // Not this key's d, d = 0, d = n, a negative mpint, another curve's id.
    Vec other = add_small(d, 1), n = unhex(kOrder[ci]);
    // d + 1 is a valid scalar, so it can be refused just because it does not produce the point in
    // the blob.
    EXPECT_EQ(alg->create_key(blob, ssh_mpint(other)), nullptr);
    EXPECT_EQ(alg->create_key(blob, ssh_mpint(Vec{0})), nullptr);
    EXPECT_EQ(alg->create_key(blob, ssh_mpint(n)), nullptr);
    EXPECT_EQ(alg->create_key(blob, ssh_string(Vec{0x80, 1})), nullptr);
    // Three bytes are too few even for the 4-byte length prefix of an mpint.
    EXPECT_EQ(alg->create_key(blob, Vec{0, 0, 0}), nullptr);
    // The point and d are right for this curve, but the name is that of the next one, so the name
    // itself has to be compared.
    EXPECT_EQ(alg->openssh_create_key(
                  cat(cat(ssh_string(std::string(kCurves[(ci + 1) % 3]->name)), ssh_string(point)),
                      ssh_mpint(d))),
              nullptr);
    // The cut stops short of the full size, so each prefix is incomplete: either a field is
    // missing or a length prefix promises more bytes than remain.
    for (size_t cut = 0; cut < agent.size(); ++cut)
      EXPECT_EQ(alg->openssh_create_key(ByteSpan(agent.data(), cut)), nullptr) << cut;

    // Sign and verify random messages; deterministic; any change fails.
    for (int i = 0; i < 4; ++i) {
      Vec msg = rng.fill(rng.below(200));
      Bytes sig = alg->sign(priv.get(), msg);
      EXPECT_EQ(alg->sign(priv.get(), msg), sig);
      EXPECT_EQ(alg->verify_signature(pub.get(), sig, msg), 1);
      Vec bad = sig;
      // The last 20 bytes lie inside the value of s, so the lengths stay intact and the refusal
      // comes from the signature arithmetic and not from parsing. The XOR value is never 0, so the
      // byte does change.
      bad[bad.size() - 1 - rng.below(20)] ^= static_cast<uint8_t>(1 + rng.below(255));
      EXPECT_EQ(alg->verify_signature(pub.get(), bad, msg), 0);
      for (size_t cut = 0; cut < sig.size(); ++cut)
        EXPECT_EQ(alg->verify_signature(pub.get(), ByteSpan(sig.data(), cut), msg), 0);
      Vec longer = sig;
      // A complete signature with one byte after it is refused as well: the parser has to consume
      // the input exactly.
      longer.push_back(0);
      EXPECT_EQ(alg->verify_signature(pub.get(), longer, msg), 0);
    }

    // Blobs: every truncation, a wrong type word, another curve's id, a
    // huge length, trailing data.
    for (size_t cut = 0; cut < blob.size(); ++cut)
      EXPECT_EQ(alg->new_public(ByteSpan(blob.data(), cut)), nullptr) << cut;
    // Ten bytes hold the length prefix and the first six characters of the key type, so the blob
    // can't be read, and the size is reported as 0.
    EXPECT_EQ(alg->public_bits(ByteSpan(blob.data(), 10)), 0u);
    EXPECT_EQ(alg->new_public(
                  cat(cat(ssh_string(std::string("ssh-rsa")), ssh_string(std::string(c.name))),
                      ssh_string(point))),
              nullptr);
    EXPECT_EQ(alg->new_public(cat(cat(ssh_string(std::string(names[ci])),
                                      ssh_string(std::string(kCurves[(ci + 2) % 3]->name))),
                                  ssh_string(point))),
              nullptr);
    Vec huge = blob;
    // The blob ends with the point and its 4-byte length, so this index is the top byte of that
    // length. For P-256 it turns 00000041 into ff000041, far more than the bytes left.
    huge[blob.size() - c.point_len - 4] = 0xff;
    EXPECT_EQ(alg->new_public(huge), nullptr);
    Vec trailing = cat(blob, Vec{0});
    EXPECT_EQ(alg->new_public(trailing), nullptr);
  }
}

// Signatures with r or s out of [1, n-1], malformed mpints, huge lengths.
TEST(NistEcdsa, BadSignaturesRefused) {
  for (int ci = 0; ci < 3; ++ci) {
    const SshSignKey* alg = kKeys[ci];
    const NistCurve& c = *kCurves[ci];
    const auto& v = kRfcSigs[2 * ci];
    Vec point = unhex(kRfcKeys[ci].point), msg = bytes(v.msg), r = unhex(v.r), s = unhex(v.s),
        n = unhex(kOrder[ci]);
    SignKeyPtr key(alg->new_public(public_blob(ci, point)));
    ASSERT_TRUE(key);
    ASSERT_EQ(alg->verify_signature(key.get(), sig_blob(ci, r, s), msg), 1);
    // Leading zero bytes in an mpint are tolerated.
    Vec padded_r = cat(ssh_string(cat(Vec{0, 0}, r)), ssh_mpint(s));
    // ssh_mpint would strip the two zero bytes, so this mpint was built by hand with ssh_string.
    // It makes r longer than the curve's byte length, so the reader has to drop the zeros before
    // it checks the width.
    EXPECT_EQ(
        alg->verify_signature(
            key.get(), cat(ssh_string(std::string(alg->ssh_name)), ssh_string(padded_r)), msg),
        1);
    Vec zero(c.bytes, 0);
    // s + n is the same residue but out of range.
    Vec s_plus_n(c.bytes + 1);
    int carry = 0;
    for (size_t i = c.bytes; i-- > 0;) {
      // The sum gets one byte more than s, which is why it is stored at i + 1 with the last carry
      // in front. For P-256 the addition overflows and gives a 33-byte number starting with 01;
      // for P-521 it fits, and the leading 00 is stripped by ssh_mpint.
      int t = s[i] + n[i] + carry;
      s_plus_n[i + 1] = static_cast<uint8_t>(t & 0xff);
      carry = t >> 8;
    }
    s_plus_n[0] = static_cast<uint8_t>(carry);
    // Each pair spoils one of the two values and keeps the other valid, so both range checks are
    // tested separately. The row with c.bytes + 1 bytes of ff does not even fit a scalar buffer
    // and must be refused by its length.
    const std::vector<std::pair<Vec, Vec>> bad_rs = {{zero, s},
                                                     {r, zero},
                                                     {n, s},
                                                     {r, n},
                                                     {add_small(n, 1), s},
                                                     {r, s_plus_n},
                                                     {Vec(c.bytes + 1, 0xff), s},
                                                     {r, Vec(c.bytes, 0xff)}};
    for (const auto& [br, bs] : bad_rs)
      EXPECT_EQ(alg->verify_signature(key.get(), sig_blob(ci, br, bs), msg), 0) << ci;
    // At the curve level too.
    uint8_t e[NIST_MAX_BYTES];
    Vec h = digest(ci, msg);
    nist_digest_to_scalar(c, e, h.data(), h.size());
    // The valid signature is checked first, so the two refusals after it can't come from a wrong e
    // or point. They show that verify tests the range itself and does not depend on the blob
    // parser for it.
    EXPECT_TRUE(c.verify(point.data(), r.data(), s.data(), e));
    EXPECT_FALSE(c.verify(point.data(), zero.data(), s.data(), e));
    EXPECT_FALSE(c.verify(point.data(), r.data(), n.data(), e));
    const std::string name(alg->ssh_name);
    // The mpints here are wrapped by hand wherever ssh_mpint would correct them. The huge lengths
    // are chosen for the reader's arithmetic: 0xffffffff and 0xfffffff0 can wrap when a 32-bit
    // offset is added, and 0x7fffffff is the largest signed 32-bit value. The row with the next
    // curve's key type carries a correct r and s, so the name alone must cause its refusal.
    std::vector<Vec> malformed = {
        cat(ssh_string(name),
            ssh_string(cat(ssh_string(cat(Vec{0x80}, r)), ssh_mpint(s)))),  // negative
        cat(ssh_string(name), ssh_string(ssh_mpint(r))),                    // no s
        cat(ssh_string(name),
            ssh_string(cat(cat(ssh_mpint(r), ssh_mpint(s)), Vec{0}))),  // trailing
        cat(ssh_string(name), Vec{0xff, 0xff, 0xff, 0xff}),             // huge
        cat(ssh_string(name), cat(Vec{0x7f, 0xff, 0xff, 0xff}, ssh_mpint(r))),
        cat(ssh_string(name), ssh_string(cat(Vec{0xff, 0xff, 0xff, 0xf0}, s))),
        cat(ssh_string(std::string(kKeys[(ci + 1) % 3]->ssh_name)),
            ssh_string(cat(ssh_mpint(r), ssh_mpint(s)))),
        Vec{},
    };
    // Malformed input gives the plain answer 0, the same as a signature that does not match.
    for (const Vec& m : malformed) EXPECT_EQ(alg->verify_signature(key.get(), m, msg), 0) << ci;
  }
}

// RFC 6979's nonce for the RFC's P-256 key and "sample" (A.2.5).
TEST(NistEcdsa, Rfc6979Nonce) {
  Vec d = unhex(kRfcKeys[0].d), h = digest(0, bytes("sample"));
  uint8_t k[32];
  // The digest is passed as raw bytes with its length, not as the scalar e. With a last argument
  // of 0 the result must be the published nonce, and with 1, below, the same key and digest must
  // give a different one.
  nist_rfc6979_nonce(nist_p256, &ssh_sha256, k, d.data(), h.data(), h.size(), 0);
  EXPECT_EQ(hex(k, 32), "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60");
  uint8_t k2[32];
  nist_rfc6979_nonce(nist_p256, &ssh_sha256, k2, d.data(), h.data(), h.size(), 1);
  EXPECT_NE(hex(k2, 32), hex(k, 32));
}

}  // namespace
