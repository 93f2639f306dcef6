// Compiled-body lookup and the variant registry. Lookups binary-search the sorted entry
// table and, for $8000-$FFFF of banks with bit 6 clear, try the FastROM/SlowROM mirror
// when both banks map the same ROM byte. A work-RAM body runs only while its guard's
// FNV-1a-32 still matches the live bytes; refusals are counted and reported at powers
// of two. An empty table sends every call to the interpreter.
#include "runtime/aot.h"

#include <stdio.h>
#include <string.h>

#include "console/cart.h"
#include "console/snes.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

// Decides whether a compiled body may stand in for the interpreter at a guest address, and
// separately keeps the list of package variants. aot_set_tables must install the tables before a
// lookup can hit; they are borrowed, not copied, so they must stay alive and in ascending address
// order. aot_try_call and aot_body_available share usable, so both apply the same width, mirror
// and guard tests. aot_entry_flag and aot_policy_verdict look through any_entry instead and leave
// the refusal counts alone.
const AotEntry *g_title_aot_entries;
int32_t g_title_aot_count;
const AotRamGuard *g_title_aot_guards;
int32_t g_title_aot_guard_count;

static const AotEntry *s_entries;
static int32_t s_count;
static const AotRamGuard *s_guards;
static int32_t s_guard_count;

struct GuardMiss {
  uint32_t address;
  uint64_t count;
};
static GuardMiss s_misses[32];
static int s_miss_count;

// A null table gets a count of 0, whatever count was passed, so the searches never touch it.
// Clearing the refusal counts makes the first refusal under the new tables print again.
void aot_set_tables(const AotEntry *entries, int32_t count, const AotRamGuard *guards, int32_t guard_count) {
  s_entries = entries;
  s_count = entries ? count : 0;
  s_guards = guards;
  s_guard_count = guards ? guard_count : 0;
  s_miss_count = 0;
}

void aot_register_table(void) {
  aot_set_tables(g_title_aot_entries, g_title_aot_count, g_title_aot_guards, g_title_aot_guard_count);
}

// Zero bytes hash to the start value 0x811C9DC5. guard_hash and aot_policy_verdict repeat this
// same fold over guest memory, so the three must change together.
uint32_t aot_fnv1a(const uint8_t *bytes, uint32_t length) {
  uint32_t h = 0x811C9DC5u;
  for (uint32_t i = 0; i < length; i++) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

// Compares the low 24 bits only, so the table must be sorted by those. With $008000, $008100 and
// $00C000, a search for $00C000 probes index 1, then 2. An empty table starts with hi at -1 and
// skips the loop.
static const AotEntry *find_exact(uint32_t address) {
  int32_t lo = 0, hi = s_count - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    uint32_t a = s_entries[mid].address & 0xFFFFFF;
    if (a == address) return &s_entries[mid];
    if (a < address) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

// Compares ROM pointers, not just bank numbers, because a cartridge may map different bytes at
// $00:8000 and $80:8000. The bit 6 test also keeps work RAM banks $7E and $7F from having a
// mirror.
static bool has_mirror(uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t off = (uint16_t)address;
  if ((bank & 0x40) || off < 0x8000 || !g_snes || !g_snes->cart) return false;
  const uint8_t *p = cart_rom_ptr(g_snes->cart, bank, off);
  return p && p == cart_rom_ptr(g_snes->cart, bank ^ 0x80, off);
}

static const AotRamGuard *find_guard(uint32_t address) {
  int32_t lo = 0, hi = s_guard_count - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    uint32_t a = s_guards[mid].address;
    if (a == address) return &s_guards[mid];
    if (a < address) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

// The offset wraps inside the bank: a guard at $7EFFFE of length 4 covers $FFFE, $FFFF, $0000 and
// $0001 of bank $7E.
static uint32_t guard_hash(const AotRamGuard *g) {
  uint32_t h = 0x811C9DC5u;
  uint32_t bank = g->address & 0xFF0000;
  for (uint32_t i = 0; i < g->length; i++)
    h = (h ^ cpu_peek8(bank | ((g->address + i) & 0xFFFF))) * 16777619u;
  return h;
}

static uint64_t count_miss(uint32_t address) {
  for (int i = 0; i < s_miss_count; i++)
    if (s_misses[i].address == address) return ++s_misses[i].count;
  if (s_miss_count < 32) {
    s_misses[s_miss_count] = {address, 1};
    return s_misses[s_miss_count++].count;
  }
  return ++s_misses[0].count;
}

// Returns 0 when the body may run and 1 when it must not. Addresses outside work RAM pass without
// a guard; inside it a missing guard refuses just as a changed hash does.
int aot_ram_guard_check(CpuState *state, uint32_t address) {
  (void)state;
  address &= 0xFFFFFF;
  if (address < 0x7E0000 || address > 0x7FFFFF) return 0;
  const AotRamGuard *g = find_guard(address);
  uint32_t got = 0;
  if (g) {
    got = guard_hash(g);
    if (got == g->fnv) return 0;
  }
  uint64_t n = count_miss(address);
  // True for counts 1, 2, 4, 8 and so on, so a body refused on every call does not flood stderr; 6
  // & 5 is 4, so the sixth refusal is silent.
  if ((n & (n - 1)) == 0) {
    if (g)
      fprintf(stderr, "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got %08X); running interpreter floor [x%llu]\n",
              address, g->fnv, got, (unsigned long long)n);
    else
      fprintf(stderr, "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running interpreter floor [x%llu]\n",
              address, (unsigned long long)n);
    fflush(stderr);
  }
  return 1;
}

static inline uint32_t width_index(const CpuState *st) { return (uint32_t)((st->m & 1) << 1 | (st->x_flag & 1)); }

// The entry whose body would run now for the state, direct or through the ROM mirror.
static const AotEntry *usable(CpuState *st, uint32_t address) {
  if (s_count <= 0) return nullptr;
  address &= 0xFFFFFF;
  uint32_t w = width_index(st);
  const AotEntry *e = find_exact(address);
  if (e && e->bodies[w] && aot_ram_guard_check(st, address) == 0) return e;
  // Also reached when the direct entry exists but has no body for this width, so the mirror's
  // entry can still supply one.
  if (has_mirror(address)) {
    uint32_t m = address ^ 0x800000;
    e = find_exact(m);
    if (e && e->bodies[w] && aot_ram_guard_check(st, m) == 0) return e;
  }
  return nullptr;
}

int32_t aot_try_call(CpuState *state, uint32_t address, uint8_t call_kind) {
  const AotEntry *e = usable(state, address);
  if (!e) return 0;
  // Set only once a body is found; on the 0 return the state is left as it was.
  state->call_kind = call_kind;
  return e->bodies[width_index(state)](state);
}

// Not a silent query: a guard refusal met here is counted and may be printed, as in a real call.
bool aot_body_available(CpuState *state, uint32_t address) { return usable(state, address) != nullptr; }

// Ignores widths and guards, and tries the mirror only if the address itself has no entry, unlike
// usable.
static const AotEntry *any_entry(uint32_t address) {
  if (s_count <= 0) return nullptr;
  address &= 0xFFFFFF;
  const AotEntry *e = find_exact(address);
  if (!e && has_mirror(address)) e = find_exact(address ^ 0x800000);
  return e;
}

uint8_t aot_entry_flag(uint32_t address) {
  const AotEntry *e = any_entry(address);
  return e ? e->flag : 0;
}

const char *aot_policy_verdict(uint32_t address, uint32_t width) {
  address &= 0xFFFFFF;
  const AotEntry *e = any_entry(address);
  if (!e) return "missing_entry";
  if (!e->bodies[width & 3]) return "missing_exact_variant";
  if (address < 0x7E0000 || address > 0x7FFFFF) return "compiled_entry_available_check_policy";
  const AotRamGuard *g = find_guard(address);
  if (!g) return "ram_guard_missing";
  uint32_t h = 0x811C9DC5u;
  for (uint32_t i = 0; i < g->length; i++) {
    uint32_t a = (g->address & 0xFF0000) | ((g->address + i) & 0xFFFF);
    // g_ram starts at $7E0000, so $7F0010 reads index 0x10010.
    h = (h ^ g_ram[a - 0x7E0000]) * 16777619u;
  }
  if (h != g->fnv) return "ram_guard_mismatch";
  return "compiled_entry_available_check_policy";
}

static PackageVariant s_variants[VARIANT_MAX];
static int32_t s_variant_count;

int32_t variant_count(void) { return s_variant_count; }

static void fill_empty(char *field, const char *id) {
  if (field[0]) return;
  snprintf(field, VARIANT_TEXT, "%.63s", id);
}

// Registering an id again reuses its slot, replacing the description and resetting the status, so
// the count does not grow. The result points into the registry, and variant_drop_packages may
// later move another variant into that slot.
PackageVariant *variant_register_package(const PackageVariantDesc *desc) {
  if (!desc || !desc->id[0]) return nullptr;
  char id[VARIANT_TEXT];
  // Cut to 63 characters before the search, so a longer id still matches the cut form stored
  // earlier.
  snprintf(id, sizeof id, "%.63s", desc->id);
  PackageVariant *slot = nullptr;
  for (int32_t i = 0; i < s_variant_count; i++) {
    if (strncmp(s_variants[i].desc.id, id, VARIANT_TEXT) != 0) continue;
    if (s_variants[i].builtin) {
      fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n", id);
      return nullptr;
    }
    slot = &s_variants[i];
    break;
  }
  if (!slot) {
    if (s_variant_count >= VARIANT_MAX) {
      fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", (unsigned)VARIANT_MAX, id);
      return nullptr;
    }
    slot = &s_variants[s_variant_count++];
  }
  memset(slot, 0, sizeof *slot);
  memcpy(&slot->desc, desc, sizeof slot->desc);
  slot->desc.id[VARIANT_TEXT - 1] = 0;
  fill_empty(slot->desc.display_name, id);
  fill_empty(slot->desc.save_namespace, id);
  if (!slot->desc.selector_group[0]) snprintf(slot->desc.selector_group, VARIANT_TEXT, "default");
  // Keeps the count within the boot_pokes array, which has 8 places.
  if (slot->desc.boot_poke_count > 8) slot->desc.boot_poke_count = 8;
  slot->builtin = 0;
  snprintf(slot->status, sizeof slot->status, "not yet checked");
  slot->checked = 0;
  return slot;
}

// Packs the built-in variants to the front in their order. kept never passes i, so no unvisited
// slot is overwritten: package, built-in, package leaves the built-in in slot 0 and a count of 1.
void variant_drop_packages(void) {
  int32_t kept = 0;
  for (int32_t i = 0; i < s_variant_count; i++)
    if (s_variants[i].builtin) s_variants[kept++] = s_variants[i];
  s_variant_count = kept;
}

PackageVariant *variant_find_builtin(const char *) { return nullptr; }
PackageVariant *variant_selected(void) { return nullptr; }
