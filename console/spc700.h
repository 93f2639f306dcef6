// The SPC700 core: the audio processor's register record and its interpreter. One call of
// spc_step executes one instruction through the audio unit's bus (so every access has the
// I/O page's side effects, each at its own cycle within the instruction) and returns its
// cycle count. No interrupts are wired.
// Invariant: the flag bytes C..B hold only 0 or 1.
#pragma once
#include <stdint.h>

#include "console/serialize.h"

struct ApuState;

enum { SPC_STATE_SIZE = 15 };

struct SpcCpu {
  ApuState *apu;
  uint8_t A, X, Y;
  uint8_t SP;
  uint16_t PC;
  uint8_t C, Z, V, N, I, H, P, B;
  uint8_t stopped;
  uint8_t cycles;
};

extern const uint8_t g_spc_cycles[256];

SpcCpu *spc_new(ApuState *apu);
void spc_reset(SpcCpu *cpu);
int spc_step(SpcCpu *cpu);
// spc_step with every access of the instruction, its opcode fetch included, reported to the
// audio unit's idle-loop watch.
int spc_step_watched(SpcCpu *cpu);
// spc_step with the instruction's accesses to the S-DSP's coming echo frame at their cycle.
int spc_step_precise(SpcCpu *cpu);
// True when VANTORIX_SPC_TRACE asks for the ring of executed opcodes.
bool spc_tracing(void);
void spc_serialize(SpcCpu *cpu, StateSerializer *s);

uint8_t spc_get_psw(const SpcCpu *cpu);
void spc_set_psw(SpcCpu *cpu, uint8_t psw);
// Executes the instruction whose opcode was just fetched (spc700_ops.cpp).
void spc_execute(SpcCpu *cpu, uint8_t opcode);
void spc_execute_watched(SpcCpu *cpu, uint8_t opcode);
void spc_execute_precise(SpcCpu *cpu, uint8_t opcode);
