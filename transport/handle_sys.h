// What handle I/O needs from the operating system: events, worker threads,
// blocking reads and writes on pipe handles, and starting a local command
// with its standard input and output on pipes. handle_sys_win32.cpp
// implements it with Win32 events, threads and anonymous pipes;
// handle_sys_posix.cpp with eventfds, POSIX threads and fork/exec.
#pragma once
#include <cstdint>

#include "util/shared_types.h"

// A pipe handle (a HANDLE, or a file descriptor natively).
using SysHandle = intptr_t;
inline constexpr SysHandle kSysNoHandle = -1;

// An auto-reset event: setting it wakes one wait and resets; sets before
// the wait coalesce. Created unsignalled.
struct SysEvent;
SysEvent* sys_event_new();
void sys_event_free(SysEvent* e);
void sys_event_set(SysEvent* e);
// Blocks until the event is set (and resets it).
void sys_event_wait(SysEvent* e);

// Starts a detached thread running fn(arg). False if it could not start.
[[nodiscard]] bool sys_thread_start(void (*fn)(void* arg), void* arg);

// Blocking read of up to `len` bytes. Returns the count (0 at end of file,
// a broken pipe included), or -1 with *error set to the system's code.
int sys_handle_read(SysHandle h, void* buf, int len, bool overlapped, int* error);
// Blocking write of the whole block; returns the count written, or -1 with
// *error set.
int sys_handle_write(SysHandle h, const void* data, int len, bool overlapped, int* error);
void sys_handle_close(SysHandle h);

// Waits up to `timeout_ms` (-1: no limit) until one of `events` is set or,
// in the Win32 build, a new window message arrives. Returns the index of
// the event it took (resetting it), or -1 for a message or the time-out.
int sys_wait_events_or_message(SysEvent* const* events, int count, int timeout_ms);

// Starts `command_line` with its standard input reading *to_child and its
// standard output writing into *from_child (the program's own ends, not
// inherited), no window and no standard error. The pipes are made even
// when the command cannot start, with their far ends closed, so that the
// first read reports end of file; *start_error then holds a static text.
// Returns an error text only when the pipes could not be made.
[[nodiscard]] ErrorText sys_start_command(const char* command_line, SysHandle* to_child,
                                          SysHandle* from_child, const char** start_error);
