// The SuperFX on its own: catch-up and its budget, the SNES registers, the pipeline after
// branches, instruction results, PLOT and RPIX in every colour depth against an
// independent bitplane decoder, whole programs with hand-worked results, the code cache,
// the ROM and RAM buffer waits, the SNES side of ROM and RAM, sizes that are not powers of
// two, and the save block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/mem_serializer.h"

#include "coprocessors/superfx.h"

namespace {

struct Gsu : ::testing::Test {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0x01);
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  SuperFxState *gsu = nullptr;
  uint64_t now = 0;

  void SetUp() override { make(); }
  void TearDown() override { superfx_free(gsu); }
  void make() {
    superfx_free(gsu);
    gsu = superfx_new(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
    ASSERT_NE(gsu, nullptr);
    superfx_run_until(gsu, now); // sets the time mark
  }
  // Places a program at GSU $00:8000 (ROM offset 0) and starts it there.
  void load(std::initializer_list<uint8_t> code) {
    std::copy(code.begin(), code.end(), rom.begin());
    superfx_write(gsu, 0x301E, 0x00);
    superfx_write(gsu, 0x301F, 0x80);
  }
  void run(uint64_t cycles) { superfx_run_until(gsu, now += cycles); }
  void run_to_stop() {
    for (int i = 0; i < 1000 && (gsu->sfr & FX_GO); i++) run(1000);
    ASSERT_FALSE(gsu->sfr & FX_GO) << "the program stops";
  }
};

TEST_F(Gsu, CatchUpKeepsWhatIsTooShortAndIdlesInSteps) {
  run(5);
  EXPECT_EQ(gsu->budget, 5) << "5 cycles run nothing and stay for the next call";
  superfx_write(gsu, 0x301C, 0x34); // R14: a ROM buffer read of 6 cycles at 10.7 MHz
  EXPECT_EQ(gsu->rom_countdown, 6u);
  run(595);
  EXPECT_EQ(gsu->budget, 0) << "600 cycles while stopped are 100 steps of 6";
  EXPECT_EQ(gsu->rom_countdown, 0u) << "the buffer finished its read while stopped";
  EXPECT_FALSE(gsu->sfr & FX_R);
}

TEST_F(Gsu, StopRaisesTheIrqUntilSfrHighIsRead) {
  load({0x00, 0x01}); // STOP
  run_to_stop();
  EXPECT_TRUE(superfx_irq_pending(gsu));
  EXPECT_EQ(superfx_read(gsu, 0x3031) & 0x80, 0x80);
  EXPECT_FALSE(superfx_irq_pending(gsu));
  EXPECT_EQ(superfx_read(gsu, 0x3031) & 0x80, 0x00);
  SuperFxRunEntry log[2];
  uint32_t n = superfx_copy_run_log(log, 2);
  ASSERT_GE(n, 1u);
  EXPECT_EQ(log[n - 1].pc24, 0x008000u);
  EXPECT_GT(log[n - 1].stop_master, log[n - 1].start_master);
  EXPECT_LE(log[n - 1].stop_master, now);
}

TEST_F(Gsu, CfgrMasksTheStopInterrupt) {
  superfx_write(gsu, 0x3037, 0x80);
  load({0x00, 0x01});
  run_to_stop();
  EXPECT_FALSE(superfx_irq_pending(gsu));
}

TEST_F(Gsu, SfrWritesStopAndStartWithoutALogEntry) {
  // An endless loop from the cache.
  load({0x02, 0x05, 0xFE, 0x01}); // CACHE; BRA -2 (to itself, NOP after)
  run(2000);
  ASSERT_TRUE(gsu->sfr & FX_GO);
  EXPECT_EQ(gsu->cbr, 0x8000);
  EXPECT_TRUE(gsu->line_valid[0]);
  uint32_t runs = superfx_copy_run_log(nullptr, 0);
  EXPECT_EQ(runs, 0u) << "no output array, nothing copied";
  SuperFxRunEntry log[SUPERFX_RUN_LOG];
  uint32_t before = superfx_copy_run_log(log, SUPERFX_RUN_LOG);
  superfx_write(gsu, 0x3030, 0x00);
  EXPECT_FALSE(gsu->sfr & FX_GO);
  EXPECT_EQ(gsu->cbr, 0);
  EXPECT_FALSE(gsu->line_valid[0]) << "stopping empties the code cache";
  superfx_write(gsu, 0x3030, FX_GO);
  run(200);
  EXPECT_TRUE(gsu->sfr & FX_GO) << "GO set runs on at R15";
  EXPECT_EQ(superfx_copy_run_log(log, SUPERFX_RUN_LOG), before);
}

TEST_F(Gsu, TheInstructionAfterABranchAlwaysRuns) {
  load({0x05, 0x04, // BRA +4: to $8006
        0xD1,       // INC R1 (delay slot)
        0xD2,       // INC R2 (skipped)
        0xD3,       // INC R3 (skipped)
        0xD5,       // INC R5 (skipped)
        0xD4,       // $8006: INC R4
        0x00, 0x01});
  run_to_stop();
  EXPECT_EQ(gsu->r[1], 1);
  EXPECT_EQ(gsu->r[2], 0);
  EXPECT_EQ(gsu->r[3], 0);
  EXPECT_EQ(gsu->r[5], 0);
  EXPECT_EQ(gsu->r[4], 1);
}

// Results of single instructions: registers set first, then the opcode bytes, STOP.
struct OpCase {
  const char *name;
  std::vector<uint8_t> code;
  std::vector<std::pair<int, uint16_t>> regs;
  int reg;
  uint16_t want;
  uint16_t flags_mask, flags;
};

TEST_F(Gsu, InstructionResults) {
  const OpCase cases[] = {
      {"ADD overflow", {0xB1, 0x12, 0x53}, {{1, 0x7FFF}, {3, 1}}, 2, 0x8000, FX_OV | FX_CY | FX_S | FX_Z, FX_OV | FX_S},
      {"ADD carry out", {0xB1, 0x12, 0x53}, {{1, 0xFFFF}, {3, 1}}, 2, 0x0000, FX_CY | FX_Z, FX_CY | FX_Z},
      {"SUB #n borrow", {0xB1, 0x12, 0x3E, 0x63}, {{1, 2}}, 2, 0xFFFF, FX_CY | FX_S, FX_S},
      {"CMP leaves Rd", {0xB1, 0x12, 0x3F, 0x63}, {{1, 5}, {2, 9}, {3, 5}}, 2, 9, FX_Z | FX_CY, FX_Z | FX_CY},
      {"MERGE", {0x12, 0x70}, {{7, 0x80FF}, {8, 0x12FF}}, 2, 0x8012, FX_S | FX_OV | FX_CY | FX_Z,
       FX_S | FX_OV | FX_CY | FX_Z},
      {"MULT signed", {0xB1, 0x12, 0x83}, {{1, 0x00FE}, {3, 0x0003}}, 2, 0xFFFA, FX_S, FX_S},
      {"UMULT #n", {0xB1, 0x12, 0x3F, 0x83}, {{1, 0x00FE}}, 2, 0x02FA, FX_S, 0},
      {"FMULT", {0xB1, 0x12, 0x9F}, {{1, 0x4000}, {6, 0x4000}}, 2, 0x1000, FX_CY, 0},
      {"LMULT low to R4", {0xB1, 0x12, 0x3D, 0x9F}, {{1, 0x0003}, {6, 0xFFFF}}, 4, 0xFFFD, 0, 0},
      {"DIV2 of -1", {0xB1, 0x12, 0x3D, 0x96}, {{1, 0xFFFF}}, 2, 0, FX_Z, FX_Z},
      {"ASR of -1", {0xB1, 0x12, 0x96}, {{1, 0xFFFF}}, 2, 0xFFFF, FX_CY, FX_CY},
      {"ROR through carry", {0xB1, 0x12, 0x97}, {{1, 0x0001}}, 2, 0x0000, FX_CY | FX_Z, FX_CY | FX_Z},
      {"SWAP", {0xB1, 0x12, 0x4D}, {{1, 0x1234}}, 2, 0x3412, 0, 0},
      {"HIB", {0xB1, 0x12, 0xC0}, {{1, 0x8034}}, 2, 0x0080, FX_S, FX_S},
      {"SEX", {0xB1, 0x12, 0x95}, {{1, 0x0080}}, 2, 0xFF80, FX_S, FX_S},
      {"BIC #n", {0xB1, 0x12, 0x3F, 0x73}, {{1, 0x00FF}}, 2, 0x00FC, 0, 0},
      {"XOR", {0xB1, 0x12, 0x3D, 0xC3}, {{1, 0x0F0F}, {3, 0x00FF}}, 2, 0x0FF0, 0, 0},
      {"IBT sign-extends", {0xA5, 0x80}, {}, 5, 0xFF80, 0, 0},
      {"IWT", {0xF5, 0x34, 0x12}, {}, 5, 0x1234, 0, 0},
      {"MOVE", {0x21, 0x15}, {{1, 0xBEEF}}, 5, 0xBEEF, 0, 0},
      {"MOVES flags", {0x25, 0xB1}, {{1, 0x0080}}, 5, 0x0080, FX_OV | FX_S | FX_Z, FX_OV},
      {"LINK", {0x92}, {}, 11, 0x8003, 0, 0},
      {"LOOP counts down", {0x3C, 0x01}, {{12, 1}}, 12, 0, FX_Z, FX_Z},
  };
  for (const OpCase &c : cases) {
    SCOPED_TRACE(c.name);
    make();
    std::fill(rom.begin(), rom.end(), 0x01);
    std::copy(c.code.begin(), c.code.end(), rom.begin());
    rom[c.code.size()] = 0x00;
    for (auto [r, v] : c.regs) gsu->r[r] = v;
    superfx_write(gsu, 0x301E, 0x00);
    superfx_write(gsu, 0x301F, 0x80);
    run_to_stop();
    EXPECT_EQ(gsu->r[c.reg], c.want);
    EXPECT_EQ(gsu->sfr & c.flags_mask, c.flags);
  }
}

// Whole programs with loops, worked out by hand: registers and RAM when they stop.
TEST_F(Gsu, ProgramsStopWithTheirHandWorkedResults) {
  struct Case {
    const char *name;
    std::vector<uint8_t> code;
    std::vector<std::pair<int, uint16_t>> regs; // register, value at STOP
    std::vector<uint8_t> ram;                   // RAM from $0000 at STOP
  };
  const Case cases[] = {
      {"sum of 1 to 10 by LOOP",
       {0xA0, 0x00,             // IBT R0,#0
        0xAC, 0x0A,             // IBT R12,#10
        0xFD, 0x07, 0x80,       // IWT R13,#$8007
        0x5C,                   // $8007: ADD R12
        0x3C, 0x01,             // LOOP; NOP
        0x00, 0x01},            // STOP
       {{0, 55}, {12, 0}, {13, 0x8007}},
       {}},
      {"Fibonacci: F(20) and F(21)",
       {0xA1, 0x00,             // IBT R1,#0
        0xA2, 0x01,             // IBT R2,#1
        0xAC, 0x14,             // IBT R12,#20
        0xFD, 0x09, 0x80,       // IWT R13,#$8009
        0xB1, 0x13, 0x52,       // $8009: R3 = R1 + R2
        0x22, 0x11,             // MOVE R1,R2
        0x23, 0x12,             // MOVE R2,R3
        0x3C, 0x01,             // LOOP; NOP
        0x00, 0x01},
       {{1, 6765}, {2, 10946}, {3, 10946}, {12, 0}},
       {}},
      {"eight words stored by STW, one loaded back by LDW",
       {0xF0, 0x11, 0x11,       // IWT R0,#$1111
        0xA1, 0x00,             // IBT R1,#0
        0xAC, 0x08,             // IBT R12,#8
        0xFD, 0x0A, 0x80,       // IWT R13,#$800A
        0x31,                   // $800A: STW (R1)
        0xD1, 0xD1, 0xD0,       // INC R1; INC R1; INC R0
        0x3C, 0x01,             // LOOP; NOP
        0xA1, 0x06,             // IBT R1,#6
        0x14, 0x41,             // TO R4; LDW (R1)
        0x00, 0x01},
       {{0, 0x1119}, {1, 6}, {4, 0x1114}},
       {0x11, 0x11, 0x12, 0x11, 0x13, 0x11, 0x14, 0x11, 0x15, 0x11, 0x16, 0x11, 0x17, 0x11, 0x18, 0x11, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(rom.begin(), rom.end(), 0x01);
    std::fill(ram.begin(), ram.end(), 0x00);
    make();
    std::copy(c.code.begin(), c.code.end(), rom.begin());
    superfx_write(gsu, 0x301E, 0x00);
    superfx_write(gsu, 0x301F, 0x80);
    run_to_stop();
    for (auto [r, v] : c.regs) EXPECT_EQ(gsu->r[r], v) << "R" << r;
    EXPECT_EQ(std::vector<uint8_t>(ram.begin(), ram.begin() + (long)c.ram.size()), c.ram);
  }
}

// A block carrying a cycle budget far beyond any a catch-up leaves loads with at most what
// one catch-up cut at its step limit can leave: after that, a catch-up runs its own span.
TEST_F(Gsu, ABlockWithAHugeBudgetRunsItsOwnSpanAfterOneCatchUp) {
  load({0xD1, 0x05, 0xFD, 0x01}); // INC R1; BRA back; NOP
  run(1000);
  uint16_t before = gsu->r[1];
  run(4000);
  uint16_t per_span = (uint16_t)(gsu->r[1] - before);
  ASSERT_GT(per_span, 0);
  gsu->budget = (int64_t)1 << 50;
  TestMemSerializer block;
  superfx_serialize(gsu, block.ser());
  block.rewind_for_load();
  superfx_serialize(gsu, block.ser());
  run(1000);
  before = gsu->r[1];
  run(4000);
  EXPECT_LE((uint16_t)(gsu->r[1] - before), per_span + 1);
}

TEST_F(Gsu, LoadsAndStoresSwapTheHighByteAddress) {
  // IWT R3,#$0101; IBT R1,#$34 ... STW (R3) of $1234, then LDW (R3) to R5, LM R6,($0100).
  load({0xF3, 0x01, 0x01, 0xF1, 0x34, 0x12, 0x21, 0x33, 0x15, 0x43, 0x3D, 0xF6, 0x00, 0x01, 0x00, 0x01});
  run_to_stop();
  EXPECT_EQ(ram[0x101], 0x34);
  EXPECT_EQ(ram[0x100], 0x12) << "the high byte goes to the address xor 1";
  EXPECT_EQ(gsu->r[5], 0x1234);
  EXPECT_EQ(gsu->r[6], 0x3412) << "LM reads low at $100 and high at $101";
}

// Decodes the pixel at (x, y) from SNES bitplane characters stored column by column
// (128-line layout, 16 characters per column).
int decode_pixel(const std::vector<uint8_t> &ram, int x, int y, int bpp) {
  int tile = (x / 8) * 16 + y / 8;
  int base = tile * bpp * 8 + (y % 8) * 2;
  int v = 0;
  for (int plane = 0; plane < bpp; plane++) {
    int at = base + (plane / 2) * 16 + (plane % 2);
    v |= ((ram[at] >> (7 - x % 8)) & 1) << plane;
  }
  return v;
}

TEST_F(Gsu, PlotDrawsEveryDepthAsSnesCharacters) {
  const struct {
    uint8_t mode;
    int bpp;
  } depths[] = {{0, 2}, {1, 4}, {3, 8}};
  for (auto d : depths) {
    SCOPED_TRACE(d.bpp);
    std::fill(ram.begin(), ram.end(), 0);
    make();
    superfx_write(gsu, 0x303A, d.mode);
    superfx_write(gsu, 0x3037, 0x00);
    gsu->por = 0x01; // colour 0 plots too
    int mask = (1 << d.bpp) - 1;
    for (int y = 0; y < 20; y++) {
      for (int x = 0; x < 21; x++) { // 21 columns: full and partial caches
        gsu->colr = (uint8_t)((x * 7 + y * 3) & mask);
        superfx_plot(gsu, (uint8_t)x, (uint8_t)y);
      }
    }
    superfx_rpix(gsu, 0, 0);
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 24; x++)
        ASSERT_EQ(decode_pixel(ram, x, y, d.bpp), x < 21 ? (x * 7 + y * 3) & mask : 0) << x << "," << y;
  }
}

TEST_F(Gsu, PartialMaskReadsAndMergesTheExistingBytes) {
  for (int i = 0; i < 0x20; i++) ram[i] = (uint8_t)(i & 1 ? 0xFF : 0x00);
  superfx_write(gsu, 0x303A, 0x01); // 4 bits, 128 lines
  gsu->colr = 5;
  int64_t before = gsu->budget;
  superfx_plot(gsu, 3, 0);
  superfx_flush_pixel_cache(gsu, &gsu->pixel[0]);
  EXPECT_EQ(ram[0x00], 0x10) << "plane 0 gets bit 4, the rest kept";
  EXPECT_EQ(ram[0x01], 0xEF) << "plane 1 loses bit 4, the rest kept";
  EXPECT_EQ(ram[0x10], 0x10);
  EXPECT_EQ(ram[0x11], 0xEF);
  EXPECT_EQ(before - gsu->budget, 4 * 2 * 6) << "each of 4 planes read, then written";
}

TEST_F(Gsu, AFullRowIsWrittenWithoutReading) {
  superfx_write(gsu, 0x303A, 0x01);
  gsu->colr = 0x0F;
  for (int x = 0; x < 8; x++) superfx_plot(gsu, (uint8_t)x, 0);
  EXPECT_EQ(gsu->pixel[0].mask, 0);
  EXPECT_EQ(gsu->pixel[1].mask, 0xFF) << "the full row moved to the secondary cache";
  int64_t before = gsu->budget;
  superfx_flush_pixel_cache(gsu, &gsu->pixel[1]);
  EXPECT_EQ(before - gsu->budget, 4 * 6) << "4 writes, no reads";
  EXPECT_EQ(ram[0x00], 0xFF);
  EXPECT_EQ(ram[0x11], 0xFF);
}

TEST_F(Gsu, TransparencyAndDither) {
  const struct {
    uint8_t mode, por, colr, x;
    int want; // -1: nothing plotted
  } cases[] = {
      {1, 0x00, 0x10, 0, -1},   {1, 0x01, 0x10, 0, 0x10},      {3, 0x00, 0x10, 0, 0x10},
      {3, 0x08, 0x10, 0, -1},   {3, 0x00, 0x00, 0, -1},     {1, 0x02, 0x3C, 0, 0xC},
      {1, 0x02, 0x3C, 1, 0x3},
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << (int)c.mode << " por " << (int)c.por << " colr " << (int)c.colr);
    std::fill(ram.begin(), ram.end(), 0);
    make();
    superfx_write(gsu, 0x303A, c.mode);
    gsu->colr = c.colr;
    gsu->por = c.por;
    superfx_plot(gsu, c.x, 0);
    EXPECT_EQ(gsu->pixel[0].mask != 0, c.want >= 0);
    if (c.want >= 0) {
      EXPECT_EQ(gsu->pixel[0].pixel[7 - c.x], c.want);
    }
  }
}

TEST_F(Gsu, ColourThroughThePlotOptions) {
  gsu->colr = 0xA0;
  gsu->por = 0x04;
  superfx_set_color(gsu, 0x5C);
  EXPECT_EQ(gsu->colr, 0xA5) << "high nibble into the low";
  gsu->por = 0x08;
  superfx_set_color(gsu, 0x37);
  EXPECT_EQ(gsu->colr, 0xA7) << "high nibble frozen";
  gsu->por = 0;
  superfx_set_color(gsu, 0x37);
  EXPECT_EQ(gsu->colr, 0x37);
}

TEST_F(Gsu, CacheLinesFillOnceAndTheSnesSeesThem) {
  load({0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x01});
  run_to_stop();
  EXPECT_EQ(gsu->cbr, 0x8000);
  EXPECT_TRUE(gsu->line_valid[0]);
  EXPECT_TRUE(gsu->line_valid[1]);
  EXPECT_FALSE(gsu->line_valid[2]);
  EXPECT_EQ(superfx_read(gsu, 0x3100 + 17), 0x00) << "the STOP byte, seen through the cache window";
  // A fetch from a valid line costs one GSU cycle (2 at 10.7 MHz), a miss 16 bus cycles more.
  gsu->line_valid[0] = 1;
  int64_t b = gsu->budget;
  superfx_fetch(gsu, 0x8001);
  EXPECT_EQ(b - gsu->budget, 2);
  gsu->line_valid[3] = 0;
  b = gsu->budget;
  superfx_fetch(gsu, 0x8030);
  EXPECT_EQ(b - gsu->budget, 16 * 6 + 2);
  // An SNES write of a line's last byte marks that line valid.
  superfx_write(gsu, 0x3100 + 0x4F, 0x77);
  EXPECT_TRUE(gsu->line_valid[4]);
  superfx_write(gsu, 0x3034, 0x00);
  EXPECT_FALSE(gsu->line_valid[0]) << "a PBR write empties the cache";
}

TEST_F(Gsu, RomBufferWaitsOnlyForTheCyclesLeft) {
  superfx_write(gsu, 0x3039, 0x01); // 21 MHz: a bus cycle is 5
  rom[0x1234] = 0x9A;
  superfx_write(gsu, 0x301C, 0x34);
  superfx_write(gsu, 0x301D, 0x92); // R14 = $9234: ROM offset $1234
  EXPECT_EQ(gsu->rom_countdown, 5u);
  int64_t b = gsu->budget;
  EXPECT_EQ(superfx_rom_buffer_read(gsu), 0x9A);
  EXPECT_EQ(b - gsu->budget, 5) << "right after the R14 write: the whole read";
  superfx_rom_buffer_start(gsu);
  superfx_tick(gsu, 5);
  b = gsu->budget;
  EXPECT_EQ(superfx_rom_buffer_read(gsu), 0x9A);
  EXPECT_EQ(b - gsu->budget, 0) << "after that many cycles: no wait";
}

TEST_F(Gsu, ExecutingFromRamFinishesThePendingWrite) {
  superfx_ram_write_queue(gsu, 0x0040, 0x5E);
  gsu->pbr = 0x70;
  gsu->cbr = 0x0000;
  int64_t b = gsu->budget;
  superfx_fetch(gsu, 0x1000); // outside the cache: from the bus
  EXPECT_EQ(ram[0x40], 0x5E);
  EXPECT_EQ(b - gsu->budget, 6 + 6) << "the write's cycles, then the fetch's";
}

TEST_F(Gsu, SnesSideIsShutOutWhileTheGsuOwnsRomAndRam) {
  rom[0x7FEA] = 0x11;
  ram[5] = 0x22;
  superfx_write(gsu, 0x303A, 0x18);
  EXPECT_EQ(superfx_rom_read(gsu, 0x7FEA), 0x11) << "stopped: plain ROM";
  gsu->sfr |= FX_GO;
  EXPECT_EQ(superfx_rom_read(gsu, 0x7FEA), 8);
  EXPECT_EQ(superfx_rom_read(gsu, 0x7FEB), 1) << "the vector reads $0108";
  EXPECT_EQ(superfx_ram_read(gsu, 5, 0x00), 0x00) << "RAM gives the open-bus argument";
  superfx_ram_write(gsu, 6, 0x33);
  EXPECT_EQ(ram[6], 0x33) << "SNES writes land whatever the GSU does";
  superfx_write(gsu, 0x303A, 0x00);
  EXPECT_EQ(superfx_ram_read(gsu, 5, 0x00), 0x22);
}

TEST(GsuSizes, OffsetsWrapModuloTheRealSize) {
  std::vector<uint8_t> rom(0x30000), ram(100000);
  for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i >> 15);
  SuperFxState *gsu = superfx_new(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
  ASSERT_NE(gsu, nullptr);
  superfx_ram_write(gsu, 100000 + 7, 0x44);
  EXPECT_EQ(ram[7], 0x44);
  EXPECT_EQ(superfx_ram_read(gsu, 0x1FFFF, 0), ram[0x1FFFF % 100000]);
  EXPECT_EQ(superfx_rom_read(gsu, 0x38000), 1) << "$38000 wraps to $8000 in a 192 KiB ROM";
  EXPECT_EQ(superfx_bus_read(gsu, 0x438000), 1);
  superfx_free(gsu);
}

TEST(GsuSizes, ABoardWithoutRamIsRefused) {
  std::vector<uint8_t> rom(0x8000);
  testing::internal::CaptureStdout();
  SuperFxState *gsu = superfx_new(rom.data(), (uint32_t)rom.size(), nullptr, 0);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gsu, nullptr);
  EXPECT_NE(said.find("without cartridge RAM"), std::string::npos);
}

TEST_F(Gsu, SaveBlockRoundTrips) {
  load({0x02, 0xD1, 0x05, 0xFD, 0x01});
  run(777);
  gsu->colr = 0x3C;
  gsu->pixel[0].key = 0x0123;
  gsu->pixel[0].mask = 0x81;
  TestMemSerializer saved;
  superfx_serialize(gsu, saved.ser());
  ASSERT_EQ(saved.bytes.size(), 696u);
  EXPECT_EQ(saved.bytes[80], gsu->pipeline);
  SuperFxState copy = *gsu;
  run(5000);
  gsu->colr = 0;
  gsu->pixel[0].mask = 0;
  TestMemSerializer loading;
  loading.bytes = saved.bytes;
  loading.rewind_for_load();
  superfx_serialize(gsu, loading.ser());
  EXPECT_FALSE(loading.error);
  EXPECT_EQ(memcmp(gsu->r, copy.r, sizeof copy.r), 0);
  EXPECT_EQ(gsu->sfr, copy.sfr);
  EXPECT_EQ(gsu->colr, 0x3C);
  EXPECT_EQ(gsu->pixel[0].mask, 0x81);
  EXPECT_EQ(gsu->budget, copy.budget);
  EXPECT_EQ(memcmp(gsu->cache, copy.cache, 512), 0);
  TestMemSerializer again;
  superfx_serialize(gsu, again.ser());
  saved.bytes.resize(672), again.bytes.resize(672);
  EXPECT_EQ(again.bytes, saved.bytes);
}

}  // namespace
