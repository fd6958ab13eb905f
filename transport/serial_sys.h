// The comm-port calls under the serial port: the one place that touches the
// operating system's serial driver.
//
// The shape follows the Windows communications API (a port handle, line
// settings, an event mask with an overlapped event wait, overlapped reads
// and writes, the modem-status and escape functions), reduced to what the
// serial port logic needs. serial_win32.cpp implements it over the Win32
// comm calls; serial_posix.cpp over termios, for native tests against
// pseudo-terminals; tests may supply their own fake.
//
// Failures return false (or SerialIo::Failed) and leave the system error code
// in last_error() (Windows error numbers on every platform: 2 no such device,
// 5 access denied, 50 not supported, 87 bad parameter, 995 aborted...).
#pragma once
#include <cstdint>

// Events of the port-event wait (the Win32 EV_ values).
enum SerialEvent : uint32_t {
  SERIAL_EV_RXCHAR = 0x0001,
  SERIAL_EV_RLSD = 0x0020,  // carrier (receive-line-signal-detect) changed
  SERIAL_EV_BREAK = 0x0040,
  SERIAL_EV_ERR = 0x0080,   // line error: framing, overrun, parity
};
// Modem-status bits (the Win32 MS_ values).
enum SerialModemBits : uint32_t { SERIAL_MS_CTS = 0x10, SERIAL_MS_DSR = 0x20, SERIAL_MS_RING = 0x40,
                                  SERIAL_MS_RLSD = 0x80 };
// DTR and RTS control modes (the Win32 DTR_CONTROL_ / RTS_CONTROL_ values).
enum SerialLineControl : uint8_t { SERIAL_CONTROL_OFF = 0, SERIAL_CONTROL_ON = 1,
                                   SERIAL_CONTROL_HANDSHAKE = 2, SERIAL_CONTROL_TOGGLE = 3 };

// Windows error numbers the serial code names.
enum SerialErrorCode : uint32_t {
  SERIAL_ERROR_FILE_NOT_FOUND = 2,
  SERIAL_ERROR_ACCESS_DENIED = 5,
  SERIAL_ERROR_NOT_SUPPORTED = 50,
  SERIAL_ERROR_INVALID_PARAMETER = 87,
  SERIAL_ERROR_OPERATION_ABORTED = 995,
  SERIAL_ERROR_IO_PENDING = 997,
};

// The line settings the program controls. Everything else the driver keeps
// is left as the port had it.
struct SerialLine {
  uint32_t baud = 9600;
  uint8_t data_bits = 8;
  uint8_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stop_bits = 0;  // 0 one, 1 one and a half, 2 two
  bool parity_check = false;
  bool abort_on_error = false;
  bool out_cts_flow = false;
  bool out_dsr_flow = false;
  bool dsr_sensitivity = false;
  uint8_t dtr_control = SERIAL_CONTROL_ON;
  uint8_t rts_control = SERIAL_CONTROL_ON;
  bool out_xon = false;  // stop sending on XOFF from the peer
  bool in_xon = false;   // send XOFF/XON as the input queue fills and drains
  bool tx_continue_on_xoff = true;
  uint16_t xon_lim = 0;
  uint16_t xoff_lim = 0;
};

enum class SerialIo : uint8_t { Done, Pending, Failed };
// What ended a wait.
enum class SerialWake : uint8_t { PortEvent, WriteDone, Message, TimedOut };

class SerialSys {
 public:
  virtual ~SerialSys() = default;
  // Opens COM port `number` for reading and writing, unshared, overlapped.
  virtual bool open(int number) = 0;
  virtual uint32_t last_error() = 0;
  // Remembers the line settings and time-outs as found, for restore_original.
  virtual bool save_original() = 0;
  virtual void restore_original() = 0;
  virtual bool get_line(SerialLine* out) = 0;
  // Applies `line` over the port's current settings.
  virtual bool set_line(const SerialLine& line) = 0;
  // Reads return at once with what the driver holds; writes never time out.
  virtual bool set_immediate_timeouts() = 0;
  virtual bool set_queue_sizes(uint32_t in, uint32_t out) = 0;
  virtual bool set_dtr(bool on) = 0;
  virtual bool set_break(bool on) = 0;
  virtual bool set_event_mask(uint32_t mask) = 0;
  // Starts the port-event wait. Done: *events holds what happened. Pending:
  // the result comes with SerialWake::PortEvent and event_result.
  virtual SerialIo wait_event(uint32_t* events) = 0;
  virtual bool event_result(uint32_t* events) = 0;
  // Clears the driver's error state; *in_queue (when not null) receives the
  // number of bytes waiting to be read.
  virtual bool clear_error(uint32_t* in_queue) = 0;
  virtual bool modem_status(uint32_t* bits) = 0;
  // Reads up to len waiting bytes, waiting for the overlapped read to end.
  virtual bool read(void* buf, uint32_t len, uint32_t* got) = 0;
  // Starts a write of the bytes, which must stay in place until it ends.
  // Done: *written holds the count. Pending: the result comes with
  // SerialWake::WriteDone and write_result.
  virtual SerialIo write(const void* data, uint32_t len, uint32_t* written) = 0;
  virtual bool write_result(uint32_t* written) = 0;
  // Waits for the pending port-event wait or write to end, a window
  // message, or timeout_ms (-1: no limit). A message already waiting ends
  // the wait at once.
  virtual SerialWake wait(bool event_pending, bool write_pending, int timeout_ms) = 0;
  virtual void sleep_ms(int ms) = 0;
  // Closes the port (cancelling what is outstanding); safe when not open.
  virtual void close() = 0;
};

// The platform's implementation (serial_win32.cpp or serial_posix.cpp).
SerialSys* serial_sys_create();

// Enumerates the machine's COM ports: calls found(ctx, name, number) for
// each ("COM3", 3).
void serial_sys_list_ports(void (*found)(void* ctx, const char* name, int number), void* ctx);

// Native build only (serial_posix.cpp): the device that COM port `number`
// opens, for tests that put a pseudo-terminal behind a port number. Without
// a mapping COMn is /dev/ttyS(n-1). A null path removes the mapping.
void serial_posix_map_port(int number, const char* path);
