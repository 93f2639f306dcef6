// The platform layer's child processes: a started child runs in the folder and with the
// environment it was given, is seen to end without blocking, and is killed by its own pid;
// a program or folder that does not exist starts nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/platform.h"
#include "host/temp_tree.h"

namespace {

// Polls until the child has ended, at most seconds; whether it did.
bool ends_within(int pid, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (platform_child_running(pid))
    if (std::chrono::steady_clock::now() > until) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

TEST(PlatformChild, RunsWhereAndWithWhatItWasGiven) {
  TempTree tree;
  char *argv[] = {(char *)"/bin/sh", (char *)"-c", (char *)"pwd > out.txt; echo \"$ONLY\" >> out.txt", nullptr};
  char *envp[] = {(char *)"ONLY=this", nullptr};
  int pid = platform_spawn_child("/bin/sh", argv, envp, tree.root.c_str());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ends_within(pid, 10));
  EXPECT_EQ(TempTree::read(tree.path("out.txt")), tree.root.string() + "\nthis\n");
  EXPECT_EQ(platform_child_running(pid), 0); // reaped: asking again says ended
}

TEST(PlatformChild, AKilledChildEndsAtOnce) {
  char *argv[] = {(char *)"/bin/sleep", (char *)"60", nullptr};
  int pid = platform_spawn_child("/bin/sleep", argv, nullptr, nullptr);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(platform_child_running(pid), 1);
  auto t0 = std::chrono::steady_clock::now();
  platform_child_kill(pid);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(PlatformChild, NothingStartsWithoutProgramOrFolder) {
  TempTree tree;
  char *argv[] = {(char *)"/bin/true", nullptr};
  EXPECT_EQ(platform_spawn_child(tree.path("missing").c_str(), argv, nullptr, nullptr), -1);
  EXPECT_EQ(platform_spawn_child("/bin/true", argv, nullptr, tree.path("missing").c_str()), -1);
}

} // namespace
