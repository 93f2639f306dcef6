// Do-nothing stand-ins for the register file, audio unit and picture unit until their
// modules join the tree. The audio unit's record carries only its output ports here;
// every record is calloc'd, and reads of the picture unit answer 0.
#include <stdlib.h>

#include "console/pending_units.h"

// Owned by console/cpu65816.
struct CpuRegs {
  uint8_t unused;
};
// Owned by console/cpu65816.
CpuRegs *cpu_regs_create(void) { return (CpuRegs *)calloc(1, sizeof(CpuRegs)); }
// Owned by console/cpu65816.
void cpu_regs_init(CpuRegs *) {}

// Owned by console/apu.
ApuState *apu_create(void) { return (ApuState *)calloc(1, sizeof(ApuState)); }
// Owned by console/apu.
void apu_reset(ApuState *) {}
// Owned by console/apu.
void apu_tick(ApuState *) {}

// Owned by ppu/ppu.
uint8_t g_ppu_write_source;
// Owned by ppu/ppu.
struct PpuState {
  uint8_t unused;
};
// Owned by ppu/ppu.
PpuState *ppu_new(void) { return (PpuState *)calloc(1, sizeof(PpuState)); }
// Owned by ppu/ppu.
void ppu_reset(PpuState *) {}
// Owned by ppu/ppu.
void ppu_write(PpuState *, uint8_t, uint8_t) {}
// Owned by ppu/ppu.
uint8_t ppu_read(PpuState *, uint8_t) { return 0; }
// Owned by ppu/replay.
void replay_capture_end(void) {}
// Owned by ppu/replay.
void replay_disable(void) {}
// Owned by ppu/replay.
void replay_record_cpu_write(uint32_t, int, uint8_t) {}
// Owned by ppu/reglog.
void reglog_cpu_write(uint32_t, uint8_t) {}
