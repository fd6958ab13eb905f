// The native SSH-2 private key file: a text of header lines, each a name of
// at most 39 characters, a colon, a space and a value to the end of the line
// (CR, LF or CR LF), in this order:
//   Halde-User-Key-File-2: <algorithm>   (or -1 for the old version)
//   Encryption: aes256-cbc | none
//   Comment: <text>
//   Public-Lines: <N>, then N lines of base64 (the public blob)
//   Private-Lines: <M>, then M lines of base64 (the private blob)
//   Private-MAC: <40 lowercase hex digits>   (version 1: or Private-Hash)
// The private blob is AES-256-CBC encrypted (zero IV) under a key derived
// from the passphrase. Version 2 MACs the algorithm, encryption, comment
// and both blobs; version 1 only the private blob, and may carry a plain
// SHA-1 hash instead of a MAC.
#include <cstring>
#include <string_view>

#include "crypto/cipher.h"
#include "crypto/hash.h"
#include "crypto/keyfile.h"
#include "crypto/keyfile_internal.h"
#include "crypto/mac.h"
#include "crypto/pubkey_internal.h"

using namespace keyfile_detail;

const char KEYFILE_MAC_LABEL[] = "halde-private-key-file-mac-key";
static_assert(sizeof KEYFILE_MAC_LABEL - 1 == KEYFILE_MAC_LABEL_LEN);

namespace {

constexpr size_t kMaxHeaderName = 39;
constexpr size_t kMaxBase64Line = 64;

// Reads header lines from the file's bytes. Views it returns point into the
// file and stay valid while it does.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const uint8_t> data) : data_(data) {}

  // A header name, up to and including its ": ".
  bool name(std::string_view* out) {
    size_t start = pos_;
    for (size_t len = 0; len <= kMaxHeaderName; ++len) {
      if (pos_ >= data_.size()) return false;
      uint8_t c = data_[pos_++];
      if (c == '\n' || c == '\r') return false;
      if (c == ':') {
        if (pos_ >= data_.size() || data_[pos_] != ' ') return false;
        ++pos_;
        *out = std::string_view(reinterpret_cast<const char*>(data_.data()) + start, len);
        return true;
      }
    }
    return false;
  }
  // The rest of the line; false when the data ends before a line end.
  bool value(std::string_view* out) {
    size_t start = pos_;
    while (pos_ < data_.size()) {
      uint8_t c = data_[pos_];
      if (c == '\n' || c == '\r') {
        *out = std::string_view(reinterpret_cast<const char*>(data_.data()) + start, pos_ - start);
        ++pos_;
        if (c == '\r' && pos_ < data_.size() && data_[pos_] == '\n') ++pos_;
        return true;
      }
      ++pos_;
    }
    return false;
  }
  // A header that must have the given name, and its value.
  bool header(std::string_view want, std::string_view* out) {
    std::string_view n;
    return name(&n) && n == want && value(out);
  }
  // A line count, then that many base64 lines decoded into *out.
  template <typename Vec>
  bool blob(std::string_view count_text, Vec* out) {
    uint32_t count;
    if (!parse_count(count_text, &count)) return false;
    out->clear();
    uint8_t bytes[3];
    WipeOnExit wipe(bytes, sizeof bytes);
    for (uint32_t i = 0; i < count; ++i) {
      std::string_view line;
      if (!value(&line)) return false;
      if (line.size() % 4 != 0 || line.size() > kMaxBase64Line) return false;
      for (size_t j = 0; j < line.size(); j += 4) {
        int n = decode_group(line.data() + j, bytes);
        if (n == 0) return false;
        out->insert(out->end(), bytes, bytes + n);
      }
    }
    return true;
  }

 private:
  // A decimal line count, bounded by the lines the data could still hold.
  bool parse_count(std::string_view t, uint32_t* out) const {
    if (t.empty() || t.size() > 9) return false;
    uint32_t v = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > data_.size() - pos_) return false;
    *out = v;
    return true;
  }
  static int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  }
  // Four characters into 1 to 3 bytes; 0 when they are not valid base64.
  static int decode_group(const char* s, uint8_t out[3]) {
    int a = sextet(s[0]), b = sextet(s[1]);
    if (a < 0 || b < 0) return 0;
    int n;
    int c = 0, d = 0;
    if (s[2] == '=') {
      if (s[3] != '=') return 0;
      n = 1;
    } else {
      c = sextet(s[2]);
      if (c < 0) return 0;
      if (s[3] == '=') {
        n = 2;
      } else {
        d = sextet(s[3]);
        if (d < 0) return 0;
        n = 3;
      }
    }
    uint32_t w = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                 static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
    out[0] = static_cast<uint8_t>(w >> 16);
    out[1] = static_cast<uint8_t>(w >> 8);
    out[2] = static_cast<uint8_t>(w);
    return n;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// The key types the format names: "ssh-rsa", "ssh-dss", "ssh-ed25519" and
// the ECDSA ones ("ecdsa-sha2-nistp256", ...).
const SshSignKey* find_alg(std::string_view name) { return find_key_type(name); }

// The headers up to and including the public blob.
struct PublicPart {
  int version = 0;
  const SshSignKey* alg = nullptr;
  std::string_view alg_name, encryption, comment;
  bool encrypted = false;
  Bytes public_blob;
};

// Reads the first header, which names the version; anything else is not a
// native key file.
ErrorText read_version(HeaderReader& r, PublicPart* out, const KeyFileHooks* hooks) {
  std::string_view name;
  if (!r.name(&name)) return kErrNotSsh2;
  if (name == "Halde-User-Key-File-2") {
    out->version = 2;
  } else if (name == "Halde-User-Key-File-1") {
    out->version = 1;
    if (hooks && hooks->warn_old_format) hooks->warn_old_format(hooks->ctx);
  } else {
    return kErrNotSsh2;
  }
  if (!r.value(&out->alg_name)) return kErrFormat;
  out->alg = find_alg(out->alg_name);
  if (!out->alg) return kErrFormat;
  return nullptr;
}

ErrorText read_public_part(HeaderReader& r, PublicPart* out, const KeyFileHooks* hooks) {
  if (ErrorText e = read_version(r, out, hooks)) return e;
  if (!r.header("Encryption", &out->encryption)) return kErrFormat;
  if (out->encryption == "aes256-cbc") out->encrypted = true;
  else if (out->encryption != "none") return kErrFormat;
  if (!r.header("Comment", &out->comment)) return kErrFormat;
  std::string_view count;
  if (!r.header("Public-Lines", &count) || !r.blob(count, &out->public_blob)) return kErrFormat;
  return nullptr;
}

void put_string(SecureVector<uint8_t>& v, const void* p, size_t n) {
  pubkey_detail::BlobWriter<SecureVector<uint8_t>> w(v);
  w.put_string(p, n);
}

void hex40(const uint8_t digest[20], char out[40]) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
}

}  // namespace

Ssh2KeyResult ssh2_key_load_data(std::span<const uint8_t> file, const char* passphrase,
                                 ErrorText* error, const KeyFileHooks* hooks) {
  HeaderReader r(file);
  PublicPart pub;
  if (ErrorText e = read_public_part(r, &pub, hooks)) return no_key(error, e);

  std::string_view count;
  SecureVector<uint8_t> priv;
  if (!r.header("Private-Lines", &count) || !r.blob(count, &priv)) return no_key(error, kErrFormat);

  std::string_view mac_name, mac_value;
  if (!r.name(&mac_name)) return no_key(error, kErrFormat);
  bool is_mac;
  if (mac_name == "Private-MAC") is_mac = true;
  else if (mac_name == "Private-Hash" && pub.version == 1) is_mac = false;
  else return no_key(error, kErrFormat);
  if (!r.value(&mac_value)) return no_key(error, kErrFormat);

  size_t pass_len = passphrase ? std::strlen(passphrase) : 0;
  if (pub.encrypted) {
    if (!passphrase || priv.size() % 16 != 0) return no_key(error, kErrFormat);
    // Key: the first 32 bytes of SHA-1(00000000 || pass) || SHA-1(00000001 || pass).
    uint8_t key[40];
    WipeOnExit wipe(key, sizeof key);
    for (uint8_t i = 0; i < 2; ++i) {
      const uint8_t seq[4] = {0, 0, 0, i};
      Sha1State s;
      sha1_init(&s);
      sha1_update(&s, seq, 4);
      sha1_update(&s, passphrase, pass_len);
      sha1_final(&s, key + 20 * i);
    }
    if (!aes256_cbc_decrypt_blob(key, priv.data(), priv.size())) return no_key(error, kErrFormat);
  }

  // What the MAC or hash covers.
  SecureVector<uint8_t> macdata;
  if (pub.version == 2) {
    macdata.reserve(20 + pub.alg_name.size() + pub.encryption.size() + pub.comment.size() +
                    pub.public_blob.size() + priv.size());
    put_string(macdata, pub.alg_name.data(), pub.alg_name.size());
    put_string(macdata, pub.encryption.data(), pub.encryption.size());
    put_string(macdata, pub.comment.data(), pub.comment.size());
    put_string(macdata, pub.public_blob.data(), pub.public_blob.size());
    put_string(macdata, priv.data(), priv.size());
  } else {
    macdata.assign(priv.begin(), priv.end());
  }

  uint8_t digest[20];
  char hex[40];
  WipeOnExit wipe_digest(digest, sizeof digest);
  WipeOnExit wipe_hex(hex, sizeof hex);
  if (is_mac) {
    uint8_t mac_key[20];
    WipeOnExit wipe(mac_key, sizeof mac_key);
    Sha1State s;
    sha1_init(&s);
    sha1_update(&s, KEYFILE_MAC_LABEL, KEYFILE_MAC_LABEL_LEN);
    if (pub.encrypted) sha1_update(&s, passphrase, pass_len);
    sha1_final(&s, mac_key);
    hmac_sha1_simple(mac_key, sizeof mac_key, macdata.data(), macdata.size(), digest);
  } else {
    sha1_simple(macdata.data(), macdata.size(), digest);
  }
  macdata.wipe_clear();
  hex40(digest, hex);
  bool match = mac_value.size() == 40 &&
               pubkey_detail::equal_ct(reinterpret_cast<const uint8_t*>(mac_value.data()),
                                       reinterpret_cast<const uint8_t*>(hex), 40);
  if (!match) {
    if (pub.encrypted) {
      *error = kErrWrongPassphrase;
      Ssh2KeyResult wrong;
      wrong.kind = Ssh2KeyResult::kWrongPassphrase;
      return wrong;
    }
    return no_key(error, kErrMac);
  }

  SignKey* key = pub.alg->create_key(pub.public_blob, priv);
  if (!key) return no_key(error, kErrCreateKey);
  Ssh2KeyResult result;
  result.kind = Ssh2KeyResult::kLoaded;
  result.key = std::make_unique<LoadedKey>();
  result.key->alg = pub.alg;
  result.key->key.reset(key);
  result.key->comment.reset(text_of(pub.comment));
  return result;
}

namespace {

// The file's bytes, or the error the SSH-2 readers give when they cannot
// have them (a file too long or unreadable cannot be a valid key file).
ErrorText read_ssh2_file(const char* filename, SecureVector<uint8_t>* file) {
  switch (read_key_file(filename, file)) {
    case ReadResult::kCannotOpen: return kErrCantOpen;
    case ReadResult::kReadError:
    case ReadResult::kTooLong: return kErrFormat;
    case ReadResult::kOk: break;
  }
  return nullptr;
}

}  // namespace

Ssh2KeyResult ssh2_key_load(const char* filename, const char* passphrase, ErrorText* error,
                            const KeyFileHooks* hooks) {
  SecureVector<uint8_t> file;
  if (ErrorText e = read_ssh2_file(filename, &file)) return no_key(error, e);
  return ssh2_key_load_data(file, passphrase, error, hooks);
}

bool ssh2_key_encrypted_data(std::span<const uint8_t> file, UniqueText* comment) {
  HeaderReader r(file);
  std::string_view name, value;
  if (!r.name(&name) || (name != "Halde-User-Key-File-2" && name != "Halde-User-Key-File-1"))
    return false;
  if (!r.value(&value)) return false;
  std::string_view encryption;
  if (!r.header("Encryption", &encryption)) return false;
  std::string_view text;
  if (!r.header("Comment", &text)) return true;
  if (comment) comment->reset(text_of(text));
  return encryption == "aes256-cbc";
}

bool ssh2_key_encrypted(const char* filename, UniqueText* comment) {
  SecureVector<uint8_t> file;
  if (read_ssh2_file(filename, &file)) return false;
  return ssh2_key_encrypted_data(file, comment);
}

bool ssh2_key_public_blob_data(std::span<const uint8_t> file, const SshSignKey** alg, Bytes* blob,
                               UniqueText* comment, ErrorText* error) {
  HeaderReader r(file);
  PublicPart pub;
  if (ErrorText e = read_public_part(r, &pub, nullptr)) {
    *error = e;
    return false;
  }
  if (alg) *alg = pub.alg;
  if (comment) comment->reset(text_of(pub.comment));
  *blob = std::move(pub.public_blob);
  return true;
}

bool ssh2_key_public_blob(const char* filename, const SshSignKey** alg, Bytes* blob,
                          UniqueText* comment, ErrorText* error) {
  SecureVector<uint8_t> file;
  if (ErrorText e = read_ssh2_file(filename, &file)) {
    *error = e;
    return false;
  }
  return ssh2_key_public_blob_data(file, alg, blob, comment, error);
}
