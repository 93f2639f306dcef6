// The generic test title: runtime hooks that run frames through the interpreter floor and
// render them with the PPU's optimized renderer into one static framebuffer.
#include "tools/generic_title.h"

#include "console/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

uint32_t g_generic_framebuffer[GENERIC_FB_WIDTH * GENERIC_FB_HEIGHT];

static void render(void) { frame_render_ppu_only(nullptr, nullptr); }

const TitleRuntimeHooks g_generic_title_hooks = [] {
  TitleRuntimeHooks h{};
  h.name = "vantorix-run";
  h.run_frame = frame_run_interpreter;
  h.render_frame = render;
  h.save_prefix = "save";
  h.driver_reset = frame_driver_reset;
  return h;
}();

bool generic_title_start(const uint8_t *rom, uint32_t length) {
  aot_set_tables(nullptr, 0, nullptr, 0);
  ibr_set_lle_bounce_mode(0);
  snes_set_title_hooks(&g_generic_title_hooks);
  if (!SnesInit(rom, length)) return false;
  ppu_set_output(g_ppu, g_generic_framebuffer, GENERIC_FB_WIDTH * 4, PPU_RENDER_OPTIMIZED);
  return true;
}
