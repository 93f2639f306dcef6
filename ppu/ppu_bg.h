// BG line renderers of the optimized path and the BG pixel fetch both renderers share. The
// members paint one BG layer of one line into a key line, walking the layer's window spans;
// a key is written only over a lower key, colour 0 writes nothing. The fetch functions give
// the hardware pixel of a layer at one column (tile geometry, flips, mosaic, offset-per-tile,
// hi-res), so that the two renderers draw the same picture.
#pragma once
#include <stdint.h>

#include "ppu/ppu.h"

// The eight colours (one byte each, leftmost pixel in the low byte) of a 4-bit character row
// from its two plane words, mirrored when flip is set.
uint64_t ppu_decode_row4(uint16_t planes01, uint16_t planes23, bool flip);
// Writes key | colour over the eight keys at kp where the colour byte is not 0.
void ppu_put8_over(uint16_t *kp, uint64_t colours, uint16_t key);

// Bits per pixel of BG n in BG mode `mode` (0 when the mode has no such layer).
int ppu_bg_bpp(int mode, int n);
// Mosaic size in effect for BG n (1 when mosaic is off for it).
int ppu_mosaic_size(const PpuState *ppu, int n);
// The first line of the vertical mosaic block that holds `line`.
int ppu_mosaic_line(const PpuState *ppu, int n, int line);
// The last character row a fetch decoded, so that the columns of one tile decode it once.
struct PpuTileCache {
  uint8_t valid;
  int32_t h8, v;
  uint16_t entry;
  uint64_t colours;
};

// Colour (0 = transparent, else 1..2^bpp-1) of BG n at column x of line; *entry gets the
// tilemap entry. Mosaic, offset-per-tile and hi-res are applied as the registers say.
int ppu_bg_fetch(const PpuState *ppu, int n, int x, int line, int screen, uint16_t *entry);
int ppu_bg_fetch_cached(const PpuState *ppu, int n, int x, int line, int screen, PpuTileCache *cache,
                        uint16_t *entry);
// Mode-7 plane: line origin for the (mosaic- and flip-adjusted) line y, and the pixel at
// plane position (X, Y) in 8-bit fraction units, 0 when transparent.
void ppu_m7_origin(const PpuState *ppu, int y, int32_t *x0, int32_t *y0);
int ppu_m7_line_y(const PpuState *ppu, int line);
inline int ppu_m7_fetch(const PpuState *ppu, int32_t X, int32_t Y) {
  const uint16_t *vram = ppu->vram_override ? ppu->vram_override : ppu->vram;
  uint8_t sel = ppu->regs.m7sel;
  int tile;
  if ((sel & 0x80) && ((uint32_t)X > 0x3FFFF || (uint32_t)Y > 0x3FFFF)) {
    if (!(sel & 0x40)) return 0;
    tile = 0;
  } else {
    tile = vram[((Y >> 11) & 127) * 128 + ((X >> 11) & 127)] & 0xFF;
  }
  return vram[tile * 64 + ((Y >> 8) & 7) * 8 + ((X >> 8) & 7)] >> 8;
}

void ppu_bg_line_2bpp(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo,
                      int mosaic);
void ppu_bg_line_4bpp(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo,
                      int mosaic);
void ppu_bg_line_2bpp_plain(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo);
void ppu_bg_line_4bpp_plain(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo);
void ppu_bg_line_2bpp_mosaic(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo);
void ppu_bg_line_4bpp_mosaic(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo);
void ppu_bg_line_16x16(PpuState *ppu, uint16_t *keys, int line, int screen, int n, int bpp, uint16_t hi,
                       uint16_t lo, int mosaic);
// BG1 or BG2 of modes 2, 4 and 6 into the screen's own key line (and direct-colour line).
void ppu_bg_line_offset_per_tile(PpuState *ppu, int line, int screen, int n, uint16_t hi, uint16_t lo);
// Any BG layer of modes 2-6 as its mode and registers say (bits per pixel, tile size, hi-res,
// offset-per-tile, mosaic); no remap bands. An 8-bit layer puts its tile palette for direct
// colour into dc under the columns it covers.
void ppu_bg_line(PpuState *ppu, uint16_t *keys, uint8_t *dc, int line, int screen, int n, uint16_t hi,
                 uint16_t lo);
