// The main window: start-up from a complete SessionConfig to the running
// message loop, the loop itself with its deferred socket reads, and the
// window procedure that routes every message to one handler.
#include "frontend/window_win32.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>

#include "backends/serial.h"
#include "crypto/random.h"
#include "frontend/dialogs/dial_progress.h"
#include "frontend/dialogs/dialogs.h"
#include "frontend/startup.h"
#include "transport/handle_io.h"
#include "transport/network.h"
#include "util/memory.h"
#include "util/texts.h"
#include "util/timer.h"

// The owner of message boxes (defined with the start-up's boxes).
extern HWND g_main_window;

namespace {
constexpr const char* kClassName = "Morva";
// How often a stream of socket notifications alone looks at the focus.
constexpr DWORD kFocusPollMs = 50;

// A message for the event log window is handled by it (keyboard
// navigation of a modeless dialog); everything else goes to its window.
void dispatch(MSG* msg) {
  HWND dial = dial_progress_window();
  if (dial && IsDialogMessageA(dial, msg)) return;
  HWND log = event_log_window();
  if (log && IsDialogMessageA(log, msg)) return;
  DispatchMessageA(msg);
}

void requery_ldisc(Ldisc* ld) { ldisc_requery(ld); }
}  // namespace

MainWindow* MainWindow::instance_window_ = nullptr;

MainWindow::MainWindow(HINSTANCE instance, SessionConfig* cfg) : instance_(instance), cfg_(cfg) {
  instance_window_ = this;
}

MainWindow::~MainWindow() {
  timer_set_next_changed_hook(nullptr);
  attach_serial_window(nullptr, nullptr);
  net_set_event_log(nullptr, nullptr);
  destroy_menus();
  if (ldisc_) ldisc_free(ldisc_);
  backend_.reset();
  detach_selection();
  if (term_) {
    term_session_disconnect(&term_session_);
    term_free(term_);
  }
  if (log_) log_free(log_);
  deinit_fonts();
  mem_free(logpal_);
  mem_free(window_title_);
  mem_free(icon_title_);
  if (instance_window_ == this) instance_window_ = nullptr;
}

// ---- start-up ---------------------------------------------------------------

bool MainWindow::register_class() {
  WNDCLASSA wc = {};
  if (GetClassInfoA(instance_, kClassName, &wc)) return true;
  icon_ = nullptr;
  if (cfg_->WindowIcon[0]) {
    // "file,index": the icon at that index of that file.
    char file[kFilenameSize];
    snprintf(file, sizeof file, "%s", cfg_->WindowIcon);
    int index = 0;
    if (char* comma = strrchr(file, ',')) {
      index = atoi(comma + 1);
      *comma = 0;
    }
    icon_ = ExtractIconA(instance_, file, static_cast<UINT>(index));
    if (reinterpret_cast<UINT_PTR>(icon_) <= 1) icon_ = nullptr;
  }
  if (!icon_) icon_ = LoadIconA(instance_, MAKEINTRESOURCEA(200));
  wc.style = 0;
  wc.lpfnWndProc = window_proc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance_;
  wc.hIcon = icon_;
  wc.hCursor = LoadCursorA(nullptr, IDC_IBEAM);
  wc.hbrBackground = nullptr;
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kClassName;
  return RegisterClassA(&wc) != 0;
}

bool MainWindow::create_window() {
  // A first guess at the cell size; the fonts correct it.
  font_width_ = 10, font_height_ = 20;
  extra_width_ = 25, extra_height_ = 28;
  int width = cfg_->TermWidth * font_width_ + extra_width_;
  int height = cfg_->TermHeight * font_height_ + extra_height_;
  RECT mon;
  if (monitor_rect(&mon)) {
    if (width > mon.right - mon.left) width = mon.right - mon.left;
    if (height > mon.bottom - mon.top) height = mon.bottom - mon.top;
  }
  DWORD style = WS_OVERLAPPEDWINDOW, exstyle = 0;
  setting_styles(*cfg_, false, &style, &exstyle);
  hwnd_ = CreateWindowExA(exstyle, kClassName, kClassName, style, CW_USEDEFAULT, CW_USEDEFAULT,
                          width, height, nullptr, nullptr, instance_, this);
  return hwnd_ != nullptr;
}

void MainWindow::create_terminal() {
  term_ = term_create(*cfg_, this, this);
  // An existing log file is asked about (LogFileClash) with the box.
  log_ = log_create(this, log_file_asker(), log_settings_from(*cfg_));
  term_session_.term = term_;
  term_session_.log = log_;
  term_size(term_, cfg_->TermHeight, cfg_->TermWidth, cfg_->ScrollbackLines);
}

void MainWindow::create_caret() {
  // A blank monochrome bitmap of one cell: the caret only marks the place
  // for screen readers and the IME.
  size_t bytes = size_t((font_width_ + 15) / 16 * 2) * size_t(font_height_);
  char* bits = mem_new_array<char>(bytes);
  memset(bits, 0, bytes);
  caret_bitmap_.reset(CreateBitmap(font_width_, font_height_, 1, 1, bits));
  mem_free(bits);
  CreateCaret(hwnd_, caret_bitmap_.get(), font_width_, font_height_);
}

int MainWindow::message_box(const char* text, const char* caption, UINT style) {
  return MessageBoxA(hwnd_, text, caption, style);
}

void MainWindow::start_session() {
  const ProtocolEntry* entry = protocol_by_number(cfg_->Protocol);
  if (!entry || !entry->backend) {
    char caption[100];
    snprintf(caption, sizeof caption, "%s Internal Error", kAppName);
    message_box("Unsupported protocol number found", caption, MB_OK | MB_ICONERROR);
    leave_program(1);
  }
  char* real_host = nullptr;
  if (cfg_->Protocol == PROT_SERIAL) attach_serial_window(this, hwnd_);
  ErrorText error =
      entry->backend->start(this, &backend_, *cfg_, cfg_->HostName, cfg_->PortNumber, &real_host,
                            cfg_->TCPNoDelay != 0, cfg_->TCPKeepalives != 0);
  if (error) {
    char caption[100];
    snprintf(caption, sizeof caption, "%s Error", kAppName);
    char* text = text_format("Unable to open connection to\n%.800s\n%s",
                             settings_target_name(*cfg_), error);
    message_box(text, caption, MB_OK | MB_ICONERROR);
    mem_free(text);
    leave_program(0);
  }
  backend_->attach_log(log_);
  char* title = cfg_->WinTitle[0] ? text_dup(cfg_->WinTitle)
                                  : text_format("%s - %s", real_host ? real_host : "", kAppName);
  mem_free(real_host);
  set_window_title(title);
  set_icon_title(title);
  mem_free(title);

  backend_->resize(term_->cols, term_->rows);
  term_ldisc_ = std::make_unique<TerminalLdisc>(term_, &charsets_);
  ldisc_ = ldisc_create(ldisc_settings_from(*cfg_), term_ldisc_.get(), backend_.get(), this);
  backend_set_ldisc_requery(requery_ldisc);
  term_session_.backend = backend_.get();
  term_session_.ldisc = ldisc_;
  term_session_connect(&term_session_);
  update_specials_menu();
  attach_selection();
  session_closed_ = false;
}

int MainWindow::run(int show) {
  if (HMODULE user = GetModuleHandleA("USER32.DLL"))
    flash_window_ex_ = GetProcAddress(user, "FlashWindowEx");
  if (!register_class()) return 1;
  build_colour_table();
  if (!create_window()) return 1;
  g_main_window = hwnd_;
  net_set_window(hwnd_);
  // The socket layer's own events (a fatal network error among them) go to
  // the session's event log.
  net_set_event_log(
      [](void* ctx, const char* text) { static_cast<MainWindow*>(ctx)->log_event(text); }, this);
  net_set_noise_sink(noise_event);
  timer_set_next_changed_hook(timer_changed_hook);
  create_terminal();
  arm_login_script();
  create_buttons();
  init_fonts(0, 0);
  reset_window(1);
  create_caret();
  SCROLLINFO si = {};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
  si.nMin = 0;
  si.nMax = term_->rows - 1;
  si.nPage = UINT(term_->rows);
  si.nPos = 0;
  SetScrollInfo(hwnd_, SB_VERT, &si, FALSE);
  build_menus();

  start_session();

  set_keyboard_codepage(GetKeyboardLayout(0));
  ShowWindow(hwnd_, show);
  SetForegroundWindow(hwnd_);
  {
    WindowDc dc(hwnd_);
    realise_palette(dc.get());
  }
  term_set_focus(term_, GetForegroundWindow() == hwnd_);
  UpdateWindow(hwnd_);
  start_login_script();
  return message_loop();
}

// ---- message loop -------------------------------------------------------------

int MainWindow::message_loop() {
  MSG msg;
  DWORD focus_checked = GetTickCount();
  for (;;) {
    if (!GetMessageA(&msg, nullptr, 0, 0)) break;
    // Whether this pass saw anything but socket notifications.
    bool other = msg.hwnd != hwnd_ || msg.message != kMsgNetEventWindow;
    dispatch(&msg);
    paste_step();
    bool quit = false;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        break;
      }
      other = other || msg.hwnd != hwnd_ || msg.message != kMsgNetEventWindow;
      dispatch(&msg);
      paste_step();
    }
    if (quit) break;
    // The queue is empty: keystrokes and painting went first. The focus is
    // asked for after any other message; a stream of socket notifications
    // alone asks now and then (each question is a round trip to the Wine
    // server, and output comes in many passes a second).
    DWORD now = GetTickCount();
    if (term_ && (other || now - focus_checked >= kFocusPollMs)) {
      focus_checked = now;
      term_set_focus(term_, GetForegroundWindow() == hwnd_);
    }
    // The system makes WM_TIMER only when no posted message waits, and a
    // stream of socket notifications may never leave it that chance: a due
    // timer (the display update among them) runs before the next read.
    if (timer_armed_ && int(timer_tick_count()) - timer_due_ >= 0) on_timer(kTimerId);
    if (net_pending_) process_pending_net_event();
    net_report_pending_errors();
    // A long paste keeps the loop turning, a line per pass.
    if (paste_waiting()) {
      PostMessageA(hwnd_, WM_NULL, 0, 0);
    } else if (cfg_->Protocol == PROT_SERIAL) {
      // The serial pump waits for the port and for messages at once; between
      // its passes the timers get their turn, as above.
      // A port that always has something (events reported at once) must
      // not keep the loop from the window's messages either.
      MSG waiting;
      while (!serial_pump()) {
        apply_pending_scrollbar();
        if (timer_armed_ && int(timer_tick_count()) - timer_due_ >= 0) on_timer(kTimerId);
        if (PeekMessageA(&waiting, nullptr, 0, 0, PM_NOREMOVE)) break;
      }
      apply_pending_scrollbar();
    } else if (handle_io_count() > 0) {
      // A local proxy command's channels are serviced while waiting for
      // messages; the timers get their turn between them, as above.
      MSG waiting;
      while (handle_io_wait(-1)) {
        apply_pending_scrollbar();
        if (timer_armed_ && int(timer_tick_count()) - timer_due_ >= 0) on_timer(kTimerId);
        net_report_pending_errors();
        if (PeekMessageA(&waiting, nullptr, 0, 0, PM_NOREMOVE)) break;
      }
      apply_pending_scrollbar();
    } else {
      WaitMessage();
    }
  }
  return int(msg.wParam);
}

void MainWindow::end_loop(int code) {
  if (loop_ended_) return;
  loop_ended_ = true;
  exit_code_ = code;
  PostQuitMessage(code);
}

void MainWindow::process_pending_net_event() {
  if (net_processing_) return;
  net_processing_ = true;
  net_pending_ = false;
  net_event(static_cast<NetHandle>(net_pending_socket_), static_cast<uint32_t>(net_pending_word_));
  net_processing_ = false;
  apply_pending_scrollbar();
}

// ---- timers -------------------------------------------------------------------

void MainWindow::timer_changed_hook(int due) {
  if (instance_window_) instance_window_->arm_timer(due);
}

void MainWindow::arm_timer(int due) {
  if (!hwnd_) return;
  // SetTimer on the same window and id replaces the timer.
  timer_due_ = due;
  timer_armed_ = true;
  SetTimer(hwnd_, kTimerId, static_cast<UINT>(timer_interval_until(due)), nullptr);
}

LRESULT MainWindow::on_timer(WPARAM id) {
  if (id == kNetTimerId) {
    KillTimer(hwnd_, kNetTimerId);
    if (net_pending_) process_pending_net_event();
    net_report_pending_errors();
    return 0;
  }
  if (id != kTimerId) return 0;
  KillTimer(hwnd_, kTimerId);
  timer_armed_ = false;
  int next;
  if (timer_run_due(timer_due_, &next)) arm_timer(next);
  return 0;
}

// ---- window procedure ---------------------------------------------------------

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  MainWindow* self;
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    self = static_cast<MainWindow*>(cs->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcA(hwnd, msg, wp, lp);
  return self->on_message(msg, wp, lp);
}

LRESULT MainWindow::on_message(UINT msg, WPARAM wp, LPARAM lp) {
  // How deep in handlers we are: a message that arrives while another is
  // handled comes from a modal loop (a box, a dialog, a menu).
  message_depth_++;
  LRESULT r = handle_message(msg, wp, lp);
  message_depth_--;
  return r;
}

LRESULT MainWindow::handle_message(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: return on_create();
    case WM_MOVE: return on_move();
    case WM_SYSCOLORCHANGE: return on_sys_colour_change();
    case WM_MEASUREITEM: return on_measure_item(wp, lp);
    case WM_DRAWITEM: return on_draw_item(wp, lp);
    case WM_INPUTLANGCHANGE: return on_input_lang_change(lp);
    case WM_IME_STARTCOMPOSITION: return on_ime_start_composition();
    case WM_IME_COMPOSITION: return on_ime_composition(wp, lp);
    case WM_CLOSE: return on_close();
    case WM_DESTROY: return on_destroy();
    case WM_SETFOCUS: return on_set_focus();
    case WM_KILLFOCUS: return on_kill_focus();
    case WM_PAINT: return on_paint();
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP: return on_key(msg, wp, lp);
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_IME_CHAR: return on_char(msg, wp, lp);
    case WM_TIMER: return on_timer(wp);
    case WM_VSCROLL: return on_vscroll(wp);
    case WM_SIZE: return on_size(wp, lp);
    case WM_SIZING: return on_sizing(wp, reinterpret_cast<RECT*>(lp));
    case WM_WINDOWPOSCHANGING: keep_full_screen(reinterpret_cast<WINDOWPOS*>(lp)); break;
    case WM_ENTERSIZEMOVE: on_enter_size_move(); break;
    case WM_EXITSIZEMOVE: on_exit_size_move(); break;
    case kMsgFullScreenOnMaximise: full_screen_on_maximise_ = true; return 0;
    case WM_COMMAND:
    case WM_SYSCOMMAND: return on_command(msg, wp, lp);
    case WM_QUERYNEWPALETTE: return on_query_new_palette();
    case WM_PALETTECHANGED: return on_palette_changed(reinterpret_cast<HWND>(wp));
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK: return on_mouse_button(msg, wp, lp);
    case WM_MOUSEMOVE: return on_mouse_move(wp, lp);
    case WM_MOUSEWHEEL: return on_mouse_wheel(msg, wp, lp);
    case WM_CAPTURECHANGED: return on_capture_changed(reinterpret_cast<HWND>(lp));
    case WM_DESTROYCLIPBOARD: return on_destroy_clipboard();
    case WM_NCMOUSEMOVE: show_pointer(); break;
    case WM_ERASEBKGND: return 1;
    case kMsgKeepSelection: keep_selection_ = wp != 0; return 0;
    case kMsgNetEventWindow: return on_net_event(wp, lp);
    default:
      if (wheel_msg_ && msg == wheel_msg_) return on_mouse_wheel(msg, wp, lp);
      break;
  }
  return DefWindowProcA(hwnd_, msg, wp, lp);
}

LRESULT MainWindow::on_close() {
  show_pointer();
  if (cfg_->WarnOnClose && !session_closed_) {
    char caption[100];
    snprintf(caption, sizeof caption, "%s Exit Confirmation", kAppName);
    if (message_box("Are you sure you want to close this session?", caption,
                    MB_ICONWARNING | MB_OKCANCEL) == IDCANCEL)
      return 0;
  }
  DestroyWindow(hwnd_);
  return 0;
}

LRESULT MainWindow::on_destroy() {
  show_pointer();
  end_loop(0);
  return 0;
}

LRESULT MainWindow::on_set_focus() {
  if (HWND dial = dial_progress_window()) {
    SetFocus(dial);
    return 0;
  }
  has_focus_ = true;
  term_set_focus(term_, true);
  CreateCaret(hwnd_, caret_bitmap_.get(), font_width_, font_height_);
  ShowCaret(hwnd_);
  flash_window(2);
  keys_.compose = ComposeState::Idle;
  term_update(term_);
  return 0;
}

LRESULT MainWindow::on_kill_focus() {
  show_pointer();
  has_focus_ = false;
  term_set_focus(term_, false);
  DestroyCaret();
  caret_x_ = caret_y_ = -1;
  term_update(term_);
  return 0;
}

LRESULT MainWindow::on_paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  paint_dc_ = dc;
  HGDIOBJ old_palette = nullptr;
  if (palette_) old_palette = SelectPalette(dc, palette_.get(), TRUE);
  if (palette_) RealizePalette(dc);
  const RECT& r = ps.rcPaint;
  term_paint(term_, (r.left - offset_left_) / font_width_, (r.top - offset_top_) / font_height_,
             (r.right - offset_left_ - 1) / font_width_, (r.bottom - offset_top_ - 1) / font_height_,
             true);
  // Outside the character cells: the default background.
  HBRUSH brush = CreateSolidBrush(colour(kColDefBg));
  RECT client;
  GetClientRect(hwnd_, &client);
  int right = offset_left_ + term_->cols * font_width_;
  int bottom = offset_top_ + term_->rows * font_height_;
  RECT strips[4] = {{client.left, client.top, client.right, offset_top_},
                    {client.left, bottom, client.right, client.bottom},
                    {client.left, offset_top_, offset_left_, bottom},
                    {right, offset_top_, client.right, bottom}};
  for (RECT& s : strips)
    if (s.right > s.left && s.bottom > s.top) FillRect(dc, &s, brush);
  DeleteObject(brush);
  if (old_palette) SelectPalette(dc, static_cast<HPALETTE>(old_palette), TRUE);
  paint_dc_ = nullptr;
  EndPaint(hwnd_, &ps);
  ShowCaret(hwnd_);
  return 0;
}

LRESULT MainWindow::on_key(UINT msg, WPARAM wp, LPARAM lp) {
  noise_event(uint32_t(lp));
  if (wp == VK_PROCESSKEY) {
    if (msg == WM_KEYDOWN) {
      MSG m = {hwnd_, msg, wp, lp & ~LPARAM(1 << 13), 0, {0, 0}};
      TranslateMessage(&m);
    }
    return 0;
  }
  if (!deliver_key(translate_key(msg, wp, lp))) return DefWindowProcA(hwnd_, msg, wp, lp);
  net_report_pending_errors();
  return 0;
}

LRESULT MainWindow::on_char(UINT msg, WPARAM wp, LPARAM lp) {
  if (!ldisc_) return 0;
  term_key_seen(term_);
  if (msg == WM_IME_CHAR) {
    char b[2];
    int n = 0;
    if (wp & 0xFF00) b[n++] = char((wp >> 8) & 0xFF);
    b[n++] = char(wp & 0xFF);
    ldisc_send_codepage(ldisc_, kbd_codepage_, b, n, true);
    return 0;
  }
  char c = char(wp & 0xFF);
  ldisc_send_codepage(ldisc_, CP_ACP, &c, 1, true);
  return 0;
}

LRESULT MainWindow::on_vscroll(WPARAM wp) {
  switch (LOWORD(wp)) {
    case SB_BOTTOM: term_scroll_view(term_, -1, 0); break;
    case SB_TOP: term_scroll_view(term_, 1, 0); break;
    case SB_LINEDOWN: term_scroll_view(term_, 0, 1); break;
    case SB_LINEUP: term_scroll_view(term_, 0, -1); break;
    case SB_PAGEDOWN: term_scroll_view(term_, 0, term_->rows / 2); break;
    case SB_PAGEUP: term_scroll_view(term_, 0, -term_->rows / 2); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      SCROLLINFO si = {};
      si.cbSize = sizeof si;
      si.fMask = SIF_TRACKPOS;
      GetScrollInfo(hwnd_, SB_VERT, &si);
      term_scroll_view(term_, 1, si.nTrackPos);
      break;
    }
    default: break;
  }
  return 0;
}

LRESULT MainWindow::on_net_event(WPARAM wp, LPARAM lp) {
  // Reads wait until the queue is empty; everything else goes at once
  // (after any read still waiting, to keep their order). A second read
  // notification for the socket already waiting adds nothing: the one read
  // takes what is there, and WinSock posts again for what remains. (Taking
  // the first at once would keep the queue from ever being empty under a
  // stream of output, and the timers with it.)
  if (net_pending_ && wp == net_pending_socket_ && lp == net_pending_word_) return 0;
  if (net_pending_) process_pending_net_event();
  net_pending_ = true;
  net_pending_socket_ = wp;
  net_pending_word_ = lp;
  if ((uint32_t(lp) & 0xFFFF & NET_FD_READ) == 0) {
    process_pending_net_event();
  } else if (message_depth_ > 1) {
    // A modal loop runs (a box, a dialog, a menu): the message loop's idle
    // step is not reached until it ends. The system makes WM_TIMER only
    // when the queue is empty, which is the moment the read may go.
    SetTimer(hwnd_, kNetTimerId, USER_TIMER_MINIMUM, nullptr);
  }
  return 0;
}

LRESULT MainWindow::on_command(UINT msg, WPARAM wp, LPARAM lp) {
  button_click(msg, wp, lp);
  UINT id = UINT(wp) & ~0xFu;
  switch (id) {
    case kCmdFullScreen:
      if (cfg_->LockSize != 1) toggle_full_screen();
      return 0;
    case kCmdEventLog: return cmd_event_log();
    case kCmdNewSession: return cmd_new_session();
    case kCmdDupSession: return cmd_duplicate_session();
    case kCmdReconfigure: return cmd_reconfigure();
    case kCmdHelp: return cmd_help();
    case kCmdRedial: return cmd_redial();
    case kCmdLaunchSavedSession:
      if (msg == WM_SYSCOMMAND) return cmd_launch_saved_session(UINT(lp));
      break;
    case kCmdClearScrollback: return cmd_clear_scrollback();
    case kCmdResetTerminal: return cmd_reset_terminal();
    case kCmdAbout: return cmd_about();
    case kCmdCopyAll: return cmd_copy_all();
    case kCmdPaste: return cmd_paste();
    default: break;
  }
  if (msg == WM_SYSCOMMAND && id == SC_MOUSEMENU) show_pointer();
  if (msg == WM_SYSCOMMAND && id == SC_KEYMENU) {
    show_pointer();
    // Alt alone: a space drops the system menu down. Without a system menu
    // no menu takes it, and it would be typed at the server.
    if (lp == 0 && (GetWindowLongA(hwnd_, GWL_STYLE) & WS_SYSMENU))
      PostMessageA(hwnd_, WM_CHAR, ' ', 0);
  }
  if (id >= kCmdSpecialFirst && id < kCmdSpecialEnd && cmd_special(id)) return 0;
  if (is_saved_session_command(id)) {
    SendMessageA(hwnd_, WM_SYSCOMMAND, kCmdLaunchSavedSession, LPARAM(id));
    return 0;
  }
  return DefWindowProcA(hwnd_, msg, wp, lp);
}

// ---- entry --------------------------------------------------------------------

void run_session_window(HINSTANCE instance, SessionConfig* cfg) {
  int show = SW_SHOWNORMAL;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  GetStartupInfoA(&si);
  if (si.dwFlags & STARTF_USESHOWWINDOW) show = si.wShowWindow;
  net_init();
  auto* window = new MainWindow(instance, cfg);
  int code = window->run(show);
  // The window is gone; what it held goes before the socket layer closes.
  delete window;
  g_main_window = nullptr;
  net_cleanup();
  leave_program(code);
}
