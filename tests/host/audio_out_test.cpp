#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>
#include <vector>

#include "console/apu.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "host/audio_out.h"

// A machine whose S-DSP ring the tests fill by hand.
class AudioPullTest : public testing::Test {
protected:
  static uint8_t *ram;
  DspState *dsp = nullptr;
  void SetUp() override {
    if (!g_snes) {
      ram = static_cast<uint8_t *>(calloc(SNES_WRAM_SIZE, 1));
      g_snes = snes_new(ram);
    }
    dsp = g_snes->apu->dsp;
    dsp_ring_consume(dsp, dsp_ring_count(dsp));
    ASSERT_TRUE(host_audio_lock_create());
    host_audio_configure(32040);
    g_audio_pull.held[0] = g_audio_pull.held[1] = 0;
    audio_pull_restart();
    g_mix_scale = 128;
  }
  void fill(uint32_t frames, int16_t value = 1000) {
    for (uint32_t i = 0; i < frames; i++) ASSERT_TRUE(dsp_ring_append(dsp, value, (int16_t)-value));
  }
  std::vector<int16_t> pull(int n) {
    std::vector<int16_t> out((size_t)n * 2, 0x5555);
    audio_pull(out.data(), n, 2);
    return out;
  }
};
uint8_t *AudioPullTest::ram;

TEST_F(AudioPullTest, BlockSizesPerDeviceRate) {
  struct Case {
    int rate, frames;
  } cases[] = {{44100, 735}, {48000, 800}, {32040, 534}, {11025, 184}, {22050, 368}};
  for (const Case &c : cases) EXPECT_EQ(host_audio_configure(c.rate), c.frames) << c.rate;
}

TEST_F(AudioPullTest, PrimesAt2136FramesAfterTheRestartFade) {
  fill(2135);
  std::vector<int16_t> out = pull(64); // the restart's fade-out of the (silent) held frame
  pull(64);
  EXPECT_EQ(dsp_ring_count(dsp), 2135u) << "below the priming level nothing is consumed";
  fill(1);
  out = pull(128);
  EXPECT_TRUE(g_audio_pull.primed);
  EXPECT_EQ(out[0], 0);                       // fade-in starts at 0/64
  EXPECT_EQ(out[2], 1000 * 1 / 64);           // 1/64
  EXPECT_EQ(out[63 * 2], 1000 * 63 / 64);     // the 64th frame is 63/64
  EXPECT_EQ(out[64 * 2], 1000);               // then full level
  EXPECT_EQ(out[64 * 2 + 1], -1000);
  EXPECT_EQ(dsp_ring_count(dsp), 2136u - 128);
}

TEST_F(AudioPullTest, UnderrunFadesTheHeldFrameOver64Frames) {
  fill(2136 + 200);
  pull(64);                            // restart fade
  std::vector<int16_t> out = pull(2500); // more than the ring holds
  EXPECT_FALSE(g_audio_pull.primed);
  // The fade-out starts at the first frame below full level after the fade-in.
  int start = 100;
  while (start < 2500 && out[start * 2] == 1000) start++;
  ASSERT_LT(start + 64, 2500);
  EXPECT_EQ(out[start * 2], 1000 * 63 / 64);
  EXPECT_EQ(out[(start + 62) * 2], 1000 * 1 / 64);
  EXPECT_EQ(out[(start + 63) * 2], 0);
  EXPECT_EQ(out[(start + 100) * 2], 0);
  EXPECT_EQ(g_audio_pull.held[0], 0);
  // The pull waits for the priming level again.
  fill(100);
  out = pull(32);
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(g_audio_pull.primed);
}

TEST_F(AudioPullTest, RatioIsClampedToHalfAPercent) {
  struct Case {
    double average;
    uint32_t ring;
    int n;
    uint32_t consumed;
  } cases[] = {
      {2136, 2136, 1000, 1000}, // steady at the priming level: ratio 1
      {5000, 6000, 1000, 1005}, // far above: 1.005
      {100, 2200, 1000, 995},   // far below: 0.995
  };
  for (const Case &c : cases) {
    dsp_ring_consume(dsp, dsp_ring_count(dsp));
    fill(c.ring);
    g_audio_pull.primed = true;
    g_audio_pull.fade_in_armed = false;
    g_audio_pull.fade_out_countdown = 0;
    g_audio_pull.position = 0;
    g_audio_pull.fill_average = c.ring == 2136 ? -1 : c.average;
    pull(c.n);
    EXPECT_NEAR((double)(c.ring - dsp_ring_count(dsp)), (double)c.consumed, 1.0) << c.average;
  }
}

TEST_F(AudioPullTest, CallbackAppliesTheVolumeScale) {
  struct Case {
    int scale;
    int16_t expected;
  } cases[] = {{128, 1000}, {64, 500}, {0, 0}};
  for (const Case &c : cases) {
    dsp_ring_consume(dsp, dsp_ring_count(dsp));
    fill(4000);
    g_audio_pull.primed = true;
    g_audio_pull.fade_in_armed = false;
    g_audio_pull.fade_out_countdown = 0;
    g_audio_pull.fill_average = 2136;
    host_audio_flush();
    g_mix_scale = c.scale;
    std::vector<int16_t> stream(534 * 2);
    host_audio_callback(nullptr, reinterpret_cast<uint8_t *>(stream.data()), (int)(stream.size() * 2));
    EXPECT_EQ(stream[100], c.expected) << c.scale;
    EXPECT_EQ(stream[101], (int16_t)-c.expected) << c.scale;
  }
}

TEST_F(AudioPullTest, CallbackGivesSilenceBelowTheRefillLevel) {
  fill(1000);
  host_audio_flush();
  std::vector<int16_t> stream(100 * 2, 77);
  host_audio_callback(nullptr, reinterpret_cast<uint8_t *>(stream.data()), (int)(stream.size() * 2));
  for (int16_t s : stream) EXPECT_EQ(s, 0);
  EXPECT_EQ(dsp_ring_count(dsp), 1000u);
}

static double s_fake_now;
static int s_sleeps;
static DspState *s_drain_dsp;
static uint32_t s_drain_per_ms;
static double fake_now(void) { return s_fake_now; }
static void fake_sleep(uint32_t ms) {
  s_fake_now += ms / 1000.0;
  s_sleeps++;
  if (s_drain_dsp) dsp_ring_consume(s_drain_dsp, s_drain_per_ms);
}

TEST_F(AudioPullTest, EmulationHoldAt4096FramesWithItsQuarterSecondLimit) {
  host_audio_set_throttle_clock(fake_now, fake_sleep);
  s_fake_now = 0;
  s_sleeps = 0;
  s_drain_dsp = nullptr;
  fill(5000);
  host_audio_set_throttle_permitted(true);
  host_audio_lock();
  host_audio_lock();
  host_audio_unlock(); // inner release: never held
  EXPECT_EQ(s_sleeps, 0);
  host_audio_unlock(); // outermost: held until 0.25 s pass (nothing drains)
  EXPECT_GE(s_sleeps, 249);
  EXPECT_LE(s_sleeps, 251);
  int after_first = s_sleeps;
  host_audio_set_throttle_permitted(true);
  host_audio_lock();
  host_audio_unlock(); // not held again before the callback has run
  EXPECT_EQ(s_sleeps, after_first);
  // The callback runs on the audio thread, which is never permitted to be held back.
  std::thread audio([] {
    std::vector<int16_t> stream(4);
    host_audio_callback(nullptr, reinterpret_cast<uint8_t *>(stream.data()), 8);
  });
  audio.join();
  // Once the callback ran the thread may be held again; now the ring drains.
  s_drain_dsp = dsp;
  s_drain_per_ms = 100;
  uint32_t before = dsp_ring_count(dsp);
  host_audio_lock();
  host_audio_unlock();
  EXPECT_GT(s_sleeps, after_first);
  EXPECT_LE(dsp_ring_count(dsp), 4096u);
  EXPECT_LT(dsp_ring_count(dsp), before);
  // Without permission nothing is held.
  fill(3000);
  int sleeps = s_sleeps;
  host_audio_set_throttle_permitted(false);
  host_audio_lock();
  host_audio_unlock();
  EXPECT_EQ(s_sleeps, sleeps);
  s_drain_dsp = nullptr;
  host_audio_set_throttle_clock(nullptr, nullptr);
}

TEST_F(AudioPullTest, VolumeSteps) {
  host_audio_apply_volume(100);
  EXPECT_EQ(g_mix_scale.load(), 128);
  host_volume_step(-1);
  EXPECT_EQ(g_mix_scale.load(), (95 * 128 + 48) / 100);
  host_audio_apply_volume(50);
  EXPECT_EQ(g_mix_scale.load(), 64);
  host_audio_apply_volume(0);
  host_volume_step(-1);
  EXPECT_EQ(g_mix_scale.load(), 0);
  EXPECT_TRUE(host_audio_volume_changed());
  host_audio_set_paused(true); // without a device: nothing happens
}
