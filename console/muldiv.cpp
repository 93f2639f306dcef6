// The multiply and divide unit. A multiply loads RDDIV with WRMPYB:WRMPYA and clears RDMPY;
// each step adds the shifted multiplicand to RDMPY when RDDIV's low bit is set and shifts
// RDDIV right, so after eight steps RDMPY is the product and RDDIV is WRMPYB. A division
// loads RDMPY with the dividend; each step shifts RDDIV left and, when the remainder holds
// the divisor shifted to that place, subtracts it and sets the quotient bit, so after
// sixteen steps RDDIV is the quotient and RDMPY the remainder (divisor 0: $FFFF and the
// dividend). Time is the CPU's cycle count at the access in progress; idle time that runs
// no cycles (waiting, DMA) counts by the master clock at the longest cycle, 12.
#include "console/muldiv.h"

#include "console/outcalls.h"
#include "console/snes.h"

static void now(uint64_t *cycles, uint64_t *master) { ibr_access_clocks(master, cycles); }

static void stamp(SnesState *snes) { now(&snes->muldiv_cycle, &snes->muldiv_master); }

static void step(SnesState *snes) {
  if (snes->muldiv_kind == MULDIV_MULTIPLY) {
    if (snes->rddiv & 1) snes->rdmpy = (uint16_t)(snes->rdmpy + snes->muldiv_shift);
    snes->rddiv >>= 1;
    snes->muldiv_shift <<= 1;
  } else {
    snes->rddiv = (uint16_t)(snes->rddiv << 1);
    snes->muldiv_shift >>= 1;
    if (snes->rdmpy >= snes->muldiv_shift) {
      snes->rdmpy = (uint16_t)(snes->rdmpy - snes->muldiv_shift);
      snes->rddiv |= 1;
    }
  }
}

void muldiv_settle(SnesState *snes) {
  if (snes->muldiv_kind == MULDIV_IDLE) return;
  uint64_t cycles, master;
  now(&cycles, &master);
  uint64_t by_cycles = cycles > snes->muldiv_cycle ? cycles - snes->muldiv_cycle : 0;
  uint64_t by_master = master > snes->muldiv_master ? (master - snes->muldiv_master) / 12 : 0;
  uint64_t due = by_cycles > by_master ? by_cycles : by_master;
  if (due == 0) return;
  while (due-- && snes->muldiv_steps) {
    step(snes);
    snes->muldiv_steps--;
  }
  if (snes->muldiv_steps == 0) snes->muldiv_kind = MULDIV_IDLE;
  snes->muldiv_cycle = cycles;
  snes->muldiv_master = master;
}

void muldiv_reset(SnesState *snes) {
  snes->muldiv_kind = MULDIV_IDLE;
  snes->muldiv_steps = 0;
  snes->muldiv_shift = 0;
}

void muldiv_start_multiply(SnesState *snes, uint8_t wrmpyb) {
  snes->rddiv = (uint16_t)(wrmpyb << 8 | snes->wrmpya);
  snes->rdmpy = 0;
  snes->muldiv_shift = wrmpyb;
  snes->muldiv_kind = MULDIV_MULTIPLY;
  snes->muldiv_steps = MULDIV_MULTIPLY_STEPS;
  stamp(snes);
}

void muldiv_start_divide(SnesState *snes, uint8_t wrdivb) {
  snes->rdmpy = snes->wrdiv;
  snes->muldiv_shift = (uint32_t)wrdivb << 16;
  snes->muldiv_kind = MULDIV_DIVIDE;
  snes->muldiv_steps = MULDIV_DIVIDE_STEPS;
  stamp(snes);
}

void muldiv_loaded(SnesState *snes) {
  bool multiply = snes->muldiv_kind == MULDIV_MULTIPLY && snes->muldiv_steps <= MULDIV_MULTIPLY_STEPS;
  bool divide = snes->muldiv_kind == MULDIV_DIVIDE && snes->muldiv_steps <= MULDIV_DIVIDE_STEPS;
  if ((!multiply && !divide) || snes->muldiv_steps == 0) muldiv_reset(snes);
  stamp(snes);
}
