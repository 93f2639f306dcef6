// The artwork generator for real: the launcher of a scratch copy of the stand-in program
// finds the installed stand-in ROM, runs the program's own children (capture, race, shader
// upscales) under the virtual display, waits for them in screenshot mode and records the
// ROM in source.txt; the player's saves stay untouched and the work folder goes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "standin_program.h"
#include "launcher/art_compose.h"
#include "launcher/launcher_fixture.h"

namespace {

namespace fs = std::filesystem;

class LauncherArtE2E : public testing::Test {
protected:
  TempTree tree;
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    standin_install(tree);
    fs::create_directories(tree.path("rom"));
    fs::create_directories(tree.path("assets/shaders"));
    fs::copy(VX_SOURCE_DIR "/assets/shaders", tree.path("assets/shaders"));
    fs::copy_file(VX_TEST_ROM_DIR "/kvlo_standin.sfc", tree.path("rom/juego.sfc"));
    tree.write("saves/save.srm", "the player's own battery RAM");
  }
  int run(std::string *output) {
    std::string env = "KVLO_LAUNCHER_SHOT=shot.bmp KVLO_LAUNCHER_SHOT_WAIT_ART= "
                      "KVLO_UPDATE_API=https://127.0.0.1:9/releases/latest";
    return standin_run(tree, env, 280, output);
  }
  std::string art(const std::string &name) const { return tree.path("assets/launcher/" + name); }
};

TEST_F(LauncherArtE2E, TheGeneratorRunsItsChildrenAndRecordsTheRom) {
  std::string output;
  EXPECT_EQ(run(&output), 0) << output;
  std::string sha = sha256_hex(TempTree::read(tree.path("rom/juego.sfc")));
  // The stand-in's capture and race runs make pictures that the upscales turn into logo,
  // poster and race: a successful run.
  ASSERT_EQ(TempTree::read(art("source.txt")), sha) << output;
  EXPECT_FALSE(fs::exists(art("failed.txt")));
  EXPECT_FALSE(fs::exists(art("work"))) << "the compose step removes its work folder";
  for (const char *name : {"logo.bmp", "poster.bmp", "race.bmp"}) {
    EXPECT_TRUE(fs::exists(art(name))) << name;
    EXPECT_FALSE(fs::exists(art(std::string(name) + ".tmp"))) << name;
  }
  ArtImage race;
  ASSERT_TRUE(art_load_bmp_rgba(art("race.bmp"), race));
  EXPECT_EQ(race.height, 472);
  // The children ran in the work folder with the saves switched off.
  EXPECT_EQ(TempTree::read(tree.path("saves/save.srm")), "the player's own battery RAM");
  size_t saves = 0;
  for (auto &e : fs::directory_iterator(tree.path("saves"))) saves += e.is_regular_file() || e.is_directory();
  EXPECT_EQ(saves, 1u);
  EXPECT_FALSE(fs::exists(tree.path("child.ini")));

  // Once per ROM: a second start makes no children and keeps the marker.
  std::string again;
  EXPECT_EQ(run(&again), 0) << again;
  EXPECT_EQ(TempTree::read(art("source.txt")), sha);
  EXPECT_FALSE(fs::exists(art("work")));
}

} // namespace
