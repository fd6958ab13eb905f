// Arcfour (the RC4 stream cipher) as SSH-2 uses it: a 16- or 32-byte key,
// then the first 1536 bytes of keystream thrown away (RFC 4345), because
// RC4's early output is biased towards its key.
#include <bit>
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/cipher_internal.h"

using namespace cipherimpl;

namespace {

// The state bytes are held in words: byte stores followed by loads of the
// same or neighbouring entries stall store forwarding on some processors.
struct ArcfourContext {
  uint32_t s[256];
  uint32_t i, j;
};
ArcfourContext* ctx(CipherContext* c) { return reinterpret_cast<ArcfourContext*>(c); }

void keystream_xor(ArcfourContext* c, uint8_t* buf, size_t len) {
  uint32_t* s = c->s;
  uint32_t i = c->i, j = c->j;
  size_t n = 0;
  // Eight keystream bytes gathered into a word, then one load and store of
  // the data: the state's loads and stores are what limit the speed.
  for (; n + 8 <= len; n += 8) {
    uint64_t ks = 0;
    for (int b = 0; b < 8; ++b) {
      i = (i + 1) & 255;
      uint32_t x = s[i];
      j = (j + x) & 255;
      uint32_t y = s[j];
      s[i] = y;
      s[j] = x;
      ks |= uint64_t(s[(x + y) & 255] & 255) << (8 * b);
    }
    uint64_t d;
    std::memcpy(&d, buf + n, 8);
    if constexpr (std::endian::native == std::endian::big) ks = __builtin_bswap64(ks);
    d ^= ks;  // byte b of ks onto buf[n + b]
    std::memcpy(buf + n, &d, 8);
  }
  for (; n < len; ++n) {
    i = (i + 1) & 255;
    uint32_t x = s[i];
    j = (j + x) & 255;
    uint32_t y = s[j];
    s[i] = y;
    s[j] = x;
    buf[n] ^= static_cast<uint8_t>(s[(x + y) & 255]);
  }
  c->i = i;
  c->j = j;
}

void arcfour_key(ArcfourContext* c, const uint8_t* key, size_t len) {
  for (int n = 0; n < 256; ++n) c->s[n] = static_cast<uint32_t>(n);
  uint32_t j = 0;
  size_t k = 0;
  for (int n = 0; n < 256; ++n) {
    uint32_t t = c->s[n];
    j = (j + t + key[k]) & 255;
    c->s[n] = c->s[j];
    c->s[j] = t;
    k = k + 1 == len ? 0 : k + 1;
  }
  c->i = c->j = 0;
  uint8_t discard[256];
  for (int n = 0; n < 1536 / 256; ++n) {
    std::memset(discard, 0, sizeof discard);
    keystream_xor(c, discard, sizeof discard);
  }
  secure_wipe(discard, sizeof discard);
}

CipherContext* arcfour_make() {
  auto* c = context_new<ArcfourContext>();
  uint8_t zero[16] = {};
  arcfour_key(c, zero, 16);
  return reinterpret_cast<CipherContext*>(c);
}
void arcfour_free(CipherContext* c) { context_free(ctx(c)); }
// A stream cipher has no IV.
void arcfour_set_iv(CipherContext*, const uint8_t*) {}
template <size_t KeyLen>
void arcfour_set_key(CipherContext* c, const uint8_t* key) {
  arcfour_key(ctx(c), key, KeyLen);
}
bool arcfour_crypt(CipherContext* c, uint8_t* buf, size_t len) {
  keystream_xor(ctx(c), buf, len);
  return true;
}

}  // namespace

constexpr SshCipher ssh_arcfour256 = {arcfour_make,        arcfour_free,  arcfour_set_iv,
                                      arcfour_set_key<32>, arcfour_crypt, arcfour_crypt,
                                      "arcfour256",        1,             256,
                                      0,                   "Arcfour-256", 32};
constexpr SshCipher ssh_arcfour128 = {arcfour_make,        arcfour_free,  arcfour_set_iv,
                                      arcfour_set_key<16>, arcfour_crypt, arcfour_crypt,
                                      "arcfour128",        1,             128,
                                      0,                   "Arcfour-128", 16};
