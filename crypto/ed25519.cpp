// Ed25519 (RFC 8032) on edwards25519 in extended coordinates, and the
// "ssh-ed25519" signature key (RFC 8709).
//
// Signing computes [r]B and the public key with a double-and-add-always
// ladder (a masked move picks the sum), and reduces scalars modulo L by
// long division one bit at a time with masked subtraction, so its time does
// not depend on the key or the nonce. Verification handles public values
// only and uses 4-bit windows.
#include <cstdio>
#include <cstring>

#include "crypto/ecc.h"
#include "crypto/fe25519.h"
#include "crypto/hash.h"
#include "crypto/pubkey_internal.h"
#include "util/memory.h"
#include "util/secure.h"
#include "util/texts.h"

using namespace ecimpl;
using namespace pubkey_detail;

namespace {

// d = -121665/121666, 2d, sqrt(-1) and the base point B (RFC 8032 5.1).
constexpr Fe kD = {{0x34dca135978a3, 0x1a8283b156ebd, 0x5e7a26001c029, 0x739c663a03cbb, 0x52036cee2b6ff}};
constexpr Fe kD2 = {{0x69b9426b2f159, 0x35050762add7a, 0x3cf44c0038052, 0x6738cc7407977, 0x2406d9dc56dff}};
constexpr Fe kSqrtM1 = {{0x61b274a0ea0b0, 0xd5a5fc8f189d, 0x7ef5e9cbd0c60, 0x78595a6804c9e, 0x2b8324804fc1d}};

struct Ge {
  Fe x, y, z, t;
};

constexpr Ge kBase = {
    {{0x62d608f25d51a, 0x412a4b4f6592a, 0x75b7171a4b31d, 0x1ff60527118fe, 0x216936d3cd6e5}},
    {{0x6666666666658, 0x4cccccccccccc, 0x1999999999999, 0x3333333333333, 0x6666666666666}},
    {{1, 0, 0, 0, 0}},
    {{0x68ab3a5b7dda3, 0xeea2a5eadbb, 0x2af8df483c27e, 0x332b375274732, 0x67875f0fd78b7}}};

void ge_identity(Ge* p) {
  fe_zero(&p->x);
  fe_one(&p->y);
  fe_one(&p->z);
  fe_zero(&p->t);
}

// RFC 8032 5.1.4, a = -1.
void ge_add(Ge* r, const Ge* p, const Ge* q) {
  Fe a, b, c, d, e, f, g, h, t;
  fe_sub(&a, &p->y, &p->x);
  fe_sub(&t, &q->y, &q->x);
  fe_mul(&a, &a, &t);
  fe_add(&b, &p->y, &p->x);
  fe_add(&t, &q->y, &q->x);
  fe_mul(&b, &b, &t);
  fe_mul(&c, &p->t, &q->t);
  fe_mul(&c, &c, &kD2);
  fe_mul(&d, &p->z, &q->z);
  fe_add(&d, &d, &d);
  fe_sub(&e, &b, &a);
  fe_sub(&f, &d, &c);
  fe_add(&g, &d, &c);
  fe_add(&h, &b, &a);
  fe_mul(&r->x, &e, &f);
  fe_mul(&r->y, &g, &h);
  fe_mul(&r->t, &e, &h);
  fe_mul(&r->z, &f, &g);
}

void ge_double(Ge* r, const Ge* p) {
  Fe a, b, c, e, f, g, h, t;
  fe_sq(&a, &p->x);
  fe_sq(&b, &p->y);
  fe_sq(&c, &p->z);
  fe_add(&c, &c, &c);
  fe_add(&h, &a, &b);
  fe_add(&t, &p->x, &p->y);
  fe_sq(&t, &t);
  fe_sub(&e, &h, &t);
  fe_sub(&g, &a, &b);
  fe_add(&f, &c, &g);
  fe_mul(&r->x, &e, &f);
  fe_mul(&r->y, &g, &h);
  fe_mul(&r->t, &e, &h);
  fe_mul(&r->z, &f, &g);
}

void ge_neg(Ge* r, const Ge* p) {
  fe_neg(&r->x, &p->x);
  r->y = p->y;
  r->z = p->z;
  fe_neg(&r->t, &p->t);
}

void ge_cmov(Ge* r, const Ge* p, uint64_t move) {
  fe_cmov(&r->x, &p->x, move);
  fe_cmov(&r->y, &p->y, move);
  fe_cmov(&r->z, &p->z, move);
  fe_cmov(&r->t, &p->t, move);
}

void ge_encode(uint8_t out[32], const Ge* p) {
  Fe zi, x, y;
  fe_invert(&zi, &p->z);
  fe_mul(&x, &p->x, &zi);
  fe_mul(&y, &p->y, &zi);
  fe_tobytes(out, &y);
  out[31] |= static_cast<uint8_t>(fe_isodd(&x) << 7);
  secure_wipe(&zi, sizeof zi);
  secure_wipe(&x, sizeof x);
  secure_wipe(&y, sizeof y);
}

// RFC 8032 5.1.3; false when s is not the encoding of a point.
bool ge_decode(Ge* p, const uint8_t s[32]) {
  // y must be below p: the 255-bit value is >= p only when it is
  // 2^255 - 19 .. 2^255 - 1, i.e. all bits set from 2^5 up with low byte >= 0xed.
  bool high = (s[31] & 0x7f) == 0x7f && s[0] >= 0xed;
  for (int i = 1; i < 31 && high; ++i) high = s[i] == 0xff;
  if (high) return false;
  int sign = s[31] >> 7;
  Fe y, u, v, v3, x, t;
  fe_frombytes(&y, s);
  Fe one;
  fe_one(&one);
  fe_sq(&u, &y);
  fe_mul(&v, &u, &kD);
  fe_sub(&u, &u, &one);  // y^2 - 1
  fe_add(&v, &v, &one);  // d y^2 + 1
  // x = u v^3 (u v^7)^((p-5)/8)
  fe_sq(&v3, &v);
  fe_mul(&v3, &v3, &v);
  fe_sq(&t, &v3);
  fe_mul(&t, &t, &v);
  fe_mul(&t, &t, &u);
  fe_pow2523(&t, &t);
  fe_mul(&t, &t, &v3);
  fe_mul(&x, &t, &u);
  fe_sq(&t, &x);
  fe_mul(&t, &t, &v);  // v x^2
  if (!fe_equal(&t, &u)) {
    Fe nu;
    fe_neg(&nu, &u);
    if (!fe_equal(&t, &nu)) return false;
    fe_mul(&x, &x, &kSqrtM1);
  }
  if (fe_iszero(&x) && sign) return false;
  if (fe_isodd(&x) != static_cast<bool>(sign)) fe_neg(&x, &x);
  p->x = x;
  p->y = y;
  fe_one(&p->z);
  fe_mul(&p->t, &x, &y);
  return true;
}

// [k]B for a secret 256-bit little-endian k, in constant time.
void ge_scalarmult_base_ct(Ge* r, const uint8_t k[32]) {
  Ge acc, sum;
  ge_identity(&acc);
  for (int i = 255; i >= 0; --i) {
    ge_double(&acc, &acc);
    ge_add(&sum, &acc, &kBase);
    ge_cmov(&acc, &sum, (k[i >> 3] >> (i & 7)) & 1);
  }
  *r = acc;
  secure_wipe(&acc, sizeof acc);
  secure_wipe(&sum, sizeof sum);
}

// [a]A + [b]B for public scalars (both below 2^256), 4-bit windows.
void ge_double_scalarmult_vartime(Ge* r, const uint8_t a[32], const Ge* A, const uint8_t b[32]) {
  Ge ta[16], tb[16];
  ge_identity(&ta[0]);
  ge_identity(&tb[0]);
  ta[1] = *A;
  tb[1] = kBase;
  for (int i = 2; i < 16; ++i) {
    ge_add(&ta[i], &ta[i - 1], A);
    ge_add(&tb[i], &tb[i - 1], &kBase);
  }
  Ge acc;
  ge_identity(&acc);
  for (int i = 63; i >= 0; --i) {
    for (int j = 0; j < 4; ++j) ge_double(&acc, &acc);
    int na = (a[i >> 1] >> ((i & 1) * 4)) & 15, nb = (b[i >> 1] >> ((i & 1) * 4)) & 15;
    if (na) ge_add(&acc, &acc, &ta[na]);
    if (nb) ge_add(&acc, &acc, &tb[nb]);
  }
  *r = acc;
}

// ---- scalars modulo L = 2^252 + 27742317777372353535851937790883648493 -----------

constexpr uint32_t kL[8] = {0x5cf5d3ed, 0x5812631a, 0xa2f79cd6, 0x14def9de,
                            0x00000000, 0x00000000, 0x00000000, 0x10000000};

// out = x mod L for a little-endian x of n bytes (n <= 64): long division
// bit by bit; each step doubles the remainder, adds the next bit and
// subtracts L under a mask when the remainder has reached it.
void sc_reduce(uint8_t out[32], const uint8_t* x, size_t n) {
  uint32_t r[9] = {};
  for (size_t bit = n * 8; bit-- > 0;) {
    uint32_t in = (x[bit >> 3] >> (bit & 7)) & 1;
    for (int i = 8; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 31);
    r[0] = (r[0] << 1) | in;
    uint32_t t[9];
    uint64_t borrow = 0;
    for (int i = 0; i < 9; ++i) {
      uint64_t d = static_cast<uint64_t>(r[i]) - (i < 8 ? kL[i] : 0) - borrow;
      t[i] = static_cast<uint32_t>(d);
      borrow = (d >> 63) & 1;
    }
    uint32_t keep = static_cast<uint32_t>(0 - borrow);  // all ones: r < L, keep r
    for (int i = 0; i < 9; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
    secure_wipe(t, sizeof t);
  }
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(r[i] >> (8 * j));
  secure_wipe(r, sizeof r);
}

// out = (c + a*b) mod L for 32-byte little-endian a, b, c.
void sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  uint32_t aw[8], bw[8];
  for (int i = 0; i < 8; ++i) {
    aw[i] = static_cast<uint32_t>(a[4 * i]) | a[4 * i + 1] << 8 | a[4 * i + 2] << 16 |
            static_cast<uint32_t>(a[4 * i + 3]) << 24;
    bw[i] = static_cast<uint32_t>(b[4 * i]) | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 |
            static_cast<uint32_t>(b[4 * i + 3]) << 24;
  }
  uint32_t prod[17] = {};
  for (int i = 0; i < 8; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 8; ++j) {
      uint64_t t = static_cast<uint64_t>(aw[i]) * bw[j] + prod[i + j] + carry;
      prod[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    prod[i + 8] = static_cast<uint32_t>(carry);
  }
  uint64_t carry = 0;
  for (int i = 0; i < 17; ++i) {
    uint64_t cw = i < 8 ? (static_cast<uint32_t>(c[4 * i]) | c[4 * i + 1] << 8 | c[4 * i + 2] << 16 |
                           static_cast<uint32_t>(c[4 * i + 3]) << 24)
                        : 0;
    uint64_t t = static_cast<uint64_t>(prod[i]) + cw + carry;
    prod[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  uint8_t bytes[68];
  for (int i = 0; i < 17; ++i)
    for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<uint8_t>(prod[i] >> (8 * j));
  sc_reduce(out, bytes, 65);  // a*b + c < 2^512 + 2^256
  secure_wipe(aw, sizeof aw);
  secure_wipe(bw, sizeof bw);
  secure_wipe(prod, sizeof prod);
  secure_wipe(bytes, sizeof bytes);
}

// S < L, comparing from the most significant byte.
bool sc_is_canonical(const uint8_t s[32]) {
  uint8_t l[32];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) l[4 * i + j] = static_cast<uint8_t>(kL[i] >> (8 * j));
  for (int i = 31; i >= 0; --i) {
    if (s[i] < l[i]) return true;
    if (s[i] > l[i]) return false;
  }
  return false;
}

void hash_mod_l(uint8_t out[32], ByteSpan p1, ByteSpan p2, ByteSpan msg) {
  Sha512State st;
  uint8_t h[64];
  sha512_init(&st);
  sha512_update(&st, p1.data(), p1.size());
  sha512_update(&st, p2.data(), p2.size());
  sha512_update(&st, msg.data(), msg.size());
  sha512_final(&st, h);
  sc_reduce(out, h, 64);
  secure_wipe(h, sizeof h);
}

// The clamped secret scalar and the nonce prefix of a seed (RFC 8032 5.1.5).
void expand_seed(uint8_t scalar[32], uint8_t prefix[32], const uint8_t seed[32]) {
  uint8_t h[64];
  sha512_simple(seed, 32, h);
  std::memcpy(scalar, h, 32);
  std::memcpy(prefix, h + 32, 32);
  scalar[0] &= 248;
  scalar[31] &= 127;
  scalar[31] |= 64;
  secure_wipe(h, sizeof h);
}

}  // namespace

void ed25519_public_key(uint8_t pub[32], const uint8_t seed[32]) {
  uint8_t a[32], prefix[32];
  expand_seed(a, prefix, seed);
  Ge A;
  ge_scalarmult_base_ct(&A, a);
  ge_encode(pub, &A);
  secure_wipe(a, sizeof a);
  secure_wipe(prefix, sizeof prefix);
  secure_wipe(&A, sizeof A);
}

void ed25519_sign(uint8_t sig[64], const uint8_t seed[32], const uint8_t pub[32], ByteSpan msg) {
  uint8_t a[32], prefix[32], r[32], k[32];
  expand_seed(a, prefix, seed);
  hash_mod_l(r, ByteSpan(prefix, 32), {}, msg);
  Ge R;
  ge_scalarmult_base_ct(&R, r);
  ge_encode(sig, &R);
  hash_mod_l(k, ByteSpan(sig, 32), ByteSpan(pub, 32), msg);
  sc_muladd(sig + 32, k, a, r);
  secure_wipe(a, sizeof a);
  secure_wipe(prefix, sizeof prefix);
  secure_wipe(r, sizeof r);
  secure_wipe(&R, sizeof R);
}

bool ed25519_verify(const uint8_t sig[64], const uint8_t pub[32], ByteSpan msg) {
  Ge A, R;
  if (!ge_decode(&A, pub)) return false;
  if (!ge_decode(&R, sig)) return false;
  if (!sc_is_canonical(sig + 32)) return false;
  uint8_t k[32];
  hash_mod_l(k, ByteSpan(sig, 32), ByteSpan(pub, 32), msg);
  Ge negA, check;
  ge_neg(&negA, &A);
  ge_double_scalarmult_vartime(&check, k, &negA, sig + 32);
  uint8_t enc[32];
  ge_encode(enc, &check);
  return equal_ct(enc, sig, 32) == 1;
}

// ---- "ssh-ed25519" -------------------------------------------------------------------

Ed25519Key::Ed25519Key() : SignKey{&ssh_ed25519} {
  std::memset(pub, 0, sizeof pub);
  std::memset(seed, 0, sizeof seed);
}
Ed25519Key::~Ed25519Key() { secure_wipe(seed, sizeof seed); }

namespace {

constexpr const char* kName = "ssh-ed25519";

const Ed25519Key* as_ed(const SignKey* k) { return static_cast<const Ed25519Key*>(k); }

// Reads string "ssh-ed25519", string pub (32 bytes); the point must decode.
bool read_public(BlobReader& r, uint8_t pub[32]) {
  if (!r.get_name(kName)) return false;
  ByteSpan p = r.get_string();
  if (!r.ok() || p.size() != 32) return false;
  Ge A;
  if (!ge_decode(&A, p.data())) return false;
  std::memcpy(pub, p.data(), 32);
  return true;
}

SignKey* ed_new_public(ByteSpan blob) {
  BlobReader r(blob);
  uint8_t pub[32];
  if (!read_public(r, pub)) return nullptr;
  auto* k = new Ed25519Key;
  std::memcpy(k->pub, pub, 32);
  return k;
}

void ed_free(SignKey* key) { delete static_cast<Ed25519Key*>(key); }

// The point's coordinates, "0x<x>,0x<y>", for the host-key cache.
char* ed_format(const SignKey* key) {
  Ge A;
  if (!ge_decode(&A, as_ed(key)->pub)) return text_dup("");
  uint8_t xb[32], yb[32];
  fe_tobytes(xb, &A.x);
  fe_tobytes(yb, &A.y);
  std::vector<char> out;
  for (const uint8_t* v : {xb, yb}) {
    if (!out.empty()) out.push_back(',');
    uint8_t be[32];
    for (int i = 0; i < 32; ++i) be[i] = v[31 - i];
    MpPtr m = mp_from_bytes(be, 32);
    append_hex(out, *m);
  }
  out.push_back('\0');
  return text_dup(out.data());
}

Bytes ed_public_blob(const SignKey* key) {
  Bytes out;
  BlobWriter w(out);
  w.put_string(kName);
  w.put_string(as_ed(key)->pub, 32);
  return out;
}

// The private blob: string of the 32-byte seed.
SecureVector<uint8_t> ed_private_blob(const SignKey* key) {
  SecureVector<uint8_t> out;
  if (!as_ed(key)->has_private) return out;
  out.reserve(36);  // one allocation (and no false overflow warning from GCC 12)
  BlobWriter w(out);
  w.put_string(as_ed(key)->seed, 32);
  return out;
}

SignKey* ed_create_key(ByteSpan public_blob, ByteSpan private_blob) {
  BlobReader r(public_blob);
  uint8_t pub[32];
  if (!read_public(r, pub)) return nullptr;
  BlobReader pr(private_blob);
  ByteSpan s = pr.get_string();
  if (!pr.ok() || s.size() != 32) return nullptr;
  uint8_t check[32];
  ed25519_public_key(check, s.data());
  if (!equal_ct(check, pub, 32)) return nullptr;
  auto* k = new Ed25519Key;
  std::memcpy(k->pub, pub, 32);
  std::memcpy(k->seed, s.data(), 32);
  k->has_private = true;
  return k;
}

// The agent's form (as OpenSSH's agent protocol has it): string pub (32),
// string seed || pub (64).
SignKey* ed_openssh_create(ByteSpan data) {
  BlobReader r(data);
  ByteSpan pub = r.get_string();
  ByteSpan priv = r.get_string();
  if (!r.ok() || pub.size() != 32 || priv.size() != 64) return nullptr;
  if (!equal_ct(priv.data() + 32, pub.data(), 32)) return nullptr;
  uint8_t check[32];
  ed25519_public_key(check, priv.data());
  if (!equal_ct(check, pub.data(), 32)) return nullptr;
  auto* k = new Ed25519Key;
  std::memcpy(k->pub, pub.data(), 32);
  std::memcpy(k->seed, priv.data(), 32);
  k->has_private = true;
  return k;
}

size_t ed_openssh_format(const SignKey* key, uint8_t* buffer, size_t size) {
  const Ed25519Key* k = as_ed(key);
  SecureVector<uint8_t> out;
  out.reserve(4 + 32 + 4 + 64);
  BlobWriter w(out);
  w.put_string(k->pub, 32);
  uint8_t both[64];
  std::memcpy(both, k->seed, 32);
  std::memcpy(both + 32, k->pub, 32);
  w.put_string(both, 64);
  secure_wipe(both, sizeof both);
  if (buffer && size >= out.size()) std::memcpy(buffer, out.data(), out.size());
  return out.size();
}

uint32_t ed_public_bits(ByteSpan blob) {
  BlobReader r(blob);
  uint8_t pub[32];
  return read_public(r, pub) ? 255 : 0;
}

char* ed_fingerprint(const SignKey* key) {
  Bytes blob = ed_public_blob(key);
  return ssh2_fingerprint(kName, 255, blob);
}

// string "ssh-ed25519", string of the 64-byte signature (RFC 8709 section 6).
int ed_verify(const SignKey* key, ByteSpan sig, ByteSpan data) {
  BlobReader r(sig);
  if (!r.get_name(kName)) return 0;
  ByteSpan s = r.get_string();
  if (!r.ok() || s.size() != 64) return 0;
  return ed25519_verify(s.data(), as_ed(key)->pub, data) ? 1 : 0;
}

Bytes ed_sign(const SignKey* key, ByteSpan data) {
  const Ed25519Key* k = as_ed(key);
  if (!k->has_private) return {};
  uint8_t sig[64];
  ed25519_sign(sig, k->seed, k->pub, data);
  Bytes out;
  BlobWriter w(out);
  w.put_string(kName);
  w.put_string(sig, 64);
  return out;
}

}  // namespace

constexpr SshSignKey ssh_ed25519 = {
    ed_new_public,    ed_free,           ed_format,      ed_public_blob, ed_private_blob,
    ed_create_key,    ed_openssh_create, ed_openssh_format, ed_public_bits, ed_fingerprint,
    ed_verify,        ed_sign,           "ssh-ed25519",  "ssh-ed25519",  "ssh-ed25519"};
