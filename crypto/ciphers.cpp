// The cipher catalogue: the SSH-2 families in their offering order, lookup
// by name, and the list of SSH-1 ciphers.
#include "crypto/cipher.h"

namespace {

// Array order is the order in which the family is offered: longer keys come first, and within a
// key size CTR stands ahead of CBC.
constexpr const SshCipher* aes_list[] = {&ssh_aes256_ctr, &ssh_aes256_cbc, &ssh_aes256_cbc_lysator,
                                         &ssh_aes192_ctr, &ssh_aes192_cbc, &ssh_aes128_ctr,
                                         &ssh_aes128_cbc};
constexpr const SshCipher* blowfish_list[] = {&ssh_blowfish_ctr, &ssh_blowfish_cbc};
constexpr const SshCipher* des3_list[] = {&ssh_3des_ctr, &ssh_3des_cbc};
constexpr const SshCipher* des_list[] = {&ssh_des_cbc, &ssh_des_cbc_sshcom};
constexpr const SshCipher* arcfour_list[] = {&ssh_arcfour256, &ssh_arcfour128};

// Repeats the five family arrays above end to end (7 + 2 + 2 + 2 + 2 = 15 entries). Nothing ties
// them together at compile time, so a cipher added to a family must be added here too, or lookup
// by name will miss it. AEAD entries stay out because callers walking this list use encrypt and
// decrypt, which those refuse.
constexpr const SshCipher* all_list[] = {
    &ssh_aes256_ctr,   &ssh_aes256_cbc,   &ssh_aes256_cbc_lysator, &ssh_aes192_ctr,
    &ssh_aes192_cbc,   &ssh_aes128_ctr,   &ssh_aes128_cbc,         &ssh_blowfish_ctr,
    &ssh_blowfish_cbc, &ssh_3des_ctr,     &ssh_3des_cbc,           &ssh_des_cbc,
    &ssh_des_cbc_sshcom, &ssh_arcfour256, &ssh_arcfour128};

constexpr const SshCipher* chacha20_list[] = {&ssh_chacha20_poly1305};
constexpr const SshCipher* aesgcm_list[] = {&ssh_aes256_gcm, &ssh_aes128_gcm};
// Read only by ssh_cipher_find; it has to cover both AEAD families, as all_list does not.
constexpr const SshCipher* aead_list[] = {&ssh_chacha20_poly1305, &ssh_aes256_gcm,
                                          &ssh_aes128_gcm};

constexpr const Ssh1Cipher* ssh1_list[] = {&ssh1_3des, &ssh1_blowfish, &ssh1_des};

// N is deduced from the array itself, so a family's count cannot drift from its list: aes_list
// gives 7. The result keeps a pointer to the array, which must therefore have static storage.
template <size_t N>
constexpr SshCipherFamily family(const SshCipher* const (&list)[N]) {
  return {static_cast<uint32_t>(N), list};
}

}  // namespace

// A constexpr variable would normally be local to this file; the extern declarations in the header
// give these external linkage.
constexpr SshCipherFamily ssh_aes_family = family(aes_list);
constexpr SshCipherFamily ssh_blowfish_family = family(blowfish_list);
constexpr SshCipherFamily ssh_3des_family = family(des3_list);
constexpr SshCipherFamily ssh_des_family = family(des_list);
constexpr SshCipherFamily ssh_arcfour_family = family(arcfour_list);
constexpr SshCipherFamily ssh_chacha20_family = family(chacha20_list);
constexpr SshCipherFamily ssh_aesgcm_family = family(aesgcm_list);

const SshCipherFamily* ssh_cipher_family(int preference_id) {
  switch (preference_id) {
    case 1: return &ssh_3des_family;
    case 2: return &ssh_blowfish_family;
    case 3: return &ssh_aes_family;
    case 4: return &ssh_des_family;
    case 5: return &ssh_arcfour_family;
    case 6: return &ssh_chacha20_family;
    case 7: return &ssh_aesgcm_family;
    default: return nullptr;
  }
}

std::span<const SshCipher* const> ssh_ciphers() { return all_list; }

// The match is exact and case-sensitive over the whole name. An unknown or empty name falls
// through both loops to null, which the caller must check.
const SshCipher* ssh_cipher_find(std::string_view ssh_name) {
  for (const SshCipher* c : all_list)
    if (ssh_name == c->ssh_name) return c;
  for (const SshCipher* c : aead_list)
    if (ssh_name == c->ssh_name) return c;
  return nullptr;
}

std::span<const Ssh1Cipher* const> ssh1_ciphers() { return ssh1_list; }
