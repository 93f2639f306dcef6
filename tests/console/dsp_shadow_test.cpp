// Shadow mixer tests: the switch, bit-identical output while not engaged, engagement on a
// steady voice, calibration of the gain, fallback with its message, silence, clamping.
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/dsp_ring.h"
#include "dsp_fixture.h"

namespace {

// The tests count time in windows of this many level pairs, one pair per shadow_verify call, and
// expect a verdict on the mixer once per window.
const int k_window = SHADOW_HISTORY * SHADOW_DECIMATE;

class ShadowFixture : public DspFixture {
protected:
  // The environment outlives the fixture, so the switch is cleared here; otherwise a mixer armed
  // in one test could carry over into the next one's SetUp.
  void TearDown() override {
    unsetenv("VANTORIX_AUDIO_SHADOW");
    DspFixture::TearDown();
  }
  // Swallows the arming message. The caller owns the mixer: it either frees it or hands it to
  // dsp->shadow, which the base TearDown frees.
  ShadowMixer *armed() {
    setenv("VANTORIX_AUDIO_SHADOW", "1", 1);
    testing::internal::CaptureStderr();
    ShadowMixer *m = shadow_create();
    testing::internal::GetCapturedStderr();
    return m;
  }
  // One window of level pairs: the S-DSP level follows a slow swell, the shadow is scaled.
  void feed(ShadowMixer *m, int windows, float shadow_scale, float base = 0.1f) {
    for (int i = 0; i < windows * k_window; i++) {
      // With base 0.1 the level swings between 0.05 and 0.15, one swell taking about 18850 pairs
      // (2 pi x 3000).
      float level = base * (1.0f + 0.5f * sinf((float)(step++) / 3000.0f));
      shadow_verify(m, level, level, level * shadow_scale, level * shadow_scale);
    }
  }
  // Each frame is taken out right after its step, so a ring that starts empty never fills and
  // drops frames. The result interleaves left and right, 2n values for n steps.
  std::vector<int16_t> run_ring(int n) {
    std::vector<int16_t> out;
    for (int i = 0; i < n; i++) {
      dsp_step(dsp);
      int16_t l, r;
      dsp_ring_peek(dsp, 0, &l, &r);
      dsp_ring_consume(dsp, 1);
      out.push_back(l);
      out.push_back(r);
    }
    return out;
  }
  // Runs on across feed calls, so the swell has no jump where one call ends and the next begins.
  long step = 0;
};

TEST_F(ShadowFixture, Switch) {
  const struct {
    const char *value; // null: unset
    bool armed;
  } k_cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"", true}, {"yes", true}};
  for (const auto &t : k_cases) {
    if (t.value) setenv("VANTORIX_AUDIO_SHADOW", t.value, 1);
    else unsetenv("VANTORIX_AUDIO_SHADOW");
    testing::internal::CaptureStderr();
    ShadowMixer *m = shadow_create();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m != nullptr, t.armed) << (t.value ? t.value : "(unset)");
    if (t.armed) {
      EXPECT_EQ(err, "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to "
                     "hardware mix on divergence)\n");
      EXPECT_EQ(m->armed, 1u);
      EXPECT_FLOAT_EQ(m->gain, 1.0f);
      EXPECT_EQ(m->backoff, 1u);
    } else {
      EXPECT_EQ(err, "");
    }
    free(m);
  }
}

TEST_F(ShadowFixture, UnsetLeavesNoMixerInTheDsp) {
  unsetenv("VANTORIX_AUDIO_SHADOW");
  DspState *plain = dsp_create(ram);
  EXPECT_EQ(plain->shadow, nullptr);
  free(plain);
}

TEST_F(ShadowFixture, NotEngagedRingIsBitIdentical) {
  play_sine(0x3000, 0x1000);
  std::vector<int16_t> without = run_ring(20000);
  // The second run must start from the same state as the first, or the outputs would differ for
  // reasons other than the mixer.
  dsp_reset(dsp);
  dsp->shadow = armed();
  play_sine(0x3000, 0x1000);
  std::vector<int16_t> with = run_ring(20000);
  // The comparison below covers only a mixer that ran without engaging, so that is checked first.
  EXPECT_EQ(dsp->shadow->engaged, 0);
  EXPECT_EQ(with, without);
}

// The cubic curve's 0.25 weighting puts the shadow at half the S-DSP level: calibration
// finds the ratio over three windows, after which the levels match and the mixer engages.
TEST_F(ShadowFixture, SteadyVoiceCalibratesThenEngages) {
  dsp->shadow = armed();
  play_sine(0x3000, 0x1000);
  std::vector<int16_t> out = run_ring(6 * k_window);
  EXPECT_EQ(dsp->shadow->calibrated, 1);
  EXPECT_NEAR(dsp->shadow->gain, 2.0f, 0.1f);
  EXPECT_EQ(dsp->shadow->engaged, 1);
  EXPECT_NEAR(dsp->shadow->last_level_ratio, 1.0f, 0.1f);
  int16_t peak = 0;
  // The last 2000 values are 1000 stereo frames, taken from the end, when the mixer has engaged.
  for (size_t i = out.size() - 2000; i < out.size(); i++) peak = out[i] > peak ? out[i] : peak;
  EXPECT_GT(peak, 8000);
}

TEST_F(ShadowFixture, CalibratesGainToTheLevelRatio) {
  ShadowMixer *m = armed();
  feed(m, 4, 1.3f);
  EXPECT_EQ(m->calibrated, 1);
  // The gain is S-DSP level over shadow level: 1 / 1.3 is about 0.769.
  EXPECT_NEAR(m->gain, 1.0f / 1.3f, 0.02f);
  EXPECT_GE(m->last_correlation, 0.7f);
  free(m);
}

TEST_F(ShadowFixture, ThreeBadWindowsFallBackWithOneMessage) {
  ShadowMixer *m = armed();
  feed(m, 1, 1.0f);
  // One good window is enough here because backoff starts at 1.
  ASSERT_EQ(m->engaged, 1);
  feed(m, 2, 6.0f); // outside the range calibration accepts
  EXPECT_EQ(m->engaged, 1);
  EXPECT_EQ(m->misses, 2u);
  feed(m, 1, 6.0f);
  // The third miss in a row disengages the mixer and raises backoff from 1 to 2.
  EXPECT_EQ(m->engaged, 0);
  EXPECT_EQ(m->backoff, 2u);
  EXPECT_EQ(m->degrade_count, 1u);
  EXPECT_NE(std::string(m->pending_message).find("level ratio 6.00"), std::string::npos);
  // The message is printed once, by the next mix.
  testing::internal::CaptureStderr();
  int32_t l, r;
  shadow_mix(m, dsp, 0, 0, &l, &r);
  shadow_mix(m, dsp, 0, 0, &l, &r);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[audio] SNES S-DSP shadow DEGRADED: shadow/canon correlation ", 0), 0u);
  // The first DEGRADED starts at character 26, so a search from 40 finds only a second printing.
  EXPECT_EQ(err.find("DEGRADED", 40), std::string::npos);
  // Two good windows are needed now.
  feed(m, 1, 1.0f);
  EXPECT_EQ(m->engaged, 0);
  feed(m, 1, 1.0f);
  EXPECT_EQ(m->engaged, 1);
  free(m);
}

TEST_F(ShadowFixture, SilenceNeverEngages) {
  ShadowMixer *m = armed();
  // The shadow matches exactly, so only the low level, at most 0.0015, can keep these windows from
  // counting as good.
  feed(m, 3, 1.0f, 0.001f);
  EXPECT_EQ(m->engaged, 0);
  EXPECT_EQ(m->good_run, 0u);
  free(m);
}

TEST_F(ShadowFixture, EngagedOutputIsClamped) {
  ShadowMixer *m = armed();
  m->engaged = 1;
  m->gain = 4.0f;
  DspVoice *v = &dsp->voices[0];
  for (int i = 0; i < 24; i++) v->decoded[i] = 16000;
  v->envelope = 2047;
  v->vol_left = 127;
  // Opposite volume signs drive left past the upper limit and right past the lower one in a single
  // mix.
  v->vol_right = -128;
  dsp->main_vol_left = 127;
  dsp->main_vol_right = 127;
  int32_t l, r;
  shadow_mix(m, dsp, 100, 100, &l, &r);
  EXPECT_EQ(l, 32767);
  EXPECT_EQ(r, -32768);
  free(m);
}

} // namespace
