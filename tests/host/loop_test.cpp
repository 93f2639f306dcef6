// The main loop's own decisions on top of the pacer: a late frame restarts the schedule
// unless the title keeps the cadence, unpaced frames reset it, turbo presents every 16th
// frame, the run-length limit ends after exactly N frames, and the deadline wait sleeps in
// whole milliseconds and spins only the last 1.5 ms (on an injected clock).
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "host/loop.h"

namespace {

const double kFps = 60.0;

TEST(LoopSchedule, LateFrameRestartsOnePeriodFromNowUnlessTheCadenceIsKept) {
  struct Case {
    bool keep;
    double expected_next;
  } cases[] = {
      {false, 10.0 + 3.0 / kFps + 1.0 / kFps}, // restarted one period after the late end
      {true, 10.0 + 1.0 / kFps},               // the old cadence holds; the next frames run back to back
  };
  for (const Case &c : cases) {
    FramePacer p;
    pacer_reset(&p, 10.0, kFps, 60.0);
    double now = 10.0 + 3.0 / kFps; // the frame ended three periods late
    loop_schedule_after_frame(&p, now, true, c.keep, 1.0, kFps, 60.0);
    EXPECT_NEAR(p.next_sim, c.expected_next, 1e-9) << "keep=" << c.keep;
    EXPECT_EQ(p.sim_steps, 1u);
    EXPECT_EQ(pacer_sim_due(&p, now), c.keep);
  }
}

TEST(LoopSchedule, UnpacedFramesResetThePacer) {
  FramePacer p;
  pacer_reset(&p, 0.0, kFps, 60.0);
  loop_schedule_after_frame(&p, 0.5, true, false, 1.0, kFps, 60.0);
  loop_schedule_after_frame(&p, 2.0, false, false, 1.0, kFps, 60.0);
  EXPECT_EQ(p.sim_steps, 0u);
  EXPECT_DOUBLE_EQ(p.next_sim, 2.0);
  EXPECT_TRUE(pacer_sim_due(&p, 2.0));
}

TEST(LoopTurbo, PresentsOnlyEverySixteenthFrame) {
  std::vector<uint32_t> presented;
  for (uint32_t frame = 1; frame <= 48; frame++)
    if (!loop_turbo_skips_present(true, frame)) presented.push_back(frame);
  EXPECT_EQ(presented, (std::vector<uint32_t>{16, 32, 48}));
  for (uint32_t frame = 1; frame <= 48; frame++) EXPECT_FALSE(loop_turbo_skips_present(false, frame));
}

TEST(LoopRunFrames, EndsAfterExactlyTheLimit) {
  struct Case {
    uint32_t limit;
    uint32_t ends_at; // 0: never within 100 frames
  } cases[] = {{0, 0}, {1, 1}, {7, 7}, {60, 60}};
  for (const Case &c : cases) {
    uint32_t frames = 0;
    while (frames < 100) {
      ++frames;
      if (loop_run_frames_reached(frames, c.limit)) break;
    }
    EXPECT_EQ(frames, c.ends_at ? c.ends_at : 100u) << "limit=" << c.limit;
  }
}

double g_clock;
std::vector<uint32_t> g_sleeps;
double fake_now(void) { return g_clock; }
void fake_sleep(uint32_t ms) {
  g_sleeps.push_back(ms);
  g_clock += ms ? ms / 1000.0 : 0.0002;
}

TEST(LoopWait, SleepsWholeMillisecondsAndSpinsTheLast) {
  g_clock = 1.0;
  g_sleeps.clear();
  host_loop_set_clock(fake_now, fake_sleep);
  host_wait_until(1.0 + 0.0102);
  host_loop_set_clock(nullptr, nullptr);
  ASSERT_FALSE(g_sleeps.empty());
  EXPECT_EQ(g_sleeps[0], 9u); // 10.2 ms ahead: sleeps 9 ms (half a millisecond early)
  for (size_t i = 1; i < g_sleeps.size(); i++) EXPECT_EQ(g_sleeps[i], 0u) << "within 1.5 ms it only yields";
  EXPECT_GE(g_clock, 1.0102);
  size_t before = g_sleeps.size();
  host_loop_set_clock(fake_now, fake_sleep);
  host_wait_until(g_clock - 1.0); // a deadline already passed never sleeps
  host_loop_set_clock(nullptr, nullptr);
  EXPECT_EQ(g_sleeps.size(), before);
}

} // namespace
