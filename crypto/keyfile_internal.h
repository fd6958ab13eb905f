// Pieces shared by the key-file readers: reading a whole file into wiping
// memory, and the error texts.
#pragma once
#include <cstddef>
#include <cstdint>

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

}  // namespace keyfile_detail
