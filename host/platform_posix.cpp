// POSIX implementation of the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "host/platform.h"

// Wraps the clocks, signal calls and child processes of a POSIX system for the host. The read loop
// of the file dialog and the wait in platform_run_until share one pattern: they wait in slices of
// a tenth of a second at most, ask stop between them, and kill and reap the child once it says so.
// A pid from platform_spawn_child stays valid until platform_child_running returns 0 or
// platform_child_kill returns; after that the number may name another process.
// platform_signal_alt_stack has to run before a handler from platform_on_signal can survive an
// exhausted stack.
uint64_t platform_monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// An empty value counts as unset, so CI= in the environment does not switch dialogs off.
static bool env_set(const char *name) {
  const char *v = getenv(name);
  return v && *v;
}

bool platform_dialog_can_be_answered(void) {
  if (env_set("CI")) return false;
  const char *no_dialogs = getenv("VANTORIX_NO_DIALOGS");
  if (no_dialogs && *no_dialogs && strcmp(no_dialogs, "0") != 0) return false;
  return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

int platform_exe_path(char *out, size_t size) {
  if (!size) return 0;
  ssize_t n = readlink("/proc/self/exe", out, size);
  // readlink neither terminates the text nor reports truncation, so a result that fills the buffer
  // is refused: it may be cut, and there is no room for the terminator.
  if (n <= 0 || (size_t)n >= size) return 0;
  out[n] = '\0';
  return 1;
}

extern char **environ;

// Runs the first helper that starts (zenity, else kdialog) with an argument vector (no shell)
// and reads the path it prints, waiting for it at most a tenth of a second at a time so that
// stop is asked in between. A helper that started gives the answer, whatever it is.
int platform_open_file_dialog(const char *title, char *out, size_t size, bool (*stop)(void)) {
  if (!size) return 0;
  out[0] = '\0';
  if (!platform_dialog_can_be_answered() || (stop && stop())) return 0;
  char title_arg[256];
  snprintf(title_arg, sizeof title_arg, "--title=%s", title ? title : "Open");
  char *const zenity[] = {const_cast<char *>("zenity"), const_cast<char *>("--file-selection"), title_arg,
                          const_cast<char *>("--file-filter=SNES ROMs (*.sfc;*.smc) | *.sfc *.smc *.SFC *.SMC"),
                          const_cast<char *>("--file-filter=All Files (*.*) | *"), nullptr};
  char *const kdialog[] = {const_cast<char *>("kdialog"), const_cast<char *>("--title"),
                           const_cast<char *>(title ? title : "Open"), const_cast<char *>("--getopenfilename"),
                           const_cast<char *>("."), const_cast<char *>("*.sfc *.smc *.SFC *.SMC|SNES ROMs (*.sfc;*.smc)"),
                           nullptr};
  int fds[2];
  if (pipe(fds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe before both original pipe ends are closed in it;
  // the actions run in the order they are added.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  char *const *const helpers[] = {zenity, kdialog};
  int spawned = -1;
  // A non-zero result means this helper did not start, so the next one is tried; pid is only
  // meaningful after a zero.
  for (char *const *argv : helpers)
    if ((spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ)) == 0) break;
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or read would never report end of file after the helper
  // exits.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return PLATFORM_DIALOG_MISSING;
  }
  size_t length = 0;
  bool overflow = false, stopped = false;
  char chunk[512];
  for (;;) {
    if (stop && stop()) {
      stopped = true;
      break;
    }
    struct pollfd ready = {fds[0], POLLIN, 0};
    int waiting = poll(&ready, 1, 100);
    if (waiting < 0 && errno != EINTR) break;
    // A timeout or an interrupted poll goes back to the top, where stop is asked again.
    if (waiting <= 0) continue;
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      // One byte is kept for the terminator. Reading goes on when the buffer is full, so the
      // helper can finish writing. With size 5, "/a/b" and its newline fit: the dropped newline is
      // no overflow, but a fifth path character would be.
      if (length + 1 < size) out[length++] = chunk[i];
      else if (chunk[i] != '\n' && chunk[i] != '\r') overflow = true;
    }
  }
  close(fds[0]);
  if (stopped) {
    platform_child_kill(pid);
    out[0] = '\0';
    return 0;
  }
  int status = 0;
  // The helper has to be reaped even when its answer is refused, or it would stay a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out[length] = '\0';
  while (length && (out[length - 1] == '\n' || out[length - 1] == '\r')) out[--length] = '\0';
  // A cut path could name a different file, so overflow yields no answer at all, just like a
  // failed helper or an empty reply.
  if (overflow || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !length) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

bool platform_signal_alt_stack(void) {
  // There is a single buffer, so two threads must not both install it.
  alignas(16) static char s_stack[65536];
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = s_stack;
  ss.ss_size = sizeof s_stack;
  return sigaltstack(&ss, nullptr) == 0;
}

// The mask is empty, but sig itself stays blocked while its handler runs. SA_RESTART is not set,
// so a signal can end a blocking call with EINTR, which the wait loops here retry.
bool platform_on_signal(int sig, PlatformSignalHandler handler, bool once) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = (void (*)(int, siginfo_t *, void *))handler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | (once ? SA_RESETHAND : 0);
  return sigaction(sig, &sa, nullptr) == 0;
}

// The default action is set before the unblocking, since a pending sig is delivered as soon as it
// is unblocked and would otherwise reach the old handler. Inside the handler sig is normally
// blocked, so a raise there would stay pending without this.
void platform_signal_default(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Fixed-width decimal digits; the crash handlers call the stamp, so no snprintf here.
static char *put_digits(char *at, int64_t value, int width) {
  // Fills from the right and pads with zeros: value 7 with width 2 gives "07". Adding 10 keeps the
  // digit in range for a negative remainder. No terminator is written.
  for (int i = width - 1; i >= 0; i--, value /= 10) at[i] = (char)('0' + (value % 10 + 10) % 10);
  return at + width;
}

void platform_utc_stamp(char *out, size_t size, bool compact) {
  if (!out || size == 0) return;
  time_t now = time(nullptr);
  const char *fallback = compact ? "unknown" : "?";
  // The long form takes 20 characters and a terminator, hence 21; the compact form is held to the
  // same limit although it needs only 16.
  if (now < 0 || size < 21) {
    size_t n = strlen(fallback) < size - 1 ? strlen(fallback) : size - 1;
    memcpy(out, fallback, n);
    out[n] = '\0';
    return;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  int64_t days = now / 86400, secs = now % 86400;
  // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
  // days. Day 11017 gives z 730485, era 5 and doe 0, so yoe, doy and mp are 0 and the date is
  // 2000-03-01.
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int d = (int)(doy - (153 * mp + 2) / 5 + 1), m = (int)(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they add one. Day 0 gives yoe
  // 369 in era 4 and month 1: 1600 + 369 + 1 = 1970.
  int y = (int)(yoe + era * 400 + (m <= 2));
  int hh = (int)(secs / 3600), mm = (int)(secs / 60 % 60), ss = (int)(secs % 60);
  char *at = put_digits(out, y, 4);
  if (!compact) *at++ = '-';
  at = put_digits(at, m, 2);
  if (!compact) *at++ = '-';
  at = put_digits(at, d, 2);
  *at++ = compact ? '_' : 'T';
  at = put_digits(at, hh, 2);
  if (!compact) *at++ = ':';
  at = put_digits(at, mm, 2);
  if (!compact) *at++ = ':';
  at = put_digits(at, ss, 2);
  if (!compact) *at++ = 'Z';
  *at = '\0';
}

int platform_thread_id(void) { return gettid(); }

int platform_spawn_detached(const char *path, char *const argv[], const char *cwd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  // The directory change happens in the child before the program is started, so a relative path is
  // looked up from cwd.
  if (cwd && posix_spawn_file_actions_addchdir_np(&actions, cwd) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  pid_t pid;
  int rc = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? 1 : 0;
}

int platform_spawn_child(const char *path, char *const argv[], char *const envp[], const char *cwd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // The chain stops at the first action that cannot be recorded; then nothing is spawned and the
  // result is -1.
  bool ok = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
            (!cwd || posix_spawn_file_actions_addchdir_np(&actions, cwd) == 0);
  pid_t pid = -1;
  if (ok) ok = posix_spawn(&pid, path, &actions, nullptr, argv, envp ? envp : environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok ? (int)pid : -1;
}

int platform_child_running(int pid) {
  // A failed platform_spawn_child gives -1, which waitpid would take as any child and could reap
  // one that belongs to another caller.
  if (pid <= 0) return 0;
  int status;
  pid_t got;
  while ((got = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return got == 0 ? 1 : 0;
}

void platform_child_kill(int pid) {
  // kill treats 0 as the caller's own process group and -1 as every process it may signal, so
  // neither may get through.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int platform_run_until(void (*body)(const void *arg), const void *arg, bool (*stop)(void)) {
  // Flushed before the fork so that the child does not inherit buffered output and write it a
  // second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    setpgid(0, 0);
    body(arg);
    // _exit skips the exit handlers and static destructors, which belong to the parent.
    _exit(0);
  }
  setpgid(pid, pid); // the group exists before the first kill, whichever runs first
  for (;;) {
    int status;
    pid_t got = waitpid(pid, &status, WNOHANG);
    // A child that can no longer be waited for counts as ended; its exit status is not looked at.
    if (got == pid || (got < 0 && errno != EINTR)) return 1;
    if (stop && stop()) break;
    poll(nullptr, 0, 100);
  }
  // The negative pid reaches the whole group, including programs that body started and that stayed
  // in it.
  kill(-pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}
