// The cartridge: the ROM copy (mirrored to a power of two), the battery RAM, the board's
// coprocessor and the clock coprocessors are caught up to. cart_read/cart_write/
// cart_rom_ptr are the cartridge side of the system bus; snes_load scores an image's
// header, picks the board and fills the record, and leaves it untouched when it fails.
#pragma once
#include <stdint.h>

#include "console/serialize.h"

struct SnesState;
struct SuperFxState;
struct Cx4State;
struct Dsp1State;
struct Sa1State;
struct Sdd1State;

enum CartType : uint8_t {
  CART_NONE = 0,
  CART_LOROM = 1,
  CART_HIROM = 2,
  CART_SUPERFX = 3,
  CART_CX4 = 4,
  CART_DSP1_LOROM = 5,
  CART_DSP1_HIROM = 6,
  CART_SA1 = 7,
  CART_SDD1 = 8,
};

enum {
  CART_ROM_MIN = 32768,
  CART_ROM_MAX = 16 * 1024 * 1024, // larger than any board maps
};

struct CartState {
  SnesState *system;
  CartType type;
  uint8_t *rom;
  uint32_t rom_size;       // power of two, at least 32768
  uint32_t loaded_length;  // bytes before mirroring
  uint8_t *sram;
  uint32_t sram_size;
  uint64_t *clock;
  uint32_t last_access;    // bank << 16 | offset of the CPU's last cartridge access
  SuperFxState *superfx;
  Cx4State *cx4;
  Dsp1State *dsp1;
  Sa1State *sa1;
  Sdd1State *sdd1;
};

// The DSP-1's ports, as 1 for the status register, 0 for the data register, -1 for none:
// $6000-$7FFF of banks $00-$1F/$80-$9F (status from $7000) on both boards, and on LoROM
// boards also the board's own window: banks $30-$3F/$B0-$BF at $8000-$FFFF (status from
// $C000) for ROMs of 1 MiB or less, banks $60-$6F/$E0-$EF at $0000-$7FFF (status from
// $4000) for larger ones.
static inline int cart_dsp1_port(const CartState *cart, uint8_t bank, uint16_t offset) {
  if ((bank & 0x60) == 0 && offset >= 0x6000 && offset < 0x8000) return offset >> 12 & 1;
  if (cart->type != CART_DSP1_LOROM) return -1;
  uint8_t b = bank & 0x7F;
  bool board = cart->loaded_length <= 0x100000 ? (b & 0x70) == 0x30 && offset >= 0x8000
                                          : (b & 0x70) == 0x60 && offset < 0x8000;
  return board ? offset >> 14 & 1 : -1;
}

bool snes_load(SnesState *snes, const uint8_t *image, uint32_t length);
// Why the last snes_load refused its image ("unsupported NEC DSP board (...)"); empty after
// one that loaded.
const char *snes_load_failure(void);

CartState *cart_create(SnesState *snes);
void cart_reset(CartState *cart);
bool cart_load(CartState *cart, CartType type, const uint8_t *rom, uint32_t size,
               uint32_t sram_size);
void cart_set_clock_ptr(CartState *cart, uint64_t *clock);
static inline void cart_note_access(CartState *cart, uint8_t bank, uint16_t offset) {
  cart->last_access = (uint32_t)bank << 16 | offset;
}
void cart_catch_up(CartState *cart, uint64_t time);
uint8_t *cart_rom_ptr(CartState *cart, uint8_t bank, uint16_t offset);
uint8_t cart_read(CartState *cart, uint8_t bank, uint16_t offset);
void cart_write(CartState *cart, uint8_t bank, uint16_t offset, uint8_t value);
void cart_serialize(CartState *cart, StateSerializer *s);
