// The multiply and divide unit on the CPU's clock: results after their 8 and 16 cycles, the
// partial values of a read made earlier, RDDIV after a multiply, a division started again,
// idle master time, and an operation carried through a save state (or dropped when damaged).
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
  uint16_t rdmpy() { return (uint16_t)(m.read(0x4216) | m.read(0x4217) << 8); }
  uint16_t rddiv() { return (uint16_t)(m.read(0x4214) | m.read(0x4215) << 8); }
  void multiply(uint8_t a, uint8_t b) {
    m.write(0x4202, a);
    m.write(0x4203, b);
  }
  void divide(uint16_t dividend, uint8_t divisor) {
    m.write(0x4204, dividend & 0xFF);
    m.write(0x4205, dividend >> 8);
    m.write(0x4206, divisor);
  }
  // The machine saved with its running operation's bytes (kind, steps, then the shifted
  // operand) at the returned offset: just after the late-VTIME fields, found by their values.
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

TEST_F(MulDiv, ResultsAfterEightAndSixteenCycles) {
  struct Mul { uint8_t a, b; uint16_t product; };
  const Mul muls[] = {{0xFF, 0xFF, 0xFE01}, {0x12, 0x00, 0}, {3, 7, 21}, {0x80, 0x02, 0x100}};
  for (const auto &c : muls) {
    multiply(c.a, c.b);
    cycles(8);
    EXPECT_EQ(rdmpy(), c.product) << int(c.a) << "*" << int(c.b);
    EXPECT_EQ(rddiv(), c.b) << "RDDIV holds WRMPYB after a multiply";
  }
  struct Div { uint16_t dividend; uint8_t divisor; uint16_t quotient, remainder; };
  const Div divs[] = {{1000, 7, 142, 6}, {0xFFFF, 0xFF, 0x101, 0}, {5, 9, 0, 5}, {0x1234, 0, 0xFFFF, 0x1234}};
  for (const auto &c : divs) {
    divide(c.dividend, c.divisor);
    cycles(16);
    EXPECT_EQ(rddiv(), c.quotient) << c.dividend << "/" << int(c.divisor);
    EXPECT_EQ(rdmpy(), c.remainder) << c.dividend << "%" << int(c.divisor);
  }
}

// Reads after k cycles see k steps: a multiply adds WRMPYB << i for each low bit i of
// WRMPYA while shifting RDDIV (WRMPYB:WRMPYA) right; a division has found the quotient's
// top k bits, the remainder reduced by them.
TEST_F(MulDiv, EarlyReadsSeeTheRunningAlgorithm) {
  struct Case { bool divide; uint16_t x; uint8_t y; int after; uint16_t rdmpy, rddiv; };
  const Case cases[] = {
      {false, 0xFF, 0xFF, 0, 0x0000, 0xFFFF},
      {false, 0xFF, 0xFF, 4, 0x0EF1, 0x0FFF},   // 255 x 15
      {false, 0xFF, 0xFF, 7, 0x7E81, 0x01FF},   // 255 x 127
      {false, 0x05, 0x30, 1, 0x0030, 0x1802},
      {false, 0x05, 0x30, 3, 0x00F0, 0x0600},
      {true, 0xABCD, 0x12, 8, 0x09CD, 0x0109},  // 9 x 18 x 256 taken off; RDDIV $0101 before
      {true, 0xABCD, 0x12, 15, 0x0019, 0x84C5}, // 43981 / 36 = 1221 rest 25
      {true, 0x0010, 0x00, 3, 0x0010, 0x080F},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.divide ? "divide " : "multiply ") << c.x << ", " << int(c.y)
                                    << " read after " << c.after);
    muldiv_settle(s); // the last case's operation has ended
    s->rddiv = 0x0101;
    if (c.divide) divide(c.x, c.y);
    else multiply((uint8_t)c.x, c.y);
    cycles(c.after);
    EXPECT_EQ(rdmpy(), c.rdmpy);
    EXPECT_EQ(rddiv(), c.rddiv);
    cycles(16);
  }
}

TEST_F(MulDiv, AWriteOfTheDivisorStartsTheDivisionAgainFromTheDividend) {
  divide(0xABCD, 0x12);
  cycles(10);
  m.write(0x4204, 100);
  m.write(0x4205, 0);
  cycles(2);
  EXPECT_NE(rdmpy(), 100) << "a new dividend alone changes nothing in a running division";
  m.write(0x4206, 7);
  cycles(16);
  EXPECT_EQ(rddiv(), 14);
  EXPECT_EQ(rdmpy(), 2);
}

// Time in which the CPU runs no cycles (waiting for an interrupt, a DMA) still finishes the
// operation: the master clock counts it at the longest cycle.
TEST_F(MulDiv, IdleMasterTimeFinishesTheOperation) {
  divide(1000, 7);
  g_cpu_state.master_clock += 12 * 15;
  EXPECT_NE(rddiv(), 142);
  g_cpu_state.master_clock += 12;
  EXPECT_EQ(rddiv(), 142);
  EXPECT_EQ(rdmpy(), 6);
}

TEST_F(MulDiv, AnOperationGoesOnAfterAStateLoadAndOlderStatesHoldFinishedOnes) {
  divide(1000, 7);
  cycles(5);
  TestMemSerializer saved;
  snes_set_state_version(10);
  snes_serialize(s, saved.ser());
  cycles(11);
  uint16_t quotient = rddiv(), remainder = rdmpy();
  ASSERT_EQ(quotient, 142);

  TestMachine other;
  saved.rewind_for_load();
  snes_serialize(other.snes, saved.ser());
  EXPECT_NE(other.read(0x4214), 142) << "five of sixteen steps were done when it was saved";
  cycles(11);
  EXPECT_EQ(other.read(0x4214) | other.read(0x4215) << 8, quotient);
  EXPECT_EQ(other.read(0x4216) | other.read(0x4217) << 8, remainder);

  // A state written before the unit kept time holds zeros where its operation lies: it
  // loads as finished.
  divide(1000, 7);
  TestMemSerializer old;
  size_t at = save_marked(old);
  ASSERT_NE(at, 0u);
  std::fill(old.bytes.begin() + at, old.bytes.begin() + at + 6, 0);
  old.rewind_for_load();
  TestMachine loaded;
  snes_serialize(loaded.snes, old.ser());
  EXPECT_EQ(loaded.snes->muldiv_kind, MULDIV_IDLE);
  uint16_t held = (uint16_t)(loaded.read(0x4214) | loaded.read(0x4215) << 8);
  cycles(16);
  EXPECT_EQ(loaded.read(0x4214) | loaded.read(0x4215) << 8, held) << "nothing runs on after the load";
}

// A damaged block whose operation no write can start (an unknown kind, more steps than its
// kind has) loads as a finished one: the results stay as saved.
TEST_F(MulDiv, ADamagedOperationLoadsAsFinished) {
  const struct {
    uint8_t kind, steps;
  } cases[] = {{3, 4}, {MULDIV_MULTIPLY, MULDIV_MULTIPLY_STEPS + 1}, {MULDIV_DIVIDE, MULDIV_DIVIDE_STEPS + 1},
               {MULDIV_DIVIDE, 255}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << ", " << int(c.steps) << " steps");
    divide(1000, 7);
    cycles(16);
    TestMemSerializer saved;
    size_t at = save_marked(saved);
    ASSERT_NE(at, 0u);
    saved.bytes[at] = c.kind;
    saved.bytes[at + 1] = c.steps;
    saved.rewind_for_load();
    TestMachine loaded;
    snes_serialize(loaded.snes, saved.ser());
    EXPECT_EQ(loaded.snes->muldiv_kind, MULDIV_IDLE);
    cycles(16);
    EXPECT_EQ(loaded.read(0x4214) | loaded.read(0x4215) << 8, 142);
    EXPECT_EQ(loaded.read(0x4216) | loaded.read(0x4217) << 8, 6);
  }
}

} // namespace
