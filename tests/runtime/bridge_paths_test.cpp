// The bridge's lean run loop against its full one, which fetches each opcode through the
// bus callback where the lean loop fetches from its cached code page, keeps the quiescence
// ring eagerly where the lean loop keeps it lazily, and stores work RAM through the
// CPU-side bus where the lean loop stores it directly. Every test program must run to the same
// picture, sound, work RAM, registers, clock and counts either way, and its runs must end
// where they ended: the same resume PCs and reasons, and per frame the same instruction
// count and clock.
#include <string>
#include <vector>

#include "console/cart.h"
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

namespace {

// One write through the bridge's bus callbacks, byte or pair, and what it leaves.
struct WriteCase {
  uint32_t lo, hi;
  bool pair, rmw;
};

struct WriteResult {
  uint8_t lo_byte, hi_byte, open_bus;
  uint32_t last_access, transfers;
  uint64_t writes, cycles;
  bool taken;
  bool operator==(const WriteResult &o) const {
    return lo_byte == o.lo_byte && hi_byte == o.hi_byte && open_bus == o.open_bus && last_access == o.last_access &&
           transfers == o.transfers && writes == o.writes && cycles == o.cycles && taken == o.taken;
  }
};

uint8_t wram_byte(uint32_t a) { return g_ram[(a >> 16 & 0xFE) == 0x7E ? a & 0x1FFFF : a & 0x1FFF]; }

WriteResult write_once(const WriteCase &c, bool direct) {
  CpuState *st = &g_cpu_state;
  g_ram[c.lo & 0x1FFF] = g_ram[c.hi & 0x1FFF] = 0x11;
  g_ram[c.lo & 0x1FFFF] = g_ram[c.hi & 0x1FFFF] = 0x11;
  st->open_bus = 0;
  g_snes->cart->last_access = 0;
  uint64_t writes = g_ibr_bus_writes;
  g_ibr_in_step = 1;
  g_ibr_step_bus_cycles = 0;
  g_ibr_step_transfers = 0;
  ibr_bus_begin_run(direct);
  bool taken = true;
  if (c.pair) taken = ibr_bus_write16(st, c.lo, c.hi, 0xA55A, c.rmw);
  else ibr_bus_write8(st, c.lo, 0x5A);
  ibr_bus_end_run();
  g_ibr_in_step = 0;
  return {wram_byte(c.lo), wram_byte(c.hi), st->open_bus, g_snes->cart->last_access, g_ibr_step_transfers,
          g_ibr_bus_writes - writes, g_ibr_step_bus_cycles, taken};
}

} // namespace

TEST_F(BridgePathsTest, DirectWorkRamWritesLeaveWhatTheCpuSideStoreLeaves) {
  ASSERT_TRUE(start("hello.sfc"));
  const WriteCase cases[] = {
      {0x000123, 0, false, false}, {0x801FFF, 0, false, false}, {0x7E0000, 0, false, false},
      {0x7FFFFF, 0, false, false}, {0x3F1000, 0, false, false}, {0x7E0FFF, 0x7E1000, true, false},
      {0x7E0FFF, 0x7E1000, true, true}, {0x7EFFFF, 0x7F0000, true, true}, {0x000FFF, 0x001000, true, false},
      {0x00FFFF, 0x000000, true, false}, {0x001FFF, 0x002000, true, false},
  };
  for (const WriteCase &c : cases) {
    WriteResult through_bus = write_once(c, false), direct = write_once(c, true);
    EXPECT_TRUE(through_bus == direct) << std::hex << c.lo << (c.pair ? " pair" : "") << (c.rmw ? " rmw" : "");
    EXPECT_EQ(direct.writes, c.pair && direct.taken ? 2u : direct.taken ? 1u : 0u) << std::hex << c.lo;
  }
}
