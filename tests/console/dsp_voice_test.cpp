// S-DSP voice tests: BRR filters and shifts, block flags, directory wrapping, the Gaussian
// table, envelope steps against the rate table and the phase rules of the worked-out
// level, key-on and key-off timing, held-back pitch writes and the voice state a load
// brings back.
#include <string>
#include <vector>

#include "dsp_fixture.h"
#include "support/mem_serializer.h"

namespace {

struct BrrCase {
  const char *name;
  uint8_t header;
  uint8_t first_byte; // two nibbles, high first; the byte after it is zero
  int16_t p1, p2;
  int16_t expect0, expect1;
};

// A group of four through the two samples before it in the ring: decoded into the ring's last
// group (entries 8-11), its history comes from entries 7 and 6.
TEST_F(DspFixture, BrrFiltersAndShifts) {
  const BrrCase k_cases[] = {
      {"filter 0 shift 0", 0x00, 0x78, 0, 0, 3, -4},
      {"filter 0 shift 0 minus one", 0x00, 0xF1, 0, 0, -1, 0},
      {"filter 0 shift 12", 0xC0, 0x78, 0, 0, 14336, -16384},
      {"shift 13 negative", 0xD0, 0xF7, 0, 0, -2048, 0},
      {"shift 15 negative", 0xF0, 0x8F, 0, 0, -2048, -2048},
      {"filter 1 decays", 0x04, 0x00, 1000, 0, 937, 878},
      {"filter 2", 0x08, 0x00, 1000, 500, 1437, 1437 * 2 + ((-3 * 1437) >> 5) - 1000 + (1000 >> 4)},
      {"filter 3", 0x0C, 0x00, 1000, 500, 1389, 1389 * 2 + ((-13 * 1389) >> 6) - 1000 + ((3 * 1000) >> 4)},
      {"15-bit wrap", 0xC4, 0x70, 16000, 0, -3432, -3432 + ((3432) >> 4)},
      {"clamp before wrap", 0xC8, 0x70, 16383, -16384, -1, 0},
  };
  for (const BrrCase &t : k_cases) {
    SCOPED_TRACE(t.name);
    DspVoice *v = &dsp->voices[0];
    memset(v, 0, sizeof *v);
    ram[0x1000] = t.header;
    ram[0x1001] = t.first_byte;
    ram[0x1002] = 0;
    v->brr_addr = 0x1000;
    v->brr_offset = 1;
    v->oldest = 8;
    v->decoded[7] = v->decoded[19] = t.p1;
    v->decoded[6] = v->decoded[18] = t.p2;
    EXPECT_FALSE(dsp_decode_group(dsp, 0, t.header, t.first_byte));
    EXPECT_EQ(v->decoded[8], t.expect0);
    EXPECT_EQ(v->decoded[20], t.expect0) << "the ring's copy";
    if (strcmp(t.name, "clamp before wrap") != 0) {
      EXPECT_EQ(v->decoded[9], t.expect1);
    }
    EXPECT_EQ(v->oldest, 0) << "the ring wraps";
    EXPECT_EQ(v->brr_addr, 0x1000);
    EXPECT_EQ(v->brr_offset, 3);
  }
}

// The block's last group leaves it for the next block, or for the loop address in the
// directory when the header has the end flag (with or without loop).
TEST_F(DspFixture, TheLastGroupLeavesTheBlock) {
  const struct {
    uint8_t header;
    uint16_t next;
    bool looped;
  } k_cases[] = {{0x00, 0x1009, false}, {0x02, 0x1009, false}, {0x01, 0x2000, true}, {0x03, 0x2000, true}};
  for (const auto &t : k_cases) {
    SCOPED_TRACE((int)t.header);
    dsp_reset(dsp);
    directory(0x02, 0, 0x1000, 0x2000);
    DspVoice *v = &dsp->voices[0];
    v->brr_addr = 0x1000;
    v->brr_offset = 7;
    EXPECT_EQ(dsp_decode_group(dsp, 0, t.header, 0x00), t.looped);
    EXPECT_EQ(v->brr_addr, t.next);
    EXPECT_EQ(v->brr_offset, 1);
  }
}

// The chip decodes four samples at a time, well ahead of the position, and leaves a block as
// it decodes its last group; from the next step it reads the new block's header, and one that
// ends without loop silences a sounding voice once that step's output and level are read; from
// there the voice gives only the ramp from that output. Leaving a block with the end flag sets
// ENDX and takes the loop address. At pitch $1000: key-on on step 2, the start address taken
// on step 3, groups decoded on steps 4, 5 and 6, the first level on step 8 at position 0,
// then a group every fourth step from step 12, when the position reaches $4000.
TEST_F(DspFixture, EndWithoutLoopSilencesTheVoiceAsItsHeaderIsRead) {
  directory(0x02, 0, 0x1000, 0x2000);
  ram[0x1000] = 0xC0; // shift 12, no flags
  memset(&ram[0x1001], 0x11, 8);
  ram[0x1009] = 0xC1; // end without loop
  memset(&ram[0x100A], 0x11, 8);
  ram[0x2000] = 0xC2; // loop flag only
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x30, 0x7F);
  dsp_write(dsp, 0x33, 0x10); // pitch $1000
  dsp_write(dsp, 0x37, 0x7F); // direct GAIN 2032
  dsp_write(dsp, 0x7C, 0x00); // ENDX clear ($FF after reset)
  dsp_write(dsp, 0x4C, 0x08);
  DspVoice *v = &dsp->voices[3];
  steps(6);
  EXPECT_EQ(v->brr_offset, 7) << "step 6";
  steps(5);
  EXPECT_EQ(v->brr_addr, 0x1000);
  steps(1);
  EXPECT_EQ(v->brr_addr, 0x1009) << "step 12";
  EXPECT_EQ(v->envelope, 2032);
  steps(1);
  EXPECT_EQ(dsp_read(dsp, 0x38), 0x7F) << "step 13 reads its level before the header's end";
  EXPECT_EQ(v->env_mode, DSP_ENV_RELEASE);
  EXPECT_EQ(v->envelope, 0);
  const int16_t last = dsp->last_left[3];
  EXPECT_NE(last, 0);
  EXPECT_EQ(dsp->held_left[3], last);
  steps(1);
  EXPECT_EQ(dsp_read(dsp, 0x38), 0x00);
  EXPECT_EQ(dsp->last_left[3], last) << "the ramp's first step gives the whole of it";
  EXPECT_EQ(dsp->ramp_count[3], 31);
  steps(1);
  EXPECT_EQ(v->brr_offset, 1) << "step 15";
  steps(1);
  EXPECT_EQ(v->brr_offset, 3) << "step 16";
  steps(11);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0x00) << "step 27";
  EXPECT_EQ(v->brr_addr, 0x1009);
  steps(1);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0x08) << "step 28";
  EXPECT_EQ(v->brr_addr, 0x2000);
  steps(15);
  EXPECT_EQ(v->brr_addr, 0x2000) << "step 43";
  steps(1);
  EXPECT_EQ(v->brr_addr, 0x2009) << "step 44";
}

// A key-on on the step a voice moves on to a block that ends without loop starts the voice:
// the new header is first read on the step after, whose key-on delay does not count it.
// Pitch $1000: key-on on step 2, the first block's last group decoded on step 12.
TEST_F(DspFixture, AKeyOnAsTheVoiceMovesOntoAnEndBlockStillStartsIt) {
  directory(0x02, 0, 0x1000, 0x1000);
  ram[0x1000] = 0xC0; // shift 12, no flags
  memset(&ram[0x1001], 0x11, 8);
  ram[0x1009] = 0xC1; // end without loop
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x03, 0x10);
  dsp_write(dsp, 0x07, 0x7F);
  dsp_write(dsp, 0x4C, 0x01);
  DspVoice *v = &dsp->voices[0];
  steps(11);
  dsp_write(dsp, 0x4C, 0x01);
  steps(1);
  ASSERT_EQ(v->kon_delay, DSP_KON_DELAY) << "keyed on again on step 12";
  EXPECT_EQ(v->brr_addr, 0x1009);
  steps(8);
  EXPECT_EQ(v->envelope, 2032);
}

TEST_F(DspFixture, DirectoryEntryWrapsAt16Bits) {
  // DIR $FF with SRCN $C0 puts the entry at $FF00 + $300, which wraps to $0200.
  dsp_write(dsp, 0x5D, 0xFF);
  ram[0x0200] = 0x00;
  ram[0x0201] = 0x30;
  ram[0x0202] = 0x00;
  ram[0x0203] = 0x40;
  dsp_write(dsp, 0x04, 0xC0);
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x4C, 0x01);
  steps(4);
  DspVoice *v = &dsp->voices[0];
  EXPECT_EQ(v->brr_addr, 0x3000); // taken on the step after key-on
  EXPECT_EQ(v->brr_offset, 3) << "its first group decoded on the step after that";
  v->brr_offset = 7;
  EXPECT_TRUE(dsp_decode_group(dsp, 0, 0x03, 0x00));
  EXPECT_EQ(v->brr_addr, 0x4000);
}

// The published table's four weights of one phase sum to unity (2048) within one, so that
// a steady sample comes out at its own level.
TEST(DspTables, GaussianWeightsOfEveryPhaseSumToUnity) {
  for (int i = 0; i < 256; i++) {
    int sum = g_dsp_gauss[255 - i] + g_dsp_gauss[511 - i] + g_dsp_gauss[256 + i] + g_dsp_gauss[i];
    EXPECT_GE(sum, 2047) << "phase " << i;
    EXPECT_LE(sum, 2049) << "phase " << i;
  }
  for (int i = 1; i < 512; i++) EXPECT_GE(g_dsp_gauss[i], g_dsp_gauss[i - 1]) << i;
  EXPECT_EQ(g_dsp_gauss[15], 0);
  EXPECT_EQ(g_dsp_gauss[511], 1305);
}

// Voice 0 after a reset, with ADSR1, ADSR2 and GAIN written and its envelope set to level in
// the given phase; high tells whether the level worked out last was $600 or more.
DspVoice *voice_at(DspState *dsp, uint8_t adsr1, uint8_t adsr2, uint8_t gain, uint16_t level, uint8_t mode,
                   bool high) {
  dsp_reset(dsp);
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x05, adsr1);
  dsp_write(dsp, 0x06, adsr2);
  dsp_write(dsp, 0x07, gain);
  DspVoice *v = &dsp->voices[0];
  v->envelope = level;
  v->env_mode = mode;
  v->hidden_high = high;
  return v;
}

struct EnvCase {
  const char *name;
  uint8_t adsr1, adsr2, gain;
  uint8_t mode;
  uint16_t start;
  int period;     // steps until the envelope changes
  uint16_t after; // envelope after that step
  uint8_t mode_after;
};

TEST_F(DspFixture, EnvelopeStepsFollowTheRateTable) {
  const EnvCase k_cases[] = {
      {"attack rate 15", 0x8F, 0, 0, DSP_ENV_ATTACK, 0, 1, 1024, DSP_ENV_ATTACK},
      {"attack rate 15 to decay", 0x8F, 0, 0, DSP_ENV_ATTACK, 1024, 1, 2047, DSP_ENV_DECAY},
      {"attack rate 0", 0x80, 0, 0, DSP_ENV_ATTACK, 0, 2048, 32, DSP_ENV_ATTACK},
      {"attack rate 10", 0x8A, 0, 0, DSP_ENV_ATTACK, 100, 20, 132, DSP_ENV_ATTACK},
      {"attack reaches $7E0", 0x8A, 0, 0, DSP_ENV_ATTACK, 0x7C0, 20, 0x7E0, DSP_ENV_ATTACK},
      {"decay rate 7", 0xF0, 0xC0, 0, DSP_ENV_DECAY, 2047, 2, 2039, DSP_ENV_DECAY},
      {"decay rate 0", 0x80, 0xC0, 0, DSP_ENV_DECAY, 2047, 64, 2039, DSP_ENV_DECAY},
      {"decay to sustain", 0xF0, 0x00, 0, DSP_ENV_DECAY, 260, 2, 258, DSP_ENV_DECAY},
      {"decay into the sustain level", 0xF0, 0x1F, 0, DSP_ENV_DECAY, 257, 2, 255, DSP_ENV_SUSTAIN},
      {"sustain rate 31", 0x80, 0x1F, 0, DSP_ENV_SUSTAIN, 1000, 1, 996, DSP_ENV_SUSTAIN},
      {"sustain rate 20", 0x80, 0x14, 0, DSP_ENV_SUSTAIN, 300, 24, 298, DSP_ENV_SUSTAIN},
      {"gain linear down", 0x00, 0, 0x9F, DSP_ENV_SUSTAIN, 100, 1, 68, DSP_ENV_SUSTAIN},
      {"gain linear down to 0", 0x00, 0, 0x9F, DSP_ENV_SUSTAIN, 20, 1, 0, DSP_ENV_SUSTAIN},
      {"gain exponential down", 0x00, 0, 0xBF, DSP_ENV_SUSTAIN, 100, 1, 99, DSP_ENV_SUSTAIN},
      {"gain linear up capped", 0x00, 0, 0xDF, DSP_ENV_SUSTAIN, 2040, 1, 2047, DSP_ENV_SUSTAIN},
      {"gain bent below $600", 0x00, 0, 0xFF, DSP_ENV_SUSTAIN, 1535, 1, 1567, DSP_ENV_SUSTAIN},
      {"gain bent above $600", 0x00, 0, 0xFF, DSP_ENV_SUSTAIN, 1536, 1, 1544, DSP_ENV_SUSTAIN},
      {"gain rate 16", 0x00, 0, 0xD0, DSP_ENV_SUSTAIN, 0, 64, 32, DSP_ENV_SUSTAIN},
      {"gain in attack below $7FF", 0x00, 0, 0xDF, DSP_ENV_ATTACK, 2000, 1, 2032, DSP_ENV_ATTACK},
      {"gain in attack past $7FF", 0x00, 0, 0xDF, DSP_ENV_ATTACK, 2016, 1, 2047, DSP_ENV_DECAY},
      {"direct gain", 0x00, 0, 0x7F, DSP_ENV_SUSTAIN, 0, 1, 2032, DSP_ENV_SUSTAIN},
      {"release", 0x8F, 0, 0, DSP_ENV_RELEASE, 100, 1, 92, DSP_ENV_RELEASE},
      {"release below 8", 0x8F, 0, 0, DSP_ENV_RELEASE, 5, 1, 0, DSP_ENV_RELEASE},
  };
  for (const EnvCase &t : k_cases) {
    SCOPED_TRACE(t.name);
    // As if the voice had held its level: its rate fires first wherever the counter stands,
    // then a period later, where the voice is set back to the level it held.
    DspVoice *v = voice_at(dsp, t.adsr1, t.adsr2, t.gain, t.start, t.mode, t.start >= 0x600);
    for (int k = 0; v->envelope == t.start && k < DSP_COUNTER_RANGE; k++) dsp_step(dsp);
    v->envelope = t.start;
    v->env_mode = t.mode;
    v->hidden_high = t.start >= 0x600;
    int n = 0;
    while (v->envelope == t.start && n < 5000) {
      dsp_step(dsp);
      n++;
    }
    EXPECT_EQ(n, t.period);
    EXPECT_EQ(v->envelope, t.after);
    EXPECT_EQ(v->env_mode, t.mode_after);
    dsp_step(dsp); // the envelope runs after its level was used: ENVX shows it a step later
    EXPECT_EQ(dsp_read(dsp, 0x08), t.after >> 4);
  }
}

// Every rate runs on one counter, which counts down from 30719 once a step from reset's 0:
// a rate of period p fires where the counter plus its row's offset (0 for the periods 2^k,
// 1040 for 3 x 2^k, 536 for 5 x 2^k) is a multiple of p. So a voice's first change does not
// count from its own start: from reset, GAIN linear up at rate 3 (1280 steps) first rises on
// step 536, also for a voice that starts 300 steps later.
TEST_F(DspFixture, RatesFireOnTheOneCounterForEveryVoice) {
  const struct {
    uint8_t rate;
    int first; // the step of the first rise from reset
  } k_cases[] = {{1, 2048}, {2, 1040}, {3, 536}, {5, 272}, {31, 1}};
  for (const auto &t : k_cases) {
    SCOPED_TRACE((int)t.rate);
    DspVoice *v = voice_at(dsp, 0x00, 0, (uint8_t)(0xC0 | t.rate), 0, DSP_ENV_SUSTAIN, false);
    int late = t.first > 300 ? 300 : 0; // voice 1 starts at this step
    int n = 0;
    while (v->envelope == 0 && n < 5000) {
      if (n == late) {
        dsp_write(dsp, 0x15, 0x00);
        dsp_write(dsp, 0x17, (uint8_t)(0xC0 | t.rate));
        dsp->voices[1].env_mode = DSP_ENV_SUSTAIN;
      }
      dsp_step(dsp);
      n++;
    }
    EXPECT_EQ(n, t.first);
    EXPECT_EQ(v->envelope, 32);
    if (late) {
      EXPECT_EQ(dsp->voices[1].envelope, 32) << "the voice that started late";
    }
  }
}

struct PhaseCase {
  const char *name;
  uint8_t adsr1, adsr2, gain;
  uint16_t start;
  uint8_t mode, high; // phase and whether the level worked out last was $600 or more
  uint16_t after;
  uint8_t mode_after, high_after;
};

// One step each. The level is worked out on every step, and the phase moves on by it even
// when the rate does not let it through (rate 0 never does): attack ends when the level
// leaves 0-$7FF, decay becomes sustain when the level's top three bits equal the sustain
// level, which GAIN bits 5-7 give while GAIN drives the voice.
TEST_F(DspFixture, EnvelopePhaseMovesOnTheWorkedOutLevel) {
  const PhaseCase k_cases[] = {
      {"attack ends past $7FF before its rate", 0x8A, 0, 0, 0x7E0, DSP_ENV_ATTACK, 1, 0x7E0, DSP_ENV_DECAY, 1},
      {"attack at rate 15 clamps at $7FF", 0x8F, 0, 0, 0x400, DSP_ENV_ATTACK, 0, 0x7FF, DSP_ENV_DECAY, 1},
      {"GAIN linear down below 0 at rate 0", 0x00, 0, 0x80, 0x1F, DSP_ENV_ATTACK, 0, 0x1F, DSP_ENV_DECAY, 1},
      {"GAIN linear down to 0 at rate 0", 0x00, 0, 0x80, 0x20, DSP_ENV_ATTACK, 0, 0x20, DSP_ENV_ATTACK, 0},
      {"GAIN exponential down stops at 0", 0x00, 0, 0xA0, 0, DSP_ENV_ATTACK, 0, 0, DSP_ENV_ATTACK, 0},
      {"GAIN linear up past $7FF at rate 0", 0x00, 0, 0xC0, 0x7E0, DSP_ENV_ATTACK, 1, 0x7E0, DSP_ENV_DECAY, 1},
      {"direct GAIN stays in range", 0x00, 0, 0x7F, 0, DSP_ENV_ATTACK, 0, 0x7F0, DSP_ENV_ATTACK, 1},
      {"decay to sustain before its rate", 0x80, 0xE0, 0, 0x7FF, DSP_ENV_DECAY, 1, 0x7FF, DSP_ENV_SUSTAIN, 1},
      {"GAIN bits 5-7 are the sustain level", 0x00, 0xE0, 0xC0, 0x5E0, DSP_ENV_DECAY, 0, 0x5E0, DSP_ENV_SUSTAIN, 1},
      {"ADSR2's level does not count in GAIN", 0x00, 0xC0, 0xE0, 0x5E0, DSP_ENV_DECAY, 0, 0x5E0, DSP_ENV_DECAY, 1},
      {"direct GAIN in decay", 0x00, 0xE0, 0x0F, 0x400, DSP_ENV_DECAY, 0, 0x0F0, DSP_ENV_SUSTAIN, 0},
      {"bent line +32 after a low level", 0x00, 0, 0xFF, 0x600, DSP_ENV_SUSTAIN, 0, 0x620, DSP_ENV_SUSTAIN, 1},
      {"bent line +8 after a high level", 0x00, 0, 0xFF, 0x10, DSP_ENV_SUSTAIN, 1, 0x18, DSP_ENV_SUSTAIN, 0},
  };
  for (const PhaseCase &t : k_cases) {
    SCOPED_TRACE(t.name);
    DspVoice *v = voice_at(dsp, t.adsr1, t.adsr2, t.gain, t.start, t.mode, t.high);
    dsp_step(dsp);
    EXPECT_EQ(v->envelope, t.after);
    EXPECT_EQ(v->env_mode, t.mode_after);
    EXPECT_EQ(v->hidden_high, t.high_after);
  }
}

// The bent line rises by 8 only when the level worked out on the step before was $600 or
// more (or below 0), whatever the envelope holds: GAIN values written one step apart.
TEST_F(DspFixture, BentLineRisesByTheLevelWorkedOutLast) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x05, 0x00);
  const struct {
    uint8_t gain;
    uint16_t after;
  } k_steps[] = {
      {0x60, 0x600}, {0xFF, 0x608},                // direct $600, then +8
      {0x5F, 0x5F0}, {0xFF, 0x610},                // direct $5F0, then +32
      {0x60, 0x600}, {0xA0, 0x600}, {0xFF, 0x620}, // exponential down at rate 0 works out $5FA
      {0x01, 0x010}, {0x80, 0x010}, {0xFF, 0x018}, // linear down at rate 0 works out -$10
  };
  for (const auto &t : k_steps) {
    dsp_write(dsp, 0x07, t.gain);
    dsp_step(dsp);
    EXPECT_EQ(dsp->voices[0].envelope, t.after) << "GAIN " << (int)t.gain;
  }
}

// A voice whose envelope stopped changing takes a new ADSR2 or GAIN value on the next step.
TEST_F(DspFixture, AnEnvelopeAtRestTakesRegisterWritesAtOnce) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x05, 0x8F); // attack at rate 15
  dsp_write(dsp, 0x06, 0xE0); // sustain level 7, sustain rate 0
  steps(10);
  DspVoice *v = &dsp->voices[0];
  EXPECT_EQ(v->envelope, 0x7FF);
  EXPECT_EQ(v->env_mode, DSP_ENV_SUSTAIN);
  dsp_write(dsp, 0x06, 0xFF); // sustain rate 31
  steps(1);
  EXPECT_EQ(v->envelope, 0x7F7);
  dsp_write(dsp, 0x07, 0x40);
  dsp_write(dsp, 0x05, 0x00); // direct GAIN $400
  steps(10);
  EXPECT_EQ(v->envelope, 0x400);
  dsp_write(dsp, 0x07, 0x50);
  steps(1);
  EXPECT_EQ(v->envelope, 0x500);
}

TEST_F(DspFixture, SoftResetSilencesAtOnce) {
  DspVoice *v = &dsp->voices[0];
  v->envelope = 1500;
  v->env_mode = DSP_ENV_SUSTAIN;
  steps(1); // FLG bit 7 is set after reset
  EXPECT_EQ(v->envelope, 0);
  EXPECT_EQ(v->env_mode, DSP_ENV_RELEASE);
}

// Each voice reads FLG's soft reset in its own cycle: voice 0 at cycle 30 of the sample before
// its step's close (6 ticks before the step), voice 1 at cycle 1 (3 ticks before), voice 2
// in the step's own cycle. A reset written after a voice's read leaves it sounding through
// the step; the step after silences it. Voices 0-2 sound a looping block at direct GAIN $7F.
TEST_F(DspFixture, EachVoiceReadsTheSoftResetInItsOwnCycle) {
  for (int load = 0; load < 2; load++) {
    for (uint32_t ticks : {6u, 5u, 3u, 2u, 0u}) {
      SCOPED_TRACE(std::to_string(ticks) + (load ? " across a load" : ""));
      dsp_reset(dsp);
      directory(0x02, 0, 0x1000, 0x1000);
      ram[0x1000] = 0xB3;
      memset(&ram[0x1001], 0x77, 8);
      dsp_write(dsp, 0x6C, 0x00);
      for (int n = 0; n < 3; n++) dsp_write(dsp, (uint8_t)(n << 4 | 0x07), 0x7F);
      dsp_write(dsp, 0x4C, 0x07);
      steps(10);
      dsp_write_before_step(dsp, 0x6C, 0x80, ticks);
      if (load) reload();
      steps(1);
      EXPECT_EQ(dsp->voices[0].envelope == 0, ticks >= 6) << "voice 0";
      EXPECT_EQ(dsp->voices[1].envelope == 0, ticks >= 3) << "voice 1";
      EXPECT_EQ(dsp->voices[2].envelope, 0) << "voice 2";
      EXPECT_EQ(dsp->soft_reset, 1);
      steps(1);
      for (int n = 0; n < 3; n++) {
        EXPECT_EQ(dsp->voices[n].envelope, 0) << "voice " << n << " on the step after";
        EXPECT_EQ(dsp->voices[n].env_mode, DSP_ENV_RELEASE) << "voice " << n << " on the step after";
      }
    }
  }
}

// Voices 3-7 read the soft reset 3n-6 ticks after their step: a reset written up to then,
// and not taken back before the read, silences the voice for that step, so that the next
// step sounds nothing; written later, the voice sounds through the next step, which the reset
// silences. One written before the step and taken back before the read leaves the voice
// sounding. Voices 3 and 7 sound a looping block at direct GAIN $7F.
TEST_F(DspFixture, VoicesReadingTheSoftResetAfterTheStepTakeAWriteBeforeTheirRead) {
  const int k_before = -99, k_none = 99;
  const struct {
    int on, off; // ticks after the step from the read's tick, or before the step, or none
    bool silenced;
  } k_cases[] = {{0, k_none, true}, {1, k_none, false}, {-4, 0, false}, {-1, 1, true}, {k_before, 0, false}};
  for (const auto &t : k_cases) {
    for (int n : {3, 7}) {
      for (int load = 0; load < 2; load++) {
        SCOPED_TRACE("on " + std::to_string(t.on) + " off " + std::to_string(t.off) + ", voice " +
                     std::to_string(n) + (load ? " across a load" : ""));
        dsp_reset(dsp);
        directory(0x02, 0, 0x1000, 0x1000);
        ram[0x1000] = 0xB3;
        memset(&ram[0x1001], 0x77, 8);
        dsp_write(dsp, 0x6C, 0x00);
        dsp_write(dsp, (uint8_t)(n << 4 | 0x07), 0x7F);
        dsp_write(dsp, 0x4C, (uint8_t)(1 << n));
        steps(11);
        if (t.on == k_before) {
          dsp_write_before_step(dsp, 0x6C, 0x80, 10);
          if (load) reload();
        }
        steps(1);
        const int read = 3 * n - 6;
        if (t.on != k_before) dsp_write_before_step(dsp, 0x6C, 0x80, (uint32_t)(32 - (read + t.on)));
        if (t.off != k_none) dsp_write_before_step(dsp, 0x6C, 0x00, (uint32_t)(32 - (read + t.off)));
        if (load) reload();
        steps(1);
        EXPECT_EQ(dsp->voices[n].output == 0, t.silenced);
      }
    }
  }
}

// A KON written after reset is taken on the second step (the toggle is 0 on the first).
// The key-on step still sounds the level before it; then the envelope stays 0 for five
// steps while the position stands still, and the sixth step sounds the envelope's first
// level from the first four samples of the block, decoded in the delay: 10240, 8192, 6144
// and 0 give (10240 x 370 + 8192 x 1305 + 6144 x 374) >> 10 = 16384, halved 8192.
TEST_F(DspFixture, KeyOnSoundsTheOldLevelThenFiveSilentStepsThenTheFirstSamples) {
  directory(0x02, 0, 0x1000, 0x1000);
  ram[0x1000] = 0xC3; // shift 12, filter 0, loop and end
  ram[0x1001] = 0x54;
  ram[0x1002] = 0x30;
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x05, 0x00); // GAIN mode
  dsp_write(dsp, 0x07, 0x7E); // direct GAIN 2016
  dsp_write(dsp, 0x03, 0x10); // pitch $1000
  dsp_write(dsp, 0x4C, 0x01);
  DspVoice *v = &dsp->voices[0];
  const uint8_t k_envx[8] = {0x00, 0x7E, 0, 0, 0, 0, 0, 0x7E};
  for (int k = 0; k < 8; k++) {
    dsp_step(dsp);
    EXPECT_EQ(dsp_read(dsp, 0x08), k_envx[k]) << "step " << k + 1;
    if (k == 0) {
      EXPECT_EQ(v->kon_pending, 1);
    }
  }
  EXPECT_EQ(v->played, 0);
  EXPECT_EQ(v->kon_pending, 0);
  EXPECT_EQ(v->brr_addr, 0x1000);
  EXPECT_EQ(v->brr_offset, 7) << "three groups decoded";
  EXPECT_EQ(v->output, 8192 * 2016 >> 11);
  EXPECT_EQ(dsp_read(dsp, 0x09), 0x3F);
  EXPECT_EQ(dsp->ramp_count[0], 32 - 6);
  dsp_step(dsp);
  EXPECT_EQ(v->played, 0x1000);
}

// The position moves on by the pitch after the step has read its sample: a pitch held for one
// step is heard from the step after. The key-on step and the five after it read none; the
// first pitch the voice moves by is the one of the sixth step after key-on (on the chip, the
// first pitch read after the delay falls in the sixth sample after the key-on sample).
TEST_F(DspFixture, APitchHeldForOneStepIsHeardFromTheNextStepOnceTheKeyOnDelayIsOver) {
  DspVoice *v = &dsp->voices[0];
  for (int at = 1; at <= 8; at++) {
    SCOPED_TRACE(at);
    key_on_looping_voice();
    steps(2); // the key-on step is the second
    ASSERT_EQ(v->kon_delay, DSP_KON_DELAY);
    steps(at - 1);
    dsp_write(dsp, 0x02, 0x10);
    dsp_step(dsp); // the at-th step after key-on, with pitch $0010
    dsp_write(dsp, 0x02, 0x00);
    if (at >= 6) {
      EXPECT_EQ(v->played, 0) << "not heard on the step that read it";
    }
    steps(10 - at);
    EXPECT_EQ(v->played, at >= 6 ? 0x0010 : 0);
  }
}

// Key-on clears the level worked out last: after the delay a bent-line GAIN rises by 32
// from 0, although the level before key-on was $7F0.
TEST_F(DspFixture, KeyOnClearsTheLevelWorkedOutLast) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x05, 0x00);
  dsp_write(dsp, 0x07, 0x7F);
  dsp_write(dsp, 0x4C, 0x01);
  steps(2); // direct $7F0 on the first step, key-on on the second
  dsp_write(dsp, 0x07, 0xFF);
  steps(4);
  EXPECT_EQ(dsp->voices[0].envelope, 0);
  steps(1); // the envelope's first step after key-on
  EXPECT_EQ(dsp->voices[0].envelope, 32);
}

// After reset ADSR1 reads $00, whose bit 7 clear means GAIN: a voice keyed with GAIN $7F
// and no ADSR1 write plays at the direct level.
TEST_F(DspFixture, VoiceWithoutAdsr1WriteFollowsGainAfterReset) {
  directory(0x02, 0, 0x1000, 0x1000);
  dsp_write(dsp, 0x6C, 0x20);
  for (int v = 0; v < 8; v++) dsp_write(dsp, (uint8_t)(v << 4 | 0x07), 0x7F);
  dsp_write(dsp, 0x4C, 0xFF);
  steps(8); // key-on on the second step, the first level on the eighth
  for (int v = 0; v < 8; v++) {
    EXPECT_EQ(dsp->voices[v].envelope, 2032) << "voice " << v;
    EXPECT_EQ(dsp_read(dsp, (uint8_t)(v << 4 | 0x08)), 0x7F) << "voice " << v;
  }
}

TEST_F(DspFixture, KeyOffWinsAndKeyOnStaysPending) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x4C, 0x01);
  dsp_write(dsp, 0x5C, 0x01);
  steps(2);
  EXPECT_EQ(dsp->voices[0].kon_pending, 1);
  EXPECT_EQ(dsp->voices[0].env_mode, DSP_ENV_RELEASE);
  dsp_write(dsp, 0x5C, 0x00);
  steps(2);
  EXPECT_EQ(dsp->voices[0].kon_pending, 0);
  EXPECT_EQ(dsp->voices[0].env_mode, DSP_ENV_ATTACK);
}

TEST_F(DspFixture, KeyOnWithdrawnBeforeToggleStep) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x4C, 0x01);
  dsp_write(dsp, 0x4C, 0x00);
  dsp->voices[0].env_mode = DSP_ENV_SUSTAIN;
  steps(2);
  EXPECT_EQ(dsp->voices[0].env_mode, DSP_ENV_SUSTAIN);
}

// After the key-on step the chip takes the sample's start address from the directory entry
// on the next step and reads the block's first group on the one after: a change to either made
// before its read is played, one made after it is not. Key-on falls on step 2; the change
// comes after step 2 + after. Nibble 7 at shift 12 decodes to 14336, nibble 1 to 2048.
TEST_F(DspFixture, KeyOnReadsTheDirectoryOnTheNextStepAndTheBlockOnTheOneAfter) {
  const struct {
    const char *name;
    int after;
    bool directory; // the entry's start address moves to $3000, else the block's first byte changes
    uint16_t brr_addr;
    int16_t first;
  } k_cases[] = {
      {"directory changed before its read", 0, true, 0x3000, 2048},
      {"directory changed after its read", 1, true, 0x1000, 14336},
      {"block changed before its read", 1, false, 0x1000, 2048},
      {"block changed after its read", 2, false, 0x1000, 14336},
  };
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.name);
    dsp_reset(dsp);
    directory(0x02, 0, 0x1000, 0x1000);
    ram[0x1000] = ram[0x3000] = 0xC3; // shift 12, loop and end
    ram[0x1001] = 0x70;
    ram[0x3001] = 0x10;
    dsp_write(dsp, 0x6C, 0x20);
    dsp_write(dsp, 0x4C, 0x01);
    steps(2 + t.after);
    if (t.directory) {
      ram[0x0201] = 0x30;
    } else {
      ram[0x1001] = 0x10;
    }
    steps(6 - t.after);
    EXPECT_EQ(dsp->voices[0].brr_addr, t.brr_addr);
    EXPECT_EQ(dsp->voices[0].decoded[0], t.first);
  }
}

// A playing voice reads its header on every step: turned to end without loop it silences the
// voice on the next; a store to another byte of its page changes nothing, and neither does a
// load, which finds the header as it now stands.
TEST_F(DspFixture, AHeaderStoredOverIsReadOnTheNextStep) {
  const struct {
    const char *name;
    uint16_t address;
    uint8_t value;
    bool load; // the header changed under a saved state, which is then loaded
    bool silenced;
  } k_cases[] = {
      {"the header turned end without loop", 0x1000, 0x01, false, true},
      {"another byte of its page", 0x10FF, 0x01, false, false},
      {"the header kept looping", 0x1000, 0x07, false, false},
      {"a load over a changed header", 0x1000, 0x01, true, true},
  };
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.name);
    key_on_looping_voice();
    steps(10);
    ASSERT_EQ(dsp->voices[0].envelope, 2032);
    TestMemSerializer mem;
    dsp_serialize(dsp, mem.ser());
    ram[t.address] = t.value;
    if (t.load) {
      mem.rewind_for_load();
      dsp_serialize(dsp, mem.ser());
    }
    steps(1);
    EXPECT_EQ(dsp->voices[0].env_mode == DSP_ENV_RELEASE && dsp->voices[0].envelope == 0, t.silenced);
    EXPECT_EQ(dsp_read(dsp, 0x08), 0x7F) << "the step reads the level before the header";
    ram[0x1000] = 0x03;
    ram[0x10FF] = 0x00;
  }
}

// A soft reset on the key-on step: the chip silences the voice and then takes the key-on in
// the same sample, so the voice starts; on the steps before it the voice is not yet keyed on,
// and on those after it the delay runs into a released envelope that stays 0.
TEST_F(DspFixture, ASoftResetOnTheKeyOnStepLeavesTheKeyOn) {
  const struct {
    int step; // of the soft reset; the key-on step is the second
    bool sounds;
  } k_cases[] = {{1, true}, {2, true}, {3, false}, {7, false}};
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.step);
    key_on_looping_voice();
    steps(t.step - 1);
    dsp_write(dsp, 0x6C, 0xA0);
    steps(1);
    dsp_write(dsp, 0x6C, 0x20);
    steps(12 - t.step);
    EXPECT_EQ(dsp->voices[0].envelope, t.sounds ? 2032 : 0);
  }
}

// Key-on clears the voice's ENDX bit on the key-on step, and only its own.
TEST_F(DspFixture, KeyOnClearsItsVoicesEndxBit) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x4C, 0x04);
  steps(1);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0xFF) << "ENDX after reset, before the key-on step";
  steps(1);
  EXPECT_EQ(dsp_read(dsp, 0x7C), 0xFB);
}

// The step at which voice n is keyed on from now, within steps (0: none).
int key_on_step(DspState *dsp, int n, int steps) {
  for (int step = 1; step <= steps; step++) {
    dsp_step(dsp);
    if (dsp->voices[n].kon_delay == DSP_KON_DELAY) return step;
  }
  return 0;
}

// The chip latches KON six cycles before the sample closes, the moment a step stands for: a
// write five ticks or fewer before a toggle step is taken on the next toggle step, two steps
// on. The register reads the new value at once either way, and the write that missed the
// latch still replaces the one before it for the steps after.
TEST_F(DspFixture, KonWrittenInTheLastTicksBeforeAStepWaitsForTheNextLatch) {
  const struct {
    const char *name;
    uint32_t ticks;
    int key_on_step;
  } k_cases[] = {
      {"a whole sample ahead", 32, 2},
      {"six ticks ahead", 6, 2},
      {"five ticks ahead", 5, 4},
      {"in the step's own tick", 0, 4},
  };
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.name);
    dsp_reset(dsp);
    dsp_write(dsp, 0x6C, 0x20);
    steps(1);
    dsp_write_before_step(dsp, 0x4C, 0x01, t.ticks);
    EXPECT_EQ(dsp_read(dsp, 0x4C), 0x01);
    EXPECT_EQ(key_on_step(dsp, 0, 4), t.key_on_step - 1) << "steps after the write";
  }

  // Too late to withdraw voice 0's key-on, in time to key voice 1 on two steps later.
  dsp_reset(dsp);
  dsp_write(dsp, 0x6C, 0x20);
  steps(1);
  dsp_write(dsp, 0x4C, 0x01);
  dsp_write_before_step(dsp, 0x4C, 0x02, 3);
  EXPECT_EQ(key_on_step(dsp, 0, 1), 1);
  EXPECT_EQ(key_on_step(dsp, 1, 4), 2);
  EXPECT_EQ(dsp->voices[0].kon_pending, 0);

  // A late write comes back with a load made before its step, or after it.
  for (int before = 0; before < 2; before++) {
    SCOPED_TRACE(before ? "saved before the step it missed" : "saved after the step it missed");
    dsp_reset(dsp);
    dsp_write(dsp, 0x6C, 0x20);
    steps(1);
    dsp_write_before_step(dsp, 0x4C, 0x01, 2);
    if (!before) steps(1);
    reload();
    EXPECT_EQ(key_on_step(dsp, 0, 4), before ? 3 : 2);
  }
}

// One cycle before each latch (seven ticks before a toggle step) the chip clears from KON
// the bits the latch before took, whether or not KON was written since: voice 0, keyed on
// on step 2, is not keyed on again by KON = $03 written before that clear, while voice 1
// is, on step 4. Written between the clear and the latch (six ticks before step 4) the
// value keys both on; written after the latch it waits for step 6, past a clear that has
// nothing to take since step 4 keyed no voice on.
// The chip takes PMON nine cycles before the sample closes, NON and EON eight and KOFF six,
// with KON: a write later than that counts from the step after. Voices 0 and 1 are keyed on
// at step 2 on a looping block of 7168s (nibble 7 at shift 11) at direct GAIN $7F, voice 1 at
// pitch $1000; each register is written for step 10, a toggle step, at its latch's tick and
// one tick after it, with and without a save and load in between.
TEST_F(DspFixture, RegistersTakenLateInTheSampleCountFromTheStepAfter) {
  enum What { PMON, NON, EON, KOFF };
  const struct {
    const char *name;
    What what;
    uint32_t latch; // ticks before the step
  } k_cases[] = {{"PMON", PMON, 9}, {"NON", NON, 8}, {"EON", EON, 8}, {"KOFF", KOFF, 6}};
  for (const auto &t : k_cases) {
    for (uint32_t k = 0; k < 4; k++) {
      const uint32_t ticks = k & 1 ? t.latch - 1 : t.latch;
      const bool load = k >= 2; // a save and load between the write and the step
      SCOPED_TRACE(std::string(t.name) + " " + std::to_string(ticks) + (load ? " across a load" : ""));
      const bool taken = ticks >= t.latch;
      dsp_reset(dsp);
      directory(0x02, 0, 0x1000, 0x1000);
      ram[0x1000] = 0xB3;
      memset(&ram[0x1001], 0x77, 8);
      dsp_write(dsp, 0x6C, 0x00);
      dsp_write(dsp, 0x00, 0x7F);
      dsp_write(dsp, 0x07, 0x7F);
      dsp_write(dsp, 0x17, 0x7F);
      dsp_write(dsp, 0x13, 0x10);
      dsp_write(dsp, 0x4C, 0x03);
      steps(9);
      const uint16_t before = dsp->voices[1].position;
      const uint8_t addr[] = {0x2D, 0x3D, 0x4D, 0x5C};
      dsp_write_before_step(dsp, addr[t.what], t.what == PMON ? 0x02 : 0x01, ticks);
      if (load) reload();
      dsp_step(dsp);
      switch (t.what) {
      case PMON: // voice 1 moves by its own pitch unless voice 0's output modulates it
        EXPECT_EQ(dsp->voices[1].position != (before & 0x3FFF) + 0x1000, taken);
        break;
      case NON: // the noise (-16384 after reset) in place of the sample
        EXPECT_EQ(dsp->voices[0].output < 0, taken);
        break;
      case EON:
        EXPECT_EQ(dsp->echo_in_left != 0, taken);
        break;
      case KOFF:
        EXPECT_EQ(dsp->voices[0].env_mode == DSP_ENV_RELEASE, taken);
        break;
      }
      steps(2);
      EXPECT_TRUE(dsp->voices[0].env_mode == DSP_ENV_RELEASE || t.what != KOFF) << "taken on the next toggle step";
    }
  }
}

// Voices 0 and 1 read their own registers in the sample before their step's close, voice 0
// VOLL at cycle 0 and VOLR at 1, SRCN (for its directory entry) at 17, PITCHL and ADSR1 at 21,
// PITCHH at 22, ADSR2 and GAIN at 30 of the sample before; voice 1 SRCN at 20 of the sample
// before, PITCHL and ADSR1 at 0, PITCHH, ADSR2 and GAIN at 1 and VOLL at 3; voice 2 SRCN at
// 31 of the sample before, PITCHL and ADSR1 at 3; voice 3 SRCN at 2; the step stands at cycle
// 4. A write in the read's cycle counts for the step, one a cycle later from the step after.
// Each voice plays a looping block of 7168s (nibble 7 at shift 11) at pitch $1000, volumes
// $40 and direct GAIN $7F (ADSR mode, sustaining at $7FF, for ADSR2).
TEST_F(DspFixture, RegistersReadBeforeTheStepAreTakenAtTheVoicesOwnCycles) {
  enum What { VOLL, VOLR, PITCHL, PITCHH, SRCN, ADSR1, ADSR2, GAIN };
  const char *k_names[] = {"VOLL", "VOLR", "PITCHL", "PITCHH", "SRCN", "ADSR1", "ADSR2", "GAIN"};
  const struct {
    int voice;
    What what;
    int cycle; // of the chip's read, in the sample the step closes (negative: the one before)
  } k_cases[] = {{0, VOLL, 0},    {0, VOLR, 1},   {0, PITCHL, -11}, {0, PITCHH, -10}, {0, SRCN, -15},
                 {0, ADSR1, -11}, {0, ADSR2, -2}, {0, GAIN, -2},    {1, VOLL, 3},     {1, PITCHL, 0},
                 {1, PITCHH, 1},  {1, SRCN, -12}, {1, ADSR1, 0},    {1, ADSR2, 1},    {1, GAIN, 1},
                 {2, PITCHL, 3},  {2, SRCN, -1},  {2, ADSR1, 3},    {3, SRCN, 2}};
  const uint8_t k_written[] = {0x00, 0x00, 0x80, 0x08, 0x01, 0x8F, 0xFF, 0x40};
  for (const auto &t : k_cases) {
    const uint32_t read_at = (uint32_t)(4 - t.cycle); // ticks before the step
    for (int k = 0; k < 4; k++) {
      const uint32_t ticks = k & 1 ? read_at - 1 : read_at;
      const bool load = k >= 2, taken = ticks >= read_at;
      SCOPED_TRACE("voice " + std::to_string(t.voice) + " " + k_names[t.what] + " " + std::to_string(ticks) +
                   (load ? " across a load" : ""));
      dsp_reset(dsp);
      const uint8_t base = (uint8_t)(t.voice << 4);
      directory(0x02, 0, 0x1000, 0x1000);
      directory(0x02, 1, 0x1000, 0x1200);
      ram[0x1000] = 0xB3;
      memset(&ram[0x1001], 0x77, 8);
      dsp_write(dsp, 0x6C, 0x00);
      dsp_write(dsp, base | 0x00, 0x40);
      dsp_write(dsp, base | 0x01, 0x40);
      dsp_write(dsp, base | 0x03, 0x10);
      dsp_write(dsp, base | 0x07, 0x7F);
      if (t.what == ADSR2) {
        dsp_write(dsp, base | 0x05, 0x8F); // attack at rate 15
        dsp_write(dsp, base | 0x06, 0xE0); // sustain level 7, sustain rate 0
      }
      dsp_write(dsp, 0x4C, (uint8_t)(1 << t.voice));
      steps(10);
      DspVoice *v = &dsp->voices[t.voice];
      // SRCN counts where the step leaves the block for the loop address.
      for (int i = 0; i < 16 && t.what == SRCN && !(v->brr_offset == 7 && v->position >= 0x4000); i++) steps(1);
      const uint16_t position = v->position, envelope = v->envelope;
      dsp_write_before_step(dsp, base | t.what, k_written[t.what], ticks);
      if (load) reload();
      dsp_step(dsp);
      for (int after = 0; after < 2; after++) {
        const bool now = taken || after == 1; // the step after takes a late write
        switch (t.what) {
        case VOLL: EXPECT_EQ(dsp->last_left[t.voice] == 0, now) << after; break;
        case VOLR: EXPECT_EQ(dsp->last_right[t.voice] == 0, now) << after; break;
        case PITCHL:
          if (!after) EXPECT_EQ(v->position, (position & 0x3FFF) + (taken ? 0x1080 : 0x1000));
          else EXPECT_EQ(v->pitch, 0x1080);
          break;
        case PITCHH:
          if (!after) EXPECT_EQ(v->position, (position & 0x3FFF) + (taken ? 0x0800 : 0x1000));
          else EXPECT_EQ(v->pitch, 0x0800);
          break;
        case SRCN:
          if (!after) EXPECT_EQ(v->brr_addr, taken ? 0x1200 : 0x1000);
          else EXPECT_EQ(v->srcn, 1);
          break;
        case ADSR1: EXPECT_EQ(v->envelope == 0x7FF, now) << after; break; // attack at rate 15
        case ADSR2: EXPECT_EQ(v->envelope < envelope, now) << after; break; // sustain rate 31
        case GAIN: EXPECT_EQ(v->envelope == 0x400, now) << after; break;
        }
        dsp_step(dsp);
      }
    }
  }
}

// Voices 3-7 read their pitch after the step: voice n PITCHL 3n-7 ticks after it and PITCHH
// 3n-6. A write up to then counts for that step, which the voice has moved on by the pitch
// before: it moves as the step would have with the new one. A write a tick later counts from
// the next step. Each voice plays a looping block at pitch $1000.
TEST_F(DspFixture, APitchWrittenBeforeAVoiceReadItAfterTheStepMovesItForThatStep) {
  for (int n : {3, 5, 7}) {
    for (int high = 0; high < 2; high++) {
      const uint32_t read = (uint32_t)(3 * n - (high ? 6 : 7)); // ticks after the step
      for (uint32_t after : {read, read + 1}) {
        SCOPED_TRACE("voice " + std::to_string(n) + (high ? " PITCHH " : " PITCHL ") + std::to_string(after));
        dsp_reset(dsp);
        directory(0x02, 0, 0x1000, 0x1000);
        ram[0x1000] = 0xB3;
        memset(&ram[0x1001], 0x77, 8);
        dsp_write(dsp, 0x6C, 0x00);
        const uint8_t base = (uint8_t)(n << 4);
        dsp_write(dsp, base | 0x03, 0x10);
        dsp_write(dsp, base | 0x07, 0x7F);
        dsp_write(dsp, 0x4C, (uint8_t)(1 << n));
        steps(10);
        DspVoice *v = &dsp->voices[n];
        const uint16_t before = v->position; // where the step before this one left it
        steps(1);
        ASSERT_EQ(v->position, (before & 0x3FFF) + 0x1000);
        const uint16_t pitch = high ? 0x0800 : 0x1080;
        dsp_write_before_step(dsp, (uint8_t)(base | (high ? 0x03 : 0x02)), high ? 0x08 : 0x80, 32 - after);
        EXPECT_EQ(v->position, (before & 0x3FFF) + (after <= read ? pitch : 0x1000));
        const uint16_t now = v->position;
        steps(1);
        EXPECT_EQ(v->position, (now & 0x3FFF) + pitch) << "the next step";
      }
    }
  }
}

// Voices 4-7 read SRCN for their directory entry 3n-11 ticks after the step: a write up to
// then sends the voice to the new source's block where that step went to one, the sample's
// start on the key-on delay's first step and its loop after a block with the end flag. A write
// a tick later leaves the step's block. Source 0 starts and loops at $1000, source 1 starts at
// $1100 and loops at $1200.
TEST_F(DspFixture, ASourceNumberWrittenBeforeAVoiceReadItAfterTheStepCountsForThatStep) {
  for (int loop = 0; loop < 2; loop++) {
    for (int n : {4, 7}) {
      const uint32_t read = (uint32_t)(3 * n - 11);
      for (uint32_t after : {read, read + 1}) {
        SCOPED_TRACE(std::string(loop ? "loop" : "start") + ", voice " + std::to_string(n) + ", " +
                     std::to_string(after));
        dsp_reset(dsp);
        directory(0x02, 0, 0x1000, 0x1000);
        directory(0x02, 1, 0x1100, 0x1200);
        ram[0x1000] = 0xB3;
        memset(&ram[0x1001], 0x77, 8);
        dsp_write(dsp, 0x6C, 0x00);
        const uint8_t base = (uint8_t)(n << 4);
        DspVoice *v = &dsp->voices[n];
        dsp_write(dsp, base | 0x03, 0x10);
        dsp_write(dsp, base | 0x07, 0x7F);
        dsp_write(dsp, 0x4C, (uint8_t)(1 << n));
        if (loop) {
          steps(10);
          for (int i = 0; i < 16 && !(v->brr_offset == 7 && v->position >= 0x4000); i++) steps(1);
        } else {
          steps(2); // the key-on step
        }
        steps(1);
        ASSERT_EQ(v->brr_addr, 0x1000);
        dsp_write_before_step(dsp, base | 0x04, 0x01, 32 - after);
        EXPECT_EQ(v->brr_addr, after <= read ? (loop ? 0x1200 : 0x1100) : 0x1000);
        EXPECT_EQ(v->srcn, 1);
      }
    }
  }
}

// Voices 3-7 read ADSR1 3n-7 ticks after the step, ADSR2 and GAIN 3n-6: an envelope register
// written up to then counts for that step's envelope, which runs again from where the step
// found it. That is known where the step left the envelope as it was (a direct GAIN, or a
// level the curve holds), where it was the key-on delay's last step, and where the envelope
// registers were written in the last 32 steps (each step keeps the envelope it finds, across
// a load too). A write a tick later counts from the next step.
TEST_F(DspFixture, AnEnvelopeRegisterWrittenBeforeAVoiceReadItAfterTheStepCountsForThatStep) {
  enum Case { DIRECT, CURVE_HOLDS, DELAY_ENDS, WRITTEN_BEFORE, WRITTEN_EARLIER };
  const char *k_names[] = {"direct GAIN", "a level the curve holds", "the delay's last step", "written before",
                           "written ten steps before"};
  for (int c = DIRECT; c <= WRITTEN_EARLIER; c++) {
    for (int n : {3, 7}) {
      const uint32_t read = (uint32_t)(3 * n - 6);
      for (uint32_t after : {read, read + 1}) {
        for (int load = 0; load < 2; load++) {
          SCOPED_TRACE(std::string(k_names[c]) + ", voice " + std::to_string(n) + ", " + std::to_string(after) +
                       (load ? " across a load" : ""));
          dsp_reset(dsp);
          directory(0x02, 0, 0x1000, 0x1000);
          ram[0x1000] = 0xB3;
          dsp_write(dsp, 0x6C, 0x00);
          const uint8_t base = (uint8_t)(n << 4);
          DspVoice *v = &dsp->voices[n];
          // The GAIN the step runs with, then the one written after it, and the levels each
          // gives from the envelope the step found: direct $7F0, then direct $400 or a bent
          // increase at rate 31 (32 a step from 0 or $200, as the key-on delay and GAIN $20
          // leave it; 8 from $7F0); an exponential decrease at rate 31 holds level 0.
          uint8_t first = 0x7F, second = 0xDF;
          uint16_t by_first = 0x7F0, by_second = 0x20;
          if (c == DIRECT) {
            second = 0x40;
            by_second = 0x400;
          } else if (c == CURVE_HOLDS) {
            first = 0xBF;
            by_first = 0;
          } else if (c == WRITTEN_BEFORE) {
            by_second = 0x220;
          } else if (c == WRITTEN_EARLIER) {
            first = 0xDF; // rising by 32 a step from the delay's end, then falling
            second = 0xBF;
          }
          dsp_write(dsp, base | 0x07, c == WRITTEN_BEFORE ? 0x20 : first);
          dsp_write(dsp, 0x4C, (uint8_t)(1 << n));
          if (c == DELAY_ENDS) {
            steps(2); // the key-on step
            while (v->kon_delay > 1) steps(1);
          } else {
            steps(4);
            if (load && c == WRITTEN_EARLIER) reload(); // the watch goes on through a load
            steps(8);
          }
          if (c == WRITTEN_BEFORE) dsp_write_before_step(dsp, base | 0x07, first, 10);
          if (c == WRITTEN_EARLIER) {
            const uint16_t found = v->envelope; // below $600, where the curves step by 32 and 6
            ASSERT_GT(found, 0);
            ASSERT_LT(found, 0x600);
            by_first = (uint16_t)(found + 32);
            by_second = (uint16_t)(found - (((found - 1) >> 8) + 1));
          }
          if (load) reload();
          steps(1);
          ASSERT_EQ(v->envelope, by_first);
          if (load) reload();
          dsp_write_before_step(dsp, base | 0x07, second, 32 - after);
          EXPECT_EQ(v->envelope, after <= read ? by_second : by_first);
          steps(1);
          if (c == DIRECT) EXPECT_EQ(v->envelope, by_second) << "the next step";
          else if (c != CURVE_HOLDS) EXPECT_NE(v->envelope, by_first) << "the next step";
        }
      }
    }
  }
}

// A decay driven by GAIN ends at GAIN's sustain level (bits 5-7), which the step compares with
// the level its curve works out: a GAIN write after voice 0 read it (six ticks before the
// step) leaves the step with the curve and the level before, across a load too.
TEST_F(DspFixture, ALateGainWriteLeavesTheStepWithTheSustainLevelBefore) {
  for (int load = 0; load < 2; load++) {
    for (uint32_t ticks = 5; ticks <= 6; ticks++) {
      SCOPED_TRACE(std::to_string(ticks) + (load ? " across a load" : ""));
      dsp_reset(dsp);
      directory(0x02, 0, 0x1000, 0x1000);
      ram[0x1000] = 0xB3;
      dsp_write(dsp, 0x6C, 0x00);
      dsp_write(dsp, 0x05, 0x8F); // attack at rate 15, then decay towards level 0
      dsp_write(dsp, 0x06, 0x00);
      dsp_write(dsp, 0x4C, 0x01);
      steps(10);
      DspVoice *v = &dsp->voices[0];
      ASSERT_EQ(v->env_mode, DSP_ENV_DECAY);
      dsp_write(dsp, 0x07, 0x5F); // direct $5F0 (level 2), still in decay
      dsp_write(dsp, 0x05, 0x0F); // GAIN drives the voice
      steps(1);
      ASSERT_EQ(v->envelope, 0x5F0);
      ASSERT_EQ(v->env_mode, DSP_ENV_DECAY);
      // Exponential decrease at rate 0 (level 5) reaches its level at $5EA; a linear decrease
      // (level 4) does not at $5D0.
      dsp_write_before_step(dsp, 0x07, 0xA0, 20);
      dsp_write_before_step(dsp, 0x07, 0x80, ticks);
      if (load) reload();
      steps(1);
      EXPECT_EQ(v->env_mode == DSP_ENV_SUSTAIN, ticks == 5);
      steps(1);
      EXPECT_EQ(v->gain_curve, 0) << "the step after takes the linear decrease";
    }
  }
}

TEST_F(DspFixture, KonBitsTakenByALatchAreClearedBeforeTheNext) {
  const struct {
    const char *name;
    int after; // steps run after the key-on step before the write
    uint32_t ticks;
    int voice0_step, voice1_step; // the step each is keyed on at, within six (0: none)
  } k_cases[] = {
      {"just after the key-on step", 0, 32, 0, 4},
      {"seven ticks before the next toggle step", 1, 7, 0, 4},
      {"six ticks before it", 1, 6, 4, 4},
      {"five ticks before it", 1, 5, 6, 6},
  };
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.name);
    dsp_reset(dsp);
    dsp_write(dsp, 0x6C, 0x20);
    steps(1);
    dsp_write(dsp, 0x4C, 0x01);
    steps(1 + t.after);
    dsp_write_before_step(dsp, 0x4C, 0x03, t.ticks);
    int keyed[2] = {0, 0};
    for (int step = 3 + t.after; step <= 8; step++) {
      dsp_step(dsp);
      for (int n = 0; n < 2; n++)
        if (dsp->voices[n].kon_delay == DSP_KON_DELAY && !keyed[n]) keyed[n] = step;
    }
    EXPECT_EQ(keyed[0], t.voice0_step);
    EXPECT_EQ(keyed[1], t.voice1_step);
  }
}

// A load brings back the key-ons a coming clear is to take.
TEST_F(DspFixture, KonClearComesBackWithALoad) {
  dsp_write(dsp, 0x6C, 0x20);
  steps(1);
  dsp_write(dsp, 0x4C, 0x01);
  steps(1);
  dsp_write(dsp, 0x4C, 0x01);
  reload();
  steps(4);
  EXPECT_EQ(dsp->voices[0].kon_delay, DSP_KON_DELAY - 4) << "keyed on on step 2 only";
}

// The chip decodes a sample four samples at a time into a ring of twelve, up to eleven ahead
// of the first one the interpolation reads; a key-on starts the ring over at its first entry,
// so its first block is decoded through the two samples last decoded into entries 10 and 11,
// counted from the key-on before. Sample 0: a block of nibbles 0-7 twice at shift 12 and
// filter 0 (sample i is 2048 x (i mod 8): sample 11 is 6144, sample 15 14336), then a
// looping block of eight nibbles 5 (10240) and eight 6 (12288). Sample 1: filter 1 and
// nibbles 0, so that its first sample is p1 + (-p1 >> 4). Sample 0 is keyed on at step 2
// (and 10), sample 1 at the step given, its first block read two steps on; at pitch $1000
// sample 0's first sample is read on step 8, sample n on step 8 + n.
TEST_F(DspFixture, AKeyOnDecodesItsFirstBlockThroughWhatTheRingLastHeld) {
  const struct {
    const char *name;
    uint8_t pitch_high;
    int again; // sample 0 keyed on again at this step (0: not)
    int rekey;
    int16_t first;
    bool load = false; // a load just before the step of sample 1's key-on
  } k_cases[] = {
      // the ring as the key-on at step 10 found it: sample 11 of the play from step 2 on
      {"two steps after a key-on, before it read its block", 0x00, 10, 12, 6144 - 384},
      {"four steps after a key-on, its first twelve samples read", 0x00, 0, 6, 6144 - 384},
      // sample 10 read first: the ring holds samples up to 19, entry 11 sample 11
      {"playing, entry 11 in the block being read", 0x10, 0, 18, 6144 - 384},
      // sample 12 read first: the ring holds samples up to 23, entry 11 sample 23
      {"playing, entry 11 in the block after it", 0x10, 0, 20, 10240 - 640},
      // sample 18 read first: the ring holds samples up to 27, entry 11 sample 23
      {"playing the second block", 0x10, 0, 26, 10240 - 640},
      {"playing the second block, across a load", 0x10, 0, 26, 10240 - 640, true},
  };
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.name);
    dsp_reset(dsp);
    memset(ram, 0, 0x10000);
    directory(0x02, 0, 0x1000, 0x1009);
    directory(0x02, 1, 0x2000, 0x2000);
    ram[0x1000] = 0xC0;
    for (int k = 0; k < 8; k++) ram[0x1001 + k] = (uint8_t)(k % 4 * 0x22 + 0x01);
    ram[0x1009] = 0xC3;
    memset(&ram[0x100A], 0x55, 4);
    memset(&ram[0x100E], 0x66, 4);
    ram[0x2000] = 0xC4;
    dsp_write(dsp, 0x6C, 0x20);
    dsp_write(dsp, 0x03, t.pitch_high);
    dsp_write(dsp, 0x07, 0x7F);
    for (int step = 1; step <= t.rekey + 2; step++) {
      if (step == 2 || step == t.again) dsp_write(dsp, 0x4C, 0x01);
      if (step == t.rekey) {
        if (t.load) reload();
        dsp_write(dsp, 0x04, 0x01);
        dsp_write_before_step(dsp, 0x4C, 0x01, 6);
      }
      dsp_step(dsp);
    }
    EXPECT_EQ(dsp->voices[0].brr_addr, 0x2000);
    EXPECT_EQ(dsp->voices[0].decoded[0], t.first);
  }
}

TEST_F(DspFixture, PitchWriteHeldBackDuringRelease) {
  dsp_write(dsp, 0x6C, 0x20);
  DspVoice *v = &dsp->voices[0];
  dsp_write(dsp, 0x02, 0x00);
  dsp_write(dsp, 0x03, 0x10);
  v->env_mode = DSP_ENV_RELEASE;
  v->envelope = 16;
  dsp_write(dsp, 0x03, 0x20);
  EXPECT_EQ(v->pitch, 0x1000);
  EXPECT_EQ(dsp_read(dsp, 0x03), 0x20);
  steps(1);
  EXPECT_EQ(v->pitch, 0x1000);
  steps(1); // envelope reaches 0: the register pitch applies
  EXPECT_EQ(v->pitch, 0x2000);
}

TEST_F(DspFixture, BlockDecodeRate) {
  const struct {
    uint16_t pitch;
    int blocks_in_64;
  } k_cases[] = {{0x1000, 4}, {0x3FFF, 16}, {0x0800, 2}};
  for (const auto &t : k_cases) {
    dsp_reset(dsp);
    directory(0x02, 0, 0x1000, 0x1000);
    dsp_write(dsp, 0x6C, 0x20);
    dsp_write(dsp, 0x02, (uint8_t)t.pitch);
    dsp_write(dsp, 0x03, (uint8_t)(t.pitch >> 8));
    dsp_write(dsp, 0x4C, 0x01);
    steps(8); // key-on on the second step, the position still through the eighth
    uint16_t before = dsp->voices[0].brr_addr;
    steps(64);
    EXPECT_EQ((uint16_t)(dsp->voices[0].brr_addr - before), 9 * t.blocks_in_64) << t.pitch;
  }
}

// A group's two bytes are read from audio RAM as the group is decoded, not when its block is
// begun: at pitch $1000 after a key-on on step 2 the block's groups are decoded on steps 4,
// 5, 6 and 12, the last into ring entries 0-3. Nibble 7 at shift 12 gives 14336, 1 gives 2048.
TEST_F(DspFixture, AGroupsBytesAreReadAsItIsDecoded) {
  const struct {
    int after; // the last group's first byte changes after this step
    int16_t heard;
  } k_cases[] = {{6, 14336}, {11, 14336}, {12, 2048}};
  for (const auto &t : k_cases) {
    SCOPED_TRACE(t.after);
    dsp_reset(dsp);
    directory(0x02, 0, 0x1000, 0x1000);
    ram[0x1000] = 0xC3;
    memset(&ram[0x1001], 0x11, 8);
    dsp_write(dsp, 0x6C, 0x20);
    dsp_write(dsp, 0x03, 0x10);
    dsp_write(dsp, 0x07, 0x7F);
    dsp_write(dsp, 0x4C, 0x01);
    steps(t.after);
    ram[0x1007] = 0x77;
    steps(12 - t.after);
    EXPECT_EQ(dsp->voices[0].decoded[0], t.heard);
  }
}

// The chip sums the first three Gaussian products with 16-bit wrap-around and clamps only once
// the fourth is added: a block of the lowest samples (-16384) read at phase 0 gives
// (-16384 x (370 + 1305 + 374)) >> 10 = -32784, which wraps to 32752 (the fourth weight is 0),
// so OUTX reads (16376 x 2032) >> 18 = $7E where a clamped sum would read $81.
TEST_F(DspFixture, TheFirstThreeGaussianProductsWrapAtSixteenBits) {
  directory(0x02, 0, 0x1000, 0x1000);
  ram[0x1000] = 0xC3;
  memset(&ram[0x1001], 0x88, 8);
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x07, 0x7F);
  dsp_write(dsp, 0x4C, 0x01);
  steps(8); // key-on on step 2, the first level on step 8, at position 0
  EXPECT_EQ(dsp_read(dsp, 0x08), 0x7F);
  EXPECT_EQ(dsp_read(dsp, 0x09), 0x7E);
}

// A modulated pitch is not held to the register's 14 bits: at nearly twice $3FFF it moves the
// position past $4000 in one step, and the position is held at $7FFF. Voice 0 holds a sample
// of 7168 (nibble 7 at shift 11), interpolated at phase 0 to 7171 and scaled by 2032 to an
// output of 7114, which modulates voice 1's pitch $3FFF to ($3FFF x (444 + 1024)) >> 10 = $5BBE.
// Both are keyed on at step 2 and first sound on step 8.
TEST_F(DspFixture, AModulatedPitchPassesTheRegistersRangeAndThePositionHoldsAtItsEnd) {
  directory(0x02, 0, 0x1000, 0x1000);
  ram[0x1000] = 0xB3;
  memset(&ram[0x1001], 0x77, 8);
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x07, 0x7F);
  dsp_write(dsp, 0x17, 0x7F);
  dsp_write(dsp, 0x12, 0xFF);
  dsp_write(dsp, 0x13, 0x3F);
  dsp_write(dsp, 0x2D, 0x02);
  dsp_write(dsp, 0x4C, 0x03);
  steps(8);
  EXPECT_EQ(dsp->voices[0].output, 7114);
  const DspVoice *v = &dsp->voices[1];
  EXPECT_EQ(v->position, 0x5BBE);
  steps(1);
  EXPECT_EQ(v->position, 0x1BBE + 0x5BBE);
  steps(1);
  EXPECT_EQ(v->position, 0x7FFF);
}

TEST_F(DspFixture, PitchModulationIgnoredOnVoiceZero) {
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x2D, 0xFF);
  dsp_write(dsp, 0x03, 0x10);
  dsp->voices[7].output = 12345; // would modulate if voice 0 had a predecessor
  uint16_t before = dsp->voices[0].position;
  steps(1);
  EXPECT_EQ((uint16_t)(dsp->voices[0].position - before), 0x1000);
}

TEST_F(DspFixture, LoadedIndicesAreMasked) {
  TestMemSerializer mem;
  dsp_serialize(dsp, mem.ser());
  ASSERT_EQ(mem.bytes.size(), (size_t)DSP_STATE_SIZE);
  mem.bytes[842] = 0xFF;             // FIR position
  mem.bytes[128 + 0] = 0xFF;         // voice 0 pitch
  mem.bytes[128 + 1] = 0xFF;
  mem.bytes[128 + 76] = 0xFF;        // voice 0 envelope
  mem.bytes[128 + 77] = 0xFF;
  mem.bytes[128 + 67] = 0xFF;        // voice 0 level-high flag
  mem.bytes[128 + 73] = 0xFF;        // voice 0 key-on delay
  mem.bytes[128 + 2] = 0xFF;         // voice 0 position
  mem.bytes[128 + 3] = 0xFF;
  mem.bytes[128 + 5] = 0xFF;         // voice 0 ring position
  mem.bytes[128 + 48] = 0xFF;        // voice 0 byte offset in its block
  mem.bytes[33652] = 0x00;           // written count far ahead of the read count
  mem.bytes[33653] = 0x00;
  mem.bytes[33654] = 0x01;
  mem.rewind_for_load();
  dsp_serialize(dsp, mem.ser());
  EXPECT_LT(dsp->fir_pos, 8);
  EXPECT_LE(dsp->voices[0].pitch, 0x3FFF);
  EXPECT_LE(dsp->voices[0].envelope, 2047);
  EXPECT_LE(dsp->voices[0].hidden_high, 1);
  EXPECT_LE(dsp->voices[0].kon_delay, DSP_KON_DELAY);
  EXPECT_LE(dsp->voices[0].position, 0x7FFF);
  EXPECT_EQ(dsp->voices[0].oldest % 4, 0);
  EXPECT_LE(dsp->voices[0].oldest, 8);
  EXPECT_EQ(dsp->voices[0].brr_offset % 2, 1);
  EXPECT_LE(dsp->voices[0].brr_offset, 7);
  EXPECT_LE(dsp->ring_written - dsp->ring_read, (uint32_t)DSP_RING_FRAMES);
  steps(10);
}

TEST_F(DspFixture, SerializeRoundTrip) {
  directory(0x02, 0, 0x1000, 0x1000);
  dsp_write(dsp, 0x6C, 0x00);
  dsp_write(dsp, 0x05, 0x00);
  dsp_write(dsp, 0x07, 0x7F);
  dsp_write(dsp, 0x03, 0x10);
  dsp_write(dsp, 0x4C, 0x01);
  for (int i = 0; i < 32; i++) ram[0x1000 + i] = (uint8_t)(i * 37);
  ram[0x1000] = 0xB3;
  steps(100);
  TestMemSerializer mem;
  dsp_serialize(dsp, mem.ser());
  std::vector<unsigned char> saved = mem.bytes;
  steps(50);
  mem.rewind_for_load();
  dsp_serialize(dsp, mem.ser());
  TestMemSerializer again;
  dsp_serialize(dsp, again.ser());
  EXPECT_EQ(again.bytes, saved);
}

// A load in the middle of the key-on delay goes on as the voice went on from the save, and
// brings back the level worked out last (direct $600: the bent line then rises by 8).
TEST_F(DspFixture, KeyOnDelayAndWorkedOutLevelComeBackWithALoad) {
  directory(0x02, 0, 0x1000, 0x1000);
  ram[0x1000] = 0xC3;
  ram[0x1001] = 0x54;
  dsp_write(dsp, 0x6C, 0x20);
  dsp_write(dsp, 0x05, 0x00);
  dsp_write(dsp, 0x07, 0xFF);
  dsp_write(dsp, 0x03, 0x10);
  dsp_write(dsp, 0x4C, 0x01);
  steps(4);
  TestMemSerializer mem;
  dsp_serialize(dsp, mem.ser());
  auto run = [&] {
    std::vector<int> seen;
    for (int i = 0; i < 12; i++) {
      dsp_step(dsp);
      seen.push_back(dsp->voices[0].envelope << 16 | dsp->voices[0].position);
    }
    return seen;
  };
  std::vector<int> first = run();
  mem.rewind_for_load();
  dsp_serialize(dsp, mem.ser());
  EXPECT_EQ(run(), first);

  dsp_write(dsp, 0x07, 0x60);
  steps(2);
  reload();
  dsp_write(dsp, 0x07, 0xFF);
  steps(1);
  EXPECT_EQ(dsp->voices[0].envelope, 0x608);
}

} // namespace
