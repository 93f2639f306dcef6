// The DSP-1's uPD77C25 interpreter: catch-up against the master clock (one instruction per
// DSP cycle at 7.6 MHz, the fraction carried), the four instruction types, the host ports
// in firmware mode, the timing trace, reset and the save-state block.
#include "coprocessors/dsp1.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprocessors/chip_clock.h"

// Runs the DSP program against elapsed time and passes data between it and the host through DR.
// dsp1_run_until turns master time into a cycle budget and spends it in step, which sends each
// word to the operation, return, jump or load code. RQM shows that DR awaits the host, DRC selects
// single-byte transfers, and DRS tells which half of a word comes next. The port functions do not
// advance time themselves, so a caller that needs current data must run the chip up to the access
// first. In firmware-free mode the run, read and write calls are handed to the dsp1_hle functions
// instead.
static int trace_enabled(void) {
  static int on = -1;
  if (on < 0) {
    const char *v = getenv("VANTORIX_DSP1_TIMING_TRACE");
    on = v && v[0] == '1';
  }
  return on;
}

Dsp1State *dsp1_new(void) {
  Dsp1State *dsp = (Dsp1State *)calloc(1, sizeof(Dsp1State));
  if (dsp) dsp->mark = COPROC_MARK_UNSET;
  return dsp;
}

void dsp1_free(Dsp1State *dsp) { free(dsp); }

void dsp1_clear_registers(Dsp1State *dsp) {
  // The cleared range depends on field order in Dsp1State: program, data_rom and ram lie before
  // stack and survive, as do the firmware flags and what follows them. A field inserted between
  // stack and firmware is wiped here as well.
  memset(dsp->stack, 0, offsetof(Dsp1State, firmware) - offsetof(Dsp1State, stack));
  dsp->mark = COPROC_MARK_UNSET;
  dsp->remainder = 0;
  dsp->budget = 0;
}

void dsp1_reset(Dsp1State *dsp) {
  if (!dsp) return;
  dsp1_clear_registers(dsp);
  if (dsp->firmware_free) dsp1_hle_reset(dsp);
}

static uint16_t status_register(const Dsp1State *d) {
  // In single-byte mode DRS is reported as zero, whatever the field holds.
  return (uint16_t)(d->p0 | d->p1 << 1 | d->ei << 7 | d->sic << 8 | d->soc << 9 | d->drc << 10 |
                    d->dma << 11 | (d->drc ? 0 : d->drs << 12) | d->usf0 << 13 | d->usf1 << 14 |
                    d->rqm << 15);
}

uint8_t dsp1_status_byte(const Dsp1State *dsp) { return (uint8_t)(status_register(dsp) >> 8); }

// Bits 12 and 15 of the value are ignored, so a program cannot set DRS or RQM this way. If
// single-byte mode was on before the write, DRS is cleared so that the next word transfer starts
// with its low byte.
static void write_status_register(Dsp1State *d, uint16_t v) {
  uint8_t was_drc = d->drc;
  d->p0 = v & 1;
  d->p1 = v >> 1 & 1;
  d->ei = v >> 7 & 1;
  d->sic = v >> 8 & 1;
  d->soc = v >> 9 & 1;
  d->drc = v >> 10 & 1;
  d->dma = v >> 11 & 1;
  d->usf0 = v >> 13 & 1;
  d->usf1 = v >> 14 & 1;
  if (was_drc) d->drs = 0;
}

#define DSP1_INLINE inline __attribute__((always_inline))

// The signed product is split so that M holds bits 15 to 30 and N holds the low 15 bits moved up
// by one. With K = L = 0x4000 the product is 0x10000000, giving M = 0x2000 and N = 0. Each load of
// K or L must call this, since the ALU reads M and N directly.
static DSP1_INLINE void update_product(Dsp1State *d) {
  int32_t p = (int32_t)(int16_t)d->k * (int16_t)d->l;
  d->m = (uint16_t)(p >> 15);
  d->n = (uint16_t)(p << 1);
}

static DSP1_INLINE void exec_ld(Dsp1State *d, uint32_t value_and_destination) {
  uint16_t v = (uint16_t)(value_and_destination >> 6);
  switch (value_and_destination & 15) {
  case 0: break;
  case 1: d->a = v; break;
  case 2: d->b = v; break;
  case 3: d->tr = v; break;
  case 4: d->dp = v & 0xFF; break;
  case 5: d->rp = v & 0x3FF; break;
  case 6:
    // Loading DR also raises RQM, which tells the host that a value is waiting.
    d->dr = v;
    d->rqm = 1;
    break;
  case 7: write_status_register(d, v); break;
  case 8:
  case 9: d->so = v; break;
  case 10:
    d->k = v;
    update_product(d);
    break;
  case 11:
    d->k = v;
    d->l = d->data_rom[d->rp];
    update_product(d);
    break;
  case 12:
    d->l = v;
    // K comes from the RAM word with address bit 6 forced on: DP = 0x12 reads word 0x52.
    d->k = (uint16_t)d->ram[d->dp | 0x40];
    update_product(d);
    break;
  case 13:
    d->l = v;
    update_product(d);
    break;
  case 14: d->trb = v; break;
  case 15: d->ram[d->dp] = (int16_t)v; break;
  }
}

void dsp1_exec_ld(Dsp1State *d, uint32_t value_and_destination) {
  exec_ld(d, value_and_destination);
}

static DSP1_INLINE uint16_t read_source(Dsp1State *d, unsigned src) {
  switch (src) {
  case 0: return d->trb;
  case 1: return d->a;
  case 2: return d->b;
  case 3: return d->tr;
  case 4: return d->dp;
  case 5: return d->rp;
  case 6: return d->data_rom[d->rp];
  // This yields the saturation value for set A: 0x7FFF when S1 is set, otherwise 0x8000. Adding 1
  // to 0x7FFF overflows upward and sets S1, so the source then reads 0x7FFF.
  case 7: return (uint16_t)(0x8000 - d->fa.s1);
  // Reading through this code asks the host for the next transfer by raising RQM; code 9 reads the
  // same register without that effect.
  case 8: d->rqm = 1; return d->dr;
  case 9: return d->dr;
  case 10: return status_register(d);
  case 11:
  case 12: return d->si;
  case 13: return d->k;
  case 14: return d->l;
  default: return (uint16_t)d->ram[d->dp];
  }
}

static DSP1_INLINE void alu(Dsp1State *d, uint32_t w, uint16_t source) {
  unsigned op = w >> 16 & 15;
  bool use_b = w >> 15 & 1;
  uint16_t &acc = use_b ? d->b : d->a;
  Dsp1Flags &f = use_b ? d->fb : d->fa;
  // The carry comes from the other accumulator's flags, which lets A and B be chained into 32-bit
  // arithmetic.
  uint8_t carry_in = use_b ? d->fa.c : d->fb.c;
  uint16_t p;
  switch (w >> 20 & 3) {
  case 0: p = (uint16_t)d->ram[d->dp]; break;
  case 1: p = source; break;
  case 2: p = d->m; break;
  default: p = d->n; break;
  }
  uint16_t q = acc, r;
  int arith = 0; // 1 addition, 2 subtraction
  uint8_t c = 0;
  switch (op) {
  case 1: r = q | p; break;
  case 2: r = q & p; break;
  case 3: r = q ^ p; break;
  case 4: r = (uint16_t)(q - p); arith = 2; break;
  case 5: r = (uint16_t)(q + p); arith = 1; break;
  case 6: r = (uint16_t)(q - p - carry_in); arith = 2; break;
  case 7: r = (uint16_t)(q + p + carry_in); arith = 1; break;
  // Setting P to 1 lets the shared overflow and carry formulas below serve the decrement and
  // increment too.
  case 8: p = 1; r = (uint16_t)(q - 1); arith = 2; break;
  case 9: p = 1; r = (uint16_t)(q + 1); arith = 1; break;
  case 10: r = (uint16_t)~q; break;
  case 11: r = (uint16_t)((q >> 1) | (q & 0x8000)); c = q & 1; break;
  case 12: r = (uint16_t)(q << 1 | carry_in); c = q >> 15; break;
  case 13: r = (uint16_t)(q << 2 | 3); break;
  case 14: r = (uint16_t)(q << 4 | 15); break;
  default: r = (uint16_t)(q << 8 | q >> 8); break;
  }
  acc = r;
  uint8_t old_ov1 = f.ov1;
  f.s0 = r >> 15;
  f.z = r == 0;
  // S1 stops following S0 while OV1 is set, so it keeps the sign produced by the first overflow.
  if (!old_ov1) f.s1 = f.s0;
  if (arith) {
    uint16_t ov = arith == 1 ? (uint16_t)((r ^ q) & (r ^ p)) : (uint16_t)((r ^ q) & (q ^ p));
    f.ov0 = ov >> 15;
    // A second overflow in the same direction keeps OV1, and one in the opposite direction cancels
    // it. From 0x7FFF, adding 1 gives 0x8000 with S1 = 1 and OV1 = 1; adding 0xFFFF then returns
    // to 0x7FFF with S0 = 0, which differs from S1, so OV1 clears.
    f.ov1 = f.ov0 && old_ov1 ? f.s1 == f.s0 : (f.ov0 | old_ov1);
    // Bit 15 of this expression is the carry or borrow out. For 0xFFFF + 1, Q ^ P ^ R is 0xFFFE
    // and ov is 1, which makes 0xFFFF and a carry of 1.
    f.c = (uint16_t)(q ^ p ^ r ^ ov) >> 15;
  } else {
    f.ov0 = f.ov1 = 0;
    f.c = c;
  }
}

static DSP1_INLINE void exec_op(Dsp1State *d, uint32_t w) {
  unsigned dst = w & 15;
  // The source is read before the ALU runs, so moving A elsewhere transfers its old value. The
  // load comes after the ALU, so a load into A replaces the ALU result. Pointer updates come last,
  // which keeps RAM and ROM accesses on the old DP and RP.
  uint16_t source = read_source(d, w >> 4 & 15);
  if (w >> 16 & 15) alu(d, w, source);
  if (dst) exec_ld(d, (uint32_t)source << 6 | dst);
  // A load into DP takes precedence over the pointer update, as a load into RP does below.
  if (dst != 4 && (w & 0x7E00)) {
    unsigned low = d->dp & 15;
    switch (w >> 13 & 3) {
    case 1: low = (low + 1) & 15; break;
    case 2: low = (low - 1) & 15; break;
    case 3: low = 0; break;
    default: break;
    }
    // The low four bits step without carrying into the upper ones, which are changed by exclusive
    // OR. DP = 0x1F with an increment and mask 1 becomes 0x00.
    d->dp = (uint16_t)(((d->dp & 0xF0) | low) ^ ((w >> 9 & 15) << 4));
  }
  if (dst != 5 && (w >> 8 & 1)) d->rp = (d->rp - 1) & 0x3FF;
}

void dsp1_exec_op(Dsp1State *d, uint32_t w) { exec_op(d, w); }

// Codes $080-$0AE test one flag of set A or B (bit 2), clear or set (bit 1).
static DSP1_INLINE bool condition(const Dsp1State *d, unsigned code) {
  if (code == 0x0BE) return d->rqm;
  if (code >= 0x080 && code < 0x0B0) {
    static const uint8_t field[6] = {offsetof(Dsp1Flags, c),   offsetof(Dsp1Flags, z),
                                     offsetof(Dsp1Flags, ov0), offsetof(Dsp1Flags, ov1),
                                     offsetof(Dsp1Flags, s0),  offsetof(Dsp1Flags, s1)};
    if (code & 1) return false;
    const uint8_t *set = (const uint8_t *)((code & 4) ? &d->fb : &d->fa);
    // Code 0x08C, for example, has bit 2 set, so it uses set B; its field index is 1, the zero
    // flag, and bit 1 is clear, so it holds when that flag is 0.
    return set[field[(code >> 3) & 7]] == ((code >> 1) & 1);
  }
  switch (code) {
  case 0x0B0: return (d->dp & 15) == 0;
  case 0x0B1: return (d->dp & 15) != 0;
  case 0x0B2: return (d->dp & 15) == 15;
  case 0x0B3: return (d->dp & 15) != 15;
  case 0x0B4: return !d->siak;
  case 0x0B6: return d->siak;
  case 0x0B8: return !d->soak;
  case 0x0BA: return d->soak;
  case 0x0BC: return !d->rqm;
  case 0x100:
  case 0x101:
  case 0x140:
  case 0x141: return true;
  default: return false;
  }
}

static DSP1_INLINE void step(Dsp1State *d) {
  uint32_t w = d->program[d->pc];
  // PC moves on before execution, so a call pushes the address of the following instruction.
  d->pc = (d->pc + 1) & 0x7FF;
  switch (w >> 22) {
  case 0: exec_op(d, w); break;
  case 1:
    exec_op(d, w);
    // The operation part has already run when the return address is popped.
    d->sp = (d->sp - 1) & 15;
    d->pc = d->stack[d->sp] & 0x7FF;
    break;
  case 2: {
    unsigned code = w >> 13 & 0x1FF;
    if (code == 0) {
      d->pc = d->so & 0x7FF;
    } else if (condition(d, code)) {
      // Of the codes from 0x140 up, condition accepts 0x140 and 0x141, and these are the calls. SP
      // wraps at 16, so a seventeenth nested call overwrites the oldest return address.
      if (code >= 0x140) {
        d->stack[d->sp] = d->pc;
        d->sp = (d->sp + 1) & 15;
      }
      d->pc = w >> 2 & 0x7FF;
    }
    break;
  }
  default: exec_ld(d, (w >> 6 & 0xFFFF) << 6 | (w & 15)); break;
  }
  d->instructions++;
}

static void report_command_timing(Dsp1State *d) {
  unsigned long long cycles = (unsigned long long)(d->instructions - d->trace_mark);
  fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->trace_command,
          d->trace_stage, cycles);
  int inputs, outputs;
  // The stage counts the command byte as well as the input words, so command $00 with its two
  // inputs is complete at stage 3.
  if (dsp1_hle_command_info(d->trace_command, &inputs, &outputs) && d->trace_stage == inputs + 1) {
    fprintf(stderr, "[dsp1-compute] command=%02x input=", d->trace_command);
    for (int i = 0; i < d->trace_count; i++)
      fprintf(stderr, "%s%04x", i ? "," : "", d->trace_inputs[i]);
    fprintf(stderr, " dsp_cycles=%llu\n", cycles);
  }
}

// A taken self-jump on a condition only the host can change: RQM set (the host has not
// taken or given its byte yet) or always.
static inline bool waits_on_host(const Dsp1State *d, uint32_t w) {
  unsigned code = w >> 13 & 0x1FF;
  return (code == 0x0BE && d->rqm) || code == 0x100 || code == 0x101;
}

// Every instruction takes exactly one DSP cycle, so a catch-up runs its whole budget.
void dsp1_run_until(Dsp1State *d, uint64_t time) {
  // The running flag keeps a nested call from stepping the program again during a catch-up.
  if (!d || d->running) return;
  uint64_t elapsed = coproc_mark_advance(&d->mark, time);
  if (!elapsed) return;
  uint64_t whole = chip_clock_cycles(elapsed, DSP1_CLOCK_HZ, DSP1_MASTER_HZ, &d->remainder);
  if (d->firmware_free) {
    dsp1_hle_run(d, whole);
    return;
  }
  if (!d->firmware) {
    // Time spent without firmware is discarded, so no backlog of cycles builds up, and the message
    // is printed on the first such call.
    d->budget = 0;
    if (!d->missing_reports++)
      fprintf(stderr, "[dsp1] firmware missing; DSP-1 will not execute. Set VANTORIX_DSP1_ROM or "
                      "place dsp1b.rom/dsp1.rom nearby.\n");
    return;
  }
  d->budget += (int64_t)whole;
  if (d->budget <= 0) return;
  int64_t n = d->budget;
  d->budget = 0;
  d->running = 1;
  // Tracing steps through waiting loops too, since it watches RQM around each instruction; a rise
  // means the chip is ready for another transfer.
  if (trace_enabled()) {
    for (int64_t i = 0; i < n; i++) {
      uint8_t before = d->rqm;
      step(d);
      if (!before && d->rqm) report_command_timing(d);
    }
  } else {
    for (int64_t i = 0; i < n; i++) {
      step(d);
      // A jump to itself while its condition holds waits for the host: nothing changes
      // until the host's next access, so the rest of the cycles pass at once.
      uint32_t w = d->program[d->pc];
      if ((w >> 22) == 2 && (w >> 2 & 0x7FF) == d->pc && waits_on_host(d, w)) {
        // Skipped cycles still count as instructions. With n = 100 and i = 9, ten steps have run
        // and the other 90 are added here.
        d->instructions += (uint64_t)(n - 1 - i);
        break;
      }
    }
  }
  d->running = 0;
}

static void trace_transfer(Dsp1State *d, bool word_written) {
  if (!trace_enabled()) return;
  d->trace_stage++;
  d->trace_mark = d->instructions;
  // DR must already hold the complete word, which is why dsp1_write calls this after storing the
  // high byte.
  if (word_written && d->trace_count < 7) d->trace_inputs[d->trace_count++] = d->dr;
}

uint8_t dsp1_read(Dsp1State *d, int is_status) {
  if (!d) return 0;
  if (is_status) return dsp1_status_byte(d);
  if (d->firmware_free) return dsp1_hle_read(d);
  if (d->drc) {
    d->rqm = 0;
    return (uint8_t)d->dr;
  }
  // Words go low byte first, and RQM stays up until the high byte is taken: DR = 0x1234 reads as
  // 0x34, then 0x12. Reads and writes share DRS, so a half-finished word affects whichever access
  // follows.
  if (!d->drs) {
    d->drs = 1;
    return (uint8_t)d->dr;
  }
  d->rqm = d->drs = 0;
  trace_transfer(d, false);
  return (uint8_t)(d->dr >> 8);
}

void dsp1_write(Dsp1State *d, int is_status, uint8_t value) {
  if (!d || is_status) return;
  if (d->firmware_free) {
    dsp1_hle_write(d, value);
    return;
  }
  if (d->drc) {
    // A byte sent while RQM is up is taken as a new command by the trace, which restarts its
    // counters.
    if (d->rqm) {
      d->trace_command = value;
      d->trace_stage = 0;
      d->trace_count = 0;
    }
    d->dr = (uint16_t)((d->dr & 0xFF00) | value);
    d->rqm = 0;
    trace_transfer(d, false);
    return;
  }
  if (!d->drs) {
    d->drs = 1;
    d->dr = (uint16_t)((d->dr & 0xFF00) | value);
    return;
  }
  d->rqm = d->drs = 0;
  d->dr = (uint16_t)(value << 8 | (d->dr & 0xFF));
  trace_transfer(d, true);
}

static void put_flags(uint8_t *p, const Dsp1Flags &f) {
  p[0] = f.ov0, p[1] = f.ov1, p[2] = f.z, p[3] = f.c, p[4] = f.s0, p[5] = f.s1;
}
static void get_flags(const uint8_t *p, Dsp1Flags &f) {
  f.ov0 = p[0] & 1, f.ov1 = p[1] & 1, f.z = p[2] & 1, f.c = p[3] & 1, f.s0 = p[4] & 1,
  f.s1 = p[5] & 1;
}

// Saving and loading share one path: the fields are packed, the block is transferred, and the
// fields are unpacked again. The order of the regs and bits arrays is part of the saved layout, so
// changing either breaks existing states. Packing and unpacking must advance p by the same
// amounts, and the total must equal DSP1_STATE_BYTES.
void dsp1_serialize(Dsp1State *d, StateSerializer *s) {
  if (!d || !s) return;
  uint8_t b[DSP1_STATE_BYTES] = {};
  uint8_t *p = b;
  uint16_t *regs[] = {&d->si, &d->so, &d->k, &d->l, &d->m, &d->n,
                      &d->a,  &d->b,  &d->tr, &d->trb, &d->dr};
  uint8_t *bits[] = {&d->p0, &d->p1, &d->ei, &d->sic, &d->soc, &d->drc, &d->dma,
                     &d->drs, &d->usf0, &d->usf1, &d->rqm, &d->siak, &d->soak};
  for (int i = 0; i < 256; i++, p += 2) le_put16(p, (uint16_t)d->ram[i]);
  for (int i = 0; i < 16; i++, p += 2) le_put16(p, d->stack[i]);
  le_put16(p, d->pc), le_put16(p + 2, d->rp), le_put16(p + 4, d->dp), p += 6;
  p[0] = d->sp, p += 2;
  for (uint16_t *r : regs) le_put16(p, *r), p += 2;
  for (uint8_t *f : bits) *p++ = *f;
  p++;
  put_flags(p, d->fa), put_flags(p + 6, d->fb), p += 12;
  le_put64(p, (uint64_t)d->budget), p += 8;
  le_put32(p, d->remainder), p += 4;
  dsp1_hle_serialize(&d->hle, p, true);
  s->transfer(s, b, sizeof b);
  // Back from the block (a load's values), each field kept to its width.
  p = b;
  for (int i = 0; i < 256; i++, p += 2) d->ram[i] = (int16_t)le_get16(p);
  for (int i = 0; i < 16; i++, p += 2) d->stack[i] = le_get16(p);
  // These masks matter because a loaded PC, RP or DP indexes program, data_rom or ram directly.
  d->pc = le_get16(p) & 0x7FF, d->rp = le_get16(p + 2) & 0x3FF, d->dp = le_get16(p + 4) & 0xFF;
  p += 6;
  d->sp = p[0] & 15, p += 2;
  for (uint16_t *r : regs) *r = le_get16(p), p += 2;
  d->si = 0;
  for (uint8_t *f : bits) *f = *p++ & 1;
  p++;
  get_flags(p, d->fa), get_flags(p + 6, d->fb), p += 12;
  d->budget = 0, p += 8; // a catch-up runs its whole budget, so at rest there is none left
  // The modulo keeps the carried fraction below one whole DSP cycle.
  d->remainder = le_get32(p) % DSP1_MASTER_HZ, p += 4;
  dsp1_hle_serialize(&d->hle, p, false);
}
