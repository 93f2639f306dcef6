// The 65816 interpreter core: a register record that runs one instruction (or takes one
// interrupt) per step and reaches memory through its owner's page map of plain memory or
// else through the owner's bus callbacks, plus
// CpuRegs, the system record's register file with the same layout. The 28 bytes from a
// through brk_report are the saved register block and stay packed in this order; every
// flag byte holds 0 or 1, and while x_flag is 1 the high bytes of X and Y are 0.
#pragma once
#include <stdint.h>
#include <string.h>

#include "console/serialize.h"

typedef uint8_t (*CpuRead8Fn)(void *ctx, uint32_t addr);
typedef void (*CpuWrite8Fn)(void *ctx, uint32_t addr, uint8_t value);
// Optional 16-bit hooks: return true when they served the access themselves.
typedef bool (*CpuRead16Fn)(void *ctx, uint32_t lo_addr, uint32_t hi_addr, uint16_t *out);
typedef bool (*CpuWrite16Fn)(void *ctx, uint32_t lo_addr, uint32_t hi_addr, uint16_t value,
                             bool rmw);

// Plain memory by 4 KiB page of the 24-bit space, reached by the core without a callback.
// A page with a read (write) pointer, its first byte, is read (written) here; a null
// pointer sends the access to the callbacks. Each access served here does what the
// owner's callback would: one transfer of the page's master cycles (CPU_PAGE_MEMSEL: 6
// while *memsel is set, else 8), the address (24 bits) in *last_access, the byte on
// *open_bus, for a read of a watched page the call of read_watched with the address and
// the byte, and for a write one count in *writes and the call of written with the byte's
// offset from written_base, its old and its new value.
enum : uint8_t { CPU_PAGE_MEMSEL = 1 };
struct CpuPageMap {
  const uint8_t *read[4096];
  uint8_t *write[4096];
  uint8_t cycles[4096];
  uint8_t watched[4096];
  void (*read_watched)(uint32_t address, uint8_t value);
  const uint8_t *memsel;
  uint32_t *transfers;
  uint64_t *bus_cycles;
  uint64_t *writes;
  uint32_t *last_access;
  uint8_t *open_bus;
  const uint8_t *written_base;
  void (*written)(uint32_t offset, uint8_t old_value, uint8_t new_value);
};

struct Cpu65816 {
  void *ctx;
  CpuRead8Fn read8;
  CpuWrite8Fn write8;
  CpuRead16Fn read16;
  CpuWrite16Fn write16;
  const CpuPageMap *map; // null: every access goes through the callbacks
  uint16_t a, x, y, s, pc, d;
  uint8_t pb, db;
  uint8_t c_flag, z_flag, v_flag, n_flag, i_flag, d_flag, x_flag, m_flag;
  uint8_t e;
  uint8_t irq_line;    // held by the owner; cleared when the IRQ is taken
  uint8_t nmi_pending; // set by the owner; cleared when the NMI is taken
  uint8_t wai;
  uint8_t stp;
  uint8_t brk_report;  // allows the architectural-BRK message
  uint8_t cycles;      // CPU cycles of the current step
  uint8_t i_was;       // the I flag the last CLI, REP, PLP or RTI found: set, its own sample kept the IRQ out
};

enum { CPU_REG_BLOCK_SIZE = 28, CPU_REGS_SIZE = 24 };

// The system record's register file: the first 24 bytes of the register block.
struct CpuRegs {
  uint16_t a, x, y, s, pc, d;
  uint8_t pb, db;
  uint8_t c_flag, z_flag, v_flag, n_flag, i_flag, d_flag, x_flag, m_flag;
  uint8_t e;
  uint8_t irq_line;
};

Cpu65816 *cpu_new(void *ctx, CpuRead8Fn read8, CpuWrite8Fn write8); // null on failure
void cpu_free(Cpu65816 *cpu);
void cpu_reset(Cpu65816 *cpu);
void cpu_set_brk_report(Cpu65816 *cpu, int on);
void cpu_serialize(Cpu65816 *cpu, StateSerializer *s);
unsigned cpu_step(Cpu65816 *cpu);            // CPU cycles of the step
extern uint8_t g_cpu_profiling; // a profile is on: every step takes the general path
// True when the next step takes none of the general path's turns (pending interrupt,
// WAI, STP, profiling): it is then the fetch and execution of one opcode.
static inline bool cpu_step_plain(const Cpu65816 *cpu) {
  uint32_t lines; // irq_line, nmi_pending, wai and stp in one load
  memcpy(&lines, &cpu->irq_line, 4);
  return !((lines & 0xFFFFFF00u) | g_cpu_profiling | ((lines & 0xFF) != 0 && !cpu->i_flag));
}
// A plain step whose opcode byte the owner has already read at PB:PC through its own bus.
unsigned cpu_step_fetched(Cpu65816 *cpu, uint8_t op);
void cpu_interrupt(Cpu65816 *cpu, int is_irq); // interrupt entry (is_irq 0: NMI)
// P from the flag bytes (each 0 or 1, stored C Z V N I D X M): one multiply gathers the
// eight bytes' low bits in that order, then V and N move above the others.
static inline uint8_t cpu_pack_p(const Cpu65816 *cpu) {
  uint64_t flags;
  memcpy(&flags, &cpu->c_flag, 8);
  uint8_t g = (uint8_t)((flags * 0x0102040810204080ull) >> 56);
  return (uint8_t)((g & 0x03) | (g >> 2 & 0x3C) | (g & 0x0C) << 4);
}
void cpu_set_p(Cpu65816 *cpu, uint8_t p);

CpuRegs *cpu_regs_create(void); // zeroed, null on failure
void cpu_regs_init(CpuRegs *regs);
void cpu_regs_serialize(CpuRegs *regs, StateSerializer *s);

// Nanoseconds from the high-resolution clock (0 when it is unavailable).
uint64_t host_now_ns(void);

// Address (PB:PC) of the opcode fetched last, for the runtime's write logs.
extern uint32_t g_cpu_opcode_addr;

// In-memory profiles, switched on by VANTORIX_PHASE_MS and VANTORIX_INTERP_OPCODE_HIST.
enum { CPU_PHASE_BUCKETS = 4096 };
struct CpuProfile {
  uint8_t phase_on, opcode_hist_on;
  uint64_t phase_samples;
  uint32_t phase_hits[CPU_PHASE_BUCKETS];
  uint32_t phase_last_pc[CPU_PHASE_BUCKETS];
  uint64_t opcode_count[256];
  uint64_t opcode_ns[256];
};
extern CpuProfile g_cpu_profile;
// Reads both switches again and clears the profiles (cpu_new does it once by itself).
void cpu_profile_read_switches(void);
