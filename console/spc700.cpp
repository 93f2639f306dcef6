// The SPC700 register record: creation, reset, the per-instruction step with its cycle
// table, the PSW packing and the 15-byte save block. The instruction bodies live in
// spc700_ops.h. With VANTORIX_SPC_TRACE set, executed opcodes go into a 65536-entry ring
// that is printed when the core halts (SLEEP or STOP). spc_step_watched is the step of the
// audio unit's idle-loop watch, spc_step_precise the one of instructions near the S-DSP's
// echo stage.
#include "console/spc700.h"

#include <stdio.h>
#include <stdlib.h>

#include "console/apu.h"

// Base cycles per opcode; conditional branches add 2 when taken.
const uint8_t g_spc_cycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8, // 0
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6, // 1
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4, // 2
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8, // 3
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6, // 4
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3, // 5
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5, // 6
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6, // 7
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5, // 8
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5, // 9
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4, // A
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4, // B
    2, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9, // C
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3, // D
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3, // E
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3, // F
};

enum { TRACE_SIZE = 65536 };

static int g_trace_on = -1;
static uint16_t g_trace_addr[TRACE_SIZE];
static uint8_t g_trace_op[TRACE_SIZE];
static uint16_t g_trace_pos;
static uint32_t g_trace_count;

SpcCpu *spc_new(ApuState *apu) {
  SpcCpu *cpu = (SpcCpu *)calloc(1, sizeof(SpcCpu));
  if (cpu) cpu->apu = apu;
  return cpu;
}

void spc_reset(SpcCpu *cpu) {
  cpu->A = cpu->X = cpu->Y = cpu->SP = 0;
  cpu->PC = (uint16_t)(spc_bus_read(cpu->apu, 0xFFFE) | spc_bus_read(cpu->apu, 0xFFFF) << 8);
  cpu->C = cpu->Z = cpu->V = cpu->N = cpu->I = cpu->H = cpu->P = cpu->B = 0;
  cpu->stopped = 0;
  cpu->cycles = 0;
}

uint8_t spc_get_psw(const SpcCpu *cpu) {
  return (uint8_t)(cpu->C | cpu->Z << 1 | cpu->I << 2 | cpu->H << 3 | cpu->B << 4 | cpu->P << 5 |
                   cpu->V << 6 | cpu->N << 7);
}

void spc_set_psw(SpcCpu *cpu, uint8_t psw) {
  cpu->C = psw & 1;
  cpu->Z = (psw >> 1) & 1;
  cpu->I = (psw >> 2) & 1;
  cpu->H = (psw >> 3) & 1;
  cpu->B = (psw >> 4) & 1;
  cpu->P = (psw >> 5) & 1;
  cpu->V = (psw >> 6) & 1;
  cpu->N = (psw >> 7) & 1;
}

static __attribute__((noinline)) void trace_note(uint16_t pc, uint8_t opcode) {
  g_trace_addr[g_trace_pos] = pc;
  g_trace_op[g_trace_pos] = opcode;
  g_trace_pos++;
  if (g_trace_count < TRACE_SIZE) g_trace_count++;
}

static __attribute__((noinline)) void trace_halt(uint16_t pc, uint8_t opcode) {
  fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, opcode,
          opcode == 0xEF ? "SLEEP" : "STOP", g_trace_count);
  uint16_t first = (uint16_t)(g_trace_pos - g_trace_count);
  for (uint32_t i = 0; i < g_trace_count; i++) {
    uint16_t slot = (uint16_t)(first + i);
    fprintf(stderr, "[spc] %04x: %02x\n", g_trace_addr[slot], g_trace_op[slot]);
  }
  g_trace_count = 0;
}

bool spc_tracing(void) {
  if (g_trace_on < 0) g_trace_on = getenv("VANTORIX_SPC_TRACE") != NULL;
  return g_trace_on;
}

// One instruction through the given instance of the interpreter.
static inline int step_through(SpcCpu *cpu, void (*execute)(SpcCpu *, uint8_t)) {
  cpu->cycles = 0;
  if (cpu->stopped) return 1;
  uint16_t pc = cpu->PC;
  uint8_t opcode = spc_bus_read_fast(cpu->apu, pc, 0);
  cpu->PC = (uint16_t)(pc + 1);
  if (g_trace_on < 0) g_trace_on = getenv("VANTORIX_SPC_TRACE") != NULL;
  if (g_trace_on) trace_note(pc, opcode);
  cpu->cycles = g_spc_cycles[opcode];
  execute(cpu, opcode);
  if (cpu->stopped && g_trace_on) trace_halt(pc, opcode);
  return cpu->cycles;
}

int spc_step(SpcCpu *cpu) { return step_through(cpu, spc_execute); }

int spc_step_precise(SpcCpu *cpu) { return step_through(cpu, spc_execute_precise); }

// The watch is never on while the trace is (the idle skip would leave holes in the ring).
int spc_step_watched(SpcCpu *cpu) {
  cpu->cycles = 0;
  if (cpu->stopped) return 1;
  uint16_t pc = cpu->PC;
  uint8_t opcode = spc_bus_read_fast(cpu->apu, pc, 0);
  apu_idle_note_read(cpu->apu, pc, opcode);
  cpu->PC = (uint16_t)(pc + 1);
  cpu->cycles = g_spc_cycles[opcode];
  spc_execute_watched(cpu, opcode);
  return cpu->cycles;
}

void spc_serialize(SpcCpu *cpu, StateSerializer *s) {
  uint8_t b[SPC_STATE_SIZE] = {cpu->A, cpu->X, cpu->Y, cpu->SP, (uint8_t)cpu->PC,
                               (uint8_t)(cpu->PC >> 8), cpu->C, cpu->Z, cpu->V, cpu->N,
                               cpu->I, cpu->H, cpu->P, cpu->B, cpu->stopped};
  s->transfer(s, b, sizeof b);
  cpu->A = b[0];
  cpu->X = b[1];
  cpu->Y = b[2];
  cpu->SP = b[3];
  cpu->PC = (uint16_t)(b[4] | b[5] << 8);
  uint8_t *flags[8] = {&cpu->C, &cpu->Z, &cpu->V, &cpu->N, &cpu->I, &cpu->H, &cpu->P, &cpu->B};
  for (int i = 0; i < 8; i++) *flags[i] = b[6 + i] ? 1 : 0;
  cpu->stopped = b[14] ? 1 : 0;
}
