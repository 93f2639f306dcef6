// 65816 instruction execution: the dispatch table the step indexes by opcode, the base
// cycle table, and the operand, vector, stack and flag helpers shared by the instruction
// files and the interrupt entry. Every routine assumes cpu_step has fetched the opcode
// and set cycles; in emulation mode the pushes and pulls here stay in page 1.
#pragma once
#include <stdint.h>

#include "console/cpu65816.h"

typedef void (*CpuOpFn)(Cpu65816 *cpu);

// Cycles of each opcode with 8-bit registers, D low byte 0, no page crossing and
// branches not taken; the instructions add the rest.
extern const uint8_t g_cpu_base_cycles[256];
extern const CpuOpFn g_cpu_ops[256];

void cpu_execute(Cpu65816 *cpu, uint8_t opcode); // PC already points past the opcode

// 16-bit read offered to the read16 hook first, else two read8 calls (low, then high).
inline uint16_t cpu_read16(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  uint16_t v;
  if (c->read16 && c->read16(c->ctx, lo, hi, &v)) return v;
  uint16_t l = c->read8(c->ctx, lo);
  return (uint16_t)(l | c->read8(c->ctx, hi) << 8);
}

inline uint16_t cpu_read_vector(Cpu65816 *c, uint32_t lo_addr, uint32_t hi_addr) {
  return cpu_read16(c, lo_addr, hi_addr);
}

// Two-byte pointer in bank 0; the high byte wraps to $0000.
inline uint16_t cpu_read_bank0_word(Cpu65816 *c, uint16_t addr) {
  return cpu_read16(c, addr, (uint16_t)(addr + 1));
}

inline uint8_t cpu_fetch8(Cpu65816 *c) {
  uint8_t v = c->read8(c->ctx, (uint32_t)c->pb << 16 | c->pc);
  c->pc++;
  return v;
}

inline uint16_t cpu_fetch16(Cpu65816 *c) {
  uint16_t lo = cpu_fetch8(c);
  return (uint16_t)(lo | cpu_fetch8(c) << 8);
}

inline void cpu_push8(Cpu65816 *c, uint8_t v) {
  if (c->e) {
    c->write8(c->ctx, 0x0100 | (c->s & 0xFF), v);
    c->s = (uint16_t)(0x0100 | ((c->s - 1) & 0xFF));
  } else {
    c->write8(c->ctx, c->s, v);
    c->s--;
  }
}

inline uint8_t cpu_pull8(Cpu65816 *c) {
  if (c->e)
    c->s = (uint16_t)(0x0100 | ((c->s + 1) & 0xFF));
  else
    c->s++;
  return c->read8(c->ctx, c->s);
}

inline void cpu_push16(Cpu65816 *c, uint16_t v) { // high byte first
  cpu_push8(c, (uint8_t)(v >> 8));
  cpu_push8(c, (uint8_t)v);
}

inline uint16_t cpu_pull16(Cpu65816 *c) { // low byte first
  uint16_t lo = cpu_pull8(c);
  return (uint16_t)(lo | cpu_pull8(c) << 8);
}

inline void cpu_set_nz8(Cpu65816 *c, uint32_t v) {
  c->n_flag = (v >> 7) & 1;
  c->z_flag = (v & 0xFF) == 0;
}

inline void cpu_set_nz16(Cpu65816 *c, uint32_t v) {
  c->n_flag = (v >> 15) & 1;
  c->z_flag = (v & 0xFFFF) == 0;
}
