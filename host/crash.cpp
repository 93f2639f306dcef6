// Crash handlers, the run report's writer (post_mortem), the dump and the report copy, and
// the crash drill. The report goes through one stream created at install time over a
// preallocated buffer drained with write(2) into a temporary file that is synced and renamed
// over last_run_report.json; the crash path prints with snprintf into stack buffers and
// write(2) only, so it never waits on the heap or a stdio lock. The report lock and the
// log lock are taken with a bounded wait; a watchdog alarm ends a report that hangs.
#include "host/crash.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "host/log.h"
#include "host/platform.h"
#include "host/text.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"
#include "runtime/writelog.h"

static const char k_report_name[] = "last_run_report.json";
static const char k_report_tmp[] = "last_run_report.json.tmp";
enum { REPORT_BUFFER = 65536, LOCK_WAIT_MS = 2000 };

static char s_out[REPORT_BUFFER];
static size_t s_out_len;
static int s_out_fd = -1;
static bool s_out_failed;
static FILE *s_report_stream;
static std::atomic<int> s_report_owner{0};
static volatile sig_atomic_t s_crash_sig;
static char s_dump_path[256];
static char s_copy_path[256];
static bool s_installed;

static void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > (int)sizeof line - 1) n = sizeof line - 1;
  if (n > 0 && write(2, line, (size_t)n) < 0) return;
}

static void out_drain(void) {
  size_t done = 0;
  while (done < s_out_len && s_out_fd >= 0) {
    ssize_t w = write(s_out_fd, s_out + done, s_out_len - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s_out_failed = true;
      break;
    }
    done += (size_t)w;
  }
  s_out_len = 0;
}

static ssize_t out_cookie_write(void *, const char *data, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (s_out_len == sizeof s_out) out_drain();
    size_t n = size - done < sizeof s_out - s_out_len ? size - done : sizeof s_out - s_out_len;
    memcpy(s_out + s_out_len, data + done, n);
    s_out_len += n;
    done += n;
  }
  return (ssize_t)size;
}

void cpu_state_print(void) {
  const CpuState *s = &g_cpu_state;
  say("  CpuState: A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X m=%u x=%u e=%u\n", s->a, s->x,
      s->y, s->s, s->d, s->db, s->pb, s->p, s->m, s->x_flag, s->e);
}

// The call stack as recomp_stack_print shows it, written without stdio.
static void stack_print_safe(void) {
  int depth = g_recomp_stack.depth;
  if (depth < 0) depth = 0;
  if (depth > RECOMP_STACK_DEPTH) depth = RECOMP_STACK_DEPTH;
  say("Recomp call stack (%d deep):\n", depth);
  for (int i = 0; i < depth; i++) {
    const char *name = g_recomp_stack.names[depth - 1 - i];
    say("  [%d] %s\n", i, name ? name : "?");
  }
}

static bool report_lock(void) {
  int me = platform_thread_id();
  for (uint32_t waited = 0;; waited++) {
    int expected = 0;
    if (s_report_owner.compare_exchange_strong(expected, me)) return true;
    if (expected == me || waited >= LOCK_WAIT_MS) return false; // a fault inside a report, or a stuck one
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
}

static void report_unlock(void) { s_report_owner.store(0); }

static void write_wram(FILE *f) {
  static const struct {
    const char *key;
    uint32_t start, count;
  } windows[] = {{"wram_0100", 0x0100, 16}, {"DP_0080", 0x0080, 32},   {"DP_low_0000", 0x0000, 32},
                 {"wram_009E", 0x009E, 12}, {"wram_14C8", 0x14C8, 12}, {"wram_1925", 0x1925, 32},
                 {"init_sig_7F8000", 0x18000, 4}};
  fputs("  \"wram\": {\n", f);
  size_t n = sizeof windows / sizeof windows[0];
  for (size_t w = 0; w < n; w++) {
    fprintf(f, "    \"%s\": [", windows[w].key);
    for (uint32_t i = 0; i < windows[w].count; i++)
      fprintf(f, "%s%u", i ? "," : "", g_ram[windows[w].start + i]);
    fprintf(f, "]%s\n", w + 1 < n ? "," : "");
  }
  fputs("  },\n", f);
}

static void write_recomp_stack(FILE *f) {
  int depth = g_recomp_stack.depth;
  fprintf(f, "  \"recomp_stack\": {\n    \"top\": %d,\n    \"last_func\": \"", depth);
  crash_json_text(f, g_current_recomp_func ? g_current_recomp_func : "(none)", 256);
  fputs("\",\n    \"frames\": [", f);
  int top = depth < RECOMP_STACK_DEPTH ? depth : RECOMP_STACK_DEPTH;
  for (int i = top - 1; i >= 0; i--) {
    fputs(i == top - 1 ? "\"" : ",\"", f);
    crash_json_text(f, g_recomp_stack.names[i] ? g_recomp_stack.names[i] : "?", 256);
    fputc('"', f);
  }
  fputs("]\n  },\n", f);
}

// The access kind of a memory fault from the x86-64 page-fault error code.
static const char *fault_access(const CrashContext *ctx) {
#if defined(__x86_64__)
  const ucontext_t *uc = (const ucontext_t *)ctx->ucontext;
  if (uc) {
    greg_t err = uc->uc_mcontext.gregs[REG_ERR];
    if (err & 0x10) return "execute";
    return err & 0x2 ? "write" : "read";
  }
#endif
  (void)ctx;
  return "read";
}

static uint64_t fault_pc(const CrashContext *ctx) {
#if defined(__x86_64__)
  const ucontext_t *uc = (const ucontext_t *)ctx->ucontext;
  if (uc) return (uint64_t)uc->uc_mcontext.gregs[REG_RIP];
#endif
  return ctx->info ? (uint64_t)(uintptr_t)ctx->info->si_addr : 0;
}

static bool is_memory_fault(const CrashContext *ctx) {
  return ctx->info && (ctx->sig == SIGSEGV || ctx->sig == SIGBUS) && ctx->info->si_code > 0;
}

static void write_seh(FILE *f, const CrashContext *ctx) {
  if (!ctx) {
    fputs("  \"seh\": null,\n", f);
    return;
  }
  fprintf(f, "  \"seh\": {\n    \"code\": %lu,\n    \"address\": %llu,\n    \"last_recomp_func\": \"",
          (unsigned long)ctx->sig, (unsigned long long)fault_pc(ctx));
  crash_json_text(f, g_current_recomp_func ? g_current_recomp_func : "(none)", 256);
  fputc('"', f);
  if (is_memory_fault(ctx))
    fprintf(f, ",\n    \"access\": \"%s\",\n    \"fault_addr\": %llu", fault_access(ctx),
            (unsigned long long)(uintptr_t)ctx->info->si_addr);
  fputs("\n  },\n", f);
}

static void write_report(FILE *f, const char *reason, const CrashContext *ctx) {
  char stamp[32];
  platform_utc_stamp(stamp, sizeof stamp, false);
  fputs("{\n  \"reason\": \"", f);
  crash_json_text(f, reason ? reason : "unknown", 128);
  fprintf(f, "\",\n  \"timestamp\": \"%s\",\n", stamp);
  host_report_write_json(f);
  write_seh(f, ctx);
  fprintf(f, "  \"status\": {\n    \"frame\": %d,\n    \"main_cycles\": %llu,\n    \"trace_write_idx\": %llu,\n"
             "    \"dbpb_write_idx\": %llu\n  },\n",
          (int)g_frame_counter, (unsigned long long)g_io_access_count, 0ull, 0ull);
  const CpuState *s = &g_cpu_state;
  fprintf(f, "  \"cpu\": {\n    \"A\": %u, \"X\": %u, \"Y\": %u, \"S\": %u, \"D\": %u,\n    \"DB\": %u, \"PB\": %u, "
             "\"P\": %u,\n    \"m_flag\": %u, \"x_flag\": %u, \"emulation\": %u\n  },\n",
          s->a, s->x, s->y, s->s, s->d, s->db, s->pb, s->p, s->m, s->x_flag, s->e);
  write_wram(f);
  write_recomp_stack(f);
  report_write_stack_balance(f);
  report_write_unresolved_abandons(f);
  report_write_dispatch_log_stub(f);
  report_write_disabled_probes(f);
  fputs("  \"trace_recent\": {\"disabled\": true},\n  \"dbpb_recent\": {\"disabled\": true},\n"
        "  \"scoped_tripwire\": {\"disabled\": true},\n  \"px_tripwire\": {\"disabled\": true},\n", f);
  post_mortem_threads(f, ctx);
  fputs("}\n", f);
}

void post_mortem(const char *reason, const CrashContext *ctx) {
  if (!s_report_stream || !report_lock()) return;
  bool crash = reason && (strcmp(reason, "seh") == 0 || strcmp(reason, "signal") == 0);
  if (crash) crash_write_minidump(ctx);
  // Non-blocking open: a FIFO without a reader in the report's place fails instead of hanging.
  s_out_fd = open(k_report_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (s_out_fd >= 0) fcntl(s_out_fd, F_SETFL, fcntl(s_out_fd, F_GETFL) & ~O_NONBLOCK);
  if (s_out_fd < 0) {
    say("[post_mortem] cannot write %s: %s\n", k_report_name, strerrordesc_np(errno));
    report_unlock();
    return;
  }
  s_out_len = 0;
  s_out_failed = false;
  write_report(s_report_stream, reason, ctx);
  out_drain();
  if (fsync(s_out_fd) != 0) s_out_failed = true;
  if (close(s_out_fd) != 0) s_out_failed = true;
  s_out_fd = -1;
  if (s_out_failed || rename(k_report_tmp, k_report_name) != 0) {
    say("[post_mortem] cannot write %s: %s\n", k_report_name, strerrordesc_np(errno ? errno : EIO));
    unlink(k_report_tmp);
    report_unlock();
    return;
  }
  HostLogSnapshot *snap = nullptr;
  static HostLogSnapshot s_snap;
  if (!crash && host_log_try_snapshot(&s_snap, LOCK_WAIT_MS)) snap = &s_snap;
  if (crash || (snap && snap->fatal_flag)) {
    const char *copy = crash_report_copy(k_report_name);
    if (copy) say("[post_mortem] crash report preserved: %s\n", copy);
  }
  report_unlock();
}

static bool copy_fd(int from, int to) {
  char block[4096];
  for (;;) {
    ssize_t n = read(from, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, block + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

const char *crash_report_copy(const char *source) {
  char stamp[32];
  platform_utc_stamp(stamp, sizeof stamp, true);
  snprintf(s_copy_path, sizeof s_copy_path, "./crash_report_%s.json", stamp);
  int from = open(source, O_RDONLY | O_CLOEXEC);
  if (from < 0) return nullptr;
  int to = open(s_copy_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (to < 0) {
    close(from);
    return nullptr;
  }
  bool ok = copy_fd(from, to);
  close(from);
  if (close(to) != 0) ok = false;
  return ok ? s_copy_path : nullptr;
}

static void dump_line(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void dump_line(int fd, const char *format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > (int)sizeof line - 1) n = sizeof line - 1;
  if (n > 0 && write(fd, line, (size_t)n) < 0) return;
}

const char *crash_write_minidump(const CrashContext *ctx) {
  char stamp[32];
  platform_utc_stamp(stamp, sizeof stamp, true);
  snprintf(s_dump_path, sizeof s_dump_path, "./crash_minidump_%s.dmp", stamp);
  int fd = open(s_dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  dump_line(fd, "vantorix crash dump\npid %d tid %d\n", (int)getpid(), platform_thread_id());
  if (ctx) {
    dump_line(fd, "signal %d code %d fault_addr 0x%llx\n", ctx->sig, ctx->info ? ctx->info->si_code : 0,
              (unsigned long long)(ctx->info ? (uintptr_t)ctx->info->si_addr : 0));
#if defined(__x86_64__)
    static const char *const names[] = {"r8",  "r9",  "r10", "r11", "r12", "r13",     "r14",    "r15",
                                        "rdi", "rsi", "rbp", "rbx", "rdx", "rax",     "rcx",    "rsp",
                                        "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    const ucontext_t *uc = (const ucontext_t *)ctx->ucontext;
    for (int i = 0; uc && i < NGREG; i++)
      dump_line(fd, "%s 0x%016llx\n", names[i], (unsigned long long)uc->uc_mcontext.gregs[i]);
#endif
  }
  dump_line(fd, "maps:\n");
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  bool ok = maps >= 0 && copy_fd(maps, fd);
  if (maps >= 0) close(maps);
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(s_dump_path);
    return nullptr;
  }
  say("minidump written: %s\n", s_dump_path);
  return s_dump_path;
}

// Ends a report that hangs: an exit report with status 1, the abort report with the abort
// status, a fault report with the fault's default action.
static void watchdog_fired(int, void *, void *) {
  say("[post_mortem] report did not finish; ending the process\n");
  int sig = s_crash_sig;
  if (sig == 0) _exit(1);
  if (sig == SIGABRT) _exit(128 + sig);
  platform_signal_default(sig);
  raise(sig);
  _exit(128 + sig);
}

// sig 0: the exit report.
static void watchdog_arm(int sig) {
  s_crash_sig = sig;
  platform_on_signal(SIGALRM, watchdog_fired, true);
  alarm(CRASH_WATCHDOG_SECONDS);
}

void host_on_signal(int sig) {
  watchdog_arm(sig);
  say("\n*** CRASH (signal %d) in recomp func: %s ***\n", sig,
      g_current_recomp_func ? g_current_recomp_func : "(unknown)");
  cpu_state_print();
  stack_print_safe();
  post_mortem("signal", nullptr);
  _exit(128 + sig);
}

void host_seh_filter(int sig, siginfo_t *info, void *ucontext) {
  watchdog_arm(sig);
  CrashContext ctx = {sig, info, ucontext};
  say("\n*** SEH CRASH code=0x%08lX at %p, last recomp func: %s ***\n", (unsigned long)sig,
      (void *)(uintptr_t)fault_pc(&ctx), g_current_recomp_func ? g_current_recomp_func : "(none)");
  if (is_memory_fault(&ctx)) say("    access violation: %s at %p\n", fault_access(&ctx), info->si_addr);
  cpu_state_print();
  stack_print_safe();
  post_mortem("seh", &ctx);
  alarm(0);
  // Back to the default action: a real fault repeats when the handler returns; a signal that
  // was sent is raised again.
  platform_signal_default(sig);
  if (!info || info->si_code <= 0) raise(sig);
}

void host_atexit_report(void) {
  watchdog_arm(0);
  post_mortem("atexit", nullptr);
  alarm(0);
}

static void abort_entry(int sig, void *, void *) { host_on_signal(sig); }

static void fault_entry(int sig, void *info, void *ucontext) { host_seh_filter(sig, (siginfo_t *)info, ucontext); }

void host_crash_install(void) {
  if (s_installed) return;
  s_installed = true;
  cookie_io_functions_t io = {nullptr, out_cookie_write, nullptr, nullptr};
  s_report_stream = fopencookie(nullptr, "w", io);
  if (s_report_stream) setvbuf(s_report_stream, nullptr, _IONBF, 0);
  void *warm[2];
  backtrace(warm, 2); // loads the unwinder now, not inside a handler
  platform_signal_alt_stack();
  platform_on_signal(SIGABRT, abort_entry, false);
  const int faults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
  for (int sig : faults) platform_on_signal(sig, fault_entry, true);
  atexit(host_atexit_report);
}

void crash_drill_tick(void) {
  static int s_read;
  static const char *s_mode;
  static uint32_t s_calls;
  if (!s_read) {
    s_read = 1;
    s_mode = host_env("CRASH_TEST");
  }
  if (!s_mode || !*s_mode) return;
  if (++s_calls != CRASH_DRILL_CALLS) return;
  host_log("VANTORIX_CRASH_TEST firing (mode=%s)", s_mode);
  if (strcmp(s_mode, "die") == 0) host_fatal("VANTORIX_CRASH_TEST=die drill");
  *(volatile uint32_t *)(uintptr_t)0x7AB0 = 0xDEAD; // below every mapping: an access violation
}

void probe_dma_event_nop(int) {}
void probe_nop_a(void) {}
void probe_nop_b(void) {}
int probe_zero_a(void) { return 0; }
int probe_zero_b(uint32_t *out) {
  if (out) *out = 0;
  return 0;
}
