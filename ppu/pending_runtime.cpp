// Do-nothing defaults for the outside operations the PPU calls (see pending_runtime.h).
#include "ppu/pending_runtime.h"

void ppuwatch_on_register_write(uint32_t index) { (void)index; } // owned by the mod manager
