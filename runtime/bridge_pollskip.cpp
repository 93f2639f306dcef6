// The exact poll-loop fast-forward (see bridge_pollskip.h): the head snapshots and the
// measured iteration, the replay of one iteration on a copy of the register record over
// a bus that serves ROM and work RAM by peeks and $4210-$4212 by prediction, the moment
// up to which those inputs hold, and the jump in whole iterations with its charges.
#include "runtime/bridge_pollskip.h"

#include <stdlib.h>
#include <string.h>

#include "console/cart.h"
#include "console/snes.h"
#include "runtime/bridge_quiet.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

IbrPollWatch g_ibr_poll = {0, -1, 0, {0}, 0};
uint64_t g_ibr_pollskip_instructions, g_ibr_pollskip_skips;

static_assert((int)POLLSKIP_REGS == (int)QUIET_REGS, "the watch keeps the quiescence ring's register block");

enum : uint64_t { NEVER = ~0ull };
enum : uint8_t { READ_4210 = 1, READ_4211 = 2, READ_4212 = 4 };

bool ibr_pollskip_on(void) {
  if (g_ibr_poll.on < 0) {
    const char *v = getenv("VANTORIX_NO_POLLSKIP");
    g_ibr_poll.on = !(v && v[0] && v[0] != '0');
  }
  return g_ibr_poll.on > 0;
}

// One iteration as the replay saw it: the PCs and register blocks before each
// instruction, its raw master cycles (before refresh) and CPU cycles, and the registers read.
struct Iteration {
  uint32_t n;
  uint32_t pcs[POLLSKIP_LENGTH];
  uint8_t regs[POLLSKIP_LENGTH][QUIET_REGS];
  uint64_t master, cycles;
  uint8_t reads;
};

// The machine as the interpreter left it before an instruction: no coprocessor to catch
// up or to raise an interrupt, inside a frame (the audio unit follows the clock), beam
// caught up. Such a loop is held (never quiescent) whatever watches the run.
static bool steady(const CpuState *st) {
  if (!g_snes || !g_in_frame || g_snes->master_cycles != st->master_clock) return false;
  const CartState *c = g_snes->cart;
  return !(c && (c->superfx || c->cx4 || c->dsp1 || c->sa1 || c->sdd1));
}

// A held loop is skipped only while no profile counts the steps.
static bool eligible(const CpuState *st) { return steady(st) && !g_cpu_profiling; }

struct Sandbox {
  CpuState *st;
  uint32_t transfers;
  uint64_t bus_cycles;
  uint8_t open_bus, reads;
  bool bad, raised; // raised: it would read a flag that stands raised
};

static inline bool wram_address(uint32_t a) {
  uint8_t bank = (uint8_t)(a >> 16);
  return bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && (uint16_t)a < 0x2000);
}

static inline uint8_t wram_peek(const CpuState *st, uint32_t a) {
  uint8_t bank = (uint8_t)(a >> 16);
  return st->wram[(bank == 0x7F ? 0x10000u : 0) + (uint16_t)a];
}

// $4210-$4212 as a read would return them now, with the data bus showing through the
// undriven bits; a read that would clear a raised flag is refused.
static uint8_t predict(Sandbox *s, uint16_t a) {
  const SnesState *g = g_snes;
  switch (a) {
  case 0x4210:
    if (g->nmi_flag || g->in_nmi) s->bad = s->raised = true;
    s->reads |= READ_4210;
    return (uint8_t)(0x02 | (s->open_bus & 0x70));
  case 0x4211:
    if (g->timeup) s->bad = s->raised = true;
    s->reads |= READ_4211;
    return (uint8_t)(s->open_bus & 0x7F);
  default:
    s->reads |= READ_4212;
    return (uint8_t)(((g->vblank || g->v >= SNES_NMI_LINE) ? 0x80 : 0) | (g->h > 1023 ? 0x40 : 0) |
                     (g->autojoy_busy ? 0x01 : 0) | (s->open_bus & 0x3E));
  }
}

static uint8_t sandbox_read8(void *ctx, uint32_t a) {
  Sandbox *s = (Sandbox *)ctx;
  a &= 0xFFFFFF;
  s->transfers++;
  s->bus_cycles += cpu_access_cycles(a);
  uint16_t off = (uint16_t)a;
  uint8_t v;
  if (const uint8_t *rom = cpu_rom_fast(a)) v = *rom;
  else if (wram_address(a)) v = wram_peek(s->st, a);
  else if (!(a & 0x400000) && off >= 0x4210 && off <= 0x4212) v = predict(s, off);
  else {
    s->bad = true;
    v = 0;
  }
  s->open_bus = v;
  return v;
}

static void sandbox_write8(void *ctx, uint32_t, uint8_t) { ((Sandbox *)ctx)->bad = true; }
static bool sandbox_read16(void *, uint32_t, uint32_t, uint16_t *) { return false; }
static bool sandbox_write16(void *ctx, uint32_t, uint32_t, uint16_t, bool) {
  ((Sandbox *)ctx)->bad = true;
  return true;
}

// Opcodes a replay never runs: BRK, COP, WDM, WAI, STP.
static inline bool refused_opcode(uint8_t op) {
  return op == 0x00 || op == 0x02 || op == 0x42 || op == 0xCB || op == 0xDB;
}

// Replays one iteration from the record's state; true when it comes back to the same PC
// and registers within POLLSKIP_LENGTH instructions having read only what it may. raised,
// when given, tells whether it stopped at a read of a flag that stands raised.
static bool replay(const Cpu65816 *real, CpuState *st, Iteration *it, bool *raised = nullptr) {
  if (real->irq_line || real->nmi_pending || real->wai || real->stp) return false;
  Sandbox s = {st, 0, 0, st->open_bus, 0, false, false};
  Cpu65816 c = *real;
  c.ctx = &s;
  c.read8 = sandbox_read8;
  c.write8 = sandbox_write8;
  c.read16 = sandbox_read16;
  c.write16 = sandbox_write16;
  c.map = nullptr;
  const uint32_t start = (uint32_t)c.pb << 16 | c.pc;
  const uint32_t opcode_addr = g_cpu_opcode_addr;
  const uint8_t profiling = g_cpu_profiling; // the replay's steps are no steps of the run
  g_cpu_profiling = 0;
  it->master = it->cycles = 0;
  bool closed = false;
  for (it->n = 0; it->n < POLLSKIP_LENGTH && !closed;) {
    uint32_t pc = (uint32_t)c.pb << 16 | c.pc;
    const uint8_t *rom = cpu_rom_fast(pc);
    if (!rom && !wram_address(pc)) break;
    if (refused_opcode(rom ? *rom : wram_peek(st, pc)) || ibr_idle_pc(pc)) break;
    it->pcs[it->n] = pc;
    memcpy(it->regs[it->n], ibr_quiet_regs(&c), QUIET_REGS);
    it->n++;
    s.transfers = 0;
    s.bus_cycles = 0;
    uint32_t cyc = cpu_step(&c);
    if (s.bad || c.wai || c.stp) break;
    if (cyc < 1) cyc = 1;
    uint64_t delta = s.bus_cycles + (cyc > s.transfers ? 6ull * (cyc - s.transfers) : 0);
    it->master += ibr_at_speed(delta, g_cpu_speed_percent);
    it->cycles += cyc;
    closed = ((uint32_t)c.pb << 16 | c.pc) == start && memcmp(ibr_quiet_regs(&c), it->regs[0], QUIET_REGS) == 0;
  }
  g_cpu_opcode_addr = opcode_addr;
  g_cpu_profiling = profiling;
  it->reads = s.reads;
  if (raised) *raised = s.raised;
  return closed && !s.bad && it->master > 0;
}

// Master cycles from now during which everything the iteration reads, the IRQ line and
// the beam's events stay as they are.
static uint64_t stable_window(const SnesState *g, uint8_t reads) {
  uint64_t w = NEVER;
  if (!g_irq_timing_off && (g->hirq_enable || g->virq_enable)) w = snes_irq_distance(g, true);
  if ((reads & READ_4212) || !g->hdma_off_in_cpu_pass) {
    uint64_t edge = g->h < SNES_HDMA_POINT ? SNES_HDMA_POINT - g->h : SNES_MASTER_PER_LINE - g->h;
    if (edge < w) w = edge;
  }
  if ((reads & READ_4212) && g->autojoy_busy && g->autojoy_busy < w) w = g->autojoy_busy;
  if (reads & READ_4210) {
    uint64_t nmi = snes_cycles_until_line(g, SNES_NMI_LINE);
    if (nmi < w) w = nmi;
  }
  return w;
}

// The states of the last replayed loop, which the quiescence ring leaves alone while the
// clock is inside the window the replay held for and nothing was written.
struct Holding {
  bool valid;
  Iteration it;
  const SnesState *machine;
  uint64_t generation, from, until, writes, changed;
};
static Holding s_hold;

static void hold(const Iteration &it, uint64_t clock) {
  uint64_t w = stable_window(g_snes, it.reads);
  s_hold.valid = true;
  s_hold.it = it;
  s_hold.machine = g_snes;
  s_hold.generation = g_state_generation;
  s_hold.from = clock;
  s_hold.until = w == NEVER ? NEVER : clock + w;
  s_hold.writes = g_ibr_bus_writes;
  s_hold.changed = g_ibr_changed_reads;
}

static bool held(const Cpu65816 *cpu, uint64_t clock) {
  if (!s_hold.valid || s_hold.machine != g_snes || s_hold.generation != g_state_generation ||
      s_hold.writes != g_ibr_bus_writes || s_hold.changed != g_ibr_changed_reads || clock < s_hold.from ||
      clock >= s_hold.until)
    return false;
  uint32_t pc = (uint32_t)cpu->pb << 16 | cpu->pc;
  for (uint32_t i = 0; i < s_hold.it.n; i++)
    if (s_hold.it.pcs[i] == pc && memcmp(s_hold.it.regs[i], ibr_quiet_regs(cpu), QUIET_REGS) == 0) return true;
  return false;
}

bool ibr_pollskip_holds(const Cpu65816 *cpu) {
  CpuState *st = (CpuState *)cpu->ctx;
  if (!st || !steady(st)) return false;
  if (held(cpu, st->master_clock)) return true;
  Iteration it;
  bool raised;
  // A loop whose next pass reads a flag that rose is no longer waiting: it sees the flag.
  if (!replay(cpu, st, &it, &raised)) return raised;
  hold(it, st->master_clock);
  return true;
}

// What the interpreter had counted when it stood at the head.
struct HeadSnapshot {
  bool valid;
  int32_t step;
  uint64_t clock, cpu_cycles, carry;
  uint64_t changed, io_reads, offrom, io_access, port_access;
};
static HeadSnapshot s_snap;

static void take_snapshot(const CpuState *st, int32_t step) {
  uint64_t carry, ref;
  dram_refresh_get(&carry, &ref);
  s_snap.valid = ref == st->master_clock && g_snes && g_snes->master_cycles == st->master_clock;
  s_snap.step = step;
  s_snap.clock = st->master_clock;
  s_snap.cpu_cycles = st->cpu_cycles;
  s_snap.carry = carry;
  s_snap.changed = g_ibr_changed_reads;
  s_snap.io_reads = g_ibr_io_reads;
  s_snap.offrom = g_ibr_offrom_reads;
  s_snap.io_access = g_io_access_count;
  s_snap.port_access = g_apu_port_access_count;
}

// The raw master cycles of the iteration since the snapshot (the refresh taken out), or 0
// when it is not one clean iteration of under a line.
static uint64_t measured_master(const CpuState *st) {
  uint64_t carry, ref;
  dram_refresh_get(&carry, &ref);
  uint64_t spent = st->master_clock - s_snap.clock;
  if (ref != st->master_clock || spent >= SNES_MASTER_PER_LINE) return 0;
  if (carry >= s_snap.carry && spent == carry - s_snap.carry) return spent;
  if (spent > SNES_REFRESH_CYCLES && carry + SNES_MASTER_PER_LINE - s_snap.carry == spent)
    return spent - SNES_REFRESH_CYCLES;
  return 0;
}

// Master cycles k whole iterations take from a refresh carry, refresh included.
static inline uint64_t span_of(uint64_t k, uint64_t master, uint64_t carry) {
  uint64_t raw = k * master;
  return raw + dram_refresh_count(carry + raw) * SNES_REFRESH_CYCLES;
}

int32_t ibr_pollskip_head(CpuState *st, Cpu65816 *cpu, uint32_t pc24, int32_t step, int32_t step_cap,
                          uint64_t clock_cap) {
  if (!ibr_pollskip_on()) return 0;
  IbrPollWatch *w = &g_ibr_poll;
  const uint8_t *regs = ibr_quiet_regs(cpu);
  if (pc24 != w->head || memcmp(w->regs, regs, POLLSKIP_REGS) != 0) {
    w->head = pc24;
    memcpy(w->regs, regs, POLLSKIP_REGS);
    s_snap.valid = false;
    return 0;
  }
  if (!s_snap.valid) {
    take_snapshot(st, step);
    return 0;
  }
  const int32_t n = step - s_snap.step;
  bool same = n >= 1 && n <= POLLSKIP_LENGTH && g_ibr_changed_reads == s_snap.changed &&
              g_apu_port_access_count == s_snap.port_access && g_snes && g_snes->master_cycles == st->master_clock;
  uint64_t master = same ? measured_master(st) : 0;
  Iteration it;
  if (!master || !eligible(st) || !replay(cpu, st, &it) || it.n != (uint32_t)n || it.master != master ||
      it.cycles != st->cpu_cycles - s_snap.cpu_cycles) {
    take_snapshot(st, step);
    return 0;
  }
  hold(it, st->master_clock);

  // The last iteration skipped ends before the first moment an input may change, the
  // deadline and the run's caps; the one that crosses it is interpreted.
  const uint64_t c0 = st->master_clock;
  uint64_t limit = clock_cap;
  if (g_ibr_deadline && g_ibr_deadline < limit) limit = g_ibr_deadline;
  uint64_t window = stable_window(g_snes, it.reads);
  if (window != NEVER && c0 + window < limit) limit = c0 + window;
  uint64_t carry, ref;
  dram_refresh_get(&carry, &ref);
  uint64_t lo = 0, hi = limit > c0 ? (limit - c0 - 1) / master : 0;
  if (step_cap - 1 - step < 0) hi = 0;
  else if (hi > (uint64_t)(step_cap - 1 - step) / (uint64_t)n) hi = (uint64_t)(step_cap - 1 - step) / (uint64_t)n;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo + 1) / 2;
    if (c0 + span_of(mid, master, carry) < limit) lo = mid;
    else hi = mid - 1;
  }
  const uint64_t k = lo;
  const uint64_t io_reads = g_ibr_io_reads - s_snap.io_reads, offrom = g_ibr_offrom_reads - s_snap.offrom;
  const uint64_t io_access = g_io_access_count - s_snap.io_access;
  take_snapshot(st, step);
  if (k == 0) return 0;

  const uint64_t raw = k * master, span = span_of(k, master, carry);
  st->master_clock = c0 + span;
  dram_refresh_set((carry + span) % SNES_MASTER_PER_LINE, st->master_clock);
  st->cpu_cycles += k * it.cycles;
  g_ibr_instructions += k * (uint64_t)n;
  g_ibr_io_reads += k * io_reads;
  g_ibr_offrom_reads += k * offrom;
  g_io_access_count += k * io_access;
  g_ibr_pollskip_instructions += k * (uint64_t)n;
  g_ibr_pollskip_skips++;
  // A loop without volatile reads leaves the quiescence ring as its last steps would have.
  if (!io_reads) {
    IbrQuietRing *ring = ibr_quiet_ring(g_ibr_depth);
    const uint64_t steps = k * (uint64_t)n;
    for (uint64_t i = steps > QUIET_SLOTS ? steps - QUIET_SLOTS : 0; i < steps; i++) {
      uint32_t p = (uint32_t)(i % (uint64_t)n);
      ibr_quiet_note(ring, it.regs[p], it.pcs[p], step + (int32_t)i);
    }
  }
  st->coproc_clock = st->master_clock;
  snes_catch_up(g_snes, st->master_clock);
  g_ibr_apu_pending += raw;
  ibr_apu_catch_up(st);
  s_snap.valid = false;
  return (int32_t)(k * (uint64_t)n);
}

void ibr_pollskip_reset_switches(void) {
  g_ibr_poll.on = -1;
  g_ibr_poll.head = 0;
  s_snap.valid = false;
  s_hold.valid = false;
}
