// A small probe for the windows of another process, used only by tests:
// list top-level windows, read captions and control texts (a message box's
// caption, text and buttons), press a button by its text, send characters
// and keys, close a window, and capture a client area to a BMP file; for
// dialogs also walk and select tree-view items, set texts, read and pick
// list entries, click controls and find the focus.
//
// Everything works across processes through window messages, so a test can
// start morva.exe with CreateProcess and inspect what it shows.
#pragma once
#include <windows.h>
#include <commctrl.h>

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

// Clicks a button, check box or radio button (BM_CLICK: the control
// changes its state and tells its dialog, as a mouse click does).
bool click(HWND control);
// Sets a control's text with WM_SETTEXT (an edit box reports the change to
// its dialog).
bool set_text(HWND control, const char* text);
// The entries of a list box or combo box, and the selected one (-1: none).
std::vector<std::string> list_entries(HWND list);
int list_selection(HWND list);
// Selects entry `index` of a list box or combo box and sends its dialog the
// selection-change notification a user's choice sends. `double_click` then
// also sends the double-click notification.
bool pick_list_entry(HWND list, int index, bool double_click = false);

// The items of a tree view of any process, as slash paths of their texts
// ("Connection/SSH/Kex"), in display order (parents before children).
struct TreeItem {
  HTREEITEM item;
  std::string path;
  bool expanded;
};
std::vector<TreeItem> tree_items(HWND tree);
// Selects the item with this path, as a click on it does. False when none.
bool select_tree_item(HWND tree, const char* path);

// The window with the keyboard focus in the thread that owns `window`.
HWND focus_of(HWND window);
// Posts Alt+letter (WM_SYSCHAR) to `window`, as a dialog's shortcut keys
// arrive.
bool send_alt_char(HWND window, char letter);

// Captures the client area as a 24-bit BMP file.
bool capture_client(HWND hwnd, const char* path);
// Captures the client area into rows of 0xRRGGBB pixels (top row first).
bool capture_client_pixels(HWND hwnd, int* width, int* height, std::vector<unsigned>* pixels);

}  // namespace uiprobe
