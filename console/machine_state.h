// The whole machine through one serializer pass, in a fixed component order: register file,
// audio unit, DMA, picture unit, cartridge, timing, work RAM, the WRAM port, the joypad
// serial state, the controller ports, the NMI flag and the coprocessors' tagged blocks. The version set before the pass
// (g_state_version) selects the layout: 11 is written, 6 to 11 are read.
#pragma once
#include "console/serialize.h"

struct SnesState;

enum { SNES_TIMING_BLOCK_SIZE = 96, SNES_LEGACY_TIMING_BLOCK_SIZE = 40 };

void snes_serialize(SnesState *snes, StateSerializer *s);
