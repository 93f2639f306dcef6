// The karvelo program installed in a folder that refuses new files, with its display package
// beside it: the game starts (the mod selection is kept in the player's configuration folder,
// not beside the packages), plays the picture choice found there, and leaves the program
// folder as it was. Root writes into any folder, so as root the run drops to an unprivileged
// user; it needs no window (SDL's dummy video driver).
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/hash.h"
#include "host/temp_tree.h"
#include "standin/standin.h"
#include "support/program_run.h"
#include "title/display.h"

namespace {

namespace fs = std::filesystem;

std::string hex(const std::string &bytes) {
  uint8_t digest[32];
  sha256(bytes.data(), bytes.size(), digest);
  char text[65];
  for (int i = 0; i < 32; i++) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// Every file and folder below dir, relative to it.
std::vector<std::string> listing(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string().substr(dir.size()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReadOnlyProgramFolder, TheGameKeepsItsPictureChoiceWithThePlayersSettings) {
  TempTree tree;
  std::string rom = std::string(reinterpret_cast<const char *>(standin_rom().data()), standin_rom().size());
  fs::create_directories(tree.path("prog"));
  fs::copy_file(VX_KARVELO_STANDIN_BIN, tree.path("prog/karvelo"));
  std::string manifest = TempTree::read(VX_SOURCE_DIR "/title/mods/packages/kvlo.display/1.0.0/manifest.toml");
  size_t target = manifest.find("rom_sha256 = \"");
  ASSERT_NE(target, std::string::npos);
  manifest.replace(target + 14, 64, hex(rom)); // the stand-in ROM takes the first edition's place
  tree.write("prog/mods/preloaded/packages/kvlo.display/1.0.0/manifest.toml", manifest);
  tree.write("game.sfc", rom);
  std::string config = tree.path("home/cfg/karvelo");
  ASSERT_TRUE(kvlo_write_display_state_to((config + "/state.toml").c_str(), 2, 1)); // 21:9, smooth motion
  tree.write("home/cfg/karvelo/config.ini", "[Graphics]\nFullscreen = 0\nOutputMethod = SDL\n[Sound]\nEnableAudio = 0\n");
  std::vector<std::string> before = listing(tree.path("prog"));
  for (const auto &e : fs::recursive_directory_iterator(tree.path("prog")))
    fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  fs::permissions(tree.path("prog"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  for (const std::string &open : {tree.root.string(), tree.path("home"), tree.path("home/cfg"), config})
    fs::permissions(open, fs::perms::all);
  for (const char *file : {"/state.toml", "/config.ini"}) fs::permissions(config + file, fs::perms::all);
  fs::permissions(tree.path("game.sfc"), fs::perms::all);

  std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  std::string cmd = as + "env HOME='" + tree.path("home") + "' XDG_CONFIG_HOME='" + tree.path("home/cfg") +
                    "' XDG_DATA_HOME='" + tree.path("home/data") +
                    "' VANTORIX_NO_DIALOGS=1 SDL_VIDEODRIVER=dummy KVLO_DEBUG=1 VANTORIX_RUN_FRAMES=3 "
                    "timeout -k 5 60 ./prog/karvelo game.sfc";
  ProgramRun run({"/bin/sh", "-c", cmd}, tree.root.string());
  run.wait();
  std::string output = run.output;
  int status = run.status;
  for (const auto &e : fs::recursive_directory_iterator(tree.path("prog")))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(tree.path("prog"), fs::perms::owner_all, fs::perm_options::add);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(output.find("plan rejected"), std::string::npos) << output;
  EXPECT_NE(output.find("[kvlo] widescreen plugin: aspect=21:9"), std::string::npos) << output;
  EXPECT_NE(output.find("exit: RUN_FRAMES reached after 3 frames"), std::string::npos) << output;
  EXPECT_NE(TempTree::read(config + "/state.toml").find("aspect = \"21:9\""), std::string::npos);
  EXPECT_EQ(listing(tree.path("prog")), before) << "nothing was written beside the program";
}

} // namespace
