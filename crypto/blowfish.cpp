// Blowfish (Schneier, 1993) in SSH-2's CBC and SDCTR modes and in SSH-1's
// CBC, which reads each 32-bit half of a block least significant byte first.
#include <cstring>

#include "crypto/blowfish_tables.h"
#include "crypto/cipher.h"
#include "crypto/cipher_internal.h"

using namespace cipherimpl;

namespace {

// The expanded key: bf_encrypt and bf_decrypt mix p into the halves round by round, and s feeds F.
// bf_key_setup fills both, and the modes then only read them, so one schedule serves both
// directions.
struct BlowfishKey {
  uint32_t p[18];
  uint32_t s[4][256];
};

// Each byte of x, the most significant first, indexes its own S-box. The additions wrap modulo
// 2^32, and since + and ^ do not associate with each other, the grouping has to stay as it is.
inline uint32_t F(const BlowfishKey* k, uint32_t x) {
  return ((k->s[0][x >> 24] + k->s[1][(x >> 16) & 255]) ^ k->s[2][(x >> 8) & 255]) + k->s[3][x & 255];
}

// Each pass of the loop does two Feistel rounds with the halves in exchanged roles, so nothing is
// swapped inside it; the crossed stores at the end put the halves in output order.
inline void bf_encrypt(const BlowfishKey* k, uint32_t& l, uint32_t& r) {
  const uint32_t* p = k->p;
  uint32_t xl = l ^ p[0], xr = r;
  for (int i = 1; i < 16; i += 2) {
    xr ^= F(k, xl) ^ p[i];
    xl ^= F(k, xr) ^ p[i + 1];
  }
  xr ^= p[17];
  l = xr;
  r = xl;
}

// The same network with p taken from 17 down to 0. Each step XORs a half with a function of the
// other, unchanged half, so repeating the steps in reverse order cancels them and F needs no
// inverse.
inline void bf_decrypt(const BlowfishKey* k, uint32_t& l, uint32_t& r) {
  const uint32_t* p = k->p;
  uint32_t xl = l ^ p[17], xr = r;
  for (int i = 16; i > 1; i -= 2) {
    xr ^= F(k, xl) ^ p[i];
    xl ^= F(k, xr) ^ p[i - 1];
  }
  xr ^= p[0];
  l = xr;
  r = xl;
}

// The standard schedule, cycling through key[0..len).
void bf_key_setup(BlowfishKey* k, const uint8_t* key, size_t len) {
  std::memcpy(k->p, blowfish_init_p, sizeof k->p);
  std::memcpy(k->s, blowfish_init_s, sizeof k->s);
  size_t j = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t w = 0;
    // Key bytes enter each word most significant first. The 18 words take 72 bytes, so a 16-byte
    // key is gone through four and a half times. len must be at least 1, since key[j] is read
    // before the wrap test.
    for (int b = 0; b < 4; ++b) {
      w = w << 8 | key[j];
      j = j + 1 == len ? 0 : j + 1;
    }
    k->p[i] ^= w;
  }
  // l and r carry over from one encryption to the next, and each call already uses the entries
  // replaced so far, so the order of these 9 + 512 encryptions determines the result.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    bf_encrypt(k, l, r);
    k->p[i] = l;
    k->p[i + 1] = r;
  }
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 256; i += 2) {
      bf_encrypt(k, l, r);
      k->s[s][i] = l;
      k->s[s][i + 1] = r;
    }
  secure_wipe(&l, sizeof l);
  secure_wipe(&r, sizeof r);
}

// The two halves of a block in the byte order of the mode.
struct BigEndian {
  static uint32_t load(const uint8_t* p) { return load_be32(p); }
  static void store(uint8_t* p, uint32_t v) { store_be32(p, v); }
};
struct LittleEndian {
  static uint32_t load(const uint8_t* p) { return load_le32(p); }
  static void store(uint8_t* p, uint32_t v) { store_le32(p, v); }
};

template <typename E>
void cbc_enc(const BlowfishKey* k, uint32_t iv[2], uint8_t* buf, size_t len) {
  uint32_t l = iv[0], r = iv[1];
  for (size_t i = 0; i < len; i += 8) {
    l ^= E::load(buf + i);
    r ^= E::load(buf + i + 4);
    bf_encrypt(k, l, r);
    E::store(buf + i, l);
    E::store(buf + i + 4, r);
  }
  // The last ciphertext block becomes the next call's IV, so a stream may be split over calls at
  // any block boundary.
  iv[0] = l;
  iv[1] = r;
}
template <typename E>
void cbc_dec(const BlowfishKey* k, uint32_t iv[2], uint8_t* buf, size_t len) {
  uint32_t cl = iv[0], cr = iv[1];
  for (size_t i = 0; i < len; i += 8) {
    // The ciphertext is kept in xl and xr because the stores below overwrite it in place, and the
    // next block still needs it for chaining.
    uint32_t xl = E::load(buf + i), xr = E::load(buf + i + 4);
    uint32_t l = xl, r = xr;
    bf_decrypt(k, l, r);
    E::store(buf + i, l ^ cl);
    E::store(buf + i + 4, r ^ cr);
    cl = xl;
    cr = xr;
  }
  iv[0] = cl;
  iv[1] = cr;
}
void ctr(const BlowfishKey* k, uint32_t iv[2], uint8_t* buf, size_t len) {
  // The two IV words form one 64-bit counter, so a carry crosses between them: {0, 0xffffffff}
  // becomes {1, 0} after one block.
  uint64_t c = uint64_t(iv[0]) << 32 | iv[1];
  for (size_t i = 0; i < len; i += 8) {
    uint32_t l = uint32_t(c >> 32), r = uint32_t(c);
    bf_encrypt(k, l, r);
    store_be32(buf + i, load_be32(buf + i) ^ l);
    store_be32(buf + i + 4, load_be32(buf + i + 4) ^ r);
    ++c;
  }
  iv[0] = uint32_t(c >> 32);
  iv[1] = uint32_t(c);
}

// ---- SSH-2 -------------------------------------------------------------------

struct BlowfishContext {
  BlowfishKey k;
  uint32_t iv[2];
};
BlowfishContext* ctx(CipherContext* c) { return reinterpret_cast<BlowfishContext*>(c); }

CipherContext* bf_make() {
  auto* c = context_new<BlowfishContext>();
  uint8_t zero[16] = {};
  bf_key_setup(&c->k, zero, 16);
  return reinterpret_cast<CipherContext*>(c);
}
void bf_free(CipherContext* c) { context_free(ctx(c)); }
void bf_set_iv(CipherContext* c, const uint8_t* iv) {
  ctx(c)->iv[0] = load_be32(iv);
  ctx(c)->iv[1] = load_be32(iv + 4);
}
// The callback takes no length, so the key size is fixed by the template argument.
template <size_t KeyLen>
void bf_set_key(CipherContext* c, const uint8_t* key) {
  bf_key_setup(&ctx(c)->k, key, KeyLen);
}
bool bf_cbc_encrypt(CipherContext* c, uint8_t* buf, size_t len) {
  // A refused length returns before buf or the IV is touched, so the chain stays intact.
  if (!whole_blocks(len, 8)) return false;
  cbc_enc<BigEndian>(&ctx(c)->k, ctx(c)->iv, buf, len);
  return true;
}
bool bf_cbc_decrypt(CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  cbc_dec<BigEndian>(&ctx(c)->k, ctx(c)->iv, buf, len);
  return true;
}
bool bf_ctr_crypt(CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  ctr(&ctx(c)->k, ctx(c)->iv, buf, len);
  return true;
}

// ---- SSH-1 -------------------------------------------------------------------

struct Ssh1BlowfishContext {
  // Each direction has its own chaining value, so traffic one way does not disturb the other.
  BlowfishContext enc, dec;
};
Ssh1BlowfishContext* ctx1(Ssh1CipherContext* c) { return reinterpret_cast<Ssh1BlowfishContext*>(c); }

Ssh1CipherContext* ssh1_bf_make() {
  auto* c = context_new<Ssh1BlowfishContext>();
  uint8_t zero[16] = {};
  bf_key_setup(&c->enc.k, zero, 16);
  c->dec = c->enc;
  return reinterpret_cast<Ssh1CipherContext*>(c);
}
void ssh1_bf_free(Ssh1CipherContext* c) { context_free(ctx1(c)); }
void ssh1_bf_set_key(Ssh1CipherContext* c, const uint8_t* key) {
  Ssh1BlowfishContext* x = ctx1(c);
  bf_key_setup(&x->enc.k, key, SSH1_SESSION_KEY_LEN);
  x->enc.iv[0] = x->enc.iv[1] = 0;
  // Copying after the IV is cleared gives both directions the same schedule and starting value
  // without running the slow schedule twice.
  x->dec = x->enc;
}
bool ssh1_bf_encrypt(Ssh1CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  cbc_enc<LittleEndian>(&ctx1(c)->enc.k, ctx1(c)->enc.iv, buf, len);
  return true;
}
bool ssh1_bf_decrypt(Ssh1CipherContext* c, uint8_t* buf, size_t len) {
  if (!whole_blocks(len, 8)) return false;
  cbc_dec<LittleEndian>(&ctx1(c)->dec.k, ctx1(c)->dec.iv, buf, len);
  return true;
}

}  // namespace

// Counter mode XORs the same key stream both ways, so one function fills both crypt slots.
constexpr SshCipher ssh_blowfish_ctr = {bf_make,        bf_free,      bf_set_iv,
                                        bf_set_key<32>, bf_ctr_crypt, bf_ctr_crypt,
                                        "blowfish-ctr", 8,            256,
                                        0,              "Blowfish-256 SDCTR", 32};
constexpr SshCipher ssh_blowfish_cbc = {bf_make,        bf_free,        bf_set_iv,
                                        bf_set_key<16>, bf_cbc_encrypt, bf_cbc_decrypt,
                                        "blowfish-cbc", 8,              128,
                                        SSH_CIPHER_IS_CBC, "Blowfish-128 CBC", 16};
// SSH-1 keys Blowfish with the whole 32-byte session key; the name it has
// always been shown under says 128 all the same.
constexpr Ssh1Cipher ssh1_blowfish = {ssh1_bf_make,    ssh1_bf_free,    ssh1_bf_set_key,
                                      ssh1_bf_encrypt, ssh1_bf_decrypt, 8,
                                      "Blowfish-128 CBC"};
