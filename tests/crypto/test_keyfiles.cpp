// Private key files: every fixture of tests/data/keys loads with the right
// passphrase, reports the wrong-passphrase result with a wrong one, yields
// the public blob ssh-keygen -y printed for the same key, and signs what
// that public key verifies; format recognition; a table of damaged files,
// one or more per error text; and every truncation of every fixture fails
// cleanly. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/keyfile.h"
#include "crypto/mpint.h"
#include "crypto/pubkey.h"
#include "tests/crypto/keyfile_test_util.h"

using namespace cryptotest;

namespace {

std::span<const uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

const ByteSpan kMessage(reinterpret_cast<const uint8_t*>("key file test message"), 21);

// Signs with the loaded key and verifies with the key built from the
// ssh-keygen public blob alone.
void expect_signs_for(const SshSignKey* alg, const SignKey* key, const Bytes& oracle_blob) {
  Bytes sig = alg->sign(key, kMessage);
  ASSERT_FALSE(sig.empty());
  SignKeyPtr pub(alg->new_public(oracle_blob));
  ASSERT_TRUE(pub);
  EXPECT_EQ(1, alg->verify_signature(pub.get(), sig, kMessage));
  Bytes other(kMessage.begin(), kMessage.end());
  other[0] ^= 1;
  EXPECT_EQ(0, alg->verify_signature(pub.get(), sig, other));
}

// ---- good native SSH-2 files ----------------------------------------------

struct Ssh2Fixture {
  const char* file;
  const char* alg;
  const char* pub;  // ssh-keygen -y output for the same key
  bool encrypted;
  int version;
  const char* comment;
};

const Ssh2Fixture kSsh2Fixtures[] = {
    {"rsa-v2.hpk", "ssh-rsa", "rsa.pub", false, 2, "rsa-key fixture"},
    {"rsa-v2-aes.hpk", "ssh-rsa", "rsa.pub", true, 2, "rsa-key fixture"},
    {"rsa-v2-crlf.hpk", "ssh-rsa", "rsa.pub", false, 2, "rsa-key fixture"},
    {"dsa-v2.hpk", "ssh-dss", "dsa.pub", false, 2, "dsa-key fixture"},
    {"dsa-v2-aes.hpk", "ssh-dss", "dsa.pub", true, 2, "dsa-key fixture"},
    {"dsa-v2-cr.hpk", "ssh-dss", "dsa.pub", true, 2, "dsa-key fixture"},
    {"rsa-v1-mac.hpk", "ssh-rsa", "rsa.pub", false, 1, "rsa-key fixture"},
    {"rsa-v1-hash.hpk", "ssh-rsa", "rsa.pub", false, 1, "rsa-key fixture"},
    {"rsa-v1-aes.hpk", "ssh-rsa", "rsa.pub", true, 1, "rsa-key fixture"},
    {"dsa-v1-hash.hpk", "ssh-dss", "dsa.pub", false, 1, "dsa-key fixture"},
    {"dsa-v1-aes-hash.hpk", "ssh-dss", "dsa.pub", true, 1, "dsa-key fixture"},
};

class Ssh2Good : public ::testing::TestWithParam<Ssh2Fixture> {};

void count_warning(void* ctx) { ++*static_cast<int*>(ctx); }

TEST_P(Ssh2Good, LoadsWithTheRightPassphraseOnly) {
  const Ssh2Fixture& f = GetParam();
  std::string path = key_fixture(f.file);
  Bytes oracle = openssh_pub_blob(f.pub);
  ASSERT_FALSE(oracle.empty()) << f.pub;

  EXPECT_EQ(KEYFILE_SSH2, key_file_type(path.c_str()));
  UniqueText comment;
  EXPECT_EQ(f.encrypted, ssh2_key_encrypted(path.c_str(), &comment));
  ASSERT_TRUE(comment);
  EXPECT_STREQ(f.comment, comment.get());

  const SshSignKey* alg = nullptr;
  Bytes blob;
  ErrorText err = nullptr;
  UniqueText pub_comment;
  ASSERT_TRUE(ssh2_key_public_blob(path.c_str(), &alg, &blob, &pub_comment, &err)) << err;
  ASSERT_TRUE(alg);
  EXPECT_STREQ(f.alg, alg->ssh_name);
  EXPECT_EQ(oracle, blob);
  EXPECT_STREQ(f.comment, pub_comment.get());

  int warnings = 0;
  KeyFileHooks hooks{count_warning, &warnings};
  err = nullptr;
  Ssh2KeyResult r = ssh2_key_load(path.c_str(), f.encrypted ? kFixturePassphrase : nullptr, &err, &hooks);
  ASSERT_TRUE(r.loaded()) << f.file << ": " << (err ? err : "");
  EXPECT_EQ(f.version == 1 ? 1 : 0, warnings);
  ASSERT_TRUE(r.key && r.key->key);
  EXPECT_STREQ(f.alg, r.key->alg->ssh_name);
  EXPECT_EQ(r.key->alg, r.key->key->alg);
  EXPECT_STREQ(f.comment, r.key->comment.get());
  EXPECT_EQ(oracle, r.key->alg->public_blob(r.key->key.get()));
  expect_signs_for(r.key->alg, r.key->key.get(), oracle);

  if (f.encrypted) {
    for (const char* wrong : {"", "correct horse battery stapl", "correct horse battery staple "}) {
      err = nullptr;
      Ssh2KeyResult w = ssh2_key_load(path.c_str(), wrong, &err);
      EXPECT_TRUE(w.wrong_passphrase()) << f.file << " with '" << wrong << "'";
      EXPECT_FALSE(w.key);
      EXPECT_STREQ("wrong passphrase", err);
    }
    err = nullptr;
    Ssh2KeyResult none = ssh2_key_load(path.c_str(), nullptr, &err);
    EXPECT_EQ(Ssh2KeyResult::kNoKey, none.kind);
    EXPECT_STREQ("file format error", err);
  } else {
    // A passphrase given for a plain file is not used.
    err = nullptr;
    EXPECT_TRUE(ssh2_key_load(path.c_str(), "anything", &err).loaded()) << (err ? err : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Ssh2Good, ::testing::ValuesIn(kSsh2Fixtures),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// Every proper prefix of every fixture fails without a key, and in memory
// the whole file still loads (so the prefixes are really cut files).
TEST(Ssh2Files, EveryTruncationFails) {
  for (const Ssh2Fixture& f : kSsh2Fixtures) {
    std::string data = read_whole(key_fixture(f.file));
    ASSERT_FALSE(data.empty()) << f.file;
    const char* pass = f.encrypted ? kFixturePassphrase : nullptr;
    ErrorText err = nullptr;
    ASSERT_TRUE(ssh2_key_load_data(as_bytes(data), pass, &err).loaded()) << f.file;
    // Without the LF of a final CR LF the file is still whole.
    size_t whole = data.size() - (data.size() >= 2 && data.substr(data.size() - 2) == "\r\n");
    for (size_t n = 0; n < whole; ++n) {
      std::string cut = data.substr(0, n);
      err = nullptr;
      Ssh2KeyResult r = ssh2_key_load_data(as_bytes(cut), pass, &err);
      ASSERT_FALSE(r.loaded()) << f.file << " cut at " << n;
      ASSERT_NE(nullptr, err);
      EXPECT_TRUE(!std::strcmp(err, "file format error") ||
                  !std::strcmp(err, "not a Halde SSH-2 private key"))
          << f.file << " cut at " << n << ": " << err;
      Bytes blob;
      (void)ssh2_key_public_blob_data(as_bytes(cut), nullptr, &blob, nullptr, &err);
      (void)ssh2_key_encrypted_data(as_bytes(cut), nullptr);
    }
  }
}

// ---- good SSH-1 files -------------------------------------------------------

struct Ssh1Fixture {
  const char* file;
  bool encrypted;
};
const Ssh1Fixture kSsh1Fixtures[] = {{"rsa1.key", false}, {"rsa1-3des.key", true}};

TEST(Ssh1Files, LoadWithTheRightPassphraseOnly) {
  Bytes oracle = openssh_pub_blob("rsa.pub");
  SignKeyPtr pub(ssh_rsa.new_public(oracle));
  ASSERT_TRUE(pub);
  Bytes ssh1_blob = rsa_public_blob_ssh1(*static_cast<const RsaKey*>(pub.get()));
  for (const Ssh1Fixture& f : kSsh1Fixtures) {
    std::string path = key_fixture(f.file);
    EXPECT_EQ(KEYFILE_SSH1, key_file_type(path.c_str())) << f.file;
    UniqueText comment;
    EXPECT_EQ(f.encrypted, ssh1_key_encrypted(path.c_str(), &comment)) << f.file;
    ASSERT_TRUE(comment);
    EXPECT_STREQ("rsa1 fixture", comment.get());

    Bytes blob;
    ErrorText err = nullptr;
    UniqueText c2;
    ASSERT_TRUE(ssh1_key_public_blob(path.c_str(), &blob, &c2, &err)) << err;
    EXPECT_EQ(ssh1_blob, blob) << f.file;
    EXPECT_STREQ("rsa1 fixture", c2.get());

    std::unique_ptr<RsaKey, void (*)(RsaKey*)> key(rsa_new(), rsa_free);
    err = nullptr;
    ASSERT_EQ(1, ssh1_key_load(path.c_str(), key.get(), kFixturePassphrase, &err)) << f.file << ": " << err;
    EXPECT_STREQ("rsa1 fixture", key->comment.get());
    EXPECT_EQ(2048u, key->bits);
    EXPECT_EQ(oracle, ssh_rsa.public_blob(key.get()));
    expect_signs_for(&ssh_rsa, key.get(), oracle);

    if (f.encrypted) {
      for (const char* wrong : {"", "correct horse battery stapl"}) {
        std::unique_ptr<RsaKey, void (*)(RsaKey*)> k2(rsa_new(), rsa_free);
        err = nullptr;
        EXPECT_EQ(-1, ssh1_key_load(path.c_str(), k2.get(), wrong, &err)) << f.file;
        EXPECT_STREQ("wrong passphrase", err);
      }
    }
  }
}

// Where p ends in a plain SSH-1 file (what follows is padding).
size_t ssh1_integers_end(const std::string& s);

TEST(Ssh1Files, EveryTruncationFails) {
  for (const Ssh1Fixture& f : kSsh1Fixtures) {
    std::string data = read_whole(key_fixture(f.file));
    ASSERT_FALSE(data.empty());
    // The encrypted file's padding is part of its last cipher block.
    size_t whole = f.encrypted ? data.size() : ssh1_integers_end(data);
    ASSERT_LE(whole, data.size());
    for (size_t n = 0; n < whole; ++n) {
      std::unique_ptr<RsaKey, void (*)(RsaKey*)> key(rsa_new(), rsa_free);
      ErrorText err = nullptr;
      std::string cut = data.substr(0, n);
      int r = ssh1_key_load_data(as_bytes(cut), key.get(), kFixturePassphrase, &err);
      ASSERT_NE(1, r) << f.file << " cut at " << n;
      ASSERT_NE(nullptr, err);
      Bytes blob;
      (void)ssh1_key_public_blob_data(as_bytes(cut), &blob, nullptr, &err);
    }
  }
}

// ---- recognition --------------------------------------------------------------

TEST(KeyFileType, RecognisesEachFormat) {
  write_whole(scratch_file("short"), std::string("Halde-User-Key-File-2: ssh-rsa\n").substr(0, 31));
  write_whole(scratch_file("text"), "This is a perfectly ordinary text file, not a key.\n");
  write_whole(scratch_file("pem-dsa"), "-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n");
  write_whole(scratch_file("exactly32"), "SSH PRIVATE KEY FILE FORMAT 1.1\n");
  struct Row {
    std::string path;
    int type;
  } rows[] = {
      {key_fixture("rsa1.key"), KEYFILE_SSH1},
      {scratch_file("exactly32"), KEYFILE_SSH1},
      {key_fixture("rsa-v2.hpk"), KEYFILE_SSH2},
      {key_fixture("dsa-v1-hash.hpk"), KEYFILE_SSH2},
      {key_fixture("rsa.pem"), KEYFILE_OPENSSH},
      {scratch_file("pem-dsa"), KEYFILE_OPENSSH},
      {key_fixture("rsa-openssh.key"), KEYFILE_OPENSSH},
      {key_fixture("sshcom.key"), KEYFILE_SSHCOM},
      {scratch_file("short"), KEYFILE_UNKNOWN},  // 31 bytes
      {scratch_file("text"), KEYFILE_UNKNOWN},
      {key_fixture("no-such-file"), KEYFILE_UNOPENABLE},
  };
  for (const Row& r : rows) EXPECT_EQ(r.type, key_file_type(r.path.c_str())) << r.path;
  EXPECT_EQ(KEYFILE_UNOPENABLE, key_file_type(nullptr));
}

TEST(KeyFileType, Names) {
  const char* names[] = {"unable to open file",       "not a private key",
                         "SSH-1 private key",         "Halde SSH-2 private key",
                         "OpenSSH SSH-2 private key", "ssh.com SSH-2 private key"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(names[i], key_type_name(i));
  EXPECT_STREQ("INTERNAL ERROR", key_type_name(6));
  EXPECT_STREQ("INTERNAL ERROR", key_type_name(-1));
}

// ---- damaged files --------------------------------------------------------------

using Edit = std::function<std::string(std::string)>;

std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}
Edit replace(std::string from, std::string to) {
  return [=](std::string s) { return replace_once(std::move(s), from, to); };
}
// The n-th line (0-based), without its line end.
std::string line_of(const std::string& s, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) start = s.find('\n', start) + 1;
  return s.substr(start, s.find('\n', start) - start);
}
Edit edit_line(int n, std::function<std::string(std::string)> f) {
  return [=](std::string s) {
    std::string old = line_of(s, n);
    return replace_once(s, old + "\n", f(old) + "\n");
  };
}
// The last hex digit of the MAC changed.
std::string flip_mac(std::string s) {
  size_t at = s.rfind('\n', s.size() - 2) + 1;
  size_t last = s.size() - 2;
  EXPECT_EQ(0, s.compare(at, 8, "Private-"));
  s[last] = s[last] == '0' ? '1' : '0';
  return s;
}

struct Ssh2Broken {
  const char* name;
  const char* base;  // fixture the damage starts from
  Edit edit;         // null: the fixture as it is
  const char* passphrase;
  const char* error;
  Ssh2KeyResult::Kind kind;
};

constexpr auto kNoKey = Ssh2KeyResult::kNoKey;
constexpr auto kWrong = Ssh2KeyResult::kWrongPassphrase;
const char* const kPass = "correct horse battery staple";
const char* const kFormat = "file format error";

std::vector<Ssh2Broken> ssh2_broken() {
  return {
      {"missing", "no-such-file", nullptr, nullptr, "can't open file", kNoKey},
      {"version_3", "rsa-v2.hpk", replace("Key-File-2:", "Key-File-3:"), nullptr,
       "not a Halde SSH-2 private key", kNoKey},
      {"empty", "rsa-v2.hpk", [](std::string) { return std::string(); }, nullptr,
       "not a Halde SSH-2 private key", kNoKey},
      {"openssh", "rsa-openssh.key", nullptr, nullptr, "not a Halde SSH-2 private key", kNoKey},
      {"pem", "rsa.pem", nullptr, nullptr, "not a Halde SSH-2 private key", kNoKey},
      {"ssh1_file", "rsa1.key", nullptr, nullptr, "not a Halde SSH-2 private key", kNoKey},
      {"first_name_too_long", "rsa-v2.hpk",
       replace("Halde-User-Key-File-2:", "Halde-User-Key-File-2-and-then-some-more:"), nullptr,
       "not a Halde SSH-2 private key", kNoKey},
      {"no_space_after_colon", "rsa-v2.hpk", replace("Key-File-2: ", "Key-File-2:"), nullptr,
       "not a Halde SSH-2 private key", kNoKey},
      {"unknown_algorithm", "rsa-v2.hpk", replace(": ssh-rsa\n", ": ssh-unknown\n"), nullptr, kFormat,
       kNoKey},
      {"sha2_name_as_algorithm", "rsa-v2.hpk", replace(": ssh-rsa\n", ": rsa-sha2-256\n"), nullptr,
       kFormat, kNoKey},
      {"unknown_cipher", "rsa-v2-aes.hpk", replace("aes256-cbc", "aes128-cbc"), kPass, kFormat, kNoKey},
      {"missing_comment", "rsa-v2.hpk", replace("Comment:", "Remark:"), nullptr, kFormat, kNoKey},
      {"headers_swapped", "rsa-v2.hpk", replace("Encryption: none\nComment: rsa-key fixture\n",
                                                "Comment: rsa-key fixture\nEncryption: none\n"),
       nullptr, kFormat, kNoKey},
      {"header_name_40", "rsa-v2.hpk", replace("Comment:", std::string(40, 'C') + ":"), nullptr,
       kFormat, kNoKey},
      {"public_count_too_high", "rsa-v2.hpk", replace("Public-Lines: 6", "Public-Lines: 9999"), nullptr,
       kFormat, kNoKey},
      {"public_count_huge", "rsa-v2.hpk", replace("Public-Lines: 6", "Public-Lines: 4294967296"),
       nullptr, kFormat, kNoKey},
      {"public_count_not_a_number", "rsa-v2.hpk", replace("Public-Lines: 6", "Public-Lines: six"),
       nullptr, kFormat, kNoKey},
      {"public_count_negative", "rsa-v2.hpk", replace("Public-Lines: 6", "Public-Lines: -1"), nullptr,
       kFormat, kNoKey},
      {"private_count_too_high", "rsa-v2.hpk", replace("Private-Lines: 14", "Private-Lines: 15"),
       nullptr, kFormat, kNoKey},
      {"base64_line_68", "rsa-v2.hpk", edit_line(4, [](std::string l) { return l + "AAAA"; }), nullptr,
       kFormat, kNoKey},
      {"base64_line_not_4n", "rsa-v2.hpk", edit_line(4, [](std::string l) { return l.substr(1); }),
       nullptr, kFormat, kNoKey},
      {"base64_bad_char", "rsa-v2.hpk", edit_line(5, [](std::string l) { l[7] = '*'; return l; }),
       nullptr, kFormat, kNoKey},
      {"base64_pad_first", "rsa-v2.hpk", edit_line(5, [](std::string l) { l[0] = '='; return l; }),
       nullptr, kFormat, kNoKey},
      {"no_final_line_end", "rsa-v2.hpk", [](std::string s) { s.pop_back(); return s; }, nullptr,
       kFormat, kNoKey},
      {"longer_than_any_key_file", "rsa-v2.hpk",
       [](std::string s) { return s + std::string(1024 * 1024, '\n'); }, nullptr, kFormat, kNoKey},
      {"missing_mac", "rsa-v2.hpk", replace("Private-MAC:", "Private-Max:"), nullptr, kFormat, kNoKey},
      {"v2_with_hash", "rsa-v2.hpk", replace("Private-MAC:", "Private-Hash:"), nullptr, kFormat, kNoKey},
      {"encrypted_without_passphrase", "dsa-v2-aes.hpk", nullptr, nullptr, kFormat, kNoKey},
      {"encrypted_blob_not_16n", "rsa-v2-aes.hpk",
       edit_line(20, [](std::string l) { return l.substr(0, l.size() - 4); }), kPass, kFormat, kNoKey},
      {"mac_flipped", "rsa-v2.hpk", flip_mac, nullptr, "MAC failed", kNoKey},
      {"mac_flipped_v1", "rsa-v1-mac.hpk", flip_mac, nullptr, "MAC failed", kNoKey},
      {"hash_flipped_v1", "dsa-v1-hash.hpk", flip_mac, nullptr, "MAC failed", kNoKey},
      {"mac_upper_case", "broken/rsa-v2-upper-mac.hpk", nullptr, nullptr, "MAC failed", kNoKey},
      {"mac_39_digits", "rsa-v2.hpk",
       [](std::string s) { s.erase(s.size() - 2, 1); return s; }, nullptr, "MAC failed", kNoKey},
      {"mac_41_digits", "rsa-v2.hpk",
       [](std::string s) { s.insert(s.size() - 1, "0"); return s; }, nullptr, "MAC failed", kNoKey},
      {"comment_changed_v2", "rsa-v2.hpk", replace("rsa-key fixture", "rsa-key fixturE"), nullptr,
       "MAC failed", kNoKey},
      {"algorithm_and_public_blob_of_v2_covered", "dsa-v2.hpk",
       edit_line(4, [](std::string l) { l[10] = l[10] == 'A' ? 'B' : 'A'; return l; }), nullptr,
       "MAC failed", kNoKey},
      {"mac_flipped_encrypted", "rsa-v2-aes.hpk", flip_mac, kPass, "wrong passphrase", kWrong},
      {"hash_flipped_encrypted_v1", "dsa-v1-aes-hash.hpk", flip_mac, kPass, "wrong passphrase", kWrong},
      {"cipher_text_changed", "dsa-v2-aes.hpk",
       edit_line(15, [](std::string l) { l[3] = l[3] == 'A' ? 'B' : 'A'; return l; }), kPass,
       "wrong passphrase", kWrong},
      {"rsa_bad_d", "broken/rsa-v2-bad-d.hpk", nullptr, nullptr, "createkey failed", kNoKey},
      {"dsa_bad_x", "broken/dsa-v2-bad-x.hpk", nullptr, kPass, "createkey failed", kNoKey},
      {"dsa_bad_check_hash", "broken/dsa-v2-bad-check.hpk", nullptr, nullptr, "createkey failed",
       kNoKey},
  };
}

TEST(Ssh2Files, EachDamageGivesItsError) {
  for (const Ssh2Broken& c : ssh2_broken()) {
    std::string path = key_fixture(c.base);
    if (c.edit) {
      std::string data = read_whole(path);
      ASSERT_FALSE(data.empty()) << c.name;
      path = scratch_file(std::string("ssh2-") + c.name);
      ASSERT_TRUE(write_whole(path, c.edit(data))) << path;
    }
    ErrorText err = nullptr;
    Ssh2KeyResult r = ssh2_key_load(path.c_str(), c.passphrase, &err);
    EXPECT_EQ(c.kind, r.kind) << c.name;
    EXPECT_FALSE(r.key) << c.name;
    EXPECT_STREQ(c.error, err) << c.name;
  }
}

// Version 1 MACs the private blob only: a changed comment still loads.
TEST(Ssh2Files, Version1CoversOnlyThePrivateBlob) {
  std::string data = read_whole(key_fixture("rsa-v1-mac.hpk"));
  data = replace_once(data, "rsa-key fixture", "another comment");
  ErrorText err = nullptr;
  Ssh2KeyResult r = ssh2_key_load_data(as_bytes(data), nullptr, &err);
  ASSERT_TRUE(r.loaded()) << err;
  EXPECT_STREQ("another comment", r.key->comment.get());
}

TEST(Ssh2Files, PublicBlobReaderStopsAtThePublicLines) {
  // Damage after the public lines does not matter to it.
  std::string data = read_whole(key_fixture("rsa-v2-aes.hpk"));
  data = replace_once(data, "Private-Lines:", "Garbage:");
  const SshSignKey* alg = nullptr;
  Bytes blob;
  ErrorText err = nullptr;
  ASSERT_TRUE(ssh2_key_public_blob_data(as_bytes(data), &alg, &blob, nullptr, &err)) << err;
  EXPECT_EQ(&ssh_rsa, alg);
  EXPECT_EQ(openssh_pub_blob("rsa.pub"), blob);

  struct Row {
    const char* file;
    const char* error;
  } rows[] = {{"no-such-file", "can't open file"},
              {"rsa-openssh.key", "not a Halde SSH-2 private key"},
              {"rsa1.key", "not a Halde SSH-2 private key"}};
  for (const Row& r : rows) {
    err = nullptr;
    EXPECT_FALSE(ssh2_key_public_blob(key_fixture(r.file).c_str(), nullptr, &blob, nullptr, &err));
    EXPECT_STREQ(r.error, err) << r.file;
  }
  std::string bad = replace_once(read_whole(key_fixture("rsa-v2.hpk")), "Public-Lines: 6", "Public-Lines: 7");
  err = nullptr;
  EXPECT_FALSE(ssh2_key_public_blob_data(as_bytes(bad), nullptr, &blob, nullptr, &err));
  EXPECT_STREQ(kFormat, err);
}

TEST(Ssh2Files, EncryptedQuestion) {
  struct Row {
    const char* name;
    std::string data;
    bool encrypted;
  } rows[] = {
      {"no comment header", "Halde-User-Key-File-2: ssh-rsa\nEncryption: none\nPublic-Lines: 0\n", true},
      {"comment unterminated", "Halde-User-Key-File-2: ssh-rsa\nEncryption: none\nComment: x", true},
      {"plain", "Halde-User-Key-File-1: ssh-rsa\nEncryption: none\nComment: x\n", false},
      {"aes", "Halde-User-Key-File-2: ssh-dss\nEncryption: aes256-cbc\nComment: x\n", true},
      {"not native", "Other-Key-File-2: ssh-rsa\nEncryption: aes256-cbc\nComment: x\n", false},
      {"no encryption header", "Halde-User-Key-File-2: ssh-rsa\nCipher: aes256-cbc\nComment: x\n", false},
      {"encryption unterminated", "Halde-User-Key-File-2: ssh-rsa\nEncryption: aes256-cbc", false},
      {"empty", "", false},
  };
  for (const Row& r : rows) EXPECT_EQ(r.encrypted, ssh2_key_encrypted_data(as_bytes(r.data), nullptr)) << r.name;
  EXPECT_FALSE(ssh2_key_encrypted(key_fixture("no-such-file").c_str(), nullptr));
  EXPECT_FALSE(ssh2_key_encrypted(key_fixture("rsa1-3des.key").c_str(), nullptr));
}

// ---- damaged SSH-1 files ------------------------------------------------------------

// Offsets in an SSH-1 file: the fixed bytes, then where the comment length
// and the private part begin (after a 2048-bit modulus and exponent 65537).
constexpr size_t kZeroByte = 32, kCipherByte = 33, kReserved = 34, kBits = 38;
size_t comment_at(const std::string& s) {
  size_t at = kBits + 4;
  for (int i = 0; i < 2; ++i) {
    int n = mp_ssh1_read(reinterpret_cast<const uint8_t*>(s.data()) + at, s.size() - at, nullptr);
    EXPECT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  return at;
}
size_t private_at(const std::string& s) {
  size_t c = comment_at(s);
  uint32_t len = static_cast<uint8_t>(s[c]) << 24 | static_cast<uint8_t>(s[c + 1]) << 16 |
                 static_cast<uint8_t>(s[c + 2]) << 8 | static_cast<uint8_t>(s[c + 3]);
  return c + 4 + len;
}
size_t ssh1_integers_end(const std::string& s) {
  size_t at = private_at(s) + 4;
  for (int i = 0; i < 4; ++i) {
    int n = mp_ssh1_read(reinterpret_cast<const uint8_t*>(s.data()) + at, s.size() - at, nullptr);
    EXPECT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  return at;
}
Edit set_byte(size_t at, char v) {
  return [=](std::string s) { s[at] = v; return s; };
}

struct Ssh1Broken {
  const char* name;
  const char* base;
  Edit edit;
  const char* passphrase;
  const char* error;
  int result;
};

std::vector<Ssh1Broken> ssh1_broken() {
  return {
      {"missing", "no-such-file", nullptr, kPass, "can't open file", 0},
      {"native_file", "rsa-v2.hpk", nullptr, kPass, "not an SSH-1 RSA file", 0},
      {"other_version", "rsa1.key", replace("FORMAT 1.1\n", "FORMAT 1.2\n"), kPass,
       "not an SSH-1 RSA file", 0},
      {"no_line_feed", "rsa1.key", set_byte(31, ' '), kPass, "not an SSH-1 RSA file", 0},
      {"header_only", "rsa1.key", [](std::string s) { return s.substr(0, 32); }, kPass,
       "file format error", 0},
      {"rest_16384", "rsa1.key",
       [](std::string s) { return s + std::string(16384 - (s.size() - 32), '\0'); }, kPass,
       "error reading file", 0},
      {"zero_byte", "rsa1.key", set_byte(kZeroByte, 1), kPass, "file format error", 0},
      {"cipher_1", "rsa1.key", set_byte(kCipherByte, 1), kPass, "file format error", 0},
      {"reserved", "rsa1.key", set_byte(kReserved + 3, 1), kPass, "file format error", 0},
      {"modulus_cut", "rsa1.key", [](std::string s) { return s.substr(0, 100); }, kPass,
       "file format error", 0},
      {"modulus_bits_huge", "rsa1.key", set_byte(kBits + 4, '\xff'), kPass, "file format error", 0},
      {"comment_length_huge", "rsa1.key",
       [](std::string s) {
         size_t c = comment_at(s);
         for (int i = 0; i < 4; ++i) s[c + i] = '\xff';
         return s;
       },
       kPass, "file format error", 0},
      {"comment_length_past_end", "rsa1.key",
       [](std::string s) {
         size_t c = comment_at(s);
         uint32_t len = static_cast<uint32_t>(s.size() - c - 4 + 1);
         for (int i = 0; i < 4; ++i) s[c + i] = static_cast<char>(len >> (24 - 8 * i));
         return s;
       },
       kPass, "file format error", 0},
      {"private_3_bytes", "rsa1.key", [](std::string s) { return s.substr(0, private_at(s) + 3); },
       kPass, "file format error", 0},
      {"check_bytes_differ", "rsa1.key",
       [](std::string s) { s[private_at(s) + 2] ^= 1; return s; }, kPass, "wrong passphrase", -1},
      {"private_cut_in_p", "rsa1.key", [](std::string s) { return s.substr(0, s.size() - 70); }, kPass,
       "file format error", 0},
      {"wrong_passphrase", "rsa1-3des.key", nullptr, "Correct horse battery staple", "wrong passphrase",
       -1},
      {"no_passphrase", "rsa1-3des.key", nullptr, nullptr, "wrong passphrase", -1},
      {"p_below_q", "broken/rsa1-p-below-q.key", nullptr, kPass, "rsa_verify failed", 0},
      {"d_damaged", "rsa1.key",
       [](std::string s) { s[private_at(s) + 4 + 2 + 100] ^= 1; return s; }, kPass,
       "rsa_verify failed", 0},
  };
}

TEST(Ssh1Files, EachDamageGivesItsError) {
  for (const Ssh1Broken& c : ssh1_broken()) {
    std::string path = key_fixture(c.base);
    if (c.edit) {
      std::string data = read_whole(path);
      ASSERT_FALSE(data.empty()) << c.name;
      path = scratch_file(std::string("ssh1-") + c.name);
      ASSERT_TRUE(write_whole(path, c.edit(data))) << path;
    }
    std::unique_ptr<RsaKey, void (*)(RsaKey*)> key(rsa_new(), rsa_free);
    ErrorText err = nullptr;
    EXPECT_EQ(c.result, ssh1_key_load(path.c_str(), key.get(), c.passphrase, &err)) << c.name;
    EXPECT_STREQ(c.error, err) << c.name;
  }
}

// The rest of the file may be 16383 bytes (trailing bytes after the private
// part are padding), but not 16384.
TEST(Ssh1Files, SizeLimitBoundary) {
  std::string data = read_whole(key_fixture("rsa1.key"));
  std::string padded = data + std::string(16383 - (data.size() - 32), '\0');
  std::unique_ptr<RsaKey, void (*)(RsaKey*)> key(rsa_new(), rsa_free);
  ErrorText err = nullptr;
  EXPECT_EQ(1, ssh1_key_load_data(as_bytes(padded), key.get(), nullptr, &err)) << err;
  padded.push_back(0);
  err = nullptr;
  EXPECT_EQ(0, ssh1_key_load_data(as_bytes(padded), key.get(), nullptr, &err));
  EXPECT_STREQ("error reading file", err);
  Bytes blob;
  EXPECT_FALSE(ssh1_key_public_blob_data(as_bytes(padded), &blob, nullptr, &err));
}

TEST(KeyFileMac, LabelIsThirtyBytes) {
  EXPECT_EQ(30u, std::strlen(KEYFILE_MAC_LABEL));
  EXPECT_EQ(KEYFILE_MAC_LABEL_LEN, std::strlen(KEYFILE_MAC_LABEL));
}

}  // namespace
