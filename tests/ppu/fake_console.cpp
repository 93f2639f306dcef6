// Stand-ins for the console core's system record and main PPU pointer, so the PPU can be
// tested on its own.
#include "console/snes.h"
#include "ppu/ppu.h"

static SnesState s_fake_snes;
SnesState *g_snes = &s_fake_snes;
PpuState *g_ppu = nullptr;
