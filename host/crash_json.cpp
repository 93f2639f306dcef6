// The run report's members about the process and its surroundings: build, system, SDL,
// loaded modules, the host log's breadcrumbs and fatal message, and a walk of every
// thread. What stays the same while the process runs (build, system, SDL's version and
// drivers) is gathered before any signal can come; the rest is read at report time from
// /proc with open(2) and read(2) into static buffers and parsed by hand, so the crash path
// needs no stdio, heap or SDL call. Other threads give their registers from
// /proc/self/task/*/syscall (their stacks cannot be walked from here).
#include "host/crash.h"

#include <SDL.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "console/guest_file.h"
#include "host/log.h"
#include "host/platform.h"

// Turns kernel text files and a log snapshot into JSON members appended to a CrashText that the
// caller owns. host_report_write_json fills the module table while writing it, and
// post_mortem_threads later looks frame addresses up in that table, so the first must run before
// the second for frames to get a file. Every member except the thread list ends in a comma, which
// makes the thread list the one that has to come last in the object. The static buffers and tables
// have no lock, so only one report at a time may use them.
enum { MAPS_BUFFER = 262144, MAX_MODULES = 256, MAX_FRAMES = 24, LOG_WAIT_MS = 1000 };

// The paths in s_modules point into this buffer, so overwriting it invalidates the module table
// until read_modules has run again.
static char s_maps[MAPS_BUFFER];
static HostLogSnapshot s_log;

// The facts gathered beforehand.
static struct {
  // exe_stamp is the modification time of the running executable, in seconds, or 0 when stat
  // fails.
  unsigned exe_stamp, arch;
  unsigned long os_major, os_minor, os_build, cpus;
  char brand[64];
  unsigned long long ram_total_mb;
  SDL_version linked;
  char video[64], audio[64];
} s_facts;

// The modules of the last maps read: start and end addresses and the path's place in s_maps.
static struct {
  unsigned long long base, end;
  // Not NUL-terminated: the path ends at its line's newline in s_maps, so use it only together
  // with length.
  const char *path;
  size_t length;
} s_modules[MAX_MODULES];
static int s_module_count;

// Reads until end of file, an error or a full buffer, looping because one read may return only
// part of a /proc file. At most size - 1 bytes are kept, then a NUL, so size must be at least 1. A
// failed open returns 0 and leaves buf untouched.
static size_t read_file(const char *path, char *buf, size_t size) {
  int fd = guest_file_open_fd(path, nullptr);
  if (fd < 0) return 0;
  size_t len = 0;
  while (len + 1 < size) {
    ssize_t n = read(fd, buf + len, size - 1 - len);
    if (n <= 0) break;
    len += (size_t)n;
  }
  close(fd);
  buf[len] = 0;
  return len;
}

// Number parsers of the crash path: the value at *p (hexadecimal or decimal), *p moved past it.
static unsigned long long parse_hex(const char **p) {
  // Stops at the first character that is not a hex digit, with no error: "7f3a-" gives 32570 and
  // leaves *p at the dash. Without any digit the result is 0.
  unsigned long long v = 0;
  const char *c = *p;
  if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) c += 2;
  for (;; c++) {
    int d = *c >= '0' && *c <= '9' ? *c - '0' : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
            : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v << 4 | (unsigned)d;
  }
  *p = c;
  return v;
}
static unsigned long long parse_dec(const char **p) {
  unsigned long long v = 0;
  const char *c = *p;
  for (; *c >= '0' && *c <= '9'; c++) v = v * 10 + (unsigned)(*c - '0');
  *p = c;
  return v;
}
static void skip_spaces(const char **p) {
  while (**p == ' ' || **p == '\t') (*p)++;
}

// Takes the first place where key occurs, which is why callers include the colon. The file counts
// in kB, so the shift by 10 gives MB: "MemTotal: 16384000 kB" becomes 16000. A missing key gives
// 0.
static unsigned long long meminfo_mb(const char *text, const char *key) {
  const char *at = strstr(text, key);
  if (!at) return 0;
  at += strlen(key);
  skip_spaces(&at);
  return parse_dec(&at) >> 10;
}

static unsigned arch_code(const char *machine) {
  if (strcmp(machine, "x86_64") == 0) return 9;
  if (strcmp(machine, "aarch64") == 0) return 12;
  // Matches names such as "i686". The result 0 is also what s_facts.arch holds when uname fails,
  // so a 0 in the report does not prove this case.
  if (machine[0] == 'i' && strstr(machine, "86")) return 0;
  return 0xFFFF;
}

static void cpu_brand(char *out, size_t size) {
  out[0] = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned regs[12];
  // The brand string spans three CPUID leaves of 16 bytes each, 48 in all, and the NUL makes 49. A
  // processor without leaf 0x80000004 leaves the name empty.
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u || size < 49) return;
  for (unsigned leaf = 0; leaf < 3; leaf++)
    __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
  memcpy(out, regs, 48);
  out[48] = 0;
#else
  (void)size;
#endif
}

static void copy_name(char *out, size_t size, const char *name) {
  // SDL returns null for a driver whose subsystem is not up, so a run without sound reports
  // "(none)".
  snprintf(out, size, "%s", name ? name : "(none)");
}

void crash_gather_facts(void) {
  struct stat st;
  s_facts.exe_stamp = stat("/proc/self/exe", &st) == 0 ? (unsigned)st.st_mtime : 0;
  struct utsname u;
  if (uname(&u) == 0) {
    // Scanning stops at the first part that does not fit: "6.8.0-45-generic" gives 6, 8 and 0.
    // Numbers that are not reached keep their earlier value, zero at first.
    sscanf(u.release, "%lu.%lu.%lu", &s_facts.os_major, &s_facts.os_minor, &s_facts.os_build);
    s_facts.arch = arch_code(u.machine);
  }
  s_facts.cpus = (unsigned long)sysconf(_SC_NPROCESSORS_ONLN);
  cpu_brand(s_facts.brand, sizeof s_facts.brand);
  char meminfo[4096];
  read_file("/proc/meminfo", meminfo, sizeof meminfo);
  s_facts.ram_total_mb = meminfo_mb(meminfo, "MemTotal:");
  SDL_GetVersion(&s_facts.linked);
  copy_name(s_facts.video, sizeof s_facts.video, SDL_GetCurrentVideoDriver());
  copy_name(s_facts.audio, sizeof s_facts.audio, SDL_GetCurrentAudioDriver());
}

static void put_version(CrashText *t, unsigned major, unsigned minor, unsigned patch) {
  crash_put_u64(t, major);
  crash_put(t, ".");
  crash_put_u64(t, minor);
  crash_put(t, ".");
  crash_put_u64(t, patch);
}

// A null log means that no snapshot could be had; the names then fall back to "unknown" and "dev",
// while everything else is still written.
static void write_build_os(CrashText *t, const HostLogSnapshot *log) {
  crash_put(t, "  \"build\": {\"game\": \"");
  crash_json_text(t, log ? log->game : "unknown", 128);
  crash_put(t, "\", \"version\": \"");
  crash_json_text(t, log ? log->version : "dev", 128);
  crash_put(t, "\", \"pe_timestamp\": ");
  crash_put_u64(t, s_facts.exe_stamp);
  crash_put(t, "},\n");

  // Read anew for each report because available memory changes, unlike the total. Static storage
  // keeps these 4096 bytes off the stack, which may be the fault handlers' alternate one.
  static char meminfo[4096];
  read_file("/proc/meminfo", meminfo, sizeof meminfo);
  crash_put(t, "  \"os\": {\"platform\": \"linux\", \"version\": \"");
  put_version(t, (unsigned)s_facts.os_major, (unsigned)s_facts.os_minor, (unsigned)s_facts.os_build);
  crash_put(t, "\", \"arch\": ");
  crash_put_u64(t, s_facts.arch);
  crash_put(t, ", \"cpus\": ");
  crash_put_u64(t, s_facts.cpus);
  crash_put(t, ", \"cpu_brand\": \"");
  crash_json_text(t, s_facts.brand, 128);
  crash_put(t, "\", \"ram_total_mb\": ");
  crash_put_u64(t, s_facts.ram_total_mb);
  crash_put(t, ", \"ram_avail_mb\": ");
  crash_put_u64(t, meminfo_mb(meminfo, "MemAvailable:"));
  crash_put(t, "},\n");
}

static void write_sdl(CrashText *t) {
  crash_put(t, "  \"sdl\": {\"compiled\": \"");
  // These are the header's constants at build time; the "linked" version below comes from the
  // library in use, so the two can differ.
  put_version(t, SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL);
  crash_put(t, "\", \"linked\": \"");
  put_version(t, s_facts.linked.major, s_facts.linked.minor, s_facts.linked.patch);
  crash_put(t, "\", \"video_driver\": \"");
  crash_json_text(t, s_facts.video, 64);
  crash_put(t, "\", \"audio_driver\": \"");
  crash_json_text(t, s_facts.audio, 64);
  crash_put(t, "\"},\n");
}

// Mapped files of the process from /proc/self/maps: one module per path, from its lowest
// mapping to the end of its last consecutive one.
static void read_modules(void) {
  s_module_count = 0;
  if (!read_file("/proc/self/maps", s_maps, sizeof s_maps)) return;
  for (const char *line = s_maps; *line;) {
    const char *next = strchr(line, '\n');
    size_t line_length = next ? (size_t)(next - line) : strlen(line);
    const char *p = line;
    unsigned long long lo = parse_hex(&p), hi = 0;
    bool range = *p == '-';
    if (range) {
      p++;
      hi = parse_hex(&p);
    }
    // The first slash starts the path, as the fields before it hold none. Lines without one, such
    // as anonymous memory or "[stack]", are skipped and do not end a run of mappings of the same
    // file.
    const char *path = (const char *)memchr(line, '/', line_length);
    if (range && path) {
      size_t length = line_length - (size_t)(path - line);
      int last = s_module_count - 1;
      if (last >= 0 && s_modules[last].length == length && memcmp(s_modules[last].path, path, length) == 0) {
        s_modules[last].end = hi;
      } else if (s_module_count < MAX_MODULES) {
        s_modules[s_module_count++] = {lo, hi, path, length};
      }
    }
    if (!next) break;
    line = next + 1;
  }
}

static void write_modules(CrashText *t) {
  read_modules();
  crash_put(t, "  \"modules\": [");
  for (int i = 0; i < s_module_count; i++) {
    crash_put(t, i ? ",\n    {\"base\": " : "\n    {\"base\": ");
    crash_put_u64(t, s_modules[i].base);
    crash_put(t, ", \"size\": ");
    crash_put_u64(t, s_modules[i].end - s_modules[i].base);
    crash_put(t, ", \"path\": \"");
    char path[512];
    // The copy gives the path the NUL that crash_json_text needs; a path longer than 511 bytes is
    // cut.
    size_t n = s_modules[i].length < sizeof path - 1 ? s_modules[i].length : sizeof path - 1;
    memcpy(path, s_modules[i].path, n);
    path[n] = 0;
    crash_json_text(t, path, 1024);
    crash_put(t, "\"}");
  }
  crash_put(t, s_module_count ? "\n  ],\n" : "],\n");
}

void host_report_write_json(CrashText *t) {
  bool have_log = host_log_try_snapshot(&s_log, LOG_WAIT_MS);
  write_build_os(t, have_log ? &s_log : nullptr);
  write_sdl(t);
  write_modules(t);
  if (!have_log) {
    // Keeps the member present with an empty list, so the report has the same shape without a log.
    // The fatal message comes from the same snapshot and is left out too.
    crash_put(t, "  \"breadcrumbs\": {\"write_idx\": 0, \"events\": []},\n");
    return;
  }
  crash_put(t, "  \"breadcrumbs\": {\"write_idx\": ");
  crash_put_u64(t, s_log.count);
  crash_put(t, ", \"events\": [");
  for (size_t i = 0; i < s_log.kept; i++) {
    crash_put(t, i ? ",\n    {\"t_ms\": " : "\n    {\"t_ms\": ");
    crash_put_u64(t, s_log.entries[i].ms);
    crash_put(t, ", \"msg\": \"");
    crash_json_text(t, s_log.entries[i].text, 384);
    crash_put(t, "\"}");
  }
  crash_put(t, s_log.kept ? "\n  ]},\n" : "]},\n");
  if (s_log.fatal_flag) {
    crash_put(t, "  \"fatal\": \"");
    crash_json_text(t, s_log.fatal, 1024);
    crash_put(t, "\",\n");
  }
}

// The module that holds an address, for the frames of a stack ("?" when none does).
static void put_module_of(CrashText *t, unsigned long long pc) {
  for (int i = 0; i < s_module_count; i++)
    if (pc >= s_modules[i].base && pc < s_modules[i].end) {
      char path[512];
      size_t n = s_modules[i].length < sizeof path - 1 ? s_modules[i].length : sizeof path - 1;
      memcpy(path, s_modules[i].path, n);
      path[n] = 0;
      crash_json_text(t, path, 512);
      return;
    }
  crash_put(t, "?");
}

static void put_registers(CrashText *t, unsigned long long rip, unsigned long long rsp, unsigned long long rbp) {
  // The leading quote closes the thread's name, which both callers leave open just before this
  // call.
  crash_put(t, "\",\"rip\":");
  crash_put_u64(t, rip);
  crash_put(t, ",\"rsp\":");
  crash_put_u64(t, rsp);
  crash_put(t, ",\"rbp\":");
  crash_put_u64(t, rbp);
}

static void write_own_thread(CrashText *t, int tid, const char *name, const CrashContext *ctx) {
  unsigned long long rip = 0, rsp = 0, rbp = 0;
  bool have_regs = false;
#if defined(__x86_64__)
  // With a fault context the registers are those of the interrupted code, not of the handler now
  // running.
  const ucontext_t *uc = ctx ? (const ucontext_t *)ctx->ucontext : nullptr;
  if (uc) {
    have_regs = true;
    rip = (unsigned long long)uc->uc_mcontext.gregs[REG_RIP];
    rsp = (unsigned long long)uc->uc_mcontext.gregs[REG_RSP];
    rbp = (unsigned long long)uc->uc_mcontext.gregs[REG_RBP];
  }
#else
  (void)ctx;
#endif
  void *frames[MAX_FRAMES];
  // The walk starts here, so the first frames belong to the report code itself even when rip holds
  // the fault's address.
  int n = backtrace(frames, MAX_FRAMES); // its unwinder was loaded at install
  if (!have_regs && n > 0) {
    // Without a context, the registers describe this function: the first frame's address, and its
    // frame address for both rsp and rbp.
    rip = (unsigned long long)(uintptr_t)frames[0];
    rsp = (unsigned long long)(uintptr_t)__builtin_frame_address(0);
    rbp = rsp;
  }
  crash_put(t, "    {\"tid\":");
  crash_put_i64(t, tid);
  crash_put(t, ",\"name\":\"");
  crash_json_text(t, name, 256);
  put_registers(t, rip, rsp, rbp);
  crash_put(t, ",\"frames\":[");
  for (int i = 0; i < n; i++) {
    crash_put(t, i ? ",{\"i\":" : "{\"i\":");
    crash_put_i64(t, i);
    crash_put(t, ",\"pc\":");
    crash_put_u64(t, (unsigned long long)(uintptr_t)frames[i]);
    crash_put(t, ",\"name\":\"?\",\"file\":\"");
    put_module_of(t, (unsigned long long)(uintptr_t)frames[i]);
    crash_put(t, "\",\"line\":0}");
  }
  crash_put(t, "]}");
}

// Builds, for example, "/proc/self/task/1234/comm" without stdio. The longest result, with
// "syscall" as leaf, takes 36 bytes with its NUL and fits the callers' 64.
static void task_path(char *out, size_t size, int tid, const char *leaf) {
  CrashText path;
  crash_text_init(&path, out, size, -1);
  crash_put(&path, "/proc/self/task/");
  crash_put_i64(&path, tid);
  crash_put(&path, "/");
  crash_put(&path, leaf);
  crash_text_cstr(&path);
}

// Another thread: its name and, when it waits in a system call, its stack and program
// counters from /proc/self/task/<tid>/syscall ("nr a1 .. a6 sp pc").
static void write_other_thread(CrashText *t, int tid, const char *name) {
  char path[64], text[256];
  task_path(path, sizeof path, tid, "syscall");
  unsigned long long rsp = 0, rip = 0;
  // The kernel writes "running" for a thread on a processor and a leading -1 for one blocked
  // outside a system call. Neither starts with a digit, so such threads are reported with zero
  // registers.
  if (read_file(path, text, sizeof text) && text[0] >= '0' && text[0] <= '9') {
    const char *p = text;
    parse_dec(&p);
    unsigned long long v[8];
    int got = 0;
    for (; got < 8 && *p == ' '; got++) {
      p++;
      v[got] = parse_hex(&p);
    }
    // After the call number come six arguments, then the stack pointer as v[6] and the program
    // counter as v[7]. A shorter line is not used at all.
    if (got == 8) {
      rsp = v[6];
      rip = v[7];
    }
  }
  crash_put(t, "    {\"tid\":");
  crash_put_i64(t, tid);
  crash_put(t, ",\"name\":\"");
  crash_json_text(t, name, 256);
  put_registers(t, rip, rsp, 0);
  crash_put(t, ",\"frames\":[]}");
}

// Must match the record layout that getdents64 fills in: the name begins at byte 19, right after
// type, and reclen covers the whole record with its padding.
struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

void post_mortem_threads(CrashText *t, const CrashContext *ctx) {
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    crash_put(t, "  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n");
    return;
  }
  crash_put(t, "  \"threads\": [\n");
  int self = platform_thread_id();
  bool first = true;
  alignas(8) char buf[4096];
  for (;;) {
    // The raw system call avoids opendir, which allocates from the heap. Zero means the end of the
    // directory and a negative value an error; either way the list is closed properly with what
    // was found.
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const LinuxDirent64 *d = (const LinuxDirent64 *)(buf + at);
      at += d->reclen;
      // Skips "." and "..", leaving the entries named by thread number.
      if (d->name[0] < '0' || d->name[0] > '9') continue;
      const char *digits = d->name;
      int tid = (int)parse_dec(&digits);
      // Starts empty because read_file leaves it alone when the open fails, as for a thread that
      // has just ended; that thread is still listed, without a name.
      char path[64], name[128] = "";
      task_path(path, sizeof path, tid, "comm");
      size_t len = read_file(path, name, sizeof name);
      if (len && name[len - 1] == '\n') name[len - 1] = 0;
      if (!first) crash_put(t, ",\n");
      first = false;
      if (tid == self) write_own_thread(t, tid, name, ctx);
      else write_other_thread(t, tid, name);
    }
  }
  close(dir);
  // No comma follows, here or in the failure branch above, so nothing may be written after this
  // member but the end of the object.
  crash_put(t, "\n  ]\n");
}

// Writes fixed members that mark these probes as disabled. Each ends in a comma, so another member
// has to follow.
void report_write_disabled_probes(CrashText *t) {
  crash_put(t, "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n");
  crash_put(t, "  \"wram_probes\": {\"disabled\":true},\n");
  crash_put(t, "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
}
