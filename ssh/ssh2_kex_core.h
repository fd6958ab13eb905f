// SSH-2 key exchange and re-exchange (RFC 4253 7 to 9, RFC 4419 for group
// exchange, RFC 5656 4 and RFC 8731 for elliptic-curve Diffie-Hellman,
// RFC 8268 for the larger groups, RFC 8332 for RSA host keys with SHA-2
// signatures, RFC 8709 for Ed25519 ones, and OpenSSH's strict key exchange
// against the prefix-truncation attack, CVE-2023-48795) as a protocol
// core that does no I/O: it is fed packets, re-exchange requests and the
// user's answers, and acts through the Ssh2KexHost its session implements
// (send a packet now, hold other packets while an exchange runs, freeze the
// incoming pipeline around a question, install the next keys of a
// direction, log, end the session).
//
// The negotiation itself (our KEXINIT lists and the choice from the
// server's) is a pure function of the settings, the bug flags and the
// server's lists, exposed below so that it can be tested as tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hash.h"
#include "crypto/mpint.h"
#include "crypto/pubkey.h"
#include "util/secure.h"
#include "util/shared_types.h"

struct SessionConfig;
struct SshCipher;
struct SshMac;
struct SshCompressor;
class SshPacket;
struct EcdhContext;

// The algorithms and key material of one direction at its NEWKEYS. The spans
// are valid only during the call (they are wiped afterwards); each holds
// exactly what its algorithm reads: key cipher->key_len bytes, iv
// cipher->block_size bytes (an AEAD cipher's iv_len, maybe none), mac_key
// mac->key_len bytes. mac is null with an AEAD cipher, compressor null for
// "none". reset_sequence: the strict key exchange restarts this direction's
// sequence numbers at 0 with the new keys.
struct Ssh2DirectionKeys {
  const SshCipher* cipher = nullptr;
  const SshMac* mac = nullptr;
  const SshCompressor* compressor = nullptr;
  std::span<const uint8_t> key, iv, mac_key;
  bool reset_sequence = false;
};

// What the key exchange needs from its session. Names follow the session's
// own operations (ssh2_pkt_send_now, ssh2_pkt_dequeue, ssh_freeze, ...).
class Ssh2KexHost {
 public:
  virtual ~Ssh2KexHost() = default;
  // Frames and writes the packet at once, whatever the queueing state.
  virtual void send_now(SshPacket&& p) = 0;
  // While on, every other outgoing packet waits in the session's queue.
  virtual void set_queueing(bool on) = 0;
  // Leaves queueing and sends what waited, in order, in one write.
  virtual void dequeue() = 0;
  // Freezing holds received bytes unread. Unfreezing may process them at
  // once (re-entering the exchange); the exchange calls it only as the last
  // thing an entry does, with its state already consistent.
  virtual void freeze() = 0;
  virtual void unfreeze() = 0;
  virtual void log_event(const char* text) = 0;
  // The user's verdicts: 1 accept, 0 refuse, negative when the answer comes
  // later through Ssh2Kex::answer.
  virtual int verify_host_key(const char* host, int port, const char* key_type,
                              const char* key_text, const char* fingerprint) = 0;
  virtual int confirm_weak_algorithm(const char* kind, const char* name) = 0;
  // Replaces a direction's cipher, MAC and compressor (freeing the old
  // contexts) and keys the new ones.
  virtual void set_outgoing_keys(const Ssh2DirectionKeys& k) = 0;
  virtual void set_incoming_keys(const Ssh2DirectionKeys& k) = 0;
  // ssh2_disconnect: client reason for the log, wire reason (null: none
  // sent) with its code, and whether the end counts as clean.
  virtual void disconnect(const char* client_reason, const char* wire_reason, uint32_t code,
                          bool clean_exit) = 0;
  // ssh_fatal with "%s": close, log, report.
  virtual void fatal(const char* text) = 0;
  // 0 idle, 1 waiting for the server, 2 computing.
  virtual void set_busy_status(int status) = 0;
  // The key-exchange bits (kNameDhGroup, kNameDhGex) of the packet-log
  // naming context; the other bits stay as they are.
  virtual void set_kex_naming(unsigned bits) = 0;
  virtual void random(uint8_t* out, size_t len) = 0;
  virtual const char* host_name() const = 0;
  virtual int port() const = 0;
  // Both identification lines without their terminators (RFC 4253 4.2).
  virtual const std::string& our_version() const = 0;
  virtual const std::string& server_version() const = 0;
  virtual unsigned remote_bugs() const = 0;  // ServerBug flags
  virtual const SessionConfig& config() const = 0;
  // The session has closed (timers that fire late do nothing).
  virtual bool closed() const = 0;
};

// ---- Negotiation -----------------------------------------------------------

// One entry of an expanded preference list: an algorithm, or the marker
// below which the user wants to be asked (algorithm null).
template <class T>
struct KexPref {
  const T* alg;
};

struct Ssh2Offer {
  // Adds OpenSSH's strict-exchange marker to the key-exchange list (our
  // first KEXINIT only).
  bool offer_strict = false;
  std::vector<KexPref<SshKex>> kex;
  std::vector<const SshSignKey*> hostkeys;
  std::vector<KexPref<SshCipher>> ciphers;
  std::vector<const SshMac*> macs;
  // Compression in preference order; null stands for "none".
  std::vector<const SshCompressor*> compression;
};

// Our lists from the KEX and Cipher settings (with their WARN markers),
// SSH2DES, Compression, and the HMAC bug flag.
Ssh2Offer ssh2_build_offer(const SessionConfig& cfg, unsigned bugs);
// The comma-joined name-list of each (markers skipped).
std::string ssh2_kex_names(const Ssh2Offer& o);
std::string ssh2_hostkey_names(const Ssh2Offer& o);
std::string ssh2_cipher_names(const Ssh2Offer& o);
std::string ssh2_mac_names(const Ssh2Offer& o);
std::string ssh2_compression_names(const Ssh2Offer& o);
// Our KEXINIT payload from its type byte, with `cookie` (16 bytes).
std::vector<uint8_t> ssh2_kexinit_payload(const Ssh2Offer& o, const uint8_t cookie[16]);

struct Ssh2Choice {
  const SshKex* kex = nullptr;
  const SshSignKey* hostkey = nullptr;
  const SshCipher* cipher_cs = nullptr;
  const SshCipher* cipher_sc = nullptr;
  const SshMac* mac_cs = nullptr;
  const SshMac* mac_sc = nullptr;
  const SshCompressor* comp_cs = nullptr;  // null: "none"
  const SshCompressor* comp_sc = nullptr;
  bool warn_kex = false, warn_cscipher = false, warn_sccipher = false;
  bool guess_correct = false;
  bool ignore_next_packet = false;
  // The server's key-exchange list holds kex-strict-s-v00@openssh.com.
  bool server_strict = false;
};

// OpenSSH's strict key-exchange markers (PROTOCOL, "kex-strict").
inline constexpr const char* kSsh2StrictClient = "kex-strict-c-v00@openssh.com";
inline constexpr const char* kSsh2StrictServer = "kex-strict-s-v00@openssh.com";

// Chooses from the server's KEXINIT body (after the type byte: cookie,
// ten name-lists, first-packet-follows, reserved). On failure answers the
// fatal text (a new string; "Couldn't agree ..."), else an empty string.
std::string ssh2_negotiate(const Ssh2Offer& o, std::span<const uint8_t> server_body,
                           Ssh2Choice* out);

// ---- Key derivation and the exchange hash (RFC 4253 7.2, 8) ---------------

// Key material for letter `x` ('A' to 'F'): K1 = HASH(K || H || x ||
// session id), then K2 = HASH(K || H || K1), K3 = HASH(K || H || K1 || K2)
// and so on (RFC 4253 7.2), until `out_len` bytes are written (K left out
// with `omit_k`, for servers with the key-derivation bug). `k` is K as it
// goes into the hash: an mpint's wire form, or a string's for the hybrid
// exchanges. Without `out_len`, out receives 2 * hash_len bytes.
void ssh2_derive_key(const SshHash* h, std::span<const uint8_t> k,
                     std::span<const uint8_t> exchange_hash, char x,
                     std::span<const uint8_t> session_id, bool omit_k, uint8_t* out,
                     size_t out_len);
void ssh2_derive_key(const SshHash* h, std::span<const uint8_t> k,
                     std::span<const uint8_t> exchange_hash, char x,
                     std::span<const uint8_t> session_id, bool omit_k, uint8_t* out);
// The most any algorithm reads from one letter (ChaCha20-Poly1305's two
// keys, an HMAC-SHA-512 key).
inline constexpr size_t kSsh2MaxDerived = 64;
// OpenSSH's form of a key's fingerprint: "SHA256:" and the unpadded Base64
// of the SHA-256 of its public blob.
std::string ssh2_sha256_fingerprint(std::span<const uint8_t> blob);
// An mpint's wire form (uint32 length, magnitude, a leading zero before a
// set top bit; zero as the empty string).
SecureVector<uint8_t> ssh2_mpint_bytes(const MpInt& x);

// ---- The routine -------------------------------------------------------------

class Ssh2Kex {
 public:
  //   BuildKexinit --our KEXINIT sent--> AwaitServerKexinit --KEXINIT, negotiated-->
  //     [warned kex]       AwaitKexWarningAnswer --yes-->
  //     [warned c->s]      AwaitCsCipherWarningAnswer --yes-->
  //     [warned s->c]      AwaitScCipherWarningAnswer --yes-->
  //     [wrong guess]      DropGuessedPacket --any packet-->
  //     [group exchange]   AwaitGroup --GEX_GROUP, e sent-->
  //     (fixed groups send e, ECDH methods Q_C, straight away)
  //     AwaitReply --reply verified--> AwaitHostKeyAnswer --accepted, NEWKEYS sent-->
  //     AwaitNewkeys --NEWKEYS--> Idle  (or straight back to BuildKexinit when a
  //                                      re-exchange was deferred meanwhile)
  //   Idle --re-exchange request or server KEXINIT--> BuildKexinit
  //   any state --fault, refusal--> Failed (for good)
  // A bracketed state is skipped when its condition does not hold; the
  // question states are also skipped when the front end answers at once.
  enum class State : uint8_t {
    BuildKexinit,                // our KEXINIT has still to be built and sent
    AwaitServerKexinit,          // waiting for the server's KEXINIT
    AwaitKexWarningAnswer,       // waiting for the user on a weak key exchange
    AwaitCsCipherWarningAnswer,  // ... on a weak client-to-server cipher
    AwaitScCipherWarningAnswer,  // ... on a weak server-to-client cipher
    DropGuessedPacket,           // waiting for the server's wrongly guessed packet
    AwaitGroup,                  // waiting for KEX_DH_GEX_GROUP (or UNIMPLEMENTED
                                 // for the request, once: then the old request)
    AwaitReply,                  // waiting for KEXDH_REPLY / KEX_DH_GEX_REPLY / KEX_ECDH_REPLY
    AwaitHostKeyAnswer,          // waiting for the user on the host key
    AwaitNewkeys,                // waiting for the server's NEWKEYS
    Idle,                        // between exchanges
    Failed,                      // the session ended; nothing more happens
  };

  explicit Ssh2Kex(Ssh2KexHost& host);
  ~Ssh2Kex();
  Ssh2Kex(const Ssh2Kex&) = delete;
  Ssh2Kex& operator=(const Ssh2Kex&) = delete;

  // Builds and sends our KEXINIT right after our identification line.
  void start();
  // A packet of types 20 to 49, or any packet before the first exchange has
  // completed. Answers true when the exchange had nothing to do with it
  // (idle between exchanges) and when an exchange has just completed; the
  // session starts authentication on the first such answer after start.
  bool handle_packet(SshPacket& p);
  // A local re-exchange request ("timeout", "at user request", ...).
  void request_rekey(const char* reason);
  // A deferred answer to verify_host_key or confirm_weak_algorithm.
  void answer(int result);
  // New settings (the session already holds `new_cfg`): the re-exchange
  // reasons of a shortened timeout, a lowered data limit, changed ciphers
  // or compression.
  void apply_settings(const SessionConfig& old_cfg, const SessionConfig& new_cfg);
  // Byte counts of wire records (without MAC) after each packet in or out;
  // over the data limit they ask for a re-exchange.
  void count_incoming(size_t wire_bytes);
  void count_outgoing(size_t wire_bytes);

  State state() const { return state_; }
  // Strict mode was agreed in the first exchange and that exchange has not
  // completed: any message that is not part of it must end the connection.
  bool strict_initial() const { return strict_ && !initial_newkeys_; }
  bool strict() const { return strict_; }
  bool in_progress() const { return in_progress_; }
  bool first_done() const { return first_done_; }
  std::span<const uint8_t> session_id() const { return {session_id_, session_id_len_}; }
  const Ssh2Choice& choice() const { return choice_; }
  uint32_t incoming_count() const { return in_count_; }
  uint32_t outgoing_count() const { return out_count_; }
  uint32_t data_limit() const { return max_data_; }
  // The due tick of the latest re-exchange timer (0 when none).
  int next_rekey() const { return next_rekey_; }
  const char* deferred_reason() const { return deferred_reason_; }

  // The timer entry point (public for the timer queue; context is the Ssh2Kex).
  static void timer_fired(void* ctx, int due);

 private:
  class Entry;
  void begin_exchange();
  void on_server_kexinit(SshPacket& p);
  void run_warnings(int from);
  void start_hash_and_dh();
  void send_dh_request();
  void send_gex_request();  // the RFC 4419 request, or the old one
  void on_group(SshPacket& p);
  void send_dh_init();
  void on_reply(SshPacket& p);
  void send_ecdh_init();
  void on_ecdh_reply(SshPacket& p);
  void check_host_key(std::span<const uint8_t> blob, std::span<const uint8_t> sig);
  void after_host_key(int result);
  void on_newkeys();
  void install(bool outgoing);
  void schedule_timer();
  void fail(const char* text);
  void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void hash_string(std::span<const uint8_t> s);
  void hash_u32(uint32_t v);
  void hash_mpint(const MpInt& x);
  void clear_dh();

  Ssh2KexHost& host_;
  State state_ = State::BuildKexinit;
  int depth_ = 0;
  bool unfreeze_on_return_ = false;

  Ssh2Offer offer_;
  Ssh2Choice choice_;
  std::vector<uint8_t> our_kexinit_;  // from the type byte
  HashHandle exhash_;
  DhPtr dh_;
  MpPtr e_, f_, k_, p_, g_;
  EcdhContext* ecdh_ = nullptr;  // freed through choice_.kex->ecdh
  SecureVector<uint8_t> k_wire_;  // K as hashed: mpint or string wire form
  uint32_t gex_min_ = 0, gex_n_ = 0, gex_max_ = 0;
  // The server answered the RFC 4419 request with UNIMPLEMENTED: this and
  // every later exchange of the session use the old single-number request.
  bool gex_old_ = false;
  uint32_t nbits_ = 0;
  std::vector<uint8_t> hostkey_blob_, signature_;
  SignKeyPtr hostkey_;
  uint8_t h_[64] = {};
  size_t h_len_ = 0;
  int user_answer_ = -1;
  std::string pending_fingerprint_, pending_sha256_;

  bool first_done_ = false;
  bool in_progress_ = false;
  bool strict_ = false;
  bool initial_newkeys_ = false;  // the first exchange's NEWKEYS has arrived
  uint8_t session_id_[64] = {};
  size_t session_id_len_ = 0;
  uint32_t in_count_ = 0, out_count_ = 0, max_data_ = 0;
  int last_rekey_ = 0, next_rekey_ = 0;
  const char* deferred_reason_ = nullptr;
};

// Limits on what the server may send (bits of p and f).
inline constexpr uint32_t kSsh2GexMinBits = 2048;
inline constexpr uint32_t kSsh2GexMaxBits = 8192;
