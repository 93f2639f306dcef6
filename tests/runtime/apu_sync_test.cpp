// Port synchronisation between the main CPU and the audio unit: caller times in both modes,
// the queue's overflow rule, writes outside frames, the boot signature through the console
// bus, the touch accounting and the output rate.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/machine.h"
#include "console/outcalls.h"
#include "runtime/apu_sync.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"

namespace {

struct ApuSyncTest : ::testing::Test {
  TestMachine m;
  void SetUp() override {
    g_in_frame = 0;
    g_apu_master_sync = 1;
    g_frame_timing = FrameTiming{};
    g_cpu_state = CpuState{};
    g_frame_counter = 0;
    g_ibr_active = 0;
  }
  void TearDown() override { g_in_frame = 0; }
  ApuState *apu() { return m.snes->apu; }
};

struct CallerCase {
  uint8_t master_sync;
  uint32_t frame;
  uint64_t base, window_start, frame_start, master;
  uint64_t expected;
};

TEST_F(ApuSyncTest, CallerTimeInBothModes) {
  const CallerCase cases[] = {
      {1, 0, 1000, 5000, 0, 5000, 1000},
      {1, 0, 1000, 5000, 0, 5000 + 178684, 1000 + 8544},
      {1, 0, 1000, 5000, 0, 4000, 1000},
      {1, 0, 0, 0, 0, 357368 * 2, 2 * 17088}, // past the frame's length time goes on as before
      {1, 0, 17088, 357368, 0, 357368 + 357367, 17088 + 17087},
      {0, 7, 0, 0, 10000, 10000, 7 * 17088},
      {0, 7, 0, 0, 10000, 10000 + 400000, 7 * 17088 + 19126}, // 400000 x 17088 / 357368 = 19126.6
      {0, 7, 0, 0, 10000, 10000 + 178684, 7 * 17088 + 8544},
  };
  for (const CallerCase &c : cases) {
    g_apu_master_sync = c.master_sync;
    g_frame_counter = c.frame;
    g_frame_timing.audio_frame_base = c.base;
    g_frame_timing.audio_window_start = c.window_start;
    g_frame_timing.frame_start_master = c.frame_start;
    g_cpu_state.master_clock = c.master;
    EXPECT_EQ(apu_caller_time(), c.expected) << "sync " << int(c.master_sync) << " m " << c.master;
  }
}

TEST_F(ApuSyncTest, WritesInFrameAreQueuedAtTheirCallerTime) {
  g_in_frame = 1;
  g_frame_timing.audio_window_start = 0;
  g_cpu_state.master_clock = 0;
  apu_port_write(0x2140, 0x11);
  g_cpu_state.master_clock = 178684;
  apu_port_write(0x2141, 0x22);
  ASSERT_EQ(apu()->queue_write - apu()->queue_read, 2u);
  const ApuPortWrite &a = apu()->queue[0], &b = apu()->queue[1];
  EXPECT_EQ(b.due_tick - a.due_tick, 8544u);
  EXPECT_EQ(apu()->cpu_to_spc[1], 0);
  apu_sync_to_cpu(); // reaches the second write's time and delivers both
  EXPECT_EQ(apu()->cpu_to_spc[0], 0x11);
  EXPECT_EQ(apu()->cpu_to_spc[1], 0x22);
  EXPECT_EQ(apu()->queue_write, apu()->queue_read);
}

// A write and the read after it at the same moment (a handshake) leave the unit at that
// moment, so writes N master cycles apart stay N x 17088 / 357368 ticks apart however many
// handshakes come between them.
TEST_F(ApuSyncTest, HandshakesKeepTheUnitOnTheCpusTime) {
  g_in_frame = 1;
  for (uint64_t i = 0; i < 200; i++) {
    g_cpu_state.master_clock = i * 1000;
    apu_port_write(0x2140, (uint8_t)i);
    apu_sync_to_cpu();
    ASSERT_EQ(apu()->apu_clock, i * 1000 * 17088 / 357368) << "handshake " << i;
    ASSERT_EQ(apu()->cpu_to_spc[0], (uint8_t)i);
  }
  EXPECT_EQ(apu()->anchor_apu_clock, apu()->anchor_caller_time) << "the first write's time base holds";
}

// A sync inside a frame runs the unit no further than the frame's end, however far the CPU's
// last instruction ran on: the frame-boundary catch-up brings it there, so every frame is
// 17088 ticks.
TEST_F(ApuSyncTest, SyncInsideAFrameStopsAtTheFramesEnd) {
  for (uint8_t sync : {0, 1}) {
    apu_reset(apu());
    g_apu_master_sync = sync;
    g_in_frame = 1;
    g_frame_counter = 3;
    g_frame_timing.audio_frame_base = 3 * 17088;
    g_frame_timing.audio_window_start = g_frame_timing.frame_start_master = 5000;
    g_cpu_state.master_clock = 5000;
    apu_port_write(0x2141, 0x42); // the time base: caller time 3 x 17088
    g_cpu_state.master_clock = 5000 + 357368 + 20000;
    apu_sync_to_cpu();
    EXPECT_EQ(apu()->apu_clock - apu()->anchor_apu_clock, 17088u) << "sync " << int(sync);
    EXPECT_EQ(apu()->cpu_to_spc[1], 0x42);
  }
}

TEST_F(ApuSyncTest, FullQueueRunsTicksUntilTheOldestIsDelivered) {
  g_in_frame = 1;
  for (int i = 0; i < APU_QUEUE_SIZE; i++) apu_port_write(0x2142, (uint8_t)i);
  EXPECT_EQ(apu()->queue_write - apu()->queue_read, (uint32_t)APU_QUEUE_SIZE);
  EXPECT_EQ(apu()->apu_clock, 0u);
  apu_port_write(0x217E, 0xAB); // a mirror of port 2
  EXPECT_EQ(apu()->queue_write, (uint32_t)APU_QUEUE_SIZE + 1);
  EXPECT_GE(apu()->apu_clock, 1u);
  EXPECT_LE(apu()->queue_write - apu()->queue_read, (uint32_t)APU_QUEUE_SIZE);
  EXPECT_EQ(apu()->cpu_to_spc[2], (uint8_t)(APU_QUEUE_SIZE - 1)); // the oldest went first
  apu_sync_to_cpu();
  EXPECT_EQ(apu()->cpu_to_spc[2], 0xAB);
}

TEST_F(ApuSyncTest, BeforeTheFirstFrameWritesGoStraightToTheLatchAfterTheDebt) {
  g_apu_port_access_count += 7 * 256; // seven accesses: 512 ticks of debt
  uint32_t before = apu()->tick_count;
  apu_port_write(0x2143, 0x5A);
  EXPECT_EQ(apu()->cpu_to_spc[3], 0x5A);
  EXPECT_EQ(apu()->queue_write, apu()->queue_read);
  EXPECT_GE(apu()->tick_count - before, 512u);
  EXPECT_LT(m.snes->apu_debt, 1.0);
}

TEST_F(ApuSyncTest, WordReadOfThePortsAfterResetShowsTheBootSignature) {
  uint16_t word = 0;
  for (int i = 0; i < 400 && word != 0xBBAA; i++) {
    g_apu_port_access_count += 512; // what the CPU-side bus counts for a 16-bit access
    uint8_t lo = m.read(0x002140);
    uint8_t hi = m.read(0x002141);
    word = (uint16_t)(lo | hi << 8);
  }
  EXPECT_EQ(word, 0xBBAA);
}

TEST_F(ApuSyncTest, TouchAddsWallClockTicksOnlyWhileTheDeviceIsIdleAndCapsThem) {
  apu_touch();
  m.snes->apu_debt = 0;
  usleep(100 * 1000);
  apu_touch();
  EXPECT_DOUBLE_EQ(m.snes->apu_debt, 32768.0);

  m.snes->apu_debt = 0;
  apu()->dsp->ring_read += 16; // the audio device consumed
  apu_touch();
  usleep(5 * 1000);
  apu_touch();
  EXPECT_DOUBLE_EQ(m.snes->apu_debt, 0.0);

  g_ibr_active = 1;
  g_apu_port_access_count += 256;
  apu_touch();
  EXPECT_DOUBLE_EQ(m.snes->apu_debt, 0.0);
  g_ibr_active = 0;
}

TEST_F(ApuSyncTest, SyncThatCannotReachTheCallerTimeStopsAndSaysSo) {
  g_in_frame = 1;
  apu_port_write(0x2140, 0x01); // creates the time base at caller time 0
  g_frame_timing.audio_frame_base = 1500000; // far beyond one allowance of ticks
  testing::internal::CaptureStderr();
  apu_sync_to_cpu();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[apu] CPU-port guest-clock sync timed out\n");
  EXPECT_EQ(apu()->apu_clock, (uint64_t)APU_SYNC_TICK_ALLOWANCE);
}

struct ScaleCase {
  const char *value; // null: unset
  double per_access;
};

TEST(ApuTouchScale, EnvironmentScalesTheDebtPerAccess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ScaleCase cases[] = {
      {nullptr, 73.142857}, {"256", 73.142857}, {"512", 146.285714},
      {"0", 73.142857},     {"-5", 73.142857},  {"lots", 73.142857},
  };
  for (const ScaleCase &c : cases) {
    EXPECT_EXIT(
        {
          if (c.value) setenv("VANTORIX_APU_TOUCH_CYCLES", c.value, 1);
          else unsetenv("VANTORIX_APU_TOUCH_CYCLES");
          TestMachine machine;
          g_apu_port_access_count = 256;
          apu_touch();
          exit(fabs(machine.snes->apu_debt - c.per_access) < 0.001 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (c.value ? c.value : "(unset)");
  }
}

TEST(ApuOutputRate, OnlyRatesInRangeAreStored) {
  const struct {
    int rate;
    double after;
  } cases[] = {{48000, 48000}, {7999, 48000}, {192001, 48000}, {192000, 192000}, {8000, 8000}, {-1, 8000}};
  for (auto c : cases) {
    audio_set_output_rate(c.rate);
    EXPECT_EQ(audio_output_rate(), c.after) << c.rate;
  }
  audio_set_output_rate(32040);
}

TEST(ApuFrameSync, SuppressionSetsTheFlag) {
  apu_suppress_frame_sync(5);
  EXPECT_EQ(g_apu_frame_sync_off, 1);
  apu_suppress_frame_sync(0);
  EXPECT_EQ(g_apu_frame_sync_off, 0);
}

} // namespace
