// The runtime's front door: the title's runtime hooks, the machine's life cycle
// (SnesInit, console and timing resets) and the small pieces of state that the frame
// runner, the CPU-side bus and the audio synchronisation share: frame counter, frame
// timing block, access counters, DRAM-refresh accounting, state generation and seats.
// Hooks are registered before SnesInit; before it the machine pointers are null.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "console/serialize.h"
#include "console/snes.h"

struct SnesState;
struct CpuRegs;
struct DmaState;
struct PpuState;

struct TitleRuntimeHooks {
  const char *name;
  void (*init)(void);
  void (*run_frame)(void);
  void (*render_frame)(void);
  const void *reserved;
  const char *save_prefix;
  void (*save_extra)(StateSerializer *s);
  void (*load_extra)(StateSerializer *s, uint32_t version);
  void (*post_load)(uint32_t version);
  void (*driver_reset)(void);
  void (*on_reset)(void);
  int32_t coverage_default;
  uint32_t min_state_version;
  size_t (*snapshot_extra_size)(void);
  size_t (*snapshot_save_extra)(uint8_t *dst, size_t capacity);
  bool (*snapshot_load_extra)(const uint8_t *src, size_t length);
  const char *(*state_identity)(void);
  bool (*validate_state)(const uint8_t *payload, size_t length);
  bool (*allow_state_op)(void);
  bool (*input_filter)(uint32_t *pad_word);
  void (*end_frame)(void);
};

// The frame timing block of the audio catch-up.
struct FrameTiming {
  uint64_t audio_window_start;
  uint64_t audio_frame_base;
  uint64_t audio_target;
  uint64_t last_frame_audio_cycles;
  uint64_t frame_start_master;
};

extern const TitleRuntimeHooks *g_title_hooks;
extern uint8_t g_ram[SNES_WRAM_SIZE];
extern CpuRegs *g_cpu_regs;
extern DmaState *g_dma;
extern uint8_t *g_rom;
extern uint8_t *g_sram;
extern uint32_t g_sram_size;
extern uint32_t g_frame_counter;
extern uint8_t g_in_frame;
extern FrameTiming g_frame_timing;
extern uint64_t g_io_access_count;
extern uint64_t g_apu_port_access_count;
extern uint64_t g_apu_touch_access_mark;
extern uint64_t g_apu_touch_master_mark;
extern uint64_t g_state_generation;
extern uint8_t g_apu_master_sync;

void snes_set_title_hooks(const TitleRuntimeHooks *hooks);
const char *snes_title_name(void);
SnesState *SnesInit(const uint8_t *rom, uint32_t length);
void snes_reset(uint32_t flags); // bit 0: keep battery RAM
void snes_timing_reset(void);
uint64_t snes_state_generation(void);
void snes_frame_begin(void);
int snes_in_frame(void);

// The CPU's halts for the refresh of work RAM, at one place of every line.
void dram_refresh_mark(void);
void dram_refresh_apply(void);
void dram_refresh_get(uint64_t *carry, uint64_t *reference);
void dram_refresh_set(uint64_t carry, uint64_t reference);
// The halts met by a CPU that runs on while the beam would move `beam` master cycles past a
// refresh point without them.
uint64_t dram_refresh_count(uint64_t beam);
// The halt that an access at clock `at`, inside the instruction running now, waits behind:
// 40 when a refresh falls due at or before it (it is paid after the instruction), else 0.
uint64_t dram_refresh_wait(uint64_t at);

void snes_add_master_cycles_cb(SnesState *snes, uint32_t n);
void snes_beam_position_cb(uint16_t *line, uint16_t *dot);
void coverage_flush_at_exit_cb(void);

double apu_frame_ratio(void);
void apu_enable_master_clock_sync(void);
int apu_master_clock_sync_enabled(void);

void input_set_seat(int seat, uint16_t pad);
int input_seat_count(void);
void cpu_reset_registers(void);
