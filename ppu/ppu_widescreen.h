// Widescreen parameters of a PPU: render extensions, output margin, sprite anchors, the
// BG3 widescreen line and the title's remap bands. Setting a width clears every band.
#pragma once
#include <stdint.h>

struct PpuState;
struct PpuRemapSegment;

int32_t ppu_ws_extra_env(void);
void ppu_set_ws_extra(PpuState *ppu, uint16_t extra);
void ppu_set_ws_extra_alt(PpuState *ppu, uint16_t extra);
void ppu_set_obj_anchor_x(PpuState *ppu, uint8_t y_limit, uint8_t x_low, uint8_t x_high);
void ppu_set_obj_anchor_range(PpuState *ppu, uint8_t first, uint8_t count);
void ppu_set_bg3_ws_line(PpuState *ppu, uint8_t line);
void ppu_set_layer_remap_band(PpuState *ppu, int band, int layer, uint8_t first_line, uint8_t end_line,
                              const PpuRemapSegment *segments, uint8_t count);
// Keeps the extensions and the margin inside the framebuffer row set by ppu_set_output.
void ppu_ws_clamp_to_output(PpuState *ppu);
// Widescreen tilemap shadow feed; no shadow slot is enabled, so it changes nothing.
inline void wsmap_on_vram_write(uint32_t index, uint16_t word) {
  (void)index;
  (void)word;
}
// Parses a whole string as a decimal or C-base unsigned number; false on anything else.
bool ppu_parse_env_number(const char *text, int base, uint32_t *out);
