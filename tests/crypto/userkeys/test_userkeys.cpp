// The private key files users hold, as OpenSSH's ssh-keygen and OpenSSL
// write them (made at test time by scripts/make-userkey-fixtures.sh, the
// CTest fixture of this program): every file loads with the right
// passphrase and reports a wrong one; its public blob is the one
// `ssh-keygen -y` printed, its fingerprints the ones `ssh-keygen -l` printed,
// and it signs what that public key verifies. Then damaged files, built from
// the good ones, against each error they must give, and the key derivations
// on published vectors. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/kdf.h"
#include "crypto/keyfile.h"
#include "crypto/pubkey.h"
#include "tests/crypto/keyfile_test_util.h"
#include "util/texts.h"

using namespace cryptotest;

namespace {

using Span = std::span<const uint8_t>;

Span as_bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string fixture_dir() {
  const char* bin = std::getenv("MORVA_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/userkey-fixtures/";
}

struct Entry {
  std::string file, pub, comment;  // comment empty: the file has none
  bool encrypted = false;
};

std::vector<Entry> manifest() {
  std::vector<Entry> out;
  std::ifstream in(fixture_dir() + "manifest");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    Entry e;
    std::string enc;
    std::getline(ss, e.file, '\t');
    std::getline(ss, e.pub, '\t');
    std::getline(ss, enc, '\t');
    std::getline(ss, e.comment);
    e.encrypted = enc == "1";
    if (e.comment == "-") e.comment.clear();
    out.push_back(e);
  }
  return out;
}

// The first two words of an OpenSSH public-key line: type and blob.
bool read_pub(const std::string& path, std::string* type, Bytes* blob) {
  std::stringstream ss(read_whole(path));
  std::string b64;
  ss >> *type >> b64;
  *blob = base64_decode(b64);
  return !blob->empty();
}

std::string hex_md5(const Bytes& blob) {
  uint8_t d[16];
  md5_simple(blob.data(), blob.size(), d);
  std::string out;
  char b[4];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(b, sizeof b, i ? ":%02x" : "%02x", d[i]);
    out += b;
  }
  return out;
}

std::string sha256_b64(const Bytes& blob) {
  uint8_t d[32];
  sha256_simple(blob.data(), blob.size(), d);
  std::string out;
  for (int i = 0; i < 32; i += 3) {
    char g[4];
    base64_encode_group(d + i, 32 - i < 3 ? 32 - i : 3, g);
    out.append(g, 4);
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// The key types that may not be built in yet.
bool type_available(const std::string& type) { return ssh_sign_key_find(type) != nullptr; }

const ByteSpan kMessage(reinterpret_cast<const uint8_t*>("user key test message"), 21);

class UserKeys : public ::testing::TestWithParam<Entry> {};

TEST_P(UserKeys, LoadsAndMatchesTheOracle) {
  const Entry& e = GetParam();
  std::string path = fixture_dir() + e.file;
  std::string type;
  Bytes oracle;
  ASSERT_TRUE(read_pub(fixture_dir() + e.pub, &type, &oracle)) << e.pub;
  if (!type_available(type))
    GTEST_SKIP() << type << " keys are not built in (ssh_sign_key_find(\"" << type
                 << "\") is null); this case runs once they are";
  const bool native = e.file.rfind("native-", 0) == 0;

  EXPECT_EQ(native ? KEYFILE_SSH2 : KEYFILE_OPENSSH, key_file_type(path.c_str()));
  EXPECT_TRUE(ssh2_userkey_readable(path.c_str()));

  // What the file tells without its passphrase.
  Ssh2KeyInfo info;
  ErrorText err = nullptr;
  ASSERT_TRUE(ssh2_userkey_info(path.c_str(), &info, &err)) << (err ? err : "");
  EXPECT_EQ(e.encrypted, info.encrypted);
  const bool openssh_format = !native && pem_key_kind(as_bytes(read_whole(path))) == PEMKEY_OPENSSH;
  if (native || openssh_format || !e.encrypted) {
    ASSERT_TRUE(info.alg);
    EXPECT_STREQ(type.c_str(), info.alg->key_type);
    EXPECT_EQ(oracle, info.public_blob);
  } else {
    EXPECT_FALSE(info.alg);
    EXPECT_TRUE(info.public_blob.empty());
  }
  ASSERT_TRUE(info.comment);
  // The comment: the file's own where it has a readable one, else the
  // file's name.
  bool comment_readable = !e.comment.empty() && (native || !e.encrypted);
  EXPECT_EQ(comment_readable ? e.comment : path, std::string(info.comment.get()));

  // Loading.
  err = nullptr;
  Ssh2KeyResult r = ssh2_userkey_load(path.c_str(), e.encrypted ? kFixturePassphrase : nullptr, &err);
  ASSERT_TRUE(r.loaded()) << (err ? err : "");
  const SshSignKey* alg = r.key->alg;
  EXPECT_EQ(alg, r.key->key->alg);
  EXPECT_STREQ(type.c_str(), alg->key_type);
  EXPECT_EQ(e.comment.empty() ? path : e.comment, std::string(r.key->comment.get()));
  EXPECT_EQ(oracle, alg->public_blob(r.key->key.get()));

  // Fingerprints as ssh-keygen -l prints them: "<bits> MD5:<hex> ..." and
  // "<bits> SHA256:<base64> ...".
  std::stringstream md5line(read_whole(fixture_dir() + e.pub + ".md5"));
  std::string bits, md5;
  md5line >> bits >> md5;
  EXPECT_EQ("MD5:" + hex_md5(oracle), md5);
  UniqueText fp(alg->fingerprint(r.key->key.get()));
  std::string ours(fp.get());
  EXPECT_NE(std::string::npos, ours.find(hex_md5(oracle))) << ours;
  // Ed25519 keys are 255 bits to us and 256 to ssh-keygen.
  if (type != "ssh-ed25519") {
    EXPECT_NE(std::string::npos, ours.find(" " + bits + " ")) << ours;
  }
  std::stringstream shaline(read_whole(fixture_dir() + e.pub + ".sha256"));
  std::string sha;
  shaline >> bits >> sha;
  EXPECT_EQ("SHA256:" + sha256_b64(alg->public_blob(r.key->key.get())), sha);

  // It signs for the public key ssh-keygen printed.
  Bytes sig = alg->sign(r.key->key.get(), kMessage);
  SignKeyPtr pub(alg->new_public(oracle));
  ASSERT_TRUE(pub);
  EXPECT_EQ(1, alg->verify_signature(pub.get(), sig, kMessage));

  if (e.encrypted) {
    for (const char* wrong : {"", "correct horse battery stapl", "Correct horse battery staple"}) {
      err = nullptr;
      Ssh2KeyResult w = ssh2_userkey_load(path.c_str(), wrong, &err);
      EXPECT_TRUE(w.wrong_passphrase()) << "'" << wrong << "': " << (err ? err : "");
      EXPECT_FALSE(w.key);
      EXPECT_STREQ("wrong passphrase", err);
    }
    err = nullptr;
    Ssh2KeyResult none = ssh2_userkey_load(path.c_str(), nullptr, &err);
    EXPECT_EQ(Ssh2KeyResult::kNoKey, none.kind);
    EXPECT_STREQ("file format error", err);
  } else {
    err = nullptr;
    EXPECT_TRUE(ssh2_userkey_load(path.c_str(), "unused", &err).loaded()) << (err ? err : "");
  }
}

std::vector<Entry> all_entries() {
  std::vector<Entry> m = manifest();
  // An empty manifest still instantiates one case, which then fails.
  if (m.empty()) m.push_back({"missing-manifest", "missing.pub", "", false});
  return m;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, UserKeys, ::testing::ValuesIn(all_entries()),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace

// ---- damaged files ----------------------------------------------------------

namespace {

void put_u32(Bytes& o, uint32_t v) {
  for (int i = 3; i >= 0; --i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_str(Bytes& o, const Bytes& s) {
  put_u32(o, static_cast<uint32_t>(s.size()));
  o.insert(o.end(), s.begin(), s.end());
}
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string armour(const std::string& label, const Bytes& body) {
  std::string b64;
  for (size_t i = 0; i < body.size(); i += 3) {
    char g[4];
    base64_encode_group(body.data() + i, static_cast<int>(body.size() - i < 3 ? body.size() - i : 3), g);
    b64.append(g, 4);
  }
  std::string out = "-----BEGIN " + label + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out + "-----END " + label + "-----\n";
}

// The base64 body of a PEM file (headers skipped).
Bytes pem_body(const std::string& text) {
  std::stringstream ss(text);
  std::string line, b64;
  bool in = false;
  while (std::getline(ss, line)) {
    if (line.rfind("-----BEGIN", 0) == 0) {
      in = true;
      continue;
    }
    if (line.rfind("-----END", 0) == 0) break;
    if (in && line.find(':') == std::string::npos) b64 += line;
  }
  return base64_decode(b64);
}

// The pieces of an "openssh-key-v1" body, to build damaged files from.
struct V1 {
  std::string cipher, kdf;
  Bytes kdf_options;
  uint32_t count = 1;
  Bytes public_blob, section, tag;
  bool magic_ok = true;

  Bytes body() const {
    Bytes o = bytes_of(magic_ok ? std::string("openssh-key-v1", 15) : std::string("openssh-key-v2", 15));
    put_str(o, bytes_of(cipher));
    put_str(o, bytes_of(kdf));
    put_str(o, kdf_options);
    put_u32(o, count);
    put_str(o, public_blob);
    put_str(o, section);
    o.insert(o.end(), tag.begin(), tag.end());
    return o;
  }
  std::string file() const { return armour("OPENSSH PRIVATE KEY", body()); }
};

struct Cursor {
  const Bytes& b;
  size_t pos = 15;
  uint32_t u32() {
    uint32_t v = uint32_t(b.at(pos)) << 24 | uint32_t(b.at(pos + 1)) << 16 |
                 uint32_t(b.at(pos + 2)) << 8 | b.at(pos + 3);
    pos += 4;
    return v;
  }
  Bytes str() {
    uint32_t n = u32();
    Bytes s(b.begin() + pos, b.begin() + pos + n);
    pos += n;
    return s;
  }
};

V1 parse_v1(const std::string& path, uint32_t tag_len = 0) {
  Bytes body = pem_body(read_whole(path));
  Cursor c{body};
  V1 v;
  Bytes t = c.str();
  v.cipher.assign(t.begin(), t.end());
  t = c.str();
  v.kdf.assign(t.begin(), t.end());
  v.kdf_options = c.str();
  v.count = c.u32();
  v.public_blob = c.str();
  v.section = c.str();
  v.tag.assign(body.begin() + c.pos, body.end());
  EXPECT_EQ(tag_len, v.tag.size());
  return v;
}

// A plain section: check integers, type, fields, comment, padding to 8.
Bytes section_of(uint32_t c1, uint32_t c2, const std::string& type, const std::vector<Bytes>& fields,
                 const std::string& comment, int pad_fix = 0) {
  Bytes s;
  put_u32(s, c1);
  put_u32(s, c2);
  put_str(s, bytes_of(type));
  for (const Bytes& f : fields) put_str(s, f);
  put_str(s, bytes_of(comment));
  for (uint8_t i = 1; s.size() % 8; ++i) s.push_back(static_cast<uint8_t>(i + pad_fix));
  return s;
}

struct LoadOutcome {
  Ssh2KeyResult::Kind kind;
  std::string error;
};
LoadOutcome load_text(const std::string& file, const char* pass) {
  ErrorText err = nullptr;
  Ssh2KeyResult r = ssh2_userkey_load_data(as_bytes(file), pass, &err);
  EXPECT_EQ(r.loaded(), err == nullptr);
  return {r.kind, err ? err : ""};
}

// The fields of the plain Ed25519 fixture's section.
struct Ed25519Fields {
  Bytes pub, priv;
  std::string comment;
};
Ed25519Fields ed25519_fields(const V1& v) {
  Bytes wrapped = bytes_of(std::string(15, '\0'));
  wrapped.insert(wrapped.end(), v.section.begin(), v.section.end());
  Cursor c{wrapped};
  c.u32();
  c.u32();
  c.str();
  Ed25519Fields f;
  f.pub = c.str();
  f.priv = c.str();
  Bytes cm = c.str();
  f.comment.assign(cm.begin(), cm.end());
  return f;
}

TEST(OpenSshDamage, EachDamageGivesItsError) {
  V1 good = parse_v1(fixture_dir() + "ed25519-256");
  Ed25519Fields f = ed25519_fields(good);
  ASSERT_EQ(32u, f.pub.size());
  ASSERT_EQ(64u, f.priv.size());
  ASSERT_EQ(Ssh2KeyResult::kLoaded, load_text(good.file(), nullptr).kind);

  struct Case {
    const char* name;
    std::function<void(V1&)> damage;
    const char* error;
  };
  Bytes bad_seed = f.priv;
  bad_seed[0] ^= 1;
  Bytes other_pub;
  {
    std::string t;
    ASSERT_TRUE(read_pub(fixture_dir() + "rsa-2048.pub", &t, &other_pub));
  }
  const Case cases[] = {
      {"magic", [](V1& v) { v.magic_ok = false; }, "file format error"},
      {"two keys", [](V1& v) { v.count = 2; }, "file format error"},
      {"no keys", [](V1& v) { v.count = 0; }, "file format error"},
      {"unknown cipher", [](V1& v) { v.cipher = "aes512-ctr"; }, "file format error"},
      {"kdf without cipher", [](V1& v) { v.kdf = "bcrypt"; }, "file format error"},
      {"check integers differ",
       [&](V1& v) { v.section = section_of(1, 2, "ssh-ed25519", {f.pub, f.priv}, f.comment); },
       "file format error"},
      {"padding wrong",
       [&](V1& v) { v.section = section_of(7, 7, "ssh-ed25519", {f.pub, f.priv}, f.comment + "x", 1); },
       "file format error"},
      {"section not whole blocks", [](V1& v) { v.section.push_back(0); }, "file format error"},
      {"a block of padding",
       [](V1& v) {
         for (uint8_t i = 0; i < 8; ++i) v.section.push_back(0);
       },
       "file format error"},
      {"bytes after the section", [](V1& v) { v.tag.push_back(0); }, "file format error"},
      {"unknown key type",
       [&](V1& v) { v.section = section_of(7, 7, "ssh-foo", {f.pub, f.priv}, f.comment); },
       "file format error"},
      {"fields missing",
       [&](V1& v) { v.section = section_of(7, 7, "ssh-ed25519", {f.pub}, ""); }, "file format error"},
      {"seed not the public key's",
       [&](V1& v) { v.section = section_of(7, 7, "ssh-ed25519", {f.pub, bad_seed}, f.comment); },
       "createkey failed"},
      {"public section of another key", [&](V1& v) { v.public_blob = other_pub; }, "file format error"},
      {"public blob damaged", [](V1& v) { v.public_blob.pop_back(); },
       "file format error"},
  };
  for (const Case& c : cases) {
    V1 v = good;
    c.damage(v);
    LoadOutcome o = load_text(v.file(), nullptr);
    EXPECT_EQ(Ssh2KeyResult::kNoKey, o.kind) << c.name;
    EXPECT_EQ(c.error, o.error) << c.name;
    Ssh2KeyInfo info;
    ErrorText err = nullptr;
    std::string file = v.file();
    if (!ssh2_userkey_info_data(as_bytes(file), &info, &err)) {
      EXPECT_TRUE(err) << c.name;
    }
  }

  // Every cut of the decoded body, armoured again, fails cleanly.
  Bytes body = good.body();
  for (size_t n = 0; n < body.size(); ++n) {
    std::string cut = armour("OPENSSH PRIVATE KEY", Bytes(body.begin(), body.begin() + n));
    LoadOutcome o = load_text(cut, nullptr);
    EXPECT_EQ(Ssh2KeyResult::kNoKey, o.kind) << n;
    EXPECT_EQ("file format error", o.error) << n;
  }
}

// The key derivation's parameters come from the file: a round count past the
// limit is refused before any work, as are a zero count and an empty salt.
TEST(OpenSshDamage, BcryptParametersAreBounded) {
  V1 good = parse_v1(fixture_dir() + "ed25519-256-aes256-ctr");
  ASSERT_EQ("bcrypt", good.kdf);
  ASSERT_EQ(Ssh2KeyResult::kLoaded, load_text(good.file(), kFixturePassphrase).kind);
  auto options = [](const Bytes& salt, uint32_t rounds) {
    Bytes o;
    put_str(o, salt);
    put_u32(o, rounds);
    return o;
  };
  Bytes salt(16, 0x5a);
  for (const Bytes& opts : {options(salt, 0), options(salt, KDF_MAX_BCRYPT_ROUNDS + 1), options(salt, 0xffffffff),
                            options(Bytes(), 16), Bytes{0, 0, 0, 16}}) {
    V1 v = good;
    v.kdf_options = opts;
    LoadOutcome o = load_text(v.file(), kFixturePassphrase);
    EXPECT_EQ(Ssh2KeyResult::kNoKey, o.kind);
    EXPECT_EQ("file format error", o.error);
  }
  // A changed byte in the encrypted check integers reads as a wrong
  // passphrase; so does a damaged tag.
  V1 v = good;
  v.section[1] ^= 0x40;
  EXPECT_EQ(Ssh2KeyResult::kWrongPassphrase, load_text(v.file(), kFixturePassphrase).kind);
  V1 gcm = parse_v1(fixture_dir() + "ed25519-256-aes256-gcm", 16);
  ASSERT_EQ(Ssh2KeyResult::kLoaded, load_text(gcm.file(), kFixturePassphrase).kind);
  gcm.tag[3] ^= 1;
  EXPECT_EQ(Ssh2KeyResult::kWrongPassphrase, load_text(gcm.file(), kFixturePassphrase).kind);
  gcm.tag.pop_back();
  EXPECT_EQ("file format error", load_text(gcm.file(), kFixturePassphrase).error);
  V1 chacha = parse_v1(fixture_dir() + "ed25519-256-chacha20-poly1305", 16);
  chacha.section.back() ^= 1;
  EXPECT_EQ(Ssh2KeyResult::kWrongPassphrase, load_text(chacha.file(), kFixturePassphrase).kind);
}

// ---- DER and PEM ------------------------------------------------------------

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
// 1.2.840.113549.1.5.13 (PBES2), 1.2.840.113549.1.5.12 (PBKDF2),
// 2.16.840.1.101.3.4.1.42 (aes256-cbc).
const Bytes kPbes2 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0d};
const Bytes kPbkdf2 = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x05, 0x0c};
const Bytes kAes256Cbc = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2a};

Bytes encrypted_pkcs8(const Bytes& iterations) {
  Bytes kdf = tlv(0x30, cat({tlv(0x06, kPbkdf2), tlv(0x30, cat({tlv(0x04, Bytes(8, 1)), tlv(0x02, iterations)}))}));
  Bytes enc = tlv(0x30, cat({tlv(0x06, kAes256Cbc), tlv(0x04, Bytes(16, 2))}));
  Bytes alg = tlv(0x30, cat({tlv(0x06, kPbes2), tlv(0x30, cat({kdf, enc}))}));
  return tlv(0x30, cat({alg, tlv(0x04, Bytes(64, 3))}));
}

TEST(PemDamage, EachDamageGivesItsError) {
  std::string rsa = read_whole(fixture_dir() + "ossl-rsa-trad");
  Bytes der = pem_body(rsa);
  ASSERT_FALSE(der.empty());
  ASSERT_EQ(Ssh2KeyResult::kLoaded, load_text(armour("RSA PRIVATE KEY", der), nullptr).kind);
  Bytes trailing = der;
  trailing.push_back(0);
  Bytes version1 = der;
  version1[6] = 1;  // the version INTEGER: 30 82 xx xx 02 01 00
  ASSERT_EQ(0x02, der[4]);
  struct Case {
    const char* name;
    std::string file;
    const char* error;
  };
  std::string armoured = armour("RSA PRIVATE KEY", der);
  std::string bad_char = armoured;
  bad_char[40] = '*';
  std::string no_end = armoured.substr(0, armoured.find("-----END"));
  std::string other_end = no_end + "-----END DSA PRIVATE KEY-----\n";
  const Case cases[] = {
      {"bytes after the structure", armour("RSA PRIVATE KEY", trailing), "file format error"},
      {"multi-prime version", armour("RSA PRIVATE KEY", version1), "file format error"},
      {"bad base64", bad_char, "file format error"},
      {"no END line", no_end, "file format error"},
      {"END of another label", other_end, "file format error"},
      {"encrypted without DEK-Info",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n\n" + armoured.substr(32),
       "file format error"},
      {"unknown DEK cipher",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: BF-CBC,0011223344556677\n\n" +
           armoured.substr(32),
       "file format error"},
      {"IV of the wrong length",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00112233\n\n" +
           armoured.substr(32),
       "file format error"},
      // Long-form length for a short element; a negative modulus.
      {"length not in its shortest form",
       armour("RSA PRIVATE KEY", cat({Bytes{0x30, 0x81, 0x03}, tlv(0x02, {0})})), "file format error"},
      {"negative integer",
       armour("RSA PRIVATE KEY", tlv(0x30, cat({tlv(0x02, {0}), tlv(0x02, {0x80, 1}), tlv(0x02, {3}),
                                                tlv(0x02, {1}), tlv(0x02, {1}), tlv(0x02, {1}),
                                                tlv(0x02, {1}), tlv(0x02, {1}), tlv(0x02, {1})}))),
       "file format error"},
      {"integer with a needless zero byte",
       armour("RSA PRIVATE KEY", tlv(0x30, cat({tlv(0x02, {0, 0})}))), "file format error"},
      {"length beyond the data", armour("RSA PRIVATE KEY", Bytes{0x30, 0x84, 0x7f, 0xff, 0xff, 0xff, 0}),
       "file format error"},
      {"PBKDF2 iterations past the limit",
       armour("ENCRYPTED PRIVATE KEY", encrypted_pkcs8({0x7f, 0xff, 0xff, 0xff})), "file format error"},
      {"PBKDF2 iterations zero", armour("ENCRYPTED PRIVATE KEY", encrypted_pkcs8({0})),
       "file format error"},
  };
  for (const Case& c : cases) {
    LoadOutcome o = load_text(c.file, kFixturePassphrase);
    EXPECT_EQ(Ssh2KeyResult::kNoKey, o.kind) << c.name;
    EXPECT_EQ(c.error, o.error) << c.name;
  }
  // Every cut of the DER, armoured again.
  for (size_t n = 0; n < der.size(); ++n) {
    LoadOutcome o = load_text(armour("RSA PRIVATE KEY", Bytes(der.begin(), der.begin() + n)), nullptr);
    EXPECT_EQ(Ssh2KeyResult::kNoKey, o.kind) << n;
  }
  // A PKCS #8 body under PBES2 with well-formed parameters but garbage
  // inside reads as a wrong passphrase: there is no MAC to tell them apart.
  EXPECT_EQ(Ssh2KeyResult::kWrongPassphrase,
            load_text(armour("ENCRYPTED PRIVATE KEY", encrypted_pkcs8({0x08, 0x00})), kFixturePassphrase).kind);
}

// Files that begin like PEM but hold no key of a known kind keep their
// type's error; other files are not read at all.
TEST(PemDamage, UnknownKindsAreNotRead) {
  for (const char* text : {"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
                           "-----BEGIN SSH2 PRIVATE KEY-----\nAAAA\n-----END SSH2 PRIVATE KEY-----\n",
                           "-----BEGIN PGP PRIVATE KEY BLOCK-----\nAAAA\n"}) {
    std::string t = text;
    EXPECT_EQ(KEYFILE_OPENSSH, key_data_type(as_bytes(t)));
    EXPECT_FALSE(ssh2_userkey_readable_data(as_bytes(t)));
    EXPECT_EQ("file format error", load_text(t, nullptr).error);
  }
}

}  // namespace

// ---- the key derivations on published vectors ------------------------------

namespace {

std::string hex_of(const uint8_t* p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// RFC 6070 (HMAC-SHA1) and the HMAC-SHA256 values published beside it.
TEST(Kdf, Pbkdf2Vectors) {
  struct Row {
    bool sha256;
    const char *pass, *salt;
    uint32_t iterations;
    size_t len;
    const char* hex;
  };
  const Row rows[] = {
      {false, "password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {false, "password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {false, "password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {false, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {true, "password", "salt", 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {true, "password", "salt", 4096, 32, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  for (const Row& r : rows) {
    uint8_t out[64];
    bool ok = r.sha256 ? pbkdf2_hmac_sha256(r.pass, std::strlen(r.pass),
                                            reinterpret_cast<const uint8_t*>(r.salt), std::strlen(r.salt),
                                            r.iterations, out, r.len)
                       : pbkdf2_hmac_sha1(r.pass, std::strlen(r.pass),
                                          reinterpret_cast<const uint8_t*>(r.salt), std::strlen(r.salt),
                                          r.iterations, out, r.len);
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.hex, hex_of(out, r.len)) << r.pass << " " << r.iterations;
  }
  uint8_t out[4];
  EXPECT_FALSE(pbkdf2_hmac_sha1("p", 1, out, 1, 0, out, 4));
}

TEST(Kdf, BcryptPbkdfRefusesWhatItCannotDerive) {
  uint8_t key[16], salt[4] = {1, 2, 3, 4};
  EXPECT_FALSE(bcrypt_pbkdf("pw", 2, salt, 4, 0, key, sizeof key));  // no rounds
  EXPECT_FALSE(bcrypt_pbkdf("", 0, salt, 4, 1, key, sizeof key));    // no passphrase
  EXPECT_FALSE(bcrypt_pbkdf("pw", 2, salt, 0, 1, key, sizeof key));  // no salt
  EXPECT_FALSE(bcrypt_pbkdf("pw", 2, salt, 4, 1, key, 0));
  EXPECT_TRUE(bcrypt_pbkdf("pw", 2, salt, 4, 1, key, sizeof key));
}

}  // namespace
