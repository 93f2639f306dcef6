// The interpreter bridge's run loop: entry and exit bookkeeping, the per-instruction
// checks (interrupt due, deadline, idle fast-forwards, quiescence), the step through the
// 65816 core, cost accounting in master cycles, the machine's catch-up and DRAM refresh
// after each step (cheap while nothing falls due, exact in every case), where the
// instruction's interrupt sample fell (a line that rose after it or dropped after it, the
// cycle after a DMA, an instruction that clears I), hand-off of calls to compiled bodies
// and the exits. Every exit writes the registers back into the
// CpuState. The private interpreter record lives on the run's stack; nothing is
// allocated per instruction.
#include "runtime/bridge.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/cpu65816_ops.h"
#include "coprocessors/coproc.h"
#include "console/snes.h"
#include "runtime/aot.h"
#include "runtime/bridge_quiet.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/irq_line.h"
#include "runtime/outcalls.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_trace.h"
#include "runtime/coverage.h"
#include "runtime/coverage_files.h"
#include "runtime/writelog.h"
#include "runtime/runtime.h"

int g_ibr_active;
uint32_t g_ibr_current_pc;
uint32_t g_ibr_resume_pc;
uint64_t g_ibr_deadline;
uint32_t g_ibr_external_resume;
int g_ibr_depth, g_ibr_sched_depth;
uint32_t g_cpu_speed_percent = 100;
uint64_t g_ibr_instructions;
uint64_t g_ibr_lean_runs;
uint8_t g_ibr_last_reason;
uint32_t g_ibr_rti_pc;
uint8_t g_ibr_irq_at_deadline;
uint8_t g_ibr_late_interrupt;
uint8_t g_ibr_irq_sampled;

static int s_bounce_override = -1;
static bool s_full_loop; // every run takes the full loop
static uint32_t s_cap_reports; // step-cap reports printed (at most 32)
static uint32_t s_last_cap_pc = 0xFFFFFFFF;

void ibr_set_full_loop(bool on) { s_full_loop = on; }

struct BridgeSwitches {
  int read;
  int32_t step_cap;
  uint64_t flush_thresh;
  bool trace, trap_badpb, bounce;
  bool full_loop;          // VANTORIX_FULL_LOOP: every run takes the full loop
  long pctrace;
  bool wlog_state, dtrace, xce, c2watch, yield_diag, yield_stack;
  bool watch, cyc;         // a PC range was given
  bool step_diag;          // any per-instruction diagnostic is on
  bool every_step;         // a diagnostic that must see every instruction run is on
  bool history;            // a diagnostic that reads the step and edge rings is on
  uint32_t watch_lo, watch_hi, cyc_lo, cyc_hi;
  long watch_frame;        // -1: every frame
};
static BridgeSwitches s_sw;

// A pending yield unwind: the run at owner depth continues at target once the compiled
// body it called returns. The outer yield parameters belong to the innermost yield run.
struct YieldUnwind {
  bool armed;
  uint32_t target;
  int owner;
};
struct YieldParams {
  int32_t pc;
  uint16_t flag_addr;
  uint8_t want;
};
static YieldUnwind s_unwind;
static YieldParams s_outer;
static uint32_t s_yield_diag_lines, s_c2_lines, s_bail_lines;
static uint16_t s_diag_d0, s_diag_s0; // D and S before the step, for the D-trace diagnostic

static bool parse_range(const char *v, uint32_t *lo, uint32_t *hi) {
  unsigned long a, b;
  if (!v || sscanf(v, "%lx-%lx", &a, &b) != 2) return false;
  *lo = (uint32_t)a;
  *hi = (uint32_t)b;
  return true;
}

// The diagnostics that print or count every instruction run: the poll-loop fast-forward,
// which runs a waiting loop's iterations without the interpreter, is off while one is set,
// and its line says so (the instructions run, clock and picture stay the same).
static void note_every_step(void) {
  const struct {
    bool on;
    const char *name;
  } seen[] = {{s_sw.pctrace > 0, "VANTORIX_INTERP_PCTRACE"}, {s_sw.xce, "VANTORIX_XCE_TRACE"},
              {s_sw.dtrace, "VANTORIX_INTERP_DTRACE"},     {s_sw.c2watch, "VANTORIX_C2WATCH"},
              {s_sw.cyc, "VANTORIX_CYC_WATCH"}};
  s_sw.every_step = false;
  for (const auto &d : seen) {
    if (!d.on) continue;
    s_sw.every_step = true;
    fprintf(stderr, "[ibr] %s sees every instruction: the poll-loop fast-forward is off\n", d.name);
  }
}

static void read_switches(void) {
  s_sw.read = 1;
  const char *v = getenv("VANTORIX_INTERP_STEP_CAP");
  s_sw.step_cap = 2000000;
  if (v) {
    long n = strtol(v, nullptr, 10);
    s_sw.step_cap = n < 1001 ? 1000 : (int32_t)(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
  }
  v = getenv("VANTORIX_LLE_APU_FLUSH_THRESH");
  s_sw.flush_thresh = 1024;
  if (v) {
    long n = strtol(v, nullptr, 10);
    s_sw.flush_thresh = n < 1 ? 0 : (uint64_t)n;
  }
  v = getenv("VANTORIX_FULL_LOOP");
  s_sw.full_loop = v && v[0] && v[0] != '0';
  s_sw.trace = getenv("VANTORIX_INTERP_TRACE") != nullptr;
  s_sw.trap_badpb = getenv("VANTORIX_TRAP_BADPB") != nullptr;
  v = getenv("VANTORIX_LLE_BOUNCE");
  s_sw.bounce = !(v && v[0] == '0');
  v = getenv("VANTORIX_INTERP_PCTRACE");
  s_sw.pctrace = v ? strtol(v, nullptr, 10) : 0;
  s_sw.wlog_state = getenv("VANTORIX_WLOG_STATE") != nullptr;
  s_sw.dtrace = getenv("VANTORIX_INTERP_DTRACE") != nullptr;
  s_sw.xce = getenv("VANTORIX_XCE_TRACE") != nullptr;
  s_sw.c2watch = getenv("VANTORIX_C2WATCH") != nullptr;
  s_sw.yield_diag = getenv("VANTORIX_YIELD_DIAG") != nullptr;
  s_sw.yield_stack = getenv("VANTORIX_YIELD_STACK_DIAG") != nullptr;
  s_sw.watch = parse_range(getenv("VANTORIX_IBRWATCH"), &s_sw.watch_lo, &s_sw.watch_hi);
  v = getenv("VANTORIX_IBRWATCH_FRAME");
  s_sw.watch_frame = v ? strtol(v, nullptr, 10) : -1;
  s_sw.cyc = parse_range(getenv("VANTORIX_CYC_WATCH"), &s_sw.cyc_lo, &s_sw.cyc_hi);
  s_sw.step_diag = s_sw.wlog_state || s_sw.dtrace || s_sw.xce || s_sw.c2watch || s_sw.cyc;
  s_sw.history = s_sw.step_diag || s_sw.trace || s_sw.trap_badpb || s_sw.pctrace > 0 || s_sw.watch ||
                 s_sw.yield_diag || s_sw.yield_stack;
  note_every_step();
}

static uint8_t sdd1_reg(uint16_t address) {
  if (!g_snes || !g_snes->cart || !g_snes->cart->sdd1) return 255;
  return sdd1_read(g_snes->cart->sdd1, address);
}

// Diagnostics before an instruction; only reached when one of them is on.
static void diag_before(CpuState *st, const Cpu65816 *c, uint32_t pc24, uint8_t op) {
  if (s_sw.xce && op == 0xFB)
    fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", (int)g_frame_counter, pc24, c->e, c->c_flag, c->s);
  if (s_sw.c2watch && pc24 >= 0xC2FC40 && pc24 <= 0xC2FF00 && s_c2_lines < 3000) {
    s_c2_lines++;
    fprintf(stderr,
            "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
            "r4805=%02X r4806=%02X r4807=%02X\n",
            (int)g_frame_counter, pc24, c->m_flag, c->x_flag, c->e, c->db, c->s, c->a, op, cpu_peek8(pc24 + 1),
            cpu_peek8(pc24 + 2), cpu_peek8(pc24 + 3), sdd1_reg(0x4804), sdd1_reg(0x4805), sdd1_reg(0x4806),
            sdd1_reg(0x4807));
  }
  if (s_sw.wlog_state) ibr_cpu_to_state(c, st);
}

// Diagnostics after an instruction: the D register's changes and the cost of watched PCs.
static void diag_after(const Cpu65816 *c, uint32_t pc24, uint8_t op, uint16_t d0, uint16_t s0, uint32_t cyc,
                       uint64_t delta) {
  if (s_sw.dtrace && c->d != d0)
    fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", (int)g_frame_counter, pc24,
            op, d0, c->d, s0, c->s);
  if (s_sw.cyc && pc24 >= s_sw.cyc_lo && pc24 <= s_sw.cyc_hi)
    fprintf(stderr, "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
            (int)g_frame_counter, pc24, op, (int)cyc, g_ibr_step_transfers, (unsigned long long)g_ibr_step_bus_cycles,
            cyc > g_ibr_step_transfers ? cyc - g_ibr_step_transfers : 0, (unsigned long long)delta);
}

static bool watched_run(uint32_t pc) {
  if (!s_sw.watch || pc < s_sw.watch_lo || pc > s_sw.watch_hi) return false;
  return s_sw.watch_frame < 0 || s_sw.watch_frame == (long)g_frame_counter;
}

// Instruction lengths with 8-bit immediates.
static const uint8_t k_len[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
};

// Edge kind of a control transfer by the opcode that made it.
static uint8_t edge_kind(uint8_t op) {
  switch (op) {
  case 0x00: case 0x02: return IBR_EDGE_VECTOR;
  case 0x10: case 0x30: case 0x50: case 0x70: case 0x80: case 0x82: case 0x90: case 0xB0:
  case 0xD0: case 0xF0: return IBR_EDGE_BRANCH;
  case 0x20: case 0x22: case 0xFC: return IBR_EDGE_CALL;
  case 0x40: case 0x60: case 0x6B: return IBR_EDGE_RETURN;
  case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC: return IBR_EDGE_JUMP;
  default: return IBR_EDGE_EXTERNAL;
  }
}

// Per opcode: 1 accumulator immediate, 2 index immediate, 4 indirect jump, 8 call,
// 16 return (RTS, RTL), 32 RTI, 64 ends on an internal cycle when it has one (the implied
// and accumulator operations, REP, SEP, the branches, RTS and the block moves), 128 may
// clear the I flag (CLI, REP, PLP, RTI).
enum {
  OP_IMM_M = 1, OP_IMM_X = 2, OP_JUMP_IND = 4, OP_CALL = 8, OP_RETURN = 16, OP_RTI = 32, OP_ENDS_INTERNAL = 64,
  OP_CLEARS_I = 128
};
static const uint8_t k_ends_internal[] = {
    0x0A, 0x1A, 0x2A, 0x3A, 0x4A, 0x6A, 0x18, 0x38, 0x58, 0x78, 0xB8, 0xD8, 0xF8, 0x88, 0xC8, 0xCA,
    0xE8, 0xAA, 0xA8, 0x8A, 0x98, 0xBA, 0x9A, 0x9B, 0xBB, 0x1B, 0x3B, 0x5B, 0x7B, 0xEA, 0xFB, 0xEB,
    0xCB, 0xDB, 0xC2, 0xE2, 0x80, 0x82, 0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0, 0x60, 0x44, 0x54};
// Master cycles of emulated time a run may take per step of its cap: more than the
// slowest instruction, so that only steps doing far more than an instruction reach it.
static const uint64_t IBR_CAP_CYCLES_PER_STEP = 64;
static const uint8_t *op_class(void) {
  static uint8_t t[256];
  static bool built;
  if (!built) {
    built = true;
    for (int op = 0; op < 256; op++) {
      if ((op & 0x1F) == 0x09) t[op] |= OP_IMM_M;
      if (op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0) t[op] |= OP_IMM_X;
      if (op == 0x6C || op == 0x7C || op == 0xDC) t[op] |= OP_JUMP_IND;
      if (op == 0x20 || op == 0x22 || op == 0xFC) t[op] |= OP_CALL;
      if (op == 0x60 || op == 0x6B) t[op] |= OP_RETURN;
      if (op == 0x40) t[op] |= OP_RTI;
      if (op == 0x58 || op == 0xC2 || op == 0x28 || op == 0x40) t[op] |= OP_CLEARS_I;
    }
    for (uint8_t op : k_ends_internal) t[op] |= OP_ENDS_INTERNAL;
  }
  return t;
}

static inline uint32_t insn_length(uint8_t op, uint8_t cls, const Cpu65816 *c) {
  return k_len[op] + ((cls & OP_IMM_M) && !c->m_flag) + ((cls & OP_IMM_X) && !c->x_flag);
}

void ibr_state_to_cpu(const CpuState *st, Cpu65816 *c) {
  c->a = st->a;
  c->x = st->x;
  c->y = st->y;
  c->s = st->s;
  c->d = st->d;
  c->db = st->db;
  c->pb = st->pb;
  c->m_flag = st->m & 1;
  c->x_flag = st->x_flag & 1;
  c->e = st->e & 1;
  c->n_flag = st->n & 1;
  c->v_flag = st->v & 1;
  c->z_flag = st->z & 1;
  c->c_flag = st->c & 1;
  c->i_flag = st->i & 1;
  c->d_flag = st->d_flag & 1;
}

void ibr_cpu_to_state(const Cpu65816 *c, CpuState *st) {
  st->a = c->a;
  st->x = c->x;
  st->y = c->y;
  st->s = c->s;
  st->d = c->d;
  st->db = c->db;
  st->pb = c->pb;
  st->m = c->m_flag;
  st->x_flag = c->x_flag;
  st->e = c->e;
  st->n = c->n_flag;
  st->v = c->v_flag;
  st->z = c->z_flag;
  st->c = c->c_flag;
  st->i = c->i_flag;
  st->d_flag = c->d_flag;
  st->p = cpu_pack_p(c);
}

void ibr_reset(void) {
  g_ibr_resume_pc = 0;
  g_ibr_deadline = 0;
  g_ibr_external_resume = 0;
  g_ibr_apu_pending = g_ibr_bus_writes = g_ibr_io_reads = g_ibr_changed_reads = 0;
  g_ibr_step_bus_cycles = g_ibr_offrom_reads = 0;
  g_ibr_step_transfers = g_ibr_in_step = 0;
  memset(g_ibr_read_cache, 0, sizeof g_ibr_read_cache);
}

void ibr_reread_switches(void) {
  s_sw.read = 0;
  s_cap_reports = 0;
  s_last_cap_pc = 0xFFFFFFFF;
  ibr_bus_reset_switches();
  ibr_idle_reset_switches();
}

uint32_t ibr_resume_pc(void) { return g_ibr_resume_pc; }
void ibr_set_deadline(uint64_t clock) { g_ibr_deadline = clock; }

uint32_t ibr_take_external_resume(void) {
  uint32_t v = g_ibr_external_resume;
  g_ibr_external_resume = 0;
  return v;
}

int ibr_set_lle_bounce_mode(int v) {
  s_bounce_override = v < 0 ? -1 : v > 0 ? 1 : 0;
  return s_bounce_override;
}

void ibr_set_resume_pc(uint32_t pc, uint8_t reason, uint16_t s) { ibr_record_resume(pc, s, reason, 0); }

void ibr_exit_to_scheduler(CpuState *st, const Cpu65816 *c, uint32_t pc, int32_t yield_pc, uint8_t reason) {
  if (yield_pc) {
    ibr_record_resume(pc, c->s, reason, 0);
  } else {
    ibr_record_resume_from(s_unwind.armed ? s_unwind.target : 0, pc, c->s, reason, 1);
    s_unwind.armed = true;
    s_unwind.target = pc & 0xFFFFFF;
    s_unwind.owner = g_ibr_depth - 1;
  }
  ibr_cpu_to_state(c, st);
  ibr_apu_catch_up(st);
}

// The interned "interp@$XXXXXX" names of run start PCs; names are never freed.
enum { NAME_SLOTS = 4096 };
struct FrameName {
  uint8_t used;
  uint32_t pc24;
  char name[20];
};
static FrameName s_names[NAME_SLOTS];

static const char *intern_name(uint32_t pc) {
  pc &= 0xFFFFFF;
  uint32_t h = (pc * 2481u) & 0xFFF;
  for (uint32_t i = 0; i < NAME_SLOTS; i++) {
    FrameName *f = &s_names[(h + i) & (NAME_SLOTS - 1)];
    if (f->used && f->pc24 == pc) return f->name;
    if (!f->used) {
      f->used = 1;
      f->pc24 = pc;
      snprintf(f->name, sizeof f->name, "interp@$%06X", pc);
      return f->name;
    }
  }
  return "interp@(table full)";
}

static bool s_cart_chip; // the cartridge has a coprocessor to catch up (set per run)

// The clock at which the running loop next looks past its instruction (refresh, deadline,
// time bound, or at once when a look at the interrupt sample is asked for).
static uint64_t s_event_at;
static bool s_dma_look;
static const uint64_t k_look_at_sample = UINT64_MAX; // a rise later than every clock

void ibr_look_after_step(void) {
  s_dma_look = true;
  s_event_at = 0;
}

// The beam's quick stretch: while the machine stands where the last full catch-up left it
// (master counter, H and the I/O traffic unchanged since) and stays short of the chunk's
// end, catching up only moves H and the counter, as snes_run_cycles_quick would (V, and so
// the vblank flag, stay). Cleared at every run start.
struct QuickStretch {
  uint64_t cycles, room, io; // room: cycles the beam may still move (0: no stretch)
  uint16_t h;
};
static QuickStretch s_quick;

static inline void quick_stretch_note(void) {
  SnesState *s = g_snes;
  s_quick.room = 0;
  if (s->h == 0 || s->autojoy_busy || (!g_irq_timing_off && (s->hirq_enable || s->virq_enable))) return;
  if (s->vblank != (s->v > SNES_NMI_LINE - 1)) return; // the quick step would set it
  uint32_t end = snes_chunk_end(s->v, s->h, true);
  s_quick = {s->master_cycles, end - s->h, g_io_access_count, s->h};
}

static inline __attribute__((always_inline)) void machine_catch_up(CpuState *st) {
  if (!g_snes) return;
  SnesState *s = g_snes;
  uint64_t behind = st->master_clock - s->master_cycles;
  if (behind < s_quick.room && s->master_cycles == s_quick.cycles && s->h == s_quick.h &&
      g_io_access_count == s_quick.io) {
    uint16_t h = (uint16_t)(s->h + behind);
    s->h = h;
    s->master_cycles = st->master_clock;
    s_quick.cycles = st->master_clock;
    s_quick.room -= behind;
    s_quick.h = h;
    return;
  }
  if (st->master_clock > s->master_cycles && behind <= 0xFFFFFFFFu) {
    if (!snes_run_cycles_quick(s, (uint32_t)behind))
      snes_run_cycles(s, (uint32_t)behind); // one timing step, as snes_catch_up's first
  } else if (st->master_clock != s->master_cycles)
    snes_catch_up(s, st->master_clock);
  if (s_cart_chip) cart_catch_up(s->cart, st->master_clock);
  else quick_stretch_note();
}

// DRAM refresh after each step, paid for real only once the clock reaches the next refresh
// point: a step short of it would only move the reference to the clock with the carry
// kept as clock minus the same base. That move is made once, for the last such step,
// when the run ends, unless a payment made after it already moved the reference further.
struct RefreshTrack {
  uint64_t next, pending;
};

static inline void refresh_paid(RefreshTrack *t) {
  uint64_t carry, ref;
  dram_refresh_get(&carry, &ref);
  t->pending = 0;
  bool steady = ref != 0 && ref <= g_cpu_state.master_clock && carry < SNES_MASTER_PER_LINE;
  t->next = steady ? ref - carry + SNES_MASTER_PER_LINE : 0;
}

static inline __attribute__((always_inline)) void refresh_step(RefreshTrack *t) {
  if (g_cpu_state.master_clock < t->next) {
    t->pending = g_cpu_state.master_clock;
    return;
  }
  dram_refresh_apply();
  refresh_paid(t);
}

// The earliest clock at which something falls due after a step: the refresh payment, the
// run's deadline or the step cap's time bound.
static inline uint64_t next_event(const RefreshTrack *t, uint64_t deadline_at, uint64_t clock_cap) {
  uint64_t at = t->next < deadline_at ? t->next : deadline_at;
  return at < clock_cap ? at : clock_cap;
}

static void refresh_settle(const RefreshTrack *t) {
  if (!t->pending) return;
  uint64_t carry, ref;
  dram_refresh_get(&carry, &ref);
  if (ref <= t->pending) dram_refresh_set(t->pending + carry - ref, t->pending);
}

struct RunLocal {
  uint32_t entry;
  uint32_t head[8];
  int head_count;
  uint32_t trace[256];
  long executed;
};


static void report_cap(const RunLocal *r, const Cpu65816 *c, uint32_t last_pc, uint8_t last_op) {
  if (s_cap_reports >= 32) return;
  s_cap_reports++;
  fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
          r->entry, last_pc, last_op, c->m_flag, c->x_flag, c->db, c->s, c->a, 0);
  fprintf(stderr, "[interp_cap] head:");
  for (int i = 0; i < r->head_count; i++) fprintf(stderr, " $%06X/%02X", r->head[i] >> 8, r->head[i] & 0xFF);
  fprintf(stderr, "\n[interp_cap] edges:");
  uint64_t n = g_ibr_edge_count < 8 ? g_ibr_edge_count : 8;
  static const char *const kinds[9] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call", "entry"};
  for (uint64_t k = n; k >= 1; k--) {
    const IbrEdgeRecord *e = &g_ibr_edge_ring[(g_ibr_edge_count - k) % IBR_EDGE_RING];
    fprintf(stderr, " $%06X>$%06X(%s x%u)", e->from, e->to, e->kind <= 8 ? kinds[e->kind] : "?", e->count);
  }
  fprintf(stderr, "\n");
  if (s_sw.trace) {
    interp_trace_bail_dump(r->entry, r->head, r->head_count, r->trace, r->executed);
    interp_edges_dump(64, stderr);
    interp_resume_dump(32, stderr);
  }
  uint32_t pc24 = (uint32_t)c->pb << 16 | c->pc;
  if (pc24 != s_last_cap_pc) {
    s_last_cap_pc = pc24;
    uint8_t op = cpu_peek8(pc24);
    fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc24, op,
            c->m_flag, c->x_flag, c->db, c->a, c->x, c->y, c->s);
    if (op == 0xCD) {
      uint16_t operand = (uint16_t)(cpu_peek8(pc24 + 1) | cpu_peek8(pc24 + 2) << 8);
      fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand, cpu_peek8((uint32_t)c->db << 16 | operand));
    }
  }
}

static inline uint8_t fetch_opcode(CpuState *st, uint32_t pc24) {
  if (const uint8_t *rom = cpu_rom_fast(pc24)) return *rom;
  if ((pc24 >> 17) == 0x3F) return st->wram[pc24 & 0x1FFFF]; // banks $7E and $7F
  return ibr_bus_read8(st, pc24);
}

// The yield checks of one step; true when the run ends here (registers written back).
static bool yield_checks(CpuState *st, Cpu65816 *c, uint32_t pc24, bool own, bool verbose, long executed) {
  if (own && ((pc24 ^ (uint32_t)s_outer.pc) & 0x7FFFFF) == 0) {
    uint8_t flag = cpu_peek8(s_outer.flag_addr);
    if (flag == s_outer.want) {
      ibr_cpu_to_state(c, st);
      ibr_set_resume_pc(pc24, IBR_YIELD_FLAG, c->s);
      ibr_apu_catch_up(st);
      return true;
    }
    bool spin = cpu_peek8(pc24) == 0xAD && cpu_peek8(pc24 + 1) == (uint8_t)s_outer.flag_addr &&
                cpu_peek8(pc24 + 2) == (uint8_t)(s_outer.flag_addr >> 8) && cpu_peek8(pc24 + 3) == 0xD0 &&
                cpu_peek8(pc24 + 4) == 0xFB;
    if (!spin) return false;
    c->m_flag = 1;
    c->db = c->pb;
    if (executed <= 16) return false;
    if (s_sw.yield_diag && s_yield_diag_lines < 64) {
      s_yield_diag_lines++;
      fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n", pc24,
              flag, s_outer.want, c->m_flag, c->x_flag, c->db, c->s, c->a, c->z_flag);
    }
    ibr_cpu_to_state(c, st);
    ibr_apu_catch_up(st);
    return true;
  }
  if (!own && g_ibr_depth > 1 && ((pc24 ^ (uint32_t)s_outer.pc) & 0x7FFFFF) == 0 &&
      cpu_peek8(s_outer.flag_addr) == s_outer.want) {
    ibr_record_resume(pc24, c->s, IBR_NESTED_HANDOFF, 1);
    s_unwind.armed = true;
    s_unwind.target = pc24;
    s_unwind.owner = g_ibr_depth - 1;
    if (verbose)
      fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc24, c->s,
              cpu_peek8(s_outer.flag_addr), s_unwind.owner);
    ibr_cpu_to_state(c, st);
    ibr_apu_catch_up(st);
    return true;
  }
  return false;
}

// What the interrupt sample of the instruction that ran from clock start to clock end
// (cycles CPU cycles, the last internal when ends_internal is set) saw, the sample being
// taken at the first clock of its last cycle: the interrupt due waits for the next
// instruction's sample when its line rose after this one's, or when a look asked for shows
// the sample skipped after a DMA (due: an interrupt stood at it, with the I flag i the
// instruction left); the IRQ is taken all the same when its line stood at the sample and
// the last cycle dropped it.
enum SampleSeen { SAMPLE_IN_TIME, SAMPLE_LATE, SAMPLE_DROPPED };
static __attribute__((noinline)) SampleSeen look_at_sample(const SnesState *m, uint64_t start, uint64_t end,
                                                           uint32_t cycles, bool ends_internal, bool due, bool i) {
  if (s_dma_look) {
    s_dma_look = false;
    if (ibr_dma_skips_sample(cycles, ends_internal)) return due ? SAMPLE_LATE : SAMPLE_IN_TIME;
  }
  uint64_t last = ibr_last_cycle_length(ends_internal);
  uint64_t sample = end > last ? end - last : 0;
  if (!i && !m->timeup && m->irq_drop > start && m->irq_rise <= sample && sample < m->irq_drop) return SAMPLE_DROPPED;
  if (m->line_rise <= start) return SAMPLE_IN_TIME;
  return m->line_rise > sample ? SAMPLE_LATE : SAMPLE_IN_TIME;
}

// STP: every run ends at it, with the CPU stopped until reset for the frame driver to keep
// (an interrupt run hands the stop to the main program as it does at a deadline).
static __attribute__((noinline)) void exit_stopped(CpuState *st, const Cpu65816 *c, int32_t rti_mode) {
  ibr_cpu_to_state(c, st);
  ibr_set_resume_pc((uint32_t)c->pb << 16 | c->pc, IBR_STP, c->s);
  g_ibr_external_resume = IBR_HALT_STP;
  if (rti_mode) g_ibr_irq_at_deadline = 1;
  ibr_apu_catch_up(st);
}

// Full: the instantiation for runs with history, trace, hooks, diagnostics or coverage on;
// the other one has none of their tests in its loop.
template <bool Full>
static uint32_t run_loop(CpuState *st, uint32_t pc, uint16_t s_enter, uint32_t *progress_pc_out,
                         uint32_t *return_pc_out, int32_t yield_pc, int32_t restart_steps,
                         const uint32_t *exit_pcs, int32_t exit_count, int32_t rti_mode, RefreshTrack *refresh) {
  Cpu65816 cpu;
  ibr_cpu_on_bus(&cpu, st);
  // The lean loop's core reaches plain memory through the page map; the full one takes
  // every access through the callbacks, as the reference.
  cpu.map = Full ? nullptr : ibr_page_map(st, ibr_bus_direct_writes());
  ibr_state_to_cpu(st, &cpu);
  cpu.pb = (uint8_t)(pc >> 16);
  cpu.pc = (uint16_t)pc;
  cpu.brk_report = 1;

  const bool sched = yield_pc == -2;
  const bool yielding = yield_pc != 0;
  const bool plain = yield_pc == 0 && !rti_mode;
  const bool own_yield = yielding && !sched;
  const bool yield_checked = own_yield || (plain && s_outer.pc != 0);
  const bool poll_gated = own_yield || (plain && s_outer.pc != 0 && g_ibr_depth > 1);
  IbrPollRing poll;
  if (poll_gated) memset(&poll, 0, sizeof poll);
  const bool verbose = Full && watched_run(pc & 0xFFFFFF);
  if (verbose)
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", (int)g_frame_counter,
            pc & 0xFFFFFF, s_enter, cpu.s);
  RunLocal r;
  r.entry = pc & 0xFFFFFF;
  // The head and executed counts live in registers, written into r for the dumps.
  int head_count = 0;
  long executed = 0;
  ibr_record_edge(0, pc, IBR_EDGE_ENTRY, 0, cpu.s);
  IbrQuietRing *quiet = ibr_quiet_ring(g_ibr_depth);
  if (sched) {
    ibr_quiet_reset(quiet);
    quiet->lazy = !Full;
    quiet->queuing = !Full;
  }
  // Both counters only grow, so their sum moves exactly when either does.
  uint64_t seen_traffic = g_ibr_bus_writes + g_ibr_changed_reads;
  int32_t step = 0;
  // The step cap also bounds the run's emulated time, so that steps which each cost far
  // more than an instruction (a 64 KB DMA on every pass of a loop) end it as soon.
  const int32_t step_cap = s_sw.step_cap;
  const uint64_t clock_cap = st->master_clock + (uint64_t)step_cap * IBR_CAP_CYCLES_PER_STEP;
  // Scheduler and interrupt runs end at the deadline. After a step one compare against the
  // next event tells whether the refresh, the deadline or the time bound needs a look.
  const bool deadline_run = sched || rti_mode;
  uint64_t deadline_at = deadline_run && g_ibr_deadline ? g_ibr_deadline : UINT64_MAX;
  bool deadline_due = st->master_clock >= deadline_at, cap_due = st->master_clock >= clock_cap;
  s_event_at = s_dma_look ? 0 : next_event(refresh, deadline_at, clock_cap);
  uint32_t prev_pc = 0, expect_pc = 0;
  uint8_t prev_op = 0;
  const uint8_t *classes = op_class();
  // The step and edge rings are kept only while something reads them; history also
  // stands for every per-instruction diagnostic. Only hooks, coverage counts and the
  // diagnostics that see every instruction keep poll loops from being skipped.
  const bool history = Full && (s_sw.history || g_coverage_enabled || wlog_enabled());
  const bool hooked = Full && ibr_step_hooked();
  const bool every_step = hooked || (Full && (s_sw.every_step || g_coverage_enabled));
  const bool step_diag = history && s_sw.step_diag;
  const uint32_t speed = g_cpu_speed_percent; // the title changes it between frames only
  const bool speed_scaled = speed != 100 && speed != 0; // one test a step in front of ibr_at_speed
  const bool gated = poll_gated || yield_checked || exit_count > 0;
  const uint8_t exit_cls = OP_JUMP_IND | OP_CALL | (plain ? OP_RETURN : 0) | (rti_mode ? OP_RTI : 0);
  // The opcodes after which the run looks at CLI, REP, PLP, RTI, WAI, STP, the progress
  // report, calls, jumps and returns: WAI and STP are the only instructions that set the
  // core's WAI and STP flags.
  uint8_t after[256];
  for (int k = 0; k < 256; k++)
    after[k] = (classes[k] & (exit_cls | OP_CLEARS_I)) || progress_pc_out || k == 0xCB || k == 0xDB;
  const bool sa1_board = g_snes && g_snes->cart && g_snes->cart->type == CART_SA1 && g_snes->cart->sa1;
  const bool irq_chip = runtime_cart_irq_chip(g_snes);
  // The machine's interrupt lines and their last change; without a machine none is ever up.
  static const SnesState no_machine = {};
  const SnesState *const lines = g_snes ? g_snes : &no_machine;
  const uint64_t *const line_event = &lines->line_event;
  // The interrupt sample needs a look when a line rose or TIMEUP dropped during the
  // instruction, or when a look was asked for: then event points past every clock until
  // the look is made.
  const uint64_t *event = line_event;
  if (g_snes && g_snes->cart) {
    const CartState *c = g_snes->cart;
    s_cart_chip = c->superfx || c->cx4 || c->dsp1 || c->sa1 || c->sdd1;
  }

  for (;;) {
    uint32_t pc24 = (uint32_t)cpu.pb << 16 | cpu.pc;
    if (history && s_sw.pctrace > 0 && step % s_sw.pctrace == 0)
      fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", (long)step, pc24, cpu_peek8(pc24));
    if (hooked) {
      ibr_call_step_hooks(st, &cpu, pc24);
      pc24 = (uint32_t)cpu.pb << 16 | cpu.pc;
    } else {
      kvlo_hook_pc(pc24, cpu.a, cpu.x, cpu.y);
    }

    if (sched) {
      // An interrupt the CPU sampled in the last instruction ends the run here; one that
      // rose after that sample waits for this instruction, with no idle skip before it.
      const bool due = runtime_machine_interrupt_due(lines, irq_chip, cpu.i_flag);
      if (due && executed > 0 && !g_ibr_late_interrupt) {
        ibr_cpu_to_state(&cpu, st);
        ibr_set_resume_pc(pc24, IBR_IRQ_PENDING, cpu.s);
        ibr_apu_catch_up(st);
        return 1;
      }
      if (deadline_due) {
        ibr_cpu_to_state(&cpu, st);
        ibr_set_resume_pc(pc24, g_ibr_irq_sampled ? IBR_IRQ_PENDING : IBR_DEADLINE, cpu.s);
        ibr_apu_catch_up(st);
        return 1;
      }
      if (!due) {
        if ((cpu.pb & 0xF1) == 0xC0) { // the banks of the title's idle loops
          if (cpu.pb == 0xC0 && ibr_d9_fast_forward(st, &cpu)) return 1;
          pc24 = (uint32_t)cpu.pb << 16 | cpu.pc;
          if ((cpu.pb & 0xF1) == 0xC0 && g_snes && !cpu.i_flag && !g_ibr_deadline) ibr_vblank_fast_forward(st, &cpu);
        }
        step += ibr_pollskip_step(st, &cpu, pc24, step, step_cap, clock_cap, [&] { return every_step; },
                                  [&] { refresh_settle(refresh); });
        if (ibr_quiet_check(quiet, &cpu, pc24, step)) {
          ibr_cpu_to_state(&cpu, st);
          ibr_apu_catch_up(st);
          return 1;
        }
      }
    } else if (deadline_due) {
      // An interrupt handler ends at the frame's deadline like the main program; the frame
      // driver resumes it there as the main program, its return frame still on the stack.
      ibr_cpu_to_state(&cpu, st);
      ibr_set_resume_pc(pc24, IBR_DEADLINE, cpu.s);
      g_ibr_irq_at_deadline = 1;
      ibr_apu_catch_up(st);
      return 1;
    }

    if (gated) {
      if (poll_gated && ibr_poll_gate(st, &cpu, &poll, executed ? prev_pc : 0, step, yield_pc)) return 1;
      if (yield_checked && yield_checks(st, &cpu, pc24, own_yield, verbose, executed)) return 1;
      for (int32_t i = 0; i < exit_count; i++) {
        if (((exit_pcs[i] ^ pc24) & 0x7FFFFF) != 0) continue;
        ibr_cpu_to_state(&cpu, st);
        ibr_apu_catch_up(st);
        if (aot_body_available(st, pc24)) aot_try_call(st, pc24, 0);
        return 1;
      }
    }

    // The lean loop reads the opcode from a page of plain memory in the core's map (watched
    // pages keep the callback's bookkeeping); the full loop fetches every opcode through the
    // bus callback, as the reference.
    const uint8_t *code = nullptr;
    if (!Full && cpu.map && !cpu.map->watched[pc24 >> 12]) code = cpu.map->read[pc24 >> 12];
    uint8_t op = code ? code[pc24 & 0xFFF] : fetch_opcode(st, pc24);
    if (head_count < 8) r.head[head_count++] = pc24 << 8 | op;
    const uint8_t cls = classes[op];
    if (history) {
      if (s_sw.trace) r.trace[executed & 255] = pc24 << 8 | op;
      ibr_record_step(pc24, (int32_t)g_frame_counter, cpu.s, op);
      if (executed > 0 && pc24 != expect_pc) ibr_record_edge(prev_pc, pc24, edge_kind(prev_op), prev_op, cpu.s);
      expect_pc = (pc24 & 0xFF0000) | ((pc24 + insn_length(op, cls, &cpu)) & 0xFFFF);
      if (s_sw.trap_badpb && cpu.pb >= 0x40 && cpu.pb <= 0x7D) {
        fprintf(stderr, "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X — corrupted control transfer\n",
                cpu.pb, pc24, op, (int)g_frame_counter, cpu.s);
        interp_trace_bail_dump(r.entry, r.head, head_count, r.trace, executed);
        interp_recent_dump(512, stderr);
        fflush(stderr);
        exit(43);
      }
    }

    g_ibr_in_step = 1;
    g_ibr_current_pc = pc24;
    if (step_diag) {
      s_diag_d0 = cpu.d;
      s_diag_s0 = cpu.s;
      diag_before(st, &cpu, pc24, op);
    }
    st->coproc_clock = st->master_clock;
    const uint64_t clock0 = st->master_clock;
    uint32_t cyc;
    g_ibr_step_bus_cycles = 0;
    g_ibr_step_transfers = 0;
    if (code && cpu_step_plain(&cpu)) {
      cpu_page_charge(cpu.map, pc24); // the opcode's read, as the bus callback charges it
      st->open_bus = op;
      cyc = cpu_step_fetched(&cpu, op);
    } else {
      cyc = cpu_step(&cpu);
    }
    g_ibr_in_step = 0;
    executed++;
    g_ibr_instructions++;

    if (cyc < 1) cyc = 1;
    uint64_t delta = g_ibr_step_bus_cycles + (cyc > g_ibr_step_transfers ? 6ull * (cyc - g_ibr_step_transfers) : 0);
    if (history) {
      if (g_coverage_enabled) coverage_record_cost_cpu(pc24, (uint32_t)(cpu.x_flag | cpu.m_flag << 1), cpu.e, cyc);
      if (step_diag) diag_after(&cpu, pc24, op, s_diag_d0, s_diag_s0, cyc, delta);
    }
    st->cpu_cycles += cyc;
    if (speed_scaled) delta = ibr_at_speed(delta, speed);
    st->master_clock += delta;
    const uint64_t clock1 = st->master_clock;
    if (__builtin_expect(st->master_clock >= s_event_at, 0)) {
      if (s_dma_look) event = &k_look_at_sample;
      refresh_step(refresh);
      deadline_due = st->master_clock >= deadline_at;
      cap_due = st->master_clock >= clock_cap;
      s_event_at = next_event(refresh, deadline_at, clock_cap);
    } else {
      refresh->pending = st->master_clock;
    }
    st->coproc_clock = st->master_clock;
    machine_catch_up(st);
    if (__builtin_expect(*event > clock0, 0)) {
      event = line_event;
      SampleSeen seen = look_at_sample(lines, clock0, clock1, cyc, (cls & OP_ENDS_INTERNAL) && cyc > g_ibr_step_transfers,
                                       runtime_machine_interrupt_due(lines, irq_chip, cpu.i_flag), cpu.i_flag);
      g_ibr_late_interrupt = seen == SAMPLE_LATE;
      if (seen == SAMPLE_DROPPED) { // the run ends at the next boundary, where the IRQ is taken
        g_ibr_irq_sampled = 1;
        deadline_due = deadline_due || deadline_run;
      }
    } else {
      g_ibr_late_interrupt = 0;
    }
    if (!sa1_board || g_apu_master_sync || !g_in_frame) {
      g_ibr_apu_pending += delta;
      if (g_ibr_apu_pending >= s_sw.flush_thresh) ibr_apu_catch_up(st);
    }

    if (sched && g_ibr_bus_writes + g_ibr_changed_reads != seen_traffic) {
      // Inside a frame the unit runs to the caller's time, so paying it here or at the
      // next threshold or port access gives the same sound.
      if (!g_in_frame) ibr_apu_catch_up(st);
      seen_traffic = g_ibr_bus_writes + g_ibr_changed_reads;
      step = 0;
    }
    // CLI, REP, PLP, RTI, WAI, STP, the progress report, calls, jumps and returns: one test
    // in front of their own checks.
    if (after[op]) {
      // The sample of an instruction that clears I took I as it was: an IRQ it lets in waits
      // for the next one.
      if ((cls & OP_CLEARS_I) && cpu.i_was && !cpu.i_flag && !lines->nmi_latch && runtime_machine_irq_line(lines, irq_chip))
        g_ibr_late_interrupt = 1;
      if (op == 0xDB && cpu.stp) {
        exit_stopped(st, &cpu, rti_mode);
        return 1;
      }
      if (cpu.wai) {
        cpu.wai = 0;
        if (yielding) {
          ibr_cpu_to_state(&cpu, st);
          ibr_set_resume_pc((uint32_t)cpu.pb << 16 | cpu.pc, IBR_WAI, cpu.s);
          g_ibr_external_resume = IBR_HALT_WAI;
          ibr_apu_catch_up(st);
          return 1;
        }
      }
      if (rti_mode && op == 0x40) {
        g_ibr_rti_pc = (uint32_t)cpu.pb << 16 | cpu.pc;
        ibr_cpu_to_state(&cpu, st);
        ibr_apu_catch_up(st);
        return 1;
      }
      if (progress_pc_out && step == 0) *progress_pc_out = (uint32_t)cpu.pb << 16 | cpu.pc;

      if (cls & (OP_JUMP_IND | OP_CALL)) {
        uint32_t target = (uint32_t)cpu.pb << 16 | cpu.pc;
        uint32_t mxe = (uint32_t)(cpu.x_flag | cpu.m_flag << 1 | cpu.e << 2);
        bool call = (cls & OP_CALL) != 0;
        bool bounce = !yielding || (s_bounce_override != -1 ? s_bounce_override != 0 : s_sw.bounce);
        bool available = call && aot_body_available(st, target);
        bool body = available && bounce && !ibr_is_interp_target(target);
        if (!body) {
          if (g_coverage_enabled && !available) coverage_record_site(pc24, target, mxe, call ? 3 : 4, 2);
          if (verbose && call)
            fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, pc24, target,
                    cpu.s);
        } else {
          ibr_cpu_to_state(&cpu, st);
          const uint16_t sp_pre = cpu.s;
          if (g_ibr_apu_pending >= s_sw.flush_thresh) ibr_apu_catch_up(st);
          int saved_active = g_ibr_active;
          g_ibr_active = 0;
          ibr_record_edge(pc24, target, IBR_EDGE_AOT_CALL, op, cpu.s);
          g_ibr_current_pc = 0;
          int32_t res = aot_try_call(st, target, op == 0x22 ? 3 : 2);
          g_ibr_active = saved_active;
          ibr_state_to_cpu(st, &cpu);
          if (__builtin_expect(g_ibr_external_resume == IBR_HALT_STP, 0)) { // the body stopped the CPU
            ibr_apu_catch_up(st);
            return 1;
          }
          ibr_bus_begin_run(!Full);
          if (!Full) cpu.map = ibr_page_map(st, ibr_bus_direct_writes());
          deadline_at = deadline_run && g_ibr_deadline ? g_ibr_deadline : UINT64_MAX;
          deadline_due = st->master_clock >= deadline_at;
          cap_due = st->master_clock >= clock_cap;
          s_event_at = s_dma_look ? 0 : next_event(refresh, deadline_at, clock_cap);
          if (verbose)
            fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, pc24,
                    target, sp_pre, res, cpu.s);
          if (s_unwind.armed && res != 0) {
            if (g_ibr_depth != s_unwind.owner) {
              ibr_cpu_to_state(&cpu, st);
              return 1;
            }
            g_ibr_resume_pc = pc24;
            ibr_record_resume(s_unwind.target, cpu.s, IBR_YIELD_UNWIND, 2);
            s_unwind.armed = false;
            cpu.pb = (uint8_t)(s_unwind.target >> 16);
            cpu.pc = (uint16_t)s_unwind.target;
            ibr_record_edge(pc24, s_unwind.target, IBR_EDGE_EXTERNAL, op, cpu.s);
            expect_pc = s_unwind.target;
            if (verbose) {
              fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", s_unwind.target,
                      cpu.s, (uint32_t)yield_pc & 0xFFFFFF, g_ibr_sched_depth, g_ibr_depth);
              if (s_sw.yield_stack && g_frame_counter >= 5390)
                fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                        (int)g_frame_counter, target, sp_pre, cpu.s, s_unwind.target);
            }
          } else if (res == 0 || (res == 1 && (yielding || cpu.s <= s_enter))) {
            uint32_t ret = pc24 + (op == 0x22 ? 4 : 3) + aot_entry_flag(target);
            cpu.pb = (uint8_t)(ret >> 16);
            cpu.pc = (uint16_t)ret;
            expect_pc = (uint32_t)cpu.pb << 16 | cpu.pc;
            if (restart_steps) step = 0;
          } else {
            ibr_cpu_to_state(&cpu, st);
            ibr_apu_catch_up(st);
            if (yielding) {
              if (s_bail_lines < 8) {
                s_bail_lines++;
                fprintf(stderr,
                        "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
                        "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                        res, target, (int)g_frame_counter, pc24, sp_pre, cpu.s, s_enter);
              }
              return 0;
            }
            return g_ibr_depth < 2 ? 1 : (uint32_t)(res + 2);
          }
        }
      } else if ((cls & OP_RETURN) && plain && cpu.s > s_enter) {
        if (verbose)
          fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc24, cpu.s, s_enter, 1);
        if (return_pc_out) *return_pc_out = (uint32_t)cpu.pb << 16 | cpu.pc;
        ibr_cpu_to_state(&cpu, st);
        ibr_apu_catch_up(st);
        return 1;
      }
    }

    prev_pc = pc24;
    prev_op = op;
    if (++step >= step_cap || cap_due) {
      ibr_cpu_to_state(&cpu, st);
      uint32_t next = (uint32_t)cpu.pb << 16 | cpu.pc;
      if (!rti_mode) ibr_set_resume_pc(next, IBR_STEP_CAP, cpu.s);
      r.head_count = head_count;
      r.executed = executed;
      report_cap(&r, &cpu, pc24, op);
      ibr_apu_catch_up(st);
      return 0;
    }
  }
}

static uint32_t run_body(CpuState *st, uint32_t pc, uint16_t s_enter, uint32_t *progress_pc_out,
                         uint32_t *return_pc_out, int32_t yield_pc, int32_t restart_steps,
                         const uint32_t *exit_pcs, int32_t exit_count, int32_t rti_mode) {
  RefreshTrack refresh;
  refresh_paid(&refresh);
  s_quick.room = 0;
  if (!s_sw.read) read_switches();
  const bool full =
      s_sw.history || g_coverage_enabled || wlog_enabled() || ibr_step_hooked() || s_full_loop || s_sw.full_loop;
  g_ibr_lean_runs += !full;
  ibr_bus_begin_run(!full);
  uint32_t result = (full ? run_loop<true> : run_loop<false>)(st, pc, s_enter, progress_pc_out, return_pc_out,
                                                             yield_pc, restart_steps, exit_pcs, exit_count,
                                                             rti_mode, &refresh);
  refresh_settle(&refresh);
  ibr_bus_end_run();
  return result;
}

uint32_t interp_bridge(CpuState *state, uint32_t pc, uint16_t s_enter, uint32_t *progress_pc_out,
                       uint32_t *return_pc_out, int32_t yield_pc, uint16_t yield_flag_addr,
                       uint8_t yield_want, int32_t restart_steps, const uint32_t *exit_pcs,
                       int32_t exit_count, int32_t rti_mode) {
  int saved_active = g_ibr_active;
  g_ibr_active = 1;
  if (yield_pc) g_ibr_sched_depth++;
  YieldParams saved_outer = s_outer;
  if (yield_pc && yield_pc != -2) s_outer = {yield_pc, yield_flag_addr, yield_want};
  g_ibr_depth++;
  const char *saved_name = g_current_recomp_func;
  const char *name = intern_name(pc);
  g_current_recomp_func = name;
  recomp_stack_push_kind0(name);
  uint32_t result = run_body(state, pc, s_enter, progress_pc_out, return_pc_out, yield_pc, restart_steps,
                             exit_pcs, exit_count, rti_mode);
  g_ibr_current_pc = 0;
  recomp_stack_pop();
  g_ibr_depth--;
  g_current_recomp_func = saved_name;
  s_outer = saved_outer;
  if (yield_pc) {
    g_ibr_sched_depth--;
    if (s_unwind.armed) {
      s_unwind.armed = false;
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n", s_unwind.target);
    }
  }
  g_ibr_active = saved_active;
  return result;
}

uint32_t interp_bridge_run_main(CpuState *state, uint32_t pc) {
  return interp_bridge(state, pc, state->s, nullptr, nullptr, -2, 0, 0, 0, nullptr, 0, 0);
}

uint32_t interp_bridge_run_irq(CpuState *state, uint32_t pc) {
  g_ibr_irq_at_deadline = 0;
  return interp_bridge(state, pc, state->s, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}
