// The launcher inside the karvelo program: started without arguments in a scratch copy of
// the program folder, the launcher installs the picked stand-in ROM, answers play, and main
// runs the game with that ROM; a launcher that quits starts no game.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "standin_program.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string output;
};

class LauncherMainE2E : public testing::Test {
protected:
  TempTree tree;
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    standin_install(tree);
    fs::create_directories(tree.path("picked"));
    fs::copy_file(VX_TEST_ROM_DIR "/kvlo_standin.sfc", tree.path("picked/Karvelo (E).sfc"));
  }
  RunResult run(const std::string &env) {
    RunResult r;
    r.status = standin_run(tree, "KVLO_UPDATE_API=https://127.0.0.1:9/releases/latest " + env, 90, &r.output);
    return r;
  }
};

TEST_F(LauncherMainE2E, PlayStartsTheGameWithTheInstalledRom) {
  RunResult r = run("KVLO_LAUNCHER_SHOT=shot.bmp KVLO_LAUNCHER_AUTOPLAY= "
                    "'KVLO_LAUNCHER_PICK=picked/Karvelo (E).sfc' KVLO_LAUNCHER_SAVE_TEST=1,0,0,0,0 "
                    "VANTORIX_RUN_FRAMES=4");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(tree.path("shot.bmp")));
  EXPECT_EQ(TempTree::read(tree.path("rom/juego.sfc")), TempTree::read(tree.path("picked/Karvelo (E).sfc")));
  EXPECT_NE(r.output.find("rom/juego.sfc"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("entering main loop"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exit: RUN_FRAMES reached after 4 frames"), std::string::npos) << r.output;
}

TEST_F(LauncherMainE2E, QuitStartsNoGame) {
  RunResult r = run("KVLO_LAUNCHER_SHOT=shot.bmp VANTORIX_RUN_FRAMES=4");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(tree.path("shot.bmp")));
  EXPECT_EQ(r.output.find("entering main loop"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(tree.path("config.ini")));
}

} // namespace
