// The save-state machine for tests that turn run-ahead on: at the end it is off again and
// the capture callback gone (what run-ahead reports on the way is kept out of the output).
#pragma once
#include "host/runahead.h"
#include "state_fixture.h"

struct RunaheadFixture : StateFixture {
  void TearDown() override {
    testing::internal::CaptureStderr();
    runahead_set_frames(0);
    runahead_set_capture_callback(nullptr, nullptr);
    testing::internal::GetCapturedStderr();
  }
};
