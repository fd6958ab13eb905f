// The two halves of the zlib descriptor (crypto/zlib.h), and the DEFLATE
// tables both share (RFC 1951 3.2.5).
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/zlib.h"

namespace zlibimpl {

SshCompressState* compress_init();
void compress_free(SshCompressState* c);
bool compress_block(SshCompressState* c, const uint8_t* data, size_t len, uint8_t** out,
                    size_t* out_len);
int disable_compression(SshCompressState* c);

SshDecompressState* decompress_init();
void decompress_free(SshDecompressState* d);
bool decompress_block(SshDecompressState* d, const uint8_t* data, size_t len, size_t max_out,
                      uint8_t** out, size_t* out_len);

constexpr size_t kWindow = 32768;  // the largest distance DEFLATE can express

// Length codes 257..285: base length and extra bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance codes 0..29.
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                    33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Huffman codes are sent most significant bit first inside an LSB-first
// bit stream, so both ends work with the codes bit-reversed.
constexpr uint32_t reverse_bits(uint32_t v, unsigned n) {
  uint32_t r = 0;
  for (unsigned i = 0; i < n; ++i) r |= ((v >> i) & 1u) << (n - 1 - i);
  return r;
}

}  // namespace zlibimpl
