// The special-command menu texts, PromptSet and the line-discipline hook.
#include "backends/backend.h"

#include <cstring>
#include <new>

#include "util/memory.h"
#include "util/secure.h"

// Each text sits at the index equal to its SpecialCode, so the table must stay in step with that
// enum: 17 gives "Repeat key exchange", 32 "More signals". The null slots at 13 to 16, 31 and 33
// keep later entries aligned, and a code outside 0 to 33 also gives null.
const char* special_command_text(int code) {
  static const char* const texts[] = {
      "Are You There", "Break", "Synch", "Erase Character", "Erase Line", "Go Ahead",
      "No Operation", "Abort Process", "Abort Output", "Interrupt Process", "Suspend Process",
      "End Of Record", "End Of File", nullptr, nullptr, nullptr, nullptr,
      "Repeat key exchange", "SIGABRT", "SIGALRM", "SIGFPE", "SIGHUP (Hangup)", "SIGILL",
      "SIGINT (Interrupt)", "SIGKILL (Kill)", "SIGPIPE", "SIGQUIT (Quit)", "SIGSEGV",
      "SIGTERM (Terminate)", "SIGUSR1", "SIGUSR2", nullptr, "More signals", nullptr,
  };
  if (code < 0 || code >= static_cast<int>(sizeof texts / sizeof texts[0])) return nullptr;
  return texts[code];
}

PromptSet* prompts_new(Frontend* fe) {
  auto* p = static_cast<PromptSet*>(mem_alloc(1, sizeof(PromptSet)));
  // mem_alloc only supplies storage; the placement new is what runs PromptSet's member
  // initialisers.
  new (p) PromptSet();
  p->frontend = fe;
  return p;
}

void prompts_add(PromptSet* p, char* text, bool echo, int answer_size) {
  if (answer_size < 1) answer_size = 1;  // room for the terminator at least
  // Growing by one may move the array, so a Prompt reference or pointer taken before this call
  // must not be used after it.
  p->prompts = static_cast<Prompt*>(
      mem_realloc(p->prompts, static_cast<size_t>(p->n_prompts) + 1, sizeof(Prompt)));
  Prompt& pr = p->prompts[p->n_prompts++];
  pr.prompt = text;
  pr.echo = echo;
  pr.result = static_cast<char*>(mem_alloc(static_cast<size_t>(answer_size), 1));
  pr.result[0] = '\0';
  // Records the allocated size, terminator included. prompts_free wipes exactly this many bytes,
  // so it must not be changed to the length of the answer.
  pr.result_len = answer_size;
}

void prompts_free(PromptSet* p) {
  if (!p) return;
  for (int i = 0; i < p->n_prompts; i++) {
    Prompt& pr = p->prompts[i];
    // The answers are passwords and passphrases: wipe the whole buffer, not
    // just the text in it.
    if (pr.result) secure_wipe(pr.result, static_cast<size_t>(pr.result_len));
    mem_free(pr.result);
    mem_free(pr.prompt);
  }
  mem_free(p->prompts);
  // The set owns its name and instruction as well as the prompt texts, so they have to come from
  // mem_alloc.
  mem_free(p->name);
  mem_free(p->instruction);
  mem_free(p);
}

namespace {
void (*g_ldisc_requery)(Ldisc*) = nullptr;
}

void backend_set_ldisc_requery(void (*requery)(Ldisc* ldisc)) { g_ldisc_requery = requery; }

void backend_ldisc_requery(Ldisc* ldisc) {
  if (ldisc && g_ldisc_requery) g_ldisc_requery(ldisc);
}
