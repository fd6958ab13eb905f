// SSH-2 user authentication (RFC 4252, RFC 4256; RFC 8308 and RFC 8332
// for RSA user keys), driven through Ssh2AuthHost. See ssh2_auth_core.h.
#include "ssh/ssh2_auth_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "backends/backend.h"
#include "config/settings.h"
#include "ssh/ident.h"
#include "ssh/packet.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

// Runs the client side of SSH-2 user authentication as a state machine. Server packets, typed
// input and agent replies come in through packet, input and agent_reply, and run moves from state
// to state until it has to wait for the next of them. A refused method ends in method_reply, which
// rereads the server's method list and lets pick_method choose what to try next: agent keys, the
// key file, keyboard-interactive, then password. Helpers that choose a method set state_
// themselves, and run acts on it in the same pass. Granted and Done are final.
constexpr uint32_t kDisconnectProtocolError = 2;
constexpr uint32_t kDisconnectAuthCancelled = 13;
constexpr uint32_t kDisconnectNoMoreMethods = 14;

uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// The first string of a blob (its key or signature type); false when the
// blob is too short for it.
bool blob_string(std::span<const uint8_t>& rest, std::span<const uint8_t>* out) {
  if (rest.size() < 4) return false;
  uint32_t n = read_u32(rest.data());
  // Compared against what is left after the length field, so a huge n cannot overflow a sum: with
  // 10 bytes in rest, n may be at most 6.
  if (n > rest.size() - 4) return false;
  *out = rest.subspan(4, n);
  // Moves on only after success, so repeated calls walk the blob field by field.
  rest = rest.subspan(4 + size_t(n));
  return true;
}

std::string_view as_text(std::span<const uint8_t> s) {
  return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
}

std::string blob_type(std::span<const uint8_t> blob) {
  std::span<const uint8_t> t;
  if (!blob_string(blob, &t)) return std::string();
  return std::string(as_text(t));
}

// Overwrites a secret before forgetting it (clear alone leaves the bytes in
// the buffer until it is freed).
void wipe(SecureVector<char>& v) {
  if (!v.empty()) secure_wipe(v.data(), v.size());
  v.clear();
}

void auth_warn_old_format(void* ctx) { static_cast<Ssh2AuthHost*>(ctx)->warn_old_key_format(); }

}  // namespace

void PromptSetDeleter::operator()(PromptSet* p) const { prompts_free(p); }

// Drops 0x7F and bytes below 0x20, so text from the server or a key comment cannot start a
// terminal sequence with ESC: ESC [1mHi comes out as [1mHi. Bytes from 0x80 up pass, which keeps
// UTF-8 whole. keep_layout spares newline, return and tab for texts of several lines; titles,
// prompts and comments go without.
std::string auth_strip_controls(std::span<const uint8_t> text, bool keep_layout) {
  std::string out;
  out.reserve(text.size());
  for (uint8_t c : text) {
    if (c < 0x20 || c == 0x7F) {
      if (keep_layout && (c == '\n' || c == '\r' || c == '\t')) out.push_back(char(c));
      continue;
    }
    out.push_back(char(c));
  }
  return out;
}

// Builds the bytes a public-key signature covers: the session id as a length-prefixed string, then
// the request as it stands before the signature is added. With bug_pk_session_id the length is
// left out, so a 32-byte id adds 32 bytes instead of 36. Including the session id ties the
// signature to this one session.
std::vector<uint8_t> auth_signature_data(std::span<const uint8_t> session_id,
                                         std::span<const uint8_t> request_payload,
                                         unsigned bugs) {
  std::vector<uint8_t> out;
  if (!(bugs & bug_pk_session_id)) put_u32(out, uint32_t(session_id.size()));
  out.insert(out.end(), session_id.begin(), session_id.end());
  out.insert(out.end(), request_payload.begin(), request_payload.end());
  return out;
}

// Returns the signature as it goes into the request, changed only under bug_rsa_padding and only
// for ssh-rsa keys and signatures. Then a signature integer shorter than the modulus is filled
// with leading zeros: 255 bytes against a 256-byte modulus become 11 + 4 + 1 + 255 = 271 bytes. A
// blob that does not parse leaves the signature as it was.
std::vector<uint8_t> auth_signature_field(std::span<const uint8_t> public_blob,
                                          std::span<const uint8_t> signature, unsigned bugs) {
  std::vector<uint8_t> plain(signature.begin(), signature.end());
  if (!(bugs & bug_rsa_padding)) return plain;
  std::span<const uint8_t> rest = signature, type, sig;
  if (!blob_string(rest, &type) || as_text(type) != "ssh-rsa" || !blob_string(rest, &sig))
    return plain;
  std::span<const uint8_t> brest = public_blob, btype, e, n;
  if (!blob_string(brest, &btype) || as_text(btype) != "ssh-rsa" || !blob_string(brest, &e) ||
      !blob_string(brest, &n))
    return plain;
  while (!n.empty() && n[0] == 0) n = n.subspan(1);
  // n has lost its leading zero bytes by now: the mpint form puts one before a high top bit, and
  // counting it would pad a byte too far.
  if (sig.size() == n.size() || sig.size() > n.size()) return plain;
  // Some old servers want the signature as long as the modulus.
  std::vector<uint8_t> out(signature.begin(), signature.begin() + 11);
  // The 11 bytes copied above are the type string with its length field, 4 + 7; the new length
  // replaces the signature's own.
  put_u32(out, uint32_t(n.size()));
  out.insert(out.end(), n.size() - sig.size(), 0);
  out.insert(out.end(), sig.begin(), sig.end());
  return out;
}

// Picks how to sign with a key of this type; null means that we cannot sign with it ourselves. An
// RSA key has one key type but several signature algorithms, so the server's server-sig-algs list
// decides, SHA-512 before SHA-256; with neither listed, the SHA-1 ssh-rsa is used.
const SshSignKey* auth_choose_sig_alg(std::string_view key_type, std::string_view server_sig_algs) {
  if (key_type == "ssh-rsa") {
    if (name_in_list("rsa-sha2-512", server_sig_algs)) return &ssh_rsa_sha512;
    if (name_in_list("rsa-sha2-256", server_sig_algs)) return &ssh_rsa_sha256;
    return &ssh_rsa;
  }
  if (key_type == "ssh-dss") return &ssh_dss;
  // Ed25519 and ECDSA sign under their own key type's name.
  const SshSignKey* k = ssh_sign_key_find(key_type);
  return k && key_type == k->key_type ? k : nullptr;
}

Ssh2Auth::Ssh2Auth(Ssh2AuthHost& host) : host_(host) {}
Ssh2Auth::~Ssh2Auth() = default;

void Ssh2Auth::write(const char* text) { host_.terminal_write(text, std::strlen(text)); }

void Ssh2Auth::logf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  UniqueText t(text_vformat(format, ap));
  va_end(ap);
  host_.log_event(t.get());
}

// Frees the prompts and with them the answers, so callers copy the results first.
void Ssh2Auth::clear_prompt() {
  if (prompt_) host_.set_send_allowed(false);
  prompt_.reset();
}

// One step of the open prompt. A negative result from the host means that answers are still
// missing: sending is allowed, and false tells run to return until input brings more. Otherwise
// the answer is true, with *result 0 when the user gave up and positive when the answers are
// complete.
bool Ssh2Auth::run_prompt(const uint8_t* in, int inlen, int* result) {
  int r = host_.prompt_user(prompt_.get(), in, inlen);
  if (r < 0) {
    host_.set_send_allowed(true);
    return false;
  }
  host_.set_send_allowed(false);
  *result = r;
  return true;
}

// The set is made without a front end; the host supplies it in prompt_user. Nothing is shown until
// run calls run_prompt.
static PromptSetPtr make_prompt(const char* title, bool show_title, const char* instruction,
                                bool show_instruction) {
  PromptSetPtr p(prompts_new(nullptr));
  p->to_server = true;
  p->name = text_dup(title);
  p->name_reqd = show_title;
  if (instruction) {
    p->instruction = text_dup(instruction);
    p->instr_reqd = show_instruction;
  }
  return p;
}

void Ssh2Auth::cancelled() {
  clear_prompt();
  wipe(password_);
  state_ = AuthState::Done;
  host_.disconnect(nullptr, "Unable to authenticate", kDisconnectAuthCancelled, true);
}

// ---- entry points ---------------------------------------------------------

void Ssh2Auth::start() {
  if (state_ != AuthState::Start) return;
  run(nullptr, nullptr, 0);
}

void Ssh2Auth::packet(SshPacket& p) {
  if (state_ == AuthState::Done || state_ == AuthState::Granted) return;
  // Banners and extension info are taken in any state before the end and never reach run, where
  // many states would call them strange packets.
  if (p.type() == SSH2_MSG_USERAUTH_BANNER) {
    // The message string only; the language tag is ignored.
    std::span<const uint8_t> text = p.get_string();
    // A message is taken whole or dropped whole, since the limit looks at what was gathered before
    // it. flush_banner shows the text with the next reply.
    if (p.ok() && banner_.size() <= kAuthBannerLimit) banner_.append(as_text(text));
    return;
  }
  if (p.type() == SSH2_MSG_EXT_INFO) {
    // RFC 8308 2.3: uint32 count, then name and value strings.
    uint32_t n = p.get_u32();
    // A pair holds two length fields, 8 bytes at least, so 20 remaining bytes allow a count of 2
    // at most. This bounds the loop before it starts.
    if (!p.ok() || n > p.remaining() / 8) return;
    for (uint32_t i = 0; i < n && p.ok(); i++) {
      std::string_view name = p.get_text();
      std::string_view value = p.get_text();
      if (p.ok() && name == "server-sig-algs") sig_algs_.assign(value);
    }
    return;
  }
  if (state_ == AuthState::Start) return;  // nothing asked yet
  run(&p, nullptr, 0);
}

void Ssh2Auth::input(const uint8_t* in, int inlen) {
  if (!prompt_) return;
  run(nullptr, in, inlen);
}

// The second half of an agent_query that answered negative. state_ tells which question was asked;
// a reply in another state is ignored.
void Ssh2Auth::agent_reply(std::span<const uint8_t> reply) {
  if (state_ == AuthState::AwaitAgentKeys) {
    agent_keys_arrived(reply);
    state_ = AuthState::AwaitUserName;
    run(nullptr, nullptr, 0);
  } else if (state_ == AuthState::AwaitAgentSignature) {
    if (agent_signature(reply)) run(nullptr, nullptr, 0);
  }
}

// ---- the routine ----------------------------------------------------------

void Ssh2Auth::run(SshPacket* pkt, const uint8_t* in, int inlen) {
  const SessionConfig& cfg = host_.config();
  // A continue runs the new state in the same call, and a return waits for the next event. A state
  // that has used the packet sets pkt to null; one that leaves it set hands the same packet to the
  // next state. Input is cleared after use in the same way, so that it is not fed to a following
  // prompt as well.
  for (;;) {
    switch (state_) {
      case AuthState::Start: {
        SshPacket p(SSH2_MSG_SERVICE_REQUEST);
        if (cfg.SshNoAuth) {
          p.add_string(std::string_view("ssh-connection"));
          state_ = AuthState::AwaitConnectionAccept;
        } else {
          p.add_string(std::string_view("ssh-userauth"));
          state_ = AuthState::AwaitUserauthAccept;
        }
        host_.send(std::move(p));
        return;
      }

      case AuthState::AwaitUserauthAccept:
        if (!pkt) return;
        if (pkt->type() == SSH2_MSG_SERVICE_ACCEPT) {
          pkt = nullptr;
          prepare();  // sets AwaitAgentKeys or AwaitUserName
          continue;
        } else {
          // Without ssh-userauth the server may still grant the connection service
          // unauthenticated; a refusal of that too is fatal.
          SshPacket p(SSH2_MSG_SERVICE_REQUEST);
          p.add_string(std::string_view("ssh-connection"));
          state_ = AuthState::AwaitConnectionAccept;
          host_.send(std::move(p));
          return;
        }

      case AuthState::AwaitConnectionAccept:
        if (!pkt) return;
        if (pkt->type() != SSH2_MSG_SERVICE_ACCEPT) {
          state_ = AuthState::Done;
          host_.fatal("Server refused service request");
          return;
        }
        state_ = AuthState::Granted;
        host_.authenticated();
        return;

      case AuthState::AwaitAgentKeys:
      case AuthState::AwaitAgentSignature:
        // Only agent_reply leads on from here; the server has been sent nothing that it could
        // answer meanwhile.
        if (!pkt) return;
        state_ = AuthState::Done;
        host_.fatal("Unexpected data from server while waiting for agent response");
        return;

      case AuthState::AwaitUserName: {
        if (pkt) goto strange;
        // An open prompt means that this is a return with more input, so the name is not chosen
        // again.
        if (!prompt_) {
          if (tried_user_ && !cfg.ChangeUsername) {
            // Keep the name we have.
          } else if (cfg.UserName[0]) {
            user_.assign(cfg.UserName, strnlen(cfg.UserName, sizeof cfg.UserName));
            if (user_.size() > size_t(kAuthAnswerSize)) user_.resize(kAuthAnswerSize);
            UniqueText t(text_format("Using username \"%s\".\r\n", user_.c_str()));
            write(t.get());
          } else {
            prompt_ = make_prompt("SSH login name", false, nullptr, false);
            prompts_add(prompt_.get(), text_dup("login as: "), true, kAuthAnswerSize + 1);
          }
        }
        if (prompt_) {
          int r;
          if (!run_prompt(in, inlen, &r)) return;
          in = nullptr, inlen = 0;
          if (r == 0) {
            clear_prompt();
            state_ = AuthState::Done;
            host_.disconnect("No username provided", nullptr, 0, true);
            return;
          }
          user_.assign(prompt_->prompts[0].result);
          clear_prompt();
        }
        send_none();
        state_ = AuthState::AwaitMethodReply;
        return;
      }

      case AuthState::AwaitMethodReply:
        if (!pkt) return;
        flush_banner();
        if (pkt->type() == SSH2_MSG_USERAUTH_SUCCESS) {
          host_.log_event("Access granted");
          host_.set_auth_naming(0);
          state_ = AuthState::Granted;
          host_.authenticated();
          return;
        }
        if (pkt->type() != SSH2_MSG_USERAUTH_FAILURE) goto strange;
        // False means that no method was left and the session is being disconnected; otherwise the
        // state just picked runs now, with no packet, and shows its prompt or waits.
        if (!method_reply(*pkt)) return;
        pkt = nullptr;
        continue;

      case AuthState::AwaitAgentPkOk:
        if (!pkt) return;
        if (pkt->type() != SSH2_MSG_USERAUTH_PK_OK) {
          // FAILURE, SUCCESS or anything else is judged by the common reply state, which gets the
          // same packet.
          method_ = AuthMethod::AgentKeyOffered;
          state_ = AuthState::AwaitMethodReply;
          continue;
        }
        pkt = nullptr;
        if (!agent_pk_ok()) return;
        continue;

      case AuthState::AwaitKeyFilePkOk:
        if (!pkt) return;
        if (pkt->type() != SSH2_MSG_USERAUTH_PK_OK) {
          method_ = AuthMethod::KeyFileOffered;
          state_ = AuthState::AwaitMethodReply;
          continue;
        }
        pkt = nullptr;
        if (!key_file_pk_ok()) return;
        continue;

      case AuthState::AwaitPassphrase: {
        if (pkt) goto strange;
        int r;
        if (!run_prompt(in, inlen, &r)) return;
        in = nullptr, inlen = 0;
        if (r == 0) return cancelled();
        if (!key_file_sign()) continue;  // asks again, or goes on
        continue;
      }

      case AuthState::AwaitInfoRequest:
        if (!pkt) return;
        if (pkt->type() != SSH2_MSG_USERAUTH_INFO_REQUEST) {
          // A refusal before the first INFO_REQUEST is of the method itself, so pick_method passes
          // over it for this user name. After a round it was the answers that failed, and the
          // method may be started again.
          if (!kbd_round_) {
            kbd_refused_ = true;
            method_ = AuthMethod::KeyboardInteractiveRefused;
            if (pkt->type() == SSH2_MSG_USERAUTH_FAILURE)
              host_.log_event("Keyboard-interactive authentication refused");
          }
          state_ = AuthState::AwaitMethodReply;
          continue;
        }
        kbd_round_ = true;
        if (!info_request(*pkt)) return;
        pkt = nullptr;
        continue;

      case AuthState::AwaitInfoAnswers: {
        if (pkt) goto strange;
        int r;
        if (!run_prompt(in, inlen, &r)) return;
        in = nullptr, inlen = 0;
        if (r == 0) return cancelled();
        send_info_response();
        return;
      }

      case AuthState::AwaitPassword: {
        if (pkt) goto strange;
        int r;
        if (!run_prompt(in, inlen, &r)) return;
        in = nullptr, inlen = 0;
        if (r == 0) return cancelled();
        send_password();
        return;
      }

      case AuthState::AwaitPasswordReply:
        if (!pkt) return;
        if (pkt->type() != SSH2_MSG_USERAUTH_PASSWD_CHANGEREQ) {
          // The password is kept until here because a change request may have to send it again.
          wipe(password_);
          state_ = AuthState::AwaitMethodReply;
          continue;
        }
        password_change_request(*pkt);
        pkt = nullptr;
        continue;

      case AuthState::AwaitNewPassword: {
        if (pkt) goto strange;
        int r;
        if (!run_prompt(in, inlen, &r)) return;
        in = nullptr, inlen = 0;
        if (r == 0) return cancelled();
        if (!send_new_password()) continue;  // asks again
        return;
      }

      case AuthState::Granted:
      case AuthState::Done:
        return;
    }
    return;
  strange:
    // Each jump here is made with a packet in hand, so its type can be read below.
    state_ = AuthState::Done;
    clear_prompt();
    UniqueText t(text_format("Strange packet received during authentication: type %d",
                             pkt->type()));
    host_.fatal(t.get());
    return;
  }
}

// ---- preparation ----------------------------------------------------------

void Ssh2Auth::prepare() {
  // Comes before the agent, because agent_keys_arrived compares the agent's keys with the key
  // file's.
  read_key_file();
  const SessionConfig& cfg = host_.config();
  state_ = AuthState::AwaitUserName;
  if (cfg.TryAgent && host_.agent_exists()) {
    host_.log_event("Ambrile is running. Requesting keys.");
    std::vector<uint8_t> req = agent_list_request(), reply;
    int r = host_.agent_query(req, &reply);
    if (r < 0) {
      state_ = AuthState::AwaitAgentKeys;
      return;
    }
    agent_keys_arrived(reply);
  }
}

void Ssh2Auth::read_key_file() {
  const SessionConfig& cfg = host_.config();
  if (!cfg.PublicKeyFile[0]) return;
  const char* file = cfg.PublicKeyFile;
  logf("Reading private key file \"%.150s\"", file);
  int type = key_file_type(file);
  // The native format, OpenSSH's own and the PEM kinds; anything else is
  // named by its type.
  if (!ssh2_userkey_readable(file)) {
    const char* why = key_type_name(type);
    logf("Unable to use this key file (%s)", why);
    UniqueText t(text_format("Unable to use key file \"%.150s\" (%s)\r\n", file, why));
    write(t.get());
    return;
  }
  Ssh2KeyInfo info;
  ErrorText err = nullptr;
  if (!ssh2_userkey_info(file, &info, &err)) {
    logf("Unable to load private key (%s)", err);
    UniqueText t(text_format("Unable to load private key file \"%.150s\" (%s)\r\n", file, err));
    write(t.get());
    keyfile_blob_.clear();
    return;
  }
  keyfile_usable_ = true;
  // Encrypted PEM and PKCS #8 files keep even the public key under the
  // passphrase: such a key is loaded first and then sent signed at once.
  keyfile_blob_ = std::move(info.public_blob);
  keyfile_alg_ = blob_type(keyfile_blob_);
  keyfile_comment_ = info.comment ? info.comment.get() : "";
  keyfile_encrypted_ = info.encrypted;
}

void Ssh2Auth::agent_keys_arrived(std::span<const uint8_t> reply) {
  // Parsed from the member, not the caller's buffer, so that whatever the keys may refer to lives
  // on after this call.
  agent_reply_.assign(reply.begin(), reply.end());
  // Cleared first, so that the early returns below mean no agent keys.
  have_agent_keys_ = false;
  agent_match_ = -1;
  if (agent_reply_type(agent_reply_) != SSH2_AGENT_IDENTITIES_ANSWER) return;
  if (!agent_parse_keys(agent_reply_, &agent_keys_)) return;
  logf("Ambrile has %d SSH-2 keys", int(agent_keys_.size()));
  have_agent_keys_ = true;
  // A key file whose public key is still under its passphrase cannot be
  // matched: the agent's keys are tried as without a key file.
  if (keyfile_usable_ && !keyfile_blob_.empty()) {
    for (size_t i = 0; i < agent_keys_.size(); i++) {
      std::span<const uint8_t> b = agent_keys_[i].blob;
      if (b.size() == keyfile_blob_.size() &&
          std::memcmp(b.data(), keyfile_blob_.data(), b.size()) == 0) {
        agent_match_ = int(i);
        break;
      }
    }
    if (agent_match_ >= 0) {
      logf("Ambrile key #%d matches configured key file", agent_match_);
    } else {
      host_.log_event("Configured key file not in Ambrile");
      // A configured key file narrows the agent to that one key, so without a match none of the
      // agent's keys is offered.
      have_agent_keys_ = false;
      agent_keys_.clear();
    }
  }
}

// ---- the method loop ------------------------------------------------------

void Ssh2Auth::send_none() {
  // Starts over for this user name. The none request normally fails, and its failure carries the
  // list of methods that pick_method needs.
  tried_user_ = true;
  host_.set_auth_naming(0);
  SshPacket p(SSH2_MSG_USERAUTH_REQUEST);
  p.add_string(std::string_view(user_));
  p.add_string(std::string_view("ssh-connection"));
  p.add_string(std::string_view("none"));
  host_.send(std::move(p));
  method_ = AuthMethod::None;
  keyfile_tried_ = false;
  kbd_refused_ = false;
  agent_done_ = false;
  // Starts at the matching key if there is one: a match at 3 skips keys 0 to 2, and
  // after_agent_key stops after it.
  agent_next_ = agent_match_ >= 0 ? size_t(agent_match_) : 0;
}

void Ssh2Auth::flush_banner() {
  if (banner_.empty()) return;
  std::string text = auth_strip_controls(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(banner_.data()), banner_.size()),
      true);
  banner_.clear();
  host_.deliver_untrusted_output(text.data(), text.size());
}

// Handles USERAUTH_FAILURE: reports how the last method ended, rereads the methods on offer and
// picks the next. True means that state_ names what to run next; false, that the routine is over.
bool Ssh2Auth::method_reply(SshPacket& p) {
  std::string_view methods = p.get_text();
  bool partial = p.get_bool();
  // A malformed list counts as no methods, so none of the can_ flags is set below.
  if (!p.ok()) methods = {};
  const SessionConfig& cfg = host_.config();
  if (partial) {
    write("Further authentication required\r\n");
    host_.log_event("Further authentication required");
  } else {
    switch (method_) {
      case AuthMethod::None:
      case AuthMethod::KeyboardInteractiveRefused:
        break;
      case AuthMethod::KeyFileOffered:
        write("Server refused our key\r\n");
        host_.log_event("Server refused public key");
        break;
      case AuthMethod::AgentKeyOffered:
        host_.log_event("Server refused public key");
        break;
      default:
        write("Access denied\r\n");
        host_.log_event("Access denied");
        if (method_ == AuthMethod::Password && cfg.ChangeUsername) {
          // Back to the user name: the configured one again, or a new one.
          wipe(password_);
          state_ = AuthState::AwaitUserName;
          return true;
        }
        break;
    }
  }
  can_pubkey_ = name_in_list("publickey", methods);
  can_passwd_ = name_in_list("password", methods);
  can_keyb_ = cfg.AuthKI && name_in_list("keyboard-interactive", methods);
  host_.set_auth_naming(0);
  pick_method();
  return state_ != AuthState::Done;
}

// Chooses in a fixed order and sets up the first method that the server lists and that is not used
// up. With publickey and password listed, two readable agent keys and no key file, refusals lead
// through key 0, key 1 and then the password prompt. Password has no used-up mark, so it is asked
// for again as long as the server lists it.
void Ssh2Auth::pick_method() {
  if (can_pubkey_ && have_agent_keys_ && !agent_done_) {
    // Skip keys whose blob has no readable type.
    while (agent_next_ < agent_keys_.size() && blob_type(agent_keys_[agent_next_].blob).empty())
      agent_next_++;
    if (agent_next_ < agent_keys_.size()) return offer_agent_key();
    agent_done_ = true;
  }
  if (can_pubkey_ && keyfile_usable_ && !keyfile_tried_) return offer_key_file();
  if (can_keyb_ && !kbd_refused_) return start_keyboard_interactive();
  if (can_passwd_) return ask_password();
  state_ = AuthState::Done;
  host_.disconnect(nullptr, "No supported authentication methods available",
                   kDisconnectNoMoreMethods, false);
}

// The same body serves as offer and as signed request, apart from the flag. For a signed one the
// caller signs these bytes and then appends the signature, which therefore is not part of what it
// covers.
SshPacket Ssh2Auth::publickey_request(bool signed_, std::string_view alg,
                                      std::span<const uint8_t> blob) {
  SshPacket p(SSH2_MSG_USERAUTH_REQUEST);
  p.add_string(std::string_view(user_));
  p.add_string(std::string_view("ssh-connection"));
  p.add_string(std::string_view("publickey"));
  p.add_bool(signed_);
  p.add_string(alg);
  p.add_string(blob);
  return p;
}

// ---- agent keys -----------------------------------------------------------

void Ssh2Auth::offer_agent_key() {
  host_.set_auth_naming(kNamePublicKey);
  // Kept apart from agent_next_, which moves on before the server replies, so that agent_pk_ok
  // still finds the key on offer.
  agent_current_ = agent_next_;
  logf("Trying Ambrile key #%d", int(agent_current_));
  const AgentKey& k = agent_keys_[agent_current_];
  std::string type = blob_type(k.blob);
  agent_sig_ = auth_choose_sig_alg(type, sig_algs_);
  // The agent does the signing, so a key type unknown here can still be offered under its own
  // name.
  agent_alg_ = agent_sig_ ? agent_sig_->ssh_name : type;
  // Each key is offered once, whether the server takes it or not.
  after_agent_key();
  host_.send(publickey_request(false, agent_alg_, k.blob));
  method_ = AuthMethod::AgentKeyOffered;
  state_ = AuthState::AwaitAgentPkOk;
}

// Builds the signed request, keeps it in pending_ and has the agent sign it. False tells run to
// stop, either to wait for agent_reply or because the agent failed.
bool Ssh2Auth::agent_pk_ok() {
  const AgentKey& k = agent_keys_[agent_current_];
  std::string shown =
      auth_strip_controls(std::span<const uint8_t>(k.comment.data(), k.comment.size()), false);
  write("Authenticating with public key \"");
  host_.terminal_write(shown.data(), shown.size());
  write("\" from agent\r\n");
  pending_ = std::make_unique<SshPacket>(publickey_request(true, agent_alg_, k.blob));
  // The signature covers the payload from the message number on, so the room for the packet header
  // is skipped.
  std::span<const uint8_t> payload =
      std::span<const uint8_t>(pending_->bytes()).subspan(SshPacket::kHeader);
  std::vector<uint8_t> data =
      auth_signature_data(host_.session_id(), payload, host_.remote_bugs());
  // An agent signs with SHA-1 for an ssh-rsa key unless asked otherwise, and the signature has to
  // match the algorithm named in the request.
  uint32_t flags = 0;
  if (agent_sig_ == &ssh_rsa_sha512) flags = SSH_AGENT_RSA_SHA2_512;
  if (agent_sig_ == &ssh_rsa_sha256) flags = SSH_AGENT_RSA_SHA2_256;
  std::vector<uint8_t> req = agent_sign_request(k.blob, data, flags), reply;
  // Set before the query, as agent_reply goes by it.
  state_ = AuthState::AwaitAgentSignature;
  int r = host_.agent_query(req, &reply);
  if (r < 0) return false;
  return agent_signature(reply);
}

bool Ssh2Auth::agent_signature(std::span<const uint8_t> reply) {
  std::span<const uint8_t> sig;
  if (!pending_ || !agent_parse_signature(reply, &sig)) {
    pending_.reset();
    state_ = AuthState::Done;
    host_.fatal("Ambrile failed to answer challenge");
    return false;
  }
  host_.log_event("Sending Ambrile's response");
  const AgentKey& k = agent_keys_[agent_current_];
  std::vector<uint8_t> field = auth_signature_field(k.blob, sig, host_.remote_bugs());
  pending_->add_string(std::span<const uint8_t>(field));
  host_.send(std::move(*pending_));
  pending_.reset();
  method_ = AuthMethod::PublicKeySigned;
  state_ = AuthState::AwaitMethodReply;
  return true;
}

void Ssh2Auth::after_agent_key() {
  // The match is the configured key file's own key, so the file counts as tried too; otherwise a
  // refused key would be offered twice.
  if (agent_match_ >= 0 && agent_current_ == size_t(agent_match_)) {
    agent_done_ = true;
    keyfile_tried_ = true;
    return;
  }
  agent_next_ = agent_current_ + 1;
  if (agent_next_ >= agent_keys_.size()) agent_done_ = true;
}

// ---- the key file ---------------------------------------------------------

void Ssh2Auth::offer_key_file() {
  host_.set_auth_naming(kNamePublicKey);
  // Marked before anything can fail, so the calls back to pick_method from here and from
  // key_file_sign cannot choose the file again.
  keyfile_tried_ = true;
  if (keyfile_blob_.empty()) {
    // Nothing to offer before the passphrase: load, then sign (RFC 4252 7
    // allows a signed request without an offer).
    method_ = AuthMethod::KeyFileOffered;
    write_authenticating();
    return ask_passphrase();
  }
  keyfile_sig_ = auth_choose_sig_alg(keyfile_alg_, sig_algs_);
  if (!keyfile_sig_) {
    // Not a key type we can sign with; go on.
    return pick_method();
  }
  host_.send(publickey_request(false, keyfile_sig_->ssh_name, keyfile_blob_));
  host_.log_event("Offered public key");
  method_ = AuthMethod::KeyFileOffered;
  state_ = AuthState::AwaitKeyFilePkOk;
}

// Returns true on both paths, since each has set the state that run goes on with: the passphrase
// prompt, the reply to a signed request, or another method after a failed load.
bool Ssh2Auth::key_file_pk_ok() {
  host_.log_event("Offer of public key accepted");
  write_authenticating();
  if (keyfile_encrypted_) {
    ask_passphrase();
    return true;
  }
  key_file_sign();
  return true;
}

void Ssh2Auth::write_authenticating() {
  std::string shown = auth_strip_controls(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(keyfile_comment_.data()),
                               keyfile_comment_.size()),
      false);
  write("Authenticating with public key \"");
  host_.terminal_write(shown.data(), shown.size());
  write("\"\r\n");
}

void Ssh2Auth::ask_passphrase() {
  prompt_ = make_prompt("SSH key passphrase", false, nullptr, false);
  std::string shown = auth_strip_controls(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(keyfile_comment_.data()),
                               keyfile_comment_.size()),
      false);
  prompts_add(prompt_.get(), text_format("Passphrase for key \"%.100s\": ", shown.c_str()), false,
              kAuthAnswerSize + 1);
  state_ = AuthState::AwaitPassphrase;
}

// Loads the private key, signs and sends. True means that the request went out; false, that state_
// has already been set to something else: the passphrase prompt again, or whatever pick_method
// came to.
bool Ssh2Auth::key_file_sign() {
  const SessionConfig& cfg = host_.config();
  SecureVector<char> pass;
  bool have_pass = false;
  if (prompt_) {
    const char* r = prompt_->prompts[0].result;
    // One byte more than the text: pass.data() is handed over as a C string and needs the
    // terminator.
    pass.assign(r, r + std::strlen(r) + 1);
    have_pass = true;
    clear_prompt();
  }
  KeyFileHooks hooks;
  hooks.warn_old_format = auth_warn_old_format;
  hooks.ctx = &host_;
  ErrorText err = nullptr;
  Ssh2KeyResult res =
      ssh2_userkey_load(cfg.PublicKeyFile, have_pass ? pass.data() : nullptr, &err, &hooks);
  wipe(pass);
  // Without a passphrase there was nothing to mistype, so that case counts as a load failure
  // below.
  if (res.wrong_passphrase() && have_pass) {
    write("Wrong passphrase\r\n");
    ask_passphrase();
    return false;
  }
  if (!res.loaded()) {
    UniqueText t(text_format("Unable to load private key (%s)\r\n", err ? err : "unknown error"));
    write(t.get());
    // No request is outstanding: go on with the next method.
    pick_method();
    return false;
  }
  if (keyfile_blob_.empty()) {
    // Loaded before any offer: now the public half is known.
    keyfile_blob_ = res.key->alg->public_blob(res.key->key.get());
    keyfile_alg_ = blob_type(keyfile_blob_);
    keyfile_sig_ = auth_choose_sig_alg(keyfile_alg_, sig_algs_);
    if (!keyfile_sig_) {
      keyfile_blob_.clear();
      pick_method();
      return false;
    }
  }
  SshPacket p = publickey_request(true, keyfile_sig_->ssh_name, keyfile_blob_);
  std::span<const uint8_t> payload = std::span<const uint8_t>(p.bytes()).subspan(SshPacket::kHeader);
  std::vector<uint8_t> data = auth_signature_data(host_.session_id(), payload, host_.remote_bugs());
  Bytes sig = keyfile_sig_->sign(res.key->key.get(), data);
  std::vector<uint8_t> field = auth_signature_field(keyfile_blob_, sig, host_.remote_bugs());
  p.add_string(std::span<const uint8_t>(field));
  host_.send(std::move(p));
  method_ = AuthMethod::PublicKeySigned;
  state_ = AuthState::AwaitMethodReply;
  return true;
}

// ---- keyboard-interactive (RFC 4256) -------------------------------------

void Ssh2Auth::start_keyboard_interactive() {
  method_ = AuthMethod::KeyboardInteractive;
  host_.set_auth_naming(kNameKeyboardInteractive);
  // Lets AwaitInfoRequest tell a refused method from wrong answers.
  kbd_round_ = false;
  SshPacket p(SSH2_MSG_USERAUTH_REQUEST);
  p.add_string(std::string_view(user_));
  p.add_string(std::string_view("ssh-connection"));
  p.add_string(std::string_view("keyboard-interactive"));
  p.add_string(std::string_view(""));  // language
  p.add_string(std::string_view(""));  // submethods
  host_.send(std::move(p));
  state_ = AuthState::AwaitInfoRequest;
}

bool Ssh2Auth::info_request(SshPacket& p) {
  std::span<const uint8_t> name = p.get_string();
  std::span<const uint8_t> instruction = p.get_string();
  p.get_string();  // language tag
  // The test below runs before any prompt is made: with 12 bytes left, 2 prompts are possible and
  // a count of 3 ends the session.
  uint32_t count = p.get_u32();
  // Each prompt is a string and a boolean: at least 5 bytes.
  if (!p.ok() || count > p.remaining() / 5) {
    state_ = AuthState::Done;
    host_.disconnect(nullptr, "Keyboard-interactive request holds fewer prompts than it claims",
                     kDisconnectProtocolError, false);
    return false;
  }
  std::string n = auth_strip_controls(name, false);
  std::string ins = auth_strip_controls(instruction, true);
  UniqueText title(n.empty() ? text_dup("SSH server authentication")
                             : text_format("SSH server: %.*s", int(n.size()), n.data()));
  UniqueText instr(text_format("Using keyboard-interactive authentication.%s%.*s",
                               ins.empty() ? "" : "\n", int(ins.size()), ins.data()));
  prompt_ = make_prompt(title.get(), !n.empty(), instr.get(), true);
  for (uint32_t i = 0; i < count; i++) {
    std::span<const uint8_t> text = p.get_string();
    bool echo = p.get_bool();
    // The size test above is a lower bound only: with 10 bytes left for 2 prompts, a first text of
    // 5 bytes takes them all with its length and boolean.
    if (!p.ok()) {
      prompt_.reset();
      state_ = AuthState::Done;
      host_.disconnect(nullptr, "Keyboard-interactive request holds fewer prompts than it claims",
                       kDisconnectProtocolError, false);
      return false;
    }
    std::string t = auth_strip_controls(text, false);
    if (t.empty()) t = "<server failed to send prompt>: ";
    prompts_add(prompt_.get(), text_format("%.*s", int(t.size()), t.data()), echo,
                kAuthAnswerSize + 1);
  }
  kbd_count_ = count;
  if (count == 0) {
    // Answered at once with an empty response.
    send_info_response();
    return true;
  }
  state_ = AuthState::AwaitInfoAnswers;
  return true;
}

void Ssh2Auth::send_info_response() {
  SshPacket p(SSH2_MSG_USERAUTH_INFO_RESPONSE);
  p.add_u32(kbd_count_);
  const SessionConfig& cfg = host_.config();
  for (uint32_t i = 0; i < kbd_count_; i++) {
    // Set around each answer alone, so that the log settings for secrets do not touch the rest of
    // the packet.
    p.set_blank_mode(BlankMode::Blank, cfg.SSHLogOmitPasswords, cfg.SSHLogOmitData);
    p.add_string(std::string_view(prompt_->prompts[i].result));
    p.set_blank_mode(BlankMode::None, cfg.SSHLogOmitPasswords, cfg.SSHLogOmitData);
  }
  clear_prompt();
  host_.send_with_padding(std::move(p));
  state_ = AuthState::AwaitInfoRequest;
}

// ---- password and its change (RFC 4252 8) ---------------------------------

void Ssh2Auth::ask_password() {
  host_.set_auth_naming(kNamePassword);
  prompt_ = make_prompt("SSH password", false, nullptr, false);
  prompts_add(prompt_.get(),
              text_format("%.90s@%.90s's password: ", user_.c_str(), host_.host_name()), false,
              kAuthAnswerSize + 1);
  state_ = AuthState::AwaitPassword;
  // A new attempt, so the first change request reads as a request and not as a rejection.
  changereq_seen_ = false;
}

void Ssh2Auth::send_password() {
  const char* r = prompt_->prompts[0].result;
  // Wipes the old bytes first, as assign may free them or overwrite only a part.
  wipe(password_);
  password_.assign(r, r + std::strlen(r));
  clear_prompt();
  const SessionConfig& cfg = host_.config();
  SshPacket p(SSH2_MSG_USERAUTH_REQUEST);
  p.add_string(std::string_view(user_));
  p.add_string(std::string_view("ssh-connection"));
  p.add_string(std::string_view("password"));
  // False marks a plain login; send_new_password sends true and adds the new password as a further
  // string.
  p.add_bool(false);
  p.set_blank_mode(BlankMode::Blank, cfg.SSHLogOmitPasswords, cfg.SSHLogOmitData);
  p.add_string(std::string_view(password_.data(), password_.size()));
  p.set_blank_mode(BlankMode::None, cfg.SSHLogOmitPasswords, cfg.SSHLogOmitData);
  host_.send_with_padding(std::move(p));
  host_.log_event("Sent password");
  method_ = AuthMethod::Password;
  state_ = AuthState::AwaitPasswordReply;
}

void Ssh2Auth::password_change_request(SshPacket& p) {
  std::span<const uint8_t> text = p.get_string();
  if (!p.ok()) text = {};
  changereq_prompt_ = auth_strip_controls(text, true);
  // A second request within one attempt comes in answer to the new password just sent.
  const char* what = changereq_seen_ ? "Server rejected new password" : "Server requested password change";
  changereq_seen_ = true;
  host_.log_event(what);
  write(what);
  write("\r\n");
  ask_new_password();
}

// Prompt order matters: send_new_password reads the current password at 0, the new one at 1 and
// its repeat at 2. The server's text is kept in changereq_prompt_ so that it can be shown again
// after a mismatch.
void Ssh2Auth::ask_new_password() {
  UniqueText instr(text_format("%.*s", int(changereq_prompt_.size()), changereq_prompt_.data()));
  prompt_ = make_prompt("New SSH password", false, instr.get(), true);
  prompts_add(prompt_.get(), text_dup("Current password (blank for previously entered password): "),
              false, kAuthAnswerSize + 1);
  prompts_add(prompt_.get(), text_dup("Enter new password: "), false, kAuthAnswerSize + 1);
  prompts_add(prompt_.get(), text_dup("Confirm new password: "), false, kAuthAnswerSize + 1);
  state_ = AuthState::AwaitNewPassword;
}

bool Ssh2Auth::send_new_password() {
  const char* current = prompt_->prompts[0].result;
  const char* new1 = prompt_->prompts[1].result;
  const char* new2 = prompt_->prompts[2].result;
  // Nothing has been sent yet, so the server still waits and all three prompts are simply asked
  // again.
  if (std::strcmp(new1, new2) != 0) {
    clear_prompt();
    write("Passwords do not match\r\n");
    ask_new_password();
    return false;
  }
  // A blank answer keeps what password_ already holds. The new password is never stored there, so
  // after a rejection blank still means the current one.
  if (current[0]) {
    wipe(password_);
    password_.assign(current, current + std::strlen(current));
  }
  SecureVector<char> fresh;
  fresh.assign(new1, new1 + std::strlen(new1));
  clear_prompt();
  const SessionConfig& cfg = host_.config();
  SshPacket p(SSH2_MSG_USERAUTH_REQUEST);
  p.add_string(std::string_view(user_));
  p.add_string(std::string_view("ssh-connection"));
  p.add_string(std::string_view("password"));
  p.add_bool(true);
  p.set_blank_mode(BlankMode::Blank, cfg.SSHLogOmitPasswords, cfg.SSHLogOmitData);
  p.add_string(std::string_view(password_.data(), password_.size()));
  p.add_string(std::string_view(fresh.data(), fresh.size()));
  p.set_blank_mode(BlankMode::None, cfg.SSHLogOmitPasswords, cfg.SSHLogOmitData);
  wipe(fresh);
  host_.send_with_padding(std::move(p));
  host_.log_event("Sent new password");
  // method_ is still Password from send_password, so a refusal reads as Access denied.
  state_ = AuthState::AwaitPasswordReply;
  return true;
}
