// Arcfour (the RC4 stream cipher) as SSH-2 uses it: a 16- or 32-byte key,
// then the first 1536 bytes of keystream thrown away (RFC 4345), because
// RC4's early output is biased towards its key.
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/cipher_internal.h"

using namespace cipherimpl;

namespace {

struct ArcfourContext {
  uint8_t s[256];
  uint8_t i, j;
};
ArcfourContext* ctx(CipherContext* c) { return reinterpret_cast<ArcfourContext*>(c); }

void keystream_xor(ArcfourContext* c, uint8_t* buf, size_t len) {
  uint8_t* s = c->s;
  uint8_t i = c->i, j = c->j;
  for (size_t n = 0; n < len; ++n) {
    i = static_cast<uint8_t>(i + 1);
    uint8_t x = s[i];
    j = static_cast<uint8_t>(j + x);
    uint8_t y = s[j];
    s[i] = y;
    s[j] = x;
    buf[n] ^= s[static_cast<uint8_t>(x + y)];
  }
  c->i = i;
  c->j = j;
}

void arcfour_key(ArcfourContext* c, const uint8_t* key, size_t len) {
  for (int n = 0; n < 256; ++n) c->s[n] = static_cast<uint8_t>(n);
  uint8_t j = 0;
  size_t k = 0;
  for (int n = 0; n < 256; ++n) {
    uint8_t t = c->s[n];
    j = static_cast<uint8_t>(j + t + key[k]);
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
