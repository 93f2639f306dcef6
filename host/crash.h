// Crash handlers and run reports. host_crash_install sets up, in this order, the abort-signal
// handler, the fault handlers (SEGV, BUS, ILL, FPE on an alternate stack) and the exit
// handler; all of them end in post_mortem, which writes last_run_report.json in the working
// directory. A crash first writes a dump (registers, fault, memory map) and keeps a
// time-stamped copy of the report, as does a run that recorded a fatal error. The crash path
// writes through preallocated buffers and write(2), waits a bounded time for any lock, and a
// watchdog ends a report that hangs with the signal's default action.
#pragma once
#include <signal.h>
#include <stdint.h>
#include <stddef.h>

// What a fault handler knows of the fault (the exception record of this platform).
struct CrashContext {
  int sig;
  const siginfo_t *info;
  const void *ucontext;
};

enum { CRASH_WATCHDOG_SECONDS = 5, CRASH_DRILL_CALLS = 120 };

// Text for the crash path: bytes into a caller's buffer, drained with write(2) to fd when
// full (fd < 0: a fixed buffer that keeps what fits). No stdio, heap or locale.
struct CrashText {
  char *buffer;
  size_t capacity, length;
  int fd;
  bool failed; // a write to fd failed
};
void crash_text_init(CrashText *t, char *buffer, size_t capacity, int fd);
bool crash_text_flush(CrashText *t); // false once a write failed
void crash_put(CrashText *t, const char *text);
void crash_put_n(CrashText *t, const char *data, size_t size);
void crash_put_u64(CrashText *t, uint64_t value);
void crash_put_i64(CrashText *t, int64_t value);
void crash_put_hex(CrashText *t, uint64_t value, int digits, bool upper); // at least digits, zero-filled
// The fixed buffer's text, ended by a NUL (the last byte gives way when it is full).
const char *crash_text_cstr(CrashText *t);

void host_crash_install(void);
// Takes again what the report says of the process's surroundings (SDL's version and
// drivers, the system); the desktop calls it once SDL's video and audio are up.
void crash_gather_facts(void);
void host_on_signal(int sig);
void host_seh_filter(int sig, siginfo_t *info, void *ucontext);
void host_atexit_report(void);
void cpu_state_print(void);
void post_mortem(const char *reason, const CrashContext *ctx);
// Path of the file written (a static buffer) or null.
const char *crash_write_minidump(const CrashContext *ctx);
const char *crash_report_copy(const char *source);
void crash_drill_tick(void);

// Run-report members.
void host_report_write_json(CrashText *t);
void post_mortem_threads(CrashText *t, const CrashContext *ctx);
void report_write_disabled_probes(CrashText *t);

// Writes text as a JSON string body: escaped completely, invalid UTF-8 bytes as "?", and
// cut only at a character boundary once fewer than 6 bytes of a buffer of limit bytes remain.
void crash_json_text(CrashText *t, const char *text, size_t limit);
