// A quit during an update's install is held until the install has ended.
#include <gtest/gtest.h>

#include "launcher/launcher.h"
#include "launcher/launcher_hold.h"
#include "launcher/update_state.h"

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
