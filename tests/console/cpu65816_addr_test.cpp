// Every opcode with a memory operand, one table per addressing mode: each mode lists its
// geometries (registers, pointers, the effective addresses they must give, and the extra
// cycles they cost) and its opcodes (operation and cycle counts). Every pair runs in the
// four native register-width combinations and in emulation mode, and checks the result,
// the flags, the PC, the cycle count and the bytes the data access touched. Where emulation
// mode keeps a direct-page address or pointer inside its page, the geometry gives the
// addresses that mode uses.
#include <map>

#include "tests/console/cpu65816_fixture.h"

namespace {

// Immediate BIT has its own kind because it changes only Z, while the memory forms also copy the
// operand's top two bits into N and V.
enum Kind { ORA, AND, EOR, ADC, SBC, CMP, LDA, BIT, BITI, STA, STZ, LDX, LDY, STX, STY, CPX,
            CPY, ASL, LSR, ROL, ROR, INC, DEC, TSB, TRB };

// What an operation does with the fixed start state of every case: A = $1234, X = $04
// or $0104, Y = $06 or $0206, N V Z C clear, operand bytes $81 (low) and $C0 (high).
struct KindResult {
  char target;    // register or 'M' (memory) that takes the result, 'P' for flags only
  char access;    // 'r' read, 'w' write, 'm' read-modify-write
  bool index;     // width follows X instead of M
  // For target A the narrow value is the whole 16-bit register, so it also checks that the high
  // byte 0x12 survives: ORA gives 0x34 | 0x81 = 0xB5 and hence 0x12B5. For the other targets the
  // narrow value is a single byte.
  uint16_t narrow, wide;
  uint8_t flags_narrow, flags_wide; // N V Z C as P bits
};

// These are the bit positions in P; together they form the 0xC3 mask used when flags are compared.
enum : uint8_t { N = 0x80, V = 0x40, Z = 0x02, C = 0x01 };

// The results follow from the fixed start state. SBC runs with carry clear and so subtracts one
// more: 0x34 - 0x81 - 1 = 0xB2 with N and V set, since a positive minus a negative came out
// negative; in 16 bits 0x1234 - 0xC081 - 1 = 0x51B2 sets nothing. A and the operand share no set
// bits in either width, which is why AND, BIT, TSB and TRB set Z and TRB leaves memory unchanged.
const std::map<Kind, KindResult> kResults = {
    {ORA, {'A', 'r', false, 0x12B5, 0xD2B5, N, N}},
    {AND, {'A', 'r', false, 0x1200, 0x0000, Z, Z}},
    {EOR, {'A', 'r', false, 0x12B5, 0xD2B5, N, N}},
    {ADC, {'A', 'r', false, 0x12B5, 0xD2B5, N, N}},
    {SBC, {'A', 'r', false, 0x12B2, 0x51B2, N | V, 0}},
    {CMP, {'P', 'r', false, 0, 0, N, 0}},
    {LDA, {'A', 'r', false, 0x1281, 0xC081, N, N}},
    {BIT, {'P', 'r', false, 0, 0, N | Z, N | V | Z}},
    {BITI, {'P', 'r', false, 0, 0, Z, Z}},
    {STA, {'M', 'w', false, 0x34, 0x1234, 0, 0}},
    {STZ, {'M', 'w', false, 0x00, 0x0000, 0, 0}},
    {LDX, {'X', 'r', true, 0x81, 0xC081, N, N}},
    {LDY, {'Y', 'r', true, 0x81, 0xC081, N, N}},
    {STX, {'M', 'w', true, 0x04, 0x0104, 0, 0}},
    {STY, {'M', 'w', true, 0x06, 0x0206, 0, 0}},
    {CPX, {'P', 'r', true, 0, 0, N, 0}},
    {CPY, {'P', 'r', true, 0, 0, N, 0}},
    {ASL, {'M', 'm', false, 0x02, 0x8102, C, N | C}},
    {LSR, {'M', 'm', false, 0x40, 0x6040, C, C}},
    {ROL, {'M', 'm', false, 0x02, 0x8102, C, N | C}},
    {ROR, {'M', 'm', false, 0x40, 0x6040, C, C}},
    {INC, {'M', 'm', false, 0x82, 0xC082, N, N}},
    {DEC, {'M', 'm', false, 0x80, 0xC080, N, N}},
    {TSB, {'M', 'm', false, 0xB5, 0xD2B5, Z, Z}},
    {TRB, {'M', 'm', false, 0x81, 0xC081, Z, Z}},
};

struct Geometry {
  const char *name;
  uint16_t d;
  uint8_t db;
  uint16_t s;
  // The bytes that follow the opcode, low byte first. It is empty for immediate mode, whose
  // operand is itself the data under test.
  std::vector<uint8_t> operand;
  // Both are 0 in modes without an index, where run_case ignores them and uses its default X and
  // Y.
  uint16_t index_narrow, index_wide; // the mode's index register (X or Y)
  // Holds the bytes of each pointer the row can reach, for all register widths and for emulation
  // mode at once. In the wrapping (dp) row the pointer's high byte comes from 0x0000 in native
  // mode and from 0xFF00 in emulation mode, so both are set.
  std::vector<Poke> mem;             // pointers
  // lo and hi are listed separately because hi is not always lo + 1: direct-page and stack data
  // wrap from 0xFFFF to 0x0000 inside bank 0, while absolute data goes on from 0x7EFFFF to
  // 0x7F0000.
  uint32_t lo_narrow, hi_narrow;     // operand addresses with an 8-bit index
  uint32_t lo_wide, hi_wide;         // and with a 16-bit index
  // A read pays for crossing a page with an 8-bit index, and in any case with a 16-bit one: 0x3456
  // + 6 = 0x345C stays in its page, yet the wide count is 1. A direct-page register with a nonzero
  // low byte adds one more, which gives the 2 in the (dp),Y row.
  uint8_t read_extra_narrow, read_extra_wide; // extra cycles of reads by index width
  // Stores and read-modify-write opcodes already carry the indexing cycle in their base count (STA
  // (dp),Y takes 6 where LDA takes 5), so only the direct-page penalty is left here.
  uint8_t write_extra;                        // extra cycles of stores and RMW
  // Needed when D's low byte is zero and the sum leaves the page. With D = 0x0100, operand 0xF0
  // and X = 0x20, native mode gives 0x0210, but emulation mode wraps to 0x0110. As 0 means "not
  // given", a low address of 0 cannot be expressed here.
  uint32_t lo_emulation = 0, hi_emulation = 0; // 0: emulation mode as with an 8-bit index
};

struct OpRow {
  uint8_t opcode;
  Kind kind;
  // Base counts; the geometry's extra cycles are added on top.
  uint8_t cycles_narrow, cycles_wide; // wide: the operation's register 16 bits
};

struct Mode {
  const char *name;
  char index; // 'X', 'Y' or 0
  // When set, the operand's length follows the operation's width, so run_case works it out instead
  // of taking it from the operand list.
  bool immediate;
  std::vector<Geometry> geometries;
  std::vector<OpRow> ops;
};

// Every table case starts at $12:8000, which is why the immediate geometry puts its data at
// 0x128001 and 0x128002. A change here must be carried over there.
const uint8_t PB = 0x12;
const uint16_t PC = 0x8000;

// Pointer geometries shared by the direct-page pointer modes.
const std::vector<Mode> kModes = {
    {"dp", 0, false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x10}, 0, 0, {}, 0x10, 0x11, 0x10, 0x11, 0, 0, 0},
      {"dl nonzero", 0x1201, 0x7E, 0x01FF, {0x10}, 0, 0, {}, 0x1211, 0x1212, 0x1211, 0x1212, 1, 1, 1},
      {"bank 0 wrap", 0xFF00, 0x7E, 0x01FF, {0xFF}, 0, 0, {}, 0xFFFF, 0x0000, 0xFFFF, 0x0000, 0, 0, 0}},
     {{0x05, ORA, 3, 4}, {0x25, AND, 3, 4}, {0x45, EOR, 3, 4}, {0x65, ADC, 3, 4},
      {0x85, STA, 3, 4}, {0xA5, LDA, 3, 4}, {0xC5, CMP, 3, 4}, {0xE5, SBC, 3, 4},
      {0x24, BIT, 3, 4}, {0x64, STZ, 3, 4}, {0x84, STY, 3, 4}, {0x86, STX, 3, 4},
      {0xA4, LDY, 3, 4}, {0xA6, LDX, 3, 4}, {0xC4, CPY, 3, 4}, {0xE4, CPX, 3, 4},
      {0x04, TSB, 5, 7}, {0x14, TRB, 5, 7}, {0x06, ASL, 5, 7}, {0x26, ROL, 5, 7},
      {0x46, LSR, 5, 7}, {0x66, ROR, 5, 7}, {0xC6, DEC, 5, 7}, {0xE6, INC, 5, 7}}},
    {"dp,X", 'X', false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x10}, 0x04, 0x0104, {}, 0x14, 0x15, 0x0114, 0x0115, 0, 0, 0},
      {"no page wrap", 0x0100, 0x7E, 0x01FF, {0xF0}, 0x20, 0x0120, {}, 0x0210, 0x0211, 0x0310, 0x0311, 0, 0, 0,
       0x0110, 0x0111},
      {"bank 0 wrap", 0xFF00, 0x7E, 0x01FF, {0xFE}, 0x01, 0x0101, {}, 0xFFFF, 0x0000, 0x00FF, 0x0100, 0, 0, 0},
      {"dl nonzero", 0x0003, 0x7E, 0x01FF, {0x10}, 0x04, 0x0104, {}, 0x17, 0x18, 0x0117, 0x0118, 1, 1, 1}},
     {{0x15, ORA, 4, 5}, {0x35, AND, 4, 5}, {0x55, EOR, 4, 5}, {0x75, ADC, 4, 5},
      {0x95, STA, 4, 5}, {0xB5, LDA, 4, 5}, {0xD5, CMP, 4, 5}, {0xF5, SBC, 4, 5},
      {0x34, BIT, 4, 5}, {0x74, STZ, 4, 5}, {0x94, STY, 4, 5}, {0xB4, LDY, 4, 5},
      {0x16, ASL, 6, 8}, {0x36, ROL, 6, 8}, {0x56, LSR, 6, 8}, {0x76, ROR, 6, 8},
      {0xD6, DEC, 6, 8}, {0xF6, INC, 6, 8}}},
    {"dp,Y", 'Y', false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x10}, 0x06, 0x0206, {}, 0x16, 0x17, 0x0216, 0x0217, 0, 0, 0},
      {"bank 0 wrap", 0xFF00, 0x7E, 0x01FF, {0xFE}, 0x01, 0x0101, {}, 0xFFFF, 0x0000, 0x00FF, 0x0100, 0, 0, 0},
      {"dl nonzero", 0x0080, 0x7E, 0x01FF, {0x10}, 0x06, 0x0206, {}, 0x96, 0x97, 0x0296, 0x0297, 1, 1, 1}},
     {{0x96, STX, 4, 5}, {0xB6, LDX, 4, 5}}},
    {"(dp)", 0, false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x20}, 0, 0, {{0x20, 0x56}, {0x21, 0x34}},
       0x7E3456, 0x7E3457, 0x7E3456, 0x7E3457, 0, 0, 0},
      {"pointer wraps in bank 0, data crosses bank", 0xFF00, 0x7E, 0x01FF, {0xFF}, 0, 0,
       {{0xFFFF, 0xFF}, {0x0000, 0xFF}, {0xFF00, 0x40}}, 0x7EFFFF, 0x7F0000, 0x7EFFFF, 0x7F0000, 0, 0, 0,
       0x7E40FF, 0x7E4100},
      {"dl nonzero", 0x0001, 0x7E, 0x01FF, {0x20}, 0, 0, {{0x21, 0x56}, {0x22, 0x34}},
       0x7E3456, 0x7E3457, 0x7E3456, 0x7E3457, 1, 1, 1}},
     {{0x12, ORA, 5, 6}, {0x32, AND, 5, 6}, {0x52, EOR, 5, 6}, {0x72, ADC, 5, 6},
      {0x92, STA, 5, 6}, {0xB2, LDA, 5, 6}, {0xD2, CMP, 5, 6}, {0xF2, SBC, 5, 6}}},
    {"(dp,X)", 'X', false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x20}, 0x04, 0x0104,
       {{0x24, 0x56}, {0x25, 0x34}, {0x124, 0x67}, {0x125, 0x45}},
       0x7E3456, 0x7E3457, 0x7E4567, 0x7E4568, 0, 0, 0},
      {"pointer wraps in bank 0", 0xFF00, 0x7F, 0x01FF, {0xFE}, 0x01, 0x0101,
       {{0xFFFF, 0x10}, {0x0000, 0x20}, {0x00FF, 0x30}, {0x0100, 0x40}, {0xFF00, 0x50}},
       0x7F2010, 0x7F2011, 0x7F4030, 0x7F4031, 0, 0, 0, 0x7F5010, 0x7F5011},
      {"dl nonzero", 0x0002, 0x7E, 0x01FF, {0x20}, 0x04, 0x0104,
       {{0x26, 0x56}, {0x27, 0x34}, {0x126, 0x67}, {0x127, 0x45}},
       0x7E3456, 0x7E3457, 0x7E4567, 0x7E4568, 1, 1, 1}},
     {{0x01, ORA, 6, 7}, {0x21, AND, 6, 7}, {0x41, EOR, 6, 7}, {0x61, ADC, 6, 7},
      {0x81, STA, 6, 7}, {0xA1, LDA, 6, 7}, {0xC1, CMP, 6, 7}, {0xE1, SBC, 6, 7}}},
    {"(dp),Y", 'Y', false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x20}, 0x06, 0x0206, {{0x20, 0x56}, {0x21, 0x34}},
       0x7E345C, 0x7E345D, 0x7E365C, 0x7E365D, 0, 1, 0},
      {"16-bit index within the page", 0x0000, 0x7E, 0x01FF, {0x20}, 0x06, 0x0006, {{0x20, 0x56}, {0x21, 0x34}},
       0x7E345C, 0x7E345D, 0x7E345C, 0x7E345D, 0, 1, 0},
      {"page crossing", 0x0000, 0x7E, 0x01FF, {0x20}, 0x20, 0x0120, {{0x20, 0xF0}, {0x21, 0x34}},
       0x7E3510, 0x7E3511, 0x7E3610, 0x7E3611, 1, 1, 0},
      {"bank crossing", 0x0000, 0x7E, 0x01FF, {0x20}, 0x20, 0x0120, {{0x20, 0xF0}, {0x21, 0xFF}},
       0x7F0010, 0x7F0011, 0x7F0110, 0x7F0111, 1, 1, 0},
      {"dl nonzero", 0x0001, 0x7E, 0x01FF, {0x20}, 0x06, 0x0206, {{0x21, 0x56}, {0x22, 0x34}},
       0x7E345C, 0x7E345D, 0x7E365C, 0x7E365D, 1, 2, 1}},
     {{0x11, ORA, 5, 6}, {0x31, AND, 5, 6}, {0x51, EOR, 5, 6}, {0x71, ADC, 5, 6},
      {0x91, STA, 6, 7}, {0xB1, LDA, 5, 6}, {0xD1, CMP, 5, 6}, {0xF1, SBC, 5, 6}}},
    {"[dp]", 0, false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x30}, 0, 0, {{0x30, 0x56}, {0x31, 0x34}, {0x32, 0x7F}},
       0x7F3456, 0x7F3457, 0x7F3456, 0x7F3457, 0, 0, 0},
      {"pointer wraps in bank 0, data crosses bank", 0xFF00, 0x7E, 0x01FF, {0xFE}, 0, 0,
       {{0xFFFE, 0xFF}, {0xFFFF, 0xFF}, {0x0000, 0x12}}, 0x12FFFF, 0x130000, 0x12FFFF, 0x130000,
       0, 0, 0},
      {"dl nonzero", 0x0010, 0x7E, 0x01FF, {0x30}, 0, 0, {{0x40, 0x56}, {0x41, 0x34}, {0x42, 0x7F}},
       0x7F3456, 0x7F3457, 0x7F3456, 0x7F3457, 1, 1, 1}},
     {{0x07, ORA, 6, 7}, {0x27, AND, 6, 7}, {0x47, EOR, 6, 7}, {0x67, ADC, 6, 7},
      {0x87, STA, 6, 7}, {0xA7, LDA, 6, 7}, {0xC7, CMP, 6, 7}, {0xE7, SBC, 6, 7}}},
    {"[dp],Y", 'Y', false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x30}, 0x06, 0x0206, {{0x30, 0x56}, {0x31, 0x34}, {0x32, 0x7F}},
       0x7F345C, 0x7F345D, 0x7F365C, 0x7F365D, 0, 0, 0},
      {"bank crossing", 0x0000, 0x7E, 0x01FF, {0x30}, 0x20, 0x0120, {{0x30, 0xF0}, {0x31, 0xFF}, {0x32, 0x7F}},
       0x800010, 0x800011, 0x800110, 0x800111, 0, 0, 0},
      {"24-bit wrap", 0x0000, 0x7E, 0x01FF, {0x30}, 0x20, 0x0120, {{0x30, 0xF0}, {0x31, 0xFF}, {0x32, 0xFF}},
       0x000010, 0x000011, 0x000110, 0x000111, 0, 0, 0},
      {"dl nonzero", 0x0001, 0x7E, 0x01FF, {0x30}, 0x06, 0x0206, {{0x31, 0x56}, {0x32, 0x34}, {0x33, 0x7F}},
       0x7F345C, 0x7F345D, 0x7F365C, 0x7F365D, 1, 1, 1}},
     {{0x17, ORA, 6, 7}, {0x37, AND, 6, 7}, {0x57, EOR, 6, 7}, {0x77, ADC, 6, 7},
      {0x97, STA, 6, 7}, {0xB7, LDA, 6, 7}, {0xD7, CMP, 6, 7}, {0xF7, SBC, 6, 7}}},
    {"sr,S", 0, false,
     {{"plain", 0x1201, 0x7E, 0x01F0, {0x05}, 0, 0, {}, 0x01F5, 0x01F6, 0x01F5, 0x01F6, 0, 0, 0},
      {"bank 0 wrap", 0x0000, 0x7E, 0xFFFE, {0x01}, 0, 0, {}, 0xFFFF, 0x0000, 0xFFFF, 0x0000, 0, 0, 0}},
     {{0x03, ORA, 4, 5}, {0x23, AND, 4, 5}, {0x43, EOR, 4, 5}, {0x63, ADC, 4, 5},
      {0x83, STA, 4, 5}, {0xA3, LDA, 4, 5}, {0xC3, CMP, 4, 5}, {0xE3, SBC, 4, 5}}},
    {"(sr,S),Y", 'Y', false,
     {{"plain", 0x1201, 0x7E, 0x01F0, {0x05}, 0x06, 0x0206, {{0x01F5, 0x56}, {0x01F6, 0x34}},
       0x7E345C, 0x7E345D, 0x7E365C, 0x7E365D, 0, 0, 0},
      {"bank crossing", 0x0000, 0x7E, 0x01F0, {0x05}, 0x20, 0x0120, {{0x01F5, 0xF0}, {0x01F6, 0xFF}},
       0x7F0010, 0x7F0011, 0x7F0110, 0x7F0111, 0, 0, 0}},
     {{0x13, ORA, 7, 8}, {0x33, AND, 7, 8}, {0x53, EOR, 7, 8}, {0x73, ADC, 7, 8},
      {0x93, STA, 7, 8}, {0xB3, LDA, 7, 8}, {0xD3, CMP, 7, 8}, {0xF3, SBC, 7, 8}}},
    {"abs", 0, false,
     {{"plain", 0x1201, 0x7E, 0x01FF, {0x56, 0x34}, 0, 0, {}, 0x7E3456, 0x7E3457, 0x7E3456, 0x7E3457, 0, 0, 0},
      {"crosses bank", 0x0000, 0x7E, 0x01FF, {0xFF, 0xFF}, 0, 0, {}, 0x7EFFFF, 0x7F0000, 0x7EFFFF, 0x7F0000, 0, 0, 0}},
     {{0x0D, ORA, 4, 5}, {0x2D, AND, 4, 5}, {0x4D, EOR, 4, 5}, {0x6D, ADC, 4, 5},
      {0x8D, STA, 4, 5}, {0xAD, LDA, 4, 5}, {0xCD, CMP, 4, 5}, {0xED, SBC, 4, 5},
      {0x2C, BIT, 4, 5}, {0x9C, STZ, 4, 5}, {0x8C, STY, 4, 5}, {0x8E, STX, 4, 5},
      {0xAC, LDY, 4, 5}, {0xAE, LDX, 4, 5}, {0xCC, CPY, 4, 5}, {0xEC, CPX, 4, 5},
      {0x0C, TSB, 6, 8}, {0x1C, TRB, 6, 8}, {0x0E, ASL, 6, 8}, {0x2E, ROL, 6, 8},
      {0x4E, LSR, 6, 8}, {0x6E, ROR, 6, 8}, {0xCE, DEC, 6, 8}, {0xEE, INC, 6, 8}}},
    {"abs,X", 'X', false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x56, 0x34}, 0x04, 0x0104, {}, 0x7E345A, 0x7E345B, 0x7E355A, 0x7E355B, 0, 1, 0},
      {"16-bit index within the page", 0x0000, 0x7E, 0x01FF, {0x56, 0x34}, 0x04, 0x0004, {}, 0x7E345A, 0x7E345B, 0x7E345A, 0x7E345B, 0, 1, 0},
      {"page crossing", 0x0000, 0x7E, 0x01FF, {0xF0, 0x34}, 0x20, 0x0120, {}, 0x7E3510, 0x7E3511, 0x7E3610, 0x7E3611, 1, 1, 0},
      {"bank crossing", 0x0000, 0x7E, 0x01FF, {0xF0, 0xFF}, 0x20, 0x0120, {}, 0x7F0010, 0x7F0011, 0x7F0110, 0x7F0111, 1, 1, 0},
      {"24-bit wrap", 0x0000, 0xFF, 0x01FF, {0xFF, 0xFF}, 0x01, 0x0101, {}, 0x000000, 0x000001, 0x000100, 0x000101, 1, 1, 0}},
     {{0x1D, ORA, 4, 5}, {0x3D, AND, 4, 5}, {0x5D, EOR, 4, 5}, {0x7D, ADC, 4, 5},
      {0x9D, STA, 5, 6}, {0xBD, LDA, 4, 5}, {0xDD, CMP, 4, 5}, {0xFD, SBC, 4, 5},
      {0x3C, BIT, 4, 5}, {0x9E, STZ, 5, 6}, {0xBC, LDY, 4, 5},
      {0x1E, ASL, 7, 9}, {0x3E, ROL, 7, 9}, {0x5E, LSR, 7, 9}, {0x7E, ROR, 7, 9},
      {0xDE, DEC, 7, 9}, {0xFE, INC, 7, 9}}},
    {"abs,Y", 'Y', false,
     {{"plain", 0x0000, 0x7E, 0x01FF, {0x56, 0x34}, 0x06, 0x0206, {}, 0x7E345C, 0x7E345D, 0x7E365C, 0x7E365D, 0, 1, 0},
      {"16-bit index within the page", 0x0000, 0x7E, 0x01FF, {0x56, 0x34}, 0x06, 0x0006, {}, 0x7E345C, 0x7E345D, 0x7E345C, 0x7E345D, 0, 1, 0},
      {"page crossing", 0x0000, 0x7E, 0x01FF, {0xF0, 0x34}, 0x20, 0x0120, {}, 0x7E3510, 0x7E3511, 0x7E3610, 0x7E3611, 1, 1, 0},
      {"bank crossing", 0x0000, 0x7E, 0x01FF, {0xF0, 0xFF}, 0x20, 0x0120, {}, 0x7F0010, 0x7F0011, 0x7F0110, 0x7F0111, 1, 1, 0}},
     {{0x19, ORA, 4, 5}, {0x39, AND, 4, 5}, {0x59, EOR, 4, 5}, {0x79, ADC, 4, 5},
      {0x99, STA, 5, 6}, {0xB9, LDA, 4, 5}, {0xD9, CMP, 4, 5}, {0xF9, SBC, 4, 5},
      {0xBE, LDX, 4, 5}}},
    {"long", 0, false,
     {{"plain", 0x0001, 0x00, 0x01FF, {0x56, 0x34, 0x7F}, 0, 0, {}, 0x7F3456, 0x7F3457, 0x7F3456, 0x7F3457, 0, 0, 0},
      {"crosses bank", 0x0000, 0x00, 0x01FF, {0xFF, 0xFF, 0x12}, 0, 0, {}, 0x12FFFF, 0x130000, 0x12FFFF, 0x130000, 0, 0, 0},
      {"24-bit wrap", 0x0000, 0x00, 0x01FF, {0xFF, 0xFF, 0xFF}, 0, 0, {}, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0, 0, 0}},
     {{0x0F, ORA, 5, 6}, {0x2F, AND, 5, 6}, {0x4F, EOR, 5, 6}, {0x6F, ADC, 5, 6},
      {0x8F, STA, 5, 6}, {0xAF, LDA, 5, 6}, {0xCF, CMP, 5, 6}, {0xEF, SBC, 5, 6}}},
    {"long,X", 'X', false,
     {{"plain", 0x0000, 0x00, 0x01FF, {0x56, 0x34, 0x7F}, 0x04, 0x0104, {}, 0x7F345A, 0x7F345B, 0x7F355A, 0x7F355B, 0, 0, 0},
      {"24-bit wrap", 0x0000, 0x00, 0x01FF, {0xF0, 0xFF, 0xFF}, 0x20, 0x0120, {}, 0x000010, 0x000011, 0x000110, 0x000111, 0, 0, 0}},
     {{0x1F, ORA, 5, 6}, {0x3F, AND, 5, 6}, {0x5F, EOR, 5, 6}, {0x7F, ADC, 5, 6},
      {0x9F, STA, 5, 6}, {0xBF, LDA, 5, 6}, {0xDF, CMP, 5, 6}, {0xFF, SBC, 5, 6}}},
    {"immediate", 0, true,
     {{"plain", 0x0001, 0x7E, 0x01FF, {}, 0, 0, {}, 0x128001, 0x128002, 0x128001, 0x128002, 0, 0, 0}},
     {{0x09, ORA, 2, 3}, {0x29, AND, 2, 3}, {0x49, EOR, 2, 3}, {0x69, ADC, 2, 3},
      {0xA9, LDA, 2, 3}, {0xC9, CMP, 2, 3}, {0xE9, SBC, 2, 3}, {0x89, BITI, 2, 3},
      {0xA0, LDY, 2, 3}, {0xA2, LDX, 2, 3}, {0xC0, CPY, 2, 3}, {0xE0, CPX, 2, 3}}},
};

struct Config {
  const char *name;
  bool emulation, m_wide, x_wide;
};

// Emulation mode is paired only with narrow registers, because it forces both A and the index
// registers to 8 bits.
const Config kConfigs[] = {
    {"native m8 x8", false, false, false},
    {"native m16 x16", false, true, true},
    {"native m16 x8", false, true, false},
    {"native m8 x16", false, false, true},
    {"emulation", true, false, false},
};

class CpuAddrTest : public CpuTest {
 protected:
  // Runs one instruction from a fixed start state and checks everything it may change. The
  // expected values are joined from three independent tables: the geometry gives addresses and
  // extra cycles, the opcode row gives base cycles, and kResults gives the result and flags. A new
  // opcode therefore needs just a row, as long as its operation is already in kResults.
  void run_case(const Mode &mode, const Geometry &g, const OpRow &row, const Config &cfg) {
    const KindResult &k = kResults.at(row.kind);
    // CPX, LDY and the like follow the index width, the rest the accumulator width; the two mixed
    // configurations catch an opcode that uses the wrong one.
    bool wide = k.index ? cfg.x_wide : cfg.m_wide;
    // kResults relies on these values: STX stores 0x04 or 0x0104 and STY 0x06 or 0x0206. A mode
    // then replaces only its own index register, so STY can be listed under dp,X and STX under
    // dp,Y, but not the other way round.
    uint16_t x = cfg.x_wide ? 0x0104 : 0x04, y = cfg.x_wide ? 0x0206 : 0x06;
    uint16_t index = cfg.x_wide ? g.index_wide : g.index_narrow;
    if (mode.index == 'X') x = index;
    if (mode.index == 'Y') y = index;
    uint8_t p = 0x04 | (cfg.x_wide ? 0 : 0x10) | (cfg.m_wide ? 0 : 0x20);
    // Drops the memory and access log of the previous case; leftover entries would spoil the peeks
    // and the write count below.
    bus.clear();
    load(CpuSnap{0x1234, x, y, g.s, g.d, PC, g.db, PB, p, (uint8_t)cfg.emulation});
    std::vector<uint8_t> bytes = {row.opcode};
    bytes.insert(bytes.end(), g.operand.begin(), g.operand.end());
    code(bytes);
    for (const Poke &m : g.mem) bus.poke(m.addr, m.value);
    uint32_t lo = cfg.x_wide ? g.lo_wide : g.lo_narrow;
    uint32_t hi = cfg.x_wide ? g.hi_wide : g.hi_narrow;
    // Most geometries give no emulation address, and then the 8-bit index addresses chosen above
    // stand.
    if (cfg.emulation && g.lo_emulation) {
      lo = g.lo_emulation;
      hi = g.hi_emulation;
    }
    // The data is placed after the code because in immediate mode these two bytes are the operand
    // itself, lying right behind the opcode.
    bus.poke(lo, 0x81);
    // The high byte is set for narrow operations too, so that the later peek shows it was left
    // alone.
    bus.poke(hi, 0xC0);

    unsigned cycles = step();

    // Worked through for the "dl nonzero" row of (dp),Y with all registers wide: LDA takes 6 + 2 =
    // 8 cycles, and STA takes 7 + 1 = 8.
    unsigned expect_cycles = wide ? row.cycles_wide : row.cycles_narrow;
    if (k.access == 'r')
      expect_cycles += cfg.x_wide ? g.read_extra_wide : g.read_extra_narrow;
    else
      expect_cycles += g.write_extra;
    EXPECT_EQ(cycles, expect_cycles);

    // Immediate instructions are 2 bytes long when narrow and 3 when wide, so a wrong width would
    // also leave the PC in the wrong place.
    unsigned len = 1 + (unsigned)g.operand.size() + (mode.immediate ? (wide ? 2 : 1) : 0);
    EXPECT_EQ(cpu->pc, (uint16_t)(PC + len));
    EXPECT_EQ(cpu->pb, PB);

    uint16_t result = wide ? k.wide : k.narrow;
    uint8_t flags = wide ? k.flags_wide : k.flags_narrow;
    // Only N, V, Z and C are compared; the width, decimal and interrupt bits are masked out.
    EXPECT_EQ(cpu_pack_p(cpu) & 0xC3, flags);
    // Registers that are not the target must keep their start value, so a stray write to A, X or Y
    // fails here.
    EXPECT_EQ(cpu->a, k.target == 'A' ? result : 0x1234);
    EXPECT_EQ(cpu->x, k.target == 'X' ? result : x);
    EXPECT_EQ(cpu->y, k.target == 'Y' ? result : y);
    uint8_t mem_lo = k.target == 'M' ? (uint8_t)result : 0x81;
    // A narrow store or modify must leave the second byte at 0xC0.
    uint8_t mem_hi = k.target == 'M' && wide ? (uint8_t)(result >> 8) : 0xC0;
    EXPECT_EQ(bus.peek(lo), mem_lo);
    EXPECT_EQ(bus.peek(hi), mem_hi);

    // The data accesses end the instruction's bus traffic.
    std::vector<BusAccess> data;
    if (k.access == 'r') {
      data.push_back({'r', lo, 0x81});
      if (wide) data.push_back({'r', hi, 0xC0});
    } else if (k.access == 'w') {
      data.push_back({'w', lo, mem_lo});
      if (wide) data.push_back({'w', hi, mem_hi});
    } else if (!wide) {
      data = {{'r', lo, 0x81}, {'w', lo, mem_lo}};
    } else {
      // A 16-bit modify reads low then high but writes back high then low. INC on 0xC081 reads
      // 0x81 and 0xC0, then writes 0xC0 and 0x82.
      data = {{'r', lo, 0x81}, {'r', hi, 0xC0}, {'w', hi, mem_hi}, {'w', lo, mem_lo}};
    }
    // Guards the iterator arithmetic below, which would step before the start of a shorter log.
    ASSERT_GE(bus.log.size(), data.size());
    // Opcode, operand and pointer fetches come first and vary by mode, so only the end of the log
    // is compared.
    std::vector<BusAccess> tail(bus.log.end() - (long)data.size(), bus.log.end());
    EXPECT_TRUE(tail == data);
    // Counts the writes of the whole instruction, so an extra one before the data accesses is
    // caught. A narrow modify makes exactly one, in emulation mode as well.
    EXPECT_EQ(writes().size(), k.access == 'r' ? 0u : (wide ? 2u : 1u));
  }
};

TEST_F(CpuAddrTest, EveryMemoryOpcodeInEveryModeAndWidth) {
  for (const Mode &mode : kModes)
    for (const Geometry &g : mode.geometries)
      for (const OpRow &row : mode.ops)
        for (const Config &cfg : kConfigs) {
          char what[160];
          snprintf(what, sizeof what, "%s / %s / opcode $%02X / %s", mode.name, g.name,
                   row.opcode, cfg.name);
          // Names the combination in the failure output; without it the checks in run_case would
          // not show which of the nested cases they belong to.
          SCOPED_TRACE(what);
          run_case(mode, g, row, cfg);
          // Stops at the first failing combination, so that one broken mode does not print a
          // failure for each opcode and configuration. An ASSERT in run_case leaves only that
          // function, so this check is also what ends the test then.
          if (HasFailure()) return;
        }
}

// The immediate operand's high byte wraps inside the program bank.
TEST_F(CpuAddrTest, ImmediateOperandWrapsInProgramBank) {
  // P = 0x04 makes A 16 bits wide. The opcode and low byte fill the last two bytes of bank $12, at
  // 0xFFFE and 0xFFFF.
  load(CpuSnap{0, 0, 0, 0x01FF, 0, 0xFFFE, 0, 0x12, 0x04, 0});
  code({0xA9, 0x34});
  // The high byte comes from the start of the same bank, not from 0x130000.
  bus.poke(0x120000, 0x12);
  EXPECT_EQ(step(), 3u);
  EXPECT_EQ(cpu->a, 0x1234);
  // 0xFFFE + 3 wraps to 0x0001, and the program bank does not advance.
  EXPECT_EQ(cpu->pc, 0x0001);
  EXPECT_EQ(cpu->pb, 0x12);
}

// Accumulator forms of the shifts and steps, in both widths: B survives 8-bit operations.
struct AccRow {
  uint8_t opcode;
  bool wide, carry_in;
  // Full 16-bit values even for the 8-bit rows, so the unchanged high byte 0x12 is part of the
  // comparison.
  uint16_t a_in, a_out;
  uint8_t flags;
};

TEST_F(CpuAddrTest, AccumulatorShiftsAndSteps) {
  // The rows with carry set show it entering the rotate: ROL of 0x4000 gives 0x8001 with N set,
  // and C ends clear because bit 15 was 0. ROR of the byte 0x80 gives 0x40 | 0x80 = 0xC0. The
  // 8-bit steps wrap without touching B: 0x12FF becomes 0x1200 with Z set.
  const AccRow rows[] = {
      {0x0A, false, false, 0x1281, 0x1202, C},     {0x0A, true, false, 0xC081, 0x8102, N | C},
      {0x4A, false, false, 0x1281, 0x1240, C},     {0x4A, true, false, 0xC081, 0x6040, C},
      {0x2A, false, true, 0x1281, 0x1203, C},      {0x2A, true, true, 0x4000, 0x8001, N},
      {0x6A, false, true, 0x1280, 0x12C0, N},      {0x6A, true, true, 0x0001, 0x8000, N | C},
      {0x1A, false, false, 0x12FF, 0x1200, Z},     {0x1A, true, false, 0x7FFF, 0x8000, N},
      {0x3A, false, false, 0x1200, 0x12FF, N},     {0x3A, true, false, 0x0001, 0x0000, Z},
  };
  for (const AccRow &r : rows) {
    SCOPED_TRACE(testing::Message() << "opcode " << std::hex << (int)r.opcode << " wide "
                                    << r.wide);
    bus.clear();
    // carry_in lands in bit 0 of P, the C flag. The index registers stay 8 bits wide in both
    // cases; only the accumulator's width bit 0x20 changes.
    load(CpuSnap{r.a_in, 0, 0, 0x01FF, 0, 0x8000, 0, 0, (uint8_t)((r.wide ? 0x10 : 0x30) | r.carry_in), 0});
    code({r.opcode});
    EXPECT_EQ(step(), 2u);
    EXPECT_EQ(cpu->a, r.a_out);
    EXPECT_EQ(cpu_pack_p(cpu) & 0xC3, r.flags);
    EXPECT_EQ(cpu->pc, 0x8001);
    // An accumulator form must not write to the bus, unlike the memory forms of the same
    // operations.
    EXPECT_TRUE(writes().empty());
  }
}

} // namespace

// Lists the opcodes this file tests. It stands outside the unnamed namespace so that other files
// can link to it. The six opcodes in the initial list are the accumulator forms, kept by hand in
// step with the rows of AccumulatorShiftsAndSteps; the rest come from kModes. That table is built
// during dynamic initialization, so a call from another file's static initializer could run before
// it is filled.
std::vector<uint8_t> cpu_addr_table_opcodes() {
  std::vector<uint8_t> ops = {0x0A, 0x4A, 0x2A, 0x6A, 0x1A, 0x3A};
  for (const Mode &m : kModes)
    for (const OpRow &r : m.ops) ops.push_back(r.opcode);
  return ops;
}
