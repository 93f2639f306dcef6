// A scratch program folder holding a copy of the stand-in build as "karvelo", and whole runs
// of it under the test's display with their exit status and their combined output.
#pragma once
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "host/temp_tree.h"

inline void standin_install(const TempTree &tree) {
  std::filesystem::copy_file(VX_KARVELO_STANDIN_BIN, tree.path("karvelo"));
  std::filesystem::permissions(tree.path("karvelo"), std::filesystem::perms::owner_all);
}

// Runs ./karvelo in the folder with the environment assignments env, ended after seconds;
// the exit status, -1 when it did not exit by itself.
inline int standin_run(const TempTree &tree, const std::string &env, int seconds, std::string *output) {
  std::string cmd = "cd '" + tree.root.string() + "' && env VANTORIX_NO_DIALOGS=1 LIBGL_ALWAYS_SOFTWARE=1 " + env +
                    " timeout -k 5 " + std::to_string(seconds) + " ./karvelo 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[1024];
  while (fgets(line, sizeof line, p)) *output += line;
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
