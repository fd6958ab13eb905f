// The last-resort error path shared by the allocator and start-up code that
// runs before the main window exists. The Win32 build shows a system-modal
// "Morva Fatal Error" box; the host build writes to stderr.
#pragma once

// Shows `text` as a fatal error and ends the process with `exit_code`.
[[noreturn]] void platform_fatal_exit(const char* text, int exit_code);
