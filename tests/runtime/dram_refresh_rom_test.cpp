// The refresh of work RAM as tests/roms/dram_refresh.s sees it: the H counter latched every
// 152 master cycles of the CPU's work, 40 cycles later where the beam passed H = 538.
#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace {

constexpr int kLatches = 64;

// The first master cycle of a dot of the line (dots 323 and 327 take 6 cycles).
int master_of(int dot) { return dot * 4 + (dot > 323 ? 2 : 0) + (dot > 327 ? 2 : 0); }

TEST_F(RuntimeFixture, RefreshHaltsTheCpuOnceALineAtH538) {
  ASSERT_TRUE(start("dram_refresh.sfc"));
  run_frames(2);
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
    EXPECT_NEAR(span, passed ? 192 : 152, 3) << "latches " << n << " and " << n + 1 << " at dots " << dots[n]
                                             << " and " << dots[n + 1];
    halts += passed;
  }
  EXPECT_GE(halts, 6) << "the run covers more than six lines";
}

} // namespace
