// Every SshCipher through one harness, on both code paths: the catalogue's
// names and sizes, published vectors, chunked calls against one call,
// decryption inverting encryption, refused partial blocks and counter
// carries. Then the SSH-1 ciphers, the fixed-purpose decryptors and the
// catalogue's families.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "tests/crypto/cipher_vectors.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

using Bytes = std::vector<uint8_t>;

// The expected catalogue entry for one cipher, written out independently of the descriptor so that
// DescribesItselfAsTheCatalogueSays compares two sources. key_bits and key_len are separate
// because DES leaves one bit of each key byte unused: 56 bits travel in 8 bytes, and triple DES
// has 168 bits in 24.
struct CipherRow {
  const SshCipher* cipher;
  const char* ssh_name;
  const char* display_name;
  uint32_t block_size, key_bits, key_len;
  bool cbc;
  const char* algo;  // the bare cipher of kBlockVectors, or "rc4"
  int family;        // preference identifier
};

// Tests look their row up by descriptor address, so a cipher that ssh_ciphers() returns needs a
// row here or its tests fail in row_of. Two rows may share a display name, as the three-way
// AES-256 group shows for CBC, but the SSH names are distinct because lookup by name must lead
// back to one descriptor.
const CipherRow kCiphers[] = {
    {&ssh_aes256_ctr, "aes256-ctr", "AES-256 SDCTR", 16, 256, 32, false, "aes", 3},
    {&ssh_aes256_cbc, "aes256-cbc", "AES-256 CBC", 16, 256, 32, true, "aes", 3},
    {&ssh_aes256_cbc_lysator, "rijndael-cbc@lysator.liu.se", "AES-256 CBC", 16, 256, 32, true, "aes", 3},
    {&ssh_aes192_ctr, "aes192-ctr", "AES-192 SDCTR", 16, 192, 24, false, "aes", 3},
    {&ssh_aes192_cbc, "aes192-cbc", "AES-192 CBC", 16, 192, 24, true, "aes", 3},
    {&ssh_aes128_ctr, "aes128-ctr", "AES-128 SDCTR", 16, 128, 16, false, "aes", 3},
    {&ssh_aes128_cbc, "aes128-cbc", "AES-128 CBC", 16, 128, 16, true, "aes", 3},
    {&ssh_blowfish_ctr, "blowfish-ctr", "Blowfish-256 SDCTR", 8, 256, 32, false, "bf", 2},
    {&ssh_blowfish_cbc, "blowfish-cbc", "Blowfish-128 CBC", 8, 128, 16, true, "bf", 2},
    {&ssh_3des_ctr, "3des-ctr", "triple-DES SDCTR", 8, 168, 24, false, "des", 1},
    {&ssh_3des_cbc, "3des-cbc", "triple-DES CBC", 8, 168, 24, true, "des", 1},
    {&ssh_des_cbc, "des-cbc", "single-DES CBC", 8, 56, 8, true, "des", 4},
    {&ssh_des_cbc_sshcom, "des-cbc@ssh.com", "single-DES CBC", 8, 56, 8, true, "des", 4},
    {&ssh_arcfour256, "arcfour256", "Arcfour-256", 1, 256, 32, false, "rc4", 5},
    {&ssh_arcfour128, "arcfour128", "Arcfour-128", 1, 128, 16, false, "rc4", 5},
};

// A missing row is reported as a failure and the first row is returned only so that the reference
// stays valid. Later mismatches in the same test then follow from that and are not separate
// problems.
const CipherRow& row_of(const SshCipher* c) {
  for (const CipherRow& r : kCiphers)
    if (r.cipher == c) return r;
  ADD_FAILURE() << "no table row";
  return kCiphers[0];
}

// Runs one direction over a copy of data, optionally cut into pieces.
Bytes run(const SshCipher* c, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt,
          const std::vector<size_t>& pieces = {}) {
  // Each call builds its own handle, so key schedule, chaining value and keystream position start
  // afresh. Comparisons between two run() calls depend on this.
  CipherHandle h(c);
  c->set_key(h.get(), key.data());
  // An empty iv means that the cipher takes none, which is how the arcfour rows are driven.
  if (!iv.empty()) c->set_iv(h.get(), iv.data());
  Bytes buf = data;
  size_t at = 0, k = 0;
  while (at < buf.size()) {
    // The piece list is cycled until the data is used up, and a piece may be zero. At least one
    // entry must be non-zero, otherwise at never advances and the loop does not end.
    size_t n = pieces.empty() ? buf.size() - at : pieces[k++ % pieces.size()];
    // The last piece is cut to what remains. It is still whole blocks as long as the data and the
    // pieces are multiples of the block size.
    if (n > buf.size() - at) n = buf.size() - at;
    bool ok = encrypt ? c->encrypt(h.get(), buf.data() + at, n) : c->decrypt(h.get(), buf.data() + at, n);
    // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
    // function that returns Bytes.
    EXPECT_TRUE(ok);
    at += n;
  }
  return buf;
}

// A key of the descriptor's length from a bare-cipher key: DES keys once per
// stage; Blowfish's schedule cycles through its key, so repeating a key
// changes nothing.
Bytes widen_key(const Bytes& key, size_t len) {
  // The key must not be empty, since the loop grows k by key.size() each time. An 8-byte DES key
  // widened to 24 bytes becomes three copies, and encrypt-decrypt-encrypt under one key collapses
  // to a single encryption, so single-DES vectors also hold for the triple-DES ciphers.
  Bytes k;
  while (k.size() < len) k.insert(k.end(), key.begin(), key.end());
  k.resize(len);
  return k;
}

// The parameter is a cipher and a code path, so each TEST_P body runs once for every pair that the
// suite is instantiated with.
class SshCipherTest : public ::testing::TestWithParam<std::tuple<const SshCipher*, Path>> {
 protected:
  const SshCipher* c() const { return std::get<0>(GetParam()); }
  const CipherRow& row() const { return row_of(c()); }
  // Ciphers with a block size of 1 get an empty iv, which run() takes as the sign to skip set_iv.
  // No random bytes are drawn in that case, so the later draws from rng differ between stream and
  // block ciphers.
  Bytes iv_for(Prng& rng) const { return row().block_size > 1 ? rng.fill(row().block_size) : Bytes{}; }
  // Being a fixture member, the guard is built before the test body and destroyed after it, so the
  // chosen path covers the whole body.
  PathGuard guard_{std::get<1>(GetParam())};
};

TEST_P(SshCipherTest, DescribesItselfAsTheCatalogueSays) {
  const CipherRow& r = row();
  EXPECT_STREQ(c()->ssh_name, r.ssh_name);
  EXPECT_STREQ(c()->display_name, r.display_name);
  EXPECT_EQ(c()->block_size, r.block_size);
  EXPECT_EQ(c()->key_bits, r.key_bits);
  EXPECT_EQ(c()->key_len, r.key_len);
  // The whole flags word is compared, so a new flag on any of these descriptors fails here until
  // the table can express it.
  EXPECT_EQ(c()->flags, r.cbc ? SSH_CIPHER_IS_CBC : 0u);
  // Looking the name up must give back the very same descriptor, not an equal one. Two entries
  // sharing a name would break this for one of them.
  EXPECT_EQ(ssh_cipher_find(r.ssh_name), c());
}

TEST_P(SshCipherTest, PublishedVectors) {
  const CipherRow& r = row();
  // Counts the vectors that were really used. Without the check at the end, a misspelt name in a
  // table would filter out everything and the test would pass having compared nothing.
  int applied = 0;
  for (const ModeVector& v : kModeVectors) {
    if (std::string(v.cipher) != r.ssh_name) continue;
    Bytes key = unhex(v.key), iv = unhex(v.iv), pt = unhex(v.pt);
    EXPECT_EQ(hex(run(c(), key, iv, pt, true)), v.ct) << v.key;
    EXPECT_EQ(hex(run(c(), key, iv, unhex(v.ct), false)), hex(pt)) << v.key;
    ++applied;
  }
  for (const BlockVector& v : kBlockVectors) {
    if (std::string(v.algo) != r.algo) continue;
    Bytes key = unhex(v.key), pt = unhex(v.pt);
    // The key length selects the AES variant, so it must match exactly. The divisibility test
    // below is not enough: a 16-byte key divides 32, but repeating it would give AES-256 under a
    // different key, not the AES-128 of the vector.
    if (r.algo == std::string("aes") && key.size() != r.key_len) continue;
    // Blowfish's variable-length keys: only those that repeat exactly.
    if (r.key_len % key.size() != 0) continue;
    // After the two filters this either leaves the key as it is or repeats it a whole number of
    // times, for instance an 8-byte Blowfish key four times for blowfish-ctr and twice for
    // blowfish-cbc.
    key = widen_key(key, r.key_len);
    size_t bs = r.block_size;
    if (r.cbc) {
      // One CBC block from a zero chaining value is the bare cipher.
      Bytes zero_iv(bs, 0);
      EXPECT_EQ(hex(run(c(), key, zero_iv, pt, true)), v.ct) << v.key << " " << v.pt;
      EXPECT_EQ(hex(run(c(), key, zero_iv, unhex(v.ct), false)), v.pt) << v.key;
    } else {
      // Counter mode over zeros, starting from the plaintext, gives E(pt).
      EXPECT_EQ(hex(run(c(), key, pt, Bytes(bs, 0), true)), v.ct) << v.key << " " << v.pt;
    }
    ++applied;
  }
  for (const StreamVector& v : kStreamVectors) {
    if (std::string(v.cipher) != r.ssh_name) continue;
    Bytes ks = unhex(v.keystream);
    // Encrypting zeros exposes the keystream itself. The offset counts from the first byte that
    // this descriptor puts out under a fresh key, so the run must produce everything before it
    // too.
    Bytes out = run(c(), unhex(v.key), {}, Bytes(v.offset + ks.size(), 0), true);
    EXPECT_EQ(hex(out.data() + v.offset, ks.size()), v.keystream) << v.key << " at " << v.offset;
    ++applied;
  }
  EXPECT_GT(applied, 0) << "no vectors for " << r.ssh_name;
}

TEST_P(SshCipherTest, ChunkedCallsEqualOneCall) {
  // Seeding from the name gives each cipher its own data, while both code paths of one cipher see
  // the same. The value of std::hash depends on the standard library, so a failing trial need not
  // reproduce on another platform.
  Prng rng(std::hash<std::string>()(c()->ssh_name) & 0xffff);
  const size_t bs = c()->block_size;
  for (int trial = 0; trial < 20; ++trial) {
    // The 1 + keeps the data from being empty, and the factor bs keeps it in whole blocks, as the
    // block ciphers demand.
    Bytes key = rng.fill(c()->key_len), iv = iv_for(rng), data = rng.fill(bs * (1 + rng.below(300)));
    std::vector<size_t> pieces;
    for (int i = 0; i < 5; ++i) pieces.push_back(bs * rng.below(20));  // zero-length calls included
    // The random pieces may all come out as zero. This one non-zero entry guarantees that the loop
    // in run() moves forward.
    pieces.push_back(bs);
    // The decrypting pass works on the same random bytes, not on ciphertext. That is fine here,
    // since only the chunked and the single call are compared and any whole blocks can be
    // decrypted.
    for (bool enc : {true, false})
      ASSERT_EQ(hex(run(c(), key, iv, data, enc, pieces)), hex(run(c(), key, iv, data, enc)))
          << (enc ? "encrypt" : "decrypt") << " trial " << trial;
  }
}

TEST_P(SshCipherTest, DecryptInvertsEncrypt) {
  Prng rng(77);
  // The counts lie on and beside 4, 8 and 16, where code that takes several blocks at once has to
  // change over to its remainder handling; 100 covers a longer run with a tail.
  for (size_t blocks : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 100u}) {
    Bytes key = rng.fill(c()->key_len), iv = iv_for(rng), data = rng.fill(blocks * c()->block_size);
    Bytes ct = run(c(), key, iv, data, true);
    // Catches a cipher that does nothing, which the round trip alone would accept. With arcfour
    // and one block this compares a single byte, which a zero keystream byte would leave
    // unchanged, so the outcome there hangs on the fixed seed.
    EXPECT_NE(hex(ct), hex(data));
    EXPECT_EQ(hex(run(c(), key, iv, ct, false)), hex(data)) << blocks << " blocks";
  }
}

// The block ciphers, and of those the counter-mode ones.
std::vector<const SshCipher*> ciphers_where(bool (*keep)(const SshCipher*)) {
  // Called from the initialisers of the two constants below, so ssh_ciphers() has to work before
  // main starts. The result keeps catalogue order.
  std::vector<const SshCipher*> v;
  for (const SshCipher* c : ssh_ciphers())
    if (keep(c)) v.push_back(c);
  return v;
}
const std::vector<const SshCipher*> kBlockCiphers = ciphers_where([](const SshCipher* c) { return c->block_size > 1; });
const std::vector<const SshCipher*> kCounterCiphers =
    ciphers_where([](const SshCipher* c) { return c->block_size > 1 && !(c->flags & SSH_CIPHER_IS_CBC); });

// GoogleTest ties a parameter list to the fixture's name, so these empty classes exist to give
// their tests a narrower set of ciphers. The tests written for SshCipherTest are not repeated
// under them.
class SshBlockCipherTest : public SshCipherTest {};
class SshCounterCipherTest : public SshCipherTest {};

TEST_P(SshBlockCipherTest, PartialBlocksAreRefusedAndChangeNothing) {
  const size_t bs = c()->block_size;
  Prng rng(5);
  Bytes key = rng.fill(c()->key_len), iv = iv_for(rng), data = rng.fill(4 * bs);
  for (bool enc : {true, false}) {
    // One handle takes all the refused calls of a direction, so that a small shift of state in any
    // of them shows up in the full-length call at the end.
    CipherHandle h(c());
    c()->set_key(h.get(), key.data());
    c()->set_iv(h.get(), iv.data());
    // For a 16-byte block these are 1, 15, 17 and 53 bytes, all inside the 64-byte buffer. The
    // last two contain whole blocks, so a cipher that processed those before noticing the odd tail
    // would change the buffer and fail.
    for (size_t len : {size_t(1), bs - 1, bs + 1, 3 * bs + 5}) {
      Bytes buf = data;
      bool ok = enc ? c()->encrypt(h.get(), buf.data(), len) : c()->decrypt(h.get(), buf.data(), len);
      EXPECT_FALSE(ok) << len;
      EXPECT_EQ(hex(buf), hex(data)) << len;
    }
    // The chaining value or counter did not move.
    Bytes buf = data;
    ASSERT_TRUE(enc ? c()->encrypt(h.get(), buf.data(), buf.size()) : c()->decrypt(h.get(), buf.data(), buf.size()));
    // The reference comes from a fresh handle that never saw a refused call, so equality shows
    // that neither the key nor the position was touched.
    EXPECT_EQ(hex(buf), hex(run(c(), key, iv, data, enc)));
  }
}

TEST_P(SshCounterCipherTest, CounterCarriesAcrossWordsAndWrapsAtTheTop) {
  const CipherRow& r = row();
  const size_t bs = r.block_size;
  // The bare block cipher, through the CBC entry of the same cipher and key
  // size from a zero chaining value.
  const SshCipher* ecb = r.algo == std::string("aes")
                             ? ssh_cipher_find(r.key_len == 16 ? "aes128-cbc" : r.key_len == 24 ? "aes192-cbc" : "aes256-cbc")
                             : r.algo == std::string("bf") ? &ssh_blowfish_cbc : &ssh_3des_cbc;
  Prng rng(31);
  Bytes key16 = rng.fill(16), key = rng.fill(r.key_len);
  // The CBC entry for Blowfish takes 16 key bytes and the counter entry 32, so the key must be
  // built to mean the same to both. AES and triple DES have equal lengths on both sides and use
  // the random key directly.
  if (ecb == &ssh_blowfish_cbc) key = widen_key(key16, 32);  // 16 bytes twice: the same schedule
  Bytes ecb_key(key.begin(), key.begin() + ecb->key_len);
  // Every call goes through a new handle with a zero chaining value, so the result is the plain
  // encryption of one block however often it is called.
  auto block_e = [&](const Bytes& in) { return run(ecb, ecb_key, Bytes(bs, 0), in, true); };
  // Starting values: the top of the range, and lows that carry into the
  // next word within a run of blocks (the wide AES-NI groups).
  std::vector<Bytes> starts;
  // Every byte is ff, so the second block already needs the wrap to zero.
  starts.push_back(Bytes(bs, 0xff));
  Bytes s(bs, 0);
  for (size_t i = bs / 2; i < bs; ++i) s[i] = 0xff;
  // With 16-byte blocks the low half is now ffffffff fffffffa. Blocks 0 to 5 use the endings fa to
  // ff, and block 6 is the first to carry into the upper half, in the middle of a group.
  s[bs - 1] = 0xfa;
  starts.push_back(s);
  s[0] = 0x12;
  // This start carries after two blocks instead, and the 12 in the top byte shows that the carry
  // adds to the upper half without disturbing what was there.
  s[bs - 1] = 0xfe;
  starts.push_back(s);
  for (const Bytes& start : starts) {
    const size_t blocks = 20;
    Bytes got = run(c(), key, start, Bytes(blocks * bs, 0), true);
    Bytes ctr = start;
    for (size_t b = 0; b < blocks; ++b) {
      ASSERT_EQ(hex(got.data() + b * bs, bs), hex(block_e(ctr))) << "block " << b << " from " << hex(start);
      // Adds one to the counter as a big-endian number: the last byte goes up first, and the carry
      // moves left only while a byte has wrapped to zero. From all ones every byte wraps and the
      // loop runs off the front, which leaves zero.
      for (size_t i = bs; i-- > 0;)
        if (++ctr[i] != 0) break;
    }
  }
  // All ones wraps to all zeros.
  Bytes two = run(c(), key, Bytes(bs, 0xff), Bytes(2 * bs, 0), true);
  EXPECT_EQ(hex(two.data() + bs, bs), hex(run(c(), key, Bytes(bs, 0), Bytes(bs, 0), true)));
}

TEST_P(SshCipherTest, CodePathsAgreeAndMayBeSwitchedBetweenCalls) {
  Prng rng(8);
  const size_t bs = c()->block_size;
  // Adds up to 101 blocks, enough for several switches of path at up to 20 blocks a call.
  Bytes key = rng.fill(c()->key_len), iv = iv_for(rng), data = rng.fill(64 * bs + 37 * bs);
  for (bool enc : {true, false}) {
    // The reference is computed on the path named by the test parameter, before any switching
    // starts.
    Bytes want = run(c(), key, iv, data, enc);
    CipherHandle h(c());
    c()->set_key(h.get(), key.data());
    if (!iv.empty()) c()->set_iv(h.get(), iv.data());
    Bytes buf = data;
    size_t at = 0;
    bool portable = false;
    while (at < buf.size()) {
      size_t n = std::min(buf.size() - at, bs * (1 + rng.below(20)));
      crypto_force_portable(portable);
      ASSERT_TRUE(enc ? c()->encrypt(h.get(), buf.data() + at, n) : c()->decrypt(h.get(), buf.data() + at, n));
      // Alternates on every call, so the state left in the handle by one implementation must be
      // readable by the other.
      portable = !portable;
      at += n;
    }
    // Puts the parameter's path back before the next direction computes its reference, since the
    // loop may have stopped on either one.
    crypto_force_portable(std::get<1>(GetParam()) == Path::Portable);
    EXPECT_EQ(hex(buf), hex(want));
  }
}

std::string cipher_test_name(const ::testing::TestParamInfo<std::tuple<const SshCipher*, Path>>& info) {
  std::string n = std::get<0>(info.param)->ssh_name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n + "_" + path_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, SshCipherTest,
                         ::testing::Combine(::testing::ValuesIn(ssh_ciphers().begin(), ssh_ciphers().end()),
                                            ::testing::Values(Path::Accelerated, Path::Portable)),
                         cipher_test_name);
INSTANTIATE_TEST_SUITE_P(BlockCiphers, SshBlockCipherTest,
                         ::testing::Combine(::testing::ValuesIn(kBlockCiphers),
                                            ::testing::Values(Path::Accelerated, Path::Portable)),
                         cipher_test_name);
INSTANTIATE_TEST_SUITE_P(CounterModes, SshCounterCipherTest,
                         ::testing::Combine(::testing::ValuesIn(kCounterCiphers),
                                            ::testing::Values(Path::Accelerated, Path::Portable)),
                         cipher_test_name);

// ---- Catalogue -----------------------------------------------------------

TEST(CipherCatalogue, FamiliesOfferTheirNamesInOrder) {
  struct Row {
    int id;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {3, {"aes256-ctr", "aes256-cbc", "rijndael-cbc@lysator.liu.se", "aes192-ctr", "aes192-cbc", "aes128-ctr",
           "aes128-cbc"}},
      {2, {"blowfish-ctr", "blowfish-cbc"}},
      {1, {"3des-ctr", "3des-cbc"}},
      {4, {"des-cbc", "des-cbc@ssh.com"}},
      {5, {"arcfour256", "arcfour128"}},
  };
  // Summing the family sizes and comparing with the catalogue, here 7 + 2 + 2 + 2 + 2 = 15,
  // catches a cipher that was added to one list but not the other.
  size_t total = 0;
  for (const Row& r : rows) {
    const SshCipherFamily* f = ssh_cipher_family(r.id);
    ASSERT_NE(f, nullptr) << r.id;
    std::vector<std::string> got;
    for (const SshCipher* c : f->ciphers()) got.push_back(c->ssh_name);
    // Vectors compare element by element, so the order inside a family is checked as well as its
    // members.
    EXPECT_EQ(got, r.names) << r.id;
    for (const SshCipher* c : f->ciphers()) EXPECT_EQ(row_of(c).family, r.id) << c->ssh_name;
    total += f->count;
  }
  EXPECT_EQ(total, ssh_ciphers().size());
  EXPECT_EQ(ssh_cipher_family(0), nullptr);  // the warning marker
  // These two families exist but stay out of the sum above, because ssh_ciphers() does not list
  // their ciphers.
  EXPECT_EQ(ssh_cipher_family(6), &ssh_chacha20_family);
  EXPECT_EQ(ssh_cipher_family(7), &ssh_aesgcm_family);
  EXPECT_EQ(ssh_cipher_family(8), nullptr);
  EXPECT_EQ(ssh_cipher_family(-1), nullptr);
}

TEST(CipherCatalogue, UnknownNamesFindNothing) {
  // Near misses: lookup must match the whole name with its case, so a prefix, upper case or a
  // trailing space finds nothing.
  for (const char* name : {"", "aes", "AES128-CTR", "aes128-ctr ", "chacha20-poly1305", "none",
                           "arcfour", "3des"})
    EXPECT_EQ(ssh_cipher_find(name), nullptr) << name;
}

// ---- SSH-1 ---------------------------------------------------------------

Bytes ssh1_run(const Ssh1Cipher* c, const Bytes& key, const Bytes& data, bool encrypt,
               const std::vector<size_t>& pieces = {}) {
  // Cuts the data as run() does, but there is no iv to set: the chains start from the state that
  // set_session_key leaves.
  Ssh1CipherHandle h(c);
  c->set_session_key(h.get(), key.data());
  Bytes buf = data;
  size_t at = 0, k = 0;
  while (at < buf.size()) {
    size_t n = pieces.empty() ? buf.size() - at : pieces[k++ % pieces.size()];
    if (n > buf.size() - at) n = buf.size() - at;
    EXPECT_TRUE(encrypt ? c->encrypt(h.get(), buf.data() + at, n) : c->decrypt(h.get(), buf.data() + at, n));
    at += n;
  }
  return buf;
}

// There is no range check; from + n must not exceed b.size().
Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Single-DES CBC from a zero chaining value, through the SSH-2 descriptor.
Bytes des_cbc(const Bytes& key8, const Bytes& data, bool encrypt) {
  return run(&ssh_des_cbc, key8, Bytes(8, 0), data, encrypt);
}

TEST(Ssh1Ciphers, DescribeThemselves) {
  std::vector<std::string> names;
  for (const Ssh1Cipher* c : ssh1_ciphers()) {
    names.push_back(c->display_name);
    EXPECT_EQ(c->block_size, 8u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"triple-DES inner-CBC", "Blowfish-128 CBC", "single-DES CBC"}));
}

TEST(Ssh1Ciphers, TripleDesIsThreeSeparatelyChainedLayers) {
  Prng rng(3);
  Bytes key = rng.fill(32), data = rng.fill(8 * 41);
  Bytes k1 = slice(key, 0, 8), k2 = slice(key, 8, 8), k3 = slice(key, 16, 8);
  // Read from the inside out: encrypt the whole buffer under k1, decrypt it under k2, encrypt it
  // under k3, each layer with its own chain from zero.
  Bytes want = des_cbc(k3, des_cbc(k2, des_cbc(k1, data, true), false), true);
  EXPECT_EQ(hex(ssh1_run(&ssh1_3des, key, data, true)), hex(want));
  // The 328 bytes are cut into 8, 24, 0 and 64 three times over, then 8, 24, 0 and a final 64
  // clipped to 8. All three chaining values have to survive each cut.
  EXPECT_EQ(hex(ssh1_run(&ssh1_3des, key, data, true, {8, 24, 0, 64})), hex(want));
  EXPECT_EQ(hex(ssh1_run(&ssh1_3des, key, want, false, {16, 8})), hex(data));
  // With three equal keys the middle layer undoes the first (both chains
  // start at zero), which leaves single-DES CBC: the layers are composed
  // whole-buffer, not block by block.
  Bytes same = k1;
  same.insert(same.end(), k1.begin(), k1.end());
  same.insert(same.end(), k1.begin(), k1.end());
  same.resize(32, 0);
  EXPECT_EQ(hex(ssh1_run(&ssh1_3des, same, data, true)), hex(des_cbc(k1, data, true)));
  // Outer-CBC triple DES with the same key is single DES too, but with
  // distinct keys the two constructions differ.
  EXPECT_NE(hex(want), hex(run(&ssh_3des_cbc, slice(key, 0, 24), Bytes(8, 0), data, true)));
}

TEST(Ssh1Ciphers, SingleDesIsCbcFromZero) {
  Prng rng(4);
  Bytes key = rng.fill(32), data = rng.fill(8 * 9);
  Bytes k1 = slice(key, 0, 8);
  EXPECT_EQ(hex(ssh1_run(&ssh1_des, key, data, true, {8, 16})), hex(des_cbc(k1, data, true)));
  EXPECT_EQ(hex(ssh1_run(&ssh1_des, key, data, false, {24})), hex(des_cbc(k1, data, false)));
}

TEST(Ssh1Ciphers, DirectionsKeepTheirOwnChainingValues) {
  Prng rng(6);
  for (const Ssh1Cipher* c : ssh1_ciphers()) {
    Bytes key = rng.fill(32), a = rng.fill(8 * 5), b = rng.fill(8 * 3);
    Ssh1CipherHandle h(c);
    c->set_session_key(h.get(), key.data());
    // y is made by a separate handle, so it is a ciphertext whose chain starts at zero. It
    // decrypts correctly through h only if the decrypting chain there is still at zero after the
    // encryption of x.
    Bytes x = a, y = ssh1_run(c, key, b, true);
    ASSERT_TRUE(c->encrypt(h.get(), x.data(), x.size()));
    // Decrypting in between must not disturb the encrypting chain.
    ASSERT_TRUE(c->decrypt(h.get(), y.data(), y.size()));
    EXPECT_EQ(hex(y), hex(b)) << c->display_name;
    Bytes more = rng.fill(16), joined = a;
    joined.insert(joined.end(), more.begin(), more.end());
    ASSERT_TRUE(c->encrypt(h.get(), more.data(), more.size()));
    x.insert(x.end(), more.begin(), more.end());
    // The two encrypting calls, 40 and then 16 bytes, must equal one call over the joined 56
    // bytes, which fails if the decryption between them moved the encrypting chain.
    EXPECT_EQ(hex(x), hex(ssh1_run(c, key, joined, true))) << c->display_name;
    // Seven bytes are less than a block: the call must refuse them and leave them as they were.
    Bytes odd(7, 1);
    EXPECT_FALSE(c->encrypt(h.get(), odd.data(), odd.size()));
    EXPECT_EQ(hex(odd), hex(Bytes(7, 1)));
  }
}

// Reverses the bytes of each 32-bit word: SSH-1 Blowfish's halves are
// little-endian where SSH-2's are big-endian.
Bytes swap_words(Bytes b) {
  // Turns 01020304 into 04030201. Applying it twice restores the input, and one to three bytes
  // left over at the end stay as they are.
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    std::swap(b[i], b[i + 3]);
    std::swap(b[i + 1], b[i + 2]);
  }
  return b;
}

TEST(Ssh1Ciphers, BlowfishReadsHalvesLeastSignificantByteFirst) {
  Prng rng(9);
  Bytes key = rng.fill(32);
  // The bare cipher with the whole 32-byte key: SDCTR over zeros from the block.
  auto bare = [&](const Bytes& blk) { return run(&ssh_blowfish_ctr, key, blk, Bytes(8, 0), true); };
  Bytes block = unhex("0102030405060708");
  // The cipher sees 04030201 08070605: left half's top byte 04, right's 08.
  Bytes want = swap_words(bare(unhex("0403020108070605")));
  EXPECT_EQ(hex(ssh1_run(&ssh1_blowfish, key, block, true)), hex(want));
  // And chains in CBC.
  Bytes data = rng.fill(8 * 6);
  Bytes ct = ssh1_run(&ssh1_blowfish, key, data, true, {8, 16});
  Bytes prev(8, 0);
  for (size_t i = 0; i < data.size(); i += 8) {
    Bytes x = slice(data, i, 8);
    for (int j = 0; j < 8; ++j) x[j] ^= prev[j];
    // The chaining value is kept in the byte order of the output, because the XOR above works on
    // unswapped data. Only the input and output of the bare cipher are swapped.
    prev = swap_words(bare(swap_words(x)));
    ASSERT_EQ(hex(slice(ct, i, 8)), hex(prev)) << i;
  }
  EXPECT_EQ(hex(ssh1_run(&ssh1_blowfish, key, ct, false, {24, 8})), hex(data));
}

// ---- Fixed-purpose decryptors ----------------------------------------------

class FixedDecryptors : public ::testing::TestWithParam<Path> {
  PathGuard guard_{GetParam()};
};

TEST_P(FixedDecryptors, AesBlobIsCbcFromZero) {
  Prng rng(10);
  Bytes key = rng.fill(32), data = rng.fill(16 * 13);
  Bytes ct = run(&ssh_aes256_cbc, key, Bytes(16, 0), data, true);
  Bytes buf = ct;
  ASSERT_TRUE(aes256_cbc_decrypt_blob(key.data(), buf.data(), buf.size()));
  EXPECT_EQ(hex(buf), hex(data));
  // The decryptors work in place, so the buffer is filled again with ciphertext before the refusal
  // is tested.
  buf = ct;
  // 17 bytes are one block and one byte more. The buffer must stay untouched, including the
  // complete first block.
  EXPECT_FALSE(aes256_cbc_decrypt_blob(key.data(), buf.data(), 17));
  EXPECT_EQ(hex(buf), hex(ct));
  EXPECT_TRUE(aes256_cbc_decrypt_blob(key.data(), buf.data(), 0));
}

TEST_P(FixedDecryptors, TripleDesBlobUsesTheFirstKeyTwice) {
  Prng rng(11);
  Bytes key16 = rng.fill(16), data = rng.fill(8 * 11);
  Bytes session = key16;
  // Lays the session key out as K1, K2, K1 and pads it with zeros to 32 bytes, so that the SSH-1
  // cipher encrypts under the two-key form that the blob decryptor reverses from 16 bytes.
  session.insert(session.end(), key16.begin(), key16.begin() + 8);
  session.resize(32, 0);
  Bytes ct = ssh1_run(&ssh1_3des, session, data, true);
  Bytes buf = ct;
  ASSERT_TRUE(des3_ssh1_decrypt_blob(key16.data(), buf.data(), buf.size()));
  EXPECT_EQ(hex(buf), hex(data));
  buf = ct;
  EXPECT_FALSE(des3_ssh1_decrypt_blob(key16.data(), buf.data(), 12));
  EXPECT_EQ(hex(buf), hex(ct));
}

TEST_P(FixedDecryptors, XdmSpreadsFiftySixKeyBitsOverEightBytes) {
  struct Row {
    const char* key7;
    const char* key8;
  };
  // Each group of seven key bits fills the top of one output byte and the lowest bit stays zero.
  // For fedcba98765432 the first seven bits are 1111111, giving fe; the next seven are 0110111,
  // giving 6e. A lone final bit lands at 02, not 01.
  const Row rows[] = {
      {"00000000000000", "0000000000000000"},
      {"ffffffffffffff", "fefefefefefefefe"},
      {"80000000000000", "8000000000000000"},
      {"00000000000001", "0000000000000002"},
      {"01020408102040", "0080808080808080"},
      {"fedcba98765432", "fe6e2e5286b25064"},
  };
  Prng rng(12);
  for (const Row& r : rows) {
    Bytes data = rng.fill(24), buf = data;
    // The function takes no length; the comparison below shows it handles exactly these 24 bytes,
    // three CBC blocks from zero. The temporary key vector lives until the call has returned, so
    // the pointer into it stays valid.
    des_xdm_decrypt(unhex(r.key7).data(), buf.data());
    EXPECT_EQ(hex(buf), hex(des_cbc(unhex(r.key8), data, false))) << r.key7;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, FixedDecryptors, ::testing::Values(Path::Accelerated, Path::Portable),
                         [](const auto& info) { return std::string(path_name(info.param)); });

}  // namespace
