// Per-pixel renderer. Owns the ten layer-and-priority tables and the per-column walk; BG
// pixels come from the fetch shared with the optimized renderer. The mode-7 line origin is
// computed once per line into the PpuState before the columns are drawn.
#include "ppu/ppu_pixel.h"

#include <string.h>

#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_window.h"

namespace {

enum { ANY = 2 }; // mode-7 BG1 has no priority bit

// A layer of 0-3 is BG1-BG4 and 4 is OBJ. The prio field is matched against the tile's priority
// bit for a BG and against the sprite priority 0-3 for OBJ.
struct Entry {
  uint8_t layer, prio;
};

struct Row {
  uint8_t count;
  Entry e[12];
};

// Each row runs from front to back, and pixel_at takes the first opaque match, so the order of the
// entries is the priority rule itself. Rows 0-7 are the BG modes, row 8 is mode 1 with BGMODE bit
// 3 set, which lifts high-priority BG3 tiles to the front, and row 9 is mode 7 with EXTBG.
const Row k_rows[10] = {
    {12, {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}}},
    {10, {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}}},
    {8, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {8, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {8, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {8, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {6, {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}}},
    {5, {{4, 3}, {4, 2}, {4, 1}, {0, ANY}, {4, 0}}},
    {10, {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}}},
    {7, {{4, 3}, {4, 2}, {1, 1}, {4, 1}, {0, ANY}, {4, 0}, {1, 0}}},
};

int table_row(const PpuState *ppu) {
  int mode = ppu->regs.bgmode & 7;
  if (mode == 7 && (ppu->regs.setini & 0x40)) return 9;
  if ((ppu->regs.bgmode & 15) == 9) return 8;
  return mode;
}

inline void cgram_rgb(const PpuState *ppu, int index, int *r, int *g, int *b) {
  uint16_t c = ppu->cgram[index & 0xFF];
  *r = c & 31;
  *g = (c >> 5) & 31;
  *b = (c >> 10) & 31;
}

// Mode-7 pixel of layer n (0 BG1, 1 EXTBG BG2) at column x.
int mode7_pixel(const PpuState *ppu, int n, int x) {
  int s = ppu_mosaic_size(ppu, n);
  // Mosaic repeats the block's first column: with s = 4, column 10 samples column 8. The snap
  // comes before the horizontal flip, so blocks are counted from the screen's left edge either
  // way.
  int xp = s > 1 ? x - x % s : x;
  int xx = (ppu->regs.m7sel & 1) ? 255 - xp : xp;
  return ppu_m7_fetch(ppu, ppu->m7_x0 + (int16_t)ppu->regs.m7a * xx, ppu->m7_y0 + (int16_t)ppu->regs.m7c * xx);
}

} // namespace

// Walks the mode's row until a layer gives an opaque pixel of the entry's priority. A layer
// appears in several entries, so its window test and its fetch are each done once, on first need,
// and remembered in the checked and fetched bits.
static int pixel_at(PpuState *ppu, int x, int line, int screen, PpuTileCache *cache, int *r, int *g, int *b) {
  const PpuRegs *rg = &ppu->regs;
  int mode = rg->bgmode & 7;
  int row = table_row(ppu);
  const Row *t = &k_rows[row];
  uint8_t on = (screen ? rg->ts : rg->tm) & g_layer_mask;
  uint8_t win = screen ? rg->tsw : rg->tmw;
  int fetched = 0, colour[4] = {0, 0, 0, 0};
  uint16_t entry[4] = {0, 0, 0, 0};
  int usable = -1; // layers that passed the enable and window tests, computed lazily
  int checked = 0;
  for (int i = 0; i < t->count; i++) {
    int L = t->e[i].layer, p = t->e[i].prio;
    if (!((checked >> L) & 1)) {
      checked |= 1 << L;
      bool ok = ((on >> L) & 1) && !(((win >> L) & 1) && ppu_window_test(ppu, L, x));
      if (!ok) usable &= ~(1 << L);
    }
    if (!((usable >> L) & 1)) continue;
    if (L == 4) {
      uint16_t k = ppu->key_obj[x + PPU_KEY_ORIGIN];
      // The top four bits of a sprite key hold 4 * priority + 2, so priorities 0-3 read 2, 6, 10
      // and 14. A zero key matches none of them and counts as no sprite.
      if ((k >> 12) != 4 * p + 2) continue;
      cgram_rgb(ppu, k & 0xFF, r, g, b);
      return (k & 0xFF) >= 192 ? 4 : 6;
    }
    if (!((fetched >> L) & 1)) {
      fetched |= 1 << L;
      if (mode == 7) colour[L] = mode7_pixel(ppu, L, x);
      else colour[L] = ppu_bg_fetch_cached(ppu, L, x, line, screen, &cache[L], &entry[L]);
    }
    int c = colour[L];
    if (mode == 7) {
      // An EXTBG pixel carries its priority in bit 7 and its colour in the low seven bits: 0x85 is
      // colour 5 at priority 1, and 0x80 is transparent.
      if (L == 1) {
        if (!(c & 0x7F) || (c >> 7) != p) continue;
        cgram_rgb(ppu, c & 0x7F, r, g, b);
        return 1;
      }
      if (!c) continue;
      if (rg->cgwsel & 1) {
        *r = 4 * (c & 7);
        *g = 4 * ((c >> 3) & 7);
        *b = 8 * ((c >> 6) & 3);
      } else {
        cgram_rgb(ppu, c, r, g, b);
      }
      return 0;
    }
    // A pixel of the other priority is passed over here but stays in colour[L], ready for the
    // layer's later entry.
    if (!c || ((entry[L] >> 13) & 1) != p) continue;
    int bpp = ppu_bg_bpp(mode, L);
    int pal = (entry[L] >> 10) & 7;
    // Direct colour takes the value as BBGGGRRR, and each palette bit adds one lower bit to a
    // component: c = 0xFF with pal = 7 gives r = 30, g = 30, b = 28.
    if (bpp == 8 && (rg->cgwsel & 1)) {
      *r = 4 * (c & 7) + 2 * (pal & 1);
      *g = 4 * ((c >> 3) & 7) + 2 * ((pal >> 1) & 1);
      *b = 8 * ((c >> 6) & 3) + 4 * ((pal >> 2) & 1);
      return L;
    }
    // P is the number of colours in a palette. Mode 0 gives each BG its own 32 entries, so BG2
    // with palette 3 and colour 2 reads 2 + 4 * (3 + 8) = 46. At 8 bits the palette term is a
    // multiple of 256, which the index mask in cgram_rgb removes.
    int P = bpp == 2 ? 4 : bpp == 4 ? 16 : 256;
    cgram_rgb(ppu, c + P * (pal + (mode == 0 ? 8 * L : 0)), r, g, b);
    return L;
  }
  cgram_rgb(ppu, 0, r, g, b);
  return 5;
}

// Starts from an empty tile cache on each call. In mode 7 it reads m7_x0 and m7_y0 as they stand,
// so they must already hold this line's origin.
int ppu_pixel(PpuState *ppu, int x, int line, int screen, int *r, int *g, int *b) {
  PpuTileCache cache[4] = {};
  return pixel_at(ppu, x, line, screen, cache, r, g, b);
}

void ppu_render_line_pixels(PpuState *ppu, int line) {
  const PpuRegs *rg = &ppu->regs;
  // The pointer is moved right by the margin so that negative columns index the left margin. This
  // needs ext_left <= margin, which ppu_ws_clamp_to_output enforces.
  uint32_t *row = (uint32_t *)((uint8_t *)ppu->framebuffer + (size_t)(line - 1) * ppu->pitch) + ppu->margin;
  int from = -ppu->ext_left, to = 256 + ppu->ext_right;
  if (rg->inidisp & 0x80) {
    for (int x = from; x < to; x++) row[x] = 0;
    return;
  }
  if ((rg->bgmode & 7) == 7) ppu_m7_origin(ppu, ppu_m7_line_y(ppu, line), &ppu->m7_x0, &ppu->m7_y0);
  const uint8_t *level = ppu->bright; // the scanline driver's brightness table
  // Both fields use the same code: 0 never, 1 outside the colour window, 2 inside it, 3
  // everywhere.
  int clip = rg->cgwsel >> 6, prevent = (rg->cgwsel >> 4) & 3;
  bool half = (rg->cgadsub & 0x40) != 0, subtract = (rg->cgadsub & 0x80) != 0;
  int fr = rg->coldata & 31, fg = (rg->coldata >> 5) & 31, fb = (rg->coldata >> 10) & 31;
  PpuTileCache cache[2][4] = {};
  for (int x = from; x < to; x++) {
    int r, g, b;
    int L = pixel_at(ppu, x, line, 0, cache[0], &r, &g, &b);
    int w = ppu_window_test(ppu, PPU_LAYER_COLOR, x);
    if (clip == 3 || (clip == 1 && !w) || (clip == 2 && w)) r = g = b = 0;
    bool prevented = prevent == 3 || (prevent == 1 && !w) || (prevent == 2 && w);
    // Layer 6, sprites of palettes 0-3, fails the L <= 5 test and so never takes part in colour
    // math.
    if (L <= 5 && ((rg->cgadsub >> L) & 1) && !prevented) {
      int orr = fr, og = fg, ob = fb;
      bool halve = half;
      if (rg->cgwsel & 2) {
        int sr, sg, sb;
        if (pixel_at(ppu, x, line, 1, cache[1], &sr, &sg, &sb) != 5) {
          orr = sr;
          og = sg;
          ob = sb;
        } else {
          // Where the sub screen shows its backdrop, the fixed colour stays as the operand and the
          // result is not halved.
          halve = false;
        }
      }
      if (subtract) {
        r -= orr;
        g -= og;
        b -= ob;
      } else {
        r += orr;
        g += og;
        b += ob;
      }
      // Halving must come before the clamp: 31 + 31 = 62 halves to 31, while clamping first would
      // give 15. The clamp then also keeps the index into level within 0-31.
      if (halve) {
        r >>= 1;
        g >>= 1;
        b >>= 1;
      }
      r = r < 0 ? 0 : r > 31 ? 31 : r;
      g = g < 0 ? 0 : g > 31 ? 31 : g;
      b = b < 0 ? 0 : b > 31 ? 31 : b;
    }
    row[x] = (uint32_t)level[r] << 16 | (uint32_t)level[g] << 8 | level[b];
  }
}
