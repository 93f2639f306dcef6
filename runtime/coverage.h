// Tier-2 coverage capture: while the game runs in the interpreter, records every guest
// control-transfer site that had no compiled body (target, entry M/X/E, counts per event
// type, the reason no body ran), the cost of every interpreted instruction by address and
// mode, and the code of routines that ran from work RAM. Off by default; the configuration,
// the launch option, the environment, the title's default or the coverage mod turn it on
// (resolved by coverage_resolve_enabled on every change). Records belong to the capture
// session (coverage_files.h) and are exported by it. Emulation thread only.
#pragma once
#include <stdint.h>

enum {
  COVERAGE_MAX_SITES = 65536,
  COVERAGE_INDEX_SLOTS = 0x20000,
  COVERAGE_COST_SLOTS = 0x20000,
  COVERAGE_COST_PROBES = 32,
  COVERAGE_MAX_RAM_ROUTINES = 64,
  COVERAGE_RAM_BYTES = 512,
};

enum CoverageSiteKind { COV_INDIRECT_GOTO = 1, COV_BANK_MISS = 2, COV_CALL_GAP = 3, COV_GOTO_GAP = 4 };
enum CoverageEvent { COV_EVENT_BAIL = 0, COV_EVENT_COMPLETED = 1, COV_EVENT_OBSERVED = 2, COV_EVENT_YIELDED = 3 };

struct CoverageSite {
  uint32_t site_pc, target_pc;
  uint8_t entry_mode; // X bit 0, M bit 1, E bit 2
  uint8_t kind;
  uint64_t completed_hits, observed_hits, yielded_hits, pending_hits;
  uint64_t sequence;
  uint32_t reported_bits; // bit (type + 1) once that event type was journaled
  const char *fallback_reason;
  uint64_t bail_hits;
  int32_t first_frame, last_frame;
};

struct CoverageRamRoutine {
  uint32_t entry_pc, first_caller;
  uint8_t entry_mode, nondeterministic;
  uint16_t known_length;
  uint32_t hash;
  uint64_t hits;
  int32_t first_frame;
  uint8_t bytes[COVERAGE_RAM_BYTES];
};

struct CoverageCost {
  uint32_t pc;
  uint8_t mx, emulation, used, processor; // processor 0 "snes_cpu", 1 "sa1"
  uint64_t instructions, cycles;
};

struct CoverageCounters {
  int32_t distinct_sites;
  uint64_t overflowed_tuples, ram_routines_overflow, dropped_cost_samples, total_tier_hits;
};

typedef void (*CoverageFlushHook)(void);
typedef const char *(*CoverageReasonProvider)(uint32_t address, uint32_t entry_mode);

extern int g_coverage_enabled;

void coverage_set_mod_enabled(int flag);
int coverage_enabled(void);
void coverage_configure(int expose_mod, int config_value, int launch_override);
void coverage_set_descriptor_default(int flag);
void coverage_set_flush_hook(CoverageFlushHook hook);
void coverage_set_reason_provider(CoverageReasonProvider provider);
void coverage_resolve_enabled(void);
// The input that decided the last resolution ("default", "config", "mod", "environment",
// "journal environment" or "launch").
const char *coverage_source_label(void);
const char *coverage_fallback_reason(uint32_t address, uint8_t entry_mode);
uint64_t coverage_next_sequence(void);
uint64_t coverage_sequence(void);

void coverage_record_site(uint32_t site_pc, uint32_t target_pc, uint8_t entry_mode, uint8_t kind, int type);
int32_t coverage_site_lookup(uint32_t site_pc, uint32_t target_pc, uint8_t entry_mode, uint8_t kind, int pending);
void coverage_record_cost_cpu(uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles);
void coverage_record_cost(uint8_t processor, uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles);

// The session's records as the exporter reads them.
const CoverageSite *coverage_sites(int32_t *count);
const CoverageRamRoutine *coverage_ram_routines(int32_t *count);
const CoverageCost *coverage_cost_table(void); // COVERAGE_COST_SLOTS entries, or null
void coverage_counters(CoverageCounters *out);
// Frees the sites, their index and the RAM routines and zeroes their counters.
void coverage_free_records(void);
// Frees the cost table and zeroes the dropped-sample count.
void coverage_free_costs(void);
