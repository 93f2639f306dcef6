// The 65816 record and its step: power-on state, save block, the NMI, IRQ, WAI and STP
// rules, the interrupt entry, packed P, the system record's register file and the
// interpreter's optional profiles. The step is the hot path: one test for anything
// unusual, one opcode fetch, one base-cycle lookup and one table dispatch.
#include "console/cpu65816.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "console/cpu65816_ops.h"

// The save block is one raw span starting at a, so brk_report has to be its byte 27: six words
// take 0-11, pb and db 12-13, the eight flags 14-21, e 22, irq_line 23, and the rest follow.
static_assert(offsetof(Cpu65816, brk_report) - offsetof(Cpu65816, a) == CPU_REG_BLOCK_SIZE - 1,
              "register block must stay packed");
static_assert(sizeof(CpuRegs) == CPU_REGS_SIZE, "register file must stay packed");
// cpu_step_plain loads these four as one 32-bit word and tells irq_line from the others by its low
// byte.
static_assert(offsetof(Cpu65816, stp) == offsetof(Cpu65816, irq_line) + 3, "the step's four lines lie together");
static_assert(offsetof(CpuRegs, irq_line) == offsetof(Cpu65816, irq_line) - offsetof(Cpu65816, a),
              "register file shares the block's layout");

uint32_t g_cpu_opcode_addr;
CpuProfile g_cpu_profile;

static bool g_profile_switches_read;
uint8_t g_cpu_profiling;
static uint32_t g_profile_steps;        // steps seen by the phase sampler
static uint32_t g_profile_instructions; // instructions seen by the opcode timer

// Unset or empty means off. With zero_means_off a value that starts with 0 is off too; without it
// "0" switches the profile on.
static bool switch_on(const char *name, bool zero_means_off) {
  const char *v = getenv(name);
  if (!v || !v[0]) return false;
  return !(zero_means_off && v[0] == '0');
}

void cpu_profile_read_switches(void) {
  memset(&g_cpu_profile, 0, sizeof g_cpu_profile);
  g_cpu_profile.phase_on = switch_on("VANTORIX_PHASE_MS", false);
  g_cpu_profile.opcode_hist_on = switch_on("VANTORIX_INTERP_OPCODE_HIST", true);
  g_cpu_profiling = g_cpu_profile.phase_on | g_cpu_profile.opcode_hist_on;
  g_profile_steps = 0;
  g_profile_instructions = 0;
  g_profile_switches_read = true;
}

uint64_t host_now_ns(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  // The cast widens tv_sec before the multiplication; in 32 bits the product would overflow from 5
  // seconds on.
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

Cpu65816 *cpu_new(void *ctx, CpuRead8Fn read8, CpuWrite8Fn write8) {
  // Later cores share the global profile and must not clear it.
  if (!g_profile_switches_read) cpu_profile_read_switches();
  // Zeroing leaves map and the 16-bit hooks null until the owner sets them.
  Cpu65816 *cpu = (Cpu65816 *)calloc(1, sizeof(Cpu65816));
  if (!cpu) return nullptr;
  cpu->ctx = ctx;
  cpu->read8 = read8;
  cpu->write8 = write8;
  cpu->brk_report = 1;
  return cpu;
}

void cpu_free(Cpu65816 *cpu) { free(cpu); }

void cpu_reset(Cpu65816 *cpu) {
  cpu->a = cpu->x = cpu->y = 0;
  cpu->s = 0x0100;
  cpu->d = 0;
  cpu->pb = cpu->db = 0;
  cpu->c_flag = cpu->z_flag = cpu->v_flag = cpu->n_flag = cpu->d_flag = 0;
  cpu->i_flag = cpu->x_flag = cpu->m_flag = cpu->e = 1;
  cpu->irq_line = cpu->nmi_pending = cpu->wai = cpu->stp = 0;
  cpu->cycles = 0;
  // The vector is read through the callback even when a page map is set, so read8 must work before
  // reset. Bytes $00 and $80 give PC $8000.
  uint16_t lo = cpu->read8(cpu->ctx, 0xFFFC);
  uint16_t hi = cpu->read8(cpu->ctx, 0xFFFD);
  cpu->pc = (uint16_t)(lo | hi << 8);
}

void cpu_set_brk_report(Cpu65816 *cpu, int on) { cpu->brk_report = on ? 1 : 0; }

void cpu_serialize(Cpu65816 *cpu, StateSerializer *s) {
  s->transfer(s, &cpu->a, CPU_REG_BLOCK_SIZE);
}

void cpu_set_p(Cpu65816 *cpu, uint8_t p) {
  cpu->c_flag = p & 1;
  cpu->z_flag = (p >> 1) & 1;
  cpu->i_flag = (p >> 2) & 1;
  cpu->d_flag = (p >> 3) & 1;
  cpu->x_flag = (p >> 4) & 1;
  cpu->m_flag = (p >> 5) & 1;
  cpu->v_flag = (p >> 6) & 1;
  cpu->n_flag = (p >> 7) & 1;
  // Reads e, so a mode change must store e first, as cpu_op_xce does. Emulation mode overrides
  // bits 4 and 5 of p and turns S $1FF0 into $01F0.
  if (cpu->e) {
    cpu->x_flag = cpu->m_flag = 1;
    cpu->s = (uint16_t)(0x0100 | (cpu->s & 0xFF));
  }
  // The high bytes are lost for good; clearing x_flag later does not bring them back.
  if (cpu->x_flag) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

// Native mode pushes PB, PC and P and costs one cycle more; emulation mode pushes the
// 6502 frame (PC and P, with the break bit clear so handlers can tell BRK apart).
void cpu_interrupt(Cpu65816 *cpu, int is_irq) {
  if (cpu->e) {
    cpu_push16(cpu, cpu->pc);
    cpu_push8(cpu, cpu_pack_p(cpu) & ~0x10);
  } else {
    cpu_push8(cpu, cpu->pb);
    cpu_push16(cpu, cpu->pc);
    cpu_push8(cpu, cpu_pack_p(cpu));
    cpu->cycles++;
  }
  cpu->i_flag = 1;
  cpu->d_flag = 0;
  cpu->pb = 0;
  uint32_t vec = cpu->e ? (is_irq ? 0xFFFE : 0xFFFA) : (is_irq ? 0xFFEE : 0xFFEA);
  cpu->pc = cpu_read_vector(cpu, vec, vec + 1);
}

static void profile_sample(Cpu65816 *cpu, uint32_t n) {
  if (!g_cpu_profile.phase_on || (n & 7) != 0) return;
  uint32_t pc24 = (uint32_t)cpu->pb << 16 | cpu->pc;
  // The top 12 bits of the product give a bucket from 0 to 4095. Addresses can collide, and
  // phase_last_pc names only the latest one.
  uint32_t bucket = (uint32_t)(pc24 * 2654435761u) >> 20;
  g_cpu_profile.phase_hits[bucket]++;
  g_cpu_profile.phase_last_pc[bucket] = pc24;
  g_cpu_profile.phase_samples++;
}

// Everything but a plain instruction: stopped, interrupts, waiting, and profiling.
static __attribute__((noinline)) unsigned step_slow(Cpu65816 *cpu) {
  cpu->cycles = 0;
  if (g_cpu_profiling) profile_sample(cpu, g_profile_steps++);
  if (cpu->stp) return 1;
  if (cpu->nmi_pending) {
    cpu->wai = 0;
    cpu->nmi_pending = 0;
    // Set before the entry, which adds one in native mode: 7 or 8 cycles.
    cpu->cycles = 7;
    cpu_interrupt(cpu, 0);
    return cpu->cycles;
  }
  if (cpu->wai) {
    if (!cpu->irq_line) return 1;
    cpu->wai = 0;
  }
  if (!cpu->i_flag && cpu->irq_line) {
    cpu->irq_line = 0;
    cpu->cycles = 7;
    cpu_interrupt(cpu, 1);
    return cpu->cycles;
  }
  uint32_t addr = (uint32_t)cpu->pb << 16 | cpu->pc;
  g_cpu_opcode_addr = addr;
  uint8_t op = cpu->read8(cpu->ctx, addr);
  cpu->pc++;
  cpu->cycles = g_cpu_base_cycles[op];
  // Times one instruction in 64, so opcode_count holds samples, not executions.
  bool timed = g_cpu_profile.opcode_hist_on && (g_profile_instructions++ & 63) == 0;
  uint64_t t0 = timed ? host_now_ns() : 0;
  g_cpu_ops[op](cpu);
  if (timed) {
    uint64_t ns = host_now_ns() - t0;
    g_cpu_profile.opcode_count[op]++;
    // The cap also bounds the wrapped difference left when the second clock read fails and returns
    // 0.
    g_cpu_profile.opcode_ns[op] += ns > 0xFFFFFFFFu ? 0xFFFFFFFFu : ns;
  }
  return cpu->cycles;
}

unsigned cpu_step(Cpu65816 *cpu) {
  if (__builtin_expect(!cpu_step_plain(cpu), 0)) return step_slow(cpu);
  uint32_t addr = (uint32_t)cpu->pb << 16 | cpu->pc;
  g_cpu_opcode_addr = addr;
  uint8_t op = cpu->read8(cpu->ctx, addr);
  // PC wraps from $FFFF to $0000 without touching PB.
  cpu->pc++;
  // Must precede the dispatch, because handlers add to it, as a taken branch does.
  cpu->cycles = g_cpu_base_cycles[op];
  g_cpu_ops[op](cpu);
  return cpu->cycles;
}

// Call only while cpu_step_plain holds: interrupts, WAI and STP are not checked here.
unsigned cpu_step_fetched(Cpu65816 *cpu, uint8_t op) {
  g_cpu_opcode_addr = (uint32_t)cpu->pb << 16 | cpu->pc;
  cpu->pc++;
  cpu->cycles = g_cpu_base_cycles[op];
  g_cpu_ops[op](cpu);
  return cpu->cycles;
}

CpuRegs *cpu_regs_create(void) { return (CpuRegs *)calloc(1, sizeof(CpuRegs)); }

// Matches cpu_reset's register values, but PC starts at 0 instead of the vector and irq_line is
// left alone.
void cpu_regs_init(CpuRegs *regs) {
  regs->a = regs->x = regs->y = 0;
  regs->s = 0x0100;
  regs->pc = regs->d = 0;
  regs->pb = regs->db = 0;
  regs->c_flag = regs->z_flag = regs->v_flag = regs->n_flag = regs->d_flag = 0;
  regs->i_flag = regs->x_flag = regs->m_flag = regs->e = 1;
}

void cpu_regs_serialize(CpuRegs *regs, StateSerializer *s) {
  s->transfer(s, regs, CPU_REGS_SIZE);
}
