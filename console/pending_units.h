// Stand-in declarations of the picture unit operations the console core calls, with the
// signatures of the picture unit's headers; replaced by them when the unit joins the tree.
#pragma once
#include <stdint.h>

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
