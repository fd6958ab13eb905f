// uiprobe.exe: the UI probe for scripts. Windows are named by their handle
// (hexadecimal, as `list` prints it) or by "title=TEXT".
//
//   uiprobe list [PID]                 hwnd, pid, visible, class and title
//   uiprobe wait TITLE [TIMEOUT_MS]    waits for a visible window; prints its hwnd
//   uiprobe text WINDOW                the window's text
//   uiprobe controls WINDOW            hwnd, id, class and text of each control
//   uiprobe msgbox WINDOW              caption, text and buttons of a message box
//   uiprobe press WINDOW LABEL         clicks a button by its label
//   uiprobe chars WINDOW TEXT          sends characters
//   uiprobe key WINDOW VK              sends a key press (decimal or 0x hex)
//   uiprobe close WINDOW               asks the window to close
//   uiprobe capture WINDOW FILE.bmp    saves the client area
//   uiprobe states WINDOW              id, visible, enabled and text of each control
//   uiprobe syscommand WINDOW ID       posts WM_SYSCOMMAND ID (a menu command)
// Exit code 0 on success, 1 on failure, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/win32/uiprobe.h"

namespace {

HWND window_arg(const char* s) {
  if (strncmp(s, "title=", 6) == 0) return uiprobe::wait_for_window(0, s + 6, 0);
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoul(s, nullptr, 16)));
}

int usage() {
  fprintf(stderr,
          "usage: uiprobe list [PID] | wait TITLE [MS] | text W | controls W | msgbox W |\n"
          "       press W LABEL | chars W TEXT | key W VK | close W | capture W FILE.bmp |\n"
          "       states W | syscommand W ID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "list") {
    DWORD pid = argc > 2 ? strtoul(argv[2], nullptr, 0) : 0;
    for (const uiprobe::Window& w : uiprobe::list_top_level(pid))
      printf("%p\t%lu\t%d\t%s\t%s\n", static_cast<void*>(w.hwnd), w.pid, w.visible ? 1 : 0,
             w.class_name.c_str(), w.title.c_str());
    return 0;
  }
  if (cmd == "wait" && argc > 2) {
    int ms = argc > 3 ? atoi(argv[3]) : 10000;
    HWND h = uiprobe::wait_for_window(0, argv[2], ms);
    if (!h) return 1;
    printf("%p\n", static_cast<void*>(h));
    return 0;
  }
  if (argc < 3) return usage();
  HWND w = window_arg(argv[2]);
  if (!w || !IsWindow(w)) {
    fprintf(stderr, "uiprobe: no such window: %s\n", argv[2]);
    return 1;
  }
  if (cmd == "text") {
    printf("%s\n", uiprobe::text_of(w).c_str());
  } else if (cmd == "controls") {
    for (const uiprobe::Control& c : uiprobe::controls_of(w))
      printf("%p\t%d\t%s\t%s\n", static_cast<void*>(c.hwnd), c.id, c.class_name.c_str(),
             c.text.c_str());
  } else if (cmd == "msgbox") {
    uiprobe::MessageBoxContent m;
    if (!uiprobe::read_message_box(w, &m)) return 1;
    printf("caption: %s\ntext: %s\n", m.caption.c_str(), m.text.c_str());
    for (const std::string& b : m.buttons) printf("button: %s\n", b.c_str());
  } else if (cmd == "press" && argc > 3) {
    return uiprobe::press_button(w, argv[3]) ? 0 : 1;
  } else if (cmd == "chars" && argc > 3) {
    return uiprobe::send_chars(w, argv[3]) ? 0 : 1;
  } else if (cmd == "key" && argc > 3) {
    return uiprobe::send_key(w, static_cast<int>(strtol(argv[3], nullptr, 0))) ? 0 : 1;
  } else if (cmd == "close") {
    return uiprobe::close_window(w) ? 0 : 1;
  } else if (cmd == "capture" && argc > 3) {
    return uiprobe::capture_client(w, argv[3]) ? 0 : 1;
  } else if (cmd == "states") {
    for (const uiprobe::Control& c : uiprobe::controls_of(w))
      printf("%d\t%d\t%d\t%s\n", c.id, c.visible ? 1 : 0, c.enabled ? 1 : 0, c.text.c_str());
  } else if (cmd == "syscommand" && argc > 3) {
    return PostMessageA(w, WM_SYSCOMMAND, WPARAM(strtoul(argv[3], nullptr, 0)), 0) ? 0 : 1;
  } else {
    return usage();
  }
  return 0;
}
