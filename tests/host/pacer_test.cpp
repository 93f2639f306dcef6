/*
 * Checks the frame pacer's arithmetic with invented times in seconds, so no test waits or reads a
 * clock. Each test resets a pacer to a start time and two rates, then advances its simulation or
 * presentation schedule and compares the next deadlines and counters. The two schedules move
 * independently.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "host/pacer.h"

TEST(Pacer, ResetFallsBackOnBadRates) {
  struct Case {
    double fps, rate, want_fps, want_rate;
  } cases[] = {
      {50, 120, 50, 120}, {0, 0, 60.098811862, 60}, {-1, -5, 60.098811862, 60},
      {NAN, NAN, 60.098811862, 60}, {INFINITY, INFINITY, 60.098811862, 60},
  };
  for (const Case &c : cases) {
    FramePacer p;
    // Nonzero counters show that the reset really clears them.
    p.sim_steps = p.presents = p.skipped_periods = 9;
    pacer_reset(&p, 3.0, c.fps, c.rate);
    EXPECT_DOUBLE_EQ(p.fps, c.want_fps);
    EXPECT_DOUBLE_EQ(p.display_hz, c.want_rate);
    EXPECT_EQ(p.next_sim, 3.0);
    EXPECT_EQ(p.next_present, 3.0);
    EXPECT_EQ(p.sim_steps + p.presents + p.skipped_periods, 0u);
  }
}

TEST(Pacer, LateFrameRestartsTheScheduleUnlessCadenceIsKept) {
  FramePacer p;
  pacer_reset(&p, 0.0, 60.0, 60.0);
  pacer_advance_sim(&p, 0.001, false, 1.0); // on time
  EXPECT_DOUBLE_EQ(p.next_sim, 1.0 / 60);
  double late = 1.0 / 60 + 3.0 / 60; // finished three periods late
  // Without kept cadence the next step is one period after the late finish: 4/60 + 1/60 = 5/60.
  pacer_advance_sim(&p, late, false, 1.0);
  EXPECT_DOUBLE_EQ(p.next_sim, late + 1.0 / 60);
  EXPECT_EQ(p.sim_steps, 2u);

  FramePacer k;
  pacer_reset(&k, 0.0, 60.0, 60.0);
  pacer_advance_sim(&k, 4.0 / 60, true, 1.0);
  EXPECT_DOUBLE_EQ(k.next_sim, 1.0 / 60);
  EXPECT_TRUE(pacer_sim_due(&k, 4.0 / 60)); // the next frames run back to back
  // The last argument scales the period: 1/60 + 1.5/60 = 2.5/60.
  pacer_advance_sim(&k, 4.0 / 60, true, 1.5);
  EXPECT_DOUBLE_EQ(k.next_sim, 2.5 / 60);
}

TEST(Pacer, DecoupledPresentationCountsSkippedPeriods) {
  FramePacer p;
  pacer_reset(&p, 10.0, 60.0, 120.0);
  EXPECT_TRUE(pacer_present_due(&p, 10.0));
  // The next deadline is the first on the grid after now, period 3, so two periods are skipped.
  pacer_advance_present(&p, 10.0 + 2.5 / 120); // 2.5 periods late
  EXPECT_DOUBLE_EQ(p.next_present, 10.0 + 3.0 / 120);
  EXPECT_EQ(p.skipped_periods, 2u);
  EXPECT_EQ(p.presents, 1u);
  pacer_advance_present(&p, 9.0); // early: just the next period
  EXPECT_DOUBLE_EQ(p.next_present, 10.0 + 4.0 / 120);
  EXPECT_EQ(p.skipped_periods, 2u);
}

TEST(Pacer, AlphaAndNextDeadline) {
  FramePacer p;
  pacer_reset(&p, 0.0, 50.0, 100.0);
  p.next_sim = 1.0;
  // Alpha is the elapsed part of the 0.02 second period before next_sim, clamped to 0 and 1: at
  // 0.99 it is 0.5.
  EXPECT_EQ(pacer_alpha(&p, 1.0 - 0.02), 0.0);
  EXPECT_EQ(pacer_alpha(&p, 0.5), 0.0);
  EXPECT_NEAR(pacer_alpha(&p, 1.0 - 0.01), 0.5, 1e-9);
  EXPECT_EQ(pacer_alpha(&p, 1.0), 1.0);
  EXPECT_EQ(pacer_alpha(&p, 7.0), 1.0);
  p.next_present = 0.7;
  EXPECT_EQ(pacer_next_deadline(&p), 0.7);
  // Comparisons with NaN are false, yet the valid deadline must win.
  p.next_sim = NAN;
  EXPECT_EQ(pacer_next_deadline(&p), 0.7);
}

TEST(Pacer, SupportedPresentationRates) {
  for (int hz : {0, 60, 90, 120, 144, 165, 240, 360}) EXPECT_TRUE(is_supported_present_hz(hz)) << hz;
  for (int hz : {-60, 1, 59, 61, 75, 100, 200, 480}) EXPECT_FALSE(is_supported_present_hz(hz)) << hz;
}
