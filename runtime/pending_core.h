// What the diagnostics and the audio synchronisation need of the runtime core and the host:
// the live CPU record, the frame counters and timing block, the CPU-side bus reads, the
// interpreter bridge's published state, the title's name, run-ahead's frame count, and the
// host services (hash, executable path) the runtime reaches by narrow declaration.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// runtime/frame: the live register record of the main CPU.
struct CpuState {
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB;
  uint8_t call_kind;
  uint8_t P;
  uint8_t flag_m, flag_x, flag_e, flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
  uint8_t open_bus;
  uint8_t *wram;
  int64_t cpu_cycles;
  uint64_t master_clock;
  uint64_t coproc_clock;
};
extern CpuState g_cpu_state;

// runtime/runtime: frame counting and the frame timing block of the audio catch-up.
struct FrameTiming {
  uint64_t audio_window_start;
  uint64_t audio_frame_base;
  uint64_t audio_target;
  uint64_t audio_last_cycles;
  uint64_t frame_start_master;
};
extern uint32_t g_frame_counter;
extern uint8_t g_in_frame;
extern uint8_t g_apu_master_sync;
extern FrameTiming g_frame_timing;
extern uint64_t g_io_access_count;
extern uint64_t g_apu_port_access_count;
extern uint8_t *g_ram;
const char *snes_title_name(void);

// runtime/cpu_bus: the main CPU's reads.
uint8_t cpu_read8(CpuState *state, uint8_t bank, uint16_t address);
uint16_t cpu_read16(CpuState *state, uint8_t bank, uint16_t address);

// runtime/bridge: the PC of the instruction executing and the recent-history printer.
extern uint32_t g_ibr_current_pc;
typedef void (*CrashDumpHook)(int count, FILE *stream);
extern CrashDumpHook g_crash_dump_hook;

// host/runahead: frames run ahead (0 when run-ahead is off).
int runahead_frame_count(void);

// host services.
void sha256(const void *data, size_t length, uint8_t out[32]);
int platform_exe_path(char *out, size_t size);
