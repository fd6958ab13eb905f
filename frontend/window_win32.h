// The main window of a session: the one top-level window, its message loop,
// the Frontend the back ends call, the window operations and drawing the
// terminal calls, and keyboard translation.
#pragma once
#include <windows.h>

#include <memory>

#include "backends/backend.h"
#include "config/settings.h"
#include "frontend/handles_win32.h"
#include "terminal/charset.h"
#include "terminal/drawing.h"
#include "terminal/keyboard.h"
#include "terminal/ldisc_terminal.h"
#include "terminal/logging.h"
#include "terminal/loginscript.h"
#include "terminal/prompt.h"
#include "terminal/selection.h"
#include "terminal/terminal.h"
#include "terminal/winops.h"

// Private window messages.
constexpr UINT kMsgKeepSelection = 0x8002;
constexpr UINT kMsgFullScreenOnMaximise = 0x8003;
constexpr UINT kMsgNetEventWindow = 0x8005;
// The window timer that drives the timer queue.
constexpr UINT_PTR kTimerId = 1234;
// The window timer that lets a deferred socket read go while a modal loop
// runs.
constexpr UINT_PTR kNetTimerId = 1235;

// Menu command identifiers: multiples of 16, as system-menu commands must be.
enum MenuCommand : UINT {
  kCmdEventLog = 16, kCmdNewSession = 32, kCmdDupSession = 48, kCmdReconfigure = 80,
  kCmdClearScrollback = 96, kCmdResetTerminal = 112, kCmdHelp = 320, kCmdAbout = 336,
  kCmdCopyAll = 368, kCmdFullScreen = 384, kCmdPaste = 400, kCmdSessionsEmpty = 512,
  kCmdRedial = 816, kCmdSpecialFirst = 1024, kCmdSpecialEnd = 2048,
  kCmdSavedSessionFirst = 4096,
  // Saved sessions are numbered 4096 + 16 n below 0x5000 (1024 of them) and
  // go on above
  // the button row's identifiers (0x5001 to 0x5008) up to the first system
  // command (SC_SIZE); the command that launches one carries its item id in
  // lParam.
  kCmdSavedSessionLow = 0x5000, kCmdSavedSessionHigh = 0x5010, kCmdSavedSessionEnd = 0xF000,
  kCmdLaunchSavedSession = 352,
};

// The menu identifier of saved session n (counted from 0), or 0 when there
// are more sessions than identifiers.
constexpr UINT saved_session_command(int n) {
  constexpr int low = int(kCmdSavedSessionLow - kCmdSavedSessionFirst) / 16;
  constexpr int high = int(kCmdSavedSessionEnd - kCmdSavedSessionHigh) / 16;
  return n < 0 ? 0
         : n < low ? kCmdSavedSessionFirst + 16 * UINT(n)
         : n < low + high ? kCmdSavedSessionHigh + 16 * UINT(n - low)
                          : 0;
}
// Whether a command (low four bits cleared) is a saved session's.
constexpr bool is_saved_session_command(UINT id) {
  return (id >= kCmdSavedSessionFirst && id < kCmdSavedSessionLow) ||
         (id >= kCmdSavedSessionHigh && id < kCmdSavedSessionEnd);
}
static_assert(saved_session_command(1023) == 0x4FF0 && saved_session_command(1024) == 0x5010);
static_assert(!is_saved_session_command(0x5000) && is_saved_session_command(0xEFF0));

// Number of colour-table entries and their named slots.
constexpr int kNumColours = 274;
enum ColourSlot : int {
  kColDefFg = 256, kColDefBoldFg = 257, kColDefBg = 258, kColDefBoldBg = 259,
  kColCursorText = 260, kColCursor = 261, kColUnderFg = 262, kColUnderBg = 263,
  kColUnderAnsi = 264, kColSelFg = 272, kColSelBg = 273,
};

// Font table slots by flags.
enum FontFlag : int {
  kFontBold = 1, kFontUnder = 2, kFontWide = 4, kFontHigh = 8, kFontNarrow = 0x10,
  kFontOem = 0x20, kFontSlots = 0x40,
};

class MainWindow final : public Frontend, public TermWindowOps, public TermDrawing {
 public:
  MainWindow(HINSTANCE instance, SessionConfig* cfg);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Start-up steps 5 to 16; returns the exit code for leave_program.
  int run(int show);

  // ---- Frontend
  int deliver_output(bool is_stderr, const char* data, int len) override;
  void deliver_untrusted_output(const char* data, int len) override;
  int prompt_user(PromptSet* p, const unsigned char* in, int inlen) override;
  void log_event(const char* text) override;
  void fatal_error(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void notify_remote_exit() override;
  void update_specials_menu() override;
  int verify_host_key(const char* host, int port, const char* key_type, const char* key_text,
                      const char* fingerprint, QuestionCallback cb, void* ctx) override;
  int confirm_weak_algorithm(const char* kind, const char* name, QuestionCallback cb,
                             void* ctx) override;
  void set_busy_status(int status) override;
  void warn_old_key_format() override;

  // ---- TermWindowOps
  void set_window_title(const char* text) override;
  void set_icon_title(const char* text) override;
  const char* get_window_title(int which) override;
  void set_scrollbar(int total, int start, int page) override;
  void request_resize(int cols, int rows) override;
  void set_minimised(bool flag) override;
  void set_maximised(bool flag) override;
  void move_window(int x, int y) override;
  void set_window_on_top(bool flag) override;
  void refresh_window() override;
  bool is_minimised() override;
  void get_window_position(int* x, int* y) override;
  void get_window_pixels(int* w, int* h) override;
  void ring_bell(int style) override;
  void set_raw_mouse_mode(bool flag) override;
  void set_caret_position(int col, int row) override;
  void request_paste() override;
  void palette_set(int index, int r, int g, int b) override;
  void palette_reset() override;

  // ---- TermDrawing
  void* get_context() override;
  void release_context(void* ctx) override;
  void draw_text(void* ctx, int col, int row, const uint16_t* text, int len, uint32_t attr,
                 int lattr, TermRgb rgb) override;
  void draw_cursor(void* ctx, int col, int row, const uint16_t* text, int len, uint32_t attr,
                   int lattr) override;
  int char_width(void* ctx, uint32_t c) override;
  bool dbcs_screen_font() override { return dbcs_font_; }
  int caret_blink_time() override;

  // Keyboard translation (keyboard_win32.cpp): the key encoder's answer to
  // a key message, and carrying it out (false: the message is the system's).
  KeyEncoding translate_key(UINT message, WPARAM wparam, LPARAM lparam);
  bool deliver_key(const KeyEncoding& key);

  // The colour of a table entry as GDI wants it.
  COLORREF direct_colour(uint32_t rgb) const;
  COLORREF colour(int index) const;

  // "&Redial number" in both menus: enabled or greyed (the modem dialer).
  void enable_redial_command(bool enabled);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_message(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle_message(UINT msg, WPARAM wp, LPARAM lp);
  int message_depth_ = 0;

  // Message handlers.
  LRESULT on_close();
  LRESULT on_destroy();
  LRESULT on_set_focus();
  LRESULT on_kill_focus();
  LRESULT on_paint();
  LRESULT on_key(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_char(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_timer(WPARAM id);
  LRESULT on_vscroll(WPARAM wp);
  LRESULT on_net_event(WPARAM wp, LPARAM lp);
  LRESULT on_size(WPARAM wp, LPARAM lp);
  LRESULT on_command(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_palette_changed(HWND changer);
  LRESULT on_query_new_palette();

  // Menus (menus_win32.cpp): the system menu and the context menu carry the
  // same session commands.
  void build_menus();
  void destroy_menus();
  LRESULT cmd_event_log();
  LRESULT cmd_new_session();
  LRESULT cmd_clear_scrollback();
  LRESULT cmd_reset_terminal();
  LRESULT cmd_about();
  bool cmd_special(UINT id);

  // Start-up pieces.
  bool register_class();
  bool create_window();
  void create_terminal();
  void create_caret();
  void start_session();
  int message_loop();
  void process_pending_net_event();
  void end_loop(int code);

  // Timer queue.
  static void timer_changed_hook(int due);
  void arm_timer(int due);
  static void flash_timer(void* ctx, int due);

  // Window operations helpers.
  void flash_window(int mode);  // 0 start, 1 timer, 2 stop
  void update_pointer_shape();
  void show_pointer();
  void hide_pointer();
  int message_box(const char* text, const char* caption, UINT style);

  // Drawing.
  void build_colour_table();
  void create_palette();
  void realise_palette(HDC dc);
  void init_fonts(int width, int height);
  void deinit_fonts();
  HFONT font_for(int flags);
  void create_font_variant(int flags);
  HFONT create_font_by_spec(const char* face, int height, int width, int weight,
                            bool underline, int charset);
  void text_out(HDC dc, int x, int y, UINT opts, const RECT* clip, const uint16_t* text, int len,
                int advance, int font_cp);
  void text_out_rtl(HDC dc, int x, int y, UINT opts, const RECT* clip, const uint16_t* text,
                    int len, const int* dx);
  void reserve_draw_scratch(int len);
  void free_draw_scratch();

  HINSTANCE instance_;
  SessionConfig* cfg_;
  HWND hwnd_ = nullptr;
  HICON icon_ = nullptr;
  HDC paint_dc_ = nullptr;  // while WM_PAINT draws

  // Session.
  std::unique_ptr<Backend> backend_;
  Terminal* term_ = nullptr;
  LogContext* log_ = nullptr;
  Ldisc* ldisc_ = nullptr;
  CharsetTables charsets_;
  std::unique_ptr<TerminalLdisc> term_ldisc_;
  TermSession term_session_;
  TermPrompting prompting_;
  EventLog events_;
  bool session_closed_ = false;
  bool loop_ended_ = false;
  int exit_code_ = 0;

  // Deferred network notification.
  bool net_pending_ = false;
  WPARAM net_pending_socket_ = 0;
  LPARAM net_pending_word_ = 0;
  bool net_processing_ = false;

  // Timer queue.
  int timer_due_ = 0;
  bool timer_armed_ = false;

  // Geometry.
  int font_width_ = 10, font_height_ = 20;
  int offset_left_ = 0, offset_top_ = 0;
  int extra_width_ = 25, extra_height_ = 28;

  // Window operations state.
  char* window_title_ = nullptr;
  char* icon_title_ = nullptr;
  bool has_focus_ = false;
  int caret_x_ = -1, caret_y_ = -1;
  UniqueBitmap caret_bitmap_;
  bool flashing_ = false;
  int flash_due_ = 0;
  DWORD last_beep_ = 0, last_speaker_beep_ = 0;
  bool have_last_beep_ = false, have_last_speaker_beep_ = false;
  FARPROC flash_window_ex_ = nullptr;
  int busy_status_ = 0;
  bool raw_mouse_ = false;
  bool forced_visible_ = false;
  bool pointer_hidden_ = false;
  bool keep_selection_ = false;

  // Drawing state.
  COLORREF colours_[kNumColours] = {};
  UniquePalette palette_;
  LOGPALETTE* logpal_ = nullptr;
  UniqueFont fonts_[kFontSlots];
  bool font_tried_[kFontSlots] = {};
  int font_cps_[kFontSlots] = {};  // the code page each font really has
  char font_face_[64] = "";
  int font_charset_ = 0;
  int font_weight_ = 0, bold_weight_ = 0;
  int bold_mode_ = 0;         // 0 colour, 1 shadow, 2 font
  bool underline_by_line_ = false;
  int descent_ = 0;
  bool font_dual_width_ = false;
  bool dbcs_font_ = false;
  int font_codepage_ = -1;
  // Scratch for one run: advances, UTF-16 units, bytes and glyph indices.
  int* draw_dx_ = nullptr;
  uint16_t* draw_units_ = nullptr;
  char* draw_bytes_ = nullptr;
  WORD* draw_glyphs_ = nullptr;
  size_t draw_cap_ = 0;

  // Menus: 0 the system menu, 1 the context menu.
  HMENU menus_[2] = {};
  HMENU sessions_menu_ = nullptr;
  int specials_pos_[2] = {};  // where the special-commands sub-menu goes

  // Keyboard.
  void do_key_action(KeyAction action);
  KeyEncoderState keys_;
  int kbd_codepage_ = CP_ACP;

  // ---- Menus and sessions (menus_win32.cpp, sessions_menu_win32.cpp,
  // messages_win32.cpp)
 public:
  struct SessionItem;  // item data of the owner-drawn saved-sessions menu
  // The tail of the command line that starts saved session `name` of
  // `root` with the "@" form, or false when that form could not carry the
  // name or root unchanged (the caller hands the settings over instead).
  static bool saved_session_tail(const char* name, const SessionRoot& root, char* out,
                                 size_t size);

 private:
  void build_sessions_menu();
  void destroy_sessions_menu();
  SessionItem* session_item_of(ULONG_PTR data) const;
  LRESULT on_create();
  LRESULT on_measure_item(WPARAM wp, LPARAM lp);
  LRESULT on_draw_item(WPARAM wp, LPARAM lp);
  LRESULT cmd_duplicate_session();
  LRESULT cmd_launch_saved_session(UINT item_id);
  LRESULT cmd_reconfigure();
  // Takes the settings the dialog changed; `before` is the record it began
  // with.
  void apply_reconfiguration(const SessionConfig& before);
  LRESULT cmd_help();
  LRESULT cmd_redial();
  // Starts this program again with `tail` after its path; a shared block
  // handle to pass on is inherited by the new process alone where the
  // system allows it.
  bool start_instance(const char* tail, uintptr_t inherit_handle);
  bool start_instance_with_settings(const SessionConfig& cfg);
  void free_specials_menu();
  LRESULT on_move();
  LRESULT on_sys_colour_change();
  LRESULT on_input_lang_change(LPARAM lp);
  LRESULT on_ime_start_composition();
  LRESULT on_ime_composition(WPARAM wp, LPARAM lp);
  void place_ime_window();
  void set_keyboard_codepage(HKL layout);
  void arm_login_script();
  void start_login_script();

  SessionItem* session_items_ = nullptr;  // every item, for lookup and freeing
  int session_count_ = 0;                 // numbers the session items
  HICON program_icon_ = nullptr;           // resource 200 at small-icon size (shared)
  HICON folder_icons_[2] = {};            // closed, open
  bool own_folder_icons_ = false;
  HFONT menu_font_ = nullptr;
  int small_icon_w_ = 16, small_icon_h_ = 16;
  int check_w_ = 13, check_h_ = 13;
  HMENU specials_menu_ = nullptr;
  const SpecialCommand* specials_ = nullptr;
  int specials_count_ = 0;
  bool reconfiguring_ = false;
  LoginScript login_script_;

  // ---- Clipboard and mouse (clipboard_win32.cpp, mouse_win32.cpp,
  // print_win32.cpp)
 public:
  // Remote-controlled printing through the spooler.
  bool printer_start(const char* printer) override;
  void printer_write(const char* data, size_t len) override;
  void printer_finish() override;
  // Copied text (len UTF-16 units, one attribute word each, or attrs null)
  // as Unicode text, ANSI text and, with PasteRTF, Rich Text Format.
  // Without deselect the terminal's selection survives our own update.
  void write_clipboard(const uint16_t* text, const uint32_t* attrs, const TermRgb* rgbs, int len, bool deselect);
  // Bytes as CF_TEXT (the event log's copy).
  void write_ansi_clipboard(const char* text, int len, bool deselect);

 private:
  // Once the line discipline exists: selection, paste and mouse reports.
  void attach_selection();
  void detach_selection();
  // Message loop step 2: the next line of a long paste.
  void paste_step();
  bool paste_waiting() const;
  void paste_cancel();
  LRESULT on_mouse_button(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_mouse_move(WPARAM wp, LPARAM lp);
  LRESULT on_mouse_wheel(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT on_capture_changed(HWND gainer);
  LRESULT on_destroy_clipboard();
  LRESULT cmd_copy_all();
  LRESULT cmd_paste();
  bool mouse_cell(int px, int py, int* col, int* row) const;
  void context_menu(int px, int py);

  TermSelection sel_;
  bool sel_attached_ = false;
  MouseClickState clicks_;
  UINT dblclick_time_ = 500;
  UINT wheel_msg_ = 0;          // "MSWHEEL_ROLLMSG" on systems without WM_MOUSEWHEEL
  int mouse_held_ = 0;          // 1 << button for each press we captured for
  int last_mouse_x_ = -1, last_mouse_y_ = -1;
  HANDLE print_job_ = nullptr;

  static MainWindow* instance_window_;

  // ---- Geometry (geometry_win32.cpp, buttons_win32.cpp, sizetip_win32.cpp):
  // cell grid, margins and the button strip kept in agreement with the
  // window; resizing policies (LockSize), full screen, the size tip.
 public:
  // The styles the settings ask for, applied to `style` and `exstyle` (at
  // creation WS_OVERLAPPEDWINDOW and 0; on reconfiguration the current ones).
  static void setting_styles(const SessionConfig& cfg, bool full_screen, DWORD* style,
                             DWORD* exstyle);
  // -1: only the window size changed; 0: sizes may have changed, keep the
  // font; 1: settings changed, fonts kept; 2: fonts re-created.
  void reset_window(int level);
  void enter_full_screen();
  void leave_full_screen();
  void toggle_full_screen();
  bool is_full_screen() const;

 private:
  RECT full_screen_rect();
  void keep_full_screen(WINDOWPOS* pos);
  LRESULT on_sizing(WPARAM edge, RECT* r);
  LRESULT on_enter_size_move();
  LRESULT on_exit_size_move();
  // The terminal takes rows x cols (with ScrollbackLines); the back end
  // hears of it only when the size really changed.
  void resize_terminal(int rows, int cols);
  // The full rectangle of the monitor nearest the window (the primary one
  // before the window exists). False when the monitor cannot be asked.
  bool monitor_rect(RECT* out);
  bool monitor_rect_of(const RECT& r, RECT* out);
  void lookup_monitor_functions();
  // Keeps a window of the current size at (x, y) inside its monitor.
  void clamp_to_monitor(int* x, int* y);
  bool buttons_enabled() const { return !cfg_->DisableBottomButtons; }
  int button_reserve() const { return buttons_enabled() ? kButtonStrip : 0; }
  bool centre_grid(int width, int height);
  bool alt_held() const;
  void place_caret();
  // Feature-key buttons.
  void create_buttons();
  void layout_buttons(bool show);
  bool button_click(UINT msg, WPARAM wp, LPARAM lp);
  // Size tip.
  void size_tip_enable(bool flag);
  void size_tip_update(int cols, int rows);

  static constexpr int kButtonStrip = 30;
  static constexpr int kButtonCount = 8;
  static constexpr UINT kButtonIdFirst = 0x5001;
  bool resizing_ = false;
  bool need_backend_resize_ = false;
  bool was_zoomed_ = false;
  bool full_screen_on_maximise_ = false;
  int saved_rows_ = 0, saved_cols_ = 0;
  bool monitor_looked_up_ = false;
  bool monitor_fallback_ = false;   // no multi-monitor functions: primary screen only
  bool monitor_queries_failed_ = false;
  FARPROC monitor_from_window_ = nullptr, monitor_from_rect_ = nullptr,
          monitor_from_point_ = nullptr, get_monitor_info_ = nullptr;
  HWND button_strip_ = nullptr;
  HWND buttons_[kButtonCount] = {};

  // ---- Display throughput (winops_win32.cpp): while received output is
  // processed, the scroll bar takes the last of the terminal's updates once
  // the batch is done (each SetScrollInfo redraws the bar at once; once per
  // scrolled line made output hundreds of times slower).
  void apply_pending_scrollbar();
  bool sbar_pending_ = false;
  int sbar_total_ = 0, sbar_start_ = 0, sbar_page_ = 0;
};

// The entry from the start-up once the settings are complete: runs the
// session window and leaves the program with its exit code.
[[noreturn]] void run_session_window(HINSTANCE instance, SessionConfig* cfg);

// Gives the serial back end this window for its titles, the redial command
// and the dialing progress window (serial_window_win32.cpp); null detaches.
void attach_serial_window(MainWindow* main, HWND hwnd);
