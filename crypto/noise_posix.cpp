// The random pool's system interface in the host build: the same kinds of
// noise as on Windows from POSIX calls, getrandom() as the system's
// generator, and the seed file at $HALDE_RANDSEEDFILE (standing in for the
// registry value) or else $HOME/HALDE.RND.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/noise.h"
#include "util/memory.h"

namespace {

// Feeds operating-system noise to the random pool and handles its seed file through POSIX calls.
// The noise functions pass raw structures straight to the caller's sink and keep nothing
// themselves; callers reach them, and system_random, through the platform_noise table. The seed
// file is used in order: seed_candidates lists paths, seed_file_open returns a SeedFile owning one
// descriptor, and seed_file_close ends both.
void startup(NoiseSink sink) {
  // The entries of a system directory, with their metadata.
  if (DIR* dir = opendir("/etc")) {
    while (dirent* e = readdir(dir)) {
      struct stat st;
      sink(e, sizeof *e);
      // Symbolic links are not followed, so a link contributes its own metadata; st is passed on
      // only when it was filled.
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) sink(&st, sizeof st);
    }
    closedir(dir);
  }
  pid_t pid = getpid();
  sink(&pid, sizeof pid);
}

void stir(NoiseSink sink) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  sink(&now, sizeof now);
  timespec res;
  clock_getres(CLOCK_REALTIME, &res);
  sink(&res, sizeof res);
}

void periodic(NoiseSink sink) {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  sink(&ru, sizeof ru);
  timespec cpu;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  sink(&cpu, sizeof cpu);
}

void event_clocks(NoiseSink sink) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Cut to 32 bits, so the count wraps after about 49.7 days. With 5 s and 250000000 ns, ms is
  // 5250 and fine is 5250000000.
  uint32_t ms = uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
  uint64_t fine = uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
  sink(&ms, sizeof ms);
  sink(&fine, sizeof fine);
}

bool system_random(void* out, size_t len) {
  auto* p = static_cast<uint8_t*>(out);
  while (len) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from where it stopped.
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= size_t(n);
  }
  return true;
}

}  // namespace

const NoiseSources platform_noise = {startup, stir, periodic, event_clocks, system_random};

size_t seed_candidates(char (*paths)[kSeedPathSize], size_t max) {
  size_t n = 0;
  auto add = [&](const char* a, const char* b) {
    if (n >= max) return;
    int len = snprintf(paths[n], kSeedPathSize, "%s%s", a, b);
    // snprintf returns the untruncated length, so a path of 530 characters or more is not counted
    // and the next candidate reuses its slot.
    if (len > 0 && size_t(len) < kSeedPathSize) ++n;
  };
  const char* named = getenv("HALDE_RANDSEEDFILE");
  if (named && *named) add(named, "");
  if (const char* home = getenv("HOME")) add(home, "/HALDE.RND");
  return n;
}

struct SeedFile {
  int fd;
};

SeedFile* seed_file_open(const char* path, SeedMode mode) {
  int fd = mode == SeedMode::Read ? open(path, O_RDONLY | O_CLOEXEC)
                                  : open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  auto* f = static_cast<SeedFile*>(mem_alloc(1, sizeof(SeedFile)));
  f->fd = fd;
  return f;
}

size_t seed_file_read(SeedFile* f, void* buf, size_t len) {
  for (;;) {
    ssize_t n = read(f->fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? size_t(n) : 0;
  }
}

bool seed_file_write(SeedFile* f, const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len) {
    ssize_t n = write(f->fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    // Partial writes continue with the remainder; a zero return counts as failure, or the loop
    // might never end.
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

void seed_file_close(SeedFile* f) {
  close(f->fd);
  mem_free(f);
}

void seed_file_delete(const char* path) { unlink(path); }
