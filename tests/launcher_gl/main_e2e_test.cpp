// The launcher inside the karvelo program: started without arguments in a scratch copy of
// the program folder, the launcher installs the picked stand-in ROM, answers play, and main
// runs the game with that ROM (without mods when the mod plan is refused); a launcher that
// quits starts no game.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/hash.h"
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

// A mod plan the mod manager refuses (here a feature that claims a plugin the program does
// not have) does not end the run at play: the game starts without mods and says why.
TEST_F(LauncherMainE2E, PlayWithARefusedModPlanStartsWithoutMods) {
  std::string rom = TempTree::read(tree.path("picked/Karvelo (E).sfc"));
  uint8_t digest[32];
  sha256(rom.data(), rom.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  tree.write("mods/preloaded/packages/pkg/1.0/manifest.toml",
             std::string("format_version = 1\nid = \"pkg\"\nversion = \"1.0\"\nname = \"pkg\"\n[[target]]\n"
                         "game_id = \"karvelo\"\nrom_sha256 = \"") +
                 hex +
                 "\"\n[[feature]]\nid = \"wide\"\nname = \"wide\"\ndefault_enabled = true\n"
                 "[[plugin]]\nfeature = \"wide\"\nid = \"pkg.missing\"\n");
  RunResult r = run("KVLO_LAUNCHER_SHOT=shot.bmp KVLO_LAUNCHER_AUTOPLAY= "
                    "'KVLO_LAUNCHER_PICK=picked/Karvelo (E).sfc' KVLO_LAUNCHER_SAVE_TEST=1,0,0,0,0 "
                    "VANTORIX_RUN_FRAMES=4");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("mods: plan rejected: Resolve the highlighted mod conflicts before Play.\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("mods: conflict: pkg/wide: The executable does not provide this trusted plugin.\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("osd: Mods are off for this run: pkg/wide:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exit: RUN_FRAMES reached after 4 frames"), std::string::npos) << r.output;
}

TEST_F(LauncherMainE2E, QuitStartsNoGame) {
  RunResult r = run("KVLO_LAUNCHER_SHOT=shot.bmp VANTORIX_RUN_FRAMES=4");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(tree.path("shot.bmp")));
  EXPECT_EQ(r.output.find("entering main loop"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(tree.path("config.ini")));
}

// A program folder that became read-only after it was played there: the player's settings in
// it (the volume and window scale, a key of their own, the picture format, the ROM) come over
// to the player's folders before the launcher reads any, so the launcher offers them, keeps
// them when the player picks a ROM and plays, and the game runs with them. Root writes into any folder, so as
// root the run drops to an unprivileged user (with a copy of the display's key it may read).
TEST_F(LauncherMainE2E, AReadOnlyProgramFolderKeepsThePlayersSettingsThroughTheLauncher) {
  const std::string keys = "[player1]\na = P\n";
  const std::string state = "format_version = 1\n\n[[package]]\nid = \"kvlo.display\"\n\n[[feature]]\n"
                            "package_id = \"kvlo.display\"\nid = \"widescreen\"\nenabled = true\n"
                            "[feature.values]\naspect = \"21:9\"\n";
  tree.write("config.ini", "[Graphics]\nFullscreen = 0\nWindowScale = 5\n[Sound]\nVolume = 37\n");
  tree.write("keybinds.ini", keys);
  tree.write("rom.cfg", tree.path("picked/Karvelo (E).sfc") + "\n");
  tree.write("mods/preloaded/state.toml", state);
  std::string env = "HOME=" + tree.path("home") + " XDG_CONFIG_HOME=" + tree.path("home/cfg") +
                    " XDG_DATA_HOME=" + tree.path("home/data");
  std::string as;
  if (geteuid() == 0) {
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (const char *auth = getenv("XAUTHORITY")) {
      fs::copy_file(auth, tree.path("xauthority"));
      env += " XAUTHORITY=" + tree.path("xauthority");
    }
  }
  // Everything may be read; only the player's folders and the run's own folder (for the
  // launcher's picture) may be written.
  for (const auto &e : fs::recursive_directory_iterator(tree.root))
    fs::permissions(e.path(), e.is_directory() ? fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec
                                               : fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                                     fs::perms::others_exec);
  for (const char *open : {"home", "run"}) {
    fs::create_directories(tree.path(open));
    fs::permissions(tree.path(open), fs::perms::all);
  }
  fs::permissions(tree.root, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
  ProgramRun run({"/bin/sh", "-c",
                  "cd run && " + as + "env VANTORIX_NO_DIALOGS=1 LIBGL_ALWAYS_SOFTWARE=1 SDL_AUDIODRIVER=dummy "
                  "KVLO_UPDATE_API=https://127.0.0.1:9/releases/latest KVLO_LAUNCHER_SHOT=shot.bmp "
                  "KVLO_LAUNCHER_AUTOPLAY= KVLO_LAUNCHER_NO_ART=1 VANTORIX_RUN_FRAMES=4 '" +
                  "KVLO_LAUNCHER_PICK=" + tree.path("picked/Karvelo (E).sfc") + "' " + env +
                  " timeout -k 5 90 ../karvelo"},
                 tree.root.string());
  run.wait(120);
  fs::permissions(tree.root, fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_NE(run.output.find("entering main loop"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" scale=5 "), std::string::npos) << run.output;
  std::string config = tree.path("home/cfg/karvelo/");
  EXPECT_NE(TempTree::read(config + "config.ini").find("Volume = 37"), std::string::npos)
      << TempTree::read(config + "config.ini");
  EXPECT_EQ(TempTree::read(config + "keybinds.ini"), keys);
  EXPECT_NE(TempTree::read(config + "state.toml").find("aspect = \"21:9\""), std::string::npos)
      << TempTree::read(config + "state.toml");
}

} // namespace
