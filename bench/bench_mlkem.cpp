// ML-KEM-768 (FIPS 203): key generation, encapsulation and decapsulation,
// and the client's whole share of mlkem768x25519-sha256 (key pair, then
// the shared secret from a server reply). Figures are operations per
// second. OpenSSL 3.0, the anchor of the other benchmarks, has no ML-KEM,
// so these stand alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/harness.h"
#include "crypto/mlkem.h"

namespace {

volatile uint32_t sink;
constexpr size_t kOps = 1000000;  // so that the harness's "MB/s" reads as operations per second

uint32_t g_x = 12345;
void bench_random(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    g_x ^= g_x << 13;
    g_x ^= g_x >> 17;
    g_x ^= g_x << 5;
    out[i] = uint8_t(g_x);
  }
}

}  // namespace

int main() {
  pubkey_set_random(bench_random);
  uint8_t d[32], z[32], m[32];
  bench_random(d, 32);
  bench_random(z, 32);
  bench_random(m, 32);
  std::vector<uint8_t> ek(MLKEM768_EK_LEN), dk(MLKEM768_DK_LEN), ct(MLKEM768_CT_LEN);
  uint8_t ss[32];

  double keygen = bench::measure([&] {
    mlkem768_keygen(d, z, ek.data(), dk.data());
    sink = sink + dk[0];
  }, kOps, 3);
  bench::print_figure("ML-KEM-768 keygen", keygen, "ops/s");

  double encaps = bench::measure([&] {
    if (mlkem768_encaps(ek, m, ct.data(), ss)) std::abort();
    sink = sink + ss[0];
  }, kOps, 3);
  bench::print_figure("ML-KEM-768 encaps", encaps, "ops/s");

  double decaps = bench::measure([&] {
    if (mlkem768_decaps(dk.data(), ct, ss)) std::abort();
    sink = sink + ss[0];
  }, kOps, 3);
  bench::print_figure("ML-KEM-768 decaps", decaps, "ops/s");

  // A server reply made once: our ciphertext and an X25519 value.
  const SshEcdh* e = &ssh_ecdh_mlkem768x25519;
  std::vector<uint8_t> pub(e->public_len), reply(e->peer_len);
  {
    EcdhContext* c = e->make_context();
    e->public_key(c, pub.data());
    e->free_context(c);
  }
  double client = bench::measure([&] {
    EcdhContext* c = e->make_context();
    e->public_key(c, pub.data());
    std::memcpy(reply.data(), ct.data(), MLKEM768_CT_LEN);
    std::memcpy(reply.data() + MLKEM768_CT_LEN, pub.data() + MLKEM768_EK_LEN, 32);
    uint8_t k[32];
    if (e->shared_secret(c, reply, k)) std::abort();
    e->free_context(c);
    sink = sink + k[0];
  }, kOps, 3);
  bench::print_figure("mlkem768x25519-sha256 client exchange", client, "ops/s");
  return 0;
}
