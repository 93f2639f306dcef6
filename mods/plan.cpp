// Resolution: every package in id order, its selected version, every feature in manifest
// order; an enabled feature is checked against the catalog target, its required resources
// and the plugin registry, and its plugin claims are collected by plugin id.
#include "mods/plan.h"

#include <map>

#include "mods/catalog.h"
#include "mods/registry.h"
#include "mods/resources.h"
#include "runtime/coverage.h"

// Decides which enabled features can run and gathers the plugin functions they bring.
// mods_resolve_plan starts with an empty plan and an empty claims map and passes both through
// resolve_feature for each feature, so a later feature sees what earlier ones claimed. A problem
// is added to the plan and the walk goes on, so one resolution can report several.
bool mods_feature_effective(const Package &package, const Feature &feature) {
  FeatureState &state = mods_feature_state(package, feature.id);
  // Without an explicit choice the state is rewritten on each call, so it follows the manifest's
  // current default.
  if (!state.is_explicit) state.enabled = feature.default_enabled;
  if (package.kind != 1) return state.enabled;
  coverage_set_mod_enabled(state.enabled ? 1 : 0);
  return coverage_enabled() != 0;
}

static bool supports_target(const Package &p, const ModCatalog &c) {
  for (const Target &t : p.targets)
    if (t.game_id == c.title_id && t.rom_sha256 == c.stock_sha256) return true;
  return false;
}

static void add(Plan &plan, const Package &p, const Feature &f, std::string key, std::string message) {
  plan.ok = false;
  plan.conflicts.push_back({p.id, f.id, "", "", std::move(key), std::move(message)});
}

static void resolve_feature(Plan &plan, std::map<std::string, ActivePlugin> &claims, const Package &p,
                            const Feature &f) {
  const ModCatalog &c = mods_catalog();
  if (!mods_feature_effective(p, f)) return;
  if (!supports_target(p, c)) {
    // The feature's resources and plugins are not looked at after this, so a wrong target gives a
    // single conflict.
    add(plan, p, f, "target:" + c.title_id, "This feature does not support the selected stock ROM.");
    return;
  }
  for (const Resource &r : p.resources) {
    if (r.feature != f.id || !r.required) continue;
    std::string status;
    if (!mods_resource_check(r, mods_resource_selected_path(p, f, r), &status))
      add(plan, p, f, "resource:" + r.id, status);
  }
  for (const std::string &plugin : f.plugins) {
    PluginFunction fn = mods_plugin_function(plugin);
    if (!fn) {
      add(plan, p, f, "plugin:" + plugin, "The executable does not provide this trusted plugin.");
      continue;
    }
    auto earlier = claims.find(plugin);
    if (earlier == claims.end()) {
      claims[plugin] = {plugin, p.id, f.id, fn};
      continue;
    }
    // The first claimant keeps the plugin and the clash is recorded from both sides. If A, B and C
    // claim one plugin, A is paired with B and with C, which makes four conflicts, and B is not
    // paired with C.
    const ActivePlugin &e = earlier->second;
    const char *message = "Two enabled features claim the same trusted plugin.";
    plan.ok = false;
    plan.conflicts.push_back({p.id, f.id, e.package_id, e.feature_id, "plugin:" + plugin, message});
    plan.conflicts.push_back({e.package_id, e.feature_id, p.id, f.id, "plugin:" + plugin, message});
  }
}

Plan mods_resolve_plan(void) {
  Plan plan;
  std::map<std::string, ActivePlugin> claims;
  for (const auto &[id, versions] : mods_catalog().packages) {
    const Package *p = mods_selected_package(id);
    if (!p) continue;
    mods_package_state(*p);
    for (const Feature &f : p->features) resolve_feature(plan, claims, *p, f);
  }
  // Claims are handed over even when ok is false, so a filled list does not mean the plan can be
  // used.
  for (auto &[id, claim] : claims) plan.plugins.push_back(std::move(claim));
  return plan;
}

void mods_plan_move_assign(Plan &target, Plan &source) {
  target.ok = source.ok;
  target.conflicts = std::move(source.conflicts);
  target.plugins = std::move(source.plugins);
  // A moved-from vector has no promised content, so this assignment is what makes source empty.
  source = Plan{};
}
