// Test programs that check the engine against what the console does where the two used to
// differ: the 65816's emulation-mode direct page and stack (TXS and TCS among them), the
// SPC700's DIV when the quotient does not fit, the master brightness levels, a general DMA
// started on a channel that runs HDMA, the transfers a general DMA refuses, interrupts in
// emulation mode around a VRAM transfer on every line, VRAM writes against the beam and force
// blank (and the sprites of a line after force blank in its horizontal blank), the multiply
// and divide unit's cycles, interrupts raised during a DMA and the H/V timer IRQ, the NMI and
// their flags at chosen moments, the S-DSP's echo buffer of EDL 0 and its envelope phases.
// The programs check themselves and report in work RAM (or audio RAM) what each case saw
// beside what the console gives; the brightness program shows its levels in the picture, in
// the framebuffer and in the screenshot the headless runner saves.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "console/apu.h"
#include "console/dma.h"
#include "console/snes.h"
#include "host/temp_tree.h"
#include "runtime_fixture.h"

namespace {

struct CaseGroup {
  int first;
  const char *name;
};

// The group a case number belongs to, for the failure messages.
const char *group_of(const CaseGroup *groups, size_t n, int k) {
  const char *name = "?";
  for (size_t i = 0; i < n && groups[i].first <= k; i++) name = groups[i].name;
  return name;
}

const CaseGroup kEmuGroups[] = {
    {0, "LDA dp,X wraps, D = $0300"},  {1, "LDA dp,X crosses, D = $0301"},
    {2, "LDX dp,Y wraps"},             {3, "STA dp,X wraps"},
    {5, "LDA (dp) wraps"},             {6, "LDA (dp) crosses"},
    {7, "LDA (dp,X) wraps"},           {8, "LDA (dp,X), D = $011A, X = $EE: $02FF then $0200"},
    {9, "LDA (dp),Y wraps"},           {10, "LDA (dp),Y crosses"},
    {11, "LDA [dp] never wraps"},      {12, "LDA [dp],Y never wraps"},
    {13, "PEA past page 1"},           {17, "PEI past page 1"},
    {21, "PER past page 1"},           {25, "PHD past page 1"},
    {29, "PLD past page 1"},           {33, "PLB past page 1"},
    {36, "JSL past page 1"},           {42, "RTL past page 1"},
    {45, "JSR (a,x) past page 1"},     {50, "JSR stays in page 1"},
    {55, "RTS stays in page 1"},       {58, "PLA stays in page 1"},
};

// A self-checking program's work-RAM report (tests/roms/selfcheck.inc): every case beside
// what the console gives, named by its group; the CPU at speed percent.
template <size_t N>
void expect_every_case(RuntimeFixture &f, const char *rom, int cases, const CaseGroup (&groups)[N], int frames = 2,
                       uint32_t speed = 100) {
  ASSERT_TRUE(f.start(rom));
  g_cpu_speed_percent = speed;
  f.run_frames(frames);
  g_cpu_speed_percent = 100;
  ASSERT_EQ(g_ram[0x10FD], 0x5A) << "the program did not finish";
  EXPECT_EQ(g_ram[0x10FF], cases);
  for (int k = 0; k < g_ram[0x10FF]; k++)
    EXPECT_EQ(g_ram[0x1000 + k], g_ram[0x1100 + k]) << "case " << k << " (" << group_of(groups, N, k) << ")";
  EXPECT_EQ(g_ram[0x10FE], 0) << "cases that differ";
  EXPECT_EQ(g_ppu->cgram[0], 0x03E0) << "backdrop: green when every case matched";
}

// The same through the lean and the full run loop.
template <size_t N>
void expect_every_case_in_both_loops(RuntimeFixture &f, const char *rom, int cases, const CaseGroup (&groups)[N],
                                     int frames, uint32_t speed = 100) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full loop" : "lean loop");
    ibr_set_full_loop(full);
    expect_every_case(f, rom, cases, groups, frames, speed);
  }
  ibr_set_full_loop(false);
}

// The same at every CPU speed of the race overclock.
template <size_t N>
void expect_every_case_at_every_speed(RuntimeFixture &f, const char *rom, int cases, const CaseGroup (&groups)[N],
                                      int frames) {
  for (uint32_t speed : kCpuSpeeds) {
    SCOPED_TRACE(testing::Message() << speed << "%");
    expect_every_case_in_both_loops(f, rom, cases, groups, frames, speed);
  }
}

TEST_F(RuntimeFixture, EmulationModeDirectPageAndStackAsTheConsoleRunsThem) {
  expect_every_case(*this, "emu_wrap.sfc", 61, kEmuGroups);
}

const CaseGroup kDmaIrqGroups[] = {
    {0, "byte to $420B, IRQ: INC A"},       {1, "byte, IRQ: LDA #imm8"},
    {2, "byte, IRQ: LDA #imm16, INC A"},    {3, "byte, IRQ: INC A, LDA #imm16"},
    {4, "byte, IRQ: CLI, INC A"},           {5, "byte, IRQ: SEI, INC A"},
    {6, "byte, IRQ: SEI, CLI, INC A"},      {7, "byte, NMI: INC A"},
    {8, "byte, NMI: LDA #imm16"},           {9, "byte, NMI: CLI, INC A"},
    {10, "word to $420B, IRQ: INC A"},      {11, "word, IRQ: LDA #imm8"},
    {12, "word, IRQ: LDA #imm16, INC A"},   {13, "word, IRQ: INC A, LDA #imm16"},
    {14, "word, IRQ: CLI, INC A"},          {15, "word, IRQ: SEI, INC A"},
    {16, "word, NMI: INC A"},               {17, "word, NMI: LDA #imm16"},
    {18, "word, NMI: CLI, INC A"},          {19, "TIMEUP after the SEI"},
};

// The transfers, the H-IRQ point and the start of vblank keep the machine's time, so the
// rows count the same at every speed the title's race overclock sets.
TEST_F(RuntimeFixture, InterruptRaisedDuringADmaWaitsAsTheConsoleCountsIt) {
  expect_every_case_at_every_speed(*this, "dma_irq.sfc", 20, kDmaIrqGroups, 16);
}

const CaseGroup kHvIrqGroups[] = {
    {0, "HTIME 340 never raises TIMEUP"},
    {1, "HTIME 339 does"},
    {2, "H-IRQ enabled mid-line ahead of its dot"},
    {3, "H-IRQ enabled mid-line behind its dot"},
    {4, "V-IRQ enabled on its line after its point"},
    {5, "H and V IRQ on the line before VTIME, on VTIME"},
    {7, "disabling the IRQs clears TIMEUP"},
    {8, "RDNMI on line 224, on 225, read again"},
    {11, "NMI enabled in vblank: X after one INX, again, after a read"},
    {14, "H-IRQ on every line wakes a work-RAM poll loop"},
};

TEST_F(RuntimeFixture, TimerIrqNmiAndTheirFlagsAtChosenMoments) {
  expect_every_case_in_both_loops(*this, "hv_irq.sfc", 15, kHvIrqGroups, 6);
}

const CaseGroup kIrqPointGroups[] = {
    {0, "dots from the V-IRQ alone to HTIME 40's IRQ, to HTIME 0's"},
    {2, "dots from vblank's NMI to line 225's V-IRQ; the lines they latched"},
    {5, "V-IRQ alone turned on while V equals VTIME, rewritten while on"},
    {7, "X at the IRQ after CLI, REP, PLP, RTI clearing I with TIMEUP up"},
    {11, "dots from LDA $00:2137's latch to that of the opcode fetched from $2137; its line"},
};

// The wakes and the handlers' paths are the same at each speed, so their distances keep
// to the machine's time; the I-clearing cases count instructions, and the opcode fetched
// from $2137 comes after the same fetches as the read it is measured against.
TEST_F(RuntimeFixture, InterruptPointsAndTheInstructionsThatClearI) {
  expect_every_case_at_every_speed(*this, "irq_points.sfc", 13, kIrqPointGroups, 8);
}

const CaseGroup kStackTransferGroups[] = {
    {0, "TXS in emulation mode, X = $FF"},      {2, "TXS in emulation mode, X = $00"},
    {4, "TCS in emulation mode, A = $3762"},    {6, "TCS in emulation mode, A = $FF00"},
    {8, "LDX #$FF, TXS, native mode, PHA"},     {12, "TXS in native mode, X = $1FF0"},
    {14, "TXS in native mode, 8-bit X = $FF"},  {16, "TCS in native mode, A = $3762"},
};

TEST_F(RuntimeFixture, TxsAndTcsSetOnlyTheStacksLowByteInEmulationMode) {
  expect_every_case(*this, "stack_transfer.sfc", 18, kStackTransferGroups);
}

// Each case's A, Y and N V H Z beside what the chip gives, in audio RAM.
TEST_F(RuntimeFixture, SpcDivideGivesTheChipsResultWhenTheQuotientDoesNotFit) {
  ASSERT_TRUE(start("spc_div.sfc"));
  for (int f = 0; f < 120 && g_ram[0x12] != 0x5A; f++) run_frames(1);
  ASSERT_EQ(g_ram[0x12], 0x5A) << "no answer from the audio program";
  run_frames(1); // the frame that shows the verdict
  const uint8_t *ram = g_snes->apu->ram;
  int cases = g_ram[0x11];
  EXPECT_EQ(cases, 18);
  for (int k = 0; k < cases; k++) {
    SCOPED_TRACE(testing::Message() << "case " << k);
    EXPECT_EQ(ram[0x0400 + k], ram[0x0260 + k]) << "A";
    EXPECT_EQ(ram[0x0420 + k], ram[0x0280 + k]) << "Y";
    EXPECT_EQ(ram[0x0440 + k], ram[0x02A0 + k]) << "N V H Z";
  }
  EXPECT_EQ(g_ram[0x10], 0) << "cases that differ";
  EXPECT_EQ(g_ppu->cgram[0], 0x03E0) << "backdrop: green when every case matched";
}

// A self-checking SPC700 program (tests/roms/spc_check.inc): each case's byte at $0300 + n
// in audio RAM beside the table at $0400, named by its group, and the verdict on the ports.
template <size_t N>
void expect_every_spc_case(RuntimeFixture &f, const char *rom, int cases, const CaseGroup (&groups)[N]) {
  ASSERT_TRUE(f.start(rom));
  for (int k = 0; k < 120 && g_ram[0x12] != 0x5A; k++) f.run_frames(1);
  ASSERT_EQ(g_ram[0x12], 0x5A) << "no answer from the audio program";
  f.run_frames(1); // the frame that shows the verdict
  const uint8_t *ram = g_snes->apu->ram;
  EXPECT_EQ(g_ram[0x11], cases);
  for (int k = 0; k < g_ram[0x11]; k++)
    EXPECT_EQ(ram[0x0300 + k], ram[0x0400 + k]) << "case " << k << " (" << group_of(groups, N, k) << ")";
  EXPECT_EQ(g_ram[0x10], 0) << "cases that differ";
  EXPECT_EQ(g_ppu->cgram[0], 0x03E0) << "backdrop: green when every case matched";
}

const CaseGroup kSpcTimingGroups[] = {
    {0, "MOV A,dp reads at 2"},          {2, "MOV A,!abs reads at 3"},
    {4, "MOV A,!abs+X reads at 4"},      {6, "MOV A,[dp+X] reads at 5"},
    {8, "MOV A,[dp]+Y reads at 5"},      {10, "MOV A,(X)+ reads at 2"},
    {12, "MOV dp,A reads at 2"},         {14, "MOV !abs,A reads at 3"},
    {16, "INC dp reads at 2"},           {18, "MOV dp,#imm reads at 3"},
    {20, "MOV $F1,X writes at 3"},       {22, "MOV !$00F1,X writes at 4"},
    {24, "TEST stops the timers, divider low"}, {25, "TEST stops the timers, divider high"},
    {26, "stopped timers hold"},         {27, "TEST bit 3 clear holds them"},
    {28, "3 counts in 48 cycles"},       {29, "RAM wait 1: 6"},
    {30, "RAM wait 2: 12"},              {31, "RAM wait 3: 24, 8 after the wrap"},
    {32, "RAM writes off"},              {33, "RAM writes on again"},
};

TEST_F(RuntimeFixture, SpcAccessesFallInTheirCycleAndTheTestRegisterRulesTheTimers) {
  expect_every_spc_case(*this, "spc_timing.sfc", 34, kSpcTimingGroups);
}

const CaseGroup kEchoEdl0Groups[] = {
    {0, "one sample's echo of $4000/$2000"}, {4, "the next sample"},
    {8, "ESA moved: the next sample there"}, {12, "the old buffer left alone"},
    {16, "EDL 1 set while 0: the next sample still at the base"}, {20, "the one after it at base + 4"},
};

TEST_F(RuntimeFixture, EchoBufferOfEdlZeroIsFourBytesReadAndWrittenEverySample) {
  expect_every_spc_case(*this, "echo_edl0.sfc", 24, kEchoEdl0Groups);
}

const CaseGroup kVoiceEnvelopeGroups[] = {
    {0, "GAIN at rate 0 past $7FF ends the attack"}, {1, "... within $7FF it does not"},
    {2, "an attack reaching $7E0 goes on"},          {3, "GAIN at rate 0 down to 0 keeps the attack"},
    {4, "... below 0 ends it"},                      {5, "in GAIN, GAIN bits 5-7 are the sustain level"},
    {6, "... and ADSR2's are not"},                  {7, "the bent line by the level worked out last"},
    {11, "key-on starts the first block, pitch 0 or not"},
};

TEST_F(RuntimeFixture, EnvelopePhaseFollowsTheLevelWorkedOutEverySample) {
  expect_every_spc_case(*this, "voice_envelope.sfc", 12, kVoiceEnvelopeGroups);
}

const CaseGroup kVoiceKonReadsGroups[] = {
    {0, "an end header before or on the key-on sample is undone by the key-on"},
    {2, "the sample after key-on skips the header"},
    {3, "from the second sample on, an end header silences the voice"},
    {7, "KON five cycles before a key-on sample waits for the next one"},
};

TEST_F(RuntimeFixture, KeyOnReadsTheBlockHeaderFromItsSecondSampleOn) {
  expect_every_spc_case(*this, "voice_kon_reads.sfc", 10, kVoiceKonReadsGroups);
}

// Channel 1 runs HDMA to INIDISP with its count at the power-on $FFFF when MDMAEN = 3 starts
// channels 0 and 1: channel 0 moves its bytes, channel 1 neither moves any nor changes.
TEST_F(RuntimeFixture, GeneralDmaLeavesAChannelRunningHdmaAlone) {
  ASSERT_TRUE(start("hdma_gdma.sfc"));
  run_frames(3);
  ASSERT_EQ(g_ram[0x301], 0x5A) << "the program did not finish";
  const uint8_t pattern[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF1, 0xF2};
  for (int k = 0; k < 16; k++) EXPECT_EQ(g_ram[0x200 + k], pattern[k]) << "channel 0 byte " << k;
  const DmaChannel &c = g_snes->dma->channels[1];
  EXPECT_EQ(c.size, 0xFFFF) << "channel 1's count";
  EXPECT_EQ(c.a_bank, 0x00);
  EXPECT_EQ(g_ram[0x302] | g_ram[0x303] << 8, c.a_addr) << "channel 1's table address as the program read it";
  EXPECT_EQ(g_ram[0x300], 0) << "checks that failed";
  test_render();
  EXPECT_EQ(fb[8 * 256 + 128] & 0xFFFFFF, 0x00FF00u) << "green backdrop at full brightness from the first line";
  EXPECT_EQ(fb[200 * 256 + 128] & 0xFFFFFF, 0x00FF00u);
}

const CaseGroup kDmaRefusedGroups[] = {
    {0, "A-bus reads of $2100-$21FF, $4000-$421F, $4300-$437F give the $420B value"},
    {12, "... or the byte moved last"},
    {18, "a write to CGDATA through the A-bus is lost"},
    {20, "a write to WMDATA through the A-bus is lost"},
    {21, "a write to WRMPYA through the A-bus is lost"},
    {22, "a write to a DMA register through the A-bus is lost"},
    {23, "a write to work RAM lands"},
    {24, "work RAM to its port moves nothing"},
    {28, "its port to work RAM stores the open bus"},
    {30, "ROM to the port lands"},
    {31, "its port to work RAM leaves the port's address"},
};

TEST_F(RuntimeFixture, GeneralDmaRefusesTheRegistersAndWorkRamToItsOwnPort) {
  expect_every_case(*this, "dma_refused.sfc", 32, kDmaRefusedGroups);
}

const CaseGroup kEmuHblankGroups[] = {
    {0, "IRQ entries whose pushed P has the break bit set"},
    {1, "entries through the native vectors"},
    {2, "200 or more H-IRQs in a frame"},
    {3, "VRAM from the first line's transfer"},
};

TEST_F(RuntimeFixture, EmulationModeInterruptsTakeTheSixFiveOhTwoVectorsAroundLineDma) {
  expect_every_case(*this, "emu_hblank_dma.sfc", 27, kEmuHblankGroups, 8);
}

const CaseGroup kVramBlankGroups[] = {
    {0, "CPU words under force blank in the display land"},
    {4, "CPU words with the screen on in the display are lost, the address steps"},
    {10, "CPU words with the screen on in vertical blanking land"},
    {14, "DMA under force blank in the display lands"},
    {22, "DMA with the screen on in the display is lost, the address steps"},
    {32, "DMA with the screen on in vertical blanking lands"},
    {40, "a 16-bit store in the display is lost, one in vertical blanking lands after it"},
    {44, "a DMA from line 224 loses the bytes before vertical blanking, as many as the beam gives"},
    {45, "... those first, the rest landing"},
    {46, "a DMA from line 261 keeps the bytes before the display, as many as the beam gives"},
    {47, "... those first, the rest lost"},
};

// The DMAs that cross a boundary start from an H-IRQ, sooner at a raised CPU speed while
// their bytes keep the machine's time; the program checks each cut against the counter it
// latched just before the $420B write.
TEST_F(RuntimeFixture, VramTakesDataOnlyUnderForceBlankOrInVerticalBlanking) {
  expect_every_case_at_every_speed(*this, "vram_blank.sfc", 48, kVramBlankGroups, 8);
}

// Lines 61 and 121 follow horizontal blanks that saw force blank (by HDMA, by the CPU): they
// show no sprites, and every other line from 40 on shows the red sprites at X 100-163 over the
// blue BG1. Of the words HDMA wrote in the horizontal blanks, the one written under force
// blank landed, at the address the two lost ones stepped to.
TEST_F(RuntimeFixture, ForceBlankInTheHorizontalBlankLeavesTheNextLineWithoutSprites) {
  for (uint32_t speed : kCpuSpeeds) {
    SCOPED_TRACE(testing::Message() << speed << "%");
    ASSERT_TRUE(start("blank_sprites.sfc"));
    g_cpu_speed_percent = speed;
    for (int k = 0; k < 4; k++) {
      run_frames(1);
      test_render();
    }
    g_cpu_speed_percent = 100;
    for (int line = 1; line <= 224; line++) {
      bool sprites = line >= 40 && line != 61 && line != 121;
      for (int x : {0, 99, 100, 163, 164, 255}) {
        uint32_t want = sprites && x >= 100 && x <= 163 ? 0xFF0000u : 0x0000FFu;
        ASSERT_EQ(fb[(size_t)(line - 1) * 256 + x] & 0xFFFFFF, want) << "line " << line << " x " << x;
      }
    }
    EXPECT_EQ(g_ppu->vram[0x6000], 0) << "written with the screen on";
    EXPECT_EQ(g_ppu->vram[0x6001], 0) << "written with the screen on";
    EXPECT_EQ(g_ppu->vram[0x6002], 0x6655) << "written under force blank";
  }
}

// The brightness program's rows: level row / 14 of white for 7 rows, then of the colour of
// components 31, 16 and 1. Level 0 is black; level n gives (n + 1) / 16 of each 8-bit
// component (the 5-bit one with its top three bits repeated below), truncated.
uint32_t brightness_row(int row) {
  int level = row / 14;
  bool white = row % 14 < 7;
  auto scale = [level](int c5) {
    int c8 = (c5 << 3) | (c5 >> 2);
    return level == 0 ? 0u : (uint32_t)(c8 * (level + 1) >> 4);
  };
  return white ? scale(31) << 16 | scale(31) << 8 | scale(31) : scale(31) << 16 | scale(16) << 8 | scale(1);
}

TEST_F(RuntimeFixture, MasterBrightnessLevelsInThePicture) {
  ASSERT_TRUE(start("brightness.sfc"));
  run_frames(3);
  test_render();
  for (int row = 0; row < 224; row++)
    for (int x : {0, 128, 255})
      ASSERT_EQ(fb[(size_t)row * 256 + x] & 0xFFFFFF, brightness_row(row)) << "row " << row << " x " << x;
}

// The picture the headless runner saves follows the same levels.
TEST(BrightnessScreenshot, SavedPictureHoldsTheLevels) {
  const std::string run = VX_BIN_DIR "/vantorix-run";
  struct stat st;
  if (stat(run.c_str(), &st) != 0) GTEST_SKIP() << "vantorix-run is not built";
  TempTree tree;
  std::string png = tree.path("shot.png");
  std::string cmd = "timeout 120 " + run + " " VX_TEST_ROM_DIR "/brightness.sfc --frames 3 --quiet --screenshot " +
                    png + " > " + tree.path("run.txt") + " 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << TempTree::read(tree.path("run.txt"));
  int w = 0, h = 0, channels = 0;
  stbi_uc *pixels = stbi_load(png.c_str(), &w, &h, &channels, 3);
  ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  int bad = 0;
  for (int row = 0; row < 224; row++) {
    const stbi_uc *p = pixels + ((size_t)row * 256 + 128) * 3;
    uint32_t got = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
    if (got != brightness_row(row) && bad++ < 5)
      ADD_FAILURE() << "row " << row << ": " << std::hex << got << " instead of " << brightness_row(row);
  }
  stbi_image_free(pixels);
  EXPECT_EQ(bad, 0);
}

// Each case's byte beside the value the unit gives that many cycles after the write. The
// unit steps on the CPU's cycles, which the race overclock leaves as they are (it only
// charges fewer master cycles for them), so every case holds at every speed it sets.
TEST_F(RuntimeFixture, MultiplyAndDivideTakeTheirCyclesAndShowTheirPartialResults) {
  struct Case { uint8_t want; const char *what; };
  const Case cases[] = {
      {0xF9, "$FF x $FF, RDMPYL after 3 steps"},  {0xFE, "RDMPYH: done"},
      {0xC2, "$FF x $FE, RDMPYL after 5"},        {0x07, "RDDIVH after 5: $FFFF >> 5"},
      {0x06, "RDMPYH after 3"},                   {0x34, "$12 x $34, RDDIVL after 8: WRMPYB"},
      {0x00, "RDDIVH after a multiply"},          {0xA8, "RDMPYL: $03A8"},
      {0x03, "RDMPYH"},                           {0x1B, "$ABCD / $12, RDMPYH after 7"},
      {0x8B, "RDDIVL after 16: done"},            {0x09, "RDDIVH"},
      {0x07, "RDMPYL: remainder 7"},              {0x00, "RDMPYH"},
      {0x58, "again, RDDIVL after 3: $098B << 3"}, {0xFF, "$1234 / 0, RDDIVL after 15"},
      {0xFF, "RDDIVH"},                           {0x34, "RDMPYL: the dividend"},
      {0x12, "RDMPYH"},                           {0xCD, "$ABCD / $12 after a new dividend, RDMPYL after 11"},
      {0x0E, "after its end, 100 / 7"},           {0x02, "RDMPYL: remainder 2"},
      {0x00, "RDDIVH"},                           {0x00, "RDMPYH"},
      {0xFF, "WRDIVB again 6 steps into $ABCD / $12: RDMPY reloaded, RDDIVL $0BFF"}, {0x0B, "RDDIVH"},
      {0xDF, "RDMPYL: $63DF"},                    {0x63, "RDMPYH"},
      {0xF0, "WRMPYB 4 steps into $FF x $01 clears RDMPY: RDMPYL"}, {0x00, "RDMPYH"},
      {0x01, "RDDIVL: the multiply's own WRMPYB"}, {0xFD, "WRMPYA during $FF x $03: RDMPYL"},
      {0x09, "the next multiply takes it: 3 x 3"}, {0x7F, "WRDIVB 10 steps into $A359 / $81: RDDIVL"},
      {0x01, "RDDIVH"},                           {0x9A, "RDMPYL"},
      {0x83, "RDMPYH"},                           {0x11, "WRDIVB 9 steps in after WRDIV $08AF: RDDIVL"},
      {0x1E, "RDMPYL"},                           {0x1F, "$1234 / 0 with 0 x 0 from 4 steps in: RDDIVL"},
      {0x00, "RDDIVH"},                           {0x00, "RDMPYL"},
      {0xF0, "$FF x $01 with $0100 / 0 from 4 steps in: RDMPYL"}, {0x01, "RDMPYH"},
      {0xFF, "RDDIVH"},
  };
  for (uint32_t speed : kCpuSpeeds)
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << (full ? "full loop, " : "lean loop, ") << speed << "%");
      ibr_set_full_loop(full);
      ASSERT_TRUE(start("muldiv.sfc"));
      g_cpu_speed_percent = speed;
      run_frames(2);
      g_cpu_speed_percent = 100;
      ASSERT_EQ(g_ram[0x10FD], 0x5A) << "the program did not finish";
      ASSERT_EQ(g_ram[0x10FF], std::size(cases));
      for (size_t k = 0; k < std::size(cases); k++)
        EXPECT_EQ(g_ram[0x1000 + k], cases[k].want) << "case " << k << ": " << cases[k].what;
      EXPECT_EQ(g_ram[0x10FE], 0) << "cases that differ";
      EXPECT_EQ(g_ppu->cgram[0], 0x03E0) << "backdrop: green when every case matched";
    }
  ibr_set_full_loop(false);
}

} // namespace
