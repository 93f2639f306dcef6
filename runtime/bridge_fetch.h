// The run loop's opcode fetch: the 4 KiB code page of the PC (ROM of a static board, or
// work RAM banks $7E/$7F) is looked up once and kept across steps while the PC stays on it.
// A fetch from it leaves exactly what the bus callback's read of the opcode would: the
// step's first transfer and its master cycles, the cartridge's last access and the open-bus
// byte. Code anywhere else is fetched through the bus callback as before.
#pragma once
#include <stdint.h>

#include "console/cart.h"
#include "console/snes.h"
#include "runtime/bridge.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"

struct IbrCodePage {
  uint32_t tag; // PC >> 12 of the page held; ~0 before the first lookup
  bool memsel;            // ROM in banks $80-$FF: 6 cycles with MEMSEL set, else 8
  const uint8_t *base;    // the page's first byte; null: fetched through the bus callback
  uint32_t *last_access;  // the cartridge's last-access record, null without one
};

static inline void ibr_code_page_find(IbrCodePage *p, const CpuState *st, uint32_t pc24) {
  *p = {pc24 >> 12, false, nullptr, nullptr};
  CartState *cart = g_snes ? g_snes->cart : nullptr;
  if (const uint8_t *rom = cpu_rom_fast(pc24 & 0xFFF000)) {
    p->memsel = (pc24 & 0x800000) != 0;
    p->base = rom;
  } else if ((pc24 >> 17) == 0x3F && g_snes && !(cart && cart->type == CART_SDD1)) {
    p->base = st->wram + (pc24 & 0x1F000);
  }
  if (cart) p->last_access = &cart->last_access;
}

// The opcode fetch's bookkeeping, at the start of a step (nothing charged to it yet).
static inline void ibr_code_fetched(CpuState *st, const IbrCodePage *p, uint32_t pc24, uint8_t op) {
  g_ibr_step_transfers = 1;
  g_ibr_step_bus_cycles = p->memsel && g_memsel_latch ? 6 : 8;
  if (p->last_access) *p->last_access = pc24;
  st->open_bus = op;
}
