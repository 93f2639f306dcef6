// The port synchronisation between the main CPU and the audio unit, the touch accounting of
// port traffic outside frames, and the host's output rate. Caller times count audio ticks
// (17088 per 357368 master cycles); the audio unit maps them onto its own clock through the
// anchor of its queue, and before its first queued write it counts caller time directly, so
// the time base that write creates continues the clock without a jump. A frame's caller
// times count from the start of line 225 that began it, so the master cycles an instruction
// ran past the boundary stay the next frame's; runs of the unit inside a frame stop at its
// end (base + 17088), which the frame-boundary catch-up reaches: every frame period is 17088
// ticks. The touch scale is read from VANTORIX_APU_TOUCH_CYCLES once.
#include "runtime/apu_sync.h"

#include <stdio.h>
#include <stdlib.h>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/outcalls.h"
#include "console/snes.h"
#include "runtime/audio_trace.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"

enum : uint64_t { FRAME_MASTER = 357368, FRAME_TICKS = 17088 };
enum { TOUCH_ACTIVE_MS = 250, TOUCH_MAX_MS = 32, TICKS_PER_MS = 1024 };

uint8_t g_apu_frame_sync_off;
double g_audio_output_rate = 32040.0;

static ApuPortWriteFilter s_filters[APU_MAX_PORT_FILTERS];
static int s_filter_count;
static double s_touch_scale = -1.0;
static uint32_t s_ring_read_seen;
static uint64_t s_ring_changed_ms;
static uint64_t s_last_touch_ms;

static ApuState *machine_apu(void) { return g_snes ? g_snes->apu : nullptr; }

// The frame's audio window: the tick it starts from (base) and the master clock that tick
// stands for (start), in the mode in use.
static uint64_t window_base(void) {
  if (g_apu_master_sync) return g_frame_timing.audio_frame_base;
  return (uint64_t)((int64_t)(int32_t)g_frame_counter * (int64_t)FRAME_TICKS);
}

static uint64_t window_start(void) {
  return g_apu_master_sync ? g_frame_timing.audio_window_start : g_frame_timing.frame_start_master;
}

// The window's start may lie before the clock's own start (a state loaded at once says the
// frame began before it): the distance is read as signed.
uint64_t apu_caller_time(void) {
  int64_t into = (int64_t)(g_cpu_state.master_clock - window_start());
  if (into < 0) return window_base();
  return window_base() + (uint64_t)into * FRAME_TICKS / FRAME_MASTER;
}

// Where a run of the unit inside a frame stops: the CPU's time, but not past the frame's end,
// which the frame-boundary catch-up reaches.
static uint64_t run_target(void) {
  uint64_t t = apu_caller_time(), end = window_base() + FRAME_TICKS;
  return t < end ? t : end;
}

bool apu_sync_run_until(uint64_t caller_time, uint32_t allowance) {
  ApuState *apu = machine_apu();
  if (!apu) return true;
  if (apu->anchored) return apu_run_until(apu, caller_time, allowance);
  return apu_run_to_clock(apu, caller_time, allowance);
}

bool apu_add_port_write_filter(ApuPortWriteFilter filter) {
  if (!filter || s_filter_count >= APU_MAX_PORT_FILTERS) return false;
  s_filters[s_filter_count++] = filter;
  return true;
}

void apu_port_write(uint32_t address, uint8_t value) {
  for (int i = 0; i < s_filter_count; i++)
    if (s_filters[i](address, value)) return;
  uint8_t port = address & 3;
  host_audio_lock();
  if (!g_in_frame) {
    apu_touch();
    if (g_snes) snes_apu_catch_up(g_snes);
  }
  audio_trace_cpu_port_write(port, value);
  ApuState *apu = machine_apu();
  if (apu) {
    if (g_in_frame) {
      uint64_t t = apu_caller_time();
      if (!apu->anchored) apu_sync_run_until(t, APU_SYNC_TICK_ALLOWANCE);
      while (!apu_port_enqueue(apu, port, value, t)) apu_tick(apu);
    } else {
      apu_port_write_now(apu, port, value);
    }
  }
  host_audio_unlock();
}

void apu_sync_to_cpu(void) {
  if (!g_in_frame) {
    apu_touch();
    if (g_snes) snes_apu_catch_up(g_snes);
    return;
  }
  ApuState *apu = machine_apu();
  if (!apu) return;
  audio_trace_set_mode(1);
  uint64_t before = apu->apu_clock;
  bool reached = apu_sync_run_until(run_target(), APU_SYNC_TICK_ALLOWANCE);
  audio_stats_apu_sync(0, apu->apu_clock - before);
  audio_trace_set_mode(0);
  if (!reached) fputs("[apu] CPU-port guest-clock sync timed out\n", stderr);
}

static double touch_scale(void) {
  if (s_touch_scale >= 0) return s_touch_scale;
  s_touch_scale = 1.0;
  const char *v = getenv("VANTORIX_APU_TOUCH_CYCLES");
  if (v && *v) {
    double scale = strtod(v, nullptr) / 256.0;
    if (scale > 0) s_touch_scale = scale;
  }
  return s_touch_scale;
}

void apu_touch(void) {
  if (g_ibr_active) return;
  uint64_t growth = g_apu_port_access_count - g_apu_touch_access_mark;
  g_apu_touch_access_mark = g_apu_port_access_count;
  double debt = (double)(uint64_t)((double)growth * touch_scale()) * 2.0 / 7.0;
  if (g_snes) g_snes->apu_debt += debt;
  g_apu_touch_master_mark = g_cpu_state.master_clock;
  uint64_t now = audio_trace_ticks();
  if (runahead_frame_count() > 0 && g_snes) {
    s_last_touch_ms = now;
    audio_stats_apu_touch(0, 0);
    return;
  }
  ApuState *apu = machine_apu();
  if (apu && apu->dsp && apu->dsp->ring_read != s_ring_read_seen) {
    s_ring_read_seen = apu->dsp->ring_read;
    s_ring_changed_ms = now;
  }
  bool active = s_ring_changed_ms != 0 && now - s_ring_changed_ms < TOUCH_ACTIVE_MS;
  uint64_t added = 0;
  if (s_last_touch_ms != 0 && !active) {
    uint64_t ms = now - s_last_touch_ms;
    added = (ms < (uint64_t)TOUCH_MAX_MS ? ms : (uint64_t)TOUCH_MAX_MS) * TICKS_PER_MS;
    if (g_snes) g_snes->apu_debt += (double)added;
  }
  s_last_touch_ms = now;
  audio_stats_apu_touch(active, added);
}

void apu_suppress_frame_sync(int flag) { g_apu_frame_sync_off = (uint8_t)(flag != 0); }

void audio_set_output_rate(int rate) {
  if (rate >= 8000 && rate <= 192000) g_audio_output_rate = rate;
}

double audio_output_rate(void) { return g_audio_output_rate; }
