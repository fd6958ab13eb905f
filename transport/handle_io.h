// HandleChannel: blocking I/O on a pipe handle done by a worker thread of
// its own, so that the main thread never blocks. The worker and the main
// thread meet only through the channel's two events (to-main: the worker
// has a result; from-main: the worker may go on) and the fields each side
// writes before setting its event.
//
// The main thread services the channels while it waits for window messages
// (handle_io_wait); callbacks run there, never on a worker.
#pragma once
#include <cstddef>

#include "transport/handle_sys.h"

struct HandleChannel;

// Input: data arrived (len > 0), end of file (len 0) or a read error
// (len = -code). `data` is valid only during the call.
using HandleInputFn = void (*)(HandleChannel* h, const char* data, int len);
// Output: a block was written; `queued` bytes still wait (or a write error
// when `error` is not 0).
using HandleSentFn = void (*)(HandleChannel* h, int queued, int error);

enum HandleFlags : unsigned {
  HANDLE_FLAG_OVERLAPPED = 1,  // use overlapped I/O on the handle
  HANDLE_FLAG_IGNOREEOF = 2,   // input: zero-length reads are not end of file
  HANDLE_FLAG_UNITBUFFER = 4,  // input: read one byte at a time
};

// Create the channel, register it and start its worker. The channel does
// not own `handle`. Null if the worker thread could not start.
HandleChannel* handle_input_new(SysHandle handle, HandleInputFn fn, void* owner, unsigned flags);
HandleChannel* handle_output_new(SysHandle handle, HandleSentFn fn, void* owner, unsigned flags);
void* handle_owner(HandleChannel* h);

// Queues the bytes and hands the first block to the writer when it is idle.
// Returns the amount waiting (the block being written included).
int handle_write(HandleChannel* h, const char* data, int len);
int handle_backlog(HandleChannel* h);

// Input: while held, the reader is not let go on after the data it has
// delivered (the owner is frozen); releasing lets it read again.
void handle_input_hold(HandleChannel* h, bool hold);

// Retires the channel: no more callbacks. A worker waiting for the go-ahead
// exits at once; one blocked in a read or write exits when that returns.
// The channel's memory goes with whichever side lets go last. The handle
// must stay open until then: handle_free_and_close closes it once the
// worker is done with it.
void handle_free(HandleChannel* h);
void handle_free_and_close(HandleChannel* h, SysHandle handle);

// Waits up to `timeout_ms` (-1: no limit) for a channel's result or (Win32)
// a new window message, and services the one channel that has a result.
// Returns true if it serviced one.
bool handle_io_wait(int timeout_ms);
// The number of registered channels.
int handle_io_count();
