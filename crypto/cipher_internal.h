// Pieces shared by the cipher implementations: aligned, wiped contexts, the
// length check every mode makes, and the AES key layout that the portable
// and the AES-NI code both read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "util/memory.h"
#include "util/secure.h"

namespace cipherimpl {

// A zeroed T on the heap, 16-byte aligned even where malloc only promises
// 8 (32-bit Windows), so that vector code may use aligned loads of its keys.
template <typename T>
T* context_new() {
  static_assert(alignof(T) <= 16);
  void* raw = mem_alloc(1, sizeof(T) + 16 + sizeof(void*));
  uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 15) & ~uintptr_t(15);
  reinterpret_cast<void**>(a)[-1] = raw;
  std::memset(reinterpret_cast<void*>(a), 0, sizeof(T));
  return new (reinterpret_cast<void*>(a)) T{};
}

// Wipes the whole context (keys, schedules, chaining values) and frees it.
template <typename T>
void context_free(T* p) {
  if (!p) return;
  void* raw = reinterpret_cast<void**>(p)[-1];
  secure_wipe(p, sizeof(T));
  mem_free(raw);
}

inline bool whole_blocks(size_t len, size_t block) { return len % block == 0; }

inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_le32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void store_be64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// ---- AES ----------------------------------------------------------------

// Round keys in two forms: words for the table code (FIPS-197 w[i]) and the
// same bytes in state order for the AES instructions. The decryption keys
// are those of the equivalent inverse cipher (FIPS-197 5.3.5), already in
// the order decryption uses them.
struct AesKey {
  alignas(16) uint8_t ek[15 * 16];
  alignas(16) uint8_t dk[15 * 16];
  uint32_t ekw[60];
  uint32_t dkw[60];
  uint32_t rounds;  // 10, 12 or 14
};

// key_len is 16, 24 or 32.
void aes_key_setup(AesKey* k, const uint8_t* key, size_t key_len);

// Modes over whole 16-byte blocks, in place. ctr is the 128-bit big-endian
// counter and iv the chaining value; both are updated for the next call.
void aes_ctr_portable(const AesKey* k, uint8_t ctr[16], uint8_t* buf, size_t blocks);
void aes_cbc_encrypt_portable(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks);
void aes_cbc_decrypt_portable(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks);
#if defined(__i386__) || defined(__x86_64__)
#define MORVA_AES_NI 1
void aes_ctr_ni(const AesKey* k, uint8_t ctr[16], uint8_t* buf, size_t blocks);
void aes_cbc_encrypt_ni(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks);
void aes_cbc_decrypt_ni(const AesKey* k, uint8_t iv[16], uint8_t* buf, size_t blocks);
#endif

// ---- DES ----------------------------------------------------------------

// The sixteen round keys, each as two words laid out for the round function
// (see des.cpp).
struct DesKey {
  uint32_t k[16][2];
};
void des_key_setup(DesKey* k, const uint8_t key[8]);
// Single-block DES on the two big-endian halves of a block.
void des_encrypt_halves(const DesKey* k, uint32_t* l, uint32_t* r);
void des_decrypt_halves(const DesKey* k, uint32_t* l, uint32_t* r);

}  // namespace cipherimpl
