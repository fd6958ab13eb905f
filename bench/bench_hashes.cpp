// Digest and MAC throughput against OpenSSL on the same machine and run.
// Each digest is timed as a one-shot over an 8 KiB buffer (as openssl speed
// does), HMAC-SHA1 as the packet layer uses it: a keyed context reused for
// every packet, sequence number included.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/harness.h"
#include "crypto/cpu.h"
#include "crypto/hash.h"
#include "crypto/mac.h"

namespace {

// Times the project's digests and HMAC-SHA1 side by side with OpenSSL and prints one figure per
// case. A first pass compares the digests, a second the MAC at three packet sizes, and a third
// repeats the accelerated digests with portable code forced. The timed bodies store a result byte
// in this volatile, so the compiler cannot drop the work as unused.
volatile uint8_t sink;

struct DigestCase {
  const char* name;
  void (*ours)(const void*, size_t, uint8_t*);
  const EVP_MD* (*md)();
  // Rows with false are left out of the portable pass, which would only repeat their first figure.
  bool has_accelerated_path;
};

}  // namespace

int main() {
  const size_t kBlock = 8192;
  // The 64 spare bytes keep buf[len] inside the buffer when the HMAC loop reads it with len equal
  // to kBlock.
  std::vector<uint8_t> buf(kBlock + 64);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 131 + 7);

  const DigestCase cases[] = {
      {"md5", md5_simple, EVP_md5, false},
      {"sha1", sha1_simple, EVP_sha1, true},
      {"sha256", sha256_simple, EVP_sha256, true},
      {"sha512", sha512_simple, EVP_sha512, true},
  };
  for (const DigestCase& c : cases) {
    const EVP_MD* md = c.md();
    double ours, theirs;
    bench::compare(
        [&] {
          uint8_t out[64];
          c.ours(buf.data(), kBlock, out);
          sink = out[0];
        },
        [&] {
          uint8_t out[EVP_MAX_MD_SIZE];
          unsigned n;
          EVP_Digest(buf.data(), kBlock, out, &n, md, nullptr);
          sink = out[0];
        },
        kBlock, &ours, &theirs);
    char name[64];
    std::snprintf(name, sizeof name, "%s 8KiB blocks", c.name);
    bench::print_figure(name, ours, "MB/s", "OpenSSL", theirs);
  }

  // HMAC-SHA1 over packets of bulk transfer, mixed traffic and keystrokes.
  uint8_t key[20];
  for (int i = 0; i < 20; ++i) key[i] = static_cast<uint8_t>(i + 1);
  MacHandle mac(&ssh_hmac_sha1);
  ssh_hmac_sha1.set_key(mac.get(), key);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* hctx = EVP_MAC_CTX_new(hmac);
  char digest_name[] = "SHA1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0), OSSL_PARAM_END};
  EVP_MAC_init(hctx, key, sizeof key, params);
  for (size_t len : {kBlock, size_t(1024), size_t(64)}) {
    // Both bodies capture this counter by reference and advance it, so successive packets carry
    // different numbers.
    uint32_t seq = 0;
    double ours, theirs;
    bench::compare(
        [&] {
          ssh_hmac_sha1.generate(mac.get(), buf.data(), len, seq++);
          sink = buf[len];
        },
        [&] {
          // The sequence number goes in first as four big-endian bytes: 258 becomes 0 0 1 2.
          uint8_t s[4] = {uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
          ++seq;
          uint8_t out[EVP_MAX_MD_SIZE];
          size_t n;
          // A null key restarts the context with the key set earlier, so key setup stays out of
          // the per-packet work.
          EVP_MAC_init(hctx, nullptr, 0, nullptr);
          EVP_MAC_update(hctx, s, 4);
          EVP_MAC_update(hctx, buf.data(), len);
          EVP_MAC_final(hctx, out, &n, sizeof out);
          sink = out[0];
        },
        len, &ours, &theirs);
    char name[64];
    std::snprintf(name, sizeof name, "hmac-sha1 %s packets",
                  len == kBlock ? "8KiB" : len == 1024 ? "1KiB" : "64B");
    bench::print_figure(name, ours, "MB/s", "OpenSSL", theirs);
  }
  EVP_MAC_CTX_free(hctx);
  EVP_MAC_free(hmac);

  // The portable code that processors without SHA extensions run.
  if (cpu_sha_available()) {
    // The switch is global, so it must be turned off again after the loop.
    crypto_force_portable(true);
    for (const DigestCase& c : cases) {
      if (!c.has_accelerated_path) continue;
      double v = bench::measure(
          [&] {
            uint8_t out[64];
            c.ours(buf.data(), kBlock, out);
            sink = out[0];
          },
          kBlock);
      char name[64];
      std::snprintf(name, sizeof name, "%s 8KiB blocks, portable code", c.name);
      bench::print_figure(name, v, "MB/s");
    }
    crypto_force_portable(false);
  }
  return 0;
}
