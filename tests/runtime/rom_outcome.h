// What a run of a test program leaves, for tests that run the same program two ways and
// compare: the picture, a running hash of every sample, work RAM, the registers, clock and
// cycle counts, the resume PC, and the instructions executed (fast-forwarded ones apart).
#pragma once
#include <dirent.h>

#include <string>
#include <vector>

#include "console/apu.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "runtime/bridge_pollskip.h"
#include "runtime_fixture.h"

struct RomOutcome {
  uint64_t picture = 0, sound = 0, samples = 0;
  std::vector<uint8_t> wram;
  CpuState cpu{};
  uint32_t resume = 0;
  uint64_t instructions = 0, skipped = 0;
  uint64_t counts_at_start[2] = {0, 0};
};

// Frames with the render pass, the sound drained into the running hash.
inline void outcome_frames(int n, RomOutcome *o) {
  for (int i = 0; i < n; i++) {
    snes_run_frame(0);
    g_title_hooks->render_frame();
    DspState *dsp = g_snes->apu->dsp;
    uint32_t count = dsp_ring_count(dsp);
    for (uint32_t k = 0; k < count; k++) {
      int16_t lr[2];
      dsp_ring_peek(dsp, k, &lr[0], &lr[1]);
      o->sound = (o->sound ^ fnv64(lr, sizeof lr)) * 1099511628211ull;
    }
    o->samples += count;
    dsp_ring_consume(dsp, count);
  }
}

inline void outcome_begin(RomOutcome *o) {
  o->counts_at_start[0] = g_ibr_instructions;
  o->counts_at_start[1] = g_ibr_pollskip_instructions;
}

inline void outcome_finish(const RuntimeFixture *f, RomOutcome *o) {
  o->picture = fnv64(f->fb.data(), f->fb.size() * sizeof f->fb[0]);
  o->wram.assign(g_ram, g_ram + SNES_WRAM_SIZE);
  o->cpu = g_cpu_state;
  o->resume = g_frame_resume_pc;
  o->instructions = g_ibr_instructions - o->counts_at_start[0];
  o->skipped = g_ibr_pollskip_instructions - o->counts_at_start[1];
}

// Everything but the fast-forward's own count.
inline void expect_same_outcome(const RomOutcome &a, const RomOutcome &b, const std::string &what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(a.picture, b.picture);
  EXPECT_EQ(a.sound, b.sound);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_TRUE(a.wram == b.wram);
  EXPECT_EQ(a.resume, b.resume);
  EXPECT_EQ(a.cpu.master_clock, b.cpu.master_clock);
  EXPECT_EQ(a.cpu.cpu_cycles, b.cpu.cpu_cycles);
  EXPECT_EQ(a.instructions, b.instructions);
  expect_same_registers(a.cpu, b.cpu);
  EXPECT_EQ(a.cpu.open_bus, b.cpu.open_bus);
}

inline std::vector<std::string> test_rom_names(void) {
  std::vector<std::string> names;
  if (DIR *d = opendir(VX_TEST_ROM_DIR)) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sfc") == 0) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}
