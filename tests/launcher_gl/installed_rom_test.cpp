// The ROM the launcher installed (rom/juego.sfc, named by rom.cfg), played later without the
// launcher ("karvelo --no-launcher", no ROM argument), as a player starts the game again:
// either edition plays, and a file that is neither is refused with a box and a line that
// name the editions and the reason, followed by a file chooser that names them too. The
// chooser is a stand-in zenity that notes what it was asked and is cancelled; a box SDL
// shows through zenity goes to the real one, and the box is closed as a player would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "standin/standin.h"
#include "standin_program.h"
#include "x_window.h"

namespace {

namespace fs = std::filesystem;

class InstalledRom : public testing::Test {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    standin_install(tree);
    tree.write("config.ini", "[Graphics]\nFullscreen = 0\nOutputMethod = SDL\n[Sound]\nEnableAudio = 0\n");
    tree.write("rom.cfg", "rom/juego.sfc\n");
  }
  void install(const std::vector<uint8_t> &bytes) {
    tree.write("rom/juego.sfc", std::string(bytes.begin(), bytes.end()));
  }
  TempTree tree;
};

TEST_F(InstalledRom, EitherEditionPlays) {
  const struct {
    const char *name;
    std::vector<uint8_t> rom;
    const char *said;
  } cases[] = {
      {"Europe", standin_rom(), "[kvlo] ROM: Europa\n"},
      {"USA", standin_usa_rom(), "[kvlo] ROM: USA (unverified revision)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    install(c.rom);
    ProgramRun run({"/bin/sh", "-c",
                    "env VANTORIX_NO_DIALOGS=1 LIBGL_ALWAYS_SOFTWARE=1 VANTORIX_RUN_FRAMES=3 timeout -k 5 90 "
                    "./karvelo --no-launcher"},
                   tree.root.string());
    run.wait();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("exit: RUN_FRAMES reached after 3 frames"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Wrong ROM"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("mismatch"), std::string::npos) << run.output;
    EXPECT_EQ(TempTree::read(tree.path("rom.cfg")), "rom/juego.sfc\n");
  }
}

TEST_F(InstalledRom, AnotherImageIsRefusedNamingTheEditions) {
  XWindowDriver x;
  if (!x.ok()) GTEST_SKIP() << "no X display";
  std::string zenity = on_path("zenity");
  if (zenity.empty()) GTEST_SKIP() << "no zenity, which shows SDL's message boxes";
  std::string hello = TempTree::read(VX_TEST_ROM_DIR "/hello.sfc");
  install(std::vector<uint8_t>(hello.begin(), hello.end()));
  tree.write("tools/zenity", "#!/bin/sh\ncase \"$*\" in *--file-selection*) printf '%s\\n' \"$@\" >> '" +
                                 tree.path("chooser.args") + "'; exit 1 ;; esac\nexec '" + zenity + "' \"$@\"\n");
  fs::permissions(tree.path("tools/zenity"), fs::perms::owner_all);
  std::string said = "'rom/juego.sfc' is not Karvelo (Europe or USA), or it is damaged (SHA-256 ";
  std::string command = "env -u VANTORIX_NO_DIALOGS -u CI LIBGL_ALWAYS_SOFTWARE=1 PATH='" + tree.path("tools") +
                        "':\"$PATH\" timeout -k 5 90 ./karvelo --no-launcher";
  ProgramRun run({"/bin/sh", "-c", command}, tree.root.string());
  // The box comes first, with the window title; the run waits for its answer.
  unsigned long box = x.wait_for_titled("Karvelo", [&] { return run.running(); }, 90);
  ASSERT_NE(box, 0u) << "no box was shown\n" << run.output;
  EXPECT_FALSE(fs::exists(tree.path("chooser.args"))) << "the chooser came before the box was answered";
  x.close(box);
  run.wait();
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.output;
  EXPECT_NE(run.output.find("[Launcher] Wrong ROM: " + said), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("[Launcher] No ROM selected - exiting."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Expected:"), std::string::npos) << "only one edition's digest was offered\n"
                                                              << run.output;
  std::string asked = TempTree::read(tree.path("chooser.args"));
  EXPECT_NE(asked.find("--title=Select SNES ROM: Karvelo (Europe or USA)"), std::string::npos) << asked;
  EXPECT_EQ(TempTree::read(tree.path("rom.cfg")), "rom/juego.sfc\n");
}

} // namespace
