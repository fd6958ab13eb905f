// Interactive prompting in the terminal.
#include "terminal/prompt.h"

#include "util/secure.h"

namespace {

// Writes text from the remote side or the program, safely: line feeds become
// CR LF and other control characters are left out, so that a server's prompt
// text can neither move the cursor nor start an escape sequence.
void write_sanitised(PromptOutput* out, const char* text) {
  if (!text) return;
  const char* run = text;
  const char* s = text;
  for (; *s; s++) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c >= 0x20 && c != 0x7F) continue;
    if (s > run) out->prompt_write(run, int(s - run));
    if (c == '\n') out->prompt_write("\r\n", 2);
    else if (c == '\t') out->prompt_write(" ", 1);
    run = s + 1;
  }
  if (s > run) out->prompt_write(run, int(s - run));
}

void show_prompt(TermPrompting* st, PromptOutput* out, PromptSet* p) {
  write_sanitised(out, p->prompts[st->current].prompt);
}

void erase_echo(PromptOutput* out, const Prompt& pr, int cells) {
  if (!pr.echo) return;
  for (int i = 0; i < cells; i++) out->prompt_write("\b \b", 3);
}

void wipe_answers(PromptSet* p) {
  for (int i = 0; i < p->n_prompts; i++)
    if (p->prompts[i].result && p->prompts[i].result_len > 0)
      secure_wipe(p->prompts[i].result, size_t(p->prompts[i].result_len));
}

}  // namespace

void term_prompt_reset(TermPrompting* st) {
  const int generation = st->generation;
  *st = TermPrompting();
  st->generation = generation;  // stays unique across sets
}

int term_prompt_input(TermPrompting* st, PromptOutput* out, PromptSet* p,
                      const unsigned char* in, int inlen) {
  // A set is recognised by its address and the stamp in its front-end data
  // (new sets carry 0), so a new set at the address of a freed one starts
  // afresh.
  if (st->set != p || p->data != st->generation) {
    // A new set: show its title, instruction and first prompt.
    term_prompt_reset(st);
    st->set = p;
    if (++st->generation <= 0) st->generation = 1;
    p->data = st->generation;
    if (p->name_reqd && p->name && *p->name) {
      write_sanitised(out, p->name);
      out->prompt_write("\r\n", 2);
    }
    if (p->instr_reqd && p->instruction && *p->instruction) {
      write_sanitised(out, p->instruction);
      out->prompt_write("\r\n", 2);
    }
    for (int i = 0; i < p->n_prompts; i++)
      if (p->prompts[i].result && p->prompts[i].result_len > 0) p->prompts[i].result[0] = 0;
    if (p->n_prompts <= 0) {
      term_prompt_reset(st);
      return 1;
    }
    show_prompt(st, out, p);
  }

  for (int i = 0; i < inlen; i++) {
    const unsigned char c = in[i];
    Prompt& pr = p->prompts[st->current];
    if (st->escape == 1) {  // a cursor or function key: ESC, "[" or "O", ...
      st->escape = (c == '[' || c == 'O') ? 2 : 0;
      continue;
    }
    if (st->escape == 2) {  // ... parameters, then a final byte
      if (c >= 0x40 && c <= 0x7E) st->escape = 0;
      continue;
    }
    const bool lf_after_cr = st->after_cr && c == '\n';
    st->after_cr = c == '\r';
    if (lf_after_cr) continue;  // CR LF (a paste) ends one answer, not two
    switch (c) {
      case '\r':
      case '\n':
        if (pr.result && pr.result_len > 0) pr.result[st->length] = 0;
        out->prompt_write("\r\n", 2);
        st->current++;
        st->length = 0;
        st->escape = 0;
        if (st->current >= p->n_prompts) {
          term_prompt_reset(st);
          return 1;
        }
        show_prompt(st, out, p);
        break;
      case 0x08:
      case 0x7F:  // one character back (all bytes of a UTF-8 character)
        if (st->length > 0) {
          do {
            st->length--;
          } while (st->length > 0 && (uint8_t(pr.result[st->length]) & 0xC0) == 0x80);
          pr.result[st->length] = 0;
          erase_echo(out, pr, 1);
        }
        break;
      case 0x15:  // Ctrl-U: the whole answer
        while (st->length > 0) {
          st->length--;
          if ((uint8_t(pr.result[st->length]) & 0xC0) != 0x80) erase_echo(out, pr, 1);
        }
        if (pr.result && pr.result_len > 0) secure_wipe(pr.result, size_t(pr.result_len));
        break;
      case 0x03:
      case 0x04:  // Ctrl-C, Ctrl-D: cancel
        out->prompt_write("\r\n", 2);
        wipe_answers(p);
        term_prompt_reset(st);
        return 0;
      case 0x1B:
        st->escape = 1;
        break;
      default:
        if (c < 0x20) break;  // other control keys mean nothing here
        if (pr.result && st->length < pr.result_len - 1) {
          pr.result[st->length++] = char(c);
          pr.result[st->length] = 0;
          if (pr.echo) out->prompt_write(reinterpret_cast<const char*>(&c), 1);
        }
        break;
    }
  }
  return -1;
}
