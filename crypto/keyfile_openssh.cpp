// OpenSSH's private key format ("openssh-key-v1", the body of an "OPENSSH
// PRIVATE KEY" PEM block):
//   "openssh-key-v1\0", string cipher, string kdf, string kdf options,
//   uint32 key count (1), string public blob, string private section,
//   then the cipher's tag (AES-GCM, ChaCha20-Poly1305) if it has one.
// The private section, encrypted under bcrypt_pbkdf(passphrase, salt,
// rounds) when the cipher is not "none": two equal check integers, the key
// type, the key's fields (OpenSSH's agent form, which the descriptors'
// openssh_create_key reads), the comment, and padding 1, 2, 3, ... up to
// the cipher's block size.
#include <cstring>

#include "crypto/aead.h"
#include "crypto/cipher.h"
#include "crypto/kdf.h"
#include "crypto/keyfile.h"
#include "crypto/keyfile_internal.h"
#include "crypto/pubkey_internal.h"

using namespace keyfile_detail;
using pubkey_detail::BlobReader;

namespace {

constexpr char kMagic[] = "openssh-key-v1";  // and its terminating zero
constexpr size_t kMagicLen = sizeof kMagic;

enum class Mode { kNone, kPlain, kGcm, kChachaPoly };

// A cipher ssh-keygen can choose for its files.
struct FileCipher {
  Mode mode;
  const SshCipher* cipher;  // kPlain: the CBC or CTR descriptor
  uint32_t key_len, iv_len, block, tag_len;
};

bool find_cipher(std::string_view name, FileCipher* out) {
  if (name == "none") {
    *out = {Mode::kNone, nullptr, 0, 0, 8, 0};
    return true;
  }
  if (name == "aes256-gcm@openssh.com" || name == "aes128-gcm@openssh.com") {
    *out = {Mode::kGcm, nullptr, name[3] == '2' ? 32u : 16u, 12, 16, 16};
    return true;
  }
  if (name == "chacha20-poly1305@openssh.com") {
    *out = {Mode::kChachaPoly, nullptr, 64, 0, 8, 16};
    return true;
  }
  static constexpr const char* kPlainNames[] = {"aes128-ctr", "aes192-ctr", "aes256-ctr",
                                                "aes128-cbc", "aes192-cbc", "aes256-cbc",
                                                "3des-cbc"};
  for (const char* n : kPlainNames) {
    if (name != n) continue;
    const SshCipher* c = ssh_cipher_find(name);
    if (!c) return false;
    *out = {Mode::kPlain, c, c->key_len, c->block_size, c->block_size, 0};
    return true;
  }
  return false;
}

std::string_view as_text(ByteSpan s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// The outer structure, everything still encrypted.
struct Outer {
  FileCipher cipher;
  ByteSpan salt;
  uint32_t rounds = 0;
  ByteSpan public_blob, section, tag;
};

ErrorText read_outer(ByteSpan body, Outer* out) {
  if (body.size() < kMagicLen || std::memcmp(body.data(), kMagic, kMagicLen) != 0) return kErrFormat;
  BlobReader r(body.subspan(kMagicLen));
  std::string_view cipher = as_text(r.get_string());
  std::string_view kdf = as_text(r.get_string());
  ByteSpan kdf_options = r.get_string();
  uint32_t count = 0;
  r.get_u32(&count);
  out->public_blob = r.get_string();
  out->section = r.get_string();
  if (!r.ok() || count != 1) return kErrFormat;
  if (!find_cipher(cipher, &out->cipher)) return kErrFormat;
  if (out->cipher.mode == Mode::kNone) {
    if (kdf != "none" || !kdf_options.empty()) return kErrFormat;
  } else {
    if (kdf != "bcrypt") return kErrFormat;
    BlobReader k(kdf_options);
    out->salt = k.get_string();
    k.get_u32(&out->rounds);
    if (!k.ok() || !k.at_end() || out->salt.empty() || out->rounds == 0 ||
        out->rounds > KDF_MAX_BCRYPT_ROUNDS)
      return kErrFormat;
  }
  // Exactly the tag may follow the private section.
  if (r.remaining() != out->cipher.tag_len) return kErrFormat;
  out->tag = body.last(r.remaining());
  const uint32_t block = out->cipher.block;
  if (out->section.size() < block || out->section.size() % block != 0) return kErrFormat;
  return nullptr;
}

// The key type of a public blob and its canonical form, or null.
const SshSignKey* read_public(ByteSpan blob, Bytes* canonical) {
  BlobReader r(blob);
  const SshSignKey* alg = find_key_type(as_text(r.get_string()));
  if (!r.ok() || !alg) return nullptr;
  SignKeyPtr key(alg->new_public(blob));
  if (!key) return nullptr;
  *canonical = alg->public_blob(key.get());
  return alg;
}

// How many length-prefixed fields the private section holds for a key type
// (every field there is a string or an mpint).
uint32_t field_count(std::string_view type) {
  if (type == "ssh-rsa") return 6;     // n, e, d, iqmp, p, q
  if (type == "ssh-dss") return 5;     // p, q, g, y, x
  if (type == "ssh-ed25519") return 2;  // public key, seed || public key
  if (type.substr(0, 11) == "ecdsa-sha2-") return 3;  // curve, Q, d
  return 0;
}

// Decrypts the section in place; false when an authenticated cipher's tag
// does not match (a wrong passphrase, or damage).
bool decrypt(const Outer& o, const char* passphrase, SecureVector<uint8_t>& section) {
  const FileCipher& c = o.cipher;
  SecureBuffer key(c.key_len + c.iv_len);
  if (!bcrypt_pbkdf(passphrase, std::strlen(passphrase), o.salt.data(), o.salt.size(), o.rounds,
                    key.data(), key.size()))
    return false;
  const uint8_t* iv = key.data() + c.key_len;
  switch (c.mode) {
    case Mode::kPlain: {
      CipherHandle h(c.cipher);
      h.cipher()->set_key(h.get(), key.data());
      h.cipher()->set_iv(h.get(), iv);
      return h.cipher()->decrypt(h.get(), section.data(), section.size());
    }
    case Mode::kGcm:
      return aes_gcm_open(key.data(), c.key_len, iv, nullptr, 0, section.data(), section.size(),
                          o.tag.data());
    case Mode::kChachaPoly: {
      // OpenSSH's chacha20-poly1305 at sequence number 0: the Poly1305 key
      // from block 0 of the first key half, the text from block 1 on.
      const uint8_t nonce[12] = {};
      uint8_t poly_key[32] = {};
      WipeOnExit w(poly_key, sizeof poly_key);
      chacha20_xor(key.data(), 0, nonce, poly_key, sizeof poly_key);
      uint8_t tag[16];
      poly1305(poly_key, section.data(), section.size(), tag);
      if (!pubkey_detail::equal_ct(tag, o.tag.data(), 16)) return false;
      chacha20_xor(key.data(), 1, nonce, section.data(), section.size());
      return true;
    }
    case Mode::kNone: break;
  }
  return true;
}

// The decrypted section: check integers, one key, the comment, padding.
struct Section {
  const SshSignKey* alg = nullptr;
  SignKeyPtr key;
  ByteSpan comment;
};

ErrorText read_section(ByteSpan section, uint32_t block, bool encrypted, Section* out) {
  BlobReader r(section);
  uint32_t check1 = 0, check2 = 0;
  r.get_u32(&check1);
  r.get_u32(&check2);
  if (!r.ok()) return kErrFormat;
  if (check1 != check2) return encrypted ? kErrWrongPassphrase : kErrFormat;
  size_t fields_start = section.size() - r.remaining() + 4;
  std::string_view type = as_text(r.get_string());
  if (!r.ok()) return kErrFormat;
  out->alg = find_key_type(type);
  uint32_t fields = field_count(type);
  if (!out->alg || !fields) return kErrFormat;
  fields_start += type.size();
  for (uint32_t i = 0; i < fields; ++i) r.get_string();
  if (!r.ok()) return kErrFormat;
  size_t fields_end = section.size() - r.remaining();
  out->comment = r.get_string();
  if (!r.ok()) return kErrFormat;
  // Padding: 1, 2, 3, ... and less than a block of it.
  ByteSpan pad = section.last(r.remaining());
  if (pad.size() >= block) return kErrFormat;
  for (size_t i = 0; i < pad.size(); ++i)
    if (pad[i] != static_cast<uint8_t>(i + 1)) return kErrFormat;
  out->key.reset(out->alg->openssh_create_key(
      section.subspan(fields_start, fields_end - fields_start)));
  if (!out->key) return kErrCreateKey;
  return nullptr;
}

}  // namespace

namespace keyfile_detail {

ErrorText openssh_v1_info(ByteSpan body, Ssh2KeyInfo* out) {
  Outer o;
  if (ErrorText e = read_outer(body, &o)) return e;
  out->alg = read_public(o.public_blob, &out->public_blob);
  if (!out->alg) return kErrFormat;
  out->encrypted = o.cipher.mode != Mode::kNone;
  if (!out->encrypted) {
    // The comment is inside the private section; a plain one can be read
    // now.
    Section s;
    if (ErrorText e = read_section(o.section, o.cipher.block, false, &s)) return e;
    out->comment.reset(text_of(as_text(s.comment)));
  }
  return nullptr;
}

Ssh2KeyResult openssh_v1_load(ByteSpan body, const char* passphrase, ErrorText* error) {
  Outer o;
  if (ErrorText e = read_outer(body, &o)) return no_key(error, e);
  Bytes public_blob;
  const SshSignKey* public_alg = read_public(o.public_blob, &public_blob);
  if (!public_alg) return no_key(error, kErrFormat);
  const bool encrypted = o.cipher.mode != Mode::kNone;
  SecureVector<uint8_t> section(o.section.begin(), o.section.end());
  if (encrypted) {
    if (!passphrase) return no_key(error, kErrFormat);
    // bcrypt_pbkdf takes no empty passphrase, and ssh-keygen never encrypts
    // under one.
    if (!*passphrase || !decrypt(o, passphrase, section)) return wrong_passphrase(error);
  }
  Section s;
  if (ErrorText e = read_section(section, o.cipher.block, encrypted, &s)) {
    if (e == kErrWrongPassphrase) return wrong_passphrase(error);
    return no_key(error, e);
  }
  // The public half must be the key the public section names.
  if (s.alg != public_alg || s.alg->public_blob(s.key.get()) != public_blob)
    return no_key(error, kErrFormat);
  return loaded_key(s.key.release(), as_text(s.comment));
}

}  // namespace keyfile_detail
