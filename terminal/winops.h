// What the terminal asks of its window: titles, the scroll bar, window state
// and reports, the bell, the pointer mode, the caret, palette changes and the
// remote-controlled printer. The Windows front end implements it; tests use a
// recording fake. Every operation has a harmless default so that a terminal
// without a window (benchmarks, fuzzing) needs nothing.
#pragma once
#include <cstddef>

class TermWindowOps {
 public:
  virtual ~TermWindowOps() = default;

  virtual void set_window_title(const char* text) {}
  virtual void set_icon_title(const char* text) {}
  // The icon title when `which` is non-zero, else the window title.
  virtual const char* get_window_title(int which) { return ""; }
  virtual void set_scrollbar(int total, int start, int page) {}
  // Ask the window to show cols x rows cells (it may refuse or adjust).
  virtual void request_resize(int cols, int rows) {}
  virtual void set_minimised(bool flag) {}
  virtual void set_maximised(bool flag) {}
  virtual void move_window(int x, int y) {}
  virtual void set_window_on_top(bool flag) {}
  virtual void refresh_window() {}
  virtual bool is_minimised() { return false; }
  virtual void get_window_position(int* x, int* y) { *x = 0, *y = 0; }
  virtual void get_window_pixels(int* w, int* h) { *w = 0, *h = 0; }
  // style: the Beep setting (1 default sound, 2 visual, 3 sound file, 4 PC speaker).
  virtual void ring_bell(int style) {}
  virtual void set_raw_mouse_mode(bool flag) {}
  virtual void set_caret_position(int col, int row) {}
  virtual void request_paste() {}

  // Palette: index 0-15 the ANSI colours, 256-261 the defaults and cursor.
  virtual void palette_set(int index, int r, int g, int b) {}
  virtual void palette_reset() {}

  // Remote-controlled printing. printer_start returns false when no job
  // could be opened.
  virtual bool printer_start(const char* printer) { return false; }
  virtual void printer_write(const char* data, size_t len) {}
  virtual void printer_finish() {}
};
