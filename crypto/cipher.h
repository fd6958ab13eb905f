// Symmetric ciphers: the SSH-2 descriptors (AES, Blowfish, triple and
// single DES in CBC and SDCTR modes, Arcfour), the SSH-1 session ciphers,
// and the fixed-purpose decryptors of the key-file reader and X11
// forwarding.
//
// Every operation works in place on a caller-owned buffer. A context is made
// and freed through its descriptor; freeing wipes it. AES uses the
// processor's AES instructions when it has them (see crypto/cpu.h); the two
// code paths give identical results and may be switched between calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// A heap context behind an SshCipher; only its descriptor knows its layout.
struct CipherContext;

// flags bit: the entry chains blocks in CBC mode (the packet layer treats
// those differently from counter and stream modes).
constexpr uint32_t SSH_CIPHER_IS_CBC = 1;
// flags bit: an authenticated cipher (chacha20-poly1305@openssh.com, AES-GCM):
// it brings its own tag, so no MAC is negotiated, and the packet layer
// drives it through decrypt_length, aead_encrypt and aead_decrypt instead of
// encrypt and decrypt (which refuse). See crypto/README.md.
constexpr uint32_t SSH_CIPHER_IS_AEAD = 2;

struct SshCipher {
  // A new, unkeyed context (all-zero key and IV until set).
  CipherContext* (*make_context)();
  // Wipes and frees; null is allowed.
  void (*free_context)(CipherContext* c);
  // Loads the CBC chaining value or the SDCTR counter from block_size bytes;
  // Arcfour ignores it.
  void (*set_iv)(CipherContext* c, const uint8_t* iv);
  // Runs the key schedule over exactly key_len bytes of key.
  void (*set_key)(CipherContext* c, const uint8_t* key);
  // Transform buf[0..len) in place; the chaining value or counter carries
  // over to the next call. len must be a multiple of block_size: otherwise
  // the call is refused, returns false and leaves buf and the context as
  // they were. True when done.
  bool (*encrypt)(CipherContext* c, uint8_t* buf, size_t len);
  bool (*decrypt)(CipherContext* c, uint8_t* buf, size_t len);
  const char* ssh_name;
  uint32_t block_size;  // 1 for Arcfour
  uint32_t key_bits;    // nominal strength: 168 for triple DES, 56 for DES
  uint32_t flags;       // SSH_CIPHER_IS_CBC or 0
  const char* display_name;
  uint32_t key_len;     // bytes set_key reads (24 for triple DES, 8 for DES)

  // ---- AEAD entries only (SSH_CIPHER_IS_AEAD); 0 and null elsewhere. ----
  // Bytes set_iv reads from the key derivation: 12 for AES-GCM (the fixed
  // field and the invocation counter of RFC 5647), 0 for ChaCha20-Poly1305.
  uint32_t iv_len = 0;
  // Bytes of tag after each packet on the wire.
  uint32_t tag_len = 0;
  // The packet length (4 bytes, big-endian) from the first 4 wire bytes of
  // packet seq: in[0..4) -> out[0..4); in and out may be the same. Changes
  // no state, so it may be called before the whole packet is in.
  void (*decrypt_length)(CipherContext* c, const uint8_t* in, uint8_t* out, uint32_t seq) = nullptr;
  // buf[0..4) the plain packet length, buf[4..len) the rest of the packet
  // (padding length, payload, padding): turns buf[0..len) into its wire
  // form and writes tag_len bytes of tag at buf + len (the caller leaves
  // that room).
  void (*aead_encrypt)(CipherContext* c, uint8_t* buf, size_t len, uint32_t seq) = nullptr;
  // buf[0..len) the wire form, the tag at buf + len: checks the tag in
  // constant time and only then decrypts, leaving the plain length in
  // buf[0..4) and the plain packet in buf[4..len). False, with buf and the
  // context unchanged, when the tag is wrong.
  bool (*aead_decrypt)(CipherContext* c, uint8_t* buf, size_t len, uint32_t seq) = nullptr;
};

extern const SshCipher ssh_aes256_ctr;       // "aes256-ctr"
extern const SshCipher ssh_aes256_cbc;       // "aes256-cbc"
extern const SshCipher ssh_aes256_cbc_lysator;  // "rijndael-cbc@lysator.liu.se"
extern const SshCipher ssh_aes192_ctr;       // "aes192-ctr"
extern const SshCipher ssh_aes192_cbc;       // "aes192-cbc"
extern const SshCipher ssh_aes128_ctr;       // "aes128-ctr"
extern const SshCipher ssh_aes128_cbc;       // "aes128-cbc"
extern const SshCipher ssh_blowfish_ctr;     // "blowfish-ctr", 32-byte key
extern const SshCipher ssh_blowfish_cbc;     // "blowfish-cbc", 16-byte key
extern const SshCipher ssh_3des_ctr;         // "3des-ctr"
extern const SshCipher ssh_3des_cbc;         // "3des-cbc"
extern const SshCipher ssh_des_cbc;          // "des-cbc"
extern const SshCipher ssh_des_cbc_sshcom;   // "des-cbc@ssh.com"
extern const SshCipher ssh_arcfour256;       // "arcfour256"
extern const SshCipher ssh_arcfour128;       // "arcfour128"
extern const SshCipher ssh_chacha20_poly1305;  // "chacha20-poly1305@openssh.com" (AEAD)
extern const SshCipher ssh_aes256_gcm;       // "aes256-gcm@openssh.com" (AEAD)
extern const SshCipher ssh_aes128_gcm;       // "aes128-gcm@openssh.com" (AEAD)

// A group of ciphers offered together when the user's preference list
// reaches it, in the group's own order.
struct SshCipherFamily {
  uint32_t count;
  const SshCipher* const* list;
  std::span<const SshCipher* const> ciphers() const { return {list, count}; }
};

extern const SshCipherFamily ssh_aes_family;       // preference id 3
extern const SshCipherFamily ssh_blowfish_family;  // 2
extern const SshCipherFamily ssh_3des_family;      // 1
extern const SshCipherFamily ssh_des_family;       // 4 (only when single DES is enabled)
extern const SshCipherFamily ssh_arcfour_family;   // 5
// The AEAD families (preference ids 6 and 7). They are not in ssh_ciphers()
// (whose entries all run through encrypt/decrypt); ssh_cipher_find knows
// them.
extern const SshCipherFamily ssh_chacha20_family;  // 6: chacha20-poly1305@openssh.com
extern const SshCipherFamily ssh_aesgcm_family;    // 7: aes256-gcm, then aes128-gcm

// The family of a cipher preference identifier (1 to 7), or null (0 is the
// warning marker, not a family).
const SshCipherFamily* ssh_cipher_family(int preference_id);
// Every SshCipher, in catalogue order (the families' orders joined, AES first).
std::span<const SshCipher* const> ssh_ciphers();
// The cipher of that SSH-2 name, or null.
const SshCipher* ssh_cipher_find(std::string_view ssh_name);

// Owns an SshCipher context and frees (wipes) it through its descriptor.
class CipherHandle {
 public:
  CipherHandle() = default;
  explicit CipherHandle(const SshCipher* c) : d_(c), c_(c->make_context()) {}
  CipherHandle(const CipherHandle&) = delete;
  CipherHandle& operator=(const CipherHandle&) = delete;
  CipherHandle(CipherHandle&& o) noexcept : d_(o.d_), c_(o.c_) { o.c_ = nullptr; }
  CipherHandle& operator=(CipherHandle&& o) noexcept {
    if (this != &o) {
      reset();
      d_ = o.d_;
      c_ = o.c_;
      o.c_ = nullptr;
    }
    return *this;
  }
  ~CipherHandle() { reset(); }
  void reset() {
    if (c_) d_->free_context(c_);
    c_ = nullptr;
  }
  const SshCipher* cipher() const { return d_; }
  CipherContext* get() const { return c_; }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  const SshCipher* d_ = nullptr;
  CipherContext* c_ = nullptr;
};

// ---- SSH-1 ----------------------------------------------------------------

// One context serves both directions, each with its own chaining values.
struct Ssh1CipherContext;

constexpr size_t SSH1_SESSION_KEY_LEN = 32;

struct Ssh1Cipher {
  Ssh1CipherContext* (*make_context)();
  // Wipes and frees; null is allowed.
  void (*free_context)(Ssh1CipherContext* c);
  // Keys both directions from the 32-byte session key; chaining values zero.
  void (*set_session_key)(Ssh1CipherContext* c, const uint8_t* key);
  // As for SshCipher: len a multiple of block_size, else refused (false).
  bool (*encrypt)(Ssh1CipherContext* c, uint8_t* buf, size_t len);
  bool (*decrypt)(Ssh1CipherContext* c, uint8_t* buf, size_t len);
  uint32_t block_size;  // 8 for all three
  const char* display_name;
};

extern const Ssh1Cipher ssh1_3des;      // "triple-DES inner-CBC", key bytes 0-23
extern const Ssh1Cipher ssh1_blowfish;  // "Blowfish-128 CBC", all 32 key bytes, little-endian halves
extern const Ssh1Cipher ssh1_des;       // "single-DES CBC", key bytes 0-7

// The three SSH-1 ciphers, for code (and tests) that walks them.
std::span<const Ssh1Cipher* const> ssh1_ciphers();

class Ssh1CipherHandle {
 public:
  Ssh1CipherHandle() = default;
  explicit Ssh1CipherHandle(const Ssh1Cipher* c) : d_(c), c_(c->make_context()) {}
  Ssh1CipherHandle(const Ssh1CipherHandle&) = delete;
  Ssh1CipherHandle& operator=(const Ssh1CipherHandle&) = delete;
  Ssh1CipherHandle(Ssh1CipherHandle&& o) noexcept : d_(o.d_), c_(o.c_) { o.c_ = nullptr; }
  Ssh1CipherHandle& operator=(Ssh1CipherHandle&& o) noexcept {
    if (this != &o) {
      reset();
      d_ = o.d_;
      c_ = o.c_;
      o.c_ = nullptr;
    }
    return *this;
  }
  ~Ssh1CipherHandle() { reset(); }
  void reset() {
    if (c_) d_->free_context(c_);
    c_ = nullptr;
  }
  const Ssh1Cipher* cipher() const { return d_; }
  Ssh1CipherContext* get() const { return c_; }

 private:
  const Ssh1Cipher* d_ = nullptr;
  Ssh1CipherContext* c_ = nullptr;
};

// ---- Fixed-purpose decryptors --------------------------------------------

// AES-256 CBC decryption of buf[0..len) from an all-zero chaining value (the
// private-key file's encrypted blob). False, buf untouched, when len is not
// a multiple of 16.
[[nodiscard]] bool aes256_cbc_decrypt_blob(const uint8_t key[32], uint8_t* buf, size_t len);
// SSH-1 inner-CBC triple-DES decryption with keys bytes 0-7, 8-15 and 0-7
// again, all chaining values zero (the SSH-1 private-key file). False, buf
// untouched, when len is not a multiple of 8.
[[nodiscard]] bool des3_ssh1_decrypt_blob(const uint8_t key[16], uint8_t* buf, size_t len);
// XDM-AUTHORIZATION-1: the 56 key bits spread over eight DES key bytes (seven
// bits each, from the most significant end, low bit zero), then single-DES
// CBC decryption of the 24 bytes from a zero chaining value.
void des_xdm_decrypt(const uint8_t key[7], uint8_t buf[24]);
