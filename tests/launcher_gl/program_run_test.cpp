// The window tests' program runner ends within its bounds whatever the program leaves behind
// holding its output (in its process group or not), keeps what a child prints after the
// program's end within them, and ends a program that outlives its own bound; a helper the
// test forked itself is none of what it ends.
#include "support/program_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "host/temp_tree.h"

namespace {

// Whether the process has ended (gone, or only waiting to be reaped by whoever adopted it).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t after_name = line.rfind(')');
  return after_name != std::string::npos && after_name + 2 < line.size() && line[after_name + 2] == 'Z';
}

bool ends_soon(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ended(pid);
}

struct RunCase {
  const char *name;
  const char *script;       // run by sh in the scratch folder; a child it leaves writes its pid to held.pid
  int run_seconds;          // wait's bounds
  const char *said;         // in the output
  bool cut_off;             // the run passed a bound and was ended
  bool exited;              // the program itself exited (it was not killed)
};

const RunCase kCases[] = {
    {"AChildInTheGroupKeepsTheOutput", "sleep 600 & echo $! > held.pid; echo started", 60,
     "started", true, true},
    {"AChildThatLeftTheGroupKeepsTheOutput", "setsid sleep 600 & echo $! > held.pid; echo started", 60,
     "started", true, true},
    {"AChildPrintsAfterTheProgramsEnd",
     "(while kill -0 $$ 2>/dev/null; do sleep 0.05; done; echo late) & echo early", 60, "early\nlate\n", false, true},
    {"TheProgramOutlivesItsBound", "echo started; exec sleep 600", 2, "started", true, false},
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class ProgramRunBounds : public testing::TestWithParam<RunCase> {};

TEST_P(ProgramRunBounds, TheWaitEndsWithinItsBounds) {
  const RunCase &c = GetParam();
  TempTree tree;
  ProgramRun run({"/bin/sh", "-c", c.script}, tree.root.string());
  run.wait(c.run_seconds, 2);
  EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("passed its time bound") != std::string::npos, c.cut_off) << run.output;
  EXPECT_EQ(WIFEXITED(run.status), c.exited) << run.status;
  std::string held = TempTree::read(tree.path("held.pid"));
  if (!held.empty()) {
    EXPECT_TRUE(ends_soon((pid_t)std::stoi(held))) << "the child that kept the output still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProgramRunBounds, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

// A helper this test forked while a run was open holds that run's pipe (a fork copies every
// descriptor): ending the run at its bound ends what the program left, and not the helper.
TEST(ProgramRunOwnership, AHelperTheTestForkedIsLeftAlone) {
  TempTree tree;
  ProgramRun run({"/bin/sh", "-c", "sleep 600 & echo $! > held.pid; echo started"}, tree.root.string());
  pid_t helper = fork();
  if (helper == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(helper, 0);
  run.wait(60, 2);
  siginfo_t info = {};
  EXPECT_EQ(waitid(P_PID, (id_t)helper, &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "the test's own helper was ended";
  kill(helper, SIGKILL); // still this test's unreaped child
  waitpid(helper, nullptr, 0);
  EXPECT_TRUE(run.cut_off) << run.output;
  std::string held = TempTree::read(tree.path("held.pid"));
  ASSERT_FALSE(held.empty()) << run.output;
  EXPECT_TRUE(ends_soon((pid_t)std::stoi(held))) << "the child that kept the output still runs";
}

} // namespace
