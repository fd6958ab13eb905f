// A front end for tests that log in to a real server: it accepts every
// host key and weak-algorithm question, answers each prompt with
// `password`, and keeps what the session reports.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ssh/ssh.h"

namespace livetest {

class LoginFrontend : public Frontend {
 public:
  int deliver_output(bool is_stderr, const char* data, int len) override {
    (is_stderr ? err : out).append(data, size_t(len));
    if (on_output) on_output();
    return 0;
  }
  void deliver_untrusted_output(const char* data, int len) override { err.append(data, size_t(len)); }
  int prompt_user(PromptSet* p, const unsigned char*, int) override {
    for (int i = 0; i < p->n_prompts; i++) {
      prompts.emplace_back(p->prompts[i].prompt);
      snprintf(p->prompts[i].result, size_t(p->prompts[i].result_len), "%s", password.c_str());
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
  int verify_host_key(const char*, int, const char* type, const char*, const char* fingerprint,
                      QuestionCallback, void*) override {
    key_types.emplace_back(type);
    fingerprints.emplace_back(fingerprint);
    return 1;  // accepted once
  }
  int confirm_weak_algorithm(const char*, const char*, QuestionCallback, void*) override {
    return 1;
  }
  void set_busy_status(int) override {}

  bool logged(const std::string& line) const {
    for (const std::string& e : events)
      if (e == line) return true;
    return false;
  }
  // How many lines of the event log start with `prefix`.
  size_t logged_prefix(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  std::string all_events() const {
    std::string s;
    for (const std::string& e : events) s += e + "\n";
    return s;
  }

  std::string password = "morva-test-pw";
  std::string out, err;
  std::vector<std::string> events, fatal, prompts, key_types, fingerprints;
  int exits = 0;
  std::function<void()> on_output;
};

}  // namespace livetest
