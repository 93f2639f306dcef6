// The main CPU's side of the bus: the address decode of work RAM, the I/O area (the
// register dispatcher), battery RAM, coprocessor windows and ROM, the open-bus byte, the
// access-cycle table and the counters of I/O and audio-port traffic. DMA uses the system
// bus (snes_read/snes_write) instead. cpu_peek8 reads without any side effect.
#pragma once
#include <stdint.h>

struct CpuState;

extern uint8_t g_memsel_latch;

uint8_t cpu_read8(CpuState *state, uint8_t bank, uint16_t address);
void cpu_write8(CpuState *state, uint8_t bank, uint16_t address, uint8_t value);
uint16_t cpu_read16(CpuState *state, uint8_t bank, uint16_t address);
void cpu_write16(CpuState *state, uint8_t bank, uint16_t address, uint16_t value);
uint8_t cpu_peek8(uint32_t address); // work RAM, battery RAM and ROM; 0 elsewhere
uint32_t cpu_access_cycles(uint32_t address);
int32_t cart_sram_offset(uint8_t bank, uint16_t address);
const uint8_t *romptr_resolve(uint32_t address);

uint8_t io_read8(uint16_t address, uint8_t open_bus);
uint16_t io_read16(uint16_t address);
void io_write8(uint16_t address, uint8_t value);
void io_write16(uint16_t address, uint16_t value);
void io_write_cpu_reg(uint16_t address, uint8_t value);
uint8_t io_read_cpu_reg(uint16_t address);
