// The call-stack tracker and the two write logs. The stack holds borrowed name pointers
// (names must outlive their frames); a push while full only counts an overflow, and pops
// undo overflows before real frames. The logs' switches are read once per process (tests
// may have them read again); a log whose file cannot be opened stays off. Emulation thread
// only; crash handlers read the stack from any thread.
#include "runtime/writelog.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"

RecompCallStack g_recomp_stack;
// Follows the innermost name, even one the full stack refused. Popping an overflow sets it back to
// the last stored name, names[63], until real frames are popped.
const char *g_current_recomp_func = "(none)";

// Call capture.
// Diagnostic reads never go through the bus (no I/O side effects, no open-bus change).
static uint16_t peek16(uint16_t address) {
  // Low byte first: bytes 34 12 read as 1234. The cast wraps the second address, so a word at FFFF
  // takes its high byte from 0000.
  return (uint16_t)(cpu_peek8(address) | cpu_peek8((uint16_t)(address + 1)) << 8);
}

static FILE *s_cap_file;
static int s_cap_switch = -1; // -1 unread, 0 off, 1 on
static int32_t s_cap_max = 3;
// Counts captured calls that wrote something; wlog_call_end raises it, and a call without writes
// does not use up the limit.
static int32_t s_cap_logged;
// Index in names[] of the frame being captured, or -1 when none is. Only one capture runs at a
// time, so matching routines nested inside it add their writes to it.
static int32_t s_cap_depth = -1;
static const char *s_cap_prefix;
static size_t s_cap_prefix_len;
// The captured call's entry registers and progress. They are held here because the CALL line is
// not printed until the first write; header tells whether it has been.
static struct {
  uint16_t a, x, y;
  uint8_t m, xf, db, pb;
  char name[80];
  bool armed, active, header;
} s_call;

// Address-range log.
static int s_addr_switch = -1;
static FILE *s_addr_file;
// Low above high makes an empty window, so no address matches until a setting has been parsed.
static uint16_t s_addr_low = 1, s_addr_high;
static int32_t s_addr_cap = 2000000;
static int32_t s_addr_lines;
static bool s_addr_state;
// -1 means no halt is set, because 0 is a valid work-RAM offset.
static int32_t s_halt_offset = -1;
static uint32_t s_halt_min;

static void capture_read_switches(void) {
  if (s_cap_switch >= 0) return;
  s_cap_switch = 0;
  const char *path = getenv("VANTORIX_WLOG");
  if (path && *path) s_cap_file = fopen(path, "w");
  if (s_cap_file) s_cap_switch = 1;
  const char *max = getenv("VANTORIX_WLOG_MAXCALLS");
  if (max && *max) s_cap_max = (int32_t)strtol(max, nullptr, 10);
}

static void push(const char *name) {
  RecompCallStack *st = &g_recomp_stack;
  if (st->depth >= RECOMP_STACK_DEPTH) {
    if (getenv("VANTORIX_STACK_CAP_ABORT")) {
      fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", st->depth);
      recomp_stack_print();
      fflush(stderr);
      abort();
    }
    st->overflow++;
  } else {
    int index = st->depth;
    st->names[st->depth++] = name;
    // With the capture off, the switch test ends this early and spares the call. An unread switch
    // (-1) passes, and wlog_enabled then reads it.
    if (s_cap_depth == -1 && s_cap_switch != 0 && wlog_enabled()) {
      if (!s_cap_prefix) {
        const char *p = getenv("VANTORIX_WLOG_FUNC_PREFIX");
        s_cap_prefix = p && *p ? p : "vram_payload_handler_M";
        s_cap_prefix_len = strlen(s_cap_prefix);
      }
      if (name && strncmp(name, s_cap_prefix, s_cap_prefix_len) == 0) {
        // Holds the frame's index, not the depth: a routine pushed at depth 5 is stored as 5, and
        // the pop that finds depth 6 ends its capture.
        s_cap_depth = index;
        wlog_call_begin(name);
      }
    }
  }
  g_current_recomp_func = name;
}

void recomp_stack_push(const char *name) { push(name); }
void recomp_stack_push_kind0(const char *name) { push(name); }

void recomp_stack_pop(void) {
  RecompCallStack *st = &g_recomp_stack;
  if (st->overflow > 0) {
    st->overflow--;
  } else if (st->depth >= 1) {
    // With no capture, s_cap_depth + 1 is 0, which the depth of at least 1 here can never equal.
    if (st->depth == s_cap_depth + 1) {
      wlog_call_end();
      s_cap_depth = -1;
    }
    st->depth--;
  }
  g_current_recomp_func = st->depth > 0 ? st->names[st->depth - 1] : "(none)";
}

void recomp_stack_clear(void) {
  // Ends an open capture first, so its EXIT line is still written although its frame will never be
  // popped.
  if (s_cap_depth >= 0) {
    wlog_call_end();
    s_cap_depth = -1;
  }
  g_recomp_stack.depth = 0;
  g_recomp_stack.overflow = 0;
  g_current_recomp_func = "(none)";
}

void recomp_stack_print(void) {
  const RecompCallStack *st = &g_recomp_stack;
  // Clamped because a crash handler may read the stack at any moment, and an index outside names[]
  // would crash it again.
  int depth = st->depth < 0 ? 0 : st->depth > RECOMP_STACK_DEPTH ? RECOMP_STACK_DEPTH : st->depth;
  fprintf(stderr, "Recomp call stack (%d deep):\n", depth);
  for (int i = 0; i < depth; i++) {
    const char *name = st->names[depth - 1 - i];
    fprintf(stderr, "  [%d] %s\n", i, name ? name : "?");
  }
}

bool wlog_enabled(void) {
  capture_read_switches();
  return s_cap_switch == 1 && s_cap_logged < s_cap_max;
}

bool wlog_watches_writes(void) {
  // Settles the address log's switch before it is tested; while unread it is -1 and would count as
  // off.
  wlog_addr_init();
  return (s_call.active && s_cap_file) || s_addr_switch == 1;
}

void wlog_call_begin(const char *name) {
  capture_read_switches();
  if (!s_cap_file) return;
  if (s_cap_logged >= s_cap_max) {
    s_call.active = false;
    return;
  }
  // Taken now because the routine may have changed its registers by the time the first write
  // prints them.
  s_call.a = g_cpu_state.a;
  s_call.x = g_cpu_state.x;
  s_call.y = g_cpu_state.y;
  s_call.m = g_cpu_state.m & 1;
  s_call.xf = g_cpu_state.x_flag & 1;
  s_call.db = g_cpu_state.db;
  s_call.pb = g_cpu_state.pb;
  snprintf(s_call.name, sizeof s_call.name, "%s", name ? name : "(null)");
  s_call.armed = true;
  s_call.active = true;
  s_call.header = false;
}

void wlog_call_write(uint8_t bank, uint16_t address, uint16_t value, int width) {
  if (!s_call.active || !s_cap_file) return;
  if (!s_call.header) {
    fprintf(s_cap_file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n", s_cap_logged,
            s_call.name, s_call.a, s_call.x, s_call.y, s_call.m, s_call.xf, s_call.db, s_call.pb);
    s_call.header = true;
  }
  // Two hex digits per byte of width: value 1234 prints as 34 at width 1 and as 1234 at width 2.
  fprintf(s_cap_file, "%02X:%04X=%0*X w%d\n", bank, address, width * 2, width == 1 ? value & 0xFF : value, width);
}

void wlog_call_end(void) {
  if (!s_call.armed) return;
  s_call.armed = false;
  s_call.active = false;
  // A call that wrote nothing has no CALL line, so it gets no EXIT line and is not counted.
  if (!s_call.header || !s_cap_file) return;
  fprintf(s_cap_file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n", s_cap_logged, g_cpu_state.a,
          g_cpu_state.x, g_cpu_state.y, g_cpu_state.m & 1, g_cpu_state.x_flag & 1, g_cpu_state.db);
  s_cap_logged++;
  fflush(s_cap_file);
}

void wlog_addr_init(void) {
  if (s_addr_switch >= 0) return; // read once per process
  s_addr_switch = 0;
  const char *setting = getenv("VANTORIX_WLOG_ADDR");
  if (!setting || !*setting) return;
  unsigned low = 0, high = 0;
  char path[512] = "";
  // Both bounds are hex and the rest of the line is the path, which may hold colons or spaces:
  // 2100:21FF:out.log logs 2100 to 21FF. All three parts are needed, or the log stays off.
  if (sscanf(setting, "%x:%x:%511[^\n]", &low, &high, path) == 3 && path[0]) {
    s_addr_low = (uint16_t)low;
    s_addr_high = (uint16_t)high;
    s_addr_file = fopen(path, "w");
    // Unbuffered, so lines already logged survive a crash or an abort.
    if (s_addr_file) setvbuf(s_addr_file, nullptr, _IONBF, 0);
  }
  s_addr_switch = s_addr_file ? 1 : 0;
  const char *cap = getenv("VANTORIX_WLOG_ADDR_CAP");
  if (cap && *cap) s_addr_cap = (int32_t)strtol(cap, nullptr, 0);
  s_addr_state = getenv("VANTORIX_WLOG_STATE") != nullptr;
  const char *halt = getenv("VANTORIX_WLOG_ADDR_HALT");
  unsigned at = 0, min = 0;
  if (halt && sscanf(halt, "%x:%x", &at, &min) == 2) {
    s_halt_offset = (int32_t)at;
    s_halt_min = min;
  }
}

void wlog_reread_switches(void) {
  if (s_cap_file) fclose(s_cap_file);
  if (s_addr_file) fclose(s_addr_file);
  s_cap_file = s_addr_file = nullptr;
  s_cap_switch = s_addr_switch = -1;
  s_cap_max = 3;
  s_cap_logged = 0;
  s_cap_depth = -1;
  s_cap_prefix = nullptr;
  // Drops any open capture too; otherwise active would outlive the closed file, and a later end
  // would still find the call armed.
  s_call = {};
  s_addr_low = 1;
  s_addr_high = 0;
  s_addr_cap = 2000000;
  s_addr_lines = 0;
  s_addr_state = false;
  s_halt_offset = -1;
  s_halt_min = 0;
}

static void append_state(void) {
  CpuState *s = &g_cpu_state;
  uint16_t d = s->d;
  // p34 is a 24-bit pointer printed bank first: bytes 00 80 7E from D+34 on give 7E8000.
  // Direct-page addresses wrap at 16 bits.
  fprintf(s_addr_file,
          " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X p38=%04X p3C=%04X "
          "p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X p54=%04X p56=%02X p57=%02X",
          s->a, s->x, s->y, s->s, s->d, s->db, s->m, s->x_flag, g_ibr_current_pc & 0xFFFFFF,
          cpu_peek8((uint16_t)(d + 0x36)), peek16((uint16_t)(d + 0x34)),
          peek16((uint16_t)(d + 0x38)), peek16((uint16_t)(d + 0x3C)),
          peek16((uint16_t)(d + 0x3E)), cpu_peek8((uint16_t)(d + 0x42)),
          cpu_peek8((uint16_t)(d + 0x46)), cpu_peek8((uint16_t)(d + 0x4A)),
          cpu_peek8((uint16_t)(d + 0x4E)), cpu_peek8((uint16_t)(d + 0x52)),
          cpu_peek8((uint16_t)(d + 0x53)), peek16((uint16_t)(d + 0x54)),
          cpu_peek8((uint16_t)(d + 0x56)), cpu_peek8((uint16_t)(d + 0x57)));
}

// The work-RAM offset a write reaches, or -1 when it reaches none.
static int32_t wram_offset(uint8_t bank, uint16_t address) {
  if (bank == 0x7E) return address;
  if (bank == 0x7F) return address + 0x10000;
  // Banks 00-3F and 80-BF mirror the first 8 KB of work RAM, so 00:0010, 80:0010 and 7E:0010 all
  // give offset 10.
  if (!(bank & 0x40) && address <= 0x1FFF) return address;
  return -1;
}

static void halt_test(uint8_t bank, uint16_t address, uint16_t value, int width) {
  int32_t offset = wram_offset(bank, address);
  if (offset < 0) return;
  uint32_t byte;
  // Picks the byte that lands on the watched offset. With a halt at 1001, a 16-bit write of 1234
  // to 7E:1000 tests its high byte, 12.
  if (s_halt_offset == offset) byte = value & 0xFF;
  else if (width == 2 && s_halt_offset == offset + 1) byte = value >> 8;
  else return;
  if (byte < s_halt_min) return;
  fprintf(stderr, "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- exiting for post-mortem\n",
          byte, (long)s_halt_offset, (int)g_frame_counter, g_current_recomp_func ? g_current_recomp_func : "?",
          g_ibr_current_pc & 0xFFFFFF);
  if (g_crash_dump_hook) g_crash_dump_hook(512, stderr);
  fflush(nullptr);
  exit(WLOG_HALT_STATUS);
}

static __attribute__((noinline)) void addr_log(uint8_t bank, uint16_t address, uint16_t value, int width,
                                               const char *via) {
  wlog_addr_init();
  // The bounds are inclusive and compared with the write's first address alone; the bank is not
  // checked, so the window applies in every bank.
  if (s_addr_switch != 1 || address < s_addr_low || address > s_addr_high) return;
  if (s_addr_lines >= s_addr_cap) return;
  s_addr_lines++;
  fprintf(s_addr_file, "f%-6d %02X:%04X=%0*X w%d %s%s%s", (int)g_frame_counter, bank, address, width * 2,
          width == 1 ? value & 0xFF : value, width, g_current_recomp_func ? g_current_recomp_func : "?",
          via ? " via=" : "", via ? via : "");
  if (s_addr_state) append_state();
  fputc('\n', s_addr_file);
  // Comes after the newline so the fatal write's line is complete before the exit. Only logged
  // writes get here: one outside the window or past the line cap cannot halt.
  if (s_halt_offset >= 0) halt_test(bank, address, value, width);
}

void wlog_addr(uint8_t bank, uint16_t address, uint16_t value, int width, const char *via) {
  // An unread switch (-1) goes on to addr_log, which reads the settings, so the first write is not
  // lost.
  if (s_addr_switch == 0) return; // read and off: every write passes here
  addr_log(bank, address, value, width, via);
}

void wlog_addr_emulator_write(uint32_t offset, uint8_t value, const char *tag) {
  // Turns a linear work-RAM offset into a bank and address: 12345 becomes 7F:2345, and 0100
  // becomes 7E:0100.
  wlog_addr(offset > 0xFFFF ? 0x7F : 0x7E, (uint16_t)(offset & 0xFFFF), value, 1, tag);
}

void report_write_unresolved_abandons(FILE *f) {
  // A fixed, empty section. Like the two reports below, it is a JSON fragment ending in a comma,
  // so the caller must supply the enclosing object and a member after it.
  fprintf(f, "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n"
             "    \"overflowed_hits\": %llu,\n    \"sites\": [",
          0ull, 0, 0ull);
  fputs("\n    ]\n  },\n", f);
}

void report_write_stack_balance(FILE *f) {
  fputs("  \"stack_balance\": [],\n", f);
  fputs("  \"stack_balance_disabled\": true,\n", f);
}

void report_write_dispatch_log_stub(FILE *f) {
  fputs("  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n", f);
}
