// PBKDF2 (RFC 8018 5.2) over HMAC-SHA1 and HMAC-SHA256, with the HMAC pads
// hashed once per key so that each iteration costs two compressions, and
// OpenSSL's EVP_BytesToKey with MD5 for the legacy PEM encryption headers.
#include <cstring>

#include "crypto/hash.h"
#include "crypto/kdf.h"
#include "util/secure.h"

namespace {

// Derives keys from passwords, by PBKDF2 over a choice of hash and by OpenSSL's MD5 scheme.
// Sha1Ops and Sha256Ops give the hash functions one shape, so that the Hmac and pbkdf2 templates
// serve both. Hmac absorbs the password once into two saved states; pbkdf2 copies these for each
// PRF call and XORs the results into output blocks. openssl_bytes_to_key_md5 uses neither template
// and chains plain MD5 digests.
struct Sha1Ops {
  using State = Sha1State;
  static constexpr size_t kLen = SHA1_LEN;
  static void init(State* s) { sha1_init(s); }
  static void update(State* s, const void* p, size_t n) { sha1_update(s, p, n); }
  static void final(State* s, uint8_t* out) { sha1_final(s, out); }
  static void simple(const void* p, size_t n, uint8_t* out) { sha1_simple(p, n, out); }
};
struct Sha256Ops {
  using State = Sha256State;
  static constexpr size_t kLen = SHA256_LEN;
  static void init(State* s) { sha256_init(s); }
  static void update(State* s, const void* p, size_t n) { sha256_update(s, p, n); }
  static void final(State* s, uint8_t* out) { sha256_final(s, out); }
  static void simple(const void* p, size_t n, uint8_t* out) { sha256_simple(p, n, out); }
};

// HMAC (RFC 2104) keyed once: the states after the inner and outer pads.
template <typename H>
struct Hmac {
  typename H::State inner, outer;
  Hmac(const void* key, size_t key_len) {
    uint8_t k[64] = {};
    // Keys longer than the 64-byte hash block are replaced by their digest; shorter ones stay
    // padded with the zeros k starts with. An empty key skips memcpy, so its pointer is not read.
    if (key_len > 64) H::simple(key, key_len, k);
    else if (key_len) std::memcpy(k, key, key_len);
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
    H::init(&inner);
    H::update(&inner, pad, 64);
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
    H::init(&outer);
    H::update(&outer, pad, 64);
    secure_wipe(k, sizeof k);
    secure_wipe(pad, sizeof pad);
  }
  ~Hmac() {
    secure_wipe(&inner, sizeof inner);
    secure_wipe(&outer, sizeof outer);
  }
  // out = HMAC(a || b).
  void mac(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len, uint8_t* out) const {
    // Works on a copy: the saved inner and outer states must stay as the constructor left them for
    // the next call.
    typename H::State s = inner;
    H::update(&s, a, a_len);
    if (b_len) H::update(&s, b, b_len);
    uint8_t ih[H::kLen];
    H::final(&s, ih);
    s = outer;
    H::update(&s, ih, sizeof ih);
    H::final(&s, out);
    secure_wipe(ih, sizeof ih);
  }
};

template <typename H>
bool pbkdf2(const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len,
            uint32_t iterations, uint8_t* key, size_t key_len) {
  if (iterations < 1 || key_len == 0 || key_len > 1024) return false;
  Hmac<H> prf(pass, pass_len);
  uint8_t u[H::kLen], t[H::kLen];
  WipeOnExit w1(u, sizeof u), w2(t, sizeof t);
  // Block numbers start at 1, as the standard requires, and are hashed as four big-endian bytes.
  for (uint32_t block = 1, done = 0; done < key_len; ++block) {
    const uint8_t be[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                           static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    // U_1 = PRF(P, S || INT(i)); the salt is hashed with the counter.
    typename H::State s = prf.inner;
    H::update(&s, salt, salt_len);
    H::update(&s, be, 4);
    uint8_t ih[H::kLen];
    H::final(&s, ih);
    s = prf.outer;
    H::update(&s, ih, sizeof ih);
    H::final(&s, u);
    secure_wipe(ih, sizeof ih);
    std::memcpy(t, u, sizeof t);
    // U_1 is already in t, so counting starts at 1 and a single iteration skips this loop.
    for (uint32_t i = 1; i < iterations; ++i) {
      // Input and output may share u because mac has absorbed the input before it writes the
      // result.
      prf.mac(u, sizeof u, nullptr, 0, u);
      for (size_t b = 0; b < sizeof t; ++b) t[b] ^= u[b];
    }
    // The last block may be used in part: a 48-byte key with SHA-1 takes 20, 20 and 8 bytes.
    size_t n = key_len - done < H::kLen ? key_len - done : H::kLen;
    std::memcpy(key + done, t, n);
    done += static_cast<uint32_t>(n);
  }
  return true;
}

}  // namespace

bool pbkdf2_hmac_sha1(const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len,
                      uint32_t iterations, uint8_t* key, size_t key_len) {
  return pbkdf2<Sha1Ops>(pass, pass_len, salt, salt_len, iterations, key, key_len);
}

bool pbkdf2_hmac_sha256(const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len,
                        uint32_t iterations, uint8_t* key, size_t key_len) {
  return pbkdf2<Sha256Ops>(pass, pass_len, salt, salt_len, iterations, key, key_len);
}

void openssl_bytes_to_key_md5(const void* pass, size_t pass_len, const uint8_t salt[8],
                              uint8_t* key, size_t key_len) {
  uint8_t d[MD5_LEN];
  WipeOnExit w(d, sizeof d);
  // Output stops at 64 bytes, four digests. A 24-byte key takes 16 bytes from the first digest and
  // 8 from the second.
  for (size_t done = 0; done < key_len && done < 64;) {
    Md5State s;
    md5_init(&s);
    // Each digest after the first also covers the one before it, so d must keep its value between
    // rounds.
    if (done) md5_update(&s, d, sizeof d);
    md5_update(&s, pass, pass_len);
    md5_update(&s, salt, 8);
    md5_final(&s, d);
    size_t n = key_len - done < MD5_LEN ? key_len - done : MD5_LEN;
    std::memcpy(key + done, d, n);
    done += n;
  }
}
