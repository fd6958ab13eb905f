// Start-up of morva.exe and the message boxes used before (and besides) the
// main window: command-line errors, fatal errors, boxes with a Help button.
#pragma once

// The program name shown in captions.
inline constexpr const char* kAppName = "Morva";

// Shows the formatted text in the "Morva Command Line Error" box (error
// icon) and ends the program with exit code 1.
[[noreturn]] void command_line_error(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Shows the formatted text in the "Morva Fatal Error" box (error icon) and
// leaves the program with exit code 1.
[[noreturn]] void fatal_error_box(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// A message box owned by the main window (none before it exists), with a
// Help button when help_context is not 0 and a help file is available; the
// Help button opens the topic of that context and the box stays up. Returns
// the button pressed (IDYES, IDNO, IDOK, IDCANCEL) or 0 on failure.
int message_box_with_help(const char* text, const char* caption, unsigned style,
                          int help_context);

// Ends the program with `code`, releasing what the session holds.
[[noreturn]] void leave_program(int code);

// Help files beside the executable (found once by help_init).
void help_init();
bool help_available();
// Opens a topic "panel.control:topic-name" (or the contents for null).
void help_open_topic(const char* topic);
// Closes help windows this program opened.
void help_close();

// The -cleanup and -cleanup-during-uninstall procedure: asks, and on Yes
// removes the random seed file and every registry key of the program.
void run_cleanup(bool during_uninstall);
