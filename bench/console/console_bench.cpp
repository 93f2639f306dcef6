// Speed of the console core's hot paths: the timing step that every CPU bus access
// makes, a whole 64 KB general DMA inside its $420B write, and the transfers a SuperFX
// drawing program makes every frame (its 24 KB screen from the GSU's RAM to VRAM, a
// palette to CGRAM). Run by hand on a RelWithDebInfo build; no test depends on these
// figures.
#include <benchmark/benchmark.h>

#include <vector>

#include "console/bus.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/snes.h"

namespace {

struct Machine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(SNES_WRAM_SIZE);
  SnesState *snes;
  Machine() {
    snes = snes_new(ram.data());
    g_snes = snes;
    g_ppu = snes->ppu;
    snes_machine_reset(snes, true);
  }
};

// A step of 6 master cycles that reaches no event point: the beam is put back inside the
// first stretch of a visible line before each step.
void BM_TimingStepNoEvent(benchmark::State &state) {
  Machine m;
  for (auto _ : state) {
    m.snes->h = 100;
    benchmark::DoNotOptimize(snes_run_cycles(m.snes, 6));
  }
}
BENCHMARK(BM_TimingStepNoEvent);

// Steps of 6 cycles running freely across lines and frames, events included.
void BM_TimingStepFreeRunning(benchmark::State &state) {
  Machine m;
  for (auto _ : state) benchmark::DoNotOptimize(snes_run_cycles(m.snes, 6));
}
BENCHMARK(BM_TimingStepFreeRunning);

// 65536 bytes from work RAM bank $7F to a B-bus port (the work-RAM port $2180 or the
// VRAM data port $2118), cost charge included.
void BM_GeneralDma64K(benchmark::State &state) {
  Machine m;
  uint8_t b = (uint8_t)state.range(0);
  for (auto _ : state) {
    m.snes->wram_port_addr = 0;
    snes_write(m.snes, 0x4300, b == 0x18 ? 0x01 : 0x00);
    snes_write(m.snes, 0x4301, b);
    snes_write(m.snes, 0x4302, 0x00);
    snes_write(m.snes, 0x4303, 0x00);
    snes_write(m.snes, 0x4304, 0x7F);
    snes_write(m.snes, 0x4305, 0x00);
    snes_write(m.snes, 0x4306, 0x00);
    snes_write(m.snes, 0x420B, 0x01);
  }
  state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_GeneralDma64K)->Arg(0x80)->Arg(0x18)->Unit(benchmark::kMicrosecond);

// One $420B transfer on channel 0, armed from scratch: A-to-B, mode, B address, source, size.
void general_dma(SnesState *snes, uint8_t mode, uint8_t b, uint32_t source, uint16_t size) {
  snes_write(snes, 0x4300, mode);
  snes_write(snes, 0x4301, b);
  snes_write(snes, 0x4302, (uint8_t)source);
  snes_write(snes, 0x4303, (uint8_t)(source >> 8));
  snes_write(snes, 0x4304, (uint8_t)(source >> 16));
  snes_write(snes, 0x4305, (uint8_t)size);
  snes_write(snes, 0x4306, (uint8_t)(size >> 8));
  snes_write(snes, 0x420B, 0x01);
}

// A SuperFX board's screen, 256 x 192 in 4 bits per pixel, from its RAM ($70:0000) to the
// VRAM data port pair; and a 512-byte palette from its ROM to CGRAM.
void BM_GeneralDmaSuperFxFrame(benchmark::State &state) {
  Machine m;
  std::vector<uint8_t> rom(1 << 20, 0x3C);
  if (!cart_load(m.snes->cart, CART_SUPERFX, rom.data(), (uint32_t)rom.size(), 65536)) {
    state.SkipWithError("no SuperFX board");
    return;
  }
  snes_write(m.snes, 0x2115, 0x80);
  for (auto _ : state) {
    snes_write(m.snes, 0x2116, 0x00);
    snes_write(m.snes, 0x2117, 0x40);
    general_dma(m.snes, 0x01, 0x18, 0x700000, 24576);
    snes_write(m.snes, 0x2121, 0x00);
    general_dma(m.snes, 0x00, 0x22, 0x008000, 512);
  }
  state.SetBytesProcessed(state.iterations() * (24576 + 512));
}
BENCHMARK(BM_GeneralDmaSuperFxFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
