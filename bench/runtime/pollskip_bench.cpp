// Frames per second of the mode-7 wait program (mode 7 with per-line HDMA, the main
// program waiting on $4210 for the rest of each frame), run and drawn as in play, with the
// poll-loop fast-forward on (argument 1) and off (0). Reported as items_per_second (one
// item = one guest frame).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

namespace {

std::vector<uint8_t> s_rom;
std::vector<uint32_t> s_picture(256 * 224);

void render(void) { frame_render_ppu_only(nullptr, nullptr); }

bool boot(void) {
  std::string path = std::string(VX_TEST_ROM_DIR) + "/mode7_wait.sfc";
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[4096];
  size_t n;
  s_rom.clear();
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s_rom.insert(s_rom.end(), buf, buf + n);
  fclose(f);
  static TitleRuntimeHooks hooks = [] {
    TitleRuntimeHooks h{};
    h.name = "pollskip-bench";
    h.run_frame = frame_run_interpreter;
    h.render_frame = render;
    return h;
  }();
  aot_set_tables(nullptr, 0, nullptr, 0);
  snes_set_title_hooks(&hooks);
  if (!SnesInit(s_rom.data(), (uint32_t)s_rom.size())) return false;
  ppu_set_output(g_ppu, s_picture.data(), 256 * 4, PPU_RENDER_OPTIMIZED);
  return true;
}

void BM_Mode7WaitFrame(benchmark::State &state) {
  if (state.range(0)) unsetenv("VANTORIX_NO_POLLSKIP");
  else setenv("VANTORIX_NO_POLLSKIP", "1", 1);
  ibr_reread_switches();
  if (!boot()) {
    state.SkipWithError("mode7_wait.sfc not found (build the test ROMs first)");
    return;
  }
  for (int i = 0; i < 10; i++) snes_run_frame(0); // set-up done, the plane turning
  int64_t frames = 0;
  for (auto _ : state) {
    snes_run_frame(0);
    g_title_hooks->render_frame();
    frames++;
  }
  state.SetItemsProcessed(frames);
  unsetenv("VANTORIX_NO_POLLSKIP");
  ibr_reread_switches();
}
BENCHMARK(BM_Mode7WaitFrame)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace
