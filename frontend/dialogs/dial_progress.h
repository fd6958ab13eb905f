// The modem dialing progress window: a modeless dialog with a heading (its
// caption), two lines of text, and the buttons "OK" and "&Help" (shown with
// a redial offer) and "Cancel". Win32 only; runs on the window thread.
//
// Wiring for the main window: the message loop passes messages to
// dial_progress_window() with IsDialogMessage when it is not null, and the
// main window gives it the focus while it exists.
#pragma once
#include <windows.h>

// Opens the window over `parent` (nothing when it is open already). Cancel
// calls cancel(ctx), OK calls ok(ctx); either may close the window.
void dial_progress_open(HWND parent, void (*cancel)(void* ctx), void (*ok)(void* ctx), void* ctx);
// The open window, or null.
HWND dial_progress_window();
// Line 0 is the heading (the caption), 1 and 2 the text lines.
void dial_progress_set(int line, const char* text);
// Shows and enables, or hides, the OK and "&Help" buttons.
void dial_progress_offer_redial(bool offer);
// Closes the window and gives the focus back to its parent.
void dial_progress_close();
