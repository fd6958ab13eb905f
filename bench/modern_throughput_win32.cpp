// The modern-algorithm benchmark of the Win32 build, run under Wine by
// bench/modern_throughput_wine.sh: the AEAD ciphers on 16 KiB packets,
// X25519 and Ed25519, as bench_modern measures them natively but without
// OpenSSL (the product's toolchain has none). 32-bit code: the field
// arithmetic has no 64x64-bit multiply there.
#include <cstdio>
#include <vector>

#include "bench/aead_cases.h"
#include "bench/harness.h"
#include "crypto/cpu.h"

namespace {

volatile uint8_t sink;

void aead_cases(const char* suffix) {
  for (const bench::AeadCase& c : bench::kAeadCases) {
    bench::OurAead seal(c);
    double s = bench::measure([&] { seal.seal(); sink = seal.buf[0]; }, bench::kCipherBuffer);
    char name[96];
    std::snprintf(name, sizeof name, "win32 %s seal 16KiB%s", c.name, suffix);
    bench::print_figure(name, s, "MB/s");
    bench::OurAeadOpen open(c);
    double o = bench::measure([&] { sink = open.open(); }, bench::kCipherBuffer);
    std::snprintf(name, sizeof name, "win32 %s open 16KiB%s", c.name, suffix);
    bench::print_figure(name, o, "MB/s");
  }
}

}  // namespace

int main() {
  aead_cases("");
  std::vector<uint8_t> k = bench::bench_bytes(32, 7), pk = bench::bench_bytes(32, 9);
  uint8_t peer[32], out[32];
  x25519_base(peer, pk.data());
  bench::print_figure("win32 x25519 shared secret",
                      bench::rate([&] { sink = x25519(out, k.data(), peer); }, 0.5), "ops/s");
  std::vector<uint8_t> seed = bench::bench_bytes(32, 11), msg = bench::bench_bytes(200, 12);
  uint8_t pub[32], sig[64];
  ed25519_public_key(pub, seed.data());
  ed25519_sign(sig, seed.data(), pub, msg);
  bench::print_figure("win32 ed25519 verify",
                      bench::rate([&] { sink = ed25519_verify(sig, pub, msg); }, 0.5), "ops/s");
  crypto_force_portable(true);
  aead_cases(", portable code");
  return 0;
}
