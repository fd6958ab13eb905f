// The SSH-1 RSA private key file.
//
// Layout (integers big-endian, SSH-1 integers as in mpint.h): the line
// "SSH PRIVATE KEY FILE FORMAT 1.1\n", a zero byte, the cipher (0 none,
// 3 triple DES), four reserved zero bytes, the modulus bit count, the
// modulus and exponent, the comment (32-bit length and bytes), then the
// private part, encrypted when the cipher says so: two check bytes, the
// same two again, then d, q^-1 mod p, q and p, then padding. Everything
// after the first line must be shorter than 16384 bytes.
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/hash.h"
#include "crypto/keyfile.h"
#include "crypto/keyfile_internal.h"
#include "crypto/mpint.h"
#include "util/texts.h"

using namespace keyfile_detail;

namespace {

constexpr char kHeader[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
constexpr size_t kHeaderLen = sizeof kHeader - 1;
// The first line is read as text of at most this many characters.
constexpr size_t kFirstLineMax = 63;
// The rest of the file must be shorter than this.
constexpr size_t kRestLimit = 16384;
constexpr uint8_t kCipherNone = 0, kCipherDes3 = 3;

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// What the public half of a file says, with views into the file's bytes.
struct Ssh1Parts {
  uint8_t cipher = 0;
  std::span<const uint8_t> comment;
  std::span<const uint8_t> private_part;
};

// Steps shared by every reader: the first line, the fixed bytes, the public
// key (into key) and the comment. Returns an error text or null.
ErrorText parse_public(std::span<const uint8_t> file, RsaKey* key, Ssh1Parts* parts) {
  // The first line as a text reader sees it: up to and including a line
  // feed, at most kFirstLineMax characters.
  size_t line = 0;
  while (line < file.size() && line < kFirstLineMax) {
    if (file[line++] == '\n') break;
  }
  if (line != kHeaderLen || std::memcmp(file.data(), kHeader, kHeaderLen) != 0) return kErrNotSsh1;
  std::span<const uint8_t> rest = file.subspan(line);
  if (rest.size() >= kRestLimit) return kErrReading;

  const uint8_t* p = rest.data();
  size_t len = rest.size();
  if (len < 6 || p[0] != 0) return kErrFormat;
  uint8_t cipher = p[1];
  if (cipher != kCipherNone && cipher != kCipherDes3) return kErrFormat;
  if (p[2] || p[3] || p[4] || p[5]) return kErrFormat;
  size_t i = 6;
  int used = rsa_read_public_ssh1(p + i, len - i, key, nullptr, 1);
  if (used < 0) return kErrFormat;
  i += static_cast<size_t>(used);
  if (len - i < 4) return kErrFormat;
  uint32_t clen = get_u32(p + i);
  i += 4;
  if (clen > len - i) return kErrFormat;
  parts->cipher = cipher;
  parts->comment = rest.subspan(i, clen);
  i += clen;
  parts->private_part = rest.subspan(i);
  return nullptr;
}

char* comment_text(std::span<const uint8_t> c) {
  char* t = static_cast<char*>(mem_alloc(c.size() + 1, 1));
  if (!c.empty()) std::memcpy(t, c.data(), c.size());
  t[c.size()] = 0;
  return t;
}

}  // namespace

int ssh1_key_load_data(std::span<const uint8_t> file, RsaKey* key, const char* passphrase,
                       ErrorText* error) {
  Ssh1Parts parts;
  ErrorText err = parse_public(file, key, &parts);
  if (err) {
    *error = err;
    return 0;
  }

  // The private part in a buffer of our own, decrypted there. Its length is
  // rounded up to whole DES blocks with zeros, so that a file whose private
  // part is cut mid-block decrypts no bytes beyond what it holds.
  size_t plen = parts.private_part.size();
  SecureVector<uint8_t> priv((plen + 7) & ~static_cast<size_t>(7), 0);
  if (plen) std::memcpy(priv.data(), parts.private_part.data(), plen);
  if (parts.cipher == kCipherDes3) {
    uint8_t des_key[16];
    WipeOnExit wipe(des_key, sizeof des_key);
    const char* pass = passphrase ? passphrase : "";
    md5_simple(pass, std::strlen(pass), des_key);
    if (!des3_ssh1_decrypt_blob(des_key, priv.data(), priv.size())) {
      *error = kErrFormat;  // not reached: the length is a multiple of 8
      return 0;
    }
  }

  const uint8_t* p = priv.data();
  if (plen < 4) {
    *error = kErrFormat;
    return 0;
  }
  if (p[0] != p[2] || p[1] != p[3]) {
    *error = kErrWrongPassphrase;
    return -1;
  }
  size_t i = 4;
  int used = rsa_read_private_ssh1(p + i, plen - i, key);
  if (used < 0) {
    *error = kErrFormat;
    return 0;
  }
  i += static_cast<size_t>(used);
  MpPtr* const parts_in_order[] = {&key->iqmp, &key->q, &key->p};
  for (MpPtr* x : parts_in_order) {
    MpPtr v;
    used = mp_ssh1_read(p + i, plen - i, &v);
    if (used < 0) {
      *error = kErrFormat;
      return 0;
    }
    i += static_cast<size_t>(used);
    *x = std::move(v);
  }
  if (!rsa_check_private(*key)) {
    *error = kErrRsaVerify;
    return 0;
  }
  rsa_prepare(*key);
  key->comment.reset(comment_text(parts.comment));
  return 1;
}

int ssh1_key_load(const char* filename, RsaKey* key, const char* passphrase, ErrorText* error) {
  SecureVector<uint8_t> file;
  switch (read_key_file(filename, &file)) {
    case ReadResult::kCannotOpen:
      *error = kErrCantOpen;
      return 0;
    case ReadResult::kReadError:
      *error = kErrReading;
      return 0;
    case ReadResult::kTooLong:  // the parser sees an over-long rest
    case ReadResult::kOk:
      break;
  }
  return ssh1_key_load_data(file, key, passphrase, error);
}

bool ssh1_key_encrypted(const char* filename, UniqueText* comment) {
  SecureVector<uint8_t> file;
  ReadResult r = read_key_file(filename, &file);
  if (r != ReadResult::kOk && r != ReadResult::kTooLong) return false;
  RsaKey key;
  Ssh1Parts parts;
  if (parse_public(file, &key, &parts)) return false;
  if (comment) comment->reset(comment_text(parts.comment));
  return parts.cipher != kCipherNone;
}

bool ssh1_key_public_blob_data(std::span<const uint8_t> file, Bytes* blob, UniqueText* comment,
                               ErrorText* error) {
  RsaKey key;
  Ssh1Parts parts;
  ErrorText err = parse_public(file, &key, &parts);
  if (err) {
    *error = err;
    return false;
  }
  *blob = rsa_public_blob_ssh1(key);
  if (comment) comment->reset(comment_text(parts.comment));
  return true;
}

bool ssh1_key_public_blob(const char* filename, Bytes* blob, UniqueText* comment,
                          ErrorText* error) {
  SecureVector<uint8_t> file;
  switch (read_key_file(filename, &file)) {
    case ReadResult::kCannotOpen:
      *error = kErrCantOpen;
      return false;
    case ReadResult::kReadError:
      *error = kErrReading;
      return false;
    case ReadResult::kTooLong:
    case ReadResult::kOk:
      break;
  }
  return ssh1_key_public_blob_data(file, blob, comment, error);
}
