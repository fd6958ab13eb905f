// Helpers for the zlib tests: owned compress/decompress calls, text that
// compresses like terminal output, and a bit writer for hand-made streams.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/zlib.h"
#include "tests/crypto/crypto_test_util.h"
#include "util/memory.h"

namespace zlibtest {

using Bytes = std::vector<uint8_t>;

struct Compressor {
  SshCompressState* c = ssh_zlib.compress_init();
  ~Compressor() { ssh_zlib.compress_free(c); }
  Bytes packet(const Bytes& in) {
    uint8_t* out = nullptr;
    size_t n = 0;
    ssh_zlib.compress_block(c, in.data(), in.size(), &out, &n);
    Bytes r(out, out + n);
    mem_free(out);
    return r;
  }
};

struct Decompressor {
  SshDecompressState* d = ssh_zlib.decompress_init();
  ~Decompressor() { ssh_zlib.decompress_free(d); }
  // False when the call fails; the output is appended to *got otherwise.
  bool packet(const uint8_t* p, size_t n, Bytes* got, size_t cap = 256 * 1024) {
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t len = 99;
    bool ok = ssh_zlib.decompress_block(d, p, n, cap, &out, &len);
    if (!ok) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(len, 0u);
      return false;
    }
    if (len) got->insert(got->end(), out, out + len);
    else EXPECT_EQ(out, nullptr);
    mem_free(out);
    return true;
  }
  bool packet(const Bytes& p, Bytes* got, size_t cap = 256 * 1024) {
    return packet(p.data(), p.size(), got, cap);
  }
};

// Lines like those a shell session shows: listings, logs, prose and some
// numbers, from a fixed vocabulary, so they repeat the way real output does.
inline Bytes terminal_text(size_t n, uint64_t seed) {
  static const char* words[] = {
      "the",    "of",     "drwxr-xr-x", "-rw-r--r--", "root",  "user", "Dec",  "24",   "11:02",
      "main.c", "README", "error:",     "warning:",   "line",  "file", "not",  "found", "make",
      "[INFO]", "server", "connected",  "from",       "port",  "22",   "ssh",  "to",   "and",
      "a",      "is",     "for",        "config",     "value", "=",    "{",    "}",    "return",
      "int",    "char",   "static",     "void",       "if",    "else", "0x00", "NULL", "total"};
  cryptotest::Prng rng(seed);
  Bytes out;
  while (out.size() < n) {
    unsigned k = 3 + rng.below(9);
    for (unsigned i = 0; i < k; ++i) {
      const char* w = words[rng.below(sizeof words / sizeof *words)];
      out.insert(out.end(), w, w + strlen(w));
      if (rng.below(8) == 0) {
        std::string num = std::to_string(rng.below(100000));
        out.push_back(' ');
        out.insert(out.end(), num.begin(), num.end());
      }
      out.push_back(i + 1 < k ? ' ' : '\n');
    }
  }
  out.resize(n);
  return out;
}

// Bits least significant first, as DEFLATE packs them.
struct BitStream {
  Bytes bytes;
  uint64_t acc = 0;
  unsigned n = 0;
  void put(uint32_t v, unsigned k) {
    for (unsigned i = 0; i < k; ++i) {
      acc |= uint64_t((v >> i) & 1) << n;
      if (++n == 8) {
        bytes.push_back(uint8_t(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  // A Huffman code: most significant bit first.
  void code(uint32_t c, unsigned len) {
    for (unsigned i = len; i-- > 0;) put((c >> i) & 1, 1);
  }
  void align() {
    if (n) put(0, 8 - n);
  }
  Bytes done() {
    Bytes b = bytes;
    if (n) b.push_back(uint8_t(acc));
    return b;
  }
};

// Canonical Huffman codes for the given lengths (RFC 1951 3.2.2).
inline std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lens) {
  unsigned count[16] = {}, next[16] = {};
  for (uint8_t l : lens) count[l]++;
  count[0] = 0;
  unsigned code = 0;
  for (unsigned bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t s = 0; s < lens.size(); ++s)
    if (lens[s]) codes[s] = next[lens[s]]++;
  return codes;
}

}  // namespace zlibtest
