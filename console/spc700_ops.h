// SPC700 instruction execution: every opcode of the published map, dispatched by one
// switch (a jump table). Operands are fetched at PC, memory goes through the audio unit's
// bus with the hardware's extra reads (stores read their destination first, read-modify-
// write reads once and writes once), and taken conditional branches add 2 cycles. Every
// data access names its cycle within the instruction (0 = the opcode fetch), so the timers,
// the S-DSP and the ports see it there; operand fetches, the stack and the vectors never
// reach a register and go as cycle 0. A second instance of the interpreter reports every
// access to the audio unit's idle-loop watch, a third places its accesses to the S-DSP's
// coming echo frame at their cycle. Each instance is built in a file of its own
// (spc700_ops.cpp, spc700_ops_precise.cpp), so that one does not change how the compiler
// builds the other.
#pragma once
#include "console/apu.h"
#include "console/dsp.h"
#include "console/spc700.h"

namespace {

enum { SPC_OPS_PLAIN, SPC_OPS_WATCHED, SPC_OPS_PRECISE };

// The interpreter over the audio unit's bus; WATCHED reports every read (value included) and
// every write to the idle-loop watch, PRECISE brings the unit up to an access's cycle before
// it reads or stores a byte of the echo frame the S-DSP reads and stores next.
template <int Mode> struct Ops {
  static void frame_catch_up(SpcCpu *c, uint16_t a, uint8_t cycle) {
    if (Mode == SPC_OPS_PRECISE && (uint16_t)(a - c->apu->dsp->echo_frame) < 4) apu_catch_up_at(c->apu, cycle);
  }
  static uint8_t rd(SpcCpu *c, uint16_t a, uint8_t cycle = 0) {
    frame_catch_up(c, a, cycle);
    uint8_t v = spc_bus_read_fast(c->apu, a, cycle);
    if (Mode == SPC_OPS_WATCHED) apu_idle_note_read(c->apu, a, v);
    return v;
  }
  static void wr(SpcCpu *c, uint16_t a, uint8_t v, uint8_t cycle = 0) {
    if (Mode == SPC_OPS_WATCHED) apu_idle_note_write(c->apu);
    frame_catch_up(c, a, cycle);
    spc_bus_write_at(c->apu, a, v, cycle);
  }
  // The cycle back from the instruction's end (1: its last), by its base count.
  static uint8_t end(const SpcCpu *c, int back) { return (uint8_t)(c->cycles - back); }
  static uint8_t fetch(SpcCpu *c) { return rd(c, c->PC++); }
  static uint16_t fetch16(SpcCpu *c) {
    uint8_t lo = fetch(c);
    return (uint16_t)(lo | fetch(c) << 8);
  }
  static uint16_t dp(SpcCpu *c, uint8_t d) { return (uint16_t)(c->P << 8 | d); }
  static void nz(SpcCpu *c, uint8_t v) {
    c->N = v >> 7;
    c->Z = v == 0;
  }
  static void nz16(SpcCpu *c, uint16_t v) {
    c->N = v >> 15;
    c->Z = v == 0;
  }

  static void push(SpcCpu *c, uint8_t v) {
    wr(c, (uint16_t)(0x100 | c->SP), v);
    c->SP--;
  }
  static uint8_t pop(SpcCpu *c) {
    c->SP++;
    return rd(c, (uint16_t)(0x100 | c->SP));
  }
  static void push16(SpcCpu *c, uint16_t v) {
    push(c, (uint8_t)(v >> 8));
    push(c, (uint8_t)v);
  }
  static uint16_t pop16(SpcCpu *c) {
    uint8_t lo = pop(c);
    return (uint16_t)(lo | pop(c) << 8);
  }

  // Word in the direct page, its bytes read at cycles lo and hi: the high byte wraps within
  // the page.
  static uint16_t rd_dpw(SpcCpu *c, uint8_t d, uint8_t lo_at, uint8_t hi_at) {
    uint8_t lo = rd(c, dp(c, d), lo_at);
    return (uint16_t)(lo | rd(c, dp(c, (uint8_t)(d + 1)), hi_at) << 8);
  }

  // Effective addresses of the operand forms.
  static uint16_t ea_dp(SpcCpu *c) { return dp(c, fetch(c)); }
  static uint16_t ea_dpx(SpcCpu *c) { return dp(c, (uint8_t)(fetch(c) + c->X)); }
  static uint16_t ea_dpy(SpcCpu *c) { return dp(c, (uint8_t)(fetch(c) + c->Y)); }
  static uint16_t ea_abs(SpcCpu *c) { return fetch16(c); }
  static uint16_t ea_absx(SpcCpu *c) { return (uint16_t)(fetch16(c) + c->X); }
  static uint16_t ea_absy(SpcCpu *c) { return (uint16_t)(fetch16(c) + c->Y); }
  static uint16_t ea_ix(SpcCpu *c) { return dp(c, c->X); }
  static uint16_t ea_idpx(SpcCpu *c) { return rd_dpw(c, (uint8_t)(fetch(c) + c->X), 3, 4); }
  static uint16_t ea_idpy(SpcCpu *c) { return (uint16_t)(rd_dpw(c, fetch(c), 2, 3) + c->Y); }

  static uint8_t adc(SpcCpu *c, uint8_t a, uint8_t b) {
    unsigned r = a + b + c->C;
    c->C = r > 0xFF;
    c->H = ((a ^ b ^ r) >> 4) & 1;
    c->V = ((~(a ^ b) & (a ^ r)) >> 7) & 1;
    nz(c, (uint8_t)r);
    return (uint8_t)r;
  }
  static uint8_t sbc(SpcCpu *c, uint8_t a, uint8_t b) { return adc(c, a, (uint8_t)~b); }
  static void cmp(SpcCpu *c, uint8_t a, uint8_t b) {
    int r = a - b;
    c->C = r >= 0;
    nz(c, (uint8_t)r);
  }

  enum { ALU_OR, ALU_AND, ALU_EOR, ALU_CMP, ALU_ADC, ALU_SBC };

  static uint8_t alu(SpcCpu *c, int kind, uint8_t a, uint8_t b) {
    switch (kind) {
    case ALU_OR: a |= b; break;
    case ALU_AND: a &= b; break;
    case ALU_EOR: a ^= b; break;
    case ALU_CMP: cmp(c, a, b); return a;
    case ALU_ADC: return adc(c, a, b);
    default: return sbc(c, a, b);
    }
    nz(c, a);
    return a;
  }

  // Opcodes $x4-$x9 with x = 0-B: OR, AND, EOR, CMP, ADC, SBC over eleven operand forms.
  static void alu_group(SpcCpu *c, uint8_t op) {
    int kind = op >> 5;
    int odd = (op >> 4) & 1;
    uint16_t a;
    switch (op & 0x0F) {
    case 4: a = odd ? ea_dpx(c) : ea_dp(c); break;
    case 5: a = odd ? ea_absx(c) : ea_abs(c); break;
    case 6: a = odd ? ea_absy(c) : ea_ix(c); break;
    case 7: a = odd ? ea_idpy(c) : ea_idpx(c); break;
    case 8:
      if (!odd) {
        c->A = alu(c, kind, c->A, fetch(c));
        return;
      } else { // dp,#imm: the destination read at 3, written at 4
        uint8_t imm = fetch(c);
        uint16_t d = ea_dp(c);
        uint8_t r = alu(c, kind, rd(c, d, 3), imm);
        if (kind != ALU_CMP) wr(c, d, r, 4);
        return;
      }
    default: {
      // (X),(Y): source at 2, destination at 3 and 4; dp,dp: source at 2, destination at
      // 4 and 5 (its operand fetched between).
      uint8_t src;
      uint16_t d;
      if (odd) {
        src = rd(c, dp(c, c->Y), 2);
        d = ea_ix(c);
      } else {
        src = rd(c, ea_dp(c), 2);
        d = ea_dp(c);
      }
      uint8_t r = alu(c, kind, rd(c, d, end(c, 2)), src);
      if (kind != ALU_CMP) wr(c, d, r, end(c, 1));
      return;
    }
    }
    c->A = alu(c, kind, c->A, rd(c, a, end(c, 1)));
  }

  enum { SH_ASL, SH_ROL, SH_LSR, SH_ROR, SH_DEC, SH_INC };

  static uint8_t shift(SpcCpu *c, int kind, uint8_t v) {
    switch (kind) {
    case SH_ASL: c->C = v >> 7; v = (uint8_t)(v << 1); break;
    case SH_ROL: { uint8_t in = c->C; c->C = v >> 7; v = (uint8_t)(v << 1 | in); break; }
    case SH_LSR: c->C = v & 1; v >>= 1; break;
    case SH_ROR: { uint8_t in = c->C; c->C = v & 1; v = (uint8_t)(v >> 1 | in << 7); break; }
    case SH_DEC: v--; break;
    default: v++; break;
    }
    nz(c, v);
    return v;
  }

  static inline __attribute__((always_inline)) void rmw(SpcCpu *c, int kind, uint16_t a) {
    wr(c, a, shift(c, kind, rd(c, a, end(c, 2))), end(c, 1));
  }

  static void branch(SpcCpu *c, bool taken) {
    int8_t rel = (int8_t)fetch(c);
    if (taken) {
      c->PC = (uint16_t)(c->PC + rel);
      c->cycles += 2;
    }
  }

  // Stores read their destination once before writing it, in their last two cycles.
  static void store(SpcCpu *c, uint16_t a, uint8_t v) {
    rd(c, a, end(c, 2));
    wr(c, a, v, end(c, 1));
  }
  // Loads read in their last cycle.
  static uint8_t load(SpcCpu *c, uint16_t a) { return rd(c, a, end(c, 1)); }

  static void mem_bit(SpcCpu *c, uint16_t *addr, int *bit) {
    uint16_t op = fetch16(c);
    *addr = op & 0x1FFF;
    *bit = op >> 13;
  }

  static void addw(SpcCpu *c, uint16_t w, int carry) {
    uint16_t ya = (uint16_t)(c->Y << 8 | c->A);
    uint32_t r = (uint32_t)ya + w + carry;
    c->C = r > 0xFFFF;
    c->H = ((ya ^ w ^ r) >> 12) & 1;
    c->V = ((~(ya ^ w) & (ya ^ r)) >> 15) & 1;
    nz16(c, (uint16_t)r);
    c->A = (uint8_t)r;
    c->Y = (uint8_t)(r >> 8);
  }

  // The divider gives the plain quotient only while it fits in 9 bits (Y < 2X); beyond
  // that, X = 0 included, it counts down from 255 in steps of 256 - X. V and H come from
  // Y and X before the division.
  static void div_ya(SpcCpu *c) {
    unsigned ya = (unsigned)(c->Y << 8 | c->A), x = c->X;
    c->V = c->Y >= x;
    c->H = (c->Y & 0x0F) >= (x & 0x0F);
    if (c->Y < 2 * x) {
      c->A = (uint8_t)(ya / x);
      c->Y = (uint8_t)(ya % x);
    } else {
      unsigned rest = ya - 512 * x;
      c->A = (uint8_t)(255 - rest / (256 - x));
      c->Y = (uint8_t)(x + rest % (256 - x));
    }
    nz(c, c->A);
  }

  static void execute(SpcCpu *c, uint8_t op) {
    uint8_t lo = op & 0x0F;
    if (lo >= 4 && lo <= 9 && op < 0xC0) {
      alu_group(c, op);
      return;
    }
    if (lo == 1) { // TCALL n
      push16(c, c->PC);
      uint16_t v = (uint16_t)(0xFFDE - 2 * (op >> 4));
      uint8_t l = rd(c, v);
      c->PC = (uint16_t)(l | rd(c, (uint16_t)(v + 1)) << 8);
      return;
    }
    if (lo == 2) { // SET1 / CLR1 dp.bit
      uint16_t a = ea_dp(c);
      uint8_t m = (uint8_t)(1 << (op >> 5));
      uint8_t v = rd(c, a, 2);
      wr(c, a, (op & 0x10) ? (uint8_t)(v & ~m) : (uint8_t)(v | m), 3);
      return;
    }
    if (lo == 3) { // BBS / BBC dp.bit,rel
      uint8_t v = rd(c, ea_dp(c), 2);
      bool set = (v >> (op >> 5)) & 1;
      branch(c, (op & 0x10) ? !set : set);
      return;
    }
    uint16_t a;
    uint8_t v;
    int bit;
    switch (op) {
    // Column 0: flag branches and flag operations.
    case 0x00: break;
    case 0x10: branch(c, !c->N); break;
    case 0x20: c->P = 0; break;
    case 0x30: branch(c, c->N); break;
    case 0x40: c->P = 1; break;
    case 0x50: branch(c, !c->V); break;
    case 0x60: c->C = 0; break;
    case 0x70: branch(c, c->V); break;
    case 0x80: c->C = 1; break;
    case 0x90: branch(c, !c->C); break;
    case 0xA0: c->I = 1; break;
    case 0xB0: branch(c, c->C); break;
    case 0xC0: c->I = 0; break;
    case 0xD0: branch(c, !c->Z); break;
    case 0xE0: c->V = 0; c->H = 0; break;
    case 0xF0: branch(c, c->Z); break;

    // Stores and loads, columns 4-9 from row C.
    case 0xC4: store(c, ea_dp(c), c->A); break;
    case 0xD4: store(c, ea_dpx(c), c->A); break;
    case 0xC5: store(c, ea_abs(c), c->A); break;
    case 0xD5: store(c, ea_absx(c), c->A); break;
    case 0xC6: store(c, ea_ix(c), c->A); break;
    case 0xD6: store(c, ea_absy(c), c->A); break;
    case 0xC7: store(c, ea_idpx(c), c->A); break;
    case 0xD7: store(c, ea_idpy(c), c->A); break;
    case 0xC8: cmp(c, c->X, fetch(c)); break;
    case 0xD8: store(c, ea_dp(c), c->X); break;
    case 0xC9: store(c, ea_abs(c), c->X); break;
    case 0xD9: store(c, ea_dpy(c), c->X); break;
    case 0xE4: c->A = load(c, ea_dp(c)); nz(c, c->A); break;
    case 0xF4: c->A = load(c, ea_dpx(c)); nz(c, c->A); break;
    case 0xE5: c->A = load(c, ea_abs(c)); nz(c, c->A); break;
    case 0xF5: c->A = load(c, ea_absx(c)); nz(c, c->A); break;
    case 0xE6: c->A = load(c, ea_ix(c)); nz(c, c->A); break;
    case 0xF6: c->A = load(c, ea_absy(c)); nz(c, c->A); break;
    case 0xE7: c->A = load(c, ea_idpx(c)); nz(c, c->A); break;
    case 0xF7: c->A = load(c, ea_idpy(c)); nz(c, c->A); break;
    case 0xE8: c->A = fetch(c); nz(c, c->A); break;
    case 0xF8: c->X = load(c, ea_dp(c)); nz(c, c->X); break;
    case 0xE9: c->X = load(c, ea_abs(c)); nz(c, c->X); break;
    case 0xF9: c->X = load(c, ea_dpy(c)); nz(c, c->X); break;

    // Column A: bit operations on C and 16-bit operations.
    // The bit reads all fall in cycle 3, after the two operand bytes.
    case 0x0A: mem_bit(c, &a, &bit); c->C |= (rd(c, a, 3) >> bit) & 1; break;
    case 0x2A: mem_bit(c, &a, &bit); c->C |= !((rd(c, a, 3) >> bit) & 1); break;
    case 0x4A: mem_bit(c, &a, &bit); c->C &= (rd(c, a, 3) >> bit) & 1; break;
    case 0x6A: mem_bit(c, &a, &bit); c->C &= !((rd(c, a, 3) >> bit) & 1); break;
    case 0x8A: mem_bit(c, &a, &bit); c->C ^= (rd(c, a, 3) >> bit) & 1; break;
    case 0xAA: mem_bit(c, &a, &bit); c->C = (rd(c, a, 3) >> bit) & 1; break;
    case 0xCA:
      mem_bit(c, &a, &bit);
      v = rd(c, a, 3);
      wr(c, a, (uint8_t)((v & ~(1 << bit)) | c->C << bit), 5);
      break;
    case 0xEA:
      mem_bit(c, &a, &bit);
      v = rd(c, a, 3);
      wr(c, a, (uint8_t)(v ^ (1 << bit)), 4);
      break;
    case 0x1A: case 0x3A: { // the low byte read and written, then the high byte
      uint8_t d = fetch(c);
      int delta = op == 0x3A ? 1 : -1;
      uint16_t lo = (uint16_t)(rd(c, dp(c, d), 2) + delta);
      wr(c, dp(c, d), (uint8_t)lo, 3);
      uint16_t hi_at = dp(c, (uint8_t)(d + 1));
      uint16_t w = (uint16_t)(((rd(c, hi_at, 4) << 8) | (uint8_t)lo) + (lo >> 8 ? delta * 256 : 0));
      wr(c, hi_at, (uint8_t)(w >> 8), 5);
      nz16(c, w);
      break;
    }
    case 0x5A: {
      uint16_t w = rd_dpw(c, fetch(c), 2, 3);
      int r = (c->Y << 8 | c->A) - w;
      c->C = r >= 0;
      nz16(c, (uint16_t)r);
      break;
    }
    case 0x7A: addw(c, rd_dpw(c, fetch(c), 2, 4), 0); break;
    case 0x9A: addw(c, (uint16_t)~rd_dpw(c, fetch(c), 2, 4), 1); break;
    case 0xBA: {
      uint16_t w = rd_dpw(c, fetch(c), 2, 4);
      c->A = (uint8_t)w;
      c->Y = (uint8_t)(w >> 8);
      nz16(c, w);
      break;
    }
    case 0xDA: {
      uint8_t d = fetch(c);
      rd(c, dp(c, d), 2);
      wr(c, dp(c, d), c->A, 3);
      wr(c, dp(c, (uint8_t)(d + 1)), c->Y, 4);
      break;
    }
    case 0xFA: {
      uint8_t s = rd(c, ea_dp(c), 2);
      wr(c, ea_dp(c), s, 4);
      break;
    }

    // Columns B and C: shifts, rotates, increments and decrements; Y stores and loads.
    case 0x0B: rmw(c, SH_ASL, ea_dp(c)); break;
    case 0x1B: rmw(c, SH_ASL, ea_dpx(c)); break;
    case 0x2B: rmw(c, SH_ROL, ea_dp(c)); break;
    case 0x3B: rmw(c, SH_ROL, ea_dpx(c)); break;
    case 0x4B: rmw(c, SH_LSR, ea_dp(c)); break;
    case 0x5B: rmw(c, SH_LSR, ea_dpx(c)); break;
    case 0x6B: rmw(c, SH_ROR, ea_dp(c)); break;
    case 0x7B: rmw(c, SH_ROR, ea_dpx(c)); break;
    case 0x8B: rmw(c, SH_DEC, ea_dp(c)); break;
    case 0x9B: rmw(c, SH_DEC, ea_dpx(c)); break;
    case 0xAB: rmw(c, SH_INC, ea_dp(c)); break;
    case 0xBB: rmw(c, SH_INC, ea_dpx(c)); break;
    case 0xCB: store(c, ea_dp(c), c->Y); break;
    case 0xDB: store(c, ea_dpx(c), c->Y); break;
    case 0xEB: c->Y = load(c, ea_dp(c)); nz(c, c->Y); break;
    case 0xFB: c->Y = load(c, ea_dpx(c)); nz(c, c->Y); break;
    case 0x0C: rmw(c, SH_ASL, ea_abs(c)); break;
    case 0x2C: rmw(c, SH_ROL, ea_abs(c)); break;
    case 0x4C: rmw(c, SH_LSR, ea_abs(c)); break;
    case 0x6C: rmw(c, SH_ROR, ea_abs(c)); break;
    case 0x8C: rmw(c, SH_DEC, ea_abs(c)); break;
    case 0xAC: rmw(c, SH_INC, ea_abs(c)); break;
    case 0x1C: c->A = shift(c, SH_ASL, c->A); break;
    case 0x3C: c->A = shift(c, SH_ROL, c->A); break;
    case 0x5C: c->A = shift(c, SH_LSR, c->A); break;
    case 0x7C: c->A = shift(c, SH_ROR, c->A); break;
    case 0x9C: c->A = shift(c, SH_DEC, c->A); break;
    case 0xBC: c->A = shift(c, SH_INC, c->A); break;
    case 0xCC: store(c, ea_abs(c), c->Y); break;
    case 0xDC: c->Y = shift(c, SH_DEC, c->Y); break;
    case 0xEC: c->Y = load(c, ea_abs(c)); nz(c, c->Y); break;
    case 0xFC: c->Y = shift(c, SH_INC, c->Y); break;

    // Column D: stack, transfers, immediates.
    case 0x0D: push(c, spc_get_psw(c)); break;
    case 0x2D: push(c, c->A); break;
    case 0x4D: push(c, c->X); break;
    case 0x6D: push(c, c->Y); break;
    case 0x1D: c->X = shift(c, SH_DEC, c->X); break;
    case 0x3D: c->X = shift(c, SH_INC, c->X); break;
    case 0x5D: c->X = c->A; nz(c, c->X); break;
    case 0x7D: c->A = c->X; nz(c, c->A); break;
    case 0x8D: c->Y = fetch(c); nz(c, c->Y); break;
    case 0x9D: c->X = c->SP; nz(c, c->X); break;
    case 0xAD: cmp(c, c->Y, fetch(c)); break;
    case 0xBD: c->SP = c->X; break;
    case 0xCD: c->X = fetch(c); nz(c, c->X); break;
    case 0xDD: c->A = c->Y; nz(c, c->A); break;
    case 0xED: c->C ^= 1; break;
    case 0xFD: c->Y = c->A; nz(c, c->Y); break;

    // Column E: test-and-set, compares of X and Y, loops, pops, DIV, DAS.
    case 0x0E: case 0x4E:
      a = ea_abs(c);
      v = rd(c, a, 3);
      nz(c, (uint8_t)(c->A - v));
      wr(c, a, op == 0x0E ? (uint8_t)(v | c->A) : (uint8_t)(v & ~c->A), 5);
      break;
    case 0x1E: cmp(c, c->X, load(c, ea_abs(c))); break;
    case 0x3E: cmp(c, c->X, load(c, ea_dp(c))); break;
    case 0x5E: cmp(c, c->Y, load(c, ea_abs(c))); break;
    case 0x7E: cmp(c, c->Y, load(c, ea_dp(c))); break;
    // CBNE reads three cycles before its base count ends, before the offset and a cycle
    // of its own; DBNZ dp reads at 2 and writes at 3.
    case 0x2E: v = rd(c, ea_dp(c), end(c, 3)); branch(c, c->A != v); break;
    case 0xDE: v = rd(c, ea_dpx(c), end(c, 3)); branch(c, c->A != v); break;
    case 0x6E:
      a = ea_dp(c);
      v = (uint8_t)(rd(c, a, 2) - 1);
      wr(c, a, v, 3);
      branch(c, v != 0);
      break;
    case 0xFE: c->Y--; branch(c, c->Y != 0); break;
    case 0x8E: spc_set_psw(c, pop(c)); break;
    case 0xAE: c->A = pop(c); break;
    case 0xCE: c->X = pop(c); break;
    case 0xEE: c->Y = pop(c); break;
    case 0x9E: div_ya(c); break;
    case 0xBE:
      if (c->A > 0x99 || !c->C) {
        c->A -= 0x60;
        c->C = 0;
      }
      if ((c->A & 0x0F) > 9 || !c->H) c->A -= 6;
      nz(c, c->A);
      break;

    // Column F: jumps, calls, returns and the rest.
    case 0x0F: {
      push16(c, c->PC);
      push(c, spc_get_psw(c));
      c->B = 1;
      c->I = 0;
      uint8_t l = rd(c, 0xFFDE);
      c->PC = (uint16_t)(l | rd(c, 0xFFDF) << 8);
      break;
    }
    case 0x1F: {
      a = ea_absx(c);
      uint8_t l = rd(c, a, 4);
      c->PC = (uint16_t)(l | rd(c, (uint16_t)(a + 1), 5) << 8);
      break;
    }
    case 0x2F: {
      int8_t rel = (int8_t)fetch(c);
      c->PC = (uint16_t)(c->PC + rel);
      break;
    }
    case 0x3F: a = fetch16(c); push16(c, c->PC); c->PC = a; break;
    case 0x4F: v = fetch(c); push16(c, c->PC); c->PC = (uint16_t)(0xFF00 | v); break;
    case 0x5F: c->PC = fetch16(c); break;
    case 0x6F: c->PC = pop16(c); break;
    case 0x7F: spc_set_psw(c, pop(c)); c->PC = pop16(c); break;
    case 0x8F: {
      uint8_t imm = fetch(c);
      store(c, ea_dp(c), imm);
      break;
    }
    case 0x9F: c->A = (uint8_t)(c->A >> 4 | c->A << 4); nz(c, c->A); break;
    case 0xAF: wr(c, ea_ix(c), c->A, 3); c->X++; break;
    case 0xBF: c->A = rd(c, ea_ix(c), 2); c->X++; nz(c, c->A); break;
    case 0xCF: {
      uint16_t r = (uint16_t)(c->Y * c->A);
      c->A = (uint8_t)r;
      c->Y = (uint8_t)(r >> 8);
      nz(c, c->Y);
      break;
    }
    case 0xDF:
      if (c->A > 0x99 || c->C) {
        c->A += 0x60;
        c->C = 1;
      }
      if ((c->A & 0x0F) > 9 || c->H) c->A += 6;
      nz(c, c->A);
      break;
    case 0xEF: case 0xFF: c->stopped = 1; break;
    default: break;
    }
  }
};

} // namespace
