// Key-file test helpers: the committed fixtures of tests/data/keys (made by
// scripts/make-key-fixtures.py), whole-file reads and writes, and the public
// blobs that ssh-keygen -y printed for the same keys.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/pubkey.h"

namespace cryptotest {

inline const char* kFixturePassphrase = "correct horse battery staple";

inline std::string key_fixture(const std::string& name) {
  const char* src = std::getenv("MORVA_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/data/keys/" + name;
}

// A scratch file name in the build tree (its directory always exists).
inline std::string scratch_file(const std::string& name) {
  const char* bin = std::getenv("MORVA_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/keyfile-scratch-" + name;
}

inline std::string read_whole(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

inline bool write_whole(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// RFC 4648 base64, strict; empty on any bad character.
inline Bytes base64_decode(const std::string& s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    int v = val(c);
    if (v < 0) return {};
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

// The blob of an OpenSSH public-key line ("ssh-rsa AAAA... comment").
inline Bytes openssh_pub_blob(const std::string& pub_file) {
  std::string line = read_whole(key_fixture(pub_file));
  size_t a = line.find(' ');
  if (a == std::string::npos) return {};
  size_t b = line.find_first_of(" \r\n", a + 1);
  return base64_decode(line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
}

}  // namespace cryptotest
