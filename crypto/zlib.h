// SSH compression: one zlib stream (RFC 1950 around RFC 1951 DEFLATE) per
// direction for the life of the keys, cut into packets.
//
// Each packet's payload is compressed as a whole and flushed so that the
// peer can decompress every byte of it at once, while the 32 KiB LZ77
// history carries over from packet to packet. Our encoder uses only the
// fixed Huffman code (with lazy matching); the decoder is a full inflater
// (stored, fixed and dynamic blocks).
//
// The SSH layers use the algorithm only through the SshCompressor
// descriptor. Both contexts hold recent plaintext and are wiped when freed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Opaque per-direction states; only their descriptor knows the layout.
struct SshCompressState;
struct SshDecompressState;

struct SshCompressor {
  const char* ssh_name;
  // A new compression context (the stream header is written by the first
  // compress_block).
  SshCompressState* (*compress_init)();
  // Wipes and frees; null is allowed.
  void (*compress_free)(SshCompressState* c);
  // Compresses one packet payload and flushes it. *out receives a new
  // buffer (mem_alloc; the caller frees it) of *out_len bytes. Always true.
  bool (*compress_block)(SshCompressState* c, const uint8_t* data, size_t len, uint8_t** out,
                         size_t* out_len);
  SshDecompressState* (*decompress_init)();
  void (*decompress_free)(SshDecompressState* d);
  // Decompresses one packet's worth of stream. On success *out receives a
  // new buffer (mem_alloc; the caller frees it; null when *out_len is 0).
  // Returns false, with *out null and nothing produced, when the data is
  // invalid or when this packet would decompress to more than max_out
  // bytes; the context then stays failed (every later call fails too).
  bool (*decompress_block)(SshDecompressState* d, const uint8_t* data, size_t len,
                           size_t max_out, uint8_t** out, size_t* out_len);
  // Makes the next compress_block send its packet uncompressed (stored
  // blocks), for packets whose length must not leak through compression
  // (passwords). Returns how many bytes that packet may grow by.
  int (*disable_compression)(SshCompressState* c);
  const char* display_name;
  // OpenSSH's delayed form: negotiated at the key exchange but started, in
  // both directions, only once the server has sent USERAUTH_SUCCESS (so
  // nothing an unauthenticated peer sends reaches the inflater).
  bool delayed = false;
};

extern const SshCompressor ssh_zlib;          // "zlib", "zlib (RFC1950)"
extern const SshCompressor ssh_zlib_openssh;  // "zlib@openssh.com", delayed

// Every negotiable compressor, in preference order ("none" is not one: it
// is the absence of a compressor).
std::span<const SshCompressor* const> ssh_compressors();
// The compressor called `name`, or null.
const SshCompressor* ssh_compressor_by_name(const char* name);
