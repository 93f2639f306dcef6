// The kvlo.display plugins run through the mod manager: a catalog with the package, the
// player's choice in state.toml, a commit and an activation, then the display settings that
// result, against the environment overrides.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "mods/mods_fixture.h"
#include "title/display.h"

namespace {

// Runs the three display plugins through a real catalog and compares the settings they leave with
// the environment switches. The package is built as manifest text and the player's selection as
// state text; activate puts both into a fresh root, opens, commits, activates and reads the
// settings back. The option lists are kept short on purpose of the checks: aspect and rate offer a
// single choice each, yet the cases store others, so they also show what the plugins make of
// values the manifest doesn't list. The last two tests look at the mode taken from the selection
// alone and at the debug lines.
const std::string k_display_package =
    feature("widescreen", false) + feature("presentation-fps", false) + feature("overclock", false) +
    plugin("widescreen", "kvlo.widescreen") + plugin("presentation-fps", "kvlo.presentation-fps") +
    plugin("overclock", "kvlo.overclock") +
    "[[option]]\nfeature = \"widescreen\"\nid = \"aspect\"\nlabel = \"A\"\ntype = \"choice\"\ndefault = \"16:9\"\n"
    "[[option.choice]]\nvalue = \"16:9\"\nlabel = \"16:9\"\n"
    "[[option]]\nfeature = \"presentation-fps\"\nid = \"rate\"\nlabel = \"R\"\ntype = \"choice\"\ndefault = \"auto\"\n"
    "[[option.choice]]\nvalue = \"auto\"\nlabel = \"auto\"\n"
    "[[option]]\nfeature = \"overclock\"\nid = \"percent\"\nlabel = \"P\"\ntype = \"integer\"\nmin = 100\nmax = 400\n"
    "step = 50\ndefault = 100\n";

// Builds one feature entry of state.toml. Without an option no values are stored, so the
// manifest's default applies; with one, value must not be null. The value is written in quotes
// even for the integer option.
std::string choice(const char *feature_id, bool on, const char *option = nullptr, const char *value = nullptr) {
  std::string text = std::string("[[feature]]\npackage_id = \"kvlo.display\"\nid = \"") + feature_id +
                     "\"\nenabled = " + (on ? "true" : "false") + "\n";
  // In TOML this table belongs to the latest feature entry, so it has to follow directly, before
  // another feature is appended.
  if (option) text += std::string("[feature.values]\n") + option + " = \"" + value + "\"\n";
  return text;
}

// Serves both as the expected row of a case and as the settings read back; a rate of 0 stands for
// "auto".
struct Expect {
  unsigned mode;
  int lerp, rate;
  unsigned overclock;
};

// Opens a catalog holding the package with the given selection, commits and activates it.
Expect activate(const std::string &state) {
  ModsRoot m;
  m.package("kvlo.display", "1.0.0", k_display_package);
  m.write("mods/state.toml", state);
  // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(m.open()) << mods_last_error();
  EXPECT_EQ(mods_commit(m.rom().c_str()), 1) << mods_last_error();
  mods_activate();
  return {kvlo_widescreen_mode(), kvlo_presentation_fps_enabled(), kvlo_presentation_fps_rate(),
          g_kvlo_overclock_percent};
}

TEST(DisplayPluginRuns, SelectionAgainstEnvironment) {
  struct Case {
    const char *env_name, *env_value; // null: no switch
    std::string state;
    // The switches differ in rank. An enabled widescreen or frame-rate plugin overrides its
    // variable, which counts when the feature is off: KVLO_WIDESCREEN=2 gives 2 with the feature
    // off but 1 with "16:9" enabled. For the overclock the variable wins, 300 over a stored 150,
    // and even an empty one displaces the 150 and gives 100. Stored values that don't fit fall
    // back: "21:9 " with its trailing space gives mode 1, rate "75" gives 0, and percent 1000 is
    // held to 400.
    Expect want;
  } cases[] = {
      {nullptr, nullptr, "", {0, 0, 0, 100}},
      {nullptr, nullptr, choice("widescreen", true, "aspect", "21:9"), {2, 0, 0, 100}},
      {nullptr, nullptr, choice("widescreen", true, "aspect", "21:9 "), {1, 0, 0, 100}},
      {nullptr, nullptr, choice("widescreen", true, "aspect", "32:9"), {3, 0, 0, 100}},
      {nullptr, nullptr, choice("widescreen", true, "aspect", "fit"), {4, 0, 0, 100}},
      {nullptr, nullptr, choice("widescreen", true, "aspect", ""), {1, 0, 0, 100}},
      {"KVLO_WIDESCREEN", "2", choice("widescreen", false, "aspect", "fit"), {2, 0, 0, 100}},
      {"KVLO_WIDESCREEN", "2", choice("widescreen", true, "aspect", "16:9"), {1, 0, 0, 100}},
      {nullptr, nullptr, choice("presentation-fps", true, "rate", "144"), {0, 1, 144, 100}},
      {nullptr, nullptr, choice("presentation-fps", true, "rate", "auto"), {0, 1, 0, 100}},
      {nullptr, nullptr, choice("presentation-fps", true, "rate", "75"), {0, 1, 0, 100}},
      {"KVLO_PRESENT_FPS", "120", choice("presentation-fps", false), {0, 1, 120, 100}},
      {"KVLO_PRESENT_FPS", "120", choice("presentation-fps", true), {0, 1, 0, 100}},
      {nullptr, nullptr, choice("overclock", true, "percent", "250"), {0, 0, 0, 250}},
      {nullptr, nullptr, choice("overclock", true, "percent", "0"), {0, 0, 0, 100}},
      {nullptr, nullptr, choice("overclock", true, "percent", "auto"), {0, 0, 0, 100}},
      {nullptr, nullptr, choice("overclock", true, "percent", "1000"), {0, 0, 0, 400}},
      {"KVLO_OVERCLOCK", "300", choice("overclock", true, "percent", "150"), {0, 0, 0, 300}},
      {"KVLO_OVERCLOCK", "", choice("overclock", true, "percent", "150"), {0, 0, 0, 100}},
  };
  for (const Case &c : cases) {
    // Cleared on each pass, so that the switch of the previous case can't decide this one.
    for (const char *name : {"KVLO_WIDESCREEN", "KVLO_PRESENT_FPS", "KVLO_OVERCLOCK", "KVLO_DEBUG"}) unsetenv(name);
    if (c.env_name) setenv(c.env_name, c.env_value, 1);
    SCOPED_TRACE(c.state + (c.env_name ? std::string(" with ") + c.env_name + "=" + c.env_value : ""));
    Expect got = activate(c.state);
    EXPECT_EQ(got.mode, c.want.mode);
    EXPECT_EQ(got.lerp, c.want.lerp);
    EXPECT_EQ(got.rate, c.want.rate);
    EXPECT_EQ(got.overclock, c.want.overclock);
  }
  for (const char *name : {"KVLO_WIDESCREEN", "KVLO_PRESENT_FPS", "KVLO_OVERCLOCK"}) unsetenv(name);
}

TEST(DisplayPluginRuns, ModWidescreenModeFollowsTheSelection) {
  struct {
    std::string state;
    unsigned mode;
  } cases[] = {{choice("widescreen", true, "aspect", "fit"), 4},
               {choice("widescreen", true, "aspect", "21:9"), 2},
               {choice("widescreen", true), 1},
               {choice("widescreen", false, "aspect", "fit"), 0}};
  // No commit or activation here: the mode is read from the selection as soon as the catalog is
  // open. A disabled feature gives 0 although "fit" is stored with it, and an enabled one without
  // a stored value gives 1 through the default "16:9".
  for (auto &c : cases) {
    ModsRoot m;
    m.package("kvlo.display", "1.0.0", k_display_package);
    m.write("mods/state.toml", c.state);
    ASSERT_TRUE(m.open()) << mods_last_error();
    EXPECT_EQ(kvlo_mod_widescreen_mode(), c.mode) << c.state;
  }
}

TEST(DisplayPluginRuns, DebugLinesNameWhatThePluginsRead) {
  // Set but empty still turns the debug lines on; being present is what counts.
  setenv("KVLO_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  // Two entries joined into one state text, so a single activation runs both plugins.
  activate(choice("widescreen", true, "aspect", "21:9") + choice("overclock", true, "percent", "1000"));
  std::string log = testing::internal::GetCapturedStderr();
  unsetenv("KVLO_DEBUG");
  EXPECT_NE(log.find("[kvlo] mods reset\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[kvlo] widescreen plugin: aspect=21:9 mode=2\n"), std::string::npos) << log;
  // The line shows the number as stored, 1000, not the 400 that the setting ends up with.
  EXPECT_NE(log.find("[kvlo] overclock plugin: 1000%\n"), std::string::npos) << log;
}

} // namespace
