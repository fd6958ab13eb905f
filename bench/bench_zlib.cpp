// SSH zlib throughput against zlib itself on the same machine and run:
// deflate with a flush per 16 KiB packet (zlib at level 1 with Z_FIXED, the
// nearest it has to our fixed-Huffman encoder), and inflate of 16 KiB
// packets, both of our stream and of a level-6 stream with dynamic blocks
// (what servers send). The Windows build has no zlib to compare with and
// prints our figures alone.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "crypto/zlib.h"
#include "util/memory.h"

#if MORVA_BENCH_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
volatile size_t sink;

constexpr size_t kPacket = 16384;
constexpr size_t kCorpus = 64 * kPacket;

// Text like a shell session's output, from a fixed vocabulary.
Bytes terminal_text(size_t n) {
  static const char* words[] = {
      "the",    "of",     "drwxr-xr-x", "-rw-r--r--", "root",  "user", "Dec",  "24",    "11:02",
      "main.c", "README", "error:",     "warning:",   "line",  "file", "not",  "found", "make",
      "[INFO]", "server", "connected",  "from",       "port",  "22",   "ssh",  "to",    "and",
      "a",      "is",     "for",        "config",     "value", "=",    "{",    "}",     "return",
      "int",    "char",   "static",     "void",       "if",    "else", "0x00", "NULL",  "total"};
  uint64_t x = 88172645463325252ull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  Bytes out;
  while (out.size() < n) {
    unsigned k = 3 + next() % 9;
    for (unsigned i = 0; i < k; ++i) {
      const char* w = words[next() % (sizeof words / sizeof *words)];
      out.insert(out.end(), w, w + std::strlen(w));
      if (next() % 8 == 0) {
        std::string num = " " + std::to_string(next() % 100000);
        out.insert(out.end(), num.begin(), num.end());
      }
      out.push_back(i + 1 < k ? ' ' : '\n');
    }
  }
  out.resize(n);
  return out;
}

std::vector<Bytes> our_packets(const Bytes& corpus) {
  std::vector<Bytes> v;
  SshCompressState* c = ssh_zlib.compress_init();
  for (size_t at = 0; at < corpus.size(); at += kPacket) {
    uint8_t* out;
    size_t n;
    ssh_zlib.compress_block(c, corpus.data() + at, kPacket, &out, &n);
    v.emplace_back(out, out + n);
    mem_free(out);
  }
  ssh_zlib.compress_free(c);
  return v;
}

size_t our_inflate(const std::vector<Bytes>& packets) {
  SshDecompressState* d = ssh_zlib.decompress_init();
  size_t total = 0;
  for (const Bytes& p : packets) {
    uint8_t* out;
    size_t n;
    if (!ssh_zlib.decompress_block(d, p.data(), p.size(), 256 * 1024, &out, &n)) {
      std::fprintf(stderr, "bench_zlib: our inflater refused a packet\n");
      std::exit(1);
    }
    total += n;
    mem_free(out);
  }
  ssh_zlib.decompress_free(d);
  return total;
}

#if MORVA_BENCH_ZLIB
std::vector<Bytes> zlib_packets(const Bytes& corpus, int level, int strategy) {
  std::vector<Bytes> v;
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
  Bytes out(kPacket * 2);
  for (size_t at = 0; at < corpus.size(); at += kPacket) {
    z.next_in = const_cast<uint8_t*>(corpus.data() + at);
    z.avail_in = kPacket;
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    v.emplace_back(out.data(), z.next_out);
  }
  deflateEnd(&z);
  return v;
}

size_t zlib_inflate(const std::vector<Bytes>& packets, Bytes& out) {
  z_stream z = {};
  inflateInit(&z);
  size_t total = 0;
  for (const Bytes& p : packets) {
    z.next_in = const_cast<uint8_t*>(p.data());
    z.avail_in = uInt(p.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    inflate(&z, Z_SYNC_FLUSH);
    total += out.size() - z.avail_out;
  }
  inflateEnd(&z);
  return total;
}
#endif

}  // namespace

int main() {
  const Bytes corpus = terminal_text(kCorpus);
  const std::vector<Bytes> ours = our_packets(corpus);
  size_t our_size = 0;
  for (const Bytes& p : ours) our_size += p.size();
  std::printf("zlib corpus: %zu bytes of terminal text, ours compresses it to %.1f%%\n",
              corpus.size(), 100.0 * double(our_size) / double(corpus.size()));

  // Deflate: one stream kept across calls, as a connection keeps it.
  SshCompressState* c = ssh_zlib.compress_init();
  auto our_deflate = [&] {
    for (size_t at = 0; at < corpus.size(); at += kPacket) {
      uint8_t* out;
      size_t n;
      ssh_zlib.compress_block(c, corpus.data() + at, kPacket, &out, &n);
      sink = n;
      mem_free(out);
    }
  };
#if MORVA_BENCH_ZLIB
  z_stream z = {};
  deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_FIXED);
  Bytes zout(kPacket * 2);
  auto zlib_deflate = [&] {
    for (size_t at = 0; at < corpus.size(); at += kPacket) {
      z.next_in = const_cast<uint8_t*>(corpus.data() + at);
      z.avail_in = kPacket;
      z.next_out = zout.data();
      z.avail_out = uInt(zout.size());
      deflate(&z, Z_SYNC_FLUSH);
      sink = zout.size() - z.avail_out;
    }
  };
  double a, b;
  bench::compare(our_deflate, zlib_deflate, corpus.size(), &a, &b);
  bench::print_figure("zlib deflate fixed Huffman, 16KiB flushes", a, "MB/s",
                      "zlib level 1 Z_FIXED", b);
  deflateEnd(&z);
  // Level 1 looks at no more than 4 earlier positions and matches greedily;
  // our matcher weighs up to 32 and is lazy, as zlib is from level 4 on.
  // Level 5 (lazy, chains of 32) is the like-for-like figure.
  z = {};
  deflateInit2(&z, 5, Z_DEFLATED, 15, 8, Z_FIXED);
  bench::compare(our_deflate, zlib_deflate, corpus.size(), &a, &b);
  bench::print_figure("zlib deflate fixed Huffman, 16KiB flushes", a, "MB/s",
                      "zlib level 5 Z_FIXED", b);
  deflateEnd(&z);

  std::vector<Bytes> level6 = zlib_packets(corpus, 6, Z_DEFAULT_STRATEGY);
  Bytes inflated(2 * kPacket);
  bench::compare([&] { sink = our_inflate(ours); }, [&] { sink = zlib_inflate(ours, inflated); },
                 corpus.size(), &a, &b);
  bench::print_figure("zlib inflate of our stream, 16KiB packets", a, "MB/s", "zlib", b);
  bench::compare([&] { sink = our_inflate(level6); },
                 [&] { sink = zlib_inflate(level6, inflated); }, corpus.size(), &a, &b);
  bench::print_figure("zlib inflate of a level-6 stream, 16KiB packets", a, "MB/s", "zlib", b);
#else
  bench::print_figure("zlib deflate fixed Huffman, 16KiB flushes",
                      bench::measure(our_deflate, corpus.size()), "MB/s");
  bench::print_figure("zlib inflate of our stream, 16KiB packets",
                      bench::measure([&] { sink = our_inflate(ours); }, corpus.size()), "MB/s");
#endif
  ssh_zlib.compress_free(c);
  return 0;
}
