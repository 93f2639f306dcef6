// The console's 24-bit system bus as the DMA unit and the runtime see it: work RAM and
// its low mirror, the B-bus page $21xx, the joypad ports, the CPU registers $4200-$421F
// and the DMA registers, everything else handed to the cartridge. What nothing answers
// reads as 0; every write also reaches the cartridge, which drops what it does not map.
#pragma once
#include <stdint.h>

struct SnesState;

uint8_t snes_read(SnesState *snes, uint32_t address);
void snes_write(SnesState *snes, uint32_t address, uint8_t value);
uint8_t snes_read_bbus(SnesState *snes, uint8_t b);
void snes_write_bbus(SnesState *snes, uint8_t b, uint8_t value);
uint8_t snes_read_cpu_reg(SnesState *snes, uint16_t address);
void snes_write_cpu_reg(SnesState *snes, uint16_t address, uint8_t value);
