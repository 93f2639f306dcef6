// Loading the launcher's settings from config.ini, state.toml and engine.cfg fixtures,
// saving them into those files and keybinds.ini, and the save-test switch; every value is
// kept inside its range.
#include <stdlib.h>

#include "launcher/files.h"
#include "launcher/settings.h"
#include "launcher_fixture.h"

namespace {

// Runs launcher_load_settings and launcher_save_settings against real files in a scratch folder,
// then compares either the six numbers that as_loaded picks out or the exact text written. Load
// and save both receive this default text, which takes the place of config.ini only when that file
// is missing. Data goes from fixture files to a LauncherSettings, or from a changed
// LauncherSettings to the files and back through a second load. The environment and the program
// folder override belong to the whole process, so a test sets them before the load they must
// affect.
const char k_default_config[] = "[Graphics]\nFullscreen = 0\nShader = assets/shaders/crt-soft.glslp\n"
                                "[Sound]\nEnableAudio = 1\nVolume = 80\n";

// Plain integers, so that one comparison covers a whole case. The expected lists are filled by
// position: {1, 0, 2, 1, 80, 0} means aspect 1, fullscreen 0, filter 2, motion 1, volume 80,
// interpreter 0. Reordering the fields changes the meaning of every list.
struct Loaded {
  int aspect, fullscreen, filter, motion, volume, interpreter;
  bool operator==(const Loaded &) const = default;
};

Loaded as_loaded(const LauncherSettings &s) {
  return {s.aspect, s.fullscreen, s.filter, s.motion, s.volume, s.interpreter};
}

// GoogleTest prints a failed comparison through this operator. It is found because it sits in the
// same namespace as Loaded.
std::ostream &operator<<(std::ostream &os, const Loaded &l) {
  return os << l.aspect << "," << l.fullscreen << "," << l.filter << "," << l.motion << "," << l.volume << ","
            << l.interpreter;
}

// In TOML the values table belongs to the last feature entry, here widescreen. The file therefore
// holds an aspect of 21:9 for a feature that is off, and loading must give aspect 0 and not the
// stored choice.
const char k_state_off[] = "format_version = 1\n\n[[package]]\nid = \"kvlo.display\"\n\n"
                           "[[feature]]\npackage_id = \"kvlo.display\"\nid = \"presentation-fps\"\nenabled = false\n\n"
                           "[[feature]]\npackage_id = \"kvlo.display\"\nid = \"widescreen\"\nenabled = false\n"
                           "[feature.values]\naspect = \"21:9\"\n";

} // namespace

class LauncherSettingsTest : public LauncherDirTest {
protected:
  // The variable outlives the test in the process environment; left set, it would make later loads
  // take its values and save files.
  void TearDown() override {
    unsetenv("KVLO_LAUNCHER_SAVE_TEST");
    LauncherDirTest::TearDown();
  }
  std::string config() const { return TempTree::read(in_dir("config.ini")); }
};

TEST_F(LauncherSettingsTest, LoadsEachFileOverTheDefaults) {
  struct Case {
    // A null text means the file is not written, while "" writes an empty one. The difference
    // shows in the results: without config.ini the default text gives volume 80, with an empty
    // config.ini the volume is 100.
    const char *why, *config, *state, *engine;
    Loaded expect;
  } cases[] = {
      {"nothing at all: defaults over the default config text", nullptr, nullptr, nullptr, {1, 0, 2, 1, 80, 0}},
      {"a lower-case section is not read", "[graphics]\nFullscreen = 0\n", nullptr, nullptr, {1, 1, 0, 1, 100, 0}},
      {"lower-case keys without spaces", "[Graphics]\nfullscreen=0\nshader=x/kvlo-nitida.glslp\n", nullptr, nullptr,
       {1, 0, 1, 1, 100, 0}},
      {"FALSE mutes", "[Sound]\nVolume = 40\nEnableAudio = FALSE\n", nullptr, nullptr, {1, 1, 0, 1, 0, 0}},
      {"a single zero mutes", "[Sound]\nEnableAudio = 0\nVolume = 40\n", nullptr, nullptr, {1, 1, 0, 1, 0, 0}},
      {"two zeros do not", "[Sound]\nEnableAudio = 00\nVolume = 40\n", nullptr, nullptr, {1, 1, 0, 1, 40, 0}},
      {"no does not", "[Sound]\nEnableAudio = no\nVolume = 40\n", nullptr, nullptr, {1, 1, 0, 1, 40, 0}},
      {"a volume above 100 is clamped", "[Sound]\nVolume = 250\n", nullptr, nullptr, {1, 1, 0, 1, 100, 0}},
      {"a negative volume is clamped", "[Sound]\nVolume = -5\n", nullptr, nullptr, {1, 1, 0, 1, 0, 0}},
      {"widescreen off wins over its aspect", "", k_state_off, nullptr, {0, 1, 0, 0, 100, 0}},
      {"widescreen on without an aspect is 16:9", "",
       "[[feature]]\nid = \"widescreen\"\nenabled = true\n[[feature]]\nid = \"presentation-fps\"\nenabled = true\n",
       nullptr, {1, 1, 0, 1, 100, 0}},
      {"fit", "", "[[feature]]\nid = \"widescreen\"\nenabled = true\n[feature.values]\naspect = \"fit\"\n", nullptr,
       {3, 1, 0, 1, 100, 0}},
      {"interpreter with blanks and CR LF", "", nullptr, "  interpreter\r\n", {1, 1, 0, 1, 100, 1}},
      {"Interpreter with a capital", "", nullptr, "Interpreter\n", {1, 1, 0, 1, 100, 0}},
  };
  for (const Case &c : cases) {
    // Files of the case before must go, or a null entry would still find the older file.
    std::filesystem::remove_all(tree.root);
    std::filesystem::create_directories(tree.root);
    if (c.config) tree.write("config.ini", c.config);
    if (c.state) tree.write("mods/preloaded/state.toml", c.state);
    if (c.engine) tree.write("engine.cfg", c.engine);
    EXPECT_EQ(as_loaded(launcher_load_settings(k_default_config)), c.expect) << c.why;
  }
}

// Keys are matched without regard to case and rewritten in place, so fullscreen=1 becomes
// Fullscreen = 0 on the same line. Missing keys go after the last key of their section, before its
// blank line, and a missing section goes at the end of the file. Comments, Scale and the Input
// section stay.
TEST_F(LauncherSettingsTest, SavesTheSevenKeysAndKeepsTheRest) {
  tree.write("config.ini", "# mine\n[Graphics]\nfullscreen=1\nScale = 3\n\n[Input]\nPad = 1\n");
  LauncherSettings s;
  s.fullscreen = false;
  s.filter = 3;
  // Silence is stored as EnableAudio = 0 beside Volume = 100, not as Volume = 0; the load turns
  // that pair back into volume 0.
  s.volume = 0;
  s.aspect = 2;
  s.motion = false;
  launcher_save_settings(s, k_default_config);
  EXPECT_EQ(config(), "# mine\n[Graphics]\nFullscreen = 0\nScale = 3\nShader = assets/shaders/ntsc-svideo.glslp\n"
                      "LinearFiltering = 0\nDisplayAspect = 4:3\nIgnoreAspectRatio = 0\n\n[Input]\nPad = 1\n\n\n"
                      "[Sound]\nEnableAudio = 0\nVolume = 100\n");
  EXPECT_EQ(TempTree::read(in_dir("engine.cfg")), "native\n");
  LauncherSettings back = launcher_load_settings(k_default_config);
  // Aspect 2 and motion 0 come back although the config.ini text above shows neither; they travel
  // through state.toml.
  EXPECT_EQ(as_loaded(back), (Loaded{2, 0, 3, 0, 0, 0}));
}

TEST_F(LauncherSettingsTest, KeybindsAreWrittenByteExactOnlyOverTheGenericLayout) {
  const std::string expected =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Keypad 0-9, Keypad Enter. \"None\" leaves a button unbound.\n"
      "#\n"
      "# Karvelo layout: WASD steer, J I K L are the SNES Y X B A\n"
      "# diamond, Q and O are L and R, Enter is Start, Right Shift is Select.\n"
      "# Player 2 is only read when its input source is the keyboard.\n"
      "\n[player1]\n"
      "a       = L\nb       = K\nx       = I\ny       = J\nl       = Q\nr       = O\n"
      "start   = Return\nselect  = Right Shift\nup      = W\ndown    = S\nleft    = A\nright   = D\n"
      "l2      = None\nr2      = None\nl3      = None\nr3      = None\n"
      "\n[player2]\n"
      "a       = Keypad 6\nb       = Keypad 2\nx       = Keypad 8\ny       = Keypad 4\nl       = Keypad 7\n"
      "r       = Keypad 9\nstart   = Keypad Enter\nselect  = Keypad 0\nup      = Up\ndown    = Down\n"
      "left    = Left\nright   = Right\nl2      = None\nr2      = None\nl3      = None\nr3      = None\n";
  struct Case {
    // Null means that keybinds.ini does not exist before the save.
    const char *why, *before;
    bool replaced;
  } cases[] = {
      {"missing", nullptr, true},
      {"generic", "[player1]\nA = X\nb=Z\nup = Up\nstart = Return\n", true},
      {"a lower-case x is the player's own", "[player1]\na = x\nb = Z\nup = Up\n", false},
      {"another layout", "[player1]\na = L\n", false},
  };
  for (const Case &c : cases) {
    // Each save may leave a keybinds.ini behind, which would spoil a case that needs the file to
    // be missing.
    std::filesystem::remove(in_dir("keybinds.ini"));
    if (c.before) tree.write("keybinds.ini", c.before);
    launcher_save_settings(LauncherSettings(), k_default_config);
    // Only the chosen side is evaluated, so a case with a null before must have replaced set;
    // building a string from null is undefined.
    EXPECT_EQ(TempTree::read(in_dir("keybinds.ini")), c.replaced ? expected : std::string(c.before)) << c.why;
  }
}

TEST_F(LauncherSettingsTest, SaveTestSetsClampsAndSavesAtOnce) {
  // The five numbers are aspect, fullscreen, filter, motion and volume. 7 becomes 3, 9 becomes 3
  // and 300 becomes 100, while 1 and 0 are in range; the interpreter is not in the list and stays
  // 0.
  setenv("KVLO_LAUNCHER_SAVE_TEST", "7,1,9,0,300", 1);
  // No save is called in this test: the files checked below come from the load itself.
  LauncherSettings s = launcher_load_settings(k_default_config);
  EXPECT_EQ(as_loaded(s), (Loaded{3, 1, 3, 0, 100, 0}));
  EXPECT_EQ(launcher_ini_get(config(), "Sound", "Volume"), "100");
  EXPECT_EQ(launcher_ini_get(config(), "Graphics", "Shader"), "assets/shaders/ntsc-svideo.glslp");
  EXPECT_NE(TempTree::read(in_dir("mods/preloaded/state.toml")).find("aspect = \"fit\""), std::string::npos);
  EXPECT_TRUE(exists("engine.cfg"));
  setenv("KVLO_LAUNCHER_SAVE_TEST", "1,2,3", 1); // malformed: nothing is set or saved
  // With the file from the first save gone, its absence after the next load shows that nothing was
  // saved.
  std::filesystem::remove(in_dir("engine.cfg"));
  launcher_load_settings(k_default_config);
  EXPECT_FALSE(exists("engine.cfg"));
}

// A read-only program folder: the settings are saved in, and read back from, the player's
// configuration folder, where the game run reads config.ini and keybinds.ini too.
TEST_F(LauncherSettingsTest, AReadOnlyProgramFolderKeepsTheSettingsInTheConfigurationFolder) {
  // A path below a regular file can never hold a file, whatever rights the user running the test
  // has; permission bits would not stop root.
  std::string blocker = tree.write("blocker", "");
  exe_dir_override((blocker + "/").c_str());
  LauncherSettings s = launcher_load_settings(k_default_config);
  // The three values differ from what the first load gives (0, 80 and 0), so reading them back
  // cannot succeed by falling back to the defaults.
  s.fullscreen = true;
  s.volume = 35;
  s.interpreter = 1;
  launcher_save_settings(s, k_default_config);
  std::string dir = in_dir("XDG_CONFIG_HOME/karvelo/");
  EXPECT_EQ(launcher_ini_get(TempTree::read(dir + "config.ini"), "Sound", "Volume"), "35");
  EXPECT_EQ(TempTree::read(dir + "engine.cfg"), "interpreter\n");
  EXPECT_EQ(TempTree::read(dir + "keybinds.ini"), launcher_title_keybinds());
  LauncherSettings again = launcher_load_settings(k_default_config);
  EXPECT_TRUE(again.fullscreen);
  EXPECT_EQ(again.volume, 35);
  EXPECT_EQ(again.interpreter, 1);
}

// A read-only program folder: the picture choices (format and motion) are kept in the player's
// configuration folder beside config.ini, and read back from there.
TEST_F(LauncherSettingsTest, AReadOnlyProgramFolderKeepsThePictureChoicesInTheConfigurationFolder) {
  std::string blocker = tree.write("blocker", "");
  exe_dir_override((blocker + "/").c_str());
  LauncherSettings s = launcher_load_settings(k_default_config);
  s.aspect = 2;
  s.motion = false;
  s.filter = 3;
  EXPECT_TRUE(launcher_save_settings(s, k_default_config));
  std::string state = TempTree::read(in_dir("XDG_CONFIG_HOME/karvelo/state.toml"));
  EXPECT_NE(state.find("aspect = \"21:9\""), std::string::npos) << state;
  // This load has to combine two files of the configuration folder: the filter comes from the
  // shader in config.ini, the aspect and motion from state.toml.
  LauncherSettings again = launcher_load_settings(k_default_config);
  EXPECT_EQ(again.aspect, 2);
  EXPECT_FALSE(again.motion);
  EXPECT_EQ(again.filter, 3);
}

// Nowhere to keep the settings (neither the program folder nor the configuration folder takes
// a file): the save says so, and the screen's text names the folder they were meant for.
TEST_F(LauncherSettingsTest, SettingsThatCannotBeKeptAnywhereAreReported) {
  // Both folders are placed below regular files, so neither can be created.
  std::string blocker = tree.write("blocker", ""), cannot = tree.write("not-a-folder", "") + "/cfg";
  exe_dir_override((blocker + "/").c_str());
  setenv("XDG_CONFIG_HOME", cannot.c_str(), 1);
  LauncherSettings s = launcher_load_settings(k_default_config);
  EXPECT_FALSE(launcher_save_settings(s, k_default_config));
  std::string said = launcher_settings_unsaved_text();
  // The blank after karvelo makes sure that the folder's name ends there in the message.
  EXPECT_NE(said.find("ni la carpeta del programa ni " + cannot + "/karvelo "), std::string::npos) << said;
  EXPECT_NE(said.find("Pulsa JUGAR otra vez"), std::string::npos) << said;
  // Only the program folder becomes writable again; the same settings can then be saved, so an
  // earlier failure does not stick.
  exe_dir_override((tree.root.string() + "/").c_str());
  EXPECT_TRUE(launcher_save_settings(s, k_default_config));
}
