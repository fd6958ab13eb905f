// The terminal's interactive prompting: asks the questions of a PromptSet
// (login name, password, passphrase, keyboard-interactive rounds) in the
// terminal window.
//
// The title and the instruction are shown when their flags say so, then each
// prompt; typed characters are collected into the prompt's answer buffer
// (echoed unless the prompt is a secret). Backspace or DEL removes a
// character, Ctrl-U the whole answer; Enter accepts; Ctrl-C or Ctrl-D
// cancels. Cursor and function keys are ignored. Answers live only in the
// set's own buffers, which are wiped when the set is freed (and here when a
// prompt is cancelled); no copy is kept.
#pragma once
#include <cstdint>

#include "backends/backend.h"

// Where prompts and echoed answers are written: the terminal's data input.
class PromptOutput {
 public:
  virtual ~PromptOutput() = default;
  virtual void prompt_write(const char* data, int len) = 0;
};

// The state of one prompt set being asked, kept by the terminal.
struct TermPrompting {
  const PromptSet* set = nullptr;  // the set being asked (none when idle)
  int generation = 0;              // stamped into the set's front-end data
  int current = 0;                 // the prompt now being answered
  int length = 0;                  // bytes of its answer so far
  int escape = 0;                  // skipping a key's escape sequence: 1 after ESC, 2 in it
  bool after_cr = false;           // the last byte was CR (a following LF is part of it)
};

// Feeds typed bytes to the prompting of `p`. The first call for a set shows
// the title, instruction and first prompt. Returns 1 when every prompt is
// answered, 0 when cancelled, -1 while more keystrokes are needed.
int term_prompt_input(TermPrompting* st, PromptOutput* out, PromptSet* p,
                      const unsigned char* in, int inlen);
// Forgets a set being asked (the back end went away).
void term_prompt_reset(TermPrompting* st);
