// scripts/run.sh with a stand-in cmake on the PATH (and a deps.sh that does nothing): it must
// build only the program's target (karvelo when the build has it, else vantorix-desktop),
// never the whole tree, and start the program by its absolute path from the folder the
// script was called in, with the arguments as given.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "host/temp_tree.h"

namespace {

// The stand-in cmake logs its arguments; "--target help" lists STUB_TARGETS; a build of one
// target leaves an executable that reports its own path, its working folder and arguments.
const char kStubCmake[] = R"(#!/usr/bin/env bash
echo "$*" >> "$STUB_LOG"
if [ "$1" = "--build" ]; then
  target=
  while [ $# -gt 0 ]; do
    if [ "$1" = "--target" ]; then target=$2; fi
    shift
  done
  if [ "$target" = help ]; then
    echo "The following are some of the valid targets for this Makefile:"
    for t in $STUB_TARGETS; do echo "... $t"; done
  elif [ -n "$target" ]; then
    mkdir -p build/bin
    printf '#!/usr/bin/env bash\necho "started $0 in $(pwd) with $*"\n' > "build/bin/$target"
    chmod +x "build/bin/$target"
  fi
fi
)";

struct RunCase {
  const char *name, *targets, *program;
};
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }


class RunScript : public testing::TestWithParam<RunCase> {};

TEST_P(RunScript, BuildsOnlyTheProgramAndStartsItByAbsolutePath) {
  const RunCase &c = GetParam();
  TempTree tree;
  std::string repo = tree.mkdir("repo");
  tree.write("repo/scripts/run.sh", TempTree::read(std::string(VX_SOURCE_DIR) + "/scripts/run.sh"));
  tree.write("repo/scripts/deps.sh", "exit 0\n");
  tree.write("stub/cmake", kStubCmake);
  std::filesystem::permissions(tree.path("stub/cmake"), std::filesystem::perms::owner_all);
  std::string elsewhere = tree.mkdir("elsewhere");
  std::string log = tree.path("cmake.log"), out = tree.path("out.txt");
  std::string cmd = "cd '" + elsewhere + "' && env PATH='" + tree.path("stub") + ":" + getenv("PATH") + "' STUB_LOG='" +
                    log + "' STUB_TARGETS='" + c.targets + "' bash ../repo/scripts/run.sh 'my game.sfc' --paused >'" +
                    out + "' 2>&1";
  int status = system(cmd.c_str());
  std::string output = TempTree::read(out);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("started " + repo + "/build/bin/" + c.program + " in " + elsewhere + " with my game.sfc --paused"),
            std::string::npos)
      << output;
  std::string calls = TempTree::read(log);
  size_t builds = 0;
  for (size_t at = calls.find("--build"); at != std::string::npos; at = calls.find("--build", at + 1)) builds++;
  EXPECT_EQ(builds, 2u) << calls; // the target list, then the program
  EXPECT_NE(calls.find("--target " + std::string(c.program) + "\n"), std::string::npos) << calls;
}

const RunCase kCases[] = {
    {"ToolWithoutTheTitle", "all clean vantorix-desktop vantorix-run host_tests", "vantorix-desktop"},
    {"TitleWhenBuilt", "all karvelo karvelo_tests vantorix-desktop", "karvelo"},
};

INSTANTIATE_TEST_SUITE_P(Targets, RunScript, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

} // namespace
