// The mods_* functions: thin forwarders to the catalog for the host, the feature and option
// queries for the title's plugins, and the engine's extension points, which nothing fills:
// no frame hook runs, no APU-port write is taken and the cart-RAM size stays 0.
#include "mods/interface.h"

#include <cstdio>
#include <string>
#include <vector>

#include "mods/catalog.h"
#include "mods/commit.h"
#include "mods/registry.h"

// Adapts the catalog to callers that use plain C types: bools become 1 or 0, null arguments become
// defaults or a 0 result, and texts are cut to the caller's buffer. The one value kept here is
// s_state_file, which waits for the next mods_open to hand it to the catalog; a catalog already
// open keeps its old path. The feature and option queries refuse until a catalog is loaded, then
// work on the selected version of the package.
static std::string s_state_file;

void mods_set_state_file(const char *path) { s_state_file = path ? path : ""; }

int32_t mods_open(const char *root, const char *title_id, const char *expected_sha256) {
  // Passing no error string loses nothing, since the catalog keeps the same text for
  // mods_last_error.
  bool opened = mods_catalog_open(root ? root : "mods", title_id ? title_id : "",
                                  expected_sha256 ? expected_sha256 : "", nullptr, s_state_file);
  return opened ? 1 : 0;
}

int32_t mods_commit(const char *rom_path) { return mods_commit_plan(rom_path ? rom_path : "", nullptr) ? 1 : 0; }

void mods_activate(void) { mods_activate_runtime(); }

const char *mods_last_error(void) { return mods_catalog().last_error.c_str(); }

// Reads the last resolution and not the published plan, so the conflicts behind a refused commit
// can be listed by counting index up from 0 until the result is 0. With size 8, "a.b/f: clash" is
// cut to "a.b/f: " and the terminator.
int32_t mods_conflict_text(uint32_t index, char *out, uint32_t size) {
  const std::vector<Conflict> &conflicts = mods_catalog().plan.conflicts;
  if (!out || size == 0 || index >= conflicts.size()) return 0;
  const Conflict &c = conflicts[index];
  std::string text = c.package_id + "/" + c.feature_id + ": " + c.message;
  if (!c.other_package_id.empty()) text += " (and " + c.other_package_id + "/" + c.other_feature_id + ")";
  snprintf(out, size, "%s", text.c_str());
  return 1;
}

// An unknown package or feature gives the same 0 as one that is off.
int32_t mods_feature_enabled(const char *package_id, const char *feature_id) {
  if (!package_id || !feature_id || !mods_catalog().loaded) return 0;
  const Package *p = mods_selected_package(package_id);
  const Feature *f = p ? mods_find_feature(p->features, feature_id) : nullptr;
  return f && mods_feature_effective(*p, *f) ? 1 : 0;
}

int32_t mods_option_value(const char *package_id, const char *feature_id, const char *option_id, char *out,
                          uint32_t size) {
  if (!package_id || !feature_id || !option_id || !out || size == 0 || !mods_catalog().loaded) return 0;
  const Package *p = mods_selected_package(package_id);
  if (!p || !mods_find_feature(p->features, feature_id)) return 0;
  const Option *o = mods_find_option(p->options, feature_id, option_id);
  if (!o) return 0;
  // Comes after the lookups on purpose: mods_feature_state may add an entry, and an unknown
  // feature or option has returned by now without leaving its name in the selection.
  const auto &values = mods_feature_state(*p, feature_id).values;
  auto stored = values.find(option_id);
  // A stored value wins even when it is empty; the default is used only when nothing is stored.
  std::snprintf(out, size, "%s", (stored != values.end() ? stored->second : o->default_value).c_str());
  return 1;
}

uint32_t mods_cart_ram_size(void) { return g_mods_cart_ram_size; }

int32_t mods_filter_apu_port_write(uint32_t, uint32_t) { return 0; }

void mods_run_frame_hooks(void) {}
