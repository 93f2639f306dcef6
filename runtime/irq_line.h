// The main CPU's interrupt lines as the frame driver and the interpreter bridge see them:
// the IRQ line is the system's IRQ flag (TIMEUP), or an interrupt a present coprocessor
// asserts (the SuperFX's pending byte, the CX4, the SA-1), asked in that order; the NMI is
// the system's NMI latch.
#pragma once
#include "console/cart.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"
#include "runtime/runtime.h"

// Whether the cartridge carries a chip that can assert the IRQ line; fixed while a
// cartridge is loaded, so a run may ask it once.
static inline bool runtime_cart_irq_chip(const SnesState *snes) {
  const CartState *c = snes ? snes->cart : nullptr;
  return c && (c->superfx || c->cx4 || c->sa1);
}

// The IRQ line of a machine whose cartridge's answer to runtime_cart_irq_chip is chip.
static inline bool runtime_machine_irq_line(const SnesState *snes, bool chip) {
  if (snes->timeup) return true;
  if (!chip) return false;
  const CartState *c = snes->cart;
  return superfx_irq_pending(c->superfx) || cx4_irq_pending(c->cx4) || sa1_irq_to_snes(c->sa1);
}

// An interrupt that machine's CPU takes at its next instruction boundary: the NMI, or the
// IRQ while the I flag is clear.
static inline bool runtime_machine_interrupt_due(const SnesState *snes, bool chip, bool i_flag) {
  return snes->nmi_latch || (!i_flag && runtime_machine_irq_line(snes, chip));
}

// The same two for the machine now loaded.
static inline bool runtime_irq_line(void) {
  return g_snes && runtime_machine_irq_line(g_snes, runtime_cart_irq_chip(g_snes));
}

static inline bool runtime_interrupt_due(bool i_flag) {
  return g_snes && runtime_machine_interrupt_due(g_snes, runtime_cart_irq_chip(g_snes), i_flag);
}
