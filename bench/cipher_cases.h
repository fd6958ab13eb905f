// The cipher benchmark's cases, shared by the native program (which times
// OpenSSL beside them) and the Win32 one run under Wine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/harness.h"
#include "crypto/cipher.h"

namespace bench {

struct CipherCase {
  const char* name;        // figure name
  const SshCipher* cipher;
  bool decrypt;
  bool aes;                // has an AES-NI path (and a portable figure)
  const char* evp_name;    // OpenSSL's name for the same thing
};

inline const CipherCase kCipherCases[] = {
    {"aes128-ctr", &ssh_aes128_ctr, false, true, "AES-128-CTR"},
    {"aes256-ctr", &ssh_aes256_ctr, false, true, "AES-256-CTR"},
    {"aes256-cbc decrypt", &ssh_aes256_cbc, true, true, "AES-256-CBC"},
    {"aes256-cbc encrypt", &ssh_aes256_cbc, false, true, "AES-256-CBC"},
    {"3des-cbc encrypt", &ssh_3des_cbc, false, false, "DES-EDE3-CBC"},
    {"3des-cbc decrypt", &ssh_3des_cbc, true, false, "DES-EDE3-CBC"},
    {"blowfish-cbc encrypt", &ssh_blowfish_cbc, false, false, "BF-CBC"},
    {"blowfish-cbc decrypt", &ssh_blowfish_cbc, true, false, "BF-CBC"},
    {"arcfour128", &ssh_arcfour128, false, false, "RC4"},
};

constexpr size_t kCipherBuffer = 16384;

inline std::vector<uint8_t> bench_bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + seed);
  return v;
}

// A keyed context of c's cipher and a function that runs it over buf.
struct OurCipher {
  CipherHandle h;
  const CipherCase* c;
  explicit OurCipher(const CipherCase& cc) : h(cc.cipher), c(&cc) {
    std::vector<uint8_t> key = bench_bytes(cc.cipher->key_len, 1), iv = bench_bytes(16, 2);
    cc.cipher->set_key(h.get(), key.data());
    cc.cipher->set_iv(h.get(), iv.data());
  }
  void run(uint8_t* buf, size_t len) {
    bool ok = c->decrypt ? c->cipher->decrypt(h.get(), buf, len) : c->cipher->encrypt(h.get(), buf, len);
    (void)ok;
  }
};

}  // namespace bench
