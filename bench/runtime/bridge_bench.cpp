// Guest instructions per second through the interpreter bridge alone: a scheduler run of a
// work-RAM loop (loads, stores, 16-bit arithmetic, branches) on a whole machine built from
// a test ROM, with every access charged, the machine caught up and the audio unit paid, but
// no frame driver and no rendering. Reported as items_per_second (one item = one guest
// instruction interpreted; those the poll-loop fast-forward skipped are counted apart, as
// fast_forwarded). Beside it, whole frames of the busy test program as the headless runner
// plays them (frame driver, rendering, sound drained): items_per_second are frames, and
// realtime is that rate over the console's 60.0988 frames per second.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "console/apu.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/bridge_pollskip.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

namespace {

// $7E:2000: outer: LDX #$0000
//   inner: LDA $1000,X / CLC / ADC #$1234 / STA $3000,X / LDA $10 / SEC / SBC $12 /
//          STA $14 / INX / INX / CPX #$0100 / BNE inner / BRA outer
const uint8_t kLoop[] = {
    0xA2, 0x00, 0x00,
    0xBD, 0x00, 0x10, 0x18, 0x69, 0x34, 0x12,
    0x9D, 0x00, 0x30, 0xA5, 0x10, 0x38, 0xE5, 0x12, 0x85, 0x14,
    0xE8, 0xE8, 0xE0, 0x00, 0x01, 0xD0, 0xE8,
    0x80, 0xE3,
};

// The machine of bench_boot with a frame begun, as in play.
bool boot(const char *rom) {
  if (!bench_boot(rom)) return false;
  snes_run_frame(0);
  return true;
}

void BM_BridgeLoop(benchmark::State &state) {
  if (!boot("hello.sfc")) {
    state.SkipWithError("hello.sfc not found (build the test ROMs first)");
    return;
  }
  memcpy(&g_ram[0x2000], kLoop, sizeof kLoop);
  CpuState *st = &g_cpu_state;
  st->e = 0;
  st->m = st->x_flag = 0;
  st->i = 1;
  st->s = 0x1FF0;
  st->db = 0x7E;
  uint64_t instructions = 0, skipped = 0;
  for (auto _ : state) {
    uint64_t before = g_ibr_instructions, skipped_before = g_ibr_pollskip_instructions;
    ibr_set_deadline(st->master_clock + 357368); // about a frame of CPU time
    interp_bridge_run_main(st, 0x7E2000);
    ibr_set_deadline(0);
    uint64_t fast_forwarded = g_ibr_pollskip_instructions - skipped_before;
    instructions += g_ibr_instructions - before - fast_forwarded;
    skipped += fast_forwarded;
  }
  state.SetItemsProcessed((int64_t)instructions);
  state.counters["fast_forwarded"] = benchmark::Counter((double)skipped, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BridgeLoop)->Unit(benchmark::kMillisecond);

void BM_BusyFrame(benchmark::State &state) {
  if (!boot("busy.sfc")) {
    state.SkipWithError("busy.sfc not found (build the test ROMs first)");
    return;
  }
  DspState *dsp = g_snes->apu->dsp;
  for (int f = 0; f < 60; f++) snes_run_frame(0); // past the start-up and the audio upload
  int64_t frames = 0;
  for (auto _ : state) {
    snes_run_frame(0);
    bench_render();
    dsp_ring_consume(dsp, dsp_ring_count(dsp));
    frames++;
  }
  state.SetItemsProcessed(frames);
  state.counters["realtime"] = benchmark::Counter((double)frames / 60.0988, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusyFrame)->Unit(benchmark::kMillisecond);

} // namespace
