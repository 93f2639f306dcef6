// A small uPD77C25 assembler for tests: one function per instruction type, fields named as
// the chip's manual names them, and a firmware image writer in either byte order.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace upd {

enum Src { TRB, A, B, TR, DP, RP, RO, SGN, DR, DRNF, SR, SIM, SIL, K, L, MEM };
enum Dst { NON, DA, DB, DTR, DDP, DRP, DDR, DSR, SOL, SOM, DK, KLR, KLM, DL, DTRB, DMEM };
enum Alu { NOP, OR, AND, XOR, SUB, ADD, SBB, ADC, DEC, INC, CMP, SHR1, SHL1, SHL2, SHL4, XCHG };
enum Psel { PRAM, PIDB, PM, PN };

struct Op {
  unsigned psel = PRAM, alu = NOP, acc_b = 0, dpl = 0, dphm = 0, rpdec = 0, src = TRB, dst = NON;
};
inline uint32_t op(const Op &o, bool rt = false) {
  return (rt ? 1u : 0u) << 22 | o.psel << 20 | o.alu << 16 | o.acc_b << 15 | o.dpl << 13 |
         o.dphm << 9 | o.rpdec << 8 | o.src << 4 | o.dst;
}
inline uint32_t mov(unsigned src, unsigned dst) { return op(Op{.src = src, .dst = dst}); }
inline uint32_t jp(unsigned condition, unsigned target) {
  return 2u << 22 | condition << 13 | (target & 0x7FF) << 2;
}
inline uint32_t ld(uint16_t value, unsigned dst) { return 3u << 22 | (uint32_t)value << 6 | dst; }

enum Cond : unsigned { JMPSO = 0x000, JMP = 0x100, CALL = 0x140, JRQM = 0x0BE, JNRQM = 0x0BC };

// An 8192-byte image: program words then data words, little-endian ("straight") or
// big-endian ("reversed").
inline std::string image(const std::vector<uint32_t> &program, const std::vector<uint16_t> &data,
                         bool reversed) {
  std::string b(8192, '\0');
  for (size_t i = 0; i < program.size() && i < 2048; i++) {
    uint32_t w = program[i];
    char lo = (char)w, mid = (char)(w >> 8), hi = (char)(w >> 16);
    b[3 * i] = reversed ? hi : lo;
    b[3 * i + 1] = mid;
    b[3 * i + 2] = reversed ? lo : hi;
  }
  for (size_t i = 0; i < data.size() && i < 1024; i++) {
    b[6144 + 2 * i] = reversed ? (char)(data[i] >> 8) : (char)data[i];
    b[6145 + 2 * i] = reversed ? (char)data[i] : (char)(data[i] >> 8);
  }
  return b;
}

// Echo-plus-one: in 8-bit mode each byte the host writes comes back increased by one.
inline std::vector<uint32_t> echo_program() {
  return {
      ld(0x0400, DSR),                      // 0: 8-bit transfers
      mov(DR, NON),                         // 1: ask for a byte (RQM)
      jp(JRQM, 2),                          // 2: wait for the host's write
      mov(DRNF, DA),                        // 3: A = DR
      op(Op{.psel = PIDB, .alu = INC}),     // 4: A + 1
      mov(A, DDR),                          // 5: DR = A (RQM)
      jp(JRQM, 6),                          // 6: wait for the host's read
      jp(JMP, 1),                           // 7
  };
}

}  // namespace upd
