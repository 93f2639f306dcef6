// Stand-ins for the runtime core's state and operations declared in runtime/pending_core.h,
// kept until the core lands: zeroed records, "unknown" as the title's name, reads of work
// RAM for the low banks and $7E/$7F and 0 elsewhere, run-ahead off.
#include "runtime/pending_core.h"

CpuState g_cpu_state;
uint8_t g_in_frame;
uint8_t g_apu_master_sync;
FrameTiming g_frame_timing;
uint64_t g_io_access_count;
uint64_t g_apu_port_access_count;
uint8_t *g_ram;
uint32_t g_ibr_current_pc;
CrashDumpHook g_crash_dump_hook;

const char *snes_title_name(void) { return "unknown"; }

uint8_t cpu_read8(CpuState *state, uint8_t bank, uint16_t address) {
  uint8_t *ram = state && state->wram ? state->wram : g_ram;
  if (!ram) return 0;
  if (bank == 0x7E || bank == 0x7F) return ram[(uint32_t)(bank & 1) << 16 | address];
  if (!(bank & 0x40) && address < 0x2000) return ram[address];
  return 0;
}

uint16_t cpu_read16(CpuState *state, uint8_t bank, uint16_t address) {
  return (uint16_t)(cpu_read8(state, bank, address) | cpu_read8(state, bank, (uint16_t)(address + 1)) << 8);
}

int runahead_frame_count(void) { return 0; }
