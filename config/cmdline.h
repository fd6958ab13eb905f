// The command line: argument splitting, session-root selection, the option
// table with its two deferred levels, the host argument, the -pw password and
// the settings image handed to a duplicated session.
//
// Everything here is portable and reports errors as texts; the front end
// shows them in its command-line error box and ends the program. The state is
// process-wide because the program interprets exactly one command line; tests
// reset it with cmdline_reset().
#pragma once
#include <cstddef>
#include <cstdint>

#include "config/settings.h"
#include "util/shared_types.h"

// ---------------------------------------------------------------------------
// Argument splitting (also used by the login script).

// Splits `text` into arguments: blanks separate them, double quotes group,
// backslashes escape quotes (a run of 2n backslashes before a quote gives n
// backslashes, 2n+1 gives n and a literal quote); inside quotes two quotes
// give one literal quote and end the quoting, outside three quotes give one.
// Returns the count. When it is above 0, *argv receives an array of count
// texts that all live in one block (mem_alloc), and *starts (when not null)
// an array of where each argument began in `text`. An empty or all-blank
// text gives 0 and null arrays. Release with split_command_line_free.
int split_command_line(const char* text, char*** argv, const char*** starts);
void split_command_line_free(char** argv, const char** starts);

// ---------------------------------------------------------------------------
// Session root (-sr, --session-root, HALDE_SESSION_ROOT; -ro, --read-only,
// -rw, --read-write, HALDE_SR_ACCESS).

// Fills `root` from the command line and the environment and overwrites the
// recognised options in `cmdline` with spaces. Options count only where an
// argument starts. A "legacy://" root is refused: err receives the message
// (cut to errsize), root stays at the default and the result is false. The
// root's path is a copy that lives until the end of the process.
bool session_root_parse(char* cmdline, SessionRoot* root, char* err, size_t errsize);

// ---------------------------------------------------------------------------
// Options.

// Results of option_apply.
inline constexpr int kOptionNeedsArgument = -2;
inline constexpr int kOptionFailed = -1;  // cmdline_error_text() says why
inline constexpr int kOptionUnknown = 0;
inline constexpr int kOptionAlone = 1;
inline constexpr int kOptionWithArgument = 2;

// Applies (or, with `defer`, queues on its deferred level) one option of the
// table. `arg` is the following word or null. -load and -v act at once in
// either case. Queued options keep pointers to `option` and `arg`, which must
// stay alive until options_run_deferred. -pw wipes `arg` in place when it is
// applied, so it must be writable then.
int option_apply(const char* option, char* arg, bool defer, SessionConfig& cfg);
// Applies the level-0 list, then the level-1 list, in command-line order,
// and empties both. kOptionFailed when an option failed (see
// cmdline_error_text), else 1.
int options_run_deferred(SessionConfig& cfg);

// The message of the last failure (nullptr when none); valid until the next
// failure or cmdline_reset().
ErrorText cmdline_error_text();

// Sets HostName (and for a "telnet:" URL Protocol and PortNumber) from the
// first host argument.
void cmdline_set_host(const char* arg, SessionConfig& cfg);

// Cleans up HostName the way every start form does before connecting:
// leading blanks go, "user@host" splits at the last "@" (the user part only
// when shorter than 100 characters), a single ":" cuts off a port, and every
// space and tab is removed.
void host_normalise(SessionConfig& cfg);

// ---------------------------------------------------------------------------
// The whole start-up interpretation of a command line.

enum class StartAction : int {
  Proceed,          // settings are complete, or the dialog must complete them
  Error,            // show cmdline_error_text() as a command-line error, exit 1
  Cleanup,          // -cleanup
  CleanupUninstall, // -cleanup-during-uninstall
  Pgpfp,            // -pgpfp
};

struct StartResult {
  StartAction action = StartAction::Proceed;
  // Proceed only: nothing launchable was named, so the settings dialog must
  // be shown (its cancellation ends the program with exit code 0).
  bool need_dialog = false;
};

// Interprets the command line after session_root_parse and after "Default
// Settings" has been loaded into cfg: the "@name" form, the "&handle" form
// or options and hosts, then the deferred options. `cmdline` is modified
// (the -pw password is wiped from it). Host clean-up and the port check are
// left to the caller (after the dialog, when one is needed).
StartResult cmdline_interpret(char* cmdline, SessionConfig& cfg);

// ---------------------------------------------------------------------------
// Process-wide state.

// Program flags (bit 0 verbose, bit 2 interactive; 5 at start-up).
inline constexpr int kFlagVerbose = 1;
inline constexpr int kFlagInteractive = 4;
int cmdline_program_flags();
// True once -load has been applied.
bool cmdline_loaded_session();
// True when a -pw password is held and not yet used.
bool cmdline_has_password();

// Offers the -pw password to a prompt set: -1 when it cannot answer (no
// password, pending input, not exactly one prompt, or an echoing prompt);
// 0 when the password was already used once (the prompt is refused);
// 1 when it filled the answer (the password is wiped and marked used).
int answer_prompts_from_command_line(PromptSet* p, const unsigned char* in, int inlen);

// Forgets everything: deferred lists, password, flags, error text.
void cmdline_reset();

// ---------------------------------------------------------------------------
// The settings image of a duplicated session ("&handle" start form).
//
// The block has a fixed size and carries everything by value: a header
// (magic, version, record size, text lengths), the record with its pointers
// cleared, and a text area holding the session-root path, CommandText and
// FallbackCommandText. Only instances of the same build read it; anything
// that does not match exactly is refused.

size_t duplicate_block_size();
// Writes the image of cfg into block[duplicate_block_size()]. False when the
// texts do not fit the text area (nothing useful is written then).
bool duplicate_block_encode(const SessionConfig& cfg, void* block);
// Checks and reads an image into cfg; the texts become copies that live
// until the end of the process. False (cfg untouched) for a bad image.
bool duplicate_block_decode(const void* block, size_t size, SessionConfig& cfg);
