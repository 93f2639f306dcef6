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

// Master cycles of one access to a mapped page.
inline uint32_t cpu_page_cycles(const CpuPageMap *m, uint32_t a) {
  uint8_t cycles = m->cycles[a >> 12];
  return cycles == CPU_PAGE_MEMSEL ? (*m->memsel ? 6u : 8u) : cycles;
}

// One transfer of a mapped page, charged as the owner's callback would charge it.
inline void cpu_page_charge(const CpuPageMap *m, uint32_t a) {
  ++*m->transfers;
  *m->bus_cycles += cpu_page_cycles(m, a);
  *m->last_access = a;
}

// A byte read through the page map, else through the read8 callback.
inline uint8_t cpu_bus_read8(Cpu65816 *c, uint32_t addr) {
  if (const CpuPageMap *m = c->map) {
    uint32_t a = addr & 0xFFFFFF;
    if (const uint8_t *p = m->read[a >> 12]) {
      uint8_t v = p[a & 0xFFF];
      cpu_page_charge(m, a);
      *m->open_bus = v;
      if (m->watched[a >> 12]) m->read_watched(a, v);
      return v;
    }
  }
  return c->read8(c->ctx, addr);
}

// A byte written through the page map, else through the write8 callback.
inline void cpu_bus_write8(Cpu65816 *c, uint32_t addr, uint8_t v) {
  if (const CpuPageMap *m = c->map) {
    uint32_t a = addr & 0xFFFFFF;
    if (uint8_t *p = m->write[a >> 12]) {
      cpu_page_charge(m, a);
      ++*m->writes;
      *m->open_bus = v;
      uint8_t *b = p + (a & 0xFFF), old = *b;
      *b = v;
      if (m->written) m->written((uint32_t)(b - m->written_base), old, v);
      return;
    }
  }
  c->write8(c->ctx, addr, v);
}

// The bytes at a and a + 1 of one mapped page (p points at the first), charged as two byte
// reads charge them.
inline uint16_t cpu_page_take16(const CpuPageMap *m, uint32_t a, const uint8_t *p) {
  *m->transfers += 2;
  *m->bus_cycles += 2 * cpu_page_cycles(m, a);
  *m->last_access = a + 1;
  *m->open_bus = p[1];
  return (uint16_t)(p[0] | p[1] << 8);
}

// Two bytes at a and b = a + 1 of one mapped page that no watch observes, read in one lookup;
// false (nothing done) for any other pair.
inline bool cpu_page_read16(const CpuPageMap *m, uint32_t a, uint32_t b, uint16_t *v) {
  const uint8_t *page = m->read[a >> 12];
  if (!page || b != a + 1 || (a & 0xFFF) == 0xFFF || m->watched[a >> 12]) return false;
  *v = cpu_page_take16(m, a, page + (a & 0xFFF));
  return true;
}

// cpu_read16 of any other pair (cpu65816_ops.cpp).
uint16_t cpu_read16_rest(Cpu65816 *c, uint32_t lo, uint32_t hi);

// 16-bit read: two mapped bytes read here (both on one page in one lookup), else offered
// to the read16 hook, else two read8 calls (low, then high).
inline uint16_t cpu_read16(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  uint16_t v;
  if (c->map && cpu_page_read16(c->map, lo & 0xFFFFFF, hi & 0xFFFFFF, &v)) return v;
  return cpu_read16_rest(c, lo, hi);
}

// 16-bit write of two mapped bytes, the high one first for a read-modify-write; false
// when either byte is not on a write page.
inline bool cpu_bus_write16(Cpu65816 *c, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
  const CpuPageMap *m = c->map;
  if (!m || !m->write[(lo >> 12) & 0xFFF] || !m->write[(hi >> 12) & 0xFFF]) return false;
  if (rmw) {
    cpu_bus_write8(c, hi, (uint8_t)(v >> 8));
    cpu_bus_write8(c, lo, (uint8_t)v);
  } else {
    cpu_bus_write8(c, lo, (uint8_t)v);
    cpu_bus_write8(c, hi, (uint8_t)(v >> 8));
  }
  return true;
}

inline uint16_t cpu_read_vector(Cpu65816 *c, uint32_t lo_addr, uint32_t hi_addr) {
  return cpu_read16(c, lo_addr, hi_addr);
}

// Two-byte pointer in bank 0; the high byte wraps to $0000.
inline uint16_t cpu_read_bank0_word(Cpu65816 *c, uint16_t addr) {
  return cpu_read16(c, addr, (uint16_t)(addr + 1));
}

inline uint8_t cpu_fetch8(Cpu65816 *c) {
  uint8_t v = cpu_bus_read8(c, (uint32_t)c->pb << 16 | c->pc);
  c->pc++;
  return v;
}

// Two operand bytes, on one unwatched mapped page in one lookup.
inline uint16_t cpu_fetch16(Cpu65816 *c) {
  uint32_t a = (uint32_t)c->pb << 16 | c->pc;
  uint16_t v;
  if (c->map && cpu_page_read16(c->map, a, a + 1, &v)) {
    c->pc = (uint16_t)(c->pc + 2);
    return v;
  }
  uint16_t lo = cpu_fetch8(c);
  return (uint16_t)(lo | cpu_fetch8(c) << 8);
}

inline void cpu_push8(Cpu65816 *c, uint8_t v) {
  if (c->e) {
    cpu_bus_write8(c, 0x0100 | (c->s & 0xFF), v);
    c->s = (uint16_t)(0x0100 | ((c->s - 1) & 0xFF));
  } else {
    cpu_bus_write8(c, c->s, v);
    c->s--;
  }
}

inline uint8_t cpu_pull8(Cpu65816 *c) {
  if (c->e)
    c->s = (uint16_t)(0x0100 | ((c->s + 1) & 0xFF));
  else
    c->s++;
  return cpu_bus_read8(c, c->s);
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
