// karvelo refusing a ROM that is not the game, started as a player would: its box names the
// file, the image's digest and the editions it takes, and still fits the screen, whichever
// box SDL shows. A window reaching past the screen's edge cannot be read back whole, so the
// box's picture is the proof.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host/temp_tree.h"
#include "support/program_run.h"
#include "x_window.h"

namespace {

namespace fs = std::filesystem;

TEST(RefusalBox, AWrongRomsBoxFitsTheScreen) {
  if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
  XWindowDriver x;
  if (!x.ok()) GTEST_SKIP() << "no X display";
  TempTree tree;
  fs::create_directories(tree.path("bin"));
  std::string program = tree.path("bin/karvelo");
  fs::copy_file(VX_KARVELO_STANDIN_BIN, program);
  fs::permissions(program, fs::perms::owner_all);
  std::string rom = tree.path("not-the-game.sfc");
  fs::copy_file(std::string(VX_TEST_ROM_DIR) + "/hello.sfc", rom);
  std::string old_no_dialogs = getenv("VANTORIX_NO_DIALOGS") ? getenv("VANTORIX_NO_DIALOGS") : "";
  unsetenv("VANTORIX_NO_DIALOGS");
  unsetenv("CI"); // a box is shown only where someone can answer it
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  {
    ProgramRun run({program, rom}, tree.root.string());
    unsigned long box = x.wait_for_titled("Karvelo", [&] { return run.running(); }, 120);
    ASSERT_NE(box, 0u) << "no box was shown\n" << run.output;
    XPicture picture;
    bool whole = false;
    for (int tries = 0; tries < 100 && !whole; tries++) { // the box may still be mapping
      whole = x.grab(box, &picture) && picture.width > 0;
      if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(whole) << "the box reaches past the screen's edge";
    x.close(box);
    run.wait();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.output;
    EXPECT_NE(run.output.find("[kvlo] unsupported ROM (SHA-256 "), std::string::npos) << run.output;
  }
  if (!old_no_dialogs.empty()) setenv("VANTORIX_NO_DIALOGS", old_no_dialogs.c_str(), 1);
}

} // namespace
