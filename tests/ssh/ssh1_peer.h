// An in-memory SSH-1 server for SshSession, for the SSH-1 tests and the
// fuzz target: it frames packets to the client and reads the client's
// packets back with Ssh1Bpp, offers public keys of its own (odd moduli:
// nobody decrypts the session key, the peer reads it from the session
// instead) and follows the client into encryption.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "crypto/mpint.h"
#include "ssh/ssh.h"
#include "ssh/ssh1.h"
#include "ssh_peer.h"

namespace sshtest {

// A front end that accepts host keys and weak ciphers and answers every
// prompt from `answers` (the password by default).
class Ssh1TestFrontend final : public Frontend {
 public:
  int deliver_output(bool is_stderr, const char* data, int len) override {
    (is_stderr ? err : out).append(data, size_t(len));
    return held;
  }
  void deliver_untrusted_output(const char* data, int len) override {
    out.append(data, size_t(len));
  }
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    if (cancel_prompts) return 0;
    titles.emplace_back(p->name ? p->name : "");
    instructions.emplace_back(p->instruction ? p->instruction : "");
    for (int i = 0; i < p->n_prompts; i++) {
      prompts.emplace_back(p->prompts[i].prompt);
      auto it = answers.find(p->prompts[i].prompt);
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s",
               it != answers.end() ? it->second.c_str() : password.c_str());
    }
    return 1;
  }
  void log_event(const char* text) override { events.emplace_back(text); }
  void fatal_error(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char buf[2048];
    vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fatal.emplace_back(buf);
  }
  void notify_remote_exit() override { exits++; }
  void update_specials_menu() override {}
  int verify_host_key(const char*, int, const char* type, const char*, const char*,
                      QuestionCallback, void*) override {
    key_types.emplace_back(type);
    return accept;
  }
  int confirm_weak_algorithm(const char*, const char* name, QuestionCallback, void*) override {
    weak.emplace_back(name);
    return accept;
  }
  void set_busy_status(int) override {}
  bool logged(const std::string& line) const {
    for (const std::string& e : events)
      if (e == line) return true;
    return false;
  }

  std::string out, err, password = "secret-pw";
  std::map<std::string, std::string> answers;
  std::vector<std::string> events, fatal, prompts, titles, instructions, key_types, weak;
  int held = 0, exits = 0, accept = 1;
  bool cancel_prompts = false;
};

struct Ssh1Peer {
  Ssh1TestFrontend fe;
  std::unique_ptr<SessionConfig> cfg = std::make_unique<SessionConfig>();
  MemorySocket sock;
  std::unique_ptr<SshSession> s;
  Ssh1Bpp to_client{counter_random};
  Ssh1Bpp from_client{counter_random};
  size_t read_pos = 0;

  Ssh1Peer() {
    settings_defaults(*cfg);
    cfg->SshProt = 0;
    snprintf(cfg->UserName, sizeof cfg->UserName, "%s", "tester");
  }

  SshSession& start() {
    s = std::make_unique<SshSession>(&fe, *cfg);
    s->sock = &sock;
    s->random = counter_random;
    s->host = "example.test";
    pubkey_set_random(counter_random);  // the session key's RSA padding
    return *s;
  }
  void feed(const void* data, size_t len) {
    s->receive(0, static_cast<const char*>(data), int(len));
  }
  void feed(const SecureVector<uint8_t>& b) { feed(b.data(), b.size()); }
  void identify(std::string_view line = "SSH-1.5-TestServer_1.0\n") {
    feed(line.data(), line.size());
    size_t eol = sock.written.find('\n');
    if (eol != std::string::npos) read_pos = eol + 1;
  }
  void send(const Ssh1Packet& p) {
    SecureVector<uint8_t> w;
    to_client.frame(p, w, Ssh1LogSettings{});
    feed(w);
  }
  std::vector<std::unique_ptr<Ssh1Packet>> received() {
    std::vector<std::unique_ptr<Ssh1Packet>> got;
    while (read_pos < sock.written.size()) {
      size_t used = 0;
      std::unique_ptr<Ssh1Packet> p;
      const auto* d = reinterpret_cast<const uint8_t*>(sock.written.data()) + read_pos;
      if (from_client.read(d, sock.written.size() - read_pos, &used, &p, Ssh1LogSettings{})) break;
      read_pos += used;
      if (p) got.push_back(std::move(p));
      if (!used) break;
    }
    return got;
  }
  // The packets since the last call, IGNOREs left out.
  std::vector<std::unique_ptr<Ssh1Packet>> received_real() {
    auto all = received();
    std::vector<std::unique_ptr<Ssh1Packet>> out;
    for (auto& p : all)
      if (p->type() != SSH1_MSG_IGNORE) out.push_back(std::move(p));
    return out;
  }

  // Odd moduli of the given sizes (the client only encrypts with them).
  static void add_key(Ssh1Packet& p, uint32_t bits, uint32_t low) {
    MpPtr n = mp_power_of_2(bits - 1);
    MpPtr l = mp_from_u32(low | 1);
    MpPtr m = mp_add(*n, *l);
    p.add_u32(bits);
    p.add_mp(*mp_from_u32(65537));
    p.add_mp(*m);
  }
  Ssh1Packet public_key(uint32_t cipher_mask, uint32_t auth_mask) const {
    Ssh1Packet p(SSH1_SMSG_PUBLIC_KEY);
    static const uint8_t cookie[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    p.add_data(std::span<const uint8_t>(cookie, 8));
    add_key(p, 768, 0x1234567);
    add_key(p, 1024, 0x7654321);
    p.add_u32(1);
    p.add_u32(cipher_mask);
    p.add_u32(auth_mask);
    return p;
  }
  // After the client's SESSION_KEY: both sides encrypt from here.
  bool follow_into_encryption() {
    auto r = received();
    if (r.empty() || r.back()->type() != SSH1_CMSG_SESSION_KEY || !s->ssh1) return false;
    int type = r.back()->body()[0];
    const Ssh1Cipher* c = type == 3 ? &ssh1_3des : type == 6 ? &ssh1_blowfish : &ssh1_des;
    to_client.start_cipher(c, s->ssh1->session_key.data());
    from_client.start_cipher(c, s->ssh1->session_key.data());
    return true;
  }
  // Through public keys, encryption and USER: the client waits for the
  // verdict on USER.
  bool to_user(uint32_t cipher_mask = 1u << 3, uint32_t auth_mask = 1u << 3) {
    start();
    identify();
    send(public_key(cipher_mask, auth_mask));
    if (!follow_into_encryption()) return false;
    send(Ssh1Packet(SSH1_SMSG_SUCCESS));
    auto r = received();
    return !r.empty() && r.back()->type() == SSH1_CMSG_USER;
  }
  // Logged in without authentication; the session has sent its first request.
  bool to_session() {
    if (!to_user()) return false;
    send(Ssh1Packet(SSH1_SMSG_SUCCESS));
    return s->state != SshState::Closed;
  }
};

}  // namespace sshtest
