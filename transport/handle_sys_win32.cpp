// The handle I/O system interface over Win32: auto-reset events, threads,
// ReadFile/WriteFile (overlapped when asked) and CreateProcess with
// redirected anonymous pipes.
#include <windows.h>

#include <cstring>
#include <string>

#include "transport/handle_sys.h"
#include "util/secure.h"

// Wraps Win32 kernel objects so that a thread can block in a pipe read or write while another
// waits for events and window messages together. Reads and writes have a synchronous and an
// overlapped form, and both return only when the transfer has ended. A failure comes back as -1
// with the GetLastError code in *error, except that a broken pipe on reading counts as 0 bytes.
// Starting a command makes two pipes, gives the far ends to the child and leaves the near ends to
// the caller to close.
struct SysEvent {
  HANDLE event;
};

SysEvent* sys_event_new() { return new SysEvent{CreateEventA(nullptr, FALSE, FALSE, nullptr)}; }

void sys_event_free(SysEvent* e) {
  if (!e) return;
  CloseHandle(e->event);
  delete e;
}

void sys_event_set(SysEvent* e) { SetEvent(e->event); }
void sys_event_wait(SysEvent* e) { WaitForSingleObject(e->event, INFINITE); }

namespace {

struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

// Owns the ThreadStart block from the moment CreateThread succeeds. It is copied and freed before
// fn runs, so nothing is left to release however long fn takes.
DWORD WINAPI thread_main(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.fn(start.arg);
  return 0;
}

HANDLE handle_of(SysHandle h) { return reinterpret_cast<HANDLE>(h); }

// Waits for an overlapped operation started on `h`; returns its count or -1.
int finish_overlapped(HANDLE h, OVERLAPPED* ov, BOOL ok, int* error) {
  DWORD n = 0;
  // ERROR_IO_PENDING only means that the operation goes on in the background; any other code means
  // it never started.
  if (!ok && GetLastError() != ERROR_IO_PENDING) {
    *error = int(GetLastError());
    return -1;
  }
  // TRUE makes this block until the operation ends. The OVERLAPPED lives on the caller's stack, so
  // returning earlier would leave the system writing into a dead frame.
  if (!GetOverlappedResult(h, ov, &n, TRUE)) {
    *error = int(GetLastError());
    return -1;
  }
  return int(n);
}

}  // namespace

bool sys_thread_start(void (*fn)(void*), void* arg) {
  ThreadStart* start = new ThreadStart{fn, arg};
  DWORD id;
  HANDLE t = CreateThread(nullptr, 0, thread_main, start, 0, &id);
  if (!t) {
    delete start;
    return false;
  }
  // Closing the handle does not stop the thread; it only gives up the means to wait for it.
  CloseHandle(t);
  return true;
}

int sys_handle_read(SysHandle sh, void* buf, int len, bool overlapped, int* error) {
  HANDLE h = handle_of(sh);
  int n;
  if (overlapped) {
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = ReadFile(h, buf, DWORD(len), nullptr, &ov);
    n = finish_overlapped(h, &ov, ok, error);
    CloseHandle(ov.hEvent);
  } else {
    DWORD got = 0;
    n = ReadFile(h, buf, DWORD(len), &got, nullptr) ? int(got) : -1;
    if (n < 0) *error = int(GetLastError());
  }
  if (n < 0 && *error == ERROR_BROKEN_PIPE) return 0;  // the writer went: end of file
  return n;
}

int sys_handle_write(SysHandle sh, const void* data, int len, bool overlapped, int* error) {
  HANDLE h = handle_of(sh);
  if (overlapped) {
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = WriteFile(h, data, DWORD(len), nullptr, &ov);
    int n = finish_overlapped(h, &ov, ok, error);
    CloseHandle(ov.hEvent);
    return n;
  }
  DWORD put = 0;
  if (!WriteFile(h, data, DWORD(len), &put, nullptr)) {
    *error = int(GetLastError());
    return -1;
  }
  return int(put);
}

void sys_handle_close(SysHandle h) {
  if (h != kSysNoHandle) CloseHandle(handle_of(h));
}

int sys_wait_events_or_message(SysEvent* const* events, int count, int timeout_ms) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  // MsgWaitForMultipleObjects keeps one of its slots for the message queue, so one handle fewer
  // than the maximum may be passed.
  if (count > MAXIMUM_WAIT_OBJECTS - 1) count = MAXIMUM_WAIT_OBJECTS - 1;
  for (int i = 0; i < count; i++) handles[i] = events[i]->event;
  DWORD r = MsgWaitForMultipleObjects(DWORD(count), count ? handles : nullptr, FALSE,
                                      timeout_ms < 0 ? INFINITE : DWORD(timeout_ms), QS_ALLINPUT);
  // The wait has already reset the auto-reset event it reports. With 2 events, results 0 and 1 are
  // events, 2 is a message, and a time-out lies far above; the last two give -1.
  if (r < WAIT_OBJECT_0 + DWORD(count)) return int(r - WAIT_OBJECT_0);
  return -1;
}

ErrorText sys_start_command(const char* command_line, SysHandle* to_child, SysHandle* from_child,
                            const char** start_error) {
  *start_error = nullptr;
  SECURITY_ATTRIBUTES sa = {};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE out_read, out_write, in_read, in_write;
  if (!CreatePipe(&out_read, &out_write, &sa, 0)) return "Unable to create pipes for proxy command";
  if (!CreatePipe(&in_read, &in_write, &sa, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return "Unable to create pipes for proxy command";
  }
  // Our own ends stay in this process.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  // If the command inherited the writing end of its own input, it would never see end of file
  // there after this process closes its end.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in_read;
  si.hStdOutput = out_write;
  si.hStdError = nullptr;
  PROCESS_INFORMATION pi = {};
  std::string line(command_line);  // CreateProcess may write into it
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                     nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  } else {
    *start_error = "Unable to start local proxy command";
  }
  secure_wipe(line.data(), line.size());  // it may hold the proxy password
  // The far ends belong to the command now (or to nobody).
  CloseHandle(in_read);
  // While this process held the command's output end open, a read on out_read could not report a
  // broken pipe. After a failed start, closing it makes the first read return end of file.
  CloseHandle(out_write);
  *to_child = reinterpret_cast<SysHandle>(in_write);
  *from_child = reinterpret_cast<SysHandle>(out_read);
  return nullptr;
}
