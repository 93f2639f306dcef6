// Runs 65816 code on the engine's interpreter core over a flat 16 MB memory in which the
// low 8 KB of banks $00-$3F, $80-$BF and $7E are one work-RAM page (kept at bank $00): a call is a
// JSL or JSR from a stub at $00:8000 that ends in STP, or a stop at any address where
// the test put a STP byte.
#pragma once
#include <stdint.h>
#include <string.h>

#include <vector>

#include "console/cpu65816.h"

struct CpuRunner {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24, 0);
  Cpu65816 *cpu = nullptr;

  CpuRunner() {
    cpu = cpu_new(this, [](void *c, uint32_t a) { return static_cast<CpuRunner *>(c)->mem[place(a)]; },
                  [](void *c, uint32_t a, uint8_t v) { static_cast<CpuRunner *>(c)->mem[place(a)] = v; });
  }
  static uint32_t place(uint32_t a) {
    a &= 0xFFFFFF;
    uint32_t bank = a >> 16;
    bool low_page = (a & 0xFFFF) < 0x2000 && ((bank & 0x7F) < 0x40 || bank == 0x7E);
    return low_page ? a & 0x1FFF : a;
  }
  ~CpuRunner() { cpu_free(cpu); }
  CpuRunner(const CpuRunner &) = delete;
  CpuRunner &operator=(const CpuRunner &) = delete;

  // Bank $01 of a LoROM image at $01:8000-$01:FFFF.
  void load_bank1(const uint8_t *image) { memcpy(&mem[0x018000], image + 0x8000, 0x8000); }
  void stop_at(uint32_t address) { mem[address] = 0xDB; }
  uint16_t word(uint32_t a) const { return (uint16_t)(mem[a] | mem[a + 1] << 8); }

  // Calls target (JSL when long, else JSR inside bank $01 from a stub there) in native mode
  // with the given register widths; returns the address of the STP that stopped it.
  uint32_t call(uint32_t target, bool long_call, bool wide_a, bool wide_x, uint16_t a, uint16_t x, uint16_t y,
                uint8_t db = 0x01, int max_steps = 10000) {
    uint32_t stub = long_call ? 0x008000 : 0x01F000;
    if (long_call) {
      uint8_t code[] = {0x22, (uint8_t)target, (uint8_t)(target >> 8), (uint8_t)(target >> 16), 0xDB};
      memcpy(&mem[stub], code, sizeof code);
    } else {
      uint8_t code[] = {0x20, (uint8_t)target, (uint8_t)(target >> 8), 0xDB};
      memcpy(&mem[stub], code, sizeof code);
    }
    cpu_reset(cpu);
    cpu->e = 0;
    cpu->m_flag = wide_a ? 0 : 1;
    cpu->x_flag = wide_x ? 0 : 1;
    cpu->a = a;
    cpu->x = wide_x ? x : (uint16_t)(x & 0xFF);
    cpu->y = wide_x ? y : (uint16_t)(y & 0xFF);
    cpu->s = 0x1FF;
    cpu->d = 0;
    cpu->db = db;
    cpu->pb = (uint8_t)(stub >> 16);
    cpu->pc = (uint16_t)stub;
    cpu->stp = 0;
    for (int i = 0; i < max_steps && !cpu->stp; i++) cpu_step(cpu);
    return (uint32_t)cpu->pb << 16 | (uint16_t)(cpu->pc - 1);
  }
};
