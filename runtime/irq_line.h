// The main CPU's interrupt lines as the frame driver and the interpreter bridge see them:
// the IRQ line is the system's IRQ flag (TIMEUP), or an interrupt a present coprocessor
// asserts (the SuperFX's pending byte, the CX4, the SA-1), asked in that order; the NMI is
// the system's NMI latch.
#pragma once
#include "console/cart.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"
#include "runtime/runtime.h"

static inline bool runtime_irq_line(void) {
  if (!g_snes) return false;
  if (g_snes->timeup) return true;
  const CartState *c = g_snes->cart;
  if (!c || !(c->superfx || c->cx4 || c->sa1)) return false;
  return superfx_irq_pending(c->superfx) || cx4_irq_pending(c->cx4) || sa1_irq_to_snes(c->sa1);
}

// An interrupt the CPU takes at its next instruction boundary: the NMI, or the IRQ while
// the I flag is clear.
static inline bool runtime_interrupt_due(bool i_flag) {
  return g_snes && (g_snes->nmi_latch || (!i_flag && runtime_irq_line()));
}
