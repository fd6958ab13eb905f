// RSA: the SSH-2 "ssh-rsa" key type with PKCS #1 v1.5 signatures (RFC
// 3447) over SHA-1, the RFC 8332 variants over SHA-256 and SHA-512, and the
// SSH-1 operations (public key forms, session-key encryption, fingerprint).
//
// The private operation is blinded with a value derived from the private
// exponent and the input (so signing is deterministic yet the exponentiation
// never sees the input itself), uses the CRT when p, q and iqmp are known,
// and checks its result against the public exponent before releasing it: a
// fault in one half of the CRT would otherwise give away a factor of n.
#include <cstring>

#include "crypto/mpint_internal.h"
#include "crypto/pubkey.h"
#include "crypto/pubkey_internal.h"
#include "util/texts.h"

using namespace pubkey_detail;

// Values derived from the key's numbers, built by rsa_prepare and fetched through cache_of. Code
// that changes the modulus or the private exponent must drop the cache, as the SSH-1 readers do,
// or later operations would run on the old key.
struct RsaKey::Cache {
  MpMontPtr mont_n, mont_p, mont_q;
  MpPtr dp, dq;
  // Set only when the key passed private_consistent and the Montgomery contexts for p and q and
  // both reduced exponents exist, so crt_power and crt_inverse use those pointers without testing
  // them.
  bool crt = false;
  // SHA-512(label || i || d) for the first blocks of the blinding stream,
  // which depend only on the key.
  SecureVector<uint8_t> inner;
  // Number of 64-byte blocks in inner; it stays 0 for a key without a private exponent.
  uint32_t inner_blocks = 0;
};

// A new key starts on the SHA-1 table; the factories below replace alg with the table they were
// instantiated for.
RsaKey::RsaKey() { alg = &ssh_rsa; }
RsaKey::~RsaKey() = default;

RsaKey* rsa_new() { return new RsaKey; }
void rsa_free(RsaKey* key) { delete key; }

namespace {

// Both limits are inclusive and are enforced by rsa_check_public.
constexpr uint32_t RSA_MIN_BITS = 512, RSA_MAX_BITS = 16384;

// Labels the blinding stream; 26 bytes, no terminator.
constexpr char kBlindingLabel[] = "Morva deterministic blinds";
// Ties the label to the literal 26 in blinding_inner. The label affects only the blinding value,
// which cancels out, so signatures do not depend on it.
static_assert(sizeof kBlindingLabel - 1 == 26);

// What distinguishes the three signature variants. The objects are passed as template reference
// arguments, so rsa2_sign and rsa2_verify are instantiated once per scheme.
struct RsaScheme {
  const char* sig_name;
  void (*hash)(const void*, size_t, uint8_t*);
  uint32_t hash_len;
  const uint8_t* prefix;  // the DER DigestInfo up to the digest (RFC 3447 9.2)
  uint32_t prefix_len;
};

constexpr uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr uint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// These wrappers give the three hashes the one function type that RsaScheme::hash holds.
void sha1_bytes(const void* p, size_t n, uint8_t* out) { sha1_simple(p, n, out); }
void sha256_bytes(const void* p, size_t n, uint8_t* out) { sha256_simple(p, n, out); }
void sha512_bytes(const void* p, size_t n, uint8_t* out) { sha512_simple(p, n, out); }

constexpr RsaScheme kSha1Scheme = {"ssh-rsa", sha1_bytes, 20, kSha1Prefix, sizeof kSha1Prefix};
constexpr RsaScheme kSha256Scheme = {"rsa-sha2-256", sha256_bytes, 32, kSha256Prefix,
                                     sizeof kSha256Prefix};
constexpr RsaScheme kSha512Scheme = {"rsa-sha2-512", sha512_bytes, 64, kSha512Prefix,
                                     sizeof kSha512Prefix};

// Unchecked downcast: the key must have been made as an RsaKey.
const RsaKey* as_rsa(const SignKey* k) { return static_cast<const RsaKey*>(k); }

// p, q and iqmp are not required, because rsa_private_op can work from the private exponent alone.
bool has_private(const RsaKey& k) { return k.modulus && k.exponent && k.private_exponent; }

// The result includes the four-byte length, so a number hashed next to other data has a clear
// boundary. It may hold the private exponent, hence the SecureVector.
SecureVector<uint8_t> mpint_bytes(const MpInt& x) {
  SecureVector<uint8_t> v(mp_ssh2_length(x));
  mp_ssh2_write(v.data(), x);
  return v;
}

// SHA-512(label || i || d as mpint).
void blinding_inner(const RsaKey& key, uint32_t i, uint8_t out[64]) {
  // The output depends only on the key and i, so a block stored by rsa_prepare and one computed
  // later in refill are identical.
  Sha512State s;
  sha512_init(&s);
  sha512_update(&s, kBlindingLabel, 26);
  uint8_t be[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                   static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
  sha512_update(&s, be, 4);
  SecureVector<uint8_t> d = mpint_bytes(*key.private_exponent);
  sha512_update(&s, d.data(), d.size());
  sha512_final(&s, out);
}

// Builds the cache on first use, which writes to the key although it is const. The reference lasts
// until the cache is reset or rsa_prepare runs again.
const RsaKey::Cache& cache_of(const RsaKey& key) {
  if (!key.cache) rsa_prepare(key);
  return *key.cache;
}

// The blinding stream: block i is SHA-512(inner(i) || input as mpint).
class BlindingStream {
 public:
  // The key is held by reference and must outlive the stream; the input is serialised once, as
  // every refill hashes it again.
  BlindingStream(const RsaKey& key, const MpInt& input)
      : key_(key), input_(mpint_bytes(input)) {}
  ~BlindingStream() {
    secure_wipe(block_, sizeof block_);
  }
  // Bits come out lowest first within each byte: position 9 is bit 1 of byte 1. bit_ starts at
  // 512, so the first call fills the block.
  unsigned next_bit() {
    if (bit_ == 512) refill();
    unsigned b = (block_[bit_ / 8] >> (bit_ % 8)) & 1;
    ++bit_;
    return b;
  }

 private:
  // The private exponent goes into the inner hash and the input into the outer one, so the inner
  // blocks can be reused for every input. Past the stored blocks they are computed on demand, and
  // the stream has no fixed end.
  void refill() {
    uint8_t inner[64];
    const RsaKey::Cache& c = cache_of(key_);
    if (index_ < c.inner_blocks)
      std::memcpy(inner, c.inner.data() + 64 * index_, 64);
    else
      blinding_inner(key_, index_, inner);
    Sha512State s;
    sha512_init(&s);
    sha512_update(&s, inner, 64);
    sha512_update(&s, input_.data(), input_.size());
    sha512_final(&s, block_);
    secure_wipe(inner, sizeof inner);
    ++index_;
    bit_ = 0;
  }
  const RsaKey& key_;
  SecureVector<uint8_t> input_;
  uint8_t block_[64] = {};
  uint32_t index_ = 0;
  unsigned bit_ = 512;
};

// The CRT: m1 = c^dp mod p, m2 = c^dq mod q, h = (m1 - m2) iqmp mod p,
// result m2 + h q.
MpPtr crt_power(const MpInt& c, const RsaKey& key, const RsaKey::Cache& k) {
  MpPtr m1, m2;
  mp_mont_modpow_sec_pair(*k.mont_p, c, *k.dp, *k.mont_q, c, *k.dq, &m1, &m2);
  // m2 is below q but not necessarily below p, since p > q is not required here, so it is reduced
  // before the subtraction.
  MpPtr m2p = mp_mod(*m2, *key.p);
  // Adding p first when m1 is smaller keeps the difference from going negative. With p=3, q=11,
  // iqmp=2 and c=19 (e=3, d=7): m1=1, m2=2, the difference is 1+3-2=2, h=2*2 mod 3=1, and the
  // result is 2+1*11=13.
  MpPtr diff = mp_cmp(*m1, *m2p) >= 0 ? mp_sub(*m1, *m2p) : mp_sub(*mp_add(*m1, *key.p), *m2p);
  MpPtr h = mp_mont_modmul(*k.mont_p, *diff, *key.iqmp);
  // With h at most p-1 and m2 at most q-1, the sum is at most pq-1, so no final reduction by n is
  // needed.
  return mp_mul_add(*h, *key.q, m2.get());
}

// r^-1 mod n from the inverses mod p and mod q (half-size inverses cost a
// quarter each), joined as the CRT joins powers.
MpPtr crt_inverse(const MpInt& r, const RsaKey& key, const RsaKey::Cache& k) {
  MpPtr ip = mp_modinv(r, *key.p), iq = mp_modinv(r, *key.q);
  // r has no inverse when it shares a factor with p or q; rsa_private_op then draws another
  // candidate.
  if (!ip || !iq) return nullptr;
  MpPtr iqp = mp_mod(*iq, *key.p);
  MpPtr diff = mp_cmp(*ip, *iqp) >= 0 ? mp_sub(*ip, *iqp) : mp_sub(*mp_add(*ip, *key.p), *iqp);
  MpPtr h = mp_mont_modmul(*k.mont_p, *diff, *key.iqmp);
  return mp_mul_add(*h, *key.q, iq.get());
}

// Consistency of the private part; p > q only where the format promises it.
bool private_consistent(const RsaKey& key, bool need_p_above_q) {
  // Runs first because it also proves that the modulus and exponent are present before they are
  // dereferenced below.
  if (rsa_check_public(key)) return false;
  if (!key.private_exponent || !key.p || !key.q || !key.iqmp) return false;
  const MpInt &n = *key.modulus, &e = *key.exponent, &d = *key.private_exponent;
  const MpInt &p = *key.p, &q = *key.q;
  // Keeps p-1 and q-1 above zero for the reductions in the loop.
  if (mp_cmp(p, mp_one) <= 0 || mp_cmp(q, mp_one) <= 0) return false;
  if (mp_cmp(*mp_mul(p, q), n) != 0) return false;
  if (need_p_above_q && mp_cmp(p, q) <= 0) return false;
  // Testing e*d against p-1 and q-1 separately accepts d whether it was reduced by (p-1)(q-1) or
  // by their least common multiple. For p=5, q=11, e=3, both d=27 (81) and d=7 (21) leave 1 modulo
  // 4 and modulo 10.
  MpPtr ed = mp_mul(e, d);
  for (const MpInt* f : {&p, &q}) {
    MpPtr f1 = mp_copy(*f);
    mp_decrement(*f1);
    MpPtr r = mp_mod(*ed, *f1);
    if (!r || mp_cmp(*r, mp_one) != 0) return false;
  }
  // iqmp must be the inverse of q modulo p, as the joining step in crt_power and crt_inverse
  // relies on it.
  MpPtr t = mp_modmul(*key.iqmp, q, p);
  return t && mp_cmp(*t, mp_one) == 0;
}

// ---- SSH-2 blobs ----------------------------------------------------------

bool read_public(BlobReader& r, RsaKey& key) {
  // The key blob carries this name for the SHA-2 variants too; only the signature name differs
  // between them.
  if (!r.get_name("ssh-rsa")) return false;
  key.exponent = r.get_mpint();
  key.modulus = r.get_mpint();
  if (!r.ok() || rsa_check_public(key)) return false;
  key.bits = mp_bitcount(*key.modulus);
  // Rounded up: 1024 bits give 128 bytes, 1025 give 129.
  key.bytes = (key.bits + 7) / 8;
  return true;
}

// D is the table the key will point back to, so a key made through ssh_rsa_sha256 goes on signing
// with SHA-256. A refused blob gives null; otherwise the caller owns the key.
template <const SshSignKey* D>
SignKey* rsa2_new_public(ByteSpan blob) {
  auto* key = new RsaKey;
  key->alg = D;
  BlobReader r(blob);
  if (!read_public(r, *key)) {
    delete key;
    return nullptr;
  }
  return key;
}

void rsa2_free(SignKey* key) { delete static_cast<RsaKey*>(key); }

char* rsa2_format(const SignKey* key) { return rsa_key_text(*as_rsa(key)); }

Bytes rsa2_public_blob(const SignKey* key) {
  const RsaKey& k = *as_rsa(key);
  Bytes out;
  BlobWriter<Bytes> w(out);
  w.put_string("ssh-rsa");
  w.put_mpint(*k.exponent);
  w.put_mpint(*k.modulus);
  return out;
}

// Writes the fields in the order rsa2_create_key reads them. A key lacking any of them gives an
// empty vector.
SecureVector<uint8_t> rsa2_private_blob(const SignKey* key) {
  const RsaKey& k = *as_rsa(key);
  SecureVector<uint8_t> out;
  if (!k.private_exponent || !k.p || !k.q || !k.iqmp) return out;
  BlobWriter<SecureVector<uint8_t>> w(out);
  w.put_mpint(*k.private_exponent);
  w.put_mpint(*k.p);
  w.put_mpint(*k.q);
  w.put_mpint(*k.iqmp);
  return out;
}

// The public part is read first because the private check needs the modulus and exponent. This
// format requires p > q, which rsa_check_private enforces.
template <const SshSignKey* D>
SignKey* rsa2_create_key(ByteSpan pub, ByteSpan priv) {
  auto* key = static_cast<RsaKey*>(rsa2_new_public<D>(pub));
  if (!key) return nullptr;
  BlobReader r(priv);
  key->private_exponent = r.get_mpint();
  key->p = r.get_mpint();
  key->q = r.get_mpint();
  key->iqmp = r.get_mpint();
  if (!r.ok() || !rsa_check_private(*key)) {
    delete key;
    return nullptr;
  }
  // Done at load time so that the first signature does not bear the cost.
  rsa_prepare(*key);
  return key;
}

// The order here is n, e, d, iqmp, p, q, with no type name in front; the public blob has e before
// n.
template <const SshSignKey* D>
SignKey* rsa2_openssh_create(ByteSpan data) {
  auto* key = new RsaKey;
  key->alg = D;
  BlobReader r(data);
  key->modulus = r.get_mpint();
  key->exponent = r.get_mpint();
  key->private_exponent = r.get_mpint();
  key->iqmp = r.get_mpint();
  key->p = r.get_mpint();
  key->q = r.get_mpint();
  // Agents do not promise p > q; the CRT here does not need it.
  if (!r.ok() || !private_consistent(*key, false)) {
    delete key;
    return nullptr;
  }
  // Computed only after the check, since a failed read leaves the modulus null.
  key->bits = mp_bitcount(*key->modulus);
  key->bytes = (key->bits + 7) / 8;
  rsa_prepare(*key);
  return key;
}

// Returns the size needed whether or not anything was written. A null or too small buffer is left
// untouched, so callers can ask for the size first and must compare it with theirs. A key without
// its full private part gives 0.
size_t rsa2_openssh_format(const SignKey* key, uint8_t* buffer, size_t size) {
  const RsaKey& k = *as_rsa(key);
  if (!k.private_exponent || !k.p || !k.q || !k.iqmp) return 0;
  const MpInt* seq[] = {k.modulus.get(), k.exponent.get(), k.private_exponent.get(),
                        k.iqmp.get(), k.p.get(), k.q.get()};
  size_t need = 0;
  for (const MpInt* x : seq) need += mp_ssh2_length(*x);
  if (buffer && size >= need) {
    for (const MpInt* x : seq) buffer += mp_ssh2_write(buffer, *x);
  }
  return need;
}

// Reads the size without building a key or applying the range checks; a malformed blob gives 0.
uint32_t rsa2_public_bits(ByteSpan blob) {
  BlobReader r(blob);
  if (!r.get_name("ssh-rsa")) return 0;
  MpPtr e = r.get_mpint(), n = r.get_mpint();
  return r.ok() ? mp_bitcount(*n) : 0;
}

// The type name is fixed, so one key shows the same fingerprint under all three signature
// variants.
char* rsa2_fingerprint(const SignKey* key) {
  const RsaKey& k = *as_rsa(key);
  Bytes blob = rsa2_public_blob(key);
  return ssh2_fingerprint("ssh-rsa", mp_bitcount(*k.modulus), blob);
}

// EM = 00 01 FF..FF 00 DigestInfo-prefix H, k bytes (RFC 3447 9.2); false
// when k leaves fewer than eight bytes of FF.
bool encode_pkcs1(const RsaScheme& s, ByteSpan data, uint8_t* em, size_t k) {
  // For a 2048-bit key and SHA-256, k is 256 and t is 19+32=51: FF fills bytes 2 to 203, the zero
  // is byte 204, the prefix starts at 205 and the digest at 224.
  size_t t = s.prefix_len + s.hash_len;
  // The smallest k is 46 bytes for SHA-1, 62 for SHA-256 and 94 for SHA-512, so a 512-bit key (64
  // bytes) cannot carry a SHA-512 signature.
  if (k < t + 11) return false;
  em[0] = 0x00;
  em[1] = 0x01;
  std::memset(em + 2, 0xFF, k - t - 3);
  em[k - t - 1] = 0x00;
  std::memcpy(em + k - t, s.prefix, s.prefix_len);
  s.hash(data.data(), data.size(), em + k - s.hash_len);
  return true;
}

// Recovers the encoded message with the public exponent, builds the one encoding that is
// acceptable and compares all of it. The received padding is never parsed, so no variation in it
// can pass. Returns 1 for a match and 0 for anything else.
template <const RsaScheme& S>
int rsa2_verify(const SignKey* key, ByteSpan sig, ByteSpan data) {
  const RsaKey& k = *as_rsa(key);
  if (rsa_check_public(k)) return 0;
  BlobReader r(sig);
  if (!r.get_name(S.sig_name)) return 0;
  ByteSpan sbytes = r.get_string();
  if (!r.ok() || sbytes.size() > MP_MAX_BYTES) return 0;
  // The signature is taken by value, so one shorter than the modulus, its leading zero bytes
  // dropped, is accepted.
  MpPtr s = mp_from_bytes(sbytes.data(), sbytes.size());
  // A representative at or above n is not a signature (RFC 3447 5.2.2).
  if (mp_cmp(*s, *k.modulus) >= 0) return 0;
  MpPtr m = mp_mont_modpow(*cache_of(k).mont_n, *s, *k.exponent);
  size_t len = (mp_bitcount(*k.modulus) + 7) / 8;
  Bytes got(len), want(len);
  mp_to_bytes(*m, got.data(), len);
  if (mp_bitcount(*m) > 8 * len) return 0;
  if (!encode_pkcs1(S, data, want.data(), len)) return 0;
  return equal_ct(got.data(), want.data(), len);
}

// An empty result means failure: no private exponent, a refused public part, a modulus too short
// for the hash, or a failed private operation.
template <const RsaScheme& S>
Bytes rsa2_sign(const SignKey* key, ByteSpan data) {
  const RsaKey& k = *as_rsa(key);
  Bytes out;
  if (!has_private(k) || rsa_check_public(k)) return out;
  size_t len = (mp_bitcount(*k.modulus) + 7) / 8;
  SecureVector<uint8_t> em(len);
  if (!encode_pkcs1(S, data, em.data(), len)) return out;
  MpPtr m = mp_from_bytes(em.data(), len);
  MpPtr s = rsa_private_op(*m, k);
  if (!s) return out;
  // Leading zero bytes are not written, so the length can fall below that of the modulus: a
  // 2040-bit value under a 2048-bit key takes 255 bytes. The value is a plain string, not an
  // mpint, so a set top bit gets no zero byte in front.
  size_t slen = (mp_bitcount(*s) + 7) / 8;
  BlobWriter<Bytes> w(out);
  w.put_string(S.sig_name);
  w.put_u32(static_cast<uint32_t>(slen));
  size_t at = out.size();
  out.resize(at + slen);
  mp_to_bytes(*s, out.data() + at, slen);
  return out;
}

template <const RsaScheme& S, const SshSignKey* D>
constexpr SshSignKey make_rsa() {
  // The initialisers are positional and must keep the field order of SshSignKey.
  return {rsa2_new_public<D>,
          rsa2_free,
          rsa2_format,
          rsa2_public_blob,
          rsa2_private_blob,
          rsa2_create_key<D>,
          rsa2_openssh_create<D>,
          rsa2_openssh_format,
          rsa2_public_bits,
          rsa2_fingerprint,
          rsa2_verify<S>,
          rsa2_sign<S>,
          S.sig_name,
          "rsa2",
          "ssh-rsa"};
}

}  // namespace

// Each table passes its own address, which the factory functions store in the keys they create.
constexpr SshSignKey ssh_rsa = make_rsa<kSha1Scheme, &ssh_rsa>();
constexpr SshSignKey ssh_rsa_sha256 = make_rsa<kSha256Scheme, &ssh_rsa_sha256>();
constexpr SshSignKey ssh_rsa_sha512 = make_rsa<kSha512Scheme, &ssh_rsa_sha512>();

// ---- shared RSA operations ------------------------------------------------

ErrorText rsa_check_public(const RsaKey& key) {
  // Returns null when the key is acceptable and a message otherwise, so a true result means
  // refusal. The order matters: presence is tested before any dereference, and zero before the
  // lowest limb is read.
  if (!key.modulus || !key.exponent) return "RSA key is incomplete";
  uint32_t bits = mp_bitcount(*key.modulus);
  if (bits == 0) return "RSA modulus is zero";
  // Montgomery arithmetic needs an odd modulus.
  if (!(key.modulus->d[0] & 1)) return "RSA modulus is even";
  if (bits < RSA_MIN_BITS) return "RSA modulus is shorter than 512 bits";
  if (bits > RSA_MAX_BITS) return "RSA modulus is longer than 16384 bits";
  if (mp_cmp(*key.exponent, *mp_from_u32(3)) < 0) return "RSA public exponent is below 3";
  if (mp_cmp(*key.exponent, *key.modulus) >= 0) return "RSA public exponent is not below the modulus";
  return nullptr;
}

// Builds a fresh cache and replaces the old one. A public-only key gets just the context for n;
// the CRT values and the blinding blocks depend on the private part.
void rsa_prepare(const RsaKey& key) {
  auto c = std::make_unique<RsaKey::Cache>();
  if (key.modulus) c->mont_n = mp_mont_new(*key.modulus);
  // The CRT (and the inverse taken through it) only for a consistent key;
  // anything else takes the plain exponent.
  if (private_consistent(key, false)) {
    c->mont_p = mp_mont_new(*key.p);
    c->mont_q = mp_mont_new(*key.q);
    if (c->mont_p && c->mont_q) {
      MpPtr p1 = mp_copy(*key.p), q1 = mp_copy(*key.q);
      mp_decrement(*p1);
      mp_decrement(*q1);
      // For a prime p, exponents can be reduced modulo p-1, so each half works with an exponent
      // and a modulus of about half the size.
      c->dp = mp_mod(*key.private_exponent, *p1);
      c->dq = mp_mod(*key.private_exponent, *q1);
      c->crt = c->dp && c->dq;
    }
  }
  key.cache = std::move(c);
  if (key.private_exponent && key.modulus) {
    // Enough blocks for one blinding value and a retry.
    uint32_t blocks = mp_bitcount(*key.modulus) / 512 + 2;
    key.cache->inner.resize(64 * blocks);
    for (uint32_t i = 0; i < blocks; ++i) blinding_inner(key, i, key.cache->inner.data() + 64 * i);
    key.cache->inner_blocks = blocks;
  }
}

// Computes input^d mod n as (input * r^e)^d * r^-1, in which r cancels out. With n=33, e=3, d=7,
// input 2 and r=5: r^e is 26, the blinded input 19, its power 13, the inverse of r is 20, and
// 13*20 mod 33=29, which is 2^7 mod 33. Null means the key or the input was refused, or no usable
// r was found.
MpPtr rsa_private_op(const MpInt& input, const RsaKey& key) {
  if (!has_private(key) || rsa_check_public(key)) return nullptr;
  const MpInt& n = *key.modulus;
  // The result is only defined modulo n, so a larger input is refused rather than silently
  // reduced.
  if (mp_cmp(input, n) >= 0) return nullptr;
  const RsaKey::Cache& c = cache_of(key);
  if (!c.mont_n) return nullptr;

  BlindingStream stream(key, input);
  uint32_t bits = mp_bitcount(n);
  MpPtr r = mp_new(mp_limbs_for_bits(bits)), rinv;
  // Each candidate is usable with probability above one half for any odd
  // modulus; the bound only keeps a nonsense key from spinning.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 1000) return nullptr;
    // Every bit of the modulus length is set anew, so nothing of a rejected candidate remains, and
    // the stream continues rather than restarting, so a retry sees different bits.
    for (uint32_t i = bits; i-- > 0;) mp_set_bit(*r, i, static_cast<int>(stream.next_bit()));
    // Values at or above n are rejected instead of reduced, since reduction would favour small
    // ones.
    if (mp_is_zero(*r) || mp_cmp(*r, n) >= 0) continue;
    rinv = c.crt ? crt_inverse(*r, key, c) : mp_modinv(*r, n);
    if (rinv) break;  // r shares no factor with n (anything else would be a factor of n)
  }
  MpPtr re = mp_mont_modpow(*c.mont_n, *r, *key.exponent);
  MpPtr blinded = mp_mont_modmul(*c.mont_n, input, *re);
  MpPtr m;
  if (c.crt) {
    m = crt_power(*blinded, key, c);
    // m^e must give back the blinded input; if not, the CRT went wrong
    // (a faulty key or computation) and its result must not be released.
    MpPtr check = mp_mont_modpow(*c.mont_n, *m, *key.exponent);
    if (!mp_eq_ct(*check, *blinded)) m.reset();
  }
  // Reached when the key has no usable CRT values or when the CRT result was discarded above; it
  // needs only n and the private exponent.
  if (!m) m = mp_mont_modpow_sec(*c.mont_n, *blinded, *key.private_exponent);
  return mp_mont_modmul(*c.mont_n, *m, *rinv);
}

// Gives the exponent, a comma and the modulus, both in hex.
char* rsa_key_text(const RsaKey& key) {
  std::vector<char> out;
  append_hex(out, *key.exponent);
  out.push_back(',');
  append_hex(out, *key.modulus);
  // text_dup is handed a bare pointer, so the text must be terminated.
  out.push_back('\0');
  return text_dup(out.data());
}

namespace {
// Reads two consecutive SSH-1 integers and returns the bytes they used, or -1. The optional
// pointers skip each two-byte bit count and point into data, so they are valid only as long as it
// is.
int read_ssh1_pair(const uint8_t* data, size_t length, MpPtr* first, MpPtr* second,
                   const uint8_t** second_bytes, const uint8_t** first_bytes) {
  int a = mp_ssh1_read(data, length, first);
  if (a < 0) return -1;
  int b = mp_ssh1_read(data + a, length - static_cast<size_t>(a), second);
  if (b < 0) return -1;
  if (first_bytes) *first_bytes = data + 2;
  if (second_bytes) *second_bytes = data + a + 2;
  return a + b;
}
}  // namespace

// An order of 0 means exponent then modulus, anything else the reverse. Returns the bytes consumed
// including the four-byte size, or -1. Parsing failures leave the key untouched, but the range
// check comes after the fields are replaced, so a caller must not use the key after -1.
int rsa_read_public_ssh1(const uint8_t* data, size_t length, RsaKey* key,
                         const uint8_t** modulus_bytes, int order) {
  if (length < 4) return -1;
  uint32_t bits = static_cast<uint32_t>(data[0]) << 24 | static_cast<uint32_t>(data[1]) << 16 |
                  static_cast<uint32_t>(data[2]) << 8 | data[3];
  MpPtr e, n;
  const uint8_t* nbytes = nullptr;
  int used = order == 0 ? read_ssh1_pair(data + 4, length - 4, &e, &n, &nbytes, nullptr)
                        : read_ssh1_pair(data + 4, length - 4, &n, &e, nullptr, &nbytes);
  if (used < 0) return -1;
  // This is the size stated in the data, while bytes is computed from the modulus itself.
  key->bits = bits;
  key->modulus = std::move(n);
  key->exponent = std::move(e);
  key->bytes = (mp_bitcount(*key->modulus) + 7) / 8;
  // The old cache belongs to the previous modulus; cache_of rebuilds it when next needed.
  key->cache.reset();
  if (rsa_check_public(*key)) return -1;
  if (modulus_bytes) *modulus_bytes = nbytes;
  return used + 4;
}

// Reads only the private exponent and leaves the public part as it is. The cache goes because its
// blinding blocks were hashed from the old exponent.
int rsa_read_private_ssh1(const uint8_t* data, size_t length, RsaKey* key) {
  MpPtr d;
  int used = mp_ssh1_read(data, length, &d);
  if (used < 0) return -1;
  key->private_exponent = std::move(d);
  key->cache.reset();
  return used;
}

// Works in place: the first length bytes of buffer are the message, and on success the first k
// bytes are the ciphertext. Returns 1, or 0 with the buffer unchanged.
int rsa_encrypt_ssh1(uint8_t* buffer, size_t length, size_t capacity, const RsaKey& key) {
  if (rsa_check_public(key)) return 0;
  size_t k = (mp_bitcount(*key.modulus) + 7) / 8;
  // At least eight bytes of random padding (RFC 3447 7.2.1).
  if (k < 11 || length > k - 11 || capacity < k) return 0;
  // The message moves to the end before the header and padding overwrite the front; the ranges may
  // overlap. With k=128 and length=32 it lands at byte 96, the zero separator at 95, and 93
  // padding bytes fill 2 to 94.
  std::memmove(buffer + k - length, buffer, length);
  buffer[0] = 0x00;
  buffer[1] = 0x02;
  size_t pad_end = k - length - 1;
  pubkey_random(buffer + 2, pad_end - 2);
  // The first zero after the header marks the end of the padding, so a zero inside it would make
  // the receiver cut the message in the wrong place.
  for (size_t i = 2; i < pad_end; ++i) {
    while (buffer[i] == 0) pubkey_random(buffer + i, 1);
  }
  buffer[pad_end] = 0x00;
  // The leading zero byte keeps this number below the modulus, which has exactly k significant
  // bytes.
  MpPtr m = mp_from_bytes(buffer, k);
  MpPtr c = mp_mont_modpow(*cache_of(key).mont_n, *m, *key.exponent);
  mp_to_bytes(*c, buffer, k);
  return 1;
}

void rsa_fingerprint_ssh1(char* buffer, size_t size, const RsaKey& key) {
  if (!size) return;
  Md5State s;
  md5_init(&s);
  // The modulus comes before the exponent, and both are hashed as bare bytes without lengths or
  // leading zeros, unlike the SSH-2 fingerprint, which hashes the whole blob.
  for (const MpInt* x : {key.modulus.get(), key.exponent.get()}) {
    size_t n = (mp_bitcount(*x) + 7) / 8;
    Bytes b(n);
    mp_to_bytes(*x, b.data(), n);
    md5_update(&s, b.data(), n);
  }
  uint8_t digest[16];
  md5_final(&s, digest);
  // Room for the longest case: ten digits, a space, 47 characters of hex and colons, and the
  // terminator make 59 of 64.
  char text[16 * 3 + 16];
  int at = std::snprintf(text, sizeof text, "%u ", mp_bitcount(*key.modulus));
  for (int i = 0; i < 16; ++i)
    at += std::snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02x%s", digest[i],
                        i < 15 ? ":" : "");
  text_copy(buffer, text, size);
  size_t used = std::strlen(buffer);
  // The comment is added only if the space leaves at least one byte after it for text_copy.
  if (key.comment && used + 1 < size) {
    buffer[used] = ' ';
    text_copy(buffer + used + 1, key.comment.get(), size - used - 1);
  }
}

// The strict form, which also demands p > q; rsa_prepare and the OpenSSH reader use the relaxed
// one.
int rsa_check_private(const RsaKey& key) { return private_consistent(key, true) ? 1 : 0; }

// Size, exponent, modulus: the layout rsa_read_public_ssh1 reads with order 0. The size is taken
// from the modulus, not from key.bits, which may hold a value stated by a peer.
Bytes rsa_public_blob_ssh1(const RsaKey& key) {
  Bytes out(4 + mp_ssh1_length(*key.exponent) + mp_ssh1_length(*key.modulus));
  uint32_t bits = mp_bitcount(*key.modulus);
  out[0] = static_cast<uint8_t>(bits >> 24);
  out[1] = static_cast<uint8_t>(bits >> 16);
  out[2] = static_cast<uint8_t>(bits >> 8);
  out[3] = static_cast<uint8_t>(bits);
  size_t at = 4 + mp_ssh1_write(out.data() + 4, *key.exponent);
  mp_ssh1_write(out.data() + at, *key.modulus);
  return out;
}
