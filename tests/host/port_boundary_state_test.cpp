// The audio unit's time across frame boundaries that a state load or run-ahead's speculative
// frames fall on: the port_boundary program's measurement that a loaded state splits (saved
// between its DMA and its second write), and the ones run-ahead's speculative frames make,
// span the same time for the SPC700 as every other, in both caller-time modes and at every
// CPU speed of the race overclock.
#include <string.h>

#include "../runtime/port_boundary.h"
#include "runahead_fixture.h"

namespace {

struct PortBoundaryStates : RunaheadFixture {
  void TearDown() override {
    RunaheadFixture::TearDown();
    g_apu_master_sync = 0;
    g_cpu_speed_percent = 100;
  }
  void begin(uint8_t sync, uint32_t speed) {
    ASSERT_TRUE(boot("port_boundary.sfc"));
    g_apu_master_sync = sync;
    g_cpu_speed_percent = speed;
  }
  // Forgets the counts kept so far: what the ring holds next was measured from here on.
  static void clear_counts(void) { memset(g_ram + PORT_BOUNDARY_RESULTS, 0, 8 * PORT_BOUNDARY_SLOTS); }
};

// Runs a case in both caller-time modes at every CPU speed.
template <typename Case> void each_mode_and_speed(Case run) {
  for (uint8_t sync : {0, 1})
    for (uint32_t speed : kCpuSpeeds) {
      SCOPED_TRACE(testing::Message() << (sync ? "master-clock sync, " : "frame mode, ") << speed << "%");
      run(sync, speed);
    }
}

// Every other frame boundary of the program falls between a measurement's DMA and its second
// write; the state saved at one is loaded after the machine ran on, and into a machine just
// started (as the host loads a state before its first frame).
TEST_F(PortBoundaryStates, AMeasurementALoadedStateSplitsSpansTheSameTime) {
  for (bool fresh : {false, true})
    each_mode_and_speed([&](uint8_t sync, uint32_t speed) {
      SCOPED_TRACE(fresh ? "loaded before the first frame" : "loaded after other frames");
      begin(sync, speed);
      run_frames(20);
      for (int i = 0; i < 2 && !port_boundary_measuring(); i++) run_frames(1);
      ASSERT_TRUE(port_boundary_measuring());
      std::vector<uint8_t> state = save();
      uint32_t split = port_boundary_rounds();
      if (fresh) begin(sync, speed);
      else run_frames(7);
      ASSERT_TRUE(state_load_memory(state.data(), state.size()));
      clear_counts();
      run_frames(10);
      const PortCountRange want = port_boundary_counts(speed);
      for (int which : {PORT_COUNT_ACROSS, PORT_COUNT_AFTER}) {
        EXPECT_GE(port_boundary_count(split, which), want.low) << k_port_count_names[which] << " of the split round";
        EXPECT_LE(port_boundary_count(split, which), want.high) << k_port_count_names[which] << " of the split round";
      }
      expect_port_boundary_counts(speed, split + 1);
    });
}

struct Shown {
  uint32_t speed, checked;
};

// The picture run-ahead shows is the last speculative frame's: the measurements made in the
// speculative frames, across their boundaries too, are checked there, before the roll-back.
void check_shown(void *user, uint32_t phase) {
  Shown *s = (Shown *)user;
  if (phase != 1 || port_boundary_rounds() <= PORT_BOUNDARY_SLOTS) return;
  expect_port_boundary_counts(s->speed, port_boundary_rounds() - PORT_BOUNDARY_SLOTS);
  s->checked++;
}

TEST_F(PortBoundaryStates, SpeculativeFramesMeasureTheSameTime) {
  each_mode_and_speed([&](uint8_t sync, uint32_t speed) {
    begin(sync, speed);
    testing::internal::CaptureStderr();
    runahead_set_frames(2);
    testing::internal::GetCapturedStderr();
    Shown shown = {speed, 0};
    runahead_set_capture_callback(check_shown, &shown);
    for (int i = 0; i < 50; i++) ASSERT_TRUE(runahead_run_frame(0));
    EXPECT_GE(shown.checked, 10u);
    expect_port_boundary_counts(speed);
  });
}

} // namespace
