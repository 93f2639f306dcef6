// Stand-in declarations of the register file, audio unit and picture unit operations the
// console core calls, with the signatures of their owners' headers; replaced by those
// headers when the units join the tree.
#pragma once
#include <stdint.h>

// console/cpu65816.h
struct CpuRegs;
CpuRegs *cpu_regs_create(void);
void cpu_regs_init(CpuRegs *regs);

// console/apu.h
struct ApuState {
  uint8_t spc_to_cpu[4];
};
ApuState *apu_create(void);
void apu_reset(ApuState *apu);
void apu_tick(ApuState *apu);

// ppu/ppu.h, ppu/replay.h, ppu/reglog.h
struct PpuState;
extern uint8_t g_ppu_write_source;
PpuState *ppu_new(void);
void ppu_reset(PpuState *ppu);
void ppu_write(PpuState *ppu, uint8_t reg, uint8_t value);
uint8_t ppu_read(PpuState *ppu, uint8_t reg);
void replay_capture_end(void);
void replay_disable(void);
void replay_record_cpu_write(uint32_t address, int line, uint8_t value);
void reglog_cpu_write(uint32_t address, uint8_t value);
