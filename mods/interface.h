// The mod manager's plain functions for the engine. The cart-RAM query answers the stored
// size, which mod activation sets to 0, so the cartridge loader gives ROM-only boards no
// battery RAM; the APU-port write hooks and the per-frame hooks start empty and nothing
// adds to them yet. The catalog opens empty and its plan takes any ROM until packages
// are read.
#pragma once
#include <stdint.h>

uint32_t mods_cart_ram_size(void);
// 1 when a port-write hook takes the write (it is then dropped), else 0.
int32_t mods_filter_apu_port_write(uint32_t address, uint32_t value);
void mods_run_frame_hooks(void);
// Offered each VRAM word write of the PPU; the mod manager's watch is never enabled.
void ppuwatch_on_register_write(uint32_t index);

// The catalog under root (null: "mods") for the title and the supported ROM's SHA-256 text;
// 1 when it opened, else 0 with the reason in mods_last_error.
int32_t mods_open(const char *root, const char *title_id, const char *expected_sha256);
// Fixes the plan for the accepted ROM; 0 when the plan is rejected.
int32_t mods_commit(const char *rom_path);
// After the machine is built: the registered reset hook, then the claimed plugins.
void mods_activate(void);
// The last error's text, empty when none; the catalog keeps it.
const char *mods_last_error(void);
