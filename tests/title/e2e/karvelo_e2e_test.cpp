// End-to-end runs of the karvelo program in a window under a virtual X server. Each run
// works on a copy of the program in a scratch folder of its own, so everything the run
// writes beside the executable (config.ini, keybinds.ini, saves) stays there. The stand-in
// build runs the stand-in ROM as a supported edition; the shipped build refuses it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/temp_tree.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "standin/standin.h"
#include "support/program_run.h"
#include "title/descriptor.h"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string output;
};

const char k_config[] = "[Graphics]\nFullscreen = 0\nOutputMethod = SDL\n[Sound]\nEnableAudio = 0\n";

class KarveloE2E : public ::testing::Test {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    tree_.write("config.ini", k_config);
  }
  void install(const char *program) {
    fs::copy_file(program, tree_.path("karvelo"));
    fs::permissions(tree_.path("karvelo"), fs::perms::owner_all);
  }
  std::string add_rom(const std::string &name, const std::vector<uint8_t> &bytes) {
    return tree_.write(name, std::string(bytes.begin(), bytes.end()));
  }
  RunResult run(const std::string &env, const std::string &args) {
    ProgramRun run({"/bin/sh", "-c", "env VANTORIX_NO_DIALOGS=1 " + env + " timeout -k 5 60 ./karvelo " + args},
                   tree_.root.string());
    run.wait();
    RunResult r;
    r.output = run.output;
    r.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    return r;
  }
  TempTree tree_;
};

// Started without arguments where no window can be shown, the launcher does not open
// (unseen, on a driver that shows nothing) and the run ends at once as one without a display.
TEST_F(KarveloE2E, NoDisplayEndsBeforeTheLauncher) {
  install(VX_KARVELO_BIN);
  const struct {
    const char *env, *said;
  } cases[] = {
      {"DISPLAY= WAYLAND_DISPLAY=", "No display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"DISPLAY=:4711 WAYLAND_DISPLAY=", "No display: the display DISPLAY ':4711' does not open"},
  };
  for (const auto &c : cases) {
    RunResult r = run(std::string(c.env) + " SDL_VIDEODRIVER=", "");
    EXPECT_EQ(r.status, 2) << c.env << "\n" << r.output;
    EXPECT_NE(r.output.find(c.said), std::string::npos) << c.env << "\n" << r.output;
    EXPECT_FALSE(fs::exists(tree_.path("rom.cfg"))) << r.output;
  }
}

// SkipLauncher = 1 starts the game at once: a run without arguments opens no launcher and
// plays the ROM beside the program.
TEST_F(KarveloE2E, SkipLauncherStartsTheGameAtOnce) {
  install(VX_KARVELO_STANDIN_BIN);
  tree_.write("config.ini", std::string(k_config) + "[General]\nSkipLauncher = 1\n");
  add_rom("Karvelo.smc", standin_rom());
  RunResult r = run("VANTORIX_RUN_FRAMES=3", "");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("exit: RUN_FRAMES reached after 3 frames"), std::string::npos) << r.output;
}

// "--launcher" opens the launcher even with a ROM given: the launcher draws its screen (and
// quits here), so the game never starts with the given ROM.
TEST_F(KarveloE2E, LauncherOptionOpensTheLauncherWithARomGiven) {
  install(VX_KARVELO_STANDIN_BIN);
  add_rom("Karvelo.sfc", standin_rom());
  RunResult r = run("KVLO_LAUNCHER_SHOT=shot.bmp KVLO_LAUNCHER_NO_ART=1 VANTORIX_RUN_FRAMES=3",
                    "--launcher Karvelo.sfc");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(tree_.path("shot.bmp"))) << r.output;
  EXPECT_EQ(r.output.find("entering main loop"), std::string::npos) << r.output;
}

// The picture the engine draws without a window after the same number of frames.
std::vector<uint32_t> headless_picture(const std::vector<uint8_t> &rom, int frames) {
  static std::vector<uint32_t> fb(256 * 224);
  snes_set_title_hooks(&g_kvlo_game_info);
  if (!SnesInit(rom.data(), (uint32_t)rom.size())) return {};
  ppu_set_output(g_ppu, fb.data(), 256 * 4, PPU_RENDER_OPTIMIZED);
  for (int f = 0; f < frames; f++) {
    snes_run_frame(0);
    g_kvlo_game_info.render_frame();
  }
  return fb;
}

TEST_F(KarveloE2E, SupportedRomRunsAndItsScreenshotIsTheHeadlessPicture) {
  install(VX_KARVELO_STANDIN_BIN);
  std::vector<uint8_t> rom = standin_rom();
  add_rom("Karvelo.sfc", rom);
  RunResult r = run("KVLO_DEBUG=1 VANTORIX_RUN_FRAMES=6 VANTORIX_SCREENSHOT=shot.ppm VANTORIX_SCREENSHOT_FRAME=5",
                    "Karvelo.sfc");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[kvlo] ROM: Europa\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[kvlo] running through the interpreter\n"), std::string::npos) << r.output;
  // The plugin registration ran before main: activation calls the title's reset hook.
  EXPECT_NE(r.output.find("[kvlo] mods reset\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("mismatch"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exit: RUN_FRAMES reached after 6 frames"), std::string::npos) << r.output;

  FILE *f = fopen(tree_.path("shot.ppm").c_str(), "rb");
  ASSERT_NE(f, nullptr) << r.output;
  int w = 0, h = 0, max = 0;
  ASSERT_EQ(fscanf(f, "P6 %d %d %d", &w, &h, &max), 3);
  fgetc(f);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  std::vector<uint8_t> shot((size_t)w * h * 3);
  ASSERT_EQ(fread(shot.data(), 1, shot.size(), f), shot.size());
  fclose(f);
  std::vector<uint32_t> expected = headless_picture(rom, 5);
  ASSERT_EQ(expected.size(), (size_t)w * h);
  size_t differing = 0, colours = 0;
  uint32_t first = expected[0];
  for (size_t i = 0; i < expected.size(); i++) {
    uint32_t p = expected[i];
    if (p != first) colours++;
    if (shot[3 * i] != ((p >> 16) & 0xFF) || shot[3 * i + 1] != ((p >> 8) & 0xFF) || shot[3 * i + 2] != (p & 0xFF))
      differing++;
  }
  EXPECT_GT(colours, 1000u) << "the stand-in draws a pattern, not a flat picture";
  EXPECT_EQ(differing, 0u);
}

// The title's refusal, which names the editions it takes, is the one the player gets, with
// or without a mod catalog; nothing before it says the run goes on.
TEST_F(KarveloE2E, ForeignRomEndsWithStatusOneAndChangesNothing) {
  install(VX_KARVELO_BIN);
  std::vector<uint8_t> rom = standin_rom();
  add_rom("other.sfc", rom);
  char sha[65];
  rom_identify(rom.data(), (uint32_t)rom.size(), sha);
  std::string title_line =
      std::string("[kvlo] unsupported ROM (SHA-256 ") + sha + "): this port accepts Karvelo (Europe) and Karvelo (USA)\n";
  for (bool catalog : {true, false}) {
    SCOPED_TRACE(catalog ? "with the mod catalog" : "without a mod catalog");
    std::error_code ignored;
    fs::remove_all(tree_.path("mods"), ignored);
    if (!catalog) tree_.write("mods/preloaded", "not a folder");
    RunResult r = run("VANTORIX_RUN_FRAMES=3", "other.sfc");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(title_line + "Cannot load ROM '" + tree_.path("other.sfc") +
                            "': not Karvelo (Europe) or Karvelo (USA)\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("plan rejected"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("continuing anyway"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("mismatch"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("entering main loop"), std::string::npos) << r.output;
    EXPECT_EQ(TempTree::read(tree_.path("config.ini")), k_config);
    EXPECT_FALSE(fs::exists(tree_.path("saves/save.srm")));
    EXPECT_FALSE(fs::exists(tree_.path("mods/preloaded/state.toml")));
  }
}

// A supported edition plays with the mod catalog open whatever its file is called and with
// a copier header: the loaded image, not the name, decides the expected ROM and with it
// the catalog's target, and a header is no part of the ROM's identity, so an image the
// title named is not warned about as a mismatch.
TEST_F(KarveloE2E, SupportedEditionsPlayWhateverTheFileIsCalledOrCarries) {
  install(VX_KARVELO_STANDIN_BIN);
  std::vector<uint8_t> headered(512, 0);
  std::vector<uint8_t> europe = standin_rom();
  headered.insert(headered.end(), europe.begin(), europe.end());
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *region;
  } cases[] = {{"usa.bin", standin_usa_rom(), "USA (unverified revision)"}, {"copier.smc", headered, "Europa"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    add_rom(c.name, c.bytes);
    RunResult r = run("VANTORIX_RUN_FRAMES=3", c.name);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(std::string("[kvlo] ROM: ") + c.region + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("plan rejected"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("mismatch"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("exit: RUN_FRAMES reached after 3 frames"), std::string::npos) << r.output;
    EXPECT_TRUE(fs::is_directory(tree_.path("mods/preloaded/packages"))) << "the catalog was open";
  }
}

// Every kind of bad ROM file ends the run before play with a non-zero status, and leaves
// the player's files as they were.
TEST_F(KarveloE2E, BadRomFilesEndTheRunAndChangeNothing) {
  install(VX_KARVELO_STANDIN_BIN);
  std::vector<uint8_t> rom = standin_rom();
  std::vector<uint8_t> headered_foreign(512 + rom.size(), 0);
  std::copy(rom.begin(), rom.end(), headered_foreign.begin() + 512);
  headered_foreign[512 + 0x300] ^= 0xFF;
  std::vector<uint8_t> truncated(rom.begin(), rom.begin() + 32767);
  std::vector<uint8_t> oversized(9 * 1024 * 1024, 0xFF);
  add_rom("empty.sfc", {});
  add_rom("foreign_headered.smc", headered_foreign);
  add_rom("truncated.sfc", truncated);
  add_rom("oversized.sfc", oversized);
  tree_.mkdir("folder.sfc");
  tree_.write("saves/save.srm", "battery");
  tree_.write("mods/preloaded/state.toml", "format_version = 1\n");
  for (const char *name : {"absent.sfc", "empty.sfc", "folder.sfc", "oversized.sfc", "foreign_headered.smc",
                           "truncated.sfc"}) {
    RunResult r = run("VANTORIX_RUN_FRAMES=2", name);
    EXPECT_NE(r.status, 0) << name << "\n" << r.output;
    EXPECT_EQ(r.output.find("continuing anyway"), std::string::npos) << name << "\n" << r.output;
    EXPECT_EQ(r.output.find("entering main loop"), std::string::npos) << name << "\n" << r.output;
    EXPECT_EQ(TempTree::read(tree_.path("config.ini")), k_config) << name;
    EXPECT_EQ(TempTree::read(tree_.path("saves/save.srm")), "battery") << name;
    EXPECT_EQ(TempTree::read(tree_.path("mods/preloaded/state.toml")), "format_version = 1\n") << name;
  }
}

// A start straight into a ROM settles what a killed update left behind, as the launcher's
// start does: with no install journal, the update's work folders are cleared away.
TEST_F(KarveloE2E, ADirectStartSettlesAnInterruptedUpdate) {
  install(VX_KARVELO_STANDIN_BIN);
  tree_.write("update-tmp/karvelo", "half a download");
  tree_.write("update-backup/config.ini", "an old copy");
  RunResult r = run("VANTORIX_RUN_FRAMES=1", "absent.sfc");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_FALSE(fs::exists(tree_.path("update-tmp"))) << r.output;
  EXPECT_FALSE(fs::exists(tree_.path("update-backup"))) << r.output;
  EXPECT_EQ(TempTree::read(tree_.path("config.ini")), k_config);
}

// The help of a first run, on stdout, names the keys the title's settings bind (F7 and F8
// load slots 7 and 8 beside the browser on F11 and rewind on F12), the pad keys of the
// player's keybinds.ini, which it only reads, and the files the program and its launcher
// write; the version goes to stdout as well.
TEST_F(KarveloE2E, HelpShowsTheKeysAndPadKeysInForce) {
  install(VX_KARVELO_BIN);
  fs::remove(tree_.path("config.ini"));
  const char kLayout[] = "[player1]\nup = I\na = None\n";
  tree_.write("keybinds.ini", kLayout);
  RunResult r = run("", "--help 2>/dev/null");
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char *line : {"  load slot 1..10        F1, F2, F3, F4, F5, F6, F7, F8, F9, F10\n",
                           "  save-state browser     F11\n", "  rewind                 F12\n",
                           "are in keybinds.ini; player 1's:\n    Up I, Down Down, Left Left, Right Right, A None,",
                           "  last_run_report.json", "  engine.cfg ", "  rom/juego.sfc ", "mods/preloaded/state.toml",
                           "update-tmp/"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  RunResult version = run("", "--version 2>/dev/null");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_NE(version.output.find("Karvelo 1.0.4\n"), std::string::npos) << version.output;
  EXPECT_FALSE(fs::exists(tree_.path("config.ini")));
  EXPECT_EQ(TempTree::read(tree_.path("keybinds.ini")), kLayout);
}

TEST_F(KarveloE2E, FirstRunWritesTheTitlesDefaultConfig) {
  install(VX_KARVELO_STANDIN_BIN);
  fs::remove(tree_.path("config.ini"));
  RunResult r = run("VANTORIX_RUN_FRAMES=1", "absent.sfc");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(TempTree::read(tree_.path("config.ini")), g_kvlo_default_config) << r.output;
}

} // namespace
