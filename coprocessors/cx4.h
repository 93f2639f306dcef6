// The CX4 (Hitachi HG51B169) record: program cache, data ROM, RAM, registers, control
// state, PC stack and catch-up timing, and the steps its files and tests share. The
// cartridge uses the operations of coproc.h.
#pragma once
#include <stdint.h>

#include "coprocessors/coproc.h"

enum {
  CX4_CLOCK_HZ = 20000000,
  CX4_MASTER_HZ = 21477272,
  CX4_RAM_BYTES = 3072,
  CX4_DATA_ROM_BYTES = 3072,
  CX4_STATE_BYTES = 4337,
};

struct Cx4State {
  uint16_t cache[2][256];
  uint32_t data_rom[1024];
  uint8_t data_rom_ready;
  uint8_t rdrom_reported, fault_reported; // one message each per record
  uint8_t ram[CX4_RAM_BYTES];
  // Registers.
  uint16_t pb;
  uint8_t pc, n, z, c, v, irq_flag;
  uint32_t a;
  uint16_t p;
  uint64_t mul; // 48 bits
  uint32_t mdr, rom_data, ram_data, mar, dpr;
  uint32_t gpr[16];
  // Control.
  uint8_t fault_lock, halted, irq_disable, r7f52;
  uint8_t vectors[32];
  uint8_t rom_wait, ram_wait, suspended, suspend_length;
  uint8_t cache_pending, cache_page, cache_lock[2];
  uint32_t cache_tag[2];
  uint32_t program_base;
  uint8_t page_low, page_high, start_pc;
  uint8_t dma_pending;
  uint32_t dma_source, dma_dest;
  uint16_t dma_length;
  uint8_t bus_pending, bus_read, bus_write, bus_wait;
  uint32_t bus_address;
  uint32_t stack[8];
  uint8_t irq_line;
  // Timing.
  uint64_t mark;
  int64_t budget;
  uint32_t remainder;
  int32_t running;
  // The cartridge's buffers (not owned).
  uint8_t *rom;
  uint32_t rom_size;
  uint8_t *cart_ram;
  uint32_t cart_ram_size;
};

uint8_t cx4_read_reg(Cx4State *cx4, uint16_t reg);
void cx4_write_reg(Cx4State *cx4, uint16_t reg, uint8_t value);
void cx4_consume_cycles(Cx4State *cx4, uint32_t n);
int cx4_load_cache_page(Cx4State *cx4);
uint8_t cx4_bus_read(Cx4State *cx4, uint32_t addr24);
void cx4_bus_write(Cx4State *cx4, uint32_t addr24, uint8_t value);
void cx4_halt(Cx4State *cx4);

// Data ROM (cx4_rom.cpp).
void cx4_synthesize_data_rom(uint32_t table[1024]);
int cx4_check_data_rom_file(Cx4State *cx4, const char *path);

// Instruction set (cx4_ops.cpp).
void cx4_step(Cx4State *cx4);
// Runs instructions for as long as the chip runs from a resident cache page with no bus
// access waiting (as cx4_step would, without the cache loader); returns how many ran.
int64_t cx4_run_resident(Cx4State *cx4);
uint32_t cx4_add_flags(Cx4State *cx4, uint32_t a, uint32_t b);
uint32_t cx4_sub_flags(Cx4State *cx4, uint32_t a, uint32_t b);
uint32_t cx4_asr(Cx4State *cx4, uint32_t value, uint32_t n);
uint32_t cx4_ror(Cx4State *cx4, uint32_t value, uint32_t n);
uint32_t cx4_read_special(Cx4State *cx4, uint8_t reg);
void cx4_write_special(Cx4State *cx4, uint8_t reg, uint32_t value);
void cx4_rdrom(Cx4State *cx4, uint32_t index);
