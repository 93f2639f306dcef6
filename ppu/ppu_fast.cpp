// Optimized line renderer: mode dispatch with the per-mode key bases, the OBJ merge and the
// mode-7 layers (BG1 and the EXTBG BG2). The key bases give every mode the front-to-back order
// of the console, the same order the per-pixel renderer's tables hold; modes 2-6 share the
// BG1/BG2 keys of their common table.
#include "ppu/ppu_fast.h"

#include <string.h>

#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_window.h"

static const uint16_t k_mode0_hi[4] = {0xC000, 0xB100, 0x3200, 0x3100};
static const uint16_t k_mode0_lo[4] = {0x8000, 0x7100, 0x1200, 0x1100};

static inline bool layer_on(const PpuState *ppu, int n, int screen) {
  uint8_t on = screen ? ppu->regs.ts : ppu->regs.tm;
  return ((on & g_layer_mask) >> n) & 1;
}

static inline int mosaic_flag(const PpuState *ppu, int n) { return ppu_mosaic_size(ppu, n) > 1; }

void ppu_merge_obj_line(PpuState *ppu, int line, int screen, int before_bgs) {
  if (!layer_on(ppu, PPU_LAYER_OBJ, screen)) return;
  uint16_t *keys = screen ? ppu->key_sub : ppu->key_main;
  PpuSpanList sp;
  ppu_layer_spans(&sp, ppu, PPU_LAYER_OBJ, line, screen);
  for (int si = 0; si < sp.count; si++) {
    if ((sp.mask >> si) & 1) continue;
    int from = sp.bounds[si] + PPU_KEY_ORIGIN, to = sp.bounds[si + 1] + PPU_KEY_ORIGIN;
    if (before_bgs) {
      memcpy(&keys[from], &ppu->key_obj[from], (size_t)(to - from) * sizeof(keys[0]));
      continue;
    }
    for (int x = from; x < to; x++)
      if (ppu->key_obj[x] > keys[x]) keys[x] = ppu->key_obj[x];
  }
}

// Mode-7 layer n: BG1 (8-bit colour, rank 5) or the EXTBG BG2 (bit 7 = priority).
static void mode7_layer(PpuState *ppu, uint16_t *keys, int line, int screen, int n) {
  if (!layer_on(ppu, n, screen)) return;
  const PpuRegs *r = &ppu->regs;
  int32_t x0, y0;
  ppu_m7_origin(ppu, ppu_m7_line_y(ppu, line), &x0, &y0);
  int32_t A = (int16_t)r->m7a, C = (int16_t)r->m7c;
  bool flip = r->m7sel & 1;
  int s = ppu_mosaic_size(ppu, n);
  PpuSpanList sp;
  ppu_layer_spans(&sp, ppu, n, line, screen);
  for (int si = 0; si < sp.count; si++) {
    if ((sp.mask >> si) & 1) continue;
    for (int x = sp.bounds[si]; x < sp.bounds[si + 1]; x++) {
      int sx = s > 1 ? x - x % s : x;
      int xx = flip ? 255 - sx : sx;
      int c = ppu_m7_fetch(ppu, x0 + A * xx, y0 + C * xx);
      uint16_t key;
      if (n == 0) {
        if (!c) continue;
        key = (uint16_t)(0x5000 + c);
      } else {
        if (!(c & 0x7F)) continue;
        key = (uint16_t)(((c & 0x80) ? 0x8100 : 0x1100) + (c & 0x7F));
      }
      uint16_t *k = &keys[x + PPU_KEY_ORIGIN];
      if (*k < key) *k = key;
    }
  }
}

void ppu_render_line_screen(PpuState *ppu, int line, int screen) {
  const PpuRegs *r = &ppu->regs;
  uint16_t *keys = screen ? ppu->key_sub : ppu->key_main;
  uint8_t *dc = screen ? ppu->dc_sub : ppu->dc_main;
  int mode = r->bgmode & 7;
  if (mode != 7 && ppu->obj_present) ppu_merge_obj_line(ppu, line, screen, 1);
  switch (mode) {
  case 0:
    for (int n = 0; n < 4; n++)
      ppu_bg_line_2bpp(ppu, keys, line, screen, n, (uint16_t)(k_mode0_hi[n] + 32 * n),
                       (uint16_t)(k_mode0_lo[n] + 32 * n), mosaic_flag(ppu, n));
    break;
  case 1:
    ppu_bg_line_4bpp(ppu, keys, line, screen, 0, 0xC000, 0x8000, mosaic_flag(ppu, 0));
    ppu_bg_line_4bpp(ppu, keys, line, screen, 1, 0xB100, 0x7100, mosaic_flag(ppu, 1));
    ppu_bg_line_2bpp(ppu, keys, line, screen, 2, (r->bgmode & 8) ? 0xF200 : 0x3200, 0x1200, mosaic_flag(ppu, 2));
    break;
  case 2: case 4: case 6:
    ppu_bg_line_offset_per_tile(ppu, line, screen, 0, 0xC000, 0x4000);
    ppu_bg_line_offset_per_tile(ppu, line, screen, 1, 0x8100, 0x1100);
    break;
  case 3: case 5:
    ppu_bg_line(ppu, keys, dc, line, screen, 0, 0xC000, 0x4000);
    ppu_bg_line(ppu, keys, nullptr, line, screen, 1, 0x8100, 0x1100);
    break;
  case 7:
    mode7_layer(ppu, keys, line, screen, 0);
    if (r->setini & 0x40) mode7_layer(ppu, keys, line, screen, 1);
    if (ppu->obj_present) ppu_merge_obj_line(ppu, line, screen, 0);
    break;
  default: break;
  }
}
