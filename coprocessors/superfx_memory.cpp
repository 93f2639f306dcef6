// The GSU's memory side: its bus map of ROM and RAM, the one-byte ROM read buffer and RAM
// write buffer with their countdowns, the 512-byte code cache, the two 8-pixel plot caches
// with PLOT and RPIX in SNES bitplane layout, and the SNES side of ROM and RAM, which the
// GSU shuts out while it owns them. Every charged cycle lowers the budget and advances both
// buffer countdowns (superfx_tick), at once where neither counts down.
#include <string.h>

#include "coprocessors/superfx.h"

static inline uint32_t bus_cycle(const SuperFxState *gsu) { return 5 + superfx_speed(gsu); }

static inline uint8_t rom_at(const SuperFxState *gsu, uint32_t offset) {
  return gsu->rom_size ? gsu->rom[superfx_wrap(offset, gsu->rom_size, gsu->rom_mask)] : 0;
}
static inline uint8_t *ram_at(SuperFxState *gsu, uint32_t offset) {
  return gsu->ram + superfx_wrap(offset, gsu->ram_size, gsu->ram_mask);
}

uint8_t superfx_bus_read(SuperFxState *gsu, uint32_t address24) {
  uint32_t bank = (address24 >> 16) & 0xFF;
  if (bank < 0x40) return rom_at(gsu, (bank & 0x3F) << 15 | (address24 & 0x7FFF));
  if (bank < 0x60) return rom_at(gsu, address24 - 0x400000);
  if (bank == 0x70 || bank == 0x71) return *ram_at(gsu, address24 - 0x700000);
  return 0;
}

static void rom_buffer_latch(SuperFxState *gsu) {
  gsu->rom_countdown = 0;
  gsu->rom_byte = superfx_bus_read(gsu, (uint32_t)gsu->rombr << 16 | gsu->r[14]);
  gsu->sfr &= ~FX_R;
}

static void ram_buffer_commit(SuperFxState *gsu) {
  gsu->ram_countdown = 0;
  *ram_at(gsu, (uint32_t)gsu->rambr << 16 | gsu->ram_addr) = gsu->ram_byte;
}

void superfx_buffers_elapse(SuperFxState *gsu, uint32_t cycles) {
  if (gsu->rom_countdown) {
    if (gsu->rom_countdown <= cycles) rom_buffer_latch(gsu);
    else gsu->rom_countdown -= cycles;
  }
  if (gsu->ram_countdown) {
    if (gsu->ram_countdown <= cycles) ram_buffer_commit(gsu);
    else gsu->ram_countdown -= cycles;
  }
}

void superfx_rom_buffer_start(SuperFxState *gsu) {
  gsu->sfr |= FX_R;
  gsu->rom_countdown = bus_cycle(gsu);
}

void superfx_rom_buffer_wait(SuperFxState *gsu) {
  if (gsu->rom_countdown) superfx_tick(gsu, gsu->rom_countdown);
  else if (gsu->sfr & FX_R) rom_buffer_latch(gsu);
}

uint8_t superfx_rom_buffer_read(SuperFxState *gsu) {
  superfx_rom_buffer_wait(gsu);
  return gsu->rom_byte;
}

void superfx_ram_buffer_flush(SuperFxState *gsu) {
  if (gsu->ram_countdown) superfx_tick(gsu, gsu->ram_countdown);
}

void superfx_ram_write_queue(SuperFxState *gsu, uint16_t address, uint8_t byte) {
  superfx_ram_buffer_flush(gsu);
  gsu->ram_addr = address;
  gsu->ram_byte = byte;
  gsu->ram_countdown = bus_cycle(gsu);
}

uint8_t superfx_gsu_read(SuperFxState *gsu, uint16_t address) {
  superfx_ram_buffer_flush(gsu);
  return *ram_at(gsu, (uint32_t)gsu->rambr << 16 | address);
}

void superfx_invalidate_cache(SuperFxState *gsu) { memset(gsu->line_valid, 0, sizeof gsu->line_valid); }

static void cache_fill(SuperFxState *gsu, uint32_t offset) {
  uint32_t line = offset & 0x1F0;
  uint32_t from = (uint32_t)gsu->pbr << 16 | ((gsu->cbr + line) & 0xFFF0);
  for (uint32_t i = 0; i < 16; i++) {
    superfx_tick(gsu, bus_cycle(gsu));
    gsu->cache[line + i] = superfx_bus_read(gsu, from + i);
  }
  gsu->line_valid[line >> 4] = 1;
}

uint8_t superfx_fetch_uncached(SuperFxState *gsu, uint16_t address) {
  uint32_t offset = (uint16_t)(address - gsu->cbr);
  if (offset < 512) {
    cache_fill(gsu, offset);
    superfx_tick(gsu, 1 + superfx_speed(gsu));
    return gsu->cache[offset];
  }
  if (gsu->pbr >= 0x60) superfx_ram_buffer_flush(gsu);
  else superfx_rom_buffer_wait(gsu);
  superfx_tick(gsu, bus_cycle(gsu));
  return superfx_bus_read(gsu, (uint32_t)gsu->pbr << 16 | address);
}

static inline uint32_t bits_per_pixel(const SuperFxState *gsu) {
  static const uint8_t bpp[4] = {2, 4, 4, 8};
  return bpp[gsu->scmr & 3];
}

static uint32_t char_address(const SuperFxState *gsu, uint8_t x, uint8_t y) {
  uint32_t height = (gsu->scmr >> 2 & 1) | (gsu->scmr >> 4 & 2);
  uint32_t tile;
  if ((gsu->por & 0x10) || height == 3) {
    tile = ((x >> 3) & 0xF) + (x & 0x80) * 2 + (y & 0x80) * 4 + (y & 0x78) * 2;
  } else {
    static const uint8_t rows[3] = {16, 20, 24};
    tile = (uint32_t)(x >> 3) * rows[height] + (y >> 3);
  }
  return 0x700000 + gsu->scbr * 1024u + tile * bits_per_pixel(gsu) * 8 + (y & 7) * 2u;
}

// The RAM byte at a character address, or null above RAM's two banks: the bus reads 0
// there and drops writes.
static inline uint8_t *plot_ram(SuperFxState *gsu, uint32_t address) {
  uint32_t bank = address >> 16;
  return bank == 0x70 || bank == 0x71 ? ram_at(gsu, address - 0x700000) : nullptr;
}

// Each plane costs a bus cycle to write, and one more to read first when the 8 are partly
// plotted. With neither buffer counting down nothing looks at the cycles in between, so
// they fall at once.
void superfx_flush_pixel_cache(SuperFxState *gsu, SuperFxPixelCache *cache) {
  uint8_t mask = cache->mask;
  if (!mask) return;
  uint32_t address = char_address(gsu, (uint8_t)(cache->key << 3), (uint8_t)(cache->key >> 5));
  uint32_t bpp = bits_per_pixel(gsu);
  uint32_t cycle = bus_cycle(gsu);
  bool whole = mask == 0xFF;
  bool at_once = !(gsu->rom_countdown | gsu->ram_countdown);
  if (at_once) gsu->budget -= (int64_t)(bpp * cycle * (whole ? 1 : 2));
  uint8_t *planes[8];
  for (uint32_t i = 0; i < bpp; i++) planes[i] = plot_ram(gsu, address + (i & 1) + (i >> 1) * 16);
  uint64_t pixels;
  memcpy(&pixels, cache->pixel, 8);
  for (uint32_t i = 0; i < bpp; i++) {
    // Bit i of pixel byte j becomes bit j of the plane: one multiply gathers the eight.
    uint8_t plane = (uint8_t)(((pixels >> i) & 0x0101010101010101ull) * 0x0102040810204080ull >> 56);
    uint8_t *p = planes[i];
    if (!whole) {
      if (!at_once) superfx_tick(gsu, cycle);
      plane = (uint8_t)((plane & mask) | ((p ? *p : 0) & ~mask));
    }
    if (!at_once) superfx_tick(gsu, cycle);
    if (p) *p = plane;
  }
  cache->mask = 0;
}

// The primary moves to the secondary, which is written out first.
static void push_primary(SuperFxState *gsu) {
  superfx_flush_pixel_cache(gsu, &gsu->pixel[1]);
  gsu->pixel[1] = gsu->pixel[0];
  gsu->pixel[0].mask = 0;
}

void superfx_plot(SuperFxState *gsu, uint8_t x, uint8_t y) {
  uint8_t colour;
  if (superfx_plot_colour(gsu, x, y, &colour)) superfx_plot_pixel(gsu, x, y, colour);
}

void superfx_plot_pixel(SuperFxState *gsu, uint8_t x, uint8_t y, uint8_t colour) {
  uint16_t key = (uint16_t)(y << 5 | x >> 3);
  SuperFxPixelCache *primary = &gsu->pixel[0];
  if (key != primary->key) {
    push_primary(gsu);
    primary->key = key;
  }
  uint32_t j = 7 - (x & 7);
  primary->pixel[j] = colour;
  primary->mask |= (uint8_t)(1u << j);
  if (primary->mask == 0xFF) push_primary(gsu);
}

uint8_t superfx_rpix(SuperFxState *gsu, uint8_t x, uint8_t y) {
  superfx_flush_pixel_cache(gsu, &gsu->pixel[1]);
  superfx_flush_pixel_cache(gsu, &gsu->pixel[0]);
  uint32_t address = char_address(gsu, x, y);
  uint32_t bpp = bits_per_pixel(gsu);
  uint8_t result = 0;
  for (uint32_t i = 0; i < bpp; i++) {
    superfx_tick(gsu, bus_cycle(gsu));
    uint8_t plane = superfx_bus_read(gsu, address + (i & 1) + (i >> 1) * 16);
    result |= (uint8_t)((plane >> (7 - (x & 7)) & 1) << i);
  }
  return result;
}

// What the SNES reads from ROM while the GSU owns it: the vectors, repeated every 16 bytes.
struct VectorPage {
  uint8_t b[256];
  constexpr VectorPage() : b() {
    const uint8_t vectors[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
    for (int i = 0; i < 256; i++) b[i] = vectors[i & 15];
  }
};
static constexpr VectorPage k_vector_page;

uint8_t superfx_rom_read(SuperFxState *gsu, uint32_t offset) {
  if (!gsu) return 0;
  if ((gsu->sfr & FX_GO) && (gsu->scmr & 0x10)) return k_vector_page.b[offset & 0xFF];
  return rom_at(gsu, offset);
}

uint8_t superfx_ram_read(SuperFxState *gsu, uint32_t offset, uint8_t open_bus) {
  if (!gsu) return open_bus;
  if ((gsu->sfr & FX_GO) && (gsu->scmr & 0x08)) return open_bus;
  return *ram_at(gsu, offset);
}

static const uint8_t k_zero_page[256] = {};

const uint8_t *superfx_ram_page(SuperFxState *gsu, uint32_t offset) {
  if (!gsu) return nullptr;
  if ((gsu->sfr & FX_GO) && (gsu->scmr & 0x08)) return k_zero_page + (offset & 0xFF);
  if (!gsu->ram_size || gsu->ram_size % 256) return nullptr;
  return ram_at(gsu, offset);
}

const uint8_t *superfx_rom_page(SuperFxState *gsu, uint32_t offset) {
  if (!gsu) return nullptr;
  if ((gsu->sfr & FX_GO) && (gsu->scmr & 0x10)) return k_vector_page.b + (offset & 0xFF);
  if (!gsu->rom_size) return k_zero_page + (offset & 0xFF);
  if (gsu->rom_size % 256) return nullptr;
  return gsu->rom + superfx_wrap(offset, gsu->rom_size, gsu->rom_mask);
}

void superfx_ram_write(SuperFxState *gsu, uint32_t offset, uint8_t value) {
  if (gsu) *ram_at(gsu, offset) = value;
}
