// One emulated second of the audio unit under load: the SPC700 runs a busy loop (ALU,
// multiply, divide, port and timer reads, indirect stores), all eight voices play looping
// BRR samples at different pitches and the echo runs with feedback and the FIR filter.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/dsp_ring.h"
#include "console/spc700.h"

namespace {

const uint8_t k_busy_loop[] = {
    0xCD, 0x03, // MOV X,#3
    0x84, 0x20, // loop: ADC A,$20
    0xC4, 0x21, // MOV $21,A
    0xAB, 0x22, // INC $22
    0x7A, 0x20, // ADDW YA,$20
    0xCF,       // MUL YA
    0x9E,       // DIV YA,X
    0xE4, 0xF4, // MOV A,$F4
    0xE4, 0xFD, // MOV A,$FD
    0xD7, 0x30, // MOV [$30]+Y,A
    0x2F, 0xEE, // BRA loop
};

void dsp_reg(ApuState *apu, uint8_t reg, uint8_t value) {
  spc_bus_write(apu, 0xF2, reg);
  spc_bus_write(apu, 0xF3, value);
}

ApuState *loaded_unit(void) {
  ApuState *apu = apu_create();
  apu_reset(apu);
  for (size_t i = 0; i < sizeof k_busy_loop; i++) apu->ram[0x200 + i] = k_busy_loop[i];
  apu->ram[0x30] = 0x00;
  apu->ram[0x31] = 0x50;
  spc_bus_write(apu, 0xFA, 10);
  spc_bus_write(apu, 0xFC, 4);
  spc_bus_write(apu, 0xF1, 0x07); // timers on, boot ROM off
  apu->spc->PC = 0x200;
  // Eight looping samples of 8 blocks each, with every filter in use.
  uint32_t seed = 12345;
  for (int s = 0; s < 8; s++) {
    uint16_t base = (uint16_t)(0x1000 + s * 0x100);
    for (int b = 0; b < 8; b++) {
      uint8_t *blk = &apu->ram[base + 9 * b];
      blk[0] = (uint8_t)(0x80 | (b & 3) << 2 | (b == 7 ? 3 : 0));
      for (int k = 1; k < 9; k++) {
        seed = seed * 1103515245u + 12345u;
        blk[k] = (uint8_t)(seed >> 16);
      }
    }
    apu->ram[0x0300 + 4 * s] = (uint8_t)base;
    apu->ram[0x0301 + 4 * s] = (uint8_t)(base >> 8);
    apu->ram[0x0302 + 4 * s] = (uint8_t)base;
    apu->ram[0x0303 + 4 * s] = (uint8_t)(base >> 8);
  }
  dsp_reg(apu, 0x5D, 0x03);
  for (int v = 0; v < 8; v++) {
    uint8_t r = (uint8_t)(v << 4);
    dsp_reg(apu, r | 0, 0x50);
    dsp_reg(apu, r | 1, 0x30);
    dsp_reg(apu, r | 2, (uint8_t)(0x40 * v));
    dsp_reg(apu, r | 3, (uint8_t)(0x08 + v));
    dsp_reg(apu, r | 4, (uint8_t)v);
    dsp_reg(apu, r | 5, 0xFA);
    dsp_reg(apu, r | 6, 0xE0);
    dsp_reg(apu, r | 0xF, (uint8_t)(v == 0 ? 0x7F : 0x08));
  }
  dsp_reg(apu, 0x0C, 0x60);
  dsp_reg(apu, 0x1C, 0x60);
  dsp_reg(apu, 0x2C, 0x30);
  dsp_reg(apu, 0x3C, 0x30);
  dsp_reg(apu, 0x0D, 0x40);
  dsp_reg(apu, 0x4D, 0xFF);
  dsp_reg(apu, 0x2D, 0x02);
  dsp_reg(apu, 0x6D, 0x60);
  dsp_reg(apu, 0x7D, 0x02);
  dsp_reg(apu, 0x6C, 0x00);
  dsp_reg(apu, 0x4C, 0xFF);
  return apu;
}

void BM_ApuOneSecond(benchmark::State &state) {
  ApuState *apu = loaded_unit();
  for (auto _ : state) {
    for (int frame = 0; frame < 60; frame++) {
      for (int t = 0; t < APU_TICKS_PER_FRAME; t++) apu_tick(apu);
      dsp_ring_consume(apu->dsp, dsp_ring_count(apu->dsp));
    }
    benchmark::DoNotOptimize(apu->spc_to_cpu[0]);
  }
  state.counters["voice0_envx"] = dsp_read(apu->dsp, 0x08);
  state.counters["spc_running"] = !apu->spc->stopped;
  free(apu->spc);
  free(apu->dsp);
  free(apu);
}
BENCHMARK(BM_ApuOneSecond)->Unit(benchmark::kMillisecond);

// One emulated second of a silent unit: the boot program waits on its port, no voice is
// keyed, the echo is muted and write-protected (the state after reset). The clock is run a
// frame at a time as the machine runs it, quiet ticks and the idle wait counted at once.
void BM_ApuSilentOneSecond(benchmark::State &state) {
  ApuState *apu = apu_create();
  apu_reset(apu);
  for (auto _ : state) {
    for (int frame = 0; frame < 60; frame++) {
      apu_run_to_clock(apu, apu->apu_clock + APU_TICKS_PER_FRAME, APU_TICKS_PER_FRAME);
      dsp_ring_consume(apu->dsp, dsp_ring_count(apu->dsp));
    }
    benchmark::DoNotOptimize(apu->spc_to_cpu[0]);
  }
  free(apu->spc);
  free(apu->dsp);
  free(apu);
}
BENCHMARK(BM_ApuSilentOneSecond)->Unit(benchmark::kMillisecond);

const uint8_t k_driver_wait[] = {
    0xE4, 0xFD, // wait: MOV A,$FD
    0xF0, 0xFC, // BEQ wait
    0xAB, 0x40, // INC $40
    0x2F, 0xF8, // BRA wait
};

// A driver's tempo wait: three steps of the counter, each leaving the wait with A one lower.
const uint8_t k_tempo_wait[] = {
    0x13, 0xFD, 0xFD, // wait: BBC $FD.0,wait
    0x9C,             // DEC A
    0xD0, 0xFA,       // BNE wait
    0xAB, 0x40,       // INC $40
    0xE8, 0x03,       // MOV A,#3
    0x2F, 0xF4,       // BRA wait
};

// One emulated second of a sound driver between songs: it runs the program at $200 on timer
// 0's counter (every 2 ms) and counts in RAM; its eight voices are released at level 0 but
// keep their pitches, so their sample positions still move. Run a frame at a time.
void driver_second(benchmark::State &state, const uint8_t *program, size_t size) {
  ApuState *apu = apu_create();
  apu_reset(apu);
  apu_run_to_clock(apu, APU_TICKS_PER_FRAME, APU_TICKS_PER_FRAME); // soft reset releases all
  for (size_t i = 0; i < size; i++) apu->ram[0x200 + i] = program[i];
  apu->ram[0x1000] = 0x03; // one silent looping BRR block
  apu->ram[0x0300] = 0x00;
  apu->ram[0x0301] = 0x10;
  apu->ram[0x0302] = 0x00;
  apu->ram[0x0303] = 0x10;
  dsp_reg(apu, 0x5D, 0x03);
  for (int v = 0; v < 8; v++) {
    dsp_reg(apu, (uint8_t)(v << 4 | 2), (uint8_t)(0x40 * v));
    dsp_reg(apu, (uint8_t)(v << 4 | 3), (uint8_t)(0x08 + v));
  }
  dsp_reg(apu, 0x6C, 0x20);
  spc_bus_write(apu, 0xFA, 16);
  spc_bus_write(apu, 0xF1, 0x01);
  apu->spc->PC = 0x200;
  for (auto _ : state) {
    for (int frame = 0; frame < 60; frame++) {
      apu_run_to_clock(apu, apu->apu_clock + APU_TICKS_PER_FRAME, APU_TICKS_PER_FRAME);
      dsp_ring_consume(apu->dsp, dsp_ring_count(apu->dsp));
    }
    benchmark::DoNotOptimize(apu->ram[0x40]);
  }
  state.counters["counted"] = apu->ram[0x40];
  apu_free(apu);
}

// It counts every step of the counter.
void BM_ApuDriverWaitsOneSecond(benchmark::State &state) {
  driver_second(state, k_driver_wait, sizeof k_driver_wait);
}
BENCHMARK(BM_ApuDriverWaitsOneSecond)->Unit(benchmark::kMillisecond);

// It counts every third step, A counting the steps between.
void BM_ApuTempoWaitOneSecond(benchmark::State &state) {
  driver_second(state, k_tempo_wait, sizeof k_tempo_wait);
}
BENCHMARK(BM_ApuTempoWaitOneSecond)->Unit(benchmark::kMillisecond);

} // namespace
