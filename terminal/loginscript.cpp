// The login script's matcher.
#include "terminal/loginscript.h"

#include <cstring>

#include "util/memory.h"
#include "util/texts.h"

namespace {

void advance(LoginScript* ls) {
  ls->index += 2;
  ls->position = 0;
  if (ls->index < ls->nwords) ls->length = int(strlen(ls->words[ls->index]));
  else ls->active = false;
}

// Sends the reply to the expected word `index` (nothing for a last expected
// word without one).
void send_reply(LoginScript* ls, int index, Backend* backend, const char* line_end) {
  if (index + 1 >= ls->nwords || !backend) return;
  const char* reply = ls->words[index + 1];
  if (*reply) backend->send(reply, int(strlen(reply)));
  backend->send(line_end, int(strlen(line_end)));
}

}  // namespace

LoginScript::~LoginScript() { login_script_clear(this); }

void login_script_clear(LoginScript* ls) {
  for (int i = 0; i < ls->nwords; i++) mem_free(ls->words[i]);
  mem_free(ls->words);
  ls->words = nullptr;
  ls->nwords = 0;
  ls->active = false;
  ls->index = ls->length = ls->position = 0;
}

void login_script_arm(LoginScript* ls, bool enabled, char* const* words, int nwords) {
  login_script_clear(ls);
  if (!enabled || nwords <= 0) return;
  ls->words = mem_new_array<char*>(size_t(nwords));
  for (int i = 0; i < nwords; i++) ls->words[i] = text_dup(words[i]);
  ls->nwords = nwords;
  ls->index = 0;
  ls->position = 0;
  ls->length = int(strlen(ls->words[0]));
  ls->active = true;
}

void login_script_start(LoginScript* ls, bool enabled, bool lf_implies_cr, Backend* backend) {
  if (!ls->active || !enabled || ls->length != 0) return;
  // Advance first: the peer's answer may arrive while the reply is sent.
  const int index = ls->index;
  advance(ls);
  send_reply(ls, index, backend, lf_implies_cr ? "\r\n" : "\n");
}

void login_script_char(LoginScript* ls, bool enabled, uint32_t c, Backend* backend) {
  if (!ls->active || !enabled) return;
  const char* word = ls->words[ls->index];
  if (ls->position < ls->length && char(c & 0xFF) == word[ls->position]) {
    if (++ls->position == ls->length) {
      const int index = ls->index;
      advance(ls);
      send_reply(ls, index, backend, "\r\n");
    }
  } else if (ls->position != 0) {
    ls->position = 0;  // the mismatching character is not tried again
  }
}
