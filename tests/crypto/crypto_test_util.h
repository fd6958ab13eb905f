// Helpers shared by the crypto tests: hex, a reproducible byte source, and
// a table of the four digests in a uniform shape.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/cpu.h"
#include "crypto/hash.h"

namespace cryptotest {

inline std::string hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

inline std::vector<uint8_t> unhex(const char* s) {
  std::vector<uint8_t> v;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (; s[0] && s[1]; s += 2) v.push_back(static_cast<uint8_t>(nib(s[0]) << 4 | nib(s[1])));
  return v;
}

inline std::vector<uint8_t> bytes(const char* s) {
  return std::vector<uint8_t>(s, s + std::strlen(s));
}

// xorshift64*: the same bytes on every platform and run.
struct Prng {
  uint64_t x;
  explicit Prng(uint64_t seed) : x(seed * 0x9e3779b97f4a7c15ULL + 1) {}
  uint64_t next() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * 0x2545f4914f6cdd1dULL;
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  std::vector<uint8_t> fill(size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(next() >> 56);
    return v;
  }
};

// A digest through its streaming interface, fed in pieces whose sizes come
// from `cuts` (cycled; 0 means "the rest").
struct Digest {
  const char* name;
  size_t len, block, state_size;
  void (*simple)(const void*, size_t, uint8_t*);
  // Streams p[0..n) in pieces; when wiped is non-null it is set to whether
  // the state was all zeros after final.
  void (*stream)(const uint8_t* p, size_t n, const std::vector<size_t>& cuts, uint8_t* out,
                 bool* wiped);
};

template <typename S, void (*Init)(S*), void (*Update)(S*, const void*, size_t),
          void (*Final)(S*, uint8_t*)>
void stream_in_pieces(const uint8_t* p, size_t n, const std::vector<size_t>& cuts, uint8_t* out,
                      bool* wiped) {
  S s;
  Init(&s);
  size_t k = 0;
  while (n) {
    size_t c = cuts.empty() ? n : cuts[k++ % cuts.size()];
    if (c == 0 || c > n) c = n;
    Update(&s, p, c);
    p += c;
    n -= c;
  }
  Final(&s, out);
  if (wiped) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&s);
    *wiped = true;
    for (size_t i = 0; i < sizeof s; ++i)
      if (b[i]) *wiped = false;
  }
}

inline const std::vector<Digest>& digests() {
  static const std::vector<Digest> list = {
      {"MD5", 16, 64, sizeof(Md5State), md5_simple,
       stream_in_pieces<Md5State, md5_init, md5_update, md5_final>},
      {"SHA-1", 20, 64, sizeof(Sha1State), sha1_simple,
       stream_in_pieces<Sha1State, sha1_init, sha1_update, sha1_final>},
      {"SHA-256", 32, 64, sizeof(Sha256State), sha256_simple,
       stream_in_pieces<Sha256State, sha256_init, sha256_update, sha256_final>},
      {"SHA-512", 64, 128, sizeof(Sha512State), sha512_simple,
       stream_in_pieces<Sha512State, sha512_init, sha512_update, sha512_final>},
  };
  return list;
}

// The code path a test runs on: the processor's SHA instructions (where it
// has them) or the portable C forced.
enum class Path { Accelerated, Portable };
inline const char* path_name(Path p) { return p == Path::Accelerated ? "Accelerated" : "Portable"; }

struct PathGuard {
  explicit PathGuard(Path p) { crypto_force_portable(p == Path::Portable); }
  ~PathGuard() { crypto_force_portable(false); }
};

}  // namespace cryptotest
