// The mod manager's plain functions for the engine. The cart-RAM query answers the stored
// size, which mod activation sets to 0, so the cartridge loader gives ROM-only boards no
// battery RAM; the APU-port write hooks and the per-frame hooks start empty and nothing
// adds to them yet.
#pragma once
#include <stdint.h>

uint32_t mods_cart_ram_size(void);
// 1 when a port-write hook takes the write (it is then dropped), else 0.
int32_t mods_filter_apu_port_write(uint32_t address, uint32_t value);
void mods_run_frame_hooks(void);
// Offered each VRAM word write of the PPU; the mod manager's watch is never enabled.
void ppuwatch_on_register_write(uint32_t index);
