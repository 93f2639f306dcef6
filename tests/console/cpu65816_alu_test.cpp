// Arithmetic and logic results through the immediate forms: binary and decimal ADC and
// SBC in 8 and 16 bits with their carry and overflow edges, compares, BIT, and the
// shift, rotate, step, TSB and TRB bodies on memory. Widths follow the M flag; the
// 8-bit forms must keep the high byte of A.
#include "tests/console/cpu65816_fixture.h"

namespace {

// Masks in P's bit positions; N, V, Z and C together make the 0xC3 the tests apply to
// cpu_pack_p().
enum : uint8_t { N = 0x80, V = 0x40, Z = 0x02, C = 0x01, DEC = 0x08 };

struct AluRow {
  const char *name;
  uint8_t opcode; // immediate form
  bool wide;
  // ORed into P beside the width bits, so setting 0x20 here would make even a wide row run with an
  // 8-bit A.
  uint8_t p_in;   // C and D of interest
  uint16_t a, operand;
  // All 16 bits are compared in narrow rows too: $12FF plus a carry must give $1200, with the
  // carry going to C and not into the high byte.
  uint16_t a_out;
  uint8_t flags;  // N V Z C after
};

// C is an inverted borrow for SBC: $05-$02 with C clear gives $02, and C stays set unless the
// subtraction borrows. Decimal ADC takes V before the high digit is corrected: $58+$46+1 reaches
// $A5, which sets V, then becomes $05 with C set. CMP ignores the incoming C. BIT's operand $C0
// has bits 7 and 6 set, yet the immediate form must leave N and V clear. ORA on $1200 sets Z
// because only the low byte counts.
const AluRow kRows[] = {
    {"ADC binary", 0x69, false, 0, 0x1234, 0x01, 0x1235, 0},
    {"ADC binary carry in and out", 0x69, false, C, 0x12FF, 0x00, 0x1200, Z | C},
    {"ADC binary overflow", 0x69, false, 0, 0x007F, 0x01, 0x0080, N | V},
    {"ADC binary negative overflow", 0x69, false, 0, 0x0080, 0x80, 0x0000, V | Z | C},
    {"ADC binary 16", 0x69, true, C, 0x7FFF, 0x0000, 0x8000, N | V},
    {"ADC binary 16 carry out", 0x69, true, 0, 0xFFFF, 0x0002, 0x0001, C},
    {"ADC decimal $09+$01", 0x69, false, DEC, 0x0009, 0x01, 0x0010, 0},
    {"ADC decimal $99+$01", 0x69, false, DEC, 0x0099, 0x01, 0x0000, Z | C},
    {"ADC decimal with carry in", 0x69, false, DEC | C, 0x1258, 0x46, 0x1205, V | C},
    {"ADC decimal $79+$00 overflow", 0x69, false, DEC | C, 0x0079, 0x00, 0x0080, N | V},
    {"ADC decimal 16 $0999+$0001", 0x69, true, DEC, 0x0999, 0x0001, 0x1000, 0},
    {"ADC decimal 16 $9999+$0001", 0x69, true, DEC, 0x9999, 0x0001, 0x0000, Z | C},
    {"ADC decimal 16 $1234+$8765", 0x69, true, DEC, 0x1234, 0x8765, 0x9999, N},
    {"SBC binary", 0xE9, false, C, 0x1210, 0x01, 0x120F, C},
    {"SBC binary borrow", 0xE9, false, C, 0x1200, 0x01, 0x12FF, N},
    {"SBC binary without carry", 0xE9, false, 0, 0x0005, 0x02, 0x0002, C},
    {"SBC binary overflow", 0xE9, false, C, 0x0080, 0x01, 0x007F, V | C},
    {"SBC binary 16", 0xE9, true, C, 0x8000, 0x0001, 0x7FFF, V | C},
    {"SBC binary 16 borrow", 0xE9, true, C, 0x0000, 0x0001, 0xFFFF, N},
    {"SBC decimal $10-$01", 0xE9, false, DEC | C, 0x0010, 0x01, 0x0009, C},
    {"SBC decimal $00-$01", 0xE9, false, DEC | C, 0x0000, 0x01, 0x0099, N},
    {"SBC decimal $46-$12 keeps B", 0xE9, false, DEC | C, 0xAB46, 0x12, 0xAB34, C},
    {"SBC decimal without carry", 0xE9, false, DEC, 0x0050, 0x25, 0x0024, C},
    {"SBC decimal 16 $1000-$0001", 0xE9, true, DEC | C, 0x1000, 0x0001, 0x0999, C},
    {"SBC decimal 16 $0000-$0001", 0xE9, true, DEC | C, 0x0000, 0x0001, 0x9999, N},
    {"SBC decimal 16 $9876-$1234", 0xE9, true, DEC | C, 0x9876, 0x1234, 0x8642, N | C},
    {"CMP equal", 0xC9, false, 0, 0x1242, 0x42, 0x1242, Z | C},
    {"CMP below", 0xC9, false, C, 0x1241, 0x42, 0x1241, N},
    {"CMP ignores B", 0xC9, false, 0, 0xFF43, 0x42, 0xFF43, C},
    {"CMP 16", 0xC9, true, 0, 0x8000, 0x7FFF, 0x8000, C},
    {"BIT immediate sets only Z", 0x89, false, 0, 0x1201, 0xC0, 0x1201, Z},
    {"BIT immediate 16", 0x89, true, 0, 0x0100, 0xC100, 0x0100, 0},
    {"ORA 8", 0x09, false, 0, 0x1200, 0x00, 0x1200, Z},
    {"AND 16", 0x29, true, 0, 0xF0F0, 0x8F0F, 0x8000, N},
    {"EOR 16", 0x49, true, 0, 0xFFFF, 0xFFFF, 0x0000, Z},
    {"LDA 8 keeps B", 0xA9, false, 0, 0xAB00, 0x7F, 0xAB7F, 0},
};

class CpuAluTest : public CpuTest {};

TEST_F(CpuAluTest, ImmediateArithmetic) {
  for (const AluRow &r : kRows) {
    SCOPED_TRACE(r.name);
    bus.clear();
    // 0x10 keeps the index registers 8-bit; 0x20 is M, left clear for wide rows so that A and the
    // immediate are 16-bit.
    uint8_t p = (uint8_t)(0x10 | (r.wide ? 0 : 0x20) | r.p_in);
    load(CpuSnap{r.a, 0, 0, 0x01FF, 0, 0x8000, 0, 0, p, 0});
    if (r.wide)
      code({r.opcode, (uint8_t)r.operand, (uint8_t)(r.operand >> 8)});
    else
      code({r.opcode, (uint8_t)r.operand});
    // The second operand byte costs one more cycle; decimal mode adds none.
    EXPECT_EQ(step(), r.wide ? 3u : 2u);
    EXPECT_EQ(cpu->a, r.a_out);
    EXPECT_EQ(cpu_pack_p(cpu) & 0xC3, r.flags);
    // D lies outside the 0xC3 mask, so it is checked separately: the instruction must leave it as
    // loaded.
    EXPECT_EQ(cpu->d_flag, (r.p_in & DEC) ? 1 : 0);
  }
}

// Memory read-modify-write bodies through dp (opcode, width, carry in, value in, out).
struct RmwRow {
  const char *name;
  uint8_t opcode;
  bool wide;
  uint8_t carry;
  // Only the TSB and TRB rows depend on a; the others pass 0.
  uint16_t a, value, out;
  uint8_t flags;
};

// Shifts ignore the incoming carry while rotates take it in: LSR turns $01 into $00 with C set,
// but ROR turns $02 with C set into $81. TSB and TRB set Z from A AND the old value, not from the
// result, and leave N alone: $8001 and $0100 share no bits, so Z is set while $8101 is stored with
// N clear.
const RmwRow kRmw[] = {
    {"ASL 8", 0x06, false, 0, 0, 0x40, 0x80, N},
    {"ASL 16 carry out", 0x06, true, 0, 0, 0x8000, 0x0000, Z | C},
    {"LSR 8", 0x46, false, 1, 0, 0x01, 0x00, Z | C},
    {"LSR 16", 0x46, true, 0, 0, 0x8000, 0x4000, 0},
    {"ROL 8 carry in", 0x26, false, 1, 0, 0x80, 0x01, C},
    {"ROL 16 carry in", 0x26, true, 1, 0, 0x4000, 0x8001, N},
    {"ROR 8 carry in", 0x66, false, 1, 0, 0x02, 0x81, N},
    {"ROR 16 carry in", 0x66, true, 1, 0, 0x0001, 0x8000, N | C},
    {"INC 8 wraps", 0xE6, false, 0, 0, 0xFF, 0x00, Z},
    {"INC 16", 0xE6, true, 0, 0, 0x00FF, 0x0100, 0},
    {"DEC 8", 0xC6, false, 0, 0, 0x01, 0x00, Z},
    {"DEC 16 wraps", 0xC6, true, 0, 0, 0x0000, 0xFFFF, N},
    {"TSB 8 overlap", 0x04, false, 0, 0x0F, 0x31, 0x3F, 0},
    {"TSB 16", 0x04, true, 0, 0x8001, 0x0100, 0x8101, Z},
    {"TRB 8 overlap", 0x14, false, 0, 0x0F, 0x31, 0x30, 0},
    {"TRB 16", 0x14, true, 0, 0x00FF, 0xFF01, 0xFF00, 0},
};

TEST_F(CpuAluTest, ReadModifyWriteBodies) {
  for (const RmwRow &r : kRmw) {
    SCOPED_TRACE(r.name);
    bus.clear();
    load(CpuSnap{r.a, 0, 0, 0x01FF, 0, 0x8000, 0, 0, (uint8_t)(0x10 | (r.wide ? 0 : 0x20) | r.carry), 0});
    // D is 0, so operand 0x40 addresses $000040, and a wide value continues at $41.
    code({r.opcode, 0x40});
    bus.poke16(0x40, r.value);
    step();
    uint16_t got = r.wide ? (uint16_t)(bus.peek(0x40) | bus.peek(0x41) << 8) : bus.peek(0x40);
    EXPECT_EQ(got, r.out);
    // An 8-bit operation must not reach the next byte: INC of $FF wraps to $00 without carrying
    // into $41.
    if (!r.wide) {
      EXPECT_EQ(bus.peek(0x41), (uint8_t)(r.value >> 8));
    }
    EXPECT_EQ(cpu_pack_p(cpu) & 0xC3, r.flags);
  }
}

} // namespace
