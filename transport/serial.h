// SerialPort: a local COM port with the session's line settings, driven from
// the message loop without a worker thread, and the Hayes modem dialer that
// may run on it before terminal traffic flows.
//
// The port's overlapped reads, writes and port-event wait are serviced by
// serial_port_pump, which the front end calls instead of its idle wait. When
// the driver cannot wait for port events (a pseudo-terminal under Wine
// refuses the carrier event), the pump falls back to polling: it reads what
// has arrived every kSerialPollMs and reads carrier from the modem status.
//
// Single-threaded: everything runs on the thread of the message loop.
#pragma once
#include <cstdint>
#include <memory>

#include "config/settings.h"
#include "transport/serial_sys.h"
#include "util/bytequeue.h"
#include "util/shared_types.h"

inline constexpr int kSerialPollMs = 15;
inline constexpr int kSerialReadPiece = 2048;
// At most this much is read per pump pass, so that a line that never stops
// sending cannot keep the pump from the window's messages.
inline constexpr int kSerialReadPerPass = 8 * kSerialReadPiece;
// The modem's reply line; longer lines keep their beginning.
inline constexpr int kModemLineMax = 128;

// The port's line states.
//
//   Closed -> Opening -> Idle <-> Dialing -> Connected -> Idle (carrier lost)
//   any open state -> Reconfiguring -> back (during apply_settings only)
enum class LineState : uint8_t {
  Closed,
  Opening,
  Reconfiguring,
  Idle,       // data flows to the terminal
  Dialing,    // received data goes to the dialer
  Connected,  // after a successful dial; data flows to the terminal
};

// The dialer's states, each named by what it waits for.
//
//   None -> Start -> AwaitInitReply -(OK)-> AwaitDialReply -(CONNECT)-> Connected
//   AwaitInitReply -(ERROR)-> (dialing ends, state reset)
//   AwaitDialReply -(BUSY, NO CARRIER, NO DIALTONE, ERROR)-> Failed
//   AwaitInitReply / AwaitDialReply -(dial timer ran out)-> hang up -> Failed
//   Failed (busy, no carrier, timed out) -(redial timer or OK)-> Restart -> AwaitInitReply
//   any -(Cancel)-> HangingUp -(hang-up done)-> HangingUp/None reason -> (reset)
enum class DialState : uint8_t {
  None,
  Start,           // a dial was asked for: initialise the modem (new window, title)
  AwaitInitReply,  // the init command went out
  AwaitDialReply,  // the dial command went out
  Connected,
  Restart,         // a redial: initialise again in the same window
  Failed,          // waiting for the user or the redial timer
  HangingUp,
};
enum class DialReason : uint8_t {
  None, InitOk, ErrorReply, Connected, NoDialtone, Busy, NoCarrier, Cancelled, TimedOut,
};

// What the port asks of the window: titles, the redial command, and the
// dialing progress window. All calls come from the message loop's thread.
class SerialWindow {
 public:
  virtual ~SerialWindow() = default;
  // The program name used in titles ("Morva").
  virtual const char* program_name() = 0;
  // Window and icon title.
  virtual void set_title(const char* title) = 0;
  // "&Redial number": enabled, or greyed.
  virtual void enable_redial(bool enabled) = 0;
  // The progress window. Its Cancel button calls port->dial_cancel(), its
  // OK button port->dial_redial_now().
  virtual bool progress_exists() = 0;
  virtual void progress_create(class SerialPort* port) = 0;
  virtual void progress_set(int line, const char* text) = 0;  // 0 heading, 1 and 2 the lines
  // Shows and enables (or hides) the OK and "&Help" buttons of the redial offer.
  virtual void progress_offer_redial(bool offer) = 0;
  // Closes the window and gives the focus back to the main window.
  virtual void progress_close() = 0;
};

// The system's dialing rules (the telephony locations in the registry),
// read through this small interface so that the rules can be tested.
class DialingRulesSource {
 public:
  virtual ~DialingRulesSource() = default;
  virtual bool read_dword(const char* key, const char* name, uint32_t* out) = 0;
  // A string value of at most `size` bytes with its terminator; false when
  // missing, of another type or longer.
  virtual bool read_string(const char* key, const char* name, char* buf, uint32_t size) = 0;
};
// The machine's own rules (HKEY_LOCAL_MACHINE on Windows; none natively).
DialingRulesSource* dialing_rules_system();
// Replaces the source (tests); null restores the system's.
void dialing_rules_set_source(DialingRulesSource* source);
// Takes the dial mode and outside-line prefix of the current location into
// `cfg`; anything missing or malformed leaves that setting as it was.
void apply_windows_dialing_rules(DialingRulesSource& source, SessionConfig& cfg);

class SerialPort {
 public:
  SerialPort(SerialSys* sys, const SessionConfig& cfg, SerialWindow* window,
             void (*deliver)(void* ctx, const char* data, int len), void* deliver_ctx);
  ~SerialPort();  // closes the port
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens and configures the port; starts dialing when HostName holds a
  // number. Returns a new text "Error initializing COM%d: Error %d: ..."
  // (owned by the caller) on failure, when nothing is left open.
  [[nodiscard]] char* open();
  // Re-applies the line settings from `cfg` (the port number stays).
  void apply_settings(const SessionConfig& cfg);
  // Queues bytes for the line; returns the amount still queued.
  int send(const char* data, int len);
  // Holds the line in break for 100 ms.
  void send_break();
  // Starts dialing HostName when the line is idle.
  void redial();
  // Services the port once: starts the port-event wait, waits for it, a
  // write, or a window message, and handles what happened. Returns true
  // when a window message waits (the caller should fetch it); false when
  // it serviced the port and may be called again.
  bool pump();
  // Drops DTR, restores the settings as found and closes the port.
  void close();
  bool is_open() const { return open_; }

  // Progress-window buttons.
  void dial_cancel();
  void dial_redial_now();

  // ---- state (read by tests and the dialer) -------------------------------
  SerialSys* sys;
  SessionConfig cfg;  // the session's settings (the dialing rules change it)
  SerialWindow* window;
  void (*deliver)(void* ctx, const char* data, int len);
  void* deliver_ctx;

  LineState line_state = LineState::Closed;
  uint32_t error_code = 0;  // recorded failure, cleared on the next pump
  bool open_ = false;
  bool writable = false;
  bool event_pending = false;
  bool write_pending = false;
  uint32_t write_len = 0;      // bytes of the pending write (still queued)
  bool events_available = true;  // false: the driver cannot wait for port events; poll
  bool carrier_known = false;
  bool carrier = false;
  uint32_t event_mask = 0;
  ByteQueue input;
  ByteQueue output;

  // Dialer.
  DialState dial_state = DialState::None;
  DialReason dial_reason = DialReason::None;
  bool dial_timer_armed = false;  // the dial (or redial) timer has not run out
  int dial_timer_due = 0;
  bool redial_waiting = false;    // the redial timer belongs to a redial offer
  int attempts = 0;
  char reply[kModemLineMax + 1] = {};
  int reply_len = 0;
  bool finish_cancel = false;

  // Internals shared with the dialer (modem.cpp).
  void write_text(const char* text);
  void set_title_suffix(const char* suffix);  // null: the plain title
  void arm_dial_timer(int seconds);
  void cancel_dial_timer();
  // Acts on a nonzero modem_step result (the new state decides).
  void act_on_dial_result();
  void dial_checks();
  void give_up();
  void reset_dial();
  void start_dialing(DialState how);

 private:
  void record_error();
  void configure_line(SerialLine* line, const SessionConfig& c);
  int read_waiting();
  void handle_events(uint32_t events, int* got);
  void carrier_changed(bool present);
  void poll_carrier();
  void pump_output();
  void dispatch_input();
  static void dial_timer_fired(void* ctx, int due);
};

// The dial state machine: `c` is a received byte, or -1 for none (a start,
// a time-out check, a cancel). Returns nonzero when the pump must act
// (a complete reply was recognised or a hang-up was done).
int modem_step(SerialPort& port, int c);

// "Error %d: %s." for a Windows error code; a new text owned by the caller.
char* serial_error_text(uint32_t code);

// Appends "NAME\tNUMBER|" for each COM port of the machine to `out` (a text
// from mem_alloc, or null); returns the new text.
char* serial_list_ports(char* out);
