// The cipher benchmark of the Win32 build, run under Wine by
// bench/cipher_throughput_wine.sh: the same cases and buffers as
// bench_ciphers, without OpenSSL (the product's toolchain has none), so its
// figures stand beside the native ones. 32-bit code has eight vector
// registers and seven general ones; this shows what that costs.
#include <cstdio>
#include <vector>

#include "bench/cipher_cases.h"
#include "bench/harness.h"
#include "crypto/cpu.h"

namespace {

volatile uint8_t sink;

void run_case(const bench::CipherCase& c, const char* suffix) {
  std::vector<uint8_t> a = bench::bench_bytes(bench::kCipherBuffer, 3);
  bench::OurCipher ours(c);
  double v = bench::measure(
      [&] {
        ours.run(a.data(), a.size());
        sink = a[0];
      },
      bench::kCipherBuffer);
  char name[96];
  std::snprintf(name, sizeof name, "win32 %s 16KiB%s", c.name, suffix);
  bench::print_figure(name, v, "MB/s");
}

}  // namespace

int main() {
  const bool aesni = cpu_aes_available();
  for (const bench::CipherCase& c : bench::kCipherCases) run_case(c, c.aes && aesni ? ", AES-NI" : "");
  crypto_force_portable(true);
  for (const bench::CipherCase& c : bench::kCipherCases)
    if (c.aes) run_case(c, ", portable code");
  return 0;
}
