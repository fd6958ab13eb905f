// PEM private keys: the armour ("-----BEGIN <label>-----", optional
// RFC 1421 headers, base64, "-----END <label>-----"), PKCS #1 RSA keys, the
// DSA form OpenSSL writes, RFC 5915 EC keys, PKCS #8 (RFC 5208, RFC 5958)
// with RSA, DSA, EC and Ed25519 (RFC 8410) inside, the legacy
// "Proc-Type: 4,ENCRYPTED" encryption (EVP_BytesToKey with MD5, then
// triple-DES or AES in CBC mode) and PKCS #8 encryption with PBES2
// (RFC 8018: PBKDF2 over HMAC-SHA1 or HMAC-SHA256, AES-CBC or triple-DES).
//
// Neither encryption carries a MAC: a wrong passphrase shows as bad padding
// or as decrypted bytes that are not the DER they should be, and both give
// the wrong-passphrase result.
#include <cstring>

#include "crypto/cipher.h"
#include "crypto/der.h"
#include "crypto/ecc.h"
#include "crypto/kdf.h"
#include "crypto/keyfile.h"
#include "crypto/keyfile_internal.h"
#include "crypto/mpint.h"
#include "crypto/pubkey_internal.h"

using namespace keyfile_detail;
using pubkey_detail::BlobWriter;

namespace {

using Span = std::span<const uint8_t>;
using Secure = SecureVector<uint8_t>;

std::string_view as_text(Span s) { return {reinterpret_cast<const char*>(s.data()), s.size()}; }

// ---- the armour -------------------------------------------------------------

// Lines of the file, each without its line end (LF or CR LF).
class Lines {
 public:
  explicit Lines(Span data) : data_(as_text(data)) {}
  bool next(std::string_view* line) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\n', pos_);
    size_t stop = end == std::string_view::npos ? data_.size() : end;
    std::string_view l = data_.substr(pos_, stop - pos_);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    pos_ = end == std::string_view::npos ? data_.size() : end + 1;
    *line = l;
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

bool armour_label(std::string_view line, std::string_view kind, std::string_view* label) {
  std::string_view head = kind == "BEGIN" ? "-----BEGIN " : "-----END ";
  if (line.size() < head.size() + 5 || line.substr(0, head.size()) != head ||
      line.substr(line.size() - 5) != "-----")
    return false;
  *label = line.substr(head.size(), line.size() - head.size() - 5);
  return !label->empty();
}

// The BEGIN line of the key block: the first line, or the first BEGIN line
// after an "EC PARAMETERS" block.
bool find_begin(Lines& lines, std::string_view* label) {
  std::string_view line;
  if (!lines.next(&line) || !armour_label(line, "BEGIN", label)) return false;
  if (*label != "EC PARAMETERS") return true;
  std::string_view end;
  while (lines.next(&line))
    if (armour_label(line, "END", &end)) break;
  if (end != "EC PARAMETERS") return false;
  while (lines.next(&line))
    if (!line.empty()) return armour_label(line, "BEGIN", label);
  return false;
}

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Appends one line's base64 to out; '=' may only close the whole text,
// which *ended records.
bool decode_line(std::string_view line, uint32_t* acc, int* bits, int* pads, Secure* out) {
  for (char c : line) {
    if (c == ' ' || c == '\t') continue;
    if (c == '=') {
      if (++*pads > 2) return false;
      continue;
    }
    int v = sextet(c);
    if (v < 0 || *pads) return false;
    *acc = (*acc << 6 | static_cast<uint32_t>(v)) & 0xffffff;
    *bits += 6;
    if (*bits >= 8) {
      *bits -= 8;
      out->push_back(static_cast<uint8_t>(*acc >> *bits));
    }
  }
  return true;
}

// ---- building keys through the descriptors' agent forms --------------------

// An SSH mpint's contents from a big-endian unsigned number of any padding.
void put_unsigned(Secure& out, Span v) {
  while (!v.empty() && v[0] == 0) v = v.subspan(1);
  BlobWriter<Secure> w(out);
  bool pad = !v.empty() && (v[0] & 0x80);
  w.put_u32(static_cast<uint32_t>(v.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), v.begin(), v.end());
}

struct Built {
  SignKey* key = nullptr;
  ErrorText error = nullptr;
  // The structure was read, but it holds a key of a type or curve this
  // program has no descriptor for (so not a sign of a wrong passphrase).
  bool unsupported = false;
};
const Built kUnsupported{nullptr, kErrFormat, true};

Built from_agent_form(const SshSignKey* alg, const Secure& data) {
  if (!alg) return kUnsupported;
  SignKey* k = alg->openssh_create_key(data);
  return {k, k ? nullptr : kErrCreateKey};
}

// PKCS #1 RSAPrivateKey (version 0, two primes).
Built rsa_from_der(Span der_bytes) {
  der::Reader outer(der_bytes);
  der::Reader r(outer.get(der::kSequence));
  uint32_t version = 1;
  r.get_u32(&version);
  Span n = r.get_unsigned(), e = r.get_unsigned(), d = r.get_unsigned(), p = r.get_unsigned(),
       q = r.get_unsigned();
  r.get_unsigned();  // d mod (p-1)
  r.get_unsigned();  // d mod (q-1)
  Span iqmp = r.get_unsigned();
  if (!outer.ok() || !outer.at_end() || !r.ok() || !r.at_end() || version != 0) return {nullptr, kErrFormat};
  Secure form;
  for (Span v : {n, e, d, iqmp, p, q}) put_unsigned(form, v);
  return from_agent_form(&ssh_rsa, form);
}

// OpenSSL's DSA form: version 0, p, q, g, y, x.
Built dsa_from_der(Span der_bytes) {
  der::Reader outer(der_bytes);
  der::Reader r(outer.get(der::kSequence));
  uint32_t version = 1;
  r.get_u32(&version);
  Span v[5];
  for (Span& x : v) x = r.get_unsigned();
  if (!outer.ok() || !outer.at_end() || !r.ok() || !r.at_end() || version != 0) return {nullptr, kErrFormat};
  Secure form;
  for (Span x : v) put_unsigned(form, x);
  return from_agent_form(&ssh_dss, form);
}

// The curves of RFC 5656 by their named-curve OIDs.
struct Curve {
  const char* oid;
  const char* name;  // the SSH curve identifier
  const char* key_type;
};
constexpr Curve kCurves[] = {
    {"1.2.840.10045.3.1.7", "nistp256", "ecdsa-sha2-nistp256"},
    {"1.3.132.0.34", "nistp384", "ecdsa-sha2-nistp384"},
    {"1.3.132.0.35", "nistp521", "ecdsa-sha2-nistp521"},
};
const Curve* curve_of(Span oid) {
  for (const Curve& c : kCurves)
    if (der::oid_is(oid, c.oid)) return &c;
  return nullptr;
}

// RFC 5915 ECPrivateKey; the curve from its own parameters or from the
// PKCS #8 algorithm (given_curve). The public point must be present: this
// program does no curve arithmetic of its own outside the key types.
Built ec_from_der(Span der_bytes, const Curve* given_curve) {
  der::Reader outer(der_bytes);
  der::Reader r(outer.get(der::kSequence));
  uint32_t version = 0;
  r.get_u32(&version);
  Span d = r.get(der::kOctetString);
  const Curve* curve = given_curve;
  if (r.peek() == der::kContext0) {
    der::Reader params(r.get(der::kContext0));
    const Curve* named = curve_of(params.get(der::kOid));
    if (!params.ok() || !params.at_end() || (named && curve && curve != named))
      return {nullptr, kErrFormat};
    if (!named) return kUnsupported;
    curve = named;
  }
  Span q;
  if (r.peek() == der::kContext1) {
    der::Reader pub(r.get(der::kContext1));
    q = pub.get_bits();
    if (!pub.ok() || !pub.at_end()) return {nullptr, kErrFormat};
  }
  if (!outer.ok() || !outer.at_end() || !r.ok() || !r.at_end() || version != 1 || q.empty() ||
      d.empty())
    return {nullptr, kErrFormat};
  if (!curve) return kUnsupported;
  Secure form;
  BlobWriter<Secure> w(form);
  w.put_string(std::string_view(curve->name));
  w.put_string(q.data(), q.size());
  put_unsigned(form, d);
  return from_agent_form(find_key_type(curve->key_type), form);
}

// RFC 8410 CurvePrivateKey: an OCTET STRING of the 32-byte seed.
Built ed25519_from_der(Span der_bytes) {
  der::Reader outer(der_bytes);
  Span seed = outer.get(der::kOctetString);
  if (!outer.ok() || !outer.at_end() || seed.size() != 32) return {nullptr, kErrFormat};
  uint8_t both[64];
  WipeOnExit w(both, sizeof both);
  std::memcpy(both, seed.data(), 32);
  ed25519_public_key(both + 32, seed.data());
  Secure form;
  BlobWriter<Secure> bw(form);
  bw.put_string(both + 32, 32);
  bw.put_string(both, 64);
  return from_agent_form(&ssh_ed25519, form);
}

// PKCS #8 DSA: the parameters (the contents of Dss-Parms) in the
// algorithm, x alone in the key; y is g^x mod p.
Built dsa_from_pkcs8(Span params, Span key) {
  der::Reader pqg(params);
  Span p = pqg.get_unsigned(), q = pqg.get_unsigned(), g = pqg.get_unsigned();
  der::Reader kr(key);
  Span x = kr.get_unsigned();
  if (!pqg.ok() || !pqg.at_end() || !kr.ok() || !kr.at_end()) return {nullptr, kErrFormat};
  for (Span v : {p, q, g, x})
    if (v.size() > MP_MAX_BYTES) return {nullptr, kErrFormat};
  MpPtr mp = mp_from_bytes(p.data(), p.size()), mq = mp_from_bytes(q.data(), q.size()),
        mg = mp_from_bytes(g.data(), g.size()), mx = mp_from_bytes(x.data(), x.size());
  // Bound the exponentiation's inputs (0 < x < q < p); the descriptor
  // checks the rest. With y derived from x there is nothing to check x by.
  if (mp_bitcount(*mp) < 512 || !(mp->d[0] & 1) || mp_cmp(*mg, *mp) >= 0 || mp_is_zero(*mx) ||
      mp_cmp(*mx, *mq) >= 0 || mp_cmp(*mq, *mp) >= 0)
    return {nullptr, kErrCreateKey};
  MpPtr y = mp_modpow_sec(*mg, *mx, *mp);
  Secure form;
  BlobWriter<Secure> w(form);
  put_unsigned(form, p);
  put_unsigned(form, q);
  put_unsigned(form, g);
  w.put_mpint(*y);
  put_unsigned(form, x);
  return from_agent_form(&ssh_dss, form);
}

constexpr const char* kOidRsa = "1.2.840.113549.1.1.1";
constexpr const char* kOidDsa = "1.2.840.10040.4.1";
constexpr const char* kOidEc = "1.2.840.10045.2.1";
constexpr const char* kOidEd25519 = "1.3.101.112";

// PKCS #8 PrivateKeyInfo / OneAsymmetricKey.
Built from_pkcs8(Span der_bytes) {
  der::Reader outer(der_bytes);
  der::Reader r(outer.get(der::kSequence));
  uint32_t version = 9;
  r.get_u32(&version);
  der::Reader alg(r.get(der::kSequence));
  Span oid = alg.get(der::kOid);
  Span key = r.get(der::kOctetString);
  // Attributes [0] and the public key [1] of RFC 5958 may follow.
  if (r.peek() == der::kContext0) r.get(der::kContext0);
  if (r.peek() == 0x81) r.get(0x81);
  if (!outer.ok() || !outer.at_end() || !r.ok() || !r.at_end() || !alg.ok() || version > 1)
    return {nullptr, kErrFormat};
  Built out = kUnsupported;
  if (der::oid_is(oid, kOidRsa)) {
    // The parameters are NULL, or absent.
    if (!alg.at_end()) alg.get(der::kNull);
    if (alg.ok()) out = rsa_from_der(key);
  } else if (der::oid_is(oid, kOidEd25519)) {
    out = ed25519_from_der(key);
  } else if (der::oid_is(oid, kOidEc)) {
    const Curve* curve = curve_of(alg.get(der::kOid));
    if (curve) out = ec_from_der(key, curve);
  } else if (der::oid_is(oid, kOidDsa)) {
    Span params = alg.get(der::kSequence);
    if (alg.ok()) out = dsa_from_pkcs8(params, key);
  }
  if (!out.unsupported && (!alg.ok() || !alg.at_end())) {
    if (out.key) out.key->alg->free_key(out.key);
    return {nullptr, kErrFormat};
  }
  return out;
}

// ---- encryption -------------------------------------------------------------

struct CbcCipher {
  const char* dek_name;  // in DEK-Info
  const char* oid;       // in PBES2
  const SshCipher* cipher;
};
const CbcCipher kCbcCiphers[] = {
    {"DES-EDE3-CBC", "1.2.840.113549.3.7", &ssh_3des_cbc},
    {"AES-128-CBC", "2.16.840.1.101.3.4.1.2", &ssh_aes128_cbc},
    {"AES-192-CBC", "2.16.840.1.101.3.4.1.22", &ssh_aes192_cbc},
    {"AES-256-CBC", "2.16.840.1.101.3.4.1.42", &ssh_aes256_cbc},
};

// CBC decryption in place, then PKCS #7 padding off; false when the
// padding is not what a right key leaves.
bool cbc_unpad(const SshCipher* c, const uint8_t* key, const uint8_t* iv, Secure& data) {
  if (data.empty() || data.size() % c->block_size != 0) return false;
  CipherHandle h(c);
  c->set_key(h.get(), key);
  c->set_iv(h.get(), iv);
  if (!c->decrypt(h.get(), data.data(), data.size())) return false;
  uint8_t pad = data.back();
  if (pad == 0 || pad > c->block_size) return false;
  uint8_t bad = 0;
  for (size_t i = data.size() - pad; i < data.size(); ++i) bad |= data[i] ^ pad;
  if (bad) return false;
  secure_wipe(data.data() + data.size() - pad, pad);
  data.resize(data.size() - pad);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The legacy headers: "Proc-Type: 4,ENCRYPTED" and "DEK-Info: <cipher>,<hex IV>".
struct Dek {
  bool encrypted = false;
  const CbcCipher* cipher = nullptr;
  uint8_t iv[16] = {};
};

ErrorText read_headers(std::string_view headers, Dek* out) {
  Lines lines(Span(reinterpret_cast<const uint8_t*>(headers.data()), headers.size()));
  std::string_view line;
  bool proc = false;
  while (lines.next(&line)) {
    if (line.empty()) continue;
    if (line == "Proc-Type: 4,ENCRYPTED") {
      proc = true;
    } else if (line.substr(0, 10) == "DEK-Info: ") {
      std::string_view v = line.substr(10);
      size_t comma = v.find(',');
      if (comma == std::string_view::npos) return kErrFormat;
      for (const CbcCipher& c : kCbcCiphers)
        if (v.substr(0, comma) == c.dek_name) out->cipher = &c;
      if (!out->cipher) return kErrFormat;
      std::string_view hex = v.substr(comma + 1);
      if (hex.size() != 2 * out->cipher->cipher->block_size) return kErrFormat;
      for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return kErrFormat;
        out->iv[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
      }
    } else if (line.substr(0, 10) == "Proc-Type:") {
      return kErrFormat;
    }
  }
  if (proc != (out->cipher != nullptr)) return kErrFormat;
  out->encrypted = proc;
  return nullptr;
}

constexpr const char* kOidPbes2 = "1.2.840.113549.1.5.13";
constexpr const char* kOidPbkdf2 = "1.2.840.113549.1.5.12";
constexpr const char* kOidHmacSha1 = "1.2.840.113549.2.7";
constexpr const char* kOidHmacSha256 = "1.2.840.113549.2.9";

// EncryptedPrivateKeyInfo with PBES2: decrypts into *plain. kErrFormat when
// the structure is not one this reader knows, kErrWrongPassphrase when the
// decryption does not come out right.
ErrorText pbes2_decrypt(Span der_bytes, const char* passphrase, Secure* plain) {
  der::Reader outer(der_bytes);
  der::Reader r(outer.get(der::kSequence));
  der::Reader alg(r.get(der::kSequence));
  Span data = r.get(der::kOctetString);
  Span scheme = alg.get(der::kOid);
  der::Reader params(alg.get(der::kSequence));
  der::Reader kdf(params.get(der::kSequence));
  der::Reader enc(params.get(der::kSequence));
  Span kdf_oid = kdf.get(der::kOid);
  der::Reader kdf_params(kdf.get(der::kSequence));
  Span salt = kdf_params.get(der::kOctetString);
  uint32_t iterations = 0, key_len = 0;
  kdf_params.get_u32(&iterations);
  if (kdf_params.peek() == der::kInteger) kdf_params.get_u32(&key_len);
  bool sha256 = false;
  if (kdf_params.peek() == der::kSequence) {
    der::Reader prf(kdf_params.get(der::kSequence));
    Span prf_oid = prf.get(der::kOid);
    if (!prf.at_end()) prf.get(der::kNull);
    if (der::oid_is(prf_oid, kOidHmacSha256)) sha256 = true;
    else if (!der::oid_is(prf_oid, kOidHmacSha1)) return kErrFormat;
    if (!prf.ok() || !prf.at_end()) return kErrFormat;
  }
  Span enc_oid = enc.get(der::kOid);
  Span iv = enc.get(der::kOctetString);
  for (der::Reader* x : {&outer, &r, &alg, &params, &kdf, &enc, &kdf_params})
    if (!x->ok() || !x->at_end()) return kErrFormat;
  if (!der::oid_is(scheme, kOidPbes2) || !der::oid_is(kdf_oid, kOidPbkdf2)) return kErrFormat;
  const CbcCipher* cipher = nullptr;
  for (const CbcCipher& c : kCbcCiphers)
    if (der::oid_is(enc_oid, c.oid)) cipher = &c;
  if (!cipher) return kErrFormat;
  const SshCipher* c = cipher->cipher;
  if (iv.size() != c->block_size || (key_len && key_len != c->key_len) || iterations == 0 ||
      iterations > KDF_MAX_PBKDF2_ITERATIONS || data.empty() || data.size() % c->block_size)
    return kErrFormat;
  SecureBuffer key(c->key_len);
  size_t pass_len = std::strlen(passphrase);
  bool ok = sha256 ? pbkdf2_hmac_sha256(passphrase, pass_len, salt.data(), salt.size(), iterations,
                                        key.data(), key.size())
                   : pbkdf2_hmac_sha1(passphrase, pass_len, salt.data(), salt.size(), iterations,
                                      key.data(), key.size());
  if (!ok) return kErrFormat;
  plain->assign(data.begin(), data.end());
  if (!cbc_unpad(c, key.data(), iv.data(), *plain)) return kErrWrongPassphrase;
  return nullptr;
}

// The key inside a block of one of the PEM kinds.
Built key_of(int kind, Span der_bytes) {
  switch (kind) {
    case PEMKEY_RSA: return rsa_from_der(der_bytes);
    case PEMKEY_DSA: return dsa_from_der(der_bytes);
    case PEMKEY_EC: return ec_from_der(der_bytes, nullptr);
    case PEMKEY_PKCS8: return from_pkcs8(der_bytes);
    default: return {nullptr, kErrFormat};
  }
}

int kind_of_label(std::string_view label) {
  if (label == "OPENSSH PRIVATE KEY") return PEMKEY_OPENSSH;
  if (label == "RSA PRIVATE KEY") return PEMKEY_RSA;
  if (label == "DSA PRIVATE KEY") return PEMKEY_DSA;
  if (label == "EC PRIVATE KEY") return PEMKEY_EC;
  if (label == "PRIVATE KEY") return PEMKEY_PKCS8;
  if (label == "ENCRYPTED PRIVATE KEY") return PEMKEY_PKCS8_ENCRYPTED;
  return PEMKEY_NONE;
}

}  // namespace

int pem_key_kind(std::span<const uint8_t> file) {
  Lines lines(file);
  std::string_view label;
  if (!find_begin(lines, &label)) return PEMKEY_NONE;
  return kind_of_label(label);
}

namespace keyfile_detail {

ErrorText pem_read(std::span<const uint8_t> file, PemBlock* out) {
  Lines lines(file);
  if (!find_begin(lines, &out->label)) return kErrFormat;
  std::string_view line;
  // Header lines, if the first line after BEGIN has a colon, up to a blank
  // line.
  size_t headers_start = lines.pos();
  Lines peek = lines;
  if (peek.next(&line) && line.find(':') != std::string_view::npos) {
    size_t end = headers_start;
    while (lines.next(&line) && !line.empty()) end = lines.pos();
    if (!line.empty()) return kErrFormat;
    out->headers = std::string_view(reinterpret_cast<const char*>(file.data()) + headers_start,
                                    end - headers_start);
  }
  out->body.clear();
  uint32_t acc = 0;
  WipeOnExit wipe_acc(&acc, sizeof acc);
  int bits = 0, pads = 0;
  size_t chars = 0;
  for (;;) {
    if (!lines.next(&line)) return kErrFormat;
    std::string_view end_label;
    if (armour_label(line, "END", &end_label)) {
      if (end_label != out->label) return kErrFormat;
      break;
    }
    for (char c : line)
      if (c != ' ' && c != '	') ++chars;
    if (!decode_line(line, &acc, &bits, &pads, &out->body)) return kErrFormat;
  }
  // Whole groups of four; the leftover bits of the last group are zero.
  if (chars % 4 != 0 || out->body.empty()) return kErrFormat;
  if ((pads == 1 && bits != 2) || (pads == 2 && bits != 4) || (pads == 0 && bits != 0))
    return kErrFormat;
  return nullptr;
}

ErrorText pem_key_info(const PemBlock& pem, Ssh2KeyInfo* out) {
  int kind = kind_of_label(pem.label);
  Dek dek;
  if (ErrorText e = read_headers(pem.headers, &dek)) return e;
  if (kind == PEMKEY_PKCS8_ENCRYPTED || dek.encrypted) {
    if (kind == PEMKEY_PKCS8_ENCRYPTED && dek.encrypted) return kErrFormat;
    out->encrypted = true;
    return nullptr;
  }
  Built b = key_of(kind, pem.body);
  if (!b.key) return b.error;
  SignKeyPtr key(b.key);
  out->alg = key->alg;
  out->public_blob = key->alg->public_blob(key.get());
  out->encrypted = false;
  return nullptr;
}

Ssh2KeyResult pem_key_load(const PemBlock& pem, const char* passphrase, ErrorText* error) {
  int kind = kind_of_label(pem.label);
  Dek dek;
  if (ErrorText e = read_headers(pem.headers, &dek)) return no_key(error, e);
  const bool encrypted = kind == PEMKEY_PKCS8_ENCRYPTED || dek.encrypted;
  if (kind == PEMKEY_PKCS8_ENCRYPTED && dek.encrypted) return no_key(error, kErrFormat);
  if (encrypted && !passphrase) return no_key(error, kErrFormat);
  Secure plain;
  Span der_bytes = pem.body;
  if (kind == PEMKEY_PKCS8_ENCRYPTED) {
    if (ErrorText e = pbes2_decrypt(pem.body, passphrase, &plain))
      return e == kErrWrongPassphrase ? wrong_passphrase(error) : no_key(error, e);
    der_bytes = plain;
    kind = PEMKEY_PKCS8;
  } else if (dek.encrypted) {
    const SshCipher* c = dek.cipher->cipher;
    SecureBuffer key(c->key_len);
    openssl_bytes_to_key_md5(passphrase, std::strlen(passphrase), dek.iv, key.data(), key.size());
    plain.assign(pem.body.begin(), pem.body.end());
    if (!cbc_unpad(c, key.data(), dek.iv, plain)) return wrong_passphrase(error);
    der_bytes = plain;
  }
  Built b = key_of(kind, der_bytes);
  // Decrypted bytes that are not the structure mean the key was wrong:
  // there is no MAC to tell the two apart.
  if (!b.key)
    return encrypted && !b.unsupported && b.error == kErrFormat ? wrong_passphrase(error)
                                                               : no_key(error, b.error);
  return loaded_key(b.key, "");
}

}  // namespace keyfile_detail
