// Fuzz target for the public-key readers: SSH-2 key blobs (public, private
// and agent forms) for RSA and DSA, signature blobs under fixed keys, the
// SSH-1 RSA key and integer forms, and the group-exchange group and the
// server's value. Byte 0 picks the reader; the rest is its input. Every
// reader must refuse or accept without reading outside the input, and what
// it accepts must survive a round trip through the writers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/mpint.h"
#include "crypto/pubkey.h"
#include "tests/crypto/pubkey_test_util.h"
#include "util/memory.h"

using namespace cryptotest;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_pubkey: %s\n", what);
  std::abort();
}

// Keeps each input fast: arithmetic only on keys of modest size and
// exponent (the readers themselves see every size).
bool cheap(const SignKey* k) {
  if (k->alg == &ssh_dss) {
    const auto* d = static_cast<const DssKey*>(k);
    return mp_bitcount(*d->p) <= 2048;
  }
  const auto* r = static_cast<const RsaKey*>(k);
  return mp_bitcount(*r->modulus) <= 4096 && mp_bitcount(*r->exponent) <= 64;
}

const ByteSpan kData(reinterpret_cast<const uint8_t*>("fuzz"), 4);

void check_key(const SshSignKey* alg, SignKey* key, ByteSpan sig) {
  Bytes blob = alg->public_blob(key);
  SignKeyPtr again(alg->new_public(blob));
  if (!again) fail("a key's own blob is refused");
  if (alg->public_blob(again.get()) != blob) fail("blob does not round-trip");
  UniqueText a(alg->format_key(key)), b(alg->format_key(again.get()));
  if (std::strcmp(a.get(), b.get()) != 0) fail("key text differs after round trip");
  UniqueText fp(alg->fingerprint(key));
  if (alg->public_bits(blob) == 0) fail("public_bits refuses a good blob");
  if (cheap(key)) {
    int v = alg->verify_signature(key, sig, kData);
    if (v != 0 && v != 1) fail("verify gave neither 0 nor 1");
  }
}

void public_blob(const SshSignKey* alg, ByteSpan in) {
  SignKeyPtr key(alg->new_public(in));
  (void)alg->public_bits(in);
  if (key) check_key(alg, key.get(), in);
}

void signature(ByteSpan in) {
  static SignKeyPtr rsa = rsa_key(kRsaFixtures[0]);
  static SignKeyPtr dsa = dsa_key(kDsaFixture);
  // The seed corpus holds real signatures of kData; anything else is 0.
  for (const SshSignKey* alg : {&ssh_rsa, &ssh_rsa_sha256, &ssh_rsa_sha512})
    if (static_cast<unsigned>(alg->verify_signature(rsa.get(), in, kData)) > 1) fail("RSA verify");
  if (static_cast<unsigned>(ssh_dss.verify_signature(dsa.get(), in, kData)) > 1) fail("DSA verify");
}

void create(const SshSignKey* alg, ByteSpan in) {
  if (in.size() < 2) return;
  size_t split = (static_cast<size_t>(in[0]) << 8 | in[1]) % (in.size() - 1);
  ByteSpan rest = in.subspan(2);
  split = split > rest.size() ? rest.size() : split;
  SignKeyPtr key(alg->create_key(rest.subspan(0, split), rest.subspan(split)));
  if (key) {
    if (alg->private_blob(key.get()).empty()) fail("created key has no private blob");
    check_key(alg, key.get(), rest);
  }
  SignKeyPtr agent(alg->openssh_create_key(rest));
  if (agent) {
    size_t need = alg->openssh_format_key(agent.get(), nullptr, 0);
    Bytes seq(need);
    if (alg->openssh_format_key(agent.get(), seq.data(), seq.size()) != need) fail("agent size");
  }
}

void ssh1(ByteSpan in) {
  if (in.empty()) return;
  for (int order = 0; order < 2; ++order) {
    RsaKey key;
    const uint8_t* nbytes = nullptr;
    int used = rsa_read_public_ssh1(in.data(), in.size(), &key, &nbytes, order);
    if (used < 0) continue;
    if (static_cast<size_t>(used) > in.size()) fail("SSH-1 key read past its input");
    if (nbytes < in.data() || nbytes >= in.data() + in.size()) fail("modulus pointer outside input");
    Bytes blob = rsa_public_blob_ssh1(key);
    char fp[100];
    rsa_fingerprint_ssh1(fp, sizeof fp, key);
    int pused = rsa_read_private_ssh1(in.data() + used, in.size() - static_cast<size_t>(used), &key);
    if (pused > static_cast<int>(in.size()) - used) fail("SSH-1 private read past input");
  }
  MpPtr x;
  int n = mp_ssh1_read(in.data(), in.size(), &x);
  if (n >= 0) {
    if (static_cast<size_t>(n) > in.size()) fail("SSH-1 integer past input");
    if (mp_ssh1_length(*x) > static_cast<size_t>(n)) fail("SSH-1 integer length grew");
  }
}

void dh(ByteSpan in) {
  pubkey_set_random(test_random);
  // Three SSH-2 strings: p, g, f.
  ByteSpan parts[3];
  size_t at = 0;
  for (auto& part : parts) {
    if (in.size() - at < 4) return;
    uint32_t len = static_cast<uint32_t>(in[at]) << 24 | static_cast<uint32_t>(in[at + 1]) << 16 |
                   static_cast<uint32_t>(in[at + 2]) << 8 | in[at + 3];
    at += 4;
    if (len > in.size() - at) return;
    part = in.subspan(at, len);
    at += len;
  }
  MpPtr p = mp_from_bytes(parts[0].data(), parts[0].size());
  MpPtr g = mp_from_bytes(parts[1].data(), parts[1].size());
  MpPtr f = mp_from_bytes(parts[2].data(), parts[2].size());
  DhPtr ctx;
  if (dh_setup_gex(*p, *g, &ctx)) return;
  if (mp_bitcount(*ctx->p) > 2048) return;
  MpPtr e = dh_create_e(ctx.get(), 64);
  MpPtr k;
  if (!dh_find_k(ctx.get(), *f, &k) && mp_cmp(*k, *ctx->p) >= 0) fail("K not below p");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteSpan in(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0: public_blob(&ssh_rsa, in); break;
    case 1: public_blob(&ssh_dss, in); break;
    case 2: signature(in); break;
    case 3: create(&ssh_rsa, in); break;
    case 4: create(&ssh_dss, in); break;
    case 5: ssh1(in); break;
    case 6: dh(in); break;
    default: public_blob(&ssh_rsa_sha256, in); break;
  }
  return 0;
}
