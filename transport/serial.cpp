// The serial port's logic, shared by every platform: opening and
// configuring the line, the pump that services the overlapped reads, writes
// and port-event wait, carrier in the title, breaks, and the parts of the
// dialer that the pump drives (time-outs, acting on the dialer's results).
#include "transport/serial.h"

#include <cstdio>
#include <cstring>

#include "util/fatal.h"
#include "util/memory.h"
#include "util/texts.h"
#include "util/timer.h"

namespace {
// The events the port wait reports, each matched by a branch in handle_events: received bytes are
// read, a carrier change updates title and state, and a break or line error is cleared. A bit
// added here does nothing until handle_events tests it.
constexpr uint32_t kEventMask = SERIAL_EV_RXCHAR | SERIAL_EV_RLSD | SERIAL_EV_BREAK | SERIAL_EV_ERR;

struct ErrorName {
  uint32_t code;
  const char* text;
};
// The texts carry no final full stop because serial_error_text adds it: code 5 gives "Error 5:
// Access is denied."
constexpr ErrorName kErrorNames[] = {
    {1, "Incorrect function"},
    {2, "The system cannot find the device specified"},
    {4, "The system cannot open the file"},
    {5, "Access is denied"},
    {6, "The handle is invalid"},
    {8, "Not enough memory is available to process this command"},
    {14, "Not enough memory is available to process this command"},
    {21, "The device is not ready"},
    {29, "The system cannot write to the specified device"},
    {30, "The system cannot read from the specified device"},
    {31, "A device attached to the system is not functioning"},
    {32, "The process cannot access the device because it is being used by another process"},
    {50, "The request is not supported"},
    {87, "The parameter is incorrect"},
    {995, "The I/O operation has been aborted because of either a thread exit or an application "
          "request"},
    {996, "Overlapped I/O event is not in signaled state"},
};
}  // namespace

char* serial_error_text(uint32_t code) {
  const char* text = "Unknown error";
  for (const ErrorName& e : kErrorNames)
    if (e.code == code) text = e.text;
  return text_format("Error %d: %s.", int(code), text);
}

// Takes over `out`: the first port found frees it and replaces it with a longer text, so the
// caller must go on with the returned pointer only. A port "COM3" with number 3 appends
// "COM3\t3|"; with no ports the text comes back as it was.
char* serial_list_ports(char* out) {
  struct Acc {
    char* text;
  } acc{out ? out : text_dup("")};
  serial_sys_list_ports(
      [](void* ctx, const char* name, int number) {
        auto* a = static_cast<Acc*>(ctx);
        char* more = text_format("%s%s\t%d|", a->text, name, number);
        mem_free(a->text);
        a->text = more;
      },
      &acc);
  return acc.text;
}

SerialPort::SerialPort(SerialSys* s, const SessionConfig& c, SerialWindow* w,
                       void (*d)(void*, const char*, int), void* dctx)
    : sys(s), cfg(c), window(w), deliver(d), deliver_ctx(dctx) {}

SerialPort::~SerialPort() { close(); }

// Zero in error_code means "no failure", so a failure for which the system reports 0 is stored as
// 1; otherwise the pump would not see it and would skip its recovery.
void SerialPort::record_error() {
  error_code = sys->last_error();
  if (error_code == 0) error_code = 1;
}

// Changes only the fields named here, so `line` must already hold the port's current settings from
// get_line, and nothing reaches the driver until the caller passes it to set_line. An unknown flow
// control value is treated as none.
void SerialPort::configure_line(SerialLine* line, const SessionConfig& c) {
  line->baud = uint32_t(c.SerialBaudRate);
  line->data_bits = uint8_t(c.SerialDataBits);
  line->parity = uint8_t(c.SerialParity);
  line->stop_bits = uint8_t(c.SerialStopBits);
  line->parity_check = true;
  line->abort_on_error = true;
  line->dsr_sensitivity = false;
  line->dtr_control = SERIAL_CONTROL_ON;
  switch (c.SerialFlowControl) {
    case 1:  // RTS/CTS
      line->out_cts_flow = line->out_dsr_flow = true;
      line->rts_control = SERIAL_CONTROL_HANDSHAKE;
      line->out_xon = line->in_xon = false;
      line->tx_continue_on_xoff = true;
      line->xon_lim = line->xoff_lim = 0;
      break;
    case 2:  // XON/XOFF
      line->out_cts_flow = line->out_dsr_flow = false;
      line->rts_control = SERIAL_CONTROL_ON;
      line->out_xon = line->in_xon = true;
      line->tx_continue_on_xoff = false;
      line->xon_lim = 0;
      line->xoff_lim = 2048;
      break;
    default:  // none
      line->out_cts_flow = line->out_dsr_flow = false;
      line->rts_control = SERIAL_CONTROL_ON;
      line->out_xon = line->in_xon = false;
      line->tx_continue_on_xoff = true;
      line->xon_lim = line->xoff_lim = 0;
      break;
  }
}

char* SerialPort::open() {
  line_state = LineState::Opening;
  int number = cfg.PortNumber;
  bool saved = false;
  // The error code is read first, because restoring and closing the port may replace the system's
  // last error. The original settings are put back only once they have been saved; before that
  // there is nothing to restore.
  auto fail = [&]() {
    uint32_t code = sys->last_error();
    if (saved) sys->restore_original();
    sys->close();
    line_state = LineState::Closed;
    char* why = serial_error_text(code);
    char* text = text_format("Error initializing COM%d: %s", number, why);
    mem_free(why);
    return text;
  };
  if (!sys->open(number)) return fail();
  if (!sys->save_original()) return fail();
  saved = true;
  SerialLine line;
  if (!sys->get_line(&line)) return fail();
  configure_line(&line, cfg);
  event_mask = kEventMask;
  // A driver that refuses the speed, data bits, parity or stop bits says so
  // here, before anything else changed.
  if (!sys->set_line(line)) return fail();
  if (!sys->set_immediate_timeouts()) return fail();
  // Queue sizes and DTR are advice the driver may not take (a
  // pseudo-terminal has no modem lines); the line works without them.
  (void)sys->set_queue_sizes(2048, 1024);
  (void)sys->set_dtr(true);
  // A refused event mask does not fail the open: the pump then polls every kSerialPollMs instead
  // of waiting for events.
  if (!sys->set_event_mask(event_mask)) events_available = false;
  uint32_t bits = 0;
  // If the modem status cannot be read, carrier stays unknown, and the first successful poll
  // merely records a starting value instead of announcing a change.
  carrier_known = sys->modem_status(&bits);
  carrier = carrier_known && (bits & SERIAL_MS_RLSD);
  open_ = true;
  line_state = LineState::Idle;
  writable = true;
  // The dial starts on the first pump, once the window shows its title.
  if (cfg.HostName[0]) dial_state = DialState::Start;
  return nullptr;
}

// The line state is parked in Reconfiguring and put back before returning, so a dial in progress
// carries on. A refused setting does not undo the new `cfg`; the error is only recorded, and the
// next pump clears it.
void SerialPort::apply_settings(const SessionConfig& c) {
  if (!open_) return;
  int number = cfg.PortNumber;
  cfg = c;
  cfg.PortNumber = number;  // the open port stays
  LineState before = line_state;
  line_state = LineState::Reconfiguring;
  SerialLine line;
  if (sys->get_line(&line)) {
    configure_line(&line, cfg);
    if (!sys->set_line(line)) record_error();
  } else {
    record_error();
  }
  if (!sys->set_event_mask(event_mask)) events_available = false;
  uint32_t bits = 0;
  bool known = sys->modem_status(&bits);
  // Modems keep carrier off while they dial: only a connection loses its
  // state with the carrier.
  if (known && !(bits & SERIAL_MS_RLSD) && before == LineState::Connected)
    line_state = LineState::Idle;
  else
    line_state = before;
}

// Tries to write at once, but with a write pending or the line not writable the bytes just join
// the queue and a later pump sends them. The result is the whole backlog, not the part of `data`
// left over; an empty call simply reports it.
int SerialPort::send(const char* data, int len) {
  if (!open_ || len <= 0) return bytequeue_size(&output);
  bytequeue_append(&output, data, size_t(len));
  pump_output();
  return bytequeue_size(&output);
}

void SerialPort::send_break() {
  if (!open_) return;
  (void)sys->set_break(true);
  // This sleep blocks the message loop's thread, so neither the window nor the pump is served
  // during the break.
  sys->sleep_ms(100);
  (void)sys->set_break(false);
}

void SerialPort::redial() {
  if (!open_ || line_state != LineState::Idle || !cfg.HostName[0]) return;
  dial_state = DialState::Start;
  // Passing -1 steps the dialer without a received byte, so the dial starts now rather than on the
  // next pump.
  modem_step(*this, -1);
}

// Keeps at most one write outstanding. Writes that finish at once loop on to the next piece of the
// queue; a pending one stops the loop until the pump collects its result, and a failed one until
// the pump has cleared the error.
void SerialPort::pump_output() {
  while (open_ && writable && !write_pending && bytequeue_size(&output) > 0) {
    const uint8_t* data;
    int len;
    bytequeue_front(&output, &data, &len);
    uint32_t written = 0;
    // The bytes stay queued until the driver is done with them: a pending
    // write still reads them.
    switch (sys->write(data, uint32_t(len), &written)) {
      case SerialIo::Done:
        if (written > uint32_t(len)) written = uint32_t(len);
        if (written == 0) return;  // the driver took nothing: wait for the next pass
        bytequeue_consume(&output, int(written));
        break;
      case SerialIo::Pending:
        write_pending = true;
        write_len = uint32_t(len);
        writable = false;
        return;
      case SerialIo::Failed:
        record_error();
        writable = false;
        return;
    }
  }
}

// Reads in pieces until the driver has nothing left or the pass limit of 16384 bytes is reached.
// With 5000 bytes waiting it reads 2048, 2048 and 904, then stops on a count of zero. The bytes go
// to `input`; dispatch_input hands them on later in the same pump.
int SerialPort::read_waiting() {
  uint8_t buf[kSerialReadPiece];
  int total = 0;
  while (total < kSerialReadPerPass) {
    uint32_t waiting = 0;
    // A driver that cannot count the waiting bytes still reads what it has.
    if (!sys->clear_error(&waiting)) waiting = kSerialReadPiece;
    if (waiting == 0) break;
    uint32_t want = waiting < uint32_t(kSerialReadPiece) ? waiting : uint32_t(kSerialReadPiece);
    if (want > uint32_t(kSerialReadPerPass - total)) want = uint32_t(kSerialReadPerPass - total);
    uint32_t got = 0;
    if (!sys->read(buf, want, &got)) {
      record_error();
      break;
    }
    // Ends the loop when the driver yields nothing, which matters when the waiting count was only
    // assumed: it would never fall to zero.
    if (got == 0) break;
    if (got > want) got = want;
    bytequeue_append(&input, buf, got);
    total += int(got);
  }
  return total;
}

// A configured WinTitle replaces the whole "name - program" part. Without it, and with no
// HostName, port 3 gives "COM3 - Morva (Connected)" for a program named Morva.
void SerialPort::set_title_suffix(const char* suffix) {
  if (!window) return;
  char name[32];
  const char* who = cfg.HostName;
  if (!who[0]) {
    snprintf(name, sizeof name, "COM%d", cfg.PortNumber);
    who = name;
  }
  char* title = cfg.WinTitle[0]
                    ? text_format("%s%s", cfg.WinTitle, suffix ? suffix : "")
                    : text_format("%s - %s%s", who, window->program_name(), suffix ? suffix : "");
  window->set_title(title);
  mem_free(title);
}

// Gaining carrier changes only the title, not the line state. Losing it returns a Connected line
// to Idle but leaves Dialing alone, and offers the redial command only when there is a number to
// dial.
void SerialPort::carrier_changed(bool present) {
  carrier = present;
  carrier_known = true;
  if (present) {
    set_title_suffix(" (Connected)");
    return;
  }
  if (window && cfg.HostName[0]) window->enable_redial(true);
  if (line_state == LineState::Connected) line_state = LineState::Idle;
  set_title_suffix(" (Disconnected)");
}

// Compares with the last known carrier, so that polling every few milliseconds does not reset the
// title each time.
void SerialPort::poll_carrier() {
  uint32_t bits = 0;
  if (!sys->modem_status(&bits)) return;
  bool present = (bits & SERIAL_MS_RLSD) != 0;
  if (!carrier_known) {
    carrier_known = true;
    carrier = present;
    return;
  }
  if (present != carrier) carrier_changed(present);
}

void SerialPort::handle_events(uint32_t events, int* got) {
  if (events & SERIAL_EV_RXCHAR) *got += read_waiting();
  if (events & SERIAL_EV_RLSD) {
    uint32_t bits = 0;
    if (sys->modem_status(&bits)) carrier_changed((bits & SERIAL_MS_RLSD) != 0);
  }
  // configure_line turns abort_on_error on, and under Windows that halts reads and writes after a
  // line error until the error is cleared.
  if (events & (SERIAL_EV_BREAK | SERIAL_EV_ERR)) (void)sys->clear_error(nullptr);
}

// One pass starts the event wait if none is outstanding, clears a recorded error, waits, handles
// the outcome, then writes, checks the dialer and delivers input. On a closed port it only waits
// for a window message. A waiting message returns at once, leaving pending operations in place for
// the next call.
bool SerialPort::pump() {
  if (!open_) return sys->wait(false, false, -1) == SerialWake::Message;
  dial_checks();
  uint32_t events = 0;
  bool have_events = false;
  if (error_code == 0 && !event_pending && events_available) {
    switch (sys->wait_event(&events)) {
      case SerialIo::Done: have_events = true; break;
      case SerialIo::Pending: event_pending = true; break;
      case SerialIo::Failed:
        // The driver cannot wait for port events (or stopped doing so):
        // poll from now on.
        record_error();
        events_available = false;
        break;
    }
  }
  // Errors from an earlier pass, or from the wait just refused, are cleared here, and writing is
  // allowed again so that queued output is retried. A pending write keeps `writable` false, since
  // its bytes are still at the front of the queue.
  if (error_code != 0) {
    (void)sys->clear_error(nullptr);
    error_code = 0;
    if (!write_pending) writable = true;
  }
  if (!have_events) {
    // An endless wait is used only when a port event can end it. If the event wait was not started
    // in this pass, for instance because an error was being cleared, the short time-out keeps
    // input moving.
    int timeout = events_available && event_pending ? -1 : kSerialPollMs;
    switch (sys->wait(event_pending, write_pending, timeout)) {
      case SerialWake::Message: return true;
      case SerialWake::PortEvent:
        event_pending = false;
        if (sys->event_result(&events)) {
          have_events = true;
        } else {
          record_error();
          events_available = false;
        }
        break;
      case SerialWake::WriteDone: {
        uint32_t written = 0;
        bool ok = sys->write_result(&written);
        write_pending = false;
        if (written > write_len) written = write_len;
        // Only what was written leaves the queue: if 600 of 1000 bytes went out, the other 400
        // stay in front and are sent by pump_output below, or after the next error clearing if the
        // write failed.
        if (written > 0) bytequeue_consume(&output, int(written));
        write_len = 0;
        if (ok) writable = true;
        else record_error();
        break;
      }
      case SerialWake::TimedOut:
        // A time-out is treated as if bytes had arrived; read_waiting finds out whether any did.
        events = SERIAL_EV_RXCHAR;
        have_events = true;
        poll_carrier();
        break;
    }
  }
  int got = 0;
  if (have_events) handle_events(events, &got);
  if (writable && bytequeue_size(&output) > 0) pump_output();
  dial_checks();
  if (got > 0) dispatch_input();
  return false;
}

void SerialPort::dispatch_input() {
  switch (line_state) {
    case LineState::Closed:
    case LineState::Opening:
    case LineState::Reconfiguring:
      // Input is dispatched only from the pump of an open port, and these states do not last
      // beyond open, apply_settings or close.
      platform_fatal_exit("Internal error: impossible condition!", 1);
    case LineState::Idle:
    case LineState::Connected:
    case LineState::Dialing:
      break;
  }
  // While dialing the bytes go through the dialer a piece at a time, and are
  // shown too when SerialPrintDialingOutput asks; once the dial has ended
  // the rest goes to the terminal.
  uint8_t piece[512];
  char shown[512];
  while (bytequeue_size(&input) > 0) {
    int n = bytequeue_size(&input);
    if (n > int(sizeof piece)) n = int(sizeof piece);
    bytequeue_peek(&input, piece, n);
    bytequeue_consume(&input, n);
    int i = 0, nshown = 0;
    for (; i < n && line_state == LineState::Dialing; i++) {
      // A nonzero result means a reply is complete. Text gathered so far is delivered first, so it
      // precedes whatever acting on the result causes. If that ends the dial, the loop stops after
      // this byte and the rest of the piece goes to the terminal.
      if (modem_step(*this, piece[i])) {
        if (nshown && deliver) deliver(deliver_ctx, shown, nshown);
        nshown = 0;
        act_on_dial_result();
      }
      if (cfg.SerialPrintDialingOutput) shown[nshown++] = char(piece[i]);
    }
    if (nshown && deliver) deliver(deliver_ctx, shown, nshown);
    if (i < n && deliver) deliver(deliver_ctx, reinterpret_cast<const char*>(piece + i), n - i);
  }
}

// May be called repeatedly, and the destructor relies on it, so `sys` must outlive the port.
// Timers are dropped first so that none fires on a closed or destroyed object; DTR and the
// original settings are touched only if the port was open.
void SerialPort::close() {
  timer_forget_context(this);
  dial_timer_armed = false;
  if (window && window->progress_exists()) window->progress_close();
  if (open_) {
    (void)sys->set_dtr(false);
    sys->restore_original();
  }
  sys->close();
  open_ = false;
  writable = false;
  event_pending = write_pending = false;
  line_state = LineState::Closed;
}
