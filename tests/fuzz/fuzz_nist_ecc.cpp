// Fuzz target for the NIST-curve readers: "ecdsa-sha2-nistp*" public blobs,
// private and agent forms, signature blobs under fixed keys, and ECDH
// server values. Byte 0 picks the reader and the curve; the rest is its
// input. Every reader must refuse or accept without reading outside the
// input; what it accepts must survive a round trip through the writers,
// and a point the ECDH check lets through must be one the curve accepts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/nist_ecc.h"
#include "util/memory.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_nist_ecc: %s\n", what);
  std::abort();
}

const ByteSpan kData(reinterpret_cast<const uint8_t*>("fuzz"), 4);

void fixed_random(uint8_t* out, size_t len) {
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(i * 37 + 11);
}

void check_key(const SshSignKey* alg, SignKey* key) {
  Bytes blob = alg->public_blob(key);
  SignKeyPtr again(alg->new_public(blob));
  if (!again) fail("a key's own blob is refused");
  if (alg->public_blob(again.get()) != blob) fail("blob does not round-trip");
  UniqueText a(alg->format_key(key)), b(alg->format_key(again.get()));
  if (std::strcmp(a.get(), b.get()) != 0) fail("key text differs after round trip");
  UniqueText fp(alg->fingerprint(key));
  if (alg->public_bits(blob) == 0) fail("public_bits refuses a good blob");
}

// A key of each curve with its private part (d = 1, so Q = G), for the
// signature reader.
SignKey* fixed_key(int ci) {
  static SignKeyPtr keys[3];
  if (!keys[ci]) {
    const SshSignKey* alg = ssh_ecdsa_keys()[ci];
    const NistCurve& c = *ssh_ecdsa_curve(alg);
    uint8_t d[NIST_MAX_BYTES] = {}, q[NIST_MAX_POINT];
    d[c.bytes - 1] = 1;
    c.base_mult(q, d);
    Bytes agent;
    auto put = [&](const void* p, size_t n) {
      for (int s = 24; s >= 0; s -= 8) agent.push_back(static_cast<uint8_t>(n >> s));
      agent.insert(agent.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    put(c.name, std::strlen(c.name));
    put(q, c.point_len);
    uint8_t one = 1;
    put(&one, 1);
    keys[ci].reset(alg->openssh_create_key(agent));
    if (!keys[ci]) fail("fixed key refused");
  }
  return keys[ci].get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ByteSpan in(data + 1, size - 1);
  int ci = (data[0] >> 3) % 3;
  const SshSignKey* alg = ssh_ecdsa_keys()[ci];
  const NistCurve& c = *ssh_ecdsa_curve(alg);
  switch (data[0] % 5) {
    case 0: {
      SignKeyPtr key(alg->new_public(in));
      uint32_t bits = alg->public_bits(in);
      if (key) {
        if (bits != c.bits) fail("public_bits disagrees with new_public");
        check_key(alg, key.get());
        if (static_cast<unsigned>(alg->verify_signature(key.get(), in, kData)) > 1) fail("verify");
      }
      break;
    }
    case 1: {
      int v = alg->verify_signature(fixed_key(ci), in, kData);
      if (v != 0 && v != 1) fail("verify gave neither 0 nor 1");
      break;
    }
    case 2: {
      if (in.size() < 2) break;
      size_t split = (static_cast<size_t>(in[0]) << 8 | in[1]) % (in.size() - 1);
      ByteSpan rest = in.subspan(2);
      split = split > rest.size() ? rest.size() : split;
      SignKeyPtr key(alg->create_key(rest.subspan(0, split), rest.subspan(split)));
      if (key) {
        if (alg->private_blob(key.get()).empty()) fail("created key has no private blob");
        check_key(alg, key.get());
      }
      break;
    }
    case 3: {
      SignKeyPtr key(alg->openssh_create_key(in));
      if (key) {
        size_t need = alg->openssh_format_key(key.get(), nullptr, 0);
        Bytes seq(need);
        if (alg->openssh_format_key(key.get(), seq.data(), seq.size()) != need) fail("agent size");
        SignKeyPtr again(alg->openssh_create_key(seq));
        if (!again) fail("agent form does not round-trip");
        check_key(alg, key.get());
        Bytes sig = alg->sign(key.get(), kData);
        if (alg->verify_signature(key.get(), sig, kData) != 1) fail("own signature refused");
      }
      break;
    }
    default: {
      pubkey_set_random(fixed_random);
      const SshEcdh* e = ssh_kex_ecdh_nist()[ci]->ecdh;
      EcdhContext* ctx = e->make_context();
      uint8_t out[NIST_MAX_BYTES];
      ErrorText err = e->shared_secret(ctx, in, out);
      if (!err && !c.point_check(in.data(), in.size())) fail("ECDH took a point the curve refuses");
      if (err)
        for (uint32_t i = 0; i < e->secret_len; ++i)
          if (out[i]) fail("refused ECDH value left a secret");
      e->free_context(ctx);
      break;
    }
  }
  return 0;
}
