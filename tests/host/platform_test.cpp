// The platform layer's child processes: a started child runs in the folder and with the
// environment it was given, is seen to end without blocking, and is killed by its own pid;
// a program or folder that does not exist starts nothing. The open-file dialog (a stand-in
// zenity or kdialog on the PATH) gives the path its helper prints, closes when it is told to
// stop, and says when neither is installed.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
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

std::string g_dialog_pid_file;
// Stops once the stand-in has said it runs: the dialog is open by then.
bool stop_once_open(void) { return !TempTree::read(g_dialog_pid_file).empty(); }
bool stop_at_once(void) { return true; }

// A helper that picks only after a long while, as one process (killing it leaves nothing).
const char k_late_pick[] = "exec perl -e 'sleep 20; print qq(/late.sfc\\n)'";

struct DialogCase {
  const char *what;
  const char *helper; // the stand-in zenity's body, after it has noted its pid
  bool (*stop)(void);
  int result;
  const char *path;
  bool started;
  const char *program = "zenity"; // the stand-in's name; null for none
  bool alone = false;             // the stand-in's folder is the whole PATH
};

// An environment variable set (or, with null, removed) for the test's length.
struct EnvFor {
  EnvFor(const char *name, const char *value) : name(name), had(getenv(name) != nullptr) {
    if (had) old = getenv(name);
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvFor() {
    if (had) setenv(name, old.c_str(), 1);
    else unsetenv(name);
  }
  const char *name;
  bool had;
  std::string old;
};

TEST(PlatformFileDialog, GivesThePickAndClosesWhenToldToStop) {
  const DialogCase cases[] = {
      {"a pick", "echo /roms/game.sfc", nullptr, 1, "/roms/game.sfc", true},
      {"a stop while the dialog is open", k_late_pick, stop_once_open, 0, "", true},
      {"a stop before it opens", k_late_pick, stop_at_once, 0, "", false},
      {"kdialog where zenity is not", "echo /roms/kde.sfc", nullptr, 1, "/roms/kde.sfc", true, "kdialog", true},
      {"no helper installed", "", nullptr, PLATFORM_DIALOG_MISSING, "", false, nullptr, true},
  };
  // Someone could answer a dialog: a display is named, and neither CI nor the switch says no.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  EnvFor path("PATH", old_path.c_str()), no_dialogs("VANTORIX_NO_DIALOGS", nullptr), ci("CI", nullptr),
      display("DISPLAY", ":99");
  for (const DialogCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    g_dialog_pid_file = tree.path("helper.pid");
    std::filesystem::create_directories(tree.path("tools"));
    if (c.program) {
      std::string helper =
          tree.write(std::string("tools/") + c.program, "#!/bin/sh\necho $$ > '" + g_dialog_pid_file + "'\n" + c.helper + "\n");
      std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    }
    setenv("PATH", c.alone ? tree.path("tools").c_str() : (tree.path("tools") + ":" + old_path).c_str(), 1);
    char out[64] = "x";
    EXPECT_EQ(platform_open_file_dialog("Select SNES ROM", out, sizeof out, c.stop), c.result);
    EXPECT_STREQ(out, c.path);
    std::string pid = TempTree::read(g_dialog_pid_file);
    EXPECT_EQ(!pid.empty(), c.started);
    // The helper was waited for: it is gone, not even left unreaped.
    if (!pid.empty()) {
      EXPECT_TRUE(kill(atoi(pid.c_str()), 0) != 0 && errno == ESRCH);
    }
  }
}

} // namespace
