// SSH-1 login: the server's host and server keys, the host-key question,
// the session key under both keys, the cipher (with its question), then
// the user name and the authentication loop: agent RSA keys, the RSA key
// file, TIS and CryptoCard challenges, and the password with its
// camouflage of IGNORE packets.
//
// Passwords, passphrases and challenge answers are built in blank mode, so
// the packet log never holds one, and live in wiping memory.
#include <cstdio>
#include <cstring>

#include "crypto/hash.h"
#include "crypto/keyfile.h"
#include "crypto/random.h"
#include "ssh/agent.h"
#include "ssh/ssh.h"
#include "ssh/ssh1.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {

// Takes an SSH-1 connection from the server's public keys to a logged-in user, one event at a
// time. ssh1_login is the single entry: it looks at the login state and passes the packet or the
// keystrokes to the function that waits for them, which does its step, sets the next state and
// returns. The questions about host key and cipher may be answered later through callbacks, which
// carry on from the same point. After the USER packet, auth_loop picks the next method, and
// refusals lead back to it; flags in Ssh1State record which methods are spent. Errors end in
// Failed.
constexpr int kAnswerSize = 100;

enum : uint8_t {
  kAgentRequestRsaIdentities = 1,
  kAgentRsaIdentitiesAnswer = 2,
  kAgentRsaChallenge = 3,
  kAgentRsaResponse = 4,
};

// Bit numbers in auth_mask: TIS is 0x20, CryptoCard 0x10000.
constexpr uint32_t kAuthTis = 5, kAuthCcard = 16;

void write_terminal(SshSession& s, const char* text) {
  s.fe->deliver_output(true, text, int(std::strlen(text)));
}

void fatal(SshSession& s, const char* text) {
  // The state changes before ssh_fatal, so an answer callback arriving later finds Failed and does
  // nothing.
  s.ssh1->login = Ssh1LoginState::Failed;
  ssh_fatal(s, "%s", text);
}

Bytes mp_bytes(const MpInt& x) {
  // Rounded up to whole bytes, so there are no leading zero bytes: 1023 and 1024 bits both give
  // 128 bytes. The session id hash needs exactly this form.
  size_t n = (mp_bitcount(x) + 7) / 8;
  Bytes b(n);
  mp_to_bytes(x, b.data(), n);
  return b;
}

// ---- Prompts

PromptSet* new_prompt(SshSession& s, const char* title, const char* instruction) {
  PromptSet* p = prompts_new(s.fe);
  p->to_server = true;
  p->name = text_dup(title);
  p->name_reqd = false;
  if (instruction) {
    p->instruction = text_dup(instruction);
    p->instr_reqd = true;
  }
  return p;
}

// Runs the pending prompt with the keystrokes: -1 while it waits (the user
// may type meanwhile), else 1 answered or 0 cancelled.
int run_prompt(SshSession& s, const uint8_t* in, int inlen) {
  Ssh1State& st = *s.ssh1;
  st.prompt->frontend = s.fe;
  int r = s.fe->prompt_user(st.prompt.get(), in, inlen);
  // send_ok is set only while the prompt still waits for keys; a final answer clears it.
  s.send_ok = r < 0;
  return r < 0 ? -1 : r;
}

// Points into the prompt set, so it must be copied before st.prompt is reset. The prompt sets
// built here hold one question, hence index 0.
const char* answer(const Ssh1State& st) { return st.prompt->prompts[0].result; }

// ---- Public keys and the session key

void after_host_key(SshSession& s, int result);
void after_cipher(SshSession& s, int result);

void host_key_answered(void* ctx, int result) {
  SshSession& s = *static_cast<SshSession*>(ctx);
  // The answer can come after the session has closed or the login has moved on; it is then
  // dropped.
  if (s.state == SshState::Closed || !s.ssh1 || s.ssh1->login != Ssh1LoginState::AwaitHostKeyAnswer)
    return;
  after_host_key(s, result);
  if (s.state != SshState::Closed) ssh_unfreeze(s);
}

void cipher_answered(void* ctx, int result) {
  SshSession& s = *static_cast<SshSession*>(ctx);
  if (s.state == SshState::Closed || !s.ssh1 || s.ssh1->login != Ssh1LoginState::AwaitCipherAnswer)
    return;
  after_cipher(s, result);
  if (s.state != SshState::Closed) ssh_unfreeze(s);
}

// Reads one key (uint32 bits, exponent, modulus); false when it is not one.
bool read_key(Ssh1Packet& p, RsaKey* key) {
  std::span<const uint8_t> rest = p.rest();
  // used is the number of bytes the key took, so the next key or field starts right after it.
  int used = rsa_read_public_ssh1(rest.data(), rest.size(), key, nullptr, 0);
  if (used < 0) return false;
  p.skip(size_t(used));
  return p.ok();
}

// Packet: SMSG_PUBLIC_KEY.
void public_key(SshSession& s, Ssh1Packet& p) {
  Ssh1State& st = *s.ssh1;
  if (p.type() != SSH1_SMSG_PUBLIC_KEY) return fatal(s, "Public key packet not received");
  ssh_logevent(s, "Received public keys");
  std::span<const uint8_t> cookie = p.get_data(8);
  if (!p.ok()) return fatal(s, "SSH-1 public key packet stopped before random cookie");
  std::memcpy(st.cookie, cookie.data(), 8);
  if (!read_key(p, &st.server_key) || !read_key(p, &st.host_key))
    return fatal(s, "Failed to read SSH-1 public keys from public key packet");
  st.protocol_flags = p.get_u32();
  st.cipher_mask = p.get_u32();
  st.auth_mask = p.get_u32();
  // One test covers the three masks, because a failed read makes the later ones fail too.
  if (!p.ok()) return fatal(s, "Failed to read SSH-1 public keys from public key packet");

  char fp[256];
  rsa_fingerprint_ssh1(fp, sizeof fp, st.host_key);
  ssh_logevent(s, "%s", "Host key fingerprint is:");
  ssh_logevent(s, "%s", fp);

  // The session id is MD5 over host modulus, server modulus and cookie, in that order. The server
  // computes the same, so another order would spoil the session key exchange and the RSA
  // responses.
  Bytes hn = mp_bytes(*st.host_key.modulus), sn = mp_bytes(*st.server_key.modulus);
  Md5State md5;
  md5_init(&md5);
  md5_update(&md5, hn.data(), hn.size());
  md5_update(&md5, sn.data(), sn.size());
  md5_update(&md5, st.cookie, 8);
  md5_final(&md5, st.session_id);
  s.random(st.session_key.data(), 32);

  // A key whose byte count cannot hold its bits is refused before any question is put to the user.
  for (const RsaKey* k : {&st.server_key, &st.host_key})
    if (uint64_t(k->bytes) * 8 < k->bits) return fatal(s, "SSH-1 public keys were badly formatted");

  // The user's verdict; whatever the server sends meanwhile waits.
  UniqueText text(rsa_key_text(st.host_key));
  // The state is set before the call, because host_key_answered acts only in this state.
  st.login = Ssh1LoginState::AwaitHostKeyAnswer;
  ssh_freeze(s);
  int r =
      s.fe->verify_host_key(s.host.c_str(), s.port, "rsa", text.get(), fp, host_key_answered, &s);
  if (r < 0) return;  // the answer comes through host_key_answered
  after_host_key(s, r);
  if (s.state != SshState::Closed) ssh_unfreeze(s);
}

void send_session_key(SshSession& s);

void after_host_key(SshSession& s, int result) {
  Ssh1State& st = *s.ssh1;
  if (result == 0) {
    st.login = Ssh1LoginState::Failed;
    // Refusal by the user: the reason goes to the event log only, and the exit counts as clean.
    ssh1_disconnect(s, "User aborted at host key verification", nullptr, true);
    return;
  }
  // The cipher: the first of the user's list the server offers.
  st.cipher_type = 0;
  st.below_warn = false;
  bool warn = false;
  // The loop ends at the first usable cipher. With cipher_mask 0x48 (bits 3 and 6) and the list
  // AES, Blowfish, WARN, 3DES, AES is skipped and Blowfish taken without a question; with mask
  // 0x08 it is 3DES, found after WARN, so below_warn is set.
  for (int i = 0; i < CIPHER_MAX && !st.cipher_type; i++) {
    int id = s.cfg->Cipher[i];
    int number = 0;
    if (id == CIPHER_WARN) {
      warn = true;
      continue;
    }
    if (id == CIPHER_3DES) number = 3;
    if (id == CIPHER_BLOWFISH) number = 6;
    if (id == CIPHER_DES) number = 2;
    if (id == CIPHER_AES) ssh_logevent(s, "AES not supported in SSH-1, skipping");
    // Entries without an SSH-1 number leave number at 0 and are passed over.
    if (number && (st.cipher_mask >> number) & 1) {
      st.cipher_type = number;
      st.below_warn = warn;
    }
  }
  if (!st.cipher_type) {
    bool has_3des = (st.cipher_mask >> 3) & 1;
    return fatal(s, has_3des ? "No supported ciphers found"
                             : "Server violates SSH-1 protocol by not supporting 3DES encryption");
  }
  if (st.below_warn) {
    const char* name = st.cipher_type == 3   ? "3DES"
                       : st.cipher_type == 6 ? "Blowfish"
                                             : "single-DES";
    // As with the host key, the state comes first so that cipher_answered recognises its question.
    st.login = Ssh1LoginState::AwaitCipherAnswer;
    int r = s.fe->confirm_weak_algorithm("cipher", name, cipher_answered, &s);
    if (r < 0) return;
    after_cipher(s, r);
    return;
  }
  send_session_key(s);
}

void after_cipher(SshSession& s, int result) {
  if (result == 0) {
    s.ssh1->login = Ssh1LoginState::Failed;
    ssh1_disconnect(s, "User aborted at cipher warning", nullptr, true);
    return;
  }
  send_session_key(s);
}

void send_session_key(SshSession& s) {
  Ssh1State& st = *s.ssh1;
  // The key goes under the smaller modulus first, then the larger.
  const RsaKey* first = &st.server_key;
  const RsaKey* second = &st.host_key;
  // The result of the first encryption has to be a number below the second modulus. A 768-bit
  // server key and a 1024-bit host key give 96 bytes under the server key, then 128 under the host
  // key.
  if (mp_cmp(*st.host_key.modulus, *st.server_key.modulus) < 0) std::swap(first, second);
  size_t cap = second->bytes;
  // The 32 key bytes and the first result must both fit the buffer, which has the size of the
  // larger key.
  if (cap < 32 || first->bytes > cap)
    return fatal(s, "SSH-1 public key encryptions failed due to bad formatting");
  SecureVector<uint8_t> buf(cap);
  std::memcpy(buf.data(), st.session_key.data(), 32);
  // Only the first 16 bytes are mixed with the session id, and only in the copy that is sent;
  // start_cipher uses the plain key.
  for (int i = 0; i < 16; i++) buf[size_t(i)] ^= st.session_id[i];
  if (!rsa_encrypt_ssh1(buf.data(), 32, cap, *first) ||
      !rsa_encrypt_ssh1(buf.data(), first->bytes, cap, *second))
    return fatal(s, "SSH-1 public key encryptions failed due to bad formatting");
  ssh_logevent(s, "Encrypted session key");

  const Ssh1Cipher* cipher = st.cipher_type == 3   ? &ssh1_3des
                             : st.cipher_type == 6 ? &ssh1_blowfish
                                                   : &ssh1_des;
  ssh_logevent(s, "%s",
               st.cipher_type == 3   ? "Using 3DES encryption"
               : st.cipher_type == 6 ? "Using Blowfish encryption"
                                     : "Using single-DES encryption");
  Ssh1Packet p(SSH1_CMSG_SESSION_KEY);
  p.add_byte(uint8_t(st.cipher_type));
  p.add_data(std::span<const uint8_t>(st.cookie, 8));
  size_t len = second->bytes;
  // An SSH-1 number's bit count, high byte first: 128 bytes make 1024 bits, so 4, 0.
  uint8_t bits[2] = {uint8_t((len * 8) >> 8), uint8_t(len * 8)};
  p.add_data(std::span<const uint8_t>(bits, 2));
  p.add_data(std::span<const uint8_t>(buf.data(), len));
  p.add_u32(1);  // SSH_PROTOFLAG_SCREEN_NUMBER
  ssh1_send(s, p);
  ssh_logevent(s, "Trying to enable encryption...");
  // SESSION_KEY itself has to leave without the session cipher, as the server cannot decrypt
  // before it has the key. The reply is already encrypted, so the cipher must start before
  // anything more is read.
  st.bpp.start_cipher(cipher, st.session_key.data());
  ssh_logevent(s, "Initialised %s encryption", cipher->display_name);
  ssh_logevent(s, "Installing CRC compensation attack detector");
  st.login = Ssh1LoginState::AwaitEncryptionSuccess;
}

// ---- The key file

void prepare_key_file(SshSession& s) {
  Ssh1State& st = *s.ssh1;
  const char* file = s.cfg->PublicKeyFile;
  // No file configured leaves keyfile_usable false, and agent keys are then offered without any
  // matching.
  if (!file[0]) return;
  ssh_logevent(s, "Reading private key file \"%.150s\"", file);
  int type = key_file_type(file);
  if (type != KEYFILE_SSH1) {
    ssh_logevent(s, "Unable to use this key file (%s)", key_type_name(type));
    UniqueText t(
        text_format("Unable to use key file \"%.150s\" (%s)\r\n", file, key_type_name(type)));
    write_terminal(s, t.get());
    return;
  }
  UniqueText comment;
  ErrorText err = nullptr;
  // The public part is read without a passphrase. It is enough to look for the key among the
  // agent's, which may make the passphrase unnecessary.
  if (!ssh1_key_public_blob(file, &st.keyfile_blob, &comment, &err)) {
    ssh_logevent(s, "Unable to load private key (%s)", err ? err : "unknown error");
    UniqueText t(text_format("Unable to load private key file \"%.150s\" (%s)\r\n", file,
                             err ? err : "unknown error"));
    write_terminal(s, t.get());
    return;
  }
  st.keyfile_comment = comment ? comment.get() : "";
  st.keyfile_encrypted = ssh1_key_encrypted(file, nullptr);
  st.keyfile_usable = true;
}

// ---- The authentication loop

void auth_loop(SshSession& s);

void ask_password(SshSession& s, const uint8_t* in, int inlen);

void send_rsa_offer(SshSession& s, const MpInt& modulus) {
  Ssh1Packet p(SSH1_CMSG_AUTH_RSA);
  // Only the modulus is sent; the server looks the key up by it and replies with a challenge or a
  // refusal.
  p.add_mp(modulus);
  ssh1_send(s, p);
}

// The next agent key to offer, or false when none is left.
bool offer_next_agent_key(SshSession& s) {
  Ssh1State& st = *s.ssh1;
  while (st.agent_next < st.agent_keys.size()) {
    // agent_next moves on before the result is known, so the key being tried is agent_next - 1 in
    // agent_challenge and agent_result.
    size_t i = st.agent_next++;
    Ssh1AgentKeyEntry& k = st.agent_keys[i];
    if (st.keyfile_usable) {
      // With a usable key file, only the same key in the agent is offered. A match also marks the
      // file as tried, so its passphrase is not asked for, even if the server then refuses the
      // key.
      if (k.blob != st.keyfile_blob) continue;
      ssh_logevent(s, "Ambrile key #%d matches configured key file", int(i));
      st.keyfile_tried = true;
      st.agent_match_found = true;
    }
    ssh_logevent(s, "Trying Ambrile key #%d", int(i));
    send_rsa_offer(s, *k.modulus);
    st.login = Ssh1LoginState::AwaitAgentChallenge;
    return true;
  }
  if (st.keyfile_usable && !st.agent_match_found)
    ssh_logevent(s, "Configured key file not in Ambrile");
  return false;
}

// Reads the agent's SSH-1 key list; false when it has none for us.
void read_agent_keys(SshSession& s, std::span<const uint8_t> reply) {
  Ssh1State& st = *s.ssh1;
  // An agent reply is a 4-byte length, a type byte and a body. Wrapping it as an Ssh1Packet gives
  // the same checked reads; with a reply too short for the count, get_u32 fails and no key is
  // added.
  Ssh1Packet r(reply.size() > 4 ? reply[4] : 0,
               reply.size() > 5 ? reply.subspan(5) : std::span<const uint8_t>());
  uint32_t n = r.get_u32();
  if (!r.ok()) return;
  ssh_logevent(s, "Ambrile has %d SSH-1 keys", int(n));
  // n is the agent's own claim. A key that does not parse ends the loop, and the keys read before
  // it stay usable.
  for (uint32_t i = 0; i < n; i++) {
    Ssh1AgentKeyEntry k;
    RsaKey key;
    std::span<const uint8_t> rest = r.rest();
    int used = rsa_read_public_ssh1(rest.data(), rest.size(), &key, nullptr, 0);
    if (used < 0) {
      ssh_logevent(s, "Ambrile key list packet was truncated");
      break;
    }
    r.skip(size_t(used));
    std::string_view comment = r.get_text();
    if (!r.ok()) {
      ssh_logevent(s, "Ambrile key list packet was truncated");
      break;
    }
    k.blob = rsa_public_blob_ssh1(key);
    k.comment = ssh_printable(comment);
    k.bits = key.bits;
    k.exponent = mp_copy(*key.exponent);
    k.modulus = mp_copy(*key.modulus);
    st.agent_keys.push_back(std::move(k));
  }
}

// AUTH_RSA_CHALLENGE for an agent key: asks the agent for the response.
void agent_challenge(SshSession& s, Ssh1Packet& p) {
  Ssh1State& st = *s.ssh1;
  // Any other answer counts as a refusal: the next agent key is tried, and auth_loop runs only
  // when none is left.
  if (p.type() != SSH1_SMSG_AUTH_RSA_CHALLENGE) {
    ssh_logevent(s, "Key refused");
    if (!offer_next_agent_key(s)) auth_loop(s);
    return;
  }
  ssh_logevent(s, "Received RSA challenge");
  MpPtr challenge = p.get_mp();
  if (!challenge) return fatal(s, "Server's RSA challenge was badly formatted");
  const Ssh1AgentKeyEntry& k = st.agent_keys[st.agent_next - 1];
  std::vector<uint8_t> req(4);
  req.push_back(kAgentRsaChallenge);
  for (int sh = 24; sh >= 0; sh -= 8) req.push_back(uint8_t(k.bits >> sh));
  for (const MpInt* x : {k.exponent.get(), k.modulus.get(), challenge.get()}) {
    size_t at = req.size();
    req.resize(at + mp_ssh1_length(*x));
    mp_ssh1_write(req.data() + at, *x);
  }
  req.insert(req.end(), st.session_id, st.session_id + 16);
  for (int sh = 24; sh >= 0; sh -= 8) req.push_back(uint8_t(1u >> sh));
  // The length does not count itself: a request of 300 bytes gets 296, written as 0, 0, 1, 40.
  uint32_t len = uint32_t(req.size() - 4);
  for (int i = 0; i < 4; i++) req[size_t(i)] = uint8_t(len >> (24 - 8 * i));
  std::vector<uint8_t> reply;
  if (!agent_query(req, &reply) || reply.empty()) {
    ssh_logevent(s, "No reply received from Ambrile");
  } else if (agent_reply_type(reply) == kAgentRsaResponse && reply.size() >= 5 + 16) {
    ssh_logevent(s, "Sending Ambrile's response");
    Ssh1Packet r(SSH1_CMSG_AUTH_RSA_RESPONSE);
    // The 16 response bytes follow the 4-byte length and the type, hence offset 5 and the minimum
    // of 21.
    r.add_data(std::span<const uint8_t>(reply.data() + 5, 16));
    ssh1_send(s, r);
    st.login = Ssh1LoginState::AwaitAgentResult;
    return;
  } else {
    ssh_logevent(s, "Ambrile failed to answer challenge");
  }
  if (!offer_next_agent_key(s)) auth_loop(s);
}

void agent_result(SshSession& s, Ssh1Packet& p) {
  Ssh1State& st = *s.ssh1;
  if (p.type() == SSH1_SMSG_SUCCESS) {
    ssh_logevent(s, "Ambrile's response accepted");
    const Ssh1AgentKeyEntry& k = st.agent_keys[st.agent_next - 1];
    UniqueText t(
        text_format("Authenticated using RSA key \"%s\" from agent\r\n", k.comment.c_str()));
    write_terminal(s, t.get());
    ssh_logevent(s, "Authentication successful");
    st.login = Ssh1LoginState::Done;
    return;
  }
  ssh_logevent(s, "Ambrile's response not accepted");
  if (!offer_next_agent_key(s)) auth_loop(s);
}

// Loads the key file (with the passphrase typed, if any) and offers it;
// false when the loop must go on without it.
bool load_and_offer_key(SshSession& s, const char* passphrase) {
  Ssh1State& st = *s.ssh1;
  RsaKey* key = rsa_new();
  ErrorText err = nullptr;
  // The result is 1 for a loaded key, -1 for a wrong passphrase, anything else for a file that
  // cannot be used. key is still owned here and has to be freed on both failures.
  int r = ssh1_key_load(s.cfg->PublicKeyFile, key, passphrase, &err);
  if (r == -1) {
    rsa_free(key);
    write_terminal(s, "Wrong passphrase.\r\n");
    return true;  // asks again
  }
  if (r != 1) {
    rsa_free(key);
    UniqueText t(text_format("Couldn't load private key from %s (%s).\r\n", s.cfg->PublicKeyFile,
                             err ? err : "unknown error"));
    write_terminal(s, t.get());
    return false;
  }
  // keyfile_key takes ownership; the private key waits there for key_challenge.
  st.keyfile_key.reset(key);
  send_rsa_offer(s, *key->modulus);
  st.login = Ssh1LoginState::AwaitKeyChallenge;
  return true;
}

void ask_passphrase(SshSession& s, const uint8_t* in, int inlen) {
  Ssh1State& st = *s.ssh1;
  // The prompt is built once; later calls bring more keystrokes to the same one.
  if (!st.prompt) {
    st.prompt.reset(new_prompt(s, "SSH key passphrase", nullptr));
    prompts_add(st.prompt.get(),
                text_format("Passphrase for key \"%.100s\": ", st.keyfile_comment.c_str()), false,
                kAnswerSize + 1);
  }
  st.login = Ssh1LoginState::AwaitPassphrase;
  int r = run_prompt(s, in, inlen);
  if (r < 0) return;
  if (r == 0) {
    st.prompt.reset();
    st.login = Ssh1LoginState::Failed;
    ssh1_disconnect(s, nullptr, "Unable to authenticate", true);
    return;
  }
  // The copy includes the terminating zero and outlives the prompt, which is released before the
  // file is loaded.
  SecureVector<char> pass(answer(st), answer(st) + std::strlen(answer(st)) + 1);
  st.prompt.reset();
  bool offered = load_and_offer_key(s, pass.data());
  pass.wipe_clear();
  if (!offered) {
    auth_loop(s);
    return;
  }
  // load_and_offer_key moves the state only when the key was loaded. Still being in
  // AwaitPassphrase means a wrong passphrase, so a new prompt opens.
  if (st.login != Ssh1LoginState::AwaitKeyChallenge) ask_passphrase(s, nullptr, 0);
}

void try_key_file(SshSession& s) {
  Ssh1State& st = *s.ssh1;
  write_terminal(s, "Trying public key authentication.\r\n");
  ssh_logevent(s, "Trying public key \"%s\"", s.cfg->PublicKeyFile);
  // Set before the attempt, so a failure that returns to auth_loop does not come back here.
  st.keyfile_tried = true;
  if (st.keyfile_encrypted) {
    ask_passphrase(s, nullptr, 0);
    return;
  }
  write_terminal(s, "No passphrase required.\r\n");
  // A result of true without the state change means the file wanted a passphrase after all; nobody
  // is asked, and the loop goes on.
  if (!load_and_offer_key(s, nullptr) || st.login != Ssh1LoginState::AwaitKeyChallenge)
    auth_loop(s);
}

void key_challenge(SshSession& s, Ssh1Packet& p) {
  Ssh1State& st = *s.ssh1;
  if (p.type() == SSH1_SMSG_FAILURE) {
    st.keyfile_key.reset();
    write_terminal(s, "Server refused our public key.\r\n");
    auth_loop(s);
    return;
  }
  if (p.type() != SSH1_SMSG_AUTH_RSA_CHALLENGE)
    return fatal(s, "Bizarre response to offer of public key");
  MpPtr challenge = p.get_mp();
  if (!challenge) return fatal(s, "Server's RSA challenge was badly formatted");
  MpPtr plain = rsa_private_op(*challenge, *st.keyfile_key);
  st.keyfile_key.reset();
  if (!plain) return fatal(s, "Server's RSA challenge was badly formatted");
  uint8_t buf[32];
  // mp_byte counts from the low end, so this writes the low 32 bytes big-endian.
  for (size_t i = 0; i < 32; i++) buf[31 - i] = mp_byte(*plain, i);
  uint8_t digest[16];
  Md5State md5;
  md5_init(&md5);
  // The answer is MD5 over the decrypted challenge and the session id, which ties it to this
  // connection; the decrypted number itself is not sent.
  md5_update(&md5, buf, 32);
  md5_update(&md5, st.session_id, 16);
  md5_final(&md5, digest);
  secure_wipe(buf, sizeof buf);
  Ssh1Packet r(SSH1_CMSG_AUTH_RSA_RESPONSE);
  r.add_data(std::span<const uint8_t>(digest, 16));
  ssh1_send(s, r);
  st.login = Ssh1LoginState::AwaitKeyResult;
}

void key_result(SshSession& s, Ssh1Packet& p) {
  Ssh1State& st = *s.ssh1;
  if (p.type() == SSH1_SMSG_SUCCESS) {
    ssh_logevent(s, "Authentication successful");
    st.login = Ssh1LoginState::Done;
    return;
  }
  if (p.type() != SSH1_SMSG_FAILURE)
    return fatal(s, "Bizarre response to RSA authentication response");
  write_terminal(s, "Failed to authenticate with our public key.\r\n");
  auth_loop(s);
}

// ---- TIS and CryptoCard

void request_challenge(SshSession& s, bool tis) {
  Ssh1State& st = *s.ssh1;
  // Remembered for two readers: challenge tells by it which packet to expect, and send_password
  // uses it as the packet type.
  st.response_type = tis ? SSH1_CMSG_AUTH_TIS_RESPONSE : SSH1_CMSG_AUTH_CCARD_RESPONSE;
  ssh_logevent(s, "%s",
               tis ? "Requested TIS authentication" : "Requested CryptoCard authentication");
  ssh1_send(s, Ssh1Packet(tis ? SSH1_CMSG_AUTH_TIS : SSH1_CMSG_AUTH_CCARD));
  st.login = Ssh1LoginState::AwaitChallenge;
}

void challenge(SshSession& s, Ssh1Packet& p) {
  Ssh1State& st = *s.ssh1;
  bool tis = st.response_type == SSH1_CMSG_AUTH_TIS_RESPONSE;
  uint8_t want = tis ? SSH1_SMSG_AUTH_TIS_CHALLENGE : SSH1_SMSG_AUTH_CCARD_CHALLENGE;
  // A declined method is marked and not asked for again. A wrong response is different: it leaves
  // the flag clear, and auth_loop requests a fresh challenge.
  if (p.type() != want) {
    ssh_logevent(s, "%s",
                 tis ? "TIS authentication declined" : "CryptoCard authentication declined");
    write_terminal(
        s, tis ? "TIS authentication refused.\r\n" : "CryptoCard authentication refused.\r\n");
    (tis ? st.tis_refused : st.ccard_refused) = true;
    auth_loop(s);
    return;
  }
  std::span<const uint8_t> text = p.get_string();
  if (!p.ok())
    return fatal(s, tis ? "TIS challenge packet was badly formed"
                        : "CryptoCard challenge packet was badly formed");
  ssh_logevent(s, "%s", tis ? "Received TIS challenge" : "Received CryptoCard challenge");
  // Server text: control characters other than line feeds cannot reach
  // the terminal.
  std::string ch;
  for (uint8_t c : text)
    if (c >= 0x20 ? c != 0x7F : c == '\n') ch.push_back(char(c));
  bool multiline = ch.find('\n') != std::string::npos;
  UniqueText instr(
      text_format(tis ? "Using TIS authentication.%s%s" : "Using CryptoCard authentication.%s%s",
                  ch.empty() ? "" : "\n", ch.c_str()));
  // With the prompt in place, ask_password does not build its own and only collects the answer.
  st.prompt.reset(
      new_prompt(s, tis ? "SSH TIS authentication" : "SSH CryptoCard authentication", instr.get()));
  prompts_add(st.prompt.get(), text_dup(multiline ? "" : "Response: "), false, kAnswerSize + 1);
  st.response_is_challenge = true;
  ask_password(s, nullptr, 0);
}

// ---- The password

void send_password(SshSession& s, const char* pw) {
  Ssh1State& st = *s.ssh1;
  bool blank = s.cfg->SSHLogOmitPasswords != 0;
  size_t n = std::strlen(pw);
  std::span<const uint8_t> pwb(reinterpret_cast<const uint8_t*>(pw), n);
  // TIS and CryptoCard answers go out as they are, without any padding or camouflage.
  if (st.response_type != SSH1_CMSG_AUTH_PASSWORD) {
    Ssh1Packet p(st.response_type);
    p.set_blank_mode(BlankMode::Blank, blank, false);
    p.add_string(pwb);
    ssh1_send(s, p);
  } else if (s.remote_bugs & bug_ssh1_plain_password) {
    ssh_logevent(s, "Sending unpadded password");
    Ssh1Packet p(SSH1_CMSG_AUTH_PASSWORD);
    p.set_blank_mode(BlankMode::Blank, blank, false);
    p.add_string(pwb);
    ssh1_send(s, p);
  } else if (s.remote_bugs & bug_ssh1_ignore) {
    ssh_logevent(s, "Sending length-padded password");
    Ssh1Packet p(SSH1_CMSG_AUTH_PASSWORD);
    p.set_blank_mode(BlankMode::Blank, blank, false);
    // Room is needed for the terminating zero, so 63 is the limit. Ten characters become 10, a
    // zero and 53 random bytes, 64 in all; a longer password is sent unpadded.
    if (n <= 63) {
      SecureVector<uint8_t> padded(64);
      std::memcpy(padded.data(), pw, n);
      padded[n] = 0;
      s.random(padded.data() + n + 1, 63 - n);
      p.add_string(std::span<const uint8_t>(padded.data(), padded.size()));
    } else {
      p.add_string(pwb);
    }
    ssh1_send(s, p);
  } else {
    // Camouflage: the password among IGNOREs of every length near its own,
    // so that the packet lengths do not tell how long it is.
    size_t lo = n <= 15 ? 0 : n & ~size_t(7);
    // A 10-character password goes among lengths 0 to 15, 16 packets in all; 20 characters go
    // among 16 to 23, eight packets.
    size_t hi = n <= 15 ? 15 : n | 7;
    for (size_t i = lo; i <= hi; i++) {
      if (i == n) {
        Ssh1Packet p(SSH1_CMSG_AUTH_PASSWORD);
        p.set_blank_mode(BlankMode::Blank, blank, false);
        p.add_string(pwb);
        // Deferred, not sent, so that the whole series leaves in one flush and timing does not
        // single out the password.
        ssh1_defer(s, p);
      } else {
        SecureVector<uint8_t> noise(i);
        for (size_t k = 0; k < i; k++) {
          do s.random(&noise[k], 1);
          while (noise[k] == 0);
        }
        Ssh1Packet p(SSH1_MSG_IGNORE);
        p.add_string(std::span<const uint8_t>(noise.data(), noise.size()));
        ssh1_defer(s, p);
      }
    }
    ssh_logevent(s, "Sending password with camouflage packets");
    ssh1_flush(s);
  }
  ssh_logevent(s, "Sent password");
  st.login = Ssh1LoginState::AwaitPasswordReply;
}

void ask_password(SshSession& s, const uint8_t* in, int inlen) {
  Ssh1State& st = *s.ssh1;
  // challenge may have set the prompt already; otherwise this is a plain password.
  if (!st.prompt) {
    st.prompt.reset(new_prompt(s, "SSH password", nullptr));
    prompts_add(st.prompt.get(),
                text_format("%.90s@%.90s's password: ", st.user.c_str(), s.host.c_str()), false,
                kAnswerSize + 1);
  }
  st.login = Ssh1LoginState::AwaitPassword;
  int r = run_prompt(s, in, inlen);
  if (r < 0) return;
  if (r == 0) {
    st.prompt.reset();
    st.login = Ssh1LoginState::Failed;
    ssh1_disconnect(s, nullptr, "Unable to authenticate", true);
    return;
  }
  SecureVector<char> pw(answer(st), answer(st) + std::strlen(answer(st)) + 1);
  st.prompt.reset();
  send_password(s, pw.data());
  pw.wipe_clear();
}

void password_reply(SshSession& s, Ssh1Packet& p) {
  Ssh1State& st = *s.ssh1;
  if (p.type() == SSH1_SMSG_SUCCESS) {
    ssh_logevent(s, "Authentication successful");
    st.login = Ssh1LoginState::Done;
    return;
  }
  if (p.type() != SSH1_SMSG_FAILURE) {
    st.login = Ssh1LoginState::Failed;
    ssh_fatal(s, "Strange packet received, type %d", p.type());
    return;
  }
  write_terminal(s, "Access denied\r\n");
  ssh_logevent(s, "Authentication refused");
  auth_loop(s);
}

// One round of the loop after USER or a failure: the first method not yet
// used up.
void auth_loop(SshSession& s) {
  Ssh1State& st = *s.ssh1;
  if (s.state == SshState::Closed) return;
  // Back to a plain password, or the type left by an earlier TIS round would be used for it.
  st.response_type = SSH1_CMSG_AUTH_PASSWORD;
  st.response_is_challenge = false;
  if (s.cfg->TryAgent && !st.agent_tried && agent_exists()) {
    // Set first: the agent is asked for its list once, and offer_next_agent_key then works through
    // the keys.
    st.agent_tried = true;
    ssh_logevent(s, "Ambrile is running. Requesting keys.");
    // A length of 1 and the type byte: the whole request.
    std::vector<uint8_t> req = {0, 0, 0, 1, kAgentRequestRsaIdentities};
    std::vector<uint8_t> reply;
    st.agent_keys.clear();
    st.agent_next = 0;
    if (agent_query(req, &reply) && agent_reply_type(reply) == kAgentRsaIdentitiesAnswer)
      read_agent_keys(s, reply);
    if (offer_next_agent_key(s)) return;
  }
  // offer_next_agent_key may have set keyfile_tried, when the agent held the same key.
  if (st.keyfile_usable && !st.keyfile_tried) {
    try_key_file(s);
    return;
  }
  if (s.cfg->AuthTIS && (st.auth_mask >> kAuthTis) & 1 && !st.tis_refused) {
    request_challenge(s, true);
    return;
  }
  if (s.cfg->AuthTIS && (st.auth_mask >> kAuthCcard) & 1 && !st.ccard_refused) {
    request_challenge(s, false);
    return;
  }
  // The password has no flag of its own, so it can be asked for again after a refusal.
  ask_password(s, nullptr, 0);
}

void ask_user(SshSession& s, const uint8_t* in, int inlen) {
  Ssh1State& st = *s.ssh1;
  if (!st.prompt) {
    if (s.cfg->UserName[0]) {
      st.user.assign(s.cfg->UserName, strnlen(s.cfg->UserName, sizeof s.cfg->UserName));
    } else {
      st.prompt.reset(new_prompt(s, "SSH login name", nullptr));
      prompts_add(st.prompt.get(), text_dup("login as: "), true, kAnswerSize + 1);
    }
  }
  st.login = Ssh1LoginState::AwaitUserName;
  if (st.prompt) {
    int r = run_prompt(s, in, inlen);
    if (r < 0) return;
    if (r == 0) {
      st.prompt.reset();
      st.login = Ssh1LoginState::Failed;
      ssh1_disconnect(s, "No username provided", nullptr, true);
      return;
    }
    st.user = answer(st);
    st.prompt.reset();
  }
  // A name from the settings can be longer than the prompt would allow; both are cut to 100 bytes.
  if (st.user.size() > size_t(kAnswerSize)) st.user.resize(kAnswerSize);
  Ssh1Packet p(SSH1_CMSG_USER);
  p.add_string(std::string_view(st.user));
  ssh1_send(s, p);
  std::string shown = ssh_printable(st.user);
  ssh_logevent(s, "Sent username \"%s\"", shown.c_str());
  UniqueText t(text_format("Sent username \"%s\"\r\n", shown.c_str()));
  write_terminal(s, t.get());
  // With this flag set for the server, agent and key file count as tried before the loop first
  // runs, and no RSA key is offered.
  if (s.remote_bugs & bug_ssh1_rsa) st.agent_tried = st.keyfile_tried = true;
  prepare_key_file(s);
  st.login = Ssh1LoginState::AwaitUserReply;
}

}  // namespace

bool ssh1_login(SshSession& s, Ssh1Packet* pkt, const uint8_t* in, int inlen) {
  Ssh1State& st = *s.ssh1;
  switch (st.login) {
    case Ssh1LoginState::AwaitPublicKey:
      // Keystrokes come with pkt null and are ignored in states that wait for the server.
      if (pkt) public_key(s, *pkt);
      break;
    case Ssh1LoginState::AwaitHostKeyAnswer:
      if (pkt) fatal(s, "Unexpected data from server while waiting for user host key response");
      break;
    case Ssh1LoginState::AwaitCipherAnswer:
      if (pkt) fatal(s, "Unexpected data from server while waiting for user response");
      break;
    case Ssh1LoginState::AwaitEncryptionSuccess:
      if (!pkt) break;
      if (pkt->type() != SSH1_SMSG_SUCCESS) {
        fatal(s, "Encryption not successfully enabled");
        break;
      }
      ssh_logevent(s, "Successfully started encryption");
      ask_user(s, nullptr, 0);
      break;
    case Ssh1LoginState::AwaitUserName:
      if (pkt) {
        // While the user is typing the server has nothing to say, so a packet here ends the login.
        fatal(s, "Unexpected data from server while waiting for user name");
        break;
      }
      ask_user(s, in, inlen);
      break;
    case Ssh1LoginState::AwaitUserReply:
      if (!pkt) break;
      // SUCCESS right after USER means that the server asks for no authentication.
      if (pkt->type() == SSH1_SMSG_SUCCESS) {
        ssh_logevent(s, "Authentication successful");
        st.login = Ssh1LoginState::Done;
        break;
      }
      if (pkt->type() != SSH1_SMSG_FAILURE) {
        st.login = Ssh1LoginState::Failed;
        ssh_fatal(s, "Strange packet received, type %d", pkt->type());
        break;
      }
      auth_loop(s);
      break;
    case Ssh1LoginState::AwaitAgentChallenge:
      if (pkt) agent_challenge(s, *pkt);
      break;
    case Ssh1LoginState::AwaitAgentResult:
      if (pkt) agent_result(s, *pkt);
      break;
    case Ssh1LoginState::AwaitPassphrase:
      if (pkt) {
        fatal(s, "Unexpected data from server while waiting for user response");
        break;
      }
      ask_passphrase(s, in, inlen);
      break;
    case Ssh1LoginState::AwaitKeyChallenge:
      if (pkt) key_challenge(s, *pkt);
      break;
    case Ssh1LoginState::AwaitKeyResult:
      if (pkt) key_result(s, *pkt);
      break;
    case Ssh1LoginState::AwaitChallenge:
      if (pkt) challenge(s, *pkt);
      break;
    case Ssh1LoginState::AwaitPassword:
      if (pkt) {
        fatal(s, "Unexpected data from server while waiting for user response");
        break;
      }
      ask_password(s, in, inlen);
      break;
    case Ssh1LoginState::AwaitPasswordReply:
      if (pkt) password_reply(s, *pkt);
      break;
    case Ssh1LoginState::Done: return true;
    case Ssh1LoginState::Failed: break;
  }
  // True in the very call that finishes the login, so the caller can start the session without
  // waiting for another packet.
  return st.login == Ssh1LoginState::Done && s.state != SshState::Closed;
}
