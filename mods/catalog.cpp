// The catalog's open sequence (target check, package scan, state read, resolution, variant
// publication) and the lookups the rest of the manager shares: the selected version of a
// package, the state entries of a package and a feature, and the version order.
#include "mods/catalog.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "mods/commit.h"
#include "mods/dialect.h"

namespace fs = std::filesystem;

// Every function here works on the single object behind mods_catalog(), so the scan, the state
// read and the lookups share its root, packages and selection. mods_catalog_open is the entry
// point and its order matters: the target must be set before the scan, which copies it into the
// built-in package, and the packages must be there before the state read, which calls back into
// feature_declaring. A package is looked up by id and then by version, and mods_selected_package
// makes the choice of version for all the other lookups. Failures of the open and the scan pass
// through fail(), which keeps the text in last_error.
const char *const MODS_COVERAGE_PACKAGE = "vantorix.diagnostics.coverage";

// The object is built on the first call, so static initialisers elsewhere can already use it.
// mods_catalog_open assigns over it and never replaces it, so the reference stays good for the
// life of the process.
ModCatalog &mods_catalog(void) {
  static ModCatalog catalog;
  return catalog;
}

// The open and mods_write_state both take the path from here, so the selection goes back to the
// file it was read from.
static std::string state_path(const ModCatalog &c) {
  return c.state_file.empty() ? (fs::path(c.root) / "state.toml").string() : c.state_file;
}

static bool fail(std::string *error, const std::string &text) {
  mods_catalog().last_error = text;
  if (error) *error = text;
  return false;
}

// Made in memory from the open target, which is why title_id and stock_sha256 must be set before a
// scan. No directory is assigned, as no folder stands behind it.
static Package coverage_package(const ModCatalog &c) {
  Package p;
  p.kind = 1;
  p.format_version = 1;
  p.id = MODS_COVERAGE_PACKAGE;
  p.version = "1.0.0";
  p.name = "Developer diagnostics";
  p.author = "vantorix";
  p.description = "Local diagnostics shared by every SNES game.";
  p.targets.push_back({c.title_id, c.stock_sha256});
  Feature f;
  f.id = "capture";
  f.name = "Coverage Capture";
  f.group = "Developer";
  f.description = "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically "
                  "during play and on exit.";
  p.features.push_back(f);
  return p;
}

// The sub-directories of dir in listing order (links to directories count); false with
// the reason in failure when dir cannot be listed.
static bool subdirectories(const fs::path &dir, std::vector<fs::path> &out, std::string &failure) {
  out.clear();
  std::error_code ec;
  // An error on opening or stepping ends the loop with ec set instead of throwing; out may then
  // hold part of the listing.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code, so that an entry whose type cannot be read is skipped without ending the
    // whole listing.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) out.push_back(it->path());
  }
  if (ec) failure = "cannot scan mods directory: " + ec.message();
  return !ec;
}

// Reads one version directory's manifest.toml when it has one; false with the reason.
static bool scan_version(ModCatalog &c, const fs::path &package_dir, const fs::path &dir, std::string &failure) {
  const fs::path manifest = dir / "manifest.toml";
  std::error_code ec;
  // A folder without a manifest counts as success and is passed over, so a stray directory does
  // not stop the scan.
  if (!fs::is_regular_file(manifest, ec)) return true;
  Package p;
  if (!mods_parse_manifest(manifest.string(), p, &failure)) return false;
  // packages/a.b/1.2.0 must declare id "a.b" and version "1.2.0". This ties each map key to one
  // folder, so two folders cannot overwrite each other's entry.
  if (package_dir.filename().string() != p.id || dir.filename().string() != p.version) {
    failure = "package directory does not match manifest: " + manifest.string();
    return false;
  }
  if (p.id == MODS_COVERAGE_PACKAGE) {
    failure = "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.";
    return false;
  }
  p.directory = dir.string();
  std::string id = p.id, version = p.version;
  c.packages[id][version] = std::move(p);
  return true;
}

// The first folder or manifest that fails ends the scan, so after a false result packages may hold
// only the entries read so far, without the built-in one.
bool mods_scan_packages(std::string *error) {
  ModCatalog &c = mods_catalog();
  // Drops packages that have gone from the disk, and with them every Package pointer handed out
  // earlier.
  c.packages.clear();
  const fs::path packages = fs::path(c.root) / "packages";
  std::error_code ec;
  fs::create_directories(packages, ec);
  if (ec) return fail(error, "cannot create mods directory: " + ec.message());
  std::string failure;
  std::vector<fs::path> package_dirs, version_dirs;
  if (!subdirectories(packages, package_dirs, failure)) return fail(error, failure);
  for (const fs::path &package_dir : package_dirs) {
    if (!subdirectories(package_dir, version_dirs, failure)) return fail(error, failure);
    for (const fs::path &dir : version_dirs)
      if (!scan_version(c, package_dir, dir, failure)) return fail(error, failure);
  }
  Package coverage = coverage_package(c);
  c.packages[coverage.id][coverage.version] = std::move(coverage);
  return true;
}

// Callback for the state reader: the feature that owns a resource id, or an empty text when none
// does. It goes through mods_selected_package, which consults the same selection the reader is
// given to fill.
static std::string feature_declaring(const std::string &package_id, const std::string &resource_id) {
  const Package *p = mods_selected_package(package_id);
  if (!p) return {};
  for (const Feature &f : p->features)
    if (mods_find_resource(p->resources, f.id, resource_id)) return f.id;
  return {};
}

bool mods_catalog_open(const std::string &root, const std::string &title_id, const std::string &stock_sha256,
                       std::string *error, const std::string &state_file) {
  ModCatalog &c = mods_catalog();
  // Resetting first keeps loaded false through every early return. It also empties the published
  // plan, so activation has no plugins to run until a commit succeeds.
  c = ModCatalog{};
  c.root = root;
  c.state_file = state_file;
  c.title_id = title_id;
  c.stock_sha256 = stock_sha256;
  if (c.title_id.empty() || !mods_is_hex64(c.stock_sha256)) return fail(error, "invalid SNES mod target identity");
  if (!mods_scan_packages(error)) return false;
  c.selection = ModSelection{};
  std::string read_error;
  if (!mods_read_state_file(state_path(c), c.selection, feature_declaring, &read_error))
    return fail(error, read_error);
  // plan.ok is not asked here: a selection with conflicts still opens, and the conflicts can then
  // be listed and resolved before the commit.
  Plan plan = mods_resolve_plan();
  mods_plan_move_assign(c.plan, plan);
  mods_publish_variants();
  c.loaded = true;
  c.last_error.clear();
  return true;
}

static bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  return true;
}

// Numbers by value, other parts byte-wise, and a number before any other part, so that
// the order is total whatever kinds meet ("2" < "10" < "1a").
static int compare_part(std::string_view a, std::string_view b) {
  bool number_a = all_digits(a), number_b = all_digits(b);
  if (number_a != number_b) return number_a ? -1 : 1;
  // Numbers stay text, so a part of any length compares without overflow: "007" is cut to "7",
  // which is shorter than "10" and therefore smaller. One digit is kept, so "000" becomes "0".
  if (number_a) {
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  }
  int r = a.compare(b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Gives at least one part: "" yields one empty part and "1." yields "1" and "". The views point
// into the caller's text.
static std::vector<std::string_view> parts(std::string_view v) {
  std::vector<std::string_view> out;
  for (size_t dot; (dot = v.find('.')) != std::string_view::npos; v.remove_prefix(dot + 1)) out.push_back(v.substr(0, dot));
  out.push_back(v);
  return out;
}

// For "1.10.0" and "1.9.0" the first parts tie and "10" beats "9". A suffix makes its part text,
// so "1.0.0-rc" ranks above "1.0.0" because "0" is a number and "0-rc" is not.
int mods_compare_versions(std::string_view a, std::string_view b) {
  std::vector<std::string_view> x = parts(a), y = parts(b);
  for (size_t i = 0; i < x.size() && i < y.size(); i++)
    if (int r = compare_part(x[i], y[i])) return r;
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int r = a.compare(b); // equal by value ("1.0" and "1.00"): keep the order total
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

const Package *mods_selected_package(const std::string &package_id) {
  ModCatalog &c = mods_catalog();
  auto pkg = c.packages.find(package_id);
  if (pkg == c.packages.end() || pkg->second.empty()) return nullptr;
  auto state = c.selection.states.find(package_id);
  if (state != c.selection.states.end() && !state->second.version.empty()) {
    auto chosen = pkg->second.find(state->second.version);
    if (chosen != pkg->second.end()) return &chosen->second;
  }
  // The map sorts its keys as plain text, which puts "1.10.0" before "1.9.0", so its last entry
  // need not be the newest and each version is compared.
  const Package *newest = nullptr;
  for (const auto &[version, p] : pkg->second)
    if (!newest || mods_compare_versions(version, newest->version) > 0) newest = &p;
  return newest;
}

// Creates the entry when there is none. Filling in the version pins it: a newer version scanned
// later is not selected while this one is installed. A version already named is kept even when it
// is not installed.
PackageState &mods_package_state(const Package &package) {
  PackageState &s = mods_catalog().selection.states[package.id];
  if (s.version.empty()) s.version = package.version;
  return s;
}

// Asking can add entries to the selection, which the next mods_write_state then saves.
FeatureState &mods_feature_state(const Package &package, const std::string &feature_id) {
  return mods_package_state(package).features[feature_id];
}

bool mods_string_differs(std::string_view a, std::string_view b) { return a != b; }

// mods_commit_plan picks the reason up from last_error right after a false result.
bool mods_write_state(void) {
  ModCatalog &c = mods_catalog();
  std::string error;
  if (mods_write_state_file(state_path(c), c.selection, &error)) return true;
  c.last_error = error;
  return false;
}
