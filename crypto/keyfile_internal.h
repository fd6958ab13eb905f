// Pieces shared by the key-file readers: reading a whole file into wiping
// memory, and the error texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/keyfile.h"
#include "util/secure.h"
#include "util/shared_types.h"

namespace keyfile_detail {

// No key file of any supported format comes near this; reading stops here.
constexpr size_t KEYFILE_MAX_BYTES = 1024 * 1024;

enum class ReadResult { kOk, kCannotOpen, kReadError, kTooLong };
// Reads the file into *out (at most KEYFILE_MAX_BYTES; kTooLong when there
// is more). The file is always closed.
ReadResult read_key_file(const char* filename, SecureVector<uint8_t>* out);

inline constexpr const char* kErrCantOpen = "can't open file";
inline constexpr const char* kErrNotSsh1 = "not an SSH-1 RSA file";
inline constexpr const char* kErrReading = "error reading file";
inline constexpr const char* kErrFormat = "file format error";
inline constexpr const char* kErrWrongPassphrase = "wrong passphrase";
inline constexpr const char* kErrRsaVerify = "rsa_verify failed";
inline constexpr const char* kErrNotSsh2 = "not a Halde SSH-2 private key";
inline constexpr const char* kErrMac = "MAC failed";
inline constexpr const char* kErrCreateKey = "createkey failed";

// The signature key whose blobs carry this key type name ("ssh-rsa",
// "ssh-dss", "ssh-ed25519", "ecdsa-sha2-nistp256", ...), or null. The RSA
// signature names of RFC 8332 are not key types.
const SshSignKey* find_key_type(std::string_view name);

// Results shared by the readers.
Ssh2KeyResult no_key(ErrorText* error, ErrorText why);
Ssh2KeyResult wrong_passphrase(ErrorText* error);
// Takes ownership of key.
Ssh2KeyResult loaded_key(SignKey* key, std::string_view comment);
char* text_of(std::string_view v);

// A "-----BEGIN <label>-----" block: its label, the RFC 1421 header lines
// between the BEGIN line and the blank line (empty when there are none),
// and the decoded base64 body.
struct PemBlock {
  std::string_view label;
  std::string_view headers;
  SecureVector<uint8_t> body;
};
// The first block of the file, after an "EC PARAMETERS" block if one comes
// first. kErrFormat when the armour or the base64 is damaged.
[[nodiscard]] ErrorText pem_read(std::span<const uint8_t> file, PemBlock* out);

// OpenSSH's own format, the decoded body of an "OPENSSH PRIVATE KEY" block.
[[nodiscard]] ErrorText openssh_v1_info(std::span<const uint8_t> body, Ssh2KeyInfo* out);
Ssh2KeyResult openssh_v1_load(std::span<const uint8_t> body, const char* passphrase,
                              ErrorText* error);
// The PEM kinds: PKCS #1 RSA, DSA, RFC 5915 EC and PKCS #8.
[[nodiscard]] ErrorText pem_key_info(const PemBlock& pem, Ssh2KeyInfo* out);
Ssh2KeyResult pem_key_load(const PemBlock& pem, const char* passphrase, ErrorText* error);

}  // namespace keyfile_detail
