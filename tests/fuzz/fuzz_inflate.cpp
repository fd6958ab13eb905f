// Fuzz target for the SSH zlib inflater, and a round trip through the
// compressor.
//
// Input: byte 0 picks the mode. Mode even: the rest is a zlib stream cut
// into packets at lengths taken from byte 1 (packet lengths 1..64 cycling
// through a small schedule), inflated with a small output cap; anything may
// fail, nothing may crash, and a failed context must stay failed. Mode odd:
// the rest is plaintext cut into packets, compressed (now and then as a
// stored packet) and inflated again; the output must equal the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/zlib.h"
#include "util/memory.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_inflate: %s\n", what);
  std::abort();
}

void inflate_packets(const uint8_t* data, size_t size, unsigned schedule) {
  SshDecompressState* d = ssh_zlib.decompress_init();
  bool failed = false;
  size_t at = 0, k = 0;
  while (at < size) {
    size_t len = 1 + ((schedule >> (k % 8)) * 7 + k) % 64;
    ++k;
    if (len > size - at) len = size - at;
    uint8_t* out = nullptr;
    size_t out_len = 0;
    bool ok = ssh_zlib.decompress_block(d, data + at, len, 4096, &out, &out_len);
    if (failed && ok) fail("a failed context succeeded again");
    if (!ok && (out || out_len)) fail("output from a failed call");
    if (out_len > 4096) fail("output beyond the cap");
    if (ok && (out_len == 0) != (out == nullptr)) fail("output pointer and length disagree");
    failed = failed || !ok;
    mem_free(out);
    at += len;
  }
  ssh_zlib.decompress_free(d);
}

void round_trip(const uint8_t* data, size_t size, unsigned schedule) {
  SshCompressState* c = ssh_zlib.compress_init();
  SshDecompressState* d = ssh_zlib.decompress_init();
  size_t at = 0, k = 0;
  while (at < size) {
    size_t len = ((schedule >> (k % 8)) * 131 + k * 17) % 600;
    ++k;
    if (len > size - at) len = size - at;
    if ((schedule + k) % 9 == 0) ssh_zlib.disable_compression(c);
    uint8_t *packet = nullptr, *out = nullptr;
    size_t packet_len = 0, out_len = 0;
    ssh_zlib.compress_block(c, data + at, len, &packet, &packet_len);
    if (!ssh_zlib.decompress_block(d, packet, packet_len, len, &out, &out_len))
      fail("our own packet did not inflate");
    if (out_len != len || (len && std::memcmp(out, data + at, len) != 0))
      fail("round trip changed the data");
    mem_free(packet);
    mem_free(out);
    at += len;
  }
  ssh_zlib.compress_free(c);
  ssh_zlib.decompress_free(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  unsigned schedule = data[1];
  if (data[0] & 1)
    round_trip(data + 2, size - 2, schedule);
  else
    inflate_packets(data + 2, size - 2, schedule);
  return 0;
}
