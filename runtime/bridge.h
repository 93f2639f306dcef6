// The interpreter bridge: runs guest 65816 code of the main CPU one instruction at a time
// on a private interpreter record whose bus callbacks are the bridge's own, charges every
// instruction its master cycles, keeps timing, coprocessors and the audio unit caught
// up, skips recognised idle loops, and ends a run at its exit rule. Every exit writes
// the registers back into the CpuState; scheduler runs record where the main program
// resumes. Hot path: no allocation, switches read once.
#pragma once
#include <stdint.h>

struct CpuState;
struct Cpu65816;
struct CpuPageMap;

enum IbrResumeReason : uint8_t {
  IBR_IRQ_PENDING = 0, IBR_DEADLINE, IBR_D9_IRQ, IBR_D9_DEADLINE, IBR_QUIESCENT, IBR_STABLE_POLL,
  IBR_JOYPAD_WAIT, IBR_NESTED_HANDOFF, IBR_YIELD_FLAG, IBR_WAI, IBR_DEADLINE_UNWIND,
  IBR_YIELD_UNWIND, IBR_YIELD_PRIMITIVE, IBR_STEP_CAP, IBR_EXTERNAL, IBR_ROLLBACK, IBR_STP,
};

// What g_ibr_external_resume reports of the last run: it stopped at WAI or at STP.
enum : uint32_t { IBR_HALT_WAI = 1, IBR_HALT_STP = 2 };

struct IbrReadCacheEntry {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
  uint8_t zero[2];
};

extern int g_ibr_active;
extern uint32_t g_ibr_current_pc;
extern uint32_t g_ibr_resume_pc;
extern uint64_t g_ibr_deadline;
extern uint32_t g_ibr_external_resume;
extern int g_ibr_depth, g_ibr_sched_depth;
extern uint32_t g_cpu_speed_percent;
// CPU time in master cycles at the CPU's speed (percent, 0 for 100): a raised speed
// compresses it, and only it (the beam, DMA, refresh and the other units keep the machine's
// clock).
static inline uint64_t ibr_at_speed(uint64_t master, uint32_t speed) {
  return speed != 100 && speed ? master * 100 / speed : master;
}
extern uint64_t g_ibr_instructions; // guest instructions executed, ever
extern uint64_t g_ibr_lean_runs;    // runs the lean loop took, ever (the others took the full one)
extern uint8_t g_ibr_last_reason; // reason of the last recorded resume PC
extern uint32_t g_ibr_rti_pc;      // PB:PC an interrupt run's RTI returned to
extern uint8_t g_ibr_irq_at_deadline; // 1: the last interrupt run stopped at its deadline
// The CPU samples its interrupt lines before the last cycle of each instruction: set when
// TIMEUP or the NMI latch rose after that point of the instruction run last (in a general
// DMA its last cycle holds, for one), so the interrupt waits for the next instruction.
extern uint8_t g_ibr_late_interrupt;
// Set when the last instruction's sample saw the IRQ line that its last cycle then dropped
// (a $4211 read or a $4200 write): the CPU takes the IRQ at this boundary all the same.
extern uint8_t g_ibr_irq_sampled;
// Bus counters (bridge_bus).
extern uint64_t g_ibr_apu_pending, g_ibr_bus_writes, g_ibr_io_reads, g_ibr_changed_reads;
extern uint64_t g_ibr_step_bus_cycles, g_ibr_offrom_reads;
extern uint32_t g_ibr_step_transfers, g_ibr_in_step;
extern IbrReadCacheEntry g_ibr_read_cache[64];

uint32_t interp_bridge(CpuState *state, uint32_t pc, uint16_t s_enter, uint32_t *progress_pc_out,
                       uint32_t *return_pc_out, int32_t yield_pc, uint16_t yield_flag_addr,
                       uint8_t yield_want, int32_t restart_steps, const uint32_t *exit_pcs,
                       int32_t exit_count, int32_t rti_mode);
uint32_t interp_bridge_run_main(CpuState *state, uint32_t pc);
uint32_t interp_bridge_run_irq(CpuState *state, uint32_t pc);
uint32_t ibr_resume_pc(void);
void ibr_set_deadline(uint64_t clock);
uint32_t ibr_take_external_resume(void);
int ibr_set_lle_bounce_mode(int v);
// Runs with history, trace, hooks, diagnostics or coverage on take the full run loop, all
// others a lean one; on (or VANTORIX_FULL_LOOP set and not "0") sends every run through the
// full loop, the lean loop's reference. Either loop runs the same instructions.
void ibr_set_full_loop(bool on);
void ibr_set_resume_pc(uint32_t pc, uint8_t reason, uint16_t s);
void ibr_reset(void);              // bridge state of a fresh machine (SnesInit)
void ibr_reread_switches(void);    // reads every bridge switch again, step-cap reports anew (tests)
void ibr_state_to_cpu(const CpuState *state, Cpu65816 *cpu);
void ibr_cpu_to_state(const Cpu65816 *cpu, CpuState *state);
// The poll gate's exit: a yield run records pc as where the main program resumes; a plain
// run nested in one arms a yield unwind to pc for the run that called it. Registers are
// written back and the audio unit is paid.
void ibr_exit_to_scheduler(CpuState *state, const Cpu65816 *record, uint32_t pc, int32_t yield_pc, uint8_t reason);

// Before every instruction the bridge consults a pre-step hook and a table of PC hooks
// (called with the registers in the state; changes they make there are taken over).
typedef void (*IbrStepHook)(CpuState *state, uint32_t pc24);
enum { IBR_PC_HOOKS = 16 };
void ibr_set_prestep_hook(IbrStepHook hook); // null removes it
bool ibr_add_pc_hook(uint32_t pc24, IbrStepHook hook); // false when the table is full
void ibr_clear_pc_hooks(void);
// Whether a pre-step hook or a PC hook is installed; the hooks (and the title's PC hook) for
// the instruction at pc24 of the record, the registers handed over in the state.
bool ibr_step_hooked(void);
void ibr_call_step_hooks(CpuState *state, Cpu65816 *cpu, uint32_t pc24);

// Bus callbacks and the audio catch-up.
uint8_t ibr_bus_read8(void *ctx, uint32_t address);
void ibr_bus_write8(void *ctx, uint32_t address, uint8_t value);
bool ibr_bus_read16(void *ctx, uint32_t lo, uint32_t hi, uint16_t *out);
bool ibr_bus_write16(void *ctx, uint32_t lo, uint32_t hi, uint16_t value, bool rmw);
// A cleared core whose every access goes through the four callbacks above.
void ibr_cpu_on_bus(Cpu65816 *cpu, CpuState *state);
void ibr_apu_catch_up(CpuState *state);
void ibr_bus_reset_switches(void);
// A run's start (and return from a compiled body) and its end: with direct set, work-RAM
// writes are stored directly from the first until the second, unless a write log watches
// writes (the full run loop stores them through the CPU-side bus, as the reference).
void ibr_bus_begin_run(bool direct);
void ibr_bus_end_run(void);
bool ibr_bus_direct_writes(void); // between the two: work-RAM writes are stored directly
// A general DMA of that many master cycles started by the access in progress; and the
// master cycles of the last cycle of the instruction just run, at the CPU's speed: an
// internal one (6) when internal is set, else its last bus access, with the DMA that access
// started at the machine's.
void ibr_note_dma(uint64_t cycles);
// The master clock at which the read in progress takes its byte: SNES_READ_LEAD master
// cycles, at the CPU's speed, before its access ends (the clock itself outside a step).
uint64_t ibr_read_point(void);
uint64_t ibr_last_cycle_length(bool internal);
// Whether the interrupt sample of the instruction just run (of that many CPU cycles, the
// last internal when ends_internal is set) fell within the first cycle after a general
// DMA, which the CPU skips; arms g_ibr_dma_window when its DMA ran in its last cycle.
bool ibr_dma_skips_sample(uint32_t cycles, bool ends_internal);
// 1 while the next instruction's sample, when it falls in that instruction's first cycle,
// lies in the cycle after a DMA; kept in the frame driver's block of save states.
extern uint8_t g_ibr_dma_window;
// The run loop looks at the interrupt sample after the instruction in progress (or the
// next one a run executes).
void ibr_look_after_step(void);
// The bookkeeping of a volatile read served without the callback: its count and the cache.
void ibr_bus_volatile_read(uint32_t address, uint8_t value);
// The page map of plain memory the core reaches without the callbacks, with the write
// pages when writes is set; null without work RAM. It stays valid until the next call.
const CpuPageMap *ibr_page_map(CpuState *state, bool writes);

// Idle fast-forwards (bridge_idle), tried before an instruction of a scheduler run. Each
// returns 1 when the run is to exit with the resume PC it recorded, else 0; the
// fast-forwards may move the clock and the PC.
struct IbrQuietRing;
int ibr_d9_fast_forward(CpuState *state, Cpu65816 *cpu);
void ibr_vblank_fast_forward(CpuState *state, Cpu65816 *cpu);
void ibr_quiet_reset(IbrQuietRing *ring);
IbrQuietRing *ibr_quiet_ring(int depth); // one per nesting level, reused
void ibr_idle_reset_switches(void);
