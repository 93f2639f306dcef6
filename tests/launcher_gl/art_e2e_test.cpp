// The artwork generator for real: the launcher of a scratch copy of the stand-in program
// finds the installed stand-in ROM, runs the program's own children (capture, race, shader
// upscales) under the virtual display, waits for them in screenshot mode and records the
// ROM in source.txt; the player's saves stay untouched and the work folder goes. Shown as a
// player sees it, with and without a window manager, the launcher stays the only window on
// the screen and keeps the keyboard while the children run, and nothing plays a sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "standin_program.h"
#include "launcher/art_compose.h"
#include "launcher/launcher_fixture.h"
#include "support/program_run.h"
#include "x_window.h"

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
    return standin_run(tree, env, 280 * VX_TIME_SCALE, output);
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

bool wait_until(const std::function<bool()> &condition, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class LauncherArtUnseen : public LauncherArtE2E, public testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    LauncherArtE2E::SetUp();
    if (IsSkipped()) return;
    if (!x.ok()) GTEST_SKIP() << "no X display";
    if (GetParam()) {
      std::string wm = on_path("evilwm");
      if (wm.empty()) GTEST_SKIP() << "no window manager (evilwm) installed";
      manager = std::make_unique<ProgramRun>(std::vector<std::string>{wm, "-fn", "fixed"}, tree.root.string());
      ASSERT_TRUE(wait_until([&] { return x.window_manager_running() || !manager->running(); }, 60) &&
                  manager->running())
          << manager->output;
    }
    // The children inherit the launcher's environment: a device they opened would write here.
    for (const auto &[name, value] : std::vector<std::pair<std::string, std::string>>{
             {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", tree.path("sound.raw")}, {"VANTORIX_NO_DIALOGS", "1"},
             {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"KVLO_UPDATE_API", "https://127.0.0.1:9/releases/latest"}})
      setenv(name.c_str(), value.c_str(), 1);
  }
  void TearDown() override {
    if (manager) manager->signal(SIGTERM);
    manager.reset();
  }
  XWindowDriver x;
  std::unique_ptr<ProgramRun> manager;
};

TEST_P(LauncherArtUnseen, TheLauncherIsTheOnlyWindowAndKeepsTheKeyboard) {
  ProgramRun run({tree.path("karvelo")}, tree.root.string());
  unsigned long launcher = 0;
  auto shown = [&] {
    for (const auto &[window, title] : x.viewable_titled())
      if (title == "Karvelo") launcher = window;
    return launcher != 0 && x.focus() == launcher;
  };
  ASSERT_TRUE(wait_until([&] { return !run.running() || shown(); }, 60) && run.running())
      << "the launcher's window did not show with the keyboard\n" << run.output;
  // Every look until the artwork is made: one titled window, the launcher's, with the focus.
  std::string seen;
  int looks = 0;
  bool done = wait_until(
      [&] {
        looks++;
        for (const auto &[window, title] : x.viewable_titled())
          if (window != launcher && seen.empty()) seen = "a window '" + title + "' was shown beside the launcher";
        if (seen.empty() && x.focus() != launcher) seen = "the launcher lost the keyboard focus";
        return !run.running() || fs::exists(art("source.txt")) || fs::exists(art("failed.txt"));
      },
      240);
  EXPECT_TRUE(done && run.running()) << run.output;
  EXPECT_EQ(seen, "") << "after " << looks << " looks\n" << run.output;
  EXPECT_EQ(TempTree::read(art("source.txt")), sha256_hex(TempTree::read(tree.path("rom/juego.sfc")))) << run.output;
  EXPECT_FALSE(fs::exists(tree.path("sound.raw"))) << "a child opened a sound device";
  run.signal(SIGINT);
  run.wait();
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Display, LauncherArtUnseen, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "UnderAWindowManager" : "WithoutAWindowManager");
                         });

} // namespace
