// The refresh of work RAM as tests/roms/dram_refresh.s sees it: the H counter latched every
// block of the CPU's work (152 master cycles at 100%), 40 cycles later where the beam passed
// H = 538. The race overclock shortens the block, not the refresh, which keeps the machine's
// time at every CPU speed.
#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace {

constexpr int kLatches = 64;

// The first master cycle of a dot of the line (dots 323 and 327 take 6 cycles).
int master_of(int dot) { return dot * 4 + (dot > 323 ? 2 : 0) + (dot > 327 ? 2 : 0); }

struct SpeedCase {
  uint32_t percent;
  int block; // master cycles between two latches without a refresh
};

// The block's instructions at 100%: LDA $2137 30, LDA $213C 30, STA dp 24, LDA $213C 30,
// STA dp + 1 24, NOP 14; at a raised speed each one costs its master cycles x 100 / speed
// (integer division). The 63 blocks from the first latch to the last span at least 63 x
// block master cycles, so the beam passes H = 538 at least 63 x block / 1364 times.
TEST_F(RuntimeFixture, RefreshHaltsTheCpuOnceALineAtH538) {
  const SpeedCase cases[] = {{100, 152},
                             {150, 20 + 20 + 16 + 20 + 16 + 9},
                             {200, 15 + 15 + 12 + 15 + 12 + 7},
                             {250, 12 + 12 + 9 + 12 + 9 + 5},
                             {400, 7 + 7 + 6 + 7 + 6 + 3}};
  for (const SpeedCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.percent << "%");
    ASSERT_TRUE(start("dram_refresh.sfc"));
    g_cpu_speed_percent = c.percent;
    run_frames(2);
    g_cpu_speed_percent = 100;
    ASSERT_EQ(g_ram[0x280], 0x5A) << "the program did not finish";
    int dots[kLatches];
    for (int n = 0; n < kLatches; n++) dots[n] = g_ram[0x200 + 2 * n] | (g_ram[0x201 + 2 * n] & 1) << 8;
    int halts = 0;
    for (int n = 0; n + 1 < kLatches; n++) {
      const int a = master_of(dots[n]), b = master_of(dots[n + 1]);
      EXPECT_FALSE(dots[n + 1] >= 135 && dots[n + 1] <= 143) << "latch " << n + 1 << " at dot " << dots[n + 1]
                                                             << ", while the refresh holds the CPU";
      const int span = (b - a + 1364) % 1364;
      const bool passed = (538 - a + 1364) % 1364 < span;
      EXPECT_NEAR(span, passed ? c.block + 40 : c.block, 3)
          << "latches " << n << " and " << n + 1 << " at dots " << dots[n] << " and " << dots[n + 1];
      halts += passed;
    }
    EXPECT_GE(halts, (kLatches - 1) * c.block / 1364) << "the lines the run covers";
  }
}

} // namespace
