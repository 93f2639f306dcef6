// The VRAM write watch's notification: one pointer test and one flag test per VRAM write.
#include "mods/vram_watch.h"

#include <memory>

#include "mods/interface.h"

static std::unique_ptr<PpuWatchState> s_watch; // constant-initialised, freed at exit

const PpuWatchState *ppuwatch_state(void) { return s_watch.get(); }

void ppuwatch_on_register_write(uint32_t) {
  if (!s_watch) s_watch = std::make_unique<PpuWatchState>();
  if (s_watch->enabled) s_watch->dirty = true;
}
