// A freshly reset machine on its own work RAM for the console tests, with the module
// globals (hooks, IRQ switch, multitaps) put back to their defaults. The machine and
// its cartridge buffers and chips are released when the fixture goes.
#pragma once
#include <stdlib.h>

#include <vector>

#include "console/apu.h"
#include "console/bus.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/input.h"
#include "console/outcalls.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"

struct TestMachine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(SNES_WRAM_SIZE);
  SnesState *snes = nullptr;

  TestMachine() {
    g_irq_timing_off = 0;
    g_dma_cost_hook = nullptr;
    g_wram_write_hook = nullptr;
    input_set_multitap(0, false);
    input_set_multitap(1, false);
    snes = snes_new(ram.data());
    g_snes = snes;
    g_ppu = snes->ppu;
    snes_machine_reset(snes, true);
  }
  ~TestMachine() {
    superfx_free(snes->cart->superfx);
    cx4_free(snes->cart->cx4);
    dsp1_free(snes->cart->dsp1);
    sa1_free(snes->cart->sa1);
    sdd1_free(snes->cart->sdd1);
    free(snes->cart->rom);
    free(snes->cart->sram);
    free(snes->cart);
    free(snes->dma);
    apu_free(snes->apu);
    free(snes->ppu);
    free(snes->cpu_regs);
    free(snes);
    g_snes = nullptr;
    g_ppu = nullptr;
  }

  // A LoROM board with 64 KB of battery RAM at $70:0000-$71:7FFF: A-bus memory that is not
  // work RAM, for transfers that go through the work-RAM port.
  void battery_board(void) {
    std::vector<uint8_t> rom(65536);
    cart_load(snes->cart, CART_LOROM, rom.data(), (uint32_t)rom.size(), 65536);
  }
  void write(uint32_t address, uint8_t value) { snes_write(snes, address, value); }
  uint8_t read(uint32_t address) { return snes_read(snes, address); }
  // Moves the beam to (h, v) with events off, the way a test sets a starting point.
  void place(uint16_t h, uint16_t v) {
    snes->h = h;
    snes->v = v;
  }
};

// Keeps the audio unit still while a test reads its ports: outside a frame, a port read may
// run the unit for the wall-clock time since the previous read (as a game's boot code polling
// the ports without frames would need), which would make the tests depend on the machine's load.
struct FrozenAudioUnit {
  FrozenAudioUnit() { g_ibr_active = 1; }
  ~FrozenAudioUnit() { g_ibr_active = 0; }
};
