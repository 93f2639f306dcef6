// What the PPU reads or calls in modules it must not include: the runtime's frame counter
// and the mod manager's VRAM write watch. Their owners define them.
#pragma once
#include <stdint.h>

extern uint32_t g_frame_counter;                 // runtime: frames since the timing reset
void ppuwatch_on_register_write(uint32_t index); // mods: VRAM write watch
