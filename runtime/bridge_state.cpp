// The bridge's "VXBI" block (little-endian, in memory only) and its history rings with
// their dumps. Trace entries of the head list and the trace ring pack PC24 << 8 | opcode.
// The block holds no pointer and no ring; a block of another magic is ignored whole.
// The interpreter-target list is built once, sorted, from VANTORIX_LLE_INTERP_TARGET_FILE.
#include "runtime/bridge_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/guest_file.h"
#include "console/serialize.h"
#include "runtime/bridge.h"
#include "runtime/runtime.h"

// Logs the bridge's recent history and moves its live counters in and out of a flat byte block. A
// new record overwrites the oldest once its ring is full, and the dumps step back from the running
// count to print oldest first. Recording a resume also sets the live resume PC, so it is more than
// a log, and loading a block goes through it when the PC changes. Apart from this, a lazily read
// pair of environment settings decides which PCs count as interpreter targets.
IbrResumeRecord g_ibr_resume_ring[IBR_RESUME_RING];
uint64_t g_ibr_resume_count;
IbrEdgeRecord g_ibr_edge_ring[IBR_EDGE_RING];
uint64_t g_ibr_edge_count;
IbrStepRecord g_ibr_step_ring[IBR_STEP_RING];
uint64_t g_ibr_step_count;

// Indexed by the reason byte of a resume record, so the order here has to follow the numbering of
// the reasons.
static const char *const k_reasons[] = {
    "irq_pending", "deadline", "d9_irq", "d9_deadline", "quiescent", "stable_poll", "joypad_wait",
    "nested_handoff", "yield_flag", "wai", "deadline_unwind", "yield_unwind", "yield_primitive",
    "step_cap", "external", "rollback", "stp"};
static const char *const k_actions[4] = {"set", "unwind_arm", "unwind_consume", "restore"};
// Follows IbrEdgeKind, which starts at 1; slot 0 only fills the gap.
static const char *const k_kinds[9] = {"?", "branch", "jump", "call", "return", "vector",
                                       "external", "aot_call", "entry"};

const char *ibr_reason_name(uint8_t reason) { return reason < sizeof k_reasons / sizeof *k_reasons ? k_reasons[reason] : "?"; }

static bool s_targets_loaded;
static uint32_t *s_targets;
static size_t s_target_count;
static bool s_single_target_set;
static uint32_t s_single_target;

// Compares instead of subtracting, since a wrapped 32-bit difference could come out with the wrong
// sign. The sort and the lookup share it, because bsearch needs the very order qsort made.
int ibr_compare_pc(const void *a, const void *b) {
  uint32_t x = *(const uint32_t *)a, y = *(const uint32_t *)b;
  return x < y ? -1 : x > y;
}

// Reads one hex PC per line and skips lines that don't start with a number. If growing the array
// fails, the entries read so far are kept; if none were read, the list stays unset. On success the
// array passes to s_targets and is not freed here.
static void read_target_file(const char *path) {
  FILE *f = guest_file_open(path, nullptr);
  if (!f) return;
  size_t room = 256, n = 0;
  uint32_t *list = (uint32_t *)malloc(room * sizeof *list);
  char line[64];
  while (list && fgets(line, sizeof line, f)) {
    char *end;
    unsigned long v = strtoul(line, &end, 16);
    if (end == line) continue;
    if (n == room) {
      uint32_t *grown = (uint32_t *)realloc(list, room * 2 * sizeof *list);
      if (!grown) break;
      list = grown;
      room *= 2;
    }
    list[n++] = (uint32_t)v & 0xFFFFFF;
  }
  fclose(f);
  if (n == 0) {
    free(list);
    return;
  }
  qsort(list, n, sizeof *list, ibr_compare_pc);
  s_targets = list;
  s_target_count = n;
}

void ibr_load_interp_targets(void) {
  if (s_targets_loaded) return;
  // Set before any reading, so a missing or empty file is not tried again on each query.
  s_targets_loaded = true;
  const char *one = getenv("VANTORIX_LLE_INTERP_TARGET");
  if (one && *one) {
    s_single_target_set = true;
    s_single_target = (uint32_t)strtoul(one, nullptr, 16) & 0xFFFFFF;
  }
  const char *path = getenv("VANTORIX_LLE_INTERP_TARGET_FILE");
  if (path && *path) read_target_file(path);
}

// The single target is compared without bit 23, so $80A123 also matches $00A123; entries of the
// file list must match in all 24 bits. The count test keeps bsearch from being called on a null
// list.
bool ibr_is_interp_target(uint32_t pc) {
  ibr_load_interp_targets();
  pc &= 0xFFFFFF;
  if (s_single_target_set && ((s_single_target ^ pc) & 0x7FFFFF) == 0) return true;
  return s_target_count && bsearch(&pc, s_targets, s_target_count, sizeof *s_targets, ibr_compare_pc);
}

void ibr_save_state(BridgeStateBlock *block) {
  if (!block) return;
  uint8_t *b = block->bytes;
  // Clears bytes 4-7 too, so that equal states give equal blocks.
  memset(b, 0, 8);
  memcpy(b, "VXBI", 4);
  le_put64(b + 8, g_ibr_apu_pending);
  le_put64(b + 16, g_ibr_bus_writes);
  le_put64(b + 24, g_ibr_io_reads);
  le_put64(b + 32, g_ibr_changed_reads);
  le_put64(b + 40, g_ibr_step_bus_cycles);
  le_put32(b + 48, g_ibr_step_transfers);
  le_put32(b + 52, g_ibr_in_step);
  le_put32(b + 56, g_ibr_resume_pc);
  le_put32(b + 60, g_ibr_external_resume);
  le_put64(b + 64, g_ibr_deadline);
  for (int i = 0; i < 64; i++) {
    // Each cache entry takes 8 bytes from offset 72, so the 64 entries end at 72 + 512 = 584,
    // exactly the block size. A new field needs a larger block and the same offset in the load.
    uint8_t *e = b + 72 + 8 * i;
    le_put32(e, g_ibr_read_cache[i].address);
    e[4] = g_ibr_read_cache[i].value;
    e[5] = g_ibr_read_cache[i].valid;
    e[6] = e[7] = 0;
  }
}

void ibr_load_state(const BridgeStateBlock *block) {
  if (!block || memcmp(block->bytes, "VXBI", 4) != 0) return;
  const uint8_t *b = block->bytes;
  uint32_t resume = le_get32(b + 56);
  // Must run before the counters are restored: the record takes its "from" out of the current
  // resume PC. Action 3 prints as "restore".
  if (resume != g_ibr_resume_pc) ibr_record_resume(resume, 0, IBR_ROLLBACK, 3);
  g_ibr_apu_pending = le_get64(b + 8);
  g_ibr_bus_writes = le_get64(b + 16);
  g_ibr_io_reads = le_get64(b + 24);
  g_ibr_changed_reads = le_get64(b + 32);
  g_ibr_step_bus_cycles = le_get64(b + 40);
  g_ibr_step_transfers = le_get32(b + 48);
  g_ibr_in_step = le_get32(b + 52);
  // Recording has stored the PC cut to 24 bits; this puts back all 32 saved bits.
  g_ibr_resume_pc = resume;
  g_ibr_external_resume = le_get32(b + 60);
  g_ibr_deadline = le_get64(b + 64);
  for (int i = 0; i < 64; i++) {
    const uint8_t *e = b + 72 + 8 * i;
    g_ibr_read_cache[i].address = le_get32(e);
    g_ibr_read_cache[i].value = e[4];
    g_ibr_read_cache[i].valid = e[5];
    g_ibr_read_cache[i].zero[0] = g_ibr_read_cache[i].zero[1] = 0;
  }
}

void ibr_record_resume(uint32_t to, uint16_t s, uint8_t reason, uint8_t action) {
  ibr_record_resume_from(g_ibr_resume_pc, to, s, reason, action);
}

// Besides logging, makes "to" the live resume PC and the reason the last one, so a call changes
// where the bridge resumes.
void ibr_record_resume_from(uint32_t from, uint32_t to, uint16_t s, uint8_t reason, uint8_t action) {
  IbrResumeRecord *r = &g_ibr_resume_ring[g_ibr_resume_count++ % IBR_RESUME_RING];
  r->from = from & 0xFFFFFF;
  r->to = to & 0xFFFFFF;
  r->frame = (int32_t)g_frame_counter;
  r->s = s;
  r->reason = reason;
  r->action = action;
  r->depth = (uint8_t)g_ibr_depth;
  r->sched_depth = (uint8_t)g_ibr_sched_depth;
  g_ibr_resume_pc = to & 0xFFFFFF;
  g_ibr_last_reason = reason;
}

void ibr_record_edge(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s) {
  to &= 0xFFFFFF;
  // Only the newest eight records are searched. A loop of up to eight distinct edges thus raises
  // counts instead of flooding the ring, while one of nine adds a new record per edge on every
  // pass.
  uint64_t n = g_ibr_edge_count < 8 ? g_ibr_edge_count : 8;
  for (uint64_t k = 1; k <= n; k++) {
    IbrEdgeRecord *r = &g_ibr_edge_ring[(g_ibr_edge_count - k) % IBR_EDGE_RING];
    // The stack pointer and opcode are not compared; a merged record keeps those of its first
    // sighting.
    if (r->from == from && r->to == to && r->kind == kind) {
      r->count++;
      r->last_frame = (int32_t)g_frame_counter;
      return;
    }
  }
  IbrEdgeRecord *r = &g_ibr_edge_ring[g_ibr_edge_count++ % IBR_EDGE_RING];
  r->from = from;
  r->to = to;
  r->first_frame = r->last_frame = (int32_t)g_frame_counter;
  r->count = 1;
  r->s = s;
  r->kind = kind;
  r->opcode = opcode;
}

// An n below 1 or above what the ring holds means everything held: with 5000 records in a ring of
// 1024, n = 0 gives 1024 and n = 64 gives 64.
static int shown_of(int n, uint64_t count, uint64_t ring) {
  uint64_t shown = count < ring ? count : ring;
  if (n >= 1 && (uint64_t)n <= shown) shown = (uint64_t)n;
  return (int)shown;
}

void interp_resume_dump(int n, FILE *f) {
  if (!f) f = stderr;
  int shown = shown_of(n, g_ibr_resume_count, IBR_RESUME_RING);
  fprintf(f, "[interp_resume] last %d resume-PC writes (of %llu total):\n", shown,
          (unsigned long long)g_ibr_resume_count);
  for (int i = shown; i >= 1; i--) {
    const IbrResumeRecord *r = &g_ibr_resume_ring[(g_ibr_resume_count - i) % IBR_RESUME_RING];
    fprintf(f, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", r->frame,
            ibr_reason_name(r->reason), r->action < 4 ? k_actions[r->action] : "?", r->from, r->to, r->s,
            r->depth, r->sched_depth);
  }
}

void interp_edges_dump(int n, FILE *f) {
  if (!f) f = stderr;
  int shown = shown_of(n, g_ibr_edge_count, IBR_EDGE_RING);
  fprintf(f, "[interp_edges] last %d control transfers (of %llu recorded):\n", shown,
          (unsigned long long)g_ibr_edge_count);
  for (int i = shown; i >= 1; i--) {
    const IbrEdgeRecord *r = &g_ibr_edge_ring[(g_ibr_edge_count - i) % IBR_EDGE_RING];
    fprintf(f, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", r->first_frame, r->last_frame,
            r->kind >= 1 && r->kind <= 8 ? k_kinds[r->kind] : "?", r->from, r->to, r->opcode, r->s, r->count);
  }
}

void interp_recent_dump(int n, FILE *f) {
  if (!f) f = stderr;
  uint64_t shown = n >= 1 && (uint64_t)n <= g_ibr_step_count ? (uint64_t)n : (uint64_t)IBR_STEP_RING;
  if (shown > g_ibr_step_count) shown = g_ibr_step_count;
  fprintf(f, "[interp_recent] last %d interp steps (of %llu total):\n", (int)shown,
          (unsigned long long)g_ibr_step_count);
  for (uint64_t i = shown; i >= 1; i--) {
    const IbrStepRecord *r = &g_ibr_step_ring[(g_ibr_step_count - i) % IBR_STEP_RING];
    fprintf(f, "  f%-6d $%06X op=%02X sp=%04X\n", r->frame, r->pc, r->opcode, r->s);
  }
  // Small n is passed undivided, since 3 / 4 would be 0, which asks for the whole edge ring.
  interp_edges_dump(n < 4 ? n : n / 4, f);
  interp_resume_dump(64, f);
}

void interp_trace_bail_dump(uint32_t entry_pc, const uint32_t *head, int head_count,
                            const uint32_t *trace_ring, long total_steps) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, total_steps);
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; i < head_count; i++)
    fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, head[i] >> 8, head[i] & 0xFF);
  // The trace ring has 256 entries, with step k at k % 256. After 300 steps this prints steps 252
  // to 299, from slots 252-255 and then 0-43.
  long last = total_steps < 48 ? total_steps : 48;
  fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", last);
  for (long k = total_steps - last; k < total_steps; k++) {
    uint32_t e = trace_ring[k % 256];
    fprintf(stderr, "    $%06X op=$%02X\n", e >> 8, e & 0xFF);
  }
}

CrashDumpHook g_crash_dump_hook;

// Installs the history printer for the write-log halt and the crash report at start-up.
static void ibr_register_crash_dump(void) { g_crash_dump_hook = interp_recent_dump; }
// The variable exists only so that its initializer makes the call during static initialization;
// until then the hook is null.
static const int s_crash_dump_registered = (ibr_register_crash_dump(), 0);
