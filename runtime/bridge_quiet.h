// Quiescence of a scheduler run, checked before every instruction: a whole state (PC,
// registers, flags, bus-write and volatile-read counts) seen three times within 256
// steps ends the run. The 64-slot ring keeps a per-PC index and a mask of the slots
// stored since the counters last moved, so a scan looks only at slots that can match: a
// live slot was stored at the counters the ring holds now, so only PC and registers differ.
// A loop the poll-loop fast-forward takes is never quiescent: it runs (or is skipped)
// exactly as interpreted.
// The lean run loop keeps the ring lazily: a state can match only a live slot of its PC,
// and live slots are those stored since the counters last moved, so while the PC is none
// of the PCs stored since then (a 64-bit mask of their low six bits tells) no check can
// match and the states are only queued. A PC that may be one of them stores the queue as
// the ring would have stored it, and the ring works eagerly until the counters move again.
// Exits and stores are the eager ring's. The poll gate's four-slot ring of yield runs lives here too
// (its checks: bridge_idle).
#pragma once
#include <stdint.h>
#include <string.h>

#include "console/cpu65816.h"
#include "runtime/bridge.h"
#include "runtime/bridge_pollskip.h"

enum { QUIET_SLOTS = 64, QUIET_WINDOW = 256, QUIET_INDEX = 256 };

// The register part is the interpreter record's block from A to E, compared as bytes.
enum { QUIET_REGS = 23 };

struct IbrQuietSnapshot {
  uint8_t regs[QUIET_REGS];
  uint8_t hash;
  uint32_t pc24;
  int32_t step;
  uint32_t repeat;
};

// The register part as words (bytes 0-7, 8-15 and 15-22), which alias nothing else.
struct IbrQuietQueued {
  uint64_t w0, w1, w2;
  uint32_t pc24;
  int32_t step;
};

struct IbrQuietRing {
  IbrQuietSnapshot slot[QUIET_SLOTS];
  uint64_t index[QUIET_INDEX]; // bit k: slot k holds a PC of this hash
  uint64_t live;               // slots stored since the bus counters last moved
  uint64_t writes, reads;      // the counters when the last slot was stored
  // The lazy form: the states not stored yet, and the mask of their PCs' low six bits (all
  // set once the queue is full, so that the next state stores it).
  uint8_t queuing;             // lazy and queuing (not eager until the counters move)
  bool lazy;
  uint32_t queued;
  uint64_t queued_pcs;
  IbrQuietQueued queue[QUIET_SLOTS];
};

// The poll gate of yield runs and of plain runs nested in one: a backward loop whose state
// did not change within 256 steps ("stable_poll"), or the wait on the joypad registers
// ("joypad_wait"), ends the run through ibr_exit_to_scheduler. prev_pc is the previous
// instruction's PC (0 before the first).
struct IbrPollSnapshot {
  uint8_t regs[QUIET_REGS];
  uint8_t used;
  uint32_t pc24;
  uint64_t bus_writes, offrom_reads;
  int32_t step;
};
struct IbrPollRing {
  IbrPollSnapshot slot[4];
  uint32_t next;
};
bool ibr_poll_gate_on(void);
int ibr_poll_gate(CpuState *state, Cpu65816 *cpu, IbrPollRing *ring, uint32_t prev_pc, int32_t step, int32_t yield_pc);

static inline uint32_t ibr_quiet_hash(uint32_t pc) { return (pc ^ pc >> 8 ^ pc >> 16) & (QUIET_INDEX - 1); }

static inline const uint8_t *ibr_quiet_regs(const Cpu65816 *c) { return (const uint8_t *)&c->a; }

// Clears the live mask when the bus counters moved: older snapshots hold older counters,
// which only grow, so none can match again (nor can the states queued, which are dropped).
static inline void ibr_quiet_sync(IbrQuietRing *ring) {
  if (ring->writes != g_ibr_bus_writes || ring->reads != g_ibr_io_reads) {
    ring->live = 0;
    ring->writes = g_ibr_bus_writes;
    ring->reads = g_ibr_io_reads;
    ring->queuing = ring->lazy;
    ring->queued = 0;
    ring->queued_pcs = 0;
  }
}

// The first live snapshot of this state within the window, or null.
static inline const IbrQuietSnapshot *ibr_quiet_find(const IbrQuietRing *ring, const uint8_t *regs, uint32_t pc24,
                                                     uint32_t h, int32_t step) {
  uint64_t candidates = ring->index[h] & ring->live;
  while (candidates) {
    int k = __builtin_ctzll(candidates);
    candidates &= candidates - 1;
    const IbrQuietSnapshot *q = &ring->slot[k];
    if (q->step == 0 || step - q->step > QUIET_WINDOW || q->pc24 != pc24 || memcmp(q->regs, regs, QUIET_REGS) != 0)
      continue;
    return q;
  }
  return nullptr;
}

// Stores the state of this step, a further sighting of seen when that is not null.
static inline void ibr_quiet_store(IbrQuietRing *ring, const uint8_t *regs, uint32_t pc24, uint32_t h, int32_t step,
                                   const IbrQuietSnapshot *seen) {
  uint32_t repeat = seen ? seen->repeat + 1 : 0;
  int k = step & (QUIET_SLOTS - 1);
  IbrQuietSnapshot *q = &ring->slot[k];
  ring->index[q->hash] &= ~(1ull << k);
  if (step == 0) { // a snapshot taken at step 0 marks its slot empty
    q->step = 0;
    ring->live &= ~(1ull << k);
    return;
  }
  q->pc24 = pc24;
  q->hash = (uint8_t)h;
  memcpy(q->regs, regs, QUIET_REGS);
  q->step = step;
  q->repeat = repeat;
  ring->index[h] |= 1ull << k;
  ring->live |= 1ull << k;
}

// The lazy ring's test before a check: true when the state is only queued (no live slot
// can hold its PC). Else the queue is stored, in order and as unmatched states (which no
// find could have matched), and the check goes on eagerly.
static inline __attribute__((always_inline)) bool ibr_quiet_queue(IbrQuietRing *ring, const uint8_t *regs,
                                                                  uint32_t pc24, int32_t step) {
  const uint32_t n = ring->queued;
  const uint64_t bit = 1ull << (pc24 & 63);
  if (!(ring->queued_pcs & bit)) {
    IbrQuietQueued *e = &ring->queue[n];
    memcpy(&e->w0, regs, 8);
    memcpy(&e->w1, regs + 8, 8);
    memcpy(&e->w2, regs + QUIET_REGS - 8, 8);
    e->pc24 = pc24;
    e->step = step;
    ring->queued = n + 1;
    if (n + 1 == QUIET_SLOTS) ring->queued_pcs = ~0ull;
    else if (step) ring->queued_pcs |= bit; // a state at step 0 only empties its slot
    return true;
  }
  for (uint32_t i = 0; i < n; i++) {
    const IbrQuietQueued *q = &ring->queue[i];
    uint8_t r[QUIET_REGS];
    memcpy(r, &q->w0, 8);
    memcpy(r + 8, &q->w1, 8);
    memcpy(r + QUIET_REGS - 8, &q->w2, 8);
    ibr_quiet_store(ring, r, q->pc24, ibr_quiet_hash(q->pc24), q->step, nullptr);
  }
  ring->queued = 0;
  ring->queuing = 0;
  return false;
}

// pc24 is the record's PB:PC.
static inline __attribute__((always_inline)) int ibr_quiet_check(IbrQuietRing *ring, const Cpu65816 *c, uint32_t pc24,
                                                              int32_t step) {
  const uint8_t *regs = ibr_quiet_regs(c);
  ibr_quiet_sync(ring);
  if (ring->queuing && ibr_quiet_queue(ring, regs, pc24, step)) return 0;
  uint32_t h = ibr_quiet_hash(pc24);
  const IbrQuietSnapshot *seen = ibr_quiet_find(ring, regs, pc24, h, step);
  if (seen && seen->repeat >= 1 && !ibr_pollskip_holds(c)) {
    ibr_set_resume_pc(pc24, IBR_QUIESCENT, c->s);
    return 1;
  }
  ibr_quiet_store(ring, regs, pc24, h, step, seen);
  return 0;
}

// A step the poll-loop fast-forward skipped, as the check before it would have seen it
// (the skipped loop is never quiescent).
static inline void ibr_quiet_note(IbrQuietRing *ring, const uint8_t *regs, uint32_t pc24, int32_t step) {
  ibr_quiet_sync(ring);
  if (ring->queuing && ibr_quiet_queue(ring, regs, pc24, step)) return;
  uint32_t h = ibr_quiet_hash(pc24);
  ibr_quiet_store(ring, regs, pc24, h, step, ibr_quiet_find(ring, regs, pc24, h, step));
}
