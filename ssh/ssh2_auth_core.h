// SSH-2 user authentication (RFC 4252) as a core that does no I/O: the
// service request, the user name, the banner, agent keys, the key file
// (RFC 4252 7), keyboard-interactive (RFC 4256) and password with the
// change request (RFC 4252 8), until "Access granted".
//
// The session feeds it packets, keystrokes for a prompt and the agent's
// late replies, and it talks back only through Ssh2AuthHost. It keeps its
// state and everything that outlives a call in its own record; passwords
// and passphrases live in wiping memory and are never logged.
//
// RSA user keys are signed with rsa-sha2-512 or rsa-sha2-256 (RFC 8332)
// when the server's "server-sig-algs" extension (RFC 8308) lists them; the
// key exchange offers "ext-info-c" so that servers send it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "crypto/keyfile.h"
#include "crypto/pubkey.h"
#include "ssh/agent.h"
#include "util/secure.h"
#include "ssh/packet.h"
#include "util/shared_types.h"

struct SessionConfig;

// What authentication needs from its session. Names follow the session's
// own operations. For SshSession (ssh.h) each is one line:
//   send                     ssh2_pkt_send(s, std::move(p))
//   send_with_padding        ssh2_pkt_send_with_padding(s, std::move(p))
//   prompt_user              p->frontend = s.fe; s.fe->prompt_user(p, in, inlen)
//   set_send_allowed         s.send_ok = on
//   agent_exists/agent_query ::agent_exists() / ::agent_query() (answers 1 or 0)
//   log_event                ssh_logevent(s, "%s", text)
//   terminal_write           s.fe->deliver_output(true, text, len)
//   deliver_untrusted_output s.fe->deliver_untrusted_output(text, len)
//   disconnect               ssh2_disconnect(s, client, wire, code, clean)
//   fatal                    ssh_fatal(s, "%s", text)
//   set_auth_naming          s.packet_naming_context = (ctx & ~0x70u) | bits
//   session_id               {s.session_id, s.session_id_len}
//   remote_bugs, config      s.remote_bugs, *s.cfg
//   host_name                s.host.c_str()
//   authenticated            ssh2_userauth answers true from then on
// The routine takes packets through packet(): the dispatch must leave the
// slots of USERAUTH_BANNER (53) and EXT_INFO (7) empty (or route them
// here) while authentication runs, and the key exchange must offer
// "ext-info-c" in its KEXINIT (RFC 8308 2.1).
class Ssh2AuthHost {
 public:
  virtual ~Ssh2AuthHost() = default;
  // ssh2_pkt_send: queued while a key exchange holds packets.
  virtual void send(SshPacket&& p) = 0;
  // ssh2_pkt_send_with_padding: for packets holding a secret (their secret
  // strings are in blank mode for the packet log).
  virtual void send_with_padding(SshPacket&& p) = 0;
  // Frontend::prompt_user: 1 answered, 0 cancelled, negative while more
  // keystrokes are needed (they arrive through Ssh2Auth::input).
  virtual int prompt_user(PromptSet* p, const uint8_t* in, int inlen) = 0;
  // The session's send-allowed flag: on while a prompt waits for typing.
  virtual void set_send_allowed(bool on) = 0;
  virtual bool agent_exists() = 0;
  // One agent request: 1 with *reply filled, 0 no reply, negative when the
  // reply comes later through Ssh2Auth::agent_reply.
  virtual int agent_query(std::span<const uint8_t> request, std::vector<uint8_t>* reply) = 0;
  virtual void log_event(const char* text) = 0;
  // A status line for the terminal (the session's output with the
  // standard-error flag).
  virtual void terminal_write(const char* text, size_t len) = 0;
  // Frontend::deliver_untrusted_output (the banner).
  virtual void deliver_untrusted_output(const char* text, size_t len) = 0;
  // ssh2_disconnect: client reason for the log, wire reason (null: none
  // sent) with its code, and whether the end counts as clean.
  virtual void disconnect(const char* client_reason, const char* wire_reason, uint32_t code,
                          bool clean_exit) = 0;
  // ssh_fatal with "%s".
  virtual void fatal(const char* text) = 0;
  // Frontend::warn_old_key_format, before a version 1 key file is read.
  virtual void warn_old_key_format() = 0;
  // The authentication bits (kNamePublicKey, kNamePassword,
  // kNameKeyboardInteractive) of the packet-log naming context; the key
  // exchange's bits stay as they are.
  virtual void set_auth_naming(unsigned bits) = 0;
  // The first exchange hash.
  virtual std::span<const uint8_t> session_id() const = 0;
  virtual unsigned remote_bugs() const = 0;  // ServerBug flags
  virtual const SessionConfig& config() const = 0;
  virtual const char* host_name() const = 0;
  // Through authentication: start the connection protocol (and drop the
  // banner handler, if the session installed one).
  virtual void authenticated() = 0;
};

// Method of the last request, as the failure message reads it.
enum class AuthMethod : uint8_t {
  None = 0,
  PublicKeySigned = 1,
  KeyFileOffered = 2,
  AgentKeyOffered = 3,
  Password = 4,
  KeyboardInteractive = 5,
  KeyboardInteractiveRefused = 6,
};

// The routine's states, each named by what it waits for.
//
//   Start --(SshNoAuth)--> AwaitConnectionAccept --accept--> Granted
//     |                        ^ (refused)
//     v                        |
//   AwaitUserauthAccept -------+
//     | accept: read the key file, ask the agent
//     v
//   AwaitAgentKeys (agent reply later) --> AwaitUserName (prompt) --> send "none"
//     --> AwaitMethodReply: SUCCESS --> Granted; FAILURE --> pick a method:
//          agent key:  AwaitAgentPkOk --PK_OK--> AwaitAgentSignature --> AwaitMethodReply
//          key file:   AwaitKeyFilePkOk --PK_OK--> AwaitPassphrase* --> AwaitMethodReply
//          kbd-int:    AwaitInfoRequest <--> AwaitInfoAnswers (prompt) ; other --> AwaitMethodReply
//          password:   AwaitPassword (prompt) --> AwaitPasswordReply
//                        --CHANGEREQ--> AwaitNewPassword (prompt) --> AwaitPasswordReply
//                        other --> AwaitMethodReply
//          none left:  disconnect (Done)
//   A packet a method state does not expect is handed on to AwaitMethodReply.
enum class AuthState : uint8_t {
  Start,                  // not started
  AwaitUserauthAccept,    // waiting for SERVICE_ACCEPT of "ssh-userauth"
  AwaitConnectionAccept,  // waiting for SERVICE_ACCEPT of "ssh-connection"
  AwaitAgentKeys,         // waiting for the agent's key list
  AwaitUserName,          // waiting for the user to type a login name
  AwaitMethodReply,       // waiting for USERAUTH_SUCCESS or FAILURE
  AwaitAgentPkOk,         // waiting for PK_OK to an agent key offer
  AwaitAgentSignature,    // waiting for the agent to sign
  AwaitKeyFilePkOk,       // waiting for PK_OK to the key file's offer
  AwaitPassphrase,        // waiting for the user to type the passphrase
  AwaitInfoRequest,       // waiting for a keyboard-interactive INFO_REQUEST
  AwaitInfoAnswers,       // waiting for the user's keyboard-interactive answers
  AwaitPassword,          // waiting for the user to type the password
  AwaitPasswordReply,     // waiting for the answer to a password request
  AwaitNewPassword,       // waiting for the user's answers to a change request
  Granted,                // through authentication
  Done,                   // ended: disconnected or failed
};

struct PromptSetDeleter {
  void operator()(PromptSet* p) const;
};
using PromptSetPtr = std::unique_ptr<PromptSet, PromptSetDeleter>;

// The banner is collected up to this many bytes (the message crossing the
// limit still goes in; later ones are dropped whole).
inline constexpr size_t kAuthBannerLimit = 131072;
// Answers, names and passphrases typed by the user.
inline constexpr int kAuthAnswerSize = 100;

// Server text shown before authentication (banner, keyboard-interactive
// name, instruction and prompts, the password-change prompt): control
// characters and DEL are dropped, except that line feeds, and carriage
// returns and tabs when `keep_layout`, are kept. Bytes of 0x80 and above
// (UTF-8) pass.
std::string auth_strip_controls(std::span<const uint8_t> text, bool keep_layout);

// The data a publickey signature covers (RFC 4252 7): the session id as a
// string (or raw with bug_pk_session_id), then the request payload from
// its type byte.
std::vector<uint8_t> auth_signature_data(std::span<const uint8_t> session_id,
                                         std::span<const uint8_t> request_payload,
                                         unsigned bugs);
// The signature field for a request: the blob as one string, or with
// bug_rsa_padding and an "ssh-rsa" signature shorter than the modulus, the
// signature padded with zero bytes to the modulus length.
std::vector<uint8_t> auth_signature_field(std::span<const uint8_t> public_blob,
                                          std::span<const uint8_t> signature, unsigned bugs);
// The signature algorithm to use for a key whose blob type is `key_type`,
// given the server's "server-sig-algs" (empty when it sent none):
// rsa-sha2-512, then rsa-sha2-256 when listed for an RSA key; else the
// key's own type.
const SshSignKey* auth_choose_sig_alg(std::string_view key_type, std::string_view server_sig_algs);

class Ssh2Auth {
 public:
  explicit Ssh2Auth(Ssh2AuthHost& host);
  ~Ssh2Auth();
  Ssh2Auth(const Ssh2Auth&) = delete;
  Ssh2Auth& operator=(const Ssh2Auth&) = delete;

  // Starts: sends the service request.
  void start();
  // A packet the dispatch gave to authentication (BANNER and EXT_INFO
  // included).
  void packet(SshPacket& p);
  // Keystrokes while a prompt waits.
  void input(const uint8_t* in, int inlen);
  // The agent's late reply (empty: no reply).
  void agent_reply(std::span<const uint8_t> reply);

  AuthState state() const { return state_; }
  AuthMethod method() const { return method_; }
  bool granted() const { return state_ == AuthState::Granted; }
  const std::string& user() const { return user_; }
  const std::string& server_sig_algs() const { return sig_algs_; }
  // Bytes of banner waiting to be shown.
  size_t banner_pending() const { return banner_.size(); }

 private:
  void run(SshPacket* pkt, const uint8_t* in, int inlen);
  void prepare();
  void read_key_file();
  void agent_keys_arrived(std::span<const uint8_t> reply);
  void send_none();
  void flush_banner();
  // A FAILURE: the messages, the allowed methods, the next method. False
  // when the routine has ended.
  bool method_reply(SshPacket& p);
  void pick_method();
  SshPacket publickey_request(bool signed_, std::string_view alg, std::span<const uint8_t> blob);
  void offer_agent_key();
  // PK_OK for an agent key: asks the agent to sign. False while its reply
  // is pending or when the routine has ended.
  bool agent_pk_ok();
  bool agent_signature(std::span<const uint8_t> reply);
  void after_agent_key();
  void offer_key_file();
  bool key_file_pk_ok();
  void ask_passphrase();
  // "Authenticating with public key \"<comment>\"" on the terminal.
  void write_authenticating();
  // Loads the key (with the passphrase just typed, if any) and sends the
  // signed request; false when it asked again or went on to another method.
  bool key_file_sign();
  void start_keyboard_interactive();
  bool info_request(SshPacket& p);
  void send_info_response();
  void ask_password();
  void send_password();
  void password_change_request(SshPacket& p);
  void ask_new_password();
  bool send_new_password();
  void cancelled();
  void write(const char* text);
  void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void clear_prompt();
  bool run_prompt(const uint8_t* in, int inlen, int* result);

  Ssh2AuthHost& host_;
  AuthState state_ = AuthState::Start;
  AuthMethod method_ = AuthMethod::None;

  std::string user_;
  bool tried_user_ = false;
  // Allowed by the last FAILURE.
  bool can_pubkey_ = false, can_passwd_ = false, can_keyb_ = false;
  bool kbd_refused_ = false;

  // The key file.
  bool keyfile_usable_ = false;
  Bytes keyfile_blob_;           // empty until loaded when the file keeps it encrypted
  std::string keyfile_alg_;      // key type inside the blob
  std::string keyfile_comment_;
  bool keyfile_encrypted_ = false;
  bool keyfile_tried_ = false;
  const SshSignKey* keyfile_sig_ = nullptr;  // the signature chosen at the offer

  // The agent.
  std::vector<uint8_t> agent_reply_;
  std::vector<AgentKey> agent_keys_;
  bool have_agent_keys_ = false;
  int agent_match_ = -1;  // the key that is also the key file
  size_t agent_next_ = 0;
  size_t agent_current_ = 0;
  bool agent_done_ = false;
  const SshSignKey* agent_sig_ = nullptr;  // null for key types we only relay
  std::string agent_alg_;                  // the name in the request
  std::unique_ptr<SshPacket> pending_;     // the signed request being built

  // Prompts and secrets.
  PromptSetPtr prompt_;
  SecureVector<char> password_;
  uint32_t kbd_count_ = 0;
  bool kbd_round_ = false;  // an INFO_REQUEST came for this attempt
  bool changereq_seen_ = false;
  std::string changereq_prompt_;

  // The banner.
  std::string banner_;
  std::string sig_algs_;
};
