// The title's presentation costs at 16:9 over a synthetic race: the render pass with and
// without the per-line capture, the race view's work per produced frame (cameras, bands,
// extended tilemap, tile learning, groups) and an interpolated picture (the second
// rendering of 224 lines), against a whole plain frame.
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <vector>

#include "host/config.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_widescreen.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "title/descriptor.h"
#include "title/display.h"
#include "title/interpolate.h"
#include "title/race_view.h"

namespace {

const int k_width = 342, k_extra = 43;
std::vector<uint32_t> g_fb(k_width * 224);

// The stand-in race scene at 16:9, interpolation on, two key frames of one scene a
// frame apart with BG1 scrolled by 6 pixels, the camera following the scroll.
void race_machine(void) {
  static std::vector<uint8_t> rom;
  if (rom.empty()) {
    FILE *f = fopen(VX_TEST_ROM_DIR "/kvlo_standin.sfc", "rb");
    rom.resize(32768);
    if (!f || fread(rom.data(), 1, rom.size(), f) != rom.size()) abort();
    fclose(f);
  }
  snes_set_title_hooks(&g_kvlo_game_info);
  if (!SnesInit(rom.data(), (uint32_t)rom.size())) abort();
  g_config.DisplayAspect = 0;
  kvlo_set_widescreen_mode(KVLO_WS_16_9);
  kvlo_internal_size(0, 0, nullptr, nullptr);
  ppu_set_output(g_ppu, g_fb.data(), k_width * 4, PPU_RENDER_OPTIMIZED);
  ppu_set_ws_extra(g_ppu, k_extra);
  kvlo_set_presentation_fps(1, 0);
  for (int i = 0; i < 4; i++) snes_run_frame(0);
}

void produce(uint32_t frame, uint16_t scroll) {
  g_ram[0x18] = (uint8_t)scroll;
  g_ram[0x19] = (uint8_t)(scroll >> 8);
  g_ram[0x1A] = g_ram[0x1B] = 0;
  kvlo_on_frame(frame);
  g_ppu->regs.hofs[0] = scroll;
  g_ppu->regs.vofs[0] = 0;
  for (int line = 1; line <= 224; line++) {
    ppu_run_line(g_ppu, line);
    kvlo_capture_line(g_ppu, line, nullptr);
  }
  kvlo_on_frame_output(g_fb.data(), frame);
}

void BM_PlainFrame(benchmark::State &state) {
  race_machine();
  for (auto _ : state) snes_run_frame(0);
}
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMicrosecond);

void BM_RenderPass(benchmark::State &state) {
  race_machine();
  bool capture = state.range(0) != 0;
  for (auto _ : state) frame_render_ppu_only(capture ? kvlo_capture_line : nullptr, nullptr);
  state.SetLabel(capture ? "with capture" : "without capture");
}
BENCHMARK(BM_RenderPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The capture's own cost over a frame's 224 lines, the sprite table unchanged after line 1
// and changed on every 16th line.
void BM_CaptureLines(benchmark::State &state) {
  race_machine();
  bool changing = state.range(0) != 0;
  for (auto _ : state) {
    for (int line = 1; line <= 224; line++) {
      if (changing && line % 16 == 0) {
        g_ppu->oam[line & 0x1FF]++;
        g_ppu->oam_gen++;
      }
      kvlo_capture_line(g_ppu, line, nullptr);
    }
  }
  state.SetLabel(changing ? "sprite table changing" : "sprite table still");
}
BENCHMARK(BM_CaptureLines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RaceViewPerFrame(benchmark::State &state) {
  race_machine();
  uint32_t frame = 1;
  produce(frame++, 0);
  uint16_t scroll = 0;
  for (auto _ : state) {
    scroll = (uint16_t)((scroll + 2) & 0x3FF);
    g_ram[0x18] = (uint8_t)scroll;
    g_ram[0x19] = (uint8_t)(scroll >> 8);
    kvlo_on_frame(frame);
    g_ppu->regs.hofs[0] = scroll;
    kvlo_race_view_output(kvlo_lerp_capture());
    frame++;
  }
  const KvloSplitGroup *groups;
  state.counters["groups"] = kvlo_race_groups(&groups);
}
BENCHMARK(BM_RaceViewPerFrame)->Unit(benchmark::kMicrosecond);

void BM_InterpolatedPicture(benchmark::State &state) {
  race_machine();
  produce(1, 0);
  produce(2, 0);
  produce(3, 6);
  std::vector<uint32_t> out(k_width * 224);
  for (auto _ : state) kvlo_present(out.data(), k_width * 4, g_fb.data(), k_width, 224, 0.5);
}
BENCHMARK(BM_InterpolatedPicture)->Unit(benchmark::kMicrosecond);

} // namespace
