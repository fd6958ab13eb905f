// Fuzz target for the private-key file readers. Byte 0 picks what the rest
// is fed to:
//   0-3  the native SSH-2 readers (load with no passphrase, with the
//        passphrase "fuzz", the public-blob reader, the encrypted question);
//   4    the SSH-1 readers (load, public blob);
//   5    a native file written here around fuzzed blobs with a correct MAC,
//        so that the base64 lines and key construction are reached: byte 1
//        picks the algorithm, then two 16-bit lengths cut the comment, the
//        public blob and the private blob out of the rest. It must load
//        exactly when the algorithm's create_key takes the blobs.
// Every reader must refuse or accept without reading outside the input, and
// what loads must agree with the other readers of the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/hash.h"
#include "crypto/keyfile.h"
#include "crypto/mac.h"
#include "crypto/pubkey.h"
#include "util/texts.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_keyfile: %s\n", what);
  std::abort();
}

using Span = std::span<const uint8_t>;

void check_loaded(Span file, const Ssh2KeyResult& r) {
  if (!r.loaded()) return;
  if (!r.key || !r.key->key || !r.key->comment) fail("a loaded key is incomplete");
  const SshSignKey* alg = nullptr;
  Bytes blob;
  ErrorText err = nullptr;
  if (!ssh2_key_public_blob_data(file, &alg, &blob, nullptr, &err)) fail("loads but has no public blob");
  if (alg != r.key->alg) fail("the algorithms disagree");
  // The file's blob may encode the numbers loosely (leading zeros, trailing
  // bytes); the key must be the one it describes.
  SignKeyPtr pub(alg->new_public(blob));
  if (!pub || alg->public_blob(pub.get()) != alg->public_blob(r.key->key.get()))
    fail("the key differs from the file's public blob");
  if (key_data_type(file) != KEYFILE_SSH2) fail("a loadable file is not recognised");
}

void native(Span in, int mode) {
  ErrorText err = nullptr;
  switch (mode) {
    case 0:
    case 1: {
      Ssh2KeyResult r = ssh2_key_load_data(in, mode ? "fuzz" : nullptr, &err);
      if (!r.loaded() && !err) fail("no key and no error");
      if (r.loaded() != bool(r.key)) fail("result kind and key disagree");
      check_loaded(in, r);
      break;
    }
    case 2: {
      Bytes blob;
      UniqueText comment;
      if (!ssh2_key_public_blob_data(in, nullptr, &blob, &comment, &err) && !err) fail("no blob and no error");
      break;
    }
    default: {
      UniqueText comment;
      (void)ssh2_key_encrypted_data(in, &comment);
      (void)key_data_type(in);
    }
  }
}

void ssh1(Span in) {
  RsaKey* key = rsa_new();
  ErrorText err = nullptr;
  int r = ssh1_key_load_data(in, key, "fuzz", &err);
  if (r != 1 && !err) fail("ssh1: no key and no error");
  if (r == 1) {
    if (key_data_type(in) != KEYFILE_SSH1) fail("ssh1: a loadable file is not recognised");
    if (!rsa_check_private(*key)) fail("ssh1: loaded an inconsistent key");
  }
  Bytes blob;
  if (ssh1_key_public_blob_data(in, &blob, nullptr, &err) && r == 1 && blob != rsa_public_blob_ssh1(*key))
    fail("ssh1: public blobs differ");
  rsa_free(key);
}

void append_lines(std::string& out, const char* header, Span blob) {
  std::string text;
  for (size_t i = 0; i < blob.size(); i += 3) {
    char g[4];
    int n = static_cast<int>(blob.size() - i < 3 ? blob.size() - i : 3);
    base64_encode_group(blob.data() + i, n, g);
    text.append(g, 4);
  }
  size_t lines = (text.size() + 63) / 64;
  out += header + std::to_string(lines) + "\n";
  for (size_t i = 0; i < text.size(); i += 64) out += text.substr(i, 64) + "\n";
}

void put_string(std::string& s, const void* p, size_t n) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(static_cast<uint32_t>(n) >> (8 * i)));
  s.append(static_cast<const char*>(p), n);
}

void well_formed(Span in) {
  if (in.size() < 5) return;
  const SshSignKey* alg = (in[0] & 1) ? &ssh_dss : &ssh_rsa;
  size_t clen = (in[1] << 8 | in[2]) % 64, plen = in[3] << 8 | in[4];
  Span rest = in.subspan(5);
  if (clen > rest.size()) clen = rest.size();
  std::string comment(reinterpret_cast<const char*>(rest.data()), clen);
  for (char& c : comment)
    if (c == '\r' || c == '\n' || c == 0) c = ' ';
  rest = rest.subspan(clen);
  if (plen > rest.size()) plen = rest.size();
  Span pub = rest.first(plen), priv = rest.subspan(plen);

  std::string f = std::string("Halde-User-Key-File-2: ") + alg->ssh_name + "\nEncryption: none\nComment: " +
                  comment + "\n";
  append_lines(f, "Public-Lines: ", pub);
  append_lines(f, "Private-Lines: ", priv);
  std::string mac_data;
  put_string(mac_data, alg->ssh_name, std::strlen(alg->ssh_name));
  put_string(mac_data, "none", 4);
  put_string(mac_data, comment.data(), comment.size());
  put_string(mac_data, pub.data(), pub.size());
  put_string(mac_data, priv.data(), priv.size());
  uint8_t mac_key[20], mac[20];
  sha1_simple(KEYFILE_MAC_LABEL, KEYFILE_MAC_LABEL_LEN, mac_key);
  hmac_sha1_simple(mac_key, 20, mac_data.data(), mac_data.size(), mac);
  f += "Private-MAC: ";
  static const char digits[] = "0123456789abcdef";
  for (uint8_t b : mac) {
    f += digits[b >> 4];
    f += digits[b & 15];
  }
  f += "\n";

  Span file(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  ErrorText err = nullptr;
  Ssh2KeyResult r = ssh2_key_load_data(file, nullptr, &err);
  SignKeyPtr direct(alg->create_key(pub, priv));
  if (r.loaded() != bool(direct)) fail("well-formed file: loading disagrees with create_key");
  if (!r.loaded() && (!err || std::strcmp(err, "createkey failed") != 0)) fail("well-formed file: wrong error");
  check_loaded(file, r);
  if (r.loaded() && std::strcmp(r.key->comment.get(), comment.c_str()) != 0) fail("comment differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Span in(data + 1, size - 1);
  int mode = data[0] % 6;
  if (mode < 4) native(in, mode);
  else if (mode == 4) ssh1(in);
  else well_formed(in);
  return 0;
}
