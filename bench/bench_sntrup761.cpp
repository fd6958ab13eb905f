// sntrup761 and the client's side of sntrup761x25519-sha512@openssh.com:
// key generation (it happens at every connection, two inversions among
// it), decapsulation, encapsulation (the server's share, for scale), and
// the client's whole exchange: its key pair and Q_C, then the server's
// reply turned into K through the SshEcdh operations. Figures are
// operations per second, and the exchange also in milliseconds. No anchor:
// no other sntrup761 is at hand to time beside ours.
//
// The same program builds for Win32 (bench/sntrup761_win32.sh runs it under
// Wine), where its figures carry "win32" in front of their names.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "crypto/pubkey.h"
#include "crypto/random.h"
#include "crypto/sntrup761.h"

namespace {

volatile uint32_t sink;

#if defined(_WIN32)
const char* const kPrefix = "win32 ";
#else
const char* const kPrefix = "";
#endif

uint64_t g_state = 0x243f6a8885a308d3ULL;
void bench_random(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    g_state ^= g_state >> 12;
    g_state ^= g_state << 25;
    g_state ^= g_state >> 27;
    out[i] = uint8_t((g_state * 0x2545f4914f6cdd1dULL) >> 56);
  }
}

template <typename F>
double ops(F&& fn) {
  double best = 0;
  for (int r = 0; r < 3; ++r) {
    double v = bench::rate(fn, 0.5);
    if (v > best) best = v;
  }
  return best;
}

void figure(const char* name, double value, const char* unit) {
  std::string n = std::string(kPrefix) + name;
  bench::print_figure(n.c_str(), value, unit);
}

}  // namespace

int main() {
  pubkey_set_random(bench_random);
  std::vector<uint8_t> pk(SNTRUP761_PUBLIC_LEN), sk(SNTRUP761_SECRET_LEN),
      ct(SNTRUP761_CIPHERTEXT_LEN);
  uint8_t k[SNTRUP761_SHARED_LEN];
  sntrup761_keypair(pk.data(), sk.data());
  sntrup761_encaps(ct.data(), k, pk.data());

  figure("sntrup761 keygen", ops([&] {
           sntrup761_keypair(pk.data(), sk.data());
           sink = pk[0];
         }),
         "ops/s");
  sntrup761_encaps(ct.data(), k, pk.data());
  figure("sntrup761 decaps", ops([&] {
           sntrup761_decaps(k, ct.data(), sk.data());
           sink = k[0];
         }),
         "ops/s");
  figure("sntrup761 encaps", ops([&] {
           sntrup761_encaps(ct.data(), k, pk.data());
           sink = ct[0];
         }),
         "ops/s");

  // The client's exchange. The server's share (an encapsulation to the
  // fresh key and an X25519 value) depends on that key, so it is made
  // inside the loop; the encapsulation figure above tells its part.
  const SshEcdh* e = &ssh_ecdh_sntrup761x25519;
  std::vector<uint8_t> q(e->public_len), reply(e->peer_len), out(e->secret_len);
  uint8_t s_priv[32];
  bench_random(s_priv, 32);
  double exchanges = ops([&] {
    EcdhContext* c = e->make_context();
    e->public_key(c, q.data());
    uint8_t kk[SNTRUP761_SHARED_LEN];
    sntrup761_encaps(reply.data(), kk, q.data());
    x25519_base(reply.data() + SNTRUP761_CIPHERTEXT_LEN, s_priv);
    ErrorText err = e->shared_secret(c, ByteSpan(reply.data(), reply.size()), out.data());
    sink = out[0] + (err ? 1u : 0u);
    e->free_context(c);
  });
  figure("sntrup761x25519 exchange with server share", exchanges, "ops/s");
  figure("sntrup761x25519 exchange with server share", 1000.0 / exchanges, "ms");
  return 0;
}
