// Frames per second of the mode-7 wait program (mode 7 with per-line HDMA, the main
// program waiting on $4210 for the rest of each frame), run and drawn as in play, with the
// poll-loop fast-forward on (argument 1) and off (0). Reported as items_per_second (one
// item = one guest frame).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "bench/bench_machine.h"
#include "runtime/bridge.h"

namespace {

void BM_Mode7WaitFrame(benchmark::State &state) {
  if (state.range(0)) unsetenv("VANTORIX_NO_POLLSKIP");
  else setenv("VANTORIX_NO_POLLSKIP", "1", 1);
  ibr_reread_switches();
  if (!bench_boot("mode7_wait.sfc")) {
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
