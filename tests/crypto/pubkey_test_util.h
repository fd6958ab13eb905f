// Building public-key test inputs: SSH-2 blobs from hex numbers, and keys
// from the shared fixtures through the descriptors' own create_key.
#pragma once
#include <string>
#include <vector>

#include "crypto/mpint.h"
#include "crypto/pubkey.h"
#include "tests/crypto/crypto_test_util.h"
#include "tests/crypto/pubkey_fixtures.h"

namespace cryptotest {

inline MpPtr mp_hex(const char* h) {
  std::string s(h);
  // An odd digit count gets a leading zero so that the digits pair into whole bytes: "10001"
  // becomes "010001", the bytes 01 00 01.
  if (s.size() % 2) s = "0" + s;
  std::vector<uint8_t> b = unhex(s.c_str());
  return mp_from_bytes(b.data(), b.size());
}

inline std::string mp_to_hex(const MpInt& x) {
  // Rounds the bit count up to whole bytes: the 17 bits of 65537 need 3, and their hex "010001" is
  // cut to "10001" below.
  size_t n = (mp_bitcount(x) + 7) / 8;
  std::vector<uint8_t> b(n);
  mp_to_bytes(x, b.data(), n);
  std::string s = hex(b);
  size_t z = s.find_first_not_of('0');
  return z == std::string::npos ? "0" : s.substr(z);
}

// SSH-2 wire pieces.
struct Blob {
  std::vector<uint8_t> b;
  Blob& u32(uint32_t v) {
    // Most significant byte first, so the length 7 is written as 00 00 00 07.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Blob& str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Blob& raw(const std::vector<uint8_t>& v) {
    u32(static_cast<uint32_t>(v.size()));
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Blob& mp(const MpInt& x) {
    // The vector gets its full size beforehand, because mp_ssh2_write is given a bare pointer and
    // no length.
    std::vector<uint8_t> v(mp_ssh2_length(x));
    mp_ssh2_write(v.data(), x);
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  Blob& mp(const char* h) { return mp(*mp_hex(h)); }
};

inline Blob rsa_public_blob(const RsaFixture& f) { return Blob().str("ssh-rsa").mp(f.e).mp(f.n); }
inline Blob rsa_private_blob(const RsaFixture& f) {
  return Blob().mp(f.d).mp(f.p).mp(f.q).mp(f.iqmp);
}
inline Blob dsa_public_blob(const DsaFixture& f) {
  return Blob().str("ssh-dss").mp(f.p).mp(f.q).mp(f.g).mp(f.y);
}

// The public blob is named "ssh-rsa" whichever descriptor alg points to; alg only selects whose
// create_key reads it.
inline SignKeyPtr rsa_key(const RsaFixture& f, const SshSignKey* alg = &ssh_rsa) {
  return SignKeyPtr(alg->create_key(rsa_public_blob(f).b, rsa_private_blob(f).b));
}
inline SignKeyPtr dsa_key(const DsaFixture& f) {
  return SignKeyPtr(ssh_dss.create_key(dsa_public_blob(f).b, Blob().mp(f.x).b));
}

inline ByteSpan message_span() {
  return ByteSpan(reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage - 1);
}

// A random source for tests: reproducible bytes.
inline Prng& test_rng() {
  // One generator serves every caller in the program, so the bytes a test receives depend on how
  // many were drawn before it.
  static Prng rng(4242);
  return rng;
}
inline void test_random(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(test_rng().next() >> 56);
}

}  // namespace cryptotest
