// The main CPU's side of the bus: the address decode of work RAM, the I/O area (the
// register dispatcher), battery RAM, coprocessor windows and ROM, the open-bus byte, the
// access-cycle table and the counters of I/O and audio-port traffic. DMA uses the system
// bus (snes_read/snes_write) instead. cpu_peek8 reads without any side effect.
#pragma once
#include <stdint.h>

#include <array>

struct CpuState;

extern uint8_t g_memsel_latch;
// ROM pages of static boards: entry (bank << 4 | address >> 12), for $8000-$FFFF of every
// bank but $7E/$7F, points so that entry + (address & $FFF) is the byte; null = slow path.
extern const uint8_t *g_rom_pages[4096];

void cpu_bus_map_rom(void); // rebuilds g_rom_pages from the loaded cartridge

static inline const uint8_t *cpu_rom_fast(uint32_t address) {
  const uint8_t *p = g_rom_pages[(address >> 12) & 0xFFF]; // pages below $8000 stay null
  return p ? p + (address & 0xFFF) : nullptr;
}

// Master cycles of one access at a 24-bit address, by decoding it: 6, 8 or 12.
static inline uint32_t cpu_access_cycles_decode(uint32_t address) {
  uint32_t bank = (address >> 16) & 0xFF, a = address & 0xFFFF;
  if (bank & 0x40) return bank & 0x80 ? (g_memsel_latch ? 6u : 8u) : 8u;
  if (a & 0x8000) return (bank & 0x80) && g_memsel_latch ? 6u : 8u;
  if (a < 0x2000) return 8;
  if (a < 0x4000) return 6;
  if (a < 0x4200) return 12;
  if (a < 0x6000) return 6;
  return 8;
}

// The access time by 4 KiB page: 6, 8 or 12; CPU_CYCLES_MEMSEL where MEMSEL chooses 6 or 8
// (ROM in banks $80-$FF), CPU_CYCLES_DECODE where the page mixes speeds ($4000-$4FFF of
// banks $00-$3F and $80-$BF).
enum : uint8_t { CPU_CYCLES_DECODE = 0, CPU_CYCLES_MEMSEL = 1 };
extern const std::array<uint8_t, 4096> g_cpu_page_cycles;

// Master cycles of one access at a 24-bit address: 6, 8 or 12.
static inline uint32_t cpu_access_cycles(uint32_t address) {
  uint8_t c = g_cpu_page_cycles[(address >> 12) & 0xFFF];
  if (c > CPU_CYCLES_MEMSEL) return c;
  if (c == CPU_CYCLES_MEMSEL) return g_memsel_latch ? 6u : 8u;
  return cpu_access_cycles_decode(address);
}

uint8_t cpu_read8(CpuState *state, uint8_t bank, uint16_t address);
void cpu_write8(CpuState *state, uint8_t bank, uint16_t address, uint8_t value);
uint16_t cpu_read16(CpuState *state, uint8_t bank, uint16_t address);
void cpu_write16(CpuState *state, uint8_t bank, uint16_t address, uint16_t value);
uint8_t cpu_peek8(uint32_t address); // work RAM, battery RAM and ROM; 0 elsewhere
int32_t cart_sram_offset(uint8_t bank, uint16_t address);
const uint8_t *romptr_resolve(uint32_t address);

uint8_t io_read8(uint16_t address, uint8_t open_bus);
uint16_t io_read16(uint16_t address);
void io_write8(uint16_t address, uint8_t value);
void io_write16(uint16_t address, uint16_t value);
void io_write_cpu_reg(uint16_t address, uint8_t value);
uint8_t io_read_cpu_reg(uint16_t address);
