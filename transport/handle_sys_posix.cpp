// The handle I/O system interface for the native build: eventfds as
// auto-reset events (a read takes the count and resets it), POSIX threads,
// read/write on pipe descriptors, and fork/exec for the local command. The
// command line is split into arguments by the same rules as on Windows and
// run without a shell.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "config/cmdline.h"
#include "transport/handle_sys.h"
#include "util/secure.h"

struct SysEvent {
  int fd;
};

SysEvent* sys_event_new() { return new SysEvent{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)}; }

void sys_event_free(SysEvent* e) {
  if (!e) return;
  close(e->fd);
  delete e;
}

void sys_event_set(SysEvent* e) {
  uint64_t one = 1;
  while (write(e->fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

namespace {

// Takes the event's count; false if it was not set.
bool take(SysEvent* e) {
  uint64_t count;
  return read(e->fd, &count, sizeof count) == ssize_t(sizeof count);
}

struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

void* thread_main(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.fn(start.arg);
  return nullptr;
}

}  // namespace

void sys_event_wait(SysEvent* e) {
  for (;;) {
    pollfd p = {e->fd, POLLIN, 0};
    poll(&p, 1, -1);
    if (take(e)) return;
  }
}

bool sys_thread_start(void (*fn)(void*), void* arg) {
  // A pipe whose reader went away must fail the write, not end the process.
  static bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;
  ThreadStart* start = new ThreadStart{fn, arg};
  pthread_t t;
  if (pthread_create(&t, nullptr, thread_main, start) != 0) {
    delete start;
    return false;
  }
  pthread_detach(t);
  return true;
}

int sys_handle_read(SysHandle h, void* buf, int len, bool, int* error) {
  for (;;) {
    ssize_t n = read(int(h), buf, size_t(len));
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

int sys_handle_write(SysHandle h, const void* data, int len, bool, int* error) {
  const char* p = static_cast<const char*>(data);
  int done = 0;
  while (done < len) {
    ssize_t n = write(int(h), p + done, size_t(len - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return -1;
    }
    done += int(n);
  }
  return done;
}

void sys_handle_close(SysHandle h) {
  if (h != kSysNoHandle) close(int(h));
}

int sys_wait_events_or_message(SysEvent* const* events, int count, int timeout_ms) {
  pollfd fds[64];
  if (count > 64) count = 64;
  for (int i = 0; i < count; i++) fds[i] = {events[i]->fd, POLLIN, 0};
  if (poll(fds, nfds_t(count), timeout_ms) <= 0) return -1;
  for (int i = 0; i < count; i++)
    if ((fds[i].revents & POLLIN) && take(events[i])) return i;
  return -1;
}

ErrorText sys_start_command(const char* command_line, SysHandle* to_child, SysHandle* from_child,
                            const char** start_error) {
  *start_error = nullptr;
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) < 0) return "Unable to create pipes for proxy command";
  if (pipe2(in, O_CLOEXEC) < 0) {
    close(out[0]);
    close(out[1]);
    return "Unable to create pipes for proxy command";
  }
  char** argv = nullptr;
  int argc = split_command_line(command_line, &argv, nullptr);
  // A status pipe tells a failed exec from a started command.
  int status[2] = {-1, -1};
  pid_t pid = -1;
  if (argc > 0 && pipe2(status, O_CLOEXEC) == 0) {
    char** args = new char*[size_t(argc) + 1];
    for (int i = 0; i < argc; i++) args[i] = argv[i];
    args[argc] = nullptr;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) dup2(null_fd, 2);
      execvp(args[0], args);
      char failed = 1;
      if (write(status[1], &failed, 1) < 0) {
      }
      _exit(127);
    }
    delete[] args;
    close(status[1]);
    if (pid > 0) {
      char failed;
      ssize_t n;
      while ((n = read(status[0], &failed, 1)) < 0 && errno == EINTR) {
      }
      if (n > 0) {
        waitpid(pid, nullptr, 0);
        pid = -1;
      }
    }
    close(status[0]);
  }
  // The arguments may hold the proxy password.
  if (argc > 0) secure_wipe(argv[0], std::strlen(command_line) + 1);
  split_command_line_free(argv, nullptr);
  if (pid < 0) *start_error = "Unable to start local proxy command";
  close(in[0]);
  close(out[1]);
  *to_child = in[1];
  *from_child = out[0];
  return nullptr;
}
