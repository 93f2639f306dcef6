// Whole launcher runs in a scratch program folder under a virtual display: the screenshot
// switch and its BMP, autoplay, the pick and save-test switches, and a table of events pushed
// into SDL's queue before the run (quit, window close, Escape, gamepad Start, drops).
#include <SDL.h>

#include "launcher/art_generator.h"
#include "launcher/files.h"
#include "launcher/launcher.h"
#include "launcher/launcher_fixture.h"

namespace {

// The values are chosen so that tests can tell where a setting came from: the save test writes
// Fullscreen 0 and Volume 55, neither of which matches these defaults.
const char k_default_config[] = "[Graphics]\nFullscreen = 1\n[Sound]\nEnableAudio = 1\nVolume = 100\n";
// Unset before and after each test. A switch not listed here, such as KVLO_LAUNCHER_UPDATE_TEST,
// has to be unset by the test that sets it, or it stays in the environment for later tests.
const char *const k_switches[] = {"KVLO_LAUNCHER_SHOT",          "KVLO_LAUNCHER_AUTOPLAY", "KVLO_LAUNCHER_PICK",
                                  "KVLO_LAUNCHER_SAVE_TEST",     "KVLO_LAUNCHER_SHOW_CONTROLS",
                                  "KVLO_LAUNCHER_NO_ART",        "KVLO_UPDATE_API"};

// Reads a little-endian number of 1 to 4 bytes: 4C 04 00 00 gives 76 + 4 * 256 = 1100. The caller
// makes sure that at + bytes stays within the string.
uint32_t le(const std::string &b, size_t at, int bytes) {
  uint32_t v = 0;
  // Going through uint8_t first keeps a byte above 0x7F from being sign-extended where char is
  // signed, which would set all the higher bits of v.
  for (int i = 0; i < bytes; i++) v |= (uint32_t)(uint8_t)b[at + (size_t)i] << (8 * i);
  return v;
}

SDL_Event key_down(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  return e;
}

// SDL_Event is a union whose members all begin with the type, so the helpers can set it here and
// then fill in the fields of their own member.
SDL_Event of_type(uint32_t type) {
  SDL_Event e{};
  e.type = type;
  return e;
}

// SDL itself adds an SDL_QUIT when the last window closes. Pushed by hand, the close event comes
// alone, so its case shows that it ends the run without one.
SDL_Event window_close() {
  SDL_Event e = of_type(SDL_WINDOWEVENT);
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  return e;
}

SDL_Event pad_button(uint8_t button) {
  SDL_Event e = of_type(SDL_CONTROLLERBUTTONDOWN);
  e.cbutton.button = button;
  e.cbutton.state = SDL_PRESSED;
  return e;
}

SDL_Event drop(const std::string &path) {
  SDL_Event e = of_type(SDL_DROPFILE);
  // SDL2 has the receiver of a drop event release the file name with SDL_free, so it must come
  // from SDL's allocator and outlive the caller's string.
  e.drop.file = SDL_strdup(path.c_str());
  return e;
}

} // namespace

class LauncherRunTest : public LauncherDirTest {
protected:
  char path[1024];

  void SetUp() override {
    LauncherDirTest::SetUp();
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // The final 0 keeps a value that the caller's environment already has.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    clear_switches();
    // The artwork children would run this test program: give them one that cannot start.
    art_exe_override(in_dir("no-such-program"));
  }
  void TearDown() override {
    art_exe_override("");
    clear_switches();
    LauncherDirTest::TearDown();
  }
  static void clear_switches() {
    for (const char *name : k_switches) unsetenv(name);
  }
  // One run with the given events waiting in SDL's queue.
  int run(const std::vector<SDL_Event> &events = {}) {
    // A marker, so that a test can tell a run that left the path buffer alone from one that wrote
    // a ROM path to it.
    strcpy(path, "untouched");
    if (!events.empty()) {
      // The event subsystem has to be up before anything can be queued. SDL counts the inits of a
      // subsystem, so another init during the run keeps the waiting events.
      EXPECT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
      for (SDL_Event e : events) EXPECT_EQ(SDL_PushEvent(&e), 1);
    }
    return launcher_run(k_default_config, "", path, sizeof path);
  }
  bool wrote_settings() const { return exists("config.ini") || exists("keybinds.ini") || exists("engine.cfg"); }
};

TEST_F(LauncherRunTest, TheScreenshotIsTheSixthFrameAsABottomUpBmp) {
  std::string shot = in_dir("shot.bmp");
  setenv("KVLO_LAUNCHER_SHOT", shot.c_str(), 1);
  EXPECT_EQ(run(), LAUNCHER_QUIT);
  EXPECT_STREQ(path, "untouched");
  std::string bmp = TempTree::read(shot);
  // Fatal, because the header fields below are read by offset without a bounds check.
  ASSERT_GE(bmp.size(), 54u);
  uint32_t w = le(bmp, 18, 4), h = le(bmp, 22, 4);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // The 14-byte file header and the 40-byte info header make 54. Rows of 4-byte pixels need no
  // padding, so 1100 x 680 would give 748000 * 4 + 54 = 2992054.
  EXPECT_EQ(le(bmp, 2, 4), w * h * 4 + 54);
  EXPECT_EQ(bmp.size(), w * h * 4 + 54);
  EXPECT_EQ(le(bmp, 6, 4), 0u);
  EXPECT_EQ(le(bmp, 10, 4), 54u);
  EXPECT_EQ(le(bmp, 14, 4), 40u);
  EXPECT_EQ(le(bmp, 26, 2), 1u);
  EXPECT_EQ(le(bmp, 28, 2), 32u);
  EXPECT_EQ(le(bmp, 30, 4), 0u);
  EXPECT_EQ(le(bmp, 34, 4), w * h * 4);
  EXPECT_EQ(bmp.substr(38, 16), std::string(16, '\0'));
  // Only the shape is compared, about 1.618 to 1, so the test does not depend on the exact window
  // size.
  EXPECT_NEAR((double)w / h, 1100.0 / 680.0, 0.01);
  // The top row (last in the file) starts with the gold end of the top bar, in BGRA order.
  size_t top_left = 54 + (size_t)(h - 1) * w * 4;
  EXPECT_NEAR((uint8_t)bmp[top_left + 2], 255, 3);
  EXPECT_NEAR((uint8_t)bmp[top_left + 1], 216, 3);
  EXPECT_NEAR((uint8_t)bmp[top_left + 0], 74, 3);
  EXPECT_EQ((uint8_t)bmp[top_left + 3], 255);
  EXPECT_FALSE(wrote_settings()) << "a run that quits writes no settings";
}

TEST_F(LauncherRunTest, AutoplayPlaysAPickedRomAndSavesTheSettings) {
  setenv("KVLO_LAUNCHER_SHOT", in_dir("shot.bmp").c_str(), 1);
  setenv("KVLO_LAUNCHER_AUTOPLAY", "", 1); // present, even empty, counts
  // The 512 bytes in front of the ROM must be gone from the installed copy, which is compared with
  // the bare image below.
  setenv("KVLO_LAUNCHER_PICK", tree.write("picked.smc", std::string(512, 'h') + europe).c_str(), 1);
  EXPECT_EQ(run(), LAUNCHER_PLAY);
  EXPECT_EQ(std::string(path), in_dir("rom/juego.sfc"));
  EXPECT_EQ(TempTree::read(in_dir("rom/juego.sfc")), europe);
  EXPECT_EQ(TempTree::read(in_dir("engine.cfg")), "native\n");
  EXPECT_EQ(launcher_ini_get(TempTree::read(in_dir("config.ini")), "Graphics", "Fullscreen"), "1");
  EXPECT_TRUE(exists("keybinds.ini"));
}

TEST_F(LauncherRunTest, AutoplayWithoutAKnownRomQuits) {
  setenv("KVLO_LAUNCHER_SHOT", in_dir("shot.bmp").c_str(), 1);
  setenv("KVLO_LAUNCHER_AUTOPLAY", "1", 1);
  setenv("KVLO_LAUNCHER_PICK", tree.write("other.sfc", stand_in_rom(5)).c_str(), 1);
  EXPECT_EQ(run(), LAUNCHER_QUIT);
  EXPECT_STREQ(path, "untouched");
  EXPECT_FALSE(exists("rom/juego.sfc"));
  EXPECT_FALSE(exists("rom.cfg"));
  EXPECT_FALSE(wrote_settings());
}

TEST_F(LauncherRunTest, SaveTestSavesAtStart) {
  setenv("KVLO_LAUNCHER_SHOT", in_dir("shot.bmp").c_str(), 1);
  // This run quits, yet its settings are written, unlike in the other quitting runs: the switch
  // does the saving, not the way the run ends.
  setenv("KVLO_LAUNCHER_SAVE_TEST", "0,0,1,0,55", 1);
  EXPECT_EQ(run(), LAUNCHER_QUIT);
  std::string config = TempTree::read(in_dir("config.ini"));
  EXPECT_EQ(launcher_ini_get(config, "Graphics", "Fullscreen"), "0");
  EXPECT_EQ(launcher_ini_get(config, "Graphics", "Shader"), "assets/shaders/kvlo-nitida.glslp");
  EXPECT_EQ(launcher_ini_get(config, "Sound", "Volume"), "55");
}

TEST_F(LauncherRunTest, EventsEndOrChangeTheRun) {
  struct Case {
    const char *why;
    bool installed, shot, autoplay, controls;
    std::vector<SDL_Event> events;
    int result;
    // The screenshot is taken at the sixth frame. With shot set, false here shows that the events
    // ended the run before that frame, and true that it carried on to it.
    bool shot_written;
  } cases[] = {
      {"quit", false, false, false, false, {of_type(SDL_QUIT)}, 0, false},
      {"window close", false, false, false, false, {window_close()}, 0, false},
      {"Escape", false, false, false, false, {key_down(SDLK_ESCAPE)}, 0, false},
      {"Escape closes the overlay only", false, true, false, true, {key_down(SDLK_ESCAPE)}, 0, true},
      {"a second Escape quits", false, true, false, true, {key_down(SDLK_ESCAPE), key_down(SDLK_ESCAPE)}, 0, false},
      {"Start without a ROM does nothing", false, true, false, false,
       {pad_button(SDL_CONTROLLER_BUTTON_START)}, 0, true},
      {"Start with a ROM plays", true, true, false, false, {pad_button(SDL_CONTROLLER_BUTTON_START)}, 1, false},
      {"a quit after Start wins", true, true, false, false,
       {pad_button(SDL_CONTROLLER_BUTTON_START), of_type(SDL_QUIT)}, 0, false},
      {"the pad's B closes the overlay", true, true, false, true,
       {pad_button(SDL_CONTROLLER_BUTTON_B), pad_button(SDL_CONTROLLER_BUTTON_START)}, 1, false},
      {"Start plays with the overlay open too", true, true, false, true,
       {pad_button(SDL_CONTROLLER_BUTTON_START)}, 1, false},
      {"a dropped ROM is installed", false, true, true, false, {drop(in_dir("drop/eu.sfc"))}, 1, true},
      {"a dropped text file is refused", false, true, true, false, {drop(in_dir("drop/notes.txt"))}, 0, true},
  };
  // The table holds these paths only as text, so the files need not exist until the runs below
  // start.
  tree.write("drop/eu.sfc", europe);
  tree.write("drop/notes.txt", "not a rom\n");
  for (Case &c : cases) {
    // A ROM, rom.cfg or screenshot left by the previous case would otherwise be found by this one
    // and change its outcome.
    std::filesystem::remove_all(tree.root / "rom");
    std::filesystem::remove(in_dir("rom.cfg"));
    std::filesystem::remove(in_dir("shot.bmp"));
    clear_switches();
    if (c.installed) tree.write("rom/juego.sfc", usa);
    if (c.shot) setenv("KVLO_LAUNCHER_SHOT", in_dir("shot.bmp").c_str(), 1);
    if (c.autoplay) setenv("KVLO_LAUNCHER_AUTOPLAY", "", 1);
    if (c.controls) setenv("KVLO_LAUNCHER_SHOW_CONTROLS", "", 1);
    // Runs without a screenshot check for updates: point the check at a closed local port.
    if (!c.shot) setenv("KVLO_UPDATE_API", "https://127.0.0.1:9/releases/latest", 1);
    EXPECT_EQ(run(c.events), c.result) << c.why;
    EXPECT_EQ(exists("shot.bmp"), c.shot_written) << c.why;
  }
  // This looks at what the last case left behind, so the refused drop has to stay at the end of
  // the table: each pass clears the rom folder only at its start.
  EXPECT_FALSE(exists("rom/juego.sfc")) << "the refused drop installed nothing";
}

// The artwork generator starts for a known ROM found at start unless KVLO_LAUNCHER_NO_ART
// is set, and for a known ROM picked later in any case; its children cannot start here, so
// each attempt leaves the ROM's SHA-256 in failed.txt.
TEST_F(LauncherRunTest, TheArtGeneratorStartsForKnownRoms) {
  struct Case {
    const char *why;
    bool installed, no_art, pick;
    // The SHA-256 expected in failed.txt, empty where no attempt is made. The pick case installs
    // one ROM and picks another, so the hash shows which of them started the generator.
    std::string marker;
  } cases[] = {
      {"a known ROM at start", true, false, false, usa_hex},
      {"switched off", true, true, false, ""},
      {"a pick while switched off", true, true, true, europe_hex},
      {"no ROM", false, false, false, ""},
  };
  for (const Case &c : cases) {
    std::filesystem::remove_all(tree.root / "rom");
    // Without this, the marker of the first case would still be there for the switched-off one,
    // which expects none.
    std::filesystem::remove_all(tree.root / "assets");
    clear_switches();
    if (c.installed) tree.write("rom/juego.sfc", usa);
    setenv("KVLO_LAUNCHER_SHOT", in_dir("shot.bmp").c_str(), 1);
    if (c.no_art) setenv("KVLO_LAUNCHER_NO_ART", "", 1);
    if (c.pick) setenv("KVLO_LAUNCHER_PICK", tree.write("eu.sfc", europe).c_str(), 1);
    EXPECT_EQ(run(), LAUNCHER_QUIT) << c.why;
    EXPECT_EQ(TempTree::read(in_dir("assets/launcher/failed.txt")), c.marker) << c.why;
    EXPECT_FALSE(exists("assets/launcher/source.txt")) << c.why;
  }
}

// A read-only program folder: the artwork run for the installed ROM works in the player's data
// folder, where its marker lands (this run's children cannot start, so the marker is failed.txt).
TEST_F(LauncherRunTest, AReadOnlyProgramFolderMakesTheArtworkInTheDataFolder) {
  // A regular file stands where the program folder should be, so nothing can be created beneath
  // it, even by root, whom permission bits would not stop.
  std::string blocker = tree.write("blocker", "");
  exe_dir_override((blocker + "/").c_str());
  tree.write("XDG_DATA_HOME/karvelo/rom/juego.sfc", usa);
  setenv("KVLO_LAUNCHER_SHOT", in_dir("shot.bmp").c_str(), 1);
  EXPECT_EQ(run(), LAUNCHER_QUIT);
  EXPECT_EQ(TempTree::read(in_dir("XDG_DATA_HOME/karvelo/assets/launcher/failed.txt")), usa_hex);
}

TEST_F(LauncherRunTest, UpdateTestModeReportsACheckThatFoundNothing) {
  setenv("KVLO_LAUNCHER_UPDATE_TEST", "", 1);
  setenv("KVLO_UPDATE_API", "https://127.0.0.1:9/releases/latest", 1); // a closed port: no offer
  testing::internal::CaptureStderr();
  int result = run();
  std::string err = testing::internal::GetCapturedStderr();
  // Done here because clear_switches does not cover this switch, and before the checks so that it
  // is gone whatever they find.
  unsetenv("KVLO_LAUNCHER_UPDATE_TEST");
  EXPECT_EQ(result, LAUNCHER_QUIT);
  EXPECT_NE(err.find("[update] up to date \n"), std::string::npos) << err;
  EXPECT_FALSE(wrote_settings());
}
