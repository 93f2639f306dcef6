// For the tests of real program runs: a library put in front of the C library (LD_PRELOAD)
// that makes one kind of system call of the program fail, or kills the program at it, on a
// file the test names. Chosen by the environment:
//   VX_FAIL_CALL   "create": the open that creates a file (O_CREAT); "write": a write to such
//                  a file once it is open
//   VX_FAIL_PATH   a text the file's path holds
//   VX_FAIL_ERRNO  the error the call gives (default ENOSPC)
//   VX_FAIL_TIMES  how many matching calls fail (default 1; 0 for every one)
//   VX_FAIL_KILL   when set, the process is killed at the call instead (SIGKILL)
// Without VX_FAIL_CALL every call goes through untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { WATCHED_FDS = 4096 };

static atomic_bool s_watched[WATCHED_FDS]; // descriptors of created files whose path matched
static atomic_int s_failed;

static const char *env(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : NULL;
}

static int mode_is(const char *call) {
  const char *want = env("VX_FAIL_CALL");
  return want && strcmp(want, call) == 0;
}

static int matches(const char *path) {
  const char *text = env("VX_FAIL_PATH");
  return path && text && strstr(path, text);
}

// Whether this matching call is one to fail: counts it, and kills the process when asked.
static int take_turn(void) {
  const char *times = env("VX_FAIL_TIMES");
  int limit = times ? atoi(times) : 1;
  if (limit > 0 && atomic_fetch_add(&s_failed, 1) >= limit) return 0;
  if (env("VX_FAIL_KILL")) raise(SIGKILL);
  const char *number = env("VX_FAIL_ERRNO");
  errno = number ? atoi(number) : ENOSPC;
  return 1;
}

typedef int (*OpenAtFn)(int, const char *, int, ...);
typedef ssize_t (*WriteFn)(int, const void *, size_t);
typedef int (*CloseFn)(int);

static int opened(int dirfd, const char *path, int flags, mode_t mode) {
  static OpenAtFn real_at;
  if (!real_at) real_at = (OpenAtFn)dlsym(RTLD_NEXT, "openat");
  int creates = (flags & O_CREAT) != 0;
  if (creates && mode_is("create") && matches(path) && take_turn()) return -1;
  int fd = real_at(dirfd, path, flags, mode);
  if (fd >= 0 && fd < WATCHED_FDS) atomic_store(&s_watched[fd], creates && mode_is("write") && matches(path));
  return fd;
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return opened(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  return opened(dirfd, path, flags, mode);
}

// The same calls under their large-file names.
int open64(const char *path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));

ssize_t write(int fd, const void *data, size_t size) {
  static WriteFn real_write;
  if (!real_write) real_write = (WriteFn)dlsym(RTLD_NEXT, "write");
  if (fd >= 0 && fd < WATCHED_FDS && atomic_load(&s_watched[fd]) && take_turn()) return -1;
  return real_write(fd, data, size);
}

int close(int fd) {
  static CloseFn real_close;
  if (!real_close) real_close = (CloseFn)dlsym(RTLD_NEXT, "close");
  if (fd >= 0 && fd < WATCHED_FDS) atomic_store(&s_watched[fd], 0);
  return real_close(fd);
}
