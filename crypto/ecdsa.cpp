// ECDSA keys and ECDH key exchange on the NIST curves (RFC 5656), the
// deterministic nonce of RFC 6979, and SHA-384.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "crypto/hash.h"
#include "crypto/nist_ecc.h"
#include "crypto/pubkey_internal.h"
#include "util/memory.h"
#include "util/secure.h"
#include "util/texts.h"

using namespace pubkey_detail;

// ---- scalars from digests, RFC 6979 --------------------------------------------

namespace {

// The leftmost `bits` bits of in[0..len) as a number, right-aligned in
// out[0..bytes) (RFC 6979 2.3.2).
void bits2int(uint8_t* out, size_t bytes, uint32_t bits, const uint8_t* in, size_t len) {
  // Clearing first supplies the leading zeros for a short input. For P-521 with SHA-512, 64 bytes
  // go into a 66-byte field, so out[0] and out[1] stay zero. An input exactly as long as the
  // order, such as SHA-256 for P-256, takes this path too and is copied unshifted.
  std::memset(out, 0, bytes);
  if (len * 8 <= bits) {
    // Shorter than the order: the whole value (len <= bytes here).
    std::memcpy(out + bytes - len, in, len);
    return;
  }
  std::memcpy(out, in, bytes);  // the leftmost bytes*8 >= bits bits
  // Only a bit length that is no multiple of 8 needs a shift: for P-521, 66 * 8 - 521 = 7, so the
  // top 521 of the 528 copied bits move down by 7.
  unsigned shift = static_cast<unsigned>(bytes * 8 - bits);
  if (!shift) return;
  // Runs from the last byte to the first, because each byte takes its upper bits from out[i - 1],
  // which must still hold its unshifted value.
  for (size_t i = bytes; i-- > 0;) {
    unsigned v = out[i] >> shift;
    if (i) v |= static_cast<unsigned>(out[i - 1]) << (8 - shift);
    out[i] = static_cast<uint8_t>(v);
  }
}

// The block size follows from the digest length: 64 bytes for digests up to 32 bytes, 128 for the
// longer SHA-384 and SHA-512.
size_t hmac_block(const SshHash* h) { return h->hash_len <= 32 ? 64 : 128; }

// HMAC (RFC 2104) over the concatenation of the parts; key at most one
// block.
void hmac(const SshHash* h, const uint8_t* key, size_t key_len,
          std::initializer_list<ByteSpan> parts, uint8_t* out) {
  uint8_t pad[128];
  size_t block = hmac_block(h);
  uint8_t inner[64];
  std::memset(pad, 0, block);
  std::memcpy(pad, key, key_len);
  for (size_t i = 0; i < block; ++i) pad[i] ^= 0x36;
  SshHashState* s = h->init();
  h->update(s, pad, block);
  for (ByteSpan p : parts) h->update(s, p.data(), p.size());
  h->final(s, inner);
  // Turns the inner pad into the outer one in place: the second XOR cancels 0x36 and leaves key ^
  // 0x5c, so the key need not be read again.
  for (size_t i = 0; i < block; ++i) pad[i] ^= 0x36 ^ 0x5c;
  s = h->init();
  h->update(s, pad, block);
  h->update(s, inner, h->hash_len);
  // The first write to out comes after the key and all parts have been absorbed. Callers may
  // therefore pass the key or one of the parts as out, and the nonce generator does both.
  h->final(s, out);
  secure_wipe(pad, sizeof pad);
  secure_wipe(inner, sizeof inner);
}

}  // namespace

void nist_digest_to_scalar(const NistCurve& c, uint8_t* e, const uint8_t* digest, size_t len) {
  // The truncated digest is still only bounded by 2^bits and may reach the group order, so it is
  // reduced afterwards.
  bits2int(e, c.bytes, c.bits, digest, len);
  c.reduce(e);
}

void nist_rfc6979_nonce(const NistCurve& c, const SshHash* hash, uint8_t* k, const uint8_t* d,
                        const uint8_t* digest, size_t len, unsigned attempt) {
  // Runs the HMAC generator of RFC 6979 3.2 with state key and v. The digest is passed raw and
  // converted here; d must be c.bytes long. The attempt argument says how many usable candidates
  // to pass over, so equal inputs give the same k and a higher attempt gives a later one from the
  // same sequence.
  const size_t hl = hash->hash_len, nb = c.bytes;
  // t has room for the worst case, P-521 with SHA-512: the first 64 bytes give 512 bits, short of
  // 521, so a second block makes 128 bytes.
  uint8_t v[64], key[64], e[NIST_MAX_BYTES], t[2 * 64 + NIST_MAX_BYTES];
  nist_digest_to_scalar(c, e, digest, len);
  std::memset(v, 0x01, hl);
  std::memset(key, 0x00, hl);
  const uint8_t zero = 0, one = 1;
  // The private scalar and the reduced digest are mixed in twice, with separator bytes 0 and 1,
  // and v is refreshed after each. The order of the parts is fixed by the RFC; changing it would
  // give other nonces.
  hmac(hash, key, hl, {{v, hl}, {&zero, 1}, {d, nb}, {e, nb}}, key);
  hmac(hash, key, hl, {{v, hl}}, v);
  hmac(hash, key, hl, {{v, hl}, {&one, 1}, {d, nb}, {e, nb}}, key);
  hmac(hash, key, hl, {{v, hl}}, v);
  for (;;) {
    size_t tlen = 0;
    while (tlen * 8 < c.bits) {
      hmac(hash, key, hl, {{v, hl}}, v);
      std::memcpy(t + tlen, v, hl);
      tlen += hl;
    }
    bits2int(k, nb, c.bits, t, tlen);
    if (c.scalar_check(k)) {
      // With attempt 1, the first candidate in range only lowers the counter and the second is
      // returned. Candidates out of range do not count.
      if (attempt == 0) break;
      --attempt;
    }
    // Reached after both an out-of-range and a passed-over candidate. This is the RFC's update
    // between candidates, so the sequence stays the standard one.
    hmac(hash, key, hl, {{v, hl}, {&zero, 1}}, key);
    hmac(hash, key, hl, {{v, hl}}, v);
  }
  secure_wipe(v, sizeof v);
  secure_wipe(key, sizeof key);
  secure_wipe(e, sizeof e);
  secure_wipe(t, sizeof t);
}

// ---- "ecdsa-sha2-nistp*" -----------------------------------------------------------

EcdsaKey::EcdsaKey(const SshSignKey* a) : SignKey{a} {
  std::memset(point, 0, sizeof point);
  std::memset(d, 0, sizeof d);
}
// Only d is secret; the point is public and needs no wipe.
EcdsaKey::~EcdsaKey() { secure_wipe(d, sizeof d); }

namespace {

struct EcdsaInfo {
  const NistCurve* curve;
  const SshHash* hash;
  const char* name;
};
// The rows must stay in the order of ecdsa_list: new keys take their descriptor from
// ssh_ecdsa_keys()[I], and ssh_ecdsa_curve maps a list position back to a row.
constexpr EcdsaInfo kInfo[3] = {
    {&nist_p256, &ssh_sha256, "ecdsa-sha2-nistp256"},
    {&nist_p384, &ssh_sha384, "ecdsa-sha2-nistp384"},
    {&nist_p521, &ssh_sha512, "ecdsa-sha2-nistp521"},
};

// An unchecked downcast: the caller must pass a key made by this family.
const EcdsaKey* as_ec(const SignKey* k) { return static_cast<const EcdsaKey*>(k); }

// An mpint that must be a non-negative value of at most `bytes` bytes,
// right-aligned into out (leading zero bytes allowed in the encoding).
bool read_scalar(BlobReader& r, size_t bytes, uint8_t* out) {
  ByteSpan s = r.get_string();
  // A set top bit marks a negative mpint. An empty string is the number zero and is accepted,
  // giving all-zero output.
  if (!r.ok() || (!s.empty() && (s[0] & 0x80))) return false;
  size_t skip = 0;
  while (skip < s.size() && s[skip] == 0) ++skip;
  // A 32-byte scalar with its top bit set arrives as 33 bytes with a leading zero; skip is then 1
  // and n is 32, which fits P-256. The limit applies to the significant bytes, not to the encoded
  // length.
  size_t n = s.size() - skip;
  if (n > bytes) return false;
  std::memset(out, 0, bytes);
  if (n) std::memcpy(out + bytes - n, s.data() + skip, n);
  return true;
}

template <typename Vec>
void put_scalar(BlobWriter<Vec>& w, const uint8_t* v, size_t bytes) {
  // The fixed-width value goes through a big integer because an mpint has no fixed width: leading
  // zeros are dropped, and one zero byte is put in front when the top bit is set.
  MpPtr m = mp_from_bytes(v, bytes);
  w.put_mpint(*m);
}

// string curve id, string Q (the point checked).
bool read_curve_point(BlobReader& r, const NistCurve& c, uint8_t* point) {
  if (!r.get_name(c.name)) return false;
  ByteSpan q = r.get_string();
  // Must precede the copy, whose length comes from the blob itself.
  if (!r.ok() || !c.point_check(q.data(), q.size())) return false;
  std::memcpy(point, q.data(), q.size());
  return true;
}

template <int I>
bool read_public(ByteSpan blob, uint8_t* point) {
  // Both the algorithm name and the curve name must match row I, and bytes left over after the
  // point make the blob invalid.
  BlobReader r(blob);
  return r.get_name(kInfo[I].name) && read_curve_point(r, *kInfo[I].curve, point) && r.at_end();
}

// Parses into a local buffer and allocates only on success, so a refused blob leaves nothing to
// free. The result is released through ec_free.
template <int I>
SignKey* ec_new_public(ByteSpan blob) {
  uint8_t point[NIST_MAX_POINT];
  if (!read_public<I>(blob, point)) return nullptr;
  auto* k = new EcdsaKey(ssh_ecdsa_keys()[I]);
  std::memcpy(k->point, point, kInfo[I].curve->point_len);
  return k;
}

// Deleting as EcdsaKey runs the destructor that wipes d.
void ec_free(SignKey* key) { delete static_cast<EcdsaKey*>(key); }

template <int I>
char* ec_format(const SignKey* key) {
  const NistCurve& c = *kInfo[I].curve;
  std::vector<char> out(c.name, c.name + std::strlen(c.name));
  for (int part = 0; part < 2; ++part) {
    out.push_back(',');
    // The point is a marker byte followed by x and y, each c.bytes long. For P-256, x starts at
    // offset 1 and y at 33, in 65 bytes.
    MpPtr m = mp_from_bytes(as_ec(key)->point + 1 + part * c.bytes, c.bytes);
    append_hex(out, *m);
  }
  // text_dup receives only a pointer, so the text needs its terminator.
  out.push_back('\0');
  return text_dup(out.data());
}

template <int I>
Bytes ec_public_blob(const SignKey* key) {
  Bytes out;
  BlobWriter w(out);
  w.put_string(kInfo[I].name);
  w.put_string(kInfo[I].curve->name);
  w.put_string(as_ec(key)->point, kInfo[I].curve->point_len);
  return out;
}

template <int I>
SecureVector<uint8_t> ec_private_blob(const SignKey* key) {
  SecureVector<uint8_t> out;
  const EcdsaKey* k = as_ec(key);
  // A public-only key yields an empty blob.
  if (!k->has_private) return out;
  // Room for the length field, a possible zero sign byte and the largest scalar, so the vector
  // does not grow and move the secret while it is written.
  out.reserve(4 + 1 + NIST_MAX_BYTES);
  BlobWriter w(out);
  put_scalar(w, k->d, kInfo[I].curve->bytes);
  return out;
}

// A key from its point and a private value, checked: 0 < d < n, d G = Q.
template <int I>
SignKey* make_private(const uint8_t* point, const uint8_t* d) {
  const NistCurve& c = *kInfo[I].curve;
  // The range check comes before the multiplication, and the key object is created only once the
  // recomputed point matches the given one.
  if (!c.scalar_check(d)) return nullptr;
  uint8_t check[NIST_MAX_POINT];
  c.base_mult(check, d);
  bool same = equal_ct(check, point, c.point_len) == 1;
  secure_wipe(check, sizeof check);
  if (!same) return nullptr;
  auto* k = new EcdsaKey(ssh_ecdsa_keys()[I]);
  std::memcpy(k->point, point, c.point_len);
  std::memcpy(k->d, d, c.bytes);
  k->has_private = true;
  return k;
}

template <int I>
SignKey* ec_create_key(ByteSpan public_blob, ByteSpan private_blob) {
  uint8_t point[NIST_MAX_POINT], d[NIST_MAX_BYTES];
  if (!read_public<I>(public_blob, point)) return nullptr;
  BlobReader r(private_blob);
  SignKey* k = nullptr;
  if (read_scalar(r, kInfo[I].curve->bytes, d)) k = make_private<I>(point, d);
  // make_private has copied d into the key by now, so the local copy is wiped on success and
  // failure alike.
  secure_wipe(d, sizeof d);
  return k;
}

// string curve id, string Q, mpint d: the agent protocol's form, which is
// also what follows the key type in an "openssh-key-v1" private key.
template <int I>
SignKey* ec_openssh_create(ByteSpan data) {
  uint8_t point[NIST_MAX_POINT], d[NIST_MAX_BYTES];
  BlobReader r(data);
  SignKey* k = nullptr;
  // The short circuit keeps the wire order, point before scalar, and make_private runs only when
  // both buffers have been filled.
  if (read_curve_point(r, *kInfo[I].curve, point) && read_scalar(r, kInfo[I].curve->bytes, d))
    k = make_private<I>(point, d);
  secure_wipe(d, sizeof d);
  return k;
}

template <int I>
size_t ec_openssh_format(const SignKey* key, uint8_t* buffer, size_t size) {
  const NistCurve& c = *kInfo[I].curve;
  const EcdsaKey* k = as_ec(key);
  SecureVector<uint8_t> out;
  out.reserve(4 + 8 + 4 + NIST_MAX_POINT + 4 + 1 + NIST_MAX_BYTES);
  BlobWriter w(out);
  w.put_string(c.name);
  w.put_string(k->point, c.point_len);
  put_scalar(w, k->d, c.bytes);
  // Copies only when the whole encoding fits, but the size needed is returned either way. A caller
  // can pass a null buffer to learn the size and then call again.
  if (buffer && size >= out.size()) std::memcpy(buffer, out.data(), out.size());
  return out.size();
}

// Does the full parse, point check included, so a malformed blob gives 0 and not the curve's size.
template <int I>
uint32_t ec_public_bits(ByteSpan blob) {
  uint8_t point[NIST_MAX_POINT];
  return read_public<I>(blob, point) ? kInfo[I].curve->bits : 0;
}

template <int I>
char* ec_fingerprint(const SignKey* key) {
  Bytes blob = ec_public_blob<I>(key);
  return ssh2_fingerprint(kInfo[I].name, kInfo[I].curve->bits, blob);
}

// Used for verification only. Signing hashes for itself because the nonce generator needs the raw
// digest as well as the scalar.
template <int I>
void digest_of(uint8_t* e, ByteSpan data) {
  const SshHash* h = kInfo[I].hash;
  uint8_t digest[64];
  SshHashState* s = h->init();
  h->update(s, data.data(), data.size());
  h->final(s, digest);
  nist_digest_to_scalar(*kInfo[I].curve, e, digest, h->hash_len);
  secure_wipe(digest, sizeof digest);
}

template <int I>
int ec_verify(const SignKey* key, ByteSpan sig, ByteSpan data) {
  const NistCurve& c = *kInfo[I].curve;
  BlobReader r(sig);
  if (!r.get_name(kInfo[I].name)) return 0;
  ByteSpan inner = r.get_string();
  // The signature is two nested layers: the algorithm name and a string, which in turn holds the
  // mpints r and s. Trailing bytes are refused in both layers.
  if (!r.ok() || !r.at_end()) return 0;
  BlobReader ir(inner);
  uint8_t rb[NIST_MAX_BYTES], sb[NIST_MAX_BYTES], e[NIST_MAX_BYTES];
  if (!read_scalar(ir, c.bytes, rb) || !read_scalar(ir, c.bytes, sb) || !ir.at_end()) return 0;
  digest_of<I>(e, data);
  return c.verify(as_ec(key)->point, rb, sb, e) ? 1 : 0;
}

template <int I>
Bytes ec_sign(const SignKey* key, ByteSpan data) {
  const NistCurve& c = *kInfo[I].curve;
  const EcdsaKey* k = as_ec(key);
  if (!k->has_private) return {};
  const SshHash* h = kInfo[I].hash;
  uint8_t digest[64], e[NIST_MAX_BYTES], nonce[NIST_MAX_BYTES], rb[NIST_MAX_BYTES],
      sb[NIST_MAX_BYTES];
  SshHashState* s = h->init();
  h->update(s, data.data(), data.size());
  h->final(s, digest);
  nist_digest_to_scalar(c, e, digest, h->hash_len);
  // When sign refuses a nonce, the next attempt regenerates the sequence and takes the following
  // candidate. No random source is involved, so the same key and data always give the same
  // signature.
  for (unsigned attempt = 0;; ++attempt) {
    nist_rfc6979_nonce(c, h, nonce, k->d, digest, h->hash_len, attempt);
    if (c.sign(rb, sb, k->d, nonce, e)) break;
  }
  secure_wipe(nonce, sizeof nonce);
  secure_wipe(digest, sizeof digest);
  secure_wipe(e, sizeof e);
  Bytes inner;
  BlobWriter iw(inner);
  // r and s are written as mpints, so the signature's length varies from one message to another.
  put_scalar(iw, rb, c.bytes);
  put_scalar(iw, sb, c.bytes);
  Bytes out;
  BlobWriter w(out);
  w.put_string(kInfo[I].name);
  w.put_string(inner.data(), inner.size());
  return out;
}

}  // namespace

// The initializer is positional, so the entries must keep the order of the SshSignKey fields.
#define MORVA_ECDSA_KEY(I)                                                                       \
  {                                                                                              \
    ec_new_public<I>, ec_free, ec_format<I>, ec_public_blob<I>, ec_private_blob<I>,              \
        ec_create_key<I>, ec_openssh_create<I>, ec_openssh_format<I>, ec_public_bits<I>,         \
        ec_fingerprint<I>, ec_verify<I>, ec_sign<I>, kInfo[I].name, kInfo[I].name, kInfo[I].name \
  }

constexpr SshSignKey ssh_ecdsa_nistp256 = MORVA_ECDSA_KEY(0);
constexpr SshSignKey ssh_ecdsa_nistp384 = MORVA_ECDSA_KEY(1);
constexpr SshSignKey ssh_ecdsa_nistp521 = MORVA_ECDSA_KEY(2);
#undef MORVA_ECDSA_KEY

namespace {
constexpr const SshSignKey* ecdsa_list[] = {&ssh_ecdsa_nistp256, &ssh_ecdsa_nistp384,
                                            &ssh_ecdsa_nistp521};
}

std::span<const SshSignKey* const> ssh_ecdsa_keys() { return ecdsa_list; }

// Compares descriptor addresses, not names, and returns null for an algorithm outside this family.
const NistCurve* ssh_ecdsa_curve(const SshSignKey* alg) {
  for (int i = 0; i < 3; ++i)
    if (ecdsa_list[i] == alg) return kInfo[i].curve;
  return nullptr;
}

// ---- ECDH ---------------------------------------------------------------------------

namespace {

// Behind the opaque EcdhContext pointer (whose own definition belongs to
// the X25519 code).
struct NistEcdhContext {
  // Sized for the largest curve, so one layout and one free function serve all three; a smaller
  // curve uses only the first C.bytes bytes.
  uint8_t d[NIST_MAX_BYTES];
  uint8_t point[NIST_MAX_POINT];
};

template <const NistCurve& C>
EcdhContext* nist_make() {
  auto* c = static_cast<NistEcdhContext*>(mem_alloc(1, sizeof(NistEcdhContext)));
  std::memset(c, 0, sizeof *c);
  // A uniform d in [1, n-1] by rejection: n is close to 2^bits for every
  // curve here, so a draw is rarely repeated.
  uint8_t top_mask = static_cast<uint8_t>(C.bits % 8 ? (1u << (C.bits % 8)) - 1 : 0xff);
  // For P-521, 521 % 8 is 1, so the mask keeps one bit of the top byte; without it only about 1
  // draw in 128 would fall below 2^521. For the other two curves the mask is 0xff. Drawing again,
  // rather than reducing, keeps d uniform.
  do {
    pubkey_random(c->d, C.bytes);
    c->d[0] &= top_mask;
  } while (!C.scalar_check(c->d));
  C.base_mult(c->point, c->d);
  return reinterpret_cast<EcdhContext*>(c);
}
void nist_free(EcdhContext* c) {
  if (!c) return;
  // The wipe covers the whole structure and has to come before the memory is released.
  secure_wipe(c, sizeof(NistEcdhContext));
  mem_free(c);
}
template <const NistCurve& C>
void nist_public(const EcdhContext* c, uint8_t* out) {
  std::memcpy(out, reinterpret_cast<const NistEcdhContext*>(c)->point, C.point_len);
}
template <const NistCurve& C>
ErrorText nist_secret(const EcdhContext* c, ByteSpan peer, uint8_t* out) {
  // The peer's value must be shown to be a point of this curve before the private scalar is
  // applied to it. On refusal, out is zeroed so that it holds no stale bytes.
  if (!C.point_check(peer.data(), peer.size())) {
    std::memset(out, 0, C.bytes);
    return "ECDH server value is not a point on the curve";
  }
  // The shared secret is the x coordinate alone, C.bytes long.
  C.shared_x(out, reinterpret_cast<const NistEcdhContext*>(c)->d, peer.data());
  return nullptr;
}

}  // namespace

// The public length is a marker byte plus two coordinates, 1 + 2 * 32 = 65, and the secret is one
// coordinate, 32. The defaulted last fields mean that the secret is encoded as an mpint and the
// peer's value has the public length.
constexpr SshEcdh ssh_ecdh_nistp256 = {
    nist_make<nist_p256>, nist_free, nist_public<nist_p256>, nist_secret<nist_p256>, 65, 32,
    "NIST P-256"};
constexpr SshEcdh ssh_ecdh_nistp384 = {
    nist_make<nist_p384>, nist_free, nist_public<nist_p384>, nist_secret<nist_p384>, 97, 48,
    "NIST P-384"};
// 521 bits take 66 bytes, so the public value is 1 + 2 * 66 = 133 bytes.
constexpr SshEcdh ssh_ecdh_nistp521 = {
    nist_make<nist_p521>, nist_free, nist_public<nist_p521>, nist_secret<nist_p521>, 133, 66,
    "NIST P-521"};

// The exchange hash grows with the curve, as RFC 5656 lays down: SHA-256 here, SHA-384 for P-384
// and SHA-512 for P-521.
constexpr SshKex ssh_kex_ecdh_nistp256 = {
    "ecdh-sha2-nistp256", nullptr,      nullptr,           0, nullptr, 0,
    &ssh_sha256,          SSH_KEX_ECDH, &ssh_ecdh_nistp256};
constexpr SshKex ssh_kex_ecdh_nistp384 = {
    "ecdh-sha2-nistp384", nullptr,      nullptr,           0, nullptr, 0,
    &ssh_sha384,          SSH_KEX_ECDH, &ssh_ecdh_nistp384};
constexpr SshKex ssh_kex_ecdh_nistp521 = {
    "ecdh-sha2-nistp521", nullptr,           nullptr, 0, nullptr, 0, &ssh_sha512,
    SSH_KEX_ECDH,         &ssh_ecdh_nistp521};

namespace {
constexpr const SshKex* ecdh_nist_list[] = {&ssh_kex_ecdh_nistp256, &ssh_kex_ecdh_nistp384,
                                            &ssh_kex_ecdh_nistp521};
}

std::span<const SshKex* const> ssh_kex_ecdh_nist() { return ecdh_nist_list; }
