// The HandleChannel protocol, the same on every platform over the system
// interface of handle_sys.h.
//
// Ownership: a channel is held by the main thread (until handle_free) and
// by its worker (until the thread function returns); the last to let go
// frees it, events included, and closes the handle if it was asked to. So a
// worker blocked in a read when its owner goes never touches freed memory.
#include "transport/handle_io.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "util/bytequeue.h"

namespace {

constexpr int kBufferSize = 4096;

}  // namespace

struct HandleChannel {
  bool output = false;
  SysHandle handle = kSysNoHandle;
  SysEvent* to_main = nullptr;
  SysEvent* from_main = nullptr;
  unsigned flags = 0;
  std::atomic<bool> done{false};
  bool busy = false;  // output: the worker has a block
  void* owner = nullptr;
  HandleInputFn input_fn = nullptr;
  HandleSentFn sent_fn = nullptr;
  std::atomic<int> refs{2};
  std::atomic<bool> close_handle{false};

  // Input: written by the worker before it sets to_main.
  char buffer[kBufferSize];
  int read_length = 0;
  int read_error = 0;

  // Output: the block is written by the main thread before from_main, the
  // results by the worker before to_main.
  const char* write_data = nullptr;
  int write_length = 0;
  int written = 0;
  int write_error = 0;
  ByteQueue queue;
  bool failed = false;

  // Input flow control, main thread only.
  bool held = false;
  bool awaiting_go = false;  // the reader waits for from_main
};

namespace {

// Main-thread registry, in creation order.
std::vector<HandleChannel*> g_channels;

void release(HandleChannel* h) {
  if (--h->refs > 0) return;
  if (h->close_handle) sys_handle_close(h->handle);
  sys_event_free(h->to_main);
  sys_event_free(h->from_main);
  delete h;
}

void reader_thread(void* arg) {
  HandleChannel* h = static_cast<HandleChannel*>(arg);
  bool overlapped = h->flags & HANDLE_FLAG_OVERLAPPED;
  int size = (h->flags & HANDLE_FLAG_UNITBUFFER) ? 1 : kBufferSize;
  for (;;) {
    int error = 0;
    int n = sys_handle_read(h->handle, h->buffer, size, overlapped, &error);
    if (h->done) break;
    if (n < 0) {
      h->read_error = error ? error : 1;
      h->read_length = 0;
      sys_event_set(h->to_main);
      break;
    }
    if (n == 0 && (h->flags & HANDLE_FLAG_IGNOREEOF)) continue;
    h->read_error = 0;
    h->read_length = n;
    sys_event_set(h->to_main);
    if (n == 0) break;
    sys_event_wait(h->from_main);
    if (h->done) break;
  }
  release(h);
}

void writer_thread(void* arg) {
  HandleChannel* h = static_cast<HandleChannel*>(arg);
  bool overlapped = h->flags & HANDLE_FLAG_OVERLAPPED;
  for (;;) {
    sys_event_wait(h->from_main);
    if (h->done) break;
    int error = 0;
    int n = sys_handle_write(h->handle, h->write_data, h->write_length, overlapped, &error);
    h->written = n < 0 ? 0 : n;
    h->write_error = n < 0 ? (error ? error : 1) : 0;
    sys_event_set(h->to_main);
    if (n < 0) break;
  }
  release(h);
}

HandleChannel* channel_new(SysHandle handle, void* owner, unsigned flags, bool output) {
  HandleChannel* h = new HandleChannel;
  h->output = output;
  h->handle = handle;
  h->owner = owner;
  h->flags = flags;
  h->to_main = sys_event_new();
  h->from_main = sys_event_new();
  if (!sys_thread_start(output ? writer_thread : reader_thread, h)) {
    sys_event_free(h->to_main);
    sys_event_free(h->from_main);
    delete h;
    return nullptr;
  }
  g_channels.push_back(h);
  return h;
}

void unregister(HandleChannel* h) {
  for (size_t i = 0; i < g_channels.size(); i++)
    if (g_channels[i] == h) {
      g_channels.erase(g_channels.begin() + long(i));
      return;
    }
}

// Hands the first contiguous block of the queue to an idle writer.
void start_write(HandleChannel* h) {
  if (h->busy || h->failed || h->done || bytequeue_size(&h->queue) == 0) return;
  const uint8_t* data;
  int len;
  bytequeue_front(&h->queue, &data, &len);
  h->write_data = reinterpret_cast<const char*>(data);
  h->write_length = len;
  h->busy = true;
  sys_event_set(h->from_main);
}

void service(HandleChannel* h) {
  h->refs++;  // a callback may free the channel
  if (!h->output) {
    int len = h->read_error ? -h->read_error : h->read_length;
    if (len <= 0) unregister(h);  // the worker has finished
    h->input_fn(h, h->buffer, len);
    if (len > 0 && !h->done) {
      if (h->held)
        h->awaiting_go = true;
      else
        sys_event_set(h->from_main);
    }
  } else {
    h->busy = false;
    if (h->write_error) {
      h->failed = true;
      unregister(h);
      h->sent_fn(h, bytequeue_size(&h->queue), h->write_error);
    } else {
      bytequeue_consume(&h->queue, h->written);
      int queued = bytequeue_size(&h->queue);
      start_write(h);
      h->sent_fn(h, queued, 0);
    }
  }
  release(h);
}

}  // namespace

HandleChannel* handle_input_new(SysHandle handle, HandleInputFn fn, void* owner, unsigned flags) {
  HandleChannel* h = channel_new(handle, owner, flags, false);
  if (h) h->input_fn = fn;
  return h;
}

HandleChannel* handle_output_new(SysHandle handle, HandleSentFn fn, void* owner, unsigned flags) {
  HandleChannel* h = channel_new(handle, owner, flags, true);
  if (h) h->sent_fn = fn;
  return h;
}

void* handle_owner(HandleChannel* h) { return h->owner; }

int handle_write(HandleChannel* h, const char* data, int len) {
  if (len > 0) bytequeue_append(&h->queue, data, size_t(len));
  start_write(h);
  return bytequeue_size(&h->queue);
}

int handle_backlog(HandleChannel* h) { return bytequeue_size(&h->queue); }

void handle_input_hold(HandleChannel* h, bool hold) {
  h->held = hold;
  if (!hold && h->awaiting_go && !h->done) {
    h->awaiting_go = false;
    sys_event_set(h->from_main);
  }
}

void handle_free(HandleChannel* h) {
  if (!h) return;
  unregister(h);
  h->done = true;
  // A worker waiting for the go-ahead sees `done` and exits; a busy one
  // finds the event set when it next waits.
  sys_event_set(h->from_main);
  release(h);
}

void handle_free_and_close(HandleChannel* h, SysHandle handle) {
  if (!h) {
    if (handle != kSysNoHandle) sys_handle_close(handle);
    return;
  }
  h->close_handle = true;
  handle_free(h);
}

bool handle_io_wait(int timeout_ms) {
  SysEvent* events[62] = {};
  HandleChannel* owners[62] = {};
  int n = 0;
  for (HandleChannel* h : g_channels) {
    if (n == 62) break;
    events[n] = h->to_main;
    owners[n++] = h;
  }
  int which = sys_wait_events_or_message(events, n, timeout_ms);
  if (which < 0 || which >= n) return false;
  service(owners[which]);
  return true;
}

int handle_io_count() { return int(g_channels.size()); }
