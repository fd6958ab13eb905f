// RSA, DSA and Diffie-Hellman on fixed keys from OpenSSL and ssh-keygen:
// fingerprints, known signatures, round trips, the documented edge cases,
// and refusal of every malformed or weak input (runs under Wine too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/ecc.h"
#include "crypto/mpint.h"
#include "crypto/pubkey.h"
#include "tests/crypto/pubkey_test_util.h"
#include "util/memory.h"
#include "util/texts.h"

using namespace cryptotest;

namespace {

// Random numbers come from a source that is swapped globally, so a test holds one of these before
// its first draw: for the SSH-1 padding or for a Diffie-Hellman exponent. The destructor clears
// the source even when an ASSERT leaves the test early. The signing tests hold none, because their
// signatures must not depend on random input.
struct RandomGuard {
  RandomGuard() { pubkey_set_random(test_random); }
  ~RandomGuard() { pubkey_set_random(nullptr); }
};

// Goes through the key's own algorithm table and keeps what follows the last space, so "ssh-rsa
// 2048 aa:bb" gives "aa:bb". With no space, rfind returns npos, the + 1 wraps to 0 and the whole
// text comes back.
std::string fingerprint_hex(const SignKey* k) {
  UniqueText fp(k->alg->fingerprint(k));
  std::string s(fp.get());
  return s.substr(s.rfind(' ') + 1);
}

// The three schemes share one key format and differ in signature name and hash, which lets the
// tests below pass one key to each of them.
const SshSignKey* const kRsaSchemes[] = {&ssh_rsa, &ssh_rsa_sha256, &ssh_rsa_sha512};

TEST(Catalogue, NamesAndLookups) {
  // The list holds key types, not signature schemes: the two SHA-2 variants of RSA can be found by
  // name but add no entry here.
  ASSERT_EQ(2u, ssh_sign_keys().size());
  EXPECT_EQ(&ssh_rsa, ssh_sign_keys()[0]);
  EXPECT_EQ(&ssh_dss, ssh_sign_keys()[1]);
  for (const SshSignKey* k : {&ssh_rsa, &ssh_rsa_sha256, &ssh_rsa_sha512, &ssh_dss})
    EXPECT_EQ(k, ssh_sign_key_find(k->ssh_name));
  // Ed25519 is found by name but is not among the two classic types.
  EXPECT_EQ(&ssh_ed25519, ssh_sign_key_find("ssh-ed25519"));
  EXPECT_EQ(nullptr, ssh_sign_key_find("ssh-ed448"));
  EXPECT_STREQ("rsa2", ssh_rsa.cache_type);
  EXPECT_STREQ("dss", ssh_dss.cache_type);
  // The SHA-2 schemes change only the signature; the key blob still says ssh-rsa, so key_type
  // differs from ssh_name here.
  EXPECT_STREQ("ssh-rsa", ssh_rsa_sha512.key_type);

  ASSERT_EQ(1u, ssh_kex_group1().size());
  ASSERT_EQ(2u, ssh_kex_group14().size());
  // The position is checked as well as the membership: putting the SHA-1 variant first would fail
  // here.
  EXPECT_EQ(&ssh_dh_group14_sha256, ssh_kex_group14()[0]);
  EXPECT_EQ(&ssh_sha256, ssh_dh_group14_sha256.hash);
  ASSERT_EQ(1u, ssh_kex_group16().size());
  ASSERT_EQ(1u, ssh_kex_group18().size());
  EXPECT_EQ(&ssh_sha512, ssh_dh_group16_sha512.hash);
  // prime_len counts bytes: 512 is the 4096-bit group 16, and 1024 is the 8192-bit group 18.
  EXPECT_EQ(512u, ssh_dh_group16_sha512.prime_len);
  EXPECT_EQ(1024u, ssh_dh_group18_sha512.prime_len);
  EXPECT_EQ(&ssh_dh_group18_sha512, ssh_kex_find("diffie-hellman-group18-sha512"));
  ASSERT_EQ(2u, ssh_kex_gex().size());
  EXPECT_STREQ("diffie-hellman-group-exchange-sha256", ssh_kex_gex()[0]->ssh_name);
  EXPECT_EQ(&ssh_sha256, ssh_kex_gex()[0]->hash);
  EXPECT_EQ(&ssh_sha1, ssh_kex_gex()[1]->hash);
  EXPECT_EQ(128u, ssh_dh_group1_sha1.prime_len);
  EXPECT_EQ(256u, ssh_dh_group14_sha1.prime_len);
  EXPECT_STREQ("group14", ssh_kex_find("diffie-hellman-group14-sha1")->group_name);
  EXPECT_EQ(&ssh_kex_curve25519_sha256, ssh_kex_find("curve25519-sha256"));
  EXPECT_EQ(nullptr, ssh_kex_find("curve448-sha512"));
}

TEST(Rsa, FingerprintsMatchSshKeygen) {
  for (const RsaFixture& f : kRsaFixtures) {
    SignKeyPtr k = rsa_key(f);
    ASSERT_TRUE(k) << f.name;
    EXPECT_EQ(f.md5, fingerprint_hex(k.get())) << f.name;
    UniqueText fp(ssh_rsa.fingerprint(k.get()));
    // strcmp gives 0 only on a match, so every fixture not named rsa1024 is expected to have 2048
    // bits. A fixture of a third size needs a change here.
    std::string want = std::string("ssh-rsa ") + (std::strcmp(f.name, "rsa1024") ? "2048 " : "1024 ") + f.md5;
    EXPECT_EQ(want, fp.get());
    // Sixteen MD5 bytes make 32 hex digits and 15 colons, 47 characters. This checks the fixture
    // rather than the code.
    EXPECT_EQ(47u, std::string(f.md5).size());
    // The blob gets a name because the span below only points into it; a span over a temporary
    // would dangle by the time public_bits reads it.
    Blob pub = rsa_public_blob(f);
    ByteSpan blob = pub.b;
    EXPECT_EQ(rsa_public_blob(f).b, ssh_rsa.public_blob(k.get()));
    EXPECT_EQ(mp_bitcount(*mp_hex(f.n)), ssh_rsa.public_bits(blob));
  }
}

TEST(Rsa, KnownSignatureFromOpenSsl) {
  for (const RsaFixture& f : kRsaFixtures) {
    SignKeyPtr k = rsa_key(f);
    Bytes sig = ssh_rsa.sign(k.get(), message_span());
    // raw() writes a four-byte length before the bytes, so the blob is the name string followed by
    // the signature string.
    Bytes want = Blob().str("ssh-rsa").raw(unhex(f.sha1_sig)).b;
    // PKCS #1 v1.5 is deterministic: the same bytes as OpenSSL's.
    EXPECT_EQ(hex(want), hex(sig)) << f.name;
    EXPECT_EQ(1, ssh_rsa.verify_signature(k.get(), want, message_span()));
    // Signing again gives the same signature.
    EXPECT_EQ(sig, ssh_rsa.sign(k.get(), message_span()));
  }
}

TEST(Rsa, EverySchemeSignsAndVerifiesAndRejectsTampering) {
  for (const RsaFixture& f : kRsaFixtures) {
    for (const SshSignKey* alg : kRsaSchemes) {
      SignKeyPtr k = rsa_key(f, alg);
      ASSERT_TRUE(k);
      // Verification uses a key built from the public blob alone, so nothing from the signing key
      // can help it succeed.
      SignKeyPtr pub(alg->new_public(rsa_public_blob(f).b));
      ASSERT_TRUE(pub);
      Bytes sig = alg->sign(k.get(), message_span());
      // Stops here on an empty signature, since the tampering loop below would otherwise run zero
      // times and pass.
      ASSERT_FALSE(sig.empty());
      EXPECT_EQ(1, alg->verify_signature(pub.get(), sig, message_span())) << alg->ssh_name;
      // Another scheme's name or hash does not verify.
      for (const SshSignKey* other : kRsaSchemes)
        if (other != alg) {
          // The key is accepted by each scheme, so the refusal has to come from the name in the
          // signature or from the hash.
          EXPECT_EQ(0, other->verify_signature(pub.get(), sig, message_span()));
        }
      // Steps of 7 reach every part of the blob. For ssh-rsa with a 128-byte signature, byte 0 is
      // in the name's length, byte 7 is in the name, byte 14 is the low byte of the signature's
      // length (0x80 becomes 0x90, past the end), and the rest fall in the signature itself.
      for (size_t i = 0; i < sig.size(); i += 7) {
        Bytes bad = sig;
        bad[i] ^= 0x10;
        EXPECT_EQ(0, alg->verify_signature(pub.get(), bad, message_span())) << i;
      }
      Bytes other_msg(message_span().begin(), message_span().end());
      other_msg.back() ^= 1;
      EXPECT_EQ(0, alg->verify_signature(pub.get(), sig, other_msg));
      // A public key cannot sign.
      EXPECT_TRUE(alg->sign(pub.get(), message_span()).empty());
    }
  }
}

TEST(Rsa, SignatureWithLeadingZeroBytesDroppedVerifies) {
  const RsaFixture& f = kRsaFixtures[0];
  SignKeyPtr k = rsa_key(f);
  // Find a message whose signature is shorter than the modulus.
  bool found = false;
  // The modulus starts with byte 0xc1, so roughly one signature in 194 has a zero top byte, and
  // 3000 tries are ample. Messages and signatures are both fixed, so each run finds the same one.
  for (uint32_t i = 0; i < 3000 && !found; ++i) {
    std::string msg = "message " + std::to_string(i);
    ByteSpan m(reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
    Bytes sig = ssh_rsa.sign(k.get(), m);
    // Takes off the name's length (4), "ssh-rsa" (7) and the signature's length (4): a blob of 143
    // bytes holds a full 128-byte signature, one of 142 holds 127. An empty result would wrap to a
    // huge number, be skipped, and end in the check on found.
    size_t slen = sig.size() - 4 - 7 - 4;
    if (slen >= 128) continue;
    found = true;
    EXPECT_EQ(1, ssh_rsa.verify_signature(k.get(), sig, m));
    // Padded back to the modulus length it verifies too.
    Bytes s(sig.end() - static_cast<long>(slen), sig.end());
    s.insert(s.begin(), 128 - slen, 0);
    EXPECT_EQ(1, ssh_rsa.verify_signature(k.get(), Blob().str("ssh-rsa").raw(s).b, m));
  }
  // Without this the test would pass with nothing verified if no short signature turned up.
  EXPECT_TRUE(found);
}

TEST(Rsa, SignatureNotBelowModulusIsInvalid) {
  const RsaFixture& f = kRsaFixtures[0];
  SignKeyPtr k = rsa_key(f);
  Bytes sig = ssh_rsa.sign(k.get(), message_span());
  // s + n is the same residue but not a valid representative.
  MpPtr s = mp_from_bytes(sig.data() + 15, sig.size() - 15);
  // Raising s + n to the exponent gives the same result as s, so only an explicit comparison with
  // the modulus can refuse it.
  MpPtr big = mp_add(*s, *mp_hex(f.n));
  // The sum can carry past 1024 bits, so the size comes from the value: 1025 bits round up to 129
  // bytes, 1024 to 128.
  std::vector<uint8_t> b((mp_bitcount(*big) + 7) / 8);
  mp_to_bytes(*big, b.data(), b.size());
  EXPECT_EQ(0, ssh_rsa.verify_signature(k.get(), Blob().str("ssh-rsa").raw(b).b, message_span()));
}

TEST(Rsa, KeyTextAndBlobs) {
  const RsaFixture& f = kRsaFixtures[0];
  SignKeyPtr k = rsa_key(f);
  UniqueText text(ssh_rsa.format_key(k.get()));
  EXPECT_EQ(std::string("0x10001,0x") + f.n, text.get());
  SecureVector<uint8_t> priv = ssh_rsa.private_blob(k.get());
  // The private blob comes in a SecureVector, a different type from the expected bytes, hence the
  // copy before comparing.
  EXPECT_EQ(rsa_private_blob(f).b, std::vector<uint8_t>(priv.begin(), priv.end()));
  // The agent sequence round-trips: n, e, d, iqmp, p, q.
  size_t need = ssh_rsa.openssh_format_key(k.get(), nullptr, 0);
  // The call with a null buffer only measured. The second call must report the same length and
  // fill exactly that much.
  Bytes seq(need);
  EXPECT_EQ(need, ssh_rsa.openssh_format_key(k.get(), seq.data(), seq.size()));
  EXPECT_EQ(Blob().mp(f.n).mp(f.e).mp(f.d).mp(f.iqmp).mp(f.p).mp(f.q).b, seq);
  SignKeyPtr again(ssh_rsa.openssh_create_key(seq));
  ASSERT_TRUE(again);
  // Signatures are deterministic, so equal ones show that the private numbers survived the trip as
  // well as the public ones.
  EXPECT_EQ(ssh_rsa.sign(k.get(), message_span()), ssh_rsa.sign(again.get(), message_span()));
  // Every truncation of the sequence gives no key.
  for (size_t cut = 0; cut < seq.size(); cut += 13)
    EXPECT_EQ(nullptr, ssh_rsa.openssh_create_key(ByteSpan(seq.data(), cut)));
}

TEST(Rsa, CheckPrivateRefusesInconsistentKeys) {
  const RsaFixture& f = kRsaFixtures[0];
  SignKeyPtr k = rsa_key(f);
  // The cast gives access to the parsed numbers, so each case can spoil one of them without going
  // through a blob.
  auto* rsa = static_cast<RsaKey*>(k.get());
  EXPECT_EQ(1, rsa_check_private(*rsa));
  // iqmp is the inverse of q modulo p, so the primes are not interchangeable. They are swapped
  // back afterwards, leaving iqmp as the only wrong value in the next case.
  std::swap(rsa->p, rsa->q);
  EXPECT_EQ(0, rsa_check_private(*rsa));  // p < q
  std::swap(rsa->p, rsa->q);
  rsa->iqmp = mp_add(*rsa->iqmp, mp_one);
  EXPECT_EQ(0, rsa_check_private(*rsa));
  // create_key refuses a private blob that does not match.
  Blob priv = Blob().mp(f.d).mp(f.q).mp(f.p).mp(f.iqmp);
  EXPECT_EQ(nullptr, ssh_rsa.create_key(rsa_public_blob(f).b, priv.b));
  // e times d leaves 1 modulo p - 1 and q - 1; with d + 1 it leaves e + 1, so the key no longer
  // fits together.
  Blob wrong_d = Blob().mp(*mp_add(*mp_hex(f.d), mp_one)).mp(f.p).mp(f.q).mp(f.iqmp);
  EXPECT_EQ(nullptr, ssh_rsa.create_key(rsa_public_blob(f).b, wrong_d.b));
}

TEST(Rsa, WeakOrMalformedPublicKeysAreRefused) {
  const RsaFixture& f = kRsaFixtures[0];
  MpPtr n = mp_hex(f.n);
  MpPtr even = mp_copy(*n);
  mp_set_bit(*even, 0, 0);
  // Keeps the top 511 bits (1024 - 511 = 513 shifted out). The low bit is then set so that the
  // number is odd and its size is the only reason to refuse it.
  MpPtr small = mp_shift_right(*n, mp_bitcount(*n) - 511);
  mp_set_bit(*small, 0, 1);
  // The last two rows announce a length with no bytes behind it. Read as signed 32-bit numbers
  // these lengths are negative, and added to an offset they could wrap, so they test that the
  // bounds check does neither.
  struct Row {
    const char* what;
    Blob blob;
  } rows[] = {
      {"zero modulus", Blob().str("ssh-rsa").mp("10001").mp("0")},
      {"even modulus", Blob().str("ssh-rsa").mp("10001").mp(*even)},
      {"511-bit modulus", Blob().str("ssh-rsa").mp("10001").mp(*small)},
      {"exponent 1", Blob().str("ssh-rsa").mp("1").mp(*n)},
      {"exponent 2", Blob().str("ssh-rsa").mp("2").mp(*n)},
      {"exponent 0", Blob().str("ssh-rsa").mp("0").mp(*n)},
      {"wrong type", Blob().str("ssh-rsb").mp("10001").mp(*n)},
      {"long type", Blob().str("ssh-rsa ").mp("10001").mp(*n)},
      {"no modulus", Blob().str("ssh-rsa").mp("10001")},
      {"length past end", Blob().str("ssh-rsa").mp("10001").u32(0xFFFFFFFF)},
      {"length 2^31", Blob().str("ssh-rsa").mp("10001").u32(0x80000000)},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(nullptr, ssh_rsa.new_public(r.blob.b)) << r.what;
    // The private blob is the good one, so create_key has to notice the bad public half.
    EXPECT_EQ(nullptr, ssh_rsa.create_key(r.blob.b, rsa_private_blob(f).b)) << r.what;
  }
  EXPECT_EQ(0u, ssh_rsa.public_bits(Blob().str("ssh-rsa").mp("10001").b));
  // Every truncation of a good blob.
  Blob good = rsa_public_blob(f);
  for (size_t cut = 0; cut < good.b.size(); ++cut)
    EXPECT_EQ(nullptr, ssh_rsa.new_public(ByteSpan(good.b.data(), cut)));
}

TEST(Rsa, Ssh1PublicKeyFormsAndEncryption) {
  RandomGuard random;
  const RsaFixture& f = kRsaFixtures[0];
  SignKeyPtr k = rsa_key(f);
  const auto& full = *static_cast<const RsaKey*>(k.get());
  Bytes blob = rsa_public_blob_ssh1(full);
  RsaKey pub;
  const uint8_t* nbytes = nullptr;
  // The return value is the number of bytes consumed. The last argument selects the order, 0 for
  // exponent first and 1 for modulus first, and nbytes is left pointing at the first byte of the
  // modulus inside the blob.
  ASSERT_EQ(static_cast<int>(blob.size()), rsa_read_public_ssh1(blob.data(), blob.size(), &pub, &nbytes, 0));
  EXPECT_EQ(1024u, pub.bits);
  EXPECT_EQ(128u, pub.bytes);
  EXPECT_EQ(0, mp_cmp(*pub.modulus, *full.modulus));
  EXPECT_EQ(0, mp_cmp(*pub.exponent, *full.exponent));
  EXPECT_EQ(0xc1, nbytes[0]);
  // Key-file order: modulus first.
  Bytes swapped(blob.begin(), blob.begin() + 4);
  std::vector<uint8_t> tmp(mp_ssh1_length(*full.modulus));
  mp_ssh1_write(tmp.data(), *full.modulus);
  swapped.insert(swapped.end(), tmp.begin(), tmp.end());
  tmp.resize(mp_ssh1_length(*full.exponent));
  mp_ssh1_write(tmp.data(), *full.exponent);
  swapped.insert(swapped.end(), tmp.begin(), tmp.end());
  RsaKey pub2;
  ASSERT_EQ(static_cast<int>(swapped.size()), rsa_read_public_ssh1(swapped.data(), swapped.size(), &pub2, nullptr, 1));
  EXPECT_EQ(0, mp_cmp(*pub2.modulus, *full.modulus));
  for (size_t cut = 0; cut < blob.size(); ++cut) {
    RsaKey t;
    EXPECT_EQ(-1, rsa_read_public_ssh1(blob.data(), cut, &t, nullptr, 0)) << cut;
  }
  // A zero modulus is refused.
  const uint8_t zero_mod[] = {0, 0, 0, 0, 0, 2, 3, 0, 0};
  // The nine bytes are a four-byte size field, the two-bit exponent 3 and a modulus of zero bits,
  // so reading gets as far as the modulus before it fails.
  RsaKey z;
  EXPECT_EQ(-1, rsa_read_public_ssh1(zero_mod, sizeof zero_mod, &z, nullptr, 0));

  // Encryption: the private operation recovers 00 02 <nonzero> 00 data.
  uint8_t buf[128];
  const char secret[] = "thirty-two bytes of session key!";
  std::memcpy(buf, secret, 32);
  // Works in place: the 32 data bytes sit at the front of buf, and the ciphertext then fills all
  // 128.
  ASSERT_EQ(1, rsa_encrypt_ssh1(buf, 32, sizeof buf, pub));
  MpPtr c = mp_from_bytes(buf, 128);
  MpPtr m = rsa_private_op(*c, full);
  uint8_t plain[128];
  mp_to_bytes(*m, plain, 128);
  EXPECT_EQ(0, plain[0]);
  EXPECT_EQ(2, plain[1]);
  // Bytes 2 to 94 are padding, byte 95 is the zero separator and bytes 96 to 127 are the data. A
  // zero inside the padding would be taken for the separator and shift the data.
  for (int i = 2; i < 128 - 33; ++i) EXPECT_NE(0, plain[i]) << i;
  EXPECT_EQ(0, plain[128 - 33]);
  EXPECT_EQ(0, std::memcmp(plain + 128 - 32, secret, 32));
  // Too long for eight bytes of padding: refused, buffer unchanged.
  std::memset(buf, 0x55, sizeof buf);
  // 128 - 118 leaves 10 bytes, and the three fixed ones reduce that to 7 of padding; 117 would be
  // the longest data that fits.
  EXPECT_EQ(0, rsa_encrypt_ssh1(buf, 118, sizeof buf, pub));
  EXPECT_EQ(0x55, buf[0]);
  // The buffer must hold a whole modulus of 128 bytes, so 127 is refused although the data would
  // fit.
  EXPECT_EQ(0, rsa_encrypt_ssh1(buf, 32, 127, pub));

  // SSH-1 fingerprint: bits, MD5 over modulus then exponent bytes, comment.
  char fp[128];
  rsa_fingerprint_ssh1(fp, sizeof fp, pub);
  std::string s(fp);
  EXPECT_EQ(0u, s.find("1024 "));
  EXPECT_EQ(5u + 47u, s.size());
  pub.comment.reset(text_dup("user@host"));
  rsa_fingerprint_ssh1(fp, sizeof fp, pub);
  EXPECT_EQ(s + " user@host", fp);
  // The size includes the terminator: 10 leaves nine characters, cut off without overrunning.
  rsa_fingerprint_ssh1(fp, 10, pub);
  EXPECT_EQ(s.substr(0, 9), fp);
  UniqueText text(rsa_key_text(pub));
  EXPECT_EQ(std::string("0x10001,0x") + f.n, text.get());
}

TEST(Rsa, PrivateOpWithoutCrtMatches) {
  const RsaFixture& f = kRsaFixtures[0];
  SignKeyPtr k = rsa_key(f);
  const auto& full = *static_cast<const RsaKey*>(k.get());
  // The same key with only n, e and d, read the SSH-1 way.
  RsaKey bare;
  bare.modulus = mp_copy(*full.modulus);
  bare.exponent = mp_copy(*full.exponent);
  Bytes d(mp_ssh1_length(*full.private_exponent));
  mp_ssh1_write(d.data(), *full.private_exponent);
  ASSERT_EQ(static_cast<int>(d.size()), rsa_read_private_ssh1(d.data(), d.size(), &bare));
  // The modulus was copied in rather than read by the public-key reader, which is what fills in
  // this length, so it is set by hand.
  bare.bytes = full.bytes;
  Prng rng(3);
  for (int i = 0; i < 5; ++i) {
    // 100 bytes are at most 800 bits, always below the 1024-bit modulus as the private operation
    // requires.
    Bytes in = rng.fill(100);
    MpPtr x = mp_from_bytes(in.data(), in.size());
    MpPtr a = rsa_private_op(*x, full), b = rsa_private_op(*x, bare);
    EXPECT_EQ(0, mp_cmp(*a, *b));
    // Undoing the operation with the public exponent catches the case where both paths agree on a
    // wrong answer.
    EXPECT_EQ(0, mp_cmp(*mp_modpow(*a, *full.exponent, *full.modulus), *x));
  }
  EXPECT_EQ(nullptr, rsa_private_op(*full.modulus, full));  // input not below n
}

TEST(Dsa, FingerprintKnownSignatureAndRoundTrip) {
  const DsaFixture& f = kDsaFixture;
  SignKeyPtr k = dsa_key(f);
  ASSERT_TRUE(k);
  EXPECT_EQ(f.md5, fingerprint_hex(k.get()));
  UniqueText fp(ssh_dss.fingerprint(k.get()));
  EXPECT_EQ(std::string("ssh-dss 1024 ") + f.md5, fp.get());
  SignKeyPtr pub(ssh_dss.new_public(dsa_public_blob(f).b));
  ASSERT_TRUE(pub);
  EXPECT_EQ(1024u, ssh_dss.public_bits(dsa_public_blob(f).b));

  // OpenSSL's signature, bare and in a blob.
  std::vector<uint8_t> rs = unhex(f.bare_sig);
  EXPECT_EQ(1, ssh_dss.verify_signature(pub.get(), rs, message_span()));
  Bytes wrapped = Blob().str("ssh-dss").raw(rs).b;
  EXPECT_EQ(1, ssh_dss.verify_signature(pub.get(), wrapped, message_span()));

  Bytes sig = ssh_dss.sign(k.get(), message_span());
  // 4 + 7 + 4 bytes of framing plus r and s at 20 bytes each make 55; the bare form below starts
  // at offset 15.
  ASSERT_EQ(55u, sig.size());
  // DSA needs a fresh secret number for each message, since reusing one across two messages
  // reveals the key. Equal signatures here mean that it depends on nothing but the key and the
  // message.
  EXPECT_EQ(sig, ssh_dss.sign(k.get(), message_span()));  // deterministic
  EXPECT_EQ(1, ssh_dss.verify_signature(pub.get(), sig, message_span()));
  Bytes bare(sig.begin() + 15, sig.end());
  EXPECT_EQ(1, ssh_dss.verify_signature(pub.get(), bare, message_span()));
  for (size_t i = 0; i < sig.size(); ++i) {
    Bytes bad = sig;
    bad[i] ^= 0x01;
    if (i >= 11 && i < 15) continue;  // the skipped length
    EXPECT_EQ(0, ssh_dss.verify_signature(pub.get(), bad, message_span())) << i;
  }
  UniqueText text(ssh_dss.format_key(k.get()));
  EXPECT_EQ(std::string("0x") + f.p + ",0x" + f.q + ",0x" + f.g + ",0x" + f.y, text.get());
}

TEST(Dsa, OutOfRangeSignaturesAreInvalid) {
  const DsaFixture& f = kDsaFixture;
  SignKeyPtr k = dsa_key(f);
  MpPtr q = mp_hex(f.q);
  std::vector<uint8_t> good = unhex(f.bare_sig);
  // Packs r and s into 20 bytes each with no range check, so values that a signer would never
  // produce can be built.
  auto with = [&](const MpInt& r, const MpInt& s) {
    Bytes b(40);
    mp_to_bytes(r, b.data(), 20);
    mp_to_bytes(s, b.data() + 20, 20);
    return b;
  };
  MpPtr r = mp_from_bytes(good.data(), 20), s = mp_from_bytes(good.data() + 20, 20);
  // r + q is the same residue as r, so the verification equation would still hold and only the
  // range check refuses it.
  MpPtr r_plus_q = mp_add(*r, *q);
  EXPECT_EQ(0, ssh_dss.verify_signature(k.get(), with(*r, mp_zero), message_span()));
  EXPECT_EQ(0, ssh_dss.verify_signature(k.get(), with(mp_zero, *s), message_span()));
  EXPECT_EQ(0, ssh_dss.verify_signature(k.get(), with(*q, *s), message_span()));
  EXPECT_EQ(0, ssh_dss.verify_signature(k.get(), with(*r, *q), message_span()));
  // The sum often needs 161 bits and then has no 20-byte form, in which case there is nothing to
  // test.
  if (mp_bitcount(*r_plus_q) <= 160) {
    EXPECT_EQ(0, ssh_dss.verify_signature(k.get(), with(*r_plus_q, *s), message_span()));
  }
  EXPECT_EQ(0, ssh_dss.verify_signature(k.get(), ByteSpan(good.data(), 39), message_span()));
  // The inner length promises 40 bytes but none follow.
  EXPECT_EQ(0, ssh_dss.verify_signature(k.get(), Blob().str("ssh-dss").u32(40).b, message_span()));
  EXPECT_EQ(0, ssh_dss.verify_signature(k.get(), Blob().str("ssh-rsa").raw(good).b, message_span()));
}

TEST(Dsa, CreateKeyChecksAndMalformedKeys) {
  const DsaFixture& f = kDsaFixture;
  Blob pub = dsa_public_blob(f);
  // The optional hash of p, q, g after x: right, wrong, other length.
  Blob pqg = Blob().mp(f.p).mp(f.q).mp(f.g);
  uint8_t h[20];
  sha1_simple(pqg.b.data(), pqg.b.size(), h);
  std::vector<uint8_t> hv(h, h + 20);
  // Wrapping the result in a SignKeyPtr frees the key when one is created.
  EXPECT_TRUE(SignKeyPtr(ssh_dss.create_key(pub.b, Blob().mp(f.x).raw(hv).b)));
  hv[0] ^= 1;
  EXPECT_FALSE(SignKeyPtr(ssh_dss.create_key(pub.b, Blob().mp(f.x).raw(hv).b)));
  hv.push_back(0);
  // The first byte is still wrong, but at 21 bytes the string is no longer taken for a SHA-1 hash,
  // so it is ignored.
  EXPECT_TRUE(SignKeyPtr(ssh_dss.create_key(pub.b, Blob().mp(f.x).raw(hv).b)));
  // With x + 1 the public value would be y times g, which does not match the y in the public blob.
  EXPECT_FALSE(SignKeyPtr(ssh_dss.create_key(pub.b, Blob().mp(*mp_add(*mp_hex(f.x), mp_one)).b)));
  EXPECT_FALSE(SignKeyPtr(ssh_dss.create_key(pub.b, Blob().b)));

  // Agent sequence p, q, g, y, x.
  SignKeyPtr k = dsa_key(f);
  Bytes seq(ssh_dss.openssh_format_key(k.get(), nullptr, 0));
  ssh_dss.openssh_format_key(k.get(), seq.data(), seq.size());
  EXPECT_EQ(Blob().mp(f.p).mp(f.q).mp(f.g).mp(f.y).mp(f.x).b, seq);
  EXPECT_TRUE(SignKeyPtr(ssh_dss.openssh_create_key(seq)));
  SecureVector<uint8_t> priv = ssh_dss.private_blob(k.get());
  EXPECT_EQ(Blob().mp(f.x).b, std::vector<uint8_t>(priv.begin(), priv.end()));

  MpPtr p = mp_hex(f.p);
  MpPtr even = mp_copy(*p);
  mp_set_bit(*even, 0, 0);
  // An SSH mpint whose first byte has its top bit set is negative.
  std::vector<uint8_t> neg = {0x80, 1, 2, 3};
  // Each row spoils one field and keeps the others good, so a row that is accepted points to the
  // check that failed.
  struct Row {
    const char* what;
    Blob blob;
  } rows[] = {
      {"zero p", Blob().str("ssh-dss").mp("0").mp(f.q).mp(f.g).mp(f.y)},
      {"even p", Blob().str("ssh-dss").mp(*even).mp(f.q).mp(f.g).mp(f.y)},
      {"small p", Blob().str("ssh-dss").mp("f1").mp(f.q).mp(f.g).mp(f.y)},
      {"zero q", Blob().str("ssh-dss").mp(f.p).mp("0").mp(f.g).mp(f.y)},
      {"g of 1", Blob().str("ssh-dss").mp(f.p).mp(f.q).mp("1").mp(f.y)},
      {"y of 0", Blob().str("ssh-dss").mp(f.p).mp(f.q).mp(f.g).mp("0")},
      {"negative y", Blob().str("ssh-dss").mp(f.p).mp(f.q).mp(f.g).raw(neg)},
      {"no y", Blob().str("ssh-dss").mp(f.p).mp(f.q).mp(f.g)},
      {"wrong type", Blob().str("ssh-dsa").mp(f.p).mp(f.q).mp(f.g).mp(f.y)},
  };
  for (const Row& r : rows) EXPECT_EQ(nullptr, ssh_dss.new_public(r.blob.b)) << r.what;
  for (size_t cut = 0; cut < pub.b.size(); ++cut)
    EXPECT_EQ(nullptr, ssh_dss.new_public(ByteSpan(pub.b.data(), cut)));
}

TEST(Dh, FixedGroupsAgree) {
  RandomGuard random;
  for (const SshKex* kex : {&ssh_dh_group1_sha1, &ssh_dh_group14_sha1}) {
    DhPtr a = dh_setup_group(kex), b = dh_setup_group(kex);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(kex->prime_len * 8, mp_bitcount(*a->p));
    EXPECT_EQ(0, mp_cmp(*a->g, *mp_from_u32(2)));
    // p is odd, so shifting out its low bit gives (p - 1) / 2.
    EXPECT_EQ(0, mp_cmp(*a->q, *mp_shift_right(*a->p, 1)));
    MpPtr ea = dh_create_e(a.get(), 256), eb = dh_create_e(b.get(), 0);
    // Asking for 256 bits sets bit 256 above the random ones, so the exponent is always 257 bits
    // long.
    EXPECT_EQ(257u, mp_bitcount(*a->x));
    MpPtr ka, kb;
    // A null return means success; otherwise it is an error text.
    ASSERT_EQ(nullptr, dh_find_k(a.get(), *eb, &ka));
    ASSERT_EQ(nullptr, dh_find_k(b.get(), *ea, &kb));
    EXPECT_EQ(0, mp_cmp(*ka, *kb));
  }
  // The group exchange descriptor has no prime of its own: its group comes from the server through
  // dh_setup_gex.
  EXPECT_EQ(nullptr, dh_setup_group(&ssh_dh_gex_sha256));
}

TEST(Dh, ValuesOutsideTheGroupAreRefused) {
  RandomGuard random;
  DhPtr c = dh_setup_group(&ssh_dh_group1_sha1);
  MpPtr k;
  EXPECT_NE(nullptr, dh_find_k(c.get(), *mp_from_u32(5), &k));  // no exponent yet
  dh_create_e(c.get(), 160);
  MpPtr p = mp_copy(*c->p), pm1 = mp_copy(*c->p), pp1 = mp_add(*c->p, mp_one);
  mp_decrement(*pm1);
  // With 0, 1 or p - 1 the shared secret is 0, 1 or p - 1 whatever the exponent, so anyone could
  // guess it; p and p + 1 are 0 and 1 again in unreduced form.
  const MpInt* bad[] = {&mp_zero, &mp_one, pm1.get(), p.get(), pp1.get()};
  for (const MpInt* f : bad) EXPECT_NE(nullptr, dh_find_k(c.get(), *f, &k)) << mp_to_hex(*f);
  EXPECT_EQ(nullptr, dh_find_k(c.get(), *mp_from_u32(2), &k));
}

TEST(Dh, GroupExchangeChecksTheGroup) {
  RandomGuard random;
  MpPtr p14 = mp_from_bytes(ssh_dh_group14_sha1.prime, ssh_dh_group14_sha1.prime_len);
  MpPtr two = mp_from_u32(2);
  DhPtr c;
  ASSERT_EQ(nullptr, dh_setup_gex(*p14, *two, &c));
  MpPtr e = dh_create_e(c.get(), 300);
  EXPECT_TRUE(e);

  MpPtr even = mp_copy(*p14);
  mp_set_bit(*even, 0, 0);
  MpPtr small = mp_shift_right(*p14, 2048 - 511);
  MpPtr huge = mp_power_of_2(8192);  // 8193 bits
  // The low bit makes the number odd, so that only its size can be the reason to refuse it.
  mp_set_bit(*huge, 0, 1);
  MpPtr pm1 = mp_copy(*p14);
  mp_decrement(*pm1);
  // The rows hold references, so the numbers above must stay alive until the loop has finished.
  struct Row {
    const char* what;
    const MpInt& p;
    const MpInt& g;
  } rows[] = {
      {"zero p", mp_zero, *two}, {"even p", *even, *two}, {"511-bit p", *small, *two},
      {"8193-bit p", *huge, *two}, {"g = 1", *p14, mp_one}, {"g = p-1", *p14, *pm1},
      {"g = 0", *p14, mp_zero},
  };
  for (const Row& r : rows) {
    DhPtr bad;
    EXPECT_NE(nullptr, dh_setup_gex(r.p, r.g, &bad)) << r.what;
    // On failure the output pointer must stay empty, so a caller cannot go on with a half-built
    // context.
    EXPECT_FALSE(bad);
  }
  // 8192 bits exactly is allowed.
  MpPtr top = mp_power_of_2(8191);
  mp_set_bit(*top, 0, 1);
  DhPtr ok;
  EXPECT_EQ(nullptr, dh_setup_gex(*top, *two, &ok));
}

TEST(Dh, ExponentSizes) {
  RandomGuard random;
  DhPtr c = dh_setup_group(&ssh_dh_group1_sha1);
  uint32_t qbits = mp_bitcount(*c->qmask);
  // Larger than the group: the masked random value below q.
  dh_create_e(c.get(), 5000);
  // An exponent of q or more would only repeat a smaller one, as g has order q.
  EXPECT_LT(mp_cmp(*c->x, *c->q), 0);
  EXPECT_LE(mp_bitcount(*c->x), qbits);
  // Exactly the size of q (the top-bit form could never fit) terminates.
  dh_create_e(c.get(), qbits);
  EXPECT_LT(mp_cmp(*c->x, *c->q), 0);
  // Each call replaces both x and e in the context. The checks below see the newest pair, with 64
  // bits asked giving 65.
  dh_create_e(c.get(), 64);
  EXPECT_EQ(65u, mp_bitcount(*c->x));
  EXPECT_EQ(0, mp_cmp(*c->e, *mp_modpow(*c->g, *c->x, *c->p)));
}

}  // namespace
