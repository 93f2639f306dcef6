// The multiply and divide unit. A WRMPYB write clears RDMPY and, when no multiply runs,
// starts one: WRMPYB:WRMPYA to RDDIV and WRMPYB to a left shifter; each step adds the
// shifter to RDMPY when RDDIV's low bit is set, shifts RDDIV right and the shifter left, so
// after eight steps RDMPY is the product and RDDIV is WRMPYB. A WRDIVB write loads RDMPY
// with WRDIV and, when no division runs, starts one with WRDIVB in a right shifter; each
// step shifts RDDIV left and the shifter right and, when RDMPY holds the shifter, subtracts
// it and sets the quotient bit, so after sixteen steps RDDIV is the quotient and RDMPY the
// remainder (divisor 0: $FFFF and the dividend). A write that finds its operation running
// leaves it going and its value unused. In a cycle where both run, the multiply steps first.
//
// Time is the CPU's cycle count at the access in progress. The unit steps at the end of
// every cycle after the one that started it: a read sees the steps of the cycles before its
// own, a write acts after its own cycle's step. Time in which the CPU runs no cycles
// (waiting, DMA) counts by the master clock at the longest cycle, 12, less the DRAM refresh
// of each line it spans, in which the CPU runs none either.
#include "console/muldiv.h"

#include "console/outcalls.h"
#include "console/snes.h"

enum { LONGEST_CYCLE = 12 };

static void step(SnesState *snes) {
  if (snes->muldiv_running & MULDIV_MULTIPLY) {
    if (snes->rddiv & 1) snes->rdmpy = (uint16_t)(snes->rdmpy + snes->multiply_shift);
    snes->rddiv >>= 1;
    snes->multiply_shift = (uint16_t)(snes->multiply_shift << 1);
    if (--snes->multiply_steps == 0) snes->muldiv_running &= (uint8_t)~MULDIV_MULTIPLY;
  }
  if (snes->muldiv_running & MULDIV_DIVIDE) {
    snes->rddiv = (uint16_t)(snes->rddiv << 1);
    snes->divide_shift >>= 1;
    if (snes->rdmpy >= snes->divide_shift) {
      snes->rdmpy = (uint16_t)(snes->rdmpy - snes->divide_shift);
      snes->rddiv |= 1;
    }
    if (--snes->divide_steps == 0) snes->muldiv_running &= (uint8_t)~MULDIV_DIVIDE;
  }
}

// The steps that master time since the last catch-up holds at the least.
static uint64_t steps_by_master(uint64_t span) {
  uint64_t refresh = SNES_REFRESH_CYCLES * (span / SNES_MASTER_PER_LINE + 1);
  return span > refresh ? (span - refresh) / LONGEST_CYCLE : 0;
}

// The live clock: the master cycles, and the CPU cycle the unit steps through, which is
// that of the access in progress (a write) or the one before it (a read).
static uint64_t live_clock(bool through_access, uint64_t *master) {
  uint64_t cycles;
  ibr_access_clocks(master, &cycles);
  return through_access || cycles == 0 ? cycles : cycles - 1;
}

static void catch_up(SnesState *snes, bool through_access) {
  uint64_t master, through = live_clock(through_access, &master);
  if (snes->muldiv_running) {
    uint64_t due = through > snes->muldiv_cycle ? through - snes->muldiv_cycle : 0;
    uint64_t idle = master > snes->muldiv_master ? steps_by_master(master - snes->muldiv_master) : 0;
    if (!through_access && idle) idle--;
    if (idle > due) due = idle;
    for (; due && snes->muldiv_running; due--) step(snes);
  }
  if (through > snes->muldiv_cycle || !snes->muldiv_running) snes->muldiv_cycle = through;
  snes->muldiv_master = master;
}

void muldiv_settle(SnesState *snes) { catch_up(snes, false); }

void muldiv_reset(SnesState *snes) {
  snes->muldiv_running = MULDIV_IDLE;
  snes->multiply_steps = snes->divide_steps = 0;
  snes->multiply_shift = 0;
  snes->divide_shift = 0;
}

void muldiv_write_wrmpyb(SnesState *snes, uint8_t v) {
  catch_up(snes, true);
  snes->rdmpy = 0;
  if (snes->muldiv_running & MULDIV_MULTIPLY) return;
  snes->rddiv = (uint16_t)(v << 8 | snes->wrmpya);
  snes->multiply_shift = v;
  snes->multiply_steps = MULDIV_MULTIPLY_STEPS;
  snes->muldiv_running |= MULDIV_MULTIPLY;
}

void muldiv_write_wrdivb(SnesState *snes, uint8_t v) {
  catch_up(snes, true);
  snes->rdmpy = snes->wrdiv;
  if (snes->muldiv_running & MULDIV_DIVIDE) return;
  snes->divide_shift = (uint32_t)v << 16;
  snes->divide_steps = MULDIV_DIVIDE_STEPS;
  snes->muldiv_running |= MULDIV_DIVIDE;
}

void muldiv_loaded(SnesState *snes) {
  uint8_t running = snes->muldiv_running;
  bool known = !(running & ~(MULDIV_MULTIPLY | MULDIV_DIVIDE));
  bool multiply = known && (running & MULDIV_MULTIPLY) && snes->multiply_steps >= 1 &&
                  snes->multiply_steps <= MULDIV_MULTIPLY_STEPS;
  bool divide = known && (running & MULDIV_DIVIDE) && snes->divide_steps >= 1 &&
                snes->divide_steps <= MULDIV_DIVIDE_STEPS;
  if (!multiply) snes->multiply_steps = 0;
  if (!divide) snes->divide_steps = 0;
  snes->muldiv_running = (uint8_t)((multiply ? MULDIV_MULTIPLY : 0) | (divide ? MULDIV_DIVIDE : 0));
  snes->muldiv_cycle = live_clock(false, &snes->muldiv_master);
}
