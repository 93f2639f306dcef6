// Crash handlers, the run report's writer (post_mortem), the dump and the report copy, and
// the crash drill. The report is formatted by the CrashText writer into a static buffer
// drained with write(2) into a temporary file that is synced and renamed over
// last_run_report.json; messages go the same way to stderr, so the crash path never calls
// stdio or the heap. The runtime's report members and the facts about the process's
// surroundings are taken at install time. The report lock and the log lock are taken with a
// bounded wait; a watchdog alarm ends a report that hangs.
#include "host/crash.h"

#include <errno.h>
#include <execinfo.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "console/guest_file.h"
#include "host/log.h"
#include "host/platform.h"
#include "host/temp_file.h"
#include "host/text.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"
#include "runtime/writelog.h"

static const char k_report_name[] = "last_run_report.json";
enum { REPORT_BUFFER = 65536, LOCK_WAIT_MS = 2000 };

static char s_out[REPORT_BUFFER];
static CrashText s_report;
static char s_runtime_members[1024]; // the runtime's report members, written at install
static std::atomic<int> s_report_owner{0};
static volatile sig_atomic_t s_crash_sig;
static char s_dump_path[256];
static char s_copy_path[256];
static bool s_installed;

// A message line to stderr, from pieces, through a buffer on the stack.
struct Say {
  char line[512];
  CrashText t;
  Say() { crash_text_init(&t, line, sizeof line, 2); }
  ~Say() { crash_text_flush(&t); }
  Say &operator<<(const char *text) {
    crash_put(&t, text ? text : "(null)");
    return *this;
  }
  Say &operator<<(int v) {
    crash_put_i64(&t, v);
    return *this;
  }
};

static void hex(CrashText *t, const char *name, uint64_t v, int digits) {
  crash_put(t, name);
  crash_put_hex(t, v, digits, true);
}

void cpu_state_print(void) {
  const CpuState *s = &g_cpu_state;
  Say say;
  CrashText *t = &say.t;
  hex(t, "  CpuState: A=", s->a, 4);
  hex(t, " X=", s->x, 4);
  hex(t, " Y=", s->y, 4);
  hex(t, " S=", s->s, 4);
  hex(t, " D=", s->d, 4);
  hex(t, " DB=", s->db, 2);
  hex(t, " PB=", s->pb, 2);
  hex(t, " P=", s->p, 2);
  say << " m=" << (int)s->m << " x=" << (int)s->x_flag << " e=" << (int)s->e << "\n";
}

// The call stack as recomp_stack_print shows it, written without stdio.
static void stack_print_safe(void) {
  int depth = g_recomp_stack.depth;
  if (depth < 0) depth = 0;
  if (depth > RECOMP_STACK_DEPTH) depth = RECOMP_STACK_DEPTH;
  Say() << "Recomp call stack (" << depth << " deep):\n";
  for (int i = 0; i < depth; i++) {
    const char *name = g_recomp_stack.names[depth - 1 - i];
    Say() << "  [" << i << "] " << (name ? name : "?") << "\n";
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

static void put_u(CrashText *t, const char *before, uint64_t v) {
  crash_put(t, before);
  crash_put_u64(t, v);
}

static void write_wram(CrashText *t) {
  static const struct {
    const char *key;
    uint32_t start, count;
  } windows[] = {{"wram_0100", 0x0100, 16}, {"DP_0080", 0x0080, 32},   {"DP_low_0000", 0x0000, 32},
                 {"wram_009E", 0x009E, 12}, {"wram_14C8", 0x14C8, 12}, {"wram_1925", 0x1925, 32},
                 {"init_sig_7F8000", 0x18000, 4}};
  crash_put(t, "  \"wram\": {\n");
  size_t n = sizeof windows / sizeof windows[0];
  for (size_t w = 0; w < n; w++) {
    crash_put(t, "    \"");
    crash_put(t, windows[w].key);
    crash_put(t, "\": [");
    for (uint32_t i = 0; i < windows[w].count; i++) put_u(t, i ? "," : "", g_ram[windows[w].start + i]);
    crash_put(t, w + 1 < n ? "],\n" : "]\n");
  }
  crash_put(t, "  },\n");
}

static void write_recomp_stack(CrashText *t) {
  int depth = g_recomp_stack.depth;
  crash_put(t, "  \"recomp_stack\": {\n    \"top\": ");
  crash_put_i64(t, depth);
  crash_put(t, ",\n    \"last_func\": \"");
  crash_json_text(t, g_current_recomp_func ? g_current_recomp_func : "(none)", 256);
  crash_put(t, "\",\n    \"frames\": [");
  int top = depth < RECOMP_STACK_DEPTH ? depth : RECOMP_STACK_DEPTH;
  for (int i = top - 1; i >= 0; i--) {
    crash_put(t, i == top - 1 ? "\"" : ",\"");
    crash_json_text(t, g_recomp_stack.names[i] ? g_recomp_stack.names[i] : "?", 256);
    crash_put(t, "\"");
  }
  crash_put(t, "]\n  },\n");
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

static void write_seh(CrashText *t, const CrashContext *ctx) {
  if (!ctx) {
    crash_put(t, "  \"seh\": null,\n");
    return;
  }
  put_u(t, "  \"seh\": {\n    \"code\": ", (uint64_t)ctx->sig);
  put_u(t, ",\n    \"address\": ", fault_pc(ctx));
  crash_put(t, ",\n    \"last_recomp_func\": \"");
  crash_json_text(t, g_current_recomp_func ? g_current_recomp_func : "(none)", 256);
  crash_put(t, "\"");
  if (is_memory_fault(ctx)) {
    crash_put(t, ",\n    \"access\": \"");
    crash_put(t, fault_access(ctx));
    put_u(t, "\",\n    \"fault_addr\": ", (uint64_t)(uintptr_t)ctx->info->si_addr);
  }
  crash_put(t, "\n  },\n");
}

static void write_report(CrashText *t, const char *reason, const CrashContext *ctx) {
  char stamp[32];
  platform_utc_stamp(stamp, sizeof stamp, false);
  crash_put(t, "{\n  \"reason\": \"");
  crash_json_text(t, reason ? reason : "unknown", 128);
  crash_put(t, "\",\n  \"timestamp\": \"");
  crash_put(t, stamp);
  crash_put(t, "\",\n");
  host_report_write_json(t);
  write_seh(t, ctx);
  put_u(t, "  \"status\": {\n    \"frame\": ", (uint64_t)(int)g_frame_counter);
  put_u(t, ",\n    \"main_cycles\": ", (uint64_t)g_io_access_count);
  crash_put(t, ",\n    \"trace_write_idx\": 0,\n    \"dbpb_write_idx\": 0\n  },\n");
  const CpuState *s = &g_cpu_state;
  put_u(t, "  \"cpu\": {\n    \"A\": ", s->a);
  put_u(t, ", \"X\": ", s->x);
  put_u(t, ", \"Y\": ", s->y);
  put_u(t, ", \"S\": ", s->s);
  put_u(t, ", \"D\": ", s->d);
  put_u(t, ",\n    \"DB\": ", s->db);
  put_u(t, ", \"PB\": ", s->pb);
  put_u(t, ", \"P\": ", s->p);
  put_u(t, ",\n    \"m_flag\": ", s->m);
  put_u(t, ", \"x_flag\": ", s->x_flag);
  put_u(t, ", \"emulation\": ", s->e);
  crash_put(t, "\n  },\n");
  write_wram(t);
  write_recomp_stack(t);
  crash_put(t, s_runtime_members);
  report_write_disabled_probes(t);
  crash_put(t, "  \"trace_recent\": {\"disabled\": true},\n  \"dbpb_recent\": {\"disabled\": true},\n"
               "  \"scoped_tripwire\": {\"disabled\": true},\n  \"px_tripwire\": {\"disabled\": true},\n");
  post_mortem_threads(t, ctx);
  crash_put(t, "}\n");
}

void post_mortem(const char *reason, const CrashContext *ctx) {
  if (!s_installed || !report_lock()) return;
  bool crash = reason && (strcmp(reason, "seh") == 0 || strcmp(reason, "signal") == 0);
  if (crash) crash_write_minidump(ctx);
  // Made afresh as this process's temporary: a link planted there is not followed, and a
  // FIFO or any other special file there makes the report fail instead of hanging.
  static TempFile s_tmp;
  if (!temp_file_begin(&s_tmp, k_report_name)) {
    Say() << "[post_mortem] cannot write " << k_report_name << ": " << strerrordesc_np(errno) << "\n";
    report_unlock();
    return;
  }
  crash_text_init(&s_report, s_out, sizeof s_out, s_tmp.fd);
  write_report(&s_report, reason, ctx);
  errno = 0;
  bool ok = crash_text_flush(&s_report);
  if (!ok) temp_file_abandon(&s_tmp);
  if (!ok || !temp_file_commit(&s_tmp)) {
    Say() << "[post_mortem] cannot write " << k_report_name << ": " << strerrordesc_np(errno ? errno : EIO) << "\n";
    report_unlock();
    return;
  }
  HostLogSnapshot *snap = nullptr;
  static HostLogSnapshot s_snap;
  if (!crash && host_log_try_snapshot(&s_snap, LOCK_WAIT_MS)) snap = &s_snap;
  if (crash || (snap && snap->fatal_flag)) {
    const char *copy = crash_report_copy(k_report_name);
    if (copy) Say() << "[post_mortem] crash report preserved: " << copy << "\n";
  }
  report_unlock();
}

// Copies the regular file at path to the end of the temporary; false when it cannot be read.
static bool copy_file(const char *path, TempFile *to) {
  int from = guest_file_open_fd(path, nullptr);
  if (from < 0) return false;
  char block[4096];
  bool ok = true;
  for (;;) {
    ssize_t n = read(from, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !(ok = temp_file_write(to, block, (size_t)n))) {
      ok = ok && n == 0;
      break;
    }
  }
  close(from);
  return ok;
}

// "./<prefix><compact UTC stamp><suffix>" into out.
static void stamped_path(char *out, size_t size, const char *prefix, const char *suffix) {
  char stamp[32];
  platform_utc_stamp(stamp, sizeof stamp, true);
  CrashText t;
  crash_text_init(&t, out, size, -1);
  crash_put(&t, prefix);
  crash_put(&t, stamp);
  crash_put(&t, suffix);
  crash_text_cstr(&t);
}

// The copy and the dump go whole through a temporary file and a rename, so a link planted at
// their predictable names is replaced, never written through.
const char *crash_report_copy(const char *source) {
  stamped_path(s_copy_path, sizeof s_copy_path, "./crash_report_", ".json");
  static TempFile s_tmp;
  if (!temp_file_begin(&s_tmp, s_copy_path)) return nullptr;
  if (!copy_file(source, &s_tmp)) {
    temp_file_abandon(&s_tmp);
    return nullptr;
  }
  return temp_file_commit(&s_tmp) ? s_copy_path : nullptr;
}

const char *crash_write_minidump(const CrashContext *ctx) {
  stamped_path(s_dump_path, sizeof s_dump_path, "./crash_minidump_", ".dmp");
  static TempFile s_tmp;
  if (!temp_file_begin(&s_tmp, s_dump_path)) return nullptr;
  char line[256];
  CrashText t;
  crash_text_init(&t, line, sizeof line, s_tmp.fd);
  put_u(&t, "vantorix crash dump\npid ", (uint64_t)getpid());
  put_u(&t, " tid ", (uint64_t)platform_thread_id());
  crash_put(&t, "\n");
  if (ctx) {
    crash_put(&t, "signal ");
    crash_put_i64(&t, ctx->sig);
    crash_put(&t, " code ");
    crash_put_i64(&t, ctx->info ? ctx->info->si_code : 0);
    crash_put(&t, " fault_addr 0x");
    crash_put_hex(&t, ctx->info ? (uintptr_t)ctx->info->si_addr : 0, 1, false);
    crash_put(&t, "\n");
#if defined(__x86_64__)
    static const char *const names[] = {"r8",  "r9",  "r10", "r11", "r12", "r13",     "r14",    "r15",
                                        "rdi", "rsi", "rbp", "rbx", "rdx", "rax",     "rcx",    "rsp",
                                        "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    const ucontext_t *uc = (const ucontext_t *)ctx->ucontext;
    for (int i = 0; uc && i < NGREG; i++) {
      crash_put(&t, names[i]);
      crash_put(&t, " 0x");
      crash_put_hex(&t, (uint64_t)uc->uc_mcontext.gregs[i], 16, false);
      crash_put(&t, "\n");
    }
#endif
  }
  crash_put(&t, "maps:\n");
  bool ok = crash_text_flush(&t) && copy_file("/proc/self/maps", &s_tmp);
  if (!ok) temp_file_abandon(&s_tmp);
  if (!ok || !temp_file_commit(&s_tmp)) return nullptr;
  Say() << "minidump written: " << s_dump_path << "\n";
  return s_dump_path;
}

// Ends a report that hangs: an exit report with status 1, the abort report with the abort
// status, a fault report with the fault's default action.
static void watchdog_fired(int, void *, void *) {
  Say() << "[post_mortem] report did not finish; ending the process\n";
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
  Say() << "\n*** CRASH (signal " << sig << ") in recomp func: "
        << (g_current_recomp_func ? g_current_recomp_func : "(unknown)") << " ***\n";
  cpu_state_print();
  stack_print_safe();
  post_mortem("signal", nullptr);
  _exit(128 + sig);
}

void host_seh_filter(int sig, siginfo_t *info, void *ucontext) {
  watchdog_arm(sig);
  CrashContext ctx = {sig, info, ucontext};
  {
    Say say;
    crash_put(&say.t, "\n*** SEH CRASH code=0x");
    crash_put_hex(&say.t, (uint64_t)sig, 8, true);
    crash_put(&say.t, " at 0x");
    crash_put_hex(&say.t, fault_pc(&ctx), 1, false);
    say << ", last recomp func: " << (g_current_recomp_func ? g_current_recomp_func : "(none)") << " ***\n";
  }
  if (is_memory_fault(&ctx)) {
    Say say;
    say << "    access violation: " << fault_access(&ctx) << " at 0x";
    crash_put_hex(&say.t, (uint64_t)(uintptr_t)info->si_addr, 1, false);
    say << "\n";
  }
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
  // The runtime's members do not change while the process runs: written once, here.
  FILE *members = fmemopen(s_runtime_members, sizeof s_runtime_members - 1, "w");
  if (members) {
    report_write_stack_balance(members);
    report_write_unresolved_abandons(members);
    report_write_dispatch_log_stub(members);
    fclose(members);
  }
  crash_gather_facts();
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
