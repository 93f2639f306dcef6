// S-DSP mix-stage tests: the FIR filter on known echo input, echo write-back and feedback
// (its product's 16-bit wrap), the echo position, mute, main-volume capping, noise, the silent
// echo's filter history, and the output ring (drops when full, wrapping counts, snapshots).
#include "console/dsp_mix.h"
#include "console/dsp_ring.h"
#include "dsp_fixture.h"

namespace {

class DspMixFixture : public DspFixture {
protected:
  void echo_setup(uint8_t flg, uint8_t edl, const int8_t coef[8]) {
    dsp_write(dsp, 0x6C, flg);
    dsp_write(dsp, 0x6D, 0x40);
    dsp->echo_page = dsp->echo_frame = dsp->echo_base; // as if ESA had been written stages ago
    dsp_write(dsp, 0x7D, edl);
    dsp_write(dsp, 0x2C, 127);
    dsp_write(dsp, 0x3C, 127);
    for (int k = 0; k < 8; k++) dsp_write(dsp, (uint8_t)(k << 4 | 0x0F), (uint8_t)coef[k]);
  }
  void echo_frame(int frame, int16_t left, int16_t right) {
    uint16_t a = (uint16_t)(0x4000 + 4 * frame);
    ram[a] = (uint8_t)left;
    ram[a + 1] = (uint8_t)((uint16_t)left >> 8);
    ram[a + 2] = (uint8_t)right;
    ram[a + 3] = (uint8_t)((uint16_t)right >> 8);
  }
  int16_t frame_left(uint32_t k) { return dsp->ring[k & (DSP_RING_FRAMES - 1)][0]; }
};

TEST_F(DspMixFixture, FirLastTapOnFullScaleEcho) {
  const int8_t coef[8] = {0, 0, 0, 0, 0, 0, 0, 127};
  echo_setup(0x20, 0, coef);
  echo_frame(0, 0x7FFE, 0x7FFE);
  steps(1);
  // history $3FFF, product ($3FFF x 127) >> 6 = 32510, times echo volume 127 >> 7
  EXPECT_EQ(frame_left(0), (32510 * 127) >> 7);
  EXPECT_EQ(dsp->fir_left[0], 0x3FFF);
}

TEST_F(DspMixFixture, FirImpulseResponse) {
  const int8_t coef[8] = {1, 2, 4, 8, 16, 32, 64, -64};
  echo_setup(0x20, 1, coef);
  steps(1); // the 512-frame pass starts at frame 0
  echo_frame(1, 0x4000, 0);
  steps(10);
  // The impulse read on the first step meets coefficient 7, then 6, ... 0, then leaves.
  for (int k = 0; k < 8; k++) {
    int32_t fir = (0x2000 * coef[7 - k]) >> 6;
    EXPECT_EQ(frame_left(1 + k), (fir * 127) >> 7) << "step " << k;
  }
  EXPECT_EQ(frame_left(9), 0);
}

TEST_F(DspMixFixture, FirSevenTapsWrapBeforeTheLast) {
  const int8_t coef[8] = {127, 127, 127, 127, 127, 127, 127, 0};
  echo_setup(0x20, 1, coef);
  for (int f = 0; f < 512; f++) echo_frame(f, 0x7FFE, 0x7FFE);
  steps(9);
  int16_t wrapped = (int16_t)(7 * 32510);
  EXPECT_EQ(frame_left(8), (wrapped * 127) >> 7);
}

TEST_F(DspMixFixture, EchoWriteWithFeedback) {
  const int8_t coef[8] = {0, 0, 0, 0, 0, 0, 0, 64};
  echo_setup(0x00, 0, coef);
  dsp_write(dsp, 0x0D, 64);
  echo_frame(0, 0x4000, -0x4000);
  steps(1);
  EXPECT_EQ(ram[0x4000] | ram[0x4001] << 8, 0x1000); // (8192 x 64) >> 7
  EXPECT_EQ((int16_t)(ram[0x4002] | ram[0x4003] << 8), -0x1000);
}

// The feedback product is taken to 16 bits before the echo input joins it: -32768 x -128 >> 7
// is 32768, which wraps to -32768. Taps 6 and 7 at -128 over history $3FFF sum to -65532,
// which the last tap's clamp holds at -32768; from the second step on the stage stores that.
TEST_F(DspMixFixture, TheFeedbackProductWrapsAtSixteenBits) {
  const int8_t coef[8] = {0, 0, 0, 0, 0, 0, -128, -128};
  echo_setup(0x00, 1, coef);
  dsp_write(dsp, 0x0D, 0x80); // EFB -128
  for (int f = 0; f < 512; f++) echo_frame(f, 0x7FFE, 0x7FFE);
  steps(4);
  for (int f = 1; f <= 3; f++) {
    const uint16_t a = (uint16_t)(0x4000 + 4 * f);
    EXPECT_EQ(ram[a] | ram[a + 1] << 8, 0x8000) << "frame " << f;
    EXPECT_EQ(ram[a + 2] | ram[a + 3] << 8, 0x8000) << "frame " << f;
  }
}

// ESA is read as a stage has stored its frame, for the stage after it: a write moves the
// buffer from the second stage on.
TEST_F(DspMixFixture, AnEsaWriteMovesTheBufferFromTheSecondStageOn) {
  const int8_t coef[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  echo_setup(0x00, 0, coef);
  dsp_write(dsp, 0x0D, 0);
  memset(&ram[0x4000], 0x55, 4);
  memset(&ram[0x5000], 0x55, 4);
  dsp_write(dsp, 0x6D, 0x50);
  steps(1);
  EXPECT_EQ(ram[0x4000], 0x00) << "the first stage stores at the old place";
  EXPECT_EQ(ram[0x5000], 0x55);
  steps(1);
  EXPECT_EQ(ram[0x5000], 0x00);
}

TEST_F(DspMixFixture, EchoInputTakesVoiceOutputs) {
  const int8_t coef[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  echo_setup(0x00, 0, coef);
  dsp_write(dsp, 0x4D, 0x03); // voices 0 and 1 feed the echo
  dsp->voices[0].output = 1000;
  dsp->voices[0].vol_left = 64;
  dsp->voices[1].output = 1000;
  dsp->voices[1].vol_left = 32;
  dsp->voices[2].output = 5000;
  dsp->voices[2].vol_left = 64;
  dsp_echo_rest(dsp);
  EXPECT_EQ(ram[0x4000] | ram[0x4001] << 8, 0) << "the voices go to the frame after";
  dsp_mix_output(dsp, 0, 0);
  dsp_echo_rest(dsp);
  EXPECT_EQ(ram[0x4000] | ram[0x4001] << 8, 1000 + 500);
  EXPECT_EQ(ram[0x4002] | ram[0x4003] << 8, 0);
}

// The chip writes a sample's echo frame late in the sample after it, past that sample's EDL
// read: the frame a step writes holds the voices of the step before, so a voice keyed on
// reaches the buffer one step after it first sounds. Voice 0 plays a looping block of
// nibble 4 at shift 12 (8192) at pitch 0, interpolated at phase 0 with the weights 370, 1305
// and 374 to 8196, with direct GAIN $40 (level 1024): output (8196 x 1024) >> 11 = 4098, at
// left volume 64 4098 again, right volume 0. Key-on falls on step 2, the first level on step 8.
// So it is with a load between the steps, and with echo writes turned on only between them.
TEST_F(DspMixFixture, AnEchoFrameHoldsTheVoicesOfTheStepBefore) {
  const struct {
    const char *name;
    bool load;
    bool writes_turned_on;
  } k_cases[] = {
      {"echo writes on", false, false},
      {"a load between the steps", true, false},
      {"echo writes turned on between the steps", false, true},
  };
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.name);
    dsp_reset(dsp);
    memset(ram + 0x4000, 0, 64);
    const int8_t coef[8] = {};
    echo_setup(t.writes_turned_on ? 0x20 : 0x00, 1, coef);
    directory(0x02, 0, 0x1000, 0x1000);
    ram[0x1000] = 0xC3;
    memset(&ram[0x1001], 0x44, 8);
    dsp_write(dsp, 0x00, 64);
    dsp_write(dsp, 0x07, 0x40);
    dsp_write(dsp, 0x4D, 0x01);
    dsp_write(dsp, 0x4C, 0x01);
    steps(8);
    ASSERT_EQ(dsp->voices[0].output, 4098);
    EXPECT_EQ(ram[0x4000 + 4 * 7] | ram[0x4000 + 4 * 7 + 1] << 8, 0) << "the frame of step 8";
    if (t.load) reload();
    if (t.writes_turned_on) dsp_write(dsp, 0x6C, 0x00);
    steps(1);
    EXPECT_EQ(ram[0x4000 + 4 * 8] | ram[0x4000 + 4 * 8 + 1] << 8, 4098) << "the frame of step 9";
    EXPECT_EQ(ram[0x4000 + 4 * 8 + 2] | ram[0x4000 + 4 * 8 + 3] << 8, 0);
  }
}

// The echo stage runs ahead of its step (in the audio unit, 7 ticks before it): the step mixes
// the filter output it left and does not read the buffer again, across a load between them.
TEST_F(DspMixFixture, AStepMixesTheEchoStageThatRanAheadOfIt) {
  const int8_t coef[8] = {0, 0, 0, 0, 0, 0, 0, 127};
  echo_setup(0x20, 0, coef);
  echo_frame(0, 0x7FFE, 0x7FFE);
  dsp_echo_rest(dsp);
  echo_frame(0, 0, 0);
  reload();
  steps(1);
  // history $3FFF, product ($3FFF x 127) >> 6 = 32510, times echo volume 127 >> 7
  EXPECT_EQ(frame_left(0), (32510 * 127) >> 7);
  EXPECT_EQ(dsp->fir_pos, 1) << "one stage for the step";
}

TEST_F(DspMixFixture, MuteSilencesOutputButEchoKeepsWriting) {
  const int8_t coef[8] = {0, 0, 0, 0, 0, 0, 0, 64};
  echo_setup(0x40, 0, coef);
  dsp_write(dsp, 0x0D, 64);
  echo_frame(0, 0x4000, 0x4000);
  steps(1);
  EXPECT_EQ(frame_left(0), 0);
  EXPECT_EQ(dsp->ring[0][1], 0);
  EXPECT_EQ(ram[0x4000] | ram[0x4001] << 8, 0x1000);
}

// A pass through the buffer takes its length from EDL in its first sample: a new EDL waits
// for the end of the pass under way, and one written after its last sample sets the next.
TEST_F(DspMixFixture, EchoLengthIsTakenWhenAPassStarts) {
  const int8_t coef[8] = {};
  echo_setup(0x20, 15, coef);
  steps(100); // the first step starts a pass of 7680
  dsp_write(dsp, 0x7D, 1);
  EXPECT_EQ(dsp->echo_index, 100);
  steps(7579);
  EXPECT_EQ(dsp->echo_index, 7679);
  steps(1);
  EXPECT_EQ(dsp->echo_index, 0);
  dsp_write(dsp, 0x7D, 2);
  steps(1);
  EXPECT_EQ(dsp->echo_index, 1);
  EXPECT_EQ(dsp->echo_countdown, 1023) << "a pass of 1024";
}

// With EDL = 0 every sample starts a pass at the echo base, so a new EDL takes effect at
// the next sample: that one works at the base and the one after it 4 bytes on.
TEST_F(DspMixFixture, EchoLengthWrittenWhileZeroSetsTheNextSample) {
  const int8_t coef[8] = {};
  echo_setup(0x00, 0, coef);
  memset(ram + 0x4000, 0x55, 8);
  steps(3);
  EXPECT_EQ(ram[0x4000], 0);
  EXPECT_EQ(ram[0x4004], 0x55);
  dsp_write(dsp, 0x7D, 1);
  memset(ram + 0x4000, 0x55, 4);
  steps(1);
  EXPECT_EQ(ram[0x4000], 0) << "the next sample at the base";
  EXPECT_EQ(ram[0x4004], 0x55);
  memset(ram + 0x4000, 0x55, 4);
  steps(1);
  EXPECT_EQ(ram[0x4000], 0x55);
  EXPECT_EQ(ram[0x4004], 0) << "the one after it 4 bytes on";
}

TEST_F(DspMixFixture, MainVolumeCapsAt32767) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x0C, 0x80); // -128
  dsp_mix_output(dsp, -32768, 0);
  EXPECT_EQ(frame_left(0), 32767);
}

TEST_F(DspMixFixture, Noise) {
  dsp_write(dsp, 0x6C, 0x20); // period 0: never changes
  steps(50);
  EXPECT_EQ(dsp->noise, 0xC000);
  dsp_write(dsp, 0x6C, 0x3F); // rate 31: every step
  steps(1);
  EXPECT_EQ(dsp->noise, 0x2000);
  dsp->noise = 0x0001;
  steps(1);
  EXPECT_EQ(dsp->noise, 0xC000); // feedback 1 lands in bits 14 and 15
}

// The noise runs on the rates' counter: from reset, rate 2 (1536 steps, offset 1040) first
// moves it on step 1040 and then every 1536 steps.
TEST_F(DspMixFixture, NoiseRunsOnTheRatesCounter) {
  dsp_write(dsp, 0x6C, 0x22);
  int n = 0;
  while (dsp->noise == 0xC000 && n < 4000) {
    dsp_step(dsp);
    n++;
  }
  EXPECT_EQ(n, 1040);
  const uint16_t first = dsp->noise;
  n = 0;
  while (dsp->noise == first && n < 4000) {
    dsp_step(dsp);
    n++;
  }
  EXPECT_EQ(n, 1536);
}

// The chip takes FLG's noise rate with KON, six cycles before the sample closes: a rate
// written later counts from the step after.
TEST_F(DspMixFixture, ANoiseRateWrittenInTheLastTicksWaitsForTheStepAfter) {
  const struct {
    uint32_t ticks;
    int first; // the step that first moves the noise on
  } k_cases[] = {{32, 1}, {6, 1}, {5, 2}, {0, 2}};
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.ticks);
    dsp_reset(dsp);
    dsp_write_before_step(dsp, 0x6C, 0x3F, t.ticks); // rate 31: every step
    steps(1);
    EXPECT_EQ(dsp->noise != 0xC000, t.first == 1);
    steps(1);
    EXPECT_NE(dsp->noise, 0xC000);
  }
}

TEST_F(DspMixFixture, RingDropsWhenFull) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x0C, 0x7F);
  for (int i = 0; i < DSP_RING_FRAMES; i++) dsp_mix_output(dsp, i, 0);
  EXPECT_EQ(dsp_ring_count(dsp), (uint32_t)DSP_RING_FRAMES);
  int16_t oldest_left, oldest_right;
  dsp_ring_peek(dsp, 0, &oldest_left, &oldest_right);
  dsp_mix_output(dsp, 30000, 0);
  EXPECT_EQ(dsp_ring_count(dsp), (uint32_t)DSP_RING_FRAMES);
  EXPECT_EQ(dsp_ring_written(dsp), (uint32_t)DSP_RING_FRAMES);
  int16_t l, r;
  dsp_ring_peek(dsp, 0, &l, &r);
  EXPECT_EQ(l, oldest_left);
  dsp_ring_peek(dsp, DSP_RING_FRAMES - 1, &l, &r);
  EXPECT_EQ(l, ((DSP_RING_FRAMES - 1) * 127) >> 7);
  dsp_ring_consume(dsp, 10);
  EXPECT_EQ(dsp_ring_count(dsp), (uint32_t)DSP_RING_FRAMES - 10);
  dsp_ring_peek(dsp, 0, &l, &r);
  EXPECT_EQ(l, (10 * 127) >> 7);
}

TEST_F(DspMixFixture, RingCounts) {
  dsp_ring_consume(dsp, 5); // empty: nothing happens
  EXPECT_EQ(dsp->ring_read, 0u);
  dsp->ring_written = dsp->ring_read = 0xFFFFFFF0u;
  for (int i = 0; i < 32; i++) dsp_ring_append(dsp, (int16_t)i, 0);
  EXPECT_EQ(dsp_ring_count(dsp), 32u);
  EXPECT_EQ(dsp->ring[(0xFFFFFFF0u + 20) & 8191][0], 20);
  dsp_ring_consume(dsp, 100);
  EXPECT_EQ(dsp_ring_count(dsp), 0u);
  dsp_ring_set_written(dsp, dsp->ring_read - 5);
  EXPECT_EQ(dsp->ring_written, dsp->ring_read);
  dsp_ring_set_written(dsp, dsp->ring_read + 7);
  EXPECT_EQ(dsp_ring_count(dsp), 7u);
  EXPECT_EQ(dsp_ring_written(nullptr), 0u);
  dsp_ring_set_written(nullptr, 3);
}

TEST_F(DspMixFixture, RingSnapshotRestoresFramesAndCounts) {
  for (int i = 0; i < 100; i++) dsp_ring_append(dsp, (int16_t)i, (int16_t)-i);
  dsp_ring_consume(dsp, 40);
  DspRingSnapshot *snap = (DspRingSnapshot *)calloc(1, sizeof(DspRingSnapshot));
  dsp_ring_save(dsp, snap);
  for (int i = 0; i < 50; i++) dsp_ring_append(dsp, 7, 7);
  dsp_ring_consume(dsp, 3);
  dsp_ring_load(dsp, snap);
  EXPECT_EQ(dsp->ring_written, 100u);
  EXPECT_EQ(dsp->ring_read, 40u);
  EXPECT_EQ(dsp->ring[99][1], -99);
  EXPECT_EQ(dsp->ring[100][0], 0);
  dsp_ring_save(nullptr, snap);
  dsp_ring_load(dsp, nullptr);
  free(snap);
}

// While both echo volumes are 0 and the buffer is write-protected the filter is not heard,
// but its history still takes every echo sample: a volume raised later hears the past.
TEST_F(DspMixFixture, SilentEchoKeepsFillingTheFilterHistory) {
  const int8_t coef[8] = {0, 0, 0, 0, 0, 64, 0, 0}; // weighs the sample read two steps back
  echo_setup(0x20, 1, coef);
  dsp_write(dsp, 0x2C, 0);
  dsp_write(dsp, 0x3C, 0);
  steps(1);
  echo_frame(1, 0x4000, 0);
  steps(2);
  EXPECT_EQ(frame_left(1), 0);
  EXPECT_EQ(frame_left(2), 0);
  dsp_write(dsp, 0x2C, 127);
  steps(1);
  EXPECT_EQ(frame_left(3), (((0x2000 * 64) >> 6) * 127) >> 7);
}

} // namespace
