// bcrypt_pbkdf, the key derivation of OpenSSH's private key files: PBKDF2's
// shape with SHA-512 prehashing and "bcrypt_hash" as the PRF, which is
// Blowfish's expensive key schedule (Provos and Mazieres, 1999) over the
// hashed passphrase and salt, then 64 encryptions of a fixed text. The
// output bytes are spread across the blocks rather than taken block by
// block, as OpenBSD's definition has it.
#include <cstring>

#include "crypto/blowfish_tables.h"
#include "crypto/hash.h"
#include "crypto/kdf.h"
#include "util/secure.h"

namespace {

struct Eks {
  uint32_t p[18];
  uint32_t s[4][256];
};

inline uint32_t f(const Eks* k, uint32_t x) {
  return ((k->s[0][x >> 24] + k->s[1][(x >> 16) & 255]) ^ k->s[2][(x >> 8) & 255]) +
         k->s[3][x & 255];
}

inline void encipher(const Eks* k, uint32_t& l, uint32_t& r) {
  uint32_t xl = l ^ k->p[0], xr = r;
  for (int i = 1; i < 16; i += 2) {
    xr ^= f(k, xl) ^ k->p[i];
    xl ^= f(k, xr) ^ k->p[i + 1];
  }
  xr ^= k->p[17];
  l = xr;
  r = xl;
}

// The next four bytes of data as a big-endian word, cycling through it.
inline uint32_t stream_word(const uint8_t* data, size_t len, size_t& j) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w = w << 8 | data[j];
    j = j + 1 == len ? 0 : j + 1;
  }
  return w;
}

// The key schedule with the key XORed into P and, when salt is given, the
// salt XORed into each block before it is encrypted.
void expand(Eks* k, const uint8_t* salt, size_t salt_len, const uint8_t* key, size_t key_len) {
  size_t j = 0;
  for (uint32_t& w : k->p) w ^= stream_word(key, key_len, j);
  j = 0;
  uint32_t l = 0, r = 0;
  auto next = [&](uint32_t* out) {
    if (salt) {
      l ^= stream_word(salt, salt_len, j);
      r ^= stream_word(salt, salt_len, j);
    }
    encipher(k, l, r);
    out[0] = l;
    out[1] = r;
  };
  for (int i = 0; i < 18; i += 2) next(&k->p[i]);
  for (auto& box : k->s)
    for (int i = 0; i < 256; i += 2) next(&box[i]);
  secure_wipe(&l, sizeof l);
  secure_wipe(&r, sizeof r);
}

constexpr size_t kHashLen = 32;

void bcrypt_hash(const uint8_t sha2pass[64], const uint8_t sha2salt[64], uint8_t out[kHashLen]) {
  Eks* k = new Eks;
  std::memcpy(k->p, cipherimpl::blowfish_init_p, sizeof k->p);
  std::memcpy(k->s, cipherimpl::blowfish_init_s, sizeof k->s);
  expand(k, sha2salt, 64, sha2pass, 64);
  for (int i = 0; i < 64; ++i) {
    expand(k, nullptr, 0, sha2salt, 64);
    expand(k, nullptr, 0, sha2pass, 64);
  }
  static const uint8_t kText[kHashLen + 1] = "OxychromaticBlowfishSwatDynamite";
  uint32_t cdata[8];
  size_t j = 0;
  for (uint32_t& w : cdata) w = stream_word(kText, kHashLen, j);
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 8; b += 2) encipher(k, cdata[b], cdata[b + 1]);
  for (int i = 0; i < 8; ++i) {
    out[4 * i + 0] = static_cast<uint8_t>(cdata[i]);
    out[4 * i + 1] = static_cast<uint8_t>(cdata[i] >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(cdata[i] >> 16);
    out[4 * i + 3] = static_cast<uint8_t>(cdata[i] >> 24);
  }
  secure_wipe(cdata, sizeof cdata);
  secure_wipe(k, sizeof *k);
  delete k;
}

}  // namespace

bool bcrypt_pbkdf(const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len,
                  uint32_t rounds, uint8_t* key, size_t key_len) {
  if (rounds < 1 || pass_len == 0 || salt_len == 0 || salt_len > (1u << 20) || key_len == 0 ||
      key_len > kHashLen * kHashLen)
    return false;
  const size_t stride = (key_len + kHashLen - 1) / kHashLen;
  size_t amt = (key_len + stride - 1) / stride;
  uint8_t sha2pass[64], sha2salt[64], tmp[kHashLen], out[kHashLen];
  WipeOnExit w1(sha2pass, sizeof sha2pass), w2(sha2salt, sizeof sha2salt), w3(tmp, sizeof tmp),
      w4(out, sizeof out);
  sha512_simple(pass, pass_len, sha2pass);
  size_t left = key_len;
  for (uint32_t count = 1; left > 0; ++count) {
    const uint8_t cs[4] = {static_cast<uint8_t>(count >> 24), static_cast<uint8_t>(count >> 16),
                           static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    Sha512State s;
    sha512_init(&s);
    sha512_update(&s, salt, salt_len);
    sha512_update(&s, cs, 4);
    sha512_final(&s, sha2salt);
    bcrypt_hash(sha2pass, sha2salt, tmp);
    std::memcpy(out, tmp, sizeof out);
    for (uint32_t i = 1; i < rounds; ++i) {
      sha512_simple(tmp, sizeof tmp, sha2salt);
      bcrypt_hash(sha2pass, sha2salt, tmp);
      for (size_t b = 0; b < sizeof out; ++b) out[b] ^= tmp[b];
    }
    if (amt > left) amt = left;
    size_t i = 0;
    for (; i < amt; ++i) {
      size_t dest = i * stride + (count - 1);
      if (dest >= key_len) break;
      key[dest] = out[i];
    }
    left -= i;
  }
  return true;
}
