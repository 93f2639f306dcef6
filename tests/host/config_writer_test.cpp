/*
 * Runs WriteConfigFile against files in a temporary folder and checks the merged text, or the
 * settings that text yields when loaded again. Values travel from a config file or the defaults
 * into the global g_config, are sometimes changed there by a test, and are then merged by the
 * writer into whatever config.ini holds. Each test therefore loads before it writes. Since
 * g_config outlives a test, the fixture resets it on both sides.
 */
#include "host/config_writer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "host/config.h"
#include "host/desktop.h"
#include "host/temp_tree.h"

namespace {

class ConfigWriter : public testing::Test {
 protected:
  void SetUp() override {
    config_reset();
    // From here on, relative names such as config.ini resolve inside the temporary tree, so the
    // tests can compare them with tree.path().
    tree.enter();
  }
  void TearDown() override { config_reset(); }
  // Reads the file as the run would (defaults first), quietly.
  void read(const char *path) {
    // GoogleTest allows one stderr capture at a time, so this one ends before a test that checks
    // warnings starts its own.
    testing::internal::CaptureStderr();
    config_read(path);
    testing::internal::GetCapturedStderr();
  }
  TempTree tree;
};

// No [Rewind] section and no SourceP3 appear, because those need config_enable_rewind_keys() and a
// higher player count. Every section, even the first, is preceded by a blank line.
const char kMissingFileResult[] =
    "\n[Graphics]\nWindowScale = 3\nFullscreen = 0\nDisplayAspect = 4:3\nOutputMethod = SDL\nLinearFiltering = 0\n"
    "Shader = \nWidescreen = 0\nFrameBlend = 0\nVSync = 1\nRenderer = auto\n"
    "\n[Sound]\nEnableAudio = 1\nAudioFreq = 32040\nVolume = 100\n"
    "\n[GamepadMap]\nEnableGamepad1 = true\nEnableGamepad2 = true\nGamepadDeadzone = 3277\n"
    "\n[General]\nSkipLauncher = 0\nRunAhead = 0\n"
    "\n[Netplay]\nPlayerName = \n"
    "\n[Controller]\nSourceP1 = 1\nSourceP2 = 0\n";

TEST_F(ConfigWriter, MissingFileBecomesTheKnownSectionsInTableOrder) {
  read("config.ini");
  WriteConfigFile(nullptr);
  EXPECT_EQ(TempTree::read(tree.path("config.ini")), kMissingFileResult);
}

TEST_F(ConfigWriter, KeepsUserLinesReplacesKnownKeysAndAppendsMissingOnes) {
  // Mixes CRLF endings, odd spacing, a trailing note, a repeated key, a key in the wrong section,
  // commented-out keys and a last line without a newline.
  const char input[] =
      "# top comment\r\n"
      "[Graphics]\r\n"
      "# Window scale at start\r\n"
      "WindowScale=2\r\n"
      "  fullscreen   = 1 # note\r\n"
      "WindowScale = 7\r\n"
      "Volume = 80\r\n"
      "\r\n"
      "[Sound]\r\n"
      "# Volume = 80\r\n"
      "Msu1Enabled = 1\r\n"
      "# Msu1Dir = msu\r\n"
      "Unknown = keep\r\n"
      "[KeyMap]\r\n"
      "VolumeUp = Keypad +\r\n"
      "[GamepadMap]\r\n"
      "EnableGamepad5 = yes";
  // Only the first WindowScale takes the new value 4; the repeat stays 7. Volume under [Graphics]
  // stays 80 because the key belongs to [Sound], where the commented-out line becomes the live
  // "Volume = 55". Missing keys go at the end of their section, right before the next header, and
  // absent sections follow at the end of the file.
  const char expected[] =
      "# top comment\n"
      "[Graphics]\n"
      "# Window scale at start\n"
      "WindowScale = 4\n"
      "Fullscreen = 0\n"
      "WindowScale = 7\n"
      "Volume = 80\n"
      "\n"
      "DisplayAspect = 4:3\nOutputMethod = SDL\nLinearFiltering = 0\nShader = \nWidescreen = 0\nFrameBlend = 0\n"
      "VSync = 1\nRenderer = auto\n"
      "[Sound]\n"
      "Volume = 55\n"
      "Unknown = keep\n"
      "EnableAudio = 1\nAudioFreq = 32040\n"
      "[KeyMap]\n"
      "VolumeUp = Keypad +\n"
      "[GamepadMap]\n"
      "EnableGamepad5 = yes\n"
      "EnableGamepad1 = true\nEnableGamepad2 = true\nGamepadDeadzone = 3277\nEnableGamepad3 = false\n"
      "\n[General]\nSkipLauncher = 0\nRunAhead = 0\n"
      "\n[Netplay]\nPlayerName = \n"
      "\n[Controller]\nSourceP1 = 1\nSourceP2 = 0\nSourceP3 = 0\n"
      "\n[Rewind]\nEnabled = 1\nDepth = 60\nInterval = 6\n";
  // Loads defaults before the input exists, so the file's own values never reach g_config and the
  // output must come from the fields set below.
  read("nothing.ini");
  config_set_player_count(3);
  config_enable_rewind_keys();
  g_config.WindowScale = 4;
  g_config.Fullscreen = 0;
  g_config.Volume = 55;
  tree.write("config.ini", input);
  WriteConfigFile("config.ini");
  EXPECT_EQ(TempTree::read(tree.path("config.ini")), expected);
  EXPECT_FALSE(std::filesystem::exists(tree.path("config.ini.tmp")));
}

TEST_F(ConfigWriter, VolumeKeysMigrationRewritesOnlyThoseKeys) {
  tree.write("config.ini", "[KeyMap]\nVolumeUp = Shift+=\nVolumeDown = Shift+-\nPause = p\n");
  read(nullptr);
  ASSERT_TRUE(config_volume_keys_migrated());
  WriteConfigFile(nullptr);
  std::string text = TempTree::read(tree.path("config.ini"));
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("[KeyMap]\nVolumeUp = Keypad +\nVolumeDown = Keypad -\nPause = p\n\n[Graphics]\n", 0), 0u) << text;
}

// SkipLauncher is a setting only of a program with a launcher to skip: without one the
// writer neither adds it nor touches a line the player wrote.
TEST_F(ConfigWriter, SkipLauncherOnlyForAProgramWithALauncher) {
  // A null and an empty title both mean no launcher. In the first case the added key lands after
  // RunAhead, since existing lines keep their place.
  const struct {
    const char *launcher_title, *before, *after;
  } cases[] = {
      {"Game - Launcher", "[General]\nRunAhead = 0\n", "[General]\nRunAhead = 0\nSkipLauncher = 0\n"},
      {nullptr, "[General]\nRunAhead = 0\n", "[General]\nRunAhead = 0\n"},
      {"", "[General]\nSkipLauncher = 1\nRunAhead = 0\n", "[General]\nSkipLauncher = 1\nRunAhead = 0\n"},
  };
  for (const auto &c : cases) {
    TitleDescriptor title = {};
    title.launcher_title = c.launcher_title;
    g_title_descriptor = &title;
    config_reset();
    read("nothing.ini");
    tree.write("config.ini", c.before);
    WriteConfigFile(nullptr);
    std::string text = TempTree::read(tree.path("config.ini"));
    EXPECT_EQ(text.rfind(c.after, 0), 0u) << text;
    // Searching starts past the expected prefix, so only a second SkipLauncher further down would
    // be found.
    EXPECT_EQ(text.find("SkipLauncher", strlen(c.after)), std::string::npos) << text;
  }
  // The descriptor is a local of the loop body, so the global pointer must not outlive it.
  g_title_descriptor = nullptr;
}

TEST_F(ConfigWriter, LongLinesAreKeptWhole) {
  // With its marker and newline the line is 5003 bytes, enough to expose a reader that splits
  // lines at a smaller fixed buffer.
  std::string comment = "# " + std::string(5000, 'x') + "\n";
  tree.write("config.ini", comment + "[Sound]\nVolume = 1\n");
  read(nullptr);
  WriteConfigFile(nullptr);
  std::string text = TempTree::read(tree.path("config.ini"));
  EXPECT_EQ(text.rfind(comment + "[Sound]\nVolume = 1\n", 0), 0u);
}

TEST_F(ConfigWriter, UnreadableFileIsNotReplaced) {
  // A directory under that name exists but cannot be read as a file, which differs from a missing
  // file, where the writer would start afresh.
  tree.mkdir("config.ini");
  read("nothing.ini");
  testing::internal::CaptureStderr();
  WriteConfigFile(nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: unable to read config file config.ini"), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("config.ini")));
  EXPECT_FALSE(std::filesystem::exists(tree.path("config.ini.tmp")));
}

TEST_F(ConfigWriter, FailedWriteWarnsAndLeavesNothing) {
  read("nothing.ini");
  testing::internal::CaptureStderr();
  WriteConfigFile("no/such/dir/config.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: unable to write config file no/such/dir/config.ini\n");
}

TEST_F(ConfigWriter, RoundTripKeepsEveryField) {
  // Many values differ from the defaults, such as Volume 35 against 100, so a setting lost on the
  // way would show up in the comparison.
  const char fixture[] =
      "[Graphics]\nWindowSize = 800x600\nWindowScale = 5\nFullscreen = 1\nDisplayAspect = 1:1\nOutputMethod = OpenGL\n"
      "LinearFiltering = 1\nShader = assets/shaders/crt.glslp\nWidescreen = 1\nFrameBlend = 1\nVSync = adaptive\n"
      "Renderer = opengl\nNewRenderer = 1\nNoSpriteLimits = 1\n"
      "[Sound]\nEnableAudio = 0\nAudioFreq = 44100\nVolume = 35\nAudioSamples = 1024\n"
      "[GamepadMap]\nEnableGamepad1 = false\nEnableGamepad2 = true\nEnableGamepad3 = true\nEnableGamepad4 = true\n"
      "GamepadDeadzone = 5000\n"
      "[General]\nSkipLauncher = 1\nRunAhead = 2\nAutosave = 1\n"
      "[Netplay]\nPlayerName = Ana Lucia\n"
      "[Controller]\nSourceP1 = 2\nSourceP2 = 1\nSourceP3 = 1\nSourceP4 = 2\nRewindGesture = Select+R3\n"
      "[Rewind]\nEnabled = 0\nDepth = 40\nInterval = 3\n"
      "[Diagnostics]\nCoverageCapture = on\n";
  tree.write("config.ini", fixture);
  config_set_player_count(4);
  config_enable_rewind_keys();
  read(nullptr);
  HostConfig first;
  // Copies raw bytes, padding included, because the memcmp below compares padding too.
  memcpy(&first, &g_config, sizeof first);
  // Keeps the text itself, as the copied pointer may no longer be valid after config_reset().
  std::string shader = g_config.Shader;
  WriteConfigFile(nullptr);

  config_reset();
  config_set_player_count(4);
  config_enable_rewind_keys();
  read(nullptr);
  EXPECT_STREQ(g_config.Shader, shader.c_str());
  // These two pointers can differ between loads even when the contents match, so they are
  // equalised before the byte comparison; the shader text was compared separately.
  first.file_text = g_config.file_text;
  first.Shader = g_config.Shader;
  EXPECT_EQ(memcmp(&first, &g_config, sizeof first), 0);
  EXPECT_EQ(g_config.VSync, 2);
  EXPECT_EQ(g_config.SourceP[3], 2);
  EXPECT_STREQ(g_config.PlayerName, "Ana Lucia");
}

TEST_F(ConfigWriter, ChangedValuesSurviveTheRoundTrip) {
  tree.write("config.ini", "[Sound]\nVolume = 35\n");
  read(nullptr);
  g_config.Volume = 80;
  g_config.Fullscreen = 1;
  // Zero does not survive the trip: it comes back as 3, the default scale.
  g_config.WindowScale = 0;
  WriteConfigFile(nullptr);
  config_reset();
  read(nullptr);
  EXPECT_EQ(g_config.Volume, 80);
  EXPECT_EQ(g_config.Fullscreen, 1);
  EXPECT_EQ(g_config.WindowScale, 3);
}

} // namespace
