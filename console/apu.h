// The audio unit: the console's sound subsystem as one record. It owns the 64 KB audio
// RAM, the SPC700's I/O page ($F0-$FF), three timers, the port latches in both directions,
// the boot program mapped over $FFC0-$FFFF and a queue of time-stamped CPU-to-SPC port
// writes. One APU tick is one SPC700 cycle; the S-DSP runs every 32 ticks. An instruction
// runs at once in its first tick, but a register access at cycle k of it first brings the
// timers, the S-DSP and the port queue to that cycle (ahead counts the instruction's ticks so
// done, from its first); then the timers count its remaining ticks at once, and the S-DSP
// steps in the ticks themselves unless an access ran them early. Runs toward a target count
// the SPC700's idle loops at once (apu_idle).
// A step's tick runs the step unless a read ran it already (step_ran_at).
// Invariants: queue_write - queue_read (32-bit) never exceeds APU_QUEUE_SIZE; ahead is 0
// whenever an instruction starts and at most instr_ticks; between instructions the timers stand
// at the running one's end.
#pragma once
#include <stdint.h>

#include "console/apu_idle.h"
#include "console/serialize.h"

struct SpcCpu;
struct DspState;

enum {
  APU_RAM_SIZE = 65536,
  APU_QUEUE_SIZE = 1024,
  APU_TICKS_PER_FRAME = 17088,
  APU_TICKS_PER_SAMPLE = 32,
  APU_IPL_SIZE = 64,
  APU_REG_BLOCK_SIZE = 40,
  APU_QUEUE_STATE_SIZE = 16440,
  APU_TEST_POWER_ON = 0x0A,
  APU_NO_TICK = 1,
};

// The TEST register $F0: timers halted (bit 0), SPC700 writes reach RAM (bit 1), timers
// run (bit 3), the RAM wait setting that sets the timers' count per cycle (bits 6-7).
enum {
  APU_TEST_TIMERS_HALT = 0x01,
  APU_TEST_RAM_WRITES = 0x02,
  APU_TEST_TIMERS_RUN = 0x08,
  APU_TEST_RAM_WAIT = 0xC0,
};

struct ApuTimer {
  uint8_t divider;
  uint8_t stage;
  uint8_t target;
  uint8_t output;
  uint8_t enabled;
};

struct ApuPortWrite {
  uint64_t due_tick;
  uint8_t port;
  uint8_t value;
  uint8_t zero[6];
};

struct ApuState {
  SpcCpu *spc;
  DspState *dsp;
  uint8_t ram[APU_RAM_SIZE];
  uint8_t ipl_enabled;
  uint8_t dsp_addr;
  uint32_t tick_count;
  uint32_t echo_tick; // from this tick on an instruction start looks at the S-DSP's echo stage
  uint8_t cpu_to_spc[4];
  uint8_t reg_f8;
  uint8_t reg_f9;
  uint8_t spc_to_cpu[4];
  ApuTimer timers[3];
  uint8_t instr_countdown;
  uint8_t instr_ticks; // the running instruction's ticks
  uint8_t test;
  uint8_t ahead;
  // The tick whose S-DSP step a read of ENDX in the tick before ran ahead of it (voice 0's
  // bit falls there); APU_NO_TICK, which no step's tick is, otherwise.
  uint32_t step_ran_at;
  ApuPortWrite queue[APU_QUEUE_SIZE];
  uint32_t queue_read;
  uint32_t queue_write;
  uint64_t apu_clock;
  uint64_t anchor_caller_time;
  uint64_t anchor_apu_clock;
  uint64_t last_enqueue_time;
  uint64_t last_due_tick;
  uint8_t anchored;
  ApuIdle idle;
};

// The queue and its time base as run-ahead carries them (APU_QUEUE_STATE_SIZE bytes,
// little-endian layout of the fields below).
struct ApuQueueState {
  uint8_t bytes[APU_QUEUE_STATE_SIZE];
};

extern const uint8_t g_apu_ipl[APU_IPL_SIZE];
// Ticks per stage step of each timer.
extern const uint8_t g_apu_timer_reload[3];

ApuState *apu_create(void);
// Frees the unit with its SPC700 and S-DSP records (null is fine).
void apu_free(ApuState *apu);
// Power-on state of the unit, under the host lock (the audio callback reads its ring).
void apu_reset(ApuState *apu);
void apu_tick(ApuState *apu);
void apu_serialize(ApuState *apu, StateSerializer *s);
// True when the TEST register value lets the timers' stage counters move.
bool apu_timers_gated(uint8_t test);

void apu_port_write_now(ApuState *apu, uint8_t port, uint8_t value);
bool apu_port_enqueue(ApuState *apu, uint8_t port, uint8_t value, uint64_t caller_time);
bool apu_run_until(ApuState *apu, uint64_t caller_time, uint32_t tick_allowance);
// Runs the unit's own clock up to target, quiet ticks and idle loops counted at once; false
// when the allowance of ticks ran out first.
bool apu_run_to_clock(ApuState *apu, uint64_t target, uint32_t tick_allowance);
void apu_queue_save(const ApuState *apu, ApuQueueState *block);
void apu_queue_load(ApuState *apu, const ApuQueueState *block);

// The SPC700's bus at cycle k of the instruction running now (0: its first tick, which is
// also the moment of an access from outside an instruction).
uint8_t spc_bus_read_at(ApuState *apu, uint16_t address, uint8_t cycle);
void spc_bus_write_at(ApuState *apu, uint16_t address, uint8_t value, uint8_t cycle);
// The timers and the S-DSP brought up to cycle k of the running instruction, as before a
// register access there.
void apu_catch_up_at(ApuState *apu, uint8_t cycle);

static inline uint8_t spc_bus_read(ApuState *apu, uint16_t address) {
  return spc_bus_read_at(apu, address, 0);
}
static inline void spc_bus_write(ApuState *apu, uint16_t address, uint8_t value) {
  spc_bus_write_at(apu, address, value, 0);
}
// spc_bus_read_at with its plain-RAM case (outside the I/O page and the boot program) in line.
static inline uint8_t spc_bus_read_fast(ApuState *apu, uint16_t address, uint8_t cycle) {
  if ((address & 0xFFF0) != 0x00F0 && address < 0xFFC0) return apu->ram[address];
  return spc_bus_read_at(apu, address, cycle);
}
