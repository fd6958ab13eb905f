// The modern-algorithm benchmark's cases, shared by the native program
// (bench_modern, which times OpenSSL beside them) and the Win32 one run
// under Wine: AEAD ciphers sealing and opening 16 KiB packets the way the
// packet layer drives them, X25519 shared secrets and Ed25519 verification.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/cipher_cases.h"
#include "crypto/aead.h"
#include "crypto/cipher.h"
#include "crypto/ecc.h"

namespace bench {

struct AeadCase {
  const char* name;
  const SshCipher* cipher;
  const char* evp_name;  // OpenSSL's AEAD doing the same work
};

inline const AeadCase kAeadCases[] = {
    {"chacha20-poly1305", &ssh_chacha20_poly1305, "ChaCha20-Poly1305"},
    {"aes128-gcm", &ssh_aes128_gcm, "AES-128-GCM"},
    {"aes256-gcm", &ssh_aes256_gcm, "AES-256-GCM"},
};

// One direction's keyed context and a 16 KiB packet (4-byte length
// included) with room for the tag.
struct OurAead {
  CipherHandle h;
  const SshCipher* c;
  std::vector<uint8_t> buf;
  uint32_t seq = 0;
  explicit OurAead(const AeadCase& ac) : h(ac.cipher), c(ac.cipher) {
    std::vector<uint8_t> key = bench_bytes(c->key_len, 1), iv = bench_bytes(12, 2);
    c->set_key(h.get(), key.data());
    if (c->iv_len) c->set_iv(h.get(), iv.data());
    buf = bench_bytes(kCipherBuffer + c->tag_len, 3);
  }
  void seal() { c->aead_encrypt(h.get(), buf.data(), kCipherBuffer, seq++); }
};

// Sealed packets for the opening side: the same packet sealed under
// consecutive nonces, opened in turn (a copy each time, as opening is in
// place; the copy is a small part of the work).
struct OurAeadOpen {
  CipherHandle enc, dec;
  const SshCipher* c;
  std::vector<std::vector<uint8_t>> sealed;
  std::vector<uint8_t> work, iv;
  size_t next = 0;
  explicit OurAeadOpen(const AeadCase& ac) : enc(ac.cipher), dec(ac.cipher), c(ac.cipher) {
    std::vector<uint8_t> key = bench_bytes(c->key_len, 1);
    iv = bench_bytes(12, 2);
    for (CipherHandle* h : {&enc, &dec}) {
      c->set_key(h->get(), key.data());
      if (c->iv_len) c->set_iv(h->get(), iv.data());
    }
    for (uint32_t s = 0; s < 64; ++s) {
      std::vector<uint8_t> p = bench_bytes(kCipherBuffer + c->tag_len, 3);
      c->aead_encrypt(enc.get(), p.data(), kCipherBuffer, s);
      sealed.push_back(std::move(p));
    }
    work.resize(kCipherBuffer + c->tag_len);
  }
  bool open() {
    const std::vector<uint8_t>& p = sealed[next];
    std::memcpy(work.data(), p.data(), p.size());
    bool ok = c->aead_decrypt(dec.get(), work.data(), kCipherBuffer, static_cast<uint32_t>(next));
    next = (next + 1) % sealed.size();
    // Round again: GCM's invocation counter starts over with the IV.
    if (next == 0 && c->iv_len) c->set_iv(dec.get(), iv.data());
    return ok;
  }
};

}  // namespace bench
