// The bridge's idle checks, made before an instruction: in scheduler runs the d9 idle loop
// and the VBLANK-status polls of this title's ROM, whose waits are skipped in one clock
// jump (the generic poll-loop fast-forward leaves their PCs to them), and quiescence,
// which ends a run whose whole state repeated with no write and no volatile read in
// between (its per-step check lives in bridge_quiet.h); in yield runs the poll gate. Code
// is inspected with side-effect-free peeks.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/snes.h"
#include "runtime/bridge.h"
#include "runtime/bridge_pollskip.h"
#include "runtime/bridge_quiet.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

enum { QUIET_DEPTHS = 8 };

static IbrQuietRing s_rings[QUIET_DEPTHS];
static int s_switches_read;
static bool s_d9_on, s_vff_on, s_vff_log, s_poll_on;
static int s_d9_code = -1; // -1 unknown, 0 not matched, 1 matched

static bool switch_off(const char *name) {
  const char *v = getenv(name);
  return v && v[0] && v[0] != '0';
}

static void read_switches(void) {
  s_switches_read = 1;
  s_d9_on = !switch_off("VANTORIX_NO_D9FF");
  s_vff_on = !switch_off("VANTORIX_NO_VBLANK_FF");
  s_vff_log = switch_off("VANTORIX_VFF_LOG");
  s_poll_on = !switch_off("VANTORIX_NO_POLLGATE");
}

void ibr_idle_reset_switches(void) {
  s_switches_read = 0;
  s_d9_code = -1;
  ibr_pollskip_reset_switches();
}

static inline void machine_catch_up(CpuState *st) {
  st->coproc_clock = st->master_clock;
  snes_catch_up(g_snes, st->master_clock);
  if (g_snes->cart) cart_catch_up(g_snes->cart, st->master_clock);
}

static inline void charge(CpuState *st, int cpu, int master) {
  st->cpu_cycles += cpu;
  st->master_clock += (uint64_t)master;
  g_ibr_apu_pending += (uint64_t)master;
  machine_catch_up(st);
}

static inline bool irq_due(const Cpu65816 *cpu) { return !cpu->i_flag && g_snes->timeup; }
static inline bool past_deadline(const CpuState *st) {
  return g_ibr_deadline && st->master_clock >= g_ibr_deadline;
}

static int d9_exit(CpuState *st, Cpu65816 *cpu, uint16_t pc, uint8_t reason) {
  cpu->pc = pc;
  ibr_cpu_to_state(cpu, st);
  ibr_set_resume_pc(0xC00000u | pc, reason, cpu->s);
  ibr_apu_catch_up(st);
  return 1;
}

int ibr_d9_fast_forward(CpuState *st, Cpu65816 *cpu) {
  if (!s_switches_read) read_switches();
  if (!s_d9_on || !g_snes || cpu->i_flag || !cpu->m_flag || cpu->e || cpu->d != 0 || cpu->pb != 0xC0 ||
      (cpu->pc != 0x84B2 && cpu->pc != 0x84B4) || g_snes->virq_enable != 1 || g_snes->vtime != 216)
    return 0;
  if (s_d9_code < 0) {
    s_d9_code = cpu_peek8(0xC084B2) == 0xA5 && cpu_peek8(0xC084B3) == 0xD9 && cpu_peek8(0xC084B4) == 0xF0 &&
                cpu_peek8(0xC084B5) == 0xFC;
  }
  if (!s_d9_code) return 0;
  for (;;) {
    if (irq_due(cpu)) return d9_exit(st, cpu, cpu->pc, IBR_D9_IRQ);
    if (past_deadline(st)) return d9_exit(st, cpu, cpu->pc, IBR_D9_DEADLINE);
    if (cpu->pc == 0x84B4) {
      if (cpu->z_flag) {
        charge(st, 3, 18);
        cpu->pc = 0x84B2;
      } else {
        charge(st, 2, 12);
        cpu->pc = 0x84B6;
        return 0;
      }
      continue;
    }
    st->cpu_cycles += 3;
    st->master_clock += 18;
    g_ibr_apu_pending += 18;
    uint8_t v = g_ram[0xD9];
    cpu->a = (uint16_t)((cpu->a & 0xFF00) | v);
    cpu->z_flag = v == 0;
    cpu->n_flag = v >> 7;
    machine_catch_up(st);
    if (irq_due(cpu)) return d9_exit(st, cpu, 0x84B4, IBR_D9_IRQ);
    if (past_deadline(st)) return d9_exit(st, cpu, 0x84B4, IBR_D9_DEADLINE);
    if (cpu->z_flag) {
      charge(st, 3, 18);
      cpu->pc = 0x84B2;
    } else {
      charge(st, 2, 12);
      cpu->pc = 0x84B6;
      return 0;
    }
  }
}

static const uint32_t k_vff_pcs[] = {
    0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
    0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
    0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};

static bool vff_pc(uint32_t pc24) {
  for (uint32_t p : k_vff_pcs)
    if (p == pc24) return true;
  return false;
}

bool ibr_idle_pc(uint32_t pc24) {
  if ((pc24 & 0xF10000) != 0xC00000) return false;
  return pc24 == 0xC084B2 || pc24 == 0xC084B4 || vff_pc(pc24);
}

void ibr_vblank_fast_forward(CpuState *st, Cpu65816 *cpu) {
  if (!s_switches_read) read_switches();
  uint32_t pc24 = (uint32_t)cpu->pb << 16 | cpu->pc;
  if ((cpu->pb & 0xF1) != 0xC0 || !vff_pc(pc24)) return;
  uint64_t clock = st->master_clock;
  if (s_vff_log)
    fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            (int)g_frame_counter, pc24, (unsigned long long)clock, (unsigned long long)(clock % 357368),
            g_snes->v, g_snes->h, (unsigned long long)g_snes->master_cycles,
            (unsigned long long)g_ibr_apu_pending);
  if (!s_vff_on || g_frame_counter <= 10 || g_snes->hirq_enable) return;
  uint64_t cost;
  uint32_t next;
  if (cpu_peek8(pc24) == 0xAD && cpu_peek8(pc24 + 1) == 0x12 && cpu_peek8(pc24 + 2) == 0x42) {
    cost = 42;
    next = pc24 + 3;
  } else if (cpu_peek8(pc24) == 0xAF && cpu_peek8(pc24 + 1) == 0x12 && cpu_peek8(pc24 + 2) == 0x42) {
    cost = 48;
    next = pc24 + 4;
  } else {
    return;
  }
  uint8_t branch = cpu_peek8(next);
  uint64_t pos = clock % 357368, target = clock;
  uint32_t v = g_snes->v, vtime = g_snes->vtime;
  if (branch == 0x10 && v >= 1 && v <= 224) {
    if (g_snes->virq_enable && v < vtime && vtime < 225) {
      uint64_t irq_at = (uint64_t)vtime * 1364;
      if (pos < irq_at && irq_at - pos - 1 >= cost) target = clock + (irq_at - pos - 1) / cost * cost;
    } else if (306900 > pos && 306900 - pos >= cost) {
      target = clock + (306900 - pos + cost - 1) / cost * cost;
    }
  } else if (branch == 0x30 && v >= 225 && v <= 261) {
    if ((!g_snes->virq_enable || vtime < v || vtime > 261) && 357368 - pos >= cost)
      target = clock + (357368 - pos) / cost * cost;
  }
  if (target <= clock) return;
  uint64_t skip = target - clock;
  if (s_vff_log)
    fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n",
            (int)g_frame_counter, pc24, (unsigned long long)clock, v, g_snes->h,
            (unsigned long long)g_ibr_deadline, (unsigned long long)target, (unsigned long long)skip);
  uint64_t owed = g_ibr_apu_pending + skip;
  for (int i = 0; i < 64 && owed; i++) {
    uint64_t chunk = owed < 188220 ? owed : 188220;
    g_ibr_apu_pending = chunk;
    ibr_apu_catch_up(st);
    owed -= chunk;
  }
  g_ibr_apu_pending = owed;
  st->master_clock = target;
  machine_catch_up(st);
}

bool ibr_poll_gate_on(void) {
  if (!s_switches_read) read_switches();
  return s_poll_on;
}

static bool stable_poll(const Cpu65816 *cpu, IbrPollRing *ring, uint32_t pc24, uint32_t prev_pc, int32_t step) {
  uint32_t back = (prev_pc & 0xFFFF) - (pc24 & 0xFFFF);
  if ((prev_pc >> 16) != (pc24 >> 16) || (prev_pc & 0xFFFF) <= (pc24 & 0xFFFF) || back > 64) return false;
  const uint8_t *regs = ibr_quiet_regs(cpu);
  IbrPollSnapshot *same_pc = nullptr;
  for (IbrPollSnapshot &q : ring->slot) {
    if (!q.used || q.pc24 != pc24) continue;
    if (step - q.step <= QUIET_WINDOW && q.bus_writes == g_ibr_bus_writes && q.offrom_reads == g_ibr_offrom_reads &&
        memcmp(q.regs, regs, sizeof q.regs) == 0)
      return true;
    same_pc = &q;
  }
  IbrPollSnapshot *q = same_pc ? same_pc : &ring->slot[ring->next++ & 3];
  memcpy(q->regs, regs, sizeof q->regs);
  q->used = 1;
  q->pc24 = pc24;
  q->bus_writes = g_ibr_bus_writes;
  q->offrom_reads = g_ibr_offrom_reads;
  q->step = step;
  return false;
}

// LDA $4218; BNE +5; LDA $4219 before a BEQ back into the loop.
static bool joypad_wait(const Cpu65816 *cpu, uint32_t pc24, uint32_t *target) {
  static const uint8_t k_code[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
  if (!cpu->z_flag || cpu_peek8(pc24) != 0xF0) return false;
  int8_t offset = (int8_t)cpu_peek8(pc24 + 1);
  if (offset >= 0) return false;
  uint16_t pc = (uint16_t)pc24;
  for (int i = 0; i < 8; i++)
    if (cpu_peek8((pc24 & 0xFF0000) | (uint16_t)(pc - 8 + i)) != k_code[i]) return false;
  *target = (pc24 & 0xFF0000) | (uint16_t)(pc + 2 + offset);
  return true;
}

int ibr_poll_gate(CpuState *st, Cpu65816 *cpu, IbrPollRing *ring, uint32_t prev_pc, int32_t step, int32_t yield_pc) {
  if (!ibr_poll_gate_on()) return 0;
  uint32_t pc24 = (uint32_t)cpu->pb << 16 | cpu->pc, target;
  if (prev_pc && stable_poll(cpu, ring, pc24, prev_pc, step)) {
    ibr_exit_to_scheduler(st, cpu, pc24, yield_pc, IBR_STABLE_POLL);
    return 1;
  }
  if (joypad_wait(cpu, pc24, &target)) {
    ibr_exit_to_scheduler(st, cpu, target, yield_pc, IBR_JOYPAD_WAIT);
    return 1;
  }
  return 0;
}

IbrQuietRing *ibr_quiet_ring(int depth) {
  if (depth < 0) depth = 0;
  return &s_rings[depth < QUIET_DEPTHS ? depth : QUIET_DEPTHS - 1];
}

void ibr_quiet_reset(IbrQuietRing *ring) { memset(ring, 0, sizeof(*ring)); }

