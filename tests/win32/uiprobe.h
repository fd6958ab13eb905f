// A small probe for the windows of another process, used only by tests:
// list top-level windows, read captions and control texts (a message box's
// caption, text and buttons), press a button by its text, send characters
// and keys, close a window, and capture a client area to a BMP file.
//
// Everything works across processes through window messages, so a test can
// start morva.exe with CreateProcess and inspect what it shows.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace uiprobe {

struct Window {
  HWND hwnd;
  DWORD pid;
  std::string class_name;
  std::string title;
  bool visible;
};

// Top-level windows, of one process when pid is not 0.
std::vector<Window> list_top_level(DWORD pid = 0);

// Waits up to timeout_ms for a visible top-level window of process pid (any
// process when 0) whose title equals `title` (any title when null). Returns
// null on timeout or when the process ends first (process may be null).
HWND wait_for_window(DWORD pid, const char* title, int timeout_ms, HANDLE process = nullptr);

// The window's text, read with WM_GETTEXT.
std::string text_of(HWND hwnd);
std::string class_of(HWND hwnd);

struct Control {
  HWND hwnd;
  int id;
  std::string class_name;
  std::string text;
  bool visible;
  bool enabled;
};
// Every descendant control in creation order.
std::vector<Control> controls_of(HWND parent);

struct MessageBoxContent {
  std::string caption;
  std::string text;  // the static texts joined by "\n" (usually one)
  std::vector<std::string> buttons;  // button texts as shown, "&" removed
};
bool read_message_box(HWND box, MessageBoxContent* out);

// A label without its "&" accelerator marks ("&&" stays one "&").
std::string strip_accelerator(const std::string& label);

// Clicks the button whose label, without "&" marks, equals `label`
// (case-insensitive). False when there is none.
bool press_button(HWND parent, const char* label);

// Sends each character as WM_CHAR.
bool send_chars(HWND hwnd, const char* text);
// Sends a key press and release (WM_KEYDOWN/WM_KEYUP) of a virtual key.
bool send_key(HWND hwnd, int vk);
// Asks the window to close (WM_CLOSE).
bool close_window(HWND hwnd);

// Captures the client area as a 24-bit BMP file.
bool capture_client(HWND hwnd, const char* path);
// Captures the client area into rows of 0xRRGGBB pixels (top row first).
bool capture_client_pixels(HWND hwnd, int* width, int* height, std::vector<unsigned>* pixels);

}  // namespace uiprobe
