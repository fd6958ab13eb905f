// Cipher throughput on 16 KiB buffers against OpenSSL in the same run.
// AES is measured twice: with the AES instructions on both sides, and (in a
// re-run of this program with OpenSSL's AES-NI masked through
// OPENSSL_ia32cap) our portable code against OpenSSL's best code without
// them. DES, Blowfish and RC4 come from OpenSSL's legacy provider.
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/cipher_cases.h"
#include "bench/harness.h"
#include "crypto/cpu.h"

namespace {

volatile uint8_t sink;

struct EvpCipher {
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* ctx = nullptr;
  EvpCipher(const bench::CipherCase& c) {
    cipher = EVP_CIPHER_fetch(nullptr, c.evp_name, nullptr);
    if (!cipher) {
      std::fprintf(stderr, "OpenSSL has no %s\n", c.evp_name);
      std::exit(1);
    }
    ctx = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> key = bench::bench_bytes(c.cipher->key_len, 1), iv = bench::bench_bytes(16, 2);
    EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, c.decrypt ? 0 : 1);
    EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(c.cipher->key_len));
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), -1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  ~EvpCipher() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
  void run(uint8_t* buf, size_t len) {
    int out = 0;
    EVP_CipherUpdate(ctx, buf, &out, buf, static_cast<int>(len));
  }
};

void compare_case(const bench::CipherCase& c, const char* suffix, const char* anchor) {
  std::vector<uint8_t> a = bench::bench_bytes(bench::kCipherBuffer, 3), b = a;
  bench::OurCipher ours(c);
  EvpCipher theirs(c);
  double mine, openssl;
  bench::compare(
      [&] {
        ours.run(a.data(), a.size());
        sink = a[0];
      },
      [&] {
        theirs.run(b.data(), b.size());
        sink = b[0];
      },
      bench::kCipherBuffer, &mine, &openssl);
  char name[96];
  std::snprintf(name, sizeof name, "%s 16KiB%s", c.name, suffix);
  bench::print_figure(name, mine, "MB/s", anchor, openssl);
}

}  // namespace

int main(int argc, char** argv) {
  OSSL_PROVIDER_load(nullptr, "legacy");
  OSSL_PROVIDER_load(nullptr, "default");
  if (argc > 1 && std::strcmp(argv[1], "--portable") == 0) {
    // The child: OpenSSL was started with AES-NI masked; ours is forced portable.
    crypto_force_portable(true);
    for (const bench::CipherCase& c : bench::kCipherCases)
      if (c.aes) compare_case(c, ", portable code", "OpenSSL without AES-NI");
    return 0;
  }
  const bool aesni = cpu_aes_available();
  for (const bench::CipherCase& c : bench::kCipherCases)
    compare_case(c, c.aes && aesni ? ", AES-NI" : "", c.aes ? "OpenSSL" : "OpenSSL legacy provider");
  // OpenSSL reads its capability mask once, at start-up: run again with it.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    setenv("OPENSSL_ia32cap", "~0x200000200000000", 1);
    execl("/proc/self/exe", argv[0], "--portable", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return 0;
}
