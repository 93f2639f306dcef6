// Emulation mode's 6502 rules on the 65816 core: the direct-page modes that wrap inside the
// page while D's low byte is 0 (and (dp,X)'s pointer, which always takes its second byte
// from the first byte's page), the stack instructions, where the 6502's own stay in page 1
// while the 65816's reach past it and only then put S back into page 1, and TXS and TCS,
// which set only S's low byte there. Each row names every data, pointer and stack access
// the instruction makes after its operand, in order, and the registers it leaves; native
// rows show the same geometry unchanged.
#include "tests/console/cpu65816_fixture.h"

namespace {

const uint8_t PB = 0x12;
const uint16_t PC = 0x8000;
const uint8_t kUntouched = 0x55; // a byte the case must leave alone

struct EmuRow {
  const char *name;
  uint8_t e;
  uint16_t d, x, y, s;
  std::vector<uint8_t> code;
  std::vector<Poke> mem;
  std::vector<BusAccess> accesses; // after the operand fetches; values checked as well
  uint16_t s_after;
  uint32_t pc_after; // PB:PC; 0 = just past the code
  uint16_t d_after;  // D after the instruction (the loaded D unless it changes)
  uint8_t db_after;
};

BusAccess r(uint32_t a, uint8_t v) { return {'r', a, v}; }
BusAccess w(uint32_t a, uint8_t v) { return {'w', a, v}; }

// A pointer at $03FF/$0300/$0400 whose two readings lead to $7E1234 (wrapped) or $7E5634.
const std::vector<Poke> kPagePointer = {{0x03FF, 0x34}, {0x0300, 0x12}, {0x0400, 0x56}};
// A 24-bit pointer at $03FE-$0400 ($7F2211); $0300 would make it $12xxxx if it wrapped.
const std::vector<Poke> kLongPointer = {{0x03FE, 0x11}, {0x03FF, 0x22}, {0x0400, 0x7F}, {0x0300, 0x12}};

const std::vector<EmuRow> kAddressing = {
    {"LDA dp,X wraps in the page when DL is 0", 1, 0x0300, 0x20, 0, 0x01FF, {0xB5, 0xF0},
     {{0x0310, 0xA0}, {0x0410, 0x5F}}, {r(0x0310, 0xA0)}, 0x01FF, 0, 0x0300, 0x7E},
    {"LDA dp,X crosses the page when DL is not 0", 1, 0x0301, 0x20, 0, 0x01FF, {0xB5, 0xF0},
     {{0x0311, 0x5E}, {0x0411, 0xA1}}, {r(0x0411, 0xA1)}, 0x01FF, 0, 0x0301, 0x7E},
    {"LDA dp,X in native mode crosses the page", 0, 0x0300, 0x20, 0, 0x01FF, {0xB5, 0xF0},
     {{0x0310, 0xA0}, {0x0410, 0x5F}}, {r(0x0410, 0x5F)}, 0x01FF, 0, 0x0300, 0x7E},
    {"LDX dp,Y wraps in the page when DL is 0", 1, 0x0300, 0, 0x20, 0x01FF, {0xB6, 0xF0},
     {{0x0310, 0xA2}}, {r(0x0310, 0xA2)}, 0x01FF, 0, 0x0300, 0x7E},
    {"LDX dp,Y crosses the page when DL is not 0", 1, 0x0301, 0, 0x20, 0x01FF, {0xB6, 0xF0},
     {{0x0411, 0xA3}}, {r(0x0411, 0xA3)}, 0x01FF, 0, 0x0301, 0x7E},
    {"STA dp,X wraps in the page when DL is 0", 1, 0x0300, 0x20, 0, 0x01FF, {0x95, 0xF0},
     {}, {w(0x0310, 0x34)}, 0x01FF, 0, 0x0300, 0x7E},
    {"INC dp,X wraps in the page when DL is 0", 1, 0x0000, 0x20, 0, 0x01FF, {0xF6, 0xF0},
     {{0x0010, 0x41}}, {r(0x0010, 0x41), w(0x0010, 0x42)}, 0x01FF, 0, 0x0000, 0x7E},
    {"LDA (dp) pointer wraps in the page when DL is 0", 1, 0x0300, 0, 0, 0x01FF, {0xB2, 0xFF},
     kPagePointer, {r(0x03FF, 0x34), r(0x0300, 0x12), r(0x7E1234, 0)}, 0x01FF, 0, 0x0300, 0x7E},
    {"LDA (dp) pointer crosses the page when DL is not 0", 1, 0x0301, 0, 0, 0x01FF, {0xB2, 0xFE},
     kPagePointer, {r(0x03FF, 0x34), r(0x0400, 0x56), r(0x7E5634, 0)}, 0x01FF, 0, 0x0301, 0x7E},
    {"LDA (dp) in native mode crosses the page", 0, 0x0300, 0, 0, 0x01FF, {0xB2, 0xFF},
     kPagePointer, {r(0x03FF, 0x34), r(0x0400, 0x56), r(0x7E5634, 0)}, 0x01FF, 0, 0x0300, 0x7E},
    {"LDA (dp,X) pointer wraps in the page when DL is 0", 1, 0x0300, 0x0F, 0, 0x01FF, {0xA1, 0xF0},
     kPagePointer, {r(0x03FF, 0x34), r(0x0300, 0x12), r(0x7E1234, 0)}, 0x01FF, 0, 0x0300, 0x7E},
    {"LDA (dp,X) index wraps in the page when DL is 0", 1, 0x0300, 0x20, 0, 0x01FF, {0xA1, 0xF0},
     {{0x0310, 0x78}, {0x0311, 0x56}, {0x0410, 0x11}}, {r(0x0310, 0x78), r(0x0311, 0x56), r(0x7E5678, 0)},
     0x01FF, 0, 0x0300, 0x7E},
    {"LDA (dp,X) with DL not 0: low byte across the page, high byte wraps back", 1, 0x011A, 0xEE, 0,
     0x01FF, {0xA1, 0xF7}, {{0x02FF, 0xCD}, {0x0200, 0xAB}, {0x0300, 0xEF}},
     {r(0x02FF, 0xCD), r(0x0200, 0xAB), r(0x7EABCD, 0)}, 0x01FF, 0, 0x011A, 0x7E},
    {"LDA (dp,X) in native mode reads the pointer across the page", 0, 0x011A, 0xEE, 0, 0x01FF,
     {0xA1, 0xF7}, {{0x02FF, 0xCD}, {0x0200, 0xAB}, {0x0300, 0xEF}},
     {r(0x02FF, 0xCD), r(0x0300, 0xEF), r(0x7EEFCD, 0)}, 0x01FF, 0, 0x011A, 0x7E},
    {"LDA (dp),Y pointer wraps in the page when DL is 0", 1, 0x0300, 0, 0x10, 0x01FF, {0xB1, 0xFF},
     kPagePointer, {r(0x03FF, 0x34), r(0x0300, 0x12), r(0x7E1244, 0)}, 0x01FF, 0, 0x0300, 0x7E},
    {"LDA (dp),Y pointer crosses the page when DL is not 0", 1, 0x0301, 0, 0x10, 0x01FF, {0xB1, 0xFE},
     kPagePointer, {r(0x03FF, 0x34), r(0x0400, 0x56), r(0x7E5644, 0)}, 0x01FF, 0, 0x0301, 0x7E},
    {"LDA (dp),Y adds Y past the page", 1, 0x0000, 0, 0xF0, 0x01FF, {0xB1, 0x20},
     {{0x0020, 0x20}, {0x0021, 0x34}}, {r(0x0020, 0x20), r(0x0021, 0x34), r(0x7E3510, 0)}, 0x01FF, 0,
     0x0000, 0x7E},
    {"LDA [dp] never wraps", 1, 0x0300, 0, 0, 0x01FF, {0xA7, 0xFE}, kLongPointer,
     {r(0x03FE, 0x11), r(0x03FF, 0x22), r(0x0400, 0x7F), r(0x7F2211, 0)}, 0x01FF, 0, 0x0300, 0x7E},
    {"LDA [dp],Y never wraps", 1, 0x0300, 0, 0x10, 0x01FF, {0xB7, 0xFE}, kLongPointer,
     {r(0x03FE, 0x11), r(0x03FF, 0x22), r(0x0400, 0x7F), r(0x7F2221, 0)}, 0x01FF, 0, 0x0300, 0x7E},
};

const std::vector<EmuRow> kStack = {
    {"PEA pushes past page 1", 1, 0, 0, 0, 0x0100, {0xF4, 0x34, 0x12}, {},
     {w(0x0100, 0x12), w(0x00FF, 0x34)}, 0x01FE, 0, 0, 0x7E},
    {"PEA in native mode", 0, 0, 0, 0, 0x0100, {0xF4, 0x34, 0x12}, {},
     {w(0x0100, 0x12), w(0x00FF, 0x34)}, 0x00FE, 0, 0, 0x7E},
    {"PEI pushes past page 1", 1, 0, 0, 0, 0x0100, {0xD4, 0x10}, {{0x10, 0xCD}, {0x11, 0xAB}},
     {r(0x0010, 0xCD), r(0x0011, 0xAB), w(0x0100, 0xAB), w(0x00FF, 0xCD)}, 0x01FE, 0, 0, 0x7E},
    {"PER pushes past page 1", 1, 0, 0, 0, 0x0100, {0x62, 0x10, 0x00}, {},
     {w(0x0100, 0x80), w(0x00FF, 0x13)}, 0x01FE, 0, 0, 0x7E},
    {"PHD pushes past page 1", 1, 0x1234, 0, 0, 0x0100, {0x0B}, {},
     {w(0x0100, 0x12), w(0x00FF, 0x34)}, 0x01FE, 0, 0x1234, 0x7E},
    {"PLD pulls past page 1", 1, 0, 0, 0, 0x01FF, {0x2B}, {{0x0200, 0x34}, {0x0201, 0x12}, {0x0100, 0x55}},
     {r(0x0200, 0x34), r(0x0201, 0x12)}, 0x0101, 0, 0x1234, 0x7E},
    {"PLD in native mode", 0, 0, 0, 0, 0x01FF, {0x2B}, {{0x0200, 0x34}, {0x0201, 0x12}},
     {r(0x0200, 0x34), r(0x0201, 0x12)}, 0x0201, 0, 0x1234, 0x7E},
    {"PLB pulls past page 1", 1, 0, 0, 0, 0x01FF, {0xAB}, {{0x0200, 0x7F}, {0x0100, 0x55}},
     {r(0x0200, 0x7F)}, 0x0100, 0, 0, 0x7F},
    {"JSL pushes past page 1", 1, 0, 0, 0, 0x0100, {0x22, 0x00, 0x90, 0x13}, {},
     {w(0x0100, 0x12), w(0x00FF, 0x80), w(0x00FE, 0x03)}, 0x01FD, 0x139000, 0, 0x7E},
    {"RTL pulls past page 1", 1, 0, 0, 0, 0x01FE, {0x6B},
     {{0x01FF, 0x02}, {0x0200, 0x90}, {0x0201, 0x13}, {0x0100, 0x55}, {0x0101, 0x55}},
     {r(0x01FF, 0x02), r(0x0200, 0x90), r(0x0201, 0x13)}, 0x0101, 0x139003, 0, 0x7E},
    {"RTL in native mode", 0, 0, 0, 0, 0x01FE, {0x6B}, {{0x01FF, 0x02}, {0x0200, 0x90}, {0x0201, 0x13}},
     {r(0x01FF, 0x02), r(0x0200, 0x90), r(0x0201, 0x13)}, 0x0201, 0x139003, 0, 0x7E},
    {"JSR (a,X) pushes past page 1", 1, 0, 0x02, 0, 0x0100, {0xFC, 0x00, 0x90},
     {{0x129002, 0x00}, {0x129003, 0xA0}}, {r(0x129002, 0x00), r(0x129003, 0xA0), w(0x0100, 0x80), w(0x00FF, 0x02)},
     0x01FE, 0x12A000, 0, 0x7E},
    {"JSR abs stays in page 1", 1, 0, 0, 0, 0x0100, {0x20, 0x00, 0x90}, {},
     {w(0x0100, 0x80), w(0x01FF, 0x02)}, 0x01FE, 0x129000, 0, 0x7E},
    {"JSR abs in native mode", 0, 0, 0, 0, 0x0100, {0x20, 0x00, 0x90}, {},
     {w(0x0100, 0x80), w(0x00FF, 0x02)}, 0x00FE, 0x129000, 0, 0x7E},
    {"RTS stays in page 1", 1, 0, 0, 0, 0x01FF, {0x60}, {{0x0100, 0x02}, {0x0101, 0x90}, {0x0200, 0x55}},
     {r(0x0100, 0x02), r(0x0101, 0x90)}, 0x0101, 0x129003, 0, 0x7E},
    {"PLA stays in page 1", 1, 0, 0, 0, 0x01FF, {0x68}, {{0x0100, 0x77}, {0x0200, 0x55}},
     {r(0x0100, 0x77)}, 0x0100, 0, 0, 0x7E},
    {"PHA stays in page 1", 1, 0, 0, 0, 0x0100, {0x48}, {}, {w(0x0100, 0x34)}, 0x01FF, 0, 0, 0x7E},
    {"PHB stays in page 1", 1, 0, 0, 0, 0x0100, {0x8B}, {}, {w(0x0100, 0x7E)}, 0x01FF, 0, 0, 0x7E},
    {"RTI stays in page 1", 1, 0, 0, 0, 0x01FE, {0x40},
     {{0x01FF, 0x34}, {0x0100, 0x00}, {0x0101, 0x90}, {0x0200, 0x55}},
     {r(0x01FF, 0x34), r(0x0100, 0x00), r(0x0101, 0x90)}, 0x0101, 0x129000, 0, 0x7E},
    {"BRK stays in page 1", 1, 0, 0, 0, 0x0100, {0x00, 0xEA}, {{0xFFFE, 0x00}, {0xFFFF, 0x90}},
     {w(0x0100, 0x80), w(0x01FF, 0x02), w(0x01FE, 0x34), r(0xFFFE, 0x00), r(0xFFFF, 0x90)}, 0x01FD,
     0x009000, 0, 0x7E},
};

class CpuEmulationTest : public CpuTest {
 protected:
  void run_row(const EmuRow &row) {
    SCOPED_TRACE(row.name);
    bus.clear();
    load(CpuSnap{0x1234, row.x, row.y, row.s, row.d, PC, 0x7E, PB, 0x34, row.e});
    code(row.code);
    for (const Poke &m : row.mem) bus.poke(m.addr, m.value);
    step();
    std::vector<BusAccess> seen;
    uint32_t code_end = (uint32_t)PB << 16 | (uint16_t)(PC + row.code.size());
    for (const BusAccess &a : bus.log)
      if (a.kind == 'w' || a.addr < ((uint32_t)PB << 16 | PC) || a.addr >= code_end) seen.push_back(a);
    EXPECT_EQ(seen.size(), row.accesses.size());
    for (size_t i = 0; i < seen.size() && i < row.accesses.size(); i++) {
      EXPECT_EQ(seen[i].kind, row.accesses[i].kind) << "access " << i;
      EXPECT_EQ(seen[i].addr, row.accesses[i].addr) << std::hex << "access " << i;
      EXPECT_EQ(seen[i].value, row.accesses[i].value) << std::hex << "access " << i;
    }
    EXPECT_EQ(cpu->s, row.s_after);
    uint32_t pc = row.pc_after ? row.pc_after : code_end;
    EXPECT_EQ((uint32_t)cpu->pb << 16 | cpu->pc, pc);
    EXPECT_EQ(cpu->d, row.d_after);
    EXPECT_EQ(cpu->db, row.db_after);
  }
};

TEST_F(CpuEmulationTest, DirectPageWrapsInThePageOnlyWhereTheSixFiveOhTwoDid) {
  for (const EmuRow &row : kAddressing) run_row(row);
}

TEST_F(CpuEmulationTest, OnlyTheSixFiveOhTwoStackInstructionsStayInPageOne) {
  for (const EmuRow &row : kStack) run_row(row);
}

// PEA's one Y-clearing operand keeps its rule in emulation mode, pushing past page 1 too.
TEST_F(CpuEmulationTest, PeaC2AEStillClearsY) {
  load(CpuSnap{0, 0, 0x0042, 0x0100, 0, PC, 0, PB, 0x34, 1});
  code({0xF4, 0xAE, 0xC2});
  step();
  EXPECT_EQ(cpu->y, 0);
  EXPECT_EQ(bus.peek(0x0100), 0xC2);
  EXPECT_EQ(bus.peek(0x00FF), 0xAE);
  EXPECT_EQ(cpu->s, 0x01FE);
}

// TXS and TCS: in emulation mode S's high byte stays $01, so only the low byte of X or A
// reaches S; in native mode the whole register does (X's high byte is 0 while X = 1).
// Neither touches a flag or memory.
struct TransferRow {
  const char *name;
  uint8_t opcode, e, p;
  uint16_t a, x, s, s_after;
};

const TransferRow kStackTransfers[] = {
    {"TXS in emulation mode", 0x9A, 1, 0x34, 0x1234, 0x00FF, 0x01F0, 0x01FF},
    {"TXS in emulation mode with X = 0", 0x9A, 1, 0x34, 0x1234, 0x0000, 0x01F0, 0x0100},
    {"TCS in emulation mode", 0x1B, 1, 0x34, 0x3762, 0x0000, 0x01F0, 0x0162},
    {"TCS in emulation mode with A = $FF00", 0x1B, 1, 0xB6, 0xFF00, 0x0000, 0x01F0, 0x0100},
    {"TXS in native mode, 16-bit index", 0x9A, 0, 0x04, 0x1234, 0x1FF0, 0x01FF, 0x1FF0},
    {"TXS in native mode, 8-bit index", 0x9A, 0, 0x14, 0x1234, 0x00FF, 0x01F0, 0x00FF},
    {"TCS in native mode, 8-bit accumulator", 0x1B, 0, 0x24, 0x3762, 0x0000, 0x01FF, 0x3762},
    {"TCS in native mode, 16-bit accumulator", 0x1B, 0, 0x84, 0x8000, 0x0000, 0x01FF, 0x8000},
};

TEST_F(CpuEmulationTest, TxsAndTcsKeepTheStackInPageOneOnlyInEmulationMode) {
  for (const TransferRow &row : kStackTransfers) {
    SCOPED_TRACE(row.name);
    bus.clear();
    load(CpuSnap{row.a, row.x, 0x0042, row.s, 0, PC, 0x7E, PB, row.p, row.e});
    code({row.opcode});
    EXPECT_EQ(step(), 2u);
    EXPECT_EQ(snap(), (CpuSnap{row.a, row.x, 0x0042, row.s_after, 0, PC + 1, 0x7E, PB, row.p, row.e}));
    EXPECT_TRUE(writes().empty());
  }
}

// The usual start-up sets the stack while the CPU is still in emulation mode and then
// enters native mode: the first push lands at the top of page 1, not in the direct page.
TEST_F(CpuEmulationTest, AStackSetBeforeLeavingEmulationModeStaysInPageOne) {
  load(CpuSnap{0, 0, 0, 0x0100, 0, PC, 0, PB, 0x34, 1});
  bus.poke(0x0000FF, kUntouched);
  code({0xA2, 0xFF, 0x9A, 0x18, 0xFB, 0xA9, 0xAB, 0x48}); // LDX #$FF TXS CLC XCE LDA #$AB PHA
  for (int i = 0; i < 5; i++) step();
  EXPECT_EQ(cpu->e, 0);
  EXPECT_EQ(cpu->s, 0x01FF);
  step();
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].addr, 0x0001FFu);
  EXPECT_EQ(writes()[0].value, 0xAB);
  EXPECT_EQ(cpu->s, 0x01FE);
  EXPECT_EQ(bus.peek(0x0000FF), kUntouched);
}

} // namespace
