// Frame execution: CpuState, the live registers of the main 65816 program, the host's
// one call per frame (snes_run_frame), the interpreter-floor frame driver that runs the
// main program from one start of line 225 to the next with its NMI and IRQ handlers,
// and the render pass that replays the frame's PPU writes into the framebuffer.
// Invariant: every flag byte of CpuState holds 0 or 1.
#pragma once
#include <stdint.h>

struct PpuState;
struct CpuRegs;
struct StateSerializer;

struct CpuState {
  uint16_t a, x, y, s, d;
  uint8_t db, pb;
  uint8_t call_kind;
  uint8_t p;
  uint8_t m, x_flag, e, n, v, z, c, i, d_flag;
  uint8_t open_bus;
  uint8_t *wram;
  int64_t cpu_cycles;
  uint64_t master_clock;
  uint64_t coproc_clock;
};

typedef void (*FrameCallback)(uint32_t frame, uint8_t *wram);
typedef void (*FrameLineCallback)(PpuState *ppu, int line, void *user);

extern CpuState g_cpu_state;
extern uint32_t g_frame_resume_pc;
extern uint8_t g_frame_wai;     // the main program waits at WAI for an interrupt
extern uint8_t g_frame_stopped; // the main program executed STP: nothing runs until reset
extern FrameCallback g_frame_callback;

void cpu_state_init(CpuState *state, uint8_t *wram);
uint8_t cpu_state_pack_p(CpuState *state); // rebuilds and returns P
void snes_run_frame(uint32_t pad_word);
void frame_run_interpreter(void);
uint32_t cpu_enter_interrupt(uint32_t handler, uint64_t deadline);
void frame_render_ppu_only(FrameLineCallback callback, void *user);
void frame_driver_reset(void);
// Save states: the machine's register file carries the main program's registers and the
// address the frame driver resumes it at (a restore clears the WAI and STP latches); the driver's
// own block, written after the machine and the title's data, carries the WAI and STP
// latches, the interrupt sample's three latches (an interrupt that waits for the next
// instruction, an IRQ sampled before its line dropped, a sample that falls in the cycle
// after a DMA) and the DRAM refresh accounting. A load without that block keeps the live
// accounting.
enum { FRAME_DRIVER_BLOCK_SIZE = 24 };
void frame_state_store(CpuRegs *regs);
void frame_state_restore(const CpuRegs *regs);
void frame_driver_save(StateSerializer *s);
bool frame_driver_load(StateSerializer *s); // false when the stream holds no such block
