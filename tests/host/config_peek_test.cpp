// The look at SkipLauncher before the run: which lines count in one file's text, and the
// settings file beside the program with its local overrides winning.
#include "host/config_peek.h"

#include <gtest/gtest.h>

#include <string>

#include "host/cli.h"
#include "host/temp_tree.h"

namespace {

TEST(ConfigPeek, SkipLauncherInOneText) {
  const struct {
    const char *text;
    int found;
  } cases[] = {
      {"[General]\nSkipLauncher = 1\n", 1},
      {"[General]\nSkipLauncher = 0\n", 0},
      {"[general]\nskiplauncher=yes # start at once\n", 1},
      {"[General]\nSkipLauncher = 1\nSkipLauncher = off\n", 0}, // the last line wins
      {"[Graphics]\nSkipLauncher = 1\n", -1},                   // another section's key
      {"[General]\n# SkipLauncher = 1\n", -1},
      {"[General]\nSkipLauncher = maybe\n", -1},
      {"", -1},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    EXPECT_EQ(config_skip_launcher_in(&text[0]), c.found) << c.text;
  }
}

TEST(ConfigPeek, SettingsBesideTheProgramAndTheirLocalOverrides) {
  const struct {
    const char *settings, *local; // null: no such file
    int skip;
  } cases[] = {
      {"[General]\nSkipLauncher = 1\n", nullptr, 1},
      {"[General]\nSkipLauncher = 1\n", "[General]\nSkipLauncher = 0\n", 0},
      {"[General]\nSkipLauncher = 0\n", "[General]\nSkipLauncher = 1\n", 1},
      {"[General]\nSkipLauncher = 1\n", "[Sound]\nVolume = 50\n", 1},
      {nullptr, nullptr, 0},
  };
  for (const auto &c : cases) {
    TempTree tree;
    if (c.settings) tree.write("config.ini", c.settings);
    if (c.local) tree.write("config.local.ini", c.local);
    std::string dir = tree.root.string() + "/";
    exe_dir_override(dir.c_str());
    TitleDescriptor d{};
    EXPECT_EQ(config_skip_launcher(&d), c.skip) << (c.settings ? c.settings : "(none)");
    d.settings_file = "other.ini"; // a program with its own settings file does not read config.ini
    EXPECT_EQ(config_skip_launcher(&d), 0);
    exe_dir_override(nullptr);
  }
}

} // namespace
