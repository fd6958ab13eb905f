// The modern SSH algorithms against OpenSSL in the same run: the AEAD
// ciphers on 16 KiB packets (ours through the SshCipher AEAD operations,
// OpenSSL's EVP AEADs with the same key sizes; for ChaCha20-Poly1305 that is
// RFC 8439's AEAD, the same work of one ChaCha20 pass and one Poly1305 pass),
// X25519 shared secrets and Ed25519 verification.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/aead_cases.h"
#include "bench/harness.h"
#include "crypto/cpu.h"

namespace {

// Each timed lambda stores a result here; being volatile, the stores must take place, which keeps
// the compiler from dropping the work as unused.
volatile uint8_t sink;

// One OpenSSL cipher context with its key, nonce, packet buffer and tag. The packet is processed
// in place: its first 4 bytes are only authenticated, the rest is encrypted or decrypted.
struct EvpAead {
  EVP_CIPHER* cipher;
  EVP_CIPHER_CTX* ctx;
  std::vector<uint8_t> key, iv, buf, tag;
  bool decrypt;
  EvpAead(const bench::AeadCase& c, bool dec) : decrypt(dec) {
    cipher = EVP_CIPHER_fetch(nullptr, c.evp_name, nullptr);
    if (!cipher) {
      std::fprintf(stderr, "OpenSSL has no %s\n", c.evp_name);
      std::exit(1);
    }
    ctx = EVP_CIPHER_CTX_new();
    key = bench::bench_bytes(EVP_CIPHER_get_key_length(cipher), 1);
    iv = bench::bench_bytes(12, 2);
    buf = bench::bench_bytes(bench::kCipherBuffer, 3);
    tag.resize(16);
    // The key is set up here, outside the timing. The per-packet methods pass a null cipher and
    // key, so they keep this setup and only restart with the nonce.
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), 1);
    if (dec) {  // a genuine tag to check
      // Sealing leaves ciphertext in buf and its tag in tag. The context must then be set up again
      // with the key for the other direction before open_once can use it.
      seal_once();
      EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), 0);
    }
  }
  ~EvpAead() {
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
  }
  void seal_once() {
    int n = 0;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), 1);
    EVP_CipherUpdate(ctx, nullptr, &n, buf.data(), 4);  // the length as additional data
    EVP_CipherUpdate(ctx, buf.data() + 4, &n, buf.data() + 4, static_cast<int>(buf.size() - 4));
    EVP_CipherFinal_ex(ctx, buf.data(), &n);
    // The tag exists only once the final call has finished the message, so this must come last.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
  }
  // The buffer is opened in place and not sealed again between calls, so a later call starts from
  // what the previous one left, under the same tag. The final result is therefore not looked at.
  void open_once() {
    int n = 0;
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv.data(), 0);
    EVP_CipherUpdate(ctx, nullptr, &n, buf.data(), 4);
    EVP_CipherUpdate(ctx, buf.data() + 4, &n, buf.data() + 4, static_cast<int>(buf.size() - 4));
    // The expected tag has to be in the context before the final call, which does the comparison.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
    EVP_CipherFinal_ex(ctx, buf.data(), &n);  // fails after the first round: same work
  }
};

// Seal and open get separate scopes, so each starts from newly built objects and the first pair is
// gone before the second is made. The suffix ends every printed name and tells the runs of main
// apart.
void aead_cases(const char* suffix) {
  for (const bench::AeadCase& c : bench::kAeadCases) {
    double mine, theirs;
    {
      bench::OurAead ours(c);
      EvpAead evp(c, false);
      bench::compare([&] { ours.seal(); sink = ours.buf[0]; }, [&] { evp.seal_once(); sink = evp.buf[0]; },
                     bench::kCipherBuffer, &mine, &theirs);
      char name[96];
      std::snprintf(name, sizeof name, "%s seal 16KiB%s", c.name, suffix);
      bench::print_figure(name, mine, "MB/s", "OpenSSL", theirs);
    }
    {
      bench::OurAeadOpen ours(c);
      EvpAead evp(c, true);
      bench::compare([&] { sink = ours.open(); }, [&] { evp.open_once(); sink = evp.buf[0]; },
                     bench::kCipherBuffer, &mine, &theirs);
      char name[96];
      std::snprintf(name, sizeof name, "%s open 16KiB%s", c.name, suffix);
      bench::print_figure(name, mine, "MB/s", "OpenSSL", theirs);
    }
  }
}

// ops/s, best of alternating rounds.
template <typename F, typename G>
void compare_ops(const char* name, F&& ours, G&& theirs) {
  double a = 0, b = 0;
  for (int r = 0; r < 5; ++r) {
    // Ours and theirs are timed back to back in each round, so a slow spell of the machine tends
    // to hit both; keeping the best of five drops such rounds.
    double x = bench::rate(ours, 0.2), y = bench::rate(theirs, 0.2);
    if (x > a) a = x;
    if (y > b) b = y;
  }
  bench::print_figure(name, a, "ops/s", "OpenSSL", b);
}

// Both sides compute the same secret from the same private key k and the same peer value, which
// our own base-point multiplication makes from a second fixed key.
void x25519_case() {
  std::vector<uint8_t> k = bench::bench_bytes(32, 7), peer_priv = bench::bench_bytes(32, 9);
  uint8_t peer[32], out[32];
  x25519_base(peer, peer_priv.data());
  EVP_PKEY* a = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), 32);
  EVP_PKEY* b = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(a, nullptr);
  // The derivation is prepared once, so the loop times EVP_PKEY_derive without key import or peer
  // setup.
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, b);
  compare_ops(
      "x25519 shared secret", [&] { sink = x25519(out, k.data(), peer); },
      [&] {
        // The length is read as the buffer size and overwritten with the size produced, so it is
        // set anew for each call.
        size_t n = 32;
        EVP_PKEY_derive(ctx, out, &n);
        sink = out[0];
      });
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}

// Our code makes the key and signature once, and both verifiers then check that same signature
// over the same 200 bytes.
void ed25519_case() {
  std::vector<uint8_t> seed = bench::bench_bytes(32, 11), msg = bench::bench_bytes(200, 12);
  uint8_t pub[32], sig[64];
  ed25519_public_key(pub, seed.data());
  ed25519_sign(sig, seed.data(), pub, msg);
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  compare_ops(
      "ed25519 verify", [&] { sink = ed25519_verify(sig, pub, msg); },
      [&] {
        // Each verification needs a newly initialised context, so this cost is part of OpenSSL's
        // figure. The digest is null because Ed25519 fixes its own hash.
        EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
        sink = static_cast<uint8_t>(EVP_DigestVerify(md, sig, 64, msg.data(), msg.size()));
      });
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
}

}  // namespace

int main() {
  aead_cases(cpu_aes_available() ? "" : " (no AES-NI)");
  x25519_case();
  ed25519_case();
  // Our portable code beside OpenSSL's best, to show what the fallback costs.
  crypto_force_portable(true);
  aead_cases(", our portable code");
  crypto_force_portable(false);
  return 0;
}
