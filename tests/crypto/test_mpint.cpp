// MpInt: the documented edge cases, and arithmetic identities on random and
// edge values (zero, one, 2^32-1, all-ones limbs, powers of two, equal
// operands), each operation checked against a slower independent route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/mpint.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

// Drives MpInt with hand-written constants and with shaped pseudo-random operands. from_hex and
// to_hex let numbers be written as plain hex: an odd digit count is padded on the way in, and
// leading zeros are dropped on the way out. sample feeds the randomised loops, and slow_modpow
// gives the reference result for the exponentiation tests. A null MpPtr is how operations such as
// mp_sub, mp_mod and mp_modinv report that there is no answer. The MpIntPaths tests run once for
// each Path value, which the fixture selects before the test body starts.
MpPtr from_hex(const char* h) {
  std::string s(h);
  if (s.size() % 2) s = "0" + s;
  std::vector<uint8_t> b = unhex(s.c_str());
  return mp_from_bytes(b.data(), b.size());
}

// The byte count is the bit count rounded up, so 0x102 with its 9 bits is written as 0102 and
// returned as 102. Zero has no bits and yields an empty string, hence the explicit "0".
std::string to_hex(const MpInt& x) {
  size_t n = (mp_bitcount(x) + 7) / 8;
  std::vector<uint8_t> b(n);
  mp_to_bytes(x, b.data(), n);
  std::string s = hex(b);
  size_t z = s.find_first_not_of('0');
  return z == std::string::npos ? "0" : s.substr(z);
}

// A value of about `bytes` bytes in one of several shapes that stress
// carries and estimates: random, all ones, one bit, ones in the low half,
// 2^32-1 repeated, a single limb-boundary pattern.
MpPtr sample(Prng& rng, size_t bytes) {
  // The bytes are big-endian, so b[0] is the most significant. Five of the eight draws pick a
  // special shape and the other three keep the random bytes. A length of 0 gives the value zero,
  // and the checks on bytes keep b from being indexed when it is empty.
  std::vector<uint8_t> b = rng.fill(bytes);
  switch (rng.below(8)) {
    case 0:
      for (auto& x : b) x = 0xFF;
      break;
    case 1:
      for (auto& x : b) x = 0;
      if (bytes) b[rng.below(static_cast<uint32_t>(bytes))] = static_cast<uint8_t>(1u << rng.below(8));
      break;
    case 2:
      for (size_t i = 0; i < bytes / 2; ++i) b[i] = 0;
      break;
    case 3:
      for (size_t i = 0; i < bytes; ++i) b[i] = (i / 4) % 2 ? 0xFF : 0x00;
      break;
    case 4:
      if (bytes) b[0] = 0x80;
      break;
    default:
      break;
  }
  return mp_from_bytes(b.data(), b.size());
}

// Square-and-multiply from the top bit down: for e = 5, binary 101, acc goes 1, b, b^2, b^4, b^5.
// Starting from 1 mod m makes a zero exponent right even for m = 1, where the answer is 0. m must
// not be zero, since mp_mod would return null and be dereferenced.
MpPtr slow_modpow(const MpInt& base, const MpInt& e, const MpInt& m) {
  MpPtr acc = mp_mod(mp_one, m);
  MpPtr b = mp_mod(base, m);
  for (uint32_t i = mp_bitcount(e); i-- > 0;) {
    acc = mp_modmul(*acc, *acc, m);
    if (mp_bit(e, i)) acc = mp_modmul(*acc, *b, m);
  }
  return acc;
}

TEST(MpInt, DocumentedEdgeCases) {
  const uint8_t one[] = {0, 0, 1};
  MpPtr x = mp_from_bytes(one, 3);
  EXPECT_EQ(1u, x->len);
  EXPECT_EQ(0, mp_cmp(*x, mp_one));
  MpPtr empty = mp_from_bytes(nullptr, 0);
  EXPECT_EQ(0u, empty->len);
  EXPECT_EQ(0u, mp_bitcount(*empty));

  // The SSH-2 form is a 4-byte length plus the magnitude, with a zero byte in front when the top
  // bit is set: 80 takes 4 + 2, 7f takes 4 + 1. Zero counts as one byte here.
  EXPECT_EQ(6u, mp_ssh2_length(*from_hex("80")));
  EXPECT_EQ(5u, mp_ssh2_length(*from_hex("7f")));
  EXPECT_EQ(5u, mp_ssh2_length(mp_zero));
  EXPECT_EQ(3u, mp_ssh1_length(*from_hex("80")));
  uint8_t buf[8];
  EXPECT_EQ(3u, mp_ssh1_write(buf, *from_hex("80")));
  // The SSH-1 form starts with a 2-byte bit count, so 0x80 with its 8 bits becomes 00 08 80.
  EXPECT_EQ(0, buf[0]);
  EXPECT_EQ(8, buf[1]);
  EXPECT_EQ(0x80, buf[2]);

  // A two-limb value whose top limb is zero equals the one-limb value.
  MpPtr wide = mp_new(2);
  // Only the low limb is written, so the comparisons below depend on mp_new having zeroed the
  // other one.
  wide->d[0] = 77;
  MpPtr narrow = mp_from_u32(77);
  EXPECT_EQ(0, mp_cmp(*wide, *narrow));
  EXPECT_EQ(1, mp_eq_ct(*wide, *narrow));

  MpPtr m = from_hex("c5f1");
  EXPECT_EQ("1", to_hex(*mp_modpow(*from_hex("1234"), mp_zero, *m)));
  EXPECT_EQ("0", to_hex(*mp_modpow(*m, *from_hex("05"), *m)));
  EXPECT_EQ("0", to_hex(*mp_modpow_sec(*m, *from_hex("05"), *m)));

  // The mask has as many one bits as the value has bits: 4 is 100 in binary and gives 111, and
  // 2^32 gives 33 ones.
  EXPECT_EQ("7", to_hex(*mp_bitmask(*from_hex("04"))));
  EXPECT_EQ("1ffffffff", to_hex(*mp_bitmask(*mp_power_of_2(32))));
  EXPECT_EQ("0", to_hex(*mp_bitmask(mp_zero)));
}

TEST(MpInt, BytesBitsAndShifts) {
  MpPtr x = from_hex("0102030405060708090a0b0c0d0e0f1011");
  // Bytes are counted from the least significant end, and an index past the top of this 17-byte
  // value reads as 0.
  EXPECT_EQ(0x11, mp_byte(*x, 0));
  EXPECT_EQ(0x01, mp_byte(*x, 16));
  EXPECT_EQ(0, mp_byte(*x, 17));
  EXPECT_EQ(0, mp_byte(*x, 1000));
  EXPECT_EQ(129u, mp_bitcount(*x));
  EXPECT_EQ("10203040506070809", to_hex(*mp_shift_right(*x, 64)));
  EXPECT_EQ("810182028303840", to_hex(*mp_shift_right(*x, 69)));
  EXPECT_EQ("0", to_hex(*mp_shift_right(*x, 129)));
  EXPECT_EQ("1", to_hex(*mp_shift_right(*x, 128)));
  MpPtr y = mp_copy(*x);
  // The low byte 0x11 becomes 0x19 when bit 3 is set and 0x18 when bit 0 is cleared; the decrement
  // then makes it 0x17.
  mp_set_bit(*y, 3, 1);
  mp_set_bit(*y, 0, 0);
  EXPECT_EQ("102030405060708090a0b0c0d0e0f1018", to_hex(*y));
  mp_decrement(*y);
  EXPECT_EQ("102030405060708090a0b0c0d0e0f1017", to_hex(*y));
  MpPtr z = from_hex("10000000000000000000000000000000000");
  mp_decrement(*z);
  EXPECT_EQ("ffffffffffffffffffffffffffffffffff", to_hex(*z));
  EXPECT_EQ("100000000", to_hex(*mp_power_of_2(32)));
  EXPECT_EQ("ffffffff", to_hex(*mp_sub(*mp_power_of_2(32), mp_one)));
  // MpInt has no sign, so a difference below zero comes back as null.
  EXPECT_EQ(nullptr, mp_sub(mp_one, *mp_power_of_2(32)));
  EXPECT_EQ("100000000", to_hex(*mp_add(*from_hex("ffffffff"), mp_one)));
  EXPECT_EQ("10000000000000000", to_hex(*mp_add(*from_hex("ffffffffffffffff"), mp_one)));
}

TEST(MpInt, ZeroModulusIsRefused) {
  MpPtr a = from_hex("123456789abcdef");
  // Zero is given three limbs on purpose, so that refusal has to depend on the value and not on
  // len being 0.
  MpPtr zero = mp_new(3);
  MpPtr r = mp_new(3), q = mp_new(3);
  EXPECT_NE(nullptr, mp_divmod(*a, *zero, r.get(), q.get()));
  EXPECT_EQ(nullptr, mp_mod(*a, *zero));
  EXPECT_EQ(nullptr, mp_modmul(*a, *a, *zero));
  EXPECT_EQ(nullptr, mp_modpow(*a, *a, *zero));
  EXPECT_EQ(nullptr, mp_modpow_sec(*a, *a, *zero));
  EXPECT_EQ(nullptr, mp_modinv(*a, *zero));
  EXPECT_EQ(nullptr, mp_modinv(*a, mp_one));
  EXPECT_EQ(nullptr, mp_mont_new(*zero));
  // Montgomery reduction needs an odd modulus, so an even one is refused as well as zero.
  EXPECT_EQ(nullptr, mp_mont_new(*from_hex("1000")));
  // Not coprime: no inverse, for odd and even moduli.
  EXPECT_EQ(nullptr, mp_modinv(*from_hex("15"), *from_hex("21")));
  // The literals are hex: the pair above is 21 and 33 with common factor 3, and this one is 6 and
  // 32 with common factor 2.
  EXPECT_EQ(nullptr, mp_modinv(*from_hex("06"), *from_hex("20")));
  EXPECT_EQ(nullptr, mp_modinv(mp_zero, *from_hex("21")));
}

// The identities below run on both multiplication kernels (mulx/adx where
// the processor has it, and the portable C).
class MpIntPaths : public ::testing::TestWithParam<Path> {
  // The guard is a member, so the path is chosen when the fixture is built and held until it is
  // destroyed after the test. The parameter is already available to this initialiser.
  PathGuard guard_{GetParam()};
};

TEST_P(MpIntPaths, DivisionIdentityOnRandomAndEdgeValues) {
  Prng rng(7);
  for (int trial = 0; trial < 3000; ++trial) {
    MpPtr a = sample(rng, rng.below(80));
    MpPtr m = sample(rng, 1 + rng.below(40));
    // A length of at least 1 does not rule out zero: the alternating shape starts with four zero
    // bytes, so a modulus of up to four bytes can be all zeros.
    if (mp_is_zero(*m)) continue;
    MpPtr r = mp_new(m->len), q = mp_new(a->len);
    ASSERT_EQ(nullptr, mp_divmod(*a, *m, r.get(), q.get()));
    ASSERT_LT(mp_cmp(*r, *m), 0);
    // q*m + r == a alone would also hold for a quotient that is too small; together with r < m it
    // fixes both results.
    MpPtr back = mp_mul_add(*q, *m, r.get());
    ASSERT_EQ(0, mp_cmp(*back, *a)) << to_hex(*a) << " / " << to_hex(*m);
    ASSERT_EQ(0, mp_cmp(*mp_mod(*a, *m), *r));
  }
}

TEST_P(MpIntPaths, ProductsSquaresAndModmul) {
  Prng rng(11);
  for (int trial = 0; trial < 1000; ++trial) {
    MpPtr a = sample(rng, rng.below(70));
    // Each fifth round uses equal operands held in separate objects, so equality of value is
    // tested apart from equality of pointer.
    MpPtr b = trial % 5 == 0 ? mp_copy(*a) : sample(rng, rng.below(70));
    MpPtr m = sample(rng, 1 + rng.below(70));
    MpPtr p = mp_mul(*a, *b);
    // Square through the same pointer (the squaring path) equals the product.
    ASSERT_EQ(0, mp_cmp(*mp_mul(*a, *a), *mp_mul(*a, *mp_copy(*a))));
    // (a*b)/a == b when a is nonzero.
    if (!mp_is_zero(*a)) {
      MpPtr q = mp_new(p->len ? p->len : 1), r = mp_new(a->len);
      ASSERT_EQ(nullptr, mp_divmod(*p, *a, r.get(), q.get()));
      ASSERT_TRUE(mp_is_zero(*r));
      ASSERT_EQ(0, mp_cmp(*q, *b));
    }
    if (mp_is_zero(*m)) continue;
    MpPtr mm = mp_modmul(*a, *b, *m);
    ASSERT_EQ(0, mp_cmp(*mm, *mp_mod(*p, *m)));
    // mp_mont_new returns null for an even modulus, so the Montgomery product is compared just for
    // the odd ones.
    if (MpMontPtr mont = mp_mont_new(*m)) {
      ASSERT_EQ(0, mp_cmp(*mp_mont_modmul(*mont, *a, *b), *mm));
    }
  }
}

TEST_P(MpIntPaths, ModpowAgainstSquareAndMultiply) {
  Prng rng(13);
  for (int trial = 0; trial < 300; ++trial) {
    MpPtr m = sample(rng, 1 + rng.below(48));
    if (mp_is_zero(*m)) continue;
    if (trial % 2) mp_set_bit(*m, 0, 1);  // mostly odd: the Montgomery path
    // Each seventh round takes the modulus itself as base, which reduces to zero.
    MpPtr base = trial % 7 == 0 ? mp_copy(*m) : sample(rng, rng.below(60));
    MpPtr e = sample(rng, rng.below(trial % 3 ? 8 : 48));
    MpPtr want = slow_modpow(*base, *e, *m);
    ASSERT_EQ(0, mp_cmp(*mp_modpow(*base, *e, *m), *want))
        << to_hex(*base) << "^" << to_hex(*e) << " mod " << to_hex(*m);
    ASSERT_EQ(0, mp_cmp(*mp_modpow_sec(*base, *e, *m), *want));
  }
}

// Moduli of key sizes (where the processor's wide multiply-add path takes
// over on x86-64), and the paired form the RSA CRT uses.
TEST_P(MpIntPaths, ModpowAtKeySizes) {
  Prng rng(23);
  for (size_t bytes : {64u, 65u, 96u, 128u, 129u, 256u, 300u, 384u, 512u}) {
    for (int trial = 0; trial < 2; ++trial) {
      auto odd_of_size = [&] {
        std::vector<uint8_t> b = rng.fill(bytes);
        // Setting the top bit fixes the modulus at exactly 8 * bytes bits, and setting the low bit
        // makes it odd so that mp_mont_new accepts it.
        b[0] |= 0x80;
        b[bytes - 1] |= 1;
        return mp_from_bytes(b.data(), b.size());
      };
      MpPtr m = odd_of_size(), m2 = odd_of_size();
      // The base is drawn three bytes longer than the modulus, so it usually has to be reduced
      // first.
      MpPtr base = sample(rng, bytes + 3), e = sample(rng, trial ? 24 : 3), e2 = sample(rng, 20);
      MpPtr want = slow_modpow(*base, *e, *m), want2 = slow_modpow(*base, *e2, *m2);
      ASSERT_EQ(0, mp_cmp(*mp_modpow(*base, *e, *m), *want)) << bytes;
      ASSERT_EQ(0, mp_cmp(*mp_modpow_sec(*base, *e, *m), *want)) << bytes;
      MpMontPtr M = mp_mont_new(*m), M2 = mp_mont_new(*m2);
      MpPtr r1, r2;
      // The two halves have different moduli and exponents, so swapped or mixed results can't pass
      // the two comparisons.
      mp_mont_modpow_sec_pair(*M, *base, *e, *M2, *base, *e2, &r1, &r2);
      ASSERT_EQ(0, mp_cmp(*r1, *want)) << bytes;
      ASSERT_EQ(0, mp_cmp(*r2, *want2)) << bytes;
      // The modulus itself and zero as bases.
      ASSERT_TRUE(mp_is_zero(*mp_modpow_sec(*m, *e, *m)));
      ASSERT_EQ(0, mp_cmp(*mp_modpow(*base, mp_zero, *m), mp_one));
    }
  }
}

TEST_P(MpIntPaths, InverseOnRandomValues) {
  Prng rng(17);
  int found = 0;
  for (int trial = 0; trial < 600; ++trial) {
    MpPtr m = sample(rng, 1 + rng.below(40));
    if (mp_cmp(*m, mp_one) <= 0) continue;
    MpPtr x = sample(rng, rng.below(48));
    MpPtr y = mp_modinv(*x, *m);
    // A missing inverse is normal when x and m share a factor. The count of found inverses keeps a
    // function that refuses everything from passing.
    if (!y) continue;
    ++found;
    ASSERT_LT(mp_cmp(*y, *m), 0);
    ASSERT_EQ(0, mp_cmp(*mp_modmul(*x, *y, *m), mp_one)) << to_hex(*x) << " mod " << to_hex(*m);
  }
  EXPECT_GT(found, 100);
  // Inverses whose moduli are one limb of all ones, and 2^k +- 1.
  EXPECT_EQ("7fffffff", to_hex(*mp_modinv(*from_hex("02"), *from_hex("fffffffd"))));
  struct Row {
    const char *x, *m, *inv;
  } rows[] = {{"2", "3", "2"},   {"1", "3", "1"},   {"4", "5", "4"},
              {"1", "ffffffffffffffc5", "1"},
              {"ffffffffffffffc4", "ffffffffffffffc5", "ffffffffffffffc4"},
              {"3", "10000000000000000000000000000000000000001", "5555555555555555555555555555555555555556"}};
  // The last row shows the pattern: 3 times 55...56 is 2^160 + 2, which is 1 modulo 2^160 + 1. The
  // fifth row is m - 1, which is its own inverse.
  for (const Row& r : rows) EXPECT_EQ(r.inv, to_hex(*mp_modinv(*from_hex(r.x), *from_hex(r.m)))) << r.m;
  for (const char* m : {"ffffffff", "ffffffffffffffff", "1000000000000000000000001",
                        "fffffffffffffffffffffffffffffffe", "10000000000000000"}) {
    MpPtr mod = from_hex(m), x = from_hex("0b");
    MpPtr y = mp_modinv(*x, *mod);
    ASSERT_NE(nullptr, y) << m;
    EXPECT_EQ("1", to_hex(*mp_modmul(*x, *y, *mod))) << m;
  }
}

TEST(MpInt, Ssh1ReadAndWriteRoundTrip) {
  Prng rng(19);
  for (int trial = 0; trial < 200; ++trial) {
    MpPtr x = sample(rng, rng.below(300));
    std::vector<uint8_t> buf(mp_ssh1_length(*x));
    ASSERT_EQ(buf.size(), mp_ssh1_write(buf.data(), *x));
    MpPtr back;
    // mp_ssh1_read returns the number of bytes it consumed. With a null result pointer, as below,
    // it still checks and measures the input.
    ASSERT_EQ(static_cast<int>(buf.size()), mp_ssh1_read(buf.data(), buf.size(), &back));
    ASSERT_EQ(0, mp_cmp(*back, *x));
    ASSERT_EQ(static_cast<int>(buf.size()), mp_ssh1_read(buf.data(), buf.size(), nullptr));
    // Every truncation is reported as short.
    for (size_t cut = 0; cut < buf.size(); ++cut)
      ASSERT_EQ(-1, mp_ssh1_read(buf.data(), cut, nullptr));
  }
  // A bit count of 65535 calls for 8192 bytes of value, and none follow.
  const uint8_t bits_max[] = {0xFF, 0xFF};
  EXPECT_EQ(-1, mp_ssh1_read(bits_max, sizeof bits_max, nullptr));
}

TEST(MpInt, Ssh2WriteMatchesDefinition) {
  struct Row {
    const char* value;
    const char* wire;
  } rows[] = {
      {"0", "0000000100"},
      {"7f", "000000017f"},
      {"80", "000000020080"},
      {"ffffffff", "0000000500ffffffff"},
      {"1234567", "0000000401234567"},
  };
  for (const Row& r : rows) {
    MpPtr x = from_hex(r.value);
    std::vector<uint8_t> buf(mp_ssh2_length(*x));
    ASSERT_EQ(buf.size(), mp_ssh2_write(buf.data(), *x));
    EXPECT_EQ(r.wire, hex(buf)) << r.value;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, MpIntPaths, ::testing::Values(Path::Accelerated, Path::Portable),
                         [](const auto& info) { return std::string(path_name(info.param)); });

}  // namespace
