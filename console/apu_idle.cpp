// The SPC700's idle-loop skip: the record of a watched iteration, the check that the known
// loop at its head still has the inputs it was watched with, and the counting of whole
// iterations at once. Counted ticks step the S-DSP where its steps fall and move the timers
// in closed form, so the unit ends exactly where running the loop would have left it.
// Invariant: the known loop comes only from a watched iteration that ended at its head with
// nothing spoiled, the registers as they were and no input changed.
#include "console/apu_idle.h"

#include <stddef.h>
#include <string.h>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/spc700.h"

enum { MIN_BACKOFF = 1024, MAX_BACKOFF = 65536 };

void apu_idle_reset(ApuState *apu) {
  ApuIdle *d = &apu->idle;
  uint8_t off = d->off;
  uint32_t inputs = d->inputs;
  memset(d, 0, sizeof *d);
  d->off = off;
  d->inputs = inputs + 1;
  d->backoff = MIN_BACKOFF;
  d->known.head = APU_IDLE_NONE;
  d->watched.head = APU_IDLE_NONE;
}

// The SPC700's registers, flags and halt state: one span of its record, from A to stopped.
enum { REG_SPAN = offsetof(SpcCpu, stopped) + 1 - offsetof(SpcCpu, A) };
static_assert((int)REG_SPAN <= (int)APU_IDLE_REG_BYTES, "the register span fits the loop record");

static inline void registers(const ApuState *apu, uint8_t *regs) {
  memcpy(regs, &apu->spc->A, REG_SPAN);
}

static inline bool same_registers(const ApuState *apu, const uint8_t *regs) {
  return !memcmp(regs, &apu->spc->A, REG_SPAN);
}

void apu_idle_note_read(ApuState *apu, uint16_t address, uint8_t value) {
  ApuIdle *d = &apu->idle;
  ApuIdleLoop *w = &d->watched;
  if ((address & 0xFFF0) == 0x00F0) {
    if (address >= 0xFD) { // a counter read clears it: only a zero reads the same again
      if (value) d->spoiled = 1;
      w->timers_read |= (uint8_t)(1 << (address - 0xFD));
      return;
    }
    if (address < 0xF4 || address > 0xF7) { // the S-DSP's registers and the rest
      d->spoiled = 1;
      return;
    }
  }
  for (int i = 0; i < w->read_count; i++)
    if (w->reads[i].address == address) return;
  if (w->read_count == APU_IDLE_READS) {
    d->spoiled = 1;
    return;
  }
  w->reads[w->read_count].address = address;
  w->reads[w->read_count].value = value;
  w->read_count++;
}

void apu_idle_note_write(ApuState *apu) { apu->idle.spoiled = 1; }

bool apu_idle_watch_begin(ApuState *apu) {
  ApuIdle *d = &apu->idle;
  if (d->off || spc_tracing()) {
    d->next_watch = apu->apu_clock + MAX_BACKOFF;
    return false;
  }
  ApuIdleLoop *w = &d->watched;
  d->spoiled = 0;
  d->watch_start = apu->apu_clock;
  w->head = apu->spc->PC;
  w->inputs = d->inputs;
  registers(apu, w->regs);
  w->ipl_enabled = apu->ipl_enabled;
  w->timers_read = 0;
  w->read_count = 0;
  return true;
}

void apu_idle_watch_fail(ApuState *apu) {
  ApuIdle *d = &apu->idle;
  d->next_watch = apu->apu_clock + d->backoff;
  if (d->backoff < MAX_BACKOFF) d->backoff *= 2;
}

int apu_idle_watch_end(ApuState *apu) {
  ApuIdle *d = &apu->idle;
  ApuIdleLoop *w = &d->watched;
  if (d->spoiled) {
    apu_idle_watch_fail(apu);
    return APU_IDLE_FAILED;
  }
  if (!same_registers(apu, w->regs) || w->inputs != d->inputs) return APU_IDLE_AGAIN;
  w->cycles = (uint32_t)(apu->apu_clock - d->watch_start);
  d->known = *w;
  d->backoff = MIN_BACKOFF;
  d->next_watch = apu->apu_clock;
  return APU_IDLE_FOUND;
}

static uint8_t value_now(const ApuState *apu, uint16_t address) {
  if (address >= 0xFFC0 && apu->ipl_enabled) return g_apu_ipl[address - 0xFFC0];
  if ((address & 0xFFFC) == 0x00F4) return apu->cpu_to_spc[address - 0xF4];
  return apu->ram[address];
}

bool apu_idle_counter_up(const ApuState *apu) {
  const uint8_t read = apu->idle.known.timers_read;
  for (int i = 0; read && i < 3; i++)
    if ((read >> i & 1) && apu->timers[i].output) return true;
  return false;
}

bool apu_idle_still(const ApuState *apu) {
  const ApuIdleLoop *k = &apu->idle.known;
  if (k->inputs != apu->idle.inputs || apu->ipl_enabled != k->ipl_enabled) return false;
  if (!same_registers(apu, k->regs)) return false;
  for (int i = 0; i < k->read_count; i++)
    if (value_now(apu, k->reads[i].address) != k->reads[i].value) return false;
  return !apu_idle_counter_up(apu);
}

// Ticks from now to the one in which the timer's counter steps (UINT64_MAX: never).
static uint64_t counter_step_in(const ApuTimer *t, uint32_t reload, bool gate) {
  if (!t->enabled || !gate) return UINT64_MAX;
  uint32_t stages = (uint8_t)(t->target - t->stage - 1) + 1u;
  return t->divider + (uint64_t)(stages - 1) * reload;
}

// n ticks of one timer at once: the divider runs out at ticks divider, divider + reload, ...
// and each run-out moves the stage, which steps the counter when it meets the target.
static void timer_advance(ApuTimer *t, uint32_t reload, uint64_t n, bool gate) {
  if (n <= t->divider) {
    t->divider = (uint8_t)(t->divider - n);
    return;
  }
  uint64_t runs = 1 + (n - 1 - t->divider) / reload;
  uint64_t last = t->divider + (runs - 1) * reload;
  t->divider = (uint8_t)(reload - 1 - (n - 1 - last));
  if (!t->enabled || !gate) return;
  uint32_t stages = (uint8_t)(t->target - t->stage - 1) + 1u;
  if (runs < stages) {
    t->stage = (uint8_t)(t->stage + runs);
    return;
  }
  uint32_t period = t->target ? t->target : 256;
  uint64_t after = runs - stages;
  t->output = (uint8_t)((t->output + 1 + after / period) & 0x0F);
  t->stage = (uint8_t)(after % period);
}

// The S-DSP's echo writes can reach an address the loop reads.
static bool echo_reaches_reads(const ApuState *apu) {
  const DspState *dsp = apu->dsp;
  if (!dsp->echo_writes) return false;
  uint32_t to_wrap = (uint32_t)dsp->echo_index + dsp->echo_countdown;
  uint32_t span = 4 * (to_wrap > dsp->echo_length ? to_wrap : dsp->echo_length);
  if (span >= 0x10000) return true;
  const ApuIdleLoop *k = &apu->idle.known;
  for (int i = 0; i < k->read_count; i++) {
    uint16_t a = k->reads[i].address;
    if ((a & 0xFFFC) == 0x00F4 || (a >= 0xFFC0 && apu->ipl_enabled)) continue;
    if ((uint16_t)(a - dsp->echo_page) < span || (uint16_t)(a - dsp->echo_base) < span) return true;
  }
  return false;
}

// Ticks from now, at most room, before any input of the loop can change.
static uint64_t input_room(const ApuState *apu, uint64_t room) {
  if (apu->queue_write != apu->queue_read) {
    uint64_t due = apu->queue[apu->queue_read & (APU_QUEUE_SIZE - 1)].due_tick;
    if (due <= apu->apu_clock) return 0;
    if (due - apu->apu_clock < room) room = due - apu->apu_clock;
  }
  for (int i = 0; apu->idle.known.timers_read && i < 3; i++) {
    if (!(apu->idle.known.timers_read >> i & 1)) continue;
    uint64_t step = counter_step_in(&apu->timers[i], g_apu_timer_reload[i], apu_timers_gated(apu->test));
    if (step < room) room = step + 1; // the step shows from the tick after it
  }
  return echo_reaches_reads(apu) ? 0 : room;
}

static void advance(ApuState *apu, uint32_t n) {
  uint32_t first = (APU_TICKS_PER_SAMPLE - (apu->tick_count & (APU_TICKS_PER_SAMPLE - 1))) &
                   (APU_TICKS_PER_SAMPLE - 1);
  for (uint32_t j = first; j < n; j += APU_TICKS_PER_SAMPLE) dsp_step(apu->dsp);
  const bool gate = apu_timers_gated(apu->test);
  for (int i = 0; i < 3; i++) timer_advance(&apu->timers[i], g_apu_timer_reload[i], n, gate);
  apu->tick_count += n;
  apu->apu_clock += n;
}

uint32_t apu_idle_skip(ApuState *apu, uint64_t target, uint32_t left) {
  uint64_t room = input_room(apu, target - apu->apu_clock < left ? target - apu->apu_clock : left);
  uint32_t n = (uint32_t)(room - room % apu->idle.known.cycles);
  if (n) advance(apu, n);
  return n;
}
