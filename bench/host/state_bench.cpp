// Cost of a save-state save plus load through memory on a machine that has run 600 frames,
// and of a run-ahead frame (2 speculative frames) against a plain frame, one core.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "console/apu.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/aot.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

static std::vector<uint32_t> s_fb(256 * 224);
static void render(void) { frame_render_ppu_only(nullptr, nullptr); }
static void capture(void *, uint32_t) {}

// The interpreter driver's resume point travels with the title's snapshot data.
static size_t extra_size(void) { return 5; }
// Packs five bytes, the resume PC in bytes 0 to 3 in host byte order and the wait flag in byte 4.
// This layout, extra_load and the 5 in extra_size must change together. A buffer that is too small
// gets nothing written and returns 0.
static size_t extra_save(uint8_t *dst, size_t capacity) {
  if (capacity < 5) return 0;
  memcpy(dst, &g_frame_resume_pc, 4);
  dst[4] = g_frame_wai;
  return 5;
}
static bool extra_load(const uint8_t *src, size_t length) {
  // The length is checked before either global is touched, so a refused block leaves the resume
  // point as it was.
  if (length != 5) return false;
  memcpy(&g_frame_resume_pc, src, 4);
  g_frame_wai = src[4];
  return true;
}

// Empties the sample ring after a frame, since no audio output pulls from it here.
static void drain(void) {
  DspState *dsp = g_snes->apu->dsp;
  dsp_ring_consume(dsp, dsp_ring_count(dsp));
}

static void frame(void) {
  snes_run_frame(0);
  drain();
}

static bool boot(void) {
  static std::vector<uint8_t> rom;
  // Static because the hooks are registered by address and used by frames run after boot returns.
  static TitleRuntimeHooks hooks{};
  hooks.name = "statebench";
  hooks.run_frame = frame_run_interpreter;
  hooks.render_frame = render;
  hooks.snapshot_extra_size = extra_size;
  hooks.snapshot_save_extra = extra_save;
  hooks.snapshot_load_extra = extra_load;
  // The file is read once per process; later calls reuse the bytes but still build the machine
  // again and rerun the 600 frames.
  if (rom.empty()) {
    FILE *f = fopen(VX_TEST_ROM_DIR "/busy.sfc", "rb");
    if (!f) return false;
    uint8_t block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) rom.insert(rom.end(), block, block + n);
    fclose(f);
  }
  aot_set_tables(nullptr, 0, nullptr, 0);
  snes_set_title_hooks(&hooks);
  if (!SnesInit(rom.data(), (uint32_t)rom.size())) return false;
  // The pitch is in bytes: 256 pixels of 4 bytes make 1024 per line.
  ppu_set_output(g_ppu, s_fb.data(), 256 * 4, PPU_RENDER_OPTIMIZED);
  for (int i = 0; i < 600; i++) frame();
  return true;
}

static void BM_StateSaveLoadMemory(benchmark::State &state) {
  if (!boot()) return state.SkipWithError("no test ROM");
  // A call with no buffer only asks for the size, so the allocation stays outside the timed loop.
  std::vector<uint8_t> buf(state_save_memory(nullptr, 0));
  for (auto _ : state) {
    size_t n = state_save_memory(buf.data(), buf.size());
    if (!state_load_memory(buf.data(), n)) return state.SkipWithError("load refused");
  }
  state.counters["bytes"] = (double)buf.size();
}
BENCHMARK(BM_StateSaveLoadMemory)->Unit(benchmark::kMicrosecond);

static void BM_PlainFrame(benchmark::State &state) {
  if (!boot()) return state.SkipWithError("no test ROM");
  for (auto _ : state) frame();
}
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMicrosecond);

static void BM_RunaheadFrame2(benchmark::State &state) {
  if (!boot()) return state.SkipWithError("no test ROM");
  runahead_set_frames(2);
  runahead_set_capture_callback(capture, nullptr);
  for (auto _ : state) {
    runahead_run_frame(0);
    // Drained inside the timing, as frame() does, to keep the two figures comparable.
    drain();
  }
  // The setting outlives this function, so it is put back to 0.
  runahead_set_frames(0);
}
BENCHMARK(BM_RunaheadFrame2)->Unit(benchmark::kMicrosecond);
