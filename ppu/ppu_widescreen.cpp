// Widescreen setters. Owns the validation of the extension widths, anchors and remap bands,
// and the clamp that keeps the drawn columns (margin - left .. margin + 255 + right) inside
// the framebuffer row whatever width was asked for.
#include "ppu/ppu_widescreen.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ppu/ppu.h"

// A leading minus, plus or space is refused by hand because strtoul accepts them and would turn
// "-1" into a huge value. On failure *out is left untouched.
bool ppu_parse_env_number(const char *text, int base, uint32_t *out) {
  if (!text || !*text || *text == '-' || *text == '+' || *text == ' ') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long v = strtoul(text, &end, base);
  if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = (uint32_t)v;
  return true;
}

int32_t ppu_ws_extra_env(void) {
  // -2 means not read yet and -1 means unset or unparsable. The environment is read on the first
  // call, and later changes to it have no effect.
  static int32_t cached = -2;
  if (cached != -2) return cached;
  uint32_t v = 0;
  const char *text = getenv("VANTORIX_WS_EXTRA");
  if (!ppu_parse_env_number(text, 10, &v)) cached = -1;
  else cached = v > PPU_WS_MAX ? PPU_WS_MAX : (int32_t)v;
  return cached;
}

// The margin is cut first because both extension limits depend on it. A pitch of 1200 bytes is 300
// columns, 44 to spare, so the margin and each extension end at 22 or less. Without a framebuffer
// or pitch nothing is cut.
void ppu_ws_clamp_to_output(PpuState *ppu) {
  if (!ppu->framebuffer || ppu->pitch == 0) return;
  uint32_t cols = ppu->pitch / 4;
  uint32_t spare = cols > 256 ? cols - 256 : 0;
  if (ppu->margin > spare / 2) ppu->margin = (uint16_t)(spare / 2);
  if (ppu->ext_left > ppu->margin) ppu->ext_left = ppu->margin;
  if (ppu->ext_right > spare - ppu->margin) ppu->ext_right = (uint16_t)(spare - ppu->margin);
}

static void clear_bands(PpuState *ppu) { memset(ppu->bands, 0, sizeof(ppu->bands)); }

void ppu_set_ws_extra(PpuState *ppu, uint16_t extra) {
  uint16_t m = extra > PPU_WS_MAX ? (uint16_t)PPU_WS_MAX : extra;
  ppu->ext_left = ppu->ext_right = ppu->margin = m;
  clear_bands(ppu);
  ppu_ws_clamp_to_output(ppu);
}

// Keeps the margin but draws nothing into it: the 256 picture columns still start at the margin's
// offset.
void ppu_set_ws_extra_alt(PpuState *ppu, uint16_t extra) {
  ppu->margin = extra > PPU_WS_MAX ? (uint16_t)PPU_WS_MAX : extra;
  ppu->ext_left = ppu->ext_right = 0;
  clear_bands(ppu);
  ppu_ws_clamp_to_output(ppu);
}

void ppu_set_obj_anchor_x(PpuState *ppu, uint8_t y_limit, uint8_t x_low, uint8_t x_high) {
  ppu->anchor_x_lo = x_low;
  ppu->anchor_x_hi = x_high;
  // A pair that is not 0 < x_low < x_high stores a y limit of 0, whatever limit was passed.
  ppu->anchor_y_limit = (x_low > 0 && x_low < x_high) ? y_limit : 0;
}

void ppu_set_obj_anchor_range(PpuState *ppu, uint8_t first, uint8_t count) {
  if (count == 0 || first >= 128) {
    ppu->anchor_first = ppu->anchor_count = 0;
    return;
  }
  ppu->anchor_first = first;
  // Keeps first + count within the 128 sprites: first 120 with count 20 stores 8.
  ppu->anchor_count = count > 128 - first ? (uint8_t)(128 - first) : count;
}

void ppu_set_bg3_ws_line(PpuState *ppu, uint8_t line) { ppu->bg3_ws_line = line; }

// Source runs are half-open and lie within 0-256. Destination runs must be in ascending order and
// may touch but not overlap; they may reach outside the 256 columns.
static bool band_valid(uint8_t first_line, uint8_t end_line, const PpuRemapSegment *seg, uint8_t count) {
  if (first_line >= end_line || !seg || count < 1 || count > PPU_REMAP_SEGMENTS) return false;
  for (int i = 0; i < count; i++) {
    if (seg[i].src_x0 < 0 || seg[i].src_x0 >= seg[i].src_x1 || seg[i].src_x1 > 256) return false;
    if (seg[i].dst_x0 >= seg[i].dst_x1) return false;
    if (i > 0 && seg[i].dst_x0 < seg[i - 1].dst_x1) return false;
  }
  return true;
}

void ppu_set_layer_remap_band(PpuState *ppu, int band, int layer, uint8_t first_line, uint8_t end_line,
                              const PpuRemapSegment *segments, uint8_t count) {
  if (band < 0 || band >= PPU_REMAP_BANDS || layer < 0 || layer > 3) return;
  PpuRemapBand *b = &ppu->bands[band][layer];
  // Clearing comes before validation, so a rejected band ends up empty with count 0, which
  // ppu_remap_band_for_line skips. A bad band or layer index changes nothing.
  memset(b, 0, sizeof(*b));
  if (!band_valid(first_line, end_line, segments, count)) return;
  b->first_line = first_line;
  b->end_line = end_line;
  b->count = count;
  memcpy(b->seg, segments, count * sizeof(PpuRemapSegment));
}
