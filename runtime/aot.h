// The compiled-body table: bodies of guest routines by 24-bit address (four per address,
// one per M/X width combination), guards for bodies that live in work RAM, the
// hand-off queries of the bridge and the coverage capture's fallback reason; and the
// registry of game variants that packages publish (at most 32 entries).
#pragma once
#include <stdint.h>

struct CpuState;

typedef int32_t (*AotBody)(CpuState *state);

struct AotEntry {
  uint32_t address;  // bank << 16 | address
  AotBody bodies[4]; // by (M << 1) | X
  uint8_t flag;
};

struct AotRamGuard {
  uint32_t address; // $7E0000-$7FFFFF
  uint32_t length;
  uint32_t fnv;     // FNV-1a-32 of the bytes as compiled
};

enum { PACKAGE_VARIANT_DESC_SIZE = 1696, VARIANT_MAX = 32, VARIANT_TEXT = 64 };

// The mod manager's fixed-layout description of a package's game variant; the fields
// read here come first.
struct PackageVariantDesc {
  char id[VARIANT_TEXT];
  char display_name[VARIANT_TEXT];
  char save_namespace[VARIANT_TEXT];
  char selector_group[VARIANT_TEXT];
  int32_t boot_poke_count;
  uint8_t rest[PACKAGE_VARIANT_DESC_SIZE - 4 * VARIANT_TEXT - 4];
};

struct PackageVariant {
  PackageVariantDesc desc;
  uint8_t builtin;
  char status[48];
  uint64_t checked;
};

// The title's tables (defined with the title; this title's are empty).
extern const AotEntry *g_title_aot_entries;
extern int32_t g_title_aot_count;
extern const AotRamGuard *g_title_aot_guards;
extern int32_t g_title_aot_guard_count;

void aot_register_table(void);
void aot_set_tables(const AotEntry *entries, int32_t count, const AotRamGuard *guards, int32_t guard_count);
int32_t aot_try_call(CpuState *state, uint32_t address, uint8_t call_kind);
bool aot_body_available(CpuState *state, uint32_t address);
uint8_t aot_entry_flag(uint32_t address);
const char *aot_policy_verdict(uint32_t address, uint32_t width_index);
int aot_ram_guard_check(CpuState *state, uint32_t address);
uint32_t aot_fnv1a(const uint8_t *bytes, uint32_t length);

PackageVariant *variant_register_package(const PackageVariantDesc *desc);
void variant_drop_packages(void);
int32_t variant_count(void);
PackageVariant *variant_find_builtin(const char *name);
PackageVariant *variant_selected(void);
