// The run report's members about the process and its surroundings: build, system, SDL,
// loaded modules, the host log's breadcrumbs and fatal message, and a walk of every
// thread. Facts come from /proc, uname and cpuid, read with plain system calls into static
// buffers so the crash path can use them; other threads give their registers from
// /proc/self/task/*/syscall (their stacks cannot be walked from here).
#include "host/crash.h"

#include <SDL.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "host/log.h"
#include "host/platform.h"

enum { MAPS_BUFFER = 262144, MAX_MODULES = 256, MAX_FRAMES = 24, LOG_WAIT_MS = 1000 };

static char s_maps[MAPS_BUFFER];
static HostLogSnapshot s_log;

static void put_escape(FILE *f, unsigned char c) {
  switch (c) {
  case '\t': fputs("\\t", f); break;
  case '\n': fputs("\\n", f); break;
  case '\r': fputs("\\r", f); break;
  case '"': fputs("\\\"", f); break;
  case '\\': fputs("\\\\", f); break;
  default: fprintf(f, "\\u%04x", c); break;
  }
}

// Length of the valid UTF-8 sequence at p, or 0 when it is not one.
static int utf8_length(const unsigned char *p) {
  int n = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 2 && p[0] < 0xC2) return 0;
  for (int i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

void crash_json_text(FILE *f, const char *text, size_t limit) {
  const unsigned char *p = (const unsigned char *)text;
  size_t used = 0;
  while (*p && used + 6 < limit) {
    int n = utf8_length(p);
    if (n == 1 && (*p < 32 || *p == '"' || *p == '\\')) {
      put_escape(f, *p);
      used += *p < 32 && *p != '\t' && *p != '\n' && *p != '\r' ? 6 : 2;
    } else if (n == 0) {
      fputc('?', f);
      used++;
      n = 1;
    } else {
      if (used + (size_t)n + 6 > limit) break; // never split a character
      fwrite(p, 1, (size_t)n, f);
      used += (size_t)n;
    }
    p += n;
  }
}

static size_t read_file(const char *path, char *buf, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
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

static uint64_t meminfo_mb(const char *text, const char *key) {
  const char *at = strstr(text, key);
  if (!at) return 0;
  return strtoull(at + strlen(key), nullptr, 10) >> 10;
}

static unsigned arch_code(const char *machine) {
  if (strcmp(machine, "x86_64") == 0) return 9;
  if (strcmp(machine, "aarch64") == 0) return 12;
  if (machine[0] == 'i' && strstr(machine, "86")) return 0;
  return 0xFFFF;
}

static void cpu_brand(char *out, size_t size) {
  out[0] = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned regs[12];
  if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u || size < 49) return;
  for (unsigned leaf = 0; leaf < 3; leaf++)
    __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
  memcpy(out, regs, 48);
  out[48] = 0;
#else
  (void)size;
#endif
}

static void write_build_os(FILE *f, const HostLogSnapshot *log) {
  struct stat st;
  unsigned stamp = stat("/proc/self/exe", &st) == 0 ? (unsigned)st.st_mtime : 0;
  fputs("  \"build\": {\"game\": \"", f);
  crash_json_text(f, log ? log->game : "unknown", 128);
  fputs("\", \"version\": \"", f);
  crash_json_text(f, log ? log->version : "dev", 128);
  fprintf(f, "\", \"pe_timestamp\": %u},\n", stamp);

  struct utsname u;
  unsigned long major = 0, minor = 0, build = 0;
  unsigned arch = 0;
  if (uname(&u) == 0) {
    sscanf(u.release, "%lu.%lu.%lu", &major, &minor, &build);
    arch = arch_code(u.machine);
  }
  char brand[64];
  cpu_brand(brand, sizeof brand);
  char meminfo[4096];
  read_file("/proc/meminfo", meminfo, sizeof meminfo);
  fprintf(f, "  \"os\": {\"platform\": \"linux\", \"version\": \"%lu.%lu.%lu\", \"arch\": %u, \"cpus\": %lu, \"cpu_brand\": \"",
          major, minor, build, arch, (unsigned long)sysconf(_SC_NPROCESSORS_ONLN));
  crash_json_text(f, brand, 128);
  fprintf(f, "\", \"ram_total_mb\": %llu, \"ram_avail_mb\": %llu},\n",
          (unsigned long long)meminfo_mb(meminfo, "MemTotal:"),
          (unsigned long long)meminfo_mb(meminfo, "MemAvailable:"));
}

static void write_sdl(FILE *f) {
  SDL_version linked;
  SDL_GetVersion(&linked);
  const char *video = SDL_GetCurrentVideoDriver();
  const char *audio = SDL_GetCurrentAudioDriver();
  fprintf(f, "  \"sdl\": {\"compiled\": \"%u.%u.%u\", \"linked\": \"%u.%u.%u\", \"video_driver\": \"", SDL_MAJOR_VERSION,
          SDL_MINOR_VERSION, SDL_PATCHLEVEL, linked.major, linked.minor, linked.patch);
  crash_json_text(f, video ? video : "(none)", 64);
  fputs("\", \"audio_driver\": \"", f);
  crash_json_text(f, audio ? audio : "(none)", 64);
  fputs("\"},\n", f);
}

// Mapped files of the process from /proc/self/maps: one module per path, from its lowest
// mapping to the end of its last consecutive one.
static void write_modules(FILE *f) {
  if (!read_file("/proc/self/maps", s_maps, sizeof s_maps)) {
    fputs("  \"modules\": [],\n", f);
    return;
  }
  fputs("  \"modules\": [", f);
  int count = 0;
  char *line = s_maps;
  const char *cur_path = nullptr;
  size_t cur_len = 0;
  unsigned long long base = 0, end = 0;
  auto emit = [&]() {
    if (!cur_path || count >= MAX_MODULES) return;
    char path[512];
    size_t n = cur_len < sizeof path - 1 ? cur_len : sizeof path - 1;
    memcpy(path, cur_path, n);
    path[n] = 0;
    fprintf(f, "%s\n    {\"base\": %llu, \"size\": %lu, \"path\": \"", count ? "," : "", base,
            (unsigned long)(end - base));
    crash_json_text(f, path, 1024);
    fputs("\"}", f);
    count++;
  };
  while (*line) {
    char *next = strchr(line, '\n');
    if (next) *next = 0;
    unsigned long long lo = 0, hi = 0;
    char *path = strchr(line, '/');
    if (sscanf(line, "%llx-%llx", &lo, &hi) == 2 && path) {
      size_t len = strlen(path);
      if (cur_path && len == cur_len && memcmp(path, cur_path, len) == 0) {
        end = hi;
      } else {
        emit();
        cur_path = path;
        cur_len = len;
        base = lo;
        end = hi;
      }
    }
    if (!next) break;
    line = next + 1;
  }
  emit();
  fputs(count ? "\n  ],\n" : "],\n", f);
}

void host_report_write_json(FILE *f) {
  bool have_log = host_log_try_snapshot(&s_log, LOG_WAIT_MS);
  write_build_os(f, have_log ? &s_log : nullptr);
  write_sdl(f);
  write_modules(f);
  if (!have_log) {
    fputs("  \"breadcrumbs\": {\"write_idx\": 0, \"events\": []},\n", f);
    return;
  }
  fprintf(f, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", s_log.count);
  for (size_t i = 0; i < s_log.kept; i++) {
    fprintf(f, "%s\n    {\"t_ms\": %u, \"msg\": \"", i ? "," : "", s_log.entries[i].ms);
    crash_json_text(f, s_log.entries[i].text, 384);
    fputs("\"}", f);
  }
  fputs(s_log.kept ? "\n  ]},\n" : "]},\n", f);
  if (s_log.fatal_flag) {
    fputs("  \"fatal\": \"", f);
    crash_json_text(f, s_log.fatal, 1024);
    fputs("\",\n", f);
  }
}

static void write_own_thread(FILE *f, int tid, const char *name, const CrashContext *ctx) {
  unsigned long long rip = 0, rsp = 0, rbp = 0;
  bool have_regs = false;
#if defined(__x86_64__)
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
  int n = backtrace(frames, MAX_FRAMES);
  if (!have_regs && n > 0) {
    rip = (unsigned long long)(uintptr_t)frames[0];
    rsp = (unsigned long long)(uintptr_t)__builtin_frame_address(0);
    rbp = rsp;
  }
  fprintf(f, "    {\"tid\":%d,\"name\":\"", tid);
  crash_json_text(f, name, 256);
  fprintf(f, "\",\"rip\":%llu,\"rsp\":%llu,\"rbp\":%llu,\"frames\":[", rip, rsp, rbp);
  for (int i = 0; i < n; i++) {
    Dl_info info;
    memset(&info, 0, sizeof info);
    bool known = dladdr(frames[i], &info) != 0;
    fprintf(f, "%s{\"i\":%d,\"pc\":%llu,\"name\":\"", i ? "," : "", i, (unsigned long long)(uintptr_t)frames[i]);
    crash_json_text(f, known && info.dli_sname ? info.dli_sname : "?", 256);
    fputs("\",\"file\":\"", f);
    crash_json_text(f, known && info.dli_fname ? info.dli_fname : "?", 512);
    fputs("\",\"line\":0}", f);
  }
  fputs("]}", f);
}

// Another thread: its name and, when it waits in a system call, its stack and program
// counters from /proc/self/task/<tid>/syscall.
static void write_other_thread(FILE *f, int tid, const char *name) {
  char path[64], text[256];
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", tid);
  unsigned long long rsp = 0, rip = 0;
  if (read_file(path, text, sizeof text)) {
    unsigned long long v[8];
    if (sscanf(text, "%*d %llx %llx %llx %llx %llx %llx %llx %llx", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
               &v[6], &v[7]) == 8) {
      rsp = v[6];
      rip = v[7];
    }
  }
  fprintf(f, "    {\"tid\":%d,\"name\":\"", tid);
  crash_json_text(f, name, 256);
  fprintf(f, "\",\"rip\":%llu,\"rsp\":%llu,\"rbp\":0,\"frames\":[]}", rip, rsp);
}

struct LinuxDirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[];
};

void post_mortem_threads(FILE *f, const CrashContext *ctx) {
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    fputs("  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n", f);
    return;
  }
  fputs("  \"threads\": [\n", f);
  int self = platform_thread_id();
  bool first = true;
  alignas(8) char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const LinuxDirent64 *d = (const LinuxDirent64 *)(buf + at);
      at += d->reclen;
      if (d->name[0] < '0' || d->name[0] > '9') continue;
      int tid = atoi(d->name);
      char path[64], name[128] = "";
      snprintf(path, sizeof path, "/proc/self/task/%d/comm", tid);
      size_t len = read_file(path, name, sizeof name);
      if (len && name[len - 1] == '\n') name[len - 1] = 0;
      if (!first) fputs(",\n", f);
      first = false;
      if (tid == self) write_own_thread(f, tid, name, ctx);
      else write_other_thread(f, tid, name);
    }
  }
  close(dir);
  fputs("\n  ]\n", f);
}

void report_write_disabled_probes(FILE *f) {
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", f);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", f);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", f);
}
