/*
 * Checks the console's master clock: how steps move the beam, where they stop for an interrupt,
 * and which flags, DMA charges and HDMA transfers happen on the way. A line is 1364 master cycles
 * and a frame 262 lines, 357368 in all, and most expected values are built from these. Tests set
 * registers first, then place the beam, then step and compare h, v and the flags. A step may
 * return less than it was asked for, because it ends where an IRQ rises. Several switches and
 * hooks are global to the process, so the tests that change them put them back.
 */
#include <gtest/gtest.h>

#include "machine.h"
#include "ppu/ppu.h"

namespace {

struct Timing : ::testing::Test {
  TestMachine m;
  // Shortcut into m, which must be declared first because members are initialized in order of
  // declaration.
  SnesState *s = m.snes;
};

// 357368 is a multiple of 8, so the loop ends exactly on the frame boundary after 44671 steps,
// with no overshoot to hide a lost or doubled cycle.
TEST_F(Timing, WholeFrameOfSmallStepsReturnsToOrigin) {
  uint64_t total = 0;
  while (total < SNES_MASTER_PER_FRAME) total += snes_run_cycles(s, 8);
  EXPECT_EQ(total, 357368u);
  EXPECT_EQ(s->master_cycles, 357368u);
  EXPECT_EQ(s->h, 0);
  EXPECT_EQ(s->v, 0);
  EXPECT_EQ(s->nmi_flag, 0);
  EXPECT_EQ(s->vblank, 0);
}

// The first step crosses a whole vblank at once, so the NMI flag has to rise and drop again inside
// it. The steps after it stop on either side of the rise.
TEST_F(Timing, OneFrameStepAndVblankEntry) {
  EXPECT_EQ(snes_timing_step(s, SNES_MASTER_PER_FRAME, 1), 357368u);
  EXPECT_EQ(s->h, 0);
  EXPECT_EQ(s->v, 0);
  EXPECT_EQ(s->nmi_flag, 0);

  EXPECT_EQ(snes_timing_step(s, 225 * 1364, 1), 225u * 1364);
  EXPECT_EQ(s->v, 225);
  EXPECT_EQ(s->h, 0);
  EXPECT_EQ(s->vblank, 1);
  EXPECT_EQ(s->nmi_flag, 0);  // the NMI flag rises 6 master cycles into the line
  EXPECT_EQ(snes_timing_step(s, 5, 1), 5u);
  EXPECT_EQ(s->nmi_flag, 0);
  EXPECT_EQ(snes_timing_step(s, 1, 1), 1u);
  EXPECT_EQ(s->nmi_flag, 1);
}

struct IrqCase {
  const char *name;
  uint8_t nmitimen;
  uint16_t htime, vtime;
  uint16_t start_h, start_v;
  // The length requested; consumed is smaller when the IRQ point comes first, and equal to it when
  // no point is reached.
  uint32_t ask;
  uint32_t consumed;  // what the step returns
  uint16_t end_h, end_v;
  uint8_t timeup;
};

// Lets the test framework print a row by its name instead of dumping the bytes of the struct.
void PrintTo(const IrqCase &c, std::ostream *os) { *os << c.name; }

class IrqPoints : public ::testing::TestWithParam<IrqCase> {};

// The 9-bit compare values go in as a low and a high byte, and the enable is written last, when
// both are complete. The beam is placed after the writes so that the step starts exactly at the
// row's position.
TEST_P(IrqPoints, StepStopsAtThePoint) {
  const IrqCase &c = GetParam();
  TestMachine m;
  SnesState *s = m.snes;
  snes_write_cpu_reg(s, 0x4207, c.htime & 0xFF);
  snes_write_cpu_reg(s, 0x4208, c.htime >> 8);
  snes_write_cpu_reg(s, 0x4209, c.vtime & 0xFF);
  snes_write_cpu_reg(s, 0x420A, c.vtime >> 8);
  snes_write_cpu_reg(s, 0x4200, c.nmitimen);
  m.place(c.start_h, c.start_v);
  EXPECT_EQ(snes_timing_step(s, c.ask, 1), c.consumed) << c.name;
  EXPECT_EQ(s->h, c.end_h) << c.name;
  EXPECT_EQ(s->v, c.end_v) << c.name;
  EXPECT_EQ(s->timeup, c.timeup) << c.name;
}

// An H-IRQ point is the start of the dot plus 18: HTIME 100 gives 400 + 18 = 418. Past the long
// dots the start shifts: dot 324 begins at 1298, giving 1316, and dot 330 at 1324, giving 1342.
// Dot 339 gives 1378, which is 14 on the next line. HTIME 0 and V-only IRQs use 14. The tests are
// named by index because the row names contain spaces, which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Table, IrqPoints,
    ::testing::Values(
        IrqCase{"h-irq 18 cycles into the htime dot", 0x10, 100, 0x1FF, 0, 0, 2000, 418, 418, 0, 1},
        IrqCase{"h-irq already past this line fires next line", 0x10, 100, 0x1FF, 418, 0, 2000, 1364,
                418, 1, 1},
        IrqCase{"htime 324 starts after the long dot 323", 0x10, 324, 0x1FF, 0, 0, 2000, 1316, 1316,
                0, 1},
        IrqCase{"htime 330 starts after both long dots", 0x10, 330, 0x1FF, 0, 0, 2000, 1342, 1342, 0,
                1},
        IrqCase{"htime 339 rises early in the next line", 0x10, 339, 0x1FF, 0, 0, 2000, 14, 14, 0, 1},
        IrqCase{"htime 339 on line vtime rises on the line after", 0x30, 339, 3, 0, 0, 357368,
                4 * 1364 + 14, 14, 4, 1},
        IrqCase{"htime 340 never fires", 0x10, 340, 0x1FF, 0, 0, 5000, 5000, 5000 - 3 * 1364, 3, 0},
        IrqCase{"htime 341 never fires", 0x10, 341, 0x1FF, 0, 0, 5000, 5000, 5000 - 3 * 1364,
                3, 0},
        IrqCase{"v-irq 14 cycles into line vtime", 0x20, 0x1FF, 5, 0, 0, 20000, 5 * 1364 + 14, 14, 5, 1},
        IrqCase{"h-irq at htime 0 is 14 cycles into the line", 0x10, 0, 0x1FF, 20, 0, 2000, 1358, 14,
                1, 1},
        IrqCase{"vtime 300 never fires", 0x20, 0x1FF, 300, 0, 0, 357368, 357368, 0, 0, 0},
        IrqCase{"h and v irq need the line", 0x30, 10, 3, 0, 0, 357368, 3 * 1364 + 58, 58, 3,
                1},
        IrqCase{"no irq enabled", 0x00, 10, 3, 0, 0, 4000, 4000, 4000 - 2 * 1364, 2, 0}),
    [](const auto &info) { return std::to_string(info.index); });

TEST_F(Timing, IrqDoesNotRefireOnSameLineAndCountsOnce) {
  snes_write_cpu_reg(s, 0x4207, 100);
  snes_write_cpu_reg(s, 0x4208, 0);
  snes_write_cpu_reg(s, 0x4200, 0x10);
  EXPECT_EQ(snes_timing_step(s, 2000, 1), 418u);
  // Moves beyond the window in which a read leaves the flag set, so the first read below clears it
  // and the second sees 0.
  snes_catch_up(s, 418 + SNES_FLAG_HOLD);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4211), 0x80);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4211), 0x00);
  EXPECT_EQ(snes_timing_step(s, 500, 1), 500u);
  EXPECT_EQ(s->timeup, 0);
  // The point was passed and served once. Going further along the same line must count neither as
  // another IRQ nor as a missed one.
  EXPECT_EQ(s->irqs_fired, 1);
  EXPECT_EQ(s->missed_irqs, 0);
}

// TIMEUP is seen at 418 (HTIME 100); a $4211 read taking its byte there or 2 master cycles
// later (its access ending 0..3 cycles past the point) sees the flag and leaves it set, one
// 4 cycles later clears it.
TEST_F(Timing, TimeupReadInTheDotTheFlagRisesLeavesItSet) {
  struct Case {
    uint32_t after; // master cycles past the rise
    uint8_t kept;
  } cases[] = {{0, 1}, {3, 1}, {4, 0}, {50, 0}};
  for (const Case &c : cases) {
    TestMachine m;
    snes_write_cpu_reg(m.snes, 0x4207, 100);
    snes_write_cpu_reg(m.snes, 0x4208, 0);
    snes_write_cpu_reg(m.snes, 0x4200, 0x10);
    snes_catch_up(m.snes, 10000); // stops where the flag rises
    ASSERT_EQ(m.snes->master_cycles, 418u);
    snes_catch_up(m.snes, 418 + c.after);
    // The value read is 0x80 in each case; the delay decides only whether the flag survives the
    // read.
    EXPECT_EQ(snes_read_cpu_reg(m.snes, 0x4211), 0x80) << c.after;
    EXPECT_EQ(m.snes->timeup, c.kept) << c.after;
  }
}

// The CPU's NMI input takes the rise of vblank's flag with the enable: the flag rising with
// NMI on, or NMI turned on with the flag up, raises the latch; nothing else does.
TEST_F(Timing, NmiLatchRisesWithTheFlagAndTheEnableTogether) {
  struct Case {
    const char *what;
    uint8_t before, flag, write;
    uint8_t latch;
  } cases[] = {
      {"enabled with the flag up", 0x00, 1, 0x80, 1},
      {"enabled with the flag down", 0x00, 0, 0x80, 0},
      {"written again while on", 0x80, 1, 0x80, 0},
      {"turned off", 0x80, 1, 0x00, 0},
  };
  for (const Case &c : cases) {
    TestMachine m;
    snes_write_cpu_reg(m.snes, 0x4200, c.before);
    m.snes->nmi_flag = c.flag;
    // A marker value: line_rise must equal 777, showing that the latch is stamped with the time of
    // the register write.
    m.snes->master_cycles = 777;
    snes_write_cpu_reg(m.snes, 0x4200, c.write);
    EXPECT_EQ(m.snes->nmi_latch, c.latch) << c.what;
    if (c.latch) {
      EXPECT_EQ(m.snes->line_rise, 777u) << c.what;
    }
  }
  // The same rule with a real vblank. One cycle before the rise neither flag nor latch is set; at
  // the rise the flag goes up regardless, and the latch only if NMI is enabled.
  for (uint8_t enable : {0x00, 0x80}) {
    TestMachine m;
    snes_write_cpu_reg(m.snes, 0x4200, enable);
    snes_catch_up(m.snes, 225 * 1364 + 5);
    EXPECT_EQ(m.snes->nmi_flag, 0);
    EXPECT_EQ(m.snes->nmi_latch, 0);
    snes_catch_up(m.snes, 225 * 1364 + 6);
    EXPECT_EQ(m.snes->nmi_flag, 1);
    EXPECT_EQ(m.snes->nmi_latch, enable >> 7) << "vblank's NMI, NMI " << (enable ? "on" : "off");
    if (enable) {
      EXPECT_EQ(m.snes->line_rise, 225u * 1364 + 6);
    }
  }
}

// Dots 323 and 327 take 6 master cycles: the counter latch ($2137) counts them so.
TEST_F(Timing, CounterLatchCountsTheLongDots) {
  struct Case {
    uint16_t h, dot;
  } cases[] = {{0, 0}, {1291, 322}, {1292, 323}, {1297, 323}, {1298, 324}, {1309, 326},
               {1310, 327}, {1315, 327}, {1316, 328}, {1363, 339}};
  // Dot 323 covers 1292 to 1297 and dot 327 covers 1310 to 1315, six positions each, so the rows
  // test the first and last position around both. The second check makes snes_dot_start the exact
  // inverse of the latch.
  for (const Case &c : cases) {
    m.place(c.h, 20);
    ppu_read(g_ppu, 0x37);
    EXPECT_EQ(g_ppu->hcount_latch, c.dot) << c.h;
    EXPECT_TRUE(snes_dot_start(c.dot) <= c.h && c.h < snes_dot_start(c.dot + 1)) << c.h;
  }
}

// 59 steps of 7 reach 413, and the next one must stop after 5 to land on 418. The sum uses the
// returned counts, which is why it comes out exact.
TEST_F(Timing, SmallStepsStopAtTheSameIrqPointAsOneLargeStep) {
  snes_write_cpu_reg(s, 0x4207, 100);
  snes_write_cpu_reg(s, 0x4208, 0);
  snes_write_cpu_reg(s, 0x4200, 0x10);
  uint64_t total = 0;
  while (!s->timeup) total += snes_run_cycles(s, 7);
  EXPECT_EQ(total, 418u);
  EXPECT_EQ(s->h, 418);
  EXPECT_EQ(s->v, 0);
}

TEST_F(Timing, IrqTimingSwitchSuppressesIrqs) {
  snes_write_cpu_reg(s, 0x4207, 100);
  snes_write_cpu_reg(s, 0x4200, 0x10);
  // The switch takes no machine: it applies to the whole process. It has to be turned on again
  // before the test ends, or later tests would get no IRQs.
  snes_set_irq_timing(false);
  EXPECT_EQ(snes_timing_step(s, 2000, 1), 2000u);
  EXPECT_EQ(s->timeup, 0);
  snes_set_irq_timing(true);
}

// Bits 4 and 5 of $4200 enable the H and V IRQ. With one still on, a pending TIMEUP survives the
// write; with both off it is dropped.
TEST_F(Timing, DisablingBothIrqsClearsTimeup) {
  s->timeup = 1;
  snes_write_cpu_reg(s, 0x4200, 0x10);
  EXPECT_EQ(s->timeup, 1);
  snes_write_cpu_reg(s, 0x4200, 0x00);
  EXPECT_EQ(s->timeup, 0);
}

TEST_F(Timing, NmiFlagAndRdnmiReadClear) {
  snes_catch_up(s, 224 * 1364 + 1363);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x02);
  snes_run_cycles(s, 6);
  EXPECT_EQ(s->v, 225);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x02);
  snes_run_cycles(s, 1);
  // Seen at 225,6; a read taking its byte there or 2 master cycles later leaves the flag
  // set, one 4 cycles later clears it.
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x82);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x82);
  snes_run_cycles(s, 3);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x82);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x82);
  snes_run_cycles(s, 1);
  EXPECT_EQ(s->h, 10);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x82);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x02);
  // in_nmi makes the read report bit 7 even though the flag was just cleared, and the read
  // consumes it.
  s->in_nmi = 1;
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4210), 0x82);
  EXPECT_EQ(s->in_nmi, 0);
  // Unread, the flag drops at the end of line 261.
  snes_timing_step(s, 37 * 1364 + 225 * 1364, 1);
  EXPECT_EQ(s->v, 225);
  snes_timing_step(s, 36 * 1364, 1);
  EXPECT_EQ(s->nmi_flag, 1);
  snes_timing_step(s, 1364, 1);
  EXPECT_EQ(s->v, 0);
  EXPECT_EQ(s->nmi_flag, 0);
}

TEST_F(Timing, AutoJoypadBusyWindowInHvbjoy) {
  snes_write_cpu_reg(s, 0x4200, 0x01);
  snes_timing_step(s, 225 * 1364, 1);
  EXPECT_EQ(s->autojoy_busy, 0);  // the read starts with the first chunk of line 225
  snes_timing_step(s, 100, 1);
  EXPECT_EQ(s->autojoy_busy, 4224 - 100);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4212) & 0x81, 0x81);  // vblank and busy
  EXPECT_EQ(s->h, 164);                                    // the read nudged the beam
  // 100 + 64 + 4060 is 4224, the full busy time: the 64 cycles by which the register read moved
  // the beam count towards it.
  snes_timing_step(s, 4224 - 164, 1);
  EXPECT_EQ(s->autojoy_busy, 0);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4212) & 0x01, 0);
  // Clearing the enable also zeroes a running count.
  TestMachine m2;
  snes_write_cpu_reg(m2.snes, 0x4200, 0x01);
  snes_timing_step(m2.snes, 225 * 1364 + 10, 1);
  EXPECT_GT(m2.snes->autojoy_busy, 0);
  snes_write_cpu_reg(m2.snes, 0x4200, 0x00);
  EXPECT_EQ(m2.snes->autojoy_busy, 0);
}

// The request is for 2000 cycles but the V-IRQ ends the step at 14. The busy count must fall by
// the 14 that ran, not by the 2000 that were asked for.
TEST_F(Timing, IrqInsideAChunkChargesTheAutoJoypadCountOnlyWhatRan) {
  snes_write_cpu_reg(s, 0x4209, 225);
  snes_write_cpu_reg(s, 0x420A, 0);
  snes_write_cpu_reg(s, 0x4200, 0x21);  // V-IRQ at line 225 and auto-joypad
  m.place(0, 225);
  EXPECT_EQ(snes_timing_step(s, 2000, 1), 14u);
  EXPECT_EQ(s->timeup, 1);
  EXPECT_EQ(s->autojoy_busy, 4224 - 14);
}

// A $4212 read moves the beam on by 64 cycles but leaves master_cycles alone, so a polling loop
// makes progress on the line without being charged on the clock.
TEST_F(Timing, HvbjoyHblankBitAndBridgeSkip) {
  m.place(1000, 10);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4212), 0x40);  // advanced to 1064
  EXPECT_EQ(s->master_cycles, 0u);                // the counter does not move
  m.place(0, 10);
  EXPECT_EQ(snes_read_cpu_reg(s, 0x4212), 0x00);
  EXPECT_EQ(s->h, 64);
}

TEST_F(Timing, HdmaRunsAtItsPointUnlessOffInCpuPass) {
  // Channel 0: direct HDMA mode 0 into the work-RAM port, table in battery RAM.
  m.battery_board();
  // The table is a line count of 1, one data byte and a zero that ends it. The channel points at
  // $70:1000 and writes to $2180.
  m.write(0x701000, 0x01);  // one line
  m.write(0x701001, 0xAB);
  m.write(0x701002, 0x00);
  dma_write_reg(s->dma, 0x4300, 0x00);
  dma_write_reg(s->dma, 0x4301, 0x80);
  dma_write_reg(s->dma, 0x4302, 0x00);
  dma_write_reg(s->dma, 0x4303, 0x10);
  dma_write_reg(s->dma, 0x4304, 0x70);
  snes_write_cpu_reg(s, 0x420C, 0x01);
  EXPECT_EQ(g_hdmaen_last, 0x01);
  s->wram_port_addr = 0x2000;
  m.place(0, 10);
  snes_set_hdma_in_cpu_pass(s, false);
  EXPECT_EQ(snes_timing_step(s, 2000, 1), 2000u);
  EXPECT_EQ(s->wram_port_addr, 0x2000u);  // pending start, no HDMA at all with it off
  m.place(0, 10);
  snes_set_hdma_in_cpu_pass(s, true);
  // From h = 0 this reaches the HDMA point at 1024. The first point after enabling only starts the
  // table, so the byte arrives one line later and moves the port address by one.
  EXPECT_EQ(snes_timing_step(s, 1024, 1), 1024u);
  EXPECT_EQ(s->h, 1024);
  EXPECT_EQ(s->wram_port_addr, 0x2000u);  // first line after enabling starts the table
  snes_timing_step(s, 1364, 1);
  EXPECT_EQ(s->wram_port_addr, 0x2001u);
  EXPECT_EQ(m.ram[0x2000], 0xAB);
}

// The hook is a plain function with no context argument, so what it sees is kept in globals. Each
// call overwrites the previous position.
static uint16_t g_seen_h, g_seen_v;
static void beam_hook(uint32_t, uint8_t, const char *) {
  g_seen_h = g_snes->h;
  g_seen_v = g_snes->v;
}

TEST_F(Timing, HdmaSeesTheBeamAtItsPoint) {
  m.battery_board();
  m.write(0x701000, 0x7F);  // a long run of single-byte transfers
  dma_write_reg(s->dma, 0x4300, 0x00);
  dma_write_reg(s->dma, 0x4301, 0x80);
  dma_write_reg(s->dma, 0x4302, 0x00);
  dma_write_reg(s->dma, 0x4303, 0x10);
  dma_write_reg(s->dma, 0x4304, 0x70);
  snes_write_cpu_reg(s, 0x420C, 0x01);
  // Starts the table up front, so the first point reached already transfers a byte.
  hdma_init_frame(s->dma);
  s->wram_port_addr = 0x4000;
  snes_set_wram_write_hook(beam_hook);
  m.place(1100, 9);  // past this line's point: the next one is line 10's
  snes_timing_step(s, 2000, 1);
  snes_set_wram_write_hook(nullptr);
  EXPECT_EQ(s->wram_port_addr, 0x4001u);
  EXPECT_EQ(g_seen_v, 10);
  EXPECT_EQ(g_seen_h, 1024);
}

// 100 + n is 4294967345, just over the 32-bit limit, and would wrap to 49. Both the step and the
// expected position therefore need 64-bit sums.
TEST_F(Timing, HugeStepsDoNotWrapTheBeamArithmetic) {
  const uint32_t n = 0xFFFFFFFFu - 50;
  m.place(100, 0);
  EXPECT_EQ(snes_timing_step(s, n, 1), n);
  uint64_t at = (100 + (uint64_t)n) % SNES_MASTER_PER_FRAME;
  EXPECT_EQ(s->v, at / 1364);
  EXPECT_EQ(s->h, at % 1364);
}

// 5000 cycles are three whole lines and 908 more. Later parts continue from this state, so their
// order matters.
TEST_F(Timing, CatchUp) {
  snes_catch_up(s, 5000);
  EXPECT_EQ(s->master_cycles, 5000u);
  EXPECT_EQ(s->v, 3);
  EXPECT_EQ(s->h, 5000 - 3 * 1364);
  // Below the counter: the machine's time never runs back, and the call counts as a fault.
  uint32_t faults = s->clock_faults;
  snes_catch_up(s, 100);
  EXPECT_EQ(s->master_cycles, 5000u);
  EXPECT_EQ(s->v, 3);
  EXPECT_EQ(s->h, 5000 - 3 * 1364);
  EXPECT_EQ(s->clock_faults, faults + 1);
  // An IRQ point stops the catch-up short of its target.
  snes_write_cpu_reg(s, 0x4209, 5);
  snes_write_cpu_reg(s, 0x420A, 0);
  snes_write_cpu_reg(s, 0x4200, 0x20);
  snes_catch_up(s, 5000 + 357368);
  EXPECT_EQ(s->v, 5);
  EXPECT_EQ(s->h, 14);
  EXPECT_EQ(s->timeup, 1);
  // Stopping at the IRQ means that one call may not reach its target; a caller has to compare
  // master_cycles to find out.
  EXPECT_LT(s->master_cycles, 5000u + 357368);
}

struct UntilLineCase {
  uint16_t h, v;
  int line;
  uint32_t expected;
};

TEST(TimingTables, CyclesUntilLine) {
  const UntilLineCase cases[] = {
      {0, 10, 10, 0},
      {1, 10, 10, 262 * 1364 - 1},
      {0, 0, 225, 225 * 1364},
      {100, 224, 225, 1364 - 100},
      {0, 10, 262, 0},
      {0, 10, 5, (262 - 5) * 1364},
  };
  for (const auto &c : cases) {
    TestMachine m;
    m.place(c.h, c.v);
    EXPECT_EQ(snes_cycles_until_line(m.snes, c.line), c.expected)
        << "h=" << c.h << " v=" << c.v << " line=" << c.line;
  }
}

struct UntilIrqCase {
  uint8_t nmitimen;
  uint16_t htime, vtime, h, v;
  uint8_t timeup;
  uint32_t expected;
};

// The result is one less than the position where a step sees the flag: 417 for 418, 13 for 14, 57
// for 58. Zero stands for no IRQ to wait for, whether disabled, out of range or already pending.
TEST(TimingTables, CyclesUntilIrq) {
  const UntilIrqCase cases[] = {
      {0x00, 100, 5, 0, 0, 0, 0},                         // nothing enabled
      {0x10, 100, 0x1FF, 0, 0, 0, 417},                   // H only, ahead
      {0x10, 100, 0x1FF, 500, 0, 0, 417 - 500 + 1364},    // H only, behind
      {0x10, 339, 0x1FF, 100, 0, 0, 13 - 100 + 1364},     // HTIME 339: early in the next line
      {0x30, 339, 5, 100, 5, 0, 1364 + 13 - 100},         // ... of the line after VTIME
      {0x10, 340, 0x1FF, 0, 0, 0, 0},                     // HTIME past the line's last dot
      {0x10, 341, 0x1FF, 0, 0, 0, 0},
      {0x20, 0x1FF, 300, 0, 0, 0, 0},                     // VTIME beyond the frame
      {0x20, 0x1FF, 5, 10, 2, 0, 3 * 1364 + 13 - 10},     // V only, ahead
      {0x20, 0x1FF, 5, 10, 7, 0, (5 - 7 + 262) * 1364 + 13 - 10},
      {0x20, 0x1FF, 5, 10, 5, 0, 3},                      // V only, on the line before its point
      {0x20, 0x1FF, 5, 20, 5, 0, 262 * 1364 + 13 - 20},   // V only, on the line past it
      {0x30, 10, 5, 0, 5, 0, 57},                         // H and V, on the line
      {0x10, 100, 0x1FF, 0, 0, 1, 0},                     // TIMEUP pending
  };
  for (const auto &c : cases) {
    TestMachine m;
    SnesState *s = m.snes;
    s->htime = c.htime;
    s->vtime = c.vtime;
    snes_write_cpu_reg(s, 0x4200, c.nmitimen);
    // Set after the $4200 write, since a write that enables neither IRQ clears TIMEUP.
    s->timeup = c.timeup;
    m.place(c.h, c.v);
    EXPECT_EQ(snes_cycles_until_irq(s), c.expected)
        << "en=" << int(c.nmitimen) << " htime=" << c.htime << " vtime=" << c.vtime
        << " h=" << c.h << " v=" << c.v;
  }
}

// A size of 0 means 65536 bytes. At 8 cycles a byte that is 524288, plus 8 for the channel and 12
// for the transfer as a whole. Asking for the cost leaves the clock alone, while writing $420B
// charges it, 12 cycles even with no channel selected.
TEST_F(Timing, DmaCostOfMdmaen) {
  dma_write_reg(s->dma, 0x4305, 0);
  dma_write_reg(s->dma, 0x4306, 0);
  dma_write_reg(s->dma, 0x4300, 0x80);  // B to A: from the work-RAM port
  dma_write_reg(s->dma, 0x4301, 0x80);
  dma_write_reg(s->dma, 0x4304, 0x7F);
  EXPECT_EQ(snes_dma_cost(s, 0x01), 12u + 8 + 524288);
  EXPECT_EQ(snes_dma_cost(s, 0x00), 12u);
  snes_write_cpu_reg(s, 0x420B, 0x00);
  EXPECT_EQ(s->master_cycles, 12u);
  snes_write_cpu_reg(s, 0x420B, 0x01);
  EXPECT_EQ(s->master_cycles, 12u + 524308);
  EXPECT_EQ(s->h, (12 + 524308) % 1364);
}

static uint32_t g_hooked;
static void cost_hook(SnesState *, uint32_t cycles) { g_hooked += cycles; }

// Channel 1 moves 16 bytes, so the hook must receive 12 + 8 + 128 = 148. The clock stays at 0,
// which shows that the hook replaces the normal charge instead of adding to it. The hook is global
// and is removed at the end.
TEST_F(Timing, DmaCostHookTakesOverTheCharge) {
  g_hooked = 0;
  snes_set_dma_cost_hook(cost_hook);
  dma_write_reg(s->dma, 0x4315, 0x10);
  dma_write_reg(s->dma, 0x4316, 0x00);
  dma_write_reg(s->dma, 0x4311, 0x80);
  dma_write_reg(s->dma, 0x4314, 0x7E);
  dma_write_reg(s->dma, 0x4310, 0x00);
  snes_write_cpu_reg(s, 0x420B, 0x02);
  EXPECT_EQ(g_hooked, 12u + 8 + 8 * 16);
  EXPECT_EQ(s->master_cycles, 0u);
  snes_set_dma_cost_hook(nullptr);
}

TEST_F(Timing, ApuDebtIsCappedAndKeepsItsFraction) {
  s->apu_debt = 25000;
  EXPECT_EQ(snes_apu_catch_up(s), 0.0);
  // Three whole cycles are run and the half is carried to the next call, so repeated small debts
  // do not lose time. 0.5 is exact in binary, which allows the plain equality.
  s->apu_debt = 3.5;
  EXPECT_EQ(snes_apu_catch_up(s), 0.5);
  EXPECT_EQ(s->apu_debt, 0.5);
}

// The flag decides only whether work RAM is cleared. Registers return to their reset values either
// way, and the master clock runs on. The math registers agree with each other: 0xFF * 0xFF is
// 0xFE01, and 0xFFFF / 0xFF is 0x0101.
TEST_F(Timing, ResetKeepsOrClearsRam) {
  m.ram[5] = 0x77;
  s->master_cycles = 1234;
  snes_write_cpu_reg(s, 0x4207, 0x10);
  snes_machine_reset(s, false);
  EXPECT_EQ(m.ram[5], 0x77);
  EXPECT_EQ(s->htime, 0x1FF);
  EXPECT_EQ(s->vtime, 0x1FF);
  EXPECT_EQ(s->master_cycles, 1234u);
  EXPECT_EQ(s->rdmpy, 0xFE01);
  EXPECT_EQ(s->rddiv, 0x0101);
  EXPECT_EQ(s->wrdiv, 0xFFFF);
  EXPECT_EQ(s->wrmpya, 0xFF);
  snes_machine_reset(s, true);
  EXPECT_EQ(m.ram[5], 0x00);
}

TEST_F(Timing, SilentFrameAndLateVtimeDiagnostics) {
  snes_write_cpu_reg(s, 0x4209, 0x10);
  snes_write_cpu_reg(s, 0x420A, 0x01);  // VTIME 272: never reached
  snes_write_cpu_reg(s, 0x4200, 0x20);
  // A full frame with an IRQ enabled and none fired counts as silent, and the VTIME responsible is
  // recorded.
  snes_timing_step(s, SNES_MASTER_PER_FRAME, 1);
  EXPECT_EQ(s->silent_frames, 1);
  EXPECT_EQ(s->silent_vtime, 0x110);
  m.place(0, 100);
  snes_write_cpu_reg(s, 0x420A, 0x00);
  snes_write_cpu_reg(s, 0x4209, 50);
  EXPECT_EQ(s->late_vtime_writes, 1);
  EXPECT_EQ(s->late_vtime_value, 50);
  EXPECT_EQ(s->late_vtime_line, 100);
}

TEST_F(Timing, MissedIrqRecordedOncePerKey) {
  snes_write_cpu_reg(s, 0x4207, 10);
  snes_write_cpu_reg(s, 0x4208, 0);
  snes_write_cpu_reg(s, 0x4209, 3);
  snes_write_cpu_reg(s, 0x420A, 0);
  snes_write_cpu_reg(s, 0x4200, 0x30);
  m.place(100, 3);
  snes_timing_step(s, 10, 1);
  snes_timing_step(s, 10, 1);
  EXPECT_EQ(s->missed_irqs, 1);
  EXPECT_EQ(s->missed_line, 3);
  EXPECT_EQ(s->missed_lateness, 43);
  EXPECT_EQ(s->last_missed_key, 57u + 3 * 65536);
}

}  // namespace
