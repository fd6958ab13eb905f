// Byte-order helpers and the block-buffering loop shared by the digests.
#pragma once
#include <cstdint>
#include <cstring>

#include "util/secure.h"

namespace hashimpl {

inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline uint32_t load_le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_be32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline void store_be64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
inline void store_le32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void store_le64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Feeds data through a state with a Block-byte buffer: tops up a partial
// block, then hands whole blocks straight from the caller's memory to
// blocks(h, p, count), then keeps the tail.
template <size_t Block, typename State, typename BlocksFn>
inline void buffered_update(State* s, const uint8_t* p, size_t len, BlocksFn blocks) {
  if (s->used) {
    size_t take = Block - s->used;
    if (take > len) take = len;
    std::memcpy(s->block + s->used, p, take);
    s->used += static_cast<uint32_t>(take);
    p += take;
    len -= take;
    if (s->used < Block) return;
    blocks(s->h, s->block, 1);
    s->used = 0;
  }
  if (len >= Block) {
    size_t n = len / Block;
    blocks(s->h, p, n);
    p += n * Block;
    len -= n * Block;
  }
  if (len) {
    std::memcpy(s->block, p, len);
    s->used = static_cast<uint32_t>(len);
  }
}

}  // namespace hashimpl
