// OpenSSL's EVP ciphers as an oracle for every cipher descriptor: random
// keys, IVs and lengths, fed in random pieces, both directions, on both code
// paths. The SSH-specific constructions (SDCTR for Blowfish and triple DES,
// Arcfour's discard, SSH-1's inner CBC and byte order) are built here from
// OpenSSL's plain modes. Host build only.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>
#include <vector>

#include "crypto/cipher.h"
#include "tests/crypto/crypto_test_util.h"

using namespace cryptotest;

namespace {

using Bytes = std::vector<uint8_t>;

// DES, Blowfish and RC4 live in OpenSSL's legacy provider; both providers
// are unloaded again at exit so that the leak checker sees nothing left.
void load_providers() {
  struct Providers {
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading any provider explicitly stops OpenSSL from falling back to the default one by
    // itself, so AES would be missing without this line.
    OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
    ~Providers() {
      if (legacy) OSSL_PROVIDER_unload(legacy);
      if (deflt) OSSL_PROVIDER_unload(deflt);
    }
  };
  // A function-local static: the first call loads the providers, later calls do nothing, and the
  // destructor runs at program exit.
  static Providers loaded;
  (void)loaded;
}

// One EVP operation over data, padding off; key_len given explicitly for
// the variable-length ciphers.
Bytes evp(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
  load_providers();
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EXPECT_NE(c, nullptr) << name;
  if (!c) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Initialisation takes two steps, because the key length has to be settled before the key is
  // read. The first call fixes the cipher and direction, and the second supplies key and IV, with
  // -1 keeping the direction.
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, c, nullptr, nullptr, nullptr, encrypt ? 1 : 0));
  EXPECT_EQ(1, EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())));
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1));
  // Without padding the output is as long as the input, but a block mode then needs whole blocks:
  // EVP_CipherFinal_ex fails on a leftover part.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(data.size() + 32);
  int n = 0, m = 0;
  EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &m));
  out.resize(static_cast<size_t>(n + m));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return out;
}

// SDCTR from an ECB cipher: E(counter), E(counter + 1), ... XORed in.
Bytes evp_sdctr(const char* ecb, const Bytes& key, Bytes ctr, const Bytes& data) {
  const size_t bs = ctr.size();
  Bytes counters;
  for (size_t i = 0; i < data.size(); i += bs) {
    counters.insert(counters.end(), ctr.begin(), ctr.end());
    // Adds one to the counter as a big-endian number, moving left only while a byte wraps to zero:
    // 00 ff becomes 01 00, and all ff returns to all zeros.
    for (size_t b = bs; b-- > 0;)
      if (++ctr[b] != 0) break;
  }
  // The block cipher always encrypts here, even when the caller is decrypting, because both
  // directions XOR the same keystream.
  Bytes ks = evp(ecb, key, {}, counters, true), out = data;
  for (size_t i = 0; i < out.size(); ++i) out[i] ^= ks[i];
  return out;
}

// What the descriptor must produce, from OpenSSL.
Bytes oracle(const SshCipher* c, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
  std::string n = c->ssh_name;
  // Counter mode is its own inverse, so these lines pass true and ignore encrypt; the CBC lines
  // have to pass it on.
  if (n == "aes128-ctr") return evp("AES-128-CTR", key, iv, data, true);
  if (n == "aes192-ctr") return evp("AES-192-CTR", key, iv, data, true);
  if (n == "aes256-ctr") return evp("AES-256-CTR", key, iv, data, true);
  if (n == "aes128-cbc") return evp("AES-128-CBC", key, iv, data, encrypt);
  if (n == "aes192-cbc") return evp("AES-192-CBC", key, iv, data, encrypt);
  if (n == "aes256-cbc" || n == "rijndael-cbc@lysator.liu.se") return evp("AES-256-CBC", key, iv, data, encrypt);
  if (n == "blowfish-cbc") return evp("BF-CBC", key, iv, data, encrypt);
  if (n == "blowfish-ctr") return evp_sdctr("BF-ECB", key, iv, data);
  if (n == "3des-cbc") return evp("DES-EDE3-CBC", key, iv, data, encrypt);
  if (n == "3des-ctr") return evp_sdctr("DES-EDE3-ECB", key, iv, data);
  if (n == "des-cbc" || n == "des-cbc@ssh.com") return evp("DES-CBC", key, iv, data, encrypt);
  // Arcfour: RC4 with the first 1536 bytes of keystream dropped.
  Bytes padded(1536, 0);
  // RC4 output depends on position, so 1536 zero bytes in front use up the discarded keystream,
  // and their output is cut off again below. Any name not matched above ends up here.
  padded.insert(padded.end(), data.begin(), data.end());
  Bytes out = evp("RC4", key, {}, padded, true);
  return Bytes(out.begin() + 1536, out.end());
}

class CipherOracle : public ::testing::TestWithParam<std::tuple<const SshCipher*, Path>> {
 protected:
  const SshCipher* c() const { return std::get<0>(GetParam()); }
  // Being a member, the guard lasts as long as the fixture object and so covers the whole test
  // body.
  PathGuard guard_{std::get<1>(GetParam())};
};

TEST_P(CipherOracle, RandomKeysLengthsAndSplitPoints) {
  Prng rng(std::hash<std::string>()(c()->ssh_name) & 0xfffff);
  const size_t bs = c()->block_size;
  for (int trial = 0; trial < 60; ++trial) {
    // A block size of 1 marks a stream cipher, which gets no IV here.
    Bytes key = rng.fill(c()->key_len), iv = bs > 1 ? rng.fill(bs) : Bytes{};
    // Trials 9, 19, 29 and so on draw from a range of about 40000 bytes, the others from about
    // 600, so long runs are covered at little cost.
    size_t blocks = trial % 10 == 9 ? rng.below(40000 / bs) : rng.below(600 / bs + 1);
    Bytes data = rng.fill(blocks * bs);
    for (bool enc : {true, false}) {
      Bytes want = oracle(c(), key, iv, data, enc);
      CipherHandle h(c());
      c()->set_key(h.get(), key.data());
      if (bs > 1) c()->set_iv(h.get(), iv.data());
      Bytes buf = data;
      size_t at = 0;
      while (at < buf.size()) {
        // Pieces are whole blocks, and so is the remainder, since the total is a multiple of bs.
        // The result matches only if the handle carries its chaining value, counter or keystream
        // position from one call to the next.
        size_t n = std::min(buf.size() - at, bs * rng.below(200 / bs + 2));
        ASSERT_TRUE(enc ? c()->encrypt(h.get(), buf.data() + at, n) : c()->decrypt(h.get(), buf.data() + at, n));
        at += n;
      }
      ASSERT_EQ(hex(buf), hex(want)) << (enc ? "encrypt " : "decrypt ") << data.size() << " bytes, trial "
                                     << trial;
    }
  }
}

std::string oracle_name(const ::testing::TestParamInfo<std::tuple<const SshCipher*, Path>>& info) {
  std::string n = std::get<0>(info.param)->ssh_name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n + "_" + path_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Catalogue, CipherOracle,
                         ::testing::Combine(::testing::ValuesIn(ssh_ciphers().begin(), ssh_ciphers().end()),
                                            ::testing::Values(Path::Accelerated, Path::Portable)),
                         oracle_name);

// ---- SSH-1 and the fixed-purpose decryptors ---------------------------------

Bytes slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Reverses the bytes within each 4-byte word, so 01 02 03 04 becomes 04 03 02 01. Applying it
// twice restores the input.
Bytes swap_words(Bytes b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    std::swap(b[i], b[i + 3]);
    std::swap(b[i + 1], b[i + 2]);
  }
  return b;
}

// SSH-1 directions from OpenSSL: inner-CBC triple DES as three DES-CBC
// passes, Blowfish as BF-CBC on byte-swapped words.
Bytes ssh1_oracle(const Ssh1Cipher* c, const Bytes& key, const Bytes& data, bool encrypt) {
  const Bytes zero(8, 0);
  if (c == &ssh1_des) return evp("DES-CBC", slice(key, 0, 8), zero, data, encrypt);
  // The words are swapped on the way in and again on the way out; the zero IV reads the same
  // either way.
  if (c == &ssh1_blowfish) return swap_words(evp("BF-CBC", key, zero, swap_words(data), encrypt));
  // Inner CBC chains each DES pass separately from its own zero IV, unlike DES-EDE3-CBC with its
  // single outer chain. Encryption runs k1 forwards, k2 backwards, k3 forwards; decryption undoes
  // the passes from k3 to k1.
  Bytes k1 = slice(key, 0, 8), k2 = slice(key, 8, 8), k3 = slice(key, 16, 8);
  if (encrypt)
    return evp("DES-CBC", k3, zero, evp("DES-CBC", k2, zero, evp("DES-CBC", k1, zero, data, true), false), true);
  return evp("DES-CBC", k1, zero, evp("DES-CBC", k2, zero, evp("DES-CBC", k3, zero, data, false), true), false);
}

TEST(Ssh1CipherOracle, RandomKeysLengthsAndSplitPoints) {
  Prng rng(2024);
  for (const Ssh1Cipher* c : ssh1_ciphers()) {
    for (int trial = 0; trial < 40; ++trial) {
      Bytes key = rng.fill(SSH1_SESSION_KEY_LEN), data = rng.fill(8 * rng.below(400));
      for (bool enc : {true, false}) {
        // A new handle for each direction, so that no chaining state is left over from the
        // encrypting run.
        Ssh1CipherHandle h(c);
        c->set_session_key(h.get(), key.data());
        Bytes buf = data;
        size_t at = 0;
        while (at < buf.size()) {
          size_t n = std::min(buf.size() - at, size_t(8) * rng.below(30));
          ASSERT_TRUE(enc ? c->encrypt(h.get(), buf.data() + at, n) : c->decrypt(h.get(), buf.data() + at, n));
          at += n;
        }
        ASSERT_EQ(hex(buf), hex(ssh1_oracle(c, key, data, enc))) << c->display_name << " trial " << trial;
      }
    }
  }
}

class FixedDecryptorOracle : public ::testing::TestWithParam<Path> {
  PathGuard guard_{GetParam()};
};

TEST_P(FixedDecryptorOracle, BlobsAndXdm) {
  Prng rng(4242);
  for (int trial = 0; trial < 40; ++trial) {
    Bytes key = rng.fill(32), data = rng.fill(16 * rng.below(200));
    Bytes buf = data;
    ASSERT_TRUE(aes256_cbc_decrypt_blob(key.data(), buf.data(), buf.size()));
    // The blob decryptor takes no IV argument, and the comparison fixes what that means: CBC from
    // an all-zero IV.
    ASSERT_EQ(hex(buf), hex(evp("AES-256-CBC", key, Bytes(16, 0), data, false)));

    // Builds a two-key triple DES key in three-key form: bytes 0-7, 8-15 and then 0-7 again. The
    // zeros after byte 24 only fill up the session key and are not read by the triple-DES oracle.
    Bytes key16 = slice(key, 0, 16), session = key16;
    session.insert(session.end(), key16.begin(), key16.begin() + 8);
    session.resize(32, 0);
    buf = data;
    ASSERT_TRUE(des3_ssh1_decrypt_blob(key16.data(), buf.data(), buf.size()));
    ASSERT_EQ(hex(buf), hex(ssh1_oracle(&ssh1_3des, session, data, false)));

    Bytes key7 = slice(key, 0, 7), x = rng.fill(24), y = x;
    des_xdm_decrypt(key7.data(), y.data());
    // Gathers the 7 key bytes into one 56-bit number, then deals it out as eight groups of 7 bits,
    // from shift 49 down to 0. Each group moves up one place, leaving the parity bit that DES
    // ignores at zero: seven bytes of ff give eight of fe.
    uint64_t bits = 0;
    for (uint8_t b : key7) bits = bits << 8 | b;
    Bytes key8;
    for (int i = 0; i < 8; ++i) key8.push_back(static_cast<uint8_t>(((bits >> (49 - 7 * i)) & 0x7f) << 1));
    ASSERT_EQ(hex(y), hex(evp("DES-CBC", key8, Bytes(8, 0), x, false)));
  }
}

INSTANTIATE_TEST_SUITE_P(BothPaths, FixedDecryptorOracle, ::testing::Values(Path::Accelerated, Path::Portable),
                         [](const auto& info) { return std::string(path_name(info.param)); });

}  // namespace
