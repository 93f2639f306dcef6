/*
 * Drives the rewind ring through configuration, capture, browsing, and committing or cancelling.
 * The fixture configures before it initialises; the tests that need a machine then boot a ROM, run
 * frames and read the ring back through a view. Settings and environment variables outlive a
 * single test, so each one starts with the variables cleared and ends with the ring shut down and
 * the settings back at zero.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "host/host_state.h"
#include "host/loop.h"
#include "host/rewind.h"
#include "state_fixture.h"

struct Rewind : StateFixture {
  void SetUp() override {
    StateFixture::SetUp();
    unsetenv("VANTORIX_REWIND");
    unsetenv("VANTORIX_REWIND_DEPTH");
    unsetenv("VANTORIX_REWIND_INTERVAL");
  }
  void TearDown() override {
    snes_rewind_shutdown();
    snes_rewind_configure(1, 0, 0);
  }
  RewindView view(void) {
    RewindView v;
    snes_rewind_view(&v);
    return v;
  }
  // A depth or interval of 0 leaves the choice to the environment or, with no variable set, to the
  // defaults of 60 snapshots and 6 frames.
  void init(int depth, int interval) {
    snes_rewind_configure(1, depth, interval);
    testing::internal::CaptureStderr();
    snes_rewind_init();
    testing::internal::GetCapturedStderr();
  }
  // One presented frame: run it, then capture as the host does.
  void frame(void) {
    snes_run_frame(0);
    testing::internal::CaptureStderr();
    snes_rewind_capture();
    testing::internal::GetCapturedStderr();
  }
};

TEST_F(Rewind, EnvironmentOverridesAreClamped) {
  struct Case {
    const char *var, *value;
    int depth, interval;
    bool disabled;
  } cases[] = {{"VANTORIX_REWIND_DEPTH", "2", 4, 6, false},
               {"VANTORIX_REWIND_INTERVAL", "0", 60, 1, false},
               {"VANTORIX_REWIND_DEPTH", "999", 240, 6, false},
               {"VANTORIX_REWIND", "0", 60, 6, true}};
  // Out-of-range values move to the nearest limit: depth 2 becomes 4, depth 999 becomes 240 and
  // interval 0 becomes 1.
  for (const Case &c : cases) {
    setenv(c.var, c.value, 1);
    init(0, 0);
    RewindView v = view();
    EXPECT_EQ(v.ring == nullptr, c.disabled) << c.var;
    if (!c.disabled) {
      EXPECT_EQ(v.depth, c.depth) << c.var;
      EXPECT_EQ(v.interval, c.interval) << c.var;
    }
    unsetenv(c.var);
    snes_rewind_shutdown();
  }
}

TEST_F(Rewind, CapturesEveryIntervalAndWraps) {
  ASSERT_TRUE(boot("frames.sfc"));
  init(4, 3);
  for (int i = 0; i < 2; i++) frame();
  EXPECT_EQ(view().count, 0);
  frame();
  EXPECT_EQ(view().count, 1);
  EXPECT_FALSE(snes_rewind_open()) << "one snapshot is not enough to browse";
  // Fifteen more frames at interval 3 add five snapshots, six in all. The four-slot ring stays at
  // a count of 4, and its write index has wrapped to 2.
  for (int i = 0; i < 3 * 5; i++) frame();
  RewindView v = view();
  EXPECT_EQ(v.count, 4);
  EXPECT_EQ(v.write_index, 6 % 4);
  ASSERT_TRUE(v.ring[0].blob);
  EXPECT_GE(v.ring[0].capacity, v.ring[0].used + 4096);
}

TEST_F(Rewind, StepAndCommitGoBack) {
  ASSERT_TRUE(boot("frames.sfc"));
  init(8, 2);
  std::vector<std::vector<uint8_t>> states;
  for (int i = 0; i < 6; i++) {
    frame();
    frame(); // captured here
    states.push_back(save());
  }
  ASSERT_TRUE(snes_rewind_open());
  EXPECT_TRUE(snes_rewind_is_open());
  // The cursor counts back from the newest snapshot at 0, so a step of -1 goes older and raises
  // it.
  snes_rewind_step(1);
  EXPECT_EQ(view().cursor, 0) << "newer than the newest stays";
  for (int i = 0; i < 10; i++) snes_rewind_step(-1);
  EXPECT_EQ(view().cursor, 5) << "older than the oldest stays";
  snes_rewind_step(1);
  snes_rewind_step(1);
  EXPECT_EQ(view().cursor, 3);
  frame();
  frame();
  EXPECT_EQ(view().count, 6) << "no capture while browsing";
  // Cursor 3, counted back from states[5], is states[2]. The commit drops the three newer
  // snapshots, so three of the six remain.
  snes_rewind_commit();
  EXPECT_FALSE(snes_rewind_is_open());
  RewindView v = view();
  EXPECT_EQ(v.count, 3);
  EXPECT_EQ(v.cursor, 0);
  EXPECT_EQ(save(), states[2]) << "the chosen snapshot is loaded and is now the newest";
  ASSERT_TRUE(snes_rewind_open());
  snes_rewind_cancel();
  EXPECT_FALSE(snes_rewind_is_open());
}

TEST_F(Rewind, ThumbnailsAreSampledAndKept) {
  ASSERT_TRUE(boot("frames.sfc"));
  init(4, 1);
  std::vector<uint32_t> pixels(256 * 224);
  // Each pixel holds its own index with the top byte clear, so a sample shows both where it came
  // from and that alpha was forced on.
  for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (uint32_t)i & 0xFFFFFF;
  frame();
  EXPECT_FALSE(view().ring[0].has_thumbnail);
  // Handed over once, before the second snapshot, yet checked on the third: the picture stays in
  // use until another replaces it.
  snes_rewind_capture_thumbnail(pixels.data(), 256, 224);
  frame();
  frame();
  const RewindSlot &s = view().ring[2];
  ASSERT_TRUE(s.has_thumbnail);
  EXPECT_EQ(s.thumbnail[0], 0xFF000000u);
  // The last thumbnail pixel comes from row 222, column 254, which is source index 57086.
  EXPECT_EQ(s.thumbnail[111 * 128 + 127], pixels[(224 * 111 / 112) * 256 + 127 * 256 / 128] | 0xFF000000u);
}

// The host samples a thumbnail only on the frames a snapshot is taken, and each snapshot
// still shows the picture of its own frame.
TEST_F(Rewind, EachSnapshotShowsItsOwnFrameSampledOnlyThen) {
  ASSERT_TRUE(boot("frames.sfc"));
  init(8, 3);
  std::vector<uint32_t> picture(256 * 224);
  // The host's picture globals must be put back before the local vector they point into goes away.
  uint32_t *saved_fb = g_guest_framebuffer;
  int saved_w = g_guest_width, saved_h = g_guest_height;
  g_guest_framebuffer = picture.data();
  g_guest_width = 256;
  g_guest_height = 224;
  std::vector<int> due;
  for (int f = 1; f <= 12; f++) {
    snes_run_frame(0);
    std::fill(picture.begin(), picture.end(), (uint32_t)f);
    // Asked before the host call, because that call takes the snapshot in this loop.
    if (snes_rewind_capture_due()) due.push_back(f);
    testing::internal::CaptureStderr();
    host_capture_thumbnails();
    testing::internal::GetCapturedStderr();
  }
  g_guest_framebuffer = saved_fb;
  g_guest_width = saved_w;
  g_guest_height = saved_h;
  EXPECT_EQ(due, (std::vector<int>{3, 6, 9, 12}));
  RewindView v = view();
  ASSERT_EQ(v.count, 4);
  // Four snapshots do not wrap a ring of eight, so slot k holds frame 3 * (k + 1); slot 1 shows
  // frame 6.
  for (int k = 0; k < 4; k++) {
    const RewindSlot &slot = v.ring[k];
    ASSERT_TRUE(slot.has_thumbnail) << k;
    EXPECT_EQ(slot.thumbnail[0], 0xFF000000u | (uint32_t)(3 * (k + 1))) << "snapshot " << k;
  }
}
