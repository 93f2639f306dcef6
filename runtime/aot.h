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

enum { PACKAGE_VARIANT_DESC_SIZE = 1696, VARIANT_MAX = 32, VARIANT_TEXT = 64, VARIANT_BOOT_POKES = 8 };

struct PackageVariantBootPoke {
  uint32_t address; // 24-bit bus address
  uint8_t value;
};

// The mod manager's fixed-layout description of a package's game variant, built zeroed;
// texts are NUL-terminated and cut to their field less one byte.
struct PackageVariantDesc {
  char id[VARIANT_TEXT];
  char display_name[VARIANT_TEXT];
  char module[VARIANT_TEXT];
  char save_namespace[VARIANT_TEXT];
  char selector_group[VARIANT_TEXT];
  int32_t selector_order;
  int32_t has_selector_wram;
  uint32_t selector_wram_address;
  uint8_t selector_wram_value;
  char package_id[VARIANT_TEXT];
  char feature_id[VARIANT_TEXT];
  char source_rom[VARIANT_TEXT];
  uint8_t source_rom_sha256[32];
  int32_t has_source_rom_sha256;
  char patch_path[1024];
  uint8_t patch_target_sha256[32];
  int32_t has_patch_target_sha256;
  PackageVariantBootPoke boot_pokes[VARIANT_BOOT_POKES];
  int32_t boot_poke_count;
  uint32_t boot_entry;
};
static_assert(sizeof(PackageVariantDesc) == PACKAGE_VARIANT_DESC_SIZE, "the variant record's layout is fixed");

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
