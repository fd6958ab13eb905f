// HMAC (RFC 2104) over MD5 and SHA-1, and the SSH-2 MAC descriptors.
//
// An SshMac context holds the two keyed hash states (inner and outer); each
// MAC computation works on copies of them, so one context serves every packet
// of a direction. The MAC of a packet covers its 32-bit sequence number
// (big-endian) followed by the packet bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/hash.h"

struct MacContext;

// SshMac::flags bit: encrypt-then-MAC (the "-etm@openssh.com" names). The
// packet layer then leaves the 4-byte length unencrypted, encrypts the rest
// of the packet, and MACs the sequence number, the clear length and the
// ciphertext (generate/verify over the wire bytes); without it the MAC is
// over the plain packet, before encryption. The computation is the same.
constexpr uint32_t SSH_MAC_IS_ETM = 1;

struct SshMac {
  MacContext* (*make_context)();
  // Wipes and frees; null is allowed.
  void (*free_context)(MacContext* c);
  // Reads exactly key_len bytes of key.
  void (*set_key)(MacContext* c, const uint8_t* key);
  // MAC of seq (4 bytes, big-endian) then buf[0..len), written as mac_len
  // bytes at buf + len; the caller leaves that room.
  void (*generate)(MacContext* c, uint8_t* buf, size_t len, uint32_t seq);
  // Compares the MAC of seq and buf[0..len) with the mac_len bytes at
  // buf + len, in time independent of where they differ. 1 if equal, else 0.
  int (*verify)(MacContext* c, const uint8_t* buf, size_t len, uint32_t seq);
  const char* ssh_name;
  uint32_t mac_len;
  const char* display_name;
  // Bytes of key set_key reads (the bug-compatible variants read only 16 of
  // the 20 that the key derivation makes).
  uint32_t key_len;
  uint32_t flags = 0;  // SSH_MAC_IS_ETM or 0
};

extern const SshMac ssh_hmac_sha1;            // "hmac-sha1"
extern const SshMac ssh_hmac_sha1_96;         // "hmac-sha1-96"
extern const SshMac ssh_hmac_sha1_buggy;      // "hmac-sha1", 16-byte key
extern const SshMac ssh_hmac_sha1_96_buggy;   // "hmac-sha1-96", 16-byte key
extern const SshMac ssh_hmac_md5;             // "hmac-md5"
extern const SshMac ssh_hmac_sha2_256;        // "hmac-sha2-256" (RFC 6668)
extern const SshMac ssh_hmac_sha2_512;        // "hmac-sha2-512" (RFC 6668)
extern const SshMac ssh_hmac_sha2_256_etm;    // "hmac-sha2-256-etm@openssh.com"
extern const SshMac ssh_hmac_sha2_512_etm;    // "hmac-sha2-512-etm@openssh.com"
extern const SshMac ssh_hmac_sha1_etm;        // "hmac-sha1-etm@openssh.com"
extern const SshMac ssh_hmac_sha1_96_etm;     // "hmac-sha1-96-etm@openssh.com"
extern const SshMac ssh_hmac_md5_etm;         // "hmac-md5-etm@openssh.com"

// The MACs offered in negotiation, most preferred first.
std::span<const SshMac* const> ssh_macs();
// Every negotiable MAC, the SHA-2 and encrypt-then-MAC ones included, most
// preferred first (ssh_macs() above is the classic three, kept as it was).
std::span<const SshMac* const> ssh_mac_catalogue();
// The negotiable MAC of that ssh_name (from ssh_mac_catalogue), or null.
const SshMac* ssh_mac_find(std::string_view ssh_name);
// The variant to use with a server that keys HMAC-SHA1 from only 16 bytes:
// the bug-compatible twin of m, or m itself when it has none.
const SshMac* ssh_mac_bug_compatible(const SshMac* m);

// Owns a MAC context and frees it through its descriptor.
class MacHandle {
 public:
  MacHandle() = default;
  explicit MacHandle(const SshMac* m) : m_(m), c_(m->make_context()) {}
  MacHandle(const MacHandle&) = delete;
  MacHandle& operator=(const MacHandle&) = delete;
  MacHandle(MacHandle&& o) noexcept : m_(o.m_), c_(o.c_) { o.c_ = nullptr; }
  MacHandle& operator=(MacHandle&& o) noexcept {
    if (this != &o) {
      reset();
      m_ = o.m_;
      c_ = o.c_;
      o.c_ = nullptr;
    }
    return *this;
  }
  ~MacHandle() { reset(); }
  void reset() {
    if (c_) m_->free_context(c_);
    c_ = nullptr;
  }
  const SshMac* mac() const { return m_; }
  MacContext* get() const { return c_; }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  const SshMac* m_ = nullptr;
  MacContext* c_ = nullptr;
};

// One-shot HMAC-SHA1. Keys longer than the 64-byte block are hashed first,
// as RFC 2104 says (the key-file MAC only ever uses 20-byte keys).
void hmac_sha1_simple(const void* key, size_t key_len, const void* data, size_t len,
                      uint8_t out[20]);
// The same over SHA-256 (64-byte block) and SHA-512 (128-byte block), for
// callers that need a PRF; no SSH MAC uses them.
void hmac_sha256_simple(const void* key, size_t key_len, const void* data, size_t len,
                        uint8_t out[32]);
void hmac_sha512_simple(const void* key, size_t key_len, const void* data, size_t len,
                        uint8_t out[64]);

// HMAC-MD5 without a sequence number, for a key of at most 64 bytes.
// Callers with a longer key hash it with md5_simple and use the digest (a
// longer key given here is hashed the same way). One keyed context serves
// any number of messages; it wipes itself when destroyed.
struct HmacMd5Context {
  Md5State inner, outer;
  ~HmacMd5Context();
};
void hmac_md5_set_key(HmacMd5Context* c, const void* key, size_t key_len);
void hmac_md5_compute(const HmacMd5Context* c, const void* data, size_t len, uint8_t out[16]);
