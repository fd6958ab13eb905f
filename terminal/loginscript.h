// The login script: alternating "expect" and "reply" words.
//
// The terminal shows every character it prints to login_script_char; when the
// current expected word has appeared, its reply goes to the back end followed
// by CR LF and the next pair becomes current. Only printed characters take
// part (never control characters or escape sequences), so an expected word
// cannot span a line end. A last expected word without a reply sends nothing
// when it is seen.
#pragma once
#include <cstdint>

#include "backends/backend.h"

struct LoginScript {
  bool active = false;
  int nwords = 0;
  char** words = nullptr;  // owned
  int index = 0;           // the expected word (always even)
  int length = 0;          // its length
  int position = 0;        // characters of it seen in a row

  LoginScript() = default;
  LoginScript(const LoginScript&) = delete;
  LoginScript& operator=(const LoginScript&) = delete;
  ~LoginScript();
};

// Arms the script with its words (copied). Nothing happens when `enabled`
// (SecondaryLogin) is off or there are no words.
void login_script_arm(LoginScript* ls, bool enabled, char* const* words, int nwords);
// Forgets the words; the script is inactive afterwards.
void login_script_clear(LoginScript* ls);
// At session start: a script whose first word is empty sends its first reply
// at once, with "\r" first when LFImpliesCR is on, then "\n".
void login_script_start(LoginScript* ls, bool enabled, bool lf_implies_cr, Backend* backend);
// One printed character (its low byte is compared).
void login_script_char(LoginScript* ls, bool enabled, uint32_t c, Backend* backend);
