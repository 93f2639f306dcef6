// The exact poll-loop fast-forward of scheduler runs. A loop of the main program whose
// iteration reads only ROM, work RAM and $4210-$4212, writes nothing and ends in the
// state it began with is skipped in whole iterations up to the next moment one of its
// inputs can change (an edge of the beam it reads, the NMI line, the IRQ point, the end
// of the auto-joypad read, the run's deadline), charging the master cycles, CPU cycles,
// DRAM refresh, audio debt, steps and bus counters those iterations would have taken.
// The iteration is measured by the interpreter between two visits of the loop's head (a
// backward branch or jump target) and checked by replaying it on a copy of the register
// record whose bus only peeks; the partial iteration before the event stays interpreted.
// The same check tells the quiescence ring to leave such a loop running, so the result is
// the same with the fast-forward on or off ("VANTORIX_NO_POLLSKIP").
#pragma once
#include <stdint.h>

#include "console/cpu65816.h"
#include "runtime/bridge.h"

enum { POLLSKIP_TRAIL = 16 };

struct IbrPollWatch {
  uint32_t prev;  // PB:PC of the previous instruction
  uint32_t head;  // the loop head being measured (0: none)
  uint32_t count; // instructions seen, ever (trail index)
  uint32_t trail[POLLSKIP_TRAIL];
  int8_t on;       // -1: switch not read yet
  uint8_t blocked; // a hook or a diagnostic sees every instruction of this run
};
extern IbrPollWatch g_ibr_poll;

bool ibr_pollskip_on(void);
void ibr_pollskip_reset_switches(void);
// A visit of a possible loop head; may move the machine forward by whole iterations.
void ibr_pollskip_head(CpuState *state, Cpu65816 *cpu, uint32_t pc24, int32_t *step, int32_t step_cap,
                       uint64_t clock_cap);
// True when the record stands in a loop the fast-forward takes (skipped or not).
bool ibr_pollskip_holds(const Cpu65816 *cpu);
// True at the PCs of the title's own idle fast-forwards, which keep their loops (bridge_idle).
bool ibr_idle_pc(uint32_t pc24);
// Instructions skipped and skips made, ever (tests and profiles).
extern uint64_t g_ibr_pollskip_instructions, g_ibr_pollskip_skips;

// Before an instruction of a scheduler run, after its interrupt and deadline checks.
static inline void ibr_pollskip_step(CpuState *state, Cpu65816 *cpu, int32_t *step, int32_t step_cap,
                                     uint64_t clock_cap, bool blocked) {
  IbrPollWatch *w = &g_ibr_poll;
  w->blocked = blocked;
  if (w->on <= 0 && (w->on == 0 || !ibr_pollskip_on())) return;
  if (blocked) return;
  uint32_t pc24 = (uint32_t)cpu->pb << 16 | cpu->pc;
  uint32_t prev = w->prev;
  w->prev = pc24;
  w->trail[w->count++ & (POLLSKIP_TRAIL - 1)] = pc24;
  if (pc24 == w->head || prev - pc24 <= 64u) ibr_pollskip_head(state, cpu, pc24, step, step_cap, clock_cap);
}
