// Interpreter speed of the 65816 core: instructions per second over a flat 16 MB RAM bus
// on a mixed loop of loads, stores, branches and 16-bit arithmetic. Reported as
// items_per_second (one item = one step).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "console/cpu65816.h"

namespace {

uint8_t *g_mem;

uint8_t flat_read8(void *, uint32_t addr) { return g_mem[addr]; }
void flat_write8(void *, uint32_t addr, uint8_t v) { g_mem[addr] = v; }

bool flat_read16(void *, uint32_t lo, uint32_t hi, uint16_t *out) {
  *out = (uint16_t)(g_mem[lo] | g_mem[hi] << 8);
  return true;
}

bool flat_write16(void *, uint32_t lo, uint32_t hi, uint16_t v, bool) {
  g_mem[lo] = (uint8_t)v;
  g_mem[hi] = (uint8_t)(v >> 8);
  return true;
}

// $00:8000: CLC, XCE, REP #$30, then the loop:
//   outer: LDX #$0000
//   inner: LDA $1000,X / CLC / ADC #$1234 / STA $2000,X / LDA $10 / SEC / SBC $12 /
//          STA $14 / INX / INX / CPX #$0100 / BNE inner / BRA outer
const uint8_t kProgram[] = {
    0x18, 0xFB, 0xC2, 0x30,                   // setup
    0xA2, 0x00, 0x00,                         // outer
    0xBD, 0x00, 0x10, 0x18, 0x69, 0x34, 0x12, // inner
    0x9D, 0x00, 0x20, 0xA5, 0x10, 0x38, 0xE5, 0x12, 0x85, 0x14,
    0xE8, 0xE8, 0xE0, 0x00, 0x01, 0xD0, 0xE8,
    0x80, 0xE3,
};

Cpu65816 *make_cpu(bool hooks) {
  if (!g_mem) g_mem = (uint8_t *)calloc(1, 1u << 24);
  for (size_t i = 0; i < sizeof kProgram; i++) g_mem[0x8000 + i] = kProgram[i];
  g_mem[0xFFFC] = 0x00;
  g_mem[0xFFFD] = 0x80;
  Cpu65816 *cpu = cpu_new(nullptr, flat_read8, flat_write8);
  if (hooks) {
    cpu->read16 = flat_read16;
    cpu->write16 = flat_write16;
  }
  cpu_reset(cpu);
  return cpu;
}

void run(benchmark::State &state, bool hooks) {
  Cpu65816 *cpu = make_cpu(hooks);
  const int steps = 1 << 20;
  uint64_t cycles = 0;
  for (auto _ : state) {
    for (int i = 0; i < steps; i++) cycles += cpu_step(cpu);
  }
  benchmark::DoNotOptimize(cycles);
  if (cpu->pb != 0 || cpu->pc < 0x8004 || cpu->pc >= 0x8000 + sizeof kProgram)
    state.SkipWithError("the loop left its code");
  state.SetItemsProcessed(state.iterations() * steps);
  cpu_free(cpu);
}

void BM_Cpu65816MixedLoop(benchmark::State &state) { run(state, false); }
void BM_Cpu65816MixedLoopWithHooks(benchmark::State &state) { run(state, true); }

} // namespace

BENCHMARK(BM_Cpu65816MixedLoop);
BENCHMARK(BM_Cpu65816MixedLoopWithHooks);
