// Optimized line renderer for every BG mode: every layer paints priority keys into the
// screen's key line (a key is written only over a lower one), so the front-most opaque layer
// wins without a per-pixel priority search. Keys: bits 12-15 rank, 8-11 layer, 0-7 CGRAM index.
#pragma once
#include <stdint.h>

struct PpuState;

void ppu_render_line_screen(PpuState *ppu, int line, int screen);
void ppu_merge_obj_line(PpuState *ppu, int line, int screen, int before_bgs);
