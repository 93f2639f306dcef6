// The audio unit against the picture: every guest frame gives exactly 534 stereo frames,
// counted at every frame boundary over 600 frames, for programs with and without audio-port
// traffic and with idle loops, in both caller-time modes (master-clock sync and frame mode).
#include "console/apu.h"
#include "console/dsp_ring.h"
#include "runtime/apu_sync.h"
#include "runtime_fixture.h"

struct CountCase {
  const char *rom;
  uint8_t master_sync;
};

struct AudioCountTest : RuntimeFixture, ::testing::WithParamInterface<CountCase> {
  void TearDown() override { g_apu_master_sync = 0; }
};

TEST_P(AudioCountTest, SixHundredFramesGive534StereoFramesEach) {
  const CountCase &c = GetParam();
  ASSERT_TRUE(start(c.rom));
  g_apu_master_sync = c.master_sync;
  DspState *dsp = g_snes->apu->dsp;
  uint64_t total = 0;
  for (int f = 1; f <= 600; f++) {
    snes_run_frame(0);
    test_render();
    uint32_t n = dsp_ring_count(dsp);
    dsp_ring_consume(dsp, n);
    total += n;
    ASSERT_EQ(total, 534u * f) << c.rom << " frame " << f;
  }
  EXPECT_EQ(g_snes->apu->apu_clock, 600u * 17088);
}

INSTANTIATE_TEST_SUITE_P(
    Roms, AudioCountTest,
    ::testing::Values(CountCase{"spc_upload.sfc", 0}, CountCase{"spc_upload.sfc", 1}, CountCase{"busy.sfc", 0},
                      CountCase{"busy.sfc", 1}, CountCase{"hello.sfc", 0}, CountCase{"hello.sfc", 1},
                      CountCase{"frames.sfc", 0}, CountCase{"frames.sfc", 1}, CountCase{"idle.sfc", 0},
                      CountCase{"idle.sfc", 1}),
    [](const ::testing::TestParamInfo<CountCase> &i) {
      std::string name = i.param.rom;
      name = name.substr(0, name.find('.'));
      for (char &ch : name)
        if (ch == '_') ch = 'X';
      return name + (i.param.master_sync ? "Master" : "Frame");
    });
