// A resolution of the catalog against the catalog target: the features that are on, the
// trusted plugins they claim (in plugin-id order) and the conflicts that stand in the way
// of play. Resolution never fails; every problem is a Conflict and clears ok. It also
// completes the selection: every package gets its version and every feature of a
// selected package its effective on/off state.
#pragma once
#include <string>
#include <vector>

#include "mods/interface.h"

struct Package;
struct Feature;

struct Conflict {
  std::string package_id, feature_id, other_package_id, other_feature_id;
  std::string key; // "target:<title>", "resource:<id>" or "plugin:<id>"
  std::string message;
};

struct ActivePlugin {
  std::string plugin_id, package_id, feature_id;
  PluginFunction fn = nullptr;
};

struct Plan {
  bool ok = true;
  std::vector<Conflict> conflicts;
  std::vector<ActivePlugin> plugins;
};

Plan mods_resolve_plan(void);
// Replaces target's three fields with source's and leaves source empty (ok, no entries).
void mods_plan_move_assign(Plan &target, Plan &source);
// Whether a feature of a selected package is on: the stored value when the state file
// gave one, else its default (stored as the state's value). For the engine-owned coverage
// package the coverage module is told and its verdict counts.
bool mods_feature_effective(const Package &package, const Feature &feature);
