// A scratch program folder holding a copy of the stand-in build as "karvelo", and whole runs
// of it under the test's display with their exit status and their combined output.
#pragma once
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "host/temp_tree.h"
#include "support/program_run.h"

inline void standin_install(const TempTree &tree) {
  std::filesystem::copy_file(VX_KARVELO_STANDIN_BIN, tree.path("karvelo"));
  std::filesystem::permissions(tree.path("karvelo"), std::filesystem::perms::owner_all);
}

// Runs ./karvelo in the folder with the environment assignments env, ended after seconds;
// the exit status, -1 when it did not exit by itself.
inline int standin_run(const TempTree &tree, const std::string &env, int seconds, std::string *output) {
  ProgramRun run({"/bin/sh", "-c",
                  "env VANTORIX_NO_DIALOGS=1 LIBGL_ALWAYS_SOFTWARE=1 " + env + " timeout -k 5 " +
                      std::to_string(seconds) + " ./karvelo"},
                 tree.root.string());
  run.wait(seconds + 30);
  *output += run.output;
  return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}
