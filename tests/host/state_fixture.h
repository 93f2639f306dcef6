// A headless machine for the save-state tests: a test ROM under a small test title (with or
// without the guarded-state identity), helpers that hash the machine after some frames and
// capture the whole machine as a plain state to check that a refused load changed nothing.
#pragma once
#include <stddef.h>
#include <string.h>

#include <vector>

#include "../runtime/runtime_fixture.h"
#include "console/dsp_ring.h"
#include "console/apu.h"
#include "host/state_file.h"

inline const char *state_test_identity(void) { return "kvlo-stock"; }

// The test title's own data after the machine and in snapshots: the frame driver's resume
// point and WAI latch once more, so a mismatch in where a loaded title's data lies shows.
inline void state_test_save_extra(StateSerializer *s) {
  s->transfer(s, &g_frame_resume_pc, 4);
  s->transfer(s, &g_frame_wai, 1);
}
inline void state_test_load_extra(StateSerializer *s, uint32_t) { state_test_save_extra(s); }
inline size_t state_test_extra_size(void) { return 5; }
inline size_t state_test_snapshot_save(uint8_t *dst, size_t capacity) {
  if (capacity < 5) return 0;
  memcpy(dst, &g_frame_resume_pc, 4);
  dst[4] = g_frame_wai;
  return 5;
}
inline bool state_test_snapshot_load(const uint8_t *src, size_t length) {
  if (length != 5) return false;
  memcpy(&g_frame_resume_pc, src, 4);
  g_frame_wai = src[4];
  return true;
}

enum StateTitle { STATE_TITLE_PLAIN, STATE_TITLE_GUARDED, STATE_TITLE_NO_EXTRA };

inline const TitleRuntimeHooks *state_test_hooks(StateTitle kind) {
  static TitleRuntimeHooks plain = [] {
    TitleRuntimeHooks t = *test_title_hooks();
    t.name = "statetest";
    t.save_prefix = "save";
    t.save_extra = state_test_save_extra;
    t.load_extra = state_test_load_extra;
    t.snapshot_extra_size = state_test_extra_size;
    t.snapshot_save_extra = state_test_snapshot_save;
    t.snapshot_load_extra = state_test_snapshot_load;
    return t;
  }();
  static TitleRuntimeHooks guard = [] {
    TitleRuntimeHooks t = plain;
    t.state_identity = state_test_identity;
    return t;
  }();
  static TitleRuntimeHooks bare = [] {
    TitleRuntimeHooks t = *test_title_hooks();
    t.name = "statetest";
    t.save_prefix = "save";
    return t;
  }();
  return kind == STATE_TITLE_GUARDED ? &guard : kind == STATE_TITLE_NO_EXTRA ? &bare : &plain;
}

struct StateFixture : RuntimeFixture {
  bool boot(const char *rom_name, StateTitle kind = STATE_TITLE_PLAIN) { return start(rom_name, state_test_hooks(kind)); }

  std::vector<uint8_t> save(void) {
    size_t n = state_save_memory(nullptr, 0);
    std::vector<uint8_t> out(n);
    size_t got = state_save_memory(out.data(), out.size());
    EXPECT_EQ(got, n) << "the count-only pass gives the size written";
    out.resize(got);
    return out;
  }
  // Runs n frames and hashes what they leave and produce: work RAM, the CPU registers (not
  // the clocks, which a save state does not carry), the framebuffer and the sound drained
  // from the S-DSP output ring after every frame.
  uint64_t run_hashed(int n) {
    DspState *dsp = g_snes->apu->dsp;
    dsp_ring_consume(dsp, dsp_ring_count(dsp));
    uint64_t sound = 0;
    for (int i = 0; i < n; i++) {
      snes_run_frame(0);
      for (uint32_t k = 0, count = dsp_ring_count(dsp); k < count; k++) {
        int16_t lr[2];
        dsp_ring_peek(dsp, k, &lr[0], &lr[1]);
        sound = (sound ^ fnv64(lr, sizeof lr)) * 1099511628211ull;
      }
      dsp_ring_consume(dsp, dsp_ring_count(dsp));
    }
    uint64_t h = fnv64(g_ram, SNES_WRAM_SIZE);
    h ^= fnv64(&g_cpu_state, offsetof(CpuState, wram)) * 3;
    h ^= fnv64(fb.data(), fb.size() * 4) * 5;
    return h ^ sound * 7;
  }
};
