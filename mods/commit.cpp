// Commit, variant publication and activation. The commit checks everything that can refuse
// it (the ROM, conflicts, the MSU-1 pack, the environment) before it writes state.toml,
// and only a written state is published; VANTORIX_MSU1 is put back when the write fails.
#include "mods/commit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "mods/catalog.h"
#include "mods/registry.h"
#include "mods/resources.h"

// Turns the catalog's selection into effects outside it: an environment variable, the state file
// and records in the variant registry. mods_commit_plan resolves into c.plan and copies that to
// c.published once the state is written. mods_activate_runtime is a separate, later call that
// takes its plugins from c.published, so changes to the selection reach them only through another
// commit. Variants travel as fixed-size records, which mods_build_variant_desc fills from a
// package for mods_publish_variants.
static const char kMsuVariable[] = "VANTORIX_MSU1";

static bool fail(std::string *error, const std::string &text) {
  mods_catalog().last_error = text;
  if (error) *error = text;
  return false;
}

// The first passing MSU-1 pack folder of an enabled feature; false with the status text
// of the first pack resource that fails its check.
static bool choose_msu_pack(std::string &pack, std::string &failure) {
  pack.clear();
  for (const auto &[id, versions] : mods_catalog().packages) {
    const Package *p = mods_selected_package(id);
    if (!p) continue;
    for (const Feature &f : p->features) {
      if (!mods_feature_effective(*p, f)) continue;
      for (const Resource &r : p->resources) {
        if (r.feature != f.id || r.identity != "snes.msu1.pack") continue;
        std::string path = mods_resource_selected_path(*p, f, r);
        if (!mods_resource_check(r, path, &failure)) return false;
        // The first path wins, but the walk goes on so that each further enabled pack is checked
        // too. With packs in packages "a" and "b", the one in "a" is used, and a bad one in "b"
        // still refuses the commit. With no pack enabled the result is true and pack stays empty.
        if (pack.empty()) pack = path;
      }
    }
  }
  return true;
}

// No value and an empty value both remove the variable, so the same call serves to set, clear and
// restore it.
static bool set_msu_pack(const std::optional<std::string> &pack) {
  return pack && !pack->empty() ? setenv(kMsuVariable, pack->c_str(), 1) == 0 : unsetenv(kMsuVariable) == 0;
}

bool mods_commit_plan(const std::string &rom_path, std::string *error) {
  ModCatalog &c = mods_catalog();
  // With no catalog loaded there is nothing to commit, and that counts as success so that play can
  // go on.
  if (!c.loaded) return true;
  // An empty path skips the identity check alone; the rest of the commit still runs.
  if (!rom_path.empty()) {
    // A copier header is no part of the ROM's identity, whether the host keeps it for the
    // loader or drops it itself.
    std::string loaded, headerless, read_error;
    if (!mods_game_rom_sha256_hex(rom_path, loaded, headerless, &read_error)) return fail(error, read_error);
    // One matching digest is enough, that of the file as it stands or that without its header. An
    // empty headerless means there is no second digest to try.
    if (mods_string_differs(loaded, c.stock_sha256) && (headerless.empty() || mods_string_differs(headerless, c.stock_sha256)))
      return fail(error, "The selected ROM does not match this mod catalog target.");
  }
  // The selection may have changed since the last resolution. c.plan is replaced even when the
  // commit is then refused, so mods_conflict_text reports the current conflicts.
  Plan plan = mods_resolve_plan();
  mods_plan_move_assign(c.plan, plan);
  if (!c.plan.ok) return fail(error, "Resolve the highlighted mod conflicts before Play.");
  std::string pack, failure;
  if (!choose_msu_pack(pack, failure)) return fail(error, failure);
  const char *before = std::getenv(kMsuVariable);
  // Copied before the variable changes, because setenv and unsetenv may invalidate the pointer
  // getenv returned. An unset variable is kept as nullopt, which restores it as unset.
  std::optional<std::string> previous = before ? std::optional<std::string>(before) : std::nullopt;
  if (!set_msu_pack(pack))
    return fail(error, pack.empty() ? "cannot clear MSU-1 resource environment" : "cannot set MSU-1 resource environment");
  // The file comes after the environment because the variable can be put back if the write fails,
  // while a written state file would have no such way back.
  if (!mods_write_state()) {
    std::string text = c.last_error;
    set_msu_pack(previous);
    return fail(error, text);
  }
  c.published = c.plan;
  mods_publish_variants();
  c.last_error.clear();
  return true;
}

// Relies on the field being zeroed beforehand: at most size - 1 bytes are copied, so the last byte
// stays the terminator. A 10-byte text in an 8-byte field keeps 7 bytes.
static void copy_text(char *field, size_t size, const std::string &text) {
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Two digits make a byte, high one first: "a3" gives 10 * 16 + 3 = 163. A bad digit returns false
// with earlier bytes already written, so readers must go by the has_ flag and not by the bytes.
static bool decode_digest(const std::string &hex, uint8_t out[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; i++) {
    int value = 0;
    for (char ch : {hex[2 * i], hex[2 * i + 1]}) {
      int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
      if (d < 0) return false;
      value = value * 16 + d;
    }
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

void mods_build_variant_desc(const Package &package, const Variant &v, PackageVariantDesc &d) {
  // Needed by copy_text, and it leaves every has_ flag at 0 unless a digest below decodes.
  std::memset(&d, 0, sizeof d);
  copy_text(d.id, sizeof d.id, v.id);
  copy_text(d.display_name, sizeof d.display_name, v.display_name);
  copy_text(d.module, sizeof d.module, v.module);
  copy_text(d.save_namespace, sizeof d.save_namespace, v.save_namespace);
  copy_text(d.selector_group, sizeof d.selector_group, v.selector_group);
  copy_text(d.package_id, sizeof d.package_id, package.id);
  copy_text(d.feature_id, sizeof d.feature_id, v.feature);
  copy_text(d.source_rom, sizeof d.source_rom, v.source_rom);
  d.selector_order = static_cast<int32_t>(v.selector_order);
  d.has_selector_wram = v.has_selector_wram ? 1 : 0;
  d.selector_wram_address = v.selector_wram_address;
  d.selector_wram_value = v.selector_wram_value;
  d.boot_entry = v.boot_entry;
  if (!v.source_rom.empty())
    if (const Resource *r = mods_find_resource(package.resources, v.feature, v.source_rom))
      d.has_source_rom_sha256 = decode_digest(r->sha256, d.source_rom_sha256) ? 1 : 0;
  if (!v.patch.empty()) {
    // The id counts only within the variant's own feature, and the last match is used. Without a
    // match the patch path stays empty.
    const Patch *patch = nullptr;
    for (const Patch &p : package.patches)
      if (p.feature == v.feature && p.id == v.patch) patch = &p;
    if (patch) {
      std::string path = (std::filesystem::path(package.directory) / patch->file).string();
      copy_text(d.patch_path, sizeof d.patch_path, path);
      d.has_patch_target_sha256 = decode_digest(patch->target_sha256, d.patch_target_sha256) ? 1 : 0;
    }
  }
  // Pokes past the record's limit are left out, and the count tells how many were stored.
  size_t count = std::min<size_t>(v.boot_pokes.size(), VARIANT_BOOT_POKES);
  for (size_t i = 0; i < count; i++) d.boot_pokes[i] = {v.boot_pokes[i].address, v.boot_pokes[i].value};
  d.boot_poke_count = static_cast<int32_t>(count);
}

void mods_publish_variants(void) {
  // Dropping first means that variants of a version no longer selected do not linger. Those of the
  // selected version are registered whether or not their feature is on.
  variant_drop_packages();
  for (const auto &[id, versions] : mods_catalog().packages) {
    const Package *p = mods_selected_package(id);
    if (!p) continue;
    for (const Variant &v : p->variants) {
      PackageVariantDesc desc;
      mods_build_variant_desc(*p, v, desc);
      variant_register_package(&desc);
    }
  }
}

void mods_activate_runtime(void) {
  ModCatalog &c = mods_catalog();
  if (!c.loaded) return;
  // Cleared before the hooks and plugins run, so a size that one of them sets is kept.
  g_mods_cart_ram_size = 0;
  // Copies: a hook or a plugin may register or commit while the lists are walked.
  const std::vector<PluginFunction> hooks = mods_reset_hooks();
  const std::vector<ActivePlugin> plugins = c.published.plugins;
  for (PluginFunction hook : hooks)
    if (hook) hook();
  for (const ActivePlugin &plugin : plugins)
    if (plugin.fn) plugin.fn();
}
