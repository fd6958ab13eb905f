// The serial back end: a Backend over the one SerialPort of the process
// (transport/serial.h), with the hooks the front end needs for it: the
// window's part of the port (titles, "&Redial number", the dialing progress
// window), the pump that replaces the message loop's idle wait, and closing
// the port when the program leaves.
#pragma once
#include "backends/backend.h"

class SerialWindow;
class SerialSys;

extern const BackendKind serial_backend;

// The window the port reports to; null (the default) shows nothing.
void serial_set_window(SerialWindow* window);
// Services the port of the running serial session (see SerialPort::pump).
// Returns true when a window message waits; false when it serviced the port
// and the caller may call it again after its own idle work. Without a serial
// session it waits for a message.
bool serial_pump();
// Drops DTR, restores the port's settings and closes it (program exit).
void serial_close_at_exit();
// Tests: the comm calls a new session uses (null: the platform's).
void serial_set_sys_factory(SerialSys* (*factory)());
