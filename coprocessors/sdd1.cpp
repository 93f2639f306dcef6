// The S-DD1 of board type 8: its registers $4800-$4807 and the ROM mapper that banks the
// upper ROM area ($C0-$FF) in 1 MiB blocks and can remap the LoROM area's upper banks.
// The record points at the cartridge's ROM and never owns it. The decompressor is not
// built yet: no channel is ever armed, so DMA and CPU reads see the ROM as mapped.
#include <stdlib.h>

#include "coprocessors/coproc.h"

struct Sdd1Channel {
  uint8_t armed;
  uint32_t source;
  uint32_t current;
  uint32_t remaining;
  uint8_t decompressed;
};

struct Sdd1State {
  uint8_t r4800;
  uint8_t r4801;
  uint8_t bank[4]; // $4804-$4807, stored as value & $8F
  const uint8_t *rom;
  uint32_t rom_size;
  Sdd1Channel channel[8];
};

Sdd1State *sdd1_new(uint8_t *rom, uint32_t rom_size, uint8_t *, uint32_t) {
  Sdd1State *chip = (Sdd1State *)calloc(1, sizeof(Sdd1State));
  if (!chip) return nullptr;
  chip->rom = rom;
  chip->rom_size = rom_size;
  return chip;
}

void sdd1_reset(Sdd1State *chip) {
  if (!chip) return;
  chip->r4800 = 0;
  chip->r4801 = 0;
  for (int i = 0; i < 4; i++) chip->bank[i] = (uint8_t)i;
  for (Sdd1Channel &c : chip->channel) c = Sdd1Channel{};
}

void sdd1_free(Sdd1State *chip) { free(chip); }

void sdd1_run_until(Sdd1State *, uint64_t) {}

uint8_t sdd1_read(Sdd1State *chip, uint16_t addr) {
  if (!chip || (addr & 8)) return 0;
  switch (addr & 7) {
  case 0: return chip->r4800;
  case 1: return chip->r4801;
  case 4: case 5: case 6: case 7: return chip->bank[addr & 3];
  default: return 0;
  }
}

void sdd1_write(Sdd1State *chip, uint16_t addr, uint8_t value) {
  if (!chip || (addr & 8)) return;
  switch (addr & 7) {
  case 0: chip->r4800 = value; break;
  case 1: chip->r4801 = value; break;
  case 4: case 5: case 6: case 7: chip->bank[addr & 3] = value & 0x8F; break;
  default: break;
  }
}

// Decompression entry points: inert until the decompressor exists.
void sdd1_dma_reg_snoop(Sdd1State *, uint16_t, uint8_t) {}
void sdd1_arm_channel(Sdd1State *, int, uint32_t, uint32_t) {}
int sdd1_channel_active(Sdd1State *, int) { return 0; }
uint8_t sdd1_dma_decompress(Sdd1State *, int) { return 0; }
bool sdd1_cpu_read_decompress(Sdd1State *, uint32_t, uint8_t *) { return false; }

int32_t sdd1_lorom_map(Sdd1State *chip, uint8_t bank, uint16_t addr) {
  if (!chip || !(addr & 0x8000) || (bank & 0x40)) return -1;
  uint32_t b = bank & 0x7F;
  if (b > 0x1F) {
    uint8_t reg = (bank & 0x80) ? chip->bank[3] : chip->bank[1];
    if (reg & 0x80) b &= 0x1F;
  }
  uint32_t offset = (b << 15) | (addr & 0x7FFF);
  return offset < chip->rom_size ? (int32_t)offset : -1;
}

int32_t sdd1_mmc_map(Sdd1State *chip, uint32_t addr24) {
  if (!chip) return -1;
  uint32_t offset = ((uint32_t)(chip->bank[(addr24 >> 20) & 3] & 0x0F) << 20) | (addr24 & 0xFFFFF);
  return offset < chip->rom_size ? (int32_t)offset : -1;
}

uint8_t sdd1_mmc_read_checked(Sdd1State *chip, uint32_t addr24) {
  int32_t offset = sdd1_mmc_map(chip, addr24);
  return (offset < 0 || !chip->rom) ? 0 : chip->rom[offset];
}

void sdd1_serialize(Sdd1State *chip, StateSerializer *s) {
  if (!chip || !s) return;
  s->transfer(s, &chip->r4800, 1);
  s->transfer(s, &chip->r4801, 1);
  s->transfer(s, chip->bank, 4);
  for (Sdd1Channel &c : chip->channel) {
    s->transfer(s, &c.armed, 1);
    s->transfer(s, &c.source, 4);
    s->transfer(s, &c.current, 4);
    s->transfer(s, &c.remaining, 4);
    s->transfer(s, &c.decompressed, 1);
  }
}
