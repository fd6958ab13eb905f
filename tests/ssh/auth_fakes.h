// A recording session for the authentication core, and a fake agent that
// holds keys from the key-file fixtures and signs with our own RSA and DSA
// code.
#pragma once
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "config/settings.h"
#include "crypto/keyfile.h"
#include "ssh/agent.h"
#include "ssh/packet.h"
#include "ssh/ssh2_auth_core.h"

inline std::string key_fixture(const char* name) {
  const char* src = std::getenv("MORVA_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/data/keys/" + name;
}

// An incoming copy of an outgoing packet.
inline SshPacket as_incoming(SshPacket& out) {
  return SshPacket(std::span<const uint8_t>(out.bytes()), 0);
}

// Keys loaded from fixtures, answering list and sign requests.
struct FakeAgent {
  std::vector<std::unique_ptr<LoadedKey>> keys;
  // Taken from the latest sign request before it is checked, so a malformed request changes it as
  // well.
  uint32_t last_flags = 0;
  int sign_requests = 0;

  // A fixture that fails to load is left out without an error, so a test sees the failure as a
  // shorter key list.
  void add(const char* fixture, const char* pass = nullptr) {
    ErrorText err = nullptr;
    Ssh2KeyResult r = ssh2_userkey_load(key_fixture(fixture).c_str(), pass, &err);
    if (r.loaded()) keys.push_back(std::move(r.key));
  }
  // Most significant byte first: 258 becomes 00 00 01 02.
  static void put_u32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 3; i >= 0; i--) o.push_back(uint8_t(v >> (8 * i)));
  }
  static void put_string(std::vector<uint8_t>& o, std::span<const uint8_t> s) {
    put_u32(o, uint32_t(s.size()));
    o.insert(o.end(), s.begin(), s.end());
  }
  // The length counts the type byte as well as the body, so an empty body gives 00 00 00 01
  // followed by the type.
  static std::vector<uint8_t> frame(uint8_t type, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> o;
    put_u32(o, uint32_t(body.size() + 1));
    o.push_back(type);
    o.insert(o.end(), body.begin(), body.end());
    return o;
  }
  std::vector<uint8_t> answer(std::span<const uint8_t> req) {
    if (req.size() < 5) return frame(SSH_AGENT_FAILURE, {});
    // The request's four length bytes are dropped and its type and body are placed behind a zeroed
    // packet header, so that SshPacket's own getters can parse it.
    std::vector<uint8_t> rec(SshPacket::kHeader + 1, 0);
    rec[SshPacket::kHeader] = req[4];
    rec.insert(rec.end(), req.begin() + 5, req.end());
    SshPacket r(std::span<const uint8_t>(rec), 0);
    if (r.type() == SSH2_AGENTC_REQUEST_IDENTITIES) {
      std::vector<uint8_t> body;
      put_u32(body, uint32_t(keys.size()));
      for (auto& k : keys) {
        Bytes b = k->alg->public_blob(k->key.get());
        put_string(body, b);
        std::string c = k->comment.get();
        put_string(body, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.data()), c.size()));
      }
      return frame(SSH2_AGENT_IDENTITIES_ANSWER, body);
    }
    if (r.type() == SSH2_AGENTC_SIGN_REQUEST) {
      // Counted before parsing, so requests that end in a failure reply are included.
      sign_requests++;
      std::span<const uint8_t> blob = r.get_string();
      std::span<const uint8_t> data = r.get_string();
      last_flags = r.get_u32();
      if (!r.ok()) return frame(SSH_AGENT_FAILURE, {});
      for (auto& k : keys) {
        Bytes b = k->alg->public_blob(k->key.get());
        // The sizes must be compared first, since std::equal would read past the end of a shorter
        // blob.
        if (b.size() != blob.size() || !std::equal(b.begin(), b.end(), blob.begin())) continue;
        const SshSignKey* alg = k->alg;
        // The flags matter only for RSA keys; with both set, SHA-512 wins. A DSA key signs with
        // its own algorithm whatever the flags say.
        if (alg == &ssh_rsa && (last_flags & SSH_AGENT_RSA_SHA2_512)) alg = &ssh_rsa_sha512;
        else if (alg == &ssh_rsa && (last_flags & SSH_AGENT_RSA_SHA2_256)) alg = &ssh_rsa_sha256;
        Bytes sig = alg->sign(k->key.get(), data);
        std::vector<uint8_t> body;
        put_string(body, sig);
        return frame(SSH2_AGENT_SIGN_RESPONSE, body);
      }
    }
    // Reached for an unknown request type and for a key the agent does not hold.
    return frame(SSH_AGENT_FAILURE, {});
  }
};

// One question asked through prompt_user.
struct AskedPrompt {
  std::string title, instruction;
  bool title_shown = false, instruction_shown = false;
  std::vector<std::string> prompts;
  std::vector<bool> echo;
};

struct FakeAuthHost : Ssh2AuthHost {
  SessionConfig cfg{};
  std::vector<SshPacket> sent;
  // Parallel to sent: entry i tells whether packet i came through send_with_padding.
  std::vector<bool> padded;
  std::string terminal, untrusted;
  std::vector<std::string> log;
  std::vector<AskedPrompt> asked;
  // Scripted answers, one entry per prompt set; an empty optional cancels.
  std::deque<std::vector<std::string>> answers;
  std::deque<bool> cancels;  // parallel: true cancels that set
  bool defer_prompts = false;  // answer only when keystrokes arrive
  bool send_allowed = false;
  // Not owned; null means that no agent is running.
  FakeAgent* agent = nullptr;
  bool agent_defer = false;
  std::vector<uint8_t> deferred_request;
  std::string disconnect_client, disconnect_wire;
  uint32_t disconnect_code = 0;
  bool disconnect_clean = false;
  int disconnects = 0;
  std::string fatal_text;
  bool granted = false;
  unsigned naming = 0;
  std::vector<uint8_t> sid = std::vector<uint8_t>(20, 0x5A);
  unsigned bugs = 0;
  int old_format_warnings = 0;

  // The defaults are filled in first so that they cannot overwrite the three values set after
  // them.
  FakeAuthHost() {
    settings_defaults(cfg);
    std::snprintf(cfg.UserName, sizeof cfg.UserName, "%s", "alice");
    cfg.TryAgent = 1;
    cfg.AuthKI = 1;
  }
  void answer(std::vector<std::string> a) {
    answers.push_back(std::move(a));
    cancels.push_back(false);
  }
  // The empty answer list is a placeholder that keeps both queues the same length, because
  // prompt_user pops them together.
  void cancel() {
    answers.push_back({});
    cancels.push_back(true);
  }

  void send(SshPacket&& p) override {
    sent.push_back(std::move(p));
    padded.push_back(false);
  }
  void send_with_padding(SshPacket&& p) override {
    sent.push_back(std::move(p));
    padded.push_back(true);
  }
  // Returns 1 when answered, 0 when cancelled or when no script is left, and -1 while waiting. The
  // set's data field marks whether it was seen before, so a set asked repeatedly is recorded once.
  // With defer_prompts, the first call returns -1 and a later one answers only when inlen is
  // positive; the keystrokes themselves are not read.
  int prompt_user(PromptSet* p, const uint8_t* in, int inlen) override {
    if (p->data == 0) {
      AskedPrompt a;
      a.title = p->name ? p->name : "";
      a.title_shown = p->name_reqd;
      a.instruction = p->instruction ? p->instruction : "";
      a.instruction_shown = p->instr_reqd;
      for (int i = 0; i < p->n_prompts; i++) {
        a.prompts.push_back(p->prompts[i].prompt);
        a.echo.push_back(p->prompts[i].echo);
      }
      asked.push_back(a);
      p->data = 1;
      if (defer_prompts) return -1;
    } else if (defer_prompts && inlen <= 0) {
      return -1;
    }
    if (answers.empty()) return 0;
    std::vector<std::string> a = answers.front();
    bool c = cancels.front();
    answers.pop_front();
    cancels.pop_front();
    if (c) return 0;
    // Surplus answers are ignored, missing ones leave their results untouched, and long ones are
    // cut to result_len.
    for (int i = 0; i < p->n_prompts && i < int(a.size()); i++)
      std::snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", a[i].c_str());
    return 1;
  }
  void set_send_allowed(bool on) override { send_allowed = on; }
  bool agent_exists() override { return agent != nullptr; }
  // Returns 0 without an agent, 1 with the reply filled in, or -1 when deferred. The deferred
  // request is copied so that the test can still answer it after this call has returned.
  int agent_query(std::span<const uint8_t> req, std::vector<uint8_t>* reply) override {
    if (!agent) return 0;
    if (agent_defer) {
      deferred_request.assign(req.begin(), req.end());
      return -1;
    }
    *reply = agent->answer(req);
    return 1;
  }
  void log_event(const char* text) override { log.push_back(text); }
  void terminal_write(const char* t, size_t n) override { terminal.append(t, n); }
  void deliver_untrusted_output(const char* t, size_t n) override { untrusted.append(t, n); }
  void disconnect(const char* client, const char* wire, uint32_t code, bool clean) override {
    disconnect_client = client ? client : "";
    disconnect_wire = wire ? wire : "";
    disconnect_code = code;
    disconnect_clean = clean;
    disconnects++;
  }
  void fatal(const char* text) override { fatal_text = text; }
  void warn_old_key_format() override { old_format_warnings++; }
  void set_auth_naming(unsigned bits) override { naming = bits; }
  std::span<const uint8_t> session_id() const override { return sid; }
  unsigned remote_bugs() const override { return bugs; }
  const SessionConfig& config() const override { return cfg; }
  const char* host_name() const override { return "example.org"; }
  void authenticated() override { granted = true; }

  // Matches a whole log line, not a part of one.
  bool logged(const std::string& line) const {
    for (auto& l : log)
      if (l == line) return true;
    return false;
  }
};
