// Fuzz target for the readers of the key files users hold: OpenSSH's
// "openssh-key-v1", PEM (PKCS #1, DSA, RFC 5915 EC), PKCS #8 plain and
// PBES2, through ssh2_userkey_* (which also dispatch to the native reader).
// Byte 0 picks how the rest is used:
//   0  the raw file, no passphrase;
//   1  an "OPENSSH PRIVATE KEY" block around the rest, no passphrase and an
//      empty one;
//   2  a plain openssh-key-v1 file whose private section holds byte 1's key
//      type and the rest as its fields, so that the descriptors'
//      openssh_create_key sees fuzzed fields;
//   3  an encrypted openssh-key-v1 file (byte 1's cipher, one bcrypt round)
//      whose private section and tag are the rest, with the passphrase;
//   4  a PEM block of byte 1's label around the rest as DER, plain and
//      under a legacy AES-128-CBC header with the passphrase;
//   5  a PBES2 EncryptedPrivateKeyInfo (one to four PBKDF2 iterations)
//      around the rest, with the passphrase.
// The key derivations run only with the small work factors the target
// writes itself. Whatever loads must be complete and agree with what the
// reader says about the file without its passphrase.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/keyfile.h"
#include "crypto/pubkey.h"
#include "util/texts.h"

namespace {

using Span = std::span<const uint8_t>;
using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_userkey: %s\n", what);
  std::abort();
}

Span as_span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void put_u32(Bytes& o, uint32_t v) {
  for (int i = 3; i >= 0; --i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_str(Bytes& o, const void* p, size_t n) {
  put_u32(o, static_cast<uint32_t>(n));
  o.insert(o.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}
void put_str(Bytes& o, const char* s) { put_str(o, s, std::strlen(s)); }

std::string armour(const char* label, Span body, const char* headers = "") {
  std::string out = std::string("-----BEGIN ") + label + "-----\n" + headers;
  std::string b64;
  for (size_t i = 0; i < body.size(); i += 3) {
    char g[4];
    base64_encode_group(body.data() + i, static_cast<int>(body.size() - i < 3 ? body.size() - i : 3), g);
    b64.append(g, 4);
  }
  for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END " + label + "-----\n";
}

void check(Span file, const char* passphrase) {
  ErrorText err = nullptr;
  Ssh2KeyResult r = ssh2_userkey_load_data(file, passphrase, &err);
  if (r.loaded() != bool(r.key)) fail("result kind and key disagree");
  if (!r.loaded() && !err) fail("no key and no error");
  if (r.loaded() && err) fail("a key and an error");
  Ssh2KeyInfo info;
  ErrorText info_err = nullptr;
  bool have_info = ssh2_userkey_info_data(file, &info, &info_err);
  if (!have_info && !info_err) fail("no information and no error");
  if (have_info != ssh2_userkey_readable_data(file) && have_info) fail("information about an unreadable file");
  if (!r.loaded()) return;
  if (!r.key->key || !r.key->comment || r.key->alg != r.key->key->alg) fail("a loaded key is incomplete");
  if (!have_info) fail("loads, but its plain parts do not read");
  if (info.alg) {
    if (info.alg != r.key->alg) fail("the key types disagree");
    if (info.public_blob != r.key->alg->public_blob(r.key->key.get())) fail("the public blobs disagree");
  }
  // Signing must be safe on whatever loaded (parameters the file cannot
  // prove wrong, such as a composite DSA q, may leave it without a result).
  (void)r.key->alg->sign(r.key->key.get(), file);
}

void openssh_plain(Span in) {
  if (in.empty()) return;
  static const char* const kTypes[] = {"ssh-rsa", "ssh-dss", "ssh-ed25519", "ecdsa-sha2-nistp256",
                                       "ecdsa-sha2-nistp521", "ssh-unknown"};
  const char* type = kTypes[in[0] % 6];
  Span fields = in.subspan(1);
  Bytes section;
  put_u32(section, 0x01020304);
  put_u32(section, 0x01020304);
  put_str(section, type);
  section.insert(section.end(), fields.begin(), fields.end());
  for (uint8_t i = 1; section.size() % 8; ++i) section.push_back(i);
  Bytes body;
  const char magic[] = "openssh-key-v1";
  body.insert(body.end(), magic, magic + sizeof magic);
  put_str(body, "none");
  put_str(body, "none");
  put_str(body, "");
  put_u32(body, 1);
  // The public section: the first field as the blob, which seldom fits the
  // key; loading must then say so rather than take either half.
  Bytes pub;
  put_str(pub, type);
  if (fields.size() >= 4) {
    uint32_t n = uint32_t(fields[0]) << 24 | uint32_t(fields[1]) << 16 | uint32_t(fields[2]) << 8 | fields[3];
    if (n <= fields.size() - 4) pub.insert(pub.end(), fields.begin(), fields.begin() + 4 + n);
  }
  put_str(body, pub.data(), pub.size());
  put_str(body, section.data(), section.size());
  check(as_span(armour("OPENSSH PRIVATE KEY", body)), nullptr);
}

void openssh_encrypted(Span in) {
  if (in.empty()) return;
  static const char* const kCiphers[] = {"aes256-ctr", "aes128-cbc", "3des-cbc",
                                         "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"};
  int which = in[0] % 5;
  Span rest = in.subspan(1);
  size_t tag = which >= 3 ? 16 : 0;
  if (rest.size() < tag) return;
  Span section = rest.first(rest.size() - tag);
  Bytes body;
  const char magic[] = "openssh-key-v1";
  body.insert(body.end(), magic, magic + sizeof magic);
  put_str(body, kCiphers[which]);
  put_str(body, "bcrypt");
  Bytes options;
  put_str(options, "saltsaltsaltsalt");
  put_u32(options, 1);
  put_str(body, options.data(), options.size());
  put_u32(body, 1);
  Bytes pub;
  put_str(pub, "ssh-ed25519");
  Bytes point(32, 0);
  point[0] = 1;  // the neutral element's encoding: a valid point
  put_str(pub, point.data(), point.size());
  put_str(body, pub.data(), pub.size());
  put_str(body, section.data(), section.size());
  body.insert(body.end(), rest.end() - tag, rest.end());
  check(as_span(armour("OPENSSH PRIVATE KEY", body)), "fuzz");
}

void pem_der(Span in) {
  if (in.empty()) return;
  static const char* const kLabels[] = {"RSA PRIVATE KEY", "DSA PRIVATE KEY", "EC PRIVATE KEY",
                                        "PRIVATE KEY"};
  const char* label = kLabels[in[0] % 4];
  Span der = in.subspan(1);
  check(as_span(armour(label, der)), nullptr);
  if (der.size() % 16 == 0 && !der.empty())
    check(as_span(armour(label, der, "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\n")),
          "fuzz");
}

Bytes tlv(uint8_t tag, const Bytes& content) {
  Bytes o{tag};
  size_t n = content.size();
  if (n < 0x80) {
    o.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    o.insert(o.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    o.insert(o.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  o.insert(o.end(), content.begin(), content.end());
  return o;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes o;
  for (const Bytes& p : parts) o.insert(o.end(), p.begin(), p.end());
  return o;
}

void pbes2(Span in) {
  if (in.size() < 2 || in.size() > 0xf000) return;
  const Bytes pbes2 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d};
  const Bytes pbkdf2 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0c};
  const Bytes sha256 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x09};
  const Bytes aes128 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
  const Bytes des3 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x03, 0x07};
  bool use_des = in[0] & 1;
  Bytes params = cat({tlv(0x04, Bytes(8, 7)), tlv(0x02, {static_cast<uint8_t>(1 + (in[0] >> 1) % 4)})});
  if (in[0] & 0x80) params = cat({params, tlv(0x30, cat({tlv(0x06, sha256), tlv(0x05, {})}))});
  Bytes kdf = tlv(0x30, cat({tlv(0x06, pbkdf2), tlv(0x30, params)}));
  Bytes enc = tlv(0x30, cat({tlv(0x06, use_des ? des3 : aes128), tlv(0x04, Bytes(use_des ? 8 : 16, 9))}));
  Bytes alg = tlv(0x30, cat({tlv(0x06, pbes2), tlv(0x30, cat({kdf, enc}))}));
  Bytes data(in.begin() + 1, in.end());
  Bytes der = tlv(0x30, cat({alg, tlv(0x04, data)}));
  check(as_span(armour("ENCRYPTED PRIVATE KEY", der)), "fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Span in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: check(in, nullptr); break;
    case 1: {
      std::string f = armour("OPENSSH PRIVATE KEY", in);
      check(as_span(f), nullptr);
      check(as_span(f), "");
      break;
    }
    case 2: openssh_plain(in); break;
    case 3: openssh_encrypted(in); break;
    case 4: pem_der(in); break;
    default: pbes2(in); break;
  }
  return 0;
}
