// The poll-loop fast-forward against plain interpretation: every test program runs to the
// same picture, sound, registers, clock and cycle counts with it on and off, and a table of
// loop shapes placed in work RAM is skipped, or left running, as each must be.
#include <stdlib.h>

#include <string>
#include <vector>

#include "rom_outcome.h"

namespace {

using Outcome = RomOutcome;

struct PollSkipTest : RuntimeFixture {
  void TearDown() override {
    unsetenv("VANTORIX_NO_POLLSKIP");
    ibr_reread_switches();
  }
  static void set_skip(bool on) {
    if (on) unsetenv("VANTORIX_NO_POLLSKIP");
    else setenv("VANTORIX_NO_POLLSKIP", "1", 1);
    ibr_reread_switches();
  }
  void frames(int n, Outcome *o) { outcome_frames(n, o); }
  Outcome run_rom(const char *name, bool on, int n) {
    set_skip(on);
    Outcome o;
    EXPECT_TRUE(start(name)) << name;
    outcome_begin(&o);
    frames(n, &o);
    outcome_finish(this, &o);
    return o;
  }
  // idle.sfc with its main program replaced by code at $7E:1000: V-IRQ at line 216, whose
  // handler counts in $11; interrupts masked unless irqs is set; the CPU at speed percent.
  Outcome run_loop(const std::vector<uint8_t> &code, bool on, bool irqs, uint32_t speed = 100) {
    set_skip(on);
    Outcome o;
    EXPECT_TRUE(start("idle.sfc"));
    run_frames(3);
    g_cpu_speed_percent = speed;
    for (size_t i = 0; i < code.size(); i++) g_ram[0x1000 + i] = code[i];
    native8();
    g_cpu_state.i = irqs ? 0 : 1;
    g_cpu_state.a = g_cpu_state.x = g_cpu_state.y = 0;
    g_cpu_state.x_flag = 0;
    g_cpu_state.x = 0x0300;
    g_ram[0x11] = g_ram[0x12] = g_ram[0x13] = 0;
    g_frame_resume_pc = 0x7E1000;
    outcome_begin(&o);
    frames(40, &o);
    g_cpu_speed_percent = 100;
    outcome_finish(this, &o);
    return o;
  }
};

void expect_same(const Outcome &off, const Outcome &on, const std::string &what) {
  expect_same_outcome(off, on, what);
  EXPECT_EQ(off.skipped, 0u) << what;
}

TEST_F(PollSkipTest, EveryTestProgramRunsTheSameWithTheFastForwardOnAndOff) {
  std::vector<std::string> roms = test_rom_names();
  ASSERT_GE(roms.size(), 20u);
  for (const std::string &name : roms) {
    Outcome off = run_rom(name.c_str(), false, 120);
    Outcome on = run_rom(name.c_str(), true, 120);
    expect_same(off, on, name);
    if (name == "mode7_wait.sfc") {
      // Nearly all of the frame is the wait, and nearly all of the wait is skipped.
      EXPECT_GT(on.skipped * 10, on.instructions * 4);
    }
  }
}

struct Shape {
  const char *name;
  std::vector<uint8_t> code; // at $7E:1000
  bool irqs;
  bool skipped;
};

// Loops that wait on the beam, the NMI flag or nothing are skipped; a poll of an audio port,
// a loop that writes, a counter and WAI (the frame driver's own wait) are not.
const Shape k_shapes[] = {
    {"BIT $4210 / BPL", {0x2C, 0x10, 0x42, 0x10, 0xFB, 0x80, 0xF9}, false, true},
    {"BIT $4212 / BMI, then BPL",
     {0x2C, 0x12, 0x42, 0x30, 0xFB, 0x2C, 0x12, 0x42, 0x10, 0xFB, 0x80, 0xF4}, false, true},
    {"LDA $4212 / AND #$80 / BEQ, then BMI",
     {0xAD, 0x12, 0x42, 0x29, 0x80, 0xF0, 0xF9, 0xAD, 0x12, 0x42, 0x30, 0xFB, 0x80, 0xF2}, false, true},
    {"LDA $4211 / BPL with IRQs masked", {0xAD, 0x11, 0x42, 0x10, 0xFB, 0xE6, 0x13, 0x80, 0xF7}, false, true},
    {"JMP *", {0x4C, 0x00, 0x10}, false, true},
    {"BRA *", {0x80, 0xFE}, false, true},
    {"BRA * with IRQs taken", {0x80, 0xFE}, true, true},
    {"LDA $7E0010 / BEQ (work RAM)", {0xAF, 0x10, 0x00, 0x7E, 0xF0, 0xFA, 0x80, 0xF8}, false, true},
    {"WAI / BRA", {0xCB, 0x80, 0xFD}, true, false},
    {"LDA $2140 / CMP #$55 / BNE (audio port)", {0xAD, 0x40, 0x21, 0xC9, 0x55, 0xD0, 0xF9, 0x80, 0xF7}, false, false},
    {"STA $20 / BRA (writes)", {0x85, 0x20, 0x80, 0xFC}, false, false},
    {"DEX / BNE (counter)", {0xCA, 0xD0, 0xFD, 0xE6, 0x13, 0x80, 0xF9}, false, false},
};

// At every CPU speed the title's race overclock sets: the replay measures an iteration in
// the CPU's master cycles at that speed, as the interpreter charges them.
TEST_F(PollSkipTest, LoopShapesAreSkippedOnlyWhereThatIsExact) {
  for (uint32_t speed : kCpuSpeeds)
    for (const Shape &s : k_shapes) {
      SCOPED_TRACE(testing::Message() << s.name << ", " << speed << "%");
      Outcome off = run_loop(s.code, false, s.irqs, speed);
      Outcome on = run_loop(s.code, true, s.irqs, speed);
      expect_same(off, on, s.name);
      if (s.skipped) {
        EXPECT_GT(on.skipped * 2, on.instructions);
      } else {
        EXPECT_EQ(on.skipped, 0u);
      }
      if (s.irqs) {
        EXPECT_GE(on.wram[0x11], 39); // a V-IRQ a frame was taken
      }
    }
}

// A loop that waits for the IRQ handler to change $11 and counts every change in $13: it is
// skipped between the interrupts and still sees each of them.
TEST_F(PollSkipTest, LoopOnWorkRamTheIrqHandlerChangesSeesEveryChange) {
  // L: LDA $11; CMP $12; BEQ L; STA $12; INC $13; BRA L
  const std::vector<uint8_t> code = {0xA5, 0x11, 0xC5, 0x12, 0xF0, 0xFA, 0x85, 0x12, 0xE6, 0x13, 0x80, 0xF4};
  Outcome off = run_loop(code, false, true);
  Outcome on = run_loop(code, true, true);
  expect_same(off, on, "LDA $11 / CMP $12 / BEQ");
  EXPECT_GE(on.wram[0x11], 39);
  EXPECT_EQ(on.wram[0x13], on.wram[0x11]);
  EXPECT_GT(on.skipped * 2, on.instructions);
}

// With I set, an H-IRQ at dot 100 of every line and a loop that polls TIMEUP through $4211
// and counts each rise in $0300 (16-bit): the loop sees every line's rise, whether its
// waits are skipped or interpreted and at every CPU speed; a pass that is about to read
// the risen flag never counts as idle.
TEST_F(PollSkipTest, ATimeupPollSeesTheFlagOnEveryLine) {
  // STZ $0300; STZ $0301; LDA #100; STA $4207; STZ $4208; LDA #$10; STA $4200; LDA $4211
  // L: BIT $4211; BPL L; LDA $4211; INC $0300; BNE L; INC $0301; BRA L
  const std::vector<uint8_t> code = {0x9C, 0x00, 0x03, 0x9C, 0x01, 0x03, 0xA9, 0x64, 0x8D, 0x07, 0x42, 0x9C,
                                     0x08, 0x42, 0xA9, 0x10, 0x8D, 0x00, 0x42, 0xAD, 0x11, 0x42, 0x2C, 0x11,
                                     0x42, 0x10, 0xFB, 0xAD, 0x11, 0x42, 0xEE, 0x00, 0x03, 0xD0, 0xF3, 0xEE,
                                     0x01, 0x03, 0x80, 0xEE};
  for (uint32_t speed : kCpuSpeeds)
    for (bool on : {false, true}) {
      SCOPED_TRACE(testing::Message() << speed << "%, fast-forward " << (on ? "on" : "off"));
      Outcome o = run_loop(code, on, false, speed);
      uint32_t seen = o.wram[0x0300] | o.wram[0x0301] << 8;
      EXPECT_GE(seen, 40u * SNES_LINES_PER_FRAME - 1) << "rises seen in 40 frames";
      EXPECT_LE(seen, 40u * SNES_LINES_PER_FRAME);
    }
}

} // namespace
