// A scripted comm port and a recording window for the serial tests, with
// the timer queue on a clock the test advances (sleeps advance it too).
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "transport/serial.h"
#include "util/timer.h"

// Simulates a serial port and its window in memory, so serial code can run without hardware or
// real waiting. A test sets the result fields and queues bytes or events, the code under test
// calls the overrides, and the test then reads back what was written, logged or shown. Time is one
// program-wide counter that sleep_ms moves forward; it carries over from test to test unless a
// test sets it.
inline uint32_t g_fake_now = 1000;
inline uint32_t fake_clock() { return g_fake_now; }

class FakeSys final : public SerialSys {
 public:
  // What the port has sent, and a log of the line operations.
  std::string written;
  // One list for line changes and sleeps, so a test can check their order, such as a sleep falling
  // between "break 1" and "break 0".
  std::vector<std::string> ops;
  // Bytes the far end has sent, and port events to report.
  std::string incoming;
  std::deque<uint32_t> events;
  uint32_t modem_bits = 0;
  bool modem_ok = true;
  bool wait_event_fails = false;
  uint32_t open_error = 0;  // nonzero: open fails with it
  uint32_t set_line_error = 0;
  SerialLine line;
  int reads = 0;
  int clears = 0;
  uint32_t error = 0;

  bool open(int) override {
    if (open_error) return fail(open_error);
    return true;
  }
  // Successful calls leave the code in place, so it is meaningful only straight after a failure.
  uint32_t last_error() override { return error; }
  bool save_original() override { return true; }
  void restore_original() override { ops.push_back("restore"); }
  bool get_line(SerialLine* out) override {
    *out = line;
    return true;
  }
  bool set_line(const SerialLine& l) override {
    // A refused setting leaves the stored line as it was, and calls keep failing until the test
    // zeroes the error.
    if (set_line_error) return fail(set_line_error);
    line = l;
    return true;
  }
  bool set_immediate_timeouts() override { return true; }
  bool set_queue_sizes(uint32_t, uint32_t) override { return true; }
  bool set_dtr(bool on) override {
    ops.push_back(on ? "dtr 1" : "dtr 0");
    return true;
  }
  bool set_break(bool on) override {
    ops.push_back(on ? "break 1" : "break 0");
    return true;
  }
  bool set_event_mask(uint32_t) override { return true; }
  SerialIo wait_event(uint32_t* ev) override {
    // The comma records code 50, drops the false from fail() and returns Failed. This comes before
    // the queue check, so queued events stay queued.
    if (wait_event_fails) return fail(50), SerialIo::Failed;
    if (!events.empty()) {
      *ev = events.front();
      events.pop_front();
      return SerialIo::Done;
    }
    return SerialIo::Pending;
  }
  bool event_result(uint32_t* ev) override {
    *ev = events.empty() ? 0 : events.front();
    // Takes the event that wait() only peeked at; an empty queue still succeeds, with event 0.
    if (!events.empty()) events.pop_front();
    return true;
  }
  bool clear_error(uint32_t* q) override {
    clears++;
    if (q) *q = uint32_t(incoming.size());
    return true;
  }
  bool modem_status(uint32_t* bits) override {
    if (!modem_ok) return fail(50);
    *bits = modem_bits;
    return true;
  }
  bool read(void* buf, uint32_t len, uint32_t* got) override {
    reads++;
    // Takes at most len bytes: with 10 waiting and len 4, 4 are returned and 6 remain. With none
    // waiting, the read succeeds with a count of 0.
    uint32_t n = len < incoming.size() ? len : uint32_t(incoming.size());
    incoming.copy(static_cast<char*>(buf), n);
    incoming.erase(0, n);
    *got = n;
    return true;
  }
  SerialIo write(const void* data, uint32_t len, uint32_t* n) override {
    written.append(static_cast<const char*>(data), len);
    *n = len;
    return SerialIo::Done;
  }
  bool write_result(uint32_t* n) override {
    *n = 0;
    return true;
  }
  SerialWake wait(bool event_pending, bool, int timeout_ms) override {
    // Never blocks and leaves the clock alone. The event stays queued for event_result() to
    // collect. A pending wait with no event reports Message, even when a timeout was given.
    if (event_pending && !events.empty()) return SerialWake::PortEvent;
    if (!event_pending && timeout_ms >= 0) return SerialWake::TimedOut;
    return SerialWake::Message;
  }
  void sleep_ms(int ms) override {
    ops.push_back("sleep " + std::to_string(ms));
    g_fake_now += uint32_t(ms);
  }
  void close() override {}

 private:
  bool fail(uint32_t code) {
    error = code;
    return false;
  }
};

class FakeWindow final : public SerialWindow {
 public:
  std::string title;
  bool redial_enabled = false;
  bool exists = false;
  int created = 0;
  bool offer = false;
  std::string lines[3];
  SerialPort* port = nullptr;

  const char* program_name() override { return "Morva"; }
  void set_title(const char* t) override { title = t; }
  void enable_redial(bool e) override { redial_enabled = e; }
  bool progress_exists() override { return exists; }
  void progress_create(SerialPort* p) override {
    exists = true;
    created++;
    port = p;
  }
  void progress_set(int line, const char* text) override { lines[line] = text; }
  void progress_offer_redial(bool o) override { offer = o; }
  // The creation count and line texts survive closing, so a test can still inspect them.
  void progress_close() override {
    exists = false;
    offer = false;
  }
};
