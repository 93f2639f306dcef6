// The system record: the one emulated console. It owns the register file, the audio
// unit, the picture unit, the DMA unit and the cartridge, points at the 128 KB work RAM,
// and keeps the console's time: the 64-bit master-cycle counter and the beam (H in master
// cycles across a line, 0..1363; V in lines, 0..261). The fields from h to rddiv are the
// timing block of save states and must stay in this order.
#pragma once
#include <stdint.h>

struct CpuRegs;
struct ApuState;
struct PpuState;
struct DmaState;
struct CartState;

enum {
  SNES_MASTER_PER_LINE = 1364,
  SNES_LINES_PER_FRAME = 262,
  SNES_MASTER_PER_FRAME = 357368,
  SNES_MASTER_PER_SECOND = 21477272,
  SNES_HDMA_POINT = 1024,
  SNES_NMI_LINE = 225,
  SNES_AUTOJOY_CYCLES = 4224,
  SNES_WRAM_SIZE = 131072,
};

struct SnesState {
  CpuRegs *cpu_regs;
  ApuState *apu;
  PpuState *ppu;
  DmaState *dma;
  CartState *cart;
  uint16_t pad_port1;
  uint16_t pad_port2;
  uint8_t serial_strobe;
  uint8_t serial_count1;
  uint8_t serial_count2;
  uint16_t latched_pad1;
  uint16_t latched_pad2;
  uint8_t present_skip;
  uint32_t wram_port_addr;
  uint8_t *ram;
  uint8_t nmi_flag;
  uint64_t master_cycles;
  // Timing block of save states, from here to rddiv.
  uint16_t h;
  uint16_t v;
  double apu_debt;
  uint8_t hirq_enable;
  uint8_t virq_enable;
  uint8_t nmi_enable;
  uint16_t htime;
  uint16_t vtime;
  uint8_t in_nmi;
  uint8_t timeup;
  int32_t irqs_fired;
  int32_t silent_frames;
  uint16_t silent_vtime;
  uint8_t fired_this_frame;
  int32_t missed_irqs;
  uint32_t last_missed_key;
  uint16_t missed_line;
  uint16_t missed_lateness;
  int32_t late_vtime_writes;
  uint16_t late_vtime_value;
  uint16_t late_vtime_line;
  uint8_t muldiv_kind;    // the multiply/divide unit's running operation (MULDIV_*)
  uint8_t muldiv_steps;   // its steps still to run
  uint32_t muldiv_shift;  // the shifted operand it adds or subtracts
  uint8_t spare[14];
  uint8_t vblank;
  uint8_t hdma_off_in_cpu_pass;
  uint8_t autojoy_enable;
  uint16_t autojoy_busy;
  uint8_t wrio_bit7;
  uint8_t wrmpya;
  uint16_t rdmpy;
  uint16_t wrdiv;
  uint16_t rddiv;
  // Not saved: the clocks (CPU cycles, master cycles) at which the unit last stepped.
  uint64_t muldiv_cycle, muldiv_master;
};

// Takes over the charge of a $420B transfer (advances the running CPU's clock).
typedef void (*SnesDmaCostHook)(SnesState *snes, uint32_t master_cycles);
// Observes every work-RAM byte the system bus writes; tag names the path
// ("snes_write", "snes_write_mirror", "wmdata").
typedef void (*SnesWramWriteHook)(uint32_t offset, uint8_t value, const char *tag);

extern SnesState *g_snes;          // the one machine, set by the runtime
extern PpuState *g_ppu;            // the main picture unit, target of B-bus accesses
extern uint8_t g_irq_timing_off;   // when set, timing steps evaluate no H/V IRQs
extern SnesDmaCostHook g_dma_cost_hook;
extern SnesWramWriteHook g_wram_write_hook;
extern uint8_t g_hdmaen_last;      // last byte written to $420C

SnesState *snes_new(uint8_t *ram);
void snes_machine_reset(SnesState *snes, bool clear_ram);
void snes_set_hdma_in_cpu_pass(SnesState *snes, bool on);
void snes_set_irq_timing(bool on);
void snes_set_dma_cost_hook(SnesDmaCostHook hook);
void snes_set_wram_write_hook(SnesWramWriteHook hook);

// Moves the beam up to n master cycles (stopping early at an IRQ point) and returns the
// cycles consumed; events == 0 suppresses HDMA and IRQs. The master counter is untouched.
uint32_t snes_timing_step(SnesState *snes, uint32_t n, int events);
uint32_t snes_run_cycles(SnesState *snes, uint32_t n);
// snes_run_cycles's common case in line: the beam stays inside its chunk, no auto-joypad
// count runs and no H/V IRQ is armed. False (state untouched) leaves it to snes_run_cycles.
static inline bool snes_run_cycles_quick(SnesState *snes, uint32_t n) {
  uint32_t h = snes->h, v = snes->v;
  uint32_t end = (v < SNES_NMI_LINE && h < SNES_HDMA_POINT) ? SNES_HDMA_POINT : SNES_MASTER_PER_LINE;
  if (h == 0 || n >= end - h || snes->autojoy_busy) return false;
  if (!g_irq_timing_off && (snes->hirq_enable || snes->virq_enable)) return false;
  snes->h = (uint16_t)(h + n);
  snes->vblank = v > SNES_NMI_LINE - 1;
  snes->master_cycles += n;
  return true;
}
void snes_catch_up(SnesState *snes, uint64_t target);
uint32_t snes_cycles_until_line(const SnesState *snes, int line);
uint32_t snes_cycles_until_irq(const SnesState *snes);
double snes_apu_catch_up(SnesState *snes);

// The timing side of the CPU registers: the $4212 read's beam nudge and the master-cycle
// charge of a $420B write with value v (made before the transfer starts).
void snes_hvbjoy_advance(SnesState *snes);
uint32_t snes_dma_cost(const SnesState *snes, uint8_t v);
void snes_charge_dma(SnesState *snes, uint8_t v);
