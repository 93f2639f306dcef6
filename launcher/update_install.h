// The download and install of an offered release: the worker thread, and the install of a
// package's bytes into a program folder, which the thread runs for the running program and
// tests run for a folder of their own. The install keeps every file it replaces until it has
// succeeded and puts everything back when any step fails; the player's own files are never
// written.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/update_state.h"

struct UpdatePaths {
  std::filesystem::path exe;      // the running executable
  std::filesystem::path folder;   // the program folder, the executable's parent
  std::filesystem::path old_exe;  // the executable moved aside: its path + ".old"
  std::filesystem::path staging;  // folder/update-tmp: the extracted package
  std::filesystem::path backup;   // folder/update-backup: the install's journal and the files it replaces
};

// The paths that belong to an executable path.
UpdatePaths update_paths_for(const std::filesystem::path &exe);
// The running program's paths; false when its path is unknown.
bool update_paths_current(UpdatePaths *paths);

// Verifies bytes against digest ("sha256:" and 64 lower-case hex digits), extracts the
// package into the staging folder and installs it over the program folder; the package's
// executable takes the running executable's name and keeps its run bit. An install an
// earlier run left half done is settled first. false with the Spanish failure text in error.
bool update_install_package(const std::vector<uint8_t> &bytes, const std::string &digest,
                            const UpdatePaths &paths, std::string *error);

// The whole download and install for a record in state downloading; ends installed or failed.
void update_download_thread(UpdateShared shared);
// Stores text in error, then sets the state failed.
void update_fail(KvloUpdateShared &shared, const std::string &text);
