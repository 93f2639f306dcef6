// The capture switch, the site records with their open-addressed index, the work-RAM
// routine records and the instruction cost table. Sites are kept in order of first
// sighting (growing from 256 records by doubling to 65536); the index maps a site tuple to
// record number + 1. The cost table is allocated once per session and never grows, so
// recording a cost is a bounded probe with no allocation.
#include "runtime/coverage.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/coverage_files.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"

// Decides whether capture is on, then counts interpreted control transfers and instruction costs
// in memory. Changing a switch input reruns coverage_resolve_enabled, and the recorders ask
// coverage_enabled first, which resolves on first use. A site event finds or creates its record,
// updates the counts, may sample code in work RAM, and sends a journal row the first time that
// event type is seen at the site. The accessors hand out the live arrays rather than copies.
int g_coverage_enabled;
static bool s_resolved;
// A negative value means the source gave no answer, while 0 is an explicit off that still
// overrides the mod flag and the title default.
static int s_config = -1;
static int s_launch = -1;
static int s_mod;
static int s_title_default;
static const char *s_label = "default";
static CoverageFlushHook s_flush_hook;
static CoverageReasonProvider s_reason_provider;
static uint64_t s_sequence;

static CoverageSite *s_sites;
static int32_t s_site_count, s_site_capacity;
static uint32_t *s_index;
static CoverageRamRoutine s_routines[COVERAGE_MAX_RAM_ROUTINES];
static int32_t s_routine_count;
static CoverageCost *s_costs;
static CoverageCounters s_counters;

// The environment's boolean: 1 on, 0 off, -1 none or not a known word.
static int env_boolean(void) {
  const char *v = getenv("VANTORIX_TIER2_CAPTURE");
  // An empty first variable counts as unset and lets the second one speak, but a non-empty one
  // hides the second even when its word is unknown.
  if (!v || !*v) v = getenv("VANTORIX_TIER2");
  // Seven characters plus the terminator fill the lower buffer, so longer values are dropped here,
  // before the copy and without a message.
  if (!v || !*v || strlen(v) > 7) return -1;
  char lower[8];
  size_t n = strlen(v);
  for (size_t i = 0; i <= n; i++) lower[i] = (char)tolower((unsigned char)v[i]);
  static const char *const on[] = {"1", "true", "yes", "on"}, *const off[] = {"0", "false", "no", "off"};
  for (int i = 0; i < 4; i++) {
    if (strcmp(lower, on[i]) == 0) return 1;
    if (strcmp(lower, off[i]) == 0) return 0;
  }
  fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", lower);
  return -1;
}

// Applies the inputs from weakest to strongest: mod flag or title default, then configuration,
// then the journal variable, which can only switch capture on, then the environment boolean, which
// makes the journal variable irrelevant, and last the launch option. With configuration 0, the mod
// flag set and nothing else given, capture is off and the label is "config".
void coverage_resolve_enabled(void) {
  const char *label = s_config >= 0 ? "config" : s_mod ? "mod" : "default";
  int on;
  int env = env_boolean();
  if (env >= 0) {
    on = env;
    label = "environment";
  } else {
    on = s_config >= 0 ? s_config != 0 : (s_mod || s_title_default);
    const char *journal = getenv("VANTORIX_TIER2_JOURNAL");
    if (journal && *journal && strcmp(journal, "0") != 0) {
      on = 1;
      label = "journal environment";
    }
  }
  if (s_launch >= 0) {
    on = s_launch != 0;
    label = "launch";
  }
  // The flush runs while g_coverage_enabled is still set, because a checkpoint made by the hook
  // would return at once after the switch is cleared.
  if (g_coverage_enabled && !on) {
    if (s_flush_hook) s_flush_hook();
    coverage_flush_journal();
  }
  if (on && coverage_prepared_while_disabled()) coverage_forget_preparation();
  g_coverage_enabled = on;
  s_label = label;
  s_resolved = true;
}

void coverage_set_mod_enabled(int flag) {
  s_mod = flag != 0;
  coverage_resolve_enabled();
}

int coverage_enabled(void) {
  if (!s_resolved) coverage_resolve_enabled();
  return g_coverage_enabled;
}

void coverage_configure(int, int config_value, int launch_override) {
  s_config = config_value < 0 ? -1 : config_value;
  s_launch = launch_override < 0 ? -1 : launch_override;
  coverage_resolve_enabled();
}

void coverage_set_descriptor_default(int flag) {
  s_title_default = flag != 0;
  coverage_resolve_enabled();
}

void coverage_set_flush_hook(CoverageFlushHook hook) { s_flush_hook = hook; }
void coverage_set_reason_provider(CoverageReasonProvider provider) { s_reason_provider = provider; }
const char *coverage_source_label(void) { return s_label; }

// The returned pointer is kept in the site record and read again at export, so a provider's string
// must stay valid as long as the records do.
const char *coverage_fallback_reason(uint32_t address, uint8_t entry_mode) {
  const char *reason = s_reason_provider ? s_reason_provider(address, entry_mode) : nullptr;
  return reason ? reason : "exact_entry_unavailable";
}

uint64_t coverage_next_sequence(void) { return ++s_sequence; }
uint64_t coverage_sequence(void) { return s_sequence; }

// The mask keeps 17 bits and the kind touches only the low 8, so the result stays below
// COVERAGE_INDEX_SLOTS. Site and target 0x8000 with mode 3 and kind 1 give 0x8300 ^ 0x8000 =
// 0x300, then slot 0x301.
static uint32_t index_slot(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind) {
  return ((site ^ ((uint32_t)mode << 8) ^ (target * 96689u)) & 0x1FFFF) ^ kind;
}

// Record number of the tuple, created when new; -1 without room.
static int32_t find_or_create(uint32_t site, uint32_t target, uint8_t mode, uint8_t kind) {
  // The zeros from calloc mark free slots, which is why record 0 has to be entered as 1.
  if (!s_index) {
    s_index = (uint32_t *)calloc(COVERAGE_INDEX_SLOTS, sizeof *s_index);
    if (!s_index) {
      s_counters.overflowed_tuples++;
      return -1;
    }
  }
  uint32_t slot = index_slot(site, target, mode, kind);
  // Linear probing may treat the first free slot as proof that the tuple is new, because entries
  // are never removed one by one. With at most 65536 records in 131072 slots, half the index stays
  // free.
  for (uint32_t probes = 0; probes < COVERAGE_INDEX_SLOTS; probes++, slot = (slot + 1) % COVERAGE_INDEX_SLOTS) {
    uint32_t entry = s_index[slot];
    if (entry) {
      const CoverageSite *r = &s_sites[entry - 1];
      if (r->site_pc == site && r->target_pc == target && r->entry_mode == mode && r->kind == kind) return (int32_t)entry - 1;
      continue;
    }
    // Room is made only once the tuple is known to be new, so a full table still finds its old
    // sites. A refused tuple leaves no index entry and is counted again at each attempt. Growing
    // may move the records, so pointers into s_sites do not survive this call.
    if (s_site_count == s_site_capacity) {
      int32_t grown = s_site_capacity ? s_site_capacity * 2 : 256;
      CoverageSite *more = s_site_capacity >= COVERAGE_MAX_SITES
                               ? nullptr
                               : (CoverageSite *)realloc(s_sites, (size_t)grown * sizeof *more);
      if (!more) {
        s_counters.overflowed_tuples++;
        return -1;
      }
      s_sites = more;
      s_site_capacity = grown;
    }
    CoverageSite *r = &s_sites[s_site_count];
    memset(r, 0, sizeof *r);
    r->site_pc = site;
    r->target_pc = target;
    r->entry_mode = mode;
    r->kind = kind;
    r->fallback_reason = coverage_fallback_reason(target, mode);
    r->first_frame = r->last_frame = (int32_t)g_frame_counter;
    s_index[slot] = (uint32_t)++s_site_count;
    s_counters.distinct_sites = s_site_count;
    return s_site_count - 1;
  }
  s_counters.overflowed_tuples++;
  return -1;
}

// A negative pending marks a transfer that has started but not ended; coverage_record_site takes
// it back when the outcome arrives. Bit 0 of reported_bits limits the pending state to one journal
// row per site.
int32_t coverage_site_lookup(uint32_t site_pc, uint32_t target_pc, uint8_t entry_mode, uint8_t kind, int pending) {
  if (!coverage_enabled()) return -1;
  int32_t n = find_or_create(site_pc, target_pc, entry_mode, kind);
  if (n >= 0 && pending < 0) {
    CoverageSite *r = &s_sites[n];
    r->pending_hits++;
    if (!(r->reported_bits & 1)) {
      r->reported_bits |= 1;
      coverage_write_journal_row(r);
    }
  }
  return n;
}

static uint32_t fnv1a(const uint8_t *bytes, size_t n) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < n; i++) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

static void read_code(uint32_t target, uint8_t *out) {
  for (uint32_t i = 0; i < COVERAGE_RAM_BYTES; i++) {
    // Addresses wrap at 24 bits, so a routine near 0xFFFFFF continues at 0.
    uint32_t a = (target + i) & 0xFFFFFF;
    out[i] = cpu_peek8(a);
  }
}

static void track_ram_routine(uint32_t site, uint32_t target, uint8_t mode) {
  for (int32_t i = 0; i < s_routine_count; i++) {
    CoverageRamRoutine *r = &s_routines[i];
    if (r->entry_pc != target || r->entry_mode != mode) continue;
    // Rehashing 512 bytes on each run would be costly, so the code is compared on hits 1 to 63 and
    // then when the count is a multiple of 256. One mismatch with the first snapshot sets the flag
    // for good and ends the checks; the stored bytes stay those of the first run.
    if (!r->nondeterministic && (r->hits < 64 || r->hits % 256 == 0)) {
      uint8_t now[COVERAGE_RAM_BYTES];
      read_code(target, now);
      if (fnv1a(now, sizeof now) != r->hash) r->nondeterministic = 1;
    }
    r->hits++;
    return;
  }
  if (s_routine_count >= COVERAGE_MAX_RAM_ROUTINES) {
    s_counters.ram_routines_overflow++;
    return;
  }
  CoverageRamRoutine *r = &s_routines[s_routine_count++];
  memset(r, 0, sizeof *r);
  r->entry_pc = target;
  r->first_caller = site;
  r->entry_mode = mode;
  r->hits = 1;
  r->first_frame = (int32_t)g_frame_counter;
  read_code(target, r->bytes);
  r->hash = fnv1a(r->bytes, sizeof r->bytes);
}

// An observed event leaves pending_hits alone, while the other types end a pending transfer.
// Counts, sequence and frame are updated before the journal call so that the row shows this event
// included.
void coverage_record_site(uint32_t site_pc, uint32_t target_pc, uint8_t entry_mode, uint8_t kind, int type) {
  if (!coverage_enabled()) return;
  int32_t n = find_or_create(site_pc, target_pc, entry_mode, kind);
  if (n < 0) return;
  CoverageSite *r = &s_sites[n];
  if (type == COV_EVENT_OBSERVED) {
    r->observed_hits++;
  } else {
    // An outcome can arrive without an earlier pending lookup, and the unsigned count would wrap
    // below zero.
    if (r->pending_hits > 0) r->pending_hits--;
    if (type == COV_EVENT_COMPLETED) r->completed_hits++;
    else if (type == COV_EVENT_YIELDED) r->yielded_hits++;
    else r->bail_hits++;
  }
  r->sequence = coverage_next_sequence();
  r->last_frame = (int32_t)g_frame_counter;
  if (target_pc >= 0x7E0000 && target_pc <= 0x7FFFFF) track_ram_routine(site_pc, target_pc, entry_mode);
  // Bit 0 belongs to the pending row, so event types start one higher: completed, type 1, uses 1
  // << 2 = 4.
  uint32_t bit = 1u << ((type & 31) + 1);
  if (!(r->reported_bits & bit)) {
    r->reported_bits |= bit;
    coverage_write_journal_row(r);
  }
}

// Hashes the key and tries 32 consecutive slots, wrapping at the end of the table. On processor 0
// without emulation, pc 0x8000 with mx 3 starts at slot 32768 + 51 = 32819. If other keys hold all
// 32, the sample is only counted as dropped.
void coverage_record_cost(uint8_t processor, uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles) {
  if (!coverage_enabled()) return;
  if (!s_costs) {
    s_costs = (CoverageCost *)calloc(COVERAGE_COST_SLOTS, sizeof *s_costs);
    if (!s_costs) {
      s_counters.dropped_cost_samples++;
      return;
    }
  }
  uint32_t h = pc * 96689u + mx * 17u + processor * 97u + emulation;
  for (uint32_t i = 0; i < COVERAGE_COST_PROBES; i++) {
    CoverageCost *c = &s_costs[(h + i) & (COVERAGE_COST_SLOTS - 1)];
    if (!c->used) {
      c->used = 1;
      c->pc = pc;
      c->mx = mx;
      c->emulation = emulation;
      c->processor = processor;
    } else if (c->pc != pc || c->mx != mx || c->emulation != emulation || c->processor != processor) {
      continue;
    }
    c->instructions++;
    c->cycles += cycles;
    return;
  }
  s_counters.dropped_cost_samples++;
}

void coverage_record_cost_cpu(uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles) {
  coverage_record_cost(0, pc, mx, emulation, cycles);
}

// The pointer is valid until the next new site, which may move the array, or until
// coverage_free_records; it is null with a count of 0 before the first site.
const CoverageSite *coverage_sites(int32_t *count) {
  *count = s_site_count;
  return s_sites;
}

const CoverageRamRoutine *coverage_ram_routines(int32_t *count) {
  *count = s_routine_count;
  return s_routines;
}

const CoverageCost *coverage_cost_table(void) { return s_costs; }
void coverage_counters(CoverageCounters *out) { *out = s_counters; }

// The cost table and its dropped count are left alone, since coverage_begin_session clears those.
// Routine slots need no wiping because track_ram_routine zeroes each one as it takes it.
void coverage_free_records(void) {
  free(s_sites);
  free(s_index);
  s_sites = nullptr;
  s_index = nullptr;
  s_site_count = s_site_capacity = 0;
  s_routine_count = 0;
  s_counters.distinct_sites = 0;
  s_counters.overflowed_tuples = 0;
  s_counters.ram_routines_overflow = 0;
  s_counters.total_tier_hits = 0;
}

void coverage_free_costs(void) {
  free(s_costs);
  s_costs = nullptr;
  s_counters.dropped_cost_samples = 0;
}
