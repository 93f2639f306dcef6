// The multiply and divide unit on the CPU's clock: results after their 8 and 16 steps, the
// partial values of a read made earlier, writes made while an operation runs, a multiply and
// a division at once, idle master time, and operations carried through a save state (or
// dropped when damaged). A write or read k cycles after the write that started an operation
// is made after cycles(k); a read there sees k - 1 steps, a write acts after k.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "console/machine_state.h"
#include "console/muldiv.h"
#include "machine.h"
#include "runtime/frame.h"
#include "support/mem_serializer.h"

namespace {

struct MulDiv : ::testing::Test {
  TestMachine m;
  SnesState *s = m.snes;
  void SetUp() override { g_cpu_state.cpu_cycles = 1000, g_cpu_state.master_clock = 50000; }
  void cycles(int n) {
    g_cpu_state.cpu_cycles += n;
    g_cpu_state.master_clock += 6ull * n;
  }
  static uint16_t rdmpy(TestMachine &t) { return (uint16_t)(t.read(0x4216) | t.read(0x4217) << 8); }
  static uint16_t rddiv(TestMachine &t) { return (uint16_t)(t.read(0x4214) | t.read(0x4215) << 8); }
  uint16_t rdmpy() { return rdmpy(m); }
  uint16_t rddiv() { return rddiv(m); }
  static void multiply(TestMachine &t, uint8_t a, uint8_t b) {
    t.write(0x4202, a);
    t.write(0x4203, b);
  }
  static void divide(TestMachine &t, uint16_t dividend, uint8_t divisor) {
    t.write(0x4204, dividend & 0xFF);
    t.write(0x4205, dividend >> 8);
    t.write(0x4206, divisor);
  }
  void multiply(uint8_t a, uint8_t b) { multiply(m, a, b); }
  void divide(uint16_t dividend, uint8_t divisor) { divide(m, dividend, divisor); }
  // The machine saved with its running operations' bytes at the returned offset (running
  // bits, the division's steps and shifter, the NMI latch, the multiply's steps and shifter):
  // just after the late-VTIME fields, found by their values.
  size_t save_marked(TestMemSerializer &saved) {
    s->late_vtime_value = 0xBEEF;
    s->late_vtime_line = 0xCAFE;
    snes_serialize(s, saved.ser());
    const uint8_t mark[4] = {0xEF, 0xBE, 0xFE, 0xCA};
    auto at = std::search(saved.bytes.begin(), saved.bytes.end(), mark, mark + 4);
    EXPECT_NE(at, saved.bytes.end());
    return at == saved.bytes.end() ? 0 : (size_t)(at - saved.bytes.begin()) + 4;
  }
};

TEST_F(MulDiv, ResultsAfterEightAndSixteenSteps) {
  struct Mul { uint8_t a, b; uint16_t product; };
  const Mul muls[] = {{0xFF, 0xFF, 0xFE01}, {0x12, 0x00, 0}, {3, 7, 21}, {0x80, 0x02, 0x100}};
  for (const auto &c : muls) {
    multiply(c.a, c.b);
    cycles(9);
    EXPECT_EQ(rdmpy(), c.product) << int(c.a) << "*" << int(c.b);
    EXPECT_EQ(rddiv(), c.b) << "RDDIV holds WRMPYB after a multiply";
  }
  struct Div { uint16_t dividend; uint8_t divisor; uint16_t quotient, remainder; };
  const Div divs[] = {{1000, 7, 142, 6}, {0xFFFF, 0xFF, 0x101, 0}, {5, 9, 0, 5}, {0x1234, 0, 0xFFFF, 0x1234}};
  for (const auto &c : divs) {
    divide(c.dividend, c.divisor);
    cycles(17);
    EXPECT_EQ(rddiv(), c.quotient) << c.dividend << "/" << int(c.divisor);
    EXPECT_EQ(rdmpy(), c.remainder) << c.dividend << "%" << int(c.divisor);
  }
}

// A read after k steps: a multiply has added WRMPYB << i for each of the low k bits i of
// WRMPYA while shifting RDDIV (WRMPYB:WRMPYA) right; a division has found the quotient's top
// k bits, the remainder reduced by them, shifting RDDIV left.
TEST_F(MulDiv, EarlyReadsSeeTheStepsOfTheCyclesBeforeThem) {
  struct Case { bool divide; uint16_t x; uint8_t y; int steps; uint16_t rdmpy, rddiv; };
  const Case cases[] = {
      {false, 0xFF, 0xFF, 0, 0x0000, 0xFFFF},   // the cycle after the write
      {false, 0xFF, 0xFF, 4, 0x0EF1, 0x0FFF},   // 255 x 15
      {false, 0xFF, 0xFF, 7, 0x7E81, 0x01FF},   // 255 x 127
      {false, 0x05, 0x30, 1, 0x0030, 0x1802},
      {false, 0x05, 0x30, 3, 0x00F0, 0x0600},
      {true, 0xABCD, 0x12, 0, 0xABCD, 0x0101},  // RDDIV as before, RDMPY the dividend
      {true, 0xABCD, 0x12, 8, 0x09CD, 0x0109},  // 9 x 18 x 256 taken off
      {true, 0xABCD, 0x12, 15, 0x0019, 0x84C5}, // 43981 / 36 = 1221 rest 25
      {true, 0x0010, 0x00, 3, 0x0010, 0x080F},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.divide ? "divide " : "multiply ") << c.x << ", " << int(c.y)
                                    << " read after " << c.steps << " steps");
    muldiv_settle(s); // the last case's operation has ended
    s->rddiv = 0x0101;
    if (c.divide) divide(c.x, c.y);
    else multiply((uint8_t)c.x, c.y);
    cycles(c.steps + 1);
    EXPECT_EQ(rdmpy(), c.rdmpy);
    EXPECT_EQ(rddiv(), c.rddiv);
    cycles(17);
  }
}

// Writes while an operation runs, k cycles after the one that started it: WRMPYB clears RDMPY
// and the multiply goes on with its own operands; WRDIVB loads RDMPY with the last WRDIV
// written and the division goes on; WRMPYA and WRDIV are only kept for the next operation.
// The figures of the first six are the console's.
TEST_F(MulDiv, WritesDuringAnOperationLeaveItRunning) {
  struct Write { int after; uint16_t reg; uint8_t v; };
  struct Case { const char *what; std::vector<Write> writes; uint16_t rdmpy, rddiv; };
  const Case cases[] = {
      {"WRMPYB 4 cycles into $A3 x $81: the $81 and $102 added so far are cleared",
       {{0, 0x4202, 0xA3}, {0, 0x4203, 0x81}, {4, 0x4203, 0x00}}, 0x50A0, 0x0081},
      {"its value is not used", {{0, 0x4202, 0xA3}, {0, 0x4203, 0x81}, {4, 0x4203, 0x34}}, 0x50A0, 0x0081},
      {"WRMPYA during a multiply", {{0, 0x4202, 0xA3}, {0, 0x4203, 0x81}, {1, 0x4202, 0x55}}, 0x5223, 0x0081},
      {"... is the next multiply's", {{0, 0x4202, 0xA3}, {0, 0x4203, 0x81}, {1, 0x4202, 0x55}, {12, 0x4203, 0x11}},
       0x05A5, 0x0011},
      {"WRDIVB 10 cycles into $A359 / $81: RDMPY $A359 again after 10 steps",
       {{0, 0x4204, 0x59}, {0, 0x4205, 0xA3}, {0, 0x4206, 0x81}, {10, 0x4206, 0x81}}, 0x839A, 0x017F},
      {"its value is not used", {{0, 0x4204, 0x59}, {0, 0x4205, 0xA3}, {0, 0x4206, 0x81}, {10, 0x4206, 0x00}},
       0x839A, 0x017F},
      {"WRDIVB 9 cycles in, after WRDIV $08AF",
       {{0, 0x4204, 0x59}, {0, 0x4205, 0xA3}, {0, 0x4206, 0x81}, {4, 0x4204, 0xAF}, {5, 0x4205, 0x08}, {9, 0x4206, 0x81}},
       0x001E, 0x0111},
      {"WRDIV during a division: 41817 / 129 = 324 rest 21",
       {{0, 0x4204, 0x59}, {0, 0x4205, 0xA3}, {0, 0x4206, 0x81}, {4, 0x4204, 0x76}, {5, 0x4205, 0x98}}, 0x0015, 0x0144},
      {"... is the next division's: 39030 / 17 = 2295 rest 15",
       {{0, 0x4204, 0x59}, {0, 0x4205, 0xA3}, {0, 0x4206, 0x81}, {4, 0x4204, 0x76}, {5, 0x4205, 0x98}, {20, 0x4206, 0x11}},
       0x000F, 0x08F7},
      {"WRMPYB 3 cycles into $FF x $01, after that cycle's step: 1 + 2 + 4 cleared, 8 to 128 added",
       {{0, 0x4202, 0xFF}, {0, 0x4203, 0x01}, {3, 0x4203, 0x01}}, 0x00F8, 0x0001},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    cycles(20);
    int at = 0;
    for (const Write &w : c.writes) {
      cycles(w.after - at);
      at = w.after;
      m.write(w.reg, w.v);
    }
    cycles(20);
    EXPECT_EQ(rdmpy(), c.rdmpy);
    EXPECT_EQ(rddiv(), c.rddiv);
  }
}

// Both at once on the same RDDIV and RDMPY, each with its own shifter and steps; in a cycle
// where both run, the multiply steps first (shifting RDDIV right, adding when its low bit is
// set), then the division (shifting it left, the quotient bit in).
TEST_F(MulDiv, AMultiplyAndADivisionRunAtOnce) {
  // $1234 / 0 sets a quotient bit every step. WRMPYB 4 cycles in, after 4 of them: RDMPY 0,
  // RDDIV $0000 (WRMPYB:WRMPYA); then 8 cycles of both (RDDIV 0 >> 1, then << 1 | 1: 1, and
  // 1 >> 1 << 1 | 1: 1), then the division's last 4 alone: $001F.
  s->rddiv = 0;
  divide(0x1234, 0);
  cycles(4);
  multiply(0x00, 0x00);
  cycles(20);
  EXPECT_EQ(rddiv(), 0x001F);
  EXPECT_EQ(rdmpy(), 0x0000);

  // $FF x $01: steps 1 and 2 add 1 and 2; WRDIVB (0) then loads RDMPY with WRDIV $0100. In
  // the multiply's last 6 steps RDDIV's low bit is set each time (the division shifts in a
  // 1 after the multiply shifts right), so 4 + 8 + ... + 128 = $FC are added; the division's
  // other 10 steps alone fill RDDIV with ones.
  multiply(0xFF, 0x01);
  cycles(2);
  divide(0x0100, 0);
  cycles(20);
  EXPECT_EQ(rdmpy(), 0x01FC);
  EXPECT_EQ(rddiv(), 0xFFFF);
}

// Time in which the CPU runs no cycles (waiting for an interrupt, a DMA) still finishes an
// operation: the master clock counts it at the longest cycle, 12, less the reading cycle and
// 40 for each line's DRAM refresh, which runs no CPU cycles either.
TEST_F(MulDiv, MasterTimeWithoutCyclesCountsAtTheLongestCycleLessTheRefresh) {
  struct Case { uint64_t master; uint16_t rddiv, rdmpy; };
  // 1000 / 7 after 15 steps: 1000 / 14 = 71 rest 6; after 16: 142 rest 6.
  const Case cases[] = {{12 * 17 + 40 - 1, 71, 6}, {12 * 17 + 40, 142, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.master << " master cycles");
    cycles(20);
    s->rddiv = 0;
    divide(1000, 7);
    g_cpu_state.master_clock += c.master;
    EXPECT_EQ(rddiv(), c.rddiv);
    EXPECT_EQ(rdmpy(), c.rdmpy);
  }
  // A refresh among three cycles: two steps, 255 x 3.
  multiply(0xFF, 0xFF);
  cycles(3);
  g_cpu_state.master_clock += 40;
  EXPECT_EQ(rdmpy(), 0x02FD);
  EXPECT_EQ(rddiv(), 0x3FFF);
}

// Saved five cycles into a division, a multiply, or both: the loaded machine goes on as the
// saving one does. It ran operations of its own before the load, which the load drops.
TEST_F(MulDiv, OperationsGoOnAfterAStateLoad) {
  for (int kind : {(int)MULDIV_DIVIDE, (int)MULDIV_MULTIPLY, MULDIV_MULTIPLY | MULDIV_DIVIDE}) {
    SCOPED_TRACE(testing::Message() << "running " << kind);
    cycles(20);
    if (kind & MULDIV_DIVIDE) divide(1000, 7);
    cycles(2);
    if (kind & MULDIV_MULTIPLY) multiply(0xA5, 0x81);
    cycles(3);
    TestMemSerializer saved;
    snes_set_state_version(10);
    snes_serialize(s, saved.ser());
    cycles(3);
    uint16_t early = rddiv();
    cycles(20);
    uint16_t quotient = rddiv(), remainder = rdmpy();

    TestMachine other;
    multiply(other, 0x33, 0x44);
    divide(other, 0x5555, 3);
    saved.rewind_for_load();
    snes_serialize(other.snes, saved.ser());
    EXPECT_EQ(other.snes->muldiv_running, kind);
    cycles(3);
    EXPECT_EQ(rddiv(other), early);
    cycles(20);
    EXPECT_EQ(rddiv(other), quotient);
    EXPECT_EQ(rdmpy(other), remainder);
  }
}

// A state written before the unit kept time holds zeros where its operations lie: it loads
// with nothing running, the registers as saved, whatever the loading machine ran. One written
// before a multiply could run beside a division holds a lone multiply where the division's
// steps and shifter go: it goes on.
TEST_F(MulDiv, OlderStatesLoad) {
  s->rddiv = 0x0101;
  divide(1000, 7);
  cycles(6); // five steps: nothing taken off yet, RDDIV $0101 << 5
  TestMemSerializer old;
  size_t at = save_marked(old);
  ASSERT_NE(at, 0u);
  std::fill(old.bytes.begin() + at, old.bytes.begin() + at + 6, 0);
  std::fill(old.bytes.begin() + at + 7, old.bytes.begin() + at + 10, 0);
  old.rewind_for_load();
  TestMachine loaded;
  multiply(loaded, 0x33, 0x44);
  divide(loaded, 0x5555, 3);
  snes_serialize(loaded.snes, old.ser());
  cycles(20);
  EXPECT_EQ(rddiv(loaded), 0x2020);
  EXPECT_EQ(rdmpy(loaded), 1000) << "nothing runs on after the load";

  cycles(20);
  multiply(0xFF, 0xFF);
  cycles(4); // three steps
  TestMemSerializer lone;
  at = save_marked(lone);
  ASSERT_NE(at, 0u);
  ASSERT_EQ(lone.bytes[at], MULDIV_MULTIPLY);
  ASSERT_EQ(lone.bytes[at + 7], 5) << "five steps to go";
  lone.bytes[at + 1] = lone.bytes[at + 7];
  std::copy(lone.bytes.begin() + at + 8, lone.bytes.begin() + at + 10, lone.bytes.begin() + at + 2);
  std::fill(lone.bytes.begin() + at + 4, lone.bytes.begin() + at + 6, 0);
  std::fill(lone.bytes.begin() + at + 7, lone.bytes.begin() + at + 10, 0);
  lone.rewind_for_load();
  TestMachine older;
  divide(older, 0x5555, 3);
  snes_serialize(older.snes, lone.ser());
  cycles(20);
  EXPECT_EQ(rdmpy(older), 0xFE01);
  EXPECT_EQ(rddiv(older), 0x00FF);
}

// A damaged block whose operation no write can start (an unknown running bit, more steps
// than its kind has) loads as a finished one: the results stay as saved.
TEST_F(MulDiv, ADamagedOperationLoadsAsFinished) {
  const struct {
    uint8_t running;
    size_t steps_at;
    uint8_t steps;
  } cases[] = {{4, 1, 4},
               {0x80 | MULDIV_DIVIDE, 1, 4},
               {MULDIV_MULTIPLY, 7, MULDIV_MULTIPLY_STEPS + 1},
               {MULDIV_DIVIDE, 1, MULDIV_DIVIDE_STEPS + 1},
               {MULDIV_DIVIDE, 1, 255}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "running " << int(c.running) << ", " << int(c.steps) << " steps");
    divide(1000, 7);
    cycles(17);
    TestMemSerializer saved;
    size_t at = save_marked(saved);
    ASSERT_NE(at, 0u);
    saved.bytes[at] = c.running;
    saved.bytes[at + c.steps_at] = c.steps;
    saved.rewind_for_load();
    TestMachine loaded;
    snes_serialize(loaded.snes, saved.ser());
    EXPECT_EQ(loaded.snes->muldiv_running, MULDIV_IDLE);
    cycles(17);
    EXPECT_EQ(rddiv(loaded), 142);
    EXPECT_EQ(rdmpy(loaded), 6);
  }
}

} // namespace
