// The audio unit: audio RAM, the SPC700's I/O page, timers, port latches, the boot program
// and the queue of time-stamped CPU-to-SPC port writes. apu_tick is the unit's only clock:
// it delivers due port writes, runs the SPC700, steps the S-DSP every 32 ticks (its echo
// stage in parts from 14 ticks before each step) and clocks the timers. Due ticks in the
// queue never decrease, so writes reach the SPC700 in order.
// A register access inside an instruction runs the timers and S-DSP steps of the ticks before
// its cycle first (catch_up). Once the instruction has run, the timers count the rest of its
// ticks at once; its later ticks only step the S-DSP where no access ran that step early. A
// timer's stage counter moves on the falling edge of its divider's output, gated by the TEST
// register, so stopping the timers there while the output is high moves it once. The runs
// toward a target count ticks inside an instruction and idle loops at once.
#include "console/apu.h"

#include <stdlib.h>
#include <string.h>

#include "console/dsp.h"
#include "console/outcalls.h"
#include "console/serialize.h"
#include "console/spc700.h"

// The S-DSP's echo stage for the coming step: an instruction that starts at or past a part's
// tick, or an access that catches up past it, finds that part done. Where nothing hears or
// stores the stage it runs whole at the tick of its left word's store (ECHO_WHOLE ticks
// before the step). Otherwise the instructions that start up to ECHO_WATCH ticks before a
// part still to run, within which any of their accesses can fall, run through the precise
// interpreter, whose accesses to the frame being read and stored catch up first.
enum { ECHO_WHOLE = 7, ECHO_WATCH = 10 };

// Boot program at $FFC0: clears the direct page, signals $AA/$BB on ports 0/1, waits for
// $CC on port 0, then serves blocks: ports 2/3 give the address, port 1 the command
// (nonzero: receive bytes, each acknowledged by echoing its index on port 0; zero: jump to
// the address). A port-0 value ahead of the expected index starts the next block.
const uint8_t g_apu_ipl[APU_IPL_SIZE] = {
    0xCD, 0xEF,       // $FFC0 MOV X,#$EF
    0xBD,             // $FFC2 MOV SP,X
    0xE8, 0x00,       // $FFC3 MOV A,#$00
    0xC6,             // $FFC5 clear: MOV (X),A
    0x1D,             // $FFC6 DEC X
    0xD0, 0xFC,       // $FFC7 BNE clear
    0x8F, 0xAA, 0xF4, // $FFC9 MOV $F4,#$AA
    0x8F, 0xBB, 0xF5, // $FFCC MOV $F5,#$BB
    0x78, 0xCC, 0xF4, // $FFCF ready: CMP $F4,#$CC
    0xD0, 0xFB,       // $FFD2 BNE ready
    0xBA, 0xF6,       // $FFD4 block: MOVW YA,$F6
    0xDA, 0x00,       // $FFD6 MOVW $00,YA
    0xBA, 0xF4,       // $FFD8 MOVW YA,$F4
    0xC4, 0xF4,       // $FFDA MOV $F4,A
    0xDD,             // $FFDC MOV A,Y
    0x5D,             // $FFDD MOV X,A
    0xD0, 0x03,       // $FFDE BNE receive
    0x1F, 0x00, 0x00, // $FFE0 JMP [!$0000+X]
    0x8D, 0x00,       // $FFE3 receive: MOV Y,#$00
    0x7E, 0xF4,       // $FFE5 first: CMP Y,$F4
    0xD0, 0xFC,       // $FFE7 BNE first
    0xE4, 0xF5,       // $FFE9 byte: MOV A,$F5
    0xCB, 0xF4,       // $FFEB MOV $F4,Y
    0xD7, 0x00,       // $FFED MOV [$00]+Y,A
    0xFC,             // $FFEF INC Y
    0xD0, 0x02,       // $FFF0 BNE next
    0xAB, 0x01,       // $FFF2 INC $01
    0x7E, 0xF4,       // $FFF4 next: CMP Y,$F4
    0xF0, 0xF1,       // $FFF6 BEQ byte
    0x10, 0xFA,       // $FFF8 BPL next
    0x2F, 0xD8,       // $FFFA BRA block
    0x00, 0x00,       // $FFFC
    0xC0, 0xFF,       // $FFFE reset vector
};

const uint8_t g_apu_timer_reload[3] = {128, 128, 16};

ApuState *apu_create(void) {
  ApuState *apu = (ApuState *)calloc(1, sizeof(ApuState));
  if (!apu) return NULL;
  apu->spc = spc_new(apu);
  apu->dsp = dsp_create(apu->ram);
  apu_idle_reset(apu);
  if (!apu->spc || !apu->dsp) {
    apu_free(apu);
    return NULL;
  }
  return apu;
}

void apu_free(ApuState *apu) {
  if (!apu) return;
  if (apu->dsp) free(apu->dsp->shadow);
  free(apu->dsp);
  free(apu->spc);
  free(apu);
}

// Under the host lock: the audio callback reads the S-DSP output ring this clears.
void apu_reset(ApuState *apu) {
  host_audio_lock();
  apu->ipl_enabled = 1;
  spc_reset(apu->spc);
  dsp_reset(apu->dsp);
  memset(apu->ram, 0, sizeof apu->ram);
  apu->dsp_addr = 0;
  apu->tick_count = 0;
  apu->echo_tick = 0;
  memset(apu->cpu_to_spc, 0, 4);
  memset(apu->spc_to_cpu, 0, 4);
  apu->reg_f8 = 0;
  apu->reg_f9 = 0;
  memset(apu->timers, 0, sizeof apu->timers);
  apu->instr_countdown = 7;
  apu->instr_ticks = 7;
  apu->test = APU_TEST_POWER_ON;
  apu->ahead = 0;
  apu->step_ran_at = APU_NO_TICK;
  apu->queue_read = 0;
  apu->queue_write = 0;
  apu->apu_clock = 0;
  apu->anchor_caller_time = 0;
  apu->anchor_apu_clock = 0;
  apu->last_enqueue_time = 0;
  apu->last_due_tick = 0;
  apu->anchored = 0;
  apu_idle_reset(apu);
  host_audio_unlock();
}

static void deliver_due(ApuState *apu, uint64_t limit) {
  while (apu->queue_write != apu->queue_read) {
    const ApuPortWrite *w = &apu->queue[apu->queue_read & (APU_QUEUE_SIZE - 1)];
    if (w->due_tick > limit) break;
    apu->cpu_to_spc[w->port & 3] = w->value;
    audio_trace_port_deliver(w->port & 3, w->value);
    apu->idle.inputs++;
    apu->queue_read++;
  }
}

bool apu_timers_gated(uint8_t test) {
  return (test & (APU_TEST_TIMERS_RUN | APU_TEST_TIMERS_HALT)) == APU_TEST_TIMERS_RUN;
}

static void stage_step(ApuTimer *t) {
  t->stage++;
  if (t->stage == t->target) {
    t->stage = 0;
    t->output = (t->output + 1) & 0x0F;
  }
}

// Each cycle counts 1, 2, 4 or 8 on the dividers, as the RAM wait setting says.
static void clock_timers(ApuState *apu) {
  const bool gate = apu_timers_gated(apu->test);
  const int count = 1 << (apu->test >> 6);
  for (int i = 0; i < 3; i++) {
    ApuTimer *t = &apu->timers[i];
    for (int k = 0; k < count; k++) {
      if (t->divider == 0) {
        t->divider = g_apu_timer_reload[i];
        if (t->enabled && gate) stage_step(t);
      }
      t->divider--;
    }
  }
}

// Timer i's divider runs out in n ticks, as many as a reload or fewer: once, in its tick divider.
static __attribute__((noinline)) void run_out(ApuState *apu, int i, uint32_t n) {
  ApuTimer *t = &apu->timers[i];
  t->divider = (uint8_t)(g_apu_timer_reload[i] - (n - t->divider));
  if (t->enabled && apu_timers_gated(apu->test)) stage_step(t);
}

static inline void count_one(ApuState *apu, int i, uint32_t n) {
  uint8_t d = apu->timers[i].divider;
  if (d >= n) apu->timers[i].divider = (uint8_t)(d - n);
  else run_out(apu, i, n);
}

// The timers through n ticks at once, one count per tick (each tick of the RAM wait settings
// goes through clock_timers).
static inline void count_timers(ApuState *apu, uint32_t n) {
  if ((apu->test & APU_TEST_RAM_WAIT) || n > 16) {
    for (uint32_t k = 0; k < n; k++) clock_timers(apu);
    return;
  }
  count_one(apu, 0, n);
  count_one(apu, 1, n);
  count_one(apu, 2, n);
}

// The S-DSP step of the given tick (a step's), unless a read ran it already.
static inline void step_at(ApuState *apu, uint32_t tick) {
  if (__builtin_expect(tick == apu->step_ran_at, 0)) apu->step_ran_at = APU_NO_TICK;
  else dsp_step(apu->dsp);
}

// The parts of the coming step's echo stage due before the n ticks from tick from have run,
// in order: those of these ticks and any whose tick passed while nothing heard the stage. It
// runs whole where nothing hears it and its left word's tick has come.
static void echo_among(ApuState *apu, uint32_t from, uint32_t n) {
  DspState *dsp = apu->dsp;
  const int32_t to_step = (int32_t)((0u - from) & (APU_TICKS_PER_SAMPLE - 1));
  while (dsp->echo_part < DSP_ECHO_PARTS && to_step - g_dsp_echo_ticks[dsp->echo_part] < (int32_t)n) {
    if (dsp->echo_part == 0 && to_step - ECHO_WHOLE < (int32_t)n && !dsp_echo_live(dsp)) {
      dsp_echo_rest(dsp);
      return;
    }
    dsp_echo_part(dsp);
  }
}

// The ticks from ahead to cycle at once: the timers count them and the S-DSP takes the step
// that falls among them, if one does (an instruction is shorter than a sample). The two never
// see each other, so their order within the ticks does not matter; the S-DSP's echo stage
// among them comes before its step.
static __attribute__((noinline)) void run_ahead_to(ApuState *apu, uint8_t cycle) {
  const uint32_t from = apu->tick_count + apu->ahead, n = (uint32_t)(cycle - apu->ahead);
  if (apu->dsp->echo_part < DSP_ECHO_PARTS) echo_among(apu, from, n);
  const uint32_t to_step = (0u - from) & (APU_TICKS_PER_SAMPLE - 1);
  if (to_step < n) step_at(apu, from + to_step);
  count_timers(apu, n);
  apu->ahead = cycle;
}

// Before an access at cycle k of the running instruction: the timers and the S-DSP as the
// console has them in that cycle (the ticks before it done).
static inline void catch_up(ApuState *apu, uint8_t cycle) {
  if (apu->ahead < cycle) run_ahead_to(apu, cycle);
}

void apu_catch_up_at(ApuState *apu, uint8_t cycle) { catch_up(apu, cycle); }

// echo_due where the stage is heard or stored, or cut between its parts: the parts whose tick
// has come run; true while one is left within ECHO_WATCH ticks of this one.
static __attribute__((noinline)) bool echo_due_live(ApuState *apu, uint32_t to_step) {
  DspState *dsp = apu->dsp;
  const uint32_t step = apu->tick_count + to_step;
  // At the step's own tick (to_step 0) every part left is due, before it.
  while (dsp->echo_part < DSP_ECHO_PARTS && (to_step == 0 || to_step <= g_dsp_echo_ticks[dsp->echo_part]))
    dsp_echo_part(dsp);
  if (dsp->echo_part == DSP_ECHO_PARTS) {
    apu->echo_tick = step + APU_TICKS_PER_SAMPLE - g_dsp_echo_ticks[0] - ECHO_WATCH;
    return false;
  }
  apu->echo_tick = step - g_dsp_echo_ticks[dsp->echo_part] - ECHO_WATCH;
  return to_step <= (uint32_t)g_dsp_echo_ticks[dsp->echo_part] + ECHO_WATCH;
}

// At an instruction start from echo_tick on: the parts of the coming step's echo stage that
// are due, and echo_tick moved to the next tick worth a look; true when the instruction is to
// run through the precise interpreter.
static inline bool echo_due(ApuState *apu) {
  DspState *dsp = apu->dsp;
  const uint32_t to_step = (0u - apu->tick_count) & (APU_TICKS_PER_SAMPLE - 1);
  if (dsp->echo_part != 0 && dsp->echo_part != DSP_ECHO_PARTS) return echo_due_live(apu, to_step);
  if (dsp_echo_live(dsp)) return echo_due_live(apu, to_step);
  const uint32_t step = apu->tick_count + to_step;
  if (to_step > ECHO_WHOLE || to_step == 0) {
    apu->echo_tick = (to_step == 0 ? step + APU_TICKS_PER_SAMPLE : step) - ECHO_WHOLE;
    return false;
  }
  if (dsp->echo_part == 0) dsp_echo_rest(dsp);
  apu->echo_tick = step + APU_TICKS_PER_SAMPLE - ECHO_WHOLE;
  return false;
}

// Whether the running instruction's tick of this index (0: its first) had its S-DSP step run
// early by an access. The tick whose countdown is c once it has counted is instr_ticks - 1 - c.
static inline bool ran_early(const ApuState *apu, int index) { return index >= 0 && index < apu->ahead; }

// One tick through the given SPC700 step (the plain one or the watched one).
static inline void tick_with(ApuState *apu, int (*step)(SpcCpu *)) {
  if (apu->queue_write != apu->queue_read) deliver_due(apu, apu->apu_clock);
  if (apu->instr_countdown) {
    apu->instr_countdown--;
  } else {
    apu->ahead = 0;
    if (__builtin_expect((int32_t)(apu->tick_count - apu->echo_tick) >= 0, 0) && echo_due(apu) && step == spc_step)
      step = spc_step_precise;
    uint8_t n = (uint8_t)step(apu->spc);
    apu->instr_ticks = n;
    apu->instr_countdown = (uint8_t)(n - 1);
    count_timers(apu, (uint32_t)(n - apu->ahead));
  }
  if ((apu->tick_count & (APU_TICKS_PER_SAMPLE - 1)) == 0 &&
      !ran_early(apu, apu->instr_ticks - 1 - apu->instr_countdown))
    step_at(apu, apu->tick_count);
  apu->tick_count++;
  apu->apu_clock++;
}

static inline void tick(ApuState *apu) { tick_with(apu, spc_step); }

void apu_tick(ApuState *apu) { tick(apu); }

void apu_port_write_now(ApuState *apu, uint8_t port, uint8_t value) {
  apu->cpu_to_spc[port & 3] = value;
  audio_trace_port_deliver(port & 3, value);
  apu->idle.inputs++;
}

static void anchor(ApuState *apu, uint64_t caller_time) {
  apu->anchor_caller_time = caller_time;
  apu->anchor_apu_clock = apu->apu_clock;
  apu->anchored = 1;
}

bool apu_port_enqueue(ApuState *apu, uint8_t port, uint8_t value, uint64_t caller_time) {
  if (apu->queue_write - apu->queue_read >= APU_QUEUE_SIZE) return false;
  if (!apu->anchored || caller_time < apu->last_enqueue_time) anchor(apu, caller_time);
  uint64_t due = caller_time - apu->anchor_caller_time + apu->anchor_apu_clock;
  if (due < apu->apu_clock) {
    anchor(apu, caller_time);
    due = apu->apu_clock;
  }
  if (due < apu->last_due_tick) due = apu->last_due_tick;
  ApuPortWrite *w = &apu->queue[apu->queue_write & (APU_QUEUE_SIZE - 1)];
  memset(w, 0, sizeof *w);
  w->due_tick = due;
  w->port = port & 3;
  w->value = value;
  apu->queue_write++;
  apu->last_enqueue_time = caller_time;
  apu->last_due_tick = due;
  return true;
}

// Ticks from now, at most limit, in which nothing but the counters would move: the SPC700
// is inside an instruction (whose timers have counted its ticks), no S-DSP step falls due
// that an access did not run early and no queued write comes due. Running them is counting
// them.
static uint32_t quiet_ticks(const ApuState *apu, uint64_t limit) {
  uint32_t n = apu->instr_countdown;
  uint32_t dsp = (APU_TICKS_PER_SAMPLE - (apu->tick_count & (APU_TICKS_PER_SAMPLE - 1))) &
                 (APU_TICKS_PER_SAMPLE - 1);
  if (dsp < n && !ran_early(apu, apu->instr_ticks - apu->instr_countdown + (int)dsp)) n = dsp;
  if (n > limit) n = (uint32_t)limit;
  if (n && apu->queue_write != apu->queue_read) {
    uint64_t due = apu->queue[apu->queue_read & (APU_QUEUE_SIZE - 1)].due_tick;
    if (due <= apu->apu_clock) return 0;
    if (due - apu->apu_clock < n) n = (uint32_t)(due - apu->apu_clock);
  }
  return n;
}

static void skip_ticks(ApuState *apu, uint32_t n) {
  apu->instr_countdown = (uint8_t)(apu->instr_countdown - n);
  apu->tick_count += n;
  apu->apu_clock += n;
}

// Counts the quiet ticks from now, up to the target (above the clock) and left ticks.
static inline uint32_t run_quiet(ApuState *apu, uint64_t target, uint32_t left) {
  uint64_t room = target - apu->apu_clock;
  uint32_t n = quiet_ticks(apu, room < left ? room : left);
  skip_ticks(apu, n);
  return n;
}

// A watch needs room for a few iterations in the run; below SKIP_ROOM ticks running the
// loop costs less than checking and counting it.
enum { WATCH_STEPS = 32, WATCH_ROUNDS = 4, WATCH_ROOM = 128, SKIP_ROOM = 32 };

// Watches the iteration whose first instruction starts now, and the next ones while its
// registers settle: the ticks run. A watch that comes to the known loop's head starts over
// there, where an iteration is known to close. A watch that the run's target or allowance
// cuts short counts as failed.
static uint32_t run_watched(ApuState *apu, uint64_t target, uint32_t left) {
  if (!apu_idle_watch_begin(apu)) return 0;
  uint16_t head = apu->spc->PC;
  uint32_t ran = 0, steps = 0, rounds = 0;
  while (ran < left && apu->apu_clock < target) {
    if (!apu->instr_countdown) {
      if (steps && apu->spc->PC == head) {
        if (apu_idle_watch_end(apu) != APU_IDLE_AGAIN) return ran;
        if (++rounds == WATCH_ROUNDS) break;
        apu_idle_watch_begin(apu);
        steps = 0;
      } else if (steps && apu->spc->PC == apu->idle.known.head) {
        apu_idle_watch_begin(apu);
        head = apu->spc->PC;
        steps = rounds = 0;
      }
      if (steps == WATCH_STEPS) break;
      steps++;
    }
    tick_with(apu, spc_step_watched);
    ran++;
  }
  apu_idle_watch_fail(apu);
  return ran;
}

// At an instruction start below the target: the known idle loop's iterations counted at
// once, or a watch for one when it is due and the run has room for it.
// room: ticks to the target or the allowance, whichever comes first.
static __attribute__((noinline)) uint32_t idle_or_watch(ApuState *apu, uint64_t target,
                                                         uint32_t left, uint64_t room) {
  const ApuIdle *d = &apu->idle;
  if (apu->spc->PC == d->known.head) {
    if (room < d->known.cycles) return 0;
    if (apu_idle_still(apu)) return apu_idle_skip(apu, target, left);
    // The loop is about to see its counter step (and leave, as a rule): the watch waits for
    // the next visit, which may come back with other registers.
    if (apu_idle_counter_up(apu)) return 0;
  }
  return apu->apu_clock < d->next_watch || room < WATCH_ROOM ? 0 : run_watched(apu, target, left);
}

// The skip moves the timers one count per tick: not under a RAM wait setting.
static inline uint32_t run_idle(ApuState *apu, uint64_t target, uint32_t left) {
  const ApuIdle *d = &apu->idle;
  if (apu->test & APU_TEST_RAM_WAIT) return 0;
  uint64_t room = target - apu->apu_clock < left ? target - apu->apu_clock : left;
  if (apu->spc->PC == d->known.head ? room < SKIP_ROOM
                                    : apu->apu_clock < d->next_watch || room < WATCH_ROOM)
    return 0;
  return idle_or_watch(apu, target, left, room);
}

bool apu_run_to_clock(ApuState *apu, uint64_t target, uint32_t tick_allowance) {
  for (uint32_t ran = 0; apu->apu_clock < target;) {
    if (ran == tick_allowance) return false;
    uint32_t left = tick_allowance - ran;
    uint32_t n = apu->instr_countdown ? run_quiet(apu, target, left) : run_idle(apu, target, left);
    if (!n) {
      tick(apu);
      n = 1;
    }
    ran += n;
  }
  return true;
}

bool apu_run_until(ApuState *apu, uint64_t caller_time, uint32_t tick_allowance) {
  if (!apu->anchored || caller_time < apu->anchor_caller_time) return true;
  uint64_t target = caller_time - apu->anchor_caller_time + apu->anchor_apu_clock;
  if (apu->last_due_tick > target) target = apu->last_due_tick;
  uint32_t ran = 0;
  for (;;) {
    if (apu->apu_clock >= target) {
      // Every waiting write is due by now (the target is no earlier than the last one). The
      // next tick would take them first thing: they are taken here without it, so that a
      // catch-up to a write's own moment leaves the unit there rather than a tick past it.
      if (apu->queue_write != apu->queue_read) deliver_due(apu, apu->apu_clock);
      return true;
    }
    if (ran >= tick_allowance) return false;
    uint32_t left = tick_allowance - ran;
    uint32_t n = apu->instr_countdown ? run_quiet(apu, target, left) : run_idle(apu, target, left);
    if (n) {
      ran += n;
      continue;
    }
    tick(apu);
    ran++;
    // Below the target and the allowance the loop's tests would pass: count the quiet
    // ticks of the instruction just started at once.
    if (apu->instr_countdown && apu->apu_clock < target && ran < tick_allowance)
      ran += run_quiet(apu, target, tick_allowance - ran);
  }
}

void apu_queue_save(const ApuState *apu, ApuQueueState *block) {
  if (!apu || !block) return;
  uint8_t *b = block->bytes;
  memset(b, 0, APU_QUEUE_STATE_SIZE);
  for (int i = 0; i < APU_QUEUE_SIZE; i++) {
    le_put64(b + 16 * i, apu->queue[i].due_tick);
    b[16 * i + 8] = apu->queue[i].port;
    b[16 * i + 9] = apu->queue[i].value;
  }
  le_put32(b + 16384, apu->queue_read);
  le_put32(b + 16388, apu->queue_write);
  le_put64(b + 16392, apu->apu_clock);
  le_put64(b + 16400, apu->anchor_caller_time);
  le_put64(b + 16408, apu->anchor_apu_clock);
  le_put64(b + 16416, apu->last_enqueue_time);
  le_put64(b + 16424, apu->last_due_tick);
  b[16432] = apu->anchored;
}

void apu_queue_load(ApuState *apu, const ApuQueueState *block) {
  if (!apu || !block) return;
  const uint8_t *b = block->bytes;
  for (int i = 0; i < APU_QUEUE_SIZE; i++) {
    memset(&apu->queue[i], 0, sizeof apu->queue[i]);
    apu->queue[i].due_tick = le_get64(b + 16 * i);
    apu->queue[i].port = b[16 * i + 8] & 3;
    apu->queue[i].value = b[16 * i + 9];
  }
  apu->queue_read = le_get32(b + 16384);
  apu->queue_write = le_get32(b + 16388);
  // A block whose indices claim more waiting entries than the queue holds is cut to an
  // empty queue rather than replaying stale slots.
  if (apu->queue_write - apu->queue_read > APU_QUEUE_SIZE) apu->queue_read = apu->queue_write;
  apu->apu_clock = le_get64(b + 16392);
  apu->anchor_caller_time = le_get64(b + 16400);
  apu->anchor_apu_clock = le_get64(b + 16408);
  apu->last_enqueue_time = le_get64(b + 16416);
  apu->last_due_tick = le_get64(b + 16424);
  apu->anchored = b[16432] ? 1 : 0;
}

static void encode_regs(const ApuState *apu, uint8_t *b) {
  memset(b, 0, APU_REG_BLOCK_SIZE);
  b[0] = apu->ipl_enabled;
  b[1] = apu->dsp_addr;
  le_put32(b + 4, apu->tick_count);
  memcpy(b + 8, apu->cpu_to_spc, 4);
  b[12] = apu->reg_f8;
  b[13] = apu->reg_f9;
  memcpy(b + 14, apu->spc_to_cpu, 4);
  for (int i = 0; i < 3; i++) {
    const ApuTimer *t = &apu->timers[i];
    uint8_t *p = b + 18 + 5 * i;
    p[0] = t->divider;
    p[1] = t->stage;
    p[2] = t->target;
    p[3] = t->output;
    p[4] = t->enabled;
  }
  b[33] = apu->instr_countdown;
  int early = apu->ahead - (apu->instr_ticks - apu->instr_countdown); // of the ticks to come
  b[34] = (uint8_t)(early > 0 ? early : 0);
  b[35] = apu->test ^ APU_TEST_POWER_ON; // older states, zero here, load the power-on value
  b[36] = apu->instr_countdown;          // the timers have counted the instruction's ticks
  // A step a read ran ahead of its tick: that tick's distance, plus one.
  const uint32_t ran = apu->step_ran_at - apu->tick_count;
  b[37] = (uint8_t)(ran <= apu->instr_countdown ? ran + 1 : 0);
}

static void decode_regs(ApuState *apu, const uint8_t *b) {
  apu->ipl_enabled = b[0] ? 1 : 0;
  apu->dsp_addr = b[1];
  apu->tick_count = le_get32(b + 4);
  apu->echo_tick = apu->tick_count;
  memcpy(apu->cpu_to_spc, b + 8, 4);
  apu->reg_f8 = b[12];
  apu->reg_f9 = b[13];
  memcpy(apu->spc_to_cpu, b + 14, 4);
  for (int i = 0; i < 3; i++) {
    ApuTimer *t = &apu->timers[i];
    const uint8_t *p = b + 18 + 5 * i;
    t->divider = p[0];
    t->stage = p[1];
    t->target = p[2];
    t->output = p[3] & 0x0F;
    t->enabled = p[4] ? 1 : 0;
  }
  // The ticks to come as the first of an instruction that long; a block from before byte 36
  // has the timers as far on as the S-DSP, and they count the rest of its ticks here.
  uint8_t left = b[33];
  uint8_t early = b[34] < left ? b[34] : left;
  uint8_t counted = b[36] ? (b[36] < left ? b[36] : left) : early;
  apu->instr_countdown = left;
  apu->instr_ticks = left;
  apu->ahead = early;
  apu->test = b[35] ^ APU_TEST_POWER_ON;
  const uint32_t ran = apu->tick_count + b[37] - 1;
  apu->step_ran_at = b[37] && b[37] - 1 <= left && (ran & (APU_TICKS_PER_SAMPLE - 1)) == 0 ? ran : (uint32_t)APU_NO_TICK;
  count_timers(apu, (uint32_t)(left - counted));
}

// The block is encoded from the live state, handed to the stream and decoded back: a save
// leaves it unchanged, a load replaces it, a failed load keeps what was there.
void apu_serialize(ApuState *apu, StateSerializer *s) {
  uint8_t *block = (uint8_t *)malloc(APU_RAM_SIZE + APU_REG_BLOCK_SIZE);
  if (!block) return;
  memcpy(block, apu->ram, APU_RAM_SIZE);
  encode_regs(apu, block + APU_RAM_SIZE);
  uint8_t regs[APU_REG_BLOCK_SIZE];
  memcpy(regs, block + APU_RAM_SIZE, sizeof regs);
  s->transfer(s, block, APU_RAM_SIZE + APU_REG_BLOCK_SIZE);
  if (memcmp(regs, block + APU_RAM_SIZE, sizeof regs)) apu->idle.inputs++; // new ports, perhaps
  memcpy(apu->ram, block, APU_RAM_SIZE);
  decode_regs(apu, block + APU_RAM_SIZE);
  free(block);
  dsp_serialize(apu->dsp, s);
  spc_serialize(apu->spc, s);
}

// Stopping the timers while a divider's output is high is that output's falling edge.
static void write_test(ApuState *apu, uint8_t value) {
  if (apu_timers_gated(apu->test) && !apu_timers_gated(value))
    for (int i = 0; i < 3; i++) {
      ApuTimer *t = &apu->timers[i];
      if (t->enabled && t->divider < g_apu_timer_reload[i] / 2) stage_step(t);
    }
  apu->test = value;
}

static void write_control(ApuState *apu, uint8_t value) {
  for (int i = 0; i < 3; i++) {
    ApuTimer *t = &apu->timers[i];
    uint8_t on = (value >> i) & 1;
    if (on && !t->enabled) {
      t->stage = 0;
      t->output = 0;
    }
    t->enabled = on;
  }
  if (value & 0x10) apu->cpu_to_spc[0] = apu->cpu_to_spc[1] = 0;
  if (value & 0x20) apu->cpu_to_spc[2] = apu->cpu_to_spc[3] = 0;
  apu->ipl_enabled = (value >> 7) & 1;
}

// A read of ENDX in the tick before a step: the step runs at once (its own tick, which may
// fall in the next instruction, leaves it be), and the read finds voice 0's bit of it.
static __attribute__((noinline)) uint8_t read_endx_before_step(ApuState *apu, uint8_t cycle) {
  catch_up(apu, (uint8_t)(cycle + 1));
  const uint32_t at = apu->tick_count + cycle + 1;
  if (apu->dsp->echo_part < DSP_ECHO_PARTS) echo_among(apu, at, 1);
  dsp_step(apu->dsp);
  apu->step_ran_at = at;
  apu->idle.inputs++; // no idle-loop skip starts before the known loop is seen again
  return dsp_read_after_step(apu->dsp, 0x7C, -1);
}

uint8_t spc_bus_read_at(ApuState *apu, uint16_t address, uint8_t cycle) {
  if (address >= 0xFFC0) return apu->ipl_enabled ? g_apu_ipl[address - 0xFFC0] : apu->ram[address];
  if ((address & 0xFFF0) != 0x00F0) return apu->ram[address];
  switch (address) {
  case 0xF2: return apu->dsp_addr;
  case 0xF3: {
    // Voice 0's OUTX is written in the tick before the step and its ENDX bit two before, with
    // the step's values: a read in the ticks after finds the step run.
    const uint8_t a = apu->dsp_addr & 0x7F;
    const uint32_t to_step = (uint32_t)-(apu->tick_count + cycle) & (APU_TICKS_PER_SAMPLE - 1);
    if (to_step == 0 && (a == 0x09 || a == 0x7C)) {
      catch_up(apu, (uint8_t)(cycle + 1));
      return dsp_read_after_step(apu->dsp, a, 0);
    }
    if (to_step == 1 && a == 0x7C) return read_endx_before_step(apu, cycle);
    catch_up(apu, cycle);
    return dsp_read_after_step(apu->dsp, a, (int32_t)(APU_TICKS_PER_SAMPLE - to_step));
  }
  case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
    if (apu->queue_write != apu->queue_read) deliver_due(apu, apu->apu_clock + cycle);
    uint8_t port = address - 0xF4;
    uint8_t v = apu->cpu_to_spc[port];
    audio_trace_spc_port_read(port, v);
    return v;
  }
  case 0xF8: return apu->reg_f8;
  case 0xF9: return apu->reg_f9;
  case 0xFD: case 0xFE: case 0xFF: {
    catch_up(apu, cycle);
    ApuTimer *t = &apu->timers[address - 0xFD];
    uint8_t v = t->output;
    t->output = 0;
    return v;
  }
  default: return 0;
  }
}

// An S-DSP register write at cycle k, with the ticks left before the step it precedes.
// A write that makes the echo stage heard or stored, or neither, has the next instruction
// start look at the stage's parts again.
static __attribute__((noinline)) void write_dsp(ApuState *apu, uint8_t value, uint8_t cycle) {
  catch_up(apu, cycle);
  if (apu->dsp_addr >= 0x80) return;
  const bool live = dsp_echo_live(apu->dsp);
  // A read of ENDX in the tick before may have run this tick's step already: the write follows it.
  uint32_t to_step = (uint32_t)-(apu->tick_count + cycle) & (APU_TICKS_PER_SAMPLE - 1);
  if (to_step == 0 && apu->step_ran_at == apu->tick_count + cycle) to_step = APU_TICKS_PER_SAMPLE;
  dsp_write_before_step(apu->dsp, apu->dsp_addr, value, to_step);
  if (dsp_echo_live(apu->dsp) != live) apu->echo_tick = apu->tick_count;
}

void spc_bus_write_at(ApuState *apu, uint16_t address, uint8_t value, uint8_t cycle) {
  if (apu->test & APU_TEST_RAM_WRITES) apu->ram[address] = value;
  if ((address & 0xFFF0) != 0x00F0) return;
  switch (address) {
  case 0xF0:
    catch_up(apu, cycle);
    write_test(apu, value);
    break;
  case 0xF1:
    catch_up(apu, cycle);
    write_control(apu, value);
    break;
  case 0xF2: apu->dsp_addr = value; break;
  case 0xF3: write_dsp(apu, value, cycle); break;
  case 0xF4: case 0xF5: case 0xF6: case 0xF7:
    audio_trace_spc_port_write(address - 0xF4, value);
    apu->spc_to_cpu[address - 0xF4] = value;
    break;
  case 0xF8: apu->reg_f8 = value; break;
  case 0xF9: apu->reg_f9 = value; break;
  case 0xFA: case 0xFB: case 0xFC:
    catch_up(apu, cycle);
    apu->timers[address - 0xFA].target = value;
    break;
  default: break;
  }
}
