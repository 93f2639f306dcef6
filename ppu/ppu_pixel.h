// Per-pixel renderer: draws a whole line straight into the framebuffer, one column at a time,
// walking the mode's layer-and-priority table for the main screen (and the sub screen where
// colour math takes it), then colour window, colour math and master brightness (the levels of
// the brightness table the scanline driver keeps). Serves every BG mode, hi-res modes 5 and 6
// and the EXTBG layer of mode 7.
#pragma once
#include <stdint.h>

struct PpuState;

void ppu_render_line_pixels(PpuState *ppu, int line);
// Front-most pixel of a screen at column x; returns its layer (0-3 BG, 4 OBJ palettes 4-7,
// 5 backdrop, 6 OBJ palettes 0-3) and its 5-bit components.
int ppu_pixel(PpuState *ppu, int x, int line, int screen, int *r, int *g, int *b);
