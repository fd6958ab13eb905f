// HMAC (RFC 2104) and the SSH-2 MAC descriptors built on it.
#include <cstring>

#include "crypto/hash.h"
#include "crypto/hash_internal.h"
#include "crypto/mac.h"
#include "util/memory.h"
#include "util/secure.h"

using namespace hashimpl;

namespace {

// Compile-time adapter: the templates below reach a hash only through State, len, block and these
// four calls. len is the digest size in bytes; block is the input block size to which keys are
// padded.
struct Sha1Ops {
  using State = Sha1State;
  static constexpr size_t len = 20, block = 64;
  static void init(State* s) { sha1_init(s); }
  static void update(State* s, const void* p, size_t n) { sha1_update(s, p, n); }
  static void final(State* s, uint8_t* out) { sha1_final(s, out); }
  static void simple(const void* p, size_t n, uint8_t* out) { sha1_simple(p, n, out); }
};
struct Md5Ops {
  using State = Md5State;
  static constexpr size_t len = 16, block = 64;
  static void init(State* s) { md5_init(s); }
  static void update(State* s, const void* p, size_t n) { md5_update(s, p, n); }
  static void final(State* s, uint8_t* out) { md5_final(s, out); }
  static void simple(const void* p, size_t n, uint8_t* out) { md5_simple(p, n, out); }
};
struct Sha256Ops {
  using State = Sha256State;
  static constexpr size_t len = 32, block = 64;
  static void init(State* s) { sha256_init(s); }
  static void update(State* s, const void* p, size_t n) { sha256_update(s, p, n); }
  static void final(State* s, uint8_t* out) { sha256_final(s, out); }
  static void simple(const void* p, size_t n, uint8_t* out) { sha256_simple(p, n, out); }
};
struct Sha512Ops {
  using State = Sha512State;
  // SHA-512 works on 128-byte blocks where the other three use 64, so shared code must take the
  // size from H::block.
  static constexpr size_t len = 64, block = 128;
  static void init(State* s) { sha512_init(s); }
  static void update(State* s, const void* p, size_t n) { sha512_update(s, p, n); }
  static void final(State* s, uint8_t* out) { sha512_final(s, out); }
  static void simple(const void* p, size_t n, uint8_t* out) { sha512_simple(p, n, out); }
};

// Keys the two states from key[0..len), len <= the block size; the padding
// blocks are wiped afterwards since they are the key in thin disguise.
template <typename H>
void hmac_key(typename H::State* inner, typename H::State* outer, const uint8_t* key, size_t len) {
  uint8_t pad[H::block];
  std::memset(pad, 0x36, sizeof pad);
  // Bytes past len keep the plain pad value, which equals XORing in a zero-padded key: a 20-byte
  // key changes pad[0..20) and leaves pad[20..64) at 0x36. With len 0 the key pointer is never
  // read, so mac_make can pass null.
  for (size_t i = 0; i < len; ++i) pad[i] ^= key[i];
  H::init(inner);
  // Exactly one whole block goes in, so the resulting state can be copied for each message without
  // handling the key again.
  H::update(inner, pad, sizeof pad);
  // Refill first: pad still holds the key XORed with 0x36.
  std::memset(pad, 0x5c, sizeof pad);
  for (size_t i = 0; i < len; ++i) pad[i] ^= key[i];
  H::init(outer);
  H::update(outer, pad, sizeof pad);
  secure_wipe(pad, sizeof pad);
}

// Finishes a MAC: inner is a copy already fed with the message.
template <typename H>
void hmac_finish(typename H::State* inner, const typename H::State* outer, uint8_t* out) {
  uint8_t digest[H::len];
  H::final(inner, digest);
  // Work on a copy, so that a context's keyed outer state is unchanged for the next message.
  typename H::State o = *outer;
  H::update(&o, digest, H::len);
  H::final(&o, out);
  secure_wipe(digest, sizeof digest);
}

// One-shot HMAC with any key length (longer than a block: hashed first).
template <typename H>
void hmac_simple(const void* key, size_t key_len, const void* data, size_t len, uint8_t* out) {
  uint8_t hashed[H::len];
  const uint8_t* k = static_cast<const uint8_t*>(key);
  // A key of exactly one block is used as it is. With SHA-256, a 64-byte key goes in whole, while
  // a 65-byte key is replaced by its 32-byte digest.
  if (key_len > H::block) {
    H::simple(key, key_len, hashed);
    k = hashed;
    key_len = H::len;
  }
  typename H::State inner, outer;
  hmac_key<H>(&inner, &outer, k, key_len);
  H::update(&inner, data, len);
  hmac_finish<H>(&inner, &outer, out);
  secure_wipe(&outer, sizeof outer);
  secure_wipe(hashed, sizeof hashed);
}

// Both states have already absorbed their padded key block and stay fixed until the next
// mac_set_key, since mac_compute works on copies. The MacContext pointer handed out does not
// record H, so every function given it must be instantiated with the H that made it.
template <typename H>
struct HmacContext {
  typename H::State inner, outer;
};

template <typename H>
MacContext* mac_make() {
  // No constructor runs on this memory; the hmac_key call fills in both states.
  auto* c = static_cast<HmacContext<H>*>(mem_alloc(1, sizeof(HmacContext<H>)));
  // An unkeyed context still computes something defined (HMAC with an
  // empty key) rather than reading uninitialised states.
  hmac_key<H>(&c->inner, &c->outer, nullptr, 0);
  return reinterpret_cast<MacContext*>(c);
}

template <typename H>
void mac_free(MacContext* c) {
  if (!c) return;
  // Wipe before freeing, because the keyed states are enough to compute MACs without the key. The
  // size has to come from H, as the pointer's type does not tell which hash is inside.
  secure_wipe(c, sizeof(HmacContext<H>));
  mem_free(c);
}

// Reads exactly KeyLen bytes and replaces both states, so a context can be rekeyed. hmac_key does
// not shorten long keys, so KeyLen must not exceed H::block.
template <typename H, size_t KeyLen>
void mac_set_key(MacContext* mc, const uint8_t* key) {
  auto* c = reinterpret_cast<HmacContext<H>*>(mc);
  hmac_key<H>(&c->inner, &c->outer, key, KeyLen);
}

template <typename H>
void mac_compute(MacContext* mc, const uint8_t* buf, size_t len, uint32_t seq, uint8_t* out) {
  auto* c = reinterpret_cast<HmacContext<H>*>(mc);
  uint8_t seqbuf[4];
  // SSH-2 puts the packet sequence number in front of the data as four big-endian bytes, so seq 1
  // is hashed as 00 00 00 01. It is not sent, so both ends must count packets alike.
  store_be32(seqbuf, seq);
  typename H::State in = c->inner;
  H::update(&in, seqbuf, 4);
  H::update(&in, buf, len);
  hmac_finish<H>(&in, &c->outer, out);
}

// Writes the MAC directly after the data, so buf needs room for len + MacLen bytes. The full
// digest is computed and then cut: hmac-sha1-96 keeps the first 12 of 20 bytes.
template <typename H, size_t MacLen>
void mac_generate(MacContext* c, uint8_t* buf, size_t len, uint32_t seq) {
  uint8_t full[H::len];
  mac_compute<H>(c, buf, len, seq, full);
  std::memcpy(buf + len, full, MacLen);
  secure_wipe(full, sizeof full);
}

// Expects the received MAC at buf + len, where mac_generate puts it; len does not count the MAC.
// Returns 1 for a match and 0 otherwise.
template <typename H, size_t MacLen>
int mac_verify(MacContext* c, const uint8_t* buf, size_t len, uint32_t seq) {
  uint8_t full[H::len];
  mac_compute<H>(c, buf, len, seq, full);
  // Constant time: a forger learns nothing from how long a wrong MAC took.
  uint8_t diff = 0;
  // OR keeps every differing bit, so diff ends at zero only when all MacLen bytes agree.
  for (size_t i = 0; i < MacLen; ++i) diff |= full[i] ^ buf[len + i];
  secure_wipe(full, sizeof full);
  return diff == 0;
}

// KeyLen and MacLen are both compiled into the functions and stored as data, so the sizes a caller
// reads agree with those the code uses. The initialisers are positional and must follow the field
// order of SshMac.
template <typename H, size_t KeyLen, size_t MacLen>
constexpr SshMac make_mac(const char* ssh_name, const char* display_name, uint32_t flags = 0) {
  return SshMac{mac_make<H>,          mac_free<H>, mac_set_key<H, KeyLen>,
                mac_generate<H, MacLen>, mac_verify<H, MacLen>, ssh_name,
                MacLen,               display_name, KeyLen, flags};
}

}  // namespace

constexpr SshMac ssh_hmac_sha1 = make_mac<Sha1Ops, 20, 20>("hmac-sha1", "HMAC-SHA1");
constexpr SshMac ssh_hmac_sha1_96 = make_mac<Sha1Ops, 20, 12>("hmac-sha1-96", "HMAC-SHA1-96");
// Keyed with 16 bytes instead of 20 but carrying the same SSH name, so a lookup by name could not
// tell the two apart; ssh_mac_bug_compatible selects it by descriptor.
constexpr SshMac ssh_hmac_sha1_buggy =
    make_mac<Sha1Ops, 16, 20>("hmac-sha1", "bug-compatible HMAC-SHA1");
constexpr SshMac ssh_hmac_sha1_96_buggy =
    make_mac<Sha1Ops, 16, 12>("hmac-sha1-96", "bug-compatible HMAC-SHA1-96");
constexpr SshMac ssh_hmac_md5 = make_mac<Md5Ops, 16, 16>("hmac-md5", "HMAC-MD5");
// RFC 6668: the key is as long as the digest.
constexpr SshMac ssh_hmac_sha2_256 = make_mac<Sha256Ops, 32, 32>("hmac-sha2-256", "HMAC-SHA-256");
constexpr SshMac ssh_hmac_sha2_512 = make_mac<Sha512Ops, 64, 64>("hmac-sha2-512", "HMAC-SHA-512");
// Uses the same function instantiations as ssh_hmac_sha2_256; only the names and the flag differ.
// Whether the MAC covers plaintext or ciphertext is therefore up to the code that passes in buf.
constexpr SshMac ssh_hmac_sha2_256_etm = make_mac<Sha256Ops, 32, 32>(
    "hmac-sha2-256-etm@openssh.com", "HMAC-SHA-256 (encrypt-then-MAC)", SSH_MAC_IS_ETM);
constexpr SshMac ssh_hmac_sha2_512_etm = make_mac<Sha512Ops, 64, 64>(
    "hmac-sha2-512-etm@openssh.com", "HMAC-SHA-512 (encrypt-then-MAC)", SSH_MAC_IS_ETM);
constexpr SshMac ssh_hmac_sha1_etm = make_mac<Sha1Ops, 20, 20>(
    "hmac-sha1-etm@openssh.com", "HMAC-SHA1 (encrypt-then-MAC)", SSH_MAC_IS_ETM);
constexpr SshMac ssh_hmac_sha1_96_etm = make_mac<Sha1Ops, 20, 12>(
    "hmac-sha1-96-etm@openssh.com", "HMAC-SHA1-96 (encrypt-then-MAC)", SSH_MAC_IS_ETM);
constexpr SshMac ssh_hmac_md5_etm = make_mac<Md5Ops, 16, 16>(
    "hmac-md5-etm@openssh.com", "HMAC-MD5 (encrypt-then-MAC)", SSH_MAC_IS_ETM);

namespace {
// Narrower than catalogue: the SHA-2 and encrypt-then-MAC entries are absent here, yet
// ssh_mac_find finds them.
constexpr const SshMac* mac_list[] = {&ssh_hmac_sha1, &ssh_hmac_sha1_96, &ssh_hmac_md5};
constexpr const SshMac* catalogue[] = {
    &ssh_hmac_sha2_256_etm, &ssh_hmac_sha2_512_etm, &ssh_hmac_sha1_etm, &ssh_hmac_sha2_256,
    &ssh_hmac_sha2_512,     &ssh_hmac_sha1,         &ssh_hmac_sha1_96,  &ssh_hmac_md5,
    &ssh_hmac_sha1_96_etm,  &ssh_hmac_md5_etm};
}

std::span<const SshMac* const> ssh_macs() { return mac_list; }
std::span<const SshMac* const> ssh_mac_catalogue() { return catalogue; }

// Exact, case-sensitive match; null when the name is unknown. Names in catalogue are unique, so
// its order does not affect the result.
const SshMac* ssh_mac_find(std::string_view ssh_name) {
  for (const SshMac* m : catalogue)
    if (ssh_name == m->ssh_name) return m;
  return nullptr;
}

// Compares addresses, not names. A descriptor without a 16-byte-key twin comes back unchanged, as
// does null.
const SshMac* ssh_mac_bug_compatible(const SshMac* m) {
  if (m == &ssh_hmac_sha1) return &ssh_hmac_sha1_buggy;
  if (m == &ssh_hmac_sha1_96) return &ssh_hmac_sha1_96_buggy;
  return m;
}

void hmac_sha1_simple(const void* key, size_t key_len, const void* data, size_t len,
                      uint8_t out[20]) {
  hmac_simple<Sha1Ops>(key, key_len, data, len, out);
}

void hmac_sha256_simple(const void* key, size_t key_len, const void* data, size_t len,
                        uint8_t out[32]) {
  hmac_simple<Sha256Ops>(key, key_len, data, len, out);
}

void hmac_sha512_simple(const void* key, size_t key_len, const void* data, size_t len,
                        uint8_t out[64]) {
  hmac_simple<Sha512Ops>(key, key_len, data, len, out);
}

HmacMd5Context::~HmacMd5Context() { secure_wipe(this, sizeof *this); }

void hmac_md5_set_key(HmacMd5Context* c, const void* key, size_t key_len) {
  // Callers hash longer keys themselves; doing the same here (as RFC 2104
  // says) keeps a careless caller from getting a MAC of a cut-off key.
  uint8_t hashed[16];
  const uint8_t* k = static_cast<const uint8_t*>(key);
  // The sizes are MD5's block and digest: an 80-byte key becomes its 16-byte MD5, a 64-byte key
  // goes in unchanged.
  if (key_len > 64) {
    md5_simple(key, key_len, hashed);
    k = hashed;
    key_len = 16;
  }
  hmac_key<Md5Ops>(&c->inner, &c->outer, k, key_len);
  secure_wipe(hashed, sizeof hashed);
}

// Leaves the context as it was, so one keyed context serves many messages. Unlike mac_compute, it
// adds no sequence number.
void hmac_md5_compute(const HmacMd5Context* c, const void* data, size_t len, uint8_t out[16]) {
  Md5State in = c->inner;
  md5_update(&in, data, len);
  hmac_finish<Md5Ops>(&in, &c->outer, out);
}
