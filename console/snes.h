// The system record: the one emulated console. It owns the register file, the audio
// unit, the picture unit, the DMA unit and the cartridge, points at the 128 KB work RAM,
// and keeps the console's time: the 64-bit master-cycle counter and the beam (H in master
// cycles across a line, 0..1363; V in lines, 0..261). The fields from h to rddiv are the
// timing block of save states and must stay in this order. The H counter runs 340 dots a
// line, each 4 master cycles long but dots 323 and 327, which take 6.
#pragma once
#include <stdint.h>

struct CpuRegs;
struct ApuState;
struct PpuState;
struct DmaState;
struct CartState;

enum {
  SNES_MASTER_PER_LINE = 1364,
  SNES_REFRESH_CYCLES = 40, // master cycles the CPU halts once a line for the work RAM's refresh
  SNES_LINES_PER_FRAME = 262,
  SNES_MASTER_PER_FRAME = 357368,
  SNES_MASTER_PER_SECOND = 21477272,
  SNES_HDMA_POINT = 1024,
  SNES_NMI_LINE = 225,
  SNES_AUTOJOY_CYCLES = 4224,
  SNES_WRAM_SIZE = 131072,
  SNES_DOTS_PER_LINE = 340,
  // Where the CPU's interrupt check sees the H/V IRQ: 18 master cycles from the start of the
  // HTIME dot, 14 into the line for HTIME 0 and for a V-IRQ alone. TIMEUP rises 4 cycles
  // earlier, but a $4211 read takes its byte 4 cycles before its access ends, so the flag is
  // kept at the same point and read at the access's end.
  SNES_IRQ_LAG = 18,
  SNES_IRQ_LAG_LINE = 14,
  SNES_NMI_H = 6,       // master cycles into line 225 at which vblank's NMI reaches the CPU (and RDNMI)
  SNES_FLAG_HOLD = 4,   // master cycles after TIMEUP or RDNMI rises during which a read leaves it set
  SNES_READ_LEAD = 4,   // master cycles before its access ends at which a read takes its byte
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
  uint8_t muldiv_running;  // the multiply/divide unit's running operations (MULDIV_* bits)
  uint8_t divide_steps;    // the division's steps still to run
  uint32_t divide_shift;   // its right shifter: the divisor it subtracts
  uint8_t nmi_latch;       // vblank's NMI reached the CPU and was not taken yet
  uint8_t multiply_steps;  // the multiply's steps still to run
  uint16_t multiply_shift; // its left shifter: the multiplicand it adds
  uint8_t spare[10];
  uint8_t vblank;
  uint8_t hdma_off_in_cpu_pass;
  uint8_t autojoy_enable;
  uint16_t autojoy_busy;
  uint8_t wrio_bit7;
  uint8_t wrmpya;
  uint16_t rdmpy;
  uint16_t wrdiv;
  uint16_t rddiv;
  // Not saved: the CPU cycle through which the unit has stepped and the master clock at
  // which it last caught up.
  uint64_t muldiv_cycle, muldiv_master;
  // Not saved: the master counts at which TIMEUP last rose from clear, at which it or the
  // NMI latch last did, at which RDNMI's flag last rose, at which TIMEUP last dropped while
  // set, and at which the last of those rises and that drop happened (a loaded image starts
  // them all at 0).
  uint64_t irq_rise, line_rise, nmi_rise, irq_drop, line_event;
  // Not saved: catch-ups asked to move the machine back in time, which it refuses (each
  // one a caller that ran ahead of the beam or fell behind it).
  uint32_t clock_faults;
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

// The master cycle of the line at which a dot of the H counter begins, and the dot that
// holds master cycle h of the line.
static inline uint32_t snes_dot_start(uint32_t dot) { return 4 * dot + (dot > 323) * 2 + (dot > 327) * 2; }
static inline uint32_t snes_dot_at(uint32_t h) {
  if (h < 1292) return h / 4;
  if (h < 1298) return 323;
  if (h < 1310) return 324 + (h - 1298) / 4;
  if (h < 1316) return 327;
  return 328 + (h - 1316) / 4;
}

// The master cycle of its line in which the IRQ of H counter position htime (0..339; 0 for
// a V-IRQ alone) rises: the beam past it, from the SNES_IRQ_LAG point on, sees it. It may
// lie past the line's end.
static inline uint32_t snes_irq_cycle(uint32_t htime) {
  return htime ? snes_dot_start(htime) + SNES_IRQ_LAG - 1 : SNES_IRQ_LAG_LINE - 1;
}

// Where the armed H/V IRQ raises TIMEUP: the line (-1: every line) and the master cycle in
// it (snes_irq_cycle, on the next line when that falls past the line's end); a V-IRQ alone
// counts as HTIME 0 on line VTIME. False when nothing is armed.
static inline bool snes_irq_arm(const SnesState *snes, int *line, uint32_t *at) {
  if (!snes->hirq_enable) {
    if (!snes->virq_enable || snes->vtime >= SNES_LINES_PER_FRAME) return false;
    *line = snes->vtime;
    *at = snes_irq_cycle(0);
    return true;
  }
  if (snes->htime >= SNES_DOTS_PER_LINE) return false;
  uint32_t m = snes_irq_cycle(snes->htime);
  int l = -1;
  if (snes->virq_enable) {
    if (snes->vtime >= SNES_LINES_PER_FRAME) return false;
    l = snes->vtime;
  }
  if (m >= SNES_MASTER_PER_LINE) {
    m -= SNES_MASTER_PER_LINE;
    if (l >= 0) l = (l + 1) % SNES_LINES_PER_FRAME;
  }
  *line = l;
  *at = m;
  return true;
}

// Master cycles from the beam to the next armed IRQ point (0 when the beam stands on it
// and at_point counts, else the next one); UINT64_MAX when none is armed.
uint64_t snes_irq_distance(const SnesState *snes, bool at_point);

// Raises the NMI latch, which the CPU sees from master count at (vblank's flag with NMI
// enabled).
static inline void snes_raise_nmi(SnesState *snes, uint64_t at) {
  if (snes->nmi_latch) return;
  snes->nmi_latch = 1;
  snes->line_rise = snes->line_event = at;
}

// Raises TIMEUP, which the CPU sees from master count at, and counts the IRQ.
static inline void snes_raise_timeup(SnesState *snes, uint64_t at) {
  if (!snes->timeup) snes->irq_rise = snes->line_rise = snes->line_event = at;
  snes->timeup = 1;
  snes->irqs_fired++;
  snes->fired_this_frame = 1;
}

// Clears TIMEUP at master count at (a $4211 read or both IRQs disabled); a drop of a set
// flag is noted, since the CPU may have sampled the line before it.
static inline void snes_drop_timeup(SnesState *snes, uint64_t at) {
  if (!snes->timeup) return;
  snes->timeup = 0;
  snes->irq_drop = snes->line_event = at;
}

// Where the beam's chunk that starts at (h, v) ends: the HDMA point of a visible line (with
// hdma), the point of line 225 at which vblank's NMI flag rises, or the line's end.
static inline uint32_t snes_chunk_end(uint32_t v, uint32_t h, bool hdma) {
  if (v < SNES_NMI_LINE) return hdma && h < SNES_HDMA_POINT ? SNES_HDMA_POINT : SNES_MASTER_PER_LINE;
  return v == SNES_NMI_LINE && h < SNES_NMI_H ? SNES_NMI_H : SNES_MASTER_PER_LINE;
}

// Master cycles from the beam to the point where vblank's NMI flag rises, when that lies
// ahead on line 225 with NMI enabled; 0 otherwise.
static inline uint32_t snes_cycles_until_nmi(const SnesState *snes) {
  if (!snes->nmi_enable || snes->v != SNES_NMI_LINE || snes->h >= SNES_NMI_H) return 0;
  return SNES_NMI_H - snes->h;
}

// Moves the beam up to n master cycles (stopping early at an IRQ point) and returns the
// cycles consumed; events == 0 suppresses HDMA and IRQs. The master counter is untouched.
uint32_t snes_timing_step(SnesState *snes, uint32_t n, int events);
uint32_t snes_run_cycles(SnesState *snes, uint32_t n);
// snes_run_cycles's common case in line: the beam stays inside its chunk, no auto-joypad
// count runs and no H/V IRQ is armed. False (state untouched) leaves it to snes_run_cycles.
static inline bool snes_run_cycles_quick(SnesState *snes, uint32_t n) {
  uint32_t h = snes->h, v = snes->v;
  uint32_t end = snes_chunk_end(v, h, true);
  if (h == 0 || n >= end - h || snes->autojoy_busy) return false;
  if (!g_irq_timing_off && (snes->hirq_enable || snes->virq_enable)) return false;
  snes->h = (uint16_t)(h + n);
  snes->vblank = v > SNES_NMI_LINE - 1;
  snes->master_cycles += n;
  return true;
}
// Moves the beam to the master count target (stopping early at an IRQ point); a target
// behind the count leaves the machine where it is and counts a clock fault.
void snes_catch_up(SnesState *snes, uint64_t target);
uint32_t snes_cycles_until_line(const SnesState *snes, int line);
uint32_t snes_cycles_until_irq(const SnesState *snes);
double snes_apu_catch_up(SnesState *snes);

// The timing side of the CPU registers: the $4212 read's beam nudge and the master-cycle
// charge of a $420B write with value v (made before the transfer starts).
void snes_hvbjoy_advance(SnesState *snes);
uint32_t snes_dma_cost(const SnesState *snes, uint8_t v);
void snes_charge_dma(SnesState *snes, uint8_t v);
