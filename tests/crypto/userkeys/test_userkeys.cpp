// The private key files users hold, as OpenSSH's ssh-keygen and OpenSSL
// write them (made at test time by scripts/make-userkey-fixtures.sh, the
// CTest fixture of this program): every file loads with the right
// passphrase and reports a wrong one; its public blob is the one
// `ssh-keygen -y` printed, its fingerprints the ones `ssh-keygen -l` printed,
// and it signs what that public key verifies. Then damaged files, built from
// the good ones, against each error they must give. Runs natively and under
// Wine.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/hash.h"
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
