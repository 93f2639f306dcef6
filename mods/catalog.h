// The mod catalog: one per process, created on first use through mods_catalog(). It holds
// the catalog target (title id and stock SHA-256), every package version the scan read
// plus the built-in coverage package, the player's selection, the working plan and the
// last committed one. Every entry point asks for `loaded` before it reads anything else.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "mods/manifest.h"
#include "mods/plan.h"
#include "mods/state_file.h"

struct ModCatalog {
  std::string root, title_id, stock_sha256;
  std::string state_file; // the selection's file: root/state.toml unless the host names another
  std::map<std::string, std::map<std::string, Package>> packages; // id -> version -> package
  ModSelection selection;                                         // states and shared_paths
  Plan plan;      // the last resolution
  Plan published; // the last successful commit; activation runs its plugins
  std::string last_error;
  bool loaded = false;
};

extern const char *const MODS_COVERAGE_PACKAGE; // "vantorix.diagnostics.coverage"

ModCatalog &mods_catalog(void);
// Opens the catalog under root; the selection is read from state_file (empty: root/state.toml).
bool mods_catalog_open(const std::string &root, const std::string &title_id, const std::string &stock_sha256,
                       std::string *error, const std::string &state_file = "");
bool mods_scan_packages(std::string *error);
// The selected version of a package: the one the state names when it is installed, else
// the newest installed one; null when the package has none.
const Package *mods_selected_package(const std::string &package_id);
// Versions compare part by part between dots: numbers by value (1.10.0 is newer than
// 1.9.0), other parts byte-wise, a number older than any other part, and a version with
// more parts is newer; versions equal so far go by their texts. A total order: < 0, 0, > 0.
int mods_compare_versions(std::string_view a, std::string_view b);
// The package's state (given the package's version when it has none) and a feature's.
PackageState &mods_package_state(const Package &package);
FeatureState &mods_feature_state(const Package &package, const std::string &feature_id);
bool mods_string_differs(std::string_view a, std::string_view b);
// Writes the selection to its file; false with the reason in last_error.
bool mods_write_state(void);
