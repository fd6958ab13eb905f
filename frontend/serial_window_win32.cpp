// The main window's side of a serial session: titles, the "&Redial number"
// command and the dialing progress window, as the serial port asks for them.
#include "backends/serial.h"
#include "frontend/dialogs/dial_progress.h"
#include "frontend/startup.h"
#include "frontend/window_win32.h"
#include "transport/serial.h"

namespace {

// Passes the serial port's requests on to the main window and the dialing progress window. Both
// pointers stay null until attach_serial_window fills them.
class MainSerialWindow final : public SerialWindow {
 public:
  MainWindow* main = nullptr;
  HWND hwnd = nullptr;

  const char* program_name() override { return kAppName; }
  void set_title(const char* title) override {
    if (!main) return;
    main->set_window_title(title);
    main->set_icon_title(title);
  }
  void enable_redial(bool enabled) override {
    if (main) main->enable_redial_command(enabled);
  }
  bool progress_exists() override { return dial_progress_window() != nullptr; }
  void progress_create(SerialPort* port) override {
    // The port travels as the untyped context that both button callbacks cast back, so it must
    // stay alive while the progress window can still call them.
    dial_progress_open(
        hwnd, [](void* p) { static_cast<SerialPort*>(p)->dial_cancel(); },
        [](void* p) { static_cast<SerialPort*>(p)->dial_redial_now(); }, port);
  }
  void progress_set(int line, const char* text) override { dial_progress_set(line, text); }
  void progress_offer_redial(bool offer) override { dial_progress_offer_redial(offer); }
  void progress_close() override {
    dial_progress_close();
    // Must follow the close: MainWindow::on_set_focus hands the focus back to the progress window
    // while that exists.
    if (hwnd && IsWindow(hwnd)) SetFocus(hwnd);
  }
};

MainSerialWindow g_serial_window;

}  // namespace

void attach_serial_window(MainWindow* main, HWND hwnd) {
  // Filled in before the port is given the object; a null main withdraws it again.
  g_serial_window.main = main;
  g_serial_window.hwnd = hwnd;
  serial_set_window(main ? &g_serial_window : nullptr);
}
