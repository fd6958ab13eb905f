// Python's zlib as an oracle for SSH zlib, both ways, packet by packet:
// our packets into zlib.decompressobj(), and compressobj() output (every
// level and strategy, flushed with Z_SYNC_FLUSH or Z_PARTIAL_FLUSH as SSH
// peers do) into our inflater. Host build only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/crypto/zlib_test_util.h"

using namespace zlibtest;
using cryptotest::Prng;

namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/morva-zlib-XXXXXX";
    path_ = mkdtemp(tmpl) ? tmpl : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Packets framed as a 4-byte big-endian length and the bytes.
void write_packets(const std::string& path, const std::vector<Bytes>& packets) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  for (const Bytes& p : packets) {
    uint8_t h[4] = {uint8_t(p.size() >> 24), uint8_t(p.size() >> 16), uint8_t(p.size() >> 8),
                    uint8_t(p.size())};
    fwrite(h, 1, 4, f);
    if (!p.empty()) fwrite(p.data(), 1, p.size(), f);
  }
  fclose(f);
}

std::vector<Bytes> read_packets(const std::string& path) {
  std::vector<Bytes> v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  uint8_t h[4];
  while (fread(h, 1, 4, f) == 4) {
    size_t n = size_t(h[0]) << 24 | size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3];
    Bytes p(n);
    if (n && fread(p.data(), 1, n, f) != n) break;
    v.push_back(p);
  }
  fclose(f);
  return v;
}

const char* kFraming = R"(
import struct, sys, zlib
def read(path):
    out = []
    with open(path, 'rb') as f:
        while True:
            h = f.read(4)
            if len(h) < 4: return out
            out.append(f.read(struct.unpack('>I', h)[0]))
def write(path, packets):
    with open(path, 'wb') as f:
        for p in packets:
            f.write(struct.pack('>I', len(p))); f.write(p)
)";

void run_python(const std::string& body, const std::string& script_path) {
  FILE* f = fopen(script_path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(kFraming, f);
  fputs(body.c_str(), f);
  fclose(f);
  ASSERT_EQ(std::system(("python3 '" + script_path + "'").c_str()), 0);
}

std::vector<Bytes> payloads(uint64_t seed, int count) {
  Prng rng(seed);
  Bytes text = terminal_text(400000, seed);
  std::vector<Bytes> v;
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    size_t len = i % 5 == 0 ? rng.below(4) : i % 17 == 3 ? 20000 + rng.below(20000) : rng.below(3000);
    if (i % 19 == 7) {
      v.push_back(rng.fill(len));
      continue;
    }
    if (at + len > text.size()) at = 0;
    v.emplace_back(text.begin() + at, text.begin() + at + len);
    at += len;
  }
  return v;
}

TEST(ZlibOracle, OurPacketsDecompressInPythonOneByOne) {
  TempDir dir;
  std::vector<Bytes> in = payloads(11, 400);
  in.insert(in.begin() + 10, Bytes(300, 'a'));
  in.push_back(Bytes(100000, 0));
  std::vector<Bytes> packets;
  Compressor c;
  for (size_t i = 0; i < in.size(); ++i) {
    if (i % 23 == 4) ssh_zlib.disable_compression(c.c);  // now and then a stored packet
    packets.push_back(c.packet(in[i]));
  }
  write_packets(dir.file("in"), packets);
  run_python("d = zlib.decompressobj()\n"
             "write(sys.argv[0] + '.out', [d.decompress(p) for p in read('" + dir.file("in") +
                 "')])\n",
             dir.file("s.py"));
  std::vector<Bytes> out = read_packets(dir.file("s.py") + ".out");
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], in[i]) << "packet " << i;
}

struct PythonCase {
  const char* name;
  const char* compressobj_args;
  const char* flush;
};

TEST(ZlibOracle, PythonPacketsInflateHereOneByOne) {
  const PythonCase cases[] = {
      {"level 9, sync flush", "9", "Z_SYNC_FLUSH"},
      {"level 9, partial flush", "9", "Z_PARTIAL_FLUSH"},
      {"level 6, full flush", "6", "Z_FULL_FLUSH"},
      {"level 1", "1", "Z_SYNC_FLUSH"},
      {"level 0 (stored)", "0", "Z_SYNC_FLUSH"},
      {"Huffman only", "9, zlib.DEFLATED, 15, 9, zlib.Z_HUFFMAN_ONLY", "Z_SYNC_FLUSH"},
      {"run length", "9, zlib.DEFLATED, 15, 9, zlib.Z_RLE", "Z_SYNC_FLUSH"},
      {"fixed codes", "9, zlib.DEFLATED, 15, 9, zlib.Z_FIXED", "Z_PARTIAL_FLUSH"},
      {"small window", "9, zlib.DEFLATED, 9, 1", "Z_SYNC_FLUSH"},
  };
  std::vector<Bytes> in = payloads(29, 300);
  TempDir dir;
  write_packets(dir.file("payloads"), in);
  for (const PythonCase& pc : cases) {
    run_python(std::string("c = zlib.compressobj(") + pc.compressobj_args +
                   ")\n"
                   "write(sys.argv[0] + '.out', [c.compress(p) + c.flush(zlib." +
                   pc.flush + ") for p in read('" + dir.file("payloads") + "')])\n",
               dir.file("s.py"));
    std::vector<Bytes> packets = read_packets(dir.file("s.py") + ".out");
    ASSERT_EQ(packets.size(), in.size()) << pc.name;
    Decompressor d;
    for (size_t i = 0; i < in.size(); ++i) {
      Bytes got;
      ASSERT_TRUE(d.packet(packets[i], &got)) << pc.name << ", packet " << i;
      ASSERT_EQ(got, in[i]) << pc.name << ", packet " << i;
    }
  }
}

TEST(ZlibOracle, ThirtyFiveMegabytesInOnePacketHitTheCap) {
  TempDir dir;
  run_python("c = zlib.compressobj(9)\n"
             "write(sys.argv[0] + '.out', [c.compress(b'\\0' * (35 << 20)) + "
             "c.flush(zlib.Z_SYNC_FLUSH)])\n",
             dir.file("s.py"));
  std::vector<Bytes> packets = read_packets(dir.file("s.py") + ".out");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_LT(packets[0].size(), 40000u);
  Decompressor d;
  Bytes got;
  EXPECT_FALSE(d.packet(packets[0], &got, 256 * 1024));
  EXPECT_TRUE(got.empty());
}

}  // namespace
