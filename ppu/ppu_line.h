// Scanline driver: per-line bookkeeping, sprite evaluation and drawing into the OBJ key line,
// the choice between the optimized and the per-pixel renderer, and the composition of the
// optimized path's key lines into XRGB8888 pixels. Line n (1-224) lands in framebuffer row
// n - 1, picture column x in framebuffer column x + output margin.
#pragma once
#include <stdint.h>

#include "ppu/ppu.h"

enum { PPU_BACKDROP_KEY = 0x0500 };

extern uint8_t g_layer_mask; // bits 0-3 BG1-BG4, bit 4 OBJ

void ppu_set_output(PpuState *ppu, uint32_t *framebuffer, uint32_t pitch, uint32_t flags);
void ppu_latch_overscan(PpuState *ppu);
void ppu_frame_start_latch(PpuState *ppu);
void ppu_run_line(PpuState *ppu, int line);
// The render pass at a drawn line's HDMA point, before the writes of its horizontal blank: the
// next line's sprites are fetched in that blank, so a force blank at any moment of it (INIDISP
// as it stands, or written before the next ppu_run_line) leaves the next line without sprites.
inline void ppu_hblank_begin(PpuState *ppu) { ppu->hblank_watch = 1; }
// The watch ends without a line drawn after it.
inline void ppu_hblank_end(PpuState *ppu) { ppu->hblank_watch = 0; }
// The 5-bit components of the colour a key stands for on a screen (direct colour included).
void ppu_key_color(const PpuState *ppu, uint16_t key, uint8_t dc_palette, int *r, int *g, int *b);
// Fills a key line with the backdrop key over the columns the output may show.
void ppu_fill_backdrop(const PpuState *ppu, uint16_t *keys);
