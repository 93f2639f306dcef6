// The SuperFX (GSU) record shared by its core (superfx.cpp: registers, catch-up, the
// instruction step, save block, run log) and its memory side (superfx_memory.cpp: the GSU
// bus, the ROM and RAM buffers, the code cache, the pixel caches and the SNES side of ROM
// and RAM). ROM and RAM are the cartridge's buffers; offsets wrap modulo their real sizes
// (a mask only when the size is a power of two). Times and costs are master cycles.
#pragma once
#include <stdint.h>

#include "coprocessors/coproc.h"

enum {
  FX_Z = 1 << 1, FX_CY = 1 << 2, FX_S = 1 << 3, FX_OV = 1 << 4, FX_GO = 1 << 5, FX_R = 1 << 6,
  FX_ALT1 = 1 << 8, FX_ALT2 = 1 << 9, FX_B = 1 << 12, FX_IRQ = 1 << 15,
};

struct SuperFxPixelCache {
  uint16_t key;  // (y << 5) | (x >> 3), $FFFF = none
  uint8_t mask;  // bit j: pixel byte j plotted (bit 7 = leftmost pixel)
  uint8_t pixel[8];
};

struct SuperFxState {
  uint8_t *rom;
  uint32_t rom_size, rom_mask; // mask 0 when the size is not a power of two
  uint8_t *ram;
  uint32_t ram_size, ram_mask;
  uint16_t r[16];
  uint16_t written; // bit n: Rn written (R14 and R15 only by the instruction that runs)
  uint16_t sfr;
  uint8_t pbr, rombr, rambr;
  uint16_t cbr;
  uint8_t scbr, scmr, colr, por, bramr, vcr, cfgr, clsr;
  uint8_t pipeline;
  uint16_t last_ram_addr;
  uint8_t src, dst;
  uint32_t rom_countdown;
  uint8_t rom_byte;
  uint32_t ram_countdown;
  uint16_t ram_addr;
  uint8_t ram_byte;
  uint8_t cache[512];
  uint8_t line_valid[32];
  SuperFxPixelCache pixel[2]; // primary, secondary
  uint64_t mark;
  int64_t budget;
  uint8_t irq_line;
  uint64_t instructions; // run since power-on or reset
};

// Offset into a buffer of the given size (nonzero), by mask or by modulo.
static inline uint32_t superfx_wrap(uint32_t offset, uint32_t size, uint32_t mask) {
  return mask ? offset & mask : offset % size;
}
static inline uint32_t superfx_speed(const SuperFxState *gsu) { return 1u - gsu->clsr; } // CLSR is 0 or 1

void superfx_buffers_elapse(SuperFxState *gsu, uint32_t cycles); // the countdowns' part of a tick
uint8_t superfx_fetch_uncached(SuperFxState *gsu, uint16_t address); // a line fill or the bus

// Elapses cycles: the budget falls and both buffer countdowns advance.
static inline void superfx_tick(SuperFxState *gsu, uint32_t cycles) {
  gsu->budget -= cycles;
  if (gsu->rom_countdown | gsu->ram_countdown) superfx_buffers_elapse(gsu, cycles);
}
// The program byte at PBR:address, from a valid cache line for one GSU cycle, else
// through a line fill or the bus.
static inline uint8_t superfx_fetch(SuperFxState *gsu, uint16_t address) {
  uint32_t offset = (uint16_t)(address - gsu->cbr);
  if (offset < 512 && gsu->line_valid[offset >> 4]) {
    superfx_tick(gsu, 1 + superfx_speed(gsu));
    return gsu->cache[offset];
  }
  return superfx_fetch_uncached(gsu, address);
}
uint8_t superfx_bus_read(SuperFxState *gsu, uint32_t address24);
void superfx_invalidate_cache(SuperFxState *gsu);
void superfx_rom_buffer_start(SuperFxState *gsu);
void superfx_rom_buffer_wait(SuperFxState *gsu);
uint8_t superfx_rom_buffer_read(SuperFxState *gsu);
void superfx_ram_buffer_flush(SuperFxState *gsu);
void superfx_ram_write_queue(SuperFxState *gsu, uint16_t address, uint8_t byte);
uint8_t superfx_gsu_read(SuperFxState *gsu, uint16_t address);
static inline void superfx_set_color(SuperFxState *gsu, uint8_t value) {
  if (gsu->por & 0x04) gsu->colr = (uint8_t)(value >> 4 | (gsu->colr & 0xF0));
  else if (gsu->por & 0x08) gsu->colr = (uint8_t)((value & 0x0F) | (gsu->colr & 0xF0));
  else gsu->colr = value;
}
// PLOT's colour for a pixel after the transparency and dither rules; false when the pixel
// is transparent and nothing is plotted.
static inline bool superfx_plot_colour(const SuperFxState *gsu, uint8_t x, uint8_t y, uint8_t *colour) {
  uint8_t c = gsu->colr;
  bool eight = (gsu->scmr & 3) == 3;
  if (!(gsu->por & 0x01)) {
    bool clear = eight && !(gsu->por & 0x08) ? c == 0 : (c & 0x0F) == 0;
    if (clear) return false;
  }
  if ((gsu->por & 0x02) && !eight) c = (uint8_t)(((x ^ y) & 1 ? c >> 4 : c) & 0x0F);
  *colour = c;
  return true;
}
// A pixel into the primary pixel cache when the cache holds its 8 and the pixel does not
// fill it (nothing to write out); false, with nothing done, otherwise.
static inline bool superfx_plot_cached(SuperFxState *gsu, uint8_t x, uint8_t y, uint8_t colour) {
  SuperFxPixelCache *primary = &gsu->pixel[0];
  uint32_t j = 7 - (x & 7);
  uint8_t mask = (uint8_t)(primary->mask | 1u << j);
  if (primary->key != (uint16_t)(y << 5 | x >> 3) || mask == 0xFF) return false;
  primary->pixel[j] = colour;
  primary->mask = mask;
  return true;
}
void superfx_plot_pixel(SuperFxState *gsu, uint8_t x, uint8_t y, uint8_t colour); // any pixel
void superfx_plot(SuperFxState *gsu, uint8_t x, uint8_t y);
uint8_t superfx_rpix(SuperFxState *gsu, uint8_t x, uint8_t y);
void superfx_flush_pixel_cache(SuperFxState *gsu, SuperFxPixelCache *cache);
