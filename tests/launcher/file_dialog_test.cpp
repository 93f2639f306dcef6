// The launcher's open-file dialog against stand-in dialog programs on a PATH of the test's own:
// the Spanish title and ROM filter each program is given, zenity before kdialog, a cancel, a
// program that cannot run making way for the next, no program at all, and a dialog closed
// while it is open.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/temp_tree.h"
#include "launcher/file_dialog.h"
#include "support/own_child.h"

namespace {

class FileDialogTest : public testing::Test {
protected:
  TempTree tree;
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  void SetUp() override { setenv("PATH", tree.mkdir("bin").c_str(), 1); }
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  // A stand-in program that writes its arguments, one a line, to NAME.args and then runs body.
  void program(const std::string &name, const std::string &body) {
    std::string path = tree.write("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + tree.path(name + ".args") +
                                                     "'\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  std::string args(const std::string &name) { return TempTree::read(tree.path(name + ".args")); }
};

const char k_zenity_args[] = "--file-selection\n--title=Elegir archivo\n"
                             "--file-filter=ROM de SNES (.sfc, .smc) | *.sfc *.smc *.SFC *.SMC\n";
const char k_kdialog_args[] = "--title\nElegir archivo\n--getopenfilename\n.\n"
                              "*.sfc *.smc *.SFC *.SMC|ROM de SNES (.sfc, .smc)\n";

TEST_F(FileDialogTest, ThePathTheProgramPrintsIsThePick) {
  struct Case {
    const char *why;
    bool zenity, kdialog;
    const char *zenity_body, *kdialog_body;
    LauncherDialogOutcome outcome;
    std::string path, zenity_args, kdialog_args;
  } cases[] = {
      {"zenity answers", true, true, "echo '/roms/mi juego.sfc'; exit 0", "echo /no; exit 0",
       LauncherDialogOutcome::picked, "/roms/mi juego.sfc", k_zenity_args, ""},
      {"kdialog when zenity is missing", false, true, "", "printf '/roms/k.smc\\r\\n'",
       LauncherDialogOutcome::picked, "/roms/k.smc", "", k_kdialog_args},
      {"zenity cannot run: kdialog", true, true, "exit 255", "echo /roms/k.sfc", LauncherDialogOutcome::picked,
       "/roms/k.sfc", k_zenity_args, k_kdialog_args},
      {"zenity killed: kdialog", true, true, "kill -9 $$", "echo /roms/k.sfc", LauncherDialogOutcome::picked,
       "/roms/k.sfc", k_zenity_args, k_kdialog_args},
      {"a cancel asks nobody else", true, true, "exit 1", "echo /no", LauncherDialogOutcome::cancelled, "",
       k_zenity_args, ""},
      {"an empty answer is a cancel", true, false, "exit 0", "", LauncherDialogOutcome::cancelled, "", k_zenity_args,
       ""},
      {"neither can run", true, true, "exit 255", "exit 3", LauncherDialogOutcome::unavailable, "", k_zenity_args,
       k_kdialog_args},
      {"neither is there", false, false, "", "", LauncherDialogOutcome::unavailable, "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    for (const char *name : {"bin/zenity", "bin/kdialog", "zenity.args", "kdialog.args"})
      std::filesystem::remove(tree.path(name));
    if (c.zenity) program("zenity", c.zenity_body);
    if (c.kdialog) program("kdialog", c.kdialog_body);
    LauncherDialogAnswer answer = launcher_run_file_dialog();
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(answer.path, c.path);
    EXPECT_EQ(args("zenity"), c.zenity_args);
    EXPECT_EQ(args("kdialog"), c.kdialog_args);
  }
}

// Closed while zenity is open: its program is ended, the run answers closed and asks nobody
// else; a dialog opened afterwards is not touched by the earlier closing.
TEST_F(FileDialogTest, AClosedDialogEndsItsProgramAndAsksNobodyElse) {
  // It would pick only after a long while, as one process (the test's PATH has nothing else).
  if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/perl for the stand-in dialog";
  program("zenity",
          "echo $$ > '" + tree.path("zenity.pid") + "'\nexec /usr/bin/perl -e 'sleep 20; print qq(/late.sfc\\n)'");
  program("kdialog", "echo /no");
  LauncherDialogAnswer answer;
  std::thread run([&] { answer = launcher_run_file_dialog(); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (TempTree::read(tree.path("zenity.pid")).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  launcher_close_file_dialogs();
  run.join();
  EXPECT_EQ(answer.outcome, LauncherDialogOutcome::closed);
  EXPECT_EQ(answer.path, "");
  EXPECT_EQ(args("kdialog"), "");
  pid_t zenity = (pid_t)atoi(TempTree::read(tree.path("zenity.pid")).c_str());
  ASSERT_GT(zenity, 0);
  EXPECT_FALSE(own_unreaped_child(zenity)) << "the dialog program was waited for";

  program("zenity", "echo /roms/a.sfc");
  answer = launcher_run_file_dialog();
  EXPECT_EQ(answer.outcome, LauncherDialogOutcome::picked);
  EXPECT_EQ(answer.path, "/roms/a.sfc");
}

} // namespace
