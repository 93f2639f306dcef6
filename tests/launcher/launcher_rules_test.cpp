// The launcher window's geometry on displays of several scales and sizes, and the rule that
// holds a quit during an update's install until the install has ended.
#include <gtest/gtest.h>

#include "launcher/launcher.h"
#include "launcher/launcher_rules.h"
#include "launcher/update_state.h"

TEST(LauncherWindowGeometry, ScaleAndSizeFitTheDisplay) {
  struct Case {
    float scale;
    int usable_w, usable_h;
    float s;
    int width, height;
  } cases[] = {
      {2, 3840, 2100, 2, 2200, 1360},
      {1, 0, 0, 1, 1100, 680},     // no usable area known
      {0.5f, 1920, 1080, 1, 1100, 680},
      {5, 1920, 1080, 1, 1100, 680},
      {1.5f, 3840, 2100, 1.5f, 1650, 1020},
  };
  for (const Case &c : cases) {
    LauncherWindowGeometry g = launcher_window_geometry(c.scale, c.usable_w, c.usable_h);
    EXPECT_FLOAT_EQ(g.s, c.s) << c.scale << " " << c.usable_w;
    EXPECT_EQ(g.width, c.width) << c.scale << " " << c.usable_w;
    EXPECT_EQ(g.height, c.height) << c.scale << " " << c.usable_w;
  }
  // Scale 2 on 1920 x 1040: the smaller of the two fits wins and shrinks the scale too.
  float f = std::min(0.92f * 1920 / 2200, 0.92f * 1040 / 1360);
  LauncherWindowGeometry g = launcher_window_geometry(2, 1920, 1040);
  EXPECT_FLOAT_EQ(g.s, 2 * f);
  EXPECT_EQ(g.width, (int)(2200 * f));
  EXPECT_EQ(g.height, (int)(1360 * f));
  EXPECT_LE(g.height, 0.92 * 1040);
}

TEST(LauncherHoldQuit, AQuitWaitsForTheInstallToEnd) {
  struct Step {
    int result;
    UpdateState state;
    int expect;
  };
  // The player quits while installing, keeps the window open for two frames, then the install
  // ends (installed or failed) and the held quit ends the run.
  for (UpdateState end : {UpdateState::installed, UpdateState::failed}) {
    const Step steps[] = {
        {-1, UpdateState::downloading, -1},        {LAUNCHER_QUIT, UpdateState::installing, -1},
        {-1, UpdateState::installing, -1},         {LAUNCHER_QUIT, UpdateState::installing, -1},
        {-1, end, LAUNCHER_QUIT},
    };
    bool waiting = false;
    for (const Step &s : steps) EXPECT_EQ(launcher_hold_quit(s.result, (int32_t)s.state, &waiting), s.expect);
  }
  bool waiting = false;
  EXPECT_EQ(launcher_hold_quit(LAUNCHER_QUIT, (int32_t)UpdateState::downloading, &waiting), LAUNCHER_QUIT);
  EXPECT_EQ(launcher_hold_quit(LAUNCHER_PLAY, (int32_t)UpdateState::idle, &waiting), LAUNCHER_PLAY);
  EXPECT_EQ(launcher_hold_quit(-1, (int32_t)UpdateState::idle, &waiting), -1);
  EXPECT_FALSE(waiting);
}
