// Optimized line renderer: mode dispatch with the per-mode key bases, the OBJ merge and the
// mode-7 layers (BG1 and the EXTBG BG2). The key bases give every mode the front-to-back order
// of the console, the same order the per-pixel renderer's tables hold; modes 2-6 share the
// BG1/BG2 keys of their common table.
#include "ppu/ppu_fast.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Mode-7 key of layer n for colour c, 0 when transparent.
static inline uint16_t mode7_key(int n, int c) {
  if (n == 0) return c ? (uint16_t)(0x5000 + c) : 0;
  if (!(c & 0x7F)) return 0;
  return (uint16_t)(((c & 0x80) ? 0x8100 : 0x1100) + (c & 0x7F));
}

#if defined(__SSE2__)
// Eight mode-7 colours (16-bit lanes) as layer N's keys, each kept over k's where higher.
template <int N>
static inline void mode7_keys8(uint16_t *k, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  __m128i key;
  if (N == 0) {
    key = _mm_andnot_si128(_mm_cmpeq_epi16(c, zero), _mm_add_epi16(c, _mm_set1_epi16(0x5000)));
  } else {
    __m128i low = _mm_and_si128(c, _mm_set1_epi16(0x7F));
    __m128i rank = _mm_mullo_epi16(_mm_and_si128(c, _mm_set1_epi16(0x80)), _mm_set1_epi16(0xE0));
    __m128i base = _mm_add_epi16(rank, _mm_set1_epi16(0x1100));
    key = _mm_andnot_si128(_mm_cmpeq_epi16(low, zero), _mm_add_epi16(base, low));
  }
  __m128i old = _mm_loadu_si128((const __m128i *)k);
  _mm_storeu_si128((__m128i *)k, _mm_add_epi16(_mm_subs_epu16(key, old), old)); // unsigned max
}

// Byte offsets into VRAM of four plane positions: of the map entry (its low byte) and of
// the pixel inside a character (its high byte), both below $8000.
static inline void mode7_offsets4(__m128i X, __m128i Y, __m128i *map, __m128i *pixel) {
  *map = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(Y, 3), _mm_set1_epi32(0x7F00)),
                      _mm_and_si128(_mm_srli_epi32(X, 10), _mm_set1_epi32(0xFE)));
  *pixel = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(Y, 4), _mm_set1_epi32(0x70)),
                                     _mm_and_si128(_mm_srli_epi32(X, 7), _mm_set1_epi32(0x0E))),
                        _mm_set1_epi32(1));
}
#endif

// Columns [from, to) of a mode-7 layer N without mosaic: the plane position steps by
// (dx, dy) a column, and the fetch is the plane fetch with the registers read once (the
// map row (Y >> 11 & 127) * 128 is Y >> 4 & 0x3F80, the tile row (Y >> 8 & 7) * 8 is
// Y >> 5 & 0x38). Without the clip, columns go eight at a time: positions and keys in
// vector lanes, only the two VRAM reads one by one.
template <bool Clip, int N>
static void mode7_span(const uint16_t *vram, uint8_t sel, uint16_t *keys, int from, int to, int32_t X, int32_t Y,
                       int32_t dx, int32_t dy) {
  const bool tile0 = sel & 0x40;
  uint16_t *k = &keys[from + PPU_KEY_ORIGIN];
  int x = from;
#if defined(__SSE2__)
  if (!Clip && to - from >= 8) {
    const __m128i ramp_x = _mm_setr_epi32(0, dx, 2 * dx, 3 * dx), ramp_y = _mm_setr_epi32(0, dy, 2 * dy, 3 * dy);
    const __m128i four_x = _mm_set1_epi32(4 * dx), four_y = _mm_set1_epi32(4 * dy);
    const uint8_t *bytes = (const uint8_t *)vram; // x86: little-endian words
    alignas(16) uint16_t map[8], pixel[8], colour[8];
    for (; x + 8 <= to; x += 8, k += 8, X += 8 * dx, Y += 8 * dy) {
      __m128i X0 = _mm_add_epi32(_mm_set1_epi32(X), ramp_x), Y0 = _mm_add_epi32(_mm_set1_epi32(Y), ramp_y);
      __m128i m0, p0, m1, p1;
      mode7_offsets4(X0, Y0, &m0, &p0);
      mode7_offsets4(_mm_add_epi32(X0, four_x), _mm_add_epi32(Y0, four_y), &m1, &p1);
      _mm_store_si128((__m128i *)map, _mm_packs_epi32(m0, m1));
      _mm_store_si128((__m128i *)pixel, _mm_packs_epi32(p0, p1));
#pragma GCC unroll 8
      for (int j = 0; j < 8; j++) colour[j] = bytes[bytes[map[j]] * 128u + pixel[j]];
      mode7_keys8<N>(k, _mm_load_si128((const __m128i *)colour));
    }
  }
#endif
  for (; x < to; x++, k++, X += dx, Y += dy) {
    unsigned tile;
    if (Clip && ((uint32_t)X > 0x3FFFF || (uint32_t)Y > 0x3FFFF)) {
      if (!tile0) continue;
      tile = 0;
    } else {
      tile = vram[((Y >> 4) & 0x3F80) | ((X >> 11) & 127)] & 0xFFu;
    }
    unsigned c = vram[tile * 64 + (((Y >> 5) & 0x38) | ((X >> 8) & 7))] >> 8;
    uint16_t key = mode7_key(N, (int)c);
    if (*k < key) *k = key;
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
  const uint16_t *vram = ppu->vram_override ? ppu->vram_override : ppu->vram;
  const uint8_t sel = r->m7sel;
  PpuSpanList sp;
  ppu_layer_spans(&sp, ppu, n, line, screen);
  for (int si = 0; si < sp.count; si++) {
    if ((sp.mask >> si) & 1) continue;
    const int from = sp.bounds[si], to = sp.bounds[si + 1];
    if (s <= 1) {
      // The plane position is linear in the column, so it steps by A and C (negated when flipped).
      int xx = flip ? 255 - from : from;
      int32_t dx = flip ? -A : A, dy = flip ? -C : C;
      const int32_t X = x0 + A * xx, Y = y0 + C * xx;
      if (sel & 0x80) {
        if (n) mode7_span<true, 1>(vram, sel, keys, from, to, X, Y, dx, dy);
        else mode7_span<true, 0>(vram, sel, keys, from, to, X, Y, dx, dy);
      } else {
        if (n) mode7_span<false, 1>(vram, sel, keys, from, to, X, Y, dx, dy);
        else mode7_span<false, 0>(vram, sel, keys, from, to, X, Y, dx, dy);
      }
      continue;
    }
    for (int x = from; x < to; x++) {
      int sx = x - x % s;
      int xx = flip ? 255 - sx : sx;
      uint16_t key = mode7_key(n, ppu_m7_fetch(ppu, x0 + A * xx, y0 + C * xx));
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
