// Window spans and line bands: a layer's line cut into at most five runs, each marked inside
// or outside the layer's window area, widened into the widescreen margins where the layer
// may be drawn there; the per-column window test; and the lookup of the title's remap bands.
#pragma once
#include <stdint.h>

struct PpuState;

enum { PPU_LAYER_OBJ = 4, PPU_LAYER_COLOR = 5 };

struct PpuSpanList {
  int16_t bounds[8];
  uint8_t count;
  uint8_t mask; // bit i: span i lies inside the window area
};

PpuSpanList *ppu_window_spans(PpuSpanList *spans, const PpuState *ppu, int layer, int line, int left,
                              int right);
PpuSpanList *ppu_window_full_span(PpuSpanList *spans, const PpuState *ppu, int layer, int line);
// The spans a renderer walks for a layer on a screen: window spans when the screen's window
// bit is set, else the full span.
PpuSpanList *ppu_layer_spans(PpuSpanList *spans, const PpuState *ppu, int layer, int line, int screen);
int ppu_window_test(const PpuState *ppu, int layer, int x);
int ppu_remap_band_for_line(const PpuState *ppu, int layer, int line);
