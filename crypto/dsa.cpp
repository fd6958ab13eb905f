// DSA (FIPS 186) with SHA-1 as the SSH-2 "ssh-dss" key type.
//
// Signing derives its nonce from the private key and the message hash
// (two SHA-512 passes), so no random source is involved and signing the
// same data twice gives the same signature; the exponentiation with the
// nonce uses the fixed-window routine for secrets.
#include <cstring>

#include "crypto/pubkey.h"
#include "crypto/pubkey_internal.h"
#include "util/texts.h"

using namespace pubkey_detail;

// Implements the ssh-dss operations and gathers them in the ssh_dss table, to which a new key's
// alg points. Keys are built from a public blob, from a public and a private blob, or from an
// OpenSSH sequence. Each builder checks the numbers before handing the key over, and on failure
// deletes it and returns null. Only a key holding x can sign or be written out with its private
// part. Verification and signing check the parameters again before computing.
DssKey::DssKey() { alg = &ssh_dss; }
DssKey::~DssKey() = default;

namespace {

constexpr uint32_t DSA_MIN_BITS = 512, DSA_MAX_BITS = 16384;

// Labels the nonce derivation: 29 characters and the terminating zero.
constexpr char kNonceLabel[] = "Morva DSA deterministic nonce";
// The terminating zero is hashed along with the text. Any change to the label changes the nonces,
// and with them the signatures for given data.
static_assert(sizeof kNonceLabel == 30);

// The cast is unchecked, so the key must be one that belongs to this algorithm.
const DssKey* as_dss(const SignKey* k) { return static_cast<const DssKey*>(k); }

// p odd and of 512..16384 bits; q odd, at most 160 bits (the signature holds
// r and s in 20 bytes each) and above 1; 1 < g < p; 0 < y < p.
bool params_valid(const DssKey& k) {
  // The null test must come first, as everything below dereferences these numbers.
  if (!k.p || !k.q || !k.g || !k.y) return false;
  uint32_t pbits = mp_bitcount(*k.p), qbits = mp_bitcount(*k.q);
  if (pbits < DSA_MIN_BITS || pbits > DSA_MAX_BITS || !(k.p->d[0] & 1)) return false;
  if (qbits < 2 || qbits > 160 || !(k.q->d[0] & 1)) return false;
  if (mp_cmp(*k.g, mp_one) <= 0 || mp_cmp(*k.g, *k.p) >= 0) return false;
  if (mp_is_zero(*k.y) || mp_cmp(*k.y, *k.p) >= 0) return false;
  return true;
}

// The order p, q, g, y is the one dss_public_blob writes. The parameters are examined only if
// every read succeeded.
bool read_public(BlobReader& r, DssKey& key) {
  if (!r.get_name("ssh-dss")) return false;
  key.p = r.get_mpint(true);
  key.q = r.get_mpint(true);
  key.g = r.get_mpint(true);
  key.y = r.get_mpint(true);
  return r.ok() && params_valid(key);
}

SignKey* dss_new_public(ByteSpan blob) {
  auto* key = new DssKey;
  BlobReader r(blob);
  if (!read_public(r, *key)) {
    delete key;
    return nullptr;
  }
  return key;
}

void dss_free(SignKey* key) { delete static_cast<DssKey*>(key); }

// Four hex numbers separated by commas; the final zero ends the string for text_dup.
char* dss_format(const SignKey* key) {
  const DssKey& k = *as_dss(key);
  std::vector<char> out;
  append_hex(out, *k.p);
  out.push_back(',');
  append_hex(out, *k.q);
  out.push_back(',');
  append_hex(out, *k.g);
  out.push_back(',');
  append_hex(out, *k.y);
  out.push_back('\0');
  return text_dup(out.data());
}

Bytes dss_public_blob(const SignKey* key) {
  const DssKey& k = *as_dss(key);
  Bytes out;
  BlobWriter<Bytes> w(out);
  w.put_string("ssh-dss");
  w.put_mpint(*k.p);
  w.put_mpint(*k.q);
  w.put_mpint(*k.g);
  w.put_mpint(*k.y);
  return out;
}

SecureVector<uint8_t> dss_private_blob(const SignKey* key) {
  const DssKey& k = *as_dss(key);
  SecureVector<uint8_t> out;
  // A key without x gives an empty blob.
  if (!k.x) return out;
  BlobWriter<SecureVector<uint8_t>> w(out);
  w.put_mpint(*k.x);
  return out;
}

// y = g^x mod p with 0 < x < q.
bool private_consistent(const DssKey& k) {
  if (!k.x || mp_is_zero(*k.x) || mp_cmp(*k.x, *k.q) >= 0) return false;
  // The exponent is the private key, hence the routine for secrets and the constant-time
  // comparison.
  MpPtr y = mp_modpow_sec(*k.g, *k.x, *k.p);
  return y && mp_eq_ct(*y, *k.y);
}

SignKey* dss_create_key(ByteSpan pub, ByteSpan priv) {
  // This has already validated p, q, g and y, so the tests on x can rely on them.
  auto* key = static_cast<DssKey*>(dss_new_public(pub));
  if (!key) return nullptr;
  BlobReader r(priv);
  key->x = r.get_mpint(true);
  bool ok = r.ok();
  if (ok && !r.at_end()) {
    // An optional SHA-1 of p, q and g (each as an mpint with its length).
    ByteSpan h = r.get_string();
    if (r.ok() && h.size() == 20) {
      Bytes pqg;
      BlobWriter<Bytes> w(pqg);
      w.put_mpint(*key->p);
      w.put_mpint(*key->q);
      w.put_mpint(*key->g);
      uint8_t want[20];
      sha1_simple(pqg.data(), pqg.size(), want);
      // Both sides hash the same mpint encoding, so a private blob stored with other parameters is
      // refused.
      ok = equal_ct(want, h.data(), 20);
    }
  }
  if (!ok || !private_consistent(*key)) {
    delete key;
    return nullptr;
  }
  return key;
}

// The five numbers stand alone here, with no algorithm name in front and y before x.
SignKey* dss_openssh_create(ByteSpan data) {
  auto* key = new DssKey;
  BlobReader r(data);
  key->p = r.get_mpint(true);
  key->q = r.get_mpint(true);
  key->g = r.get_mpint(true);
  key->y = r.get_mpint(true);
  key->x = r.get_mpint(true);
  if (!r.ok() || !params_valid(*key) || !private_consistent(*key)) {
    delete key;
    return nullptr;
  }
  return key;
}

// Returns the size needed whether or not anything was written. A null or too small buffer is left
// untouched, so a caller can ask for the size first. Zero means there is no private key.
size_t dss_openssh_format(const SignKey* key, uint8_t* buffer, size_t size) {
  const DssKey& k = *as_dss(key);
  if (!k.x) return 0;
  const MpInt* seq[] = {k.p.get(), k.q.get(), k.g.get(), k.y.get(), k.x.get()};
  size_t need = 0;
  for (const MpInt* x : seq) need += mp_ssh2_length(*x);
  if (buffer && size >= need) {
    for (const MpInt* x : seq) buffer += mp_ssh2_write(buffer, *x);
  }
  return need;
}

// Reads no further than p and does not validate the parameters; 0 means the blob could not be
// read.
uint32_t dss_public_bits(ByteSpan blob) {
  BlobReader r(blob);
  if (!r.get_name("ssh-dss")) return 0;
  MpPtr p = r.get_mpint(true);
  return r.ok() ? mp_bitcount(*p) : 0;
}

char* dss_fingerprint(const SignKey* key) {
  Bytes blob = dss_public_blob(key);
  return ssh2_fingerprint("ssh-dss", mp_bitcount(*as_dss(key)->p), blob);
}

int dss_verify(const SignKey* key, ByteSpan sig, ByteSpan data) {
  const DssKey& k = *as_dss(key);
  if (!k.p || !params_valid(k)) return 0;
  ByteSpan rs;
  if (sig.size() == 40) {
    rs = sig;  // bare r || s, as some servers send it
  } else {
    BlobReader r(sig);
    if (!r.get_name("ssh-dss")) return 0;
    uint32_t len;
    if (!r.get_u32(&len) || r.remaining() < 40) return 0;
    rs = sig.subspan(sig.size() - r.remaining(), 40);
  }
  MpPtr r = mp_from_bytes(rs.data(), 20), s = mp_from_bytes(rs.data() + 20, 20);
  const MpInt& q = *k.q;
  // Both numbers must lie strictly between 0 and q; a zero s, for one, has no inverse.
  if (mp_is_zero(*r) || mp_cmp(*r, q) >= 0 || mp_is_zero(*s) || mp_cmp(*s, q) >= 0) return 0;
  MpPtr w = mp_modinv(*s, q);
  if (!w) return 0;
  uint8_t digest[20];
  sha1_simple(data.data(), data.size(), digest);
  MpPtr h = mp_from_bytes(digest, 20);
  // With w = 1/s, the signature holds when g^(h*w) * y^(r*w) mod p, reduced mod q, equals r.
  MpPtr u1 = mp_modmul(*h, *w, q), u2 = mp_modmul(*r, *w, q);
  // Both powers share the modulus p, so its Montgomery setup is made once. The method needs an odd
  // modulus, which params_valid ensures.
  MpMontPtr mont = mp_mont_new(*k.p);
  MpPtr a = mp_mont_modpow(*mont, *k.g, *u1), b = mp_mont_modpow(*mont, *k.y, *u2);
  MpPtr v = mp_mod(*mp_mont_modmul(*mont, *a, *b), q);
  return mp_eq_ct(*v, *r);
}

// An empty result means failure: no private key, unacceptable parameters, or a nonce without an
// inverse.
Bytes dss_sign(const SignKey* key, ByteSpan data) {
  const DssKey& k = *as_dss(key);
  Bytes out;
  if (!k.x || !params_valid(k)) return out;
  const MpInt& q = *k.q;
  uint8_t h[20];
  sha1_simple(data.data(), data.size(), h);

  // t = SHA-512(label || x as mpint); k = SHA-512(t || h) mod q.
  uint8_t t[64], kb[64];
  // Declared before the buffers are filled, so that the early return below wipes them too.
  WipeOnExit wipe_t(t, sizeof t), wipe_k(kb, sizeof kb);
  {
    SecureVector<uint8_t> x(mp_ssh2_length(*k.x));
    mp_ssh2_write(x.data(), *k.x);
    Sha512State s;
    sha512_init(&s);
    sha512_update(&s, kNonceLabel, sizeof kNonceLabel);
    sha512_update(&s, x.data(), x.size());
    sha512_final(&s, t);
    sha512_init(&s);
    sha512_update(&s, t, sizeof t);
    sha512_update(&s, h, sizeof h);
    sha512_final(&s, kb);
  }
  // Reducing 512 bits by a q of at most 160 leaves a bias far too small to matter; a nonce leaning
  // towards some values could expose the private key.
  MpPtr nonce = mp_mod(*mp_from_bytes(kb, sizeof kb), q);
  // k = 0 has no inverse; it happens with probability 2^-160 at most.
  MpPtr kinv = mp_modinv(*nonce, q);
  if (!kinv) return out;
  MpPtr r = mp_mod(*mp_modpow_sec(*k.g, *nonce, *k.p), q);
  MpPtr hm = mp_from_bytes(h, sizeof h);
  // s = (h + x * r) / nonce mod q, the equation that dss_verify solves the other way round.
  MpPtr s = mp_modmul(*kinv, *mp_mod(*mp_mul_add(*k.x, *r, hm.get()), q), q);
  BlobWriter<Bytes> w(out);
  w.put_string("ssh-dss");
  w.put_u32(40);
  size_t at = out.size();
  out.resize(at + 40);
  // r and s are below q and so fit 20 bytes each, which keeps the two halves at fixed places.
  mp_to_bytes(*r, out.data() + at, 20);
  mp_to_bytes(*s, out.data() + at + 20, 20);
  return out;
}

}  // namespace

constexpr SshSignKey ssh_dss = {dss_new_public,
                                dss_free,
                                dss_format,
                                dss_public_blob,
                                dss_private_blob,
                                dss_create_key,
                                dss_openssh_create,
                                dss_openssh_format,
                                dss_public_bits,
                                dss_fingerprint,
                                dss_verify,
                                dss_sign,
                                "ssh-dss",
                                "dss",
                                "ssh-dss"};
