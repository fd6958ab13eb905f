// One reader for every SSH-2 private key file the login accepts: the
// native format, OpenSSH's own and the PEM kinds, chosen by the file's
// first bytes; and the result helpers the readers share.
#include <cstring>

#include "crypto/keyfile.h"
#include "crypto/keyfile_internal.h"

namespace keyfile_detail {

// A hit from ssh_sign_key_find counts only when its key_type equals the whole name; a match on
// anything else gives null, just as no match does.
const SshSignKey* find_key_type(std::string_view name) {
  const SshSignKey* k = ssh_sign_key_find(name);
  return k && name == k->key_type ? k : nullptr;
}

// Lets a reader set the error and fail in one return statement. The error pointer is written
// without a test, so it must not be null.
Ssh2KeyResult no_key(ErrorText* error, ErrorText why) {
  *error = why;
  return {};
}

// Unlike no_key this also sets the kind, so a caller can tell a wrong passphrase from a file that
// cannot be used.
Ssh2KeyResult wrong_passphrase(ErrorText* error) {
  *error = kErrWrongPassphrase;
  Ssh2KeyResult r;
  r.kind = Ssh2KeyResult::kWrongPassphrase;
  return r;
}

// Takes ownership of key, which must not be null because its alg is read here. The comment is
// copied, so the view may point into a buffer that dies with the reader.
Ssh2KeyResult loaded_key(SignKey* key, std::string_view comment) {
  Ssh2KeyResult r;
  r.kind = Ssh2KeyResult::kLoaded;
  r.key = std::make_unique<LoadedKey>();
  r.key->alg = key->alg;
  r.key->key.reset(key);
  r.key->comment.reset(text_of(comment));
  return r;
}

// A view has no terminator, so the copy gets one: "abc" takes 4 bytes. The copy belongs to the
// caller.
char* text_of(std::string_view v) {
  char* t = static_cast<char*>(mem_alloc(v.size() + 1, 1));
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!v.empty()) std::memcpy(t, v.data(), v.size());
  t[v.size()] = 0;
  return t;
}

}  // namespace keyfile_detail

using namespace keyfile_detail;

namespace {

// The native format's first header.
bool is_native(std::span<const uint8_t> file) { return key_data_type(file) == KEYFILE_SSH2; }

bool is_pem_kind(std::span<const uint8_t> file) {
  return key_data_type(file) == KEYFILE_OPENSSH && pem_key_kind(file) != PEMKEY_NONE;
}

ErrorText read_file(const char* filename, SecureVector<uint8_t>* file) {
  switch (read_key_file(filename, file)) {
    case ReadResult::kCannotOpen: return kErrCantOpen;
    case ReadResult::kReadError:
    // A file over the size limit is reported as a bad format, not as a failed read.
    case ReadResult::kTooLong: return kErrFormat;
    case ReadResult::kOk: break;
  }
  return nullptr;
}

// Files with no comment of their own are shown by their name.
void name_if_blank(UniqueText* comment, const char* filename) {
  // The null test has to come first, since the second test reads the first character.
  if (!*comment || !comment->get()[0]) comment->reset(text_of(filename));
}

}  // namespace

bool ssh2_userkey_readable_data(std::span<const uint8_t> file) {
  return is_native(file) || is_pem_kind(file);
}

bool ssh2_userkey_readable(const char* filename) {
  SecureVector<uint8_t> file;
  if (read_file(filename, &file)) return false;
  return ssh2_userkey_readable_data(file);
}

bool ssh2_userkey_info_data(std::span<const uint8_t> file, Ssh2KeyInfo* out, ErrorText* error) {
  *out = Ssh2KeyInfo();
  if (is_native(file)) {
    // On failure this leaves the fields of out as cleared above, because it stores them only after
    // the whole public part has parsed.
    if (!ssh2_key_public_blob_data(file, &out->alg, &out->public_blob, &out->comment, error))
      return false;
    // The comment is already stored, hence the null. The headers have just parsed, so false here
    // can only mean "none".
    out->encrypted = ssh2_key_encrypted_data(file, nullptr);
    return true;
  }
  if (!is_pem_kind(file)) {
    *error = kErrFormat;
    return false;
  }
  PemBlock pem;
  ErrorText e = pem_read(file, &pem);
  if (!e) e = pem_key_kind(file) == PEMKEY_OPENSSH ? openssh_v1_info(pem.body, out)
                                                   : pem_key_info(pem, out);
  // A reader may have filled some fields before it failed, so out is cleared again.
  if (e) {
    *out = Ssh2KeyInfo();
    *error = e;
    return false;
  }
  return true;
}

bool ssh2_userkey_info(const char* filename, Ssh2KeyInfo* out, ErrorText* error) {
  SecureVector<uint8_t> file;
  if (ErrorText e = read_file(filename, &file)) {
    *error = e;
    return false;
  }
  if (!ssh2_userkey_info_data(file, out, error)) return false;
  // Native files keep a blank comment, as their format has a Comment header of its own.
  if (!is_native(file)) name_if_blank(&out->comment, filename);
  return true;
}

Ssh2KeyResult ssh2_userkey_load_data(std::span<const uint8_t> file, const char* passphrase,
                                     ErrorText* error, const KeyFileHooks* hooks) {
  // Only the native reader takes the hooks; it is the one with an old version to warn about.
  if (is_native(file)) return ssh2_key_load_data(file, passphrase, error, hooks);
  if (!is_pem_kind(file)) return no_key(error, kErrFormat);
  PemBlock pem;
  if (ErrorText e = pem_read(file, &pem)) return no_key(error, e);
  if (pem_key_kind(file) == PEMKEY_OPENSSH) return openssh_v1_load(pem.body, passphrase, error);
  return pem_key_load(pem, passphrase, error);
}

Ssh2KeyResult ssh2_userkey_load(const char* filename, const char* passphrase, ErrorText* error,
                                const KeyFileHooks* hooks) {
  SecureVector<uint8_t> file;
  if (ErrorText e = read_file(filename, &file)) return no_key(error, e);
  Ssh2KeyResult r = ssh2_userkey_load_data(file, passphrase, error, hooks);
  // loaded() is tested first because r.key is dereferenced next.
  if (r.loaded() && !is_native(file)) name_if_blank(&r.key->comment, filename);
  return r;
}
