// Message digests: MD5 (RFC 1321), SHA-1, SHA-256 and SHA-512 (FIPS 180-2).
//
// Each digest has a plain streaming state (init, update any number of times,
// final) and a one-shot form. final writes the digest and wipes the state, so
// a state on the stack leaves nothing behind once finished. SHA-1 and SHA-256
// use the processor's SHA instructions when it has them (see crypto/cpu.h).
//
// Key exchange reaches SHA-1 and SHA-256 through the SshHash descriptors
// below, which own their state on the heap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

struct Md5State {
  uint32_t h[4];
  uint32_t used;   // bytes waiting in block
  uint64_t total;  // bytes hashed so far
  uint8_t block[64];
};
struct Sha1State {
  uint32_t h[5];
  uint32_t used;
  uint64_t total;
  uint8_t block[64];
};
struct Sha256State {
  uint32_t h[8];
  uint32_t used;
  uint64_t total;
  uint8_t block[64];
};
struct Sha512State {
  uint64_t h[8];
  uint32_t used;
  uint64_t total_lo, total_hi;  // 128-bit byte count
  uint8_t block[128];
};

constexpr size_t MD5_LEN = 16, SHA1_LEN = 20, SHA256_LEN = 32, SHA512_LEN = 64;

void md5_init(Md5State* s);
void md5_update(Md5State* s, const void* data, size_t len);
// Writes the 16-byte digest and wipes the state.
void md5_final(Md5State* s, uint8_t out[16]);
void md5_simple(const void* data, size_t len, uint8_t out[16]);

void sha1_init(Sha1State* s);
void sha1_update(Sha1State* s, const void* data, size_t len);
void sha1_final(Sha1State* s, uint8_t out[20]);
void sha1_simple(const void* data, size_t len, uint8_t out[20]);
// The bare SHA-1 compression function over a block already given as 16
// 32-bit words (big-endian interpretation done by the caller); the random
// pool stirs itself with it.
void sha1_transform(uint32_t state[5], const uint32_t block[16]);

void sha256_init(Sha256State* s);
void sha256_update(Sha256State* s, const void* data, size_t len);
void sha256_final(Sha256State* s, uint8_t out[32]);
void sha256_simple(const void* data, size_t len, uint8_t out[32]);

void sha512_init(Sha512State* s);
void sha512_update(Sha512State* s, const void* data, size_t len);
void sha512_final(Sha512State* s, uint8_t out[64]);
void sha512_simple(const void* data, size_t len, uint8_t out[64]);
// SHA-384 (FIPS 180-4): SHA-512 with its own initial value, cut to 48 bytes.
void sha384_init(Sha512State* s);
void sha384_simple(const void* data, size_t len, uint8_t out[48]);

// A heap hash state behind an SshHash; only its descriptor knows its layout.
struct SshHashState;

struct SshHash {
  // A new state, ready for update.
  SshHashState* (*init)();
  void (*update)(SshHashState* s, const void* data, size_t len);
  // Writes hash_len bytes to out, then wipes and frees the state.
  void (*final)(SshHashState* s, uint8_t* out);
  uint32_t hash_len;
  const char* display_name;
};

extern const SshHash ssh_sha1;    // 20 bytes, "SHA-1"
extern const SshHash ssh_sha256;  // 32 bytes, "SHA-256"
extern const SshHash ssh_sha384;  // 48 bytes, "SHA-384"
extern const SshHash ssh_sha512;  // 64 bytes, "SHA-512"

// Every SshHash, for code (and tests) that walks them all.
std::span<const SshHash* const> ssh_hashes();

// Owns an SshHash state; an abandoned state is finished into scratch space
// and so still wiped and freed.
class HashHandle {
 public:
  HashHandle() = default;
  explicit HashHandle(const SshHash* h) : h_(h), s_(h->init()) {}
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  HashHandle(HashHandle&& o) noexcept : h_(o.h_), s_(o.s_) { o.s_ = nullptr; }
  HashHandle& operator=(HashHandle&& o) noexcept;
  ~HashHandle() { abandon(); }

  void update(const void* data, size_t len) { h_->update(s_, data, len); }
  // Writes the digest; the handle is empty afterwards.
  void final(uint8_t* out) {
    h_->final(s_, out);
    s_ = nullptr;
  }
  const SshHash* hash() const { return h_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  void abandon();
  const SshHash* h_ = nullptr;
  SshHashState* s_ = nullptr;
};
