// One package version as its manifest.toml declares it: identity, targets, features with
// their trusted plugins, options and choices, resources the player supplies, game variants
// and the patches they use. The reader stops at the first bad line and then validates the
// whole package, again stopping at the first failure, with one English text per failure.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/dialect.h"

enum OptionType { OPTION_BOOLEAN, OPTION_CHOICE, OPTION_INTEGER };

struct Target {
  std::string game_id, rom_sha256;
};

struct Feature {
  std::string id, name, description, group = "General";
  bool default_enabled = false, presentation_only = false;
  std::vector<std::string> plugins; // claimed plugin ids, in file order
};

struct Choice {
  std::string value, label;
};

struct Option {
  std::string feature, id, label, description, group;
  OptionType type = OPTION_BOOLEAN;
  std::string default_value = "false";
  int64_t min = 0, max = 1, step = 1;
  std::vector<Choice> choices;
};

struct Resource {
  std::string feature, id, label, description, format, identity, normalized_sha1, normalized_sha256, shared_key,
      file_patterns, file_description;
  int64_t size = 0; // 0: no size
  bool required = true;
  std::string sha256;
};

struct Variant {
  std::string feature, id, display_name, module, save_namespace, selector_group;
  int64_t selector_order = 0;
  bool has_selector_wram = false;
  uint32_t selector_wram_address = 0;
  uint8_t selector_wram_value = 0;
  std::string source_rom, patch;
  std::vector<BootPoke> boot_pokes;
  uint32_t boot_entry = 0;
};

struct Patch {
  std::string feature, id, file, target_sha256;
};

struct Package {
  int kind = 0; // 1: the engine-owned built-in package
  int64_t format_version = 0;
  std::string id, version, name, author, description, license;
  std::string directory; // the version directory, set by the catalog scan
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<Resource> resources;
  std::vector<Variant> variants;
  std::vector<Patch> patches;
};

bool mods_parse_manifest(const std::string &path, Package &package, std::string *error);
// The same reader over a manifest's text.
bool mods_parse_manifest_text(std::string_view text, Package &package, std::string *error);
// Whether a value suits the option's type; the error is the label and the reason.
bool mods_option_validate_value(const Option &option, std::string_view value, std::string *error);
bool mods_resource_is_folder(const Resource &resource);

const Feature *mods_find_feature(const std::vector<Feature> &features, std::string_view feature_id);
const Option *mods_find_option(const std::vector<Option> &options, std::string_view feature_id,
                               std::string_view option_id);
const Resource *mods_find_resource(const std::vector<Resource> &resources, std::string_view feature_id,
                                   std::string_view resource_id);
