// SPC700 instruction tests: tables of single instructions run from $0200 in a reset audio
// unit with the boot ROM unmapped, checking registers, PSW, cycles, PC and memory.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <utility>
#include <vector>

#include "console/apu.h"
#include "console/spc700.h"

namespace {

using Mem = std::vector<std::pair<uint16_t, uint8_t>>;

// One table row: the machine state before a single instruction and the state expected after it.
// Rows are filled by position, so a field added anywhere but at the end shifts the meaning of the
// values behind it in each row. The last three fields have defaults and may be left off.
struct OpCase {
  const char *name;
  std::vector<uint8_t> code;
  uint8_t a, x, y, psw;
  // Address and value pairs placed in audio RAM before the step. Words are given low byte first,
  // so {0xFFDE, 0x34}, {0xFFDF, 0x12} makes the vector $1234.
  Mem mem;
  uint8_t ea, ex, ey, epsw;
  int cycles;
  // Only the addresses listed here are compared after the step, and an empty list compares none.
  // CMP dp,#imm lists its unchanged operand to show that a compare writes nothing back.
  Mem emem;
  // Because 0 is the marker for straight-line flow, a row cannot expect a jump to $0000. A branch
  // back to its own start has to name 0x200 explicitly.
  uint16_t epc = 0; // 0: PC just past the code
  // The stack sits in page 1: with SP at 0xEF the first push lands on $01EF and leaves SP at 0xEE.
  // CALL pushes two bytes and ends at 0xED, BRK pushes three and ends at 0xEC.
  uint8_t sp = 0xEF, esp = 0xEF;
};

// PSW bit masks, combined with | in the tables: N | V | H is 0xC8. The enum is unscoped so that
// the names can be used bare and convert to the uint8_t fields without casts.
enum : uint8_t { C = 0x01, Z = 0x02, I = 0x04, H = 0x08, B = 0x10, P = 0x20, V = 0x40, N = 0x80 };

// Gives each test its own audio unit through SetUp. Tests that walk a table also call fresh() per
// row, so RAM, timers and a halted core from one row cannot affect the next.
class SpcFixture : public ::testing::Test {
protected:
  void SetUp() override { fresh(); }
  void TearDown() override { release(); }
  // Can be called at any time, since the old unit is freed first. The ROM is unmapped after the
  // reset because the reset maps it in again; with it out of the way, $FFC0 to $FFFF is plain RAM
  // and the TCALL and BRK rows can supply their own vectors. A failed ASSERT here returns from
  // fresh() only, not from the test that called it.
  void fresh() {
    release();
    apu = apu_create();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
    apu->ipl_enabled = 0;
    cpu = apu->spc;
  }
  // Frees the core and the DSP before the unit that holds their pointers. The null check covers
  // the first fresh() and a TearDown after a failed create; clearing apu at the end keeps a second
  // call from freeing twice.
  void release() {
    if (!apu) return;
    free(apu->spc);
    free(apu->dsp);
    free(apu);
    apu = nullptr;
  }
  ApuState *apu = nullptr;
  // Borrowed from apu->spc, not owned. It is valid only until the next fresh() or release(), so a
  // test must not keep a copy of it across either.
  SpcCpu *cpu = nullptr;
};

// Built once on first use and shared by reference afterwards. The columns are name, code bytes,
// then A, X, Y, PSW and memory before the step, then the same registers after it, the cycle count
// and the memory expected, with PC and SP last where they matter.
const std::vector<OpCase> &cases() {
  // Branch offsets count from the end of the instruction: BBC.7 is three bytes, so 0xFD (-3) leads
  // from $0203 back to $0200. A mem.bit operand holds the address in its low 13 bits and the bit
  // number in the top 3: bytes 00 A3 form 0xA300, which is bit 5 of $0300. TCALL n takes its
  // vector from $FFDE - 2n, so TCALL 15 uses $FFC0. Direct-page indexing wraps inside its page:
  // with P set, $FE + X of 1 reads the pointer from $01FF and then $0100.
  static const std::vector<OpCase> k = {
      {"MOV A,#imm negative", {0xE8, 0x80}, 0, 0, 0, 0, {}, 0x80, 0, 0, N, 2, {}},
      {"MOV A,#imm zero", {0xE8, 0x00}, 5, 0, 0, N, {}, 0, 0, 0, Z, 2, {}},
      {"ADC overflow and half carry", {0x88, 0x01}, 0x7F, 0, 0, 0, {}, 0x80, 0, 0, N | V | H, 2, {}},
      {"ADC carry out", {0x88, 0x01}, 0xFF, 0, 0, 0, {}, 0x00, 0, 0, Z | C | H, 2, {}},
      {"ADC with carry in", {0x88, 0x10}, 0x05, 0, 0, C, {}, 0x16, 0, 0, 0, 2, {}},
      {"SBC borrow", {0xA8, 0x01}, 0x00, 0, 0, C, {}, 0xFF, 0, 0, N, 2, {}},
      {"SBC overflow", {0xA8, 0x01}, 0x80, 0, 0, C, {}, 0x7F, 0, 0, V | C, 2, {}},
      {"CMP equal", {0x68, 0x05}, 5, 0, 0, 0, {}, 5, 0, 0, Z | C, 2, {}},
      {"CMP less", {0x68, 0x06}, 5, 0, 0, C, {}, 5, 0, 0, N, 2, {}},
      {"CMP X,#imm", {0xC8, 0x10}, 0, 0x20, 0, 0, {}, 0, 0x20, 0, C, 2, {}},
      {"CMP Y,dp", {0x7E, 0x10}, 0, 0, 0x10, 0, {{0x10, 0x10}}, 0, 0, 0x10, Z | C, 3, {}},
      {"OR A,dp", {0x04, 0x10}, 0xF0, 0, 0, 0, {{0x10, 0x0F}}, 0xFF, 0, 0, N, 3, {}},
      {"AND A,dp+X", {0x34, 0x10}, 0x0F, 5, 0, 0, {{0x15, 0x3C}}, 0x0C, 5, 0, 0, 4, {}},
      {"EOR A,!abs+X", {0x55, 0x00, 0x03}, 0xFF, 1, 0, 0, {{0x0301, 0xFF}}, 0, 1, 0, Z, 5, {}},
      {"EOR A,(X)", {0x46}, 0x0F, 0x12, 0, 0, {{0x12, 0x01}}, 0x0E, 0x12, 0, 0, 3, {}},
      {"MOV A,[dp+X] pointer wraps in page", {0xE7, 0xFE}, 0, 1, 0, P,
       {{0x1FF, 0x34}, {0x100, 0x12}, {0x1234, 0x55}}, 0x55, 1, 0, P, 6, {}},
      {"MOV A,[dp]+Y wraps at $FFFF", {0xF7, 0x20}, 0, 0, 2, 0,
       {{0x20, 0xFF}, {0x21, 0xFF}, {0x0001, 0x77}}, 0x77, 0, 2, 0, 6, {}},
      {"MOV A,dp+X wraps in page", {0xF4, 0xF0}, 0, 0x20, 0, 0, {{0x10, 0x42}}, 0x42, 0x20, 0, 0,
       4, {}},
      {"MOV A,dp in page 1", {0xE4, 0x10}, 0, 0, 0, P, {{0x110, 0x81}}, 0x81, 0, 0, P | N, 3, {}},
      {"MOV A,!abs+Y wraps", {0xF6, 0xFF, 0xFF}, 0, 0, 2, 0, {{0x0001, 0x09}}, 9, 0, 2, 0, 5, {}},
      {"MOV X,dp+Y", {0xF9, 0x10}, 0, 0, 3, 0, {{0x13, 0x80}}, 0, 0x80, 3, N, 4, {}},
      {"MOV dp,#imm", {0x8F, 0x33, 0x40}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 5, {{0x40, 0x33}}},
      {"MOV dp,dp", {0xFA, 0x40, 0x41}, 0, 0, 0, 0, {{0x40, 9}}, 0, 0, 0, 0, 5, {{0x41, 9}}},
      {"MOV !abs,A no flags", {0xC5, 0x00, 0x03}, 0, 0, 0, N, {}, 0, 0, 0, N, 5, {{0x300, 0}}},
      {"MOV (X)+,A", {0xAF}, 0x11, 0x30, 0, 0, {}, 0x11, 0x31, 0, 0, 4, {{0x30, 0x11}}},
      {"MOV A,(X)+", {0xBF}, 0, 0x30, 0, 0, {{0x30, 0x90}}, 0x90, 0x31, 0, N, 4, {}},
      {"ADC dp,dp", {0x89, 0x10, 0x11}, 0, 0, 0, C, {{0x10, 1}, {0x11, 2}}, 0, 0, 0, 0, 6,
       {{0x11, 4}}},
      {"ADC (X),(Y)", {0x99}, 0, 0x30, 0x31, 0, {{0x30, 5}, {0x31, 3}}, 0, 0x30, 0x31, 0, 5,
       {{0x30, 8}}},
      {"CMP dp,#imm leaves memory", {0x78, 0x05, 0x40}, 0, 0, 0, 0, {{0x40, 5}}, 0, 0, 0, Z | C,
       5, {{0x40, 5}}},
      {"OR dp,#imm", {0x18, 0x81, 0x40}, 0, 0, 0, 0, {{0x40, 0x01}}, 0, 0, 0, N, 5,
       {{0x40, 0x81}}},
      {"ASL A", {0x1C}, 0x81, 0, 0, 0, {}, 0x02, 0, 0, C, 2, {}},
      {"ROR A through carry", {0x7C}, 0x01, 0, 0, C, {}, 0x80, 0, 0, N | C, 2, {}},
      {"ROL dp", {0x2B, 0x10}, 0, 0, 0, 0, {{0x10, 0x80}}, 0, 0, 0, Z | C, 4, {{0x10, 0}}},
      {"LSR !abs", {0x4C, 0x00, 0x03}, 0, 0, 0, 0, {{0x300, 1}}, 0, 0, 0, Z | C, 5, {{0x300, 0}}},
      {"INC dp wraps", {0xAB, 0x10}, 0, 0, 0, 0, {{0x10, 0xFF}}, 0, 0, 0, Z, 4, {{0x10, 0}}},
      {"DEC dp+X", {0x9B, 0x10}, 0, 1, 0, 0, {{0x11, 0}}, 0, 1, 0, N, 5, {{0x11, 0xFF}}},
      {"DEC X", {0x1D}, 0, 0, 0, 0, {}, 0, 0xFF, 0, N, 2, {}},
      {"INC Y", {0xFC}, 0, 0, 0x7F, 0, {}, 0, 0, 0x80, N, 2, {}},
      {"INCW dp", {0x3A, 0x10}, 0, 0, 0, 0, {{0x10, 0xFF}, {0x11, 0x7F}}, 0, 0, 0, N, 6,
       {{0x10, 0}, {0x11, 0x80}}},
      {"DECW dp wraps in page", {0x1A, 0xFF}, 0, 0, 0, 0, {{0xFF, 0}, {0x00, 1}}, 0, 0, 0, 0, 6,
       {{0xFF, 0xFF}, {0x00, 0}}},
      {"ADDW no carry out of bit 11", {0x7A, 0x10}, 0x00, 0, 0x08, 0, {{0x10, 0xFF}, {0x11, 0x07}},
       0xFF, 0, 0x0F, 0, 5, {}},
      {"ADDW carry out of bit 11", {0x7A, 0x10}, 0x00, 0, 0x08, 0, {{0x10, 0x00}, {0x11, 0x08}},
       0x00, 0, 0x10, H, 5, {}},
      {"ADDW overflow", {0x7A, 0x10}, 0xFF, 0, 0x7F, 0, {{0x10, 0x01}, {0x11, 0x00}}, 0x00, 0,
       0x80, N | V | H, 5, {}},
      {"SUBW no borrow", {0x9A, 0x10}, 0x00, 0, 0x10, 0, {{0x10, 0x01}, {0x11, 0x00}}, 0xFF, 0,
       0x0F, C, 5, {}},
      {"SUBW borrow", {0x9A, 0x10}, 0x00, 0, 0x00, 0, {{0x10, 0x01}, {0x11, 0x00}}, 0xFF, 0, 0xFF,
       N, 5, {}},
      {"CMPW equal", {0x5A, 0x10}, 0x34, 0, 0x12, 0, {{0x10, 0x34}, {0x11, 0x12}}, 0x34, 0, 0x12,
       Z | C, 4, {}},
      {"MOVW YA,dp", {0xBA, 0x10}, 0, 0, 0, 0, {{0x10, 0x00}, {0x11, 0x80}}, 0, 0, 0x80, N, 5, {}},
      {"MOVW dp,YA", {0xDA, 0x10}, 0x34, 0, 0x12, 0, {}, 0x34, 0, 0x12, 0, 5,
       {{0x10, 0x34}, {0x11, 0x12}}},
      {"MUL YA", {0xCF}, 0x10, 0, 0x10, 0, {}, 0x00, 0, 0x01, 0, 9, {}},
      {"MUL YA negative high", {0xCF}, 0xFF, 0, 0xFF, 0, {}, 0x01, 0, 0xFE, N, 9, {}},
      {"DIV quotient over 255", {0x9E}, 0x00, 1, 0x01, 0, {}, 0x00, 1, 0x00, V | H | Z, 12, {}},
      {"DIV by zero", {0x9E}, 0x34, 0, 0x12, 0, {}, 0xED, 0, 0x34, N | V | H, 12, {}},
      {"DIV normal", {0x9E}, 100, 7, 0, 0, {}, 14, 7, 2, 0, 12, {}},
      {"DAA both corrections", {0xDF}, 0x9A, 0, 0, 0, {}, 0x00, 0, 0, Z | C, 3, {}},
      {"DAA half carry", {0xDF}, 0x15, 0, 0, H, {}, 0x1B, 0, 0, H, 3, {}},
      {"DAS both corrections", {0xBE}, 0x00, 0, 0, 0, {}, 0x9A, 0, 0, N, 3, {}},
      {"DAS nothing to correct", {0xBE}, 0x25, 0, 0, C | H, {}, 0x25, 0, 0, C | H, 3, {}},
      {"XCN", {0x9F}, 0x12, 0, 0, 0, {}, 0x21, 0, 0, 0, 5, {}},
      {"SET1 dp.3", {0x62, 0x10}, 0, 0, 0, 0, {{0x10, 0}}, 0, 0, 0, 0, 4, {{0x10, 0x08}}},
      {"CLR1 dp.7", {0xF2, 0x10}, 0, 0, 0, 0, {{0x10, 0xFF}}, 0, 0, 0, 0, 4, {{0x10, 0x7F}}},
      {"BBS taken", {0x03, 0x10, 0x05}, 0, 0, 0, 0, {{0x10, 1}}, 0, 0, 0, 0, 7, {}, 0x208},
      {"BBC not taken", {0x13, 0x10, 0x05}, 0, 0, 0, 0, {{0x10, 1}}, 0, 0, 0, 0, 5, {}},
      {"BBC.7 taken backwards", {0xF3, 0x10, 0xFD}, 0, 0, 0, 0, {{0x10, 0x7F}}, 0, 0, 0, 0, 7, {},
       0x200},
      {"TSET1", {0x0E, 0x00, 0x03}, 0x0F, 0, 0, 0, {{0x300, 0xF0}}, 0x0F, 0, 0, 0, 6,
       {{0x300, 0xFF}}},
      {"TCLR1", {0x4E, 0x00, 0x03}, 0x0F, 0, 0, 0, {{0x300, 0x0F}}, 0x0F, 0, 0, Z, 6,
       {{0x300, 0x00}}},
      {"MOV1 C,mem.bit", {0xAA, 0x00, 0xA3}, 0, 0, 0, 0, {{0x300, 0x20}}, 0, 0, 0, C, 4, {}},
      {"MOV1 mem.bit,C", {0xCA, 0x00, 0x43}, 0, 0, 0, C, {{0x300, 0}}, 0, 0, 0, C, 6,
       {{0x300, 0x04}}},
      {"NOT1 mem.bit", {0xEA, 0x00, 0xE3}, 0, 0, 0, 0, {{0x300, 0x80}}, 0, 0, 0, 0, 5,
       {{0x300, 0}}},
      {"OR1 C,/mem.bit", {0x2A, 0x00, 0x03}, 0, 0, 0, 0, {{0x300, 0}}, 0, 0, 0, C, 5, {}},
      {"AND1 C,mem.bit", {0x4A, 0x00, 0x03}, 0, 0, 0, C | N, {{0x300, 0}}, 0, 0, 0, N, 4, {}},
      {"AND1 C,/mem.bit", {0x6A, 0x00, 0x03}, 0, 0, 0, C, {{0x300, 0}}, 0, 0, 0, C, 4, {}},
      {"EOR1 C,mem.bit", {0x8A, 0x00, 0x03}, 0, 0, 0, C, {{0x300, 1}}, 0, 0, 0, 0, 5, {}},
      {"OR1 C,mem.bit high address bits", {0x0A, 0xFF, 0x1F}, 0, 0, 0, 0, {{0x1FFF, 1}}, 0, 0, 0,
       C, 5, {}},
      {"BNE taken", {0xD0, 0x02}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 4, {}, 0x204},
      {"BNE not taken", {0xD0, 0x02}, 0, 0, 0, Z, {}, 0, 0, 0, Z, 2, {}},
      {"BRA", {0x2F, 0xFE}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 4, {}, 0x200},
      {"BMI taken", {0x30, 0x10}, 0, 0, 0, N, {}, 0, 0, 0, N, 4, {}, 0x212},
      {"BCS not taken", {0xB0, 0x10}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 2, {}},
      {"BVS taken", {0x70, 0x80}, 0, 0, 0, V, {}, 0, 0, 0, V, 4, {}, 0x0182},
      {"CBNE taken", {0x2E, 0x10, 0x03}, 5, 0, 0, 0, {{0x10, 6}}, 5, 0, 0, 0, 7, {}, 0x206},
      {"CBNE dp+X not taken", {0xDE, 0x10, 0x03}, 6, 1, 0, 0, {{0x11, 6}}, 6, 1, 0, 0, 6, {}},
      {"DBNZ Y not taken", {0xFE, 0x02}, 0, 0, 1, 0, {}, 0, 0, 0, 0, 4, {}},
      {"DBNZ dp taken", {0x6E, 0x10, 0x02}, 0, 0, 0, 0, {{0x10, 2}}, 0, 0, 0, 0, 7, {{0x10, 1}},
       0x205},
      {"CALL", {0x3F, 0x00, 0x03}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 8, {{0x1EF, 0x02}, {0x1EE, 0x03}},
       0x300, 0xEF, 0xED},
      {"PCALL", {0x4F, 0x20}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 6, {{0x1EF, 0x02}, {0x1EE, 0x02}},
       0xFF20, 0xEF, 0xED},
      {"TCALL 0 through $FFDE", {0x01}, 0, 0, 0, 0, {{0xFFDE, 0x34}, {0xFFDF, 0x12}}, 0, 0, 0, 0,
       8, {{0x1EF, 0x02}, {0x1EE, 0x01}}, 0x1234, 0xEF, 0xED},
      {"TCALL 15 through $FFC0", {0xF1}, 0, 0, 0, 0, {{0xFFC0, 0x78}, {0xFFC1, 0x56}}, 0, 0, 0, 0,
       8, {}, 0x5678, 0xEF, 0xED},
      {"BRK", {0x0F}, 0, 0, 0, I | C, {{0xFFDE, 0x00}, {0xFFDF, 0x04}}, 0, 0, 0, B | C, 8,
       {{0x1EF, 0x02}, {0x1EE, 0x01}, {0x1ED, I | C}}, 0x0400, 0xEF, 0xEC},
      {"RET", {0x6F}, 0, 0, 0, 0, {{0x1EE, 0x34}, {0x1EF, 0x12}}, 0, 0, 0, 0, 5, {}, 0x1234, 0xED,
       0xEF},
      {"RETI", {0x7F}, 0, 0, 0, 0, {{0x1ED, 0xC3}, {0x1EE, 0x34}, {0x1EF, 0x12}}, 0, 0, 0, 0xC3,
       6, {}, 0x1234, 0xEC, 0xEF},
      {"JMP [!abs+X]", {0x1F, 0x00, 0x03}, 0, 2, 0, 0, {{0x302, 0x00}, {0x303, 0x05}}, 0, 2, 0, 0,
       6, {}, 0x0500},
      {"JMP !abs", {0x5F, 0x00, 0x05}, 0, 0, 0, 0, {}, 0, 0, 0, 0, 3, {}, 0x0500},
      {"PUSH A", {0x2D}, 0x42, 0, 0, 0, {}, 0x42, 0, 0, 0, 4, {{0x1EF, 0x42}}, 0, 0xEF, 0xEE},
      {"PUSH PSW", {0x0D}, 0, 0, 0, N | Z | P, {}, 0, 0, 0, N | Z | P, 4, {{0x1EF, N | Z | P}}, 0,
       0xEF, 0xEE},
      {"POP X keeps flags", {0xCE}, 0, 0, 0, 0, {{0x1EF, 0x80}}, 0, 0x80, 0, 0, 4, {}, 0, 0xEE,
       0xEF},
      {"POP PSW", {0x8E}, 0, 0, 0, 0, {{0x1EF, 0xFF}}, 0, 0, 0, 0xFF, 4, {}, 0, 0xEE, 0xEF},
      {"MOV SP,X keeps flags", {0xBD}, 0, 0x80, 0, 0, {}, 0, 0x80, 0, 0, 2, {}, 0, 0xEF, 0x80},
      {"MOV X,SP sets flags", {0x9D}, 0, 0, 0, 0, {}, 0, 0xEF, 0, N, 2, {}},
      {"MOV A,Y", {0xDD}, 0, 0, 0, 0, {}, 0, 0, 0, Z, 2, {}},
      {"NOTC", {0xED}, 0, 0, 0, 0, {}, 0, 0, 0, C, 3, {}},
      {"CLRV clears H too", {0xE0}, 0, 0, 0, V | H | C, {}, 0, 0, 0, C, 2, {}},
      {"EI", {0xA0}, 0, 0, 0, 0, {}, 0, 0, 0, I, 2, {}},
      {"DI", {0xC0}, 0, 0, 0, I, {}, 0, 0, 0, 0, 2, {}},
      {"SETP", {0x40}, 0, 0, 0, 0, {}, 0, 0, 0, P, 2, {}},
      {"NOP", {0x00}, 1, 2, 3, N, {}, 1, 2, 3, N, 2, {}},
  };
  return k;
}

// Runs each row as exactly one spc_step on a new unit. The checks are EXPECTs, so a wrong row
// reports all its differences and the rows after it still run.
TEST_F(SpcFixture, InstructionTable) {
  for (const OpCase &t : cases()) {
    SCOPED_TRACE(t.name);
    fresh();
    // Code and operands go straight into the RAM array instead of over the bus, so setting up a
    // row cannot trigger the I/O registers. Row memory is written second and would overwrite the
    // code if it overlapped $0200.
    for (size_t i = 0; i < t.code.size(); i++) apu->ram[0x200 + i] = t.code[i];
    for (auto [a, v] : t.mem) apu->ram[a] = v;
    cpu->PC = 0x200;
    cpu->A = t.a;
    cpu->X = t.x;
    cpu->Y = t.y;
    cpu->SP = t.sp;
    // Flags are set and read back as one byte through the PSW accessors, so the test does not
    // depend on how the core stores them.
    spc_set_psw(cpu, t.psw);
    int cycles = spc_step(cpu);
    EXPECT_EQ(cycles, t.cycles);
    EXPECT_EQ(cpu->A, t.ea);
    EXPECT_EQ(cpu->X, t.ex);
    EXPECT_EQ(cpu->Y, t.ey);
    EXPECT_EQ(spc_get_psw(cpu), t.epsw);
    EXPECT_EQ(cpu->SP, t.esp);
    // For a row without epc the length of the code gives the answer: a three-byte instruction must
    // leave PC at 0x203. This also catches an instruction that fetches too few or too many operand
    // bytes.
    EXPECT_EQ(cpu->PC, t.epc ? t.epc : 0x200 + t.code.size());
    for (auto [a, v] : t.emem) EXPECT_EQ(apu->ram[a], v) << "at $" << std::hex << a;
  }
}

// DIV YA,X: the plain quotient and remainder while Y < 2X; from Y = 2X on (X = 0 too) the
// divider's own result, A = 255 - (YA - 512X) / (256 - X), Y = X + (YA - 512X) mod (256 - X).
// V (Y >= X) and H (low nibbles) come from the operands; C and the other flags stay.
struct DivCase {
  // The dividend as one word, split by the test into Y (high byte) and A (low byte).
  uint16_t ya;
  uint8_t x;
  // flags lists just the bits that DIV decides, N, Z, V and H. The test adds C and P itself, as
  // they must come through unchanged.
  uint8_t a, y, flags;
};

TEST_F(SpcFixture, DivideGivesTheDividersResult) {
  // The rows sit on both sides of Y = 2X. $7FFF / $40 has Y = $7F, so it is still plain: 511
  // remainder 63, with A keeping the low byte $FF. $8000 / $40 reaches the limit, where YA - 512X
  // is 0, giving A = 255 and Y = X. Further on, $ABCD with X = 3 leaves 42445, which is 167 times
  // 253 with 194 over: A = 255 - 167 = $58, Y = 3 + 194 = $C5.
  const DivCase rows[] = {
      {0x0064, 7, 14, 2, 0},           {0x0100, 1, 0x00, 0x00, V | H | Z},
      {0x01FF, 1, 0xFF, 0x00, N | V | H}, {0x0234, 0x12, 0x1F, 0x06, H},
      {0xFFFF, 0xFF, 0x01, 0x00, V | H},  {0x7FFF, 0x40, 0xFF, 0x3F, N | V | H},
      {0xFF00, 0x80, 0xFE, 0x00, N | V | H}, {0x0DFF, 7, 0xFF, 0x06, N | V | H},
      {0x0E10, 7, 0xFF, 0x17, N | V | H}, {0x0200, 1, 0xFF, 0x01, N | V | H},
      {0xFFFF, 1, 0x01, 0xFE, V | H},     {0x8000, 0x40, 0xFF, 0x40, N | V | H},
      {0xABCD, 3, 0x58, 0xC5, V | H},     {0xFFFF, 0, 0x00, 0xFF, V | H | Z},
      {0x1234, 0, 0xED, 0x34, N | V | H}, {0x0034, 0, 0xFF, 0x34, N | V | H},
      {0x0000, 0, 0xFF, 0x00, N | V | H}, {0x0100, 0, 0xFE, 0x00, N | V | H},
  };
  for (const DivCase &d : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "YA=$" << d.ya << " X=$" << (int)d.x);
    fresh();
    apu->ram[0x200] = 0x9E;
    cpu->PC = 0x200;
    cpu->A = (uint8_t)d.ya;
    cpu->Y = (uint8_t)(d.ya >> 8);
    cpu->X = d.x;
    // N, Z, V and H start out set so that a row expecting them clear proves DIV clears them. C and
    // P are set to prove that it leaves them alone.
    spc_set_psw(cpu, C | P | N | Z | V | H);
    EXPECT_EQ(spc_step(cpu), 12);
    EXPECT_EQ(cpu->A, d.a);
    EXPECT_EQ(cpu->Y, d.y);
    EXPECT_EQ(cpu->X, d.x);
    EXPECT_EQ(spc_get_psw(cpu), d.flags | C | P);
  }
}

// Every opcode reports its base count, or base + 2 for a taken conditional branch.
TEST_F(SpcFixture, EveryOpcodeReportsItsCycleCount) {
  for (int op = 0; op < 256; op++) {
    // STOP and SLEEP are among the opcodes, so a shared core would stay halted for the rest of the
    // loop.
    fresh();
    // Operand bytes are all 0x11, which gives each opcode a defined operand: direct page $11,
    // absolute $1111, or a branch of +17.
    for (int i = 0x200; i < 0x210; i++) apu->ram[i] = 0x11;
    apu->ram[0x200] = (uint8_t)op;
    cpu->PC = 0x200;
    cpu->X = 1; // keeps DIV away from its divide-by-zero path
    int cycles = spc_step(cpu);
    // The base count comes from the core's own table, so this checks that spc_step agrees with the
    // table, not that the table is right. Whether a branch is taken depends on flags and memory,
    // hence the two accepted values.
    int base = g_spc_cycles[op];
    EXPECT_TRUE(cycles == base || cycles == base + 2) << "opcode " << op;
  }
}

// $FD is timer 0's output counter, and reading it clears it. That makes the dummy read of a store
// visible: the output falls from 5 to 0 only if the destination was read.
TEST_F(SpcFixture, StoreReadsDestinationFirstAndClearsTimerOutput) {
  const std::vector<std::vector<uint8_t>> stores = {
      {0xC4, 0xFD},       // MOV $FD,A
      {0xC5, 0xFD, 0x00}, // MOV !$00FD,A
      {0xD8, 0xFD},       // MOV $FD,X
      {0xCB, 0xFD},       // MOV $FD,Y
      {0x8F, 0x00, 0xFD}, // MOV $FD,#$00
  };
  for (const auto &code : stores) {
    fresh();
    for (size_t i = 0; i < code.size(); i++) apu->ram[0x200 + i] = code[i];
    apu->timers[0].output = 5;
    cpu->PC = 0x200;
    spc_step(cpu);
    EXPECT_EQ(apu->timers[0].output, 0) << "opcode " << (int)code[0];
  }
  // Starts over with a new unit for the counter-example, since the loop left its last store in
  // RAM.
  SetUp();
  apu->ram[0x200] = 0xFA; // MOV $FD,$10 writes without reading the destination
  apu->ram[0x201] = 0x10;
  apu->ram[0x202] = 0xFD;
  apu->timers[0].output = 5;
  cpu->PC = 0x200;
  spc_step(cpu);
  // The write to $FD alone leaves the output at 5, which shows that the zeros in the loop came
  // from the read.
  EXPECT_EQ(apu->timers[0].output, 5);
}

// STOP itself costs 3 cycles. After that each step returns 1 without fetching, so a loop that adds
// up returned cycles still moves forward while the core is halted.
TEST_F(SpcFixture, StopHaltsTheCore) {
  apu->ram[0x200] = 0xFF;
  cpu->PC = 0x200;
  EXPECT_EQ(spc_step(cpu), 3);
  EXPECT_EQ(cpu->stopped, 1);
  // Taken after STOP has run, so the test requires only that PC stays put, not where it rests.
  uint16_t pc = cpu->PC;
  for (int i = 0; i < 4; i++) EXPECT_EQ(spc_step(cpu), 1);
  EXPECT_EQ(cpu->PC, pc);
}

// SetUp left the ROM unmapped, so this second reset also proves that reset maps it back in. The
// vector bytes C0 FF are read over the bus, because the RAM array does not show the ROM laid over
// it.
TEST_F(SpcFixture, ResetStartsInTheBootRom) {
  apu_reset(apu);
  EXPECT_EQ(cpu->PC, 0xFFC0);
  EXPECT_EQ(spc_bus_read(apu, 0xFFFE), 0xC0);
  EXPECT_EQ(spc_bus_read(apu, 0xFFFF), 0xFF);
}

TEST_F(SpcFixture, SerializeRoundTrip) {
  cpu->A = 1;
  cpu->X = 2;
  cpu->Y = 3;
  cpu->SP = 4;
  cpu->PC = 0x1234;
  spc_set_psw(cpu, 0xA5);
  // ops has to stay the first member: the callback receives only a StateSerializer pointer and
  // casts it back to the enclosing Buf.
  struct Buf {
    StateSerializer ops;
    uint8_t data[SPC_STATE_SIZE];
    bool saving;
  } buf;
  // Each call copies from the start of data and keeps no position, so the round trip works only
  // while spc_serialize moves the whole state in one transfer.
  buf.ops.transfer = [](StateSerializer *s, void *d, size_t n) {
    Buf *b = reinterpret_cast<Buf *>(s);
    if (b->saving) memcpy(b->data, d, n);
    else memcpy(d, b->data, n);
  };
  buf.ops.peek = nullptr;
  buf.saving = true;
  spc_serialize(cpu, &buf.ops);
  // Pins the saved layout: PC 0x1234 is stored low byte first at offsets 4 and 5. Moving it would
  // break states that were saved earlier.
  EXPECT_EQ(buf.data[4], 0x34);
  EXPECT_EQ(buf.data[5], 0x12);
  SpcCpu saved = *cpu;
  // Wipes the registers between saving and loading, so the values checked below can only have come
  // from the buffer.
  spc_reset(cpu);
  buf.saving = false;
  spc_serialize(cpu, &buf.ops);
  EXPECT_EQ(cpu->PC, saved.PC);
  EXPECT_EQ(spc_get_psw(cpu), 0xA5);
  EXPECT_EQ(cpu->SP, 4);
}

} // namespace

namespace {

// The trace switch is read once per process, so the check runs in a fresh child process.
TEST(SpcTraceDeathTest, HaltPrintsTheTrace) {
  // The threadsafe style runs the test binary again for the child instead of just forking, so the
  // child does not inherit a switch that an earlier test has already caused to be read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // NOP and SLEEP are the two traced instructions. The third step meets a halted core and must add
  // nothing: the count stays at 2, and the closing $ of the pattern allows no output after the
  // listing.
  EXPECT_EXIT(
      {
        setenv("VANTORIX_SPC_TRACE", "", 1);
        ApuState *apu = apu_create();
        apu_reset(apu);
        apu->ipl_enabled = 0;
        apu->ram[0x200] = 0x00; // NOP
        apu->ram[0x201] = 0xEF; // SLEEP
        apu->spc->PC = 0x200;
        spc_step(apu->spc);
        spc_step(apu->spc);
        spc_step(apu->spc);
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[spc\\] HALT at pc=0201 opcode=ef \\(SLEEP\\) after 2 traced insns\n"
      "\\[spc\\] 0200: 00\n\\[spc\\] 0201: ef\n$");
}

} // namespace
