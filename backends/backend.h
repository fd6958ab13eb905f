// The interface between the front end and every protocol back end.
//
// A back end (SSH, Telnet, Rlogin, Raw, serial) is a live object behind the
// Backend operations, created by its protocol's `start`. Back ends call the
// Frontend operations to deliver data, ask questions and report the end of
// the session. Special-command codes are shared by back ends and the menus.
#pragma once
#include "util/shared_types.h"
#include <cstdarg>
#include <cstdint>
#include <memory>

struct SessionConfig;
struct LogContext;
struct Ldisc;
class Frontend;

// Special-command codes (send_special, special_commands, the menus).
enum SpecialCode : int {
  TS_AYT = 0, TS_BRK = 1, TS_SYNCH = 2, TS_EC = 3, TS_EL = 4, TS_GA = 5,
  TS_NOP = 6, TS_ABORT = 7, TS_AO = 8, TS_IP = 9, TS_SUSP = 10, TS_EOR = 11,
  TS_EOF = 12, TS_LECHO = 13, TS_RECHO = 14, TS_PING = 15, TS_EOL = 16,
  TS_REKEY = 17,
  TS_SIGABRT = 18, TS_SIGALRM = 19, TS_SIGFPE = 20, TS_SIGHUP = 21, TS_SIGILL = 22,
  TS_SIGINT = 23, TS_SIGKILL = 24, TS_SIGPIPE = 25, TS_SIGQUIT = 26, TS_SIGSEGV = 27,
  TS_SIGTERM = 28, TS_SIGUSR1 = 29, TS_SIGUSR2 = 30,
  TS_SEP = 31, TS_SUBMENU = 32, TS_EXITMENU = 33,
};

// One entry of a special-command list; every list ends with TS_EXITMENU.
struct SpecialCommand {
  const char* name;
  int code;
};

// The menu text of a special-command code ("Break", "Interrupt Process",
// ...), or null for codes that have none (13 to 16 and the structure codes).
const char* special_command_text(int code);

// Exit code of a connection lost without a clean exit status.
constexpr int kExitCodeConnectionLost = 2147483647;

// A live back end. The operations keep the documented order; `destroy` is the
// destructor.
class Backend {
 public:
  virtual ~Backend() = default;
  // The session's settings changed (mid-session reconfiguration).
  virtual void apply_settings(const SessionConfig& cfg) = 0;
  // Queues bytes for the peer; returns the bytes still waiting to be sent.
  virtual int send(const char* data, int len) = 0;
  virtual int buffered_amount() = 0;
  virtual void resize(int columns, int rows) = 0;
  virtual void send_special(int code) = 0;
  // The list for the menu, or null; valid until the next call.
  virtual const SpecialCommand* special_commands() = 0;
  virtual bool is_connected() = 0;
  // -1 while the session runs; afterwards its exit status.
  virtual int exit_code() = 0;
  virtual bool can_send() = 0;
  // which: 0 local line editing, 1 local echo. Whether the back end wants the
  // feature when its setting is automatic.
  virtual bool echo_edit_query(int which) = 0;
  virtual void attach_ldisc(Ldisc* ldisc) = 0;
  virtual void attach_log(LogContext* log) = 0;
  // The front end has caught up to `held` bytes of undisplayed output.
  virtual void unthrottle(int held) = 0;
  virtual int config_tag() = 0;
};

// Back ends whose server takes over echo or line editing (Telnet) ask the
// line discipline to re-evaluate both through this hook, which the front end
// sets to `ldisc_send(ld, nullptr, 0, false)`. The line discipline lives above
// the back ends, so they cannot call it directly. Null (the default) does
// nothing.
void backend_set_ldisc_requery(void (*requery)(Ldisc* ldisc));
void backend_ldisc_requery(Ldisc* ldisc);

// How a protocol starts its back end. On success `*out` is set and
// `*real_host` is a new text (mem_alloc) owned by the caller.
using BackendStart = ErrorText (*)(Frontend* fe, std::unique_ptr<Backend>* out,
                                   const SessionConfig& cfg, const char* host, int port,
                                   char** real_host, bool no_delay, bool keep_alive);

// A protocol's back end. `default_port` is the protocol's entry in
// protocol_names (util/shared_types.h), which a negative port stands for.
struct BackendKind {
  BackendStart start;
  int default_port;
};

struct ProtocolEntry {
  int number;
  const char* name;  // null ends the table
  const BackendKind* backend;
};

// The back ends built in this folder. SSH and serial come from their own
// libraries (see protocol_set_backend).
extern const BackendKind raw_backend;
extern const BackendKind telnet_backend;
extern const BackendKind rlogin_backend;

// The protocol table in its documented order: serial, ssh, telnet, rlogin,
// raw, then an entry with a null name. Serial and SSH live in libraries
// above this one: the front end gives their back ends to
// protocol_set_backend at start-up; until then their `backend` is null.
extern const ProtocolEntry* const protocol_table;
// Fills in the back end of the entry with this number (first match).
void protocol_set_backend(int number, const BackendKind* backend);
// The first entry with this number, or null.
const ProtocolEntry* protocol_by_number(int number);
// The entry with this exact name, or null.
const ProtocolEntry* protocol_by_name(const char* name);

// PromptSet (util/shared_types.h) is made, filled and freed here.
PromptSet* prompts_new(Frontend* fe);
// Appends a prompt; ownership of `text` (mem_alloc) passes to the set.
void prompts_add(PromptSet* p, char* text, bool echo, int answer_size);
void prompts_free(PromptSet* p);

// Answers to the host-key and weak-algorithm questions arrive synchronously
// in this program; the callbacks exist for answers that arrive later.
using QuestionCallback = void (*)(void* ctx, int result);

// Operations back ends call on the window. The handle is the object itself.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // Returns how much output the front end now holds undisplayed.
  virtual int deliver_output(bool is_stderr, const char* data, int len) = 0;
  virtual void deliver_untrusted_output(const char* data, int len) = 0;
  // 1 answered, 0 cancelled, negative when more keystrokes are needed.
  virtual int prompt_user(PromptSet* p, const unsigned char* in, int inlen) = 0;
  virtual void log_event(const char* text) = 0;
  virtual void fatal_error(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual void notify_remote_exit() = 0;
  virtual void update_specials_menu() = 0;
  virtual int verify_host_key(const char* host, int port, const char* key_type,
                              const char* key_text, const char* fingerprint,
                              QuestionCallback cb, void* ctx) = 0;
  virtual int confirm_weak_algorithm(const char* kind, const char* name,
                                     QuestionCallback cb, void* ctx) = 0;
  virtual void set_busy_status(int status) = 0;
  // Before a key file in the old (version 1) format is read: the front end
  // may warn that the format is out of date. Front ends without such a
  // warning keep this default.
  virtual void warn_old_key_format() {}
};
