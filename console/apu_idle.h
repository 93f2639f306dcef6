// The SPC700's idle-loop skip. A loop is idle when one iteration, from an instruction back
// to it, writes nothing, reads only audio RAM, the boot program, the CPU ports ($F4-$F7)
// and timer counters ($FD-$FF) that read 0, and leaves the registers as it found them: with
// the same inputs every further iteration is the same. A run toward a target watches one
// iteration (every access recorded) and then, at that instruction, counts whole iterations
// at once up to the first tick an input can change (a queued port write falling due, a
// counter the loop reads stepping) or the end of the run; the S-DSP and the timers move
// through the counted ticks as they would have.
#pragma once
#include <stdint.h>

struct ApuState;

enum { APU_IDLE_READS = 24, APU_IDLE_REG_BYTES = 16, APU_IDLE_NONE = 0x10000 };
enum { APU_IDLE_FOUND, APU_IDLE_AGAIN, APU_IDLE_FAILED };

struct ApuIdleRead {
  uint16_t address;
  uint8_t value;
};

// One iteration as watched: where it starts, what it found there and what it read.
struct ApuIdleLoop {
  uint32_t head;       // PC of the iteration's first instruction, or APU_IDLE_NONE
  uint32_t cycles;     // ticks of one iteration
  uint32_t inputs;     // the unit's input count when it was watched
  uint8_t regs[APU_IDLE_REG_BYTES]; // the SPC700's registers, flags and halt state at the head
  uint8_t ipl_enabled;
  uint8_t timers_read; // bit i: the iteration reads timer i's counter
  uint8_t read_count;
  ApuIdleRead reads[APU_IDLE_READS];
};

struct ApuIdle {
  uint8_t off;         // set: every loop runs instruction by instruction
  uint8_t spoiled;     // the watched iteration wrote, or read what the skip cannot follow
  uint32_t inputs;     // bumped by every port delivery, reset and state load
  uint32_t backoff;    // ticks to the next watch after one that fails
  uint64_t next_watch; // clock from which a run may watch an iteration
  uint64_t watch_start;
  ApuIdleLoop known;   // the loop known idle (head APU_IDLE_NONE: none)
  ApuIdleLoop watched;
};

// Forgets the known loop and the watch (the switch stays).
void apu_idle_reset(ApuState *apu);
// The watched interpreter's reports.
void apu_idle_note_read(ApuState *apu, uint16_t address, uint8_t value);
void apu_idle_note_write(ApuState *apu);
// Starts watching the iteration whose first instruction starts now; false when the watch
// is off (the switch, or the SPC700 trace, which the skip would leave with holes).
bool apu_idle_watch_begin(ApuState *apu);
// Back at the head after a watched iteration: APU_IDLE_FOUND (now the known loop),
// APU_IDLE_AGAIN (the registers moved: watch the next one) or APU_IDLE_FAILED.
int apu_idle_watch_end(ApuState *apu);
// The watch ends without a loop: the next waits a while, longer after every failure. The
// known loop stays (its inputs may come back).
void apu_idle_watch_fail(ApuState *apu);
// At the known loop's head: every input is as it was watched.
bool apu_idle_still(const ApuState *apu);
// A timer counter the known loop reads has stepped: at its head, the iteration that starts
// now reads it and would spoil a watch.
bool apu_idle_counter_up(const ApuState *apu);
// At the known loop's head, still idle: the whole iterations counted at once, below target
// and within left.
uint32_t apu_idle_skip(ApuState *apu, uint64_t target, uint32_t left);
