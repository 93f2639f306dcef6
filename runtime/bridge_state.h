// What the interpreter bridge keeps beside its runs: the "VXBI" state block that lets a
// restored machine resume the bridge exactly, and the three history rings (resume PCs,
// control edges, recent steps) with their text dumps. The rings only grow; their 64-bit
// counts say how many records were ever written (index = count mod ring size).
#pragma once
#include <stdint.h>
#include <stdio.h>

enum { IBR_STATE_BLOCK_SIZE = 584, IBR_RESUME_RING = 1024, IBR_EDGE_RING = 16384, IBR_STEP_RING = 8192 };

enum IbrEdgeKind : uint8_t {
  IBR_EDGE_BRANCH = 1, IBR_EDGE_JUMP, IBR_EDGE_CALL, IBR_EDGE_RETURN, IBR_EDGE_VECTOR,
  IBR_EDGE_EXTERNAL, IBR_EDGE_AOT_CALL, IBR_EDGE_ENTRY,
};

struct BridgeStateBlock {
  uint8_t bytes[IBR_STATE_BLOCK_SIZE];
};

struct IbrResumeRecord {
  uint32_t from, to;
  int32_t frame;
  uint16_t s;
  uint8_t reason, action, depth, sched_depth;
};

struct IbrEdgeRecord {
  uint32_t from, to;
  int32_t first_frame, last_frame;
  uint32_t count;
  uint16_t s;
  uint8_t kind, opcode;
};

struct IbrStepRecord {
  uint32_t pc;
  int32_t frame;
  uint16_t s;
  uint8_t opcode, zero;
};

extern IbrResumeRecord g_ibr_resume_ring[IBR_RESUME_RING];
extern uint64_t g_ibr_resume_count;
extern IbrEdgeRecord g_ibr_edge_ring[IBR_EDGE_RING];
extern uint64_t g_ibr_edge_count;
extern IbrStepRecord g_ibr_step_ring[IBR_STEP_RING];
extern uint64_t g_ibr_step_count;

void ibr_save_state(BridgeStateBlock *block);
void ibr_load_state(const BridgeStateBlock *block);
void ibr_record_resume(uint32_t to, uint16_t s, uint8_t reason, uint8_t action); // from the current resume PC
void ibr_record_resume_from(uint32_t from, uint32_t to, uint16_t s, uint8_t reason, uint8_t action);
void ibr_record_edge(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s);
static inline void ibr_record_step(uint32_t pc, int32_t frame, uint16_t s, uint8_t opcode) {
  IbrStepRecord *r = &g_ibr_step_ring[g_ibr_step_count++ & (IBR_STEP_RING - 1)];
  r->pc = pc;
  r->frame = frame;
  r->s = s;
  r->opcode = opcode;
  r->zero = 0;
}
void interp_resume_dump(int n, FILE *stream);
void interp_edges_dump(int n, FILE *stream);
void interp_recent_dump(int n, FILE *stream);
// Prints the bridge's recent history; set to interp_recent_dump at start-up.
typedef void (*CrashDumpHook)(int count, FILE *stream);
extern CrashDumpHook g_crash_dump_hook;
void interp_trace_bail_dump(uint32_t entry_pc, const uint32_t *head, int head_count,
                            const uint32_t *trace_ring, long total_steps);
const char *ibr_reason_name(uint8_t reason);
// The interpreter-target list: calls to these PCs stay interpreted although a body exists.
int ibr_compare_pc(const void *a, const void *b);
void ibr_load_interp_targets(void);
bool ibr_is_interp_target(uint32_t pc);
