// The CPU at a raised speed (the title's race overclock, 100% to 400%): its instructions take
// fewer master cycles, while the beam, the frame, the interrupt points and DMA keep the
// machine's clock. Every test program keeps the beam on the machine's clock at each speed;
// the overclock program's frames, NMI, TIMEUP poll and DMA land where the console's rules
// put them; the frames program's interrupts come on their lines.
#include <string>

#include "console/snes.h"
#include "ppu/ppu.h"
#include "rom_outcome.h"
#include "runtime_fixture.h"

namespace {

struct Overclock : RuntimeFixture {
  uint64_t origin = 0; // the machine's count when the beam stood at line 0, dot 0

  bool boot_at(const char *name, uint32_t speed) {
    if (!start(name)) return false;
    g_cpu_speed_percent = speed;
    origin = g_snes->master_cycles;
    return true;
  }
  void TearDown() override { g_cpu_speed_percent = 100; }

  // The beam where the machine's count puts it; the machine never ahead of the CPU, never
  // asked to go back.
  void expect_beam_on_the_clock(const std::string &what) {
    SCOPED_TRACE(what);
    uint64_t at = (g_snes->master_cycles - origin) % SNES_MASTER_PER_FRAME;
    EXPECT_EQ(g_snes->v, at / SNES_MASTER_PER_LINE);
    EXPECT_EQ(g_snes->h, at % SNES_MASTER_PER_LINE);
    EXPECT_LE(g_snes->master_cycles, g_cpu_state.master_clock);
    EXPECT_EQ(g_snes->clock_faults, 0u);
  }
};

TEST_F(Overclock, EveryTestProgramKeepsTheBeamOnTheMachinesClockAtEverySpeed) {
  std::vector<std::string> roms = test_rom_names();
  ASSERT_GE(roms.size(), 20u);
  for (const std::string &name : roms)
    for (uint32_t speed : kCpuSpeeds) {
      ASSERT_TRUE(boot_at(name.c_str(), speed)) << name;
      for (int f = 0; f < 6; f++) {
        run_frames(1);
        expect_beam_on_the_clock(name + " at " + std::to_string(speed) + "%, frame " + std::to_string(f));
      }
    }
}

uint16_t word(uint32_t offset) { return (uint16_t)(g_ram[offset] | g_ram[offset + 1] << 8); }

// A latched V and H of the overclock program's log as a master cycle of the frame (from
// line 0); the latch's dot starts up to 3 master cycles before the beam's cycle.
uint64_t latched(uint32_t offset) { return word(offset) * SNES_MASTER_PER_LINE + snes_dot_start(word(offset + 2)); }

// The overclock program's bounds, in master cycles at 100% (each instruction scaled on its
// own at another speed). A DRAM refresh (40) may fall into any stretch of CPU time; a latch
// reads at most 3 below the beam's cycle.
//   frame end: the instruction running at line 225's start finishes, INC abs being the
//     longest of the loop (three fetches, read, internal, write: 46);
//   NMI latch: that, the entry (four pushes, two vector reads, two internal: 60) and BIT
//     abs up to its access (three fetches and the 6-cycle access: 30);
//   TIMEUP rises 14 into dot 100 (414), a read in its dot sees it; the read that sees it
//     comes at most one pass of the loop later (LDA $4211 30, BMI not taken 14, INC abs 46,
//     BNE taken 22), then BMI taken (22) and the latch (30);
//   DMA: 200 bytes, 12 + 8 + 8 x 200 = 1620 at every speed; LDA # 16 and STA $420B 30 at the
//     CPU's; the stretches A-C and C-B hold the same read-out and up to two refreshes.
TEST_F(Overclock, FramesInterruptsAndDmaKeepTheMachinesTimeAtEverySpeed) {
  const uint32_t log = 0x0400;
  for (uint32_t s : kCpuSpeeds) {
    SCOPED_TRACE(testing::Message() << s << "%");
    ASSERT_TRUE(boot_at("overclock.sfc", s));
    uint64_t last_start = 0;
    for (int f = 0; f < 12; f++) {
      run_frames(1);
      SCOPED_TRACE(testing::Message() << "frame " << f);
      ASSERT_EQ(g_snes->v, SNES_NMI_LINE);
      EXPECT_LE(g_snes->h, at_speed(46, s) + 40) << "the frame ends at line 225";
      uint64_t start = g_snes->master_cycles - g_snes->h;
      if (f > 0) {
        EXPECT_EQ(start - last_start, (uint64_t)SNES_MASTER_PER_FRAME) << "the frame's length";
      }
      last_start = start;
      expect_beam_on_the_clock("frame end");
      if (f < 3) continue;
      uint32_t n = log + word(0x0304); // the slot this frame's NMI and TIMEUP wrote
      EXPECT_EQ(word(n), SNES_NMI_LINE) << "the NMI's line";
      uint64_t nmi = latched(n) - SNES_NMI_LINE * SNES_MASTER_PER_LINE;
      EXPECT_GE(nmi + 3, at_speed(60, s) + at_speed(30, s)) << "the NMI handler's first access";
      EXPECT_LE(nmi, at_speed(46, s) + at_speed(60, s) + at_speed(30, s) + 40) << "the NMI handler's first access";
      EXPECT_EQ(g_ram[n + 4] & 0x80, 0x80) << "RDNMI in the NMI handler";
      EXPECT_EQ(g_ram[n + 5] & 0x80, 0x00) << "RDNMI on line 100";
      EXPECT_EQ(word(n + 8), 100) << "TIMEUP's line";
      uint64_t irq = latched(n + 8) - 100 * SNES_MASTER_PER_LINE;
      EXPECT_GE(irq + 3 + 4, 414 + at_speed(22, s) + at_speed(30, s)) << "the latch after TIMEUP";
      EXPECT_LE(irq, 414 + at_speed(30, s) + at_speed(14, s) + at_speed(46, s) + 2 * at_speed(22, s) + at_speed(30, s) + 40)
          << "the latch after TIMEUP";
      int64_t a = (int64_t)latched(n + 12), c = (int64_t)latched(n + 16), b = (int64_t)latched(n + 20);
      int64_t dma = (b - c) - (c - a), cpu = (int64_t)(at_speed(16, s) + at_speed(30, s));
      EXPECT_GE(dma, 1620 + cpu - 3 - 40) << "the DMA's time";
      EXPECT_LE(dma, 1620 + cpu + 3 + 80) << "the DMA's time";
    }
    EXPECT_EQ(word(0x0302), 11) << "NMIs";
  }
}

// The frames program waits in WAI for an IRQ at line 100 and takes an NMI every frame after
// the first; its IRQ handler latches the line.
TEST_F(Overclock, TheFramesProgramsInterruptsComeOnTheirLinesAtEverySpeed) {
  for (uint32_t s : kCpuSpeeds) {
    SCOPED_TRACE(testing::Message() << s << "%");
    ASSERT_TRUE(boot_at("frames.sfc", s));
    run_frames(10);
    EXPECT_EQ(word(0x0102), 9) << "NMIs";
    EXPECT_EQ(word(0x0108), 10) << "IRQs";
    EXPECT_EQ(g_ram[0x0106], 100) << "the IRQ's line";
    expect_beam_on_the_clock("after 10 frames");
  }
}

} // namespace
