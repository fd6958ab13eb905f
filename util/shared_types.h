// Types and constants that every layer shares: error texts, the protocol
// numbers, names and default ports, and the prompt types. It sits below
// config/, transport/, backends/, crypto/ and ssh/, so that none of them has
// to include another sideways or upwards for a word.
#pragma once

// The outcome of a fallible operation: nullptr for success, else a static
// message, or a formatted one owned by the caller where a function says so.
// Mark functions returning it [[nodiscard]].
using ErrorText = const char*;

// ---- Protocols ----------------------------------------------------------------

// The stored `Protocol` numbers.
enum ProtocolNumber : int {
  PROT_SERIAL = 0, PROT_RAW = 1, PROT_TELNET = 2, PROT_RLOGIN = 3, PROT_SSH = 4,
};

// One protocol's number, stored name and default port, in the order of the
// protocol table (settings saving and the start-up stop at the first
// matching number). The default port is the one a session connects to when
// it names none; for serial it is the number of COM1. The settings code needs
// only these and must not link the back ends.
struct ProtocolName {
  int number;
  const char* name;
  int default_port;
};
inline constexpr ProtocolName protocol_names[] = {
    {PROT_SERIAL, "serial", 1}, {PROT_SSH, "ssh", 22},    {PROT_TELNET, "telnet", 23},
    {PROT_RLOGIN, "rlogin", 513}, {PROT_RAW, "raw", 23},
};

// The default port of protocol `number`, or 0 for a number not in the table.
constexpr int protocol_default_port(int number) {
  for (const ProtocolName& p : protocol_names)
    if (p.number == number) return p.default_port;
  return 0;
}
// The port a session of protocol `number` connects to: `port`, or the
// protocol's default when `port` is negative (a "telnet:" URL without one).
constexpr int protocol_port(int number, int port) {
  return port < 0 ? protocol_default_port(number) : port;
}
// The ssh entry's default port: the initial default port of the start-up.
inline constexpr int kSshDefaultPort = protocol_default_port(PROT_SSH);

// ---- Prompts ------------------------------------------------------------------

class Frontend;

// A prompt of a PromptSet.
struct Prompt {
  char* prompt;    // owned
  bool echo;
  char* result;    // owned answer buffer, wiped when the set is freed
  int result_len;  // size of the answer buffer
};

// Questions a back end asks the user (a login name, a password, a
// passphrase), answered through Frontend::prompt_user or from the command
// line. Made, filled and freed by prompts_new, prompts_add and prompts_free
// (backends/backend.h).
struct PromptSet {
  bool to_server = true;
  char* name = nullptr;  // title, owned
  bool name_reqd = false;
  char* instruction = nullptr;  // owned
  bool instr_reqd = false;
  int n_prompts = 0;
  Prompt* prompts = nullptr;
  Frontend* frontend = nullptr;
  int data = 0;  // front-end private
};
