// Window spans, the per-column window test and the remap band lookup. Span lists live on
// the caller's stack and hold at most six boundaries from the two windows and the line ends.
// BG3 reaches the widescreen margins only from the BG3 widescreen line on.
#include "ppu/ppu_window.h"

#include "ppu/ppu.h"

// In the nibble, bits 0 and 1 are window 1's invert and enable, and bits 2 and 3 are the same for
// window 2.
static uint8_t select_nibble(const PpuState *ppu, int layer) {
  const PpuRegs *r = &ppu->regs;
  switch (layer) {
  case 0: return r->w12sel & 15;
  case 1: return r->w12sel >> 4;
  case 2: return r->w34sel & 15;
  case 3: return r->w34sel >> 4;
  case 4: return r->wobjsel & 15;
  default: return r->wobjsel >> 4;
  }
}

static uint8_t window_logic(const PpuState *ppu, int layer) {
  if (layer < 4) return (ppu->regs.wbglog >> (2 * layer)) & 3;
  return (ppu->regs.wobjlog >> (layer == 4 ? 0 : 2)) & 3;
}

// A bg3_ws_line of 0 keeps BG3 out of the margins on every line.
static bool bg3_may_widen(const PpuState *ppu, int line) {
  return ppu->bg3_ws_line != 0 && line >= ppu->bg3_ws_line;
}

// Keeps the bounds ascending and drops duplicates, so no span is empty. n_bounds points to the
// caller's count, which is updated in place.
static void insert_bound(PpuSpanList *s, int n_bounds[1], int v) {
  int n = n_bounds[0];
  int i = 0;
  while (i < n && s->bounds[i] < v) i++;
  if (i < n && s->bounds[i] == v) return;
  for (int j = n; j > i; j--) s->bounds[j] = s->bounds[j - 1];
  s->bounds[i] = (int16_t)v;
  n_bounds[0] = n + 1;
}

static uint8_t combine(uint8_t a, uint8_t b, uint8_t logic, uint8_t all) {
  switch (logic) {
  case 0: return a | b;
  case 1: return a & b;
  case 2: return a ^ b;
  // The complement also sets bits past the last span, so it is masked with all.
  default: return (uint8_t)(~(a ^ b) & all);
  }
}

// Cuts the line at the window edges, then marks the spans that lie inside. With no extension and
// window 1 enabled at 10-20, the bounds are 0, 10, 21, 256 and the mask is binary 010, or 101 when
// inverted.
PpuSpanList *ppu_window_spans(PpuSpanList *s, const PpuState *ppu, int layer, int line, int left, int right) {
  int d = left, e = right;
  if (layer == 2 && !bg3_may_widen(ppu, line)) d = e = 0;
  int lo = -d, hi = 256 + e;
  int n = 2;
  s->bounds[0] = (int16_t)lo;
  s->bounds[1] = (int16_t)hi;
  uint8_t sel = select_nibble(ppu, layer);
  bool widen = d > 0 || e > 0;
  int edge[2][2];
  bool on[2];
  for (int w = 0; w < 2; w++) {
    int l = ppu->regs.wh[2 * w], r = ppu->regs.wh[2 * w + 1];
    on[w] = (sel >> (1 + 2 * w)) & 1;
    // A window touching a picture edge is stretched over the margin beside it: with 32 extra
    // columns on each side, 0-255 becomes -32 to 287.
    if (widen && r >= l) {
      if (l == 0) l = -d;
      if (r == 255) r = e + 255;
    }
    edge[w][0] = l;
    edge[w][1] = r;
    if (on[w] && r >= l) {
      if (l > lo) insert_bound(s, &n, l);
      if (r + 1 < hi) insert_bound(s, &n, r + 1);
    }
  }
  s->count = (uint8_t)(n - 1);
  uint8_t all = (uint8_t)((1u << s->count) - 1);
  uint8_t region[2] = {0, 0};
  for (int w = 0; w < 2; w++) {
    if (on[w] && edge[w][1] >= edge[w][0]) {
      for (int i = 0; i < s->count; i++)
        if (s->bounds[i] >= edge[w][0] && s->bounds[i + 1] <= edge[w][1] + 1) region[w] |= (uint8_t)(1u << i);
    }
    // Inversion comes after the region is built, so an enabled window whose left edge exceeds its
    // right covers nothing, and the whole line once inverted.
    if (on[w] && ((sel >> (2 * w)) & 1)) region[w] = (uint8_t)(~region[w] & all);
  }
  // With one window enabled the other's region is 0, so the OR yields the enabled one and the
  // logic setting plays no part.
  s->mask = (on[0] && on[1]) ? combine(region[0], region[1], window_logic(ppu, layer), all)
                             : (uint8_t)(region[0] | region[1]);
  return s;
}

PpuSpanList *ppu_window_full_span(PpuSpanList *s, const PpuState *ppu, int layer, int line) {
  int d = ppu->ext_left, e = ppu->ext_right;
  if (layer == 2 && !bg3_may_widen(ppu, line)) d = e = 0;
  s->bounds[0] = (int16_t)-d;
  s->bounds[1] = (int16_t)(256 + e);
  s->count = 1;
  // A mask of 0 marks the single span as outside the window area.
  s->mask = 0;
  return s;
}

PpuSpanList *ppu_layer_spans(PpuSpanList *s, const PpuState *ppu, int layer, int line, int screen) {
  uint8_t wbits = screen ? ppu->regs.tsw : ppu->regs.tmw;
  if ((wbits >> layer) & 1) return ppu_window_spans(s, ppu, layer, line, ppu->ext_left, ppu->ext_right);
  return ppu_window_full_span(s, ppu, layer, line);
}

int ppu_window_test(const PpuState *ppu, int layer, int x) {
  uint8_t sel = select_nibble(ppu, layer);
  bool on1 = (sel >> 1) & 1, on2 = (sel >> 3) & 1;
  if (!on1 && !on2) return 0;
  // Columns in the margins count as outside both windows. The invert bit is applied afterwards, so
  // an inverted window includes them.
  bool in_screen = x >= 0 && x <= 255;
  const uint8_t *wh = ppu->regs.wh;
  int a = (in_screen && wh[0] <= x && x <= wh[1]) ^ (sel & 1);
  int b = (in_screen && wh[2] <= x && x <= wh[3]) ^ ((sel >> 2) & 1);
  if (!on2) return a;
  if (!on1) return b;
  switch (window_logic(ppu, layer)) {
  case 0: return a | b;
  case 1: return a & b;
  case 2: return a ^ b;
  default: return !(a ^ b);
  }
}

int ppu_remap_band_for_line(const PpuState *ppu, int layer, int line) {
  if (ppu->ext_left == 0 && ppu->ext_right == 0) return -1;
  if (layer == 2 && !bg3_may_widen(ppu, line)) return -1;
  // Bands are searched in index order, so the lowest index wins where two overlap. The end line is
  // exclusive.
  for (int b = 0; b < PPU_REMAP_BANDS; b++) {
    const PpuRemapBand *band = &ppu->bands[b][layer];
    if (band->count != 0 && band->first_line < band->end_line && band->first_line <= line &&
        line < band->end_line)
      return b;
  }
  return -1;
}
