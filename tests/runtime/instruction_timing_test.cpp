// Interrupts and the interrupt registers within the instruction: short programs in work RAM
// run through the bridge from a beam position chosen to the master cycle. The CPU samples
// its interrupt lines before each instruction's last cycle; the interrupt registers, MDMAEN
// and the VRAM data port act at their own access's cycle, the counter latch where its read
// takes the byte; a general DMA runs from the end of the $420B write, and VRAM takes its
// bytes by their own time.
#include <stdint.h>

#include <functional>
#include <vector>

#include "console/bus.h"
#include "console/dma.h"
#include "console/snes.h"
#include "runtime_fixture.h"

namespace {

const uint32_t kCode = 0x7E2000;
const uint16_t kHtime = 100;                               // HTIME of the H-IRQ cases
const uint32_t kPoint = 4 * kHtime + 17; // the cycle its TIMEUP rises in: seen from 4 * HTIME + 18

struct InstructionTiming : RuntimeFixture {
  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_TRUE(start("hello.sfc"));
    native8();
    g_cpu_state.pb = 0x7E;
    g_cpu_state.master_clock = 100000;
  }
  // The program at $7E:2000.
  void code(const std::vector<uint8_t> &bytes) {
    for (size_t k = 0; k < bytes.size(); k++) g_ram[0x2000 + k] = bytes[k];
  }
  // The beam at (h, v) with the machine at the CPU's clock and no refresh due for a line.
  void place(uint16_t h, uint16_t v) {
    g_snes->h = h;
    g_snes->v = v;
    g_snes->master_cycles = g_cpu_state.master_clock;
    dram_refresh_set(0, g_cpu_state.master_clock);
  }
  void h_irq(uint16_t htime, bool on) {
    snes_write_cpu_reg(g_snes, 0x4207, (uint8_t)htime);
    snes_write_cpu_reg(g_snes, 0x4208, (uint8_t)(htime >> 8));
    snes_write_cpu_reg(g_snes, 0x4200, on ? 0x10 : 0x00);
  }
  // Runs the program for up to that many master cycles; the offset of the resume PC.
  uint32_t run(uint64_t cycles) {
    ibr_set_deadline(g_cpu_state.master_clock + cycles);
    interp_bridge_run_main(&g_cpu_state, kCode);
    ibr_set_deadline(0);
    return ibr_resume_pc() - kCode;
  }
  // Each case (named by its what) from a fresh machine, at every CPU speed of the race
  // overclock and through the lean and the full run loop: one_case(case, speed).
  template <class Cases, class F> void every_speed_and_loop(const Cases &cases, F one_case) {
    for (uint32_t speed : kCpuSpeeds)
      for (bool full : {false, true})
        for (const auto &c : cases) {
          SCOPED_TRACE(testing::Message() << c.what << (full ? ", full loop, " : ", lean loop, ") << speed << "%");
          ibr_set_full_loop(full);
          SetUp();
          g_cpu_speed_percent = speed;
          one_case(c, speed);
        }
    g_cpu_speed_percent = 100;
    ibr_set_full_loop(false);
  }
};

// Channel 0: 100 bytes from $7E:3000 to OAM, 820 master cycles.
void arm_dma(void) {
  const uint8_t regs[] = {0x00, 0x04, 0x00, 0x30, 0x7E, 100, 0};
  for (int i = 0; i < 7; i++) dma_write_reg(g_snes->dma, (uint16_t)(0x4300 + i), regs[i]);
}

std::vector<uint8_t> repeat(std::vector<uint8_t> unit, int n, std::vector<uint8_t> head = {}) {
  for (int i = 0; i < n; i++) head.insert(head.end(), unit.begin(), unit.end());
  return head;
}

struct SampleCase {
  const char *what;
  std::vector<uint8_t> code;
  bool dma;
  std::function<uint32_t(uint32_t)> rise; // at a CPU speed: master cycles from the program's
                                          // start to the cycle TIMEUP rises in
  uint32_t resume;                        // where the run stops for the IRQ
};

// From work RAM: NOP is its fetch (8) and an internal cycle (6); LDA long four fetches and
// the read (8 each); LDA #, 16 (24 with a 16-bit accumulator); REP, 22; STA $420B, three
// fetches and the write (6), the DMA (820, the machine's time at every CPU speed) after it;
// with a 16-bit accumulator the high byte's write ($420C, 6) follows the DMA. The sample
// comes before an instruction's last cycle, and one that falls within the first CPU cycle
// after a DMA is skipped: the NOP's after a byte written to $420B (its first cycle ends at
// it), the STA's own after a word. At a raised CPU speed each instruction's cycles shrink.
TEST_F(InstructionTiming, TheIrqIsSampledBeforeTheLastCycleOfEachInstruction) {
  const std::vector<uint8_t> nops = repeat({0xEA}, 40);
  const std::vector<uint8_t> loads = repeat({0xAF, 0x00, 0x10, 0x7E}, 10);
  const std::vector<uint8_t> dma = repeat({0xEA}, 20, {0xA9, 0x01, 0x8D, 0x0B, 0x42});
  const std::vector<uint8_t> dma_load = repeat({0xAF, 0x00, 0x10, 0x7E}, 5, {0xA9, 0x01, 0x8D, 0x0B, 0x42});
  const std::vector<uint8_t> dma_word = repeat({0xEA}, 20, {0xC2, 0x20, 0xA9, 0x01, 0x00, 0x8D, 0x0B, 0x42});
  auto nop4 = [](uint32_t s) { return 4 * at_speed(14, s) - at_speed(6, s); };          // the fourth NOP's sample
  auto lda3 = [](uint32_t s) { return 3 * at_speed(40, s) - at_speed(8, s); };          // the third LDA's
  auto write = [](uint32_t s) { return at_speed(16, s) + at_speed(30, s) - at_speed(6, s); }; // before the $420B write
  auto nop_after = [](uint32_t s) {
    return at_speed(16, s) + at_speed(30, s) + 820 + at_speed(14, s) - at_speed(6, s);
  };
  const SampleCase cases[] = {
      {"rises before the fourth NOP's internal cycle: taken after it", nops, false, [&](uint32_t s) { return nop4(s) - 1; }, 4},
      {"rises in the fourth NOP's internal cycle: after the fifth", nops, false, nop4, 5},
      {"rises before the third LDA's read: taken after it", loads, false, [&](uint32_t s) { return lda3(s) - 1; }, 12},
      {"rises in the third LDA's read: after the fourth", loads, false, lda3, 16},
      {"rises before the $420B write: taken after the STA", dma, true, [&](uint32_t s) { return write(s) - 1; }, 5},
      {"rises in the DMA: the NOP after it is not sampled, the next one is", dma, true, [](uint32_t) { return 100u; }, 7},
      {"rises in the NOP after the DMA, before its last cycle: after the next NOP", dma, true,
       [&](uint32_t s) { return nop_after(s) - 1; }, 7},
      {"rises in the DMA: the LDA long after it is sampled", dma_load, true, [](uint32_t) { return 100u; }, 9},
      {"rises in the DMA of a word written to $420B: after the NOP that follows", dma_word, true,
       [](uint32_t) { return 100u; }, 9},
  };
  every_speed_and_loop(cases, [&](const SampleCase &c, uint32_t speed) {
    code(c.code);
    if (c.dma) arm_dma();
    g_cpu_state.i = 0;
    h_irq(kHtime, true);
    const uint32_t from = 10 * SNES_MASTER_PER_LINE + kPoint - c.rise(speed); // the rise on line 10
    place((uint16_t)(from % SNES_MASTER_PER_LINE), (uint16_t)(from / SNES_MASTER_PER_LINE));
    EXPECT_EQ(run(4000), c.resume);
    EXPECT_EQ(g_ibr_last_reason, IBR_IRQ_PENDING);
  });
}

struct PointCase {
  const char *what;
  uint8_t nmitimen;
  uint16_t htime, vtime;
  uint32_t sample; // the master count of the frame where the fourth NOP's internal cycle begins
  uint32_t resume; // where the run stops for the interrupt
};

// Where the CPU sees each interrupt: an H-IRQ 4 x HTIME + 18 master cycles into its line, a
// V-IRQ alone or HTIME 0 at 14, vblank's NMI 6 into line 225; each line rises in the cycle
// before. From a run of NOPs (14 master cycles each at 100%, the last 6 internal), the
// interrupt rising just before the fourth NOP's internal cycle comes after it, rising in
// that cycle, after the fifth. The h100, line, h60 and nmi counts: the cycles they rise in.
TEST_F(InstructionTiming, EachInterruptIsSeenFromItsOwnPoint) {
  const uint32_t h100 = 10 * 1364 + 4 * 100 + 17, line = 10 * 1364 + 13, h60 = 10 * 1364 + 4 * 60 + 17,
                 nmi = 225 * 1364 + 5;
  const PointCase cases[] = {
      {"H-IRQ, HTIME 100, before", 0x10, 100, 0x1FF, h100 + 1, 4}, {"... in", 0x10, 100, 0x1FF, h100, 5},
      {"H-IRQ, HTIME 0, before", 0x10, 0, 0x1FF, line + 1, 4},      {"... in", 0x10, 0, 0x1FF, line, 5},
      {"V-IRQ alone, before", 0x20, 0x1FF, 10, line + 1, 4},        {"... in", 0x20, 0x1FF, 10, line, 5},
      {"H and V IRQ, HTIME 60, before", 0x30, 60, 10, h60 + 1, 4},  {"... in", 0x30, 60, 10, h60, 5},
      {"vblank's NMI, before", 0x80, 0x1FF, 0x1FF, nmi + 1, 4},     {"... in", 0x80, 0x1FF, 0x1FF, nmi, 5},
  };
  const std::vector<uint8_t> nops = repeat({0xEA}, 40);
  every_speed_and_loop(cases, [&](const PointCase &c, uint32_t speed) {
    code(nops);
    g_cpu_state.i = 0;
    snes_write_cpu_reg(g_snes, 0x4207, (uint8_t)c.htime);
    snes_write_cpu_reg(g_snes, 0x4208, (uint8_t)(c.htime >> 8));
    snes_write_cpu_reg(g_snes, 0x4209, (uint8_t)c.vtime);
    snes_write_cpu_reg(g_snes, 0x420A, (uint8_t)(c.vtime >> 8));
    snes_write_cpu_reg(g_snes, 0x4200, c.nmitimen);
    const uint32_t from = c.sample - (4 * at_speed(14, speed) - at_speed(6, speed));
    place((uint16_t)(from % SNES_MASTER_PER_LINE), (uint16_t)(from / SNES_MASTER_PER_LINE));
    EXPECT_EQ(run(4000), c.resume);
    EXPECT_EQ(g_ibr_last_reason, IBR_IRQ_PENDING);
  });
}

TEST_F(InstructionTiming, AnSeiAfterTheDmaKeepsTheIrqRaisedInItOut) {
  code(repeat({0xEA}, 100, {0xA9, 0x01, 0x8D, 0x0B, 0x42, 0x78}));
  arm_dma();
  g_cpu_state.i = 0;
  h_irq(kHtime, true);
  place((uint16_t)(kPoint - 100), 10);
  run(1200);
  EXPECT_EQ(g_ibr_last_reason, IBR_DEADLINE);
  EXPECT_EQ(g_cpu_state.i, 1);
  EXPECT_EQ(g_snes->timeup, 1);
}

struct ClearsICase {
  const char *what;
  std::vector<uint8_t> code; // the instruction, then NOPs
  uint8_t pulled;            // the P that PLP or RTI pulls (8-bit registers, I clear)
  uint8_t i;                 // the I flag the instruction finds
  uint32_t resume;           // where the run stops for the IRQ
};

// TIMEUP stands risen; the run starts at an instruction that clears I, NOPs after it (RTI
// returns to offset 16): its own sample took the I flag it found, so with I set
// the IRQ comes after the NOP that follows it. The rule counts instructions, so it holds at
// every CPU speed.
TEST_F(InstructionTiming, AnIrqLetInByAnInstructionThatClearsIWaitsForTheNextOne) {
  const std::vector<uint8_t> cli = repeat({0xEA}, 30, {0x58});
  const std::vector<uint8_t> rep = repeat({0xEA}, 30, {0xC2, 0x04});
  const std::vector<uint8_t> plp = repeat({0xEA}, 30, {0x28});
  const std::vector<uint8_t> rti = repeat({0xEA}, 30, {0x40});
  const ClearsICase cases[] = {
      {"CLI with I set: the IRQ after the NOP that follows", cli, 0, 1, 2},
      {"CLI with I already clear: the IRQ right after it", cli, 0, 0, 1},
      {"REP #$04 with I set: after the NOP that follows", rep, 0, 1, 3},
      {"REP #$04 with I already clear: right after it", rep, 0, 0, 2},
      {"PLP pulling I clear, I set: after the NOP that follows", plp, 0x30, 1, 2},
      {"PLP pulling I clear, I already clear: right after it", plp, 0x30, 0, 1},
      {"RTI pulling I clear, I set: after the NOP it returns to", rti, 0x30, 1, 17},
      {"RTI pulling I clear, I already clear: right after it", rti, 0x30, 0, 16},
  };
  every_speed_and_loop(cases, [&](const ClearsICase &c, uint32_t) {
    code(c.code);
    const uint8_t frame[] = {c.pulled, 0x10, 0x20, 0x7E}; // P, then RTI's $7E:2010
    for (int k = 0; k < 4; k++) g_ram[0x1FF1 + k] = frame[k];
    g_cpu_state.i = c.i;
    h_irq(kHtime, true);
    place((uint16_t)(kPoint + 40), 10);
    g_snes->timeup = 1;
    EXPECT_EQ(run(1000), c.resume);
    EXPECT_EQ(g_ibr_last_reason, IBR_IRQ_PENDING);
  });
}

struct AccessCase {
  const char *what;
  std::vector<uint8_t> code;
  uint16_t h, v;   // where the run starts at 100%
  uint16_t htime;  // of the H-IRQ, on
  uint16_t a;      // the accumulator the program starts with
  std::function<void()> check;
  uint16_t passes = 0; // how far past an event the run must go through (TIMEUP's rise, the
                       // line's start) the access falls; 0: none
};

// The access of LDA abs and STA abs ends 30 master cycles into the instruction (three
// fetches from work RAM, then the 6-cycle register access); the STA cases run on through
// a few NOPs. TIMEUP rises in cycle kPoint with HTIME kHtime, vblank's NMI flag in cycle 5
// of line 225; each is seen from the cycle after. A read takes its byte 4 cycles before its
// access ends, and leaves the flag set when that byte comes within 4 cycles of the flag's
// rise on the console (4 cycles before it is seen): when the access ends 0 to 3 cycles past
// the point where it is seen. At a raised CPU speed the access ends at_speed(30) into the
// instruction: the run starts that much closer to the same beam position. The beam is
// placed, not run, so a case whose access falls `passes` cycles after an event it must see
// (TIMEUP's rise, the line's start) runs only at the speeds where the run starts before it.
TEST_F(InstructionTiming, TheInterruptRegistersActAtTheirAccessCycle) {
  const std::vector<uint8_t> lda_4211 = {0xAD, 0x11, 0x42};
  const std::vector<uint8_t> lda_4210 = {0xAD, 0x10, 0x42};
  const std::vector<uint8_t> sta_4207 = repeat({0xEA}, 12, {0x8D, 0x07, 0x42});
  const std::vector<uint8_t> sta_4200 = repeat({0xEA}, 12, {0x8D, 0x00, 0x42});
  // What a read of $4211 or $4210 gave in bit 7, and the flag it left.
  auto read_4211 = [](uint8_t bit7, uint8_t left) {
    return [=] {
      EXPECT_EQ(g_cpu_state.a & 0x80, bit7);
      EXPECT_EQ(g_snes->timeup, left);
    };
  };
  auto read_4210 = [](uint8_t bit7, uint8_t left) {
    return [=] {
      EXPECT_EQ(g_cpu_state.a & 0x80, bit7);
      EXPECT_EQ(g_snes->nmi_flag, left);
    };
  };
  const AccessCase cases[] = {
      {"LDA $4211 sees TIMEUP risen before its read and clears it", lda_4211, kPoint - 20, 10, kHtime, 0,
       read_4211(0x80, 0), 10},
      {"LDA $4211 in the dot TIMEUP rises in sees it and leaves it set", lda_4211, kPoint - 27, 10, kHtime, 0,
       read_4211(0x80, 1)},
      {"LDA $4211 ending 3 cycles past where TIMEUP is seen leaves it set", lda_4211, kPoint - 26, 10, kHtime, 0,
       read_4211(0x80, 1), 4},
      {"LDA $4211 ending 4 cycles past it clears it", lda_4211, kPoint - 25, 10, kHtime, 0, read_4211(0x80, 0), 5},
      {"LDA $4211 does not see TIMEUP rising after its read", lda_4211, kPoint - 30, 10, kHtime, 0,
       [] { EXPECT_EQ(g_cpu_state.a & 0x80, 0); }},
      {"STA $4207 behind the new point: no IRQ on this line", sta_4207, kPoint - 20, 10, 250, kHtime,
       [] { EXPECT_EQ(g_snes->timeup, 0); }},
      {"STA $4207 ahead of the new point: the IRQ on this line", sta_4207, kPoint - 40, 10, 250, kHtime,
       [] { EXPECT_EQ(g_snes->timeup, 1); }},
      {"STA $4200 enabling the H-IRQ behind its point: none on this line", sta_4200, kPoint - 20, 10, kHtime,
       0x10, [] { EXPECT_EQ(g_snes->timeup, 0); }},
      {"STA $4200 enabling the H-IRQ ahead of its point: the IRQ on this line", sta_4200, kPoint - 40, 10,
       kHtime, 0x10, [] { EXPECT_EQ(g_snes->timeup, 1); }},
      {"LDA $4210 ending 5 cycles into line 225 does not see vblank's NMI flag", lda_4210, 1364 - 25, 224, 300,
       0, [] { EXPECT_EQ(g_cpu_state.a & 0x80, 0); }, 5},
      {"LDA $4210 ending 6 cycles in sees it and leaves it set", lda_4210, 1364 - 24, 224, 300, 0,
       read_4210(0x80, 1), 6},
      {"LDA $4210 ending 9 cycles in leaves it set", lda_4210, 1364 - 21, 224, 300, 0, read_4210(0x80, 1), 9},
      {"LDA $4210 ending 10 cycles in clears it", lda_4210, 1364 - 20, 224, 300, 0, read_4210(0x80, 0), 10},
  };
  every_speed_and_loop(cases, [&](const AccessCase &c, uint32_t speed) {
    if (at_speed(30, speed) <= c.passes) return;
    code(c.code);
    h_irq(c.htime, c.a != 0x10);
    g_cpu_state.a = c.a;
    place((uint16_t)(c.h + 30 - at_speed(30, speed)), c.v);
    run(c.code.size() > 3 ? 150 : 1);
    c.check();
  });
}

struct LastCycleCase {
  const char *what;
  std::vector<uint8_t> code; // the instruction at offset 2, after LDA #$00
  uint8_t nmitimen;          // before the run
  // At a CPU speed: the master count of the frame where the instruction's last cycle
  // begins, and where the run stops for the interrupt (0: none comes).
  std::function<uint32_t(uint32_t)> begins, resume;
};

// The CPU takes its interrupt sample at the first clock of an instruction's last bus cycle.
// When that cycle is a $4200 write turning the IRQ off or a $4211 read clearing TIMEUP, an
// IRQ the sample saw (the cycle beginning at or after the point where the CPU sees it) comes
// after the instruction all the same; one beginning before that point prevents it, unless
// the read ends within the 4 cycles from that point in which TIMEUP stays (at a raised
// speed, where the cycle is shorter): then the IRQ comes after the next instruction. A write
// ending before vblank's NMI point (6 into line 225) turning NMI off prevents the NMI; one
// ending there or later comes too late, and the NMI comes after the next instruction. LDA #
// takes 16 master cycles at 100%, STA abs and LDA abs 30, their last cycle the 6-cycle
// register access.
TEST_F(InstructionTiming, AnInterruptSampledBeforeTheLastCycleDropsItComesAllTheSame) {
  const std::vector<uint8_t> sta_4200 = repeat({0xEA}, 20, {0x8D, 0x00, 0x42});
  const std::vector<uint8_t> lda_4211 = repeat({0xEA}, 20, {0xAD, 0x11, 0x42});
  const uint32_t seen = 10 * 1364 + kPoint + 1, nmi = 225 * 1364 + 6;
  auto at = [](uint32_t m) { return [m](uint32_t) { return m; }; };
  const LastCycleCase cases[] = {
      {"STA $4200 turning the IRQ off, its write at the point: the IRQ after it", sta_4200, 0x10, at(seen), at(5)},
      {"... its write a cycle before the point: no IRQ", sta_4200, 0x10, at(seen - 1), at(0)},
      {"LDA $4211 clearing TIMEUP, its read at the point: the IRQ after it", lda_4211, 0x10, at(seen), at(5)},
      {"... its read a cycle before the point: no IRQ, or after the next instruction if TIMEUP stays",
       lda_4211, 0x10, at(seen - 1),
       [](uint32_t s) { return seen - 1 + at_speed(6, s) - seen < 4 ? 6u : 0u; }},
      {"STA $4200 turning NMI off, ending a cycle before its point: no NMI", sta_4200, 0x80,
       [](uint32_t s) { return (uint32_t)(nmi - 1 - at_speed(6, s)); }, at(0)},
      {"... ending at its point: the NMI after the next instruction", sta_4200, 0x80,
       [](uint32_t s) { return (uint32_t)(nmi - at_speed(6, s)); }, at(6)},
  };
  every_speed_and_loop(cases, [&](const LastCycleCase &c, uint32_t speed) {
    std::vector<uint8_t> program = {0xA9, 0x00};
    program.insert(program.end(), c.code.begin(), c.code.end());
    code(program);
    g_cpu_state.i = 0;
    h_irq(kHtime, false);
    snes_write_cpu_reg(g_snes, 0x4200, c.nmitimen);
    // The last cycle begins where the second instruction's end less that cycle falls.
    const uint32_t from = c.begins(speed) - (at_speed(16, speed) + at_speed(30, speed) - at_speed(6, speed));
    place((uint16_t)(from % SNES_MASTER_PER_LINE), (uint16_t)(from / SNES_MASTER_PER_LINE));
    const uint32_t resume = run(300), want = c.resume(speed);
    if (want) {
      EXPECT_EQ(resume, want);
      EXPECT_EQ(g_ibr_last_reason, IBR_IRQ_PENDING);
    } else {
      EXPECT_EQ(g_ibr_last_reason, IBR_DEADLINE);
      EXPECT_EQ(g_snes->timeup | g_snes->nmi_latch, 0);
    }
  });
}

struct VirqOnCase {
  const char *what;
  uint8_t before;  // NMITIMEN before the write of $20
  uint16_t vtime;
  uint8_t timeup;  // TIMEUP before the write
  uint32_t resume; // where the run stops for the IRQ; 0: none comes
};

// A V-IRQ alone compares V with VTIME only: turned on while V equals VTIME, past its point,
// it rises at once, and the IRQ comes after the instruction that follows the write (the
// STA's sample came before it). Rewritten while on, or on another line, nothing rises. The
// run starts on line 10 at H 500: LDA #$20, STA $4200, NOPs.
TEST_F(InstructionTiming, TheVIrqTurnedOnOnItsLineAfterItsPointComesAtOnce) {
  const VirqOnCase cases[] = {
      {"turned on on line VTIME", 0x00, 10, 0, 6},
      {"turned on from the H-IRQ on line VTIME", 0x10, 10, 0, 6},
      {"turned on on another line", 0x00, 11, 0, 0},
      {"rewritten while on, its flag read", 0x20, 10, 0, 0},
  };
  const std::vector<uint8_t> program = repeat({0xEA}, 20, {0xA9, 0x20, 0x8D, 0x00, 0x42});
  every_speed_and_loop(cases, [&](const VirqOnCase &c, uint32_t) {
    code(program);
    g_cpu_state.i = 0;
    snes_write_cpu_reg(g_snes, 0x4207, 300 & 0xFF);
    snes_write_cpu_reg(g_snes, 0x4208, 300 >> 8);
    snes_write_cpu_reg(g_snes, 0x4209, (uint8_t)c.vtime);
    snes_write_cpu_reg(g_snes, 0x420A, 0);
    snes_write_cpu_reg(g_snes, 0x4200, c.before);
    place(500, 10);
    g_snes->timeup = c.timeup;
    uint32_t resume = run(300);
    if (c.resume) {
      EXPECT_EQ(resume, c.resume);
      EXPECT_EQ(g_ibr_last_reason, IBR_IRQ_PENDING);
    } else {
      EXPECT_EQ(g_ibr_last_reason, IBR_DEADLINE);
      EXPECT_EQ(g_snes->timeup, 0);
    }
  });
}

struct LatchCase {
  const char *what;
  std::vector<uint8_t> code;
  std::function<uint32_t(uint32_t)> read; // at a CPU speed: master cycles from the run's start
                                          // to where the $2137 read takes its byte
};

// The counters' latch ($2137) takes the beam where the read takes its byte, 4 master cycles
// before its 6-cycle access ends, for a data read and for an opcode fetched from $2137 (code
// run from open bus) alike. JML $00:2137 is four fetches from work RAM (32 master cycles);
// the opcode at $2137 is the next instruction's first access. The byte is taken at the
// start of dot 60 (H 240): 2 cycles earlier is dot 59, the access's end dot 61.
TEST_F(InstructionTiming, TheCounterLatchTakesTheBeamWhereItsReadTakesTheByte) {
  const LatchCase cases[] = {
      {"LDA $2137", {0xAD, 0x37, 0x21}, [](uint32_t s) { return (uint32_t)at_speed(24 + 2, s); }},
      {"JML $00:2137: the opcode fetch", {0x5C, 0x37, 0x21, 0x00},
       [](uint32_t s) { return (uint32_t)(at_speed(32, s) + at_speed(2, s)); }},
  };
  every_speed_and_loop(cases, [&](const LatchCase &c, uint32_t speed) {
    code(c.code);
    place((uint16_t)(240 - c.read(speed)), 10);
    run(c.code.size() == 3 ? 1 : 33);
    EXPECT_EQ(g_ppu->hcount_latch, 60);
    EXPECT_EQ(g_ppu->vcount_latch, 10);
  });
}

struct NmiCase {
  const char *what;
  std::vector<uint8_t> code;
  bool enabled;    // NMI already enabled
  uint32_t resume; // 0: no NMI, the run goes to its deadline
};

// On line 230 with vblank's flag set and I set: writing $4200 with bit 7 raises the NMI
// unless it was on already or the flag was read; the write is the STA's last cycle (or, of
// a word, the one before it, ending where the last begins), so one more instruction runs
// first.
TEST_F(InstructionTiming, EnablingNmiInVblankRaisesItAfterTheNextInstruction) {
  const std::vector<uint8_t> enable = repeat({0xEA}, 8, {0xA9, 0x80, 0x8D, 0x00, 0x42});
  const std::vector<uint8_t> read_first = repeat({0xEA}, 8, {0xAD, 0x10, 0x42, 0xA9, 0x80, 0x8D, 0x00, 0x42});
  const std::vector<uint8_t> word = repeat({0xEA}, 8, {0xC2, 0x20, 0xA9, 0x80, 0x00, 0x8D, 0x00, 0x42});
  const NmiCase cases[] = {
      {"enabled with the flag set", enable, false, 6},
      {"enabled by a word written to $4200 and $4201", word, false, 9},
      {"enabled again while on", enable, true, 0},
      {"enabled after the flag was read", read_first, false, 0},
  };
  for (const NmiCase &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    code(c.code);
    snes_write_cpu_reg(g_snes, 0x4200, c.enabled ? 0x80 : 0x00);
    g_snes->nmi_flag = 1;
    g_snes->nmi_latch = 0;
    place(300, 230);
    uint32_t resume = run(300);
    if (c.resume) {
      EXPECT_EQ(resume, c.resume);
      EXPECT_EQ(g_ibr_last_reason, IBR_IRQ_PENDING);
      EXPECT_EQ(g_snes->nmi_latch, 1);
    } else {
      EXPECT_EQ(g_ibr_last_reason, IBR_DEADLINE);
      EXPECT_EQ(g_snes->nmi_latch, 0);
    }
  }
}

// Channel 0 reads the counter latch ($2137) into work RAM: the transfer sees the beam at
// the end of its charge, which starts where the $420B write ends (46 master cycles in).
TEST_F(InstructionTiming, AGeneralDmaRunsFromTheEndOfTheWriteThatStartedIt) {
  code({0xA9, 0x01, 0x8D, 0x0B, 0x42});
  const uint8_t regs[] = {0x80, 0x37, 0x00, 0x30, 0x7E, 1, 0};
  for (int i = 0; i < 7; i++) dma_write_reg(g_snes->dma, (uint16_t)(0x4300 + i), regs[i]);
  uint32_t cost = snes_dma_cost(g_snes, 0x01);
  place(200, 10);
  run(17); // LDA # (16 master cycles), then the STA
  EXPECT_EQ(g_ppu->hcount_latch, snes_dot_at(200 + 46 + cost));
  EXPECT_EQ(g_snes->master_cycles, g_cpu_state.master_clock) << "the machine where the CPU ends";
}

struct VramCase {
  const char *what;
  uint16_t a;      // the accumulator: the word stored, or the $420B value
  bool wide;       // a 16-bit accumulator
  uint32_t access; // master cycles at the console's speed from the STA's start to its write's end
  uint16_t h, v;   // where that write ends
  uint32_t lost;   // bytes the data port loses: of 1 or 2 stored, of 16 from the DMA
};

// VRAM takes data with the screen on from the start of line 225 to the end of line 261.
// STA $2118 stores at the end of its write (30 master cycles in; 36 for a word, whose two
// bytes land or are lost as one); STA $420B starts channel 0 (16 bytes to the port) as its
// write ends, and byte k is written 12 + 8 + 8 + 8k later. At a raised CPU speed the access
// comes sooner in the instruction; the run starts that much closer to the same beam
// position, and the DMA keeps the machine's time.
TEST_F(InstructionTiming, VramTakesTheDataPortsBytesByTheirOwnTime) {
  const VramCase cases[] = {
      {"a byte stored as line 225 begins lands", 0x00AB, false, 30, 0, 225, 0},
      {"a byte stored in line 224's last master cycle is lost", 0x00AB, false, 30, 1363, 224, 1},
      {"a byte stored in line 261's last master cycle lands", 0x00AB, false, 30, 1363, 261, 0},
      {"a byte stored as line 0 begins is lost", 0x00AB, false, 30, 0, 0, 1},
      {"a word stored as line 225 begins lands", 0xCDAB, true, 36, 0, 225, 0},
      {"a word stored in line 224's last master cycle is lost", 0xCDAB, true, 36, 1363, 224, 2},
      {"a DMA whose byte 5 is written as line 225 begins loses bytes 0-4", 0x0001, false, 30, 1296, 224, 5},
      {"a master cycle later, the same", 0x0001, false, 30, 1297, 224, 5},
      {"a master cycle sooner, byte 5 is lost too", 0x0001, false, 30, 1295, 224, 6},
      {"from line 261, bytes 0-4 land and the display loses the rest", 0x0001, false, 30, 1296, 261, 11},
  };
  const uint32_t kFrame = SNES_MASTER_PER_FRAME;
  every_speed_and_loop(cases, [&](const VramCase &c, uint32_t speed) {
    const bool dma = c.a == 0x0001;
    code({0x8D, (uint8_t)(dma ? 0x0B : 0x18), (uint8_t)(dma ? 0x42 : 0x21)});
    g_cpu_state.m = c.wide ? 0 : 1;
    g_cpu_state.a = c.a;
    for (uint32_t w = 0; w < 32768; w++) g_ppu->vram[w] = 0x5555;
    for (int k = 0; k < 16; k++) g_ram[0x3000 + k] = (uint8_t)(0x61 + k);
    ppu_write(g_ppu, 0x00, 0x0F);
    ppu_write(g_ppu, 0x15, 0x80);
    ppu_write(g_ppu, 0x16, 0x00);
    ppu_write(g_ppu, 0x17, 0x20);
    const uint8_t regs[] = {0x01, 0x18, 0x00, 0x30, 0x7E, 16, 0};
    for (int i = 0; i < 7; i++) dma_write_reg(g_snes->dma, (uint16_t)(0x4300 + i), regs[i]);
    uint32_t end = c.v * SNES_MASTER_PER_LINE + c.h;
    uint32_t from = (end + kFrame - (uint32_t)at_speed(c.access, speed)) % kFrame;
    place((uint16_t)(from % SNES_MASTER_PER_LINE), (uint16_t)(from / SNES_MASTER_PER_LINE));
    run(dma ? 400 : 1);
    uint32_t n = dma ? 16 : (c.wide ? 2 : 1), lost = 0;
    for (uint32_t k = 0; k < n; k++) {
      uint8_t sent = dma ? (uint8_t)(0x61 + k) : (uint8_t)(c.a >> (8 * k));
      uint8_t got = (uint8_t)(g_ppu->vram[0x2000 + k / 2] >> (k & 1 ? 8 : 0));
      EXPECT_TRUE(got == sent || got == 0x55) << "byte " << k;
      lost += got == 0x55;
    }
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(g_ppu->vram_addr, 0x2000 + (dma ? 8 : (c.wide ? 1 : 0))) << "the address steps for lost bytes too";
  });
}

} // namespace
