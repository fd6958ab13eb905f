// The signature-key catalogue, the random-byte hook and the text helpers
// that RSA and DSA share.
#include "crypto/pubkey.h"

#include <cstdio>
#include <cstring>

#include "crypto/ecc.h"
#include "crypto/nist_ecc.h"
#include "crypto/pubkey_internal.h"
#include "util/fatal.h"
#include "util/texts.h"

namespace {
// Holds the process-wide random source and the descriptor tables, and formats key text.
// pubkey_set_random must run before the first pubkey_random call, which otherwise ends the
// program. Name lookup searches a wider table than the preference list ssh_sign_keys returns.
PubkeyRandomFn random_source = nullptr;

constexpr const SshSignKey* sign_key_list[] = {&ssh_rsa, &ssh_dss};
constexpr const SshSignKey* all_sign_keys[] = {&ssh_rsa, &ssh_rsa_sha256, &ssh_rsa_sha512,
                                               &ssh_dss, &ssh_ed25519,
                                               &ssh_ecdsa_nistp256, &ssh_ecdsa_nistp384,
                                               &ssh_ecdsa_nistp521};
}  // namespace

void pubkey_set_random(PubkeyRandomFn fn) { random_source = fn; }

void pubkey_random(uint8_t* out, size_t len) {
  if (!random_source) platform_fatal_exit("Public-key code used before a random source was set", 1);
  random_source(out, len);
}

void SignKeyDeleter::operator()(SignKey* k) const {
  if (k) k->alg->free_key(k);
}

std::span<const SshSignKey* const> ssh_sign_keys() { return sign_key_list; }

const SshSignKey* ssh_sign_key_find(std::string_view ssh_name) {
  for (const SshSignKey* k : all_sign_keys)
    if (ssh_name == k->ssh_name) return k;
  return nullptr;
}

namespace pubkey_detail {

void append_hex(std::vector<char>& out, const MpInt& x) {
  static const char digits[] = "0123456789abcdef";
  out.push_back('0');
  out.push_back('x');
  uint32_t bits = mp_bitcount(x);
  if (!bits) {
    out.push_back('0');
    return;
  }
  // Walks from the highest nonzero nibble down, so no leading zeros appear. For 0xabc, 12 bits
  // give three nibbles: nibble 2 is the low half of byte 1, then come both halves of byte 0.
  for (uint32_t nib = (bits + 3) / 4; nib-- > 0;) {
    uint8_t b = mp_byte(x, nib / 2);
    out.push_back(digits[(nib & 1) ? b >> 4 : b & 15]);
  }
}

char* ssh2_fingerprint(const char* type, uint32_t bits, ByteSpan blob) {
  uint8_t md5[16];
  md5_simple(blob.data(), blob.size(), md5);
  char hexpart[16 * 3];
  for (int i = 0; i < 16; ++i) std::snprintf(hexpart + 3 * i, 4, "%02x%s", md5[i], i < 15 ? ":" : "");
  return text_format("%s %u %s", type, bits, hexpart);
}

int equal_ct(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= a[i] ^ b[i];
  // Reads every byte wherever the first difference lies. A diff of 0 wraps to 0xffffffff, whose
  // bit 8 gives 1; 1 to 255 become 0 to 254 and give 0.
  return static_cast<int>(1 & ((static_cast<uint32_t>(diff) - 1) >> 8));
}

}  // namespace pubkey_detail
