// The crash drill: installs the crash handlers the way the desktop entry does, gives the
// report something to show (log lines with awkward text, a call stack, work RAM), then ends
// the way its argument names: "quit" (normal exit), "fatal" (host_fatal), "fault" (the
// crash drill's access violation), "die" (the drill's fatal mode) or "abort" (SIGABRT).
// A file "hang_report" in its folder makes the report hang at its flush to disk.
// A second thread, "drill-worker", sleeps throughout so the report lists two threads.
// From just before the fault or the abort, the drill watches the heap and SDL's queries: a
// signal handler may call neither, and a call leaves the file "unsafe_calls" naming it.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "host/crash.h"
#include "host/log.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"
#include "runtime/writelog.h"


static std::atomic<int> s_watching{0};

// Notes a call made while watching (open and write only: this may run inside a handler).
static void note_unsafe(const char *what) {
  if (!s_watching) return;
  int fd = open("unsafe_calls", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  if (write(fd, what, strlen(what)) < 0 || write(fd, "\n", 1) < 0) {
  }
  close(fd);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRILL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRILL_SANITIZED 1
#endif

#ifndef DRILL_SANITIZED // the sanitizers bring their own allocator
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *malloc(size_t n) {
  note_unsafe("malloc");
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
  note_unsafe("calloc");
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
  note_unsafe("realloc");
  return __libc_realloc(p, n);
}
#endif

// The library's own function of that name, for the ones the drill watches.
template <typename Fn> static Fn next_sdl(const char *name) { return (Fn)dlsym(RTLD_NEXT, name); }
extern "C" void SDL_GetVersion(SDL_version *v) {
  static auto real = next_sdl<void (*)(SDL_version *)>("SDL_GetVersion");
  note_unsafe("SDL_GetVersion");
  real(v);
}
extern "C" const char *SDL_GetCurrentVideoDriver(void) {
  static auto real = next_sdl<const char *(*)(void)>("SDL_GetCurrentVideoDriver");
  note_unsafe("SDL_GetCurrentVideoDriver");
  return real();
}
extern "C" const char *SDL_GetCurrentAudioDriver(void) {
  static auto real = next_sdl<const char *(*)(void)>("SDL_GetCurrentAudioDriver");
  note_unsafe("SDL_GetCurrentAudioDriver");
  return real();
}

// With a file "hang_report" in the folder, the report's flush to disk never returns: the
// watchdog is what ends the process then.
extern "C" int fsync(int fd) {
  static auto real = next_sdl<int (*)(int)>("fsync");
  if (access("hang_report", F_OK) == 0)
    for (;;) pause();
  return real(fd);
}

static std::atomic<int> s_worker_started{0};

static void *worker(void *) {
  s_worker_started = 1;
  for (;;) pause();
  return nullptr;
}

// The report reads the worker's registers while it waits in a system call: give it time to
// get there, however loaded the machine is.
static void wait_for_worker(void) {
  for (int i = 0; i < 2000 && !s_worker_started; i++) usleep(1000);
  usleep(50000);
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "quit";
  host_crash_install();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, worker, nullptr) == 0) {
    pthread_setname_np(thread, "drill-worker");
    wait_for_worker();
  }
  host_report("Drill \"Game\"", "1.0\tbeta");
  host_log("drill starting: quote \" backslash \\ newline \n tab \t bell \a utf8 caf\xc3\xa9 bad \xff end");
  for (int i = 0; i < 3; i++) host_log("drill line %d", i);
  g_ram[0x0100] = 0x42;
  g_ram[0x18000] = 0x99;
  g_frame_counter = 77;
  g_cpu_state.a = 0x1234;
  recomp_stack_push("drill_outer");
  recomp_stack_push("drill \"inner\"");
  if (strcmp(mode, "fatal") == 0) host_fatal("drill fatal error");
  if (strcmp(mode, "abort") == 0) {
    s_watching = 1;
    abort();
  }
  if (strcmp(mode, "fault") == 0) setenv("VANTORIX_CRASH_TEST", "segv", 1);
  if (strcmp(mode, "die") == 0) setenv("VANTORIX_CRASH_TEST", "die", 1);
  for (int i = 0; i < CRASH_DRILL_CALLS - 1; i++) crash_drill_tick();
  if (strcmp(mode, "fault") == 0) s_watching = 1;
  for (int i = CRASH_DRILL_CALLS - 1; i < 200; i++) crash_drill_tick();
  return 0;
}
