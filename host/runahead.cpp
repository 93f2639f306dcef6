// Run-ahead frames and machine snapshots. A snapshot is the save state, the title's own
// snapshot data, its u32 length and the "RBVX" trailer with what a save state leaves out
// (live CPU record, audio port queue, counters, bridge block, PPU side block, latches).
// A restore never counts as a load: g_state_generation is put back, and so is the sound's
// pull (a load restarts it, which would fade out and re-prime the output after every
// frame). The speculative frames and the restore run under one hold of the host lock, and
// the S-DSP output ring is rewound to the real frame's written count before the lock is
// released.
#include "host/runahead.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/apu.h"
#include "console/dma.h"
#include "console/dsp_ring.h"
#include "console/serialize.h"
#include "console/snes.h"
#include "host/audio_out.h"
#include "host/state_file.h"
#include "ppu/ppu.h"
#include "runtime/apu_sync.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

// Shows the host a picture from up to four frames ahead while the machine itself advances by one.
// runahead_run_frame runs the real frame, saves the machine into a reused buffer, runs further
// frames, captures the last picture and rolls back through snapshot_load. fill_trailer and
// apply_trailer share one table of offsets and must change together. When no snapshot can be
// taken, the real frame's picture is shown instead. The capture callback must be set before the
// first frame, or run-ahead turns itself off.
static_assert(sizeof(CpuState) == 56, "CpuState layout of the trailer");
static_assert(sizeof(ApuQueueState) == 16440, "ApuQueueState layout of the trailer");
static_assert(sizeof(PpuAuxState) == 920, "PpuAuxState layout of the trailer");
static_assert(sizeof(BridgeStateBlock) <= 1024, "bridge block room of the trailer");

// Byte offsets into the trailer: the CPU record ends at 8 + 56 = 64, the queue at 64 + 16440 =
// 16504, the bridge room at 16560 + 1024 = 17584, and the four audio values at 18536 + 32 = 18568,
// the trailer size. A changed layout needs a new TRAILER_VERSION, or old snapshots would be
// misread.
enum {
  T_CPU = 8, T_APU_QUEUE = 64, T_MASTER = 16504, T_PORT_ACCESS = 16512, T_TOUCH_ACCESS = 16520,
  T_TOUCH_MASTER = 16528, T_FRAME_START = 16536, T_IO_ACCESS = 16544, T_FRAME_COUNTER = 16552,
  T_IN_FRAME = 16556, T_BRIDGE = 16560, T_MEMSEL = 17584, T_HDMAEN = 17585, T_IBR_ACTIVE = 17586,
  T_REFRESH_CARRY = 17592, T_REFRESH_REF = 17600, T_HDMA_MASK = 17608, T_PPU_AUX = 17616,
  T_AUDIO = 18536, TRAILER_VERSION = 7, STATE_ROOM = 1048576, REFUSALS_BEFORE_OFF = 120,
};

static int s_frames;
static uint8_t *s_buffer;
static size_t s_buffer_size;
static RunaheadCaptureFn s_capture;
static void *s_capture_user;
static int s_refusals;
static bool s_warned;

void runahead_set_frames(int n) {
  if (n < 0) n = 0;
  if (n > RUNAHEAD_MAX_FRAMES) n = RUNAHEAD_MAX_FRAMES;
  if (n == s_frames) return;
  s_frames = n;
  fprintf(stderr, "[runahead] %d frame(s)%s\n", n, n == 0 ? " (off)" : "");
}

void runahead_init_from_env(void) {
  const char *v = getenv("VANTORIX_RUNAHEAD");
  if (v && v[0]) runahead_set_frames(atoi(v));
}

void runahead_set_capture_callback(RunaheadCaptureFn fn, void *user) {
  s_capture = fn;
  s_capture_user = user;
}

bool runahead_active(void) { return s_frames > 0 && g_snes; }
int runahead_frame_count(void) { return s_frames; }

void runahead_free(void) {
  free(s_buffer);
  s_buffer = nullptr;
  s_buffer_size = 0;
}

// runahead_run_frame calls this with the host lock already held, so that lock has to allow nested
// locking by one thread.
uint32_t dsp_ring_written_locked(void) {
  if (!g_snes) return 0;
  host_audio_lock();
  uint32_t n = dsp_ring_written(g_snes->apu->dsp);
  host_audio_unlock();
  return n;
}

void dsp_ring_set_written_locked(uint32_t count) {
  if (!g_snes) return;
  host_audio_lock();
  dsp_ring_set_written(g_snes->apu->dsp, count);
  host_audio_unlock();
}

// An upper bound for allocating, not the length of a snapshot: snapshot_save returns the bytes
// really used, and snapshot_load needs that number because it finds the trailer from the end.
size_t snapshot_size(void) {
  size_t extra = g_title_hooks && g_title_hooks->snapshot_extra_size ? g_title_hooks->snapshot_extra_size() : 0;
  return (size_t)STATE_ROOM + (size_t)RUNAHEAD_TAIL + extra;
}

static void fill_trailer(uint8_t *t) {
  // Gaps between fields, and the bridge room past the block's own size, stay zero.
  memset(t, 0, RUNAHEAD_TRAILER_SIZE);
  memcpy(t, "RBVX", 4);
  uint32_t version = TRAILER_VERSION;
  memcpy(t + 4, &version, 4);
  memcpy(t + T_CPU, &g_cpu_state, sizeof g_cpu_state);
  apu_queue_save(g_snes->apu, (ApuQueueState *)(t + T_APU_QUEUE));
  le_put64(t + T_MASTER, g_snes->master_cycles);
  le_put64(t + T_PORT_ACCESS, g_apu_port_access_count);
  le_put64(t + T_TOUCH_ACCESS, g_apu_touch_access_mark);
  le_put64(t + T_TOUCH_MASTER, g_apu_touch_master_mark);
  le_put64(t + T_FRAME_START, g_frame_timing.frame_start_master);
  le_put64(t + T_IO_ACCESS, g_io_access_count);
  memcpy(t + T_FRAME_COUNTER, &g_frame_counter, 4);
  t[T_IN_FRAME] = g_in_frame;
  BridgeStateBlock block;
  ibr_save_state(&block);
  memcpy(t + T_BRIDGE, &block, sizeof block);
  t[T_MEMSEL] = g_memsel_latch;
  t[T_HDMAEN] = g_hdmaen_last;
  t[T_IBR_ACTIVE] = g_ibr_active ? 1 : 0;
  uint64_t carry, reference;
  dram_refresh_get(&carry, &reference);
  le_put64(t + T_REFRESH_CARRY, carry);
  le_put64(t + T_REFRESH_REF, reference);
  t[T_HDMA_MASK] = hdma_get_mask(g_snes->dma);
  ppu_aux_state_get(g_snes->ppu, (PpuAuxState *)(t + T_PPU_AUX));
  le_put64(t + T_AUDIO, g_frame_timing.audio_window_start);
  le_put64(t + T_AUDIO + 8, g_frame_timing.audio_frame_base);
  le_put64(t + T_AUDIO + 16, g_frame_timing.audio_target);
  le_put64(t + T_AUDIO + 24, g_frame_timing.last_frame_audio_cycles);
}

static void apply_trailer(const uint8_t *t) {
  // The saved record holds the WRAM pointer of save time; the live pointer is kept so the CPU goes
  // on using the memory in place now.
  uint8_t *wram = g_cpu_state.wram;
  memcpy(&g_cpu_state, t + T_CPU, sizeof g_cpu_state);
  g_cpu_state.wram = wram;
  // Copied to a local first: the trailer starts after data of varying length, so its address may
  // not be aligned for the struct.
  ApuQueueState queue;
  memcpy(&queue, t + T_APU_QUEUE, sizeof queue);
  apu_queue_load(g_snes->apu, &queue);
  g_snes->master_cycles = le_get64(t + T_MASTER);
  memcpy(&g_frame_counter, t + T_FRAME_COUNTER, 4);
  g_apu_port_access_count = le_get64(t + T_PORT_ACCESS);
  g_apu_touch_access_mark = le_get64(t + T_TOUCH_ACCESS);
  g_apu_touch_master_mark = le_get64(t + T_TOUCH_MASTER);
  g_frame_timing.frame_start_master = le_get64(t + T_FRAME_START);
  g_in_frame = t[T_IN_FRAME] ? 1 : 0;
  g_io_access_count = le_get64(t + T_IO_ACCESS);
  g_memsel_latch = t[T_MEMSEL];
  g_hdmaen_last = t[T_HDMAEN];
  g_ibr_active = t[T_IBR_ACTIVE] ? 1 : 0;
  dram_refresh_set(le_get64(t + T_REFRESH_CARRY), le_get64(t + T_REFRESH_REF));
  BridgeStateBlock block;
  memcpy(&block, t + T_BRIDGE, sizeof block);
  ibr_load_state(&block);
  hdma_set_mask(g_snes->dma, t[T_HDMA_MASK]);
  PpuAuxState aux;
  memcpy(&aux, t + T_PPU_AUX, sizeof aux);
  ppu_aux_state_set(g_snes->ppu, &aux);
  g_frame_timing.audio_window_start = le_get64(t + T_AUDIO);
  g_frame_timing.audio_frame_base = le_get64(t + T_AUDIO + 8);
  g_frame_timing.audio_target = le_get64(t + T_AUDIO + 16);
  g_frame_timing.last_frame_audio_cycles = le_get64(t + T_AUDIO + 24);
}

size_t snapshot_save(uint8_t *buffer, size_t capacity) {
  if (!buffer || !g_snes) return 0;
  size_t state = state_save_memory(buffer, capacity);
  // This test also keeps the subtractions below from wrapping, since the tail's room is now known
  // to exist after the state.
  if (state == 0 || capacity < state + RUNAHEAD_TAIL) return 0;
  uint32_t extra = 0;
  if (g_title_hooks && g_title_hooks->snapshot_save_extra) {
    size_t e = g_title_hooks->snapshot_save_extra(buffer + state, capacity - state - RUNAHEAD_TAIL);
    if (e == 0 || e > capacity - state - RUNAHEAD_TAIL) return 0;
    extra = (uint32_t)e;
  }
  // The length goes behind the data it measures, directly before the trailer, so a reader working
  // back from the end can find it.
  memcpy(buffer + state + extra, &extra, 4);
  static uint8_t trailer[RUNAHEAD_TRAILER_SIZE];
  host_audio_lock();
  fill_trailer(trailer);
  host_audio_unlock();
  memcpy(buffer + state + extra + 4, trailer, sizeof trailer);
  return state + extra + RUNAHEAD_TAIL;
}

bool snapshot_load(const uint8_t *buffer, size_t size) {
  if (!buffer || !g_snes || size <= RUNAHEAD_TAIL) return false;
  const uint8_t *t = buffer + size - RUNAHEAD_TRAILER_SIZE;
  uint32_t version, extra;
  memcpy(&version, t + 4, 4);
  memcpy(&extra, t - 4, 4);
  if (memcmp(t, "RBVX", 4) != 0 || version != TRAILER_VERSION) return false;
  if (extra > size - RUNAHEAD_TAIL) return false;
  // With size 300000 and extra 100, the state is 300000 - 18572 - 100 = 281328 bytes and the
  // title's data starts there.
  size_t state = size - RUNAHEAD_TAIL - extra;
  static DspRingSnapshot ring;
  host_audio_lock();
  // The output ring is set aside and put back after the load, whether or not it worked, so the
  // load cannot change the sound waiting in it.
  dsp_ring_save(g_snes->apu->dsp, &ring);
  uint64_t generation = g_state_generation;
  AudioPullState pull = g_audio_pull;
  bool ok = state_load_memory(buffer, state);
  g_state_generation = generation;
  g_audio_pull = pull;
  if (ok && extra > 0)
    ok = g_title_hooks && g_title_hooks->snapshot_load_extra &&
         g_title_hooks->snapshot_load_extra(buffer + state, extra);
  dsp_ring_load(g_snes->apu->dsp, &ring);
  // Applied last, so its exact values overwrite whatever the state load set.
  if (ok) apply_trailer(t);
  host_audio_unlock();
  return ok;
}

static void capture(uint32_t phase) { s_capture(s_capture_user, phase); }

// Once per process: the first of the two "running without run-ahead" notices.
static void warn_once(const char *text) {
  if (s_warned) return;
  s_warned = true;
  fputs(text, stderr);
}

bool runahead_run_frame(uint32_t pad_word) {
  if (s_frames == 0 || !g_snes) return false;
  if (!s_capture) {
    warn_once("[runahead] host provided no frame capture; disabling run-ahead\n");
    s_frames = 0;
    return false;
  }
  // From here on the result is true even when run-ahead gives up, because the frame has been run;
  // false means no frame was run.
  snes_run_frame(pad_word);
  if (g_title_hooks && g_title_hooks->snapshot_extra_size) {
    // Size zero means the title cannot be rewound at this point. The real picture is shown, and
    // 120 such frames in a row turn run-ahead off; one good frame starts the count again.
    if (g_title_hooks->snapshot_extra_size() == 0) {
      if (++s_refusals == REFUSALS_BEFORE_OFF) {
        fprintf(stderr, "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
        s_frames = 0;
      }
      capture(1);
      return true;
    }
    s_refusals = 0;
  }
  size_t need = snapshot_size();
  // The buffer only grows here. A failed realloc leaves the old block valid, and the next frame
  // tries again.
  if (!s_buffer || s_buffer_size < need) {
    uint8_t *grown = (uint8_t *)realloc(s_buffer, need);
    if (grown) {
      s_buffer = grown;
      s_buffer_size = need;
      fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", need);
    } else {
      warn_once("[runahead] no snapshot buffer; running normally\n");
      capture(1);
      return true;
    }
  }
  capture(0);
  size_t used = snapshot_save(s_buffer, s_buffer_size);
  if (used == 0) {
    capture(1);
    return true;
  }
  host_audio_lock();
  uint8_t present_skip = g_snes->present_skip;
  uint32_t frame_counter = g_frame_counter;
  uint32_t written = dsp_ring_written_locked();
  apu_suppress_frame_sync(1);
  for (int i = 1; i <= s_frames; i++) {
    // With three frames the flag is 1, 1, 0: only the last frame, the one shown, is presented.
    g_snes->present_skip = i < s_frames ? 1 : 0;
    snes_run_frame(pad_word);
  }
  g_snes->present_skip = present_skip;
  // Taken before the rollback, while the last speculative frame is still the current one.
  capture(1);
  apu_suppress_frame_sync(0);
  // Must come before snapshot_load, which puts the ring back as it found it: the rewound count
  // then survives the load.
  dsp_ring_set_written_locked(written);
  if (!snapshot_load(s_buffer, used)) {
    fprintf(stderr, "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
            s_frames);
    s_frames = 0;
  }
  host_audio_unlock();
  // Set by hand as well, so the speculative frames are not counted even if the load failed.
  g_frame_counter = frame_counter;
  g_snes->present_skip = present_skip;
  return true;
}
