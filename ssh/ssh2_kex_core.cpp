// SSH-2 key exchange: negotiation, Diffie-Hellman (fixed groups and RFC 4419
// group exchange) and elliptic-curve Diffie-Hellman (RFC 5656 4), the
// host-key check, key derivation and NEWKEYS, strict mode, and the
// re-exchange triggers. See ssh2_kex_core.h for the states.
#include "ssh/ssh2_kex_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "crypto/cipher.h"
#include "crypto/ecc.h"
#include "crypto/nist_ecc.h"
#include "crypto/mlkem.h"
#include "crypto/sntrup761.h"
#include "crypto/mac.h"
#include "crypto/zlib.h"
#include "ssh/ident.h"
#include "ssh/packet.h"
#include "util/memory.h"
#include "util/texts.h"
#include "util/timer.h"

namespace {

// Runs the client side of the SSH-2 key exchange as a state machine that can stop at any packet or
// user question and resume. An offer built from the settings is matched against the server's
// KEXINIT, a shared secret and exchange hash come out of the chosen method, and the host key's
// signature over that hash is verified before the user is asked. Then NEWKEYS goes out, and each
// direction switches keys at its own NEWKEYS. Choices, hash and secret live in the object between
// packets, and byte counts, a timer or changed settings start the next round.
std::span<const SshKex* const> kex_family(int id) {
  switch (id) {
    case KEX_DHGEX: return ssh_kex_gex();
    case KEX_DHGROUP14: return ssh_kex_group14();
    case KEX_DHGROUP1: return ssh_kex_group1();
    case KEX_CURVE25519: return ssh_kex_curve25519();
    case KEX_DHGROUP16: return ssh_kex_group16();
    case KEX_DHGROUP18: return ssh_kex_group18();
    case KEX_ECDH: return ssh_kex_ecdh_nist();
    case KEX_MLKEM768: return ssh_kex_mlkem768x25519();
    case KEX_SNTRUP761: return ssh_kex_sntrup761x25519();
    default: return {};
  }
}

// Host-key signature algorithms as a current client orders them: Ed25519
// (RFC 8709), ECDSA (RFC 5656), then RSA with SHA-2 (RFC 8332; current
// OpenSSH offers nothing else for an RSA key), then the old ones.
constexpr const SshSignKey* kHostKeys[] = {&ssh_ed25519,        &ssh_ecdsa_nistp256,
                                           &ssh_ecdsa_nistp384, &ssh_ecdsa_nistp521,
                                           &ssh_rsa_sha512,     &ssh_rsa_sha256,
                                           &ssh_rsa,            &ssh_dss};

// MACs: encrypt-then-MAC over SHA-2 first, then SHA-2 (RFC 6668), then
// SHA-1 and the classic rest. Not a user setting.
constexpr const SshMac* kMacs[] = {&ssh_hmac_sha2_256_etm, &ssh_hmac_sha2_512_etm,
                                   &ssh_hmac_sha2_256,     &ssh_hmac_sha2_512,
                                   &ssh_hmac_sha1_etm,     &ssh_hmac_sha1,
                                   &ssh_hmac_sha1_96,      &ssh_hmac_md5};

// A null cipher counts as not AEAD.
bool is_aead(const SshCipher* c) { return c && (c->flags & SSH_CIPHER_IS_AEAD); }

template <class T>
std::string join_prefs(const std::vector<KexPref<T>>& v) {
  std::string s;
  for (const KexPref<T>& e : v) {
    // A null entry is the warning marker, which has no name on the wire.
    if (!e.alg) continue;
    if (!s.empty()) s += ',';
    s += e.alg->ssh_name;
  }
  return s;
}

// Server text for an error message: control bytes shown as '?', and no
// more than a screenful.
std::string printable(std::string_view t) {
  std::string s;
  for (char c : t.substr(0, 1024)) {
    // Through unsigned char a byte such as 0xE9 is 233 and is kept; as a negative char it would
    // pass the test for control bytes.
    unsigned char u = static_cast<unsigned char>(c);
    s += (u < 32 || u == 127) ? '?' : c;
  }
  return s;
}

// Most significant byte first, the order SSH uses for integers: 258 becomes 00 00 01 02.
void put_u32(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 24));
  v.push_back(uint8_t(x >> 16));
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void put_string(std::vector<uint8_t>& v, std::string_view s) {
  put_u32(v, uint32_t(s.size()));
  v.insert(v.end(), s.begin(), s.end());
}

// The server's KEXINIT lists, read in order.
struct ServerLists {
  // Views into the packet body, not copies, so the packet must outlive this structure.
  std::string_view list[10];
  // Tells a list the server left empty from one that could not be read; the error text shows them
  // differently.
  bool present[10] = {};
  bool first_follows = false;
};

// Reading stops at the first list that does not fit. That list and those after it stay empty and
// absent, so negotiation fails at the first one it needs.
void read_server_lists(std::span<const uint8_t> body, ServerLists* out) {
  size_t pos = 16;  // the cookie
  if (body.size() < pos) return;
  for (int i = 0; i < 10; i++) {
    if (body.size() - pos < 4) return;
    uint32_t n = uint32_t(body[pos]) << 24 | uint32_t(body[pos + 1]) << 16 |
                 uint32_t(body[pos + 2]) << 8 | body[pos + 3];
    // Compared with the bytes left rather than added to pos, so a huge length cannot wrap. With
    // 100 bytes and pos 16, 80 remain after the length field, and 81 is refused.
    if (n > body.size() - pos - 4) return;
    out->list[i] = std::string_view(reinterpret_cast<const char*>(body.data() + pos + 4), n);
    out->present[i] = true;
    pos += 4 + size_t(n);
  }
  // Reached only when all ten lists were read; otherwise the flag stays false.
  if (pos < body.size()) out->first_follows = body[pos] != 0;
}

std::string couldnt_agree(const char* what, const ServerLists& l, int i) {
  std::string s = "Couldn't agree a ";
  s += what;
  s += " (available: ";
  s += l.present[i] ? printable(l.list[i]) : std::string("(null)");
  s += ")";
  return s;
}

template <class T>
const T* pick(const std::vector<const T*>& ours, std::string_view theirs) {
  // Our order decides: the first of ours found anywhere in the server's list wins, whatever the
  // server prefers.
  for (const T* a : ours)
    if (name_in_list(a->ssh_name, theirs)) return a;
  return nullptr;
}

const SshCipher* pick_cipher(const std::vector<KexPref<SshCipher>>& ours, std::string_view theirs,
                             bool* warned) {
  // Turns true once the marker is passed. With ours as A, marker, B and a server that has only B,
  // B is returned and warned is true; with A on offer it is false.
  bool below = false;
  for (const KexPref<SshCipher>& e : ours) {
    if (!e.alg) {
      below = true;
      continue;
    }
    if (name_in_list(e.alg->ssh_name, theirs)) {
      *warned = below;
      return e.alg;
    }
  }
  return nullptr;
}

// Compression candidates match "none" as the absence of a compressor.
bool pick_comp(const std::vector<const SshCompressor*>& ours, std::string_view theirs,
               const SshCompressor** out) {
  // A null pointer is a valid result here, meaning no compression, so success is reported
  // separately through the bool.
  for (const SshCompressor* c : ours) {
    if (name_in_list(c ? c->ssh_name : "none", theirs)) {
      *out = c;
      return true;
    }
  }
  return false;
}

// Counts whole bytes after the first, then the used bits of the first. 256 bytes starting with
// 0x80 give 255 * 8 + 8 = 2048, and the same number with a zero byte in front gives 256 * 8 + 0 =
// 2048.
uint32_t bits_of_magnitude(std::span<const uint8_t> m) {
  if (m.empty()) return 0;
  uint32_t bits = uint32_t(m.size() - 1) * 8;
  for (uint8_t b = m[0]; b; b >>= 1) bits++;
  return bits;
}

}  // namespace

// ---- Negotiation -------------------------------------------------------------

Ssh2Offer ssh2_build_offer(const SessionConfig& cfg, unsigned bugs) {
  Ssh2Offer o;
  for (int i = 0; i < KEX_MAX; i++) {
    int id = cfg.KEX[i];
    if (id == KEX_WARN) {
      // A marker in the last place has nothing below it to warn about, so it is left out.
      if (i < KEX_MAX - 1) o.kex.push_back({nullptr});
      continue;
    }
    // One setting stands for a family of methods, which all take its place in the preference order
    // and lie on the same side of the marker.
    for (const SshKex* k : kex_family(id)) o.kex.push_back({k});
  }
  for (const SshSignKey* k : kHostKeys) o.hostkeys.push_back(k);
  for (int i = 0; i < CIPHER_MAX; i++) {
    int id = cfg.Cipher[i];
    if (id == CIPHER_WARN) {
      if (i < CIPHER_MAX - 1) o.ciphers.push_back({nullptr});
      continue;
    }
    // Single DES needs its own switch as well as its place in the list.
    if (id == CIPHER_DES && !cfg.SSH2DES) continue;
    const SshCipherFamily* f = ssh_cipher_family(id);
    if (!f) continue;
    for (const SshCipher* c : f->ciphers()) o.ciphers.push_back({c});
  }
  // For servers with the HMAC bug each MAC is swapped for its compatible variant; the order stays
  // the same.
  for (const SshMac* m : kMacs) o.macs.push_back((bugs & bug_hmac) ? ssh_mac_bug_compatible(m) : m);
  // Compression on: the delayed form first (nothing reaches the inflater
  // before the server has authenticated us), then the immediate one.
  if (cfg.Compression) {
    o.compression = {&ssh_zlib_openssh, &ssh_zlib, nullptr};
  } else {
    // Compression off still lists both methods after "none", so a server that insists on
    // compressing can be agreed with.
    o.compression = {nullptr, &ssh_zlib, &ssh_zlib_openssh};
  }
  return o;
}

std::string ssh2_kex_names(const Ssh2Offer& o) { return join_prefs(o.kex); }
std::string ssh2_cipher_names(const Ssh2Offer& o) { return join_prefs(o.ciphers); }
std::string ssh2_hostkey_names(const Ssh2Offer& o) {
  std::string s;
  for (const SshSignKey* k : o.hostkeys) {
    if (!s.empty()) s += ',';
    s += k->ssh_name;
  }
  return s;
}
std::string ssh2_mac_names(const Ssh2Offer& o) {
  std::string s;
  for (const SshMac* m : o.macs) {
    if (!s.empty()) s += ',';
    s += m->ssh_name;
  }
  return s;
}
std::string ssh2_compression_names(const Ssh2Offer& o) {
  std::string s;
  for (const SshCompressor* c : o.compression) {
    if (!s.empty()) s += ',';
    s += c ? c->ssh_name : "none";
  }
  return s;
}

// The result starts with the message type byte, because these same bytes go into the exchange hash
// later.
std::vector<uint8_t> ssh2_kexinit_payload(const Ssh2Offer& o, const uint8_t cookie[16]) {
  std::vector<uint8_t> v(17);
  v.reserve(1024);
  v[0] = SSH2_MSG_KEXINIT;
  memcpy(v.data() + 1, cookie, 16);
  std::string kex = ssh2_kex_names(o), hk = ssh2_hostkey_names(o), ci = ssh2_cipher_names(o),
              mac = ssh2_mac_names(o), comp = ssh2_compression_names(o);
  // RFC 8308: a pseudo-method asking the server for EXT_INFO (its
  // "server-sig-algs" lets authentication sign RSA keys with SHA-2).
  if (!kex.empty()) kex += ',';
  kex += "ext-info-c";
  if (o.offer_strict) {
    kex += ',';
    kex += kSsh2StrictClient;
  }
  put_string(v, kex);
  put_string(v, hk);
  put_string(v, ci);
  // Ciphers, MACs and compression are each listed twice, client to server and then server to
  // client; we offer the same for both.
  put_string(v, ci);
  put_string(v, mac);
  put_string(v, mac);
  put_string(v, comp);
  put_string(v, comp);
  // The two language lists are sent empty.
  put_string(v, "");
  put_string(v, "");
  v.push_back(0);  // first_kex_packet_follows
  put_u32(v, 0);
  return v;
}

std::string ssh2_negotiate(const Ssh2Offer& o, std::span<const uint8_t> body, Ssh2Choice* out) {
  // The choice is gathered in a local and stored only on success, so a failed negotiation leaves
  // the caller's previous choice as it was.
  Ssh2Choice c;
  ServerLists l;
  read_server_lists(body, &l);

  // Key exchange: the first of our methods the server has anywhere in its
  // list; a marker passed on the way means the user wants to be asked.
  bool below = false;
  for (const KexPref<SshKex>& e : o.kex) {
    if (!e.alg) {
      below = true;
      continue;
    }
    if (name_in_list(e.alg->ssh_name, l.list[0])) {
      c.kex = e.alg;
      c.warn_kex = below;
      break;
    }
  }
  if (!c.kex) return couldnt_agree("key exchange algorithm", l, 0);
  // The first real method we listed, skipping markers. A server that guesses right must have put
  // the same one first.
  const SshKex* our_first = nullptr;
  for (const KexPref<SshKex>& e : o.kex)
    if (e.alg) {
      our_first = e.alg;
      break;
    }
  c.guess_correct = our_first && name_first_in_list(our_first->ssh_name, l.list[0]);

  c.hostkey = pick(o.hostkeys, l.list[1]);
  if (!c.hostkey) return couldnt_agree("host key algorithm", l, 1);
  // Both the first key-exchange method and the first host-key algorithm must agree for the guess
  // to hold. The index 0 is valid because pick has just found an entry.
  c.guess_correct = c.guess_correct && name_first_in_list(o.hostkeys[0]->ssh_name, l.list[1]);

  c.cipher_cs = pick_cipher(o.ciphers, l.list[2], &c.warn_cscipher);
  if (!c.cipher_cs) return couldnt_agree("client-to-server cipher", l, 2);
  c.cipher_sc = pick_cipher(o.ciphers, l.list[3], &c.warn_sccipher);
  if (!c.cipher_sc) return couldnt_agree("server-to-client cipher", l, 3);

  // An AEAD cipher brings its own tag: the MAC lists are not consulted for
  // its direction (RFC 5647 5.1; OpenSSH does the same).
  if (!is_aead(c.cipher_cs)) {
    // Left null for an AEAD cipher, and later code takes the null to mean that no MAC key is
    // derived.
    c.mac_cs = pick(o.macs, l.list[4]);
    if (!c.mac_cs) return couldnt_agree("client-to-server MAC algorithm", l, 4);
  }
  if (!is_aead(c.cipher_sc)) {
    c.mac_sc = pick(o.macs, l.list[5]);
    if (!c.mac_sc) return couldnt_agree("server-to-client MAC algorithm", l, 5);
  }

  if (!pick_comp(o.compression, l.list[6], &c.comp_cs))
    return couldnt_agree("client-to-server compression method", l, 6);
  if (!pick_comp(o.compression, l.list[7], &c.comp_sc))
    return couldnt_agree("server-to-client compression method", l, 7);

  // A packet sent on a wrong guess has to be thrown away. If the server announces one and lists
  // another method first than we do, the next packet is dropped; if the firsts agree, it is used.
  c.ignore_next_packet = l.first_follows && !c.guess_correct;
  // The server signals strict mode by a pseudo-method in its key-exchange list, so an ordinary
  // name search finds it.
  c.server_strict = name_in_list(kSsh2StrictServer, l.list[0]);
  *out = c;
  return std::string();
}

// ---- Hash helpers ------------------------------------------------------------

SecureVector<uint8_t> ssh2_mpint_bytes(const MpInt& x) {
  // A set top bit would make the number negative on the wire, so a zero byte goes in front: 0x80
  // has 8 bits and becomes 00 00 00 02 00 80, while 0x7F needs no padding. Zero is the length 0
  // with no bytes after it.
  uint32_t bits = mp_bitcount(x);
  size_t n = (bits + 7) / 8;
  bool pad = bits && bits % 8 == 0;
  size_t len = n + (pad ? 1 : 0);
  SecureVector<uint8_t> v(4 + len);
  v[0] = uint8_t(len >> 24);
  v[1] = uint8_t(len >> 16);
  v[2] = uint8_t(len >> 8);
  v[3] = uint8_t(len);
  if (n) mp_to_bytes(x, v.data() + 4 + (pad ? 1 : 0), n);
  return v;
}

void ssh2_derive_key(const SshHash* h, std::span<const uint8_t> k,
                     std::span<const uint8_t> exchange_hash, char x,
                     std::span<const uint8_t> session_id, bool omit_k, uint8_t* out,
                     size_t out_len) {
  if (!out_len) return;
  // Whole blocks go into a wiped buffer; out gets what it asked for.
  size_t blocks = (out_len + h->hash_len - 1) / h->hash_len;
  // Rounded up to whole hash blocks: 48 bytes from a 32-byte hash take (48 + 31) / 32 = 2 blocks,
  // and 16 of the 64 bytes go unused.
  SecureVector<uint8_t> material(blocks * h->hash_len);
  HashHandle a(h);
  // k is already in wire form with its length. It is left out for servers with the key derivation
  // bug, which hash without it.
  if (!omit_k) a.update(k.data(), k.size());
  a.update(exchange_hash.data(), exchange_hash.size());
  uint8_t letter = uint8_t(x);
  a.update(&letter, 1);
  a.update(session_id.data(), session_id.size());
  a.final(material.data());
  for (size_t i = 1; i < blocks; i++) {
    HashHandle b(h);
    if (!omit_k) b.update(k.data(), k.size());
    b.update(exchange_hash.data(), exchange_hash.size());
    // Each further block hashes all the blocks before it, in place of the letter and the session
    // identifier.
    b.update(material.data(), i * h->hash_len);
    b.final(material.data() + i * h->hash_len);
  }
  memcpy(out, material.data(), out_len);
}

// This form writes two full hash blocks, so out must have room for twice the hash length.
void ssh2_derive_key(const SshHash* h, std::span<const uint8_t> k,
                     std::span<const uint8_t> exchange_hash, char x,
                     std::span<const uint8_t> session_id, bool omit_k, uint8_t* out) {
  ssh2_derive_key(h, k, exchange_hash, x, session_id, omit_k, out, 2 * size_t(h->hash_len));
}

std::string ssh2_sha256_fingerprint(std::span<const uint8_t> blob) {
  uint8_t d[32];
  sha256_simple(blob.data(), blob.size(), d);
  std::string s = "SHA256:";
  // 32 bytes make ten groups of three and one of two. That is 44 base64 characters, of which the
  // final '=' is dropped, leaving 43.
  for (size_t i = 0; i < sizeof d; i += 3) {
    int n = sizeof d - i < 3 ? int(sizeof d - i) : 3;
    char g[4];
    base64_encode_group(d + i, n, g);
    for (int j = 0; j < 4 && g[j] != '='; j++) s += g[j];
  }
  return s;
}

// ---- The routine -------------------------------------------------------------

// Every public entry goes through one: a pending unfreeze happens as the
// very last step, so that data processed by it meets a settled state.
class Ssh2Kex::Entry {
 public:
  // Entries nest, for example when apply_settings calls request_rekey; the depth lets only the
  // outermost one unfreeze.
  explicit Entry(Ssh2Kex& k) : k_(k) { k_.depth_++; }
  ~Entry() {
    if (--k_.depth_ == 0 && k_.unfreeze_on_return_) {
      // Cleared before the call, because unfreezing can bring packets back into handle_packet,
      // whose own guard would otherwise unfreeze a second time.
      k_.unfreeze_on_return_ = false;
      k_.host_.unfreeze();
    }
  }

 private:
  Ssh2Kex& k_;
};

Ssh2Kex::Ssh2Kex(Ssh2KexHost& host) : host_(host) {}

Ssh2Kex::~Ssh2Kex() {
  // Timers hold this object as their context, so they must be forgotten before it goes away.
  timer_forget_context(this);
  secure_wipe(h_, sizeof h_);
  secure_wipe(session_id_, sizeof session_id_);
}

void Ssh2Kex::logf(const char* format, ...) {
  // Longer texts are cut at 511 characters.
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  host_.log_event(buf);
}

// The state changes before the host is told, so a call that comes back during fatal() finds Failed
// and does nothing.
void Ssh2Kex::fail(const char* text) {
  state_ = State::Failed;
  clear_dh();
  host_.fatal(text);
}

void Ssh2Kex::clear_dh() {
  // The context is freed through the method that made it, so this must run before choice_ is
  // replaced. The pointer is then nulled, which makes a second call harmless.
  if (ecdh_) choice_.kex->ecdh->free_context(ecdh_);
  ecdh_ = nullptr;
  k_wire_.wipe_clear();
  dh_.reset();
  e_.reset();
  f_.reset();
  k_.reset();
  p_.reset();
  g_.reset();
  hostkey_.reset();
  exhash_ = HashHandle();
}

// Hashes the length first, as on the wire, so that neighbouring fields cannot run into each other.
void Ssh2Kex::hash_string(std::span<const uint8_t> s) {
  hash_u32(uint32_t(s.size()));
  exhash_.update(s.data(), s.size());
}
void Ssh2Kex::hash_u32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  exhash_.update(b, 4);
}
void Ssh2Kex::hash_mpint(const MpInt& x) {
  SecureVector<uint8_t> v = ssh2_mpint_bytes(x);
  exhash_.update(v.data(), v.size());
}

void Ssh2Kex::start() {
  Entry guard(*this);
  // The limit is read on every call, but a KEXINIT goes out only if no exchange has begun yet.
  max_data_ = parse_size(host_.config().RekeyBytes);
  if (state_ == State::BuildKexinit) begin_exchange();
}

// Sends our KEXINIT, whoever asked for the exchange. It fills offer_ and our_kexinit_, which
// on_server_kexinit needs for matching and hashing, so it must run first.
void Ssh2Kex::begin_exchange() {
  host_.set_kex_naming(0);
  if (!first_done_ && !in_progress_) choice_ = Ssh2Choice();
  offer_ = ssh2_build_offer(host_.config(), host_.remote_bugs());
  // The strict marker is offered only until the first NEWKEYS has arrived, since the first
  // exchange settles the mode for the whole connection.
  offer_.offer_strict = !initial_newkeys_;
  // From here ordinary packets wait until our new keys are in place; the exchange's own messages
  // go through send_now.
  host_.set_queueing(true);
  in_progress_ = true;
  uint8_t cookie[16];
  host_.random(cookie, sizeof cookie);
  our_kexinit_ = ssh2_kexinit_payload(offer_, cookie);
  SshPacket p(SSH2_MSG_KEXINIT);  // holds the type byte; the rest follows
  // The packet already holds the type byte, so the copy starts one byte into the payload.
  p.bytes().insert(p.bytes().end(), our_kexinit_.begin() + 1, our_kexinit_.end());
  host_.send_now(std::move(p));
  state_ = State::AwaitServerKexinit;
}

// True means that the packet was not for the exchange, or that this NEWKEYS finished it and the
// state is Idle again. In every other case, failures included, the answer is false.
bool Ssh2Kex::handle_packet(SshPacket& p) {
  Entry guard(*this);
  switch (state_) {
    case State::Failed:
      return false;
    case State::Idle:
      if (p.type() != SSH2_MSG_KEXINIT) return true;
      host_.log_event("Server initiated key re-exchange");
      // The server asked first, so our own KEXINIT has to go out before its lists can be matched
      // against our offer.
      begin_exchange();
      on_server_kexinit(p);
      return false;
    case State::BuildKexinit:
      // The server's packet came before start() was called; our KEXINIT is sent now and the packet
      // is handled as usual.
      begin_exchange();
      [[fallthrough]];
    case State::AwaitServerKexinit:
      if (p.type() != SSH2_MSG_KEXINIT) {
        fail("expected key exchange packet from server");
        return false;
      }
      on_server_kexinit(p);
      return false;
    case State::AwaitKexWarningAnswer:
    case State::AwaitCsCipherWarningAnswer:
    case State::AwaitScCipherWarningAnswer:
      fail("Unexpected data from server while waiting for user response");
      return false;
    case State::AwaitHostKeyAnswer:
      fail("Unexpected data from server while waiting for user host key response");
      return false;
    case State::DropGuessedPacket:
      // The packet that arrived is the server's wrong guess. It is dropped unread, and the
      // exchange starts with our own first message.
      send_dh_request();
      return false;
    case State::AwaitGroup:
      // Tried once: with gex_old_ set, a second UNIMPLEMENTED falls through to the failure below.
      // The flag stays set, so later exchanges use the old form at once.
      if (p.type() == SSH2_MSG_UNIMPLEMENTED && !gex_old_) {
        // An old server that only knows the single-number request of the
        // first group-exchange drafts (RFC 4419 5 keeps it for them).
        gex_old_ = true;
        host_.log_event("Server refused the group-exchange request; trying the old form");
        send_gex_request();
        return false;
      }
      if (p.type() != SSH2_MSG_KEX_DH_GEX_GROUP) {
        fail("expected key exchange group packet from server");
        return false;
      }
      on_group(p);
      return false;
    case State::AwaitReply: {
      // The methods share message numbers, so the expected type comes from the method agreed on. A
      // method without a fixed prime is a group exchange.
      bool ecdh = choice_.kex->method == SSH_KEX_ECDH;
      uint8_t want = ecdh                ? SSH2_MSG_KEX_ECDH_REPLY
                     : choice_.kex->prime ? SSH2_MSG_KEXDH_REPLY
                                          : SSH2_MSG_KEX_DH_GEX_REPLY;
      if (p.type() != want) {
        fail("expected key exchange reply packet from server");
        return false;
      }
      if (ecdh)
        on_ecdh_reply(p);
      else
        on_reply(p);
      return false;
    }
    case State::AwaitNewkeys:
      if (p.type() != SSH2_MSG_NEWKEYS) {
        fail("expected new-keys packet from server");
        return false;
      }
      on_newkeys();
      // False when a deferred re-exchange has started at once; the true answer then waits for that
      // one to finish.
      return state_ == State::Idle;
  }
  return false;
}

void Ssh2Kex::on_server_kexinit(SshPacket& p) {
  std::string err = ssh2_negotiate(offer_, p.body(), &choice_);
  if (!err.empty()) {
    fail(err.c_str());
    return;
  }
  if (!initial_newkeys_) {
    // Only the first exchange decides; later lists are not looked at.
    strict_ = choice_.server_strict;
    if (strict_) host_.log_event("Server supports strict key exchange");
    // Strict mode: the server's KEXINIT must be the very first packet it
    // sent (nothing may have been slipped in ahead of it).
    if (strict_ && p.sequence() != 0) {
      fail("Strict key exchange: the server sent other packets before its KEXINIT");
      return;
    }
  }
  // The exchange hash starts with both identification lines and both
  // KEXINIT payloads; the server's is kept only inside the hash.
  exhash_ = HashHandle(choice_.kex->hash);
  auto str = [](const std::string& s) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  hash_string(str(host_.our_version()));
  hash_string(str(host_.server_version()));
  hash_string(our_kexinit_);
  // The packet's own header is skipped, so the server's payload is hashed in the same form as
  // ours, type byte first.
  hash_string(std::span<const uint8_t>(p.bytes()).subspan(SshPacket::kHeader));
  run_warnings(0);
}

// Asks about each weak choice in turn: kex, then each cipher direction.
void Ssh2Kex::run_warnings(int from) {
  // One row for each possible question: whether to ask, what to show, where to wait and what to
  // report on refusal.
  struct Q {
    bool want;
    const char* kind;
    const char* name;
    State wait;
    const char* refusal;
  };
  const Q qs[3] = {
      {choice_.warn_kex, "key-exchange algorithm", choice_.kex->ssh_name,
       State::AwaitKexWarningAnswer, "User aborted at kex warning"},
      {choice_.warn_cscipher, "client-to-server cipher", choice_.cipher_cs->ssh_name,
       State::AwaitCsCipherWarningAnswer, "User aborted at cipher warning"},
      {choice_.warn_sccipher, "server-to-client cipher", choice_.cipher_sc->ssh_name,
       State::AwaitScCipherWarningAnswer, "User aborted at cipher warning"},
  };
  // Starting at from lets answer() resume after the question just settled, without asking it
  // again.
  for (int i = from; i < 3; i++) {
    if (!qs[i].want) continue;
    host_.freeze();
    int r = host_.confirm_weak_algorithm(qs[i].kind, qs[i].name);
    // Negative means the answer comes later through answer(), zero is a refusal, and a positive
    // value is consent given at once.
    if (r < 0) {
      state_ = qs[i].wait;
      // An earlier question in this loop may have been accepted at once and set the flag.
      // Unfreezing now would let packets in while this question is open.
      unfreeze_on_return_ = false;  // still waiting
      return;
    }
    if (r == 0) {
      state_ = State::Failed;
      clear_dh();
      host_.disconnect(qs[i].refusal, nullptr, 0, true);
      return;
    }
    unfreeze_on_return_ = true;
  }
  start_hash_and_dh();
}

void Ssh2Kex::start_hash_and_dh() {
  // nbits: the stronger cipher's key, no more than the hash can carry.
  uint32_t a = choice_.cipher_cs->key_bits, b = choice_.cipher_sc->key_bits;
  // For example, a 256-bit cipher with SHA-1 gives 256 capped at 20 * 8 = 160, and with SHA-256 it
  // stays 256.
  nbits_ = a > b ? a : b;
  uint32_t cap = choice_.kex->hash->hash_len * 8;
  if (nbits_ > cap) nbits_ = cap;
  if (choice_.ignore_next_packet) {
    // Nothing is sent yet; the next packet to arrive moves the exchange on from this state.
    state_ = State::DropGuessedPacket;
    return;
  }
  send_dh_request();
}

void Ssh2Kex::send_dh_request() {
  if (choice_.kex->method == SSH_KEX_ECDH) {
    send_ecdh_init();
    return;
  }
  if (!choice_.kex->prime) {
    host_.log_event("Doing Diffie-Hellman group exchange");
    host_.set_kex_naming(kNameDhGex);
    // RFC 4419 3: min, preferred, max. Servers refuse a maximum below 2048
    // and answer the old single-number request with UNIMPLEMENTED.
    uint32_t pbits = nbits_ ? 512u << ((nbits_ - 1) / 64) : kSsh2GexMinBits;
    // A 128-bit key gives 512 << 1 = 1024, which is raised to the 2048 floor; a 256-bit key gives
    // 512 << 3 = 4096. The test for zero above keeps nbits_ - 1 from wrapping.
    if (pbits < kSsh2GexMinBits) pbits = kSsh2GexMinBits;
    if (pbits > kSsh2GexMaxBits) pbits = kSsh2GexMaxBits;
    // The three numbers are kept in members because on_reply must hash exactly what was sent.
    gex_min_ = kSsh2GexMinBits;
    gex_n_ = pbits;
    gex_max_ = kSsh2GexMaxBits;
    send_gex_request();
    return;
  }
  host_.set_kex_naming(kNameDhGroup);
  dh_ = dh_setup_group(choice_.kex);
  logf("Using Diffie-Hellman with standard group \"%s\"", choice_.kex->group_name);
  send_dh_init();
}

void Ssh2Kex::send_gex_request() {
  if (gex_old_) {
    // The old request carries the preferred size alone, so the bounds reach the server only in the
    // new form. on_group enforces them in both cases.
    SshPacket p(SSH2_MSG_KEX_DH_GEX_REQUEST_OLD);
    p.add_u32(gex_n_);
    host_.send_now(std::move(p));
  } else {
    SshPacket p(SSH2_MSG_KEX_DH_GEX_REQUEST);
    p.add_u32(gex_min_);
    p.add_u32(gex_n_);
    p.add_u32(gex_max_);
    host_.send_now(std::move(p));
  }
  state_ = State::AwaitGroup;
}

void Ssh2Kex::on_group(SshPacket& p) {
  std::span<const uint8_t> pm = p.get_mpint();
  std::span<const uint8_t> gm = p.get_mpint();
  if (!p.ok()) {
    fail("unable to read mp-ints from incoming group packet");
    return;
  }
  // Bounded before any arithmetic: groups outside RFC 8270's floor and our
  // ceiling are refused, whatever the server thinks.
  uint32_t bits = bits_of_magnitude(pm);
  if (bits < kSsh2GexMinBits) {
    fail("Diffie-Hellman group from server is smaller than 2048 bits");
    return;
  }
  if (bits > kSsh2GexMaxBits) {
    fail("Diffie-Hellman group from server is larger than 8192 bits");
    return;
  }
  // A generator with more bytes than the prime cannot be a member of the group.
  if (gm.size() > pm.size()) {
    fail("Diffie-Hellman group from server has an invalid generator");
    return;
  }
  p_ = mp_from_bytes(pm.data(), pm.size());
  g_ = mp_from_bytes(gm.data(), gm.size());
  if (ErrorText e = dh_setup_gex(*p_, *g_, &dh_)) {
    fail(e);
    return;
  }
  send_dh_init();
}

void Ssh2Kex::send_dh_init() {
  logf("Doing Diffie-Hellman key exchange with hash %s", choice_.kex->hash->display_name);
  host_.set_busy_status(2);
  // The private exponent is sized at twice the security wanted: 256 bits ask for 512.
  e_ = dh_create_e(dh_.get(), nbits_ * 2);
  SshPacket p(choice_.kex->prime ? SSH2_MSG_KEXDH_INIT : SSH2_MSG_KEX_DH_GEX_INIT);
  SecureVector<uint8_t> ebytes = ssh2_mpint_bytes(*e_);
  // The four length bytes are cut off, because add_mpint takes the number alone.
  p.add_mpint(std::span<const uint8_t>(ebytes).subspan(4));
  host_.send_now(std::move(p));
  host_.set_busy_status(1);
  state_ = State::AwaitReply;
}

void Ssh2Kex::on_reply(SshPacket& p) {
  host_.set_busy_status(2);
  std::span<const uint8_t> blob = p.get_string();
  std::span<const uint8_t> fm = p.get_mpint();
  if (!p.ok()) {
    host_.set_busy_status(0);
    fail("unable to parse key exchange reply packet");
    return;
  }
  std::span<const uint8_t> sig = p.get_string();  // checked by the verify below
  // The size is bounded before the value is turned into a number, so the server cannot make us
  // calculate with an enormous one.
  if (bits_of_magnitude(fm) > kSsh2GexMaxBits) {
    host_.set_busy_status(0);
    fail("Diffie-Hellman value from server is out of range");
    return;
  }
  f_ = mp_from_bytes(fm.data(), fm.size());
  if (ErrorText e = dh_find_k(dh_.get(), *f_, &k_)) {
    host_.set_busy_status(0);
    fail(e);
    return;
  }
  host_.set_busy_status(0);

  // The order from here on is part of the protocol: host key, group parameters if any, our value,
  // the server's value, then the secret. Any change gives another hash, and the signature check
  // fails.
  hash_string(blob);
  if (!choice_.kex->prime) {
    // RFC 4419 3 and 5: the old request hashes its one number alone.
    if (!gex_old_) hash_u32(gex_min_);
    hash_u32(gex_n_);
    if (!gex_old_) hash_u32(gex_max_);
    hash_mpint(*p_);
    hash_mpint(*g_);
  }
  hash_mpint(*e_);
  hash_mpint(*f_);
  k_wire_ = ssh2_mpint_bytes(*k_);
  exhash_.update(k_wire_.data(), k_wire_.size());
  h_len_ = choice_.kex->hash->hash_len;
  exhash_.final(h_);
  dh_.reset();  // the private exponent goes at once
  check_host_key(blob, sig);
}

// RFC 5656 4 (and RFC 8731 for Curve25519): Q_C goes as a string; the reply
// is K_S, Q_S and the signature; H covers K_S, Q_C, Q_S and K. The hybrid
// exchanges use the same messages with a longer reply and K as a string.
void Ssh2Kex::send_ecdh_init() {
  const SshEcdh* ec = choice_.kex->ecdh;
  host_.set_kex_naming(kNameEcdh);
  logf("Doing %s key exchange with hash %s", ec->display_name, choice_.kex->hash->display_name);
  host_.set_busy_status(2);
  // The context holds the private key until the reply is handled or clear_dh frees it.
  ecdh_ = ec->make_context();
  SecureVector<uint8_t> q(ec->public_len);
  ec->public_key(ecdh_, q.data());
  SshPacket p(SSH2_MSG_KEX_ECDH_INIT);
  p.add_string(std::span<const uint8_t>(q.data(), q.size()));
  host_.send_now(std::move(p));
  host_.set_busy_status(1);
  state_ = State::AwaitReply;
}

void Ssh2Kex::on_ecdh_reply(SshPacket& p) {
  const SshEcdh* ec = choice_.kex->ecdh;
  host_.set_busy_status(2);
  std::span<const uint8_t> blob = p.get_string();
  std::span<const uint8_t> qs = p.get_string();
  std::span<const uint8_t> sig = p.get_string();
  if (!p.ok()) {
    host_.set_busy_status(0);
    fail("unable to parse key exchange reply packet");
    return;
  }
  // peer_len is set when the server's value differs in size from ours; zero means that both have
  // the same length.
  uint32_t want = ec->peer_len ? ec->peer_len : ec->public_len;
  if (qs.size() != want) {
    host_.set_busy_status(0);
    fail("Server's key exchange value has the wrong length");
    return;
  }
  SecureVector<uint8_t> secret(ec->secret_len);
  if (ErrorText e = ec->shared_secret(ecdh_, qs, secret.data())) {
    host_.set_busy_status(0);
    fail(e);
    return;
  }
  host_.set_busy_status(0);
  // K: a string as it stands for the hybrids; otherwise the big-endian
  // bytes as an mpint (leading zeros dropped, a zero put before a set top
  // bit; RFC 8731 3.1).
  if (ec->secret_as_string) {
    // Four bytes are reserved for the length and the secret follows unchanged, so its leading
    // zeros count here.
    k_wire_.assign(4, 0);
    uint32_t n = ec->secret_len;
    k_wire_[0] = uint8_t(n >> 24);
    k_wire_[1] = uint8_t(n >> 16);
    k_wire_[2] = uint8_t(n >> 8);
    k_wire_[3] = uint8_t(n);
    k_wire_.insert(k_wire_.end(), secret.begin(), secret.end());
  } else {
    MpPtr k = mp_from_bytes(secret.data(), secret.size());
    k_wire_ = ssh2_mpint_bytes(*k);
  }
  // Our public value is taken from the context again for the hash, so this has to happen before
  // the context is freed.
  SecureVector<uint8_t> q(ec->public_len);
  ec->public_key(ecdh_, q.data());
  ec->free_context(ecdh_);  // the private key goes at once
  ecdh_ = nullptr;
  hash_string(blob);
  hash_string(std::span<const uint8_t>(q.data(), q.size()));
  hash_string(qs);
  exhash_.update(k_wire_.data(), k_wire_.size());
  h_len_ = choice_.kex->hash->hash_len;
  exhash_.final(h_);
  check_host_key(blob, sig);
}

void Ssh2Kex::check_host_key(std::span<const uint8_t> blob, std::span<const uint8_t> sig) {
  // A key blob that cannot be read gives null and ends in the same failure as a bad signature. The
  // user is asked only about a key that has signed this exchange's hash.
  hostkey_.reset(choice_.hostkey->new_public(blob));
  if (!hostkey_ ||
      !choice_.hostkey->verify_signature(hostkey_.get(), sig, std::span<const uint8_t>(h_, h_len_))) {
    fail("Server's host key did not match the signature supplied");
    return;
  }

  // Nothing accepts a key but the user's (or the cache's) verdict.
  // The question shows both fingerprints: the MD5 form and OpenSSH's
  // SHA-256 one, which is what current servers' administrators see.
  char* fp = choice_.hostkey->fingerprint(hostkey_.get());
  char* text = choice_.hostkey->format_key(hostkey_.get());
  // Copied into a member because after_host_key may log it much later, when fp has long been
  // freed.
  pending_fingerprint_ = fp;
  pending_sha256_ = ssh2_sha256_fingerprint(blob);
  std::string both = pending_fingerprint_ + "\n" + pending_sha256_;
  host_.freeze();
  state_ = State::AwaitHostKeyAnswer;
  int r = host_.verify_host_key(host_.host_name(), host_.port(), choice_.hostkey->cache_type, text,
                                both.c_str());
  mem_free(fp);
  mem_free(text);
  // With a negative result the exchange rests here until answer() arrives; otherwise the verdict
  // is used at once.
  if (r < 0) {
    unfreeze_on_return_ = false;  // still waiting
    return;
  }
  after_host_key(r);
}

// Both paths end here, the immediate verdict and the one that comes through answer(). Nothing is
// sent under new keys before this point.
void Ssh2Kex::after_host_key(int result) {
  if (result == 0) {
    state_ = State::Failed;
    clear_dh();
    host_.disconnect("User aborted at host key verification", nullptr, 0, true);
    return;
  }
  unfreeze_on_return_ = true;
  // The first exchange hash becomes the session identifier and stays so through every re-exchange.
  // It is set before install, which puts it into the key derivation.
  if (!session_id_len_) {
    host_.log_event("Host key fingerprint is:");
    host_.log_event(pending_fingerprint_.c_str());
    host_.log_event(pending_sha256_.c_str());
    memcpy(session_id_, h_, h_len_);
    session_id_len_ = h_len_;
  }
  // NEWKEYS still goes out under the old keys. Then the new ones are installed, and only then are
  // the waiting packets released, so that they travel under the new keys.
  host_.send_now(SshPacket(SSH2_MSG_NEWKEYS));
  out_count_ = 0;
  install(true);
  host_.dequeue();
  state_ = State::AwaitNewkeys;
}

// Derives and installs one direction. The letters keep the values apart: A, C and E are IV, key
// and MAC key towards the server, and B, D and F are the same towards us.
void Ssh2Kex::install(bool outgoing) {
  const SshHash* h = choice_.kex->hash;
  const SecureVector<uint8_t>& k = k_wire_;
  bool omit = (host_.remote_bugs() & bug_derive_key) != 0;
  std::span<const uint8_t> hh(h_, h_len_), sid(session_id_, session_id_len_);
  Ssh2DirectionKeys d;
  d.cipher = outgoing ? choice_.cipher_cs : choice_.cipher_sc;
  d.mac = outgoing ? choice_.mac_cs : choice_.mac_sc;
  d.compressor = outgoing ? choice_.comp_cs : choice_.comp_sc;
  d.reset_sequence = strict_;
  size_t key_len = d.cipher->key_len;
  // An AEAD cipher states its own IV length; the others use one cipher block.
  size_t iv_len = is_aead(d.cipher) ? d.cipher->iv_len : d.cipher->block_size;
  size_t mac_len = d.mac ? d.mac->key_len : 0;
  // Every length comes from our own descriptors; the buffers fit them all.
  if (key_len > kSsh2MaxDerived) key_len = kSsh2MaxDerived;
  if (iv_len > kSsh2MaxDerived) iv_len = kSsh2MaxDerived;
  if (mac_len > kSsh2MaxDerived) mac_len = kSsh2MaxDerived;
  uint8_t key[kSsh2MaxDerived], iv[kSsh2MaxDerived], mk[kSsh2MaxDerived];
  ssh2_derive_key(h, k, hh, outgoing ? 'C' : 'D', sid, omit, key, key_len);
  ssh2_derive_key(h, k, hh, outgoing ? 'A' : 'B', sid, omit, iv, iv_len);
  // With an AEAD cipher mac_len is 0, the derivation returns at once, and the MAC key is an empty
  // span.
  ssh2_derive_key(h, k, hh, outgoing ? 'E' : 'F', sid, omit, mk, mac_len);
  // The spans point into local buffers that are wiped after the host call, so the host must not
  // hold on to them.
  d.key = std::span<const uint8_t>(key, key_len);
  d.iv = std::span<const uint8_t>(iv, iv_len);
  d.mac_key = std::span<const uint8_t>(mk, mac_len);
  if (outgoing)
    host_.set_outgoing_keys(d);
  else
    host_.set_incoming_keys(d);
  secure_wipe(key, sizeof key);
  secure_wipe(iv, sizeof iv);
  secure_wipe(mk, sizeof mk);
  const char* dir = outgoing ? "client->server" : "server->client";
  logf("Initialised %.200s %s encryption", d.cipher->display_name, dir);
  if (d.mac) logf("Initialised %.200s %s MAC algorithm", d.mac->display_name, dir);
  if (d.compressor && d.compressor->display_name)
    logf(outgoing ? "Initialised %s compression" : "Initialised %s decompression",
         d.compressor->display_name);
}

void Ssh2Kex::on_newkeys() {
  initial_newkeys_ = true;  // (also when a deferred re-exchange follows at once)
  in_count_ = 0;
  install(false);
  // Only after install, which still reads the secret and the chosen hash; h_ is wiped last for the
  // same reason.
  clear_dh();
  secure_wipe(h_, sizeof h_);
  // Settings changed while this exchange ran, so another starts at once. in_progress_ stays true
  // throughout, and Idle is not reached in between.
  if (deferred_reason_) {
    host_.log_event(deferred_reason_);
    deferred_reason_ = nullptr;
    begin_exchange();
    return;
  }
  in_progress_ = false;
  last_rekey_ = int(timer_tick_count());
  schedule_timer();
  first_done_ = true;
  state_ = State::Idle;
}

void Ssh2Kex::schedule_timer() {
  int minutes = host_.config().RekeyTime;
  // The setting is in minutes and the timer takes milliseconds: 60 gives 3600000. Zero or less
  // schedules nothing.
  if (minutes > 0) next_rekey_ = timer_schedule(minutes * 60000, &Ssh2Kex::timer_fired, this);
}

void Ssh2Kex::timer_fired(void* ctx, int due) {
  Ssh2Kex* k = static_cast<Ssh2Kex*>(ctx);
  if (k->host_.closed() || k->in_progress_ || k->host_.config().RekeyTime == 0) return;
  // Older timers are not cancelled but ignored here. If one was due at 5000 and next_rekey_ has
  // moved to 9000, the difference is -4000 and nothing happens.
  if (due - k->next_rekey_ < 0) return;  // an older timer, superseded
  k->request_rekey("timeout");
}

void Ssh2Kex::request_rekey(const char* reason) {
  Entry guard(*this);
  // A request during an exchange, before the first one or after a failure is dropped.
  if (state_ != State::Idle) return;
  if (host_.remote_bugs() & bug_rekey) {
    logf("Server bug prevents key re-exchange (%s)", reason);
    // The counters restart although no keys changed; otherwise every further packet would be over
    // the limit and log this again.
    in_count_ = out_count_ = 0;
    schedule_timer();
    return;
  }
  logf("Initiating key re-exchange (%s)", reason);
  begin_exchange();
}

void Ssh2Kex::answer(int result) {
  Entry guard(*this);
  switch (state_) {
    case State::AwaitKexWarningAnswer:
    case State::AwaitCsCipherWarningAnswer:
    case State::AwaitScCipherWarningAnswer: {
      // The index of the next question to ask: after the kex answer it is 1, after the last cipher
      // answer it is 3, and run_warnings then goes straight on to the exchange.
      int next = state_ == State::AwaitKexWarningAnswer        ? 1
                 : state_ == State::AwaitCsCipherWarningAnswer ? 2
                                                                      : 3;
      if (result == 0) {
        const char* why = next == 1 ? "User aborted at kex warning" : "User aborted at cipher warning";
        state_ = State::Failed;
        clear_dh();
        host_.disconnect(why, nullptr, 0, true);
        return;
      }
      // Set before going on; if another question has to wait, run_warnings clears it again.
      unfreeze_on_return_ = true;
      run_warnings(next);
      return;
    }
    case State::AwaitHostKeyAnswer:
      // A late answer is final, so a negative result counts as refusal here and not as still
      // waiting.
      after_host_key(result > 0 ? 1 : 0);
      return;
    default:
      return;  // an answer nobody waits for
  }
}

void Ssh2Kex::apply_settings(const SessionConfig& old_cfg, const SessionConfig& new_cfg) {
  Entry guard(*this);
  const char* reason = nullptr;
  bool deferrable = false;
  if (new_cfg.RekeyTime != old_cfg.RekeyTime && new_cfg.RekeyTime != 0) {
    // Time left, measured from the last exchange. If that was 15 minutes ago and the new setting
    // is 10, the result is -300000 and a re-exchange is due now; with 20 it is 300000, and a new
    // timer replaces the old one.
    int remaining = last_rekey_ + new_cfg.RekeyTime * 60000 - int(timer_tick_count());
    if (remaining < 0)
      reason = "timeout shortened";
    else
      next_rekey_ = timer_schedule(remaining, &Ssh2Kex::timer_fired, this);
  }
  uint32_t old_limit = max_data_;
  max_data_ = parse_size(new_cfg.RekeyBytes);
  // A limit of zero means no limit, so it never triggers.
  if (max_data_ != old_limit && max_data_ != 0 &&
      (out_count_ > max_data_ || in_count_ > max_data_))
    reason = "data limit lowered";
  bool ciphers_changed = new_cfg.SSH2DES != old_cfg.SSH2DES;
  for (int i = 0; i < CIPHER_MAX; i++)
    if (new_cfg.Cipher[i] != old_cfg.Cipher[i]) ciphers_changed = true;
  if (ciphers_changed) {
    // Takes the place of a time or data reason found above, because this one must survive an
    // exchange that is already running.
    reason = "cipher settings changed";
    deferrable = true;
  } else if (new_cfg.Compression != old_cfg.Compression) {
    reason = "compression setting changed";
    deferrable = true;
  }
  if (!reason) return;
  if (!in_progress_) {
    request_rekey(reason);
  } else if (deferrable) {
    // The running exchange made its offer from the old settings, so a second one is needed after
    // it. Time and data reasons are dropped instead, as the running exchange brings new keys
    // anyway. The pointer can be kept because each reason is a string literal.
    deferred_reason_ = reason;
  }
}

void Ssh2Kex::count_incoming(size_t wire_bytes) {
  in_count_ += uint32_t(wire_bytes);
  // Only going past the limit counts, not reaching it. Bytes read during an exchange are added but
  // start nothing, and the count returns to zero at the server's NEWKEYS.
  if (!in_progress_ && max_data_ && in_count_ > max_data_) request_rekey("too much data received");
}

void Ssh2Kex::count_outgoing(size_t wire_bytes) {
  out_count_ += uint32_t(wire_bytes);
  // Each direction is measured against the limit on its own; this count restarts when our NEWKEYS
  // goes out.
  if (!in_progress_ && max_data_ && out_count_ > max_data_) request_rekey("too much data sent");
}
