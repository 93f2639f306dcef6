// Do-nothing stand-ins for the picture unit until it joins the tree; reads answer 0.
#include <stdlib.h>

#include "console/pending_units.h"

// Owned by ppu/ppu.
uint8_t g_ppu_write_source;
// Owned by ppu/ppu.
struct PpuState {
  uint8_t unused;
};
// Owned by ppu/ppu.
PpuState *ppu_new(void) { return (PpuState *)calloc(1, sizeof(PpuState)); }
// Owned by ppu/ppu.
void ppu_reset(PpuState *) {}
// Owned by ppu/ppu.
void ppu_write(PpuState *, uint8_t, uint8_t) {}
// Owned by ppu/ppu.
uint8_t ppu_read(PpuState *, uint8_t) { return 0; }
// Owned by ppu/replay.
void replay_capture_end(void) {}
// Owned by ppu/replay.
void replay_disable(void) {}
// Owned by ppu/replay.
void replay_record_cpu_write(uint32_t, int, uint8_t) {}
// Owned by ppu/reglog.
void reglog_cpu_write(uint32_t, uint8_t) {}
