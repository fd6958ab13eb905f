// The Frontend operations the back ends call on the main window: output,
// events, and the end of the session under the CloseOnExit policy.
#include <cstdarg>
#include <cstdio>

#include "config/cmdline.h"
#include "frontend/dialogs/dialogs.h"
#include "frontend/startup.h"
#include "frontend/window_win32.h"
#include "util/memory.h"
#include "util/texts.h"

namespace {
// CloseOnExit as held in memory.
constexpr int kCloseAlways = 0;
constexpr int kCloseClean = 2;
}  // namespace

int MainWindow::deliver_output(bool is_stderr, const char* data, int len) {
  if (!term_ || len <= 0) return 0;
  return terminal_input(term_, is_stderr, data, size_t(len));
}

void MainWindow::deliver_untrusted_output(const char* data, int len) {
  if (!term_ || len <= 0) return;
  ::deliver_untrusted_output(term_, data, size_t(len));
}

int MainWindow::prompt_user(PromptSet* p, const unsigned char* in, int inlen) {
  // A -pw password answers first; typed answers come through the
  // terminal's own prompting, whose output goes into the terminal as
  // received text.
  int answered = answer_prompts_from_command_line(p, in, inlen);
  if (answered >= 0) return answered;
  struct Out final : PromptOutput {
    Terminal* term;
    explicit Out(Terminal* t) : term(t) {}
    void prompt_write(const char* data, int len) override {
      if (len > 0) terminal_input(term, false, data, size_t(len));
    }
  } out(term_);
  return term_prompt_input(&prompting_, &out, p, in, inlen);
}

void MainWindow::log_event(const char* text) {
  event_log_add(&events_, text);
  event_log_window_update(&events_);
  if (log_) ::log_event(log_, text);
}

void MainWindow::fatal_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* text = text_vformat(format, ap);
  va_end(ap);
  char caption[100];
  snprintf(caption, sizeof caption, "%.70s Fatal Error", kAppName);
  message_box(text, caption, MB_ICONERROR | MB_OK);
  mem_free(text);
  if (cfg_->CloseOnExit == kCloseAlways) end_loop(1);
  // Otherwise the window stays; the session is dead and the user closes it.
}

void MainWindow::notify_remote_exit() {
  if (session_closed_ || !backend_) return;
  int code = backend_->exit_code();
  if (code < 0) return;
  if (cfg_->CloseOnExit == kCloseAlways ||
      (cfg_->CloseOnExit == kCloseClean && code != kExitCodeConnectionLost)) {
    // The remote command's status becomes the program's, so that a script
    // running a command through it sees how the command ended; a session
    // that never reported one ends with 0.
    end_loop(code == kExitCodeConnectionLost ? 0 : code);
    return;
  }
  session_closed_ = true;
  if (code != kExitCodeConnectionLost)
    message_box("Connection closed by remote host", kAppName, MB_OK | MB_ICONINFORMATION);
}

int MainWindow::verify_host_key(const char* host, int port, const char* key_type,
                                const char* key_text, const char* fingerprint, QuestionCallback,
                                void*) {
  // Answered at once by a modal box; the callback is for front ends that
  // answer later.
  return verify_host_key_box(host, port, key_type, key_text, fingerprint, message_box_with_help);
}

int MainWindow::confirm_weak_algorithm(const char* kind, const char* name, QuestionCallback,
                                       void*) {
  return confirm_weak_algorithm_box(kind, name);
}

void MainWindow::warn_old_key_format() { warn_old_key_format_box(); }

void MainWindow::set_busy_status(int status) {
  busy_status_ = status;
  update_pointer_shape();
}
