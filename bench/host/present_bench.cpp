// Host-side cost of one presentation at 256 x 224: compose (plain copy), the OSD frame-rate
// panel and the last-frame copy, with a memory surface, and the same through the SDL software
// renderer's begin/end on a hidden window (skipped when there is no display). Under X the
// figure is dominated by the X server taking the picture; SDL_VIDEODRIVER=dummy leaves the
// host's own work and SDL's software blits.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "host/config.h"
#include "host/host_state.h"
#include "host/osd.h"
#include "host/output.h"
#include "host/output_sdl.h"

static std::vector<uint32_t> s_surface(256 * 224);
static void mem_begin(int, int, uint32_t **pixels, int *pitch) {
  *pixels = s_surface.data();
  *pitch = 256 * 4;
}
static void mem_end(void) {}

static std::vector<uint32_t> guest_frame() {
  std::vector<uint32_t> fb((size_t)HOST_FB_MAX_WIDTH * HOST_FB_MAX_HEIGHT);
  for (size_t i = 0; i < fb.size(); i++) fb[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
  return fb;
}

static void BM_PresentCompose(benchmark::State &state) {
  std::vector<uint32_t> fb = guest_frame();
  g_guest_framebuffer = fb.data();
  g_active_backend = {nullptr, nullptr, nullptr, mem_begin, mem_end, nullptr};
  osd_set_fps_visible(1);
  for (auto _ : state) {
    osd_fps_tick();
    host_present();
    benchmark::DoNotOptimize(s_surface.data());
  }
  osd_set_fps_visible(0);
  g_active_backend = {};
  g_guest_framebuffer = nullptr;
}
BENCHMARK(BM_PresentCompose)->Unit(benchmark::kMicrosecond);

static void BM_PresentSdlSoftware(benchmark::State &state) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no display");
    return;
  }
  SDL_Window *window = SDL_CreateWindow("bench", 0, 0, 256, 224, SDL_WINDOW_HIDDEN);
  if (!window) {
    state.SkipWithError("no window");
    return;
  }
  g_window = window;
  g_config.OutputMethod = 1;
  g_config.IgnoreAspectRatio = 1;
  std::vector<uint32_t> fb = guest_frame();
  g_guest_framebuffer = fb.data();
  sdl_backend_install(&g_active_backend);
  if (!g_active_backend.init(window)) {
    state.SkipWithError("no renderer");
  } else {
    osd_set_fps_visible(1);
    for (auto _ : state) {
      osd_fps_tick();
      host_present();
    }
    osd_set_fps_visible(0);
    g_active_backend.destroy();
  }
  g_active_backend = {};
  g_guest_framebuffer = nullptr;
  g_window = nullptr;
  SDL_DestroyWindow(window);
}
BENCHMARK(BM_PresentSdlSoftware)->Unit(benchmark::kMicrosecond);
