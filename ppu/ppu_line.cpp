// Scanline driver and composition. Owns the frame housekeeping (mosaic table, sprite status
// flags, field), the brightness tables, the sprite tracker update, sprite evaluation with
// the 32-sprite and 34-sliver line limits (and no sprites on a line whose horizontal blank
// saw force blank), and the optimized path's composition with the colour window, colour
// math and master brightness. The per-line limits are lifted only by
// PPU_RENDER_NO_LIMITS; sprites found first win where sprites overlap.
#include "ppu/ppu_line.h"

#include <stdlib.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/outcalls.h"
#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"
#include "ppu/ppu_fast.h"
#include "ppu/ppu_pixel.h"
#include "ppu/ppu_widescreen.h"
#include "ppu/ppu_window.h"
#include "ppu/reglog.h"

uint8_t g_layer_mask = 0xFF;

// Sprite width and height by OBSEL size (bits 5-7), small then large; sizes 6 and 7 are
// rectangular: 16x32 / 32x64 and 16x32 / 32x32.
static const uint8_t k_obj_width[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32},
                                          {16, 64}, {32, 64}, {16, 32}, {16, 32}};
static const uint8_t k_obj_height[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32},
                                           {16, 64}, {32, 64}, {32, 64}, {32, 32}};

// The environment is read on the first call only, so changing the variable later has no effect;
// values above 0xFF leave every layer enabled. The clamp runs last because it works on the output
// just stored.
void ppu_set_output(PpuState *ppu, uint32_t *framebuffer, uint32_t pitch, uint32_t flags) {
  static bool mask_read = false;
  if (!mask_read) {
    mask_read = true;
    uint32_t v = 0;
    if (ppu_parse_env_number(getenv("VANTORIX_LAYER_MASK"), 0, &v) && v <= 0xFF) g_layer_mask = (uint8_t)v;
  }
  ppu->framebuffer = framebuffer;
  ppu->pitch = pitch;
  ppu->render_flags = flags;
  ppu_ws_clamp_to_output(ppu);
}

void ppu_latch_overscan(PpuState *ppu) { ppu->overscan_latch = (ppu->regs.setini >> 2) & 1; }

// The OAM address reloads only when force blank is off, while the interlace bit is latched either
// way.
void ppu_frame_start_latch(PpuState *ppu) {
  if (!(ppu->regs.inidisp & 0x80)) {
    ppu->oam_addr = ppu->regs.oamaddl;
    ppu->oam_high = ppu->regs.oamaddh & 1;
    ppu->oam_flip = 0;
  }
  ppu->interlace_latch = ppu->regs.setini & 1;
}

// oam_hi packs two bits per sprite, four sprites to a byte: the lower is bit 8 of X, the upper the
// size. Sprite 5 uses byte 1, bits 2 and 3.
static inline int sprite_x9(const PpuState *ppu, int n) {
  return ppu->oam[4 * n] | (((ppu->oam_hi[n >> 2] >> (2 * (n & 3))) & 1) << 8);
}

static inline int sprite_large(const PpuState *ppu, int n) {
  return (ppu->oam_hi[n >> 2] >> (2 * (n & 3) + 1)) & 1;
}

// Keeps a countdown per sprite that tells whether it moved sideways lately. A step of 1 to 31
// pixels sets it to 4, and every update without such a step takes one off. The key holds Y, tile,
// attributes and size but not X, so a slot whose key changes counts as a different sprite and
// starts again at 0.
static void tracker_update(PpuState *ppu) {
  for (int n = 0; n < 128; n++) {
    int x9 = sprite_x9(ppu, n);
    int16_t x = (int16_t)(x9 < ppu->ext_right + 256 ? x9 : x9 - 512);
    const uint8_t *o = &ppu->oam[4 * n];
    uint32_t key = o[1] | (o[2] << 8) | ((uint32_t)o[3] << 16) | ((uint32_t)sprite_large(ppu, n) << 24);
    uint8_t bit = (uint8_t)(1u << (n & 7));
    if ((ppu->tracker_seen[n >> 3] & bit) && ppu->tracker_key[n] == key) {
      int d = abs(x - ppu->tracker_x[n]);
      if (d >= 1 && d <= 31) ppu->tracker_motion[n] = 4;
      else if (ppu->tracker_motion[n] > 0) ppu->tracker_motion[n]--;
    } else {
      ppu->tracker_motion[n] = 0;
      ppu->tracker_seen[n >> 3] |= bit;
    }
    ppu->tracker_x[n] = x;
    ppu->tracker_key[n] = key;
  }
}

// Level 0 is black; level b = 1..15 scales each component by (b + 1) / 16. The scaling
// works on the 8-bit component the framebuffer shows (the 5-bit value with its top three
// bits repeated below) and truncates, so that level 15 gives that component unchanged.
static void build_brightness(PpuState *ppu, int b) {
  // Example: c = 31 expands to 255, and level 7 gives 255 * 8 >> 4 = 127.
  for (int c = 0; c < 32; c++) {
    int e = (c << 3) | (c >> 2);
    ppu->bright[c] = b == 0 ? 0 : (uint8_t)((e * (b + 1)) >> 4);
  }
  // Adding two 5-bit components gives up to 62, so the entries above 31 repeat the brightest one
  // and colour math needs no clamp. bright_half takes the same sum and halves it before the
  // lookup.
  for (int c = 32; c < 63; c++) ppu->bright[c] = ppu->bright[31];
  for (int i = 0; i < 64; i++) ppu->bright_half[i] = ppu->bright[i >> 1];
}

static void frame_housekeeping(PpuState *ppu) {
  int s = ppu->regs.mosaic >> 4;
  if (s + 1 != ppu->mosaic_cache) {
    ppu->mosaic_cache = (uint8_t)(s + 1);
    for (int v = 0; v < 256; v++) ppu->mosaic_table[v] = (uint8_t)(v - v % (s + 1));
  }
  ppu->mosaic_start = 1;
  ppu->time_over = 0;
  ppu->range_over = 0;
  // Flips once per frame; draw_sprites uses it to pick which rows of an interlaced sprite to show.
  ppu->field ^= 1;
}

static int fill_extent(const PpuState *ppu) {
  int m = ppu->margin;
  if (ppu->ext_left > m) m = ppu->ext_left;
  if (ppu->ext_right > m) m = ppu->ext_right;
  return m > PPU_WS_MAX ? PPU_WS_MAX : m;
}

// The key 0x0500 has rank 0, layer 5 and CGRAM index 0, so any opaque pixel beats it and colour
// math sees it as the backdrop. The range covers the widest of the margin and the two extensions,
// rounded to groups of four keys.
void ppu_fill_backdrop(const PpuState *ppu, uint16_t *keys) {
  int m = fill_extent(ppu);
  int from = (PPU_KEY_ORIGIN - m) & ~3;
  int to = (m + 531) & ~3;
  if (to > PPU_KEY_COLS) to = PPU_KEY_COLS;
  int i = from;
#if defined(__SSE2__)
  const __m128i eight = _mm_set1_epi16(0x0500);
  for (; i + 8 <= to; i += 8) _mm_storeu_si128((__m128i *)&keys[i], eight);
#endif
  const uint64_t four = 0x0500050005000500ull;
  for (; i + 4 <= to; i += 4) memcpy(&keys[i], &four, sizeof(four));
}

// Anchored sprites keep to the screen edge they are near, pushed into the margins.
static int anchor_x(const PpuState *ppu, int n, int y, int x) {
  // A limit of 0 turns anchoring off. Tops at 224 and beyond also qualify, as such sprites can
  // wrap round to the top of the screen. With ext_left 48, an anchored sprite at x 10 below
  // anchor_x_lo moves to -38.
  if (ppu->anchor_y_limit == 0) return x;
  if (n < ppu->anchor_first || n >= ppu->anchor_first + ppu->anchor_count) return x;
  if (!(y < ppu->anchor_y_limit || y >= 224)) return x;
  if (x >= 0 && x < ppu->anchor_x_lo) return x - ppu->ext_left;
  if (x >= ppu->anchor_x_hi && x <= 255) return x + ppu->ext_right;
  return x;
}

// Bit n of rows[n >> 6]: sprite n's top lies fewer than height lines above y (mod 256).
static void sprites_near(const PpuState *ppu, int y, int height, uint64_t rows[2]) {
  rows[0] = rows[1] = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi32(0xFF), yy = _mm_set1_epi8((char)y), top = _mm_set1_epi8((char)(height - 1));
  const __m128i zero = _mm_setzero_si128();
  // Each pass tests 16 sprites: the Y bytes are shifted out of four-byte entries and packed
  // together. The byte subtraction wraps mod 256, and the saturating one leaves 0 exactly when the
  // distance is at most height - 1.
  for (int g = 0; g < 8; g++) {
    const __m128i *o = (const __m128i *)&ppu->oam[64 * g];
    __m128i a = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(o), 8), low);
    __m128i b = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(o + 1), 8), low);
    __m128i c = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(o + 2), 8), low);
    __m128i d = _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(o + 3), 8), low);
    __m128i sy = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    __m128i near = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(yy, sy), top), zero);
    rows[g >> 2] |= (uint64_t)(uint32_t)_mm_movemask_epi8(near) << (16 * (g & 3));
  }
#else
  for (int n = 0; n < 128; n++)
    if (((y - ppu->oam[4 * n + 1]) & 0xFF) < height) rows[n >> 6] |= 1ull << (n & 63);
#endif
}

// Works in two passes: the first collects the sprites that touch the line in evaluation order, the
// second draws their 8-pixel slivers from the last one found back to the first.
static void draw_sprites(PpuState *ppu, int line) {
  const PpuRegs *r = &ppu->regs;
  // A sprite with OAM Y equal to y has its first row on line y + 1.
  int y = line - 1;
  bool no_limits = (ppu->render_flags & PPU_RENDER_NO_LIMITS) != 0;
  int first = (r->oamaddh & 0x80) ? (r->oamaddl >> 1) : 0;
  const uint8_t *widths = k_obj_width[r->obsel >> 5], *heights = k_obj_height[r->obsel >> 5];
  int interlace = (r->setini >> 1) & 1;
  int L = ppu->ext_left, R = ppu->ext_right;
  uint8_t list[128];
  int16_t list_x[128];
  int count = 0;
  int max_height = heights[1] >> interlace; // the large height is never the smaller one
  uint64_t near[2];
  sprites_near(ppu, y, max_height, near);
  // The candidates in evaluation order: bit k is sprite (first + k) & 127.
  unsigned __int128 all = (unsigned __int128)near[1] << 64 | near[0];
  // Rotates the candidate mask so that evaluation starts at first. Zero needs its own case because
  // shifting a 128-bit value by 128 is undefined.
  unsigned __int128 order = first ? all >> first | all << (128 - first) : all;
  for (;;) {
    uint64_t lo = (uint64_t)order, hi = (uint64_t)(order >> 64);
    if (!(lo | hi)) break;
    int k = lo ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(hi);
    order &= order - 1;
    int n = (first + k) & 127;
    int sy = ppu->oam[4 * n + 1];
    int dy = (y - sy) & 0xFF;
    int large = sprite_large(ppu, n);
    // The mask was built with the large height, so small sprites must be tested again with their
    // own.
    if (dy >= (heights[large] >> interlace)) continue;
    int x9 = sprite_x9(ppu, n);
    // X values up to the right extension stay positive; the rest wrap to the left. X 300 becomes
    // -212 with no extension, but stays 300 when ext_right is 48.
    int x = x9 < R + 256 ? x9 : x9 - 512;
    x = anchor_x(ppu, n, sy, x);
    // Sprites wholly left of the visible area are dropped before the count, so they do not use up
    // the 32.
    if (x + widths[large] <= -L) continue;
    if (count == 32 && !no_limits) {
      ppu->range_over = 1;
      break;
    }
    list[count] = (uint8_t)n;
    list_x[count] = (int16_t)x;
    count++;
  }
  const uint16_t *vram = ppu->vram_override ? ppu->vram_override : ppu->vram;
  int slivers = 0;
  // Going backwards lets sprites found first overwrite later ones. It also means that when slivers
  // run out, the sprites found first are the ones that lose theirs.
  for (int i = count - 1; i >= 0; i--) {
    int n = list[i];
    const uint8_t *o = &ppu->oam[4 * n];
    int large = sprite_large(ppu, n);
    int width = widths[large];
    int attr = o[3], tile = o[2];
    int row = (y - o[1]) & 0xFF;
    // Interlaced sprites show every second row, so the line offset is doubled and the field picks
    // the row: offset 3 with field 1 gives 7 ^ 1 = 6.
    if (interlace) row = (((row << 1) | ppu->field) ^ 1) & 0xFF;
    if (attr & 0x80) row = (heights[large] - 1 - row) & 0xFF;
    int base = (r->obsel & 3) * 8192;
    // Attribute bit 0 selects the second character table, which lies 1 to 4 steps of 4096 words
    // above the first.
    if (attr & 1) base += (((r->obsel >> 3) & 3) + 1) * 4096;
    int pal = (attr >> 1) & 7;
    // Priority goes into the top two bits, and 0x80 selects the upper half of CGRAM. Palettes 0-3
    // get layer 6, for which math_en is never set, so they take no colour math; palettes 4-7 get
    // layer 4. Attribute 0x36 (priority 3, palette 3) gives 0xE6B0.
    uint16_t key = (uint16_t)(((attr >> 4) & 3) << 14 | 0x2000 | (pal < 4 ? 0x600 : 0x400) | 0x80 | (pal << 4));
    bool hflip = (attr & 0x40) != 0;
    // Tile rows and columns wrap separately inside the 16x16 tile table: the column after tile
    // 0x1F is tile 0x10, not 0x20.
    int row_block = ((tile & 0xF0) + (row >> 3) * 16) & 0xF0;
    for (int j = 0; j < width / 8; j++) {
      int x = list_x[i] + 8 * j;
      // Only slivers that reach the visible area count towards the 34.
      if (!(-8 - L < x && x < 256 + R)) continue;
      if (slivers == 34 && !no_limits) {
        ppu->time_over = 1;
        goto done;
      }
      // Flipping reverses the sliver order here, while ppu_decode_row4 mirrors the pixels within
      // each sliver. At width 16, j = 0 takes column 1.
      int c = hflip ? (width - 1 - 8 * j) >> 3 : j;
      int addr = ((((tile + c) & 15) + row_block) * 16 + base + (row & 7)) & 0x7FFF;
      uint16_t p01 = vram[addr], p23 = vram[(addr + 8) & 0x7FFF];
      // Counted before the blank test, so a fully transparent sliver still uses up one of the 34.
      slivers++;
      if (!(p01 | p23)) continue;
      uint64_t pix = ppu_decode_row4(p01, p23, hflip);
      int col = x + PPU_KEY_ORIGIN;
      if (col >= 0 && col + 8 <= PPU_KEY_COLS) {
        ppu_put8_over(&ppu->key_obj[col], pix, key);
        continue;
      }
      // Slivers that straddle an end of the key array are written pixel by pixel, with each column
      // checked.
      for (int k = 0; k < 8; k++) {
        int colour = (int)(pix >> (8 * k)) & 0xFF;
        if (colour && col + k >= 0 && col + k < PPU_KEY_COLS) ppu->key_obj[col + k] = (uint16_t)(key | colour);
      }
    }
  }
done:
  // When no sliver was counted, ppu_render_line_screen skips the sprite merge.
  ppu->obj_present = slivers > 0;
}

// In direct colour, BG1's index itself holds the colour as three red, three green and two blue
// bits, and the tile palette supplies one lower bit for each. Index 0xFF with palette 0 gives 28,
// 28, 24. Mode 7 has no tile palette, so those bits are 0.
void ppu_key_color(const PpuState *ppu, uint16_t key, uint8_t dc_palette, int *r, int *g, int *b) {
  int mode = ppu->regs.bgmode & 7;
  int index = key & 0xFF;
  if ((key & 0x0F00) == 0 && (ppu->regs.cgwsel & 1) && (mode == 3 || mode == 4 || mode == 7)) {
    if (mode == 7) dc_palette = 0;
    *r = 4 * (index & 7) + 2 * (dc_palette & 1);
    *g = 4 * ((index >> 3) & 7) + 2 * ((dc_palette >> 1) & 1);
    *b = 8 * ((index >> 6) & 3) + 4 * ((dc_palette >> 2) & 1);
    return;
  }
  uint16_t c = ppu->cgram[index];
  *r = c & 31;
  *g = (c >> 5) & 31;
  *b = (c >> 10) & 31;
}

// DIRECT is fixed per line by compose, so the ordinary case carries no direct-colour test for each
// pixel.
template <bool DIRECT>
static inline void key_rgb(const PpuState *ppu, uint16_t key, uint8_t dc_palette, int *r, int *g, int *b) {
  if (DIRECT && (key & 0x0F00) == 0) {
    ppu_key_color(ppu, key, dc_palette, r, g, b);
    return;
  }
  uint16_t c = ppu->cgram[key & 0xFF];
  *r = c & 31;
  *g = (c >> 5) & 31;
  *b = (c >> 10) & 31;
}

// Row colours of the 256 palette entries at the brightness table's levels, rebuilt when the
// palette or the table differs from the copies it was built from (any write path counts).
struct PaletteRows {
  bool valid;
  // 32 levels are enough because these colours have not been through colour math. The table
  // therefore serves only spans without math.
  uint8_t bright[32];
  uint16_t cgram[256];
  uint32_t rgb[256];
};
static PaletteRows s_palette_rows;

static const uint32_t *palette_rows(const PpuState *ppu) {
  PaletteRows *p = &s_palette_rows;
  // Comparing contents also catches a call with a different PpuState, as all of them share this
  // one cache.
  if (p->valid && memcmp(p->cgram, ppu->cgram, sizeof p->cgram) == 0 &&
      memcmp(p->bright, ppu->bright, sizeof p->bright) == 0)
    return p->rgb;
  memcpy(p->cgram, ppu->cgram, sizeof p->cgram);
  memcpy(p->bright, ppu->bright, sizeof p->bright);
  const uint8_t *t = p->bright;
  for (int i = 0; i < 256; i++) {
    uint16_t c = p->cgram[i];
    p->rgb[i] = (uint32_t)t[c & 31] << 16 | (uint32_t)t[(c >> 5) & 31] << 8 | t[(c >> 10) & 31];
  }
  p->valid = true;
  return p->rgb;
}

struct ComposeLine {
  // Points at screen column 0, past the left margin, so negative span bounds land in the margin.
  uint32_t *row;
  PpuSpanList spans;
  int clip_mode, prevent_mode;
  bool math_any, half, subtract, use_sub, mode0;
  int fr, fg, fb;
  // Sized for every value of the key's 4-bit layer field, so the lookup needs no range check.
  uint8_t math_en[16];
};

template <bool DIRECT>
static void compose_spans(const PpuState *ppu, const ComposeLine *c) {
  // Together the tables turn a 2-bit mode and the window bit into a yes or no: mode 0 is always
  // yes, 1 yes inside the window, 2 yes outside, 3 never.
  static const uint8_t A[4] = {0, 255, 255, 0}, B[4] = {255, 0, 255, 0};
  const uint8_t *t = ppu->bright;
  uint32_t *row = c->row;
  // Locals, so that the stores into the row do not make the compiler reload them.
  const bool math_any = c->math_any, use_sub = c->use_sub, subtract = c->subtract, mode0 = c->mode0;
  const int fr = c->fr, fg = c->fg, fb = c->fb;
  uint8_t math_en[16];
  memcpy(math_en, c->math_en, sizeof(math_en));
  for (int si = 0; si < c->spans.count; si++) {
    int w = (c->spans.mask >> si) & 1;
    int keep = ((w & A[c->clip_mode]) ^ B[c->clip_mode]) & 1;
    int math_ok = ((w & A[c->prevent_mode]) ^ B[c->prevent_mode]) & 1;
    int from = c->spans.bounds[si], to = c->spans.bounds[si + 1];
    // A clipped span with no math is plain black. Past this point, a span without math is known to
    // keep its main colour.
    if (!keep && !(math_ok && math_any)) {
      for (int x = from; x < to; x++) row[x] = 0;
      continue;
    }
    if ((!math_ok || !math_any) && !DIRECT) {
      const uint32_t *rgb = palette_rows(ppu);
      const uint16_t *keys = ppu->key_main + PPU_KEY_ORIGIN;
      int x = from;
      for (; x + 4 <= to; x += 4) {
        row[x] = rgb[keys[x] & 0xFF];
        row[x + 1] = rgb[keys[x + 1] & 0xFF];
        row[x + 2] = rgb[keys[x + 2] & 0xFF];
        row[x + 3] = rgb[keys[x + 3] & 0xFF];
      }
      for (; x < to; x++) row[x] = rgb[keys[x] & 0xFF];
      continue;
    }
    if (!math_ok || !math_any) {
      for (int x = from; x < to; x++) {
        int col = x + PPU_KEY_ORIGIN;
        int r, g, b;
        key_rgb<DIRECT>(ppu, ppu->key_main[col], ppu->dc_main[col], &r, &g, &b);
        row[x] = (uint32_t)t[r] << 16 | (uint32_t)t[g] << 8 | t[b];
      }
      continue;
    }
    // Clipping blacks out only the main colour; the sub screen or fixed colour is still applied to
    // it.
    int keep_mask = keep ? 31 : 0;
    const uint8_t *half_tab = c->half ? ppu->bright_half : t;
    for (int x = from; x < to; x++) {
      int col = x + PPU_KEY_ORIGIN;
      uint16_t k = ppu->key_main[col];
      int r, g, b;
      key_rgb<DIRECT>(ppu, k, ppu->dc_main[col], &r, &g, &b);
      r &= keep_mask;
      g &= keep_mask;
      b &= keep_mask;
      // Mode-0 BG4 keys carry layer number 1 so that their rank ties with BG3 break the
      // right way; for colour math they are told from BG2 by their rank and count as BG4.
      int layer = (k >> 8) & 15;
      if (mode0 && layer == 1 && k < 0x4000) layer = 3;
      if (!math_en[layer]) {
        row[x] = (uint32_t)t[r] << 16 | (uint32_t)t[g] << 8 | t[b];
        continue;
      }
      int orr = fr, og = fg, ob = fb;
      const uint8_t *tab = half_tab;
      if (use_sub) {
        uint16_t sk = ppu->key_sub[col];
        // Index 0 means the sub screen shows only its backdrop there. The fixed colour then stands
        // in, and the result is not halved.
        if (sk & 0xFF) key_rgb<DIRECT>(ppu, sk, ppu->dc_sub[col], &orr, &og, &ob);
        else tab = t;
      }
      if (subtract) {
        r = r > orr ? r - orr : 0;
        g = g > og ? g - og : 0;
        b = b > ob ? b - ob : 0;
      } else {
        r += orr;
        g += og;
        b += ob;
      }
      // Math is done on 5-bit components and brightness comes last, through the table. A halved
      // sum of 31 + 31 reads bright_half[62], which equals bright[31].
      row[x] = (uint32_t)tab[r] << 16 | (uint32_t)tab[g] << 8 | tab[b];
    }
  }
}

static void compose(PpuState *ppu, int line, bool sub_drawn) {
  const PpuRegs *rg = &ppu->regs;
  int mode = rg->bgmode & 7;
  ComposeLine c;
  c.row = (uint32_t *)((uint8_t *)ppu->framebuffer + (size_t)(line - 1) * ppu->pitch) + ppu->margin;
  ppu_window_spans(&c.spans, ppu, PPU_LAYER_COLOR, line, ppu->ext_left, ppu->ext_right);
  c.clip_mode = rg->cgwsel >> 6;
  c.prevent_mode = (rg->cgwsel >> 4) & 3;
  // Without halving, a fixed colour of 0 and no drawn sub screen would add or subtract nothing, so
  // math is skipped and the faster span loops apply.
  c.math_any = (rg->cgadsub & 0x3F) != 0 && ((rg->cgadsub & 0x40) || rg->coldata != 0 || sub_drawn);
  c.half = (rg->cgadsub & 0x40) != 0;
  c.subtract = (rg->cgadsub & 0x80) != 0;
  c.use_sub = (rg->cgwsel & 2) != 0;
  c.mode0 = mode == 0;
  c.fr = rg->coldata & 31;
  c.fg = (rg->coldata >> 5) & 31;
  c.fb = (rg->coldata >> 10) & 31;
  for (int layer = 0; layer < 16; layer++) c.math_en[layer] = layer <= 5 && ((rg->cgadsub >> layer) & 1);
  if ((rg->cgwsel & 1) && (mode == 3 || mode == 4 || mode == 7)) compose_spans<true>(ppu, &c);
  else compose_spans<false>(ppu, &c);
}

// 1024 bytes is one row of 256 four-byte pixels.
static bool output_ready(const PpuState *ppu) { return ppu->framebuffer && ppu->pitch >= 1024; }

void ppu_run_line(PpuState *ppu, int line) {
  g_ppu_cur_frame.frame = (int32_t)g_frame_counter;
  g_ppu_cur_frame.line_tag = line + 1;
  // Runs once per frame, on the first line seen or whenever the line number drops.
  if (ppu->tracker_last_line < 0 || line < ppu->tracker_last_line) tracker_update(ppu);
  ppu->tracker_last_line = (int16_t)line;
  if (line == 0) {
    frame_housekeeping(ppu);
    return;
  }
  if (line < 0 || line > 224) return;
  const PpuRegs *r = &ppu->regs;
  // The level and its tables must change together; the cached level is what avoids a rebuild on
  // every line.
  if ((r->inidisp & 15) != ppu->brightness_cache) {
    ppu->brightness_cache = r->inidisp & 15;
    build_brightness(ppu, ppu->brightness_cache);
  }
  // Sprite keys start from backdrop keys rather than zeros because ppu_merge_obj_line may copy
  // this line whole over the screen's keys.
  ppu_fill_backdrop(ppu, ppu->key_obj);
  ppu->obj_present = 0;
  // Sprites are evaluated before the output check, so the range and time flags are set even when
  // there is no framebuffer to draw to.
  if (!((r->inidisp | ppu->hblank_watch) & 0x80)) draw_sprites(ppu, line);
  // The watch covers one horizontal blank and is cleared once this line has used it.
  ppu->hblank_watch = 0;
  if (!output_ready(ppu)) return;
  if (!(ppu->render_flags & PPU_RENDER_OPTIMIZED)) {
    ppu_render_line_pixels(ppu, line);
    return;
  }
  if (r->inidisp & 0x80) {
    uint32_t *row = (uint32_t *)((uint8_t *)ppu->framebuffer + (size_t)(line - 1) * ppu->pitch);
    memset(row, 0, (256 + 2 * (size_t)ppu->margin) * 4);
    return;
  }
  ppu_fill_backdrop(ppu, ppu->key_main);
  ppu_render_line_screen(ppu, line, 0);
  bool sub_drawn = false;
  // The sub screen is drawn only if it can show: math not prevented everywhere, the sub screen
  // chosen as operand and at least one layer enabled for math.
  if (((r->cgwsel >> 4) & 3) != 3 && (r->cgwsel & 2) && (r->cgadsub & 0x3F)) {
    // Filled even when ts is 0, because compose_spans reads key_sub whenever the sub screen is the
    // operand, and old keys would show through.
    ppu_fill_backdrop(ppu, ppu->key_sub);
    if (r->ts) {
      ppu_render_line_screen(ppu, line, 1);
      sub_drawn = true;
    }
  }
  compose(ppu, line, sub_drawn);
}
