// The SuperFX (GSU) of board type 3. The GSU is not emulated yet: superfx_new makes no
// chip, so a SuperFX cartridge maps its ROM and SRAM without one, and every operation
// on the absent record answers 0 or does nothing.
#include "coprocessors/coproc.h"

SuperFxState *superfx_new(uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void superfx_reset(SuperFxState *) {}
void superfx_free(SuperFxState *) {}
void superfx_run_until(SuperFxState *, uint64_t) {}
uint8_t superfx_read(SuperFxState *, uint16_t) { return 0; }
void superfx_write(SuperFxState *, uint16_t, uint8_t) {}
uint8_t superfx_ram_read(SuperFxState *, uint32_t, uint8_t fallback) { return fallback; }
void superfx_ram_write(SuperFxState *, uint32_t, uint8_t) {}
uint8_t superfx_rom_read(SuperFxState *, uint32_t) { return 0; }
void superfx_serialize(SuperFxState *, StateSerializer *) {}
bool superfx_irq_pending(const SuperFxState *) { return false; }
uint32_t superfx_copy_run_log(SuperFxRunEntry *, uint32_t) { return 0; }
