// PPU speed: tiled frames (mode 1: three BG layers, sub screen, colour window, 64 sprites;
// the same in hi-res mode 5 and in offset-per-tile mode 2) on the optimized and the per-pixel
// path, a lone 8-bit mode-3 layer, a mode-7 perspective frame, and VMDATA writes.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"

namespace {

// The frame benchmarks take a scene, a PPU with pseudo-random memories and hand-set registers, and
// draw it over and over into the scene's own buffer. The PPU is given a pointer into fb, so a
// Scene is moved, not copied: a copy's PPU would go on drawing into the first one's buffer. The
// benchmark that runs a scene frees its ppu after the loop.
struct Scene {
  PpuState *ppu;
  std::vector<uint32_t> fb;
};

void fill_memories(PpuState *p) {
  // The fixed seed gives both render paths the same memories. The low bits of this generator
  // repeat quickly, so the shifts take higher ones.
  uint32_t x = 12345;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  for (int i = 0; i < 32768; i++) p->vram[i] = (uint16_t)(next() >> 10);
  for (auto &c : p->cgram) c = (uint16_t)(next() >> 12);
}

Scene tiled_scene(uint32_t flags, uint8_t bgmode) {
  Scene s{ppu_new(), std::vector<uint32_t>(256 * 224)};
  PpuState *p = s.ppu;
  fill_memories(p);
  uint32_t x = 777;
  auto next = [&] { return x = x * 1103515245u + 12345u; };
  // Tilemaps at 0x6000, 0x6800, 0x7000 (characters anywhere: the VRAM is random).
  for (int i = 0x6000; i < 0x7800; i++) p->vram[i] = (uint16_t)(next() >> 16);
  PpuRegs *r = &p->regs;
  r->inidisp = 0x0F;
  r->obsel = 0x02;
  r->bgmode = bgmode;
  r->bgsc[0] = 0x60;
  r->bgsc[1] = 0x68;
  r->bgsc[2] = 0x70;
  r->bg12nba = 0x21;
  r->bg34nba = 0x04;
  r->hofs[0] = 13;
  r->hofs[1] = 200;
  r->hofs[2] = 77;
  r->vofs[1] = 40;
  r->tm = 0x17;
  r->ts = 0x04;
  r->wh[0] = 40;
  r->wh[1] = 200;
  r->wobjsel = 0x20;
  r->cgwsel = 0x12; // math inside the colour window, sub screen
  // Adds the sub screen and halves the sum, for BG1 and BG2 pixels only.
  r->cgadsub = 0x43;
  for (int n = 0; n < 128; n++) {
    p->oam[4 * n] = (uint8_t)(n < 64 ? next() : 0);
    // Sprites 64 to 127 are parked at y 240, below the picture, where even the 16-pixel size does
    // not wrap into its top.
    p->oam[4 * n + 1] = (uint8_t)(n < 64 ? next() % 224 : 240);
    p->oam[4 * n + 2] = (uint8_t)next();
    p->oam[4 * n + 3] = (uint8_t)(next() & 0x3E);
  }
  // 0xAA keeps the size bit of each of the byte's four sprites and clears bit 8 of their x.
  for (auto &h : p->oam_hi) h = (uint8_t)(next() & 0xAA);
  ppu_set_output(p, s.fb.data(), 1024, flags);
  return s;
}

Scene mode7_scene() {
  Scene s{ppu_new(), std::vector<uint32_t>(256 * 224)};
  PpuState *p = s.ppu;
  fill_memories(p);
  PpuRegs *r = &p->regs;
  r->inidisp = 0x0F;
  r->bgmode = 0x07;
  r->tm = 0x11;
  r->m7x = 128;
  r->m7y = 112;
  ppu_set_output(p, s.fb.data(), 1024, PPU_RENDER_OPTIMIZED);
  return s;
}

// BG1 alone in mode 3 (8 bits per pixel): no sprites, no colour math.
Scene mode3_layer_scene(uint32_t flags) {
  Scene s = tiled_scene(flags, 0x03);
  PpuRegs *r = &s.ppu->regs;
  r->tm = 0x01;
  r->ts = 0;
  r->cgadsub = 0;
  // tm already hides the sprites; at y 240 they also stay off the visible lines.
  for (int n = 0; n < 128; n++) s.ppu->oam[4 * n + 1] = 240;
  return s;
}

void draw_frame(PpuState *p, bool perspective) {
  for (int line = 0; line <= 224; line++) {
    if (perspective && line > 0) {
      uint16_t scale = (uint16_t)(0x2000 / (line + 16));
      p->regs.m7a = p->regs.m7d = scale;
      p->regs.m7b = (uint16_t)(scale / 4);
      p->regs.m7c = (uint16_t)-(int16_t)(scale / 4);
    }
    ppu_run_line(p, line);
  }
}

void run_frames(benchmark::State &state, Scene s) {
  for (auto _ : state) draw_frame(s.ppu, false);
  state.SetItemsProcessed(state.iterations() * 256 * 224); // pixels
  free(s.ppu);
}

void BM_Mode1Optimized(benchmark::State &state) { run_frames(state, tiled_scene(PPU_RENDER_OPTIMIZED, 0x01)); }
void BM_Mode1PerPixel(benchmark::State &state) { run_frames(state, tiled_scene(0, 0x01)); }
void BM_Mode2Optimized(benchmark::State &state) { run_frames(state, tiled_scene(PPU_RENDER_OPTIMIZED, 0x02)); }
void BM_Mode3LayerOptimized(benchmark::State &state) { run_frames(state, mode3_layer_scene(PPU_RENDER_OPTIMIZED)); }
void BM_Mode5Optimized(benchmark::State &state) { run_frames(state, tiled_scene(PPU_RENDER_OPTIMIZED, 0x05)); }
void BM_Mode5PerPixel(benchmark::State &state) { run_frames(state, tiled_scene(0, 0x05)); }

void BM_Mode7Perspective(benchmark::State &state) {
  Scene s = mode7_scene();
  for (auto _ : state) draw_frame(s.ppu, true);
  free(s.ppu);
}

void BM_VmdataWrite(benchmark::State &state) {
  PpuState *p = ppu_new();
  // With 0x80 the VRAM address moves on after the high byte, so writing 0x18 and then 0x19 fills
  // one word and steps to the next.
  ppu_write(p, 0x15, 0x80);
  uint8_t v = 0;
  for (auto _ : state) {
    ppu_write(p, 0x18, v);
    ppu_write(p, 0x19, v++);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  free(p);
}

BENCHMARK(BM_Mode1Optimized)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode1PerPixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode2Optimized)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode3LayerOptimized)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode5Optimized)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode5PerPixel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mode7Perspective)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VmdataWrite);

} // namespace
