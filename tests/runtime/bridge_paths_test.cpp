// The bridge's lean run loop against its full one, which fetches each opcode through the
// bus callback where the lean loop fetches from its cached code page. Every test program must run to the same
// picture, sound, work RAM, registers, clock and counts either way, and its runs must end
// where they ended: the same resume PCs and reasons, and per frame the same instruction
// count and clock.
#include <string>
#include <vector>

#include "rom_outcome.h"
#include "runtime/bridge_state.h"

namespace {

struct RunEnds {
  std::vector<uint64_t> per_frame; // instructions and clock at each frame's end
  std::vector<uint64_t> resumes;   // to, reason and S of every resume record
};

struct BridgePathsTest : RuntimeFixture {
  void TearDown() override { ibr_set_full_loop(false); }

  RomOutcome run_rom(const std::string &name, bool full, int frames, RunEnds *ends) {
    RomOutcome o;
    EXPECT_TRUE(start(name.c_str())) << name;
    ibr_set_full_loop(full);
    outcome_begin(&o);
    for (int f = 0; f < frames; f++) {
      uint64_t seen = g_ibr_resume_count;
      outcome_frames(1, &o);
      EXPECT_LE(g_ibr_resume_count - seen, (uint64_t)IBR_RESUME_RING) << name << " frame " << f;
      for (uint64_t k = seen; k < g_ibr_resume_count; k++) {
        const IbrResumeRecord &r = g_ibr_resume_ring[k % IBR_RESUME_RING];
        ends->resumes.push_back((uint64_t)r.to << 24 | (uint64_t)r.reason << 16 | r.s);
      }
      ends->per_frame.push_back(g_ibr_instructions);
      ends->per_frame.push_back(g_cpu_state.master_clock);
    }
    outcome_finish(this, &o);
    ibr_set_full_loop(false);
    return o;
  }
};

TEST_F(BridgePathsTest, EveryTestProgramRunsTheSameThroughTheLeanAndTheFullLoop) {
  std::vector<std::string> roms = test_rom_names();
  ASSERT_GE(roms.size(), 20u);
  for (const std::string &name : roms) {
    RunEnds lean_ends, full_ends;
    RomOutcome full = run_rom(name, true, 120, &full_ends);
    RomOutcome lean = run_rom(name, false, 120, &lean_ends);
    expect_same_outcome(full, lean, name);
    EXPECT_TRUE(full_ends.resumes == lean_ends.resumes) << name;
    // The instruction counter runs on across machines: compare what each frame added.
    ASSERT_EQ(full_ends.per_frame.size(), lean_ends.per_frame.size());
    for (size_t i = 2; i < full_ends.per_frame.size(); i += 2) {
      EXPECT_EQ(full_ends.per_frame[i] - full_ends.per_frame[i - 2], lean_ends.per_frame[i] - lean_ends.per_frame[i - 2])
          << name << " frame " << i / 2;
      EXPECT_EQ(full_ends.per_frame[i + 1], lean_ends.per_frame[i + 1]) << name << " frame " << i / 2;
    }
  }
}

} // namespace
