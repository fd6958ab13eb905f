// An in-memory peer for SshSession: a socket that records what the client
// writes, a front end that records what the client reports, and a server
// side that frames packets to the client and reads the client's packets
// back. Also used by the fuzz targets.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "ssh/ssh.h"

namespace sshtest {

class MemorySocket final : public NetSocket {
 public:
  ~MemorySocket() override = default;
  SocketReceiver* set_receiver(SocketReceiver* r) override {
    SocketReceiver* old = receiver;
    if (r) receiver = r;
    return old;
  }
  void close() override { closed = true; }
  int write(const char* data, int len) override {
    written.append(data, size_t(len));
    writes++;
    return backlog;
  }
  int write_urgent(const char*, int) override { return 0; }
  void flush() override {}
  void set_private(void*) override {}
  void* get_private() override { return nullptr; }
  void set_frozen(bool f) override { frozen = f; }
  [[nodiscard]] ErrorText socket_error() override { return nullptr; }

  SocketReceiver* receiver = nullptr;
  std::string written;
  int writes = 0;
  int backlog = 0;  // what write() reports as still queued
  bool closed = false, frozen = false;
};

class RecordingFrontend final : public Frontend {
 public:
  int deliver_output(bool is_stderr, const char* data, int len) override {
    (is_stderr ? err : out).append(data, size_t(len));
    return held;
  }
  void deliver_untrusted_output(const char* data, int len) override { out.append(data, size_t(len)); }
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    if (!answer_prompts) return 0;
    for (int i = 0; i < p->n_prompts; i++)
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", "answer");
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
  void update_specials_menu() override { specials_updates++; }
  int verify_host_key(const char*, int, const char*, const char*, const char*, QuestionCallback,
                      void*) override {
    return 0;  // nothing is ever accepted here
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 0;
  }
  void set_busy_status(int) override {}

  bool logged(const std::string& line) const {
    for (const std::string& e : events)
      if (e == line) return true;
    return false;
  }

  std::string out, err;
  std::vector<std::string> events, fatal;
  int held = 0;  // what deliver_output reports as held
  bool answer_prompts = false;  // fill every prompt with "answer" (else cancel)
  int exits = 0, specials_updates = 0;
};

inline void counter_random(uint8_t* out, size_t len) {
  static uint8_t n = 0;
  for (size_t i = 0; i < len; i++) out[i] = n++;
}

inline SecureVector<uint8_t> frame(Ssh2Bpp& bpp, SshPacket& p) {
  SecureVector<uint8_t> out;
  bpp.frame(p, out, Ssh2LogSettings{});
  return out;
}

// A session with an in-memory socket, and the server's end of it.
struct Peer {
  RecordingFrontend fe;
  std::unique_ptr<SessionConfig> cfg = std::make_unique<SessionConfig>();
  MemorySocket sock;
  std::unique_ptr<SshSession> s;
  Ssh2Bpp to_client{counter_random};    // frames what the server sends
  Ssh2Bpp from_client{counter_random};  // reads what the client sent
  size_t read_pos = 0;                  // into sock.written

  Peer() { settings_defaults(*cfg); }

  // Creates the session (after the test adjusted cfg).
  SshSession& start() {
    s = std::make_unique<SshSession>(&fe, *cfg);
    s->sock = &sock;
    s->random = counter_random;
    s->bpp.set_random(counter_random);
    return *s;
  }

  void feed(std::string_view bytes) { s->receive(0, bytes.data(), int(bytes.size())); }
  void feed(const SecureVector<uint8_t>& bytes) {
    s->receive(0, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
  }

  // The server's identification; the client's line is skipped over, and
  // so is the KEXINIT the key exchange sends straight after it (its bytes
  // stay in kexinit).
  void identify(std::string_view line = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n") {
    feed(line);
    size_t eol = sock.written.find('\n');
    if (eol == std::string::npos) return;
    read_pos = eol + 1;
    auto r = received();
    if (!r.empty() && r[0]->type() == SSH2_MSG_KEXINIT) {
      kexinit = std::move(r[0]);
      r.erase(r.begin());
    }
    pending = std::move(r);
    // The tests over this peer take the exchange as under way but hold
    // nothing back for it (the exchange itself is tested in
    // test_ssh2_kex.cpp and against a real sshd).
    s->queueing = false;
  }
  std::unique_ptr<SshPacket> kexinit;
  std::vector<std::unique_ptr<SshPacket>> pending;  // read by identify after the KEXINIT

  void send(SshPacket&& p) { feed(frame(to_client, p)); }

  // The packets the client wrote since the last call.
  std::vector<std::unique_ptr<SshPacket>> received() {
    std::vector<std::unique_ptr<SshPacket>> got = std::move(pending);
    pending.clear();
    while (read_pos < sock.written.size()) {
      size_t used = 0;
      std::unique_ptr<SshPacket> p;
      const auto* data = reinterpret_cast<const uint8_t*>(sock.written.data()) + read_pos;
      ErrorText err = from_client.read(data, sock.written.size() - read_pos, &used, &p,
                                       Ssh2LogSettings{});
      if (err) break;
      read_pos += used;
      if (p) got.push_back(std::move(p));
      if (!used) break;
    }
    return got;
  }
};

}  // namespace sshtest
