// The primitives behind the SSH-2 AEAD ciphers: ChaCha20 and Poly1305
// (RFC 8439) for chacha20-poly1305@openssh.com, and GHASH with AES-GCM
// (NIST SP 800-38D) for aes128-gcm@openssh.com and aes256-gcm@openssh.com
// (RFC 5647). The descriptors themselves are SshCiphers (crypto/cipher.h)
// with SSH_CIPHER_IS_AEAD set; these one-shot forms are what they are built
// from, exposed so that tests and benchmarks can reach them.
//
// ChaCha20 and Poly1305 use AVX-512, AVX2 or SSSE3 where present; GHASH uses
// carry-less multiplication (PCLMULQDQ), stitched with the AES instructions'
// counter mode. The
// portable code is constant-time (GHASH multiplies bit by bit with masks).
#pragma once
#include <cstddef>
#include <cstdint>

// XORs the ChaCha20 key stream for key, the 32-bit block counter and the
// 96-bit nonce (RFC 8439 section 2.4) into buf[0..len). The counter must not
// pass 2^32 within one call.
void chacha20_xor(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t* buf,
                  size_t len);
// The Poly1305 tag of msg[0..len) under a one-time 32-byte key (r || s).
void poly1305(const uint8_t key[32], const uint8_t* msg, size_t len, uint8_t tag[16]);

// AES-GCM with a 96-bit IV over a whole message (NIST SP 800-38D), key_len
// 16, 24 or 32: encrypts buf[0..len) in place and writes the 16-byte tag.
void aes_gcm_seal(const uint8_t* key, size_t key_len, const uint8_t iv[12], const uint8_t* aad,
                  size_t aad_len, uint8_t* buf, size_t len, uint8_t tag[16]);
// Checks the tag in constant time, then decrypts buf[0..len) in place;
// false (buf untouched) when the tag is wrong.
bool aes_gcm_open(const uint8_t* key, size_t key_len, const uint8_t iv[12], const uint8_t* aad,
                  size_t aad_len, uint8_t* buf, size_t len, const uint8_t tag[16]);
