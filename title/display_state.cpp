// The display part of the mod selection: the package "kvlo.display" with its three features,
// merged into state.toml through the mod manager's state reader and writer, so every other
// package's selection stays as it was and the old file is replaced only by a complete new
// one (written beside it, synced, then renamed over it). The file is the player's selection
// wherever it is kept: beside the packages, or with a read-only program folder in the
// player's configuration folder.
#include <stdio.h>

#include <filesystem>
#include <string>

#include "host/cli.h"
#include "host/dirs.h"
#include "mods/state_file.h"
#include "title/descriptor.h"
#include "title/display.h"

static FeatureState feature(bool enabled) {
  FeatureState f;
  f.enabled = enabled;
  return f;
}

bool kvlo_write_display_state_to(const char *path, int format, int motion) {
  if (!path || !*path) return false;
  std::error_code ignored;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  PackageState display;
  display.version = "1.0.0";
  display.features["overclock"] = feature(true);
  display.features["presentation-fps"] = feature(motion != 0);
  FeatureState &widescreen = display.features["widescreen"] = feature(format != 0);
  widescreen.values["aspect"] = format == 2 ? "21:9" : format == 3 ? "fit" : "16:9";
  std::string error;
  if (mods_merge_package_state(path, "kvlo.display", display, &error)) return true;
  fprintf(stderr, "[kvlo] display settings not saved to %s: %s\n", path, error.c_str());
  return false;
}

bool kvlo_write_display_state(int format, int motion) {
  char path[CLI_PATH_MAX];
  if (!dirs_mod_state_path(g_kvlo_descriptor.title_id, path, sizeof path)) return false;
  return kvlo_write_display_state_to(path, format, motion);
}
