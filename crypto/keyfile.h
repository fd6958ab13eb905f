// Private key files: the SSH-1 RSA key file and the native SSH-2 text
// format (versions 1 and 2, RSA, DSA, Ed25519 or ECDSA, plain or AES-256
// encrypted), and through the ssh2_userkey_* readers also the keys users
// hold from other tools: OpenSSH's own format ("openssh-key-v1", plain or
// bcrypt_pbkdf-encrypted), PEM PKCS #1 RSA, DSA and RFC 5915 EC keys (plain
// or with the legacy "Proc-Type: 4,ENCRYPTED" header) and PKCS #8 (plain or
// PBES2). ssh.com files are recognised by key_file_type so that callers can
// name them, but not read.
//
// The program only reads key files. Each reader has a file form (which
// opens, reads and closes the file) and a form over bytes already in memory
// (used by the file form, the tests and the fuzz target). Everything a file
// states about lengths and counts is checked against what is actually
// there before it is used; a short or damaged file gives an error text,
// never a read outside the data. File contents, passphrase-derived keys and
// decrypted blobs live in wiping memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/pubkey.h"
#include "util/secure.h"
#include "util/shared_types.h"
#include "util/texts.h"

// ---- recognising a file ---------------------------------------------------

// What key_file_type finds. New readers (OpenSSH's formats) hang off these
// numbers: key_data_type decides from the first bytes alone.
enum KeyFileType : int {
  KEYFILE_UNOPENABLE = 0,  // the file cannot be opened
  KEYFILE_UNKNOWN = 1,     // shorter than KEYFILE_MAGIC_BYTES, or not recognised
  KEYFILE_SSH1 = 2,        // "SSH PRIVATE KEY FILE FORMAT 1.1\n"
  KEYFILE_SSH2 = 3,        // the native SSH-2 text format
  KEYFILE_OPENSSH = 4,     // "-----BEGIN " (PEM and OpenSSH's own format)
  KEYFILE_SSHCOM = 5,      // "---- BEGIN SSH2 ENCRYPTED PRIVAT"
};
// How many leading bytes the recognition looks at.
constexpr size_t KEYFILE_MAGIC_BYTES = 32;

// The type of a file from its first bytes (at least KEYFILE_MAGIC_BYTES of
// them, else KEYFILE_UNKNOWN).
int key_data_type(std::span<const uint8_t> head);
// The type of the named file (KEYFILE_UNOPENABLE when it cannot be opened).
int key_file_type(const char* filename);
// "unable to open file", "not a private key", "SSH-1 private key", ...;
// "INTERNAL ERROR" for a number outside the enumeration. Static text.
const char* key_type_name(int type);

// ---- SSH-1 RSA key files --------------------------------------------------

// Loads the key and its comment into `key` (a record from rsa_new). The
// passphrase is used only when the file is encrypted (absent counts as
// empty). Returns 1 when loaded, 0 on failure, -1 for a wrong passphrase;
// *error is set whenever the result is not 1.
int ssh1_key_load(const char* filename, RsaKey* key, const char* passphrase, ErrorText* error);
int ssh1_key_load_data(std::span<const uint8_t> file, RsaKey* key, const char* passphrase,
                       ErrorText* error);
// Whether the file is encrypted (false also when it is not an SSH-1 key
// file); its comment goes to *comment when that is given and readable.
bool ssh1_key_encrypted(const char* filename, UniqueText* comment);
// The public half as rsa_public_blob_ssh1 writes it (bit count, exponent,
// modulus) and the comment (when asked for). False with *error set when the
// file cannot be read that far.
[[nodiscard]] bool ssh1_key_public_blob(const char* filename, Bytes* blob, UniqueText* comment,
                                        ErrorText* error);
[[nodiscard]] bool ssh1_key_public_blob_data(std::span<const uint8_t> file, Bytes* blob,
                                             UniqueText* comment, ErrorText* error);

// ---- native SSH-2 key files -----------------------------------------------

// A key read from a native SSH-2 key file.
struct LoadedKey {
  const SshSignKey* alg = nullptr;  // ssh_rsa, ssh_dss, ssh_ed25519 or an ECDSA key
  SignKeyPtr key;
  UniqueText comment;  // never null once loaded
};

// The result of ssh2_key_load: a key, no key (the error text says why), or
// the distinguished wrong-passphrase result, on which the caller asks for
// the passphrase again.
struct Ssh2KeyResult {
  enum Kind { kNoKey, kLoaded, kWrongPassphrase };
  Kind kind = kNoKey;
  std::unique_ptr<LoadedKey> key;  // set exactly when kind is kLoaded

  bool loaded() const { return kind == kLoaded; }
  bool wrong_passphrase() const { return kind == kWrongPassphrase; }
};

// Called by the loaders when a file turns out to be version 1 of the
// format, before the rest of it is read, so that the user can be warned that
// such files are not fully tamper-proof.
struct KeyFileHooks {
  void (*warn_old_format)(void* ctx) = nullptr;
  void* ctx = nullptr;
};

// Loads a native SSH-2 key file. passphrase may be null for an unencrypted
// file (an encrypted one then fails with "file format error"). *error is
// set whenever the result is not kLoaded.
Ssh2KeyResult ssh2_key_load(const char* filename, const char* passphrase, ErrorText* error,
                            const KeyFileHooks* hooks = nullptr);
Ssh2KeyResult ssh2_key_load_data(std::span<const uint8_t> file, const char* passphrase,
                                 ErrorText* error, const KeyFileHooks* hooks = nullptr);
// True when the file's Encryption header says "aes256-cbc", and also when
// the Comment header after a readable Encryption header is missing (so that
// the caller asks for a passphrase and the load reports what is wrong);
// false when the file is not a native key file or its first two headers
// cannot be read. The comment goes to *comment when given and present.
bool ssh2_key_encrypted(const char* filename, UniqueText* comment);
bool ssh2_key_encrypted_data(std::span<const uint8_t> file, UniqueText* comment);
// The public blob, its algorithm and the comment, read only as far as the
// public lines (no passphrase needed). False with *error set on failure.
// alg and comment may be null.
[[nodiscard]] bool ssh2_key_public_blob(const char* filename, const SshSignKey** alg, Bytes* blob,
                                        UniqueText* comment, ErrorText* error);
[[nodiscard]] bool ssh2_key_public_blob_data(std::span<const uint8_t> file, const SshSignKey** alg,
                                             Bytes* blob, UniqueText* comment, ErrorText* error);

// The label hashed into the MAC key of version 2 files (30 bytes, no
// terminator).
extern const char KEYFILE_MAC_LABEL[];
constexpr size_t KEYFILE_MAC_LABEL_LEN = 30;

// ---- every SSH-2 private key file the login reads ----------------------

// What a "-----BEGIN " file (KEYFILE_OPENSSH) holds, from its BEGIN line.
enum PemKeyKind : int {
  PEMKEY_NONE = 0,       // none of the kinds below
  PEMKEY_OPENSSH,        // "OPENSSH PRIVATE KEY" (openssh-key-v1)
  PEMKEY_RSA,            // "RSA PRIVATE KEY" (PKCS #1)
  PEMKEY_DSA,            // "DSA PRIVATE KEY"
  PEMKEY_EC,             // "EC PRIVATE KEY" (RFC 5915)
  PEMKEY_PKCS8,          // "PRIVATE KEY"
  PEMKEY_PKCS8_ENCRYPTED,  // "ENCRYPTED PRIVATE KEY" (PBES2)
};
int pem_key_kind(std::span<const uint8_t> file);

// True when ssh2_userkey_* read this file's kind: a native SSH-2 key file,
// or a "-----BEGIN " file of one of the kinds above. Other files keep the
// error their key_file_type names.
bool ssh2_userkey_readable(const char* filename);
bool ssh2_userkey_readable_data(std::span<const uint8_t> file);

// What a key file tells without its passphrase.
struct Ssh2KeyInfo {
  // The key type and its public blob; null and empty when the file keeps
  // them under the passphrase (encrypted PEM and PKCS #8 files).
  const SshSignKey* alg = nullptr;
  Bytes public_blob;
  // The file's comment where it has a readable one; the file forms put the
  // file name here otherwise, as the name to show in prompts.
  UniqueText comment;
  bool encrypted = false;
};
[[nodiscard]] bool ssh2_userkey_info(const char* filename, Ssh2KeyInfo* out, ErrorText* error);
[[nodiscard]] bool ssh2_userkey_info_data(std::span<const uint8_t> file, Ssh2KeyInfo* out,
                                          ErrorText* error);
// Loads any such file. As ssh2_key_load: the passphrase is used only when
// the file is encrypted; a wrong one gives kWrongPassphrase. A loaded key
// whose file has no comment (or an empty one) gets the file name as its
// comment in the file form.
Ssh2KeyResult ssh2_userkey_load(const char* filename, const char* passphrase, ErrorText* error,
                                const KeyFileHooks* hooks = nullptr);
Ssh2KeyResult ssh2_userkey_load_data(std::span<const uint8_t> file, const char* passphrase,
                                     ErrorText* error, const KeyFileHooks* hooks = nullptr);
