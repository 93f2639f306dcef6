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
// the same with the fast-forward on or off ("VANTORIX_NO_POLLSKIP", a hook, or a diagnostic
// that sees every instruction).
#pragma once
#include <stdint.h>

#include "console/cpu65816.h"
#include "runtime/bridge.h"

enum { POLLSKIP_LENGTH = 16, POLLSKIP_REGS = 23 };

struct IbrPollWatch {
  uint32_t prev;   // PB:PC of the previous instruction
  int8_t on;       // -1: switch not read yet
  // The candidate head: its PC, the register block and bus-write count at its last visit.
  uint32_t head;
  uint8_t regs[POLLSKIP_REGS];
  uint64_t writes;
};
extern IbrPollWatch g_ibr_poll;

bool ibr_pollskip_on(void);
void ibr_pollskip_reset_switches(void);
// A visit of a possible loop head; may move the machine forward by whole iterations. A
// head seen twice in one state with no write between is measured from its next visit on.
// Returns the instructions skipped, which the caller counts as steps of its run.
int32_t ibr_pollskip_head(CpuState *state, Cpu65816 *cpu, uint32_t pc24, int32_t step, int32_t step_cap,
                          uint64_t clock_cap);
// True when the record stands in a loop the fast-forward takes (skipped or not), or in one
// whose next pass reads a flag that rose ($4210, $4211) and so ends its wait: the
// quiescence ring leaves it running.
bool ibr_pollskip_holds(const Cpu65816 *cpu);
// True at the PCs of the title's own idle fast-forwards, which keep their loops (bridge_idle).
bool ibr_idle_pc(uint32_t pc24);
// Instructions skipped and skips made, ever (tests and profiles).
extern uint64_t g_ibr_pollskip_instructions, g_ibr_pollskip_skips;

// Before an instruction of a scheduler run at pc24, after its interrupt and deadline
// checks: only the target of a short backward branch or jump goes further, and only there
// is blocked() asked whether a hook or a diagnostic sees every instruction of the run (the
// loop is then interpreted), and settle() asked to bring the DRAM refresh state to where
// paying it after every step would have left it. Returns the steps skipped.
template <typename Blocked, typename Settle>
static inline int32_t ibr_pollskip_step(CpuState *state, Cpu65816 *cpu, uint32_t pc24, int32_t step,
                                        int32_t step_cap, uint64_t clock_cap, Blocked blocked,
                                        Settle settle) {
  IbrPollWatch *w = &g_ibr_poll;
  uint32_t prev = w->prev;
  w->prev = pc24;
  if (__builtin_expect(prev - pc24 > 64u, 1)) return 0;
  if (w->writes != g_ibr_bus_writes) { // a write since the last head: nothing to measure yet
    w->writes = g_ibr_bus_writes;
    w->head = 0;
    return 0;
  }
  if (w->on == 0 || blocked()) return 0;
  settle();
  return ibr_pollskip_head(state, cpu, pc24, step, step_cap, clock_cap);
}
