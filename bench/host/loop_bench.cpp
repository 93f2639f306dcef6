// The main loop's own cost per frame besides the guest: the event pump, the keyboard pads,
// the pacer's decisions and one presentation on the CPU side (memory surface, 256 x 224);
// the host lock pair uncontended; and the audio pull per output frame. Goals: at most
// 0.15 ms per frame, 40 ns per lock pair, 15 ns per pulled frame.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include <stdlib.h>

#include "console/apu.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "host/audio_out.h"
#include "host/host_state.h"
#include "host/input_devices.h"
#include "host/loop.h"
#include "host/output.h"
#include "host/pacer.h"

static std::vector<uint32_t> s_surface(256 * 224);
static void mem_begin(int, int, uint32_t **pixels, int *pitch) {
  *pixels = s_surface.data();
  *pitch = 256 * 4;
}
static void mem_end(void) {}

static void BM_LoopHostOverheadPerFrame(benchmark::State &state) {
  SDL_InitSubSystem(SDL_INIT_EVENTS);
  std::vector<uint32_t> fb((size_t)HOST_FB_MAX_WIDTH * HOST_FB_MAX_HEIGHT, 0xFF204080u);
  g_guest_framebuffer = fb.data();
  g_active_backend = {nullptr, nullptr, nullptr, mem_begin, mem_end, nullptr};
  FramePacer pacer;
  pacer_reset(&pacer, host_now_seconds(), 60.098811862, 60.0);
  for (auto _ : state) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) host_input_event(&e);
    host_keyboard_pads(SDL_GetKeyboardState(nullptr));
    double now = host_now_seconds();
    benchmark::DoNotOptimize(pacer_sim_due(&pacer, now));
    loop_schedule_after_frame(&pacer, now, true, false, 1.0, 60.098811862, 60.0);
    benchmark::DoNotOptimize(loop_turbo_skips_present(false, (uint32_t)pacer.sim_steps));
    host_present();
    pacer_advance_present(&pacer, now);
    benchmark::DoNotOptimize(s_surface.data());
  }
  g_active_backend = {};
  g_guest_framebuffer = nullptr;
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}
BENCHMARK(BM_LoopHostOverheadPerFrame)->Unit(benchmark::kMicrosecond);

static void BM_HostLockPairUncontended(benchmark::State &state) {
  if (!host_audio_lock_create()) {
    state.SkipWithError("no mutex");
    return;
  }
  for (auto _ : state) {
    host_audio_lock();
    host_audio_unlock();
  }
  host_audio_lock_destroy();
}
BENCHMARK(BM_HostLockPairUncontended)->Unit(benchmark::kNanosecond);

// A machine whose S-DSP ring is kept near the pull's working level by hand: each iteration
// appends one guest frame's 534 stereo frames and pulls one block at 48000 Hz (800 frames).
static void BM_AudioPullPerFrame(benchmark::State &state) {
  static uint8_t *ram = (uint8_t *)calloc(SNES_WRAM_SIZE, 1);
  if (!g_snes) g_snes = snes_new(ram);
  DspState *dsp = g_snes->apu->dsp;
  host_audio_lock_create();
  const int n = host_audio_configure(48000);
  audio_pull_restart();
  std::vector<int16_t> out((size_t)n * 2);
  int16_t v = 0;
  for (auto _ : state) {
    state.PauseTiming();
    while (dsp_ring_count(dsp) < 3000) dsp_ring_append(dsp, v, (int16_t)-v), v = (int16_t)(v + 37);
    state.ResumeTiming();
    audio_pull(out.data(), n, 2);
    benchmark::DoNotOptimize(out.data());
  }
  host_audio_lock_destroy();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AudioPullPerFrame)->Unit(benchmark::kMicrosecond);
