// Keccak-f[1600] and the FIPS 202 functions ML-KEM is built on: SHA3-256,
// SHA3-512, SHAKE128 and SHAKE256. Not negotiable SSH hashes, so they have
// no SshHash descriptor; states wipe themselves when they go out of scope.
#pragma once
#include <cstddef>
#include <cstdint>

// A sponge: absorb any number of times, then squeeze any number of times.
struct KeccakState {
  uint64_t a[25];
  uint32_t rate;  // bytes
  uint32_t pos;   // absorb: bytes taken into the current block; squeeze: bytes given from it
  uint8_t suffix;  // the domain bits and first pad bit: 0x06 SHA-3, 0x1F SHAKE
  bool squeezing;
  KeccakState(uint32_t rate_bytes, uint8_t domain);
  ~KeccakState();
  KeccakState(const KeccakState&) = delete;
  KeccakState& operator=(const KeccakState&) = delete;
  void absorb(const void* data, size_t len);
  void squeeze(uint8_t* out, size_t len);
};

constexpr uint32_t SHAKE128_RATE = 168;
constexpr uint32_t SHAKE256_RATE = 136;

void sha3_256(const void* data, size_t len, uint8_t out[32]);
void sha3_512(const void* data, size_t len, uint8_t out[64]);
void shake128(const void* data, size_t len, uint8_t* out, size_t out_len);
void shake256(const void* data, size_t len, uint8_t* out, size_t out_len);
