// Operations of modules outside the PPU that it calls or reads, with do-nothing defaults
// beside them until their owners exist.
#pragma once
#include <stdint.h>

extern uint32_t g_frame_counter;                    // runtime: frames since the timing reset
void ppuwatch_on_register_write(uint32_t index);    // mods: VRAM write watch
