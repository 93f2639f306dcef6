// Do-nothing defaults for the outside operations the PPU calls (see pending_runtime.h).
#include "ppu/pending_runtime.h"

uint32_t g_frame_counter = 0; // owned by the runtime (frame execution)

void ppuwatch_on_register_write(uint32_t index) { (void)index; } // owned by the mod manager
