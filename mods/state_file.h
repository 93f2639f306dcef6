// The player's selection and its file, state.toml: the chosen version of each package, each
// feature's on/off state, option values and resource paths, and the paths of shared
// resources. The reader never fails on content (malformed lines are skipped); the writer
// goes through this process's temporary file (host/temp_file), synced and renamed over the
// old file, so a failed write leaves the old file byte for byte. Maps are ordered byte-wise by their keys.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct FeatureState {
  bool enabled = false;
  bool is_explicit = false; // the file gave an enabled value
  std::map<std::string, std::string> values;    // option id -> value text
  std::map<std::string, std::string> resources; // resource id -> path
};

struct PackageState {
  std::string version; // empty: none chosen
  std::map<std::string, FeatureState> features;
};

struct ModSelection {
  std::map<std::string, PackageState> states;
  std::map<std::string, std::string> shared_paths; // shared resource key -> path
};

// For a [[resource]] block without feature_id: the feature of the package's selected
// version that declares the resource id, or an empty text when none does.
using ModsResourceFeature = std::function<std::string(const std::string &package_id, const std::string &resource_id)>;

// Adds the file's content to the selection (later lines overwrite earlier ones).
void mods_parse_state(std::string_view text, ModSelection &selection, const ModsResourceFeature &feature_of = {});
// A missing file is an empty selection; one that exists but cannot be read gives false and
// "cannot read mod state".
bool mods_read_state_file(const std::string &path, ModSelection &selection, const ModsResourceFeature &feature_of,
                          std::string *error);
// The file's text for a selection.
std::string mods_format_state(const ModSelection &selection);
// The quoted form of a text: \t \n \r \" \\ escaped, every other byte as it is.
std::string mods_toml_quote(std::string_view text);
// Writes the selection to path, making its folder when missing; false with "cannot write mod state", "cannot finish
// writing mod state" or "cannot publish mod state: <reason>".
bool mods_write_state_file(const std::string &path, const ModSelection &selection, std::string *error);
// Sets one package's version and the given features (enabled, marked explicit; the given
// option values and resource paths over the stored ones) in the file at path, keeping
// everything else in it. A file that exists but cannot be read is left alone (false).
bool mods_merge_package_state(const std::string &path, const std::string &package_id, const PackageState &state,
                              std::string *error);
