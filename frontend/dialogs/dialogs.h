// The small windows of the front end: the event log window, the About box
// (with its Licence box) and the question about an existing session log
// file. Win32 only; everything runs on the window thread.
//
// Wiring for the main window:
//   - log_event: add the line to the process's EventLog with event_log_add,
//     then call event_log_window_update(&log) so an open window shows it;
//   - the message loop passes messages to event_log_window() with
//     IsDialogMessage when it is not null;
//   - the menu's Event Log command calls show_event_log, About calls
//     show_about_box;
//   - give the logger log_file_asker() as its LogFileAsker;
//   - set_event_log_clipboard_writer with the clipboard code's write of
//     CF_TEXT and its deselect flag (until then the window writes CF_TEXT
//     itself).
#pragma once
#include <windows.h>

struct EventLog;
struct SessionConfig;
class LogFileAsker;

// Opens the event log window (dialog 110) over `log` with `parent` as owner,
// or activates it when it is already open. The window lists every line of
// the store; `log` must outlive the window.
void show_event_log(HWND parent, const EventLog* log);
// Tells an open window that `log` gained a line: it is added at the end and
// scrolled into view (lines the store dropped leave the list too). Does
// nothing while the window is closed.
void event_log_window_update(const EventLog* log);
// The open event log window, or null.
HWND event_log_window();

// Puts `len` bytes of text (no NUL) on the clipboard as CF_TEXT; `deselect`
// asks that the terminal's own selection be dropped.
using EventLogClipboardWriter = void (*)(const char* text, int len, bool deselect);
// Null restores the built-in writer, which sets CF_TEXT only.
void set_event_log_clipboard_writer(EventLogClipboardWriter writer);

// Shows the About box (dialog 111) modally. `disable_parent`: the owner is
// the settings window, which stays disabled while the box is up and is made
// active again afterwards.
void show_about_box(HWND parent, bool disable_parent = false);
// The page "Visit Web Site" opens.
inline constexpr const char* kMorvaWebSite = "https://www.oxtenbridge.example/morva/";
// Opens a web page; the default uses the shell's "open" verb. Tests replace
// it (null restores the default).
void set_web_page_opener(void (*open)(const char* url));

// Asks what to do with an existing session log file: 2 overwrite, 1 append,
// 0 disable logging for this session. Socket notifications are re-armed
// after the box.
int ask_log_file_action_box(const char* filename);
// The logger's asker, answering at once with the box above.
LogFileAsker* log_file_asker();

// Tells the user that an SSH-2 key file has the old format (OK only), then
// re-arms socket notifications.
void warn_old_key_format_box();

// The settings dialog over `cfg`, for a new session (start-up, and "New
// Session..."): true when the user pressed Open with a session to start.
bool run_settings_dialog(SessionConfig* cfg);
// The settings dialog reconfiguring the running session (`config_tag` from
// its back end): true when applied; on cancel `cfg` is as it was.
bool run_reconfigure_dialog(SessionConfig* cfg, int config_tag);
// Puts a maximised window back to its normal size.
void restore_if_maximised(HWND hwnd);
// How a box with an optional Help button is shown (the main window's
// message_box_with_help); null shows a plain box without Help.
using MessageBoxWithHelpFn = int (*)(const char* text, const char* caption, unsigned style,
                                     int help_context);
// The host-key question: a key the cache (under `cache_path`, null for the
// program's own) holds unchanged passes silently; a new or changed one asks.
// Yes stores the key and answers 1, No answers 1 without storing, Cancel or
// a failed box answers 0.
int verify_host_key_box(const char* host, int port, const char* key_type, const char* key_text,
                        const char* fingerprint, MessageBoxWithHelpFn show,
                        const char* cache_path = nullptr);
// The question about an algorithm below the warning line (the name cut to
// 64 characters): 1 for Yes, 0 otherwise. Socket notifications are re-armed
// after the box.
int confirm_weak_algorithm_box(const char* kind, const char* name);
