// BG line renderers and the shared BG pixel fetch. The tiled members decode eight columns of
// a character row at a time through bit-spreading tables, whatever the depth (2, 4, 8 bits),
// tile size, hi-res sampling or offset-per-tile; only mosaic goes through ppu_bg_fetch, once
// per block. ppu_bg_fetch follows the hardware rules (mosaic phase from the mosaic start
// line, offset-per-tile rows and columns, hi-res) and is what the tiled members must agree
// with column for column. Every VRAM word index is masked to 32768 words.
#include "ppu/ppu_bg.h"

#include <limits.h>
#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_window.h"

static uint64_t s_spread[256];     // byte i = bit 7 - i of the index (left pixel first)
static uint64_t s_spread_rev[256]; // byte i = bit i (horizontally flipped)
// Hi-res: the four pixels a screen column pair takes from one character row, columns parity,
// parity + 2, parity + 4, parity + 6: [parity][flip][plane byte], byte i = column 2i + parity.
static uint32_t s_half[2][2][256];

static void init_tables(void) {
  static bool done = false;
  if (done) return;
  for (int b = 0; b < 256; b++) {
    uint64_t n = 0, r = 0;
    for (int i = 0; i < 8; i++) {
      n |= (uint64_t)((b >> (7 - i)) & 1) << (8 * i);
      r |= (uint64_t)((b >> i) & 1) << (8 * i);
    }
    s_spread[b] = n;
    s_spread_rev[b] = r;
    for (int parity = 0; parity < 2; parity++)
      for (int flip = 0; flip < 2; flip++) {
        uint32_t h = 0;
        for (int i = 0; i < 4; i++) {
          int c = 2 * i + parity;
          h |= (uint32_t)((b >> (flip ? c : 7 - c)) & 1) << (8 * i);
        }
        s_half[parity][flip][b] = h;
      }
  }
  done = true;
}

static inline const uint16_t *vram_of(const PpuState *ppu) {
  return ppu->vram_override ? ppu->vram_override : ppu->vram;
}

static inline bool layer_on(const PpuState *ppu, int n, int screen) {
  uint8_t on = screen ? ppu->regs.ts : ppu->regs.tm;
  return ((on & g_layer_mask) >> n) & 1;
}

static inline int char_base(const PpuState *ppu, int n) {
  uint8_t nba = n < 2 ? ppu->regs.bg12nba : ppu->regs.bg34nba;
  return ((n & 1) ? nba >> 4 : nba & 15) << 12;
}

int ppu_bg_bpp(int mode, int n) {
  static const uint8_t bpp[8][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                                    {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}};
  return bpp[mode & 7][n & 3];
}

int ppu_mosaic_size(const PpuState *ppu, int n) {
  uint8_t m = ppu->regs.mosaic;
  return ((m >> n) & 1) ? (m >> 4) + 1 : 1;
}

int ppu_mosaic_line(const PpuState *ppu, int n, int line) {
  int s = ppu_mosaic_size(ppu, n);
  if (s <= 1) return line;
  return line - (line - ppu->mosaic_start) % s;
}

// Where BG3 keeps the offsets of modes 2, 4 and 6 on a line: its tilemap rows at BG3VOFS (the
// horizontal entries, or in mode 4 the only ones) and at BG3VOFS + 8 (the vertical entries).
struct OffsetRows {
  int h_row, v_row, s3, K;
  uint8_t sc;
  bool single; // mode 4: one entry per column, bit 15 says which offset it gives
};

static int bg3_row(uint8_t sc, int by, int s3, int K) {
  int row = ((sc & 0xFC) << 8) + ((by >> s3) & 31) * 32;
  if ((sc & 2) && (by & K)) row += (sc & 1) ? 2048 : 1024;
  return row;
}

static void offset_rows(const PpuState *ppu, OffsetRows *o) {
  const PpuRegs *r = &ppu->regs;
  bool big = (r->bgmode & 0x40) != 0;
  o->s3 = big ? 4 : 3;
  o->K = big ? 512 : 256;
  o->sc = r->bgsc[2];
  o->single = (r->bgmode & 7) == 4;
  o->h_row = bg3_row(o->sc, r->vofs[2], o->s3, o->K);
  o->v_row = bg3_row(o->sc, r->vofs[2] + 8, o->s3, o->K);
}

static inline uint16_t bg3_at(const uint16_t *vram, const OffsetRows *o, int row, int bx) {
  int addr = row + ((bx >> o->s3) & 31);
  if ((o->sc & 1) && (bx & o->K)) addr += 1024;
  return vram[addr & 0x7FFF];
}

// The BG3 entries that give tile column F (F >= 1) of BG1/BG2 its offsets: *he the
// horizontal, *ve the vertical one, 0 for one the entry does not give.
static inline void opt_entries(const PpuState *ppu, const uint16_t *vram, const OffsetRows *o, int F, uint16_t *he,
                               uint16_t *ve) {
  int bx = ppu->regs.hofs[2] + 8 * (F - 1);
  uint16_t e = bg3_at(vram, o, o->h_row, bx);
  if (o->single) {
    *he = (e & 0x8000) ? 0 : e;
    *ve = (e & 0x8000) ? e : 0;
    return;
  }
  *he = e;
  *ve = bg3_at(vram, o, o->v_row, bx);
}

// Offset-per-tile of modes 2, 4 and 6: adjusts h and v of BG1/BG2.
static void apply_offset_per_tile(const PpuState *ppu, const uint16_t *vram, int mode, int n, int lp, int *h,
                                  int *v) {
  const PpuRegs *r = &ppu->regs;
  int H = mode == 6 ? (2 * r->hofs[n]) & ~15 : r->hofs[n] & ~7;
  int k = mode == 6 ? 4 : 3;
  int F = (*h - H) >> k;
  if (F <= 0) return;
  uint16_t apply = n == 0 ? 0x2000 : 0x4000;
  OffsetRows o;
  offset_rows(ppu, &o);
  uint16_t he, ve;
  opt_entries(ppu, vram, &o, F, &he, &ve);
  if (he & apply) {
    int e = (he >> 3) & 127;
    *h = mode == 6 ? ((F + e) << 4) + (*h & 15) : ((F + e) << 3) + (*h & 7);
  }
  if (ve & apply) *v = lp + ve;
}

int ppu_bg_fetch_cached(const PpuState *ppu, int n, int x, int line, int screen, PpuTileCache *tc,
                        uint16_t *entry_out) {
  const PpuRegs *r = &ppu->regs;
  const uint16_t *vram = vram_of(ppu);
  int mode = r->bgmode & 7;
  int s = ppu_mosaic_size(ppu, n);
  int lp = line, xp = x;
  if (s > 1) {
    lp = line - (line - ppu->mosaic_start) % s;
    xp = x - x % s;
  }
  int h = xp + r->hofs[n];
  int v = lp + r->vofs[n];
  if (mode == 5 || mode == 6) {
    bool mosaic_bit = (r->mosaic >> n) & 1;
    h = 2 * h + ((screen == 0 && !mosaic_bit) ? 1 : 0);
    if (r->setini & 1) v = 2 * lp + ((!mosaic_bit && ppu->field == 0) ? 1 : 0) + r->vofs[n];
  }
  if ((mode == 2 || mode == 4 || mode == 6) && n < 2) apply_offset_per_tile(ppu, vram, mode, n, lp, &h, &v);
  if (tc && tc->valid && tc->h8 == (h >> 3) && tc->v == v) {
    *entry_out = tc->entry;
    return (int)(tc->colours >> (8 * (h & 7))) & 0xFF;
  }
  int bpp = ppu_bg_bpp(mode, n);
  bool big = (r->bgmode >> (4 + n)) & 1;
  int vs = big ? 4 : 3;
  int hs = (big || mode == 5 || mode == 6) ? 4 : 3;
  uint8_t sc = r->bgsc[n];
  int vm = v & 1023, hm = h & 1023;
  int addr = ((vm >> vs) & 31) * 32 + ((hm >> hs) & 31) + ((sc & 0xFC) << 8);
  if ((sc & 1) && (h & (hs == 4 ? 512 : 256))) addr += 1024;
  if ((sc & 2) && (v & (vs == 4 ? 512 : 256))) addr += (sc & 1) ? 2048 : 1024;
  uint16_t e = vram[addr & 0x7FFF];
  *entry_out = e;
  bool hf = (e & 0x4000) != 0, vf = (e & 0x8000) != 0;
  int ch = e & 0x3FF;
  if (hs == 4 && (((h >> 3) & 1) ^ hf)) ch += 1;
  if (vs == 4 && (((v >> 3) & 1) ^ vf)) ch += 16;
  ch &= 1023;
  int row = (ch * 4 * bpp + ((v & 7) ^ (vf ? 7 : 0)) + char_base(ppu, n)) & 0x7FFF;
  init_tables();
  const uint64_t *t = hf ? s_spread_rev : s_spread;
  uint64_t colours = 0;
  for (int p = 0; p < bpp / 2; p++) {
    uint16_t w = vram[(row + 8 * p) & 0x7FFF];
    colours |= t[w & 255] << (2 * p) | t[w >> 8] << (2 * p + 1);
  }
  if (tc) {
    tc->valid = 1;
    tc->h8 = h >> 3;
    tc->v = v;
    tc->entry = e;
    tc->colours = colours;
  }
  return (int)(colours >> (8 * (h & 7))) & 0xFF;
}

int ppu_bg_fetch(const PpuState *ppu, int n, int x, int line, int screen, uint16_t *entry_out) {
  return ppu_bg_fetch_cached(ppu, n, x, line, screen, nullptr, entry_out);
}

static inline int sext13(uint16_t v) { return (int16_t)(v << 3) >> 3; }

static inline int m7_clip(int n) {
  n &= 0xFFFF;
  return (n & 0x2000) ? (n & 0x3FF) - 1024 : n & 0x3FF;
}

int ppu_m7_line_y(const PpuState *ppu, int line) {
  int y = ppu_mosaic_line(ppu, 0, line);
  if (ppu->regs.m7sel & 2) y = 255 - y;
  return y;
}

void ppu_m7_origin(const PpuState *ppu, int y, int32_t *x0, int32_t *y0) {
  const PpuRegs *r = &ppu->regs;
  int cx = sext13(r->m7x), cy = sext13(r->m7y);
  int h = m7_clip(sext13(r->m7hofs) - cx), v = m7_clip(sext13(r->m7vofs) - cy);
  int32_t A = (int16_t)r->m7a, B = (int16_t)r->m7b, C = (int16_t)r->m7c, D = (int16_t)r->m7d;
  *x0 = ((A * h) & ~63) + ((B * v) & ~63) + ((B * y) & ~63) + cx * 256;
  *y0 = ((C * h) & ~63) + ((D * v) & ~63) + ((D * y) & ~63) + cy * 256;
}

// Writes the keys base + c of the eight colour bytes of pix over lower keys (colour 0 none).
static inline void put8(uint16_t *kp, uint64_t pix, uint16_t base) {
#if defined(__SSE2__)
  __m128i zero = _mm_setzero_si128();
  __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128((long long)pix), zero);
  __m128i k = _mm_andnot_si128(_mm_cmpeq_epi16(c, zero), _mm_add_epi16(c, _mm_set1_epi16((short)base)));
  __m128i old = _mm_loadu_si128((const __m128i *)kp);
  _mm_storeu_si128((__m128i *)kp, _mm_add_epi16(old, _mm_subs_epu16(k, old)));
#else
  for (int i = 0; i < 8; i++) {
    uint16_t c = (uint16_t)((pix >> (8 * i)) & 0xFF);
    uint16_t k = c ? (uint16_t)(base + c) : 0;
    if (kp[i] < k) kp[i] = k;
  }
#endif
}

uint64_t ppu_decode_row4(uint16_t w0, uint16_t w1, bool flip) {
  init_tables();
  const uint64_t *t = flip ? s_spread_rev : s_spread;
  return t[w0 & 255] | t[w0 >> 8] << 1 | t[w1 & 255] << 2 | t[w1 >> 8] << 3;
}

void ppu_put8_over(uint16_t *kp, uint64_t pix, uint16_t key) {
#if defined(__SSE2__)
  __m128i zero = _mm_setzero_si128();
  __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128((long long)pix), zero);
  __m128i keep = _mm_cmpeq_epi16(c, zero);
  __m128i k = _mm_or_si128(c, _mm_set1_epi16((short)key));
  __m128i old = _mm_loadu_si128((const __m128i *)kp);
  _mm_storeu_si128((__m128i *)kp, _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, k)));
#else
  for (int i = 0; i < 8; i++) {
    uint16_t c = (uint16_t)((pix >> (8 * i)) & 0xFF);
    if (c) kp[i] = (uint16_t)(key | c);
  }
#endif
}

// The colours of one 2- or 4-bit character row (planes 0-1 at addr, 2-3 eight words on) as
// bytes through table t; 0 when the row is transparent. A character starts on a multiple of
// 4 x BPP words, so its rows never wrap past the end of VRAM.
template <int BPP, typename T>
static inline T char_row(const uint16_t *vram, int addr, const T *t) {
  static_assert(BPP == 2 || BPP == 4, "8-bit rows go through char_row8");
  uint16_t w0 = vram[addr];
  uint16_t w1 = BPP == 4 ? vram[addr + 8] : 0;
  if (!(w0 | w1)) return 0;
  T pix = t[w0 & 255] | t[w0 >> 8] << 1;
  if (BPP == 4) pix |= t[w1 & 255] << 2 | t[w1 >> 8] << 3;
  return pix;
}

// An 8-bit character row (planes 0-7 at addr + 0, 8, 16, 24) as eight colour bytes: the plane
// bytes as the rows of an 8 x 8 bit matrix, transposed, so that byte j holds bit j of every
// plane; unflipped rows show bit 7 first, hence the byte swap.
static inline uint64_t char_row8(const uint16_t *vram, int addr, bool flip) {
  uint64_t x = vram[addr] | (uint64_t)vram[addr + 8] << 16 | (uint64_t)vram[addr + 16] << 32 |
               (uint64_t)vram[addr + 24] << 48;
  if (!x) return 0;
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return flip ? x : __builtin_bswap64(x);
}

// Where a layer's line lies in its tilemap: the map rows of the left and the right screen, the
// character row of entries that are not flipped, and for 16-high tiles the character offset of
// the half the line crosses ([entry not flipped, flipped vertically]).
struct TileRows {
  int row, row_r, fy;
  int lower[2];
};

static void tile_rows(TileRows *g, uint8_t sc, int v, bool tall) {
  int row = ((sc & 0xFC) << 8) + (((v & 1023) >> (tall ? 4 : 3)) & 31) * 32;
  if ((sc & 2) && (v & (tall ? 512 : 256))) row += (sc & 1) ? 2048 : 1024;
  g->row = row & 0x7FE0;
  g->row_r = (sc & 1) ? (row + 1024) & 0x7FE0 : g->row;
  g->fy = v & 7;
  int half = tall ? (v >> 3) & 1 : 0;
  g->lower[0] = 16 * half;
  g->lower[1] = tall ? 16 * (half ^ 1) : 0;
}

// The layer's v coordinate for a line without mosaic (hi-res interlace takes the field's row).
static int layer_v(const PpuState *ppu, int n, int line) {
  const PpuRegs *r = &ppu->regs;
  int mode = r->bgmode & 7;
  if ((mode == 5 || mode == 6) && (r->setini & 1))
    return 2 * line + ((!((r->mosaic >> n) & 1) && ppu->field == 0) ? 1 : 0) + r->vofs[n];
  return line + r->vofs[n];
}

// The tilemap entry of layer column X (16-wide tiles outside hi-res when WIDE).
template <bool WIDE>
static inline uint16_t map_entry(const uint16_t *vram, const TileRows *g, int X) {
  if (WIDE) return vram[((X & 512) ? g->row_r : g->row) + ((X >> 4) & 31)];
  return vram[((X & 256) ? g->row_r : g->row) + ((X >> 3) & 31)];
}

// The eight colours of the tile row that holds layer column X (X & 7 == 0 at byte 0). BIG is
// the layer's 16 x 16 tile bit; in hi-res a tile is 16 pixels wide whatever it says, and its
// eight screen columns sample every other pixel from the parity on.
template <int BPP, bool BIG, bool HIRES>
static inline uint64_t chunk_pixels(const uint16_t *vram, const TileRows *g, int cbase, uint16_t entry, int X,
                                    int parity) {
  int vf = entry >> 15, hf = (entry >> 14) & 1;
  int fr = vf ? 7 - g->fy : g->fy;
  int ch = entry & 0x3FF;
  if (BIG) ch += g->lower[vf];
  if constexpr (HIRES) {
    const uint32_t *t = s_half[parity][hf];
    uint64_t left = char_row<BPP>(vram, (cbase + ((ch + hf) & 1023) * 4 * BPP + fr) & 0x7FFF, t);
    uint64_t right = char_row<BPP>(vram, (cbase + ((ch + (hf ^ 1)) & 1023) * 4 * BPP + fr) & 0x7FFF, t);
    return left | right << 32;
  } else {
    if (BIG) ch = (ch + (((X >> 3) & 1) ^ hf)) & 1023;
    if constexpr (BPP == 8) return char_row8(vram, (cbase + ch * 32 + fr) & 0x7FFF, hf);
    else return char_row<BPP>(vram, (cbase + ch * (4 * BPP) + fr) & 0x7FFF, hf ? s_spread_rev : s_spread);
  }
}

// Writes the keys of columns p0 .. p0 + cnt - 1 of a chunk whose column 0 lies at kp, and for
// an 8-bit layer its tile palette for direct colour at dp.
static inline void paint(uint16_t *kp, uint8_t *dp, uint64_t pix, uint16_t base, uint16_t entry, int p0, int cnt) {
  if (cnt == 8) {
    put8(kp, pix, base);
  } else {
    for (int i = p0; i < p0 + cnt; i++) {
      int c = (int)(pix >> (8 * i)) & 0xFF;
      if (c) {
        uint16_t k = (uint16_t)(base + c);
        if (kp[i] < k) kp[i] = k;
      }
    }
  }
  // Only BG1 writes layer-0 keys, so its palette may go under every column it covers.
  if (dp && cnt == 8) {
    uint64_t pal = ((entry >> 10) & 7) * 0x0101010101010101ull;
    memcpy(dp, &pal, sizeof(pal));
  } else if (dp) {
    memset(dp + p0, (entry >> 10) & 7, (size_t)cnt);
  }
}

// One tiled layer of a line: BPP bits per pixel, BIG the 16 x 16 bit, HIRES modes 5 and 6, OPT
// the offset-per-tile of modes 2, 4 and 6. The line walks chunks that end where the layer's
// column crosses a multiple of 8; a chunk right of the first tile column takes its offsets
// from BG3 with offset-per-tile.
template <int BPP, bool BIG, bool HIRES, bool OPT>
static void bg_tiles(PpuState *ppu, uint16_t *keys, uint8_t *dc, int line, int screen, int n, uint16_t hi,
                     uint16_t lo) {
  if (!layer_on(ppu, n, screen)) return;
  init_tables();
  const PpuRegs *r = &ppu->regs;
  const uint16_t *vram = vram_of(ppu);
  if (BPP != 8) dc = nullptr;
  PpuSpanList sp;
  ppu_layer_spans(&sp, ppu, n, line, screen);
  uint8_t sc = r->bgsc[n];
  TileRows rows;
  tile_rows(&rows, sc, layer_v(ppu, n, line), BIG);
  int cbase = char_base(ppu, n);
  int hofs = r->hofs[n];
  int parity = HIRES && screen == 0 && !((r->mosaic >> n) & 1);
  OffsetRows offsets;
  if (OPT) offset_rows(ppu, &offsets);
  uint16_t apply = n == 0 ? 0x2000 : 0x4000;
  uint16_t bases[16]; // by entry bits 13-10: priority and palette
  for (int i = 0; i < 16; i++)
    bases[i] = (uint16_t)(((i & 8) ? hi : lo) + (i & 7) * (BPP == 2 ? 4 : BPP == 4 ? 16 : 0));
  auto chunk = [&](int x, int p0, int cnt) __attribute__((always_inline)) {
    int X = x + hofs;
    const TileRows *g = &rows;
    TileRows moved;
    if (OPT) {
      int F = (x + (hofs & 7)) >> 3;
      if (F > 0) {
        uint16_t he, ve;
        opt_entries(ppu, vram, &offsets, F, &he, &ve);
        if (he & apply) X = ((F + ((he >> 3) & 127)) << 3) + p0;
        if (ve & apply) {
          tile_rows(&moved, sc, line + ve, BIG);
          g = &moved;
        }
      }
    }
    uint16_t entry = map_entry<BIG && !HIRES>(vram, g, X);
    if (uint64_t pix = chunk_pixels<BPP, BIG, HIRES>(vram, g, cbase, entry, X, parity))
      paint(keys + x + PPU_KEY_ORIGIN - p0, dc ? dc + x + PPU_KEY_ORIGIN - p0 : nullptr, pix,
            bases[(entry >> 10) & 15], entry, p0, cnt);
  };
  for (int si = 0; si < sp.count; si++) {
    if ((sp.mask >> si) & 1) continue;
    int x = sp.bounds[si], e = sp.bounds[si + 1];
    while (x < e) {
      int p0 = (x + hofs) & 7;
      if (p0 == 0 && e - x >= 8) { // whole chunks while eight columns remain
        do {
          chunk(x, 0, 8);
          x += 8;
        } while (e - x >= 8);
        continue;
      }
      int cnt = 8 - p0 < e - x ? 8 - p0 : e - x;
      chunk(x, p0, cnt);
      x += cnt;
    }
  }
}

void ppu_bg_line_2bpp_plain(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo) {
  bg_tiles<2, false, false, false>(ppu, keys, nullptr, line, screen, n, hi, lo);
}

void ppu_bg_line_4bpp_plain(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo) {
  bg_tiles<4, false, false, false>(ppu, keys, nullptr, line, screen, n, hi, lo);
}

static inline uint16_t bg_key(int bpp, uint16_t entry, int c, uint16_t hi, uint16_t lo) {
  int pal_step = bpp == 2 ? 4 : bpp == 4 ? 16 : 0;
  return (uint16_t)(((entry & 0x2000) ? hi : lo) + ((entry >> 10) & 7) * pal_step + c);
}

// Mosaic blocks: every column of a block shows the pixel at the block's sample column, fetched
// once per block with every rule of the mode (hi-res, offset-per-tile, tile size).
static void bg_mosaic(PpuState *ppu, uint16_t *keys, uint8_t *dc, int line, int screen, int n, uint16_t hi,
                      uint16_t lo) {
  if (!layer_on(ppu, n, screen)) return;
  int bpp = ppu_bg_bpp(ppu->regs.bgmode, n);
  if (bpp != 8) dc = nullptr;
  int s = ppu_mosaic_size(ppu, n);
  PpuSpanList sp;
  ppu_layer_spans(&sp, ppu, n, line, screen);
  for (int si = 0; si < sp.count; si++) {
    if ((sp.mask >> si) & 1) continue;
    int prev = INT_MIN;
    uint16_t key = 0;
    uint8_t pal = 0;
    for (int x = sp.bounds[si]; x < sp.bounds[si + 1]; x++) {
      int sample = x - x % s;
      if (sample != prev) {
        prev = sample;
        uint16_t entry;
        int c = ppu_bg_fetch(ppu, n, x, line, screen, &entry);
        key = c ? bg_key(bpp, entry, c, hi, lo) : 0;
        pal = (uint8_t)((entry >> 10) & 7);
      }
      uint16_t *k = &keys[x + PPU_KEY_ORIGIN];
      if (key && *k < key) {
        *k = key;
        if (dc) dc[x + PPU_KEY_ORIGIN] = pal;
      }
    }
  }
}

void ppu_bg_line_2bpp_mosaic(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo) {
  bg_mosaic(ppu, keys, nullptr, line, screen, n, hi, lo);
}

void ppu_bg_line_4bpp_mosaic(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo) {
  bg_mosaic(ppu, keys, nullptr, line, screen, n, hi, lo);
}

typedef void (*TileLine)(PpuState *, uint16_t *, uint8_t *, int, int, int, uint16_t, uint16_t);

template <bool BIG, bool HIRES, bool OPT>
static TileLine tile_member_by_bpp(int bpp) {
  if (bpp == 2) return bg_tiles<2, BIG, HIRES, OPT>;
  if constexpr (!HIRES) { // no hi-res mode has an 8-bit layer
    if (bpp == 8) return bg_tiles<8, BIG, false, OPT>;
  }
  return bg_tiles<4, BIG, HIRES, OPT>;
}

static TileLine tile_member(int bpp, bool big, bool hires, bool opt) {
  switch ((big ? 4 : 0) | (hires ? 2 : 0) | (opt ? 1 : 0)) {
  case 0: return tile_member_by_bpp<false, false, false>(bpp);
  case 1: return tile_member_by_bpp<false, false, true>(bpp);
  case 2: return tile_member_by_bpp<false, true, false>(bpp);
  case 3: return tile_member_by_bpp<false, true, true>(bpp);
  case 4: return tile_member_by_bpp<true, false, false>(bpp);
  case 5: return tile_member_by_bpp<true, false, true>(bpp);
  case 6: return tile_member_by_bpp<true, true, false>(bpp);
  default: return tile_member_by_bpp<true, true, true>(bpp);
  }
}

void ppu_bg_line(PpuState *ppu, uint16_t *keys, uint8_t *dc, int line, int screen, int n, uint16_t hi,
                 uint16_t lo) {
  const PpuRegs *r = &ppu->regs;
  int mode = r->bgmode & 7;
  int bpp = ppu_bg_bpp(mode, n);
  if (!bpp || !layer_on(ppu, n, screen)) return;
  if (ppu_mosaic_size(ppu, n) > 1) {
    bg_mosaic(ppu, keys, dc, line, screen, n, hi, lo);
    return;
  }
  bool opt = (mode == 2 || mode == 4 || mode == 6) && n < 2;
  tile_member(bpp, (r->bgmode >> (4 + n)) & 1, mode == 5 || mode == 6, opt)(ppu, keys, dc, line, screen, n, hi,
                                                                              lo);
}

void ppu_bg_line_16x16(PpuState *ppu, uint16_t *keys, int line, int screen, int n, int bpp, uint16_t hi,
                       uint16_t lo, int mosaic) {
  if (mosaic) bg_mosaic(ppu, keys, nullptr, line, screen, n, hi, lo);
  else if (bpp == 2) bg_tiles<2, true, false, false>(ppu, keys, nullptr, line, screen, n, hi, lo);
  else bg_tiles<4, true, false, false>(ppu, keys, nullptr, line, screen, n, hi, lo);
}

void ppu_bg_line_offset_per_tile(PpuState *ppu, int line, int screen, int n, uint16_t hi, uint16_t lo) {
  ppu_bg_line(ppu, screen ? ppu->key_sub : ppu->key_main, screen ? ppu->dc_sub : ppu->dc_main, line, screen, n, hi,
              lo);
}

static void stretch_band(const PpuState *ppu, const PpuRemapBand *band, const uint16_t *tmp, uint16_t *keys) {
  int lo = -ppu->ext_left, hi = 256 + ppu->ext_right;
  for (int i = 0; i < band->count; i++) {
    const PpuRemapSegment *s = &band->seg[i];
    if (s->src_x0 >= s->src_x1 || s->dst_x0 >= s->dst_x1) continue;
    int from = s->dst_x0 > lo ? s->dst_x0 : lo;
    int to = s->dst_x1 < hi ? s->dst_x1 : hi;
    int span_src = s->src_x1 - s->src_x0, span_dst = 2 * (s->dst_x1 - s->dst_x0);
    for (int c = from; c < to; c++) {
      int src = s->src_x0 + ((2 * (c - s->dst_x0) + 1) * span_src) / span_dst;
      if (src < 0 || src > 255) continue;
      uint16_t k = tmp[src + PPU_KEY_ORIGIN];
      if (k > keys[c + PPU_KEY_ORIGIN]) keys[c + PPU_KEY_ORIGIN] = k;
    }
  }
}

static void bg_dispatch(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo,
                        int mosaic, int bpp) {
  int band = ppu_remap_band_for_line(ppu, n, line);
  uint16_t tmp[PPU_KEY_COLS];
  uint16_t *target = keys;
  if (band >= 0) {
    for (int i = 0; i < PPU_KEY_COLS; i++) tmp[i] = PPU_BACKDROP_KEY;
    target = tmp;
  }
  if ((ppu->regs.bgmode >> (4 + n)) & 1) ppu_bg_line_16x16(ppu, target, line, screen, n, bpp, hi, lo, mosaic);
  else if (mosaic) bg_mosaic(ppu, target, nullptr, line, screen, n, hi, lo);
  else if (bpp == 2) bg_tiles<2, false, false, false>(ppu, target, nullptr, line, screen, n, hi, lo);
  else bg_tiles<4, false, false, false>(ppu, target, nullptr, line, screen, n, hi, lo);
  if (band >= 0) stretch_band(ppu, &ppu->bands[band][n], tmp, keys);
}

void ppu_bg_line_2bpp(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo,
                      int mosaic) {
  bg_dispatch(ppu, keys, line, screen, n, hi, lo, mosaic, 2);
}

void ppu_bg_line_4bpp(PpuState *ppu, uint16_t *keys, int line, int screen, int n, uint16_t hi, uint16_t lo,
                      int mosaic) {
  bg_dispatch(ppu, keys, line, screen, n, hi, lo, mosaic, 4);
}
